// Throughput of the HTTP stream link on the product's road: 256 MiB of multipart media (plain,
// then encrypted) from a local sender that answers as a device does, through a running
// NetServiceContext whose "netservice" thread makes the link from the pipe result, starts a
// preview and delivers the media into a consumer's ring read by another thread, beside curl
// fetching the same stream (both after one untimed fetch, in turn, the faster of three runs
// each) and "openssl enc -d" decrypting the same ciphertext in the same run. The ratios are
// printed last.
//
// Then the idle cost of the "netservice" thread: a running context with a started preview on a
// multitrans link whose device answers the handshake and the start and then sends nothing. The
// CPU time of every thread but the measuring one over a few seconds of that, as a share of one
// core (it has no peer).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/netservicecontext.h"
#include "records/zorvaregiondevice.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwevpaes.h"
#include "util/crypto/kxwmd5.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int64_t kTotal = 256LL << 20;
constexpr int kPart = 64 * 1024;
const char kNonce[] = "bench1";
const char kPassword[] = "pass";
// The session the device's start reply gives; the media parts carry it.
constexpr int kSessionId = 41;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User and system CPU seconds of the calling thread, or of the finished child processes.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds that every thread of the process but the calling one has used so far. The caller
// only sleeps through the measure, yet on a loaded virtual machine its process's rusage grew by
// tens of milliseconds over a 3 s sleep while no thread of the service ran at all. Each thread is
// read through its own CPU clock, which the kernel keeps for every thread from the scheduler's
// run-time sum: the per-thread schedstat files read the same sum but are there only in kernels
// built with scheduler statistics, and read nothing where they are not.
double threadCpu(long tid) {
    // The clock id the kernel gives a thread's scheduler clock (what pthread_getcpuclockid makes
    // for a thread it started): the inverted thread id, the per-thread bit and the scheduler
    // clock's number.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) |
                                                   4u /* thread */ | 2u /* sched */);
    timespec used{};
    if (clock_gettime(clock, &used) != 0) {
        return -1;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double otherThreadsCpu(int* threads = nullptr) {
    const std::string self = std::to_string(static_cast<long>(gettid()));
    double seconds = 0;
    int read = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        if (name == self) {
            continue;
        }
        const double used = threadCpu(std::atol(name.c_str()));
        if (used >= 0) {
            seconds += used;
            ++read;
        }
    }
    if (threads != nullptr) {
        *threads = read;
    }
    return seconds;
}

