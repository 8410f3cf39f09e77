#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/codec/kxplayermuxmp4.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerptsdelegate.h"
#include "player/engine/kxplayerrenderengine.h"
#include "util/container/mbuffer.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/export_fixtures.h"

// Exports through a whole player with the built-in makers: a file source, the output-side
// demultiplexer, the muxers on the write thread and the file output, read back by ffprobe.
namespace {

using exportfix::ExportPlayer;
using exportfix::Joiner;
using exportfix::makeClip;
using exportfix::probe;
using exportfix::Probed;
using exportfix::waitFor;

class MediaPlayerExportPeerTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        dir_ = testenv::makeTempDir("export");
    }
    void TearDown() override { KXPlayerSetMakers(nullptr); }
    static bool exportFile(ExportPlayer& player, const std::string& source,
                           const std::string& target) {
        return exportfix::exportFile(player, source, target);
    }
    static void finish(ExportPlayer& player) { exportfix::finish(player); }

    std::string dir_;
};

// A 4 s TS and its MP4 copy, each exported to TS and to MP4: every file holds H.264 and AAC of
// the source's length, and a TS export starts with its filled index packet.
TEST_F(MediaPlayerExportPeerTest, ExportsFileSourcesToEachContainer) {
    const std::string ts = makeClip(dir_, "clip.ts", 4);
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(
        esfix::ffmpegMake(dir_, "clip.mp4", {"-i", ts, "-c", "copy", "-f", "mp4"}).empty());
    struct Case {
        const char* source;
        const char* target;
    };
    const Case cases[] = {{"clip.ts", "fromts.ts"},
                          {"clip.ts", "fromts.mp4"},
                          {"clip.mp4", "frommp4.ts"},
                          {"clip.mp4", "frommp4.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const std::string target = dir_ + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        ASSERT_TRUE(exportFile(player, dir_ + "/" + c.source, target));
        EXPECT_EQ(player.outputResult.load(), 0);
        finish(player);
        exportfix::expectWholeExport(target, 4, dir_ + "/" + c.source);
        if (std::strstr(c.target, ".ts") != nullptr) {
            const std::string file = testenv::readFile(target);
            ASSERT_GE(file.size(), 188u);
            const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10, 0xF1};
            EXPECT_EQ(std::memcmp(file.data(), head, sizeof(head)), 0);
            KXPlayerTsIndex index{};
            ASSERT_EQ(
                KXPlayerParseTsIndex(reinterpret_cast<const uint8_t*>(file.data()), 188, &index),
                0);
            if (std::strstr(c.source, ".ts") != nullptr) {
                // 3.96 s of pictures, rounded to whole seconds.
                EXPECT_EQ(index.duration, 4);
            }
        }
    }
}

// An export at the full speed of the disk (a download or an album conversion) keeps pace with
// its reader, yet its bytes do not depend on how far the reader happens to be ahead: the same
// clip exported again gives the same file.
TEST_F(MediaPlayerExportPeerTest, UnthrottledTsExportWritesTheSameBytesEveryTime) {
    const std::string ts = makeClip(dir_, "clip.ts", 10, "640x360");
    ASSERT_FALSE(ts.empty());
    std::string first;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::string target = dir_ + "/copy" + std::to_string(run) + ".ts";
        ExportPlayer player;
        Joiner joiner{player};
        player.SetUnthrottledRead(1);
        ASSERT_TRUE(exportFile(player, ts, target));
        EXPECT_EQ(player.outputResult.load(), 0);
        finish(player);
        const std::string file = testenv::readFile(target);
        ASSERT_GT(file.size(), 188u * 1000);
        if (run == 0) {
            exportfix::expectWholeExport(target, 10, ts);
            first = file;
        } else {
            EXPECT_TRUE(file == first) << "export " << run << " differs from the first";
        }
    }
}

