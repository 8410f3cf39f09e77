// A stop of the core while executor tasks are busy: the clean-up frees the index cache, the
// stores and the push manager on the handler thread while the executor keeps running, so it must
// cancel the tasks and wait for them first, and keep what a task held past that wait may still
// touch. Against the management-server peer (a reply held back until after the stop) and the push
// peer (notices that keep coming while the core stops).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "comm/engine/kxwcommexecutor.h"
#include "core/alert/alertmessagemanager.h"
#include "core/album/zorvalocalalbum.h"
#include "core/app/push_peer_fixture.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/app/zorvapushmanager.h"
#include "core/download/zorvauseridtable.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/tasks/zorvacloudeventtasks.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "records/zorvautils.h"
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

// How long the peer holds the reply that keeps a task inside its call: past the clean-up's 5-s
// wait for the executor's tasks.
constexpr int kOverstayMs = 8000;

// What the held task took when it started, as the core's tasks take them: each is used once the
// task's reply is there, whenever that is.
struct Taken {
    ZorvaCloudStorageIndexCache* cache = nullptr;
    ZORVAONBOARDCONTEXT* onboard = nullptr;
    ZorvaDeviceListContext* devices = nullptr;
    ZorvaAccountContext* account = nullptr;
    ZorvaAppConfig* config = nullptr;
    ZorvaFileCache* fileCache = nullptr;
    ZorvaLocalAlbum* album = nullptr;
    ZorvaPlaybackContext* playback = nullptr;
    ZorvaNetworkContext* network = nullptr;
    AlertMessageManager* alerts = nullptr;
    ZorvaDownloadListDAO* downloads = nullptr;
    ZorvaUserIdTable* userIds = nullptr;
    // Written by the task before it reports its last stage.
    bool intact = false;

    void take(ZorvaAppContextInternal* context) {
        cache = context->GetCloudStorageIndexCache();
        onboard = context->GetOnboardContext();
        devices = context->GetDeviceListContext();
        account = context->GetAccountContext();
        config = context->GetAppConfig();
        fileCache = context->GetFileCache();
        album = context->GetLocalAlbum();
        playback = context->GetPlaybackContext();
        network = context->GetNetworkContext();
        alerts = context->GetAlertMessageManager();
        downloads = context->GetDownloadListDAO();
        userIds = context->GetPlaybackUserIdTable();
    }
    bool all() const {
        return cache && onboard && devices && account && config && fileCache && album && playback &&
               network && alerts && downloads && userIds;
    }
    // AddressSanitizer reports any of them that was freed under the task. True when the stores
    // are still open and the alert manager still serves the context: nothing was closed or
    // released under the task either.
    bool use(ZorvaAppContextInternal* context) const {
        cache->Lock();
        cache->GetDeviceEntry("cam", 0);
        cache->Unlock();
        onboard->SetConnectStatus(onboard->GetConnectStatus() + 1);
        devices->LockTree();
        devices->FindRegionDevice("cam", 0);
        devices->UnlockTree();
        account->IsCloudAccount();
        char text[ZORVA_CONFIG_TEXT_SIZE] = {};
        ZorvaConfigGetString("/server/address", text, sizeof(text), &config->store);
        bool intact = config->storeOpen != 0;
        char path[4096] = {};
        fileCache->Lookup(path, "key");
        album->GetPresetFolder(path);
        playback->HasTask();
        network->GetConnectionType();
        // Not a call that asks the context: the context's members are cleared by the stop.
        intact = intact && alerts->getContext() == context;
        intact = intact && downloads->IsOpen();
        userIds->Get(ZorvaUserIdKey("cam", "s"));
        return intact;
    }
};

// A task that must hear its peer's answer before it leaves, even when cancelled: its cancel
// waits for the reply inside the call, holding the executor, and then uses what it took.
class OverstayingTask : public ZorvaBaseExecutorTask {
public:
    OverstayingTask(ZorvaAppContextInternal* context, std::atomic<int>* stage, Taken* taken)
        : ZorvaBaseExecutorTask(nullptr, context), m_stage(stage), m_taken(taken) {}

    int Execute() override {
        if (m_commId == 0) {
            m_taken->take(pAppContext);
            m_commId = pAppContext->GetPlatformComm()->GetEventListByPage(
                "cam", kDay, kDay + 86399999, 20, pAppContext->GetCommQueue(1));
            m_stage->store(1);
        }
        return 0;
    }

