// The intercom against a scripted media server on loopback (tests/peers/stream_device_peer.py):
// the exact request head, the talk command before any audio, audio parts only after the reply's
// session id, stream_finish reasons, the end tag, a 2xx reply that is not multipart, and the
// retries of a connection that keeps failing.

#include "streamservice/zorvaplayerdataout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "link_fixture.h"
#include "log_capture.h"
#include "player/engine/kxplayermsg.h"
#include "util/container/mbuffersys.h"

namespace {

using streamtest::homeDir;
using streamtest::readFile;
using streamtest::writeFile;

// The scripted answer below hands this token out. The talk test then looks for it in the `X-Token`
// header and checks that it turns up neither in the log nor in anything sent after the request
// head.
constexpr char kToken[] = "tok-9f3e21";

// The management server's answer to the bidirectional-stream request, made at once.
class IntercomComm : public KXWCOMMHLZORVA {
public:
    explicit IntercomComm(const CommConfig* schema)
        : KXWCOMMHLZORVA(schema, "127.0.0.1", 9, "*.intercom.test") {}
    // `startPeer()` stores the peer's port here, so the peer has to be started before the output
    // connects. The fixture keeps the same object across `renew()`, and the next `startPeer()`
    // overwrites the value.
    int port = 0;
    // Zero grants the stream. Any other value travels in `iParam1` of the answer, and the output
    // is expected to report it unchanged.
    int refuse = 0;
    std::atomic<int> requests{0};
    // The answer is already in the receiver queue when this returns, so the caller can find the
    // message as soon as it knows the id. Ids count up from 0x2000001: the second request gets
    // 0x2000002, which keeps a retry's answer apart from the one before it.
    int RequestBidirectionStream(const char*, const char* type, KXWMsgQueue* receiver) override {
        EXPECT_STREQ("voiceIntercom", type);
        const int id = 0x2000001 + requests++;
        KXWMsg msg{};
        msg.iID = id;
        msg.iParam1 = refuse;
        KXWMsgQueuePut(&msg, receiver);
        return id;
    }
    // The request id is ignored, so a retry gets the same connection details as the first request.
    // The connection id `c-7` and the token set here are what the talk test later looks for in the
    // recorded request head.
    int OnRequestBidirectionStream(int, KXWZorvaBidirectionStream_s* stream) override {
        *stream = KXWZorvaBidirectionStream_s{};
        stream->port = port;
        std::snprintf(stream->connectionId, sizeof(stream->connectionId), "%s", "c-7");
        std::snprintf(stream->serverUrl, sizeof(stream->serverUrl), "%s", "127.0.0.1");
        std::snprintf(stream->token, sizeof(stream->token), "%s", kToken);
        stream->channel = 1;
        return 0;
    }
};

class IntercomPeerTest : public testing::Test {
protected:
    // Order matters here: the schema is loaded before the client that is given its address, and
    // the queues and the audio buffer are initialised before the output is handed pointers to
    // them.
    void SetUp() override {
        ASSERT_EQ(0, CommConfigLoadFromText(&schema_, commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        comm_ = std::make_unique<IntercomComm>(&schema_);
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 64, 0, &receiver_));
        ASSERT_EQ(0, commands_.Init(1, 0, 64, 512));
        ASSERT_EQ(0, replies_.Init(1, 0, 64, 512));
        ASSERT_EQ(0, MBUFFERSYSBufferInit(nullptr, 0, 0, 65536, &audio_));
        out_ = std::make_unique<ZorvaPlayerDataOut>(comm_.get(), &receiver_, "dev-1", 1);
        out_->SetTalkMode(2);
        out_->SetQueues(&commands_, &replies_);
        out_->SetInputBuffer(&audio_);
    }
    // The output goes first because it was given raw pointers to the client, the receiver queue
    // and the audio buffer. Those are released only once nothing can reach them through it.
    void TearDown() override {
        out_.reset();
        comm_.reset();
        KXWMsgQueueDestroy(&receiver_);
        MBUFFERSYSBufferReset(1, &audio_);
    }
    // A fresh output on the same queues (the rows of a table).
    void renew() {
        // The old output is destroyed before anything is emptied, so whatever it posts up to its
        // end is drained too. A leftover message 13 would otherwise be collected by the next row
        // and counted as its failure.
        out_.reset();
        KXPlayerMsg msg;
        while (replies_.Take(&msg) == 0) {
        }
        KXWMsgQueueClear(&receiver_);
        MBUFFERSYSBufferDiscard(&audio_);
        engine_.clear();
        out_ = std::make_unique<ZorvaPlayerDataOut>(comm_.get(), &receiver_, "dev-1", 1);
        out_->SetTalkMode(2);
        out_->SetQueues(&commands_, &replies_);
        out_->SetInputBuffer(&audio_);
    }
    // Writes the script, starts the peer with it and lets the peer's port land in `comm_->port`,
    // where the stream answer picks it up. Script and record files are named after `name`, so each
    // case needs its own. Without a `peer` argument the fixture's own process object is used; the
    // table test passes a fresh one per row.
    bool startPeer(const std::string& name, const std::string& script,
                   peers::Process* peer = nullptr) {
        scriptPath_ = homeDir() + "/" + name + "_script.json";
        recordPath_ = homeDir() + "/" + name + "_record.bin";
        writeFile(scriptPath_, script);
        return peers::startPythonPeer(peer != nullptr ? peer : &peer_, "stream_device_peer.py",
                                      {"--script", scriptPath_, "--record", recordPath_},
                                      &comm_->port);
    }
    // Steps the output until the condition holds (bounded); engine messages are collected.
    template <typename Condition>
    bool stepUntil(Condition condition, uint64_t limitMs = 20000) {
        // Each round runs `Process()` once, moves every waiting reply into `engine_` and only then
        // tests the condition. A condition on `failures()` therefore sees a message posted by that
        // same step. Messages stay in `engine_` between calls, so a later check also covers the
        // earlier steps.
        return testenv::eventually(
            [&] {
                int didWork = 0;
                out_->Process(&didWork);
                KXPlayerMsg msg;
                while (replies_.Take(&msg) == 0) {
                    engine_.push_back(msg);
                }
                return condition();
            },
            limitMs);
    }
    // Message 13 carries a failure code in `value`. Codes are returned in order of arrival, and
    // the tests compare the whole vector: `{-1029}` fails on a wrong code and also on a second
    // report collected by then.
    std::vector<int64_t> failures() const {
        std::vector<int64_t> out;
        for (const KXPlayerMsg& m : engine_) {
            if (m.id == 13) {
                out.push_back(m.value);
            }
        }
        return out;
    }
    int count(uint32_t id) const {
        int n = 0;
        for (const KXPlayerMsg& m : engine_) {
            n += m.id == id ? 1 : 0;
        }
        return n;
    }
    std::string recorded() { return readFile(recordPath_); }

