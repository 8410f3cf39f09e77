// Loopback throughput of the HTTP and TLS clients beside the command-line tools that do the
// same work in the same run: keep-alive requests per second and chunked-body decoding in MB/s
// against a small in-process server, with curl fetching the same URLs; TLS handshakes per
// second against openssl s_server, with "openssl s_time -new". Each of ours and its tool run in
// turn, the fastest of at least three runs of each kept; the ratios are printed last.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxsslclient.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwclock.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"

namespace {

constexpr int kSmallBody = 64;
constexpr int kChunkSize = 16 * 1024;
// Must stay a whole multiple of kChunkSize: the server sends whole chunks until this many bytes
// are reached, and the chunked case demands exactly this count. Here that is 32 MiB / 16 KiB =
// 2048 chunks.
constexpr int kChunkedBody = 32 * 1024 * 1024;
constexpr int kCurlRequests = 5000;
constexpr int kCurlChunkedFetches = 4;
constexpr int kToolSeconds = 4;

// Read from the steady clock, so setting the system time during a run cannot bend a measurement.
// Just the difference of two readings means anything.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- the in-process server: keep-alive answers on one thread per connection ----

class LoopbackServer {
public:
    // Both answers are built whole before the first connection, so serving a request costs a
    // search and a send, with no formatting inside the measured time. The socket listens before
    // the constructor returns, so a client may connect at once, even before the acceptor thread
    // first runs.
    LoopbackServer() {
        const std::string small(kSmallBody, 's');
        smallResponse_ = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSmallBody) +
                         "\r\nConnection: keep-alive\r\n\r\n" + small;
        chunkedResponse_ = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk(kChunkSize, 'c');
        char size[16];
        // A chunk's size line is in hexadecimal: 16384 gives "4000" and the line end, 6 bytes.
        // With the line end after the data, each chunk takes 6 + 16384 + 2 = 16392 bytes on the
        // wire.
        std::snprintf(size, sizeof(size), "%x\r\n", kChunkSize);
        for (int sent = 0; sent < kChunkedBody; sent += kChunkSize) {
            chunkedResponse_ += size + chunk + "\r\n";
        }
        // The chunk of size zero and the empty line after it end the body. Without them a client
        // would go on waiting for more on the kept-alive connection.
        chunkedResponse_ += "0\r\n\r\n";

        listener_ = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
        platform::setIntOption(listener_, platform::kLevelSocket, platform::kOptionReuseAddress, 1);
        // 0x7F000001 is 127.0.0.1. Port 0 lets the system choose a free one, so the real number
        // has to be read back after the bind.
        platform::bindSocket(listener_, platform::makeInet4Address(0x7F000001, 0));
        platform::listenSocket(listener_, 64);
        platform::SocketAddress bound;
        platform::localAddress(listener_, &bound);
        port_ = bound.port;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the flag ends the loops, the acceptor is joined next so that workers_ can
    // no longer grow, and then the workers are walked and joined without a lock. The listener is
    // closed last, when no thread polls it any more.
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        platform::closeSocket(listener_);
    }
    int port() const { return port_; }

private:
    void acceptLoop() {
        while (!stop_) {
            // A poll with a timeout instead of a blocking accept, so that the loop comes back to
            // look at stop_ even when nobody connects.
            if (platform::pollSocket(listener_, platform::kPollRead, 100) <= 0) {
                continue;
            }
            const int socket = platform::acceptSocket(listener_, nullptr, false);
            if (socket >= 0) {
                // Until the destructor has joined the acceptor, this thread alone touches
                // workers_. Threads of closed connections stay in the list and are joined at the
                // end.
                workers_.emplace_back([this, socket] { serve(socket); });
            }
        }
    }
    // Answers requests on one connection until the peer closes, a call fails or the server stops.
    // A request ends at the first empty line, so one with a body would have that body taken for
    // the start of the next request; the cases here send plain GETs.
    void serve(int socket) {
        std::string pending;
        char buffer[8192];
        while (!stop_) {
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (platform::pollSocket(socket, platform::kPollRead, 100) <= 0) {
                    continue;
                }
                const int n = platform::recvSocket(socket, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                pending.append(buffer, n);
                continue;
            }
            // 13 is the length of "GET /chunked " with its closing space. Any other request line
            // gets the small answer, there is no 404.
            const bool chunked = pending.compare(0, 13, "GET /chunked ") == 0;
            // Removes the header and its four closing bytes and keeps what came after them, so
            // requests that arrive together in one read are answered one after the other.
            pending.erase(0, end + 4);
            const std::string& answer = chunked ? chunkedResponse_ : smallResponse_;
            if (!sendAll(socket, answer)) {
                break;
            }
        }
        platform::closeSocket(socket);
    }
    // A send may take just part of the data, which is to be expected with the 32 MiB answer, so
    // the rest is offered again from where it stopped. False means the connection is given up.
    static bool sendAll(int socket, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const int n = platform::sendSocket(socket, data.data() + sent,
                                               static_cast<int>(data.size() - sent));
            if (n <= 0) {
                return false;
            }
            sent += n;
        }
        return true;
    }

    std::string smallResponse_;
    std::string chunkedResponse_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor's thread sets it while the acceptor and the workers read it.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Made at the first call, with its threads, and kept until the program exits, so the cases and
