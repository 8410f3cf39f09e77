/*
 * Runs a thread that keeps copying one camera's presets and PTZ plans while the test thread stores
 * fresh ones into the same record. Each round sends both requests on the device's link, waits for
 * both replies on the queue, then passes the returned ids to the peek calls, which fill the
 * record. The threads also share two atomics, one ending the copy loop and one counting its
 * finished passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/app/zorvadevicetask.h"
#include "core/tasks/device_tasks_fixture.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kCamera[] = "cam-0001";

// One body serves both requests. Its two ids with a single position value per axis still count as
// two presets.
constexpr char kReplies[] =
    R"({"preset":{"preset":{"id":["1","2"],"name":["a","b"],"read_only":["0","1"],)"
    R"("position_pan":["0"],"position_tilt":["0"],"position_zoom":["0"]}},)"
    R"("ptz_plan":{"monday":[{"monday_1":{"start_time":"60","end_time":"120",)"
    R"("action_type":"preset","action_id":"1"}}]}})";

// The preset and plan readers parse a reply while another thread copies the same record's lists
// out under lock 0: the parse happens outside the lock and the store inside it, so the two
// never race.
TEST_F(DeviceTaskPeerTest, ReadersStoreWhileTheListsAreCopied) {
    start(kReplies);
    addDevice(kCamera);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        while (!stop.load()) {
            KXArrayList<IPCPRESET_s> presets;
            KXArrayList<KXWPTZPLAN_s> plans;
            EXPECT_EQ(0, ZorvaAppDevGetPresetList(handle_, &presets, kCamera, 1, 0));
            EXPECT_EQ(0, ZorvaAppDevGetPtzPlanList(handle_, &plans, kCamera));
            copies++;
        }
    });
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        ZorvaDeviceView view;
        ASSERT_EQ(0, ZorvaViewDevice(devices(), kCamera, &view));
        KXWMsgQueue* queue = context_->GetCommQueue(1);
        const KXWIPCRoute_s route = ZorvaDeviceRoute(view.parentId, -1);
        const int presets = view.link->GetPreset(0, ZORVA_PRESET_PAGE, queue, route);
        const int plans = view.link->GetPtzPlan(127, queue, route);
        ASSERT_GT(presets, 0);
        ASSERT_GT(plans, 0);
        ZorvaResultMessage reply{};
        ASSERT_EQ(0, ZorvaUtils::Wait(presets, 20000, &reply.msg, queue));
        ASSERT_EQ(0, ZorvaUtils::Wait(plans, 20000, &reply.msg, queue));
        int32_t result = -1;
        int32_t count = 0;
        EXPECT_EQ(0,
                  context_->PeekPresetList(&result, &count, kCamera, view.link.get(), presets, 0));
        EXPECT_EQ(2, count);
        EXPECT_EQ(0, context_->PeekPtzPlan(&result, kCamera, view.link.get(), plans, 0));
    }
    // The rounds may end before the reader finishes a pass, so one is awaited before the loop is
    // stopped.
    testenv::eventually([&] { return copies.load() > 0; }, 10000);
    stop = true;
    reader.join();
    EXPECT_GT(copies.load(), 0);
    withDevice(kCamera, [](IPCDevice* d) {
        // Presets are appended, so 2 per reply over 5 rounds give 10; each plan reply replaces the
        // earlier plans, leaving 1.
        EXPECT_EQ(2 * kRounds, d->GetPresetList()->GetCount());
        ASSERT_EQ(1, d->GetPtzPlanList()->GetCount());
        EXPECT_EQ(60, d->GetPtzPlanList()->Get(0)->start_time);
    });
}

}  // namespace