// Whether otherThreadsCpu sees a thread's work: a thread spins until its own clock shows 200 ms
// and then waits, still alive, while the reading is taken; the reading must have grown by at
// least 90 % of that. An idle measure of 0 is believed only from a source that passed this.
bool cpuSourceSeesBusyThread(std::string* why) {
    constexpr double kBusySeconds = 0.2;
    std::atomic<int> phase{0};  // 0 spinning, 1 done spinning, 2 may end
    const double before = otherThreadsCpu();
    std::thread busy([&phase] {
        timespec used{};
        volatile unsigned long spins = 0;
        do {
            for (int i = 0; i < 100000; ++i) {
                spins = spins + 1;
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        } while (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9 <
                 kBusySeconds);
        phase = 1;
        while (phase.load() != 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (phase.load() != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seen = otherThreadsCpu() - before;
    phase = 2;
    busy.join();
    if (seen < 0.9 * kBusySeconds) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "the per-thread CPU source read %.4f s for a thread that used %.1f s: it "
                      "cannot show an idle cost",
                      seen, kBusySeconds);
        *why = text;
        return false;
    }
    std::printf("per-thread CPU source: %.4f s read for a thread that used %.1f s\n", seen,
                kBusySeconds);
    return true;
}

// Wall and CPU seconds of one run. On a busy machine the wall time says how often the
// scheduler ran us; the CPU time is what the work itself costs.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

KXAesEvpKey benchKey() {
    KXAesEvpKey key{};
    unsigned char digest[16];
    const std::string k = std::string(kNonce) + ":" + kPassword;
    KXWMd5(k.data(), static_cast<int>(k.size()), digest);
    std::memcpy(key.key, digest, 16);
    const std::string iv = std::string("admin:") + kNonce;
    KXWMd5(iv.data(), static_cast<int>(iv.size()), digest);
    std::memcpy(key.IV, digest, 16);
    key.mode = 1;
    key.padding = 0;
    return key;
}

// The multipart body the sender streams: parts of 64 KiB for the session, then the end tag.
std::string buildStream(bool encrypted, std::string* cipherOnly) {
    std::string out;
    std::vector<char> media(kPart);
    for (int i = 0; i < kPart; ++i) {
        media[static_cast<size_t>(i)] = static_cast<char>(i * 13);
    }
    std::vector<char> cipher(kPart + 16);
    const KXAesEvpKey key = benchKey();
    int length = kPart;
    const char* body = media.data();
    if (encrypted) {
        length = AES_evp_encrypt(&key, media.data(), kPart, cipher.data());
        body = cipher.data();
    }
    const std::string head =
        "--devb\r\nContent-Type: video/mp2t\r\nContent-Length: " + std::to_string(length) +
        "\r\nX-Session-Id: " + std::to_string(kSessionId) + "\r\n" +
        (encrypted ? "X-If-Encrypt: 1\r\n" : "") + "\r\n";
    for (int64_t sent = 0; sent < kTotal; sent += kPart) {
        out += head;
        out.append(body, static_cast<size_t>(length));
        out += "\r\n";
        if (cipherOnly != nullptr) {
            cipherOnly->append(body, static_cast<size_t>(length));
        }
    }
    out += "--devb\r\n--devb--\r\n";
    return out;
}

// A listening TCP socket on a loopback port the system picks.
int listenOnLoopback(int* port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 4);
    socklen_t size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return listener;
}

void markBenchThread();

// Answers every connection with the response head and the stream, then closes. A client that
// posts "/stream" is our link, and is answered as a device answers it: the response head, then
// the reply part to its first JSON request (the start) with the session's id, then the media.
// Anything else (curl's GET) gets the head and the stream at once.
class Sender {
public:
    explicit Sender(const std::string* stream) : stream_(stream) {
        listener_ = listenOnLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sender() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const int c : clients_) {
                shutdown(c, SHUT_RDWR);
            }
        }
        for (std::thread& t : served_) {
            t.join();
        }
    }
    int port() const { return port_; }

private:
    // Reads from `c` into `request` until `marker` is there after `from`: false when it went.
    static bool readUntil(int c, std::string* request, const char* marker, size_t from) {
        char buffer[4096];
        while (request->find(marker, from) == std::string::npos) {
            const ssize_t n = recv(c, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return false;
            }
            request->append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The number after the last `"seq":` of the request.
    static std::string lastSeq(const std::string& request) {
        const size_t at = request.rfind("\"seq\":");
        if (at == std::string::npos) {
            return "0";
        }
        size_t end = at + 6;
        while (end < request.size() && request[end] >= '0' && request[end] <= '9') {
            ++end;
        }
        return request.substr(at + 6, end - at - 6);
    }
    // Each connection has a thread of its own: a link the service gives up (the first of a
    // relay-to-p2p switch) may stay open without a request while the next one comes.
    void serve() {
        while (!stop_) {
            const int c = accept(listener_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(c);
            served_.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c) {
        markBenchThread();
        {
            std::string request;
            if (!readUntil(c, &request, "\r\n\r\n", 0)) {
                finish(c);
                return;
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n"
                "Key-Exchange: cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 "
                "nonce=" +
                std::string(kNonce) + "\r\nConnection: close\r\n\r\n";
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            if (request.rfind("POST", 0) == 0) {
                // The link sends its first part (the start request) once the head is there.
                if (!readUntil(c, &request, "}}", request.find("\r\n\r\n"))) {
                    finish(c);
                    return;
                }
                const std::string body =
                    "{\"type\":\"response\",\"seq\":" + lastSeq(request) +
                    ",\"params\":{\"error_code\":0,\"session_id\":" + std::to_string(kSessionId) +
                    "}}";
                const std::string reply =
                    "--devb\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            size_t at = 0;
            while (at < stream_->size()) {
                const ssize_t n =
                    send(c, stream_->data() + at, std::min<size_t>(1 << 20, stream_->size() - at),
                         MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                at += static_cast<size_t>(n);
            }
            // The link answers the end tag by closing; the device waits for that (curl has
            // closed already) so that nothing it sent is cut off by a reset.
            shutdown(c, SHUT_WR);
            char drain[4096];
            while (recv(c, drain, sizeof(drain), 0) > 0) {
            }
            finish(c);
        }
    }
    void finish(int c) {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(std::find(clients_.begin(), clients_.end(), c));
        close(c);
    }

    const std::string* stream_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> clients_;  // open connections, shut down when the sender goes
    std::vector<std::thread> served_;
};

// Every pipe request is answered at once with a p2p pipe to the local port.
class AnsweringPipes : public ZorvaNetworkPipeManagerBase {
public:
    explicit AnsweringPipes(int port) : port_(static_cast<uint32_t>(port)) {
        KXWMsgQueueInit(1, 1, 64, 512, &results_);
    }
    ~AnsweringPipes() override { KXWMsgQueueDestroy(&results_); }
    int RequestPipe(const ZORVANETWORKPIPEREQUEST*, int) override {
        const int id = nextId_++;
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iParam0 = 0;
        record.msg.iParam1 = PIPE_SOURCE_P2P;
        record.msg.llParam = 7;
        const char address[] = "127.0.0.1";
        std::memcpy(record.data, address, sizeof(address));
        const uint32_t words[2] = {port_, 0};
        for (int w = 0; w < 2; ++w) {
            for (int b = 0; b < 4; ++b) {
                record.data[sizeof(address) + 4 * w + b] =
                    static_cast<char>(words[w] >> (24 - 8 * b));
            }
        }
        record.msg.iDataLen = static_cast<int32_t>(sizeof(address) + 8);
        KXWMsgQueuePut(&record.msg, &results_);
        return id;
    }
    int ReleasePipe(int, int) override { return 0; }
    int ClosePipe(int) override { return 0; }
    int BindPipeSession(int, int) override { return 0; }
    KXWMsgQueue* GetResultQueue() override { return &results_; }
    int AddReusedPipe(uint64_t, int) override { return 0; }

private:
    uint32_t port_;
    int nextId_ = 100;
    KXWMsgQueue results_{};
};

// A device of the HTTP stream form: its version lists do not name "2.0" (which would make the
// link a multitrans one), or `multitrans` a version-2.0 device.
class StreamDelegate : public ZorvaNetServiceDelegateBase {
public:
    StreamDelegate(uint64_t device, bool multitrans) : device_(device), multitrans_(multitrans) {}
    int GetDeviceEntry(const char*, ZorvaRegionDevice* out) override {
        ZorvaRegionDevice entry;
        std::snprintf(entry.pcDeviceID, sizeof(entry.pcDeviceID), "%llu",
                      static_cast<unsigned long long>(device_));
        std::strcpy(entry.pcUsername, "admin");
        std::strcpy(entry.pcPassword, kPassword);
        if (multitrans_) {
            std::strcpy(entry.ppcP2PSupportVersion[0], "2.0");
            std::strcpy(entry.ppcRelaySupportVersion[0], "2.0");
            std::strcpy(entry.ppcStreamSupportVersion[0], "2.0");
            entry.iP2PSupportVersionNum = entry.iRelaySupportVersionNum =
                entry.iStreamSupportVersionNum = 1;
        }
        return ZorvaRegionDevice::CopyTo(&entry, out) == 0 ? 0 : -1;
    }

private:
    uint64_t device_;
    bool multitrans_;
};

// Waits up to `seconds` for the event `id` on the consumer's queue.
bool awaitEvent(KXWMsgQueue* events, int id, double seconds) {
    const double until = now() + seconds;
    KXWMsgRecord record{};
    while (now() < until) {
        if (KXWMsgQueueTake(&record.msg, events) == 0) {
            if (record.msg.iID == id) {
                return true;
            }
        } else {
            KXWSleep(1);
        }
    }
    return false;
}

// The benchmark's own threads (the sender's, the consumer's), apart from the service's.
std::mutex g_benchThreadsMutex;
std::set<long> g_benchThreads;

void markBenchThread() {
    std::lock_guard<std::mutex> lock(g_benchThreadsMutex);
    g_benchThreads.insert(static_cast<long>(gettid()));
}

// The CPU seconds of every thread of the process that is not the benchmark's own (marked, or
// there before the context started): the context's "netservice" thread and its wake-up thread.
double serviceThreadsCpu(const std::set<long>& before) {
    std::lock_guard<std::mutex> lock(g_benchThreadsMutex);
    double seconds = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const long tid = std::atol(entry.path().filename().c_str());
        if (before.count(tid) == 0 && g_benchThreads.count(tid) == 0) {
            const double used = threadCpu(tid);
            seconds += used > 0 ? used : 0;
        }
    }
    return seconds;
}

std::set<long> threadsNow() {
    std::set<long> tids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        tids.insert(std::atol(entry.path().filename().c_str()));
    }
    return tids;
}

// A preview request for the device's channel 1.
ZORVANETWORKPIPEREQUEST previewRequest(uint64_t device) {
    ZORVANETWORKPIPEREQUEST request{};
    request.ullDeviceID = device;
    request.usType = ZORVA_PIPE_KIND_PREVIEW;
    request.ucTryTypes = PIPE_SOURCE_P2P;
    request.ucQuality = 1;
    std::strcpy(request.szScale, "1/1");
    request.llEndTime = -1;
    request.iInterval = -1;
    request.aiChannels[0] = 1;
    request.ucChannelCount = 1;
    return request;
}

// One run of the stream through the product's road: a context whose "netservice" thread makes
// the HTTP stream link from the pipe result, starts the preview and delivers the media into the
// consumer's ring, read by a thread of its own as the data source does; until every media byte
// reached it. The CPU time is the context's threads' (the consumer stands in for the engine).
Timing runLink(int port) {
    static uint64_t device = 700000;
    ++device;  // a context of its own each run, and a device of its own
    AnsweringPipes pipes(port);
    StreamDelegate delegate(device, false);
    delegate.pPipeManager = &pipes;
    NetServiceContext context;
    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 4 << 20, &ring);
    KXWMsgQueue events{};
    KXWMsgQueue commands{};
    KXWMsgQueueInit(1, 0, 64, 512, &events);
    KXWMsgQueueInit(1, 0, 64, 512, &commands);
    KXWMsgQueueSetEvents(context.GetWakeEvent(), nullptr, &commands);
    std::atomic<int64_t> read{0};
    std::atomic<bool> done{false};
    Timing timing{-1, -1};
    std::string failure;
    const std::set<long> before = threadsNow();
    if (context.LoadServiceConfig(&delegate) != 0 || context.Start() != 0) {
        failure = "the context did not start";
    } else {
        const ZORVANETWORKPIPEREQUEST request = previewRequest(device);
        ZorvaNetServiceLinker linker{};
        linker.pDataRing = &ring;
        linker.pEventQueue = &events;
        linker.pCommandQueue = &commands;
        std::thread consumer([&] {
            markBenchThread();
            std::vector<char> buffer(1 << 20);
            while (!done) {
                const int n =
                    std::min<int>(static_cast<int>(buffer.size()), MBUFFERSYSBufferDataSize(&ring));
                if (n > 0 && MBUFFERSYSBufferRead(buffer.data(), n, &ring) == 0) {
                    read += n;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        const double start = now();
        const double cpuStart = serviceThreadsCpu(before);
        if (context.RegisterSession(&linker, &request) < 0 ||
            !awaitEvent(&events, NETSERVICE_EVT_REGISTERED, 10)) {
            failure = "the session was not registered";
        } else {
            KXWMsgRecord startCommand{};
            startCommand.msg.iID = NETSERVICE_CMD_START;
            startCommand.msg.iDataLen = sizeof(request);
            std::memcpy(startCommand.data, &request, sizeof(request));
            KXWMsgQueuePut(&startCommand.msg, &commands);
            while (read.load() < kTotal && now() - start < 120) {
                KXWSleep(1);
            }
            timing = Timing{now() - start, serviceThreadsCpu(before) - cpuStart};
        }
        done = true;
        consumer.join();
    }
    context.Stop();
    context.Join();
    context.Release();
    if (failure.empty() && read.load() < kTotal) {
        failure = "incomplete: " + std::to_string(read.load()) + " of " + std::to_string(kTotal) +
                  " bytes";
    }
    if (!failure.empty()) {
        // A run that moved less than the stream is no figure: it would be the fastest.
        std::printf("link run failed: %s\n", failure.c_str());
        timing = Timing{-1, -1};
    }
    MBUFFERSYSBufferReset(1, &ring);
    KXWMsgQueueDestroy(&events);
    KXWMsgQueueDestroy(&commands);
    return timing;
}

Timing runTool(const std::string& command) {
    const double start = now();
    const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    const int rc = std::system(command.c_str());
    if (rc != 0) {
        std::printf("'%s' failed: %d\n", command.c_str(), rc);
    }
    return Timing{now() - start, cpuSeconds(RUSAGE_CHILDREN) - cpuStart};
}

// The link and curl on one stream of one sender in turn (bench_turns.h), the faster run of each
// side kept. A fetch nobody times goes first: the first transfer out of the sender's fresh
// stream ran at a quarter of the speed of the next ones here (the kernel's first reads of those
// pages), and whichever side went first paid for it.
void compareOnStream(const std::string& stream, Timing* link, Timing* curl) {
    Sender sender(&stream);
    const std::string fetch =
        "curl -s -o /dev/null http://127.0.0.1:" + std::to_string(sender.port()) + "/stream";
    runTool(fetch);
    *link = Timing{-1, -1};
    *curl = Timing{-1, -1};
    auto keep = [](const Timing& run, Timing* best) {
        if (run.wall > 0 && (best->wall < 0 || run.wall < best->wall)) {
            *best = run;
        }
        return run.wall;
    };
    bench::fastestInTurn(
        bench::kMinTurns, [&] { return keep(runLink(sender.port()), link); },
        [&] { return keep(runTool(fetch), curl); });
}

std::string hex(const char* bytes) {
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(bytes[i]));
        out += two;
    }
    return out;
}

// ---- the idle service ----

constexpr double kIdleSeconds = 3.0;
constexpr uint64_t kIdleDevice = 900100;

// A version-2.0 device that answers the multitrans handshake and the first JSON request (the
// preview's start) with a session on channel 2, then stays silent until the client goes.
class QuietDevice {
public:
    QuietDevice() {
        listener_ = listenOnLoopback(&port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~QuietDevice() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (client_ >= 0) {
            shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
    }
    int port() const { return port_; }
    bool answered() const { return answered_.load(); }

private:
    // Reads until `marker` has arrived after `from`; false when the client went.
    bool readUntil(const char* marker, size_t from) {
        char buffer[4096];
        while (received_.find(marker, from) == std::string::npos) {
            const ssize_t n = recv(client_, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return false;
            }
            received_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The number after the last `name` in what arrived.
    std::string last(const char* name) const {
        const size_t at = received_.rfind(name);
        if (at == std::string::npos) {
            return "0";
        }
        size_t end = at + std::strlen(name);
        while (end < received_.size() && received_[end] == ' ') {
            ++end;
        }
        size_t stop = end;
        while (stop < received_.size() && received_[stop] >= '0' && received_[stop] <= '9') {
            ++stop;
        }
        return received_.substr(end, stop - end);
    }
    void serve() {
        client_ = accept(listener_, nullptr, nullptr);
        if (client_ < 0) {
            return;
        }
        if (readUntil("\r\n\r\n", 0)) {
            const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: " + last("CSeq:") + "\r\n\r\n";
            send(client_, ok.data(), ok.size(), MSG_NOSIGNAL);
            const size_t mark = received_.size();
            if (readUntil("}}", mark)) {
                const std::string body =
                    "{\"type\":\"response\",\"seq\":" + last("\"seq\":") +
                    ",\"params\":{\"error_code\":0,\"session_id\":41,\"interleaved\":[{"
                    "\"channel\":2,\"interleaved_id\":\"2-3\"}]}}";
                const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + last("CSeq:") +
                                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body;
                answered_ = true;
                send(client_, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        char buffer[4096];
        while (recv(client_, buffer, sizeof(buffer), 0) > 0) {
        }
        close(client_);
    }

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::string received_;
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

// The share of one core the process uses while the started preview stays silent, or -1 when the
// session did not start.
double measureIdle() {
    QuietDevice device;
    AnsweringPipes pipes(device.port());
    StreamDelegate delegate(kIdleDevice, true);
    delegate.pPipeManager = &pipes;
    NetServiceContext context;
    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
    KXWMsgQueue events{};
    KXWMsgQueue commands{};
    KXWMsgQueueInit(1, 0, 64, 512, &events);
    KXWMsgQueueInit(1, 0, 64, 512, &commands);
    // As the service's own consumers do: a command wakes the thread.
    KXWMsgQueueSetEvents(context.GetWakeEvent(), nullptr, &commands);
    double share = -1;
    if (context.LoadServiceConfig(&delegate) == 0 && context.Start() == 0) {
        ZORVANETWORKPIPEREQUEST request = previewRequest(kIdleDevice);
        request.aiChannels[0] = 2;
        ZorvaNetServiceLinker linker{};
        linker.pDataRing = &ring;
        linker.pEventQueue = &events;
        linker.pCommandQueue = &commands;
        if (context.RegisterSession(&linker, &request) >= 0 &&
            awaitEvent(&events, NETSERVICE_EVT_REGISTERED, 10)) {
            KXWMsgRecord start{};
            start.msg.iID = NETSERVICE_CMD_START;
            start.msg.iDataLen = sizeof(request);
            std::memcpy(start.data, &request, sizeof(request));
            KXWMsgQueuePut(&start.msg, &commands);
            if (awaitEvent(&events, NETSERVICE_EVT_STARTED, 10) && device.answered()) {
                KXWSleep(200);
                const double begin = now();
                int threads = 0;
                const double cpuBegin = otherThreadsCpu(&threads);
                KXWSleep(static_cast<int>(kIdleSeconds * 1000));
                share = (otherThreadsCpu() - cpuBegin) / (now() - begin);
                std::printf(
                    "idle service: %d threads read, %.6f s of CPU in all before the "
                    "measure\n",
                    threads, cpuBegin);
            }
        }
    }
    context.Stop();
    context.Join();
    context.Release();
    MBUFFERSYSBufferReset(1, &ring);
    KXWMsgQueueDestroy(&events);
    KXWMsgQueueDestroy(&commands);
    return share;
}
}  // namespace

int main() {
    KXWLogReset();
    KXWLogSetOutput(0);
    const double mib = static_cast<double>(kTotal) / (1 << 20);
    std::string cipher;
    const std::string plainStream = buildStream(false, nullptr);
    const std::string encryptedStream = buildStream(true, &cipher);
    const char* tmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    const std::string cipherPath = std::string(tmp) + "/netservice_bench_cipher";
    std::ofstream(cipherPath, std::ios::binary) << cipher;

    Timing linkPlain;
    Timing curlPlain;
    compareOnStream(plainStream, &linkPlain, &curlPlain);
    Timing linkEncrypted;
    Timing curlEncrypted;
    compareOnStream(encryptedStream, &linkEncrypted, &curlEncrypted);
    const KXAesEvpKey key = benchKey();
    // The parts are padded one by one: openssl reads them as one stream without padding.
    const Timing opensslDecrypt =
        runTool("openssl enc -d -aes-128-cbc -nopad -K " + hex(key.key) + " -iv " + hex(key.IV) +
                " -in " + cipherPath + " -out /dev/null");
    std::remove(cipherPath.c_str());
    auto line = [&](const char* what, const Timing& t) {
        std::printf("%-17s %8.1f MiB/s wall, %8.1f MiB/s of CPU time\n", what, mib / t.wall,
                    mib / t.cpu);
    };
    line("link, plain:", linkPlain);
    line("curl, plain:", curlPlain);
    line("link, encrypted:", linkEncrypted);
    line("curl, encrypted:", curlEncrypted);
    line("openssl enc -d:", opensslDecrypt);
    std::printf("ratio link/curl plain:                 %.2f wall, %.2f CPU\n",
                curlPlain.wall / linkPlain.wall, curlPlain.cpu / linkPlain.cpu);
    std::printf("ratio link/curl encrypted:             %.2f wall, %.2f CPU\n",
                curlEncrypted.wall / linkEncrypted.wall, curlEncrypted.cpu / linkEncrypted.cpu);
    std::printf("ratio link encrypted/(curl + openssl): %.2f wall, %.2f CPU\n",
                (curlEncrypted.wall + opensslDecrypt.wall) / linkEncrypted.wall,
                (curlEncrypted.cpu + opensslDecrypt.cpu) / linkEncrypted.cpu);
    // Rates (runs per second) of both sides; a side with no complete run fails the measure.
    auto rate = [](const Timing& t) { return t.wall > 0 ? 1.0 / t.wall : 0.0; };
    // curl does less than the link: it writes the body to /dev/null, while the link finds every
    // part's head and delimiter, copies each payload into the consumer's ring and a second
    // thread copies it out again, two passes over every byte that curl never makes. The goal
    // is 0.6 of curl's rate for that.
    bench::printRatioOf(
        {"net_streamservice_plain_rate", bench::Kind::Ratio, 0.6, true, std::nullopt},
        rate(linkPlain), rate(curlPlain));
    // Encrypted, the peer that does the link's work is curl fetching the stream and openssl
    // decrypting it (one after the other, as the link does both in one pass): ahead of it.
    const Timing fetchAndDecrypt{curlEncrypted.wall > 0 && opensslDecrypt.wall > 0
                                     ? curlEncrypted.wall + opensslDecrypt.wall
                                     : -1,
                                 -1};
    bench::printRatioOf(
        {"net_streamservice_encrypted_rate", bench::Kind::Ratio, 1.0, true, std::nullopt},
        rate(linkEncrypted), rate(fetchAndDecrypt));
    // Not a ratio: a share of one core, with no peer.
    const bench::Measure idleMeasure{"net_streamservice_idle_cpu", bench::Kind::Absolute, 0.001,
                                     false, std::nullopt};
    std::string why;
    if (!cpuSourceSeesBusyThread(&why)) {
        std::printf("idle service: %s\n", why.c_str());
        bench::printFailed(idleMeasure, why);
        return 0;
    }
    const double idle = measureIdle();
    if (idle < 0) {
        std::printf("idle service: the preview did not start, no measure\n");
        bench::printFailed(idleMeasure, "the preview did not start");
    } else {
        std::printf("idle service:      %8.4f %% of one core over %.0f s\n", idle * 100,
                    kIdleSeconds);
        bench::print(idleMeasure, idle);
    }
    return 0;
}