// curl talk to the same server and port.
LoopbackServer& server() {
    static LoopbackServer instance;
    return instance;
}

// ---- outside programs ----

struct ToolResult {
    bool ok = false;
    std::string out;
};

// Runs a program found on PATH with these arguments (no shell) and collects its output.
ToolResult runTool(const std::vector<std::string>& argv) {
    ToolResult result;
    int out[2];
    if (pipe(out) != 0) {
        return result;
    }
    // The array is filled before the fork: other threads may be running, and an allocation in the
    // child could hang on a lock one of them held. The pointers borrow the strings of argv, which
    // outlive the call.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        close(out[0]);
        execvp(args[0], args.data());
        // Reached when the program could not be started. _exit skips the exit handlers and static
        // destructors, which belong to the parent; 127 makes ok false there.
        _exit(127);
    }
    // The parent's copy of the write end must go, or the read loop below would never see the end
    // of the output.
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    // The output is drained before the wait. In the other order a child that fills the pipe would
    // block in its write while the parent waits for it to exit.
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) {
        result.out.append(buffer, n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// A program left running (openssl s_server), stopped with the object.
class Background {
public:
    // Returns right after the fork, without knowing whether the program started; the caller has to
    // find that out from the log.
    explicit Background(const std::vector<std::string>& argv, const std::string& logPath) {
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Background() {
        // pid_ is -1 after a failed fork, and kill with -1 would signal all processes this user
        // may signal. The wait after the signal reaps the child and holds the destructor until it
        // is gone.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// A file that cannot be opened gives an empty string, which the wait for the server's log relies
// on while the log does not exist yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the TLS server: openssl s_server with a certificate made for this run ----

struct TlsServer {
    std::string dir;
    std::string certPem;
    // 0 means that the server did not come up, whichever step failed; users test this before they
    // connect.
    int port = 0;
    std::unique_ptr<Background> process;

    TlsServer() {
        char pattern[] = "/tmp/zorvahttpbenchXXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            return;
        }
        dir = made;
        const std::string cert = dir + "/cert.pem";
        const std::string key = dir + "/key.pem";
        if (!runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-days",
                      "2", "-subj", "/CN=bench", "-addext", "subjectAltName=IP:127.0.0.1"})
                 .ok) {
            return;
        }
        certPem = readFile(cert);
        const std::string log = dir + "/server.log";
        // The server picks its own port too, and its log is the one place where that number is
        // found.
        process = std::make_unique<Background>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert,
                                     "-key", key, "-www"},
            log);
        for (int i = 0; i < 500 && port == 0; ++i) {
            const std::string text = readFile(log);
            const size_t at = text.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port = std::atoi(text.c_str() + at + 17);
            } else {
                KXWSleep(10);
            }
        }
    }
    ~TlsServer() {
        // The server is stopped and reaped before its files go. rmdir removes just an empty
        // folder, so a new file made in it has to be deleted here as well or by its maker, as
        // curlRate does.
        process.reset();
        if (!dir.empty()) {
            std::remove((dir + "/cert.pem").c_str());
            std::remove((dir + "/key.pem").c_str());
            std::remove((dir + "/server.log").c_str());
            rmdir(dir.c_str());
        }
    }
};

