// The server test against the management-server peer over HTTPS on loopback.

#include "core/app/zorvaapptestservertask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "context_fixture.h"
#include "core/app/zorvaappbroadcasttask.h"
#include "core_fakes.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using coretest::ContextWithStores;

constexpr char kCurrentUser[] = "/vurn/account/v1/getCurrentUser";

class TestServerPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        schema_ = schema.get();
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        check_ = std::make_unique<ZorvaAppSessionCheck>(&c_.context);
        c_.context.SetSessionDelegate(check_.get());
    }
    void TearDown() override { c_.context.SetSessionDelegate(nullptr); }

    // The signed-in private comm, pointed at `port` with a session token.
    void signIn(int port) {
        c_.context.SetPrivateComm(
            std::make_unique<KXWCOMMHLZORVA>(schema_, "127.0.0.1", port, zorvapeer::kDomain));
        c_.context.GetPrivateComm()->SetUserName("alice");
        c_.context.GetPrivateComm()->SetToken("session-cookie-of-alice");
        c_.account()->SetPrivateLogin(1, "alice");
    }
    // Runs the test against the port on the handler thread; its result message.
    coretest::Broadcast runTest(int port) {
        uint32_t id = 0;
        auto* task = new ZorvaAppTestServerTask(&id, &c_.context);
        std::snprintf(task->szServerAddress, sizeof(task->szServerAddress), "127.0.0.1");
        task->iPort = port;
        EXPECT_EQ(0, c_.context.StartAppTask(task, 0, 1));
        return c_.broadcastOf(id);
    }

    ContextWithStores c_;
    CommConfig* schema_ = nullptr;
    std::unique_ptr<ZorvaAppSessionCheck> check_;
};

// The peer's answers as the test reports them: a session code is -10 with the code, another
// peer code -1, a reply -0; a server that never answers is -1 once the 3 000 polls are spent. A
// session code of the tested server does not end the signed-in session. Each run logs its end.
TEST_F(TestServerPeerTest, ReportsWhatTheServerAnswered) {
    zorvapeer::ServerPeer tested({
        {kCurrentUser, R"({"error_code":-82402,"result":{}})"},
        {kCurrentUser, R"({"error_code":-1234,"result":{}})"},
        {kCurrentUser, R"({"error_code":0,"result":{"username":"x"}})"},
        {kCurrentUser, "", {}, "", "hang"},
    });
    ASSERT_TRUE(tested.started());
    zorvapeer::ServerPeer session(std::vector<zorvapeer::Reply>{});
    ASSERT_TRUE(session.started());
    signIn(session.port());
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);

    coretest::Broadcast r = runTest(tested.port());
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, r.code);
    EXPECT_EQ(-82402, r.value64);
    EXPECT_EQ(ZORVA_QUEUE_APP, r.queue);
    EXPECT_EQ(1, c_.account()->IsLoggedIn());
    EXPECT_TRUE(c_.broadcasts(0).empty());
    EXPECT_EQ(ZORVA_EC_FAILED, runTest(tested.port()).code);
    EXPECT_EQ(ZORVA_EC_OK, runTest(tested.port()).code);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZORVA_EC_FAILED, runTest(tested.port()).code);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::milliseconds(20000));
    EXPECT_TRUE(log.contains("TestingServer done\n"));
    EXPECT_EQ(4u, tested.requests().size());
}

// While the test waits on a server that does not answer, a request of the session goes to the
// signed-in server (with its cookie) and nothing of the session reaches the tested server; the
// tested server gets no cookie at all. The private comm keeps its address.
TEST_F(TestServerPeerTest, SessionStaysOnItsServer) {
    zorvapeer::ServerPeer tested(std::vector<zorvapeer::Reply>{{kCurrentUser, "", {}, "", "hang"}});
    ASSERT_TRUE(tested.started());
    zorvapeer::ServerPeer session(std::vector<zorvapeer::Reply>{
        {"/vurn/resource/v1/getRootProjects", R"({"error_code":0,"result":{"list":[]}})"}});
    ASSERT_TRUE(session.started());
    signIn(session.port());

    uint32_t id = 0;
    auto* task = new ZorvaAppTestServerTask(&id, &c_.context);
    std::snprintf(task->szServerAddress, sizeof(task->szServerAddress), "127.0.0.1");
    task->iPort = tested.port();
    ASSERT_EQ(0, c_.context.StartAppTask(task, 0, 1));
    ASSERT_TRUE(testenv::eventually([&] { return tested.requests().size() == 1; }, 20000));

    const int commId = c_.context.GetPrivateComm()->GetRootProjects(c_.context.GetCommQueue(1));
    ASSERT_GT(commId, 0);
    ZorvaResultMessage reply{};
    ASSERT_EQ(0, ZorvaUtils::Wait(commId, 10000, &reply.msg, c_.context.GetCommQueue(1)));
    EXPECT_EQ(0, reply.msg.iParam0);

    c_.broadcastOf(id);

    const std::vector<zorvapeer::Seen> atSession = session.requests();
    ASSERT_EQ(1u, atSession.size());
    EXPECT_NE(std::string::npos, atSession[0].path.find("getRootProjects"));
    ASSERT_TRUE(atSession[0].cookie.has_value());
    EXPECT_NE(std::string::npos, atSession[0].cookie->find("session-cookie-of-alice"));
    const std::vector<zorvapeer::Seen> atTested = tested.requests();
    ASSERT_EQ(1u, atTested.size());
    EXPECT_EQ(kCurrentUser, atTested[0].path);
    EXPECT_FALSE(atTested[0].cookie.has_value() && !atTested[0].cookie->empty());
    char address[KXWCOMM_TEXT_SIZE] = {};
    c_.context.GetPrivateComm()->GetIPDomain(address);
    EXPECT_STREQ("127.0.0.1", address);
    EXPECT_EQ(session.port(), c_.context.GetPrivateComm()->GetPort());
}

// A server whose certificate does not verify is refused (-1) unless pinned.
TEST_F(TestServerPeerTest, UnverifiedCertificateIsRefused) {
    zorvapeer::ServerPeer selfSigned(
        std::vector<zorvapeer::Reply>{{kCurrentUser, R"({"error_code":0,"result":{}})"}}, true);
    ASSERT_TRUE(selfSigned.started());
    zorvapeer::ServerPeer session(std::vector<zorvapeer::Reply>{});
    ASSERT_TRUE(session.started());
    signIn(session.port());
    EXPECT_EQ(ZORVA_EC_FAILED, runTest(selfSigned.port()).code);
    EXPECT_TRUE(selfSigned.requests().empty());
}

}  // namespace
