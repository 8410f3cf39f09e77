// The common road of the API's request functions over a real core: submit codes, the fate of a
// refused task, the request id of a null out-id, and the device-first rule with both lock
// spans.

#include "core/app/zorvaapprequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "context_fixture.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/ipcdevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core_fakes.h"
#include "support/eventually.h"

namespace {

using coretest::destroyedTasks;
using coretest::QuickTask;
using coretest::ScriptedTask;
using zorvaapi::DeviceLock;

// A handler task that posts success once.
class QuickHandlerTask : public ZorvaBaseHandlerTask {
public:
    QuickHandlerTask(uint32_t* id, ZorvaAppContextInternal* context)
        : ZorvaBaseHandlerTask(id, context) {}
    ~QuickHandlerTask() override { destroyedTasks()++; }
    int Execute() override {
        iError = 0;
        PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                            ZORVA_RESULT_PLAIN, 0, 0, nullptr);
        return -1;
    }
};

void cache(ZorvaDeviceListContext* devices, const char* id) {
    auto* record = new IPCDevice();
    record->SetCloudDeviceID(id);
    ASSERT_EQ(0, devices->AddDeviceRecord(id, record, 1));
}

}  // namespace

// A null out-id still queues the task, and its result carries the id the task took; a null
// task (failed allocation) and a null context answer -1.
TEST(ZorvaAppRequestRoad, NullOutIdStillQueues) {
    ZorvaAppContextInternal context;
    for (bool onHandler : {false, true}) {
        ZorvaBaseTask* task =
            onHandler ? static_cast<ZorvaBaseTask*>(new QuickHandlerTask(nullptr, &context))
                      : new QuickTask(nullptr, &context);
        task->SetOutQueue(context.GetAppQueue(1));
        const uint32_t id = task->uiRequestID;
        EXPECT_NE(0u, id);
        EXPECT_EQ(0, onHandler ? zorvaapi::submitHandlerRequest(&context, task)
                               : zorvaapi::submitExecutorRequest(&context, task));
        ZorvaResultMessage result;
        ASSERT_EQ(0, ZorvaUtils::Wait(static_cast<int32_t>(id), 5000, &result.msg,
                                      context.GetAppQueue(1)))
            << onHandler;
        EXPECT_EQ(static_cast<int32_t>(id), result.msg.iID);
        EXPECT_EQ(0, result.msg.iParam0);
    }
    EXPECT_EQ(-1, zorvaapi::submitExecutorRequest(&context, nullptr));
    EXPECT_EQ(-1, zorvaapi::submitHandlerRequest(&context, nullptr));
    const int before = destroyedTasks().load();
    EXPECT_EQ(-1, zorvaapi::submitExecutorRequest(nullptr, new QuickTask(nullptr, &context)));
    EXPECT_EQ(before + 1, destroyedTasks().load());
}

// With 256 executor tasks running the next request answers -3 and its task is freed at once;
// after the workers stopped, requests answer -4 and their tasks are freed too.
TEST(ZorvaAppRequestRoad, BusyAndStopped) {
    const int before = destroyedTasks().load();
    {
        ZorvaAppContextInternal context;
        for (int i = 0; i < ZorvaAppContextInternal::kExecutorSlots; ++i) {
            auto* task = new ScriptedTask(nullptr, &context, ZORVA_NO_COMM_ID);
            task->SetOutQueue(context.GetAppQueue(1));
            ASSERT_EQ(0, zorvaapi::submitExecutorRequest(&context, task)) << i;
        }
        EXPECT_EQ(-3, zorvaapi::submitExecutorRequest(&context, new QuickTask(nullptr, &context)));
        EXPECT_EQ(before + 1, destroyedTasks().load());
    }
    EXPECT_EQ(before + 257, destroyedTasks().load());

    ZorvaAppContextInternal context;
    context.GetHandlerThread()->Stop();
    context.GetHandlerThread()->Join();
    context.GetExecutor()->Stop();
    context.GetExecutor()->Join();
    const int stopped = destroyedTasks().load();
    EXPECT_EQ(-4, zorvaapi::submitExecutorRequest(&context, new QuickTask(nullptr, &context)));
    EXPECT_EQ(-4,
              zorvaapi::submitHandlerRequest(&context, new QuickHandlerTask(nullptr, &context)));
    EXPECT_EQ(stopped + 2, destroyedTasks().load());
}

