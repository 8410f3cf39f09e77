#include "comm/engine/kxwcommexecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "comm/engine/clientpool.h"
#include "comm/engine/engine_fixture.h"
#include "support/log_capture.h"
#include "util/net/kxhttpclient.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using commtest::engineCloudSchema;
using commtest::EngineContext;

// The sweep clock of the executor under test, stepped by hand.
std::atomic<int64_t> gFakeUs{0};
int64_t fakePerfUs() {
    return gFakeUs.load();
}

int& poolCloses() {
    static int count = 0;
    return count;
}
KX_HTTPCLIENT* makeClient() {
    return new KX_HTTPCLIENT();
}
void countClose(KX_HTTPCLIENT*) {
    ++poolCloses();
}
void destroyClient(KX_HTTPCLIENT* client) {
    delete client;
}
const ClientPoolClientOps kCountingOps{makeClient, countClose, destroyClient};

class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KXWMsgQueueInit(1, 0, 64, 0, &out_), 0); }
    void TearDown() override { KXWMsgQueueDestroy(&out_); }

    std::unique_ptr<EngineContext> context(int protocol = KXWCOMM_PROTOCOL_CLOUD) {
        return std::make_unique<EngineContext>(engineCloudSchema(), protocol);
    }

    KXWMsgQueue out_{};
};

}  // namespace

// Slots are taken first-fit; one more than there are fails and logs; a freed slot is reused; a
// registered context gets the executor's out-queue.
TEST_F(ExecutorTest, RegisterBeyondTheSlotsFails) {
    testenv::LogCapture log;
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(3), 0);
    ASSERT_EQ(executor.SetOutQueue(&out_), 0);
    std::vector<std::unique_ptr<EngineContext>> contexts;
    for (int i = 0; i < 4; ++i) {
        contexts.push_back(context());
    }
    EXPECT_EQ(executor.RegisterComm(contexts[0]->comm.get()), 0);
    EXPECT_EQ(executor.RegisterComm(contexts[1]->comm.get()), 1);
    EXPECT_EQ(executor.RegisterComm(contexts[2]->comm.get()), 2);
    EXPECT_EQ(contexts[1]->comm->GetOutQueue(), &out_);
    EXPECT_FALSE(log.contains("Comm device register unknow error\n"));
    EXPECT_EQ(executor.RegisterComm(contexts[3]->comm.get()), -1);
    EXPECT_TRUE(log.contains("Comm device register unknow error\n"));
    EXPECT_NE(contexts[3]->comm->GetOutQueue(), &out_);

    EXPECT_EQ(executor.UnregisterComm(contexts[1]->comm.get()), 0);
    EXPECT_EQ(executor.RegisterComm(contexts[3]->comm.get()), 1);
    EXPECT_EQ(executor.GetSlots()[1], contexts[3]->comm.get());
    EXPECT_EQ(executor.GetSlotCount(), 3);
}

// The argument errors of the set-up operations, each with its log line.
TEST_F(ExecutorTest, ArgumentErrors) {
    testenv::LogCapture log;
    KXWCOMMEXECUTOR executor;
    EXPECT_EQ(executor.Init(0), -1);
    EXPECT_EQ(executor.Init(-4), -1);
    EXPECT_EQ(executor.SetOutQueue(nullptr), -1);
    EXPECT_TRUE(log.contains("pOutQueue is null, set error\n"));
    EXPECT_EQ(executor.RegisterComm(nullptr), -1);
    EXPECT_TRUE(log.contains("Comm device is null, register error\n"));
    EXPECT_EQ(executor.UnregisterComm(nullptr), -1);
    EXPECT_TRUE(log.contains("Comm device is null, unregister error\n"));
    // Without slots nothing registers.
    auto one = context();
    EXPECT_EQ(executor.RegisterComm(one->comm.get()), -1);
}

