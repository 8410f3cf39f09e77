// Loading a region tree of 10, 100 and 1 000 regions from the python management peer with
// 20 ms added to every reply: the region walker (one request at a time) and the multi-link
// loader (up to five in flight). Prints wall time and request count of each, the ratio
// multi-link / walker, and beside them sequential curl runs of the same requests (one curl
// process, one kept connection), the time a plain one-at-a-time client needs. The multi-link
// loader and curl run in turn, the fastest of at least three runs of each kept; the walker runs
// once and is listed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_spawn.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaaccountcontext.h"
#include "records/zorvaresultmessage.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/tasks/zorvaloadprojectregiontask.h"
#include "core/tasks/zorvaloadregionstask.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/store/kxwdir.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr char kDomain[] = "*.treeloadbench.test";
constexpr int kDelayMs = 20;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// The peer's script: flat trees of `regions` root regions, each with two devices.
std::string script(int regions) {
    std::string list = "[";
    for (int i = 1; i <= regions; ++i) {
        list += std::string(i > 1 ? "," : "") + R"({"regionId":)" + std::to_string(i) +
                R"(,"regionName":"R","order":1,"regionLevel":1,"sysType":0,"parentId":0,)"
                R"("projectId":"p1","hasChildren":0})";
    }
    list += "]";
    const std::string devices =
        R"({\"error_code\":0,\"result\":[{\"devId\":\"1\",\"devName\":\"D\",\"deviceStatus\":1,)"
        R"(\"parentId\":\"0\",\"permissionList\":[0]}]})";
    std::string body = R"({\"error_code\":0,\"result\":)";
    for (char c : list) {
        body += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    body += "}";
    const std::string delay = std::to_string(kDelayMs);
    return R"([{"path":"/vurn/regionDevice/v1/getRootRegionsExcludeEmptyWithPermission",)"
           R"("contains":"\"permissionType\":0","repeat":true,"delay_ms":)" +
           delay + R"(,"body":")" + body +
           R"("},)"
           R"({"path":"/vurn/regionDevice/v1/getDeviceInRegionWithPermission","repeat":true,)"
           R"("delay_ms":)" +
           delay + R"(,"body":")" + devices +
           R"("},)"
           R"({"path":"/vurn/resource/v1/setCurrentProject","repeat":true,"delay_ms":)" +
           delay +
           R"(,"body":"{}"},)"
           R"({"path":"/vurn/regionDevice/v1/getRootRegionsExcludeEmptyWithPermission",)"
           R"("repeat":true,"delay_ms":)" +
           delay +
           R"(,"body":"{\"error_code\":0,\"result\":[]}"},)"
           R"({"path":"/vurn/regionDevice/v1/getRegionChildrenExcludeEmptyWithPermission",)"
           R"("repeat":true,"delay_ms":)" +
           delay +
           R"(,"body":"{\"error_code\":0,\"result\":[]}"},)"
           R"({"path":"/vurn/resource/v1/getProjectChildren","repeat":true,"delay_ms":)" +
           delay + R"(,"body":"{\"error_code\":0,\"result\":[]}"}])";
}

struct Peer {
    pid_t pid = -1;
    int fd = -1;
    int port = -1;
    ~Peer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Reads the peer's output all the time (a full pipe would stop the peer), and hands out the
// "REQ" lines (path, body) that arrived since the last call.
class RequestLog {
public:
    explicit RequestLog(int fd)
        : thread_([this, fd] {
              char buffer[65536];
              ssize_t n = 0;
              while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
                  std::lock_guard<std::mutex> guard(lock_);
                  text_.append(buffer, static_cast<size_t>(n));
              }
          }) {}
    // Joins the reader, which ends when the peer has gone (end of its output).
    ~RequestLog() { thread_.join(); }
    std::vector<std::pair<std::string, std::string>> take() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string text;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const size_t end = text_.rfind('\n');
            if (end == std::string::npos) {
                return {};
            }
            text = text_.substr(0, end + 1);
            text_.erase(0, end + 1);
        }
        std::vector<std::pair<std::string, std::string>> out;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            if (line.rfind("REQ ", 0) == 0) {
                out.emplace_back(field(line, "path"), field(line, "body"));
            }
        }
        return out;
    }

