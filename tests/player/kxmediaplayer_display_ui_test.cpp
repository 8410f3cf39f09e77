#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "peers/process.h"
#include "platform/media/videowindow.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/sound_fixtures.h"
#include "tests/player/window_capture.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwclock.h"

// The main road end to end: a camera's RTSP stream from GStreamer's RTSP server, or an H.264 +
// AAC transport stream file, through a player with every default maker, its render component,
// the software display in an X window and the sound output into SDL's disk driver.
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

class MediaPlayerDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = soundfix::useDiskDriver("display");
        // The captures are also kept as PNG files to be looked at.
        std::error_code error;
        std::filesystem::create_directories(ZORVA_TEST_SHOTS_DIR, error);
        ASSERT_EQ(window_.create(kWidth, kHeight), 0) << "no X display";
    }

    int startServer(const std::string& pattern) {
        if (!gst_.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py", "--width",
                         std::to_string(kWidth), "--height", std::to_string(kHeight), "--pattern",
                         pattern})) {
            return -1;
        }
        if (!gst_.waitForOutput("PORT ", 60000) || !gst_.waitForOutput("\n", 1000)) {
            return -1;
        }
        const std::string text = gst_.output();
        return std::atoi(text.c_str() + text.find("PORT ") + 5);
    }

    std::vector<uint8_t> runToBgra(std::vector<std::string> argv, const std::string& raw) {
        argv.insert(argv.end(), {"-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", raw});
        const testenv::ProcessResult result = testenv::runProcess(argv, {}, 30000);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string bytes = testenv::readFile(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    std::vector<uint8_t> capture(const std::string& tag) {
        return windowcapture::grab(window_.handle(), kWidth, kHeight, dir_ + "/" + tag + "_raw",
                                   std::string(ZORVA_TEST_SHOTS_DIR) + "/player_" + tag + ".png");
    }

    // Captures the window until the capture is what `wanted` looks for, at most limitMs (the
    // window shows a new picture some time after it was decoded, later on a loaded machine);
    // the last capture.
    template <typename Wanted>
    std::vector<uint8_t> captureUntil(const std::string& tag, Wanted wanted,
                                      uint64_t limitMs = 30000) {
        std::vector<uint8_t> shot;
        testenv::eventually(
            [&] {
                shot = capture(tag);
                return wanted(shot);
            },
            limitMs);
        return shot;
    }

    // Within 16 of the reference on each colour channel.
    static bool nearPicture(const std::vector<uint8_t>& shot,
                            const std::vector<uint8_t>& reference) {
        for (int channel = 0; channel < 3; ++channel) {
            if (windowcapture::meanDifference(shot, reference, channel) >= 16.0) {
                return false;
            }
        }
        return true;
    }

    static bool anyLight(const std::vector<uint8_t>& bgra) {
        for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
            if (bgra[i] + bgra[i + 1] + bgra[i + 2] > 60) {
                return true;
            }
        }
        return false;
    }

    // Plays the URL into the window; true once the window shows a picture within the limit.
    bool play(KXMediaPlayer* player, const std::string& url, uint64_t limitMs = 5000,
              int32_t format = 0) {
        if (player->CreateOutputStage(2) != 0) {
            return false;
        }
        const int32_t ids[1] = {-1};
        void* handles[1] = {window_.handle()};
        player->SetDisplayWindows(ids, handles, 1);
        if (player->OpenURL(url.c_str(), format) != 0 || player->Start() != 0) {
            return false;
        }
        const uint64_t started = KXWGetTickCount();
        if (player->Start(-1, 0, -1, 1, 1) != 0) {
            return false;
        }
        while (KXWGetTickCount() - started < limitMs) {
            if (anyLight(capture("wait"))) {
                shownAfterMs_ = KXWGetTickCount() - started;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A transport stream file of H.264 pictures of the pattern at twice the window size and an
    // AAC tone; 20 s, so that no test reaches its end. Empty when ffmpeg fails.
    std::string makeClip(const std::string& pattern) {
        const std::string size = std::to_string(2 * kWidth) + "x" + std::to_string(2 * kHeight);
        if (esfix::ffmpegMake(
                dir_, "clip.ts",
                {"-f",      "lavfi",     "-i",       pattern + "=size=" + size + ":rate=25",
                 "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=8000",
                 "-t",      "20",        "-c:v",     "libx264",
                 "-preset", "ultrafast", "-bf",      "0",
                 "-g",      "25",        "-pix_fmt", "yuv420p",
                 "-c:a",    "aac",       "-b:a",     "32k",
                 "-f",      "mpegts"})
                .empty()) {
            return std::string();
        }
        return dir_ + "/clip.ts";
    }

    // Samples louder than the noise floor in the disk driver's output file.
    size_t loudSamples() const { return soundfix::loudSamples(dir_); }

    std::string dir_;
    platform::VideoWindow window_;
    peers::Process gst_;
    uint64_t shownAfterMs_ = 0;
};

// Stops the player's threads however the test ends.
struct Finisher {
    KXMediaPlayer* player;
    ~Finisher() {
        player->Stop(-1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        player->KXPlayerCondThread::Stop();
        player->Join();
    }
};

TEST_F(MediaPlayerDisplayTest, RtspStreamIsShownInTheWindowAndHeard) {
    // The colour bars reach the window within 5 s and match the server's own source picture; the
    // sound reaches the disk file. The reference is not taken from the stream by ffmpeg: the
    // server repeats its parameter sets before every slice of a key picture, and ffmpeg's RTSP
    // reader then decodes the first slice alone.
    const int port = startServer("smpte");
    ASSERT_GT(port, 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    {
        KXMediaPlayer player;
        Finisher finisher{&player};
        ASSERT_TRUE(play(&player, url)) << "no picture within 5 s";
        std::printf("first picture in the window after %llu ms\n",
                    static_cast<unsigned long long>(shownAfterMs_));
        const std::string raw = dir_ + "/reference_raw";
        const testenv::ProcessResult made = testenv::runProcess(
            {"gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte", "num-buffers=1", "!",
             "video/x-raw,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                 ",format=BGRA",
             "!", "filesink", "location=" + raw},
            {}, 30000);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string bytes = testenv::readFile(raw);
        const std::vector<uint8_t> reference(bytes.begin(), bytes.end());
        ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth) * kHeight * 4);
        const std::vector<uint8_t> shot = captureUntil(
            "smpte", [&](const std::vector<uint8_t>& s) { return nearPicture(s, reference); });
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_LT(windowcapture::meanDifference(shot, reference, channel), 16.0)
                << "channel " << channel;
        }
    }
    EXPECT_GT(loudSamples(), 1000u);
}

TEST_F(MediaPlayerDisplayTest, MovingPictureChangesInTheWindow) {
    // With the moving ball a later capture differs from the first.
    const int port = startServer("ball");
    ASSERT_GT(port, 0);
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    KXMediaPlayer player;
    Finisher finisher{&player};
    // The 5-s bound is the colour-bar case's; here the pictures only have to move.
    ASSERT_TRUE(play(&player, "rtsp://127.0.0.1:" + std::to_string(port) + "/live", 15000));
    std::printf("first picture in the window after %llu ms\n",
                static_cast<unsigned long long>(shownAfterMs_));
    const std::vector<uint8_t> first = capture("ball1");
    const std::vector<uint8_t> second =
        captureUntil("ball2", [&](const std::vector<uint8_t>& s) { return s != first; });
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
}

TEST_F(MediaPlayerDisplayTest, TransportStreamFileIsShownInTheWindowAndHeard) {
    // Through the file source and the transport stream demultiplexer: the colour bars reach the
    // window within 5 s and match a frame ffmpeg takes from the same file at the window size;
    // the tone reaches the disk file.
    const std::string path = makeClip("smptebars");
    ASSERT_FALSE(path.empty());
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    {
        KXMediaPlayer player;
        Finisher finisher{&player};
        ASSERT_TRUE(play(&player, "file://" + path, 5000, 1)) << "no picture within 5 s";
        std::printf("first picture in the window after %llu ms\n",
                    static_cast<unsigned long long>(shownAfterMs_));
        const std::vector<uint8_t> reference =
            runToBgra({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-vf",
                       "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight)},
                      dir_ + "/reference_raw");
        const std::vector<uint8_t> shot = captureUntil(
            "file_smpte", [&](const std::vector<uint8_t>& s) { return nearPicture(s, reference); });
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_LT(windowcapture::meanDifference(shot, reference, channel), 16.0)
                << "channel " << channel;
        }
    }
    EXPECT_GT(loudSamples(), 1000u);
}

TEST_F(MediaPlayerDisplayTest, FileEndLeavesItsLastPictureInTheWindow) {
    // Two seconds of colour bars whose last picture alone is red: once the file has played to
    // its end, the window holds that last picture, not the one before it.
    const std::string size = std::to_string(2 * kWidth) + "x" + std::to_string(2 * kHeight);
    const std::string bars = "smptebars=size=" + size + ":rate=25:duration=1.96[a];";
    const std::string red = "color=c=red:size=" + size + ":rate=25:duration=0.04[b];";
    ASSERT_FALSE(esfix::ffmpegMake(
                     dir_, "end.ts",
                     {"-f",      "lavfi",     "-i",       bars + red + "[a][b]concat[out0]",
                      "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=8000",
                      "-t",      "2",         "-c:v",     "libx264",
                      "-preset", "ultrafast", "-bf",      "0",
                      "-g",      "25",        "-pix_fmt", "yuv420p",
                      "-c:a",    "aac",       "-b:a",     "32k",
                      "-f",      "mpegts"})
                     .empty());
    const std::string path = dir_ + "/end.ts";
    auto pictureAt = [&](int n) {
        return runToBgra({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-vf",
                          "select=eq(n\\," + std::to_string(n) +
                              "),scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight)},
                         dir_ + "/picture" + std::to_string(n) + "_raw");
    };
    const std::vector<uint8_t> last = pictureAt(49);
    const std::vector<uint8_t> beforeLast = pictureAt(48);
    ASSERT_GT(windowcapture::meanDifference(last, beforeLast, 1), 16.0)
        << "the last picture must differ from the one before it";
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    KXMediaPlayer player;
    Finisher finisher{&player};
    ASSERT_TRUE(play(&player, "file://" + path, 5000, 1)) << "no picture within 5 s";
    // The file lasts 2 s; its end is awaited for longer (each capture takes a while too).
    const std::vector<uint8_t> shot = captureUntil(
        "file_end", [&](const std::vector<uint8_t>& s) { return nearPicture(s, last); });
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shot, last, channel), 16.0)
            << "channel " << channel;
    }
}

TEST_F(MediaPlayerDisplayTest, MovingFilePictureChangesInTheWindow) {
    // The test pattern's counter and moving gradient: a later capture differs from the first.
    const std::string path = makeClip("testsrc");
    ASSERT_FALSE(path.empty());
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    KXMediaPlayer player;
    Finisher finisher{&player};
    ASSERT_TRUE(play(&player, "file://" + path, 5000, 1)) << "no picture within 5 s";
    const std::vector<uint8_t> first = capture("file_testsrc1");
    const std::vector<uint8_t> second =
        captureUntil("file_testsrc2", [&](const std::vector<uint8_t>& s) { return s != first; });
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
}

}  // namespace
