// The QUIC tunnel's crypto backend: its "AEAD" (AES-256-CBC without a tag) over 1280-byte
// packets, as the packet protection calls it, and SHA-256 over the same size, each beside the
// openssl command line's own speed run of the same operation ("openssl speed -evp ...", with
// "-decrypt" for the decryption) made in the same run. The tool times its own loop, so its
// process start is not in its figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "net/tls/tls_crypto.h"
#include "net/tls/tls_primitives.h"
#include "bench_peer_start.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"

namespace {

constexpr size_t kPacketBytes = 1280;

void BM_TlsAeadEncrypt(benchmark::State& state) {
    const std::string secret(32, '\x33');
    tls_aead_context* aead =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 1, secret.data(), "quic ");
    std::vector<uint8_t> in(kPacketBytes, 0x5a);
    std::vector<uint8_t> out(kPacketBytes);
    uint64_t seq = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tls_aead_encrypt(aead, out.data(), in.data(), in.size(), seq++, "hdr", 3));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketBytes);
    tls_aead_free(aead);
}

void BM_TlsAeadDecrypt(benchmark::State& state) {
    const std::string secret(32, '\x33');
    tls_aead_context* aead =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 0, secret.data(), "quic ");
    std::vector<uint8_t> in(kPacketBytes, 0x5a);
    std::vector<uint8_t> out(kPacketBytes);
    uint64_t seq = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tls_aead_decrypt(aead, out.data(), in.data(), in.size(), seq++, "hdr", 3));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketBytes);
    tls_aead_free(aead);
}

void BM_TlsSha256(benchmark::State& state) {
    std::vector<uint8_t> in(kPacketBytes, 0x5a);
    uint8_t md[32];
    for (auto _ : state) {
        tls_calc_hash(&tls_sha256, md, in.data(), in.size());
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketBytes);
}

BENCHMARK(BM_TlsAeadEncrypt);
BENCHMARK(BM_TlsAeadDecrypt);
BENCHMARK(BM_TlsSha256);

// Bytes per second of "openssl speed -mr -evp <algorithm>" over 1280-byte blocks (of its
// decryption with `decrypt`), or 0 when the program cannot be run.
double opensslSpeed(const char* algorithm, bool decrypt) {
    const std::string command = std::string("openssl speed -mr -seconds 2 -bytes ") +
                                std::to_string(kPacketBytes) + (decrypt ? " -decrypt" : "") +
                                " -evp " + algorithm + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    double rate = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        // "+F:<index>:<name>:<bytes per second>"
        if (std::strncmp(line, "+F:", 3) == 0) {
            const char* last = std::strrchr(line, ':');
            rate = last != nullptr ? std::atof(last + 1) : 0;
        }
    }
    pclose(pipe);
    return rate;
}

struct Pair {
    const char* ours;
    const char* algorithm;
    bool decrypt;
    const char* label;
    // The peer's loop keeps one cipher context going over its blocks, while a packet's
    // protection sets the cipher's IV from the packet number on each packet: the peer does less,
    // by the IV set-up per 1280 bytes, and the goal allows it a tenth. The hash does the same
    // work on both sides (a digest of each block from its start).
    double goal;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const Pair pairs[] = {
        {"BM_TlsAeadEncrypt", "aes-256-cbc", false, "AEAD encrypt / openssl aes-256-cbc", 0.9},
        {"BM_TlsAeadDecrypt", "aes-256-cbc", true, "AEAD decrypt / openssl -decrypt aes-256-cbc",
         0.9},
        {"BM_TlsSha256", "sha256", false, "SHA-256 / openssl sha256", 1.0},
    };
    bench::CaseTurnReporter reporter;
    std::printf("\n%-40s %10s %10s %8s\n", "pair (1280-byte blocks)", "ours MB/s", "ref MB/s",
                "ratio");
    for (const Pair& pair : pairs) {
        // Our case and the tool's speed run in turn, the fastest of at least three runs kept.
        const bench::Fastest fastest = bench::fastestInTurn(
            bench::kMinTurns,
            [&] {
                return bench::runCase(&reporter, pair.ours, bench::perRate("bytes_per_second"));
            },
            [&] {
                const double rate = opensslSpeed(pair.algorithm, pair.decrypt);
                return rate > 0 ? 1.0 / rate : -1.0;
            });
        const double ours = fastest.ours > 0 ? 1.0 / fastest.ours : 0.0;
        const double ref = fastest.peer > 0 ? 1.0 / fastest.peer : 0.0;
        if (ours > 0 && ref > 0) {
            std::printf("%-40s %10.1f %10.1f %8.3f\n", pair.label, ours / 1e6, ref / 1e6,
                        ours / ref);
        }
        // The tool times its own loop: its process start is not in its figure.
        bench::printRatioOf({bench::measureName("net_tls_", pair.ours + 3), bench::Kind::Ratio,
                             pair.goal, true, bench::kNoStart},
                            ours, ref);
    }
    benchmark::Shutdown();
    return 0;
}