private:
    static std::string field(const std::string& line, const char* key) {
        const std::string tag = std::string("\"") + key + "\": \"";
        size_t p = line.find(tag);
        if (p == std::string::npos) {
            return std::string();
        }
        std::string value;
        for (p += tag.size(); p < line.size() && line[p] != '"'; ++p) {
            if (line[p] == '\\' && p + 1 < line.size()) {
                ++p;
            }
            value += line[p];
        }
        return value;
    }

    std::mutex lock_;
    std::string text_;
    std::thread thread_;
};

class Bench {
public:
    Bench(const std::string& dir, int port) {
        std::snprintf(context.GetDataPath(), ZORVA_PATH_SIZE, "%s", dir.c_str());
        const std::string database = dir + "/" + ZORVA_DATABASE_FOLDER;
        KXWMakeDirs(database.c_str());
        auto config = std::make_unique<ZorvaAppConfig>();
        ZorvaAppConfigOpen((database + "/" + ZORVA_DB_APPCONFIG).c_str(), config.get());
        context.SetAppConfig(std::move(config));
        auto account = std::make_unique<ZorvaAccountContext>();
        account->Open((database + "/" + ZORVA_DB_ACCOUNT).c_str());
        context.SetAccountContext(std::move(account));
        auto devices = std::make_unique<ZorvaDeviceListContext>();
        devices->Open((database + "/" + ZORVA_DB_DEVICE).c_str());
        context.SetDeviceListContext(std::move(devices));
        auto projects = std::make_unique<ZorvaProjectListCache>();
        projects->Open((database + "/" + ZORVA_DB_DEVICE).c_str());
        auto* p1 = new ZorvaProject();
        std::strcpy(p1->ProjectID, "p1");
        p1->ProjectLv = 1;
        projects->AddProject(p1, nullptr, 1);
        context.SetProjectListCache(std::move(projects));
        auto schema = std::make_unique<CommConfig>();
        CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                               commschema::zorvaServerMessages());
        context.SetPrivateComm(
            std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", port, kDomain));
        context.GetPrivateComm()->GetComm()->SetLogLevel(0);
        context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        KXWMsgQueueInit(1, 0, 4096, KXW_MSG_MAX_PAYLOAD, &out);
    }
    ~Bench() { KXWMsgQueueDestroy(&out); }

