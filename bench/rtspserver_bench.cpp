// CPU time per second of our RTSP server serving one 8 Mbit/s H.264 stream to 1 and to 24
// "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -" clients, beside GStreamer's RTSP server
// serving the same clip (payloaded without re-encoding, one shared media, paced) to the same
// clients. Everything runs in a network namespace of its own. Both read the same MP4 file the
// same way: GStreamer through "filesrc ! qtdemux ! h264parse", ours through the player's MP4
// reader on a thread that writes each picture into the owner's ring at its time; ours includes
// that thread and the owner's; the ratios (ours / GStreamer) are printed at the end. For each
// client count the two servers take turns, at least three rounds with the order flipping each
// round, and each side keeps its lowest figure. Each side's
// window starts once every client has taken a frame, and counts only when every client took at
// least half the window's frames (ffmpeg's progress files). A measure that cannot be taken (no
// network namespace, no clip, clients that did not play) is printed as failed with why, so that its
// goal stays in the count.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/rtsp/kxrtspserver.h"
#include "player/container/kx_mp4_reader.h"
#include "net/rtsp/rtsp_server_fixture.h"
#include "peers/netns.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "bench_spawn.h"
#include "util/base/kxwclock.h"
#include "util/store/kxwfile.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kWindowSeconds = 6;
// A playing client takes 150 frames in the window (25 a second); one that takes less than half
// of them stalled, and the CPU of a server whose clients stalled says nothing.
constexpr int64_t kPlayingFrames = 75;
constexpr int kPeerAttempts = 3;
std::map<int, double> g_ours;
std::map<int, double> g_gst;
// Why a side has no figure for a client count.
std::map<int, std::string> g_oursWhy;
std::map<int, std::string> g_gstWhy;
std::string g_dir;
std::string g_address;

using bench::readPort;
using bench::spawn;

double selfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process has used so far (its /proc stat).
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each client writes its progress to a file of its own: the last "frame=" in it is how many
// frames it has taken so far, or -1.
std::string progressPath(size_t client) {
    return g_dir + "/client-" + std::to_string(client) + ".progress";
}

int64_t framesTaken(size_t client) {
    std::ifstream in(progressPath(client));
    std::string line;
    int64_t frames = -1;
    while (std::getline(in, line)) {
        if (line.rfind("frame=", 0) == 0) {
            frames = std::atoll(line.c_str() + 6);
        }
    }
    return frames;
}

std::vector<int64_t> framesTaken(const std::vector<pid_t>& clients) {
    std::vector<int64_t> frames;
    for (size_t i = 0; i < clients.size(); ++i) {
        frames.push_back(framesTaken(i));
    }
    return frames;
}

// Waits until every client has taken a frame (ffmpeg probes the stream for a while before its
// first), so that the window measures streaming, not set-up.
void awaitFirstFrames(size_t clients) {
    const uint64_t limit = KXWGetTickCount() + 20000;
    for (size_t i = 0; i < clients && KXWGetTickCount() < limit;) {
        if (framesTaken(i) > 0) {
            ++i;
        } else {
            KXWSleep(50);
        }
    }
}

// How many clients took at least half the frames the window holds since `before`.
int playingClients(const std::vector<pid_t>& clients, const std::vector<int64_t>& before) {
    int playing = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        if (before[i] >= 0 && framesTaken(i) - before[i] >= kPlayingFrames) {
            ++playing;
        }
    }
    return playing;
}

bool makeClip() {
    char pattern[] = "/tmp/rtspserverbenchXXXXXX";  // no '.' in media folders
    if (mkdtemp(pattern) == nullptr) {
        return false;
    }
    g_dir = pattern;
    const std::string mp4 = g_dir + "/clip.mp4";
    const auto a =
        testenv::runProcess({"ffmpeg",   "-v",        "error",    "-y",
                             "-f",       "lavfi",     "-i",       "testsrc2=size=1280x720:rate=25",
                             "-t",       "16",        "-c:v",     "libx264",
                             "-preset",  "ultrafast", "-b:v",     "8M",
                             "-minrate", "8M",        "-maxrate", "8M",
                             "-bufsize", "2M",        "-g",       "50",
                             "-bf",      "0",         "-pix_fmt", "yuv420p",
                             mp4},
                            {}, 300000);
    return a.exitCode == 0;
}

std::vector<pid_t> startClients(const std::string& url, int count) {
    std::vector<pid_t> clients;
    for (int i = 0; i < count; ++i) {
        std::remove(progressPath(static_cast<size_t>(i)).c_str());
        clients.push_back(
            spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-progress",
                   progressPath(static_cast<size_t>(i)), "-stats_period", "0.5", "-rtsp_transport",
                   "tcp", "-i", url, "-t", "10", "-c", "copy", "-f", "null", "-"},
                  nullptr));
    }
    return clients;
}

void stopClients(const std::vector<pid_t>& clients) {
    for (pid_t pid : clients) {
        bench::stopChild(pid);
    }
}

