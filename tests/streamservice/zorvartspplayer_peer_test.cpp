// The RTSP player against GStreamer's RTSP server with basic authentication: the server's URL
// carries the credentials, the player opens it without them and hands them to the engine's
// RTSP source, the server accepts them and pictures arrive; the stop deletes the session. A
// download gets its channel and URL from the management peer and is checked with ffprobe.

#include "streamservice/zorvartspplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "log_capture.h"
#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "rtsp_player_fakes.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/player/scripted_component.h"
#include "util/base/kxwclock.h"

namespace {

// The player deletes its render component with its engine when a stream ends by itself: the
// test reads the component only under this lock, which the component's destructor takes.
std::mutex g_lock;
renderfix::ScriptedComponent* g_component = nullptr;

class GuardedComponent : public renderfix::ScriptedComponent {
public:
    using renderfix::ScriptedComponent::ScriptedComponent;
    ~GuardedComponent() override {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_component == this) {
            g_component = nullptr;
        }
    }
};

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    auto* component = new GuardedComponent(a, b);
    std::lock_guard<std::mutex> guard(g_lock);
    g_component = component;
    return component;
}

int startPeer(peers::Process* gst, const std::string& user, const std::string& password) {
    if (!gst->start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py", "--auth",
                     "basic", "--user", user, "--password", password})) {
        return -1;
    }
    if (!gst->waitForOutput("PORT ", 60000) || !gst->waitForOutput("\n", 1000)) {
        return -1;
    }
    const std::string text = gst->output();
    return std::atoi(text.c_str() + text.find("PORT ") + 5);
}

class RtspPlayerPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, CommConfigLoadFromText(&schema_, commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        comm_ = std::make_unique<rtspfake::ScriptedComm>(&schema_);
        comm_->autoReply.store(true);
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 64, 64, &replies_));
        KXPlayerSetMakers(nullptr);
        previous_ = KXRenderComponentSetFactory(makeComponent);
    }
    void TearDown() override {
        KXRenderComponentSetFactory(previous_);
        g_component = nullptr;
        comm_.reset();
        KXWMsgQueueDestroy(&replies_);
    }
    // Waits (bounded) for a picture at the render component; false when none came.
    static bool waitForPicture(int limitMs) {
        const uint64_t start = KXWGetTickCount();
        while (KXWGetTickCount() - start < static_cast<uint64_t>(limitMs)) {
            {
                std::lock_guard<std::mutex> guard(g_lock);
                if (g_component != nullptr && !g_component->pictures().empty()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitForCall(const char* method, int limitMs) {
        const uint64_t start = KXWGetTickCount();
        while (KXWGetTickCount() - start < static_cast<uint64_t>(limitMs)) {
            if (comm_->count(method) > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    CommConfig schema_;
    std::unique_ptr<rtspfake::ScriptedComm> comm_;
    KXWMsgQueue replies_{};
    KXRenderComponentFactory previous_ = nullptr;
};

// Credentials in the URL reach the server only through the source: pictures arrive, and the
// end of the stream deletes the preview session.
TEST_F(RtspPlayerPeerTest, PreviewWithCredentialsInTheUrl) {
    peers::Process gst;
    const int port = startPeer(&gst, "zuser", "zsecret77");
    ASSERT_GT(port, 0);
    comm_->urlReply = "rtsp://zuser:zsecret77@127.0.0.1:" + std::to_string(port) + "/live";
    const char* home = std::getenv("HOME");
    streamtest::LogCapture log(std::string(home != nullptr ? home : "/tmp") + "/rtsp_preview.log");
    {
        ZorvaRTSPPlayer player("dev-1", comm_.get(), &replies_);
        ASSERT_EQ(0, player.StartPreview(0));
        EXPECT_TRUE(waitForPicture(15000)) << "no picture within 15 s";
        EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(port) + "/live",
                  std::string(player.GetRtspUrl()));
        EXPECT_EQ(ZORVA_RTSP_STAGE_STREAMING, player.GetStage());
        EXPECT_EQ(1, comm_->count("addPreviewChn"));
        EXPECT_EQ(1, comm_->count("getPreviewUrl"));
        player.Stop(-1, 0);
        EXPECT_TRUE(waitForCall("delPreviewChn", 10000)) << "the stop must delete the session";
        EXPECT_EQ("S1", comm_->last().session);
    }
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("ZorvaRTSPPlayer")) << "the capture saw the player";
    EXPECT_EQ(std::string::npos, logged.find("zsecret77")) << "no password in the log";
    EXPECT_EQ(std::string::npos, logged.find("zuser:")) << "no credentials in a logged URL";
}

// Wrong credentials: the server refuses them and no picture arrives.
TEST_F(RtspPlayerPeerTest, WrongCredentialsShowNothing) {
    peers::Process gst;
    const int port = startPeer(&gst, "u", "p");
    ASSERT_GT(port, 0);
    comm_->urlReply = "rtsp://u:wrong@127.0.0.1:" + std::to_string(port) + "/live";
    {
        ZorvaRTSPPlayer player("dev-1", comm_.get(), &replies_);
        ASSERT_EQ(0, player.StartPreview(0));
        EXPECT_FALSE(waitForPicture(4000));
        player.Stop(-1, 0);
        const uint64_t start = KXWGetTickCount();
        while (player.GetPlayerStatus() != kKXPlayerIdle && KXWGetTickCount() - start < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// A download of a 10 s clip: the channel and its URL come from the management peer, the
// GStreamer peer serves the clip's H.264 and closes the connection at its end, which ends the
// download, and the file written is an MP4 of about the clip's length with the video codec
// kept.
TEST_F(RtspPlayerPeerTest, DownloadOfATenSecondClip) {
    ASSERT_TRUE(zorvapeer::certs().made);
    const std::string dir = testenv::makeTempDir("rtspdownload");
    const std::string clip = dir + "/clip.mp4";
    const testenv::ProcessResult made = testenv::runProcess(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
         "-t", "10", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", clip},
        {}, 60000);
    ASSERT_EQ(0, made.exitCode) << made.err;
    peers::Process gst;
    ASSERT_TRUE(gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py",
                           "--clip", clip, "--close-at-end"}));
    ASSERT_TRUE(gst.waitForOutput("PORT ", 60000) && gst.waitForOutput("\n", 1000));
    const std::string gstText = gst.output();
    const int port = std::atoi(gstText.c_str() + gstText.find("PORT ") + 5);
    ASSERT_GT(port, 0);
    zorvapeer::ServerPeer server({
        {"/vurn/playback/v2/addDownloadFileChn",
         R"({"error_code":0,"result":{"sessionId":"dl-7"}})"},
        {"/vurn/playback/v1/getDownLoadUrl",
         R"({"error_code":0,"result":{"url":"rtsp://127.0.0.1:)" + std::to_string(port) +
             R"(/live"}})",
         {},
         "dl-7"},
        {"/vurn/playback/v1/deleteDownloadFileChn", R"({"error_code":0})"},
    });
    ASSERT_TRUE(server.started());
    zorvapeer::Client client(server.port());
    // The management client's requests go out on a thread of their own, as in the application.
    // It is joined however the test ends (a failed assertion leaves the block early).
    struct Executor {
        std::atomic<bool> running{true};
        std::thread thread;
        ~Executor() {
            running.store(false);
            if (thread.joinable()) {
                thread.join();
            }
        }
    } executor;
    executor.thread = std::thread([&] {
        while (executor.running.load()) {
            client.client->GetComm()->ExecuteMethods();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string output = dir + "/download.mp4";
    {
        ZorvaRTSPPlayer player("101", client.client.get(), &replies_);
        // A plain path, as callers give it.
        ASSERT_EQ(0, player.StartDownload("900", "", nullptr, 0, 1700000000, 1700000010,
                                          output.c_str(), 1));
        // The output runs while the clip streams; the peer closes the connection at its end,
        // and that close ends the download: the player stops by itself, the file is finished
        // and the play information says so, and the server's channel is deleted.
        EXPECT_TRUE(gst.waitForOutput("CLOSED", 60000)) << "the clip did not end within 60 s";
        const uint64_t start = KXWGetTickCount();
        while ((player.GetPlayerStatus() != kKXPlayerIdle || player.GetOutputStateAll() != 0) &&
               KXWGetTickCount() - start < 30000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(kKXPlayerIdle, player.GetPlayerStatus()) << "the download did not end by itself";
        EXPECT_EQ(0, player.GetOutputStateAll());
        ZorvaPlayInfo info{};
        player.GetPlayInfo(&info);
        EXPECT_EQ(4, info.state) << "finished, error " << info.errorCode;
        EXPECT_EQ(2, player.GetPlayerError());
        EXPECT_TRUE(testenv::eventually(
            [&] {
                for (const zorvapeer::Seen& seen : server.requests()) {
                    if (seen.path == "/vurn/playback/v1/deleteDownloadFileChn") {
                        return true;
                    }
                }
                return false;
            },
            10000))
            << "the end of the download deletes its channel";
        // The close was not taken for a restart, which keeps the channel and opens again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(kKXPlayerIdle, player.GetPlayerStatus());
        EXPECT_EQ(0, player.GetStage());
    }
    executor.running.store(false);
    executor.thread.join();
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name:format=format_name,duration", "-of",
                             "default=noprint_wrappers=1", output},
                            {}, 30000);
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=h264")) << probe.out;
    EXPECT_NE(std::string::npos, probe.out.find("format_name=mov,mp4")) << probe.out;
    const size_t at = probe.out.find("duration=");
    ASSERT_NE(std::string::npos, at) << probe.out;
    const double duration = std::atof(probe.out.c_str() + at + 9);
    EXPECT_NEAR(10.0, duration, 1.0) << probe.out;
    std::vector<std::string> paths;
    for (const zorvapeer::Seen& seen : server.requests()) {
        paths.push_back(seen.path);
    }
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ("/vurn/playback/v2/addDownloadFileChn", paths[0]);
    EXPECT_EQ("/vurn/playback/v1/getDownLoadUrl", paths[1]);
}
}  // namespace
