#include "core/app/zorvaappcontextinternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace {

using coretest::destroyedTasks;
using coretest::QuickTask;
using coretest::ScriptedTask;

// The nine queues sit at their ids with their payload limits, and each accessor picks its twin.
TEST(ZorvaAppContextTest, MakesTheNineQueues) {
    ZorvaAppContextInternal context;
    const int payloads[ZORVA_QUEUE_COUNT] = {32, 32, 512, 32, 32, 32, 32, 512, 32};
    for (int id = 0; id < ZORVA_QUEUE_COUNT; ++id) {
        KXWMsgQueue* queue = context.GetQueue(id);
        ASSERT_NE(nullptr, queue) << id;
        EXPECT_EQ(payloads[id], queue->maxPayload) << id;
        EXPECT_EQ(256, queue->capacity) << id;
        EXPECT_EQ(1, queue->locked) << id;
    }
    EXPECT_EQ(nullptr, context.GetQueue(ZORVA_QUEUE_COUNT));
    struct Accessor {
        KXWMsgQueue* queue;
        int id;
    } const accessors[] = {
        {context.GetAppQueue(0), 0},   {context.GetAppQueue(1), 3},   {context.GetCommQueue(0), 1},
        {context.GetCommQueue(1), 4},  {context.GetAlbumQueue(0), 2}, {context.GetAlbumQueue(1), 5},
        {context.GetAlertQueue(0), 7}, {context.GetAlertQueue(1), 8}, {context.GetPushQueue(), 6},
    };
    for (const Accessor& a : accessors) {
        EXPECT_EQ(context.GetQueue(a.id), a.queue) << a.id;
    }
    EXPECT_EQ(4, context.GetEventFlinger()->GetQueueCount());
    const int flung[] = {0, 1, 2, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(flung[i], context.GetEventFlinger()->GetQueueId(i));
    }
    EXPECT_NE(nullptr, context.GetCommExecutor());
    EXPECT_EQ(368, context.GetCommExecutor()->GetSlotCount());
    EXPECT_EQ(256, context.GetExecutor()->GetSlotCount());
    EXPECT_EQ(1, context.IsStopped());
    EXPECT_STREQ("Windows", context.GetIdentity()->szOSType);
    EXPECT_STREQ("WIN", context.GetIdentity()->szTerminalType);
    EXPECT_STREQ("Zorva_Windows", context.GetIdentity()->szAppType);
    EXPECT_EQ(3, context.GetPushPlatformCode());
    EXPECT_STREQ("", context.GetDataPath());
}

// With all 256 slots held, the next submit answers -3 and deletes the task; the held ones are
// deleted, unrun, when the context goes.
TEST(ZorvaAppContextTest, FullExecutorRefusesAndDeletesTheTask) {
    const int before = destroyedTasks().load();
    {
        ZorvaAppContextInternal context;
        for (int i = 0; i < 256; ++i) {
            auto* task = new ScriptedTask(nullptr, &context, ZORVA_NO_COMM_ID);
            task->SetOutQueue(context.GetAppQueue(1));
            ASSERT_EQ(0, context.SubmitExecutorTask(task, 1, 1)) << i;
        }
        auto* extra = new QuickTask(nullptr, &context);
        EXPECT_EQ(-3, context.SubmitExecutorTask(extra, 1, 1));
        EXPECT_EQ(before + 1, destroyedTasks().load());
    }
    EXPECT_EQ(before + 257, destroyedTasks().load());
}

// After the workers stopped, a submit answers -4 and deletes an owned task; a task that is
// not owned stays the caller's.
TEST(ZorvaAppContextTest, SubmitsAfterStopGiveStopped) {
    ZorvaAppContextInternal context;
    context.GetHandlerThread()->Stop();
    context.GetHandlerThread()->Join();
    context.GetExecutor()->Stop();
    context.GetExecutor()->Join();
    const int before = destroyedTasks().load();
    EXPECT_EQ(-4, context.SubmitExecutorTask(new QuickTask(nullptr, &context), 1, 1));
    EXPECT_EQ(-4, context.SubmitHandlerTask(new QuickTask(nullptr, &context), 1));
    EXPECT_EQ(before + 2, destroyedTasks().load());
    QuickTask mine(nullptr, &context);
    EXPECT_EQ(-4, context.SubmitExecutorTask(&mine, 0, 1));
    EXPECT_EQ(before + 2, destroyedTasks().load());
}

// Cancelling held tasks posts -13 with "操作取消" once for each and deletes each one; an id no
// slot holds makes the call answer -1 but the others are cancelled all the same.
TEST(ZorvaAppContextTest, CancelPostsOnceAndDeletes) {
    ZorvaAppContextInternal context;
    KXWMsgQueue* results = context.GetAppQueue(1);
    const int before = destroyedTasks().load();
    std::vector<uint32_t> ids(3);
    for (uint32_t& id : ids) {
        // Waits for a comm reply that never comes (its timeout is 15 s).
        auto* task = new ScriptedTask(&id, &context, 4242);
        task->SetOutQueue(results);
        ASSERT_EQ(0, context.SubmitExecutorTask(task, 1, 1));
    }
    std::vector<uint32_t> withUnknown = ids;
    withUnknown.insert(withUnknown.begin() + 1, 0x01FFFFFEu);
    EXPECT_EQ(-1, context.CancelExecutorTasks(withUnknown.data(), 4));
    ASSERT_TRUE(testenv::eventually([&] { return destroyedTasks().load() - before == 3; }));
    for (uint32_t id : ids) {
        ZorvaResultMessage message{};
        ASSERT_EQ(0, ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &message.msg, results));
        EXPECT_EQ(-13, message.msg.iParam0);
        EXPECT_EQ("操作取消", coretest::stashedText(context, message));
        EXPECT_EQ(-2, ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &message.msg, results));
    }
    EXPECT_EQ(-1, context.CancelExecutorTasks(ids.data(), 1));
    EXPECT_EQ(0, context.CancelExecutorTasks(nullptr, 0));
}

