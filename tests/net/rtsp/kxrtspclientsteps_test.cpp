// The client's state machine against a scripted connection, a hand-moved clock and a fake
// receive session.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/rtsp/kxrtspclient.h"
#include "rtsp_test_connection.h"

namespace {

// Records what the client asks of its receive session.
struct FakeReceiver : KXRtspReceiver {
    std::vector<std::string> calls;
    int32_t status = 0;
    int32_t peersMask = -1;
    int32_t peerPorts[4] = {};
    int64_t baseVideo = 0;
    int64_t baseAudio = 0;

    int SetCodecs(int32_t audio, int32_t video, const SDPINFO&) override {
        calls.push_back("codecs " + std::to_string(audio) + " " + std::to_string(video));
        return 0;
    }
    int GetLocalPorts(int32_t* a, int32_t* ac, int32_t* v, int32_t* vc) override {
        *a = 5000, *ac = 5001, *v = 5002, *vc = 5003;
        return 0;
    }
    int SetPeers(const char* host, int32_t mask, int32_t a, int32_t ac, int32_t v,
                 int32_t vc) override {
        calls.push_back(std::string("peers ") + host);
        peersMask = mask;
        peerPorts[0] = a, peerPorts[1] = ac, peerPorts[2] = v, peerPorts[3] = vc;
        return 0;
    }
    int SetInterleavedChannels(KX_TCPCLIENT*, int32_t kind, int32_t rtp, int32_t rtcp) override {
        calls.push_back("channels " + std::to_string(kind) + " " + std::to_string(rtp) + "-" +
                        std::to_string(rtcp));
        return 0;
    }
    void SetBaseTimestamps(int32_t, int64_t video, int32_t, int64_t audio) override {
        baseVideo = video;
        baseAudio = audio;
    }
    int Start() override {
        calls.push_back("start");
        return 0;
    }
    void Stop() override { calls.push_back("stop"); }
    void OnInterleavedPacket(int32_t track, int32_t flag, uint8_t*, int32_t length) override {
        calls.push_back("packet " + std::to_string(track) + " " + std::to_string(flag) + " " +
                        std::to_string(length));
    }
    void SetFrameRings(MBUFFER*, MBUFFER*) override { calls.push_back("rings"); }
    int GetStatus() override { return status; }
    void Seek(int64_t) override {}
    int64_t GetCurrentUtc() override { return -1; }
    void CommitFrames() override {}
    int32_t GetAudioClockRate() override { return 8000; }
    int64_t GetReceivedBytes() override { return 0; }
};

using rtsptest::describeReply;
using rtsptest::kOk;

// The scripted client with a fake receive session.
struct Harness : rtsptest::Harness {
    FakeReceiver* receiver = nullptr;
    explicit Harness(int32_t overTcp)
        : rtsptest::Harness(overTcp, "rtsp://cam/live", [this](int32_t, int32_t) {
              auto fake = std::make_unique<FakeReceiver>();
              receiver = fake.get();
              return std::unique_ptr<KXRtspReceiver>(std::move(fake));
          }) {}
};

// A request that goes out in parts is finished, not built again: one DESCRIBE, one CSeq.
TEST(RtspClientSteps, PartialSendFinishesSameRequest) {
    Harness h(1);
    h.sendResults = {-3, -3, 0};
    h.client.Start();
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);  // connect
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);  // half
    EXPECT_EQ(h.client.GetState(), KX_RTSP_STATE_SEND_DESCRIBE);
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);  // the rest
    EXPECT_EQ(h.client.GetState(), KX_RTSP_STATE_RECV_DESCRIBE);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.client.GetCSeq(), 2u);
}

// A failed send keeps the state and builds the request again (next CSeq) on the next step.
TEST(RtspClientSteps, FailedSendRebuilds) {
    Harness h(1);
    h.sendResults = {-2105, 0};
    h.client.Start();
    h.client.ExecuteStateMachine();
    EXPECT_EQ(h.client.ExecuteStateMachine(), -1);
    EXPECT_EQ(h.client.GetState(), KX_RTSP_STATE_SEND_DESCRIBE);
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_NE(h.sent[1].find("CSeq: 2\r\n"), std::string::npos);
}

