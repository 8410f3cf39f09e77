/*
 * Compares the text that a relay connection would send with literal expected text, and checks how
 * answers are read. The fixture fills one description and hands its address to the connection, so
 * a test picks version, stream type and mode through make() and then asks for the request strings.
 * The speaker replies and the lifetime reader are free functions and need no fixture.
 */
#include "net/relay/relay_conn.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <string>

#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_service.h"

// The relay's request forms, the speaker replies and the readers of the relay's answers,
// without a network: a connection made on a loop that never runs.
namespace {

class RelayForms : public ::testing::Test {
protected:
    void SetUp() override {
        p2p_mw_reset_config();
        base_ = event_base_new();
        desc_.deviceId = "42";
        desc_.clientUuid = "uuid-1";
        desc_.clientModel = "Linux";
        desc_.accountToken = "ACCOUNT";
        desc_.streamToken = "STREAM";
        desc_.serviceType = "svc";
        desc_.channelId = 2;
    }
    // The connection goes first because it was created on base_; the base must outlive it.
    void TearDown() override {
        if (conn_ != nullptr) {
            relay_conn_free(conn_);
        }
        event_base_free(base_);
    }
    // Version and stream type are written into desc_ before the connection is made from it. Call
    // it once per test: a second call overwrites conn_, and TearDown frees just the last one.
    relay_conn* make(int version, int streamType, uint32_t mode) {
        desc_.relayVersion = version;
        desc_.streamType = streamType;
        const p2p_mw_open_args args{base_, &desc_, mode, nullptr};
        conn_ = static_cast<relay_conn*>(relay_conn_new(&args));
        return conn_;
    }
    event_base* base_ = nullptr;
    p2p_mw_desc desc_;
    relay_conn* conn_ = nullptr;
};

TEST_F(RelayForms, GetFormOfTheFirstVersions) {
    relay_conn* c = make(2, 0, kRelayModeVideo | kRelayModeHd);
    ASSERT_NE(c, nullptr);
    const std::string player = relay_conn_player_id(c);
    // Only the first six characters are pinned, the client UUID; what follows them in the player
    // id is left open.
    EXPECT_EQ(player.compare(0, 6, "uuid-1"), 0);
    // The set channel gives type=nvr and channel=2, and the HD bit gives resolution=HD. Host,
    // session id and Cookie are expected empty, since the fixture supplies nothing for them.
    EXPECT_EQ(relay_conn_stream_request(c),
              "GET /relayservice?deviceid=42&type=nvr&resolution=HD&channel=2 HTTP/1.1\r\n"
              "User-Agent: relayc/1.0.0\r\n"
              "Keep-Relay: " +
                  std::to_string(p2p_mw_get_relay_time()) +
                  "\r\n"
                  "Content-Length: 0\r\n"
                  "Accept: */*\r\n"
                  "Host: \r\n"
                  "X-token: ACCOUNT\r\n"
                  "X-Client-Model: Linux\r\n"
                  "X-Client-UUID: uuid-1\r\n"
                  "X-Client-SessionID: \r\n"
                  "X-Redirect-Times: 0\r\n"
                  "X-Service-Type: svc\r\n"
                  "X-PrePostStream-FirstPreview: false\r\n"
                  "Cookie: \r\n\r\n");
}

TEST_F(RelayForms, TalkFormEndsWithItsOwnAnswerHead) {
    relay_conn* c = make(1, 2, kRelayModeTalk);
    ASSERT_NE(c, nullptr);
    const std::string talk = relay_conn_talk_request(c);
    EXPECT_EQ(talk.substr(0, talk.find("\r\n")),
              "POST /relayservice?deviceid=42&type=dtspk&playerid=" +
                  std::string(relay_conn_player_id(c)) + "&channel=2 HTTP/1.1");
    EXPECT_NE(talk.find("\r\nHOST: \r\nContent-Type: audio/basic\r\n"), std::string::npos);
    EXPECT_NE(talk.find("X-Need-Response: true\r\n"), std::string::npos);
    // The talk request's blank line is followed directly by a response head, whose length is the
    // largest signed 64-bit value.
    const std::string tail =
        "Cookie: \r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n";
    // Without this check a shorter talk string would make the subtraction below wrap, and substr
    // would throw instead of failing the test.
    ASSERT_GE(talk.size(), tail.size());
    EXPECT_EQ(talk.substr(talk.size() - tail.size()), tail);
}

TEST_F(RelayForms, ControlRequestsAndTheirLimit) {
    relay_conn* c = make(3, 0, kRelayModeAudio);
    ASSERT_NE(c, nullptr);
    const std::string body = R"({"service":"heartbeat", "command":{"X-Client-Id":"c1"}})";
    // Kind 1 adds X-Debug-Info, with the value taken from the audio mode. Kind 2 below carries the
    // same header and kind 0 leaves it out.
    const std::string service = relay_ctrl_request(c, 1, body);
    EXPECT_EQ(service,
              "POST /relaycontrol?deviceid=42 HTTP/1.1\r\n"
              "User-Agent: relayc/1.0.0\r\n"
              "Host: \r\n"
              "Accept: */*\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Content-Type: application/json; charset=utf-8\r\n"
                  "X-Debug-Info: audio\r\n"
                  "X-token: ACCOUNT\r\n"
                  "Cookie: \r\n\r\n" +
                  body);
    // The comparison with false makes this a check that the text is present.
    EXPECT_EQ(
        relay_ctrl_request(c, 2, body).find("X-Debug-Info: audio\r\nX-token:") == std::string::npos,
        false);
    EXPECT_EQ(relay_ctrl_request(c, 0, body).find("X-Debug-Info"), std::string::npos);
    // Requests of 5 120 bytes or more are not sent.
    EXPECT_TRUE(relay_ctrl_request(c, 1, std::string(5200, 'x')).empty());
}

TEST(RelaySpeaker, RepliesAndVerdicts) {
    const struct {
        int status;
        // The lengths count the closing NUL, which is part of the returned string, as the check on
        // back() shows.
        size_t length;
    } replies[] = {{200, 105}, {400, 114}, {429, 120}, {500, 117}, {503, 122}};
    for (const auto& r : replies) {
        const std::string reply = relay_speaker_reply(r.status);
        EXPECT_EQ(reply.size(), r.length) << r.status;
        EXPECT_EQ(reply.back(), '\0');
    }
    EXPECT_EQ(relay_speaker_reply(500).substr(0, 27), "HTTP/1.1 500 Internel Error");
    // Builds an answer of two messages in a row, a 200 head and then a POST whose JSON carries the
    // code.
    auto verdict = [](int code) {
        return "HTTP/1.1 200 OK\r\n\r\nPOST / HTTP/1.1\r\n\r\n{\"audio_play\":{\"error_code\":" +
               std::to_string(code) + "}}";
    };
    // With status 200 the error code selects the reply: three codes have their own, another
    // non-zero code such as -1 gives 500, and 0 gives none. The word audio_play without a code
    // gives none either, while status 500 gives 500 whatever the text lacks.
    const struct {
        int status;
        std::string answer;
        int reply;  // 0: none
    } rows[] = {
        {200, verdict(-64224), 503},
        {200, verdict(-64222), 429},
        {200, verdict(-64221), 400},
        {200, verdict(-1), 500},
        {200, verdict(0), 0},
        {200, "HTTP/1.1 200 OK\r\n\r\naudio_play", 0},
        {500, "HTTP/1.1 500 X\r\n\r\naudio_play", 500},
    };
    for (const auto& row : rows) {
        const std::string reply = relay_talk_verdict_reply(row.status, row.answer.c_str());
        EXPECT_EQ(reply, row.reply == 0 ? std::string() : relay_speaker_reply(row.reply))
            << row.answer;
    }
}

// The value is taken from the JSON body; a missing member, a head without its blank line and a
// null answer each fall back to 1.
TEST(RelayLifetime, LifetimeOfAnAnswer) {
    EXPECT_EQ(relay_ctrl_lifetime_of("HTTP/1.1 200 OK\r\n\r\n{\"X-PrePostConnect-Lifetime\":45}"),
              45);
    EXPECT_EQ(relay_ctrl_lifetime_of("HTTP/1.1 200 OK\r\n\r\n{}"), 1);
    EXPECT_EQ(relay_ctrl_lifetime_of("HTTP/1.1 200 OK\r\n"), 1);
    EXPECT_EQ(relay_ctrl_lifetime_of(nullptr), 1);
}

}  // namespace
