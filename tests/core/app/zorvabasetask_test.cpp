#include "core/app/zorvabasetask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app/zorvaappcontextinternal.h"
#include "core_fakes.h"
#include "support/log_capture.h"

namespace {

using coretest::FakeMonotonicClock;
using coretest::ScriptedTask;

// Tasks here are driven by hand on the test thread (never submitted), so every pass is visible.
class ZorvaBaseTaskTest : public testing::Test {
protected:
    ZorvaResultMessage take(KXWMsgQueue* queue, uint32_t id) {
        ZorvaResultMessage message{};
        EXPECT_TRUE(coretest::takeResult(context_, queue, id, &message)) << std::hex << id;
        return message;
    }
    void postCommReply(int32_t commId, int code, int peer) {
        KXWMsgRecord reply{};
        reply.msg.iID = commId;
        reply.msg.iParam0 = code;
        reply.msg.iParam1 = peer;
        ASSERT_EQ(0, KXWMsgQueuePut(&reply.msg, context_.GetCommQueue(1)));
    }

    // Made before the context: the capture resets the log, which the context's threads read.
    testenv::LogCapture log_;
    ZorvaAppContextInternal context_;
};

// Request ids come from the task generator, one after another, and reach the caller.
TEST_F(ZorvaBaseTaskTest, TakesConsecutiveRequestIds) {
    uint32_t first = 0;
    uint32_t second = 0;
    ScriptedTask a(&first, &context_, 1);
    ScriptedTask b(&second, &context_, 1);
    EXPECT_EQ(a.uiRequestID, first);
    EXPECT_EQ(first + 1, second);
    EXPECT_EQ(0x01u, first >> 24);
    EXPECT_EQ(15, a.GetTimeout());
    EXPECT_EQ(-1, a.iCommID);
    // Without an out-queue the result goes to the app queue, remembered on first use.
    EXPECT_EQ(context_.GetAppQueue(0), a.GetOutQueue());
}

struct ReplyCase {
    int code;
    int peer;
    int error;
    int rval;
    const char* text;
};

// A comm reply's engine and peer codes become the task's result code and text.
TEST_F(ZorvaBaseTaskTest, MapsCommRepliesToResults) {
    context_.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT,
                       coretest::schemaWithError(-80125, "当前账户同时在线数超过限制"));
    const ReplyCase cases[] = {
        {0, 0, 0, 0, "操作成功"},
        {0, -80125, -10, -80125, "当前账户同时在线数超过限制"},
        {-5, 0, -15, 0, "网络异常，请检查您的网络状况"},
        {-6, 0, -16, 0, "网络证书验证失败，请检查网络或时间设置"},
        {-2, 0, -2, 0, "网络异常，请检查您的网络状况"},
        {-7, 0, -1, 0, "操作失败"},
        {-1, 0, -1, 0, "操作失败"},
    };
    KXWMsgQueue* results = context_.GetAppQueue(1);
    int32_t commId = 500;
    for (const ReplyCase& c : cases) {
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, commId);
        task.SetOutQueue(results);
        EXPECT_EQ(0, task.Execute());  // start
        EXPECT_EQ(0, task.Execute());  // send
        EXPECT_EQ(STATE_GET_RESPONSE, task.iState);
        EXPECT_EQ(0, task.Execute());  // nothing yet
        EXPECT_EQ(0, task.responses);
        postCommReply(commId, c.code, c.peer);
        EXPECT_EQ(0, task.Execute());  // reply read, finished
        EXPECT_EQ(1, task.responses);
        EXPECT_EQ(-1, task.Execute());  // result posted
        EXPECT_EQ(c.error, task.iError) << c.code << "/" << c.peer;
        EXPECT_EQ(c.rval, task.iRval);
        const ZorvaResultMessage message = take(results, id);
        EXPECT_EQ(c.error, message.msg.iParam0);
        EXPECT_EQ(c.rval, message.msg.llParam);
        EXPECT_EQ(c.text, coretest::stashedText(context_, message));
        ++commId;
    }
}