// Interleaved set-up: channels 0-1 for audio and 2-3 for video, attached video first, and the
// RTP-Info times become the base timestamps.
TEST(RtspClientSteps, InterleavedSetupAttachesChannels) {
    Harness h(1);
    h.play();
    ASSERT_NE(h.receiver, nullptr);
    EXPECT_EQ(h.receiver->calls,
              (std::vector<std::string>{"codecs 210 100", "channels 2 2-3", "channels 1 0-1"}));
    EXPECT_EQ(h.receiver->baseVideo, 777);
    EXPECT_EQ(h.receiver->baseAudio, 555);
    // Packets of the channels reach the session with their flags; others do not.
    const std::string frames = std::string("$\x02\x00\x03", 4) + "abc" +
                               std::string("$\x01\x00\x02", 4) + "xy" +
                               std::string("$\x07\x00\x01", 4) + "z";
    h.incoming.push_back(frames);
    EXPECT_EQ(h.client.ExecuteStateMachine(), 1);
    EXPECT_EQ(std::vector<std::string>(h.receiver->calls.end() - 2, h.receiver->calls.end()),
              (std::vector<std::string>{"packet 1 4 3", "packet 0 2 2"}));
}

// UDP: client ports from the session, server ports to it, the session started after PLAY and
// stopped when it reports silence: -4 and no TEARDOWN.
TEST(RtspClientSteps, UdpPeersStartAndSilence) {
    Harness h(0);
    h.client.Start();
    h.exchange(describeReply());
    h.exchange(
        "RTSP/1.0 200 OK\r\nSession: 42\r\nTransport: RTP/AVP;unicast;"
        "client_port=5000-5001;server_port=6000-6001\r\n\r\n");
    h.exchange(
        "RTSP/1.0 200 OK\r\nSession: 42\r\nTransport: RTP/AVP;unicast;"
        "client_port=5002-5003;server_port=6002-6003\r\n\r\n");
    EXPECT_EQ(h.exchange(kOk).back(), kRtspResultPlaying);
    ASSERT_GE(h.sent.size(), 3u);
    EXPECT_NE(h.sent[1].find("Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"),
              std::string::npos);
    EXPECT_NE(h.sent[2].find("Transport: RTP/AVP;unicast;client_port=5002-5003\r\n"),
              std::string::npos);
    EXPECT_EQ(h.receiver->peersMask, 3);
    EXPECT_EQ(std::vector<int32_t>(h.receiver->peerPorts, h.receiver->peerPorts + 4),
              (std::vector<int32_t>{6000, 6001, 6002, 6003}));
    EXPECT_EQ(h.receiver->calls.back(), "start");
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
    h.receiver->status = -1;
    EXPECT_EQ(h.client.ExecuteStateMachine(), kRtspResultTimeout);
    EXPECT_EQ(h.receiver->calls.back(), "stop");
    EXPECT_EQ(h.client.IsIdle(), 1);
    EXPECT_EQ(Harness::method(h.sent.back()), "PLAY");
}

// The server closing the connection ends a UDP session at once, while playing (the receive
// session stopped, -13) and while a reply is awaited (-13, not a 10 s wait); after TEARDOWN a
// close is the end of the teardown.
TEST(RtspClientSteps, ServerCloseEndsTheSessionAtOnce) {
    {
        Harness h(0);
        h.play();
        EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
        const size_t sentBefore = h.sent.size();
        h.peerClosed = true;
        EXPECT_EQ(h.client.ExecuteStateMachine(), kRtspResultPeerClosed);
        EXPECT_EQ(h.client.IsIdle(), 1);
        EXPECT_EQ(h.receiver->calls.back(), "stop");
        h.now += 20000;
        EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
        EXPECT_EQ(h.sent.size(), sentBefore);
        EXPECT_EQ(h.receivesAfterClose, 1);
    }
    {
        Harness h(0);
        h.client.Start();
        h.exchange(describeReply());
        EXPECT_EQ(h.client.ExecuteStateMachine(), 0);  // SETUP goes out
        ASSERT_EQ(h.client.GetState(), KX_RTSP_STATE_RECV_SETUP_AUDIO);
        h.peerClosed = true;
        EXPECT_EQ(h.client.ExecuteStateMachine(), kRtspResultPeerClosed);
        EXPECT_EQ(h.client.IsIdle(), 1);
        EXPECT_EQ(h.receivesAfterClose, 1);
    }
    {
        Harness h(0);
        h.play();
        h.client.Stop();
        for (int i = 0; i < 5 && h.client.GetState() != KX_RTSP_STATE_RECV_TEARDOWN; ++i) {
            h.client.ExecuteStateMachine();
        }
        ASSERT_EQ(h.client.GetState(), KX_RTSP_STATE_RECV_TEARDOWN);
        h.peerClosed = true;
        EXPECT_EQ(h.client.ExecuteStateMachine(), kRtspResultStopped);
        EXPECT_EQ(h.client.IsIdle(), 1);
    }
}

