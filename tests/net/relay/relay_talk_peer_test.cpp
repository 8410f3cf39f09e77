// The paths of relay versions 1 and 2 end to end, and the talk paths of versions 3 and 4.
// Versions 1 and 2 cannot ask the cloud for a stream URL (-2048), so the test runs one
// connection on a loop of its own: it asks for the URL as version 3, and the test switches the
// descriptor to version 1 or 2 before the relay's TLS is up. From then on the connection sends
// the GET or talk form to the relay peer and runs the version's data path; the local client is
// one end of a socket pair.

#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_conn.h"
#include "net/relay/relay_service.h"
#include "relay/relay_peer_harness.h"
#include "support/eventually.h"
#include "util/base/kxwclock.h"

namespace {

using namespace relaytest;

class RelayLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki().made);
        p2p_mw_reset_config();
        base_ = event_base_new();
        ASSERT_NE(base_, nullptr);
        desc_.deviceId = "1001";
        desc_.clientUuid = "uuid-1";
        desc_.clientModel = "Linux";
        desc_.accountToken = "ACCOUNT";
        desc_.streamToken = "STREAM";
        desc_.serviceType = "svc";
        desc_.boundary = "--client-stream-boundary--";
        desc_.channelId = 1;
        desc_.relayVersion = 3;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        fcntl(pair_[1], F_SETFL, fcntl(pair_[1], F_GETFL, 0) | O_NONBLOCK);
    }
    void TearDown() override {
        if (conn_ != nullptr) {
            relay_conn_free(conn_);
        }
        if (!attached_) {
            close(pair_[0]);
        }
        close(pair_[1]);
        event_base_free(base_);
    }
    // Opens a connection of `version` with the stream type and mode bits, through the control
    // host to the relay peer: the URL is asked for as version 3.
    void open(const RelayPeer& peer, int version, int streamType, uint32_t mode) {
        desc_.streamType = streamType;
        desc_.controlHostP2p = "127.0.0.1:" + std::to_string(peer.port());
        const p2p_mw_open_args args{base_, &desc_, mode, nullptr};
        conn_ = static_cast<relay_conn*>(relay_conn_new(&args));
        ASSERT_NE(conn_, nullptr);
        ASSERT_EQ(relay_conn_start(conn_), 0);
        ASSERT_TRUE(runUntil([&] {
            const int state = relay_conn_state(conn_);
            return state == kRelayStateResolveRelay || state == kRelayStateStream ||
                   state == kRelayStateTalk;
        }));
        desc_.relayVersion = version;
    }
    // Runs the loop until `done` holds; false when the connection ended or 15 s passed first.
    bool runUntil(const std::function<bool()>& done, uint64_t limitMs = 15000) {
        const uint64_t deadline = KXWGetTickCount() + limitMs;
        while (!done()) {
            if (ended_ || KXWGetTickCount() > deadline) {
                return false;
            }
            event_base_loop(base_, EVLOOP_NONBLOCK);
            ended_ = ended_ || event_base_got_break(base_) != 0;
            collect();
            KXWSleep(1);
        }
        return true;
    }
    // Keeps the loop running for a while (to show that something does not happen).
    void runFor(uint64_t ms) {
        runUntil([] { return false; }, ms);
    }
    // Attaches the local client from inside the loop, as the bridge does: a connection that
    // ends there breaks that round of the loop.
    void attach() {
        const timeval now{0, 0};
        ASSERT_EQ(event_base_once(
                      base_, -1, EV_TIMEOUT,
                      [](evutil_socket_t, short, void* arg) {
                          auto* self = static_cast<RelayLoop*>(arg);
                          self->attachResult_ = relay_conn_attach(self->conn_, self->pair_[0]);
                          self->attached_ = true;
                      },
                      this, &now),
                  0);
        ASSERT_TRUE(runUntil([&] { return attached_; }) || attached_);
        ASSERT_EQ(attachResult_, 0);
    }
    void sendLocal(const std::string& text) {
        ASSERT_EQ(write(pair_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What the local client has read so far.
    void collect() {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pair_[1], buffer, sizeof(buffer))) > 0) {
            local_.append(buffer, static_cast<size_t>(n));
        }
    }

    event_base* base_ = nullptr;
    p2p_mw_desc desc_;
    relay_conn* conn_ = nullptr;
    int pair_[2] = {-1, -1};
    bool attached_ = false;
    int attachResult_ = -1;
    bool ended_ = false;
    std::string local_;
};

