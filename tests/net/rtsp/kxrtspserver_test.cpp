#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "net/rtsp/kxrtspserver.h"
#include "net/rtsp/kxrtsptext.h"
#include "peers/netns.h"
#include "rtsp_server_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"

// The RTSP server's sessions, driven over real TCP connections inside a network namespace of
// the test's own (so the server's address is known), with the test playing the owner.
namespace {

using namespace rtspservertest;

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x64};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

RTSPMEDIAINFO testInfo() {
    RTSPMEDIAINFO info;
    std::snprintf(info.videoEncoding, sizeof(info.videoEncoding), "H264");
    std::snprintf(info.audioEncoding, sizeof(info.audioEncoding), "PCMA");
    info.audioClockRate = 8000;
    info.audioChannels = 1;
    info.AddParamSet(kSps.data(), static_cast<int32_t>(kSps.size()));
    info.AddParamSet(kPps.data(), static_cast<int32_t>(kPps.size()));
    return info;
}

class RtspServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        address_ = peers::enterNetworkNamespace();
        if (address_.empty()) {
            GTEST_SKIP() << "no network namespace can be made here";
        }
        fakeNow() = 1000;
        server_ = std::make_unique<KXRTSPSERVER>(0);
        server_->SetClockFunction(&fakeClock);
        ASSERT_EQ(server_->Start(), 0);
        port_ = server_->GetPort();
        owner_ = std::make_unique<TestOwner>(server_.get());
        owner_->setInfo(testInfo());
        owner_->start();
    }
    void TearDown() override {
        if (owner_) {
            owner_->stop();
        }
        if (server_) {
            server_->Stop();
        }
    }

    std::string request(Client* c, const std::string& text) {
        EXPECT_TRUE(c->send(text));
        return maskDate(c->reply());
    }
    std::string url() const { return "rtsp://" + address_ + ":" + std::to_string(port_); }

    std::string address_;
    int port_ = 0;
    std::unique_ptr<KXRTSPSERVER> server_;
    std::unique_ptr<TestOwner> owner_;
};