// A send that fails ends the task at once with the mapped code; a sub-task's result is awaited
// on the internal-app queue and taken as it is.
TEST_F(ZorvaBaseTaskTest, FailedSendsAndSubTasks) {
    KXWMsgQueue* results = context_.GetAppQueue(1);
    {
        testenv::LogCapture& log = log_;
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, -5);
        task.SetOutQueue(results);
        task.Execute();
        task.Execute();
        EXPECT_EQ(STATE_STOP, task.iState);
        EXPECT_EQ(-15, task.iError);
        EXPECT_TRUE(log.contains("Failed to send command"));
        EXPECT_EQ(-1, task.Execute());
        EXPECT_EQ(-15, take(results, id).msg.iParam0);
    }
    {
        class ParentTask : public ScriptedTask {
        public:
            using ScriptedTask::ScriptedTask;
            int32_t OnTaskSendCommand(int) override {
                iInternalRequestID = 0x01ABCDEF;
                return ZORVA_NO_COMM_ID;
            }
        };
        uint32_t id = 0;
        ParentTask task(&id, &context_, 0);
        task.SetOutQueue(results);
        task.Execute();
        task.Execute();
        EXPECT_EQ(STATE_GET_RESPONSE, task.iState);
        KXWMsgRecord sub{};
        sub.msg.iID = 0x01ABCDEF;
        sub.msg.iParam0 = -11;
        sub.msg.llParam = 7;
        sub.msg.iDataLen = 4;
        std::memcpy(sub.data, "part", 4);
        ASSERT_EQ(0, KXWMsgQueuePut(&sub.msg, context_.GetAppQueue(1)));
        task.Execute();
        EXPECT_EQ(-11, task.iError);
        EXPECT_EQ(7, task.iRval);
        EXPECT_STREQ("part", task.pcResultText);
    }
    {
        // A hook that sends nothing and starts nothing stays in the send state, with no timeout.
        FakeMonotonicClock clock;
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, ZORVA_NO_COMM_ID);
        task.Execute();
        for (int i = 0; i < 3; ++i) {
            clock.advanceMs(60000);
            EXPECT_EQ(0, task.Execute());
        }
        EXPECT_EQ(STATE_SEND_COMMAND, task.iState);
        EXPECT_EQ(3, task.sends);
    }
}

// A task without a reply times out once more than its limit has passed on the monotonic clock
// since the send: -2, the log line and the timeout text. Calendar time plays no part.
TEST_F(ZorvaBaseTaskTest, TimesOutOnTheMonotonicClock) {
    FakeMonotonicClock clock;
    testenv::LogCapture& log = log_;
    KXWMsgQueue* results = context_.GetAppQueue(1);
    uint32_t id = 0;
    ScriptedTask task(&id, &context_, 900);
    task.SetOutQueue(results);
    task.Execute();
    clock.advanceMs(3000);  // time before the send does not count
    task.Execute();
    ASSERT_EQ(STATE_GET_RESPONSE, task.iState);
    clock.advanceMs(15000);
    task.Execute();
    EXPECT_EQ(STATE_GET_RESPONSE, task.iState) << "exactly the limit is not yet a timeout";
    clock.advanceMs(1);
    task.Execute();
    EXPECT_EQ(STATE_STOP, task.iState);
    EXPECT_EQ(-2, task.iError);
    EXPECT_EQ(0, task.iRval);
    EXPECT_TRUE(log.contains("Executor task timeout reqID = " +
                             std::to_string(static_cast<int32_t>(id)) + ", commid = 900"));
    EXPECT_EQ(-1, task.Execute());
    const ZorvaResultMessage message = take(results, id);
    EXPECT_EQ(-2, message.msg.iParam0);
    EXPECT_EQ("网络异常，请检查您的网络状况", coretest::stashedText(context_, message));

    // A task that restarts its wait counts from then.
    ScriptedTask other(nullptr, &context_, 901);
    other.SetTimeout(5);
    other.Execute();
    other.Execute();
    clock.advanceMs(4000);
    other.ResetStartTime();
    clock.advanceMs(4000);
    EXPECT_EQ(0, other.CheckTimeout());
    clock.advanceMs(1001);
    EXPECT_EQ(1, other.CheckTimeout());
}

struct KindCase {
    int kind;
    int error;
    int param1;  // expected; kStash for the stash id
    int64_t llParam;
    bool text;
};
constexpr int kStash = INT32_MIN;

