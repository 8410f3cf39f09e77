// A stop of the core while executor tasks are busy: the clean-up frees the index cache, the
// stores and the push manager on the handler thread while the executor keeps running, so it must
// cancel the tasks and wait for them first. Against the management-server peer (a reply held back
// until after the stop) and the push peer (notices that keep coming while the core stops).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "core/app/push_peer_fixture.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "core/tasks/zorvacloudeventtasks.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwexecutor.h"

namespace {

using platformtest::ok;
using zorvapeer::Reply;

// How long the peer holds the reply the task waits on: the stop comes well within it.
constexpr int kHeldMs = 3000;
constexpr int64_t kDay = 1704067200000;  // 2024-01-01 00:00 UTC

// Tasks whose reply feeds the cloud-storage index cache.
struct WaitingTask {
    const char* name;
    const char* method;  // what the task asks the server
    const char* path;
    std::string reply;
    ZorvaBaseTask* (*make)(ZorvaAppContextInternal* context);
};

void PrintTo(const WaitingTask& task, std::ostream* out) {
    *out << task.name;
}

ZorvaBaseTask* calendar(ZorvaAppContextInternal* context) {
    auto* task = new ZorvaAppCloudStorageGetEventCalendarTask(nullptr, context);
    std::snprintf(task->szDevID, sizeof(task->szDevID), "cam");
    std::snprintf(task->szStartDate, sizeof(task->szStartDate), "20240101");
    std::snprintf(task->szEndDate, sizeof(task->szEndDate), "20240131");
    return task;
}

ZorvaBaseTask* dayList(ZorvaAppContextInternal* context) {
    return new ZorvaAppGetEventListOneDay(nullptr, context, "cam", kDay, kDay + 86399999);
}

const WaitingTask kWaitingTasks[] = {
    {"Calendar", "getEventCalendar", "/vurn/index/v1/getEventCalendar",
     ok(R"({"dateList":["20240103","20240104"]})"), &calendar},
    {"DayList", "getEventListByPage", "/vurn/index/v1/getEventListByPage",
     ok(R"({"nextTimestamp":"-1","eventList":[{"timestamp":"1704067200007","fileSize":"100",)"
        R"("duration":5,"eventType":[1],"baseUrl":"https://b/1","snapshotUrl":"https://s/1",)"
        R"("encryptionKey":"k"}]})"),
     &dayList},
};

class StopWhileTaskWaitsTest : public platformtest::PlatformTaskPeerTest,
                               public testing::WithParamInterface<WaitingTask> {};

// The stop cancels the task that waits on its reply before the index cache goes: the task
// reports its cancel, and the reply that comes after the stop finds no task to take it. A task
// started after the stop finds the cache absent and fails.
TEST_P(StopWhileTaskWaitsTest, LateReplyFindsTheTaskCancelled) {
    const WaitingTask& row = GetParam();
    Reply held(row.path, row.reply, {}, "", "reply", true);
    held.delayMs = kHeldMs;
    privateServer({held});
    const uint32_t id = run(row.make(&c_.context));
    ASSERT_TRUE(testenv::eventually([&] { return !requestsOf(row.method).empty(); }, 30000));
    const auto asked = std::chrono::steady_clock::now();

    ASSERT_EQ(0, ZorvaAppStop(handle(), nullptr, 1));
    EXPECT_EQ(1, c_.context.IsStopped());
    EXPECT_EQ(nullptr, c_.context.GetCloudStorageIndexCache());
    EXPECT_EQ(ZORVA_EC_CANCELED, result(id, 10000).code);

    // Whatever still waited for the held reply would meet the freed cache once it arrives.
    std::this_thread::sleep_until(asked + std::chrono::milliseconds(kHeldMs + 1000));
    const uint32_t late = run(row.make(&c_.context));
    EXPECT_EQ(ZORVA_EC_FAILED, result(late, 10000).code);
    EXPECT_EQ(1u, requestsOf(row.method).size());
}

INSTANTIATE_TEST_SUITE_P(CloudStorageTasks, StopWhileTaskWaitsTest,
                         testing::ValuesIn(kWaitingTasks),
                         [](const testing::TestParamInfo<WaitingTask>& info) {
                             return std::string(info.param.name);
                         });

class StopWithPushTest : public pushtest::PushPeerFixture {};

// A cloud account signed in with its push channel; the core stops while the push peer keeps
// sending notices. The push task leaves the executor before its manager is released (the
// manager's own stop then finds nothing to cancel), no task is left afterwards and the channel
// is closed.
TEST_F(StopWithPushTest, StopWhileNoticesArrive) {
    testenv::LogCapture log;
    KXWLogSetModule(1, 13);
    KXWLogSetLevel(3);
    startPushPeer({pushtest::notice(6, "newDeviceMsg", 92, 1700, "d-1"),
                   pushtest::notice(7, "serviceMsg", 93, 1701, "")},
                  0, "stream");
    const std::string url = "127.0.0.1:" + std::to_string(pushPort_);
    startServices(
        {Reply(pushtest::kAccountPath,
               R"({"error_code":0,"result":{"pushToken":"pt-1","pushServerUrl":")" + url + R"("}})",
               {}, "getPushToken", "reply", true)});
    // What a cloud sign-in does: the account turns cloud and the login starts the push task.
    c_.account()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);
    ASSERT_EQ(0, manager_->OnLogin());
    ASSERT_GE(alerts(5, 30000).size(), 5u) << pushPeer_.output();

    ZorvaAppContext handle = &c_.context;
    ASSERT_EQ(0, ZorvaAppStop(&handle, nullptr, 1));
    manager_ = nullptr;
    EXPECT_EQ(nullptr, c_.context.GetPushManager());
    EXPECT_TRUE(log.contains("ZorvaPushManager::stop() iRetCancelTask = [-1]")) << log.text();
    EXPECT_FALSE(log.contains("ZorvaPushManager::stop() iRetCancelTask = [0]"));

    KXEXECUTORTHREAD* executor = c_.context.GetExecutor();
    int left = 0;
    executor->LockTasks();
    for (int i = 0; i < executor->GetSlotCount(); ++i) {
        left += executor->GetTaskTable()[i] != nullptr ? 1 : 0;
    }
    executor->UnlockTasks();
    EXPECT_EQ(0, left);
    EXPECT_TRUE(pushPeer_.waitForOutput("CLOSED", 10000)) << pushPeer_.output();
}

}  // namespace