// Stopping an export of a looping source (which never ends by itself) while it writes: the stop
// ends in bounded time, the media thread can be joined, and the file left is whole.
TEST_F(MediaPlayerExportPeerTest, StopDuringExportLeavesAWholeFile) {
    const std::string ts = makeClip(dir_, "loop.ts", 4);
    ASSERT_FALSE(ts.empty());
    struct Case {
        const char* target;
        bool allOutputs;  // StopAllOutputs (blocks until the engine ended) or StopTranscode
    };
    for (const Case& c : {Case{"stopped.ts", false}, Case{"stopped.mp4", false},
                          Case{"stopall.ts", true}, Case{"stopall.mp4", true}}) {
        SCOPED_TRACE(c.target);
        const std::string target = dir_ + "/" + c.target;
        ExportPlayer player;
        Joiner joiner{player};
        ASSERT_EQ(player.OpenURL(("file://" + ts).c_str(), 0), 0);
        ASSERT_EQ(player.PostCommand33(1, 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        // Three rounds of the source.
        const uintmax_t enough = 3 * std::filesystem::file_size(ts);
        ASSERT_TRUE(waitFor(
            [&] {
                std::error_code error;
                const uintmax_t size = std::filesystem::file_size(target, error);
                return !error && size > enough;
            },
            20000));
        EXPECT_EQ(player.ended.load(), 0);
        const auto before = std::chrono::steady_clock::now();
        if (c.allOutputs) {
            ASSERT_EQ(player.StopAllOutputs(), 0);
        } else {
            ASSERT_EQ(player.StopTranscode(), 0);
        }
        // Bounded: the read thread gives a source at most 3 s to close.
        EXPECT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 10000));
        finish(player);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
        std::string errors;
        std::map<std::string, Probed> streams = probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        EXPECT_GT(streams["h264"].frames, 2 * 100);
    }
}

// A player that keeps every written-duration report of its export.
class ProgressPlayer : public ExportPlayer {
public:
    int OnPlayerEvent(uint32_t code, int32_t program) override {
        if (code == kKXEventWrittenDuration) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.push_back(GetWrittenSeconds());
        }
        return ExportPlayer::OnPlayerEvent(code, program);
    }
    std::vector<int64_t> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::vector<int64_t> written_;
};

// What ffprobe decodes of a stream ("v" or "a") of a file, or -1 when it names none.
int countFrames(const std::string& path, const char* stream) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    return p.out.empty() ? -1 : std::atoi(p.out.c_str());
}

// The presentation times of a stream's packets, in seconds.
std::vector<double> packetTimes(const std::string& path, const char* stream) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "packet=pts_time", "-of", "csv=p=0", path});
    std::vector<double> times;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            times.push_back(std::atof(line.c_str()));
        }
    }
    return times;
}

double formatDuration(const std::string& path) {
    const testenv::ProcessResult p = testenv::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return p.out.empty() ? 0 : std::atof(p.out.c_str());
}

