// Cloud playback ingest: the wall time for the cloud-storage data source to take one hour of a
// camera's recording (sixty one-minute events of 10 pictures/s at about 120 kbit/s) into its
// track queue - index pages from the python management peer, segment files from nginx, the
// data-unit parser - beside one curl process asking the same peer for the same index pages and
// fetching the same files in the same order, on one kept connection to each server. curl's
// start (a run that reads an empty local file) is measured, taken out of its time and given as
// its share of it. The sides take turns (bench_turns.h), at least three runs each, and each
// side's fastest run counts. A small timing driver; the ratio (ours / curl) is printed last.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer_start.h"
#include "bench_spawn.h"
#include "bench_turns.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "streamservice/zorvacloudstoragedatasource.h"
#include "tests/net/cloudstorage/cloudstorage_fakes.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffer.h"
#include "util/crypto/kxwcrc.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"
#include "bench_ratio.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kEvents = 60;
constexpr int kPiecesPerEvent = 15;  // one short index page per event
constexpr int kFramesPerPiece = 40;  // four seconds at 10 pictures/s
constexpr size_t kFrameBytes = 1500;
constexpr int64_t kFirstEvent = 1700000000000LL;
constexpr int64_t kEventMs = 60000;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(Bytes* out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The segment file of one event and its index page: one data unit per piece, H.264-shaped
// pictures (an IDR picture first) with no audio.
struct Segment {
    Bytes file;
    std::string page;
};

Segment makeSegment(int64_t startMs, const Bytes& key, const Bytes& delta) {
    Segment s;
    std::string times, offsets, sizes, urls, types, auths;
    for (int p = 0; p < kPiecesPerEvent; ++p) {
        Bytes body;
        const int64_t unitStart = startMs + static_cast<int64_t>(p) * kFramesPerPiece * 100;
        for (int f = 0; f < kFramesPerPiece; ++f) {
            const Bytes& frame = f == 0 ? key : delta;
            put(&body, static_cast<uint64_t>((unitStart + f * 100) * 1000), 8);
            put(&body, frame.size(), 4);
            body.push_back(0);  // video
            body.push_back(f == 0 ? 1 : 0);
            put(&body, KXWCrc16(frame.data(), static_cast<int>(frame.size())), 2);
            body.insert(body.end(), 8, 0);
            body.insert(body.end(), frame.begin(), frame.end());
        }
        Bytes head = {0xF5, 0xA7, 0x93, 0xDB};
        put(&head, body.size(), 4);
        put(&head, static_cast<uint64_t>(unitStart), 8);
        head.insert(head.end(), {0, 0, 0, 0, 4, 16, 1, 0});
        put(&head, KXWCrc16(body.data(), static_cast<int>(body.size())), 2);
        head.insert(head.end(), 6, 0);
        const char* sep = p > 0 ? "," : "";
        times += sep + std::to_string(p * kFramesPerPiece * 100);
        offsets += sep + std::to_string(s.file.size());
        sizes += sep + std::to_string(head.size() + body.size());
        urls += std::string(sep) + "\"seg.bin\"";
        types += std::string(sep) + "\"I\"";
        auths += std::string(sep) + "\"\"";
        s.file.insert(s.file.end(), head.begin(), head.end());
        s.file.insert(s.file.end(), body.begin(), body.end());
    }
    s.page = R"({"error_code":0,"result":{"timestamps":[)" + times + R"(],"offsets":[)" + offsets +
             R"(],"sizes":[)" + sizes + R"(],"urls":[)" + urls + R"(],"frameTypes":[)" + types +
             R"(],"auths":[)" + auths + "]}}";
    return s;
}

Bytes picture(uint8_t nalHeader, size_t size) {
    Bytes out = {0, 0, 0, 1, nalHeader};
    for (size_t i = out.size(); i < size; ++i) {
        out.push_back(static_cast<uint8_t>(1 + (i * 7) % 250));
    }
    return out;
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    }
    return out + "\"";
}

// The application's side: the event list, and one hosted client as cloud and platform client.
class BenchDelegate : public csfake::Delegate {
public:
    BenchDelegate(const CommConfig* schema, int port) {
        KXWMsgQueueInit(1, 0, 1100, 0, &queue);
        client = std::make_unique<KXWCOMMHLZORVACLOUD>(schema, "localhost", port);
        client->SetRootProjectId("root-1");
    }
    ~BenchDelegate() override {
        client.reset();
        KXWMsgQueueDestroy(&queue);
    }
    KXWMsgQueue* GetCommQueue() override { return &queue; }
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override { return client.get(); }
    KXWCOMMHLZORVA* GetPlatformComm() override { return client.get(); }

    KXWMsgQueue queue{};
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;
};

