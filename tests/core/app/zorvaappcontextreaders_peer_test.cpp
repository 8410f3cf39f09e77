#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/zorvadevicetask.h"
#include "core/tasks/device_tasks_fixture.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "support/test_env.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kCamera[] = "cam-0001";

// One plan entry of a day list under the instance name the camera gives it.
std::string namedPlan(const std::string& name, int start) {
    return "{\"" + name + R"(":{"start_time":")" + std::to_string(start) +
           R"(","end_time":"1000","action_type":"preset",)"
           R"("action_id":"3"}})";
}

std::string plan(const std::string& day, int instance, int start) {
    return namedPlan(day + "_" + std::to_string(instance), start);
}

// The PTZ plan reply with the days given, each with `count` plans starting at 100, 200 ...
std::string planReply(const std::vector<std::pair<std::string, int>>& days) {
    std::string text = R"({"error_code":0,"ptz_plan":{)";
    bool first = true;
    for (const auto& [day, count] : days) {
        text += (first ? "\"" : ",\"") + day + "\":[";
        for (int i = 1; i <= count; ++i) {
            text += (i > 1 ? "," : "") + plan(day, i, i * 100);
        }
        text += "]";
        first = false;
    }
    return text + "}}";
}

// A preset page of `count` presets with ids 1, 2 ...; every third read-only.
std::string presetReply(int count) {
    std::string ids, names, readOnly, pan;
    for (int i = 1; i <= count; ++i) {
        const std::string sep = i > 1 ? "," : "";
        ids += sep + "\"" + std::to_string(i) + "\"";
        names += sep + "\"p" + std::to_string(i) + "\"";
        readOnly += sep + (i % 3 == 0 ? "\"1\"" : "\"0\"");
        pan += sep + "\"0.5\"";
    }
    return R"({"preset":{"preset":{"id":[)" + ids + R"(],"name":[)" + names + R"(],"read_only":[)" +
           readOnly + R"(],"position_pan":[)" + pan + R"(],"position_tilt":[)" + pan +
           R"(],"position_zoom":[)" + pan + "]}}}";
}

class ReadersPeerTest : public DeviceTaskPeerTest {
protected:
    // Sends `send` on the cached device's link and waits for its reply on the internal-comm
    // queue; the comm id, or -1.
    template <typename Send>
    int ask(const char* device, Send send) {
        view_ = ZorvaDeviceView{};
        if (ZorvaViewDevice(devices(), device, &view_) != 0 || !view_.link) {
            return -1;
        }
        const int id =
            send(view_.link.get(), context_->GetCommQueue(1), ZorvaDeviceRoute(view_.parentId, -1));
        if (id <= 0) {
            return -1;
        }
        ZorvaResultMessage reply{};
        EXPECT_EQ(0, ZorvaUtils::Wait(id, 20000, &reply.msg, context_->GetCommQueue(1)));
        EXPECT_EQ(0, reply.msg.iParam0);
        return id;
    }
    int askPlans(const char* device) {
        return ask(device, [](KXWCOMMHLIPC* link, KXWMsgQueue* queue, KXWIPCRoute_s route) {
            return link->GetPtzPlan(127, queue, route);
        });
    }
    int askPresets(const char* device) {
        return ask(device, [](KXWCOMMHLIPC* link, KXWMsgQueue* queue, KXWIPCRoute_s route) {
            return link->GetPreset(0, ZORVA_PRESET_PAGE, queue, route);
        });
    }
    std::vector<int> planStarts(const char* device) {
        std::vector<int> starts;
        withDevice(device, [&](IPCDevice* d) {
            for (int i = 0; i < d->GetPtzPlanList()->GetCount(); ++i) {
                starts.push_back(d->GetPtzPlanList()->Get(i)->start_time);
            }
        });
        return starts;
    }
    // Fills the device cache until `device` is evicted.
    void evict(const char* device) {
        for (int i = 0; i < 129; ++i) {
            const std::string id = "filler-" + std::to_string(i);
            ASSERT_EQ(0, devices()->AddDeviceRecord(id.c_str(), new IPCDevice(), 1));
        }
        devices()->LockDevices();
        ASSERT_EQ(nullptr, devices()->GetDevice(device, 0, 0));
        devices()->UnlockDevices();
    }
    ZorvaDeviceView view_;
};

