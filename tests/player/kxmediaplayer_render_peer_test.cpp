#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/scripted_component.h"

// The whole render road through a player with the real makers: a file source, the transport
// stream demultiplexer, the render engine and its programs, and a scripted render component in
// place of the displays and the sound output.
namespace {

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = testenv::runProcess(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// A component that notes clock queries arriving once its destruction began; it keeps itself
// alive a while so that a late query is counted instead of reading freed memory.
std::atomic<bool> g_leaving{false};
std::atomic<int> g_queriesWhileLeaving{0};

class LeavingComponent : public renderfix::ScriptedComponent {
public:
    using renderfix::ScriptedComponent::ScriptedComponent;
    ~LeavingComponent() override {
        g_leaving.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    int GetRenderState(int32_t program, void* record) override {
        if (g_leaving.load()) {
            g_queriesWhileLeaving.fetch_add(1);
        }
        return renderfix::ScriptedComponent::GetRenderState(program, record);
    }
};

KXRenderComponentBase* makeLeavingComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                            KXPlayerMsgQueue*, KXPlayerMsgQueue*) {
    LeavingComponent* component = new LeavingComponent(a, b);
    g_component = component;
    return component;
}

class MediaPlayerRenderPeerTest : public testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
        dir_ = testenv::makeTempDir("playback");
    }
    void TearDown() override {
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
    }
    // Polls until the predicate holds or the time is up.
    template <typename Pred>
    bool waitFor(Pred pred, int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    void finish(KXMediaPlayer& player) {
        player.Stop(-1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.KXPlayerCondThread::Stop();
        player.Join();
    }

    KXRenderComponentFactory previous_ = nullptr;
    std::string dir_;
};

// An H.264 + AAC transport stream file: every picture reaches the component once, in pts order,
// and so does every sound frame, the last of each too (the file's end drains the render engine).
// Silence the player puts in where sound runs short is not sound of the file and is not counted.
TEST_F(MediaPlayerRenderPeerTest, TransportStreamFilePlaysEveryFrame) {
    const std::string ts = esfix::ffmpegMake(
        dir_, "clip.ts", {"-f",      "lavfi",     "-i",       "testsrc=size=320x240:rate=25",
                          "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=8000",
                          "-t",      "2",         "-c:v",     "libx264",
                          "-preset", "ultrafast", "-bf",      "0",
                          "-g",      "25",        "-pix_fmt", "yuv420p",
                          "-c:a",    "aac",       "-b:a",     "32k",
                          "-f",      "mpegts"});
    ASSERT_FALSE(ts.empty());
    const std::string path = dir_ + "/clip.ts";
    const int pictures =
        std::stoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", path}));
    const int sounds = std::stoi(probe({"-count_frames", "-select_streams", "a:0", "-show_entries",
                                        "stream=nb_read_frames", "-of", "csv=p=0", path}));
    KXMediaPlayer player;
    ASSERT_EQ(player.CreateOutputStage(2), 0);
    ASSERT_NE(g_component, nullptr);
    renderfix::ScriptedComponent* component = g_component;
    ASSERT_EQ(player.OpenURL(("file://" + path).c_str(), 1), 0);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            return static_cast<int>(component->pictures().size()) >= pictures &&
                   static_cast<int>(component->sounds().size()) - component->silentSounds() >=
                       sounds;
        },
        15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<renderfix::ScriptedComponent::Shown> shown = component->pictures();
    const std::vector<int64_t> played = component->sounds();
    const int silent = component->silentSounds();
    finish(player);
    ASSERT_EQ(static_cast<int>(shown.size()), pictures);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(shown[i - 1].pts, shown[i].pts) << i;
        EXPECT_EQ(shown[i].width, 320);
        EXPECT_EQ(shown[i].height, 240);
    }
    EXPECT_EQ(std::set<int64_t>(played.begin(), played.end()).size(), played.size());
    EXPECT_EQ(static_cast<int>(played.size()) - silent, sounds) << silent << " silent";
}

// A player destroyed while it plays: the render engine's thread stops before the component
// goes, so no clock query reaches a component being destroyed.
TEST_F(MediaPlayerRenderPeerTest, DestroyedWhilePlayingAsksNoClockOfAGoneComponent) {
    const std::string ts = esfix::ffmpegMake(
        dir_, "clip.ts", {"-f",       "lavfi",     "-i",   "testsrc=size=320x240:rate=25",
                          "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=8000",
                          "-t",       "10",        "-c:v", "libx264",
                          "-preset",  "ultrafast", "-bf",  "0",
                          "-pix_fmt", "yuv420p",   "-c:a", "aac",
                          "-f",       "mpegts"});
    ASSERT_FALSE(ts.empty());
    KXRenderComponentSetFactory(makeLeavingComponent);
    g_leaving.store(false);
    g_queriesWhileLeaving.store(0);
    {
        KXMediaPlayer player;
        ASSERT_EQ(player.CreateOutputStage(2), 0);
        ASSERT_NE(g_component, nullptr);
        renderfix::ScriptedComponent* component = g_component;
        ASSERT_EQ(player.OpenURL(("file://" + dir_ + "/clip.ts").c_str(), 1), 0);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
        ASSERT_TRUE(waitFor([&] { return component->pictures().size() >= 10; }, 15000));
        // Playing: the render engine asks the component for its clock on every pass. The
        // player's own thread stops; the engine's threads go with the player.
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
    EXPECT_TRUE(g_leaving.load());
    EXPECT_EQ(g_queriesWhileLeaving.load(), 0);
}

}  // namespace