// Device-first: an empty, null or uncached id (or no device list at all) answers -6 and builds
// no task; a cached one builds the task from the id and queues it.
TEST(ZorvaAppRequestRoad, DeviceFirstNeedsACachedDevice) {
    int built = 0;
    std::string builtFor;
    auto build = [&](ZorvaAppContextInternal* context) {
        return [&, context](const char* deviceId) -> ZorvaBaseTask* {
            ++built;
            builtFor = deviceId;
            auto* task = new QuickTask(nullptr, context);
            task->SetOutQueue(context->GetAppQueue(1));
            return task;
        };
    };
    {
        ZorvaAppContextInternal bare;
        EXPECT_EQ(
            -6, zorvaapi::submitDeviceFirst(&bare, "d1", DeviceLock::kLookUp, false, build(&bare)));
    }
    coretest::ContextWithStores stores;
    ZorvaAppContextInternal* context = &stores.context;
    cache(context->GetDeviceListContext(), "d1");
    for (DeviceLock lock : {DeviceLock::kLookUp, DeviceLock::kHeldAcrossSubmit}) {
        for (const char* id : {static_cast<const char*>(nullptr), "", "d2"}) {
            EXPECT_EQ(-6, zorvaapi::submitDeviceFirst(context, id, lock, false, build(context)));
        }
    }
    EXPECT_EQ(0, built);
    for (DeviceLock lock : {DeviceLock::kLookUp, DeviceLock::kHeldAcrossSubmit}) {
        for (bool onHandler : {false, true}) {
            EXPECT_EQ(0, zorvaapi::submitDeviceFirst(
                             context, "d1", lock, onHandler, [&](const char* deviceId) {
                                 ++built;
                                 builtFor = deviceId;
                                 ZorvaBaseTask* task =
                                     onHandler ? static_cast<ZorvaBaseTask*>(
                                                     new QuickHandlerTask(nullptr, context))
                                               : new QuickTask(nullptr, context);
                                 task->SetOutQueue(context->GetAppQueue(1));
                                 return task;
                             }));
        }
    }
    EXPECT_EQ(4, built);
    EXPECT_EQ("d1", builtFor);
    // A builder that cannot make its task: -1.
    EXPECT_EQ(-1,
              zorvaapi::submitDeviceFirst(context, "d1", DeviceLock::kHeldAcrossSubmit, false,
                                          [](const char*) -> ZorvaBaseTask* { return nullptr; }));
    // The lock is free again whatever the answer.
    EXPECT_EQ(0, context->GetDeviceListContext()->LockDevices());
    context->GetDeviceListContext()->UnlockDevices();
}

// A lock-held request keeps lock 0 from the look-up through the submit: an eviction on another
// thread (filling the 128-record cache with new devices) waits until the task is queued. A
// look-up-only request lets the lock go before it builds.
TEST(ZorvaAppRequestRoad, LockHeldAcrossTheSubmit) {
    coretest::ContextWithStores stores;
    ZorvaAppContextInternal* context = &stores.context;
    ZorvaDeviceListContext* devices = context->GetDeviceListContext();
    int round = 0;
    for (DeviceLock lock : {DeviceLock::kHeldAcrossSubmit, DeviceLock::kLookUp}) {
        ++round;
        cache(devices, "d1");
        std::atomic<bool> entered{false};
        std::thread evictor;
        bool enteredDuringBuild = false;
        const int code = zorvaapi::submitDeviceFirst(
            context, "d1", lock, false, [&](const char*) -> ZorvaBaseTask* {
                evictor = std::thread([&, round] {
                    for (int i = 0; i < 128; ++i) {
                        auto* record = new IPCDevice();
                        const std::string id =
                            "e" + std::to_string(round) + "-" + std::to_string(i);
                        record->SetCloudDeviceID(id.c_str());
                        devices->AddDeviceRecord(id.c_str(), record, 1);
                        entered = true;
                    }
                });
                // Long enough for a free lock to be taken; a held one keeps the evictor out.
                enteredDuringBuild = testenv::eventually([&] { return entered.load(); }, 300);
                auto* task = new QuickTask(nullptr, context);
                task->SetOutQueue(context->GetAppQueue(1));
                return task;
            });
        EXPECT_EQ(0, code);
        evictor.join();
        EXPECT_EQ(lock == DeviceLock::kLookUp, enteredDuringBuild)
            << (lock == DeviceLock::kLookUp ? "look-up only" : "held");
        // The eviction did happen, once it could.
        EXPECT_EQ(nullptr, devices->GetDevice("d1", 1, 0));
    }
}
