// A live recording whose medium fills up, in a child process of its own: on a small tmpfs that
// the child mounts over the target folder (in a user and mount namespace, which needs no root;
// skipped where the system refuses one), and under a file-size limit, where the write itself
// fails as on a medium that takes no more. Either way the recording stops by itself within
// seconds with its failure event (-66 too little space left, -68 the file cannot be written),
// and what was written stays and decodes in ffprobe.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/io/kxplayerdataoutfile.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/player/export_fixtures.h"
#include "tests/player/scripted_component.h"

namespace {

// The tmpfs: 40 MiB (the free space below which a recording stops) and 160 KiB more, so that
// a few seconds of the stream are written before the check stops it.
constexpr long kTmpfsKiB = 40 * 1024 + 160;
// The file-size limit of the other medium: as much again.
constexpr rlim_t kFileLimitBytes = 160 * 1024;
// How long the medium may take to fill (a bound against a hang only), and how long after it is
// full the recording must have stopped.
constexpr int kFillMs = 120000;
constexpr int kStopBoundMs = 10000;

enum class Medium { kUnavailable = 0, kTmpfs = 1, kFileLimit = 2 };

void PrintTo(Medium medium, std::ostream* out) {
    *out << (medium == Medium::kTmpfs ? "small tmpfs" : "file-size limit");
}

bool writeText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// In the (single-threaded) child: a user and mount namespace with a small tmpfs on `folder`.
bool mountSmallTmpfs(const std::string& folder) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const std::string options = "size=" + std::to_string(kTmpfsKiB) + "k";
    return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

// The child's part: makes the medium, plays the live stream, records it into `medium`, waits for
// the recording to end by itself, copies what is left of it out to `keep` and writes
// "<medium> <output result> <ms to the end> <file left>" to `report`. Never returns.
[[noreturn]] void recordInChild(Medium kind, const std::string& url, const std::string& medium,
                                const std::string& keep, const std::string& report) {
    if (kind == Medium::kTmpfs && !mountSmallTmpfs(medium)) {
        std::ofstream(report) << static_cast<int>(Medium::kUnavailable) << " 1 -1 0\n";
        _exit(0);
    }
    if (kind == Medium::kFileLimit) {
        // The write past the limit fails with an error, instead of the signal ending the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kFileLimitBytes, kFileLimitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    int result = 1;
    int64_t elapsed = -1;
    {
        KXPlayerSetMakers(nullptr);
        KXRenderComponentSetFactory(makeComponent);
        exportfix::ExportPlayer player;
        exportfix::Joiner joiner{player};
        bool shown = player.CreateOutputStage(2) == 0 && g_component != nullptr &&
                     player.OpenURL(url.c_str(), 0) == 0 && player.Start() == 0 &&
                     player.Start(-1, 1, -1, 1, 1) == 0;
        shown = shown && exportfix::waitFor([] { return !g_component->pictures().empty(); }, 30000);
        const std::string path = medium + "/rec.ts";
        const std::string target = "file://" + path;
        // The bound counts from the moment the medium is full: how fast it fills depends on
        // the stream and the machine's load, how fast the recording notices does not.
        auto full = [&] {
            if (kind == Medium::kTmpfs) {
                struct statvfs volume {};
                return statvfs(medium.c_str(), &volume) == 0 &&
                       static_cast<int64_t>(volume.f_bavail) *
                               static_cast<int64_t>(volume.f_frsize) <=
                           KXPlayerDataOutFile::kLowDiskBytes;
            }
            struct stat file {};
            return stat(path.c_str(), &file) == 0 &&
                   file.st_size >= static_cast<off_t>(kFileLimitBytes);
        };
        if (shown && player.StartOutput(1, target.c_str(), 0) == 0 &&
            exportfix::waitFor([&] { return player.ended.load() != 0 || full(); }, kFillMs)) {
            const auto start = std::chrono::steady_clock::now();
            if (exportfix::waitFor([&] { return player.ended.load() != 0; }, kStopBoundMs)) {
                elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
                result = player.outputResult.load();
            }
        }
        player.Stop(-1, 0);
    }
    std::error_code error;
    const bool left = std::filesystem::exists(medium + "/rec.ts", error);
    if (left) {
        std::filesystem::copy_file(medium + "/rec.ts", keep, error);
    }
    std::ofstream(report) << static_cast<int>(kind) << ' ' << result << ' ' << elapsed << ' '
                          << (left ? 1 : 0) << '\n';
    std::fflush(nullptr);
    _exit(0);
}

class RecordingDiskFault : public testing::TestWithParam<Medium> {};

TEST_P(RecordingDiskFault, FullMediumStopsTheRecordingWithItsEvent) {
    // A stream of a few hundred kB a second, so that the medium fills in seconds.
    peers::Process gst;
    ASSERT_TRUE(
        gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py", "--bitrate",
                   "3000", "--width", "640", "--height", "480", "--lifetime", "300"}));
    ASSERT_TRUE(gst.waitForOutput("PORT ", 60000));
    ASSERT_TRUE(gst.waitForOutput("\n", 1000));
    const std::string text = gst.output();
    const std::string url =
        "rtsp://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + text.find("PORT ") + 5)) +
        "/live";