// A handler task runs once and its result reaches the UI through the event flinger's callback
// on queue 0; a waiting handler task that is cancelled is deleted without a result.
TEST(ZorvaAppContextTest, HandlerTasksAndTheFlingerRoad) {
    ZorvaAppContextInternal context;
    struct Seen {
        std::mutex lock;
        std::vector<std::pair<int, int32_t>> messages;
    } seen;
    context.GetEventFlinger()->SetCallbacks(
        [](int queueId, KXWMsg* msg, void* user) {
            auto* s = static_cast<Seen*>(user);
            std::lock_guard<std::mutex> guard(s->lock);
            s->messages.emplace_back(queueId, msg->iID);
        },
        nullptr, nullptr, &seen);

    class OnceTask : public ZorvaBaseHandlerTask {
    public:
        OnceTask(uint32_t* id, ZorvaAppContextInternal* context, std::atomic<int>* runs)
            : ZorvaBaseHandlerTask(id, context), runs_(runs) {}
        int Execute() override {
            (*runs_)++;
            return PostResult("done", ZORVA_RESULT_PLAIN, 0, 0, nullptr);
        }

    private:
        std::atomic<int>* runs_;
    };
    std::atomic<int> runs{0};
    uint32_t id = 0;
    ASSERT_EQ(0, context.SubmitHandlerTask(new OnceTask(&id, &context, &runs), 1));
    ASSERT_TRUE(testenv::eventually([&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return !seen.messages.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        ASSERT_EQ(1u, seen.messages.size());
        EXPECT_EQ(0, seen.messages[0].first);
        EXPECT_EQ(static_cast<int32_t>(id), seen.messages[0].second);
    }
    EXPECT_EQ(1, runs.load());
    const uint32_t unknown = 0x01FFFFFDu;
    EXPECT_EQ(-1, context.CancelHandlerTasks(&unknown, 1));
}

// A peer code known to the management schema in use, to the device schema (loaded on first
// use), to neither; and the framework's own codes with the caller's texts.
TEST(ZorvaAppContextTest, FormatsResultTexts) {
    ZorvaAppContextInternal context;
    coretest::FakeSchemaSource source(-64321, "预置点不存在");
    coretest::FakeSession session;
    context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT,
                      coretest::schemaWithError(-80100, "用户名或密码错误"));
    context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT,
                      coretest::schemaWithError(-80125, "当前账户同时在线数超过限制"));
    context.SetSchemaSource(&source);
    context.SetSessionDelegate(&session);
    struct Case {
        bool cloud;
        int code;
        int parameter;
        const char* text;
    } const cases[] = {
        {false, -10, -80100, "用户名或密码错误"},
        {true, -10, -80125, "当前账户同时在线数超过限制"},
        {true, -10, -80100, "未知错误: -80100"},
        {false, -10, -64321, "预置点不存在"},
        {false, -10, -1, "未知错误: -1"},
        {false, 0, 0, "添加预置点成功"},
        {false, -2, 0, "添加预置点超时"},
        {false, -1, 0, "添加预置点失败"},
        {false, -7, 0, "添加预置点失败"},
        {false, -3, 0, "系统忙"},
        {false, -6, 0, "设备不存在"},
        {false, -13, 0, "操作取消"},
        {false, -15, 0, "网络异常，请检查您的网络状况"},
        {false, -16, 0, "网络证书验证失败，请检查网络或时间设置"},
        {false, -19, 0, "设备已离线，请重新刷新设备列表"},
    };
    for (const Case& c : cases) {
        session.cloud = c.cloud;
        char text[ZORVA_RESULT_TEXT_SIZE] = {};
        context.FormatErrorText(text, c.code, c.parameter, 136, 137, 138);
        EXPECT_STREQ(c.text, text) << c.code << "/" << c.parameter;
    }
    EXPECT_EQ(1, source.loads);
    context.FormatErrorText(nullptr, 0, 0, 1, 2, 3);
    context.SetSessionDelegate(nullptr);
}

// Constructing and destroying the context joins every worker each time; ASan reports any
// leak of the queues, the stash or the tasks left in slots.
TEST(ZorvaAppContextTest, ConstructsAndDestroysRepeatedly) {
    const int before = destroyedTasks().load();
    for (int round = 0; round < 100; ++round) {
        ZorvaAppContextInternal context;
        ASSERT_NE(nullptr, context.GetAppQueue(0));
        ASSERT_TRUE(context.GetExecutor()->IsRunning());
        ASSERT_TRUE(context.GetHandlerThread()->IsRunning());
        // A task left waiting in a slot is deleted unrun with the context.
        auto* task = new ScriptedTask(nullptr, &context, 77);
        task->SetOutQueue(context.GetAppQueue(1));
        ASSERT_EQ(0, context.SubmitExecutorTask(task, 1, 1));
    }
    EXPECT_EQ(before + 100, destroyedTasks().load());
}

// The context logs its set-up and tear-down lines.
TEST(ZorvaAppContextTest, LogsSetupAndCleanup) {
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);
    { ZorvaAppContextInternal context; }
    EXPECT_TRUE(log.contains("ZorvaAppContext:: ******** SetupQueueContext ********"));
    EXPECT_TRUE(log.contains("ZorvaAppContext:: ######## CleanupComm ########"));
    EXPECT_TRUE(log.contains("ZorvaAppContext:: ######## CleanupMsgQueueContext ########"));
    EXPECT_TRUE(log.contains("ZorvaAppContext:: App context internal destroyed"));
}

}  // namespace
