#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "player/container/kx_ts_demux.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "tests/player/export_fixtures.h"
#include "tests/player/ts_fixtures.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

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
        exportfix::expectWholeExport(target, 2, dir_ + "/" + c.source);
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

// The two halves of a TS to TS export on their own threads, without the player around them:
// the reader fills the frame queues (assembling each PES in the queue's newest frame, splitting
// off parameter sets) while the writer takes frames and pops them. The writer must only read
// frames the reader has finished; under ThreadSanitizer any look at one still being assembled
// is a report. Once the reader has finished, every picture and sound frame of the clip reaches
// the written stream.
TEST_F(MediaPlayerExportConcurrencyTest, ReaderAndWriterHalvesOnTwoThreads) {
    const std::string ts = exportfix::makeClip(dir_, "halves.ts", 2, "160x120", 2);
    ASSERT_FALSE(ts.empty());
    const std::string bytes = testenv::readFile(ts);
    MBUFFERSYS input;
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 1, &input);
    MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &input);
    tsfix::TsWriterRig rig(3, 0x1B, 0x0F);
    KXTSDemuxContext demux;
    kx_ts_demux_init(&demux);
    kx_ts_demux_set_input(&input, &demux);
    kx_ts_demux_set_split_mode(1, &demux);
    kx_ts_demux_set_key_detection(1, &demux);
    kx_ts_demux_set_end_of_input(&demux);

    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        bool attached = false;
        for (int i = 0; i < 10000000; ++i) {
            const int32_t r = kx_ts_demux_read_packet(&demux);
            if (r == 3 && !attached && demux.slots[0].inUse) {
                kx_ts_demux_set_queues(&rig.video, &rig.audio, 0, &demux);
                attached = true;
            } else if (r == -2) {
                std::this_thread::yield();  // a queue is full: the writer makes room
            } else if (r == -1 && MBUFFERSYSBufferDataSize(&input) == 0) {
                break;
            }
        }
        readerDone = true;
    });
    // The writer's thread: frames out, packets counted per PID.
    std::map<int, int> starts;  // PES starts per PID
    auto writeOne = [&]() {
        const int32_t r = kx_ts_mux_write_packet(&rig.mux);
        if (r == 1) {
            MBUFFERPop(&rig.audio);
        } else if (r == 2) {
            MBUFFERPop(&rig.video);
        }
        while (MBUFFERSYSBufferDataSize(&rig.ring) >= 188) {
            tsfix::Packet p;
            MBUFFERSYSBufferRead(p.data(), 188, &rig.ring);
            if ((p[1] & 0x40) != 0) {
                ++starts[((p[1] & 0x1F) << 8) | p[2]];
            }
        }
        return r;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool last = readerDone.load();
        if (writeOne() < 0) {
            if (last && MBUFFERCount(&rig.video) <= 1 && MBUFFERCount(&rig.audio) <= 1) {
                break;
            }
            std::this_thread::yield();
        }
    }
    reader.join();
    // While the reader ran, each queue's newest frame stayed. It has finished its last frame
    // now: the drain writes those too.
    EXPECT_EQ(MBUFFERCount(&rig.video), 1);
    EXPECT_EQ(MBUFFERCount(&rig.audio), 1);
    kx_ts_mux_set_draining(1, &rig.mux);
    for (int i = 0; i < 100000 && writeOne() >= 0; ++i) {
    }
    MBUFFERSYSBufferReset(1, &input);
    // Our writer puts video on PID 0x45 and sound on 0x44: every picture, and every sound frame
    // from the first picture on. The sound frame just before the first picture is written too
    // when the writer takes it while that picture is still being assembled (its time not known
    // yet), which depends on the two threads' timing.
    EXPECT_EQ(MBUFFERCount(&rig.video), 0);
    EXPECT_EQ(MBUFFERCount(&rig.audio), 0);
    EXPECT_EQ(starts[0x45], 50);
    const int fromFirstPicture = exportfix::soundFramesFromFirstPicture(ts);
    EXPECT_GE(starts[0x44], fromFirstPicture);
    EXPECT_LE(starts[0x44], fromFirstPicture + 1);
}

}  // namespace