TlsServer& tlsServer() {
    static TlsServer instance;
    return instance;
}

// ---- stepping our clients ----

int runRequest(KX_HTTPCLIENT& client, std::vector<char>* buffer, int64_t* bytes) {
    for (;;) {
        int length = 0;
        const int rc = buffer != nullptr ? client.Execute(buffer->data(),
                                                          static_cast<int>(buffer->size()), &length)
                                         : client.Execute();
        // Added before the result is looked at, so that bytes delivered together with the final
        // result are counted.
        if (bytes != nullptr) {
            *bytes += length;
        }
        if (rc != -3 && rc <= 0) {
            return rc;
        }
        // Waits only when the call brought no body bytes; after a piece of the body the next call
        // follows at once, as more may be ready.
        if (length == 0) {
            platform::pollSocket(client.GetTransport()->GetSocket(),
                                 platform::kPollRead | platform::kPollWrite, 5);
        }
    }
}

void BM_KeepAliveRequests(benchmark::State& state) {
    // One client for the whole loop, so that the requests can share a connection, as curl's do.
    KX_HTTPCLIENT client;
    client.Init("127.0.0.1", server().port());
    client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
    for (auto _ : state) {
        client.SetRequest(KXHTTP_METHOD_GET, "/small", nullptr, 0);
        if (runRequest(client, nullptr, nullptr) != 0 ||
            client.GetResponseLength(0) != kSmallBody) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ChunkedDecode(benchmark::State& state) {
    KX_HTTPCLIENT client;
    client.Init("127.0.0.1", server().port());
    client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
    // Allocated outside the loop, so its cost stays out of the timing.
    std::vector<char> buffer(256 * 1024);
    int64_t total = 0;
    for (auto _ : state) {
        int64_t bytes = 0;
        client.SetRequest(KXHTTP_METHOD_GET, "/chunked", nullptr, 0);
        // The byte count is compared as well, so a body cut short or decoded wrongly in length
        // fails the case instead of raising its rate.
        if (runRequest(client, &buffer, &bytes) != 0 || bytes != kChunkedBody) {
            state.SkipWithError("chunked request failed");
            break;
        }
        total += bytes;
    }
    state.SetBytesProcessed(total);
}

void BM_TlsHandshakes(benchmark::State& state) {
    TlsServer& tls = tlsServer();
    if (tls.port == 0) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    KXSSLContextStore store;
    // The same name is given to the store here and to Init below, which is how the client is
    // matched with this certificate, although it connects to an address.
    store.AddDomain("*.bench.test", tls.certPem.c_str());
    for (auto _ : state) {
        // A new client each round, so that each iteration pays for a connection of its own, as
        // s_time does with -new.
        KX_SSLCLIENT client;
        client.SetContextStore(&store);
        client.Init("127.0.0.1", tls.port, "*.bench.test");
        int rc;
        while ((rc = client.Connect()) == -3) {
            platform::pollSocket(client.GetSocket(), platform::kPollRead | platform::kPollWrite, 5);
        }
        if (rc != 0) {
            state.SkipWithError("handshake failed");
            break;
        }
        client.Close();
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time is needed for the rates: much of the work is done by the server's side or spent
// waiting on the socket, which this thread's processor time leaves out. The tools are measured by
// real time too.
BENCHMARK(BM_KeepAliveRequests)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChunkedDecode)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TlsHandshakes)->UseRealTime()->MinTime(3.0);

// ---- the tools ----

// curl over one connection: `count` times the URL, bodies to /dev/null. Per second, or 0.
double curlRate(const std::string& url, int count) {
    // The first call of this function also makes the certificate and starts the TLS server, as it
    // borrows their folder. That happens before the clock starts. The inner scope then closes the
    // file, so curl reads all of it.
    const std::string config = tlsServer().dir + "/curl.conf";
    {
        std::ofstream out(config);
        for (int i = 0; i < count; ++i) {
            // Each URL needs an output line of its own: curl pairs them one to one, and a body
            // without one would go to standard output and be collected by runTool.
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
    }
    const double start = nowSeconds();
    const ToolResult result = runTool({"curl", "-s", "--config", config});
    const double elapsed = nowSeconds() - start;
    std::remove(config.c_str());
    return result.ok && elapsed > 0 ? count / elapsed : 0;
}

// "openssl s_time -new": full handshakes per second of real time, or 0.
double sTimeRate(int port) {
    const ToolResult result =
        runTool({"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new",
                 "-time", std::to_string(kToolSeconds)});
    // "<n> connections in <t> real seconds"
    const size_t at = result.out.find(" real seconds");
    if (at == std::string::npos) {
        return 0;
    }
    const size_t line = result.out.rfind('\n', at);
    int connections = 0;
    double seconds = 0;
    if (std::sscanf(result.out.c_str() + (line == std::string::npos ? 0 : line + 1),
                    "%d connections in %lf real seconds", &connections, &seconds) != 2 ||
        seconds <= 0) {
        return 0;
    }
    return connections / seconds;
}

// Ours (a case) and the tool in turn: the faster rate of each, in the case's unit per second
// divided by `scale`.
struct Rates {
    double ours = 0;
    double tool = 0;
};
// The turns compare times, where less is better and -1 is a failure, so rates go in as their
// inverse and are turned back at the end; a side without a valid run comes out as 0. The scale
// divides ours alone: toolRate must already return the scaled unit.
Rates ratesInTurn(bench::CaseTurnReporter* reporter, const char* ourCase, const char* counter,
                  double scale, const std::function<double()>& toolRate) {
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] { return bench::runCase(reporter, ourCase, bench::perRate(counter)); },
        [&] {
            const double rate = toolRate();
            return rate > 0 ? 1.0 / rate : -1.0;
        });
    return {fastest.ours > 0 ? 1.0 / fastest.ours / scale : 0.0,
            fastest.peer > 0 ? 1.0 / fastest.peer : 0.0};
}

// A ratio above 1 means ours is faster; it prints as 0 when the tool gave no rate. The label also
// goes into the measure's name, so rewording it can rename the measure.
void printRow(const char* what, const char* unit, const Rates& rates, double goal) {
    std::printf("%-34s %12.1f %12.1f %8.3f  (%s)\n", what, rates.ours, rates.tool,
                rates.tool > 0 ? rates.ours / rates.tool : 0, unit);
    bench::printRatioOf(
        {bench::measureName("http_", what), bench::Kind::Ratio, goal, true, std::nullopt},
        rates.ours, rates.tool);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv; whatever is left over is then reported as unknown
    // and ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::CaseTurnReporter reporter;
    const std::string base = "http://127.0.0.1:" + std::to_string(server().port());
    // Both fetch the same small answers over one kept-alive connection and throw the bodies
    // away; curl's figure holds its start, a few milliseconds of seconds. Goal: ahead.
    const Rates requests = ratesInTurn(&reporter, "BM_KeepAliveRequests", "items_per_second", 1.0,
                                       [&] { return curlRate(base + "/small", kCurlRequests); });
    // Both decode the same chunked body over one connection. Goal: ahead.
    const Rates chunked = ratesInTurn(&reporter, "BM_ChunkedDecode", "bytes_per_second", 1e6, [&] {
        // Fetches per second become MB/s to match the scale of 1e6 on our side: 20 fetches per
        // second are 20 * 33554432 / 1e6 = 671.1 MB/s.
        return curlRate(base + "/chunked", kCurlChunkedFetches) * kChunkedBody / 1e6;
    });
    // s_time does less: it checks no certificate, while our client checks the server's against
    // the one its store holds for the domain; the goal allows the check a tenth of a handshake.
    const Rates handshakes =
        ratesInTurn(&reporter, "BM_TlsHandshakes", "items_per_second", 1.0,
                    [&] { return tlsServer().port != 0 ? sTimeRate(tlsServer().port) : 0.0; });

    // The table waits until all three measures are done, so that its rows stand together.
    std::printf("\n%-34s %12s %12s %8s\n", "measure", "ours", "tool", "ratio");
    printRow("keep-alive requests/s vs curl", "requests/s", requests, 1.0);
    printRow("chunked decode MB/s vs curl", "MB/s", chunked, 1.0);
    printRow("TLS handshakes/s vs s_time -new", "handshakes/s", handshakes, 0.9);
    benchmark::Shutdown();
    return 0;
}