// Commands that do not fit the state wait, a seek to time 0 is dropped, and resume while
// playing changes nothing.
TEST(RtspClientSteps, CommandsWaitForTheirState) {
    Harness h(1);
    h.client.Pause();
    EXPECT_EQ(h.client.ExecuteStateMachine(), 0);
    EXPECT_EQ(h.client.GetCommand(), kRtspCommandPause);
    EXPECT_EQ(h.client.IsIdle(), 1);

    Harness p(1);
    p.play();
    const size_t before = p.sent.size();
    p.client.Seek(0, 1.0f);
    EXPECT_EQ(p.client.ExecuteStateMachine(), 0);
    EXPECT_EQ(p.client.GetCommand(), kRtspCommandNone);
    p.client.Resume();
    EXPECT_EQ(p.client.ExecuteStateMachine(), 0);
    EXPECT_EQ(p.client.GetCommand(), kRtspCommandResume);
    EXPECT_EQ(p.client.GetState(), KX_RTSP_STATE_PLAYING);
    EXPECT_EQ(p.sent.size(), before);
}

// Stop while a reply is awaited tears down at once (with the URL while no base URL is known),
// and the TEARDOWN reply ends with -9.
TEST(RtspClientSteps, StopWhileWaitingTearsDown) {
    Harness h(1);
    h.client.Start();
    h.client.ExecuteStateMachine();
    h.client.ExecuteStateMachine();
    ASSERT_EQ(h.client.GetState(), KX_RTSP_STATE_RECV_DESCRIBE);
    h.client.Stop();
    const std::vector<int> results = h.exchange(kOk);
    EXPECT_EQ(results.back(), kRtspResultStopped);
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[1].rfind("TEARDOWN rtsp://cam/live RTSP/1.0\r\n", 0), 0u);
}

// Failures of the set-up: a description without the asked-for tracks, a 401 on SETUP (the
// SETUP is repeated with credentials), a 302 ends the session with -1.
TEST(RtspClientSteps, SetupFailures) {
    {
        Harness h(1);
        h.client.SetMediaMask(2);
        h.client.Start();
        const std::string audioOnly = "v=0\r\nm=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\n";
        EXPECT_EQ(h.exchange(describeReply(audioOnly)).back(), -1);
        EXPECT_EQ(h.client.IsIdle(), 1);
    }
    {
        Harness h(1);
        h.client.SetUserInfo("u", "p");
        h.client.Start();
        h.exchange(describeReply());
        EXPECT_EQ(h.exchange("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic "
                             "realm=\"x\"\r\n\r\n")
                      .back(),
                  kRtspResultUnauthorized);
        EXPECT_EQ(h.client.GetState(), KX_RTSP_STATE_SEND_SETUP_AUDIO);
        h.exchange(kOk);
        ASSERT_EQ(h.sent.size(), 3u);
        EXPECT_EQ(h.sent[2].rfind("SETUP rtsp://cam/live/trackID=1 ", 0), 0u);
        EXPECT_NE(h.sent[2].find("Authorization: Basic dTpw\r\n"), std::string::npos);
    }
    {
        Harness h(1);
        h.client.Start();
        EXPECT_EQ(h.exchange("RTSP/1.0 302 Moved\r\n\r\n").back(), -1);
        EXPECT_EQ(h.client.IsIdle(), 1);
    }
}

// The host of the URL is kept whole, whatever its length; user information is not part of it.
TEST(RtspClientSteps, HostOfTheUrl) {
    const struct {
        const char* url;
        const char* host;
        int32_t port;
    } cases[] = {
        {"rtsp://camera-front-door.site-42.example.internal:8554/live",
         "camera-front-door.site-42.example.internal", 8554},
        {"rtsp://admin:pw@recorder-basement-left.example.org/ch1",
         "recorder-basement-left.example.org", 554},
        {"rtsp://192.168.100.200:10554/s0", "192.168.100.200", 10554},
    };
    for (const auto& c : cases) {
        KX_RTSPCLIENT client(c.url);
        EXPECT_EQ(client.GetHost(), c.host);
        EXPECT_EQ(client.GetPort(), c.port);
    }
}

// The OPTIONS keep-alive of interleaved playing goes out when enabled, 3000 ms after the last
// request.
TEST(RtspClientSteps, OptionsKeepAlive) {
    Harness h(1);
    h.play();
    h.client.SetOptionsKeepAlive(1);
    const size_t before = h.sent.size();
    h.now += 2999;
    h.client.ExecuteStateMachine();
    EXPECT_EQ(h.sent.size(), before);
    h.now += 1;
    h.client.ExecuteStateMachine();
    ASSERT_EQ(h.sent.size(), before + 1);
    EXPECT_EQ(h.sent.back().rfind("OPTIONS rtsp://cam/live RTSP/1.0\r\n", 0), 0u);
    h.client.SetOptionsKeepAlive(0);
    h.now += 5000;
    h.client.ExecuteStateMachine();
    EXPECT_EQ(h.sent.size(), before + 1);
}

}  // namespace