    // Declared before `comm_` because members are destroyed in reverse order and the client holds
    // a pointer to the schema.
    CommConfig schema_;
    std::unique_ptr<IntercomComm> comm_;
    KXWMsgQueue receiver_{};
    KXPlayerMsgQueue commands_;
    KXPlayerMsgQueue replies_;
    MBUFFERSYS audio_{};
    std::unique_ptr<ZorvaPlayerDataOut> out_;
    std::vector<KXPlayerMsg> engine_;
    peers::Process peer_;
    std::string scriptPath_;
    std::string recordPath_;
};

// One step of a peer script, with its trailing comma, ready to be spliced into the JSON array. The
// raw string keeps `\r\n` as JSON escapes, which become real line ends when the script is parsed.
// The boundary `srv` has to match the one named in the later part steps.
const char kHead200[] =
    R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed;boundary=srv\r\n\r\n"},)";

// The whole talk: request head exact, the talk command first, audio only after the session id
// of the reply, then stream_finish with each reason reported as its error.
TEST_F(IntercomPeerTest, TalkExchangeAndStreamFinish) {
    // The peer waits for the closing `}` of the talk command and then sleeps 300 ms before it
    // replies. That gap is the time in which the talk has been sent but no session id is known.
    ASSERT_TRUE(
        startPeer("intercom_talk",
                  std::string("[") + R"({"expect":"\r\n\r\n"},)" + kHead200 +
                      R"({"expect":"application/json"},)" + R"({"expect":"}\r\n"},{"sleep":300},)" +
                      R"({"part_json":{"error_code":0,"session_id":5},)" +
                      R"("boundary":"srv","session":5},)" + R"({"expect":"AUDIO-1"},)" +
                      R"({"notification":{"event_type":"stream_finish",)" +
                      R"("reason":"channel_offline"},"boundary":"srv",)" + R"("session":5}])"));
    // Capturing starts before `Open()` so that the log covers the whole exchange, including the
    // request that carries the token.
    streamtest::LogCapture log(homeDir() + "/intercom_talk.log");
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return out_->GetTalkStage() == 2; }));
    // Audio written before the session id is held back.
    MBUFFERSYSBufferWrite("AUDIO-0", 7, &audio_);
    ASSERT_TRUE(stepUntil([&] { return out_->GetSessionId() == 5; }));
    // The peer holds back its `stream_finish` until it has seen these bytes, so the wait for a
    // failure below depends on this write.
    MBUFFERSYSBufferWrite("AUDIO-1", 7, &audio_);
    ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }));
    EXPECT_EQ(std::vector<int64_t>{-1029}, failures());
    EXPECT_EQ(0, out_->GetState());
    EXPECT_EQ(1, count(30));
    EXPECT_EQ(1, count(16)) << "program 1 plays once the talk reply came";
    const std::string logged = log.text();
    // Guards the next check: an empty capture would also contain no token.
    EXPECT_NE(std::string::npos, logged.find("ZorvaPlayerDataOut")) << "the capture saw it";
    EXPECT_EQ(std::string::npos, logged.find(kToken)) << "the token is never logged";

    const std::string wire = recorded();
    const std::string head = "POST /mediaservice?type=bidirection&connectionid=c-7 HTTP/1.1\r\n";
    // Offset 0 pins the request line to the very first bytes on the wire.
    ASSERT_EQ(0u, wire.find(head)) << wire.substr(0, 300);
    const size_t headEnd = wire.find("\r\n\r\n");
    // The two extra bytes keep the line end of the last header, so each expected line can match
    // with its `\r\n` wherever it stands in the head.
    const std::string headers = wire.substr(0, headEnd + 2);
    for (const char* line :
         {"Connection: keep-alive\r\n",
          "Content-Type: multipart/mixed;boundary=--client-stream-boundary--\r\n",
          "User-Agent: ZORVA_APP\r\n", "Content-Length: 9223372036854775807\r\n"}) {
        EXPECT_NE(std::string::npos, headers.find(line)) << line << headers;
    }
    EXPECT_NE(std::string::npos, headers.find(std::string("X-Token: ") + kToken + "\r\n"));
    const size_t json = wire.find("Content-Type: application/json", headEnd);
    const size_t audio = wire.find("Content-Type: audio/mp2t", headEnd);
    // Both offsets must be real before they are compared, since `npos` is the largest `size_t` and
    // a missing audio part would pass as coming later.
    ASSERT_NE(std::string::npos, json);
    ASSERT_NE(std::string::npos, audio);
    EXPECT_LT(json, audio) << "the talk command goes first";
    EXPECT_NE(std::string::npos, wire.find("\"talk\"", headEnd));
    // Every audio part carries the reply's session id: none went out before it.
    for (size_t at = audio; at != std::string::npos;
         at = wire.find("Content-Type: audio/mp2t", at + 1)) {
        // Runs from the part's content type to the blank line that ends its head, so the session
        // id is looked for in this part only and not in the next one.
        const std::string partHead = wire.substr(at, wire.find("\r\n\r\n", at) - at);
        EXPECT_NE(std::string::npos, partHead.find("X-Session-Id: 5")) << partHead;
    }
    // `AUDIO-0` was written before the session id was known. Finding it after the first audio head
    // and ahead of `AUDIO-1` shows that it was delayed, not dropped, and that the order was kept.
    const size_t first = wire.find("AUDIO-0");
    ASSERT_NE(std::string::npos, first);
    EXPECT_LT(audio, first);
    EXPECT_LT(first, wire.find("AUDIO-1"));
    EXPECT_EQ(std::string::npos, wire.find(kToken, headEnd)) << "the token stays in the head";
}

