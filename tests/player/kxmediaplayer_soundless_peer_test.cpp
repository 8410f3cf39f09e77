#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxprogramrenderer.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

// A machine whose sound system starts but whose device refuses every output buffer (a desktop
// without a sound card): a transport stream file with pictures and sound plays through a player
// with every default maker and its real render component. SDL's disk driver into a folder that
// does not exist stands for the refusing device: SDL starts, the device open fails.
namespace {

// Pictures the display was given, counted on the render component's thread.
struct Drawn {
    std::mutex lock;
    std::vector<int64_t> pts;

    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return pts.size();
    }
};
Drawn* g_drawn = nullptr;

class CountingDisplay : public KXDisplay {
public:
    int Attach(void* handle) override {
        window = handle;
        return 0;
    }
    int Detach() override { return 0; }
    int Relayout() override { return 0; }
    int Render(KXPlayerFrameSlot* picture) override {
        if (picture != nullptr && g_drawn != nullptr) {
            std::lock_guard<std::mutex> guard(g_drawn->lock);
            g_drawn->pts.push_back(picture->pts);
        }
        return 0;
    }
};

KXDisplay* makeCounting() {
    return new CountingDisplay();
}

class MediaPlayerSoundlessTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("soundless");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ + "/missing/out_raw").c_str(), 1);
        g_drawn = &drawn_;
        KXPlayerSetMakers(nullptr);
        KXRenderComponentSetFactory(nullptr);
        previous_ = KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, makeCounting);
    }
    void TearDown() override {
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, previous_);
        g_drawn = nullptr;
    }

    std::string dir_;
    Drawn drawn_;
    KXDisplayMaker previous_ = nullptr;
};

struct Finisher {
    KXMediaPlayer& player;
    ~Finisher() {
        player.Stop(-1, 0);
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

// Every picture of the clip is shown, at its pace, though no sound can be played: the sound
// frames are let go instead of piling up in the audio queue and holding the pictures back (the
// player then stopped after its first pictures). The missing buffer is said once, not once per
// sound frame.
TEST_F(MediaPlayerSoundlessTest, PicturesKeepComingWithoutASoundBuffer) {
    constexpr int kSeconds = 6;
    constexpr size_t kPictures = kSeconds * 25;
    std::vector<std::string> args =
        esfix::pictureAndToneArgs("testsrc=size=160x120:rate=25", kSeconds);
    args.insert(args.end(), {"-f", "mpegts"});
    ASSERT_FALSE(esfix::ffmpegMake(dir_, "clip.ts", args).empty());
    const std::string path = dir_ + "/clip.ts";
    int window = 0;
    void* const windows[1] = {&window};
    const int32_t anyProgram[1] = {-1};
    testenv::LogCapture log;
    {
        KXMediaPlayer player;
        Finisher finisher{player};
        ASSERT_EQ(player.CreateOutputStage(2), 0);
        ASSERT_EQ(player.SetDisplayWindows(anyProgram, windows, 1), 0);
        ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 1), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
        EXPECT_TRUE(testenv::eventually([&] { return drawn_.count() >= kPictures; }))
            << drawn_.count() << " of " << kPictures << " pictures shown";
    }
    EXPECT_EQ(log.count("CreateSoundBuffer failed"), 1u) << log.text();
    EXPECT_EQ(log.count("no sound buffer, the program plays without sound"), 1u) << log.text();
    std::lock_guard<std::mutex> guard(drawn_.lock);
    for (size_t i = 1; i < drawn_.pts.size(); ++i) {
        EXPECT_LT(drawn_.pts[i - 1], drawn_.pts[i]) << i;
    }
}

}  // namespace
