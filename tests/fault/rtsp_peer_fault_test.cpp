// RTSP servers killed (SIGKILL) under players that show their live streams: four players, two
// on each of two GStreamer RTSP servers. Killing one server ends its two players' streams with
// a reported end within the RTSP client's response timeout (and a margin), while the players
// of the other server keep showing new pictures; the killed server, started again, plays to the
// next player started on it.

#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "net/rtsp/kxrtspclient.h"
#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "support/eventually.h"
#include "tests/player/scripted_component.h"

namespace {

// A player that noticed its stream's end: the server's close, an end of program or an error.
constexpr uint32_t kNotificationReply = 16;
constexpr int32_t kRestartProgramNotice = 27;
// Margin past the client's response timeout on a machine loaded by other tests.
constexpr int kMarginMs = 5000;

renderfix::ScriptedComponent* g_component = nullptr;

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    return g_component = new renderfix::ScriptedComponent(a, b);
}

class WatchedPlayer : public KXMediaPlayer {
public:
    std::atomic<bool> ended{false};
    std::atomic<int32_t> error{0};

protected:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        if (reply.id == kNotificationReply && reply.param == kRestartProgramNotice) {
            ended = true;
        }
    }
};

int onEvent(unsigned code, unsigned program, KXMediaPlayer* base, void*) {
    auto* player = static_cast<WatchedPlayer*>(base);
    if (code == kKXEventPlayerStatus && player->GetPlayerError() != 0) {
        player->error = player->GetPlayerError();
        player->ended = true;
    } else if (code == kKXEventProgramStatus) {
        const int32_t status = player->GetProgramStatus(static_cast<int32_t>(program));
        if (status == kKXProgramFinished || status == kKXProgramClosed) {
            player->ended = true;
        }
    }
    return 0;
}

// One player with the real makers and decoders, its pictures counted by a scripted component.
class Viewer {
public:
    Viewer() {
        player_.SetEventCallback(onEvent);
        ok_ = player_.CreateOutputStage(2) == 0 && g_component != nullptr;
        component_ = g_component;
    }
    ~Viewer() { stop(); }
    bool play(const std::string& url) {
        player_.ended = false;
        player_.error = 0;
        stopped_ = false;
        return ok_ && player_.OpenURL(url.c_str(), 0) == 0 && player_.Start() == 0 &&
               player_.Start(-1, 0, -1, 1, 1) == 0;
    }
    void stop() {
        if (!stopped_) {
            stopped_ = true;
            player_.Stop(-1, 0);
            player_.KXPlayerCondThread::Stop();
            player_.Join();
        }
    }
    size_t pictures() { return component_ != nullptr ? component_->pictures().size() : 0; }
    bool ended() const { return player_.ended.load(); }

private:
    WatchedPlayer player_;
    renderfix::ScriptedComponent* component_ = nullptr;
    bool ok_ = false;
    bool stopped_ = false;
};

// A GStreamer RTSP server with a live test stream.
class RtspServer {
public:
    bool start() {
        process_ = std::make_unique<peers::Process>();
        if (!process_->start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py",
                              "--lifetime", "300"}) ||
            !process_->waitForOutput("PORT ", 60000) || !process_->waitForOutput("\n", 1000)) {
            return false;
        }
        const std::string text = process_->output();
        port_ = std::atoi(text.c_str() + text.find("PORT ") + 5);
        return port_ > 0;
    }
    bool kill() {
        const pid_t pid = process_->pid();
        if (pid <= 0 || ::kill(-pid, SIGKILL) != 0) {
            return false;
        }
        process_->wait(5000);
        return !process_->running();
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }

private:
    std::unique_ptr<peers::Process> process_;
    int port_ = 0;
};

class RtspPeerFault : public testing::Test {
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

TEST_F(RtspPeerFault, KilledServerEndsItsPlayersAndSparesTheOthers) {
    std::array<RtspServer, 2> servers;
    ASSERT_TRUE(servers[0].start());
    ASSERT_TRUE(servers[1].start());
    std::array<std::unique_ptr<Viewer>, 4> viewers;
    for (size_t i = 0; i < viewers.size(); ++i) {
        viewers[i] = std::make_unique<Viewer>();
        ASSERT_TRUE(viewers[i]->play(servers[i % 2].url())) << i;
    }
    for (size_t i = 0; i < viewers.size(); ++i) {
        EXPECT_TRUE(testenv::eventually([&] { return viewers[i]->pictures() > 0; }, 30000))
            << "player " << i << " showed nothing";
    }

    // Server 0 serves players 0 and 2.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(servers[0].kill());
    for (size_t i : {0u, 2u}) {
        EXPECT_TRUE(testenv::eventually([&] { return viewers[i]->ended(); },
                                        kRtspResponseTimeoutMs + kMarginMs))
            << "player " << i << " reported no end of its stream";
    }
    const auto reported = std::chrono::steady_clock::now() - killed;
    std::printf("ends reported %lld ms after the kill\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(reported).count()));
    // The other server's players go on: new pictures keep reaching their components.
    for (size_t i : {1u, 3u}) {
        EXPECT_FALSE(viewers[i]->ended()) << i;
        const size_t before = viewers[i]->pictures();
        EXPECT_TRUE(
            testenv::eventually([&] { return viewers[i]->pictures() > before + 10; }, 30000))
            << "player " << i << " stopped showing pictures";
    }

    // The server back (on a new port): a player started on it plays, beside the two others.
    ASSERT_TRUE(servers[0].start());
    viewers[0].reset();
    viewers[0] = std::make_unique<Viewer>();
    ASSERT_TRUE(viewers[0]->play(servers[0].url()));
    EXPECT_TRUE(testenv::eventually([&] { return viewers[0]->pictures() > 10; }, 30000))
        << "no pictures after the restart";
    EXPECT_FALSE(viewers[0]->ended());
}

}  // namespace