std::string verdict(int status, const std::string& json) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

struct TalkRow {
    int version;
    std::string answer;  // the relay's answer to the speaker source's second delivery
    int reply;           // the speaker reply it gives, 0 none
};

void PrintTo(const TalkRow& row, std::ostream* os) {
    *os << "version " << row.version << ", reply " << row.reply;
}

class RelayTalk : public RelayLoop, public ::testing::WithParamInterface<TalkRow> {};

// The talk path of versions 1 and 2: the talk form reaches the relay, the speaker source's first
// delivery is answered "200 OK" and dropped, later ones reach the relay unchanged, and the
// device's verdict reaches the speaker source as the reply of its code or status.
TEST_P(RelayTalk, TalkOfTheFirstVersionsAnswersTheSpeakerSource) {
    const TalkRow& row = GetParam();
    RelayPeer peer({
        {"POST /vurn", urlReply("/relay/talk")},
        {"AUDIO-2", row.answer},
        {"killDTplayer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    });
    ASSERT_TRUE(peer.started());
    open(peer, row.version, 2, kRelayModeTalk | kRelayModeAudio);
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateTalk; }));
    // The talk request is not answered: the 2 s talk timer moves the connection on.
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateStreaming; }));
    const std::string player = relay_conn_player_id(conn_);
    const auto seen = peer.requests();
    ASSERT_GE(seen.size(), 2u);
    const std::string& talk = seen[1].first;
    EXPECT_EQ(
        talk.substr(0, talk.find("\r\n")),
        "POST /relayservice?deviceid=1001&type=dtspk&playerid=" + player + "&channel=1 HTTP/1.1");
    EXPECT_NE(talk.find("\r\nHOST: 127.0.0.1:" + std::to_string(peer.port()) +
                        "\r\nContent-Type: audio/basic\r\n"),
              std::string::npos);
    EXPECT_NE(talk.find("X-token: ACCOUNT\r\n"), std::string::npos);
    EXPECT_NE(talk.find("X-Need-Response: true\r\nX-Service-Type: svc\r\n"), std::string::npos);
    // The talk form carries its own answer head for the device after the request's head.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[2].first, "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n");

    attach();
    sendLocal("FIRST-HEAD\r\n\r\n");
    const std::string ok = relay_speaker_reply(200);
    ASSERT_TRUE(runUntil([&] { return local_.size() >= ok.size(); }));
    EXPECT_EQ(local_, ok);
    sendLocal("AUDIO-2\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("AUDIO-2") == 1; }));
    if (row.reply != 0) {
        const std::string expected = ok + relay_speaker_reply(row.reply);
        ASSERT_TRUE(runUntil([&] { return local_.size() >= expected.size(); }));
        EXPECT_EQ(local_, expected);
    } else {
        runFor(500);
        EXPECT_EQ(local_, ok);
    }
    // The verdict did not end the talk: later audio still reaches the relay.
    sendLocal("AUDIO-3\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("AUDIO-3") == 1; }));
    EXPECT_EQ(peer.count("FIRST-HEAD"), 0);

    // Teardown ends the talk player on a TLS connection of its own (the relay's address speaks
    // only TLS, and the request carries the token and the cookie), in the relay-control form
    // with the audio debug header.
    relay_conn_free(conn_);
    conn_ = nullptr;
    ASSERT_TRUE(testenv::eventually([&] { return peer.count("killDTplayer") == 1; }, 10000));
    EXPECT_EQ(
        peer.count(R"({"service":"killDTplayer", "command":{"DTplayerid":")" + player + "\"}}"), 1);
    EXPECT_GT(peer.connectionOf("killDTplayer"), peer.connectionOf("type=dtspk"));
    for (const auto& [head, body] : peer.requests()) {
        if (body.find("killDTplayer") == std::string::npos) {
            continue;
        }
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /relaycontrol?deviceid=1001 HTTP/1.1");
        EXPECT_NE(head.find("\r\nX-Debug-Info: audio\r\nX-token: ACCOUNT\r\n"), std::string::npos)
            << head;
    }
}

