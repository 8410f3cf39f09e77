// The push channel against a python TLS server on loopback that speaks the 2-byte length
// framing (tests/peers/push_peer.py), driven by a running comm executor.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwclock.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using commtest::sameJson;

const peers::CertFiles& pushCertificate() {
    static peers::OpensslPki pki("pushpki");
    static peers::CertFiles cert;
    static const bool made = pki.makeSelfSigned("push", "IP:127.0.0.1", &cert);
    EXPECT_TRUE(made);
    return cert;
}

struct PeerFrame {
    int length;
    std::string hex;   // the whole frame, length included
    std::string text;  // the text after the length
};

// One push channel of a cloud context to one push server, with the executor thread running.
class PushSession {
public:
    explicit PushSession(const std::string& scenario, int loginStatus = 0, bool pin = true) {
        const peers::CertFiles& cert = pushCertificate();
        started_ = peers::startPythonPeer(&peer_, "push_peer.py",
                                          {"--cert", cert.cert, "--key", cert.key, "--scenario",
                                           scenario, "--login-status", std::to_string(loginStatus)},
                                          &port_);
        if (started_ && pin) {
            KXSSLContextStore::Get()->PinCertificate(
                "127.0.0.1", port_, peers::OpensslPki::fingerprint(cert.cert).c_str());
        }
        context_ = std::make_unique<commtest::EngineContext>(
            commtest::engineCloudSchema(), KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS);
        KXWMsgQueueInit(1, 0, 64, 0, &pushOut_);
        KXWMsgQueueInit(1, 0, 8, 0, &initOut_);
        KXWMsgQueueInit(1, 0, 8, 0, &loginOut_);
        executor_.Init(4);
        executor_.RegisterComm(comm());
        executor_.Start();
    }
    ~PushSession() {
        executor_.UnregisterComm(comm());
        executor_.Stop();
        executor_.Join();
        context_.reset();
        KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", port_);
        KXWMsgQueueDestroy(&pushOut_);
        KXWMsgQueueDestroy(&initOut_);
        KXWMsgQueueDestroy(&loginOut_);
    }

    bool started() const { return started_; }
    KXWCOMMUNICATION* comm() { return context_->comm.get(); }
    KXWMsgQueue* pushOut() { return &pushOut_; }
    peers::Process& peer() { return peer_; }

    // EnablePush, then the connect result: (iSSLCommID, result, result).
    KXWMsg enable(int heartbeatMs) {
        sslCommId_ = comm()->EnablePush("127.0.0.1", port_, &pushOut_, &initOut_, heartbeatMs);
        KXWMsg got{};
        EXPECT_GT(sslCommId_, 0);
        EXPECT_TRUE(testenv::eventually([&] { return take(&initOut_, &got); }));
        EXPECT_EQ(got.iID, sslCommId_);
        return got;
    }
    // The push login and its result message.
    KXWMsg login(int* loginId) {
        *loginId = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(comm()->SetStringValue(*loginId, "user", "cloudUserName", "login"), 0);
        EXPECT_EQ(comm()->CallPushMethod("cloudUserName", 10000, &loginOut_, "login", *loginId),
                  *loginId);
        KXWMsg got{};
        EXPECT_TRUE(testenv::eventually([&] { return take(&loginOut_, &got); }));
        return got;
    }
    // The next message of the push out-queue.
    bool nextPush(KXWMsg* got) {
        return testenv::eventually([&] { return take(&pushOut_, got); });
    }
    static bool take(KXWMsgQueue* queue, KXWMsg* out) {
        KXWMsgRecord record{};
        if (KXWMsgQueueTake(&record.msg, queue) != 0) {
            return false;
        }
        *out = record.msg;
        return true;
    }
    // Result messages that reached the context's default out-queue.
    std::vector<KXWMsg> strayResults() { return context_->results(); }

    // The frames the client sent, as the server printed them.
    std::vector<PeerFrame> frames() {
        std::vector<PeerFrame> out;
        std::istringstream lines(peer_.output());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("FRAME ", 0) != 0) {
                continue;
            }
            std::istringstream fields(line.substr(6));
            PeerFrame f;
            fields >> f.length >> f.hex;
            std::getline(fields, f.text);
            if (!f.text.empty() && f.text[0] == ' ') {
                f.text.erase(0, 1);
            }
            out.push_back(f);
        }
        return out;
    }
    int countFrames(const std::string& json) {
        int n = 0;
        for (const PeerFrame& f : frames()) {
            n += sameJson(f.text, json) ? 1 : 0;
        }
        return n;
    }

