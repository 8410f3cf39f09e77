// The relay connection's throughput: a 256 MB stream from the relay peer (tests/peers/
// relay_peer.py, TLS on loopback) through our relay connection to a client of the bridge,
// beside "openssl s_client" reading the same TLS stream and "socat" carrying it to a local
// socket, in the same run. MB/s and CPU seconds of each side; the ratios are printed last.
//
// The P2P tunnel: two of our tunnels on 127.0.0.1 (the client's and the device's ends) punch
// and run UDT, then carry 200 MB one way and 64-byte messages back and forth; beside them the
// kernel's TCP between two loopback sockets carries the same bytes and the same round trips.
//
// The P2P connection as the stream service uses it: a client socket of the middleware's bridge,
// our P2P connection (STUN from coturn, the cloud's answers from the relay peer), the UDT tunnel
// and a device's end like the P2P tests' device peer, on a thread of its own, checking what
// arrives; beside the kernel's TCP above.
//
// The version-4 tunnel: our client tunnel punches and runs QUIC to the QUIC server of the
// transport's tests (tests/net/quic/quic_test_peer.h) on the device's socket, with the same
// 200 MB and round trips; its ratios are printed to the kernel's TCP and to the UDT tunnel.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_spawn.h"
#include "capturing_reporter.h"
#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_slot.h"
#include "net/p2p/p2p_tunnel.h"
#include "net/p2p/udt_lifetime.h"
#include "quic/quic_test_peer.h"
#include "util/net/kxsslcontextstore.h"
#include "net/p2p/stun.h"
#include "peers/p2p_pattern.h"
#include "bench_ratio.h"