// Our side's source, read as GStreamer's "filesrc ! qtdemux ! h264parse" reads it: the clip's
// MP4 file through the player's MP4 reader (its moov, then sample by sample from the file),
// each picture as Annex-B units with its parameter sets split into frames of their own, written
// into the owner's video ring when its time has come, from the first attached session on. It
// runs on a thread of this process, so its CPU is counted with the server's.
class ClipReader {
public:
    explicit ClipReader(const std::string& path) {
        KXMP4ReaderInit(&reader_);
        KXMP4ReaderSetMode(1, &reader_);
        KXMP4ReaderSetAnnexB(1, &reader_);
        KXMP4ReaderSetSplitFlag(1, &reader_);
        opened_ = KXWFileOpen(path.c_str(), "r", KXW_FILE_KIND_STREAM, &file_) == 0;
        if (opened_) {
            KXMP4ReaderSetFile(&file_, &reader_);
            opened_ = KXMP4ReaderReadHeader(&reader_) == 0 && reader_.videoCodec == 100;
        }
    }
    ~ClipReader() {
        stop();
        KXMP4ReaderFree(&reader_);
        if (opened_) {
            KXWFileClose(&file_);
        }
    }
    bool opened() const { return opened_; }
    // The clip's H.264 description, its parameter sets from the file's avcC.
    RTSPMEDIAINFO describe() const {
        RTSPMEDIAINFO info;
        std::snprintf(info.videoEncoding, sizeof(info.videoEncoding), "H264");
        info.AddParamSet(reader_.sps, reader_.spsLength);
        info.AddParamSet(reader_.pps, reader_.ppsLength);
        return info;
    }
    void start(rtspservertest::TestOwner* owner) {
        running_ = true;
        thread_ = std::thread([this, owner] { run(owner); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool failed() const { return failed_.load(); }

private:
    void run(rtspservertest::TestOwner* owner) {
        while (running_ && owner->attachCount() == 0) {
            KXWSleep(5);
        }
        KXMP4ReaderSetQueues(owner->videoRing(), nullptr, &reader_);
        const KXMP4ReaderTrack& video = reader_.tracks[reader_.videoTrack];
        const int64_t scale = reader_.movieTimeScale > 0 ? reader_.movieTimeScale : 1000;
        const uint64_t start = KXWGetTickCount();
        int64_t first = -1;
        while (running_) {
            // The picture read last waits for its time before the next is read: one wake-up
            // a picture, as a pipeline that waits on its clock for each buffer (a stop waits
            // at most 100 ms).
            const int64_t elapsed = static_cast<int64_t>(KXWGetTickCount() - start);
            if (first >= 0 && video.lastPresentation >= 0) {
                const int64_t due = (video.lastPresentation - first) * 1000 / scale;
                if (due > elapsed) {
                    KXWSleep(static_cast<int>(std::min<int64_t>(due - elapsed, 100)));
                    continue;
                }
            }
            const int32_t result = KXMP4ReaderProcess(&reader_);
            if (result == KX_MP4R_VIDEO_FRAME && first < 0) {
                first = video.lastPresentation;
            } else if (result == KX_MP4R_QUEUE_FULL) {
                KXWSleep(1);
            } else if (result == KX_MP4R_END) {
                break;
            } else if (result < 0) {
                failed_ = true;
                break;
            }
        }
    }

    KXMP4Reader reader_{};
    KXWFile file_{};
    bool opened_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// One run of our server for `clients` clients: its CPU milliseconds per second, or -1 (with why
// in g_oursWhy) when it could not be taken.
double runOurs(int clients) {
    {
        KXRTSPSERVER server(0);
        if (server.Start() != 0) {
            g_oursWhy[clients] = "our server did not start";
            return -1;
        }
        rtspservertest::TestOwner owner(&server);
        ClipReader clip(g_dir + "/clip.mp4");
        if (!clip.opened()) {
            g_oursWhy[clients] = "the clip's MP4 could not be read";
            return -1;
        }
        owner.setInfo(clip.describe());
        owner.start();
        clip.start(&owner);
        const std::string url =
            "rtsp://" + g_address + ":" + std::to_string(server.GetPort()) + "/stream1";
        const std::vector<pid_t> pids = startClients(url, clients);
        const uint64_t limit = KXWGetTickCount() + 30000;
        while (owner.attachCount() < clients && KXWGetTickCount() < limit) {
            KXWSleep(10);
        }
        KXWSleep(1000);
        awaitFirstFrames(pids.size());
        const std::vector<int64_t> framesBefore = framesTaken(pids);
        const double before = selfCpu();
        const uint64_t start = KXWGetTickCount();
        KXWSleep(kWindowSeconds * 1000);
        const double wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
        const double cpu = 1000.0 * (selfCpu() - before) / wall;
        const int playing = playingClients(pids, framesBefore);
        bool counted = playing == clients;
        if (!counted) {
            g_oursWhy[clients] = "our server: " + std::to_string(playing) + " of " +
                                 std::to_string(clients) + " clients played";
            std::printf("%s, no figure\n", g_oursWhy[clients].c_str());
        }
        stopClients(pids);
        clip.stop();
        if (clip.failed()) {
            counted = false;
            g_oursWhy[clients] = "our server: the clip's MP4 reader failed";
        }
        owner.stop();
        server.Stop();
        std::printf("our server, %d client(s): %.1f ms of CPU a second over %.1f s, %d playing\n",
                    clients, cpu, wall, playing);
        return counted ? cpu : -1;
    }
}

// One run of GStreamer's server (up to kPeerAttempts attempts): its CPU milliseconds per second,
// or -1 (with why in g_gstWhy).
double runGst(int clients) {
    {
        // GStreamer's shared media now and then stalls when many clients set up at once: its
        // clients then read nothing, and that attempt is made again with a new server.
        double cpu = 0;
        double wall = 0;
        int playing = 0;
        for (int attempt = 1; attempt <= kPeerAttempts && playing < clients; ++attempt) {
            int fd = -1;
            const pid_t server =
                spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--clip",
                       g_dir + "/clip.mp4"},
                      &fd);
            const int port = server > 0 ? readPort(fd) : -1;
            if (port <= 0) {
                bench::stopChild(server);
                if (fd >= 0) {
                    close(fd);
                }
                break;
            }
            const std::vector<pid_t> pids =
                startClients("rtsp://127.0.0.1:" + std::to_string(port) + "/live", clients);
            KXWSleep(3000);  // plugins loaded, clients set up
            awaitFirstFrames(pids.size());
            const std::vector<int64_t> framesBefore = framesTaken(pids);
            const double before = processCpu(server);
            const uint64_t start = KXWGetTickCount();
            KXWSleep(kWindowSeconds * 1000);
            wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
            cpu = 1000.0 * (processCpu(server) - before) / wall;
            playing = playingClients(pids, framesBefore);
            stopClients(pids);
            bench::stopChild(server);
            close(fd);
            if (playing < clients) {
                std::printf("GStreamer's server, attempt %d: %d of %d clients played\n", attempt,
                            playing, clients);
            }
        }
        if (wall <= 0) {
            g_gstWhy[clients] = "GStreamer's RTSP server did not start";
            return -1;
        }
        std::printf(
            "GStreamer's server, %d client(s): %.1f ms of CPU a second over %.1f s, %d "
            "playing\n",
            clients, cpu, wall, playing);
        if (playing != clients) {
            g_gstWhy[clients] = "GStreamer's server: " + std::to_string(playing) + " of " +
                                std::to_string(clients) + " clients played in " +
                                std::to_string(kPeerAttempts) + " attempts";
            return -1;
        }
        return cpu;
    }
}

}  // namespace

int main() {
    const int counts[] = {1, 24};
    // Not 1: our figure also counts the owner's thread, a stand-in for the player engine's RTSP
    // output that looks at the server's request queue up to 50 times a second and that
    // GStreamer's server has no counterpart of, beside the server itself.
    auto measure = [](int clients) {
        return bench::Measure{"rtspserver_" + std::to_string(clients) + "_clients_cpu",
                              bench::Kind::Ratio, 1.3, false, std::nullopt};
    };
    g_address = peers::enterNetworkNamespace();
    if (g_address.empty() || !makeClip()) {
        const std::string why =
            g_address.empty()
                ? "no network namespace of its own (needs root or unprivileged user namespaces)"
                : "the clip could not be made";
        std::printf("%s: nothing measured\n", why.c_str());
        for (const int clients : counts) {
            bench::printFailed(measure(clients), why);
        }
        if (!g_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(g_dir, ignored);
        }
        return 0;
    }
    // The two servers in turn (bench_turns.h), the lowest CPU figure of each side kept.
    for (const int clients : counts) {
        const bench::Fastest fastest = bench::fastestInTurn(
            bench::kMinTurns, [clients] { return runOurs(clients); },
            [clients] { return runGst(clients); });
        if (fastest.ours > 0) {
            g_ours[clients] = fastest.ours;
        }
        if (fastest.peer > 0) {
            g_gst[clients] = fastest.peer;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    for (const int clients : counts) {
        if (g_ours.count(clients) == 0 || g_gst.count(clients) == 0 || g_gst[clients] <= 0) {
            std::printf("%d client(s): not every client of both servers played, no ratio\n",
                        clients);
            const std::string why =
                g_ours.count(clients) == 0
                    ? (g_oursWhy.count(clients) != 0 ? g_oursWhy[clients] : "our server: not run")
                    : (g_gstWhy.count(clients) != 0 ? g_gstWhy[clients]
                                                    : "GStreamer's server: not run or no CPU read");
            bench::printFailed(measure(clients), why);
            continue;
        }
        const double ours = g_ours[clients];
        std::printf("CPU per second, %d client(s): ours %.1f ms, GStreamer %.1f ms, ratio %.2f\n",
                    clients, ours, g_gst[clients], ours / g_gst[clients]);
        bench::printRatioOf(measure(clients), ours, g_gst[clients]);
    }
    return 0;
}
