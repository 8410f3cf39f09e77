#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/scripted_component.h"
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

// Decoded pictures of the stream's size reach the component within 5 s of the start.
TEST(MediaPlayerRtspRenderPeerTest, LiveStreamPicturesWithinFiveSeconds) {
    peers::Process gst;
    ASSERT_TRUE(gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py",
                           "--width", "352", "--height", "288"}));
    ASSERT_TRUE(gst.waitForOutput("PORT ", 60000));
    ASSERT_TRUE(gst.waitForOutput("\n", 1000));
    const std::string text = gst.output();
    const int port = std::atoi(text.c_str() + text.find("PORT ") + 5);
    ASSERT_GT(port, 0);

    KXPlayerSetMakers(nullptr);
    KXRenderComponentFactory previous = KXRenderComponentSetFactory(makeComponent);
    {
        KXMediaPlayer player;
        ASSERT_EQ(player.CreateOutputStage(2), 0);
        renderfix::ScriptedComponent* component = g_component;
        ASSERT_NE(component, nullptr);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
        ASSERT_EQ(player.OpenURL(url.c_str(), 0), 0);
        ASSERT_EQ(player.Start(), 0);
        const uint64_t started = KXWGetTickCount();
        ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
        bool shown = false;
        while (!shown && KXWGetTickCount() - started < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shown = !component->pictures().empty();
        }
        EXPECT_TRUE(shown) << "no picture within 5 s";
        const auto pictures = component->pictures();
        for (const auto& p : pictures) {
            EXPECT_EQ(p.width, 352);
            EXPECT_EQ(p.height, 288);
        }
        player.Stop(-1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
    KXRenderComponentSetFactory(previous);
    g_component = nullptr;
}

}  // namespace