// The verdict is a head and a JSON body after the relay's answer head; the status read is the
// first one the relay sends.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, RelayTalk,
    ::testing::Values(
        TalkRow{1,
                "HTTP/1.1 200 OK\r\n\r\n" + verdict(200, R"({"audio_play":{"error_code":-64222}})"),
                429},
        TalkRow{2, verdict(500, R"({"audio_play":{"error_code":0}})"), 500},
        TalkRow{2,
                "HTTP/1.1 200 OK\r\n\r\n" + verdict(200, R"({"audio_play":{"error_code":-64224}})"),
                503},
        TalkRow{1, "HTTP/1.1 200 OK\r\n\r\n" + verdict(200, R"({"audio_play":{"error_code":0}})"),
                0}),
    [](const ::testing::TestParamInfo<TalkRow>& info) {
        return "Version" + std::to_string(info.param.version) + "Reply" +
               std::to_string(info.param.reply);
    });

// Version 3 talk: the talk form is the multipart stream request. The speaker source speaks
// first: its request head is dropped and its audio reaches the relay unchanged; what the relay
// sends back then reaches the speaker source unchanged, a POST head included.
TEST_F(RelayLoop, TalkOfVersionThreeDropsTheSpeakerSourcesHead) {
    RelayPeer peer({
        {"POST /vurn", urlReply("/relay/talk")},
        {"AUDIO-1", "POST /device HTTP/1.1\r\n\r\nECHO-1"},
        {"killDTplayer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    });
    ASSERT_TRUE(peer.started());
    open(peer, 3, 2, kRelayModeTalk | kRelayModeAudio);
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateTalk; }));
    // The talk request is not answered: the 2 s talk timer moves the connection on.
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateStreaming; }));
    const auto seen = peer.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].first.substr(0, seen[1].first.find("\r\n")), "POST /relay/talk HTTP/1.1");
    EXPECT_NE(seen[1].first.find("Content-Type: multipart/mixed;boundary="), std::string::npos);

    attach();
    sendLocal("POST /speaker HTTP/1.1\r\nContent-Type: audio/basic\r\n\r\nAUDIO-1\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("AUDIO-1") == 1; }));
    const std::string back = "POST /device HTTP/1.1\r\n\r\nECHO-1";
    ASSERT_TRUE(runUntil([&] { return local_.size() >= back.size(); }));
    EXPECT_EQ(local_, back);
    sendLocal("AUDIO-2\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("AUDIO-2") == 1; }));
    EXPECT_EQ(peer.count("POST /speaker"), 0);
    relay_conn_free(conn_);
    conn_ = nullptr;
}

// Version 4 talk: a websocket stream request. The relay's upgrade head and then the device's
// answer head are dropped, and the speaker source gets the 200 speaker reply; from then on
// audio and answers pass unchanged both ways.
TEST_F(RelayLoop, TalkOfVersionFourAnswersTheSpeakerSourceOnTheDevicesHead) {
    RelayPeer peer({
        {"POST /vurn", urlReply("/relay/talk")},
        {"Upgrade: websocket",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"
         "HTTP/1.1 200 OK\r\nX-Device: 1\r\n\r\n"},
        {"AUDIO-1", "ECHO-1 from the device"},
        {"killDTplayer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    });
    ASSERT_TRUE(peer.started());
    // The opener adds the websocket bit for versions above 3.
    open(peer, 4, 2, kRelayModeTalk | kRelayModeAudio | kRelayModeWebsocket);
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateStreaming; }));
    const auto seen = peer.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].first.substr(0, seen[1].first.find("\r\n")), "GET /relay/talk HTTP/1.1");

    attach();
    const std::string ok = relay_speaker_reply(200);
    ASSERT_TRUE(runUntil([&] { return local_.size() >= ok.size(); }));
    EXPECT_EQ(local_, ok);
    sendLocal("AUDIO-1\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("AUDIO-1") == 1; }));
    const std::string echo = "ECHO-1 from the device";  // the relay is read from 12 bytes on
    ASSERT_TRUE(runUntil([&] { return local_.size() >= ok.size() + echo.size(); }));
    EXPECT_EQ(local_, ok + echo);
    relay_conn_free(conn_);
    conn_ = nullptr;
}

