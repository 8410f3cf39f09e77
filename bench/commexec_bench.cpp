// Requests per second through the whole comm engine (values set, method queued, JSON built,
// sent over a pooled HTTP client, reply parsed into the response store, result posted and the
// values read) against a local keep-alive HTTP service, beside curl posting the same body to the
// same service for the same count; and the JSON build and parse time of one typical device
// request. The engine is driven as in the client: its comm executor, attached to an executor
// thread, runs the queued methods while the caller waits on the result queue. The engine and
// curl take turns (bench_turns.h), on the machine as it is and again beside one busy thread per
// core. The ratios are printed last.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/kxwcommexecutor.h"
#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwmutex.h"
#include "util/queue/kxwexecutor.h"
#include "util/queue/kxwmsgqueue.h"
#include "bench_load.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kRequests = 2000;
constexpr char kRequestBody[] = "{\"method\":\"do\",\"system\":{\"note\":\"ok\"}}";

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A device-form schema with the comms of a typical request.
std::vector<char> schemaRecords() {
    const std::vector<std::string> lines = {
        "start comm 2 8 4 8",
        "system 2",
        "led 2",
        "end comm",
        "start comm system",
        "level 3 i 0 100",
        "note 3 c 0 64",
        "end comm",
        "start comm led",
        "start group config 3 0 0 0",
        "enabled 3 e 2 off on",
        "brightness 3 i 0 100",
        "name 3 c 0 32",
        "end group config",
        "end comm",
    };
    std::vector<char> data((lines.size() + 1) * 256, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::memcpy(&data[i * 256], lines[i].c_str(), lines[i].size());
    }
    std::memcpy(&data[lines.size() * 256], "EOF", 4);
    return data;
}