// What each result kind carries on success and on failure.
TEST_F(ZorvaBaseTaskTest, ResultKindsCarryTheirValues) {
    const KindCase cases[] = {
        {ZORVA_RESULT_PLAIN, 0, kStash, -70, false},
        {ZORVA_RESULT_VALUE, 0, 42, -70, false},
        {ZORVA_RESULT_VALUE64, 0, kStash, 1LL << 40, false},
        {ZORVA_RESULT_TEXT, 0, kStash, -70, true},
        {ZORVA_RESULT_VALUE_VALUE64, 0, 42, 1LL << 40, false},
        {ZORVA_RESULT_VALUE64_TEXT, 0, kStash, 1LL << 40, true},
        {ZORVA_RESULT_VALUE_TEXT, 0, 42, -70, true},
        {9, 0, kStash, -70, false},
        {ZORVA_RESULT_VALUE, -1, kStash, -70, false},
        {ZORVA_RESULT_VALUE_VALUE64, -1, kStash, -70, false},
        {ZORVA_RESULT_VALUE_TEXT, -1, kStash, -70, true},
        {ZORVA_RESULT_VALUE64_TEXT, -1, kStash, -70, true},
    };
    KXWMsgQueue* results = context_.GetAppQueue(1);
    for (const KindCase& c : cases) {
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, 1);
        task.SetOutQueue(results);
        task.iError = c.error;
        task.iRval = -70;
        ASSERT_EQ(0, task.PostResult("the text", c.kind, 42, 1LL << 40, "extra"));
        const ZorvaResultMessage m = take(results, id);
        const std::string label =
            "kind " + std::to_string(c.kind) + " error " + std::to_string(c.error);
        EXPECT_EQ(static_cast<int32_t>(id), m.msg.iID) << label;
        EXPECT_EQ(c.error, m.msg.iParam0) << label;
        EXPECT_EQ(0, m.msg.iArg) << label;
        if (c.param1 == kStash) {
            EXPECT_EQ("the text", coretest::stashedText(context_, m)) << label;
        } else {
            EXPECT_EQ(c.param1, m.msg.iParam1) << label;
        }
        EXPECT_EQ(c.llParam, m.msg.llParam) << label;
        EXPECT_EQ(c.text ? 5 : 0, m.msg.iDataLen) << label;
        char extra[64];
        m.GetExtraText(context_.GetErrorMessageStash(), extra, sizeof(extra));
        EXPECT_STREQ(c.text ? "extra" : "", extra) << label;
    }
}

// A 40-byte text on a 32-byte queue is delivered through the stash; the same text fits queue 7
// as payload; a text beyond what the stash keeps is cut at a character boundary, not lost.
TEST_F(ZorvaBaseTaskTest, LongTextsAreNeverLost) {
    // Queues 2 and 7 are the UI's: the flinger would take the results before the test does.
    context_.GetEventFlinger()->Stop();
    context_.GetEventFlinger()->Join();
    const std::string text40 = "0123456789012345678901234567890123456789";
    struct Case {
        KXWMsgQueue* queue;
        std::string text;
        bool throughStash;
        std::string delivered;
    };
    std::string wide;
    for (int i = 0; i < 200; ++i) {
        wide += "操";  // 600 bytes
    }
    const Case cases[] = {
        {context_.GetAppQueue(1), text40, true, text40},
        {context_.GetAppQueue(1), text40.substr(0, 32), false, text40.substr(0, 32)},
        {context_.GetAlertQueue(1), text40, true, text40},
        {context_.GetAlertQueue(0), text40, false, text40},
        {context_.GetAppQueue(1), wide, true, wide.substr(0, 510)},
        {context_.GetAlbumQueue(0), wide, true, wide.substr(0, 510)},
        {context_.GetAlbumQueue(0), wide.substr(0, 510), false, wide.substr(0, 510)},
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, 1);
        task.SetOutQueue(c.queue);
        ASSERT_EQ(0, task.PostResult("ok", ZORVA_RESULT_TEXT, 0, 0, c.text.c_str()));
        const ZorvaResultMessage m = take(c.queue, id);
        EXPECT_EQ(c.throughStash, m.msg.iArg > 0) << c.text.size();
        char out[ZORVA_RESULT_TEXT_SIZE];
        EXPECT_EQ(static_cast<int>(c.delivered.size()),
                  m.GetExtraText(context_.GetErrorMessageStash(), out, sizeof(out)));
        EXPECT_EQ(c.delivered, std::string(out)) << c.text.size();
    }
}