// An export reports how much it has written while it writes, from whatever time its source
// starts at (an MP4's first picture is at 0, a transport stream's later): the reports rise to
// the source's length, and a TS file's index packet holds the duration ffprobe reads.
TEST_F(MediaPlayerExportPeerTest, ExportReportsItsProgressAndIndexesItsDuration) {
    constexpr int kSeconds = 6;
    const std::string ts = makeClip(dir_, "clip.ts", kSeconds);
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(
        esfix::ffmpegMake(dir_, "clip.mp4", {"-i", ts, "-c", "copy", "-f", "mp4"}).empty());
    struct Case {
        const char* source;
        const char* target;
    };
    const Case cases[] = {{"clip.mp4", "frommp4.ts"},
                          {"clip.mp4", "frommp4.mp4"},
                          {"clip.ts", "fromts.ts"},
                          {"clip.ts", "fromts.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const std::string target = dir_ + "/" + c.target;
        ProgressPlayer player;
        Joiner joiner{player};
        ASSERT_TRUE(exportFile(player, dir_ + "/" + c.source, target));
        EXPECT_EQ(player.outputResult.load(), 0);
        finish(player);
        const std::vector<int64_t> written = player.written();
        // A report at most every second of media: one per second, the last within two of the end.
        EXPECT_GE(written.size(), 3u);
        EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
        if (!written.empty()) {
            EXPECT_LT(written.front(), written.back());
            EXPECT_GE(written.back(), kSeconds - 2);
            EXPECT_LE(written.back(), kSeconds);
        }
        if (std::strstr(c.target, ".ts") != nullptr) {
            const std::string file = testenv::readFile(target);
            ASSERT_GE(file.size(), 188u);
            KXPlayerTsIndex index{};
            ASSERT_EQ(
                KXPlayerParseTsIndex(reinterpret_cast<const uint8_t*>(file.data()), 188, &index),
                0);
            const double probed = formatDuration(target);
            EXPECT_GT(probed, kSeconds - 1);
            EXPECT_NEAR(static_cast<double>(index.duration), probed, 1.0);
        }
    }
}

// The MP4 muxer's size limit splits an export into cam.mp4, cam-1.mp4, ...: every file is whole,
// starts with a key frame and has its sound, and together they hold every picture of the source
// and every sound frame from its first picture on (a recording starts at a picture).
TEST_F(MediaPlayerExportPeerTest, Mp4ExportSplitsAtTheSizeLimit) {
    const std::string ts = makeClip(dir_, "clip.ts", 4);
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(
        esfix::ffmpegMake(dir_, "clip.mp4", {"-i", ts, "-c", "copy", "-f", "mp4"}).empty());
    static KXPlayerMakers makers = KXPlayerGetMakers();
    static KXPlayerMux* (*const builtInMux)(int32_t, int32_t) = KXPlayerGetMakers().mux;
    makers.mux = [](int32_t format, int32_t option) -> KXPlayerMux* {
        KXPlayerMux* mux = builtInMux(format, option);
        if (auto* mp4 = dynamic_cast<KXPlayerMuxMP4*>(mux)) {
            mp4->SetSizeLimit(20000);
        }
        return mux;
    };
    for (const char* name : {"clip.mp4", "clip.ts"}) {
        SCOPED_TRACE(name);
        const std::string source = dir_ + "/" + name;
        const std::string target = dir_ + "/" + std::string(name).substr(5);
        const int sourcePictures = countFrames(source, "v");
        ASSERT_EQ(sourcePictures, 100);
        const std::vector<double> pictureTimes = packetTimes(source, "v");
        const std::vector<double> soundTimes = packetTimes(source, "a");
        ASSERT_FALSE(pictureTimes.empty());
        const double firstPicture = *std::min_element(pictureTimes.begin(), pictureTimes.end());
        const int sourceSounds = static_cast<int>(std::count_if(
            soundTimes.begin(), soundTimes.end(), [&](double t) { return t >= firstPicture; }));
        ASSERT_GT(sourceSounds, 150);
        KXPlayerSetMakers(&makers);
        ExportPlayer player;
        Joiner joiner{player};
        ASSERT_TRUE(exportFile(player, source, target + ".mp4"));
        EXPECT_EQ(player.outputResult.load(), 0);
        finish(player);
        int pictures = 0;
        int sounds = 0;
        int files = 0;
        for (int i = 0; i < 40; ++i) {
            const std::string path =
                target + (i == 0 ? std::string() : "-" + std::to_string(i)) + ".mp4";
            if (!testenv::pathExists(path)) {
                break;
            }
            ++files;
            std::string errors;
            std::map<std::string, Probed> streams = probe(path, &errors);
            EXPECT_EQ(errors, "") << path;
            ASSERT_EQ(streams.count("h264"), 1u) << path;
            EXPECT_EQ(streams.count("aac"), 1u) << path;
            pictures += std::max(0, countFrames(path, "v"));
            sounds += std::max(0, countFrames(path, "a"));
            const testenv::ProcessResult first = testenv::runProcess(
                {"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                 "-show_entries", "packet=flags", "-of", "csv=p=0", path});
            EXPECT_EQ(first.out.substr(0, 1), "K") << path;
        }
        EXPECT_GE(files, 2);
        EXPECT_EQ(pictures, sourcePictures);
        EXPECT_EQ(sounds, sourceSounds);
    }
}

}  // namespace

namespace {

// Stands in for the display render engine: acknowledges every command, takes each program's
// render packets in real time from the first picture on, and reports what it "shows" as the
// program's presentation time, which the stream caches follow.
class PacedRender : public KXPlayerRenderEngine {
public:
    ~PacedRender() override { PacedRender::Stop(), PacedRender::Join(); }
    int Start() override {
        if (!thread_.joinable()) {
            running_ = true;
            thread_ = std::thread([this] { loop(); });
        }
        return 0;
    }
    int Stop() override {
        running_ = false;
        return 0;
    }
    int Join() override {
        if (thread_.joinable()) {
            thread_.join();
        }
        return 0;
    }
    int Step() override { return 0; }
    int IsIdle() override { return 1; }
    void SetTranscodeDriven(int /*on*/) override {}
    void SetRenderAdapter(KXPlayerRenderAdapter* /*adapter*/) override {}
    KXWEvent* GetWakeEvent() override { return nullptr; }
    int SetCommandQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) override {
        commands_ = commands;
        replies_ = replies;
        return 0;
    }
    int SetRenderPTSDelegate(KXPlayerRenderPTSDelegate* delegate) override {
        delegate_ = delegate;
        return 0;
    }
    // The newest time shown, in the queue's 90 kHz ticks (-1 before the first picture).
    std::atomic<int64_t> shown{-1};

private:
    struct Program {
        MBUFFER* video = nullptr;
        MBUFFER* audio = nullptr;
    };
    static uint64_t word(const KXPlayerMsg& msg, int at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | msg.payload[at + i];
        }
        return value;
    }
    void loop() {
        while (running_) {
            KXPlayerMsg msg;
            while (commands_ != nullptr && commands_->Take(&msg) == 0) {
                if (msg.id == 4) {
                    // The engine frees the render queues once the stop is acknowledged.
                    programs_.clear();
                }
                if (msg.id == 41 && msg.length >= 20) {
                    Program& p = programs_[static_cast<int32_t>(word(msg, 0, 4))];
                    p.video = reinterpret_cast<MBUFFER*>(static_cast<uintptr_t>(word(msg, 4, 8)));
                    p.audio = reinterpret_cast<MBUFFER*>(static_cast<uintptr_t>(word(msg, 12, 8)));
                }
                if (msg.id < 0x100) {
                    msg.param = 0;
                    msg.length = 0;
                    replies_->Put(&msg);
                }
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto& entry : programs_) {
                for (MBUFFER* queue : {entry.second.video, entry.second.audio}) {
                    MBUFFERFrameInfo info{};
                    while (queue != nullptr && MBUFFERCount(queue) > 0 &&
                           MBUFFERGetFrontInfo(&info, queue) == 0) {
                        if (start_ < 0) {
                            start_ = info.timestamp;
                            clock_ = now;
                        }
                        const int64_t due = (info.timestamp - start_) / 90;
                        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_)
                                .count() < due) {
                            break;
                        }
                        if (queue == entry.second.video) {
                            shown = info.timestamp;
                            if (delegate_ != nullptr) {
                                delegate_->OnRenderPTS(entry.first, info.timestamp);
                            }
                        }
                        MBUFFERPop(queue);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    KXPlayerMsgQueue* commands_ = nullptr;
    KXPlayerMsgQueue* replies_ = nullptr;
    KXPlayerRenderPTSDelegate* delegate_ = nullptr;
    std::map<int32_t, Program> programs_;
    int64_t start_ = -1;
    std::chrono::steady_clock::time_point clock_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

PacedRender* g_render = nullptr;

}  // namespace

// A live program played with the caches on and recorded 10.5 s after its start: the recording's
// first picture is a key frame no more than one group of pictures before what was shown when
// the recording began, and ffprobe reads the H.264 and AAC written.
TEST_F(MediaPlayerExportPeerTest, LiveRecordingStartsWithTheCachedGroup) {
    const std::string ts = makeClip(dir_, "live.ts", 20);
    ASSERT_FALSE(ts.empty());
    static KXPlayerMakers makers = KXPlayerGetMakers();
    makers.renderEngine = []() -> KXPlayerRenderEngine* { return g_render = new PacedRender(); };
    KXPlayerSetMakers(&makers);
    ExportPlayer player;
    Joiner joiner{player};
    ASSERT_EQ(player.CreateOutputStage(0), 0);
    ASSERT_NE(g_render, nullptr);
    PacedRender* render = g_render;
    ASSERT_EQ(player.OpenURL(("file://" + ts).c_str(), 0), 0);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 1, -1, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return render->shown.load() >= 0; }, 5000));
    const int64_t first = render->shown.load();
    // Half-way through a group of pictures (a key frame every second).
    ASSERT_TRUE(waitFor([&] { return render->shown.load() - first >= 10 * 90000 + 45000; }, 15000));
    const int64_t at = render->shown.load();
    const std::string target = dir_ + "/rec.ts";
    ASSERT_EQ(player.StartOutput(1, ("file://" + target).c_str(), 0), 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(player.StopOutput(0, 1), 0);
    EXPECT_TRUE(waitFor([&] { return player.ended.load() != 0; }, 5000));
    player.Stop(-1, 0);

    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts,flags", "-of", "csv=p=0", target});
    std::istringstream lines(p.out);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, line))) << p.err;
    const int64_t firstPts = std::stoll(line.substr(0, line.find(',')));
    EXPECT_NE(line.find('K'), std::string::npos) << line;
    // The group shown when the recording began, at most one group (25 frames) back.
    EXPECT_LT(firstPts, at);
    EXPECT_GE(firstPts, at - 25 * 3600);
    std::string errors;
    std::map<std::string, Probed> streams = probe(target, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(streams.count("h264"), 1u);
    EXPECT_EQ(streams.count("aac"), 1u);
}