private:
    peers::Process peer_;
    bool started_ = false;
    int port_ = 0;
    int sslCommId_ = -1;
    std::unique_ptr<commtest::EngineContext> context_;
    KXWMsgQueue pushOut_{};
    KXWMsgQueue initOut_{};
    KXWMsgQueue loginOut_{};
    KXWCOMMEXECUTOR executor_;
};

// Enables the channel and logs in; the login must succeed.
void connectAndLogIn(PushSession& session, int heartbeatMs) {
    const KXWMsg init = session.enable(heartbeatMs);
    EXPECT_EQ(init.iParam0, 0);
    EXPECT_EQ(init.iParam1, 0);
    int loginId = 0;
    const KXWMsg result = session.login(&loginId);
    EXPECT_EQ(result.iID, loginId);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    EXPECT_EQ(session.comm()->IsPushInited(), 1);
}

}  // namespace

// The login goes out as a frame with its comm id; silence for the heartbeat interval sends the
// fixed frame 00 01 48, which posts no result anywhere.
TEST(PushChannelPeerTest, LoginThenHeartbeatAfterSilence) {
    PushSession session("silent");
    ASSERT_TRUE(session.started());
    const KXWMsg init = session.enable(250);
    EXPECT_EQ(init.iParam0, 0);
    int loginId = 0;
    const KXWMsg result = session.login(&loginId);
    EXPECT_EQ(result.iID, loginId);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    EXPECT_EQ(session.comm()->IsPushInited(), 1);
    std::vector<PeerFrame> frames = session.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(sameJson(frames[0].text,
                         "{\"method\":\"login\",\"params\":{\"cloudUserName\":"
                         "\"user\"},\"id\":" +
                             std::to_string(loginId) + "}"));
    ASSERT_TRUE(session.peer().waitForOutput("FRAME 1 000148 H\n", 60000));
    // A second silence, a second heartbeat; neither posted a result.
    ASSERT_TRUE(testenv::eventually([&] {
        int heartbeats = 0;
        for (const PeerFrame& f : session.frames()) {
            heartbeats += f.hex == "000148" ? 1 : 0;
        }
        return heartbeats >= 2;
    }));
    for (const PeerFrame& f : session.frames()) {
        if (f.length == 1) {
            EXPECT_EQ(f.hex, "000148");
        }
    }
    KXWMsg stray{};
    EXPECT_FALSE(PushSession::take(session.pushOut(), &stray)) << stray.iID;
    EXPECT_TRUE(session.strayResults().empty());
    // A heartbeat that is going out holds the queue for a moment; nothing stays queued.
    EXPECT_TRUE(testenv::eventually([&] { return session.comm()->IsIdle() == 1; }));
}

