// The relay connection's throughput: a 256 MB stream from the relay peer (tests/peers/
// relay_peer.py, TLS on loopback) through our relay connection to a client of the bridge,
// beside "openssl s_client" reading the same TLS stream and "socat" carrying it to a local
// socket, in the same run. MB/s and CPU seconds of each side; the ratios are printed last.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench_spawn.h"
#include "capturing_reporter.h"
#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr long kStreamBytes = 256L * 1024 * 1024;
// What a client of either side reads: the relay's answer head, then the stream.
constexpr long kDeliveredBytes = 19 + kStreamBytes;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A certificate for 127.0.0.1, the relay peer serving one stream per request, and the TLS
// store trusting the certificate.
struct Setup {
    std::string dir;
    int port = -1;
    pid_t peer = -1;
    bool ready = false;
    Setup() {
        char pattern[] = "/tmp/zorvarelaybenchXXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        dir = pattern;
        if (!run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                 dir + "/key.pem -out " + dir + "/cert.pem -days 2 -subj /CN=bench -addext " +
                 "subjectAltName=IP:127.0.0.1 2>/dev/null")) {
            return;
        }
        std::ifstream in(dir + "/cert.pem");
        const std::string pem((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        KXSSLContextStore::Get()->AddDomain("127.0.0.1", pem.c_str());
        std::ofstream(dir + "/script")
            << R"([{"match":"getPreviewUrl","repeat":true,"reply":"HTTP/1.1 200 OK\r\n)"
               R"(Content-Length: 0\r\n\r\n{\"error_code\":0,\"result\":{\"cookie\":\"c\",)"
               R"(\"url\":\"https://127.0.0.1:{port}/relay/live\"}}"},)"
               R"({"match":"/relay/live","repeat":true,"after":"close",)"
               R"("reply":"HTTP/1.1 200 OK\r\n\r\n","stream":)"
            << kStreamBytes << "}]";
        int out = -1;
        peer = bench::spawn({"python3", std::string(ZORVA_PEERS_DIR) + "/relay_peer.py", "--cert",
                             dir + "/cert.pem", "--key", dir + "/key.pem", "--script",
                             dir + "/script", "--lifetime", "600"},
                            &out);
        port = bench::readPort(out);
        ready = port > 0;
    }
    ~Setup() {
        if (peer > 0) {
            kill(peer, SIGTERM);
            waitpid(peer, nullptr, 0);
        }
        run("rm -rf " + dir);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Reads everything a socket delivers; the byte count.
long drain(int fd) {
    static char buffer[1 << 16];
    long total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return total;
        }
        total += n;
    }
}

void BM_RelayConnection(benchmark::State& state) {
    if (!setup().ready) {
        state.SkipWithError("the relay peer did not start");
        return;
    }
    p2p_mw_init("bench");
    const std::string host = "127.0.0.1:" + std::to_string(setup().port);
    p2p_mw_set_control_host_for_test(host.c_str());
    long bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        p2p_mw_connect_info info{};
        std::strcpy(info.clientType, "bench/1.0");
        std::strcpy(info.accountToken, "A");
        std::strcpy(info.userName, "u");
        std::strcpy(info.deviceId, "1");
        info.relayFlag = 1;
        info.relayVersion = 3;
        info.clientUuid = "bench";
        info.openTimeout = 20000;
        p2p_mw_handle handle{};
        if (p2p_mw_create(&info, &handle) != 0 || p2p_mw_connect(&info, &handle) != 0) {
            state.SkipWithError("the relay connection failed");
            return;
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(handle.bridgePort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval bound{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // The client reads until the relay connection ends its side: a stream end that is not
        // passed on shows as a wait for the read timeout, a lost tail as a short count.
        const long got = drain(fd);
        close(fd);
        p2p_mw_close(&handle);
        if (got != kDeliveredBytes) {
            p2p_mw_cleanup();
            state.SkipWithError("the stream arrived incomplete");
            return;
        }
        bytes += got;
        cpu += cpuSeconds(RUSAGE_SELF) - before;
    }
    p2p_mw_cleanup();
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_OpensslSocat(benchmark::State& state) {
    if (!setup().ready) {
        state.SkipWithError("the relay peer did not start");
        return;
    }
    long bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        // socat carries what s_client reads to this listening socket.
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        listen(listener, 1);
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const std::string command =
            "printf 'POST /relay/live HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' | openssl "
            "s_client "
            "-quiet -connect 127.0.0.1:" +
            std::to_string(setup().port) +
            " 2>/dev/null | socat -u - TCP:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        const pid_t pipeline = bench::spawn({"sh", "-c", command}, nullptr);
        const int fd = accept(listener, nullptr, nullptr);
        const long got = drain(fd);
        close(fd);
        close(listener);
        waitpid(pipeline, nullptr, 0);
        if (got != kDeliveredBytes) {
            state.SkipWithError("the stream arrived incomplete");
            return;
        }
        bytes += got;
        cpu += cpuSeconds(RUSAGE_CHILDREN) - before;
    }
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_RelayConnection)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpensslSocat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.counter("BM_RelayConnection", "MBps");
    const double tool = reporter.counter("BM_OpensslSocat", "MBps");
    const double oursCpu = reporter.counter("BM_RelayConnection", "cpu_s");
    const double toolCpu = reporter.counter("BM_OpensslSocat", "cpu_s");
    std::printf("\n%-28s %12s %12s %8s\n", "measure", "relay conn", "s_client", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.3f\n", "MB/s", ours, tool, tool > 0 ? ours / tool : 0);
    std::printf("%-28s %12.3f %12.3f %8.3f\n", "CPU s per 256 MB", oursCpu, toolCpu,
                toolCpu > 0 ? oursCpu / toolCpu : 0);
    benchmark::Shutdown();
    return 0;
}
