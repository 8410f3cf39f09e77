// Cloud recordings: the data-unit parser's throughput over 256 MiB of units with whole-body
// encryption, beside the TLS library's AES-128-CBC decrypting the same unit bodies in this
// process: both from memory into memory, each body with the key set afresh and its padding
// checked at its end as the parser does; and the range reader's download rate from nginx beside
// "curl --range" on the same file. curl's start (the same command for one byte) is measured,
// taken out of its time and given as its share of it. Each pair runs in turn, the fastest of at
// least three runs of each side kept. A small timing driver; the ratios are printed last (ours /
// peer).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer_start.h"
#include "bench_spawn.h"
#include "net/cloudstorage/csclientdx.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffersys.h"
#include "util/crypto/kxwcrc.h"
#include "util/crypto/kxwevpaes.h"
#include "util/crypto/kxwhex.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

using Bytes = std::vector<uint8_t>;
// CSBENCH_MB gives a smaller total for a quick run.
const size_t kTotal = std::getenv("CSBENCH_MB") != nullptr
                          ? static_cast<size_t>(std::atoi(std::getenv("CSBENCH_MB"))) << 20
                          : 256u << 20;
constexpr size_t kFrame = 60000;
constexpr int kFramesPerUnit = 16;
const size_t kDownload = kTotal / 2;
// The base library reads a first key byte of 0 as "no key" when encrypting.
const char kKey[] = "8899aabbccddeeff0011223344556677";
const char kIv[] = "0f0e0d0c0b0a09080706050403020100";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void put(Bytes* out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Units of 16 frames of 60,000 bytes until about kTotal bytes; with `encrypt` each body is
// encrypted (type 2) and its ciphertext appended to `ciphertext`, its size to `bodies`.
Bytes makeUnits(bool encrypt, Bytes* ciphertext, std::vector<size_t>* bodies) {
    KXAesEvpKey key{};
    KXWHexToBytes(kKey, 32, key.key);
    KXWHexToBytes(kIv, 32, key.IV);
    key.mode = 1;
    Bytes out;
    out.reserve(kTotal + (1 << 20));
    Bytes frame(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    const uint16_t frameCrc = KXWCrc16(frame.data(), static_cast<int>(frame.size()));
    int64_t ts = 0;
    while (out.size() < kTotal) {
        Bytes body;
        body.reserve(kFramesPerUnit * (kFrame + 24) + 32);
        for (int f = 0; f < kFramesPerUnit; ++f) {
            put(&body, static_cast<uint64_t>(ts), 8);
            put(&body, kFrame, 4);
            body.push_back(0);
            body.push_back(f == 0 ? 1 : 0);
            put(&body, frameCrc, 2);
            body.insert(body.end(), 8, 0);
            body.insert(body.end(), frame.begin(), frame.end());
            ts += 40000;
        }
        if (encrypt) {
            Bytes cipher(body.size() + 32);
            const int n =
                AES_evp_encrypt(&key, body.data(), static_cast<int>(body.size()), cipher.data());
            cipher.resize(n > 0 ? n : 0);
            ciphertext->insert(ciphertext->end(), cipher.begin(), cipher.end());
            bodies->push_back(cipher.size());
            body.swap(cipher);
        }
        Bytes head = {0xF5, 0xA7, 0x93, 0xDB};
        put(&head, body.size(), 4);
        put(&head, static_cast<uint64_t>(ts / 1000), 8);
        head.insert(head.end(), {0, static_cast<uint8_t>(encrypt ? 2 : 0), 0, 0x47, 4, 16, 1, 0});
        put(&head, KXWCrc16(body.data(), static_cast<int>(body.size())), 2);
        head.insert(head.end(), 6, 0);
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

int takeAll(void* user, int, int, int, int, const uint8_t* data, int length, MBUFFERFrameInfo*) {
    if (data != nullptr) {
        *static_cast<size_t*>(user) += static_cast<size_t>(length);
    }
    return data != nullptr ? length : 0;
}

// The parser's time over the units, or -1; the frame bytes delivered go to `delivered`.
double parseTime(const Bytes& units, bool withKey, size_t* delivered) {
    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 4 << 20, &ring);
    CSClientDX dx;
    CSClientDXInit(&dx);
    CSClientDXSetInput(&ring, &dx);
    CSClientDXSetCallbacks(delivered, takeAll, nullptr, &dx);
    if (withKey) {
        CSClientDXSetKey(kKey, kIv, &dx);
    }
    const double start = now();
    size_t at = 0;
    while (true) {
        if (at < units.size()) {
            at += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                units.data() + at,
                static_cast<int32_t>(std::min<size_t>(units.size() - at, 1 << 20)), &ring));
        } else {
            CSClientDXSetDraining(1, &dx);
        }
        const int r = CSClientDXStep(&dx);
        if (r == 1 || r < 0 || r == 3) {
            if (r != 1) {
                std::fprintf(stderr, "parser stopped with %d\n", r);
            }
            break;
        }
    }
    const double elapsed = now() - start;
    CSClientDXDeinit(&dx);
    MBUFFERSYSBufferReset(1, &ring);
    return elapsed > 0 ? elapsed : -1;
}

// The library's time decrypting the unit bodies one after the other, from memory into a
// buffer, the key and IV set for each and its padding taken off at its end; -1 on a failure.
double libraryDecryptTime(const Bytes& ciphertext, const std::vector<size_t>& bodies,
                          size_t* plainBytes) {
    unsigned char key[16];
    unsigned char iv[16];
    KXWHexToBytes(kKey, 32, key);
    KXWHexToBytes(kIv, 32, iv);
    size_t largest = 0;
    for (const size_t body : bodies) {
        largest = std::max(largest, body);
    }
    Bytes plain(largest + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return -1;
    }
    *plainBytes = 0;
    bool ok = true;
    const double start = now();
    size_t at = 0;
    for (const size_t body : bodies) {
        int n = 0;
        int last = 0;
        ok = ok && EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
             EVP_DecryptUpdate(ctx, plain.data(), &n, ciphertext.data() + at,
                               static_cast<int>(body)) == 1 &&
             EVP_DecryptFinal_ex(ctx, plain.data() + n, &last) == 1;
        *plainBytes += static_cast<size_t>(n + last);
        at += body;
    }
    const double elapsed = now() - start;
    EVP_CIPHER_CTX_free(ctx);
    return ok && elapsed > 0 ? elapsed : -1;
}

// Runs a program without a shell, its output thrown away; its wall time, or -1.
double timeTool(const std::vector<std::string>& argv) {
    const double start = now();
    const pid_t pid = bench::spawn(argv, nullptr);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return now() - start;
}

std::string tempDir() {
    char name[] = "/tmp/csbenchXXXXXX";
    return mkdtemp(name) != nullptr ? name : "";
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Reader's time for the whole file as one range, or -1.
double readerTime(const std::string& url, size_t size) {
    ZorvaCloudStorageHTTPReader reader(nullptr, 0);
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const double start = now();
        if (reader.Open(url.c_str(), 0, static_cast<int64_t>(size)) != 0) {
            return -1;
        }
        size_t got = 0;
        int rc = -18;
        while (rc == -18) {
            int n = 0;
            rc = reader.Read(buffer.data(), static_cast<int>(buffer.size()), &n);
            got += static_cast<size_t>(n);
        }
        const double elapsed = now() - start;
        if (rc == 0 && got == size) {
            return elapsed > 0 ? elapsed : -1;
        }
        // nginx may not listen yet.
        reader.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

}  // namespace

int main() {
    KXWLogSetOutput(0);
    Bytes ciphertext;
    std::vector<size_t> bodies;
    const Bytes encrypted = makeUnits(true, &ciphertext, &bodies);
    size_t deliveredEncrypted = 0;
    size_t decrypted = 0;
    // The parser and the library's decryption in turn, both in memory.
    const bench::Fastest parsing = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            deliveredEncrypted = 0;
            return parseTime(encrypted, true, &deliveredEncrypted);
        },
        [&] { return libraryDecryptTime(ciphertext, bodies, &decrypted); });
    auto mbPerSecond = [](size_t bytes, double seconds) {
        return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
    };
    const double encryptedRate = mbPerSecond(encrypted.size(), parsing.ours);
    const double libraryRate = mbPerSecond(encrypted.size(), parsing.peer);

    const std::string dir = tempDir();
    const std::string root = dir + "/www";
    mkdir(root.c_str(), 0700);
    Bytes file(kDownload);
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(i * 13);
    }
    writeFile(root + "/seg.ts", file);
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const pid_t nginx = bench::startNginx(dir, root, port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/seg.ts";
    // curl's start is measured once it can be asked (after our reader has reached nginx).
    const double firstRead = readerTime(url, file.size());
    const double curlStartSeconds =
        bench::startSeconds({"curl", "-s", "--range", "0-0", "-o", "/dev/null", url});
    const bench::Fastest download = bench::fastestInTurn(
        bench::kMinTurns, [&] { return readerTime(url, file.size()); },
        [&] {
            return timeTool({"curl", "-s", "--range", "0-" + std::to_string(file.size() - 1), "-o",
                             "/dev/null", url});
        });
    const double curlStart = bench::startShare(curlStartSeconds, download.peer);
    const double curlRate =
        download.peer > 0 && curlStart >= 0 && curlStart < 1
            ? static_cast<double>(file.size()) / (download.peer - curlStartSeconds) / 1e6
            : 0;
    const double ours = firstRead > 0 ? mbPerSecond(file.size(), download.ours) : 0.0;
    if (nginx > 0) {
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
    }
    std::system(("rm -rf " + dir).c_str());

    auto row = [](const char* what, double a, double b) {
        std::printf("%-44s %10.1f %10.1f %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    std::printf("frames delivered: %zu bytes; bodies decrypted by the library: %zu bytes\n",
                deliveredEncrypted, decrypted);
    std::printf("\n%-44s %10s %10s %8s\n", "measure (MB/s)", "ours", "peer", "ratio");
    row("parser, type-2 units vs the library's decryption", encryptedRate, libraryRate);
    row("range download from nginx vs curl --range", ours, curlRate);
    std::printf("start of curl: %.2f %% of its time (taken out)\n", 100 * curlStart);
    // The library does less than the parser: it decrypts the bodies only, while the parser also
    // reads each unit's and frame's header, checks the body's and each frame's CRC and hands the
    // frames on; the goal allows that work 0.6 of the decryption's rate. The library runs in
    // this process: no program start is in its time.
    bench::printRatioOf(
        {"net_cloudstorage_encrypted_units_rate", bench::Kind::Ratio, 0.6, true, bench::kNoStart},
        encryptedRate, libraryRate);
    // The same range of the same file from the same server, the bytes thrown away on both
    // sides: the goal is to be ahead.
    auto share = [](double v) { return v >= 0 ? std::optional<double>(v) : std::nullopt; };
    bench::printRatioOf(
        {"net_cloudstorage_range_download_rate", bench::Kind::Ratio, 1.0, true, share(curlStart)},
        ours, curlRate);
    return 0;
}
