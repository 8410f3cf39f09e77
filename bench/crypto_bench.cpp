// Throughput of the base library's own table AES-CBC, MD5 and CRC-32 beside the TLS library's
// AES-128-CBC and MD5 and zlib's crc32, on the same buffer, with the ratios printed at the end.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "util/crypto/kxwaes.h"
#include "util/crypto/kxwcrc.h"
#include "util/crypto/kxwmd5.h"
#include "bench_gbench_turns.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"

namespace {

// 1,048,576 bytes, exactly 65,536 AES blocks of 16. Both AES runs work without padding, so the
// size has to stay a multiple of 16.
constexpr int kBufferBytes = 1 << 20;

// Filled once, on the first call, and shared by all six benchmarks. The fixed seed gives the same
// bytes in every run, so rates from different runs refer to the same input.
const std::vector<unsigned char>& buffer() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kBufferBytes);
        std::mt19937 random(42);
        for (auto& b : bytes) {
            // The generator yields 32 bits per call; the cast keeps the lowest eight.
            b = static_cast<unsigned char>(random());
        }
        return bytes;
    }();
    return data;
}

// Sixteen bytes select AES-128. Both AES benchmarks use this key and the IV below, so they do the
// same work.
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void BM_TableAesCbc(benchmark::State& state) {
    // As long as the input, since encryption without padding adds nothing.
    std::vector<unsigned char> out(kBufferBytes);
    for (auto _ : state) {
        if (AES_cbc_Encrypt_no_padding(kKey, 16, kIv, buffer().data(), kBufferBytes, out.data()) !=
            0) {
            state.SkipWithError("AES_cbc_Encrypt_no_padding failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // bytes_per_second is derived from this total, and main looks the rates up under that name.
    // iterations() is a 64-bit count, so the product does not overflow an int.
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_EvpAesCbc(benchmark::State& state) {
    // One spare block, because EVP_EncryptUpdate may in general write up to a block size less one
    // beyond the input length.
    std::vector<unsigned char> out(kBufferBytes + 16);
    // The context is created once, outside the timing, and the deleter frees it on return.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    for (auto _ : state) {
        int n = 0;
        int last = 0;
        // The calls depend on their order, which the || chain keeps while stopping at the first
        // failure. Init restores key and IV, so each pass encrypts the same stream and includes
        // the key setup, as the table version does by taking the key on each call. Padding is
        // switched off after Init, and Final writes behind the n bytes that Update reported.
        if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_EncryptUpdate(ctx.get(), out.data(), &n, buffer().data(), kBufferBytes) != 1 ||
            EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &last) != 1) {
            state.SkipWithError("EVP AES-128-CBC failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_OurMd5(benchmark::State& state) {
    unsigned char digest[16];
    for (auto _ : state) {
        KXWMd5(buffer().data(), kBufferBytes, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_EvpMd5(benchmark::State& state) {
    // Sized for the largest digest EVP can produce; MD5 fills 16 bytes and reports that in length.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(buffer().data(), kBufferBytes, digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_OurCrc32(benchmark::State& state) {
    for (auto _ : state) {
        // Handing the checksum to DoNotOptimize keeps the compiler from dropping a call whose
        // result is otherwise unused.
        benchmark::DoNotOptimize(KXWCrc32(buffer().data(), kBufferBytes));
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_ZlibCrc32(benchmark::State& state) {
    for (auto _ : state) {
        // Zero is the starting value zlib defines for a new checksum.
        benchmark::DoNotOptimize(crc32(0L, buffer().data(), kBufferBytes));
    }
    state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

// The registered names are the function names, and main selects the pairs by these strings, so a
// rename has to be made in both places.
BENCHMARK(BM_TableAesCbc);
BENCHMARK(BM_EvpAesCbc);
BENCHMARK(BM_OurMd5);
BENCHMARK(BM_EvpMd5);
BENCHMARK(BM_OurCrc32);
BENCHMARK(BM_ZlibCrc32);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Each row holds our benchmark, its peer, the label for the table and the name under which the
    // ratio is reported. The array below and the three loops count on exactly three rows.
    const char* pairs[][4] = {
        {"BM_TableAesCbc", "BM_EvpAesCbc", "AES-128-CBC table / TLS library",
         "crypto_aes_cbc_rate"},
        {"BM_OurMd5", "BM_EvpMd5", "MD5 ours / TLS library", "crypto_md5_rate"},
        {"BM_OurCrc32", "BM_ZlibCrc32", "CRC-32 ours / zlib", "crypto_crc32_rate"},
    };
    bench::Fastest best[3];
    // All pairs are measured before anything is printed, which keeps the table in one piece below
    // the benchmark output.
    for (int i = 0; i < 3; ++i) {
        // Both sides in turn, the best rate of each kept.
        best[i] = bench::bestCountersInTurn(pairs[i][0], pairs[i][1], "bytes_per_second", true);
    }
    std::printf("\n%-36s %10s %10s %8s\n", "pair", "ours MB/s", "ref MB/s", "ratio");
    for (int i = 0; i < 3; ++i) {
        // Megabytes are decimal here: one buffer per millisecond prints as 1048.6 MB/s. A peer
        // without a rate gives a ratio of 0.
        std::printf("%-36s %10.1f %10.1f %8.3f\n", pairs[i][2], best[i].ours / 1e6,
                    best[i].peer / 1e6, best[i].peer > 0 ? best[i].ours / best[i].peer : 0.0);
    }
    for (int i = 0; i < 3; ++i) {
        // The same bytes through the same algorithm on both sides (the libraries in this
        // process): ours is to be ahead.
        bench::printRatioOf({pairs[i][3], bench::Kind::Ratio, 1.0, true, bench::kNoStart},
                            best[i].ours, best[i].peer);
    }
    benchmark::Shutdown();
    return 0;
}
