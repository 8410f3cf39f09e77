// A recording download: a 60 s clip recorded into an MP4 through the management-server RTSP
// player (session and URL from the python management peer, media from GStreamer's RTSP server,
// which closes the connection at the clip's end), beside
// "ffmpeg -rtsp_transport tcp -i <url> -c copy out.mp4" on a second server with the same clip,
// in the same run. The server paces the clip, so the wall times should be alike; the CPU times
// show what each side spends. Our CPU time is the process's less that of the threads that ran
// before the download began (this driver's own and the management client's stand-in executor,
// whose three HTTPS requests a session takes are all ffmpeg is spared of the management work;
// its polling between them is the application's with or without a download). The sides take
// turns (bench_turns.h), each client with a media of its own on its side's server, and each
// side's fastest run counts. Ratios ours / ffmpeg are printed last. RDBENCH_SECONDS gives a
// shorter clip for a quick run.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "bench_management.h"
#include "bench_spawn.h"
#include "bench_turns.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "streamservice/zorvartspplayer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr char kDomain[] = "*.recorddownloadbench.test";
constexpr int64_t kRangeStart = 1700000000;

const int kSeconds =
    std::getenv("RDBENCH_SECONDS") != nullptr ? std::atoi(std::getenv("RDBENCH_SECONDS")) : 60;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The duration ffprobe reads from a file, or -1.
double probedDuration(const std::string& path) {
    const std::string out = path + ".duration";
    if (run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' > '" + out +
            "' 2>/dev/null") != 0) {
        return -1;
    }
    return std::atof(readFile(out).c_str());
}

// The threads of this process now.
std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return ids;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    closedir(tasks);
    return ids;
}

// The CPU seconds of threads of this process (the kernel's per-thread clock of each id).
double threadsCpuSeconds(const std::vector<pid_t>& ids) {
    double total = 0;
    for (const pid_t id : ids) {
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0) {
            total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        }
    }
    return total;
}

using Peer = bench::DrainedPeer;

struct Measure {
    double wall = -1;
    double cpu = -1;
};

