#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/scripted_component.h"
#include "tests/support/eventually.h"
#include "util/base/kxwclock.h"

// A live H.264 + PCMA stream from GStreamer's RTSP server through a player with the real makers:
// the RTSP source fills the programs' packet queues itself (no demultiplexer), and the render
// engine's pictures reach a scripted render component.
namespace {

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

// GStreamer's RTSP server on loopback; its port, or 0 when it did not start.
int startGst(peers::Process* gst, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {peers::python(), "-u",
                                     peers::scriptDir() + "/gst_rtsp_peer.py"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!gst->start(args) || !gst->waitForOutput("PORT ", 60000) ||
        !gst->waitForOutput("\n", 1000)) {
        return 0;
    }
    const std::string text = gst->output();
    return std::atoi(text.c_str() + text.find("PORT ") + 5);
}

// A player with the real makers whose pictures reach a scripted component.
struct LivePlayer {
    KXMediaPlayer player;
    renderfix::ScriptedComponent* component = nullptr;

    bool start(const std::string& url) {
        if (player.CreateOutputStage(2) != 0) {
            return false;
        }
        component = g_component;
        return component != nullptr && player.OpenURL(url.c_str(), 0) == 0 && player.Start() == 0 &&
               player.Start(-1, 0, -1, 1, 1) == 0;
    }
    // Whether a picture came within `ms`.
    bool shows(uint64_t ms) {
        const uint64_t started = KXWGetTickCount();
        while (KXWGetTickCount() - started < ms) {
            if (!component->pictures().empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !component->pictures().empty();
    }
    ~LivePlayer() {
        player.Stop(-1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
};

class MediaPlayerRtspRenderPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
    }
    void TearDown() override {
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
    }
    KXRenderComponentFactory previous_ = nullptr;
};

// Decoded pictures of the stream's size reach the component within 5 s of the start.
TEST_F(MediaPlayerRtspRenderPeerTest, LiveStreamPicturesWithinFiveSeconds) {
    peers::Process gst;
    const int port = startGst(&gst, {"--width", "352", "--height", "288"});
    ASSERT_GT(port, 0);
    LivePlayer live;
    ASSERT_TRUE(live.start("rtsp://127.0.0.1:" + std::to_string(port) + "/live"));
    EXPECT_TRUE(live.shows(5000)) << "no picture within 5 s";
    for (const auto& p : live.component->pictures()) {
        EXPECT_EQ(p.width, 352);
        EXPECT_EQ(p.height, 288);
    }
}

// One shared H.265 stream whose encoder writes CRA key pictures after its first IDR, and whose
// payloader repeats the parameter sets in the stream only before IDR pictures: a viewer who
// joins after that IDR starts from the description's parameter sets and the next CRA.
TEST_F(MediaPlayerRtspRenderPeerTest, LateViewerOfASharedH265StreamSeesPictures) {
    peers::Process gst;
    const int port =
        startGst(&gst, {"--codec", "h265", "--width", "320", "--height", "240", "--shared"});
    ASSERT_GT(port, 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    LivePlayer first;
    ASSERT_TRUE(first.start(url));
    ASSERT_TRUE(first.shows(10000));
    // Well past the stream's first IDR picture: the first viewer has shown two of the peer's
    // key intervals (25 pictures each), so a CRA has come after it.
    ASSERT_TRUE(testenv::eventually([&] { return first.component->pictures().size() >= 50; }))
        << first.component->pictures().size() << " pictures";
    LivePlayer late;
    ASSERT_TRUE(late.start(url));
    EXPECT_TRUE(late.shows(10000)) << "the late viewer showed no picture within 10 s";
    for (const auto& p : late.component->pictures()) {
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
    }
}

}  // namespace