// A full queue refuses the result and PostResult reports it, instead of pushing out the oldest
// result; a task whose queue is gone reports the same.
TEST_F(ZorvaBaseTaskTest, FullQueueIsAReportedFailure) {
    KXWMsgQueue* results = context_.GetAppQueue(1);
    uint32_t firstId = 0;
    for (int i = 0; i < 256; ++i) {
        uint32_t id = 0;
        ScriptedTask task(&id, &context_, 1);
        task.SetOutQueue(results);
        ASSERT_EQ(0, task.PostResult("ok", ZORVA_RESULT_PLAIN, 0, 0, nullptr)) << i;
        if (i == 0) {
            firstId = id;
        }
    }
    testenv::LogCapture& log = log_;
    log.clear();
    ScriptedTask late(nullptr, &context_, 1);
    late.SetOutQueue(results);
    EXPECT_EQ(-1, late.PostResult("ok", ZORVA_RESULT_PLAIN, 0, 0, nullptr));
    EXPECT_TRUE(log.contains("refused the result"));
    ZorvaResultMessage m{};
    EXPECT_TRUE(coretest::takeResult(context_, results, firstId, &m));

    ScriptedTask orphan(nullptr, nullptr, 1);
    EXPECT_EQ(-1, orphan.PostResult("ok", ZORVA_RESULT_PLAIN, 0, 0, nullptr));
}

// Peer errors pass through the session check; other results do not.
TEST_F(ZorvaBaseTaskTest, PeerErrorsReachTheSessionCheck) {
    coretest::FakeSession session;
    context_.SetSessionDelegate(&session);
    KXWMsgQueue* results = context_.GetAppQueue(1);
    const int codes[] = {-10, 0, -1, -10};
    for (int code : codes) {
        ScriptedTask task(nullptr, &context_, 1);
        task.SetOutQueue(results);
        task.iError = code;
        task.iRval = -82402;
        task.PostResult("x", ZORVA_RESULT_PLAIN, 0, 0, nullptr);
    }
    EXPECT_EQ((std::vector<int>{-82402, -82402}), session.checked);
    context_.SetSessionDelegate(nullptr);
}

// An unknown state stops the task with -1.
TEST_F(ZorvaBaseTaskTest, UnknownStateFails) {
    KXWMsgQueue* results = context_.GetAppQueue(1);
    uint32_t id = 0;
    ScriptedTask task(&id, &context_, 1);
    task.SetOutQueue(results);
    task.iState = 7;
    EXPECT_EQ(0, task.Execute());
    EXPECT_EQ(-1, task.iError);
    EXPECT_EQ(-1, task.Execute());
    EXPECT_EQ(-1, take(results, id).msg.iParam0);
}

}  // namespace

namespace {

// InitFromStash stores the text under the result and peer codes and names its record; without
// a stash the message still carries the codes.
TEST(ZorvaResultMessageTest, InitFromStash) {
    ZorvaErrorMessageStash stash;
    ASSERT_EQ(0, stash.Init(ZorvaErrorMessageStash::kCapacity, ZorvaErrorMessageStash::kMaxText));
    ZorvaResultMessage message{};
    ASSERT_EQ(0, message.InitFromStash(&stash, -10, -82402, "登录过期，请重新登录后重试"));
    EXPECT_EQ(-10, message.msg.iParam0);
    EXPECT_EQ(-82402, message.msg.llParam);
    int code = 0;
    int type = 0;
    char text[KXW_STASH_TEXT_SIZE] = {};
    ASSERT_EQ(0, stash.GetMessage(&code, &type, text, message.msg.iParam1));
    EXPECT_EQ(-10, code);
    EXPECT_EQ(-82402, type);
    EXPECT_STREQ("登录过期，请重新登录后重试", text);

    ZorvaResultMessage bare{};
    EXPECT_EQ(-1, bare.InitFromStash(nullptr, -1, 3, "x"));
    EXPECT_EQ(-1, bare.msg.iParam0);
    EXPECT_EQ(-1, bare.msg.iParam1);
    EXPECT_EQ(3, bare.msg.llParam);
    char out[8];
    EXPECT_EQ(-1, bare.GetExtraText(nullptr, nullptr, 8));
    bare.msg.iArg = 0x01000005;  // names a record no stash holds
    EXPECT_EQ(-1, bare.GetExtraText(&stash, out, sizeof(out)));
    EXPECT_STREQ("", out);
}

}  // namespace