// The download through the player, from StartDownload until the player has ended its server
// session after the clip; the stop and the join of its thread are included, as a download job
// does them.
Measure ours(KXWCOMMHLZORVA* client, KXWMsgQueue* replies, const std::string& output) {
    Measure m;
    const std::vector<pid_t> before = threadIds();
    const double driverCpu = threadsCpuSeconds(before);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    auto player = std::make_unique<ZorvaRTSPPlayer>("101", client, replies);
    if (player->StartDownload("900", "2", nullptr, 0, kRangeStart, kRangeStart + kSeconds,
                              ("file://" + output).c_str(), 1) != 0) {
        return m;
    }
    const uint64_t limit = KXWGetTickCount() + static_cast<uint64_t>(kSeconds * 3 + 30) * 1000;
    while (player->GetPlayerStatus() != kKXPlayerIdle && KXWGetTickCount() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool ended = player->GetPlayerStatus() == kKXPlayerIdle;
    int stage = player->GetStage();
    while (stage != 0 && stage != ZORVA_RTSP_STAGE_FAILED && KXWGetTickCount() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stage = player->GetStage();
    }
    player->KXPlayerCondThread::Stop();
    player->Join();
    player.reset();
    if (ended) {
        m.wall = secondsSince(start);
        m.cpu = cpuSeconds(RUSAGE_SELF) - cpu - (threadsCpuSeconds(before) - driverCpu);
    }
    // The session's delete is answered after the player has gone: its reply is dropped here.
    KXWMsgRecord stale{};
    while (KXWMsgQueueTake(&stale.msg, replies) == 0) {
    }
    return m;
}

// ffmpeg from its start to its exit, its CPU time read from the reaped child.
Measure theirs(const std::string& url, const std::string& output) {
    Measure m;
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = bench::spawn(
        {"ffmpeg", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", output},
        nullptr);
    if (pid <= 0) {
        return m;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    m.wall = secondsSince(start);
    m.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
    return m;
}

}  // namespace

int main() {
    KXWLogSetLevel(0);
    char pattern[] = "/tmp/recorddownloadbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr || kSeconds <= 0) {
        return 1;
    }
    const std::string dir = made;
    setenv("HOME", dir.c_str(), 1);
    const std::string cert = dir + "/cert";
    const std::string key = dir + "/key";
    const std::string clip = dir + "/clip.mp4";
    if (!bench::makeLoopbackCertificate(cert, key, kDomain)) {
        std::printf("no certificate\n");
        return 1;
    }
    if (run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t " +
            std::to_string(kSeconds) + " -c:v libx264 -g 50 -bf 0 -pix_fmt yuv420p " + clip) != 0) {
        std::printf("no clip\n");
        return 1;
    }
    int result = 1;
    {
        // One server per side: each closes its clients at the clip's end, and each client of a
        // turn gets the clip from its start.
        Peer gstOurs({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--clip", clip,
                      "--per-client", "--close-at-end"});
        if (gstOurs.port() <= 0) {
            std::printf("GStreamer's RTSP server did not start\n");
            return 1;
        }
        const std::string urlOurs = "rtsp://127.0.0.1:" + std::to_string(gstOurs.port()) + "/live";
        bench::writeStreamScript(dir + "/script", "/vurn/playback/v2/addDownloadFileChn",
                                 "/vurn/playback/v1/getDownLoadUrl",
                                 "/vurn/playback/v1/deleteDownloadFileChn", "bench-1", urlOurs);
        Peer server({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/zorva_server_peer.py", "--tls",
                     cert, key, "--script", dir + "/script", "--lifetime", "900"});
        if (server.port() <= 0) {
            std::printf("the management peer did not start\n");
            return 1;
        }
        bench::ManagementClient management(server.port(), kDomain);
        if (!management.ok()) {
            std::printf("no management client\n");
            return 1;
        }

        // A run counts when its file holds the clip (a side that wrote less did less work); each
        // side keeps its fastest wall time and its least CPU time of the turns.
        struct Side {
            Measure best;
            double length = -1;
            int64_t bytes = -1;
            int failed = 0;
        };
        Side sides[2];
        auto keep = [](Side* side, const Measure& m, const std::string& file) {
            const double length = fileSize(file) > 0 ? probedDuration(file) : -1;
            if (!(m.wall > 0) || !(m.cpu >= 0) || length < 0.9 * kSeconds) {
                ++side->failed;
                std::printf("a run failed: %s, wall %.2f s, cpu %.2f s, %.2f s written\n",
                            file.c_str(), m.wall, m.cpu, length);
            } else {
                if (side->best.wall < 0 || m.wall < side->best.wall) {
                    side->best.wall = m.wall;
                }
                if (side->best.cpu < 0 || m.cpu < side->best.cpu) {
                    side->best.cpu = m.cpu;
                }
                side->length = length;
                side->bytes = fileSize(file);
            }
            ::unlink(file.c_str());
        };
        auto runOurs = [&](int round) {
            const std::string file = dir + "/ours" + std::to_string(round) + ".mp4";
            keep(&sides[0], ours(management.get(), management.replies(), file), file);
        };
        // ffmpeg connects within the moment the server waits between a clip's end and closing
        // its clients, and a second client on the same server was closed with the first: each
        // of its runs gets a server of its own, started before the run's clock.
        auto runTheirs = [&](int round) {
            const std::string file = dir + "/theirs" + std::to_string(round) + ".mp4";
            Peer gstTheirs({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--clip",
                            clip, "--per-client", "--close-at-end"});
            if (gstTheirs.port() <= 0) {
                ++sides[1].failed;
                std::printf("a run failed: GStreamer's RTSP server did not start\n");
                return;
            }
            keep(&sides[1],
                 theirs("rtsp://127.0.0.1:" + std::to_string(gstTheirs.port()) + "/live", file),
                 file);
        };
        for (int round = 0; round < bench::kMinTurns; ++round) {
            if (round % 2 == 0) {
                runOurs(round);
                runTheirs(round);
            } else {
                runTheirs(round);
                runOurs(round);
            }
        }
        management.stop();
        const Measure& a = sides[0].best;
        const Measure& b = sides[1].best;
        std::printf("%d turns each; runs that failed: ours %d, ffmpeg %d\n", bench::kMinTurns,
                    sides[0].failed, sides[1].failed);
        if (a.wall > 0 && b.wall > 0) {
            std::printf("%-36s %10s %10s %10s %12s\n", "recording download", "wall s", "cpu s",
                        "length s", "bytes");
            std::printf("%-36s %10.2f %10.2f %10.2f %12lld\n", "ZorvaRTSPPlayer", a.wall, a.cpu,
                        sides[0].length, static_cast<long long>(sides[0].bytes));
            std::printf("%-36s %10.2f %10.2f %10.2f %12lld\n", "ffmpeg -c copy", b.wall, b.cpu,
                        sides[1].length, static_cast<long long>(sides[1].bytes));
            std::printf("%-36s %10.3f %10.3f\n", "ratio ours / ffmpeg", a.wall / b.wall,
                        b.cpu > 0 ? a.cpu / b.cpu : -1);
            result = 0;
        } else {
            std::printf("a side failed every run: ours %.2f s, ffmpeg %.2f s\n", a.wall, b.wall);
        }
        // Both sides read the same paced clip from the same kind of server and write the same
        // MP4 without re-encoding: ours is ahead on CPU when it spends no more. Its wall time
        // also holds what ffmpeg, given the URL, is spared: the session's add and URL requests
        // to the management server before the stream and its delete after it (three HTTPS round
        // trips, a few tenths of a second beside the 60 s clip): 1 % over ffmpeg's is the goal.
        bench::printRatioOf(
            {"recorddownload_wall_time", bench::Kind::Ratio, 1.01, false, std::nullopt}, a.wall,
            b.wall);
        bench::printRatioOf(
            {"recorddownload_cpu_time", bench::Kind::Ratio, 1.0, false, std::nullopt}, a.cpu,
            b.cpu);
    }
    run("rm -rf " + dir);
    return result;
}