    // Runs the task to its final message (an empty text); milliseconds, or -1.
    double load(ZorvaBaseTask* task) {
        task->SetOutQueue(&out);
        const uint32_t id = task->uiRequestID;
        const auto start = std::chrono::steady_clock::now();
        if (context.SubmitExecutorTask(task, 1, 1) != 0) {
            return -1;
        }
        for (int polls = 0; polls < 600000; ++polls) {
            ZorvaResultMessage m{};
            while (KXWMsgQueueGet(&m.msg, 1, &out) == 0) {
                char text[KXW_MSG_MAX_PAYLOAD + 1] = {};
                m.GetExtraText(context.GetErrorMessageStash(), text, sizeof(text));
                if (static_cast<uint32_t>(m.msg.iID) == id && text[0] == '\0' &&
                    (m.msg.iParam0 != 0 || m.msg.iParam1 == 16 || m.msg.iParam1 == -1)) {
                    const auto end = std::chrono::steady_clock::now();
                    return m.msg.iParam0 != 0
                               ? -1
                               : std::chrono::duration<double, std::milli>(end - start).count();
                }
                m = ZorvaResultMessage{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    ZorvaAppContextInternal context;
    KXWMsgQueue out{};
};

// The same requests, one after the other from one curl process on one kept connection.
double curlSequential(int port, const std::vector<std::pair<std::string, std::string>>& requests,
                      const std::string& dir) {
    std::string config;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) {
            config += "next\n";
        }
        std::string body;
        for (char c : requests[i].second) {
            body += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        config += "url = \"https://127.0.0.1:" + std::to_string(port) + requests[i].first +
                  "\"\ninsecure\nsilent\noutput = \"/dev/null\"\n" +
                  "header = \"Content-Type: application/json\"\ndata = \"" + body + "\"\n";
    }
    std::ofstream(dir + "/curl.cfg") << config;
    const auto start = std::chrono::steady_clock::now();
    if (run("curl -K " + dir + "/curl.cfg > /dev/null 2>&1") != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    KXWLogSetLevel(0);
    char pattern[] = "/tmp/treeloadbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const std::string dir = made;
    setenv("HOME", dir.c_str(), 1);
    const std::string cert = dir + "/cert", key = dir + "/key";
    if (run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            key + " -out " + cert + " > /dev/null 2>&1") != 0 ||
        KXSSLContextStore::Get()->AddDomain(kDomain, readFile(cert).c_str()) != 0) {
        std::printf("no certificate\n");
        return 1;
    }
    std::printf("%-8s %12s %9s %12s %9s %8s %14s %12s\n", "regions", "walker ms", "requests",
                "multilink ms", "requests", "ratio", "curl seq ms", "multi/curl");
    for (int regions : {10, 100, 1000}) {
        std::ofstream(dir + "/script") << script(regions);
        Peer peer;
        peer.pid =
            bench::spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/zorva_server_peer.py",
                          "--tls", cert, key, "--script", dir + "/script", "--lifetime", "900"},
                         &peer.fd);
        peer.port = peer.pid > 0 ? bench::readPort(peer.fd) : -1;
        if (peer.port <= 0) {
            std::printf("no peer\n");
            return 1;
        }
        const std::string data = dir + "/data" + std::to_string(regions);
        RequestLog log(peer.fd);
        double walker = -1;
        std::vector<std::pair<std::string, std::string>> walkerRequests, multiRequests;
        bench::Fastest fastest;
        {
            Bench bench(data, peer.port);
            auto* task = new ZorvaLoadRegionsTask(nullptr, &bench.context, 0);
            std::strcpy(task->pcProjectID, "p1");
            task->pDeviceListContext = bench.context.GetDeviceListContext();
            walker = bench.load(task);
            walkerRequests = log.take();
            // Our loader first in the first round: curl runs the requests it made.
            fastest = bench::fastestInTurn(
                bench::kMinTurns,
                [&] {
                    auto* loader = new ZorvaLoadProjectRegionTask(nullptr, &bench.context);
                    std::strcpy(loader->pcProjectID, "p1");
                    loader->pDeviceListContext = bench.context.GetDeviceListContext();
                    loader->bForceServerLoad = 1;
                    const double ms = bench.load(loader);
                    // The log's wait for the last lines is outside the measured time.
                    multiRequests = log.take();
                    return ms;
                },
                [&] {
                    const double ms =
                        multiRequests.empty() ? -1 : curlSequential(peer.port, multiRequests, dir);
                    log.take();
                    return ms;
                });
        }
        const double multi = fastest.ours;
        const double curl = fastest.peer;
        kill(peer.pid, SIGTERM);
        waitpid(peer.pid, nullptr, 0);
        peer.pid = -1;
        std::printf("%-8d %12.0f %9zu %12.0f %9zu %8.3f %14.0f %12.3f\n", regions, walker,
                    walkerRequests.size(), multi, multiRequests.size(),
                    walker > 0 ? multi / walker : 0.0, curl, curl > 0 ? multi / curl : 0.0);
        // curl makes the same requests, one at a time on one kept connection: the same work
        // without the loader's five requests in flight. The goal asks those five links to at
        // least halve a one-at-a-time client's time (a fifth at best, less the root list that
        // must come before the regions' requests and the storing of the tree).
        bench::printRatioOf({"treeload_" + std::to_string(regions) + "_regions_time",
                             bench::Kind::Ratio, 0.5, false, std::nullopt},
                            multi, curl);
        std::fflush(stdout);
    }
    run("rm -rf " + dir);
    return 0;
}