// Every stream_finish reason and what it is reported as.
TEST_F(IntercomPeerTest, StreamFinishReasons) {
    // `reason` goes into the notification and also into the peer's file names; `code` is the
    // single failure value expected for it.
    struct Row {
        const char* reason;
        int64_t code;
    };
    // The two busy reasons share -1056, while a plain `finish` is reported as the positive value
    // 2.
    const Row rows[] = {
        {"share_finish", -1030},           {"permission_deny", -1032},
        {"channel_offline", -1029},        {"channel_invalid", -1028},
        {"relay_lifetime_expired", -1055}, {"channel_busy", -1056},
        {"channel_talk_busy", -1056},      {"finish", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        renew();
        peers::Process peer;
        // No step waits for audio here, so the notification follows the talk reply directly. The
        // raw string before `row.reason` ends inside an open JSON string, and the one after it
        // starts with the closing quote.
        ASSERT_TRUE(startPeer(std::string("intercom_") + row.reason,
                              std::string("[") + R"({"expect":"\r\n\r\n"},)" + kHead200 +
                                  R"({"expect":"}\r\n"},)" +
                                  R"({"part_json":{"error_code":0,"session_id":5},)" +
                                  R"("boundary":"srv","session":5},)" +
                                  R"({"notification":{"event_type":"stream_finish","reason":")" +
                                  row.reason + R"("},"boundary":"srv","session":5}])",
                              &peer));
        ASSERT_EQ(0, out_->Open());
        ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }));
        EXPECT_EQ(std::vector<int64_t>{row.code}, failures());
    }
}