    int Cancel() override {
        KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
        m_stage->store(2);
        KXWMsgRecord reply{};
        int waited = -1;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kOverstayMs * 3);
        while (waited != 0 && std::chrono::steady_clock::now() < end) {
            // The comm executor is woken by the executor's passes, which this call holds up.
            if (KXWCOMMEXECUTOR* comms = pAppContext->GetCommExecutor()) {
                comms->Wake();
            }
            waited = ZorvaUtils::Wait(m_commId, 0, &reply.msg, queue);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // What the task took is used after the stop returned.
        if (m_taken->all()) {
            m_taken->intact = m_taken->use(pAppContext);
        }
        m_stage->store(waited == 0 ? 3 : 4);
        return 0;
    }

private:
    std::atomic<int>* m_stage;
    Taken* m_taken;
    int m_commId = 0;
};

class StopPastTheTaskWaitTest : public platformtest::PlatformTaskPeerTest {};

// The stop of a core one of whose tasks is held inside its call past the clean-up's wait: the
// stop returns in its bounded time, and the task, once its reply comes, still finds what it took
// (the index cache, the onboarding context, the device lists, the account, the configuration,
// the file cache, the album, the playback and network contexts, the alert manager, the download
// list and its user ids) alive; they go when it has left.
TEST_F(StopPastTheTaskWaitTest, HeldTaskFindsWhatItTookAliveAfterTheStop) {
    // A page request: the comm waits 15 s for its reply, longer than the peer holds it.
    Reply held("/vurn/index/v1/getEventListByPage", ok(R"({"nextTimestamp":"-1","eventList":[]})"),
               {}, "", "reply", true);
    held.delayMs = kOverstayMs;
    privateServer({held});
    ASSERT_EQ(0, c_.context.SetupOnboardContext());
    ASSERT_EQ(0, c_.context.SetupFileCache());
    ASSERT_EQ(0, c_.context.SetupNetworkContext());
    ASSERT_EQ(0, c_.context.SetupPlaybackContext());
    ASSERT_EQ(0, c_.context.SetupAlertMessageManager());
    ASSERT_EQ(0, c_.context.SetupLocalAlbum());
    ASSERT_EQ(0, c_.context.SetupDownloadContext());
    std::atomic<int> stage{0};
    Taken taken;
    ASSERT_EQ(
        0, c_.context.SubmitExecutorTask(new OverstayingTask(&c_.context, &stage, &taken), 1, 1));
    ASSERT_TRUE(testenv::eventually([&] { return stage.load() >= 1; }, 30000));
    ASSERT_TRUE(taken.all()) << "the task did not find every sub-context before the stop";
    ASSERT_TRUE(
        testenv::eventually([&] { return !requestsOf("getEventListByPage").empty(); }, 30000));

    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(0, ZorvaAppStop(handle(), nullptr, 1));
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(1, c_.context.IsStopped());
    EXPECT_EQ(nullptr, c_.context.GetCloudStorageIndexCache());
    EXPECT_EQ(nullptr, c_.context.GetOnboardContext());
    EXPECT_EQ(nullptr, c_.context.GetDeviceListContext());
    EXPECT_EQ(nullptr, c_.context.GetAccountContext());
    EXPECT_EQ(nullptr, c_.context.GetAppConfig());
    EXPECT_EQ(nullptr, c_.context.GetFileCache());
    EXPECT_EQ(nullptr, c_.context.GetLocalAlbum());
    EXPECT_EQ(nullptr, c_.context.GetPlaybackContext());
    EXPECT_EQ(nullptr, c_.context.GetNetworkContext());
    EXPECT_EQ(nullptr, c_.context.GetAlertMessageManager());
    EXPECT_EQ(nullptr, c_.context.GetPlaybackUserIdTable());
    // The stop waited for the cancelled task no longer than its own bound, and the task was
    // still inside its cancel.
    EXPECT_LT(stopped - stopping, std::chrono::milliseconds(kOverstayMs));
    EXPECT_EQ(2, stage.load()) << "the task was not held inside its cancel when the stop returned";

    // The reply comes; the task uses what it took (AddressSanitizer reports it if freed) and
    // leaves.
    EXPECT_TRUE(testenv::eventually([&] { return stage.load() >= 3; }, 60000))
        << "stage " << stage.load();
    EXPECT_EQ(3, stage.load()) << "the task did not get its reply";
    EXPECT_TRUE(taken.intact) << "a store was closed or the alert manager released under the task";
    // It leaves the executor, which then lets go of what it kept.
    KXEXECUTORTHREAD* executor = c_.context.GetExecutor();
    EXPECT_TRUE(testenv::eventually(
        [&] {
            int left = 0;
            executor->LockTasks();
            for (int i = 0; i < executor->GetSlotCount(); ++i) {
                left += executor->GetTaskTable()[i] != nullptr ? 1 : 0;
            }
            executor->UnlockTasks();
            return left == 0;
        },
        10000));
}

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