    const std::string dir = testenv::makeTempDir("diskfull");
    const std::string medium = dir + "/medium";
    ASSERT_EQ(0, mkdir(medium.c_str(), 0700));
    const std::string keep = dir + "/kept.ts";
    const std::string report = dir + "/report";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        recordInChild(GetParam(), url, medium, keep, report);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 240000 && done == 0; waited += 50) {
        done = waitpid(child, &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the recording child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int kind = 0;
    int result = 0;
    long long elapsed = -1;
    int left = -1;
    std::ifstream(report) >> kind >> result >> elapsed >> left;
    std::printf("medium %d: output result %d after %lld ms, file %s\n", kind, result, elapsed,
                left == 1 ? "kept" : "gone");
    if (kind == static_cast<int>(Medium::kUnavailable)) {
        GTEST_SKIP() << "no user and mount namespace can be made here";
    }
    ASSERT_EQ(static_cast<int>(GetParam()), kind);
    ASSERT_GE(elapsed, 0) << "the recording did not stop within " << kStopBoundMs
                          << " ms of its medium being full";
    EXPECT_LT(elapsed, kStopBoundMs);
    EXPECT_EQ(GetParam() == Medium::kTmpfs ? -66 : -68, result);
    ASSERT_EQ(1, left) << "what was written is kept";
    // The pictures written decode, nine in ten at least: a stop at once can leave an access
    // unit without a picture last (the live path queues the camera's own delimiter as a frame
    // of its own, which the muxer writes like a picture), a medium that refused a write cut the
    // picture it was writing, and a loaded machine may drop a picture on the live side before
    // it reaches the recording, which leaves the next ones undecodable up to a key frame.
    const testenv::ProcessResult decoded = testenv::runProcess(
        {"ffprobe", "-v", "error", "-count_frames", "-count_packets", "-select_streams", "v",
         "-show_entries", "stream=codec_name,nb_read_packets,nb_read_frames", "-of", "csv=p=0",
         keep});
    EXPECT_EQ(0, decoded.exitCode) << decoded.err;
    char codec[16] = {};
    int frames = -1;
    int packets = -1;
    ASSERT_EQ(3, std::sscanf(decoded.out.c_str(), "%15[^,],%d,%d", codec, &frames, &packets))
        << decoded.out;
    std::printf("%d pictures decoded of %d access units; ffprobe said: %s\n", frames, packets,
                decoded.err.c_str());
    EXPECT_STREQ("h264", codec);
    EXPECT_GT(frames, 10);
    EXPECT_GE(frames * 10, packets * 9);
}

INSTANTIATE_TEST_SUITE_P(Media, RecordingDiskFault,
                         testing::Values(Medium::kTmpfs, Medium::kFileLimit),
                         [](const testing::TestParamInfo<Medium>& info) {
                             return info.param == Medium::kTmpfs ? "SmallTmpfs" : "FileSizeLimit";
                         });

}  // namespace
