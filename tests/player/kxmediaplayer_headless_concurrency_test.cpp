#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxprogramrenderer.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/sound_fixtures.h"
#include "tests/player/window_capture.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// The main road end to end without an X server: a transport stream file through a player with
// every default maker and its real render component, the sound output into SDL's disk driver,
// and an offscreen display in the software display's place that converts every picture it is
// given to BGRA in memory. A caller thread drives the player as the preview window does while
// the media, work, render, component and sound threads run. This program also runs under
// ThreadSanitizer, which sees neither Qt nor the X libraries.
namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;

// What the offscreen displays drew, shared by every display the renderers make.
struct Drawn {
    std::mutex lock;
    std::vector<int64_t> pts;
    std::vector<uint8_t> last;  // the newest picture, BGRA at kWidth x kHeight
    int failed = 0;

    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return pts.size();
    }
};
Drawn* g_drawn = nullptr;

// The software display's part without a window: the same conversion (swscale through the
// display base) into a buffer of its own, on the render component's thread.
class OffscreenDisplay : public KXDisplay {
public:
    int Attach(void* handle) override {
        window = handle;
        return 0;
    }
    int Detach() override { return 0; }
    int Relayout() override { return 0; }
    int Render(KXPlayerFrameSlot* picture) override {
        if (picture == nullptr || picture->frame == nullptr) {
            return 0;
        }
        const AVFrame* frame = picture->frame;
        std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
        const int rc =
            ScaleToPacked(frame->width, frame->height, frame->format, frame->data, frame->linesize,
                          kWidth, kHeight, AV_PIX_FMT_BGRA, bgra.data(), kWidth * 4);
        std::lock_guard<std::mutex> guard(g_drawn->lock);
        if (rc != 0) {
            ++g_drawn->failed;
            return -1;
        }
        g_drawn->pts.push_back(picture->pts);
        g_drawn->last.swap(bgra);
        return 0;
    }
};

KXDisplay* makeOffscreen() {
    return new OffscreenDisplay();
}

class MediaPlayerHeadlessTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = soundfix::useDiskDriver("headless");
        g_drawn = &drawn_;
        KXPlayerSetMakers(nullptr);
        KXRenderComponentSetFactory(nullptr);
        previous_ = KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, makeOffscreen);
    }
    void TearDown() override {
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, previous_);
        g_drawn = nullptr;
    }

    // Colour bars at twice the display's size and a tone, in a transport stream.
    std::string makeClip(int seconds) {
        const std::string size = std::to_string(2 * kWidth) + "x" + std::to_string(2 * kHeight);
        std::vector<std::string> args =
            esfix::pictureAndToneArgs("smptebars=size=" + size + ":rate=25", seconds);
        args.insert(args.end(), {"-f", "mpegts"});
        if (esfix::ffmpegMake(dir_, "clip.ts", args).empty()) {
            return std::string();
        }
        return dir_ + "/clip.ts";
    }

    // The first picture of the file as ffmpeg scales it to the display's size, BGRA.
    std::vector<uint8_t> reference(const std::string& path) {
        const std::string raw = dir_ + "/reference_raw";
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-vf",
             "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight), "-frames:v", "1",
             "-pix_fmt", "bgra", "-f", "rawvideo", raw},
            {}, 30000);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        const std::string bytes = testenv::readFile(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // Samples louder than the noise floor in the disk driver's output file.
    size_t loudSamples() const { return soundfix::loudSamples(dir_); }

    std::string dir_;
    Drawn drawn_;
    KXDisplayMaker previous_ = nullptr;
};

// Stops the player's threads however the test ends.
struct Finisher {
    KXMediaPlayer& player;
    ~Finisher() {
        player.Stop(-1, 0);
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

// What the preview window does on its own thread while a program plays: windows handed over
// again, volume, scale mode, redraws and zoom, and the status and time queries.
void driveLikeTheWindow(KXMediaPlayer& player, void* const* windows, const std::atomic<bool>& done,
                        std::atomic<int>& rounds) {
    const int32_t anyProgram[1] = {-1};
    while (!done.load()) {
        const int n = rounds.load();
        player.SetDisplayWindows(anyProgram, &windows[n % 2], 1);
        player.SetVolume(-1, n % 2 == 0 ? 0.5f : 1.0f);
        player.SetScaleMode(-1, n % 3, 0);
        player.RedrawDisplay(-1);
        player.ZoomDisplayAt(-1, 10, 10, n % 2 == 0 ? 1 : -1);
        player.FitDisplay(-1);
        player.GetPlayerStatus();
        player.GetProgramStatus(-1);
        player.GetVolume(-1);
        player.GetStartTime();
        player.GetEndTime();
        player.GetWindowCount();
        rounds.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The colour bars reach the offscreen display in presentation order and match ffmpeg's picture
// of the same file, and the tone reaches SDL's disk file, while the caller thread drives the
// player.
TEST_F(MediaPlayerHeadlessTest, FileIsShownAndHeardWhileTheWindowDrivesThePlayer) {
    const std::string path = makeClip(6);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> expected = reference(path);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    // Window handles the display only stores; the sound output ignores them.
    int windowA = 0;
    int windowB = 0;
    void* const windows[2] = {&windowA, &windowB};
    const int32_t anyProgram[1] = {-1};

    KXMediaPlayer player;
    Finisher finisher{player};
    ASSERT_EQ(player.CreateOutputStage(2), 0);
    ASSERT_EQ(player.SetDisplayWindows(anyProgram, windows, 1), 0);
    ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 1), 0);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread window([&] { driveLikeTheWindow(player, windows, done, rounds); });
    const bool shown = testenv::eventually([&] { return drawn_.count() >= 25; }, 60000);
    const bool heard = testenv::eventually([&] { return loudSamples() > 1000; }, 60000);
    done = true;
    window.join();
    EXPECT_TRUE(shown) << drawn_.count() << " pictures drawn";
    EXPECT_TRUE(heard) << loudSamples() << " loud samples";
    EXPECT_GT(rounds.load(), 0);

    std::lock_guard<std::mutex> guard(drawn_.lock);
    EXPECT_EQ(drawn_.failed, 0);
    // The window's redraws, zooms and scale changes draw the current picture again.
    for (size_t i = 1; i < drawn_.pts.size(); ++i) {
        EXPECT_LE(drawn_.pts[i - 1], drawn_.pts[i]) << i;
    }
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(drawn_.last, expected, channel), 16.0)
            << "channel " << channel;
    }
}

// A player destroyed while it plays, three times over: its own thread stops, and the render
// component, the displays and the sound output go with the player while the decoders and SDL's
// thread still deliver. Nothing is drawn once the player is gone.
TEST_F(MediaPlayerHeadlessTest, DestroyedWhilePlaying) {
    const std::string path = makeClip(6);
    ASSERT_FALSE(path.empty());
    int window = 0;
    void* const windows[1] = {&window};
    const int32_t anyProgram[1] = {-1};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t before = drawn_.count();
        {
            KXMediaPlayer player;
            ASSERT_EQ(player.CreateOutputStage(2), 0);
            ASSERT_EQ(player.SetDisplayWindows(anyProgram, windows, 1), 0);
            ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 1), 0);
            ASSERT_EQ(player.Start(), 0);
            ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
            EXPECT_TRUE(testenv::eventually([&] { return drawn_.count() >= before + 10; }, 60000));
            player.KXPlayerCondThread::Stop();
            player.Join();
        }
        const size_t gone = drawn_.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(gone, drawn_.count());
    }
}

}  // namespace