// The replies of one session from OPTIONS to GET_PARAMETER while playing, byte for byte.
TEST_F(RtspServerTest, RepliesOfASessionWalkThrough) {
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", port_));
    EXPECT_EQ(request(&c, "OPTIONS " + url() + "/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 1\r\nDate: <date>\r\nPublic: OPTIONS, DESCRIBE, SETUP, "
              "TEARDOWN, PLAY, GET_PARAMETER, SET_PARAMETER\r\n\r\n");
    EXPECT_EQ(request(&c, "PLAY " + url() + "/stream1 RTSP/1.0\r\nCSeq: 2\r\n\r\n"),
              "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\nDate: <date>\r\n\r\n");

    RTSPMEDIAINFO expected = testInfo();
    expected.SetServerAddress(address_.c_str());
    char sdp[1025];
    const int32_t sdpLength = expected.BuildSdp(0, sdp, 1024);
    ASSERT_GT(sdpLength, 0);
    EXPECT_EQ(request(&c, "DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 3\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: <date>\r\nContent-Base: " + url() +
                  "/stream1/\r\nContent-Type: application/sdp\r\nContent-Length: " +
                  std::to_string(sdpLength) + "\r\n\r\n" + std::string(sdp));

    // UDP set-up of the video track: the server's ports are those of two fresh sockets.
    const std::string setup = request(&c, "SETUP " + url() +
                                              "/stream1/track2 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
                                              "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
    const std::string id = sessionOf(setup);
    ASSERT_EQ(id.size(), 8u) << setup;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_LE(std::stoul(id, nullptr, 16), 0x7FFFu);
    const size_t sp = setup.find("server_port=");
    ASSERT_NE(sp, std::string::npos);
    const int rtpPort = std::stoi(setup.substr(sp + 12));
    const int rtcpPort = std::stoi(setup.substr(setup.find('-', sp) + 1));
    EXPECT_EQ(setup,
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nDate: <date>\r\nTransport: "
              "RTP/AVP;unicast;client_port=5000-5001;server_port=" +
                  std::to_string(rtpPort) + "-" + std::to_string(rtcpPort) + "\r\nSession: " + id +
                  ";timeout=55\r\n\r\n");
    for (int port : {rtpPort, rtcpPort}) {
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_NE(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
            << "port " << port << " is not held by the server";
        close(probe);
    }

    // A SETUP of the video track again gets no reply and leaves its transport as it was.
    ASSERT_TRUE(c.send("SETUP " + url() + "/stream1/track2 RTSP/1.0\r\nCSeq: 40\r\nSession: " + id +
                       "\r\nTransport: RTP/AVP;unicast;client_port=6000-6001\r\n\r\n"));
    EXPECT_EQ(c.reply(500), "");
    EXPECT_EQ(server_->GetSession(0)->m_clientRtpPort[1], 5000);
    // A second SETUP without the session id is refused; the video track stays.
    EXPECT_EQ(request(&c, "SETUP " + url() +
                              "/stream1/track1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
                              "RTP/AVP;unicast;client_port=5002-5003\r\n\r\n"),
              "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(request(&c, "PLAY " + url() + "/stream1 RTSP/1.0\r\nCSeq: 6\r\nSession: " + id +
                              "\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 6\r\nDate: <date>\r\nRange: npt=0.000-\r\nSession: " + id +
                  "\r\nRTP-Info: url=" + url() + "/stream1/track2;seq=8000;rtptime=0\r\n\r\n");
    EXPECT_EQ(owner_->attachCount(), 1);
    EXPECT_EQ(request(&c, "GET_PARAMETER " + url() +
                              "/stream1 RTSP/1.0\r\nCSeq: 7\r\nSession: " + id + "\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 7\r\nDate: <date>\r\nSession: " + id +
                  "\r\nContent-Length: 2\r\n\r\n\r\n");
    // A request of the playing session carrying another id is refused.
    EXPECT_EQ(request(&c, "GET_PARAMETER " + url() +
                              "/stream1 RTSP/1.0\r\nCSeq: 8\r\nSession: "
                              "00000000X\r\n\r\n"),
              "RTSP/1.0 400 Bad Request\r\nCSeq: 8\r\nDate: <date>\r\n\r\n");
}

// SETUP transports out of range are refused, and the session goes on.
TEST_F(RtspServerTest, SetupTransportsOutOfRangeAreRefused) {
    const std::vector<std::string> transports = {
        "RTP/AVP/TCP;unicast;interleaved=1000-1001",
        "RTP/AVP;unicast;client_port=70000-70001",
        "RTP/AVP;unicast;client_port=0-1",
    };
    for (const std::string& transport : transports) {
        Client c;
        ASSERT_TRUE(c.connect("127.0.0.1", port_));
        ASSERT_NE(request(&c, "DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
                      .find("200 OK"),
                  std::string::npos);
        EXPECT_EQ(request(&c, "SETUP " + url() +
                                  "/stream1/track2 RTSP/1.0\r\nCSeq: 2\r\n"
                                  "Transport: " +
                                  transport + "\r\n\r\n"),
                  "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\nDate: <date>\r\n\r\n")
            << transport;
        // The session still takes a valid set-up.
        EXPECT_NE(request(&c, "SETUP " + url() +
                                  "/stream1/track2 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n")
                      .find("RTSP/1.0 200 OK\r\nCSeq: 3\r\n"),
                  std::string::npos);
    }
}

// The owner's answers -1 and -2 give 404 and 406 and end the session.
TEST_F(RtspServerTest, OwnerRefusalsEndTheSession) {
    const struct {
        int kind;
        std::string status;
    } cases[] = {{-1, "404 Stream Not Found"}, {-2, "406 Not Acceptable"}};
    for (const auto& tc : cases) {
        owner_->setStreamKind(tc.kind);
        Client c;
        ASSERT_TRUE(c.connect("127.0.0.1", port_));
        EXPECT_EQ(request(&c, "DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 9\r\n\r\n"),
                  "RTSP/1.0 " + tc.status + "\r\nCSeq: 9\r\nDate: <date>\r\n\r\n");
        EXPECT_TRUE(c.closedByPeer()) << tc.status;
    }
    EXPECT_TRUE(testenv::eventually([&] { return server_->GetSessionCount() == 0; }));
    EXPECT_EQ(owner_->endedResults(), (std::vector<int>{-1, -1}));
}

// An owner that never answers: 404 once 10 s pass on the session's clock.
TEST_F(RtspServerTest, SilentOwnerGives404AfterTenSeconds) {
    owner_->setAnswerQueries(false);
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", port_));
    ASSERT_TRUE(c.send("DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 4\r\n\r\n"));
    EXPECT_EQ(c.reply(500), "");
    fakeNow() += 9000;
    EXPECT_EQ(c.reply(300), "");
    fakeNow() += 1001;
    EXPECT_EQ(maskDate(c.reply()),
              "RTSP/1.0 404 Stream Not Found\r\nCSeq: 4\r\nDate: <date>\r\n\r\n");
    EXPECT_TRUE(c.closedByPeer());
}

// CloseSession while the session waits for the owner returns at once.
TEST_F(RtspServerTest, CloseSessionDuringTheOwnerWaitReturnsAtOnce) {
    owner_->setAnswerQueries(false);
    owner_->setAutoClose(false);
    testenv::LogCapture log;
    KXWLogSetLevel(3);
    KXWLogSetModule(1, rtsptext::kLogModule);
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", port_));
    ASSERT_TRUE(c.send("DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 4\r\n\r\n"));
    ASSERT_TRUE(testenv::eventually([&] { return server_->GetSessionCount() == 1; }));
    // The session says so on each turn of its wait for the owner.
    ASSERT_TRUE(
        testenv::eventually([&] { return log.contains("waiting for reply of QUERY_MEDIAINFO"); }));
    const uint64_t before = KXWGetTickCount();
    EXPECT_EQ(server_->CloseSession(0), 0);
    // A close that waited for the owner would take the owner's whole time; half of it is room
    // enough for a loaded machine.
    EXPECT_LT(KXWGetTickCount() - before, kRtspServerOwnerWaitMs / 2);
    EXPECT_EQ(server_->GetSessionCount(), 0);
}

// The 25th connection is refused; TEARDOWN ends a session, and the owner's close frees its
// slot for the next connection.
TEST_F(RtspServerTest, TwentyFourSessionsAndTeardownFreesASlot) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kRtspServerMaxSessions; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", port_));
        ASSERT_TRUE(testenv::eventually([&] { return server_->GetSessionCount() == i + 1; }));
    }
    Client extra;
    ASSERT_TRUE(extra.connect("127.0.0.1", port_));
    EXPECT_TRUE(extra.closedByPeer());
    EXPECT_EQ(server_->GetSessionCount(), kRtspServerMaxSessions);

    Client& first = *clients[0];
    ASSERT_NE(request(&first, "DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
                  .find("200 OK"),
              std::string::npos);
    const std::string id =
        sessionOf(request(&first, "SETUP " + url() +
                                      "/stream1/track2 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                                      "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(request(&first, "TEARDOWN " + url() +
                                  "/stream1 RTSP/1.0\r\nCSeq: 3\r\nSession: " + id + "\r\n\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: <date>\r\n\r\n");
    ASSERT_TRUE(
        testenv::eventually([&] { return owner_->endedResults() == std::vector<int>{-5}; }));
    ASSERT_TRUE(testenv::eventually(
        [&] { return server_->GetSessionCount() == kRtspServerMaxSessions - 1; }));
    Client next;
    ASSERT_TRUE(next.connect("127.0.0.1", port_));
    EXPECT_EQ(request(&next, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").substr(0, 15),
              "RTSP/1.0 200 OK");
    EXPECT_EQ(server_->GetSessionCount(), kRtspServerMaxSessions);
}

// Every session waits for the owner at once and the owner answers them all in one burst:
// each answer reaches its session, none is pushed out by the others.
TEST_F(RtspServerTest, AnswersToEverySessionAtOnceAllArrive) {
    owner_->stop();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kRtspServerMaxSessions; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", port_));
        ASSERT_TRUE(testenv::eventually([&] { return server_->GetSessionCount() == i + 1; }));
        ASSERT_TRUE(
            clients.back()->send("DESCRIBE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    }
    std::vector<int32_t> waiting;
    ASSERT_TRUE(testenv::eventually([&] {
        KXWMsgRecord record{};
        while (KXWMsgQueueTake(&record.msg, server_->GetRequestQueue()) == 0) {
            if (record.msg.iID == kRtspServerMsgQueryMediaInfo) {
                waiting.push_back(record.msg.iParam0);
            }
        }
        return waiting.size() == static_cast<size_t>(kRtspServerMaxSessions);
    }));
    const RTSPMEDIAINFO info = testInfo();
    for (const int32_t index : waiting) {
        ASSERT_EQ(server_->SetSessionMediaInfo(index, &info), 0);
        ASSERT_EQ(
            KXWMsgQueuePost(kRtspServerMsgQueryMediaInfo, 0, index, 0, 0, server_->GetReplyQueue()),
            0);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->reply().substr(0, 15), "RTSP/1.0 200 OK") << "session " << i;
    }
}

// A session that is not playing ends after 60 s without a request; a request restarts the
// count.
TEST_F(RtspServerTest, SilentSessionEndsAfterSixtySeconds) {
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", port_));
    ASSERT_TRUE(testenv::eventually([&] { return server_->GetSessionCount() == 1; }));
    KXWSleep(250);
    fakeNow() += 50000;
    ASSERT_NE(request(&c, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").find("200 OK"),
              std::string::npos);
    fakeNow() += 50000;
    EXPECT_FALSE(c.closedByPeer(500));
    fakeNow() += 10001;
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_TRUE(
        testenv::eventually([&] { return owner_->endedResults() == std::vector<int>{-4}; }));
}

// Unknown methods (PAUSE among them) get no reply; a request in two pieces is answered once
// whole; a forbidden method gets 400.
TEST_F(RtspServerTest, UnknownSplitAndForbiddenRequests) {
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", port_));
    ASSERT_TRUE(c.send("PAUSE " + url() + "/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_EQ(c.reply(400), "");
    ASSERT_TRUE(c.send("OPTIONS * RTSP/1.0\r\nCS"));
    EXPECT_EQ(c.reply(300), "");
    EXPECT_NE(request(&c, "eq: 2\r\n\r\n").find("CSeq: 2\r\n"), std::string::npos);
    EXPECT_EQ(request(&c, "TEARDOWN " + url() + "/stream1 RTSP/1.0\r\nCSeq: 3\r\n\r\n"),
              "RTSP/1.0 400 Bad Request\r\nCSeq: 3\r\nDate: <date>\r\n\r\n");
}

}  // namespace
