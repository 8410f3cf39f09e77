// A soak of the live road: GStreamer's RTSP server (the peer script of the tests) serves N live
// streams, H.264 without sound and one in eight H.265 with G.711 sound; N players (the RTSP data
// source, the render engine, the render component and the software display) play them into N
// windows on an X server of their own. Every 10 s the program samples its resident memory, open
// descriptors, threads, CPU time and each player's shown pictures, then prints one summary line
// per figure and a verdict. It passes when the resident memory grows less than 2 % from the
// baseline (minute 5; the middle of a run shorter than 15 minutes) to the end,
// descriptors and threads end where they were at the baseline, every player shows at least 95 %
// of the pictures its stream sent from its first shown picture on, and no player goes more than
// 2 s without a new picture. With --ffmpeg-seconds it then decodes the same streams with one
// `ffmpeg -f null` each for that long and prints their CPU beside the players'.
//
//   soak_bench [--minutes M] [--streams N] [--width W] [--height H] [--fps F]
//              [--pattern P] [--bitrate K] [--rss-limit PERCENT] [--ffmpeg-seconds S]
//
// The pattern is the peer's test picture (videotestsrc: ball, smpte, snow...), the bit rate its
// encoders' target in kbit/s (500 unless given). --rss-limit replaces the 2 % for builds whose
// allocator itself grows (the sanitizers' never hands freed memory back to the system and
// spreads over its size classes for a while); those builds check for leaks at exit instead.
//
// Exit status 0 on a pass, 1 on a failure, 2 when something could not start.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/soak_memory.h"
#include "platform/media/videowindow.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxddrawdisplay.h"
#include "player/render/kxprogramrenderer.h"
#include "player/render/kxrendercomponent.h"
#include "util/base/kxwclock.h"