// A context that was never registered, or already unregistered, is not found and logged.
TEST_F(ExecutorTest, UnregisterUnknownContext) {
    testenv::LogCapture log;
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(4), 0);
    auto registered = context();
    auto stranger = context();
    ASSERT_EQ(executor.RegisterComm(registered->comm.get()), 0);
    EXPECT_EQ(executor.UnregisterComm(stranger->comm.get()), -1);
    EXPECT_TRUE(log.contains("Can't not find communication, unregster failed\n"));
    log.clear();
    EXPECT_EQ(executor.UnregisterComm(registered->comm.get()), 0);
    EXPECT_FALSE(log.contains("Can't not find communication"));
    EXPECT_EQ(executor.UnregisterComm(registered->comm.get()), -1);
    EXPECT_TRUE(log.contains("Can't not find communication, unregster failed\n"));
}

// Idle with no context; busy while a registered context holds a method; idle again once that
// context is unregistered.
TEST_F(ExecutorTest, IdleFollowsTheRegisteredQueues) {
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(8), 0);
    EXPECT_EQ(executor.IsIdle(), 1);
    auto quiet = context();
    auto busy = context();
    ASSERT_EQ(executor.RegisterComm(quiet->comm.get()), 0);
    EXPECT_EQ(executor.IsIdle(), 1);
    const int commId = busy->comm->CallPlainMethod("", 10000, nullptr, "logout", -1);
    ASSERT_GT(commId, 0);
    EXPECT_EQ(executor.IsIdle(), 1);  // not registered yet
    ASSERT_EQ(executor.RegisterComm(busy->comm.get()), 1);
    EXPECT_EQ(executor.IsIdle(), 0);
    ASSERT_EQ(executor.UnregisterComm(busy->comm.get()), 0);
    EXPECT_EQ(executor.IsIdle(), 1);
}

// After a sweep of 1 ms or more up to 11 passes skip their sleep, the 12th sleeps; a sweep
// shorter than 1 ms is always followed by the sleep.
TEST_F(ExecutorTest, IdleSleepRule) {
    struct Case {
        int64_t sweepUs;
        int passes;
        std::vector<int> skippedAfterEach;  // passes in a row without sleep after each pass
    };
    const std::vector<Case> cases = {
        {1500, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1}},
        {1000, 3, {1, 2, 3}},
        {999, 3, {0, 0, 0}},
        {500, 2, {0, 0}},
        {0, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sweepUs);
        KXWCOMMEXECUTOR executor;
        executor.SetPerfClock(&fakePerfUs);
        ASSERT_EQ(executor.Init(1), 0);
        for (int pass = 0; pass < c.passes; ++pass) {
            executor.RunMethods();
            gFakeUs += c.sweepUs / 2;
            executor.RunPush();  // the sweep that counts is the last one begun
            gFakeUs += c.sweepUs;
            executor.IdleSleep();
            EXPECT_EQ(executor.GetPassesWithoutSleep(), c.skippedAfterEach[pass]) << pass;
        }
    }
}

// A network change closes the kept connections of every registered context, leaves pools that
// keep none alone, and skips contexts that are not registered.
TEST_F(ExecutorTest, NetworkChangedResetsPools) {
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(4), 0);
    auto keeping = context(KXWCOMM_PROTOCOL_CLOUD);
    auto plain = context(KXWCOMM_PROTOCOL_CLOUD);
    auto unregistered = context(KXWCOMM_PROTOCOL_CLOUD);
    ASSERT_EQ(keeping->comm->m_clientPool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 3, &kCountingOps), 0);
    keeping->comm->m_clientPool.SetExpiry(1);
    ASSERT_EQ(plain->comm->m_clientPool.InitWithOps(CLIENT_POOL_TYPE_HTTP, 2, &kCountingOps), 0);
    ASSERT_EQ(
        unregistered->comm->m_clientPool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 5, &kCountingOps), 0);
    unregistered->comm->m_clientPool.SetExpiry(1);
    ASSERT_EQ(executor.RegisterComm(keeping->comm.get()), 0);
    ASSERT_EQ(executor.RegisterComm(plain->comm.get()), 1);
    poolCloses() = 0;
    EXPECT_EQ(executor.NetworkChanged(), 0);
    EXPECT_EQ(poolCloses(), 3);
}