struct Ingest {
    double seconds = -1;
    size_t frames = 0;
    size_t bytes = 0;
    int result = 0;
};

// Plays every event into a track queue as the engine's read thread would, the comm engine
// stepped in between as its executor would; the wall time from the start to the end of stream.
Ingest ingest(const CommConfig* schema, int peerPort, int nginxPort) {
    Ingest out;
    BenchDelegate delegate(schema, peerPort);
    for (int e = 0; e < kEvents; ++e) {
        KXWCloudStorageEvent_s ev =
            csfake::event(kFirstEvent + e * kEventMs, kPiecesPerEvent * kFramesPerPiece * 100);
        std::snprintf(ev.szBaseUrl, sizeof(ev.szBaseUrl), "http://127.0.0.1:%d/e%d/", nginxPort, e);
        delegate.events.push_back(ev);
    }
    MBUFFER video{}, audio{};
    MBUFFERInit(nullptr, 4 * 1024 * 1024, &video);
    MBUFFERInit(nullptr, 256 * 1024, &audio);
    {
        ZorvaCloudStorageDataSource source(&delegate, "dev-1",
                                           new ZorvaCloudStorageHTTPReader(&delegate, 0), 0, 0);
        source.outputs[0] = KXPlayerOutputSlot{&video, &audio, nullptr, 1, 0};
        source.SetSpeed(1, 1, 1);
        const double start = now();
        source.Start(-1, -1, 0, 0, nullptr, 0);
        const uint64_t deadline = KXWGetTickCount() + 600000;
        out.result = -18;
        while (KXWGetTickCount() < deadline) {
            int didWork = 0;
            const int rc = source.Process(&didWork);
            delegate.client->GetComm()->ExecuteMethods();
            while (MBUFFERCount(&video) > 0) {
                // Codec records travel in the queue beside the pictures.
                MBUFFERFrameInfo info;
                MBUFFERGetFrontInfo(&info, &video);
                if (MBUFFERFrameGetType(&info) != CSCLIENTDX_RECORD_VIDEO_CODEC) {
                    out.bytes += static_cast<size_t>(MBUFFERFrontSize(&video));
                    ++out.frames;
                }
                MBUFFERPop(&video);
            }
            if (rc == kKXSourceEnd || rc < 0) {
                out.result = rc;
                break;
            }
            if (!didWork) {
                KXWSleep(1);
            }
        }
        out.seconds = now() - start;
        source.Close();
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    return out;
}

// The same index pages and segment files, one after the other from one curl process: each
// event's page asked of the management peer over TLS, then its file from nginx. Any failed
// request fails the run.
double curlSequential(int peerPort, int port, const std::string& dir, const std::string& cert) {
    std::string config;
    for (int e = 0; e < kEvents; ++e) {
        const int64_t start = kFirstEvent + e * kEventMs;
        const std::string peer = std::to_string(peerPort);
        config += std::string(e > 0 ? "next\n" : "") + "url = \"https://localhost:" + peer +
                  "/vurn/index/v1/getEventIndexesByPage\"\n" + "resolve = \"localhost:" + peer +
                  ":127.0.0.1\"\n" + "cacert = \"" + cert + "\"\n" +
                  R"(header = "Content-Type: application/json")" + "\n" +
                  R"(data = "{\"timestamp\":\")" + std::to_string(start) + R"(\"}")" + "\n" +
                  "silent\nfail\noutput = \"/dev/null\"\nnext\n" +
                  "url = \"http://127.0.0.1:" + std::to_string(port) + "/e" + std::to_string(e) +
                  "/seg.bin\"\n" + "silent\nfail\noutput = \"/dev/null\"\n";
    }
    std::ofstream(dir + "/curl.cfg") << config;
    const double start = now();
    if (run("curl -K " + dir + "/curl.cfg > /dev/null 2>&1") != 0) {
        return -1;
    }
    return now() - start;
}

}  // namespace