// The record keeps the plans of the first weekday from Sunday on that has any, and only
// those; the old plans are dropped.
TEST_F(ReadersPeerTest, PlansOfTheFirstDayWithAnyAreKept) {
    struct Row {
        const char* device;
        std::vector<std::pair<std::string, int>> days;
        std::vector<int> starts;
    };
    const Row rows[] = {
        {"cam-tuesday", {{"tuesday", 2}}, {100, 200}},
        {"cam-monday-friday", {{"friday", 3}, {"monday", 1}}, {100}},
        {"cam-no-day", {}, {}},
    };
    // Each device's reply, answered by the server in the device's place.
    std::vector<zorvapeer::Reply> script;
    for (const Row& row : rows) {
        script.emplace_back(
            std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
            R"({"error_code":0,"result":{"responseData":)" + planReply(row.days) + "}}",
            zorvapeer::Reply::Headers{}, "\"devId\":\"" + std::string(row.device) + "\"");
    }
    start("{}", script);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addDevice(row.device, [](IPCDevice* d) {
            KXWPTZPLAN_s old{};
            old.start_time = 9;
            d->GetPtzPlanList()->Add(new KXWPTZPLAN_s(old));
        });
        const int id = askPlans(row.device);
        ASSERT_GT(id, 0);
        int32_t result = -99;
        EXPECT_EQ(0, context_->PeekPtzPlan(&result, row.device, view_.link.get(), id, 0));
        EXPECT_EQ(0, result);
        EXPECT_EQ(row.starts, planStarts(row.device));
    }
}

// The record keeps each plan, in the reply's order, with the index its instance name carries:
// a number past the list's length, one past the int range and a name without a number are
// kept as the camera gave them, and the copy for the caller holds the same.
TEST_F(ReadersPeerTest, PlansKeepTheNumbersOfTheirNames) {
    start(R"({"error_code":0,"ptz_plan":{"monday":[)" + namedPlan("monday_99", 100) + "," +
          namedPlan("monday_x", 200) + "," + namedPlan("monday_99999999999", 300) + "," +
          namedPlan("monday_2", 400) + "]}}");
    addDevice(kCamera);
    const int id = askPlans(kCamera);
    ASSERT_GT(id, 0);
    int32_t result = -99;
    EXPECT_EQ(0, context_->PeekPtzPlan(&result, kCamera, view_.link.get(), id, 0));
    EXPECT_EQ(0, result);
    const std::vector<std::pair<int, int>> expected = {
        {100, 99}, {200, -1}, {300, INT32_MAX}, {400, 2}};
    std::vector<std::pair<int, int>> kept;
    withDevice(kCamera, [&](IPCDevice* d) {
        for (int i = 0; i < d->GetPtzPlanList()->GetCount(); ++i) {
            const KXWPTZPLAN_s* p = d->GetPtzPlanList()->Get(i);
            kept.emplace_back(p->start_time, p->index);
        }
    });
    EXPECT_EQ(expected, kept);
    KXArrayList<KXWPTZPLAN_s> copies;
    EXPECT_EQ(0, ZorvaAppDevGetPtzPlanList(handle_, &copies, kCamera));
    std::vector<std::pair<int, int>> copied;
    for (int i = 0; i < copies.GetCount(); ++i) {
        copied.emplace_back(copies.Get(i)->start_time, copies.Get(i)->index);
    }
    EXPECT_EQ(expected, copied);
}

// A page of presets is appended, each without a snapshot, with its count; a second page is
// appended after it.
TEST_F(ReadersPeerTest, PresetPagesAreAppended) {
    start(presetReply(5));
    addDevice(kCamera);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const int id = askPresets(kCamera);
        ASSERT_GT(id, 0);
        int32_t result = -99;
        int32_t count = -1;
        EXPECT_EQ(0, context_->PeekPresetList(&result, &count, kCamera, view_.link.get(), id, 0));
        EXPECT_EQ(0, result);
        EXPECT_EQ(5, count);
    }
    withDevice(kCamera, [](IPCDevice* d) {
        KXArrayList<IPCPRESET_s>* list = d->GetPresetList();
        ASSERT_EQ(10, list->GetCount());
        EXPECT_EQ(1, list->Get(0)->id);
        EXPECT_STREQ("p1", list->Get(0)->name);
        EXPECT_EQ(0, list->Get(0)->readOnly);
        EXPECT_EQ(1, list->Get(2)->readOnly);
        EXPECT_EQ(-1, list->Get(4)->snapshotIndex);
        EXPECT_EQ(0, list->Get(4)->length);
        EXPECT_EQ(5, list->Get(9)->id);
    });
}