namespace {

constexpr long kStreamBytes = 256L * 1024 * 1024;
// What a client of either side reads: the relay's answer head, then the stream.
constexpr long kDeliveredBytes = 19 + kStreamBytes;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
// store trusting the certificate. The peer's output is drained while it runs: it prints a line
// for every 256 KiB it sends, and a pipe left unread would stop it (and the benchmark waiting on
// its stream) once a few streams have filled it.
struct Setup {
    std::string dir;
    int port = -1;
    std::unique_ptr<bench::DrainedPeer> peer;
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
        peer = std::make_unique<bench::DrainedPeer>(std::vector<std::string>{
            "python3", std::string(ZORVA_PEERS_DIR) + "/relay_peer.py", "--cert", dir + "/cert.pem",
            "--key", dir + "/key.pem", "--script", dir + "/script", "--lifetime", "600"});
        port = peer->port();
        ready = port > 0;
    }
    ~Setup() {
        peer.reset();
        run("rm -rf " + dir);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Reads everything a socket delivers, for at most two minutes in all (each read is bounded by
// the socket's own timeout): a stream that trickles ends as a short count, not as a benchmark
// that never ends. The byte count.
long drain(int fd) {
    static char buffer[1 << 16];
    long total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return total;
        }
        total += n;
    }
    return total;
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
        // In a session of its own, so that the whole pipeline (the shell, s_client and socat) can
        // be stopped together when it does not end by itself.
        const pid_t pipeline = bench::spawn({"setsid", "sh", "-c", command}, nullptr);
        // Bounded like our side's client: a pipeline that stalls shows as a short count, not as
        // a benchmark that never ends.
        pollfd incoming{listener, POLLIN, 0};
        const int fd = poll(&incoming, 1, 20000) == 1 ? accept(listener, nullptr, nullptr) : -1;
        timeval bound{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        const long got = fd >= 0 ? drain(fd) : 0;
        close(fd);
        close(listener);
        if (got != kDeliveredBytes && pipeline > 0) {
            kill(-pipeline, SIGTERM);
        }
        // s_client ends once the peer closes its side; one that does not is stopped, and the run
        // is not counted.
        const bool ended = bench::waitBounded(pipeline, 30);
        if (pipeline > 0) {
            kill(-pipeline, SIGKILL);
        }
        if (got != kDeliveredBytes) {
            state.SkipWithError("the stream arrived incomplete");
            return;
        }
        if (!ended) {
            state.SkipWithError("the s_client | socat pipeline did not end within 30 s");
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

// ---- the P2P tunnel beside the kernel's TCP ----

constexpr long kTunnelBytes = 200L * 1024 * 1024;
constexpr int kRoundTrips = 300;

struct TunnelEnd {
    p2p_tunnel_record rec;
    std::string received;
    long count = 0;
    bool connected = false;
    bool keep = false;  // keep the bytes (the echo end), else only count them
};

int tunnelConnected(void* owner, const sockaddr_in*) {
    static_cast<TunnelEnd*>(owner)->connected = true;
    return 0;
}
void tunnelFailed(void*) {}
int tunnelData(void* owner, const uint8_t* bytes, int length) {
    auto* end = static_cast<TunnelEnd*>(owner);
    end->count += length;
    if (end->keep) {
        end->received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    return 0;
}

int loopbackUdp(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Two connected tunnel ends on one loop, made as a slot of the middleware makes its own.
struct TunnelPair {
    event_base* base = p2p_mw_slot_new_base();
    TunnelEnd client;
    TunnelEnd device;
    bool ready = false;
    TunnelPair() {
        UDT::startup();
        uint16_t clientPort = 0;
        uint16_t devicePort = 0;
        const int clientFd = loopbackUdp(&clientPort);
        const int deviceFd = loopbackUdp(&devicePort);
        prepare(&client, clientFd, devicePort);
        prepare(&device, deviceFd, clientPort);
        ready = p2p_tunnel_start(&client.rec) == 0 && p2p_tunnel_start(&device.rec) == 0 &&
                p2p_tunnel_punch(&client.rec) == 0 && p2p_tunnel_punch(&device.rec) == 0 &&
                runUntil([this] { return client.connected && device.connected; }, 15000);
    }
    ~TunnelPair() {
        p2p_tunnel_stop(&client.rec);
        p2p_tunnel_stop(&device.rec);
        event_base_free(base);
        p2p_udt_cleanup();
    }
    void prepare(TunnelEnd* end, int fd, uint16_t peerPort) {
        end->rec.base = base;
        end->rec.owner = end;
        end->rec.onConnected = tunnelConnected;
        end->rec.onFailed = tunnelFailed;
        end->rec.onData = tunnelData;
        end->rec.sid = "bench-sid";
        end->rec.peerPublic.sin_family = AF_INET;
        end->rec.peerPublic.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        end->rec.peerPublic.sin_port = htons(peerPort);
        end->rec.peerPrivate = end->rec.peerPublic;
        end->rec.primarySocket = fd;
    }
    bool runUntil(const std::function<bool()>& done, int timeoutMs,
                  const std::function<void()>& step = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            event_base_loop(base, EVLOOP_NONBLOCK);
            if (step) {
                step();
            }
        }
        return true;
    }
};

std::vector<double> g_tunnelRtt;
std::vector<double> g_tcpRtt;

// Round trips that got no answer within their bound; they are left out of the samples.
int g_tunnelLost = 0;
int g_quicLost = 0;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_P2pTunnel(benchmark::State& state) {
    double cpu = 0;
    long bytes = 0;
    for (auto _ : state) {
        TunnelPair pair;
        if (!pair.ready) {
            state.SkipWithError("the tunnel did not connect");
            return;
        }
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto transferStart = std::chrono::steady_clock::now();
        std::string block(4096, 'x');
        long sent = 0;
        const bool done =
            pair.runUntil([&] { return pair.device.count >= kTunnelBytes; }, 300000,
                          [&] {
                              int pending = p2p_tunnel_send(&pair.client.rec, nullptr, 0);
                              while (pending == 0 && sent < kTunnelBytes) {
                                  pending = p2p_tunnel_send(
                                      &pair.client.rec,
                                      reinterpret_cast<const uint8_t*>(block.data()), block.size());
                                  sent += static_cast<long>(block.size());
                              }
                          });
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        state.SetIterationTime(secondsSince(transferStart));
        if (!done) {
            state.SkipWithError("the transfer did not finish");
            return;
        }
        bytes += pair.device.count;
        // Round trips of 64 bytes: the device's end sends back what it gets.
        pair.device.keep = true;
        const std::string message(64, 'm');
        g_tunnelRtt.clear();
        g_tunnelLost = 0;
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = std::chrono::steady_clock::now();
            pair.client.count = 0;
            pair.device.received.clear();
            p2p_tunnel_send(&pair.client.rec, reinterpret_cast<const uint8_t*>(message.data()),
                            message.size());
            const bool there =
                pair.runUntil([&] { return pair.device.received.size() >= message.size(); }, 5000,
                              [&] { p2p_tunnel_send(&pair.client.rec, nullptr, 0); });
            p2p_tunnel_send(&pair.device.rec,
                            reinterpret_cast<const uint8_t*>(pair.device.received.data()),
                            message.size());
            const bool back = pair.runUntil(
                [&] { return pair.client.count >= static_cast<long>(message.size()); }, 5000,
                [&] { p2p_tunnel_send(&pair.device.rec, nullptr, 0); });
            if (!there || !back) {
                ++g_tunnelLost;
                continue;
            }
            g_tunnelRtt.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Two connected TCP sockets on loopback.
bool tcpPair(int* a, int* b) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    *a = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = connect(*a, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    *b = accept(listener, nullptr, nullptr);
    close(listener);
    return ok && *b >= 0;
}

void BM_KernelTcp(benchmark::State& state) {
    double cpu = 0;
    long bytes = 0;
    for (auto _ : state) {
        int a = -1;
        int b = -1;
        if (!tcpPair(&a, &b)) {
            state.SkipWithError("no TCP pair");
            return;
        }
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto transferStart = std::chrono::steady_clock::now();
        std::thread writer([a] {
            std::string block(4096, 'x');
            for (long sent = 0; sent < kTunnelBytes;) {
                const ssize_t n = send(a, block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += n;
            }
        });
        long got = 0;
        char buffer[16384];
        while (got < kTunnelBytes) {
            const ssize_t n = recv(b, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            got += n;
        }
        writer.join();
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        state.SetIterationTime(secondsSince(transferStart));
        bytes += got;
        g_tcpRtt.clear();
        char message[64] = {0};
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = std::chrono::steady_clock::now();
            send(a, message, sizeof(message), MSG_NOSIGNAL);
            recv(b, message, sizeof(message), MSG_WAITALL);
            send(b, message, sizeof(message), MSG_NOSIGNAL);
            recv(a, message, sizeof(message), MSG_WAITALL);
            g_tcpRtt.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        close(a);
        close(b);
    }
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Each rate is the stream's bytes over the time that carried them. Counted over the whole
// iteration, the tunnel's also held its setup, the round trips and its teardown, where the
// library's clean-up waits for UDT's collector (it runs once a second) to free the closed
// sockets: 1.7 s of a 3 s iteration once the stream itself took 1.3 s.
BENCHMARK(BM_P2pTunnel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_KernelTcp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// ---- the P2P connection through the bridge ----

constexpr long kBridgeBytes = 64L * 1024 * 1024;
constexpr uint32_t kBridgeSeed = 9;
constexpr char kBridgeSid[] = "bench-bridge-sid";

// Text as a JSON string's contents.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// True once the STUN server on 127.0.0.1:port answers a Binding Request.
bool stunAnswers(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char request[28];
    bool answered = false;
    for (int i = 0; i < 100 && !answered && stun_encode_binding_request(request, 28) == 28; ++i) {
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        pollfd p{fd, POLLIN, 0};
        answered = poll(&p, 1, 100) > 0;
    }
    close(fd);
    return answered;
}

// A TCP client of 127.0.0.1:port.
bool connectLoopback(int port, int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return *fd >= 0 && connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// The device's end, as the P2P tests' device peer plays it, on a thread and a loop of its own:
// it waits for the client's first punch request, punches back to its sender, runs the tunnel
// and checks the bytes that arrive.
struct BridgeDevice {
    p2p_tunnel_record rec;
    int fd = -1;
    uint16_t port = 0;
    std::atomic<long> received{0};
    std::atomic<bool> patternOk{true};
    std::atomic<bool> stop{false};
    std::thread thread;

    BridgeDevice() {
        fd = loopbackUdp(&port);
        thread = std::thread([this] { run(); });
    }
    ~BridgeDevice() {
        stop = true;
        thread.join();
    }
    static int onData(void* owner, const uint8_t* bytes, int length) {
        auto* self = static_cast<BridgeDevice*>(owner);
        const long at = self->received.load();
        for (int i = 0; i < length; ++i) {
            if (bytes[i] != peers::p2pPatternByte(static_cast<uint64_t>(at + i), kBridgeSeed)) {
                self->patternOk = false;
            }
        }
        self->received = at + length;
        return 0;
    }
    void run() {
        sockaddr_in client{};
        for (bool punched = false; !punched;) {
            if (stop) {
                close(fd);
                return;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            uint8_t datagram[512];
            socklen_t length = sizeof(client);
            const ssize_t n = recvfrom(fd, datagram, sizeof(datagram), 0,
                                       reinterpret_cast<sockaddr*>(&client), &length);
            punched = n > 0 && p2p_punch_classify(datagram, static_cast<size_t>(n), kBridgeSid) ==
                                   P2pPunchKind::Request;
        }
        UDT::startup();
        event_base* base = event_base_new();
        rec.base = base;
        rec.owner = this;
        rec.onConnected = [](void*, const sockaddr_in*) { return 0; };
        rec.onFailed = tunnelFailed;
        rec.onData = onData;
        rec.sid = kBridgeSid;
        rec.peerPublic = client;
        rec.peerPrivate = client;
        rec.primarySocket = fd;
        rec.punchTimeout = 30000;
        if (p2p_tunnel_start(&rec) == 0 && p2p_tunnel_punch(&rec) == 0) {
            while (!stop) {
                event_base_loop(base, EVLOOP_NONBLOCK);
                usleep(200);
            }
        }
        p2p_tunnel_stop(&rec);
        event_base_free(base);
        p2p_udt_cleanup();
    }
};

// The children of one run, stopped at its end.
struct Children {
    std::vector<pid_t> pids;
    std::vector<int> fds;
    ~Children() {
        for (const pid_t pid : pids) {
            bench::stopChild(pid);
        }
        for (const int fd : fds) {
            close(fd);
        }
    }
};

void BM_P2pBridge(benchmark::State& state) {
    if (!setup().ready) {
        state.SkipWithError("no certificate for the cloud");
        return;
    }
    double cpu = 0;
    long bytes = 0;
    for (auto _ : state) {
        Children children;
        // coturn on both loopback addresses (the NAT-type detection asks the second one).
        const int stunPort = 30000 + static_cast<int>(getpid() % 10000) * 2;
        children.pids.push_back(bench::spawn(
            {"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
             "--pidfile=" + setup().dir + "/turnserver.pid", "--userdb=" + setup().dir + "/turndb",
             "--listening-ip=127.0.0.1", "--listening-ip=127.0.0.2",
             "--listening-port=" + std::to_string(stunPort),
             "--alt-listening-port=" + std::to_string(stunPort + 1)},
            nullptr));
        BridgeDevice device;
        // The cloud answers the P2P request with the device's candidate at once.
        const std::string candidate = std::string(R"({"dev_imp_version":7,"sid":")") + kBridgeSid +
                                      R"(","is_ready":1,"pub_ip":"127.0.0.1","pub_port":)" +
                                      std::to_string(device.port) +
                                      R"(,"pri_ip":"127.0.0.1","pri_port":)" +
                                      std::to_string(device.port) + R"(,"nat_type":3})";
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
            R"({"error_code":0,"result":{"responseData":{"error_code":0,"result":)" +
            candidate + "}}}";
        std::ofstream(setup().dir + "/p2pscript")
            << R"([{"match":"/passthrough","body_match":"request_p2p","reply":")"
            << jsonEscaped(answer) << R"("}])";
        int cloudOut = -1;
        children.pids.push_back(
            bench::spawn({"python3", std::string(ZORVA_PEERS_DIR) + "/relay_peer.py", "--cert",
                          setup().dir + "/cert.pem", "--key", setup().dir + "/key.pem", "--script",
                          setup().dir + "/p2pscript", "--lifetime", "600"},
                         &cloudOut));
        // Its output stays open until the end: the peer prints every request it reads.
        const int cloudPort = bench::readPort(cloudOut);
        children.fds.push_back(cloudOut);
        if (device.fd < 0 || cloudPort <= 0 || !stunAnswers(stunPort)) {
            state.SkipWithError("the device, cloud or STUN peer did not start");
            return;
        }
        p2p_mw_init("bench");
        const std::string control = "127.0.0.1:" + std::to_string(cloudPort);
        p2p_mw_set_control_host_for_test(control.c_str());
        const std::string stun = "127.0.0.1:" + std::to_string(stunPort);
        p2p_mw_connect_info info{};
        std::strcpy(info.clientType, "bench/1.0");
        std::strcpy(info.accountToken, "A");
        std::strcpy(info.streamToken, "S");
        std::strcpy(info.userName, "u");
        std::strcpy(info.deviceId, "1");
        std::strcpy(info.channels, "1");
        info.relayFlag = 0;
        info.relayVersion = 3;
        info.channelId = 1;
        info.openTimeout = 20000;
        info.punchTimeout = 20000;
        info.clientUuid = "bench";
        info.clientModel = "Linux";
        info.fileId = "";
        info.serverAddress = stun.c_str();
        p2p_mw_handle handle{};
        int fd = -1;
        if (p2p_mw_create(&info, &handle) != 0 || p2p_mw_connect(&info, &handle) != 0 ||
            !connectLoopback(handle.bridgePort, &fd)) {
            if (fd >= 0) {
                close(fd);
            }
            p2p_mw_close(&handle);
            p2p_mw_cleanup();
            state.SkipWithError("the P2P connection failed");
            return;
        }
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([fd] {
            uint8_t block[65536];
            for (long sent = 0; sent < kBridgeBytes;) {
                const size_t n = static_cast<size_t>(
                    std::min<long>(static_cast<long>(sizeof(block)), kBridgeBytes - sent));
                for (size_t i = 0; i < n; ++i) {
                    block[i] = peers::p2pPatternByte(static_cast<uint64_t>(sent) + i, kBridgeSeed);
                }
                for (size_t done = 0; done < n;) {
                    const ssize_t w = send(fd, block + done, n - done, MSG_NOSIGNAL);
                    if (w <= 0) {
                        return;
                    }
                    done += static_cast<size_t>(w);
                }
                sent += static_cast<long>(n);
            }
        });
        const auto deadline = start + std::chrono::seconds(300);
        while (device.received.load() < kBridgeBytes &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        shutdown(fd, SHUT_RDWR);
        writer.join();
        close(fd);
        p2p_mw_close(&handle);
        p2p_mw_cleanup();
        if (device.received.load() != kBridgeBytes || !device.patternOk) {
            state.SkipWithError("the device did not receive the stream whole");
            return;
        }
        bytes += kBridgeBytes;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_P2pBridge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// ---- the version-4 (QUIC) tunnel ----

std::vector<double> g_quicRtt;

// Our client tunnel with the version-4 flag on a loop made as a slot makes its own, and the
// tests' QUIC server on the device's socket answering the punch.
struct QuicTunnelPair {
    event_base* base = p2p_mw_slot_new_base();
    TunnelEnd client;
    quictest::UdpServer* server = nullptr;
    bool ready = false;
    QuicTunnelPair() {
        uint16_t clientPort = 0;
        uint16_t devicePort = 0;
        const int clientFd = loopbackUdp(&clientPort);
        const int deviceFd = loopbackUdp(&devicePort);
        server = new quictest::UdpServer(quicly_default_context.now, deviceFd);
        server->keepReceived = false;
        server->onOther = [this](const uint8_t* data, size_t n, const sockaddr_in& from) {
            const P2pPunchKind kind = p2p_punch_classify(data, n, client.rec.sid);
            if (kind == P2pPunchKind::Request) {
                const std::string answer = p2p_punch_datagram(client.rec.sid, true);
                sendto(server->fd, answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&from), sizeof(from));
            }
            return kind != P2pPunchKind::Other;
        };
        client.rec.base = base;
        client.rec.owner = &client;
        client.rec.onConnected = tunnelConnected;
        client.rec.onFailed = tunnelFailed;
        client.rec.onData = tunnelData;
        client.rec.sid = "bench-sid";
        client.rec.version4 = 1;
        client.rec.peerPublic.sin_family = AF_INET;
        client.rec.peerPublic.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        client.rec.peerPublic.sin_port = htons(devicePort);
        client.rec.peerPrivate = client.rec.peerPublic;
        client.rec.primarySocket = clientFd;
        ready = p2p_tunnel_start(&client.rec) == 0 && p2p_tunnel_punch(&client.rec) == 0 &&
                runUntil([this] { return client.connected && server->tls.complete; }, 15000);
    }
    ~QuicTunnelPair() {
        p2p_tunnel_stop(&client.rec);
        delete server;
        event_base_free(base);
    }
    bool runUntil(const std::function<bool()>& done, int timeoutMs,
                  const std::function<void()>& step = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            event_base_loop(base, EVLOOP_NONBLOCK);
            if (server->step(256) != 0) {
                return false;
            }
            if (step) {
                step();
            }
        }
        return true;
    }
};

void BM_P2pTunnelQuic(benchmark::State& state) {
    double cpu = 0;
    long bytes = 0;
    for (auto _ : state) {
        QuicTunnelPair pair;
        if (!pair.ready) {
            state.SkipWithError("the QUIC tunnel did not connect");
            return;
        }
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto transferStart = std::chrono::steady_clock::now();
        std::string block(4096, 'x');
        long sent = 0;
        const bool done = pair.runUntil(
            [&] { return pair.server->receivedCount >= static_cast<uint64_t>(kTunnelBytes); },
            600000,
            [&] {
                int pending = p2p_tunnel_send(&pair.client.rec, nullptr, 0);
                while (pending == 0 && sent < kTunnelBytes) {
                    pending = p2p_tunnel_send(&pair.client.rec,
                                              reinterpret_cast<const uint8_t*>(block.data()),
                                              block.size());
                    sent += static_cast<long>(block.size());
                }
            });
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        state.SetIterationTime(secondsSince(transferStart));
        if (!done) {
            state.SkipWithError("the QUIC transfer did not finish");
            return;
        }
        bytes += static_cast<long>(pair.server->receivedCount);
        // Round trips of 64 bytes: the server sends back what it gets.
        pair.server->keepReceived = true;
        const std::string message(64, 'm');
        g_quicRtt.clear();
        g_quicLost = 0;
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = std::chrono::steady_clock::now();
            pair.client.count = 0;
            pair.server->received.clear();
            p2p_tunnel_send(&pair.client.rec, reinterpret_cast<const uint8_t*>(message.data()),
                            message.size());
            const bool there =
                pair.runUntil([&] { return pair.server->received.size() >= message.size(); }, 5000,
                              [&] { p2p_tunnel_send(&pair.client.rec, nullptr, 0); });
            if (!there) {
                ++g_quicLost;
                continue;
            }
            quicly_streambuf_egress_write(pair.server->stream(), pair.server->received.data(),
                                          message.size());
            if (!pair.runUntil(
                    [&] { return pair.client.count >= static_cast<long>(message.size()); }, 5000)) {
                ++g_quicLost;
                continue;
            }
            g_quicRtt.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_P2pTunnelQuic)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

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
    const double tunnel = reporter.counter("BM_P2pTunnel", "MBps");
    const double tcp = reporter.counter("BM_KernelTcp", "MBps");
    const double tunnelCpu = reporter.counter("BM_P2pTunnel", "cpu_s");
    const double tcpCpu = reporter.counter("BM_KernelTcp", "cpu_s");
    std::printf("\n%-28s %12s %12s %8s\n", "measure", "P2P tunnel", "kernel TCP", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.3f\n", "MB/s", tunnel, tcp, tcp > 0 ? tunnel / tcp : 0);
    std::printf("%-28s %12.3f %12.3f %8.3f\n", "CPU s per 200 MB", tunnelCpu, tcpCpu,
                tcpCpu > 0 ? tunnelCpu / tcpCpu : 0);
    const double tunnelMedian = percentile(g_tunnelRtt, 0.5);
    const double tcpMedian = percentile(g_tcpRtt, 0.5);
    const double tunnelP99 = percentile(g_tunnelRtt, 0.99);
    const double tcpP99 = percentile(g_tcpRtt, 0.99);
    std::printf("%-28s %12.3f %12.3f %8.1f\n", "64-byte RTT median (ms)", tunnelMedian, tcpMedian,
                tcpMedian > 0 ? tunnelMedian / tcpMedian : 0);
    std::printf("%-28s %12.3f %12.3f %8.1f\n", "64-byte RTT p99 (ms)", tunnelP99, tcpP99,
                tcpP99 > 0 ? tunnelP99 / tcpP99 : 0);
    std::printf("%-28s %12d %12s %8s\n", "64-byte round trips lost", g_tunnelLost, "-", "");
    // The whole path: bridge client, P2P connection, tunnel, device peer.
    const double bridge = reporter.counter("BM_P2pBridge", "MBps");
    const double bridgeCpu = reporter.counter("BM_P2pBridge", "cpu_s");
    std::printf("\n%-28s %12s %12s %8s\n", "measure", "P2P bridge", "kernel TCP", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.3f\n", "MB/s", bridge, tcp, tcp > 0 ? bridge / tcp : 0);
    std::printf("%-28s %12.3f %12.3f %8s\n", "CPU s (ours, 64 MB; TCP 200)", bridgeCpu, tcpCpu, "");
    // The version-4 tunnel beside the kernel's TCP and the UDT tunnel.
    const double quic = reporter.counter("BM_P2pTunnelQuic", "MBps");
    const double quicCpu = reporter.counter("BM_P2pTunnelQuic", "cpu_s");
    const double quicMedian = percentile(g_quicRtt, 0.5);
    const double quicP99 = percentile(g_quicRtt, 0.99);
    std::printf("\n%-28s %12s %12s %8s %12s %8s\n", "measure", "QUIC tunnel", "kernel TCP", "ratio",
                "UDT tunnel", "ratio");
    std::printf("%-28s %12.1f %12.1f %8.3f %12.1f %8.3f\n", "MB/s", quic, tcp,
                tcp > 0 ? quic / tcp : 0, tunnel, tunnel > 0 ? quic / tunnel : 0);
    std::printf("%-28s %12.3f %12.3f %8.3f %12.3f %8.3f\n", "CPU s per 200 MB", quicCpu, tcpCpu,
                tcpCpu > 0 ? quicCpu / tcpCpu : 0, tunnelCpu,
                tunnelCpu > 0 ? quicCpu / tunnelCpu : 0);
    std::printf("%-28s %12.3f %12.3f %8.1f %12.3f %8.1f\n", "64-byte RTT median (ms)", quicMedian,
                tcpMedian, tcpMedian > 0 ? quicMedian / tcpMedian : 0, tunnelMedian,
                tunnelMedian > 0 ? quicMedian / tunnelMedian : 0);
    // A side that was not measured (filtered out, skipped with an error) fails its ratio.
    // The kernel's TCP does less work than either tunnel: no user-space copies through UDT's
    // buffers and threads, no acknowledgements or loss reports of its own over UDP. Ahead of it
    // is out of reach for a stream carried in user space; the goal of both is that of the QUIC
    // tunnel, which does the same job over the same loopback.
    bench::printRatioOf({"net_p2p_udt_tunnel_rate", bench::Kind::Ratio, 0.3, true, {}}, tunnel,
                        tcp);
    bench::printRatioOf({"net_p2p_bridge_rate", bench::Kind::Ratio, 0.3, true, {}}, bridge, tcp);
    bench::printRatioOf({"net_p2p_quic_tunnel_rate", bench::Kind::Ratio, 0.3, true, {}}, quic, tcp);
    // Not a ratio: the QUIC tunnel's 64-byte round trip on loopback, in milliseconds. Without
    // samples there is no median, and a round trip that got no answer is no sample of a fast one.
    const bench::Measure rtt{"net_p2p_quic_rtt_median_ms", bench::Kind::Absolute, 1.0, false, {}};
    if (g_quicRtt.empty()) {
        bench::printFailed(rtt, "no round-trip samples: the QUIC tunnel did not run or answer");
    } else if (g_quicLost > 0) {
        bench::printFailed(rtt, std::to_string(g_quicLost) + " of " + std::to_string(kRoundTrips) +
                                    " round trips got no answer within 5 s");
    } else {
        bench::print(rtt, quicMedian);
    }
    std::printf("%-28s %12.3f %12.3f %8.1f %12.3f %8.1f\n", "64-byte RTT p99 (ms)", quicP99, tcpP99,
                tcpP99 > 0 ? quicP99 / tcpP99 : 0, tunnelP99,
                tunnelP99 > 0 ? quicP99 / tunnelP99 : 0);
    std::printf("%-28s %12d %12s %8s %12d %8s\n", "64-byte round trips lost", g_quicLost, "-", "",
                g_tunnelLost, "");
    benchmark::Shutdown();
    return 0;
}