// The JSON service of the peer tests, started once for the run.
class Service {
public:
    Service() {
        char pattern[] = "/tmp/zorvacommbenchXXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            return;
        }
        dir_ = made;
        const std::string log = dir_ + "/peer.log";
        const std::string script = std::string(ZORVA_PEERS_DIR) + "/comm_json_peer.py";
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // The service prints one line per request; the benchmark does not read them.
            execlp("python3", "python3", "-u", script.c_str(), "--lifetime", "600", "--quiet",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1500 && port_ == 0; ++i) {
            std::ifstream in(log);
            std::string word;
            int port = 0;
            if (in >> word >> port && word == "PORT") {
                port_ = port;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~Service() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) {
            std::remove((dir_ + "/peer.log").c_str());
            std::remove((dir_ + "/curl.conf").c_str());
            rmdir(dir_.c_str());
        }
    }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

Service& service() {
    static Service running;
    return running;
}

// A context of the device form with its schema and result queue.
struct Engine {
    explicit Engine(int protocol, int port, const char* host = "127.0.0.1") {
        records = schemaRecords();
        config.LoadFromMemory(records.data(), nullptr, 256, 512);
        comm = std::make_unique<KXWCOMMUNICATION>();
        comm->Init(&config, host, port, "");
        comm->SetProtocol(protocol, 0);
        comm->SetLogLevel(1);
        KXWMsgQueueInit(1, 0, 1024, 0, &queue);
        comm->SetOutQueue(&queue);
    }
    ~Engine() {
        comm.reset();
        KXWMsgQueueDestroy(&queue);
    }
    std::vector<char> records;
    CommConfig config;
    std::unique_ptr<KXWCOMMUNICATION> comm;
    KXWMsgQueue queue{};
};

// `count` requests one after the other through the engine, driven as the client drives it: the
// comm executor attached to an executor thread runs the methods, the caller queues each and
// waits on the context's result queue for its answer. A device context over HTTP opens a
// connection per request (its pool keeps none); with `keep` the pool keeps its connection, as an
// HTTPS pool does, and the request carries "Connection: keep-alive". The seconds taken, or -1
// when a request failed or no answer came within 10 s.
double engineSeconds(int count, bool keep) {
    // The TCP client keeps an open connection for the same host name only (an address starts
    // a new one), so the kept connection is addressed by name.
    Engine engine(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP, service().port(),
                  keep ? "localhost" : "127.0.0.1");
    engine.comm->m_clientPool.SetExpiry(keep ? 1 : 0);
    KXWEvent answered{};
    KXWEventCreate(&answered);
    KXWMsgQueueSetEvents(&answered, nullptr, &engine.queue);
    KXEXECUTORTHREAD thread;
    KXWCOMMEXECUTOR executor;
    double seconds = -1;
    if (thread.Init(4, 1, 1) == 0 && thread.Start() == 0 && executor.Init(4) == 0 &&
        thread.AttachExecutor(&executor) == 0 && executor.Start() == 0 &&
        executor.RegisterComm(engine.comm.get()) >= 0) {
        int failures = 0;
        const double start = nowSeconds();
        for (int i = 0; i < count && failures == 0; ++i) {
            const int id = KXWCOMMUNICATION::GenCommID();
            engine.comm->SetStringValue(id, "ok", "note", "system");
            engine.comm->CallCommand(5, "note", 10000, nullptr, "system", id);
            KXWMsgRecord record{};
            bool got = false;
            const double until = nowSeconds() + 10;
            KXWEventLock(&answered);
            while (!(got = KXWMsgQueueTake(&record.msg, &engine.queue) == 0) &&
                   nowSeconds() < until) {
                KXWEventTimedWait(100, &answered);
            }
            KXWEventUnlock(&answered);
            int level = 0;
            if (!got || record.msg.iParam0 != 0 ||
                engine.comm->GetIntValue(&level, "level", id, "system") != 0 || level != 42) {
                ++failures;
            }
        }
        if (failures == 0) {
            seconds = nowSeconds() - start;
        }
        executor.UnregisterComm(engine.comm.get());
    }
    executor.Stop();
    executor.Join();
    thread.Stop();
    thread.Join();
    KXWMsgQueueSetEvents(nullptr, nullptr, &engine.queue);
    KXWEventDestroy(&answered);
    return seconds;
}

// Setting the values of a typical device set request, building its JSON text, parsing the
// reply into the response store and reading the values back: the engine's own work per request.
void BM_BuildAndParse(benchmark::State& state) {
    Engine engine(KXWCOMM_PROTOCOL_DEVICE, 80);
    std::vector<char> wire(KXWCOMM_WIRE_BUFFER_SIZE);
    const char reply[] =
        "{\"error_code\":0,\"led\":{\"config\":{\"enabled\":\"on\",\"brightness\":\"80\","
        "\"name\":\"front%20door\"}}}";
    for (auto _ : state) {
        const int id = KXWCOMMUNICATION::GenCommID();
        engine.comm->SetIntValueInGroup(id, 1, "enabled", "config", "led");
        engine.comm->SetIntValueInGroup(id, 80, "brightness", "config", "led");
        engine.comm->SetStringValueInGroup(id, "front door", "name", "config", "led");
        engine.comm->CallCommand(2, "config ( enabled brightness name )", 10000, nullptr, "led",
                                 id);
        engine.comm->Lock();
        CommMethod* method = engine.comm->FindMethodLocked(id);
        engine.comm->Unlock();
        engine.comm->BuildRequestText(wire.data(), method);
        engine.comm->ParseResponse(reply, method);
        int enabled = 0;
        int brightness = 0;
        char name[33];
        engine.comm->GetIntValueInGroup(&enabled, "enabled", "config", id, "led");
        engine.comm->GetIntValueInGroup(&brightness, "brightness", "config", id, "led");
        engine.comm->GetStringValueInGroup(name, "name", "config", id, "led");
        benchmark::DoNotOptimize(name);
        // The slot goes back as FinishMethod would give it back.
        engine.comm->FinishMethod(method, 0, 0);
        KXWMsgRecord record{};
        KXWMsgQueueTake(&record.msg, &engine.queue);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndParse)->MinTime(1.0);

// curl posting the body `count` times, over one connection or (with `closeEach`) a new
// connection per request. Requests per second, or 0.
double curlRate(int count, bool closeEach) {
    const std::string config = service().dir() + "/curl.conf";
    {
        // The body's quotes are escaped inside the config's quoted value.
        std::string body;
        for (const char* p = kRequestBody; *p != '\0'; ++p) {
            if (*p == '"') {
                body += '\\';
            }
            body += *p;
        }
        std::ofstream out(config);
        out << "silent\nheader = \"Content-Type: application/json\"\ndata = \"" << body << "\"\n";
        if (closeEach) {
            out << "header = \"Connection: close\"\n";
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(service().port()) + "/";
        for (int i = 0; i < count; ++i) {
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
    }
    const double start = nowSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("curl", "curl", "--config", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = nowSeconds() - start;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok && elapsed > 0 ? count / elapsed : 0;
}

// The rate of each Google Benchmark run, read back by name.
class CapturingRates : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) {
                rates_[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const std::string& name) const {
        for (const auto& entry : rates_) {
            if (entry.first.compare(0, name.size(), name) == 0) {
                return entry.second;
            }
        }
        return 0;
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The network client prints its connection reuse at level 2, once per request: the log is
    // left without a sink so that the table stays readable.
    KXWLogSetOutput(0);
    CapturingRates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double buildParse = reporter.rate("BM_BuildAndParse");
    if (service().port() == 0) {
        std::printf("the JSON service did not start\n");
    }
    std::printf("\n%-44s %12s %12s %8s\n", "measure", "ours", "reference", "ratio");
    for (bool loaded : {false, true}) {
        std::unique_ptr<bench::BusyLoad> load;
        if (loaded) {
            load = std::make_unique<bench::BusyLoad>();
        }
        const char* where = loaded ? ", loaded" : "";
        const std::string suffix = loaded ? "_loaded_rate" : "_idle_rate";
        double engineKept = 0;
        for (bool keep : {false, true}) {
            // Both sides make the same requests in turn, the faster run of each kept.
            const bench::Fastest fastest = bench::fastestInTurn(
                bench::kMinTurns, [&] { return engineSeconds(kRequests, keep); },
                [&] {
                    const double rate = curlRate(kRequests, !keep);
                    return rate > 0 ? kRequests / rate : -1.0;
                });
            const double engine = fastest.ours > 0 ? kRequests / fastest.ours : 0;
            const double curl = fastest.peer > 0 ? kRequests / fastest.peer : 0;
            if (keep) {
                engineKept = engine;
            }
            std::printf("%-44s %12.1f %12.1f %8.3f\n",
                        (std::string(keep ? "requests/s, keep-alive, engine vs curl"
                                          : "requests/s, connection each, engine vs curl") +
                         where)
                            .c_str(),
                        engine, curl, curl > 0 ? engine / curl : 0);
            // Both sides post the same body to the same service and wait for each answer, over
            // one connection or a new one each: the engine is to keep up with curl in both.
            const bench::Measure measure{
                std::string(keep ? "commexec_keep_alive" : "commexec_new_connection") + suffix,
                bench::Kind::Ratio, 1.0, true, std::nullopt};
            // Rates: ours over curl's, higher is better.
            bench::printRatioOf(measure, engine, curl);
        }
        if (!loaded) {
            // The engine's own JSON work as a share of one request's round trip.
            const double buildParseUs = buildParse > 0 ? 1e6 / buildParse : 0;
            const double roundTripUs = engineKept > 0 ? 1e6 / engineKept : 0;
            std::printf("%-44s %12.2f %12.2f %8.3f\n", "JSON build+parse us vs round trip us",
                        buildParseUs, roundTripUs,
                        roundTripUs > 0 ? buildParseUs / roundTripUs : 0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
