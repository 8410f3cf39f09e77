// The local album beside real peers, in one run: a scan of 2,000 recordings (half MP4, half TS,
// each measured) beside libavformat in this process opening each file and measuring its
// duration as ffprobe does ("-show_entries format=duration": the file opened, its streams
// probed), without 2,000 process starts; and the copy of a 1 GiB file beside cp, whose one start
// is measured and given as its share. Prints each wall-time ratio (ours / peer; lower is
// better).

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench_ratio.h"
#include "bench_turns.h"
#include "bench_peer_start.h"
#include "bench_spawn.h"
#include "core/album/kxlocalalbum.h"
#include "util/base/kxwidgenerator.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::vector<std::string>& args) {
    const pid_t pid = bench::spawn(args, nullptr);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file's duration as ffprobe finds it, through libavformat here: the seconds, or -1 when the
// file could not be opened or measured.
double probeDuration(const std::string& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) != 0) {
        return -1;
    }
    double seconds = -1;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration > 0) {
        seconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&context);
    return seconds;
}

bool makeRecording(const std::string& path, bool ts) {
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel",
        "error",  "-y",           "-f",
        "lavfi",  "-i",           "testsrc=size=320x240:rate=25:duration=4",
        "-c:v",   "libx264",      "-pix_fmt",
        "yuv420p"};
    if (ts) {
        args.insert(args.end(), {"-f", "mpegts"});
    }
    args.push_back(path);
    return run(args);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/zorvaalbumbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const std::string dir = made;
    const std::string root = dir + "/media";
    std::filesystem::create_directories(root);
    const std::string mp4 = dir + "/one.mp4";
    const std::string ts = dir + "/one.ts";
    if (!makeRecording(mp4, false) || !makeRecording(ts, true)) {
        std::fprintf(stderr, "ffmpeg could not make the recordings\n");
        return 1;
    }
    constexpr int kFiles = 2000;
    std::vector<std::string> files;
    for (int k = 0; k < kFiles; ++k) {
        const bool isTs = (k % 2) != 0;
        files.push_back(root + "/r" + std::to_string(k) + (isTs ? ".ts" : ".mp4"));
        std::filesystem::copy_file(isTs ? ts : mp4, files.back());
    }

    // Our scan: every file listed, recognised and measured.
    KXWIdGenerator ids{};
    KXWIdGeneratorCreate(&ids, 4);
    KXWMsgQueue results{};
    KXWMsgQueueInit(1, 0, 16, 512, &results);
    uint32_t items = 0;
    int64_t scannedSeconds = 0;
    KXLocalAlbum::StoreAlbumRoot(root.c_str());
    auto ourScan = [&] {
        KXLocalAlbum album;
        album.InitEventDriven(nullptr, &results, &ids, nullptr);
        int32_t id = -1;
        const Clock::time_point start = Clock::now();
        album.RequestScan(&id, KXLOCALALBUM_FILTER_ALL);
        KXWMsgRecord message{};
        while (KXWMsgQueueFindById(id, &message.msg, 1, &results) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double took = secondsSince(start);
        items = album.GetTotalItemCount();
        scannedSeconds = 0;
        for (uint32_t s = 0; s < album.GetSectionCount(); ++s) {
            for (uint32_t i = 0; i < album.GetItemCount(s); ++i) {
                int32_t seconds = 0;
                album.GetItemDuration(s, i, &seconds);
                scannedSeconds += seconds;
            }
        }
        album.StopAndJoinThread();
        return items == static_cast<uint32_t>(kFiles) ? took : -1.0;
    };

    // Both sides read files that were just written, so both read from the page cache.
    int probed = 0;
    double probedSeconds = 0;
    auto lavfProbe = [&] {
        const Clock::time_point probeStart = Clock::now();
        probed = 0;
        probedSeconds = 0;
        for (const std::string& file : files) {
            const double seconds = probeDuration(file);
            if (seconds >= 0) {
                ++probed;
                probedSeconds += seconds;
            }
        }
        const double took = secondsSince(probeStart);
        return probed == kFiles ? took : -1.0;
    };
    // Both sides in turn, the fastest of each kept.
    const bench::Fastest scans = bench::fastestInTurn(bench::kMinTurns, ourScan, lavfProbe);
    KXWMsgQueueDestroy(&results);
    KXWIdGeneratorDestroy(&ids);
    const double scan = scans.ours;
    const double probe = scans.peer;
    std::printf(
        "scan of %u recordings (%lld s in all): %.3f s; libavformat probe of %d of %d "
        "files (%.0f s in all): %.3f s\n",
        items, static_cast<long long>(scannedSeconds), scan, probed, kFiles, probedSeconds, probe);
    // Both list the same files and measure each one's length: ours is to be ahead.
    bench::printRatioOf(
        {"album_scan_to_lavf_probe", bench::Kind::Ratio, 1.0, false, bench::kNoStart}, scan, probe);

    // The copy of 1 GiB.
    const std::string big = dir + "/big.bin";
    {
        std::FILE* out = std::fopen(big.c_str(), "wb");
        std::vector<char> block(1 << 20);
        for (size_t k = 0; k < block.size(); ++k) {
            block[k] = static_cast<char>(k * 31);
        }
        for (int k = 0; k < 1024 && out != nullptr; ++k) {
            std::fwrite(block.data(), 1, block.size(), out);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
    }
    KXLocalAlbum album;
    album.SetExportFolder((dir + "/export").c_str());
    int copied = -1;
    // Both copies in turn, the fastest of each kept; each copy is made into a new file.
    const bench::Fastest copies = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const Clock::time_point copyStart = Clock::now();
            copied = album.CopyFileWithProgress(big.c_str(), (dir + "/export/ours.bin").c_str(),
                                                int64_t{1} << 30, album.GetExportJob());
            const double took = secondsSince(copyStart);
            std::filesystem::remove(dir + "/export/ours.bin");
            return copied == 0 ? took : -1.0;
        },
        [&] {
            const Clock::time_point cpStart = Clock::now();
            const bool done = run({"cp", big, dir + "/export/cp.bin"});
            const double took = secondsSince(cpStart);
            std::filesystem::remove(dir + "/export/cp.bin");
            return done ? took : -1.0;
        });
    const double ours = copies.ours;
    const double cp = copies.peer;
    // cp's start: the same copy of an empty file.
    const std::string empty = dir + "/empty.bin";
    std::FILE* emptyFile = std::fopen(empty.c_str(), "wb");
    if (emptyFile != nullptr) {
        std::fclose(emptyFile);
    }
    const double cpStartShare =
        bench::startShare(bench::startSeconds({"cp", empty, dir + "/export/empty.bin"}), cp);
    std::printf("copy of 1 GiB (result %d): %.3f s; cp: %.3f s, its start %.2f %% of it\n", copied,
                ours, cp, 100 * cpStartShare);
    // The same bytes from the same file into a new one: ours is to be ahead.
    bench::printRatioOf({"album_copy_to_cp", bench::Kind::Ratio, 1.0, false,
                         cpStartShare >= 0 ? std::optional<double>(cpStartShare) : std::nullopt},
                        ours, cp);
    std::filesystem::remove_all(dir);
    return 0;
}