int main() {
    KXWLogSetOutput(0);
    char pattern[] = "/tmp/cloudplaybackbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const std::string dir = made;
    setenv("HOME", dir.c_str(), 1);
    const std::string cert = dir + "/cert", key = dir + "/key";
    if (run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost -keyout " +
            key + " -out " + cert + " > /dev/null 2>&1") != 0 ||
        KXSSLContextStore::Get()->AddDomain("*localhost", readFile(cert).c_str()) != 0) {
        std::printf("no certificate\n");
        return 1;
    }

    // One hour of recording, and the management peer's index page of every event.
    const Bytes keyPicture = picture(0x65, kFrameBytes * 4);
    const Bytes deltaPicture = picture(0x41, kFrameBytes);
    std::string script = "[";
    size_t total = 0;
    for (int e = 0; e < kEvents; ++e) {
        const int64_t start = kFirstEvent + e * kEventMs;
        const Segment s = makeSegment(start, keyPicture, deltaPicture);
        const std::string folder = dir + "/www/e" + std::to_string(e);
        run("mkdir -p " + folder);
        std::ofstream(folder + "/seg.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.file.data()),
                   static_cast<std::streamsize>(s.file.size()));
        total += s.file.size();
        script += std::string(e > 0 ? "," : "") +
                  R"({"path":"/vurn/index/v1/getEventIndexesByPage","contains":)" +
                  jsonText("\"timestamp\":\"" + std::to_string(start) + "\"") + R"(,"body":)" +
                  jsonText(s.page) + R"(,"repeat":true})";
    }
    script += "]";
    std::ofstream(dir + "/script") << script;

    // The peer prints a line for every request: drained, so that the turns' requests never fill
    // its pipe and hold it (a full pipe slowed its answers until the client gave up on them).
    auto peer = std::make_unique<bench::DrainedPeer>(std::vector<std::string>{
        "/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/zorva_server_peer.py", "--tls", cert, key,
        "--script", dir + "/script", "--lifetime", "900"});
    const int peerPort = peer->port();
    const int nginxPort = 20000 + static_cast<int>(getpid() % 20000);
    const pid_t nginx =
        bench::startNginx(dir, dir + "/www", nginxPort, "  keepalive_requests 10000;\n");
    // nginx may not listen yet: curl once before the timed runs.
    for (int attempt = 0; attempt < 100 && run("curl -s -o /dev/null http://127.0.0.1:" +
                                               std::to_string(nginxPort) + "/e0/seg.bin") != 0;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const size_t expectedFrames = static_cast<size_t>(kEvents) * kPiecesPerEvent * kFramesPerPiece;
    Ingest ours;
    int oursIncomplete = 0;
    double curl = -1;
    double curlStart = -1;
    bench::Fastest fastest;
    if (peerPort > 0 && nginx > 0) {
        CommConfig schema;
        const bool loaded = CommConfigLoadFromText(&schema, commschema::zorvaCloudSchema(),
                                                   commschema::zorvaCloudMessages()) == 0;
        // A run of ours counts only when it ended the stream with every picture.
        auto oursRun = [&]() -> double {
            if (!loaded) {
                return -1;
            }
            const Ingest run = ingest(&schema, peerPort, nginxPort);
            if (run.result != kKXSourceEnd || run.frames != expectedFrames) {
                ++oursIncomplete;
                ours = run;
                return -1;
            }
            if (ours.seconds < 0 || run.seconds < ours.seconds) {
                ours = run;
            }
            return run.seconds;
        };
        fastest = bench::fastestInTurn(bench::kMinTurns, oursRun, [&] {
            return curlSequential(peerPort, nginxPort, dir, cert);
        });
        curl = fastest.peer;
        std::ofstream(dir + "/empty");
        curlStart =
            bench::startSeconds({"curl", "-s", "-o", "/dev/null", "file://" + dir + "/empty"});
    }
    if (nginx > 0) {
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
    }
    peer.reset();
    run("rm -rf " + dir);

    std::printf("one hour: %d events, %zu bytes of segment files, %zu pictures\n", kEvents, total,
                expectedFrames);
    const double share = bench::startShare(curlStart, curl);
    // curl's time without its start; none when either is unknown.
    const double curlWork = share >= 0 && share < 1 ? curl - curlStart : -1;
    std::printf("%-40s %10s %10s %10s\n", "", "ours s", "curl s", "ratio");
    std::printf("%-40s %10.3f %10.3f %10.2f\n", "ingest (pages, files, parsing) vs curl",
                fastest.ours, curlWork, curlWork > 0 ? fastest.ours / curlWork : 0.0);
    std::printf("curl's start: %.1f ms, %.2f %% of its run (taken out)\n", 1000 * curlStart,
                100 * share);
    std::printf("%d turns each, the fastest kept; runs that failed: ours %d, curl %d\n",
                bench::kMinTurns, fastest.oursFailed, fastest.peerFailed);
    // curl fetches the same pages and files but parses nothing: ours also checks and splits
    // the 36,000 pictures into the track queue (at most 0.1 s of CPU in its profile, under 4 %
    // of curl's run), so being within 5 % of curl is the goal.
    bench::printRatioOf({"cloudplayback_ingest_time", bench::Kind::Ratio, 1.05, false,
                         share >= 0 ? std::optional<double>(share) : std::nullopt},
                        fastest.ours, curlWork);
    if (oursIncomplete > 0) {
        std::printf("ingest ended with %d after %zu of %zu pictures\n", ours.result, ours.frames,
                    expectedFrames);
        return 1;
    }
    return 0;
}
