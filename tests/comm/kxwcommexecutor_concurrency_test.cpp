#include <gtest/gtest.h>

#include <memory>

#include "comm/engine_fixture.h"
#include "comm/kxwcommexecutor.h"
#include "comm/push_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/kxwclock.h"
#include "util/kxwmsgqueue.h"
#include "util/mbuffersys.h"

namespace {

std::unique_ptr<commtest::EngineContext> playerLink() {
    return std::make_unique<commtest::EngineContext>(
        commtest::enginePlayerSchema(), KXWCOMM_PROTOCOL_SEQ_ENVELOPE | KXWCOMM_PROTOCOL_SYSBUFFER,
        1);
}

}  // namespace

// The executor's own thread drives the push sweep of a registered context: a message written
// to the stream service's push ring reaches the push out-queue; after UnregisterComm returns
// no sweep touches the context; stopping logs the thread's end.
TEST(CommExecutorThreadTest, DrivesRegisteredContexts) {
    testenv::LogCapture log;
    KXWLogSetModule(1, 1);
    KXWLogSetLevel(4);
    auto link = playerLink();
    MBUFFERSYS ring{};
    ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &ring), 0);
    const KXWStreamLink streams{0, -1, nullptr, nullptr, &ring};
    link->comm->SetStreamBuffers(&streams);
    KXWMsgQueue pushOut{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &pushOut), 0);
    ASSERT_EQ(link->comm->EnablePushOnLink(&pushOut, 60000), 0);

    auto executor = std::make_unique<KXWCOMMEXECUTOR>();
    ASSERT_EQ(executor->Init(2), 0);
    ASSERT_EQ(executor->RegisterComm(link->comm.get()), 0);
    ASSERT_EQ(executor->Start(), 0);
    const char message[] =
        "\x00\x00\x00\x07{\"type\":\"notification\",\"params\":{\"event\":\"start\"}}";
    ASSERT_EQ(MBUFFERSYSBufferWrite(message, sizeof(message), &ring), 0);
    KXWMsgRecord got{};
    ASSERT_TRUE(testenv::eventually([&] { return KXWMsgQueueTake(&got.msg, &pushOut) == 0; }));
    EXPECT_GT(got.msg.iID, 0);
    EXPECT_EQ(got.msg.iParam0, 0);
    EXPECT_EQ(got.msg.iParam1, 7);
    char event[65] = {0};
    EXPECT_EQ(link->comm->GetStringValue(event, "event", got.msg.iID, "playerPrototol"), 0);
    EXPECT_STREQ(event, "start");

    ASSERT_EQ(executor->UnregisterComm(link->comm.get()), 0);
    ASSERT_EQ(MBUFFERSYSBufferWrite(message, sizeof(message), &ring), 0);
    // A sweep still running when UnregisterComm returned had to finish first, so no later
    // pass reads the ring.
    KXWSleep(40);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), static_cast<int32_t>(sizeof(message)));
    EXPECT_NE(KXWMsgQueueTake(&got.msg, &pushOut), 0);

    executor.reset();
    EXPECT_TRUE(log.contains("comm executor thread stopped\n"));
    link->comm->DisablePush();
    KXWMsgQueueDestroy(&pushOut);
    MBUFFERSYSBufferReset(1, &ring);
}