// Pushed messages, however they arrive, are stored under a new comm id each, posted as
// (id, 0, 0) and acknowledged with {"id":N,"error_code":0}; frames that do not parse or carry
// no id are dropped alone.
TEST(PushChannelPeerTest, MessagesStoredPostedAndAcknowledged) {
    struct Case {
        const char* scenario;
        std::vector<std::pair<int, std::string>> delivered;  // id, "msg" value
    };
    const std::vector<Case> cases = {
        {"message", {{17, "hello"}}},
        {"split", {{21, "in pieces"}}},
        {"big", {{18, "big"}}},
        {"pair", {{31, "first"}, {32, "second"}}},
        {"garbage", {{19, "after garbage"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        PushSession session(c.scenario);
        ASSERT_TRUE(session.started());
        connectAndLogIn(session, 60000);
        int lastCommId = 0;
        for (const auto& expected : c.delivered) {
            KXWMsg got{};
            ASSERT_TRUE(session.nextPush(&got));
            EXPECT_GT(got.iID, 0);
            EXPECT_NE(got.iID, lastCommId);
            lastCommId = got.iID;
            EXPECT_EQ(got.iParam0, 0);
            EXPECT_EQ(got.iParam1, 0);
            char msg[65] = {0};
            EXPECT_EQ(session.comm()->GetStringValue(msg, "msg", got.iID, "push"), 0);
            EXPECT_EQ(msg, expected.second);
            const std::string ack =
                "{\"id\":" + std::to_string(expected.first) + ",\"error_code\":0}";
            ASSERT_TRUE(testenv::eventually([&] { return session.countFrames(ack) == 1; })) << ack;
        }
        // Nothing else was delivered or acknowledged, and the channel still runs.
        ASSERT_TRUE(session.peer().waitForOutput("SENT", 60000));
        KXWMsg extra{};
        EXPECT_FALSE(PushSession::take(session.pushOut(), &extra)) << extra.iID;
        int acks = 0;
        for (const PeerFrame& f : session.frames()) {
            acks += f.text.find("error_code") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(acks, static_cast<int>(c.delivered.size()));
        EXPECT_EQ(session.comm()->IsPushInited(), 1);
        EXPECT_TRUE(session.strayResults().empty());
    }
}

// A channel the server breaks posts one (0, -5, 0) and is disabled: no heartbeat and no second
// failure follow.
TEST(PushChannelPeerTest, BrokenChannelPostsOnceThenStaysQuiet) {
    PushSession session("break");
    ASSERT_TRUE(session.started());
    connectAndLogIn(session, 100);
    KXWMsg got{};
    ASSERT_TRUE(session.nextPush(&got));
    EXPECT_EQ(got.iID, 0);
    EXPECT_EQ(got.iParam0, -5);
    EXPECT_EQ(got.iParam1, 0);
    EXPECT_EQ(session.comm()->IsPushInited(), 0);
    // Several heartbeat intervals pass; the disabled channel neither retries nor reports again.
    KXWSleep(500);
    EXPECT_FALSE(PushSession::take(session.pushOut(), &got)) << got.iID << " " << got.iParam0;
    EXPECT_TRUE(session.strayResults().empty());
    EXPECT_EQ(session.comm()->IsIdle(), 1);
}

// A refused login leaves the channel without its login: pushed frames are not read, so nothing
// is delivered or acknowledged.
TEST(PushChannelPeerTest, RefusedLoginIgnoresPushes) {
    PushSession session("message", -20601);
    ASSERT_TRUE(session.started());
    session.enable(60000);
    int loginId = 0;
    const KXWMsg result = session.login(&loginId);
    EXPECT_EQ(result.iID, loginId);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, -20601);
    EXPECT_EQ(session.comm()->IsPushInited(), 0);
    ASSERT_TRUE(session.peer().waitForOutput("SENT", 60000));
    KXWSleep(300);
    KXWMsg got{};
    EXPECT_FALSE(PushSession::take(session.pushOut(), &got));
    EXPECT_EQ(session.frames().size(), 1u);
}

// DisablePush on another thread while the executor runs the channel: the queues are let go at
// once, the executor closes the connection, and no failure is posted for the close.
TEST(PushChannelPeerTest, DisableFromAnotherThread) {
    PushSession session("silent");
    ASSERT_TRUE(session.started());
    connectAndLogIn(session, 60000);
    std::thread caller([&] { EXPECT_EQ(session.comm()->DisablePush(), 0); });
    caller.join();
    EXPECT_EQ(session.comm()->IsPushInited(), 0);
    ASSERT_TRUE(session.peer().waitForOutput("CLOSED", 60000));
    KXWMsg got{};
    EXPECT_FALSE(PushSession::take(session.pushOut(), &got));
    EXPECT_TRUE(session.strayResults().empty());
}

// A server the store does not trust: the connect thread reports the client's failure on the
// init queue, and a login then ends with -5 without reaching the server.
TEST(PushChannelPeerTest, UntrustedServerReportsThroughTheInitQueue) {
    PushSession session("silent", 0, /*pin=*/false);
    ASSERT_TRUE(session.started());
    const KXWMsg init = session.enable(60000);
    EXPECT_LT(init.iParam0, 0);
    EXPECT_EQ(init.iParam1, init.iParam0);
    int loginId = 0;
    const KXWMsg result = session.login(&loginId);
    EXPECT_EQ(result.iID, loginId);
    EXPECT_EQ(result.iParam0, -5);
    EXPECT_EQ(session.comm()->IsPushInited(), 0);
    EXPECT_TRUE(session.frames().empty());
}
