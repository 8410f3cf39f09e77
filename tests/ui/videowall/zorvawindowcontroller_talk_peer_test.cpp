// A voice call end to end: the wall plays a device's stream (GStreamer's RTSP server with A-law
// sound, reached through the management-server peer); the call's talk player asks that peer for
// a bidirectional stream and talks to a scripted media service on loopback
// (tests/peers/stream_device_peer.py), while SDL's disk driver reads a sox file as the
// microphone. Ending the call closes the microphone and the media service sees the talk end.
// The comm engine's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/zorva_peer_fixture.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/player/sound_fixtures.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "ui/videowall/iwindowcontrollerdelegate.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/videowall/preview_site.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using videowalltest::spinUntil;

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(WallTalkPeerTest, CallOnAPlayingWindowReachesTheMediaService) {
    videowalltest::initClient();
    ASSERT_TRUE(zorvapeer::certs().made);
    const std::string dir = soundfix::useDiskDriver("talkpeer");
    const testenv::ProcessResult made =
        testenv::runProcess({"sox", "-n", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-t",
                             "raw", dir + "/in_raw", "synth", "60", "sine", "500", "vol", "0.5"});
    ASSERT_EQ(0, made.exitCode) << made.err;

    // The device's stream: live H.264 with A-law sound.
    peers::Process gst;
    const std::string url = videowalltest::startRtspPeer(&gst, {});
    ASSERT_NE("", url);

    // The media service of the talk: the reply with its session, then sound parts.
    const std::string script = dir + "/talk_script.json";
    const std::string record = dir + "/talk_record.bin";
    testenv::writeFile(
        script,
        std::string("[") + R"({"expect":"\r\n\r\n"},)" +
            R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed;boundary=srv\r\n\r\n"},)" +
            R"({"expect":"application/json"},{"expect":"}\r\n"},)" +
            R"({"part_json":{"error_code":0,"session_id":5},"boundary":"srv","session":5},)" +
            R"({"expect":"audio/mp2t"},{"expect":"audio/mp2t"}])");
    peers::Process media;
    int mediaPort = 0;
    ASSERT_TRUE(peers::startPythonPeer(&media, "stream_device_peer.py",
                                       {"--script", script, "--record", record}, &mediaPort));

    std::vector<zorvapeer::Reply> replies = videowalltest::previewReplies(url);
    replies.push_back({"/vurn/preview/v1/requestBidirectionStream",
                       R"({"error_code":0,"result":{"port":)" + std::to_string(mediaPort) +
                           R"(,"connectionId":"c-7","serverUrl":"127.0.0.1","token":"tok-1",)" +
                           R"("protocol":"http","channel":1}})",
                       {},
                       {},
                       "reply",
                       true});
    zorvapeer::ServerPeer server(replies);
    ASSERT_TRUE(server.started());
    videowalltest::PolledClient management(server.port());
    ASSERT_TRUE(management.queued);

    walltest::WallWorld world;
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 640, 400);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        videowalltest::CellHandles delegate(&page);
        ZorvaWindowController wall(1);
        world.attach(&wall);
        wall.SetComm(management.client.client.get(), &management.replies);
        wall.SetDelegate(&delegate);
        std::atomic<int> talkStatus{-1};
        std::atomic<int> talkSignals{0};
        QObject receiver;
        QObject::connect(
            &wall, &ZorvaWindowController::signalMicrophoneStatus, &receiver,
            [&](uint window, bool, int status, int, int) {
                if (window == 0) {
                    talkStatus.store(status);
                    talkSignals.fetch_add(1);
                }
            },
            Qt::DirectConnection);

        world.assign(&world.config->preview, 0, "dev-0");
        const uint shown = 0;
        wall.SetVisibleWindows(&shown, 1, -1);
        ASSERT_TRUE(spinUntil(
            [&] {
                ZorvaPlayInfo info{};
                return wall.GetWindowStatus(0, &info, false) == 0 && info.state == 2;
            },
            20000))
            << "the window did not play";

        ASSERT_EQ(0, wall.StartTalk(0));
        EXPECT_TRUE(wall.IsTalking());
        EXPECT_TRUE(spinUntil([&] { return talkStatus.load() == 2; }, 20000))
            << "talk status " << talkStatus.load();
        EXPECT_TRUE(spinUntil([&] { return wall.HasCaptureDevice(); }, 10000));
        // The captured sound goes out as transport-stream parts of the talk's session.
        EXPECT_TRUE(spinUntil([&] { return countOf(testenv::readFile(record), "audio/mp2t") >= 3; },
                              20000));
        EXPECT_FALSE(media.output().find("DONE") != std::string::npos)
            << "the talk ended before the call did";

        ASSERT_EQ(0, wall.StopTalk(0));
        EXPECT_FALSE(wall.HasCaptureDevice());
        EXPECT_FALSE(wall.IsTalking());
        // The media service keeps reading until the client closes (20 s at most): it sees the
        // end well before that.
        EXPECT_TRUE(media.waitForOutput("DONE", 10000)) << media.output();
        const std::string wire = testenv::readFile(record);
        EXPECT_EQ(0u, wire.find("POST /mediaservice?type=bidirection&connectionid=c-7 "))
            << wire.substr(0, 200);
        EXPECT_GT(talkSignals.load(), 0);
        wall.CloseAllWindows(0);
    }
}

}  // namespace