namespace {

constexpr int kSampleSeconds = 10;
constexpr int64_t kStallMs = 2000;
constexpr double kShownShare = 0.95;

struct Options {
    int minutes = 30;
    int streams = 64;
    int width = 640;
    int height = 360;
    int fps = 25;
    int ffmpegSeconds = 0;
    std::string pattern = "ball";
    int bitrate = 500;
    int rssLimitPercent = 2;
};

// What the displays of one player saw: written on its render component's thread, read by the
// sampler.
struct ShownCounter {
    void* window = nullptr;
    std::atomic<int64_t> shown{0};
    std::atomic<int64_t> firstMs{-1};
    std::atomic<int64_t> lastMs{-1};
    std::atomic<int64_t> longestGapMs{0};
    std::atomic<int64_t> longestGapEndMs{-1};
};

std::vector<std::unique_ptr<ShownCounter>>& counters() {
    static std::vector<std::unique_ptr<ShownCounter>> all;
    return all;
}

int64_t nowMs() {
    return static_cast<int64_t>(KXWGetTickCount());
}

// The software display, counting the pictures it puts into its window.
class CountingDisplay : public KXDDrawDisplay {
public:
    int Attach(void* window) override {
        // The counters are all made before the first player starts and never change after.
        for (const auto& counter : counters()) {
            if (counter->window == window) {
                counter_ = counter.get();
            }
        }
        return KXDDrawDisplay::Attach(window);
    }
    int Render(KXPlayerFrameSlot* picture) override {
        const int result = KXDDrawDisplay::Render(picture);
        if (picture != nullptr && result == 0 && counter_ != nullptr) {
            const int64_t now = nowMs();
            const int64_t last = counter_->lastMs.exchange(now);
            if (last < 0) {
                counter_->firstMs.store(now);
            } else if (now - last > counter_->longestGapMs.load()) {
                counter_->longestGapMs.store(now - last);
                counter_->longestGapEndMs.store(now);
            }
            counter_->shown.fetch_add(1);
        }
        return result;
    }

private:
    ShownCounter* counter_ = nullptr;
};

KXDisplay* makeCountingDisplay() {
    return new CountingDisplay;
}

struct Sample {
    int64_t atMs;
    long rssKb;
    int descriptors;
    int threads;
    double cpuSeconds;
};

long statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    // ".", ".." and the listing's own descriptor.
    return count - 3;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Sample takeSample(int64_t startMs) {
    return Sample{nowMs() - startMs, statusField("VmRSS"), openDescriptors(),
                  static_cast<int>(statusField("Threads")), cpuSeconds(RUSAGE_SELF)};
}

struct Peer {
    pid_t pid = -1;
    int output = -1;
    int port = -1;
};

Peer startPeer(const Options& options, bool h265, int lifetimeSeconds) {
    std::vector<std::string> args = {
        "/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--codec",
        h265 ? "h265" : "h264", "--width", std::to_string(options.width), "--height",
        std::to_string(options.height), "--fps", std::to_string(options.fps), "--pattern",
        options.pattern, "--bitrate", std::to_string(options.bitrate), "--lifetime",
        std::to_string(lifetimeSeconds),
        // One encoder per codec: the soak measures the players,
        // and 64 encoders of their own would take most of the
        // machine from them. Players and ffmpeg all ask for TCP.
        "--shared"};
    if (!h265) {
        args.push_back("--no-audio");
    }
    Peer peer;
    peer.pid = bench::spawn(args, &peer.output);
    if (peer.pid > 0 && peer.output >= 0) {
        peer.port = bench::readPort(peer.output);
    }
    return peer;
}

void stopChild(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

void stopPeer(Peer* peer) {
    stopChild(peer->pid);
    if (peer->output >= 0) {
        close(peer->output);
    }
    peer->pid = -1;
    peer->output = -1;
}

// Runs the program again on an Xvfb of its own (the display number read from -displayfd), with
// room for two X connections per player and a screen that holds every window.
int runOnOwnServer(char** argv) {
    int output = -1;
    const pid_t xvfb = bench::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                     "-maxclients", "512", "-nolisten", "tcp"},
                                    &output);
    if (xvfb <= 0 || output < 0) {
        std::fprintf(stderr, "soak: cannot start Xvfb\n");
        return 2;
    }
    std::string number;
    char c = 0;
    while (read(output, &c, 1) == 1 && c != '\n') {
        number += c;
    }
    if (number.empty()) {
        std::fprintf(stderr, "soak: Xvfb gave no display\n");
        stopChild(xvfb);
        return 2;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::vector<std::string> args = {argv[0], "--inner"};
    for (int i = 1; argv[i] != nullptr; ++i) {
        args.push_back(argv[i]);
    }
    std::vector<char*> childArgv;
    for (std::string& arg : args) {
        childArgv.push_back(arg.data());
    }
    childArgv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(childArgv[0], childArgv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    stopChild(xvfb);
    close(output);
    if (child <= 0) {
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// A fresh data folder: the players write nothing there, but nothing here may touch the user's.
void useFreshHome() {
    char dir[] = "/tmp/zorvasoakXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    const std::string home = dir;
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR"}) {
        const std::string path = home + "/" + name;
        mkdir(path.c_str(), 0700);
        setenv(name, path.c_str(), 1);
    }
}

// CPU of `streams` ffmpeg decoders of the same URLs for `seconds`, as cores busy.
double ffmpegCores(const std::vector<std::string>& urls, int seconds) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    std::vector<pid_t> pids;
    for (const std::string& url : urls) {
        pids.push_back(bench::spawn(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rtsp_transport", "tcp",
             "-i", url, "-t", std::to_string(seconds), "-f", "null", "-"},
            nullptr));
    }
    const int64_t started = nowMs();
    for (pid_t pid : pids) {
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
    }
    const double wall = static_cast<double>(nowMs() - started) / 1000.0;
    return wall > 0 ? (cpuSeconds(RUSAGE_CHILDREN) - before) / wall : -1;
}

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--inner") {
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--pattern") {
            options->pattern = argv[++i];
            continue;
        }
        const int value = std::atoi(argv[++i]);
        if (value < 0) {
            return false;
        }
        if (arg == "--minutes") {
            options->minutes = value;
        } else if (arg == "--streams") {
            options->streams = value;
        } else if (arg == "--width") {
            options->width = value;
        } else if (arg == "--height") {
            options->height = value;
        } else if (arg == "--fps") {
            options->fps = value;
        } else if (arg == "--rss-limit") {
            options->rssLimitPercent = value;
        } else if (arg == "--bitrate") {
            options->bitrate = value;
        } else if (arg == "--ffmpeg-seconds") {
            options->ffmpegSeconds = value;
        } else {
            return false;
        }
    }
    return options->minutes > 0 && options->streams > 0 && options->width > 0 &&
           options->height > 0 && options->fps > 0 && options->bitrate > 0;
}