// The server's end tag ends the output without a report.
TEST_F(IntercomPeerTest, EndTagEndsWithoutReport) {
    ASSERT_TRUE(startPeer("intercom_end", std::string("[") + R"({"expect":"\r\n\r\n"},)" +
                                              kHead200 + R"({"expect":"}\r\n"},)" +
                                              R"({"send":"--srv--"}])"));
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return out_->GetState() == 0; }));
    // `stepUntil()` collects replies before it tests the state, so a failure posted in the step
    // that ended the output would be seen here.
    EXPECT_TRUE(failures().empty());
}

// A 2xx reply that is not "multipart/mixed", left open by the server, fails with -203.
TEST_F(IntercomPeerTest, NonMultipartReplyFails) {
    ASSERT_TRUE(startPeer("intercom_plain",
                          R"([{"expect":"\r\n\r\n"},)"
                          R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"},)"
                          R"({"sleep":3000}])"));
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }, 10000));
    EXPECT_EQ(std::vector<int64_t>{ZORVA_INTERCOM_BAD_RESPONSE}, failures());
}

// A non-2xx status fails with -203.
TEST_F(IntercomPeerTest, ErrorStatusFails) {
    // The reply is complete, with an empty body, so the status alone has to cause the failure.
    ASSERT_TRUE(startPeer("intercom_403",
                          R"([{"expect":"\r\n\r\n"},)"
                          R"({"send":"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},)"
                          R"({"sleep":3000}])"));
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }, 10000));
    EXPECT_EQ(std::vector<int64_t>{ZORVA_INTERCOM_BAD_RESPONSE}, failures());
}

// A refused bidirectional-stream request reports the server's code.
TEST_F(IntercomPeerTest, RefusedRequestReportsServerCode) {
    // No peer is started, because the refusal arrives before there is any address to connect to.
    comm_->refuse = -80705;
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }, 5000));
    EXPECT_EQ(std::vector<int64_t>{-80705}, failures());
}

// Nobody listens: three reconnects, the third failure reported, the counter back at 3, and
// message 30 posted only by the first open.
TEST_F(IntercomPeerTest, ThreeFailedReconnects) {
    comm_->port = 1;  // nothing listens on loopback port 1
    // `Open()` succeeds although nothing listens; the failure shows up only in the later
    // `Process()` steps.
    ASSERT_EQ(0, out_->Open());
    ASSERT_TRUE(stepUntil([&] { return !failures().empty(); }, 30000));
    // Each retry asks the management client for a stream again instead of reusing the first
    // answer, hence 1 + 3 = 4.
    EXPECT_EQ(4, comm_->requests.load()) << "the first request and three retries";
    EXPECT_EQ(1u, failures().size());
    EXPECT_EQ(3, out_->GetRetriesLeft());
    EXPECT_EQ(1, count(30));
}

}  // namespace
