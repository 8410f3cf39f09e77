#pragma once

// The real-video set-up the wall's peer tests share: GStreamer's RTSP server on loopback, the
// management-server peer answering the preview requests with its URL, and a management client
// whose requests a thread of its own drives.
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/zorva_peer_fixture.h"
#include "streamservice/zorvaplayerreaper.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "ui/videowall/iwindowcontrollerdelegate.h"
#include "ui/videowall/videopagewidget.h"

namespace videowalltest {

// Starts gst_rtsp_peer.py with the given options; the stream's URL, or "" when it did not start.
inline std::string startRtspPeer(peers::Process* gst, const std::vector<std::string>& options) {
    std::vector<std::string> args = {peers::python(), "-u",
                                     peers::scriptDir() + "/gst_rtsp_peer.py"};
    args.insert(args.end(), options.begin(), options.end());
    if (!gst->start(args) || !gst->waitForOutput("PORT ", 60000) ||
        !gst->waitForOutput("\n", 1000)) {
        return "";
    }
    const std::string text = gst->output();
    const int port = std::atoi(text.c_str() + text.find("PORT ") + 5);
    return port > 0 ? "rtsp://127.0.0.1:" + std::to_string(port) + "/live" : "";
}

// The management peer's answers to a preview: a session, the stream's URL, the session's end.
inline std::vector<zorvapeer::Reply> previewReplies(const std::string& url) {
    return {
        {"/vurn/preview/v1/addPreviewChn",
         R"({"error_code":0,"result":{"sessionId":"S1"}})",
         {},
         {},
         "reply",
         true},
        {"/vurn/preview/v1/getPreviewUrl",
         R"({"error_code":0,"result":{"url":")" + url + R"("}})",
         {},
         {},
         "reply",
         true},
        {"/vurn/preview/v1/delPreviewChn", R"({"error_code":0})", {}, {}, "reply", true},
    };
}

// A management client of the peer with its reply queue, its requests run every 2 ms on a thread
// of its own until it goes (after the walls that use it).
struct PolledClient {
    explicit PolledClient(int port) : client(port) {
        queued = KXWMsgQueueInit(1, 1, 64, 64, &replies) == 0;
        executor = std::thread([this] {
            while (running.load()) {
                client.client->GetComm()->ExecuteMethods();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~PolledClient() {
        // The walls' players that were stopped or retired wind down on their own threads and
        // still reach this client and its queue (as in the client, where the management
        // connection outlives every player): it goes once they have ended. The test's own wait:
        // the product's waits for its players are judged where it makes them.
        const testenv::OwnWait testTime;
        EXPECT_TRUE(ZorvaPlayerReaper::Shared().WaitIdle(60000))
            << ZorvaPlayerReaper::Shared().Pending() << " players still winding down";
        running.store(false);
        executor.join();
        if (queued) {
            KXWMsgQueueDestroy(&replies);
        }
    }
    PolledClient(const PolledClient&) = delete;
    PolledClient& operator=(const PolledClient&) = delete;

    zorvapeer::Client client;
    KXWMsgQueue replies{};
    bool queued = false;
    std::atomic<bool> running{true};
    std::thread executor;
};

// A clip of ffmpeg's test picture (320x180, 25 frames a second, one key frame a second) played
// by GStreamer's RTSP server, the management peer handing its URL to the preview requests, and
// the management client the walls are given. Members go in reverse: the client, then the peer,
// then the RTSP server.
struct ClipPreviewSite {
    // "" once every part started, else what did not.
    std::string start(const std::string& stem, int seconds) {
        dir = testenv::makeTempDir(stem);
        const std::string clip = dir + "/clip.mp4";
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=320x180:rate=25", "-t", std::to_string(seconds), "-c:v", "libx264", "-g",
             "25", "-bf", "0", "-pix_fmt", "yuv420p", clip},
            {}, 180000);
        if (made.exitCode != 0) {
            return "ffmpeg did not make the clip: " + made.err;
        }
        const std::string url = startRtspPeer(&gst, {"--no-audio", "--clip", clip});
        if (url.empty()) {
            return "the RTSP server did not start: " + gst.output();
        }
        server = std::make_unique<zorvapeer::ServerPeer>(previewReplies(url));
        if (!server->started()) {
            return "the management peer did not start";
        }
        management = std::make_unique<PolledClient>(server->port());
        return management->queued ? std::string() : "the reply queue was not made";
    }

    std::string dir;
    peers::Process gst;
    std::unique_ptr<zorvapeer::ServerPeer> server;
    std::unique_ptr<PolledClient> management;
};

// What ffprobe says of a file's entries (default form), or "" when it cannot read it.
inline std::string probe(const std::string& path, const std::vector<std::string>& what) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.end(), {"-of", "default=noprint_wrappers=1", path});
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 30000);
    return result.exitCode == 0 ? result.out : std::string();
}

// Hands the controller the native handles of a page's cells.
class CellHandles : public IWindowControllerDelegate {
public:
    explicit CellHandles(VideoPageWidget* page) : m_page(page) {}
    void getWindowHandles(quintptr* handles, const int* windows, uint count) override {
        for (uint i = 0; i < count; ++i) {
            handles[i] = m_page->cellVideoWinId(windows[i]);
        }
    }

private:
    VideoPageWidget* m_page;
};

// Runs the event loop until the condition holds or the limit passes.
template <typename Condition>
bool spinUntil(Condition condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return true;
}

}  // namespace videowalltest
