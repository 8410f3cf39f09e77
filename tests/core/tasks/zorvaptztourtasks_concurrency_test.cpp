/*
 * Runs the PTZ tasks of one camera on the executor while a second thread keeps reading the lists
 * they change. The main thread repeats rounds of loading presets, reading tours with park action
 * and plans, and enabling a tour, then removes a preset. The reader copies presets and plans
 * through the application calls and walks the tours inside withDevice. Both sides share the device
 * record, and the reader must be stopped and joined before the final state is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvaptztourtasks.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kCamera[] = "cam-0001";

constexpr char kReplies[] =
    R"({"preset":{"preset":{"id":["1","2","3"],"name":["a","b","c"],"read_only":["0","1","0"],)"
    R"("position_pan":["0"],"position_tilt":["0"],"position_zoom":["0"]}},)"
    R"("tour":{"tour":[{"tour_1":{"name":"front"}},{"tour_2":{"name":"back"}}],)"
    R"("tour_1":{"name":"front","spot_id":["1"],"spot_stay_time":["5"],)"
    R"("spot_speed_pan":["1"],"spot_speed_tilt":["1"]},"1":{"status":"touring"}},)"
    R"("ptz":{"park_config":{"enabled":"on","park_time":"30","action_mode":"tour",)"
    R"("action_id":"1"}},)"
    R"("ptz_plan":{"monday":[{"monday_1":{"start_time":"60","end_time":"120",)"
    R"("action_type":"preset","action_id":"1"}}]}})";

// The PTZ tasks change the record's preset, tour and plan lists on the executor (the tour read
// with its plan sub-task) while the UI's thread copies and reads the same lists under lock 0.
TEST_F(DeviceTaskPeerTest, PtzTasksChangeTheListsWhileTheyAreRead) {
    start(kReplies);
    addDevice(kCamera, [](IPCDevice* d) {
        d->ModuleSpec.ptz = 1;
        d->PtzCapability.preset_supported = 1;
        d->PtzCapability.park_supported = 1;
        d->PtzCapability.plan_supported = 1;
        d->PtzCapability.plan_support_types[0] = 1;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // EXPECT rather than ASSERT fits here: a failed check leaves the loop running until `stop` is
    // set, so the main thread can still join.
    std::thread reader([&] {
        while (!stop.load()) {
            KXArrayList<IPCPRESET_s> presets;
            KXArrayList<KXWPTZPLAN_s> plans;
            EXPECT_EQ(0, ZorvaAppDevGetPresetList(handle_, &presets, kCamera, 1, 0));
            EXPECT_EQ(0, ZorvaAppDevGetPtzPlanList(handle_, &plans, kCamera));
            int running = 0;
            withDevice(kCamera, [&](IPCDevice* d) {
                for (int i = 0; i < d->GetPtzTourList()->GetCount(); ++i) {
                    running += d->GetPtzTourList()->Get(i)->status;
                }
            });
            EXPECT_GE(running, 0);
            reads++;
        }
    });
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        uint32_t load = 0, park = 0, enable = 0;
        ASSERT_EQ(0, ZorvaAppDeviceLoadTourInfos(handle_, &load, kCamera));
        ASSERT_EQ(0, ZorvaAppDevGetParkTourInfo(handle_, &park, kCamera));
        EXPECT_EQ(0, waitResult(load).code);
        EXPECT_EQ(0, waitResult(park).code);
        // Enabling comes after both reads have ended, since the tour read replaces the list and
        // its statuses. The last round thus leaves tour 2 running.
        ASSERT_EQ(0, ZorvaAppDevEnablePtzTour(handle_, &enable, 1, kCamera, 2));
        EXPECT_EQ(0, waitResult(enable).code);
    }
    uint32_t remove = 0;
    const int ids[] = {3};
    ASSERT_EQ(0, ZorvaAppDeviceRemovePresets(handle_, &remove, kCamera, ids, 1, 0));
    EXPECT_EQ(0, waitResult(remove).code);
    // Guards against stopping before the reader finished its first pass.
    testenv::eventually([&] { return reads.load() > 0; }, 10000);
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    // Of presets 1, 2 and 3, the read-only 2 is dropped by the load and 3 by the removal, which
    // leaves 1.
    withDevice(kCamera, [](IPCDevice* d) {
        ASSERT_EQ(1, d->GetPresetList()->GetCount());
        EXPECT_EQ(1, d->GetPresetList()->Get(0)->id);
        ASSERT_EQ(2, d->GetPtzTourList()->GetCount());
        EXPECT_EQ(0, d->GetPtzTourList()->Get(0)->status);
        EXPECT_EQ(1, d->GetPtzTourList()->Get(1)->status);
        ASSERT_EQ(1, d->GetPtzPlanList()->GetCount());
        EXPECT_EQ(30, d->GetParkConfig()->park_time);
    });
}

}  // namespace
