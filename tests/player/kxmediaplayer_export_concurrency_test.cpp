#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "tests/player/export_fixtures.h"

// Exports through a whole player with the built-in makers, driven as the export window drives
// them: the file source, the output-side demultiplexer, the muxers on the write thread and the
// file output run on the player's threads while a caller thread keeps asking the player how the
// export stands. Inputs are short: this program also runs under ThreadSanitizer.
namespace {

using exportfix::ExportPlayer;
using exportfix::Joiner;
using exportfix::Probed;

// Asks what the export window asks, from its own thread, until the scope ends.
class StatePoller {
public:
    explicit StatePoller(KXMediaPlayer& player)
        : thread_([this, &player] {
              char url[512];
              while (!done_.load()) {
                  player.GetPlayerStatus();
                  player.GetProgramStatus(-1);
                  player.GetOutputState(-1);
                  player.GetOutputFlags(-1);
                  player.GetOutputURL(-1, url, sizeof(url));
                  player.GetEndTime();
                  player.IsIdle();
                  ++polls;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~StatePoller() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::atomic<int> polls{0};

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class MediaPlayerExportConcurrencyTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        dir_ = testenv::makeTempDir("exportrace");
    }
    void TearDown() override { KXPlayerSetMakers(nullptr); }

    std::string dir_;
};

// A 2 s TS and its MP4 copy, each exported to TS and to MP4 while the caller polls: every file
// holds H.264 and AAC of the source's length. Every other picture is a key frame after its
// parameter sets, which the TS demultiplexer splits off into frames of their own while the write
// thread takes frames from the same queue. (Not every picture: the MP4 copy would then have no
// sync-sample table, and the MP4 reader takes no picture of such a file for a key frame.)
TEST_F(MediaPlayerExportConcurrencyTest, ExportsEachSourceToEachContainerWhilePolled) {
    const std::string ts = exportfix::makeClip(dir_, "clip.ts", 2, "160x120", 2);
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
        {
            StatePoller poller(player);
            ASSERT_TRUE(exportfix::exportFile(player, dir_ + "/" + c.source, target, 60000));
            poller.stop();
            EXPECT_GT(poller.polls.load(), 0);
        }
        EXPECT_EQ(player.outputResult.load(), 0);
        exportfix::finish(player);
        exportfix::expectWholeExport(target, 2);
    }
}

// An export of a looping source (which never ends by itself) stopped from the caller's thread
// while the write thread writes and the poller asks: the stop ends the output, the media thread
// can be joined, and the file left is whole.
TEST_F(MediaPlayerExportConcurrencyTest, StopMidExportFromTheCallerThread) {
    const std::string ts = exportfix::makeClip(dir_, "loop.ts", 2, "160x120", 2);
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
        StatePoller poller(player);
        ASSERT_EQ(player.OpenURL(("file://" + ts).c_str(), 0), 0);
        ASSERT_EQ(player.PostCommand33(1, 0), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.StartTranscode(("file://" + target).c_str(), 0, -1, -1), 0);
        // Two rounds of the source.
        const uintmax_t enough = 2 * std::filesystem::file_size(ts);
        ASSERT_TRUE(exportfix::waitFor(
            [&] {
                std::error_code error;
                const uintmax_t size = std::filesystem::file_size(target, error);
                return !error && size > enough;
            },
            60000));
        EXPECT_EQ(player.ended.load(), 0);
        if (c.allOutputs) {
            ASSERT_EQ(player.StopAllOutputs(), 0);
        } else {
            ASSERT_EQ(player.StopTranscode(), 0);
        }
        EXPECT_TRUE(exportfix::waitFor([&] { return player.ended.load() != 0; }, 60000));
        poller.stop();
        exportfix::finish(player);
        std::string errors;
        std::map<std::string, Probed> streams = exportfix::probe(target, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.count("h264"), 1u);
        EXPECT_GT(streams["h264"].frames, 50);
    }
}

}  // namespace
