// Cloud recordings: the data-unit parser's throughput over 256 MiB of units with whole-body
// encryption, beside "openssl enc -d -aes-128-cbc" decrypting the same ciphertext; the parser's
// throughput over plain units, which decrypts nothing, listed beside the same tool's figure
// without a goal; and the range reader's download rate from nginx beside "curl --range" on the
// same file. Each tool's start (the same command on a 16-byte input) is measured, taken out of
// the tool's time and given as its share of it. A small timing driver; the ratios are printed last
// (ours / tool).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
// encrypted (type 2) and its ciphertext appended to `ciphertext`.
Bytes makeUnits(bool encrypt, Bytes* ciphertext) {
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

// Parser MB/s (input bytes) over the units; the frame bytes delivered go to `delivered`.
double parseRate(const Bytes& units, bool withKey, size_t* delivered) {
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
    return elapsed > 0 ? units.size() / elapsed / 1e6 : 0;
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

// Reader MB/s for the whole file as one range.
double readerRate(const std::string& url, size_t size) {
    ZorvaCloudStorageHTTPReader reader(nullptr, 0);
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const double start = now();
        if (reader.Open(url.c_str(), 0, static_cast<int64_t>(size)) != 0) {
            return 0;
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
            return elapsed > 0 ? size / elapsed / 1e6 : 0;
        }
        // nginx may not listen yet.
        reader.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

int main() {
    KXWLogSetOutput(0);
    Bytes ciphertext;
    const Bytes plain = makeUnits(false, nullptr);
    const Bytes encrypted = makeUnits(true, &ciphertext);
    size_t deliveredPlain = 0, deliveredEncrypted = 0;
    const double plainRate = parseRate(plain, false, &deliveredPlain);
    const double encryptedRate = parseRate(encrypted, true, &deliveredEncrypted);

    const std::string dir = tempDir();
    writeFile(dir + "/cipher", ciphertext);
    const double opensslTime =
        timeTool({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", kKey, "-iv", kIv, "-in",
                  dir + "/cipher", "-out", "/dev/null"});
    // The tool's start is a few percent of its run: measured and taken out of its time.
    writeFile(dir + "/block", Bytes(16, 0x5a));
    const double opensslStartSeconds =
        bench::startSeconds({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", kKey, "-iv",
                             kIv, "-in", dir + "/block", "-out", "/dev/null"});
    const double opensslStart = bench::startShare(opensslStartSeconds, opensslTime);
    const double opensslRate = opensslTime > 0 && opensslStart >= 0 && opensslStart < 1
                                   ? ciphertext.size() / (opensslTime - opensslStartSeconds) / 1e6
                                   : 0;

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
    const double ours = readerRate(url, file.size());
    const double curlTime = timeTool(
        {"curl", "-s", "--range", "0-" + std::to_string(file.size() - 1), "-o", "/dev/null", url});
    const double curlStartSeconds =
        bench::startSeconds({"curl", "-s", "--range", "0-0", "-o", "/dev/null", url});
    const double curlStart = bench::startShare(curlStartSeconds, curlTime);
    const double curlRate = curlTime > 0 && curlStart >= 0 && curlStart < 1
                                ? file.size() / (curlTime - curlStartSeconds) / 1e6
                                : 0;
    if (nginx > 0) {
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
    }
    std::system(("rm -rf " + dir).c_str());

    auto row = [](const char* what, double a, double b) {
        std::printf("%-44s %10.1f %10.1f %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    std::printf("frames delivered: plain %zu bytes, encrypted %zu bytes\n", deliveredPlain,
                deliveredEncrypted);
    std::printf("\n%-44s %10s %10s %8s\n", "measure (MB/s)", "ours", "tool", "ratio");
    row("parser, plain units (no decryption) vs openssl enc -d", plainRate, opensslRate);
    row("parser, type-2 units vs openssl enc -d", encryptedRate, opensslRate);
    row("range download from nginx vs curl --range", ours, curlRate);
    std::printf("start of openssl enc -d: %.2f %% of its time; of curl: %.2f %% (taken out)\n",
                100 * opensslStart, 100 * curlStart);
    // A parse that decrypts nothing beside a decryption: listed for what it shows, not judged.
    auto share = [](double v) { return v >= 0 ? std::optional<double>(v) : std::nullopt; };
    bench::printRatioOf({"net_cloudstorage_plain_parse_to_openssl_decrypt_rate", bench::Kind::Ratio,
                         std::nullopt, true, share(opensslStart)},
                        plainRate, opensslRate);
    bench::printRatioOf({"net_cloudstorage_encrypted_units_rate", bench::Kind::Ratio, 0.6, true,
                         share(opensslStart)},
                        encryptedRate, opensslRate);
    bench::printRatioOf({"net_cloudstorage_range_download_rate", bench::Kind::Ratio, std::nullopt,
                         true, share(curlStart)},
                        ours, curlRate);
    return 0;
}