void finish(KXMediaPlayer* player) {
    player->Stop(-1, 0);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: soak_bench [--minutes M] [--streams N] [--width W] [--height H] "
                     "[--fps F] [--pattern P] [--bitrate K] [--rss-limit PERCENT] "
                     "[--ffmpeg-seconds S]\n");
        return 2;
    }
    bool inner = false;
    for (int i = 1; i < argc; ++i) {
        inner = inner || std::string(argv[i]) == "--inner";
    }
    if (!inner) {
        return runOnOwnServer(argv);
    }
    useFreshHome();
    // The sound of the H.265 streams goes to SDL's disk driver, into nothing, unless
    // SOAK_SDL_AUDIODRIVER names another driver. The disk driver sleeps a buffer's length after
    // each buffer, so it plays a little slower than real time; over a long run the pictures,
    // which follow the sound clock, fall ever further behind their live streams. scripts/soak.sh
    // gives a sound server's null sink instead, whose clock runs at real time as a card's does.
    const char* driver = std::getenv("SOAK_SDL_AUDIODRIVER");
    setenv("SDL_AUDIODRIVER", driver != nullptr && driver[0] != '\0' ? driver : "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);

    const int lifetime = options.minutes * 60 + options.ffmpegSeconds + 600;
    Peer h264 = startPeer(options, false, lifetime);
    Peer h265 = startPeer(options, true, lifetime);
    if (h264.port <= 0 || h265.port <= 0) {
        std::fprintf(stderr, "soak: the RTSP peers did not start\n");
        stopPeer(&h264);
        stopPeer(&h265);
        return 2;
    }

    // A grid of windows on the 1920x1080 screen; overlapping windows are drawn all the same.
    const int columns = options.streams <= 16 ? 4 : 8;
    const int windowW = 1920 / columns;
    const int windowH = windowW * options.height / options.width;
    std::vector<std::unique_ptr<platform::VideoWindow>> windows;
    std::vector<std::string> urls;
    int h265Streams = 0;
    for (int i = 0; i < options.streams; ++i) {
        auto window = std::make_unique<platform::VideoWindow>();
        if (window->create(windowW, windowH) != 0) {
            std::fprintf(stderr, "soak: no X display for window %d\n", i);
            stopPeer(&h264);
            stopPeer(&h265);
            return 2;
        }
        counters().push_back(std::make_unique<ShownCounter>());
        counters().back()->window = window->handle();
        windows.push_back(std::move(window));
        // One stream in eight (at least one) is the H.265 one with sound.
        const bool isH265 = i % 8 == 7 || (options.streams < 8 && i == 0);
        h265Streams += isH265 ? 1 : 0;
        urls.push_back("rtsp://127.0.0.1:" + std::to_string(isH265 ? h265.port : h264.port) +
                       "/live");
    }

    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    KXDisplayMaker previousMaker =
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, makeCountingDisplay);

    const int64_t startMs = nowMs();
    std::vector<std::unique_ptr<KXMediaPlayer>> players;
    int failedStarts = 0;
    for (int i = 0; i < options.streams; ++i) {
        auto player = std::make_unique<KXMediaPlayer>();
        const int32_t ids[1] = {-1};
        void* handles[1] = {windows[static_cast<size_t>(i)]->handle()};
        // Set up as the live preview sets its player up: work mode 1 (live, which bounds the
        // lag behind the stream and fills sound underruns with silence), the start on the first
        // picture, the time base kept.
        if (player->CreateOutputStage(0) != 0 || player->CreateOutputStage(2) != 0 ||
            player->SetDisplayWindows(ids, handles, 1) != 0 || player->SetWorkMode(1) != 0 ||
            player->SetStartRule(1) != 0 || player->SetResetTimeBase(0) != 0 ||
            player->OpenURL(urls[static_cast<size_t>(i)].c_str(), 0) != 0 || player->Start() != 0 ||
            player->Start(-1, 1, -1, 0, 0) != 0) {
            ++failedStarts;
        }
        players.push_back(std::move(player));
    }
    std::printf(
        "soak: %d players (%d H.265 with G.711, the rest H.264), %dx%d at %d fps, "
        "%d minutes, %d start failures\n",
        options.streams, h265Streams, options.width, options.height, options.fps, options.minutes,
        failedStarts);
    std::fflush(stdout);

    // The baseline: minute 5, or the middle of a run shorter than 15 minutes. Before it the
    // frame rings fill for the first time, which the resident memory shows as growth.
    const int64_t runMs = static_cast<int64_t>(options.minutes) * 60000;
    const int64_t baselineMs = soak::baselineMs(options.minutes);
    std::vector<Sample> samples;
    std::vector<int64_t> previousShown(static_cast<size_t>(options.streams), 0);
    for (int64_t next = kSampleSeconds * 1000; next <= runMs; next += kSampleSeconds * 1000) {
        const int64_t wait = startMs + next - nowMs();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        samples.push_back(takeSample(startMs));
        const Sample& s = samples.back();
        int64_t fewest = -1;
        size_t fewestPlayer = 0;
        int64_t total = 0;
        for (size_t i = 0; i < counters().size(); ++i) {
            const int64_t shown = counters()[i]->shown.load();
            const int64_t delta = shown - previousShown[i];
            previousShown[i] = shown;
            total += delta;
            if (fewest < 0 || delta < fewest) {
                fewest = delta;
                fewestPlayer = i;
            }
        }
        const double cpu =
            samples.size() > 1
                ? (s.cpuSeconds - samples[samples.size() - 2].cpuSeconds) /
                      (static_cast<double>(s.atMs - samples[samples.size() - 2].atMs) / 1000.0)
                : s.cpuSeconds / (static_cast<double>(s.atMs) / 1000.0);
        std::printf(
            "sample %5.0f s: rss %ld KiB, descriptors %d, threads %d, cpu %.2f cores, "
            "pictures %lld in %d s (fewest per player %lld, player %zu)\n",
            static_cast<double>(s.atMs) / 1000.0, s.rssKb, s.descriptors, s.threads, cpu,
            static_cast<long long>(total), kSampleSeconds, static_cast<long long>(fewest),
            fewestPlayer);
        std::fflush(stdout);
    }
    const int64_t endMs = nowMs();

    // The players' figures, read before they stop.
    struct Shown {
        int64_t shown, expected, longestGap, firstMs, gapEndMs;
    };
    std::vector<Shown> shown;
    for (const auto& counter : counters()) {
        const int64_t first = counter->firstMs.load();
        const int64_t expected = first < 0 ? static_cast<int64_t>(runMs) * options.fps / 1000
                                           : (endMs - first) * options.fps / 1000;
        // A stall at the end (no picture since the last one) counts as well.
        const int64_t last = counter->lastMs.load();
        const int64_t tail = last < 0 ? endMs - startMs : endMs - last;
        const int64_t gap = counter->longestGapMs.load();
        shown.push_back(Shown{counter->shown.load(), expected, std::max(gap, tail), first,
                              tail > gap ? endMs : counter->longestGapEndMs.load()});
    }

    // The players stop before ffmpeg decodes, so that the two loads do not share the cores.
    double ffmpeg = -1;
    for (auto& player : players) {
        finish(player.get());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& player : players) {
        player->KXPlayerCondThread::Stop();
        player->Join();
    }
    players.clear();
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, previousMaker);
    if (options.ffmpegSeconds > 0) {
        ffmpeg = ffmpegCores(urls, options.ffmpegSeconds);
    }
    stopPeer(&h264);
    stopPeer(&h265);
    windows.clear();

    // The summary.
    std::vector<soak::MemorySample> memory;
    for (const Sample& s : samples) {
        memory.push_back(soak::MemorySample{s.atMs, s.rssKb});
    }
    const int baseIndex = soak::baselineIndex(memory, baselineMs, kSampleSeconds);
    const Sample* base = baseIndex < 0 ? nullptr : &samples[static_cast<size_t>(baseIndex)];
    if (base == nullptr) {
        std::fprintf(stderr, "soak: no samples\n");
        return 2;
    }
    const Sample& end = samples.back();
    std::vector<std::string> failures;
    const double rssLimit = options.rssLimitPercent / 100.0;
    const double growth = soak::residentGrowth(base->rssKb, end.rssKb);
    std::printf(
        "rss: %.1f MiB at %.0f s, %.1f MiB at the end (%.0f s), growth %+.2f %% "
        "(limit %.0f %%)\n",
        base->rssKb / 1024.0, base->atMs / 1000.0, end.rssKb / 1024.0, end.atMs / 1000.0,
        growth * 100, rssLimit * 100);
    if (soak::residentMemoryGrew(base->rssKb, end.rssKb, options.rssLimitPercent)) {
        failures.push_back("resident memory grew");
    }
    std::printf("descriptors: %d at %.0f s, %d at the end\n", base->descriptors,
                base->atMs / 1000.0, end.descriptors);
    if (end.descriptors != base->descriptors) {
        failures.push_back("descriptors changed");
    }
    std::printf("threads: %d at %.0f s, %d at the end\n", base->threads, base->atMs / 1000.0,
                end.threads);
    if (end.threads != base->threads) {
        failures.push_back("threads changed");
    }
    const double cores =
        (end.cpuSeconds - base->cpuSeconds) / (static_cast<double>(end.atMs - base->atMs) / 1000.0);
    std::printf(
        "cpu: %.2f cores for %d players from %.0f s to the end, %.1f %% of a core per "
        "stream\n",
        cores, options.streams, base->atMs / 1000.0, cores * 100 / options.streams);
    if (ffmpeg >= 0) {
        std::printf(
            "cpu: ffmpeg -f null, one per stream, %d s: %.2f cores, %.1f %% of a core "
            "per stream (players / ffmpeg %.2f)\n",
            options.ffmpegSeconds, ffmpeg, ffmpeg * 100 / options.streams,
            ffmpeg > 0 ? cores / ffmpeg : 0);
    }
    size_t lowest = 0;
    size_t longest = 0;
    int64_t allShown = 0;
    int64_t allExpected = 0;
    int shortPlayers = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const double share =
            shown[i].expected > 0 ? static_cast<double>(shown[i].shown) / shown[i].expected : 0;
        const double lowestShare =
            shown[lowest].expected > 0
                ? static_cast<double>(shown[lowest].shown) / shown[lowest].expected
                : 0;
        if (share < lowestShare) {
            lowest = i;
        }
        if (shown[i].longestGap > shown[longest].longestGap) {
            longest = i;
        }
        if (shown[i].firstMs < 0 || share < kShownShare || shown[i].longestGap > kStallMs) {
            // Where it went wrong, for the sample lines around that time.
            std::printf(
                "player %zu: %lld of %lld pictures (%.2f %%), longest gap %lld ms ending "
                "at %.0f s\n",
                i, static_cast<long long>(shown[i].shown),
                static_cast<long long>(shown[i].expected), share * 100,
                static_cast<long long>(shown[i].longestGap),
                shown[i].gapEndMs < 0 ? -1.0 : (shown[i].gapEndMs - startMs) / 1000.0);
        }
        if (shown[i].firstMs < 0 || share < kShownShare) {
            ++shortPlayers;
        }
        allShown += shown[i].shown;
        allExpected += shown[i].expected;
    }
    std::printf(
        "pictures: %lld shown of %lld sent (%.2f %%); fewest: player %zu, %lld of %lld "
        "(%.2f %%); %d players under %.0f %%\n",
        static_cast<long long>(allShown), static_cast<long long>(allExpected),
        allExpected > 0 ? 100.0 * allShown / allExpected : 0.0, lowest,
        static_cast<long long>(shown[lowest].shown), static_cast<long long>(shown[lowest].expected),
        shown[lowest].expected > 0 ? 100.0 * shown[lowest].shown / shown[lowest].expected : 0.0,
        shortPlayers, kShownShare * 100);
    if (shortPlayers > 0) {
        failures.push_back("players showed too few pictures");
    }
    std::printf("stalls: longest gap between pictures %lld ms (player %zu; limit %lld ms)\n",
                static_cast<long long>(shown[longest].longestGap), longest,
                static_cast<long long>(kStallMs));
    if (shown[longest].longestGap > kStallMs) {
        failures.push_back("a player stalled");
    }
    if (failedStarts > 0) {
        failures.push_back("players did not start");
    }
    std::string verdict = failures.empty() ? "PASS" : "FAIL:";
    for (const std::string& failure : failures) {
        verdict += " " + failure + ";";
    }
    std::printf("verdict: %s\n", verdict.c_str());
    return failures.empty() ? 0 : 1;
}