// A record evicted between the reply and the store: both readers give -6 and nothing is
// written to a freed record.
TEST_F(ReadersPeerTest, EvictedRecordIsNotWritten) {
    start(presetReply(2).substr(0, presetReply(2).size() - 1) + "," +
          planReply({{"monday", 1}}).substr(1));
    addDevice(kCamera);
    const int presets = askPresets(kCamera);
    ASSERT_GT(presets, 0);
    std::shared_ptr<KXWCOMMHLIPC> presetLink = view_.link;
    const int plans = askPlans(kCamera);
    ASSERT_GT(plans, 0);
    evict(kCamera);
    int32_t result = -99;
    int32_t count = -1;
    EXPECT_EQ(-6, context_->PeekPresetList(&result, &count, kCamera, presetLink.get(), presets, 0));
    EXPECT_EQ(2, count);
    EXPECT_EQ(-6, context_->PeekPtzPlan(&result, kCamera, view_.link.get(), plans, 0));
}

// Copies of the presets and plans: -1 for a null list, -6 with nothing appended for a device
// that is not cached; the snapshot data only with the images flag.
TEST_F(ReadersPeerTest, CopiesOfPresetsAndPlans) {
    start("{}");
    addDevice(kCamera, [](IPCDevice* d) {
        auto* preset = new IPCPRESET_s();
        preset->id = 4;
        std::snprintf(preset->name, sizeof(preset->name), "door");
        preset->snapshotIndex = 2;
        preset->length = 3;
        preset->data[0] = 7;
        preset->data[2] = 9;
        d->GetPresetList()->Add(preset);
        KXWPTZPLAN_s plan{};
        plan.start_time = 60;
        d->GetPtzPlanList()->Add(new KXWPTZPLAN_s(plan));
    });
    KXArrayList<IPCPRESET_s> presets;
    EXPECT_EQ(-1, ZorvaAppDevGetPresetList(handle_, nullptr, kCamera, 0, 0));
    EXPECT_EQ(-6, ZorvaAppDevGetPresetList(handle_, &presets, "nobody", 1, 0));
    EXPECT_EQ(0, presets.GetCount());
    ASSERT_EQ(0, ZorvaAppDevGetPresetList(handle_, &presets, kCamera, 0, 0));
    ASSERT_EQ(0, ZorvaAppDevGetPresetList(handle_, &presets, kCamera, 1, 0));
    ASSERT_EQ(2, presets.GetCount());
    EXPECT_EQ(4, presets.Get(0)->id);
    EXPECT_STREQ("door", presets.Get(0)->name);
    EXPECT_EQ(-1, presets.Get(0)->snapshotIndex);
    EXPECT_EQ(0, presets.Get(0)->length);
    EXPECT_EQ(0, presets.Get(0)->data[0]);
    EXPECT_EQ(2, presets.Get(1)->snapshotIndex);
    EXPECT_EQ(3, presets.Get(1)->length);
    EXPECT_EQ(9, presets.Get(1)->data[2]);

    KXArrayList<KXWPTZPLAN_s> plans;
    EXPECT_EQ(-1, ZorvaAppDevGetPtzPlanList(handle_, nullptr, kCamera));
    EXPECT_EQ(-6, ZorvaAppDevGetPtzPlanList(handle_, &plans, "nobody"));
    EXPECT_EQ(0, plans.GetCount());
    ASSERT_EQ(0, ZorvaAppDevGetPtzPlanList(handle_, &plans, kCamera));
    ASSERT_EQ(1, plans.GetCount());
    EXPECT_EQ(60, plans.Get(0)->start_time);
}

// The snapshot of a preset lives in the preset folder under the external data path; its
// deletion removes that file only, and a device id that could leave the folder is refused.
TEST_F(ReadersPeerTest, PresetSnapshotPaths) {
    const std::string root = testenv::makeTempDir("presetroot");
    ASSERT_EQ(0, context_->SetExternalDataPath(root.c_str()));
    std::filesystem::create_directories(root + "/preset");
    char path[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, context_->GetPresetImagePath(path, kCamera, 1, 7));
    EXPECT_EQ(root + "/preset/cam-0001_1_7.jpg", std::string(path));
    char api[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppGetPresetImagePath(handle_, api, kCamera, 7, 1));
    EXPECT_STREQ(path, api);

    const std::string outside = root + "/x_1_7.jpg";
    for (const std::string& file : {std::string(path), outside}) {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
    EXPECT_EQ(-1, context_->GetPresetImagePath(path, "../x", 1, 7));
    EXPECT_EQ(-1, context_->DeletePresetImage("../x", 1, 7));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_EQ(0, context_->DeletePresetImage(kCamera, 1, 7));
    EXPECT_FALSE(std::filesystem::exists(root + "/preset/cam-0001_1_7.jpg"));
    // A snapshot that is not there is no failure.
    EXPECT_EQ(0, context_->DeletePresetImage(kCamera, 1, 7));
}

}  // namespace