// A verdict that comes before the speaker source has said anything ends the connection.
TEST_F(RelayLoop, TalkVerdictBeforeTheSpeakerSourceEndsTheConnection) {
    RelayPeer peer({
        {"POST /vurn", urlReply("/relay/talk")},
        {"dtspk",
         "HTTP/1.1 200 OK\r\n\r\n" + verdict(200, R"({"audio_play":{"error_code":-64222}})")},
    });
    ASSERT_TRUE(peer.started());
    open(peer, 1, 2, kRelayModeTalk | kRelayModeAudio);
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateStreaming; }));
    attach();
    // Waits for the end rather than a fixed window: a loaded machine can take longer.
    runUntil([&] { return ended_; }, 20000);
    EXPECT_TRUE(ended_);
    relay_conn_free(conn_);
    conn_ = nullptr;
    collect();
    // The 429 still reaches the speaker source, which has not been answered 200 OK.
    EXPECT_EQ(local_, relay_speaker_reply(429));
}

// Version 1 streams: the GET form goes to the relay; what the local client sends becomes
// services on the service connection (passthrough with the request's body, updateLifetime) and
// never reaches the relay; a 404 answer stops the services for good.
TEST_F(RelayLoop, GetFormStreamAndServicesUntilA404) {
    const std::string answer = "HTTP/1.1 200 OK\r\nX-Client-Id: cid-5\r\n\r\n";
    RelayPeer peer({
        {"POST /vurn", urlReply()},
        {"GET /relayservice", answer, 4096},
        {"POST /relaycontrol", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"POST /relaycontrol", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"POST /relaycontrol", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "keep", true},
    });
    ASSERT_TRUE(peer.started());
    open(peer, 1, 0, kRelayModeVideo | kRelayModeHd);
    ASSERT_TRUE(runUntil([&] { return relay_conn_state(conn_) == kRelayStateStreaming; }));
    EXPECT_STREQ(relay_conn_client_id(conn_), "cid-5");
    auto seen = peer.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].first,
              "GET /relayservice?deviceid=1001&type=nvr&resolution=HD&channel=1 HTTP/1.1\r\n"
              "User-Agent: relayc/1.0.0\r\n"
              "Keep-Relay: " +
                  std::to_string(p2p_mw_get_relay_time()) +
                  "\r\n"
                  "Content-Length: 0\r\n"
                  "Accept: */*\r\n"
                  "Host: 127.0.0.1:" +
                  std::to_string(peer.port()) +
                  "\r\n"
                  "X-token: ACCOUNT\r\n"
                  "X-Client-Model: Linux\r\n"
                  "X-Client-UUID: uuid-1\r\n"
                  "X-Client-SessionID: \r\n"
                  "X-Redirect-Times: 0\r\n"
                  "X-Service-Type: svc\r\n"
                  "X-PrePostStream-FirstPreview: false\r\n"
                  "Cookie: \r\n\r\n");
    // The service connection (the peer's third) is up before the local client asks for services.
    ASSERT_TRUE(runUntil([&] { return peer.lines("CONN") >= 3; }));
    attach();
    ASSERT_TRUE(runUntil([&] { return local_.size() >= answer.size() + 4096; }));
    EXPECT_EQ(local_.substr(0, answer.size()), answer);
    EXPECT_TRUE(isPattern(local_.substr(answer.size())));

    sendLocal("POST /api HTTP/1.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
    ASSERT_TRUE(runUntil([&] { return peer.count("\"passthrough\"") == 1; }));
    EXPECT_EQ(
        peer.count(
            R"({"service":"passthrough", "command":{"X-Client-Id":"cid-5"}, "payload":{"a":1}})"),
        1);
    sendLocal("GET /x?updateLifetime HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(runUntil([&] { return peer.count("\"updateLifetime\"") == 1; }));
    EXPECT_EQ(peer.count(R"({"service":"updateLifetime", "command":{"X-Client-Id":"cid-5"}})"), 1);
    runFor(1000);  // the 404 arrives
    sendLocal("GET /y?updateLifetime HTTP/1.1\r\n\r\n");
    runFor(1000);
    relay_conn_free(conn_);
    conn_ = nullptr;
    KXWSleep(500);
    // After the 404 nothing more went out on the service connection, not even the kill.
    EXPECT_EQ(peer.count("\"updateLifetime\""), 1);
    EXPECT_EQ(peer.count("\"killclient\""), 0);
    // Nothing the local client sent went to the relay.
    EXPECT_EQ(peer.count("POST /api"), 0);
    EXPECT_EQ(peer.count("GET /x"), 0);
}

}  // namespace
