/*
 * Checks the PTZ requests for tours, presets, park action and weekday plans from the application
 * call to the cached record. A test starts the peer with the camera's state and optional scripted
 * replies, adds cameras with chosen capabilities, makes a call and waits for its result. It then
 * looks at two traces: the inner requests sent through the passthrough, and the lists in the
 * device record, read inside withDevice. The request log grows during a whole test, so tests with
 * several cameras compare against the count before each row. Snapshot tests also need their data
 * folder set before a path is asked for.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvaptztourtasks.h"
#include "util/base/kxerrormessagestash.h"

namespace {

using devicetasks::DeviceTaskPeerTest;
using devicetasks::member;

constexpr char kCamera[] = "cam-0001";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Used both to script replies and to pick passthroughs out of the server's log, so the two cannot
// drift apart.
std::string passthroughPath() {
    return std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough";
}

// A passthrough answered by the server in the device's place with `inner`.
zorvapeer::Reply deviceReply(const std::string& contains, const std::string& inner) {
    // The outer error code stays 0 even when `inner` holds an error: the server has delivered the
    // request and the camera has refused it. An inner {"error_code":-40209} therefore tests a
    // camera's refusal, not a failed transfer.
    return zorvapeer::Reply(passthroughPath(),
                            R"({"error_code":0,"result":{"responseData":)" + inner + "}}", {},
                            contains);
}

// The value at `path` of a JSON text, without the quotes of a string.
std::string value(const std::string& json, const std::vector<std::string>& path) {
    // Numbers and quoted numbers become the same text, so 45 and "45" both compare equal to 45.
    // The length check keeps a lone quote from counting as both ends of a string. Text without
    // quotes at both ends is passed on unchanged.
    std::string text = member(json, path);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

void touch(const std::string& path) {
    // The snapshot folder may not exist yet, and opening a file for writing does not create its
    // folders. The content is no real image, as the tests look only at whether the file exists.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file) << path;
    std::fputs("jpeg", file);
    std::fclose(file);
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A page of presets with the ids given; the ids in `readOnly` are read-only.
std::string presetPage(const std::vector<int>& ids, const std::vector<int>& readOnly = {}) {
    // The lists run in parallel: the name and the read-only flag at one position belong to the id
    // at that position. For ids 10 and 12 with 12 read-only, the names are p10 and p12 and the
    // flags "0" and "1".
    std::string list, names, flags;
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string sep = i > 0 ? "," : "";
        const bool locked = std::find(readOnly.begin(), readOnly.end(), ids[i]) != readOnly.end();
        list += sep + "\"" + std::to_string(ids[i]) + "\"";
        names += sep + "\"p" + std::to_string(ids[i]) + "\"";
        flags += sep + (locked ? "\"1\"" : "\"0\"");
    }
    // The ids are reused as pan, tilt and zoom positions, which gives those lists the right
    // length; no test here checks their values.
    return R"({"error_code":0,"preset":{"preset":{"id":[)" + list + R"(],"name":[)" + names +
           R"(],"read_only":[)" + flags + R"(],"position_pan":[)" + list +
           R"(],"position_tilt":[)" + list + R"(],"position_zoom":[)" + list + "]}}}";
}

// Adds cameras, fills their lists and reads them back. Access to a record goes through withDevice,
// and the readers return copies of ids, names and statuses, so nothing points into a list that a
// later task may replace.
class PtzTourPeerTest : public DeviceTaskPeerTest {
protected:
    // The inner requests of every passthrough, also those the server answered in the device's
    // place, in order.
    std::vector<std::string> sentInner() {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            if (seen.path == passthroughPath()) {
                out.push_back(member(seen.body, {"param"}));
            }
        }
        return out;
    }
    // Returns the first request that contains `part`, in the order sent, or an empty text when
    // there is none. In a test with several cameras this is the request of the first camera that
    // sent one.
    std::string innerNaming(const std::string& part) {
        for (const std::string& inner : sentInner()) {
            if (has(inner, part)) {
                return inner;
            }
        }
        return {};
    }
    // Counts requests, not places: a request that contains `part` twice adds 1.
    int countInner(const std::string& part) {
        int count = 0;
        for (const std::string& inner : sentInner()) {
            count += has(inner, part) ? 1 : 0;
        }
        return count;
    }
    // A PTZ camera; `park` and `plans` say whether it has a park action and weekday plans.
    void addPtzCamera(const char* id, bool park, bool plans, bool ptz = true) {
        // Captures by copy. A camera is either a PTZ or a motor camera here, never both, because
        // the two flags are set as opposites; the place of a new preset depends on that kind.
        addDevice(id, [=](IPCDevice* d) {
            d->ModuleSpec.ptz = ptz ? 1 : 0;
            d->ModuleSpec.motor = ptz ? 0 : 1;
            d->PtzCapability.preset_supported = 1;
            d->PtzCapability.tour_supported = 1;
            d->PtzCapability.park_supported = park ? 1 : 0;
            d->PtzCapability.plan_supported = plans ? 1 : 0;
            d->PtzCapability.plan_support_types[0] = plans ? 1 : 0;
        });
    }
    void addTours(const char* id, const std::vector<std::pair<int, int>>& tours) {
        // Appends the pairs of id and status as given and does not check for an id that is already
        // there. The delete test relies on this to build a list with two tours of id 2.
        withDevice(id, [&](IPCDevice* d) {
            for (const auto& [tourId, status] : tours) {
                auto* tour = new KXWPTZTourInfo_s{};
                tour->id = tourId;
                tour->status = status;
                d->GetPtzTourList()->Add(tour);
            }
        });
    }
    std::vector<std::pair<int, int>> tours(const char* id) {
        std::vector<std::pair<int, int>> out;
        withDevice(id, [&](IPCDevice* d) {
            for (int i = 0; i < d->GetPtzTourList()->GetCount(); ++i) {
                const KXWPTZTourInfo_s* tour = d->GetPtzTourList()->Get(i);
                out.emplace_back(tour->id, tour->status);
            }
        });
        return out;
    }
    void addPresets(const char* id, const std::vector<int>& ids) {
        withDevice(id, [&](IPCDevice* d) {
            for (int presetId : ids) {
                auto* preset = new IPCPRESET_s();
                preset->id = presetId;
                // The prefix tells seeded presets from those a task brought: preset 3 is "old3"
                // here and "p3" in a page from the camera.
                std::snprintf(preset->name, sizeof(preset->name), "old%d", presetId);
                d->GetPresetList()->Add(preset);
            }
        });
    }
    std::vector<int> presetIds(const char* id) {
        std::vector<int> out;
        withDevice(id, [&](IPCDevice* d) {
            for (int i = 0; i < d->GetPresetList()->GetCount(); ++i) {
                out.push_back(d->GetPresetList()->Get(i)->id);
            }
        });
        return out;
    }
    // Gives an empty name when the preset is missing, so a comparison with an expected name fails
    // instead of reading past the list.
    std::string presetName(const char* id, int presetId) {
        std::string name;
        withDevice(id, [&](IPCDevice* d) {
            for (int i = 0; i < d->GetPresetList()->GetCount(); ++i) {
                if (d->GetPresetList()->Get(i)->id == presetId) {
                    name = d->GetPresetList()->Get(i)->name;
                }
            }
        });
        return name;
    }
    // The preset folder under a fresh external data path.
    std::string presetRoot() {
        // Each call makes a new folder and points the context at it. Call it before snapshotOf, or
        // files would be placed below another path than the one the test checks.
        const std::string root = testenv::makeTempDir("ptzpresets");
        EXPECT_EQ(0, context_->SetExternalDataPath(root.c_str()));
        return root;
    }
    std::string snapshotOf(const char* id, int channel, int presetId) {
        // The path is asked from the application instead of being put together here, so the tests
        // place and look for files exactly where the tasks do.
        char path[ZORVA_PATH_SIZE] = {};
        EXPECT_EQ(0, ZorvaAppGetPresetImagePath(handle_, path, id, presetId, channel));
        return path;
    }
    int uiMessages() {
        std::lock_guard<std::mutex> guard(c_.lock);
        int count = 0;
        for (const coretest::Broadcast& b : c_.seen) {
            // Leaves out messages whose id has 0xFF in its top byte: 0xFF000012 shifted by 24 bits
            // is 0xFF and does not count, 0x00000012 gives 0 and does. The cast to unsigned comes
            // first so that a negative id is not shifted with its sign.
            count += (static_cast<uint32_t>(b.id) >> 24) != 0xFF ? 1 : 0;
        }
        return count;
    }
};

// ---- tours ----

// A tour without a name is the camera's single tour: the add, then tour 1's spots without a
// name, the park action (run tour 1) only when the camera has one, and the tour started, after
// which the first tour shows running. The steps' own results never reach the UI.
TEST_F(PtzTourPeerTest, SingleTourIsModifiedParkedAndStarted) {
    struct Row {
        const char* device;
        bool park;
    };
    const Row rows[] = {{"cam-park", true}, {"cam-no-park", false}};
    start("{}");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, row.park, false);
        // The log still holds the requests of the previous row. They are cut off below, so the
        // indexes start at this camera's own add.
        const int before = static_cast<int>(sentInner().size());
        const int spots[] = {4, 6};
        const int stays[] = {10, 20};
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppAddPtzTourInfo(handle_, &id, spots, stays, 2, 1, 45, row.device,
                                            nullptr, 1, nullptr, nullptr, nullptr));
        const devicetasks::Result result = waitResult(id);
        EXPECT_EQ(0, result.code);

        std::vector<std::string> inner = sentInner();
        inner.erase(inner.begin(), inner.begin() + before);
        // Four requests with a park action: add, modify, park, operate. Without one it is three.
        // The assertion stops the test here because the lines below index into the list.
        ASSERT_EQ(row.park ? 4u : 3u, inner.size());
        EXPECT_EQ("add", value(inner[0], {"method"})) << inner[0];
        EXPECT_TRUE(has(inner[0], "tour_name_1")) << inner[0];
        EXPECT_EQ("1", value(inner[1], {"tour", "modify_tour", "id"})) << inner[1];
        EXPECT_EQ("", member(inner[1], {"tour", "modify_tour", "name"})) << inner[1];
        EXPECT_FALSE(has(inner[1], "speed_pan")) << inner[1];
        size_t next = 2;
        // Moving `next` past the park request makes the tour start sit at index 3 for the camera
        // with a park action and at index 2 for the other.
        if (row.park) {
            const std::string& park = inner[next++];
            // Action mode 3 goes out as the schema's text for it.
            EXPECT_EQ("tour", value(park, {"ptz", "park_config", "action_mode"})) << park;
            EXPECT_EQ("1", value(park, {"ptz", "park_config", "action_id"})) << park;
            EXPECT_EQ("45", value(park, {"ptz", "park_config", "park_time"})) << park;
            withDevice(row.device, [](IPCDevice* d) {
                EXPECT_EQ(3, d->GetParkConfig()->action_mode);
                EXPECT_EQ(45, d->GetParkConfig()->park_time);
            });
        }
        const std::string& operate = inner[next];
        EXPECT_EQ("1", value(operate, {"tour", "operate_tour", "action"})) << operate;
        EXPECT_EQ("1", value(operate, {"tour", "operate_tour", "id"})) << operate;
        // The record must show the tour as it was sent: two spots, with 6 and its stay time 20 at
        // index 1, and running because the start succeeded.
        withDevice(row.device, [](IPCDevice* d) {
            ASSERT_EQ(1, d->GetPtzTourList()->GetCount());
            const KXWPTZTourInfo_s* first = d->GetPtzTourList()->Get(0);
            EXPECT_EQ(1, first->status);
            EXPECT_EQ(2, first->spot_count);
            EXPECT_EQ(6, first->spot_id[1]);
            EXPECT_EQ(20, first->spot_stay_time[1]);
        });
    }
    // One result per request on the UI's queues: the sub-tasks answered the add task only.
    EXPECT_EQ(2, uiMessages());
}

// A tour that exists already (-40203) goes on to change its spots and start it; the record does
// not get a second tour of that id.
TEST_F(PtzTourPeerTest, ExistingTourGoesOn) {
    start("{}", {}, {"--add-error", "-40203"});
    addPtzCamera(kCamera, false, false);
    // The tour is cached as stopped before the call. The expected list with the one pair 1, 1
    // shows both that the entry was reused and that the start reached it; a second entry would
    // make the list longer.
    addTours(kCamera, {{1, 0}});
    const int spots[] = {4};
    const int stays[] = {10};
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppAddPtzTourInfo(handle_, &id, spots, stays, 1, 0, 0, kCamera, nullptr, 1,
                                        nullptr, nullptr, nullptr));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ(1, countInner("modify_tour"));
    EXPECT_EQ(1, countInner("operate_tour"));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), tours(kCamera));
}

// Another refusal of the add stops the task: nothing after the add is sent.
TEST_F(PtzTourPeerTest, RefusedAddStops) {
    start("{}", {}, {"--add-error", "-40209"});
    // The camera supports both park action and plans, so there are later steps that the refusal
    // has to prevent.
    addPtzCamera(kCamera, true, true);
    const int spots[] = {4};
    const int stays[] = {10};
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppAddPtzTourInfo(handle_, &id, spots, stays, 1, 0, 0, kCamera, nullptr, 1,
                                        nullptr, nullptr, nullptr));
    const devicetasks::Result result = waitResult(id);
    // The result has two levels: the code says that the peer refused, and value64 keeps the
    // camera's own number, -40209.
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, result.code);
    EXPECT_EQ(-40209, result.value64);
    EXPECT_EQ(0, countInner("modify_tour"));
    EXPECT_EQ(0, countInner("operate_tour"));
    EXPECT_TRUE(tours(kCamera).empty());
}

// A named tour with plans: its name and speeds go with the spots, no park action, the plans go
// as one entry per weekday each (2 plans: 14 entries, 2 on every day), and the tour is added
// stopped (action 0). An empty plan list sends no plans.
TEST_F(PtzTourPeerTest, PlansGoOncePerWeekday) {
    start("{}");
    static const char* kDays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                  "thursday", "friday", "saturday"};
    struct Row {
        const char* device;
        int plans;
    };
    const Row rows[] = {{"cam-two-plans", 2}, {"cam-no-plans", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, true, true);
        KXArrayList<KXWPTZPLAN_s> plans;
        // Builds plans from 100 to 150 and from 200 to 250. With the day mask left at 0, each of
        // them is expected on all seven days of the request.
        for (int i = 0; i < row.plans; ++i) {
            auto* plan = new KXWPTZPLAN_s{};
            plan->day_mask = 0;
            plan->start_time = 100 * (i + 1);
            plan->end_time = 100 * (i + 1) + 50;
            plan->action_type = 1;
            plan->action_id = 3;
            plans.Add(plan);
        }
        const int spots[] = {4, 5};
        const int stays[] = {10, 20};
        const float pans[] = {0.5f, 0.25f};
        const float tilts[] = {0.75f, 1.0f};
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppAddPtzTourInfo(handle_, &id, spots, stays, 2, 1, 30, row.device,
                                            &plans, 2, "lane", pans, tilts));
        EXPECT_EQ(0, waitResult(id).code);
        // The record keeps the plans as the caller gave them: two plans give two entries here,
        // while the request spreads them over the week. The tour carries id 2, the name, the
        // speeds and a stopped status.
        withDevice(row.device, [&](IPCDevice* d) {
            ASSERT_EQ(1, d->GetPtzTourList()->GetCount());
            const KXWPTZTourInfo_s* tour = d->GetPtzTourList()->Get(0);
            EXPECT_EQ(2, tour->id);
            EXPECT_STREQ("lane", tour->name);
            EXPECT_EQ(0, tour->status);
            EXPECT_FLOAT_EQ(1.0f, tour->spot_speed_tilt[1]);
            EXPECT_EQ(row.plans, d->GetPtzPlanList()->GetCount());
            // Park stays as it was: a named tour sets none.
            EXPECT_EQ(0, d->GetParkConfig()->park_time);
        });
    }
    EXPECT_EQ(0, countInner("park_config"));
    // Both cameras support plans, but just the row with two plans may send them, so one request is
    // expected for the two rows together.
    ASSERT_EQ(1, countInner("set_plan_config"));
    const std::string set = innerNaming("set_plan_config");
    int entries = 0;
    for (const char* day : kDays) {
        SCOPED_TRACE(day);
        cJSON* root = cJSON_Parse(set.c_str());
        const cJSON* module = cJSON_GetObjectItemCaseSensitive(root, "ptz_plan");
        const cJSON* dayItem = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(module, "set_plan_config"), day);
        // A day that is missing or no array counts as -1, so it cannot pass for an empty day and
        // also spoils the sum of 7 x 2 = 14.
        const int count = cJSON_IsArray(dayItem) ? cJSON_GetArraySize(dayItem) : -1;
        EXPECT_EQ(2, count) << set;
        entries += count;
        cJSON_Delete(root);
    }
    EXPECT_EQ(14, entries);
    const std::string modify = innerNaming("modify_tour");
    EXPECT_EQ("lane", value(modify, {"tour", "modify_tour", "name"})) << modify;
    EXPECT_TRUE(has(modify, "speed_tilt")) << modify;
    // This covers the requests of both rows. A request to operate a tour is not demanded here, but
    // one that is sent must stop the tour.
    for (const std::string& inner : sentInner()) {
        if (has(inner, "operate_tour")) {
            EXPECT_EQ("0", value(inner, {"tour", "operate_tour", "action"})) << inner;
        }
    }
}

// Enabling tour 2 marks it running and every other tour stopped; a delete removes every tour of
// its id.
TEST_F(PtzTourPeerTest, EnableAndDeleteChangeTheTourList) {
    start("{}");
    addPtzCamera(kCamera, false, false);
    // Two tours are running and id 2 occurs twice. Enabling 2 has to stop 1 and 3 and start both
    // entries of 2; deleting 2 has to take out both, where a search that ends at its first hit
    // would leave the last one.
    addTours(kCamera, {{1, 1}, {2, 0}, {3, 1}, {2, 0}});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDevEnablePtzTour(handle_, &id, 1, kCamera, 2));
    EXPECT_EQ(0, waitResult(id).code);
    const std::string operate = innerNaming("operate_tour");
    EXPECT_EQ("2", value(operate, {"tour", "operate_tour", "id"})) << operate;
    EXPECT_EQ("1", value(operate, {"tour", "operate_tour", "action"})) << operate;
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 0}, {2, 1}}), tours(kCamera));

    ASSERT_EQ(0, ZorvaAppDevDeletePtzTour(handle_, &id, 2, kCamera));
    EXPECT_EQ(0, waitResult(id).code);
    // The quotes are part of the search, so it finds the JSON key and not the word inside some
    // other name.
    EXPECT_TRUE(has(innerNaming("\"delete\""), "tour_2")) << innerNaming("\"delete\"");
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {3, 0}}), tours(kCamera));
}

// The tour read: the table, the first tour's spots and status, the park action when the camera
// has one, and the weekday plans (a sub-task) when it has plans.
TEST_F(PtzTourPeerTest, ParkTourReadTakesItsSteps) {
    // The camera holds park and plan data for both rows. What the plain camera's record lacks in
    // the end was therefore not asked for, rather than answered with nothing. The key "1" carries
    // the status of tour 1.
    start(R"({"tour":{"tour":[{"tour_1":{"name":"front"}},{"tour_3":{"name":"back"}}],
              "tour_1":{"name":"front","recurring_times":"2","spot_id":["4","5"],
                        "spot_stay_time":["10","20"],"spot_speed_pan":["1","1"],
                        "spot_speed_tilt":["1","1"]},
              "1":{"status":"touring"}},
              "ptz":{"park_config":{"enabled":"on","park_time":"30","action_mode":"tour",
                                    "action_id":"2"}},
              "ptz_plan":{"monday":[{"monday_1":{"start_time":"100","end_time":"200",
                                                 "action_type":"preset","action_id":"3"}}]}})");
    struct Row {
        const char* device;
        bool supported;
    };
    const Row rows[] = {{"cam-full", true}, {"cam-plain", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, row.supported, row.supported);
        // Tour 7 is cached as running but unknown to the camera. The read must replace the list,
        // which then holds tours 1 and 3 and no trace of 7.
        addTours(row.device, {{7, 1}});
        const int before = static_cast<int>(innerRequests().size());
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDevGetParkTourInfo(handle_, &id, row.device));
        EXPECT_EQ(0, waitResult(id).code);
        std::vector<std::string> inner = innerRequests();
        inner.erase(inner.begin(), inner.begin() + before);
        // The full camera takes five requests: tour table, spots of the first tour, its status,
        // park action and plans. The plain one stops after the first three.
        ASSERT_EQ(row.supported ? 5u : 3u, inner.size());
        EXPECT_TRUE(has(inner[0], "table")) << inner[0];
        EXPECT_TRUE(has(inner[1], "tour_1")) << inner[1];
        // Spots are read for the first tour alone; tour 3 enters the record from the table.
        EXPECT_FALSE(has(inner[1], "tour_3")) << inner[1];
        EXPECT_TRUE(has(inner[2], "get_tour_status")) << inner[2];
        if (row.supported) {
            EXPECT_TRUE(has(inner[3], "park_config")) << inner[3];
            EXPECT_TRUE(has(inner[4], "ptz_plan")) << inner[4];
        }
        withDevice(row.device, [&](IPCDevice* d) {
            ASSERT_EQ(2, d->GetPtzTourList()->GetCount());
            const KXWPTZTourInfo_s* first = d->GetPtzTourList()->Get(0);
            EXPECT_EQ(1, first->id);
            EXPECT_EQ(3, d->GetPtzTourList()->Get(1)->id);
            EXPECT_EQ(2, first->spot_count);
            EXPECT_EQ(5, first->spot_id[1]);
            EXPECT_EQ(1, first->status);
            EXPECT_EQ(row.supported ? 30 : 0, d->GetParkConfig()->park_time);
            EXPECT_EQ(row.supported ? 1 : 0, d->GetPtzPlanList()->GetCount());
        });
    }
}

// ---- presets ----

// 40 presets come in pages of 32 and 8, the second asked from the 32nd preset's id; the old
// list is replaced and the read-only presets are dropped at the end.
TEST_F(PtzTourPeerTest, PresetsComeInPages) {
    // The ids run from 10 to 88 in steps of 2, so an id is never equal to its position. The first
    // page ends at 10 + 31 * 2 = 72 and the second holds 74 to 88. Each page has one read-only
    // preset, 12 and 76.
    std::vector<int> first, second;
    for (int i = 0; i < 40; ++i) {
        (i < 32 ? first : second).push_back(10 + i * 2);
    }
    start("{}", {deviceReply("get_preset", presetPage(first, {12})),
                 deviceReply("get_preset", presetPage(second, {76}))});
    addPtzCamera(kCamera, false, false);
    // Preset 999 is not among the camera's presets, so it would remain if the pages were added to
    // the old list.
    addPresets(kCamera, {999});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceLoadTourInfos(handle_, &id, kCamera));
    EXPECT_EQ(0, waitResult(id).code);
    std::vector<std::string> pages;
    for (const std::string& inner : sentInner()) {
        if (has(inner, "get_preset")) {
            pages.push_back(inner);
        }
    }
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ("0", value(pages[0], {"preset", "get_preset", "start_id"})) << pages[0];
    EXPECT_EQ("32", value(pages[0], {"preset", "get_preset", "count"})) << pages[0];
    // The second request starts from 72, the last id received, not from the count 32. The second
    // page brings 8 presets, fewer than the 32 asked for, and no third request may follow.
    EXPECT_EQ(std::to_string(first.back()), value(pages[1], {"preset", "get_preset", "start_id"}))
        << pages[1];
    // Read-only presets are left out of both pages while the order stays, so 31 + 7 = 38 presets
    // remain.
    std::vector<int> expected;
    for (int presetId : first) {
        if (presetId != 12) {
            expected.push_back(presetId);
        }
    }
    for (int presetId : second) {
        if (presetId != 76) {
            expected.push_back(presetId);
        }
    }
    EXPECT_EQ(expected, presetIds(kCamera));
    EXPECT_EQ("p10", presetName(kCamera, 10));
}

// A failed page keeps the list as it was.
TEST_F(PtzTourPeerTest, FailedPresetReadKeepsTheList) {
    start("{}", {deviceReply("get_preset", R"({"error_code":-40209})")});
    addPtzCamera(kCamera, false, false);
    // The old list must survive whole, so a read may replace it only after its pages have arrived;
    // clearing it up front would leave it empty here.
    addPresets(kCamera, {1, 2});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceLoadTourInfos(handle_, &id, kCamera));
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, waitResult(id).code);
    EXPECT_EQ((std::vector<int>{1, 2}), presetIds(kCamera));
}

// A new preset goes in id order on a PTZ camera and at the end on a motor camera; the caller's
// snapshot becomes the preset's snapshot file.
TEST_F(PtzTourPeerTest, AddedPresetIsPlacedAndGetsTheSnapshot) {
    struct Row {
        const char* device;
        bool ptz;
        std::vector<int> ids;
    };
    // Both cameras start with 1, 5, 9 and get preset 7. Sorted in, it lands between 5 and 9;
    // appended, it comes last.
    const Row rows[] = {{"cam-ptz", true, {1, 5, 7, 9}}, {"cam-motor", false, {1, 5, 9, 7}}};
    std::vector<zorvapeer::Reply> script;
    for (const Row& row : rows) {
        zorvapeer::Reply reply =
            deviceReply("set_preset", R"({"error_code":0,"preset":{"id":"7","name":"gate"}})");
        // Replaces the method as the text to match with the device id, so each camera takes its
        // own scripted reply, although both send the same method.
        reply.contains = "\"devId\":\"" + std::string(row.device) + "\"";
        script.push_back(reply);
    }
    start("{}", script);
    const std::string root = presetRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, false, false, row.ptz);
        addPresets(row.device, {1, 5, 9});
        // A new folder for each row, because the task moves the file away: afterwards it has to
        // exist at the target and no longer here.
        const std::string saved = testenv::makeTempDir("ptzsnap") + "/shot.jpg";
        touch(saved);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDeviceAddPreset(handle_, &id, row.device, "gate", saved.c_str(), 2));
        EXPECT_EQ(0, waitResult(id).code);
        EXPECT_EQ(row.ids, presetIds(row.device));
        EXPECT_EQ("gate", presetName(row.device, 7));
        // The file name joins device, channel and preset: channel 2 is the last argument of the
        // call and 7 comes from the camera's reply, so the file can get its name only after the
        // reply.
        const std::string target = snapshotOf(row.device, 2, 7);
        EXPECT_EQ(root + "/preset/" + row.device + "_2_7.jpg", target);
        EXPECT_TRUE(exists(target));
        EXPECT_FALSE(exists(saved));
    }
    const std::string set = innerNaming("set_preset");
    EXPECT_EQ("gate", value(set, {"preset", "set_preset", "name"})) << set;
    EXPECT_EQ("1", value(set, {"preset", "set_preset", "save_ptz"})) << set;
    // The request carries no id, as the camera assigns it and returns it in the reply.
    EXPECT_EQ("", member(set, {"preset", "set_preset", "id"})) << set;
}

// A rename gives the preset of the reply's id its new name; nothing is inserted.
TEST_F(PtzTourPeerTest, RenameChangesTheName) {
    start("{}",
          {deviceReply("set_preset", R"({"error_code":0,"preset":{"id":"5","name":"porch"}})")});
    addPtzCamera(kCamera, false, false);
    addPresets(kCamera, {1, 5});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceRenamePreset(handle_, &id, kCamera, 5, "porch", 0, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ((std::vector<int>{1, 5}), presetIds(kCamera));
    EXPECT_EQ("porch", presetName(kCamera, 5));
    const std::string set = innerNaming("set_preset");
    // A rename names an existing preset and sends save_ptz as 0, whereas an add sends no id and
    // save_ptz as 1.
    EXPECT_EQ("5", value(set, {"preset", "set_preset", "id"})) << set;
    EXPECT_EQ("0", value(set, {"preset", "set_preset", "save_ptz"})) << set;
}

// A failed add deletes the caller's snapshot; a device id that could leave the preset folder is
// refused before anything is sent, and its snapshot is neither moved nor deleted.
TEST_F(PtzTourPeerTest, FailedOrUnsafeAddsAndTheSnapshot) {
    start("{}", {deviceReply("set_preset", R"({"error_code":-40209})")});
    presetRoot();
    addPtzCamera(kCamera, false, false);
    // Cached like any other camera, so the refusal comes from the check of the id and not from a
    // failed lookup, which would already answer -6 from the call itself.
    addPtzCamera("../x", false, false);
    struct Row {
        const char* device;
        bool sent;
        bool kept;
    };
    const Row rows[] = {{kCamera, true, false}, {"../x", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const int before = countInner("set_preset");
        const std::string saved = testenv::makeTempDir("ptzsnap") + "/shot.jpg";
        touch(saved);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDeviceAddPreset(handle_, &id, row.device, "gate", saved.c_str(), 0));
        // The two rows fail for different reasons, so the test asks just for a code other than 0
        // and tells the rows apart by whether a request was sent and whether the file is still
        // there.
        EXPECT_NE(0, waitResult(id).code);
        EXPECT_EQ(row.sent ? 1 : 0, countInner("set_preset") - before);
        EXPECT_EQ(row.kept, exists(saved));
        EXPECT_TRUE(presetIds(row.device).empty());
    }
}

// Removing ids 3 and 99 from 1, 2, 3 removes preset 3 and its snapshot only; "all" clears every
// preset with its snapshot.
TEST_F(PtzTourPeerTest, RemovedPresetsTakeTheirSnapshots) {
    start("{}");
    presetRoot();
    addPtzCamera(kCamera, false, false);
    addPresets(kCamera, {1, 2, 3});
    for (int presetId : {1, 2, 3}) {
        // Each preset gets its file, so the checks below can tell a deleted snapshot from one that
        // was never made.
        touch(snapshotOf(kCamera, 0, presetId));
    }
    // The record has no preset 99. The id is still sent to the camera, and locally it must neither
    // fail the removal nor disturb presets 1 and 2.
    const int ids[] = {3, 99};
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceRemovePresets(handle_, &id, kCamera, ids, 2, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ((std::vector<int>{1, 2}), presetIds(kCamera));
    EXPECT_TRUE(exists(snapshotOf(kCamera, 0, 1)));
    EXPECT_TRUE(exists(snapshotOf(kCamera, 0, 2)));
    EXPECT_FALSE(exists(snapshotOf(kCamera, 0, 3)));
    const std::string remove = innerNaming("remove_preset");
    EXPECT_TRUE(has(remove, "99")) << remove;

    // Starts from what the first removal left, presets 1 and 2, and must clear them with a single
    // request instead of one for each preset.
    ASSERT_EQ(0, ZorvaAppDeviceRemoveAllPresets(handle_, &id, kCamera, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ(1, countInner("clear_preset"));
    EXPECT_TRUE(presetIds(kCamera).empty());
    EXPECT_FALSE(exists(snapshotOf(kCamera, 0, 1)));
    EXPECT_FALSE(exists(snapshotOf(kCamera, 0, 2)));
}

// The camera not having the preset (-64321) counts as success, and it goes locally; another
// refusal keeps the list.
TEST_F(PtzTourPeerTest, MissingPresetCountsAsRemoved) {
    // Both replies report outer success and differ in the camera's inner code. They are matched by
    // device id, so the two cameras can share one script.
    start("{}", {zorvapeer::Reply(passthroughPath(),
                                  R"({"error_code":0,"result":{"responseData":)"
                                  R"({"error_code":-64321}}})",
                                  {}, "\"devId\":\"cam-gone\""),
                 zorvapeer::Reply(passthroughPath(),
                                  R"({"error_code":0,"result":{"responseData":)"
                                  R"({"error_code":-40209}}})",
                                  {}, "\"devId\":\"cam-refuses\"")});
    struct Row {
        const char* device;
        int code;
        std::vector<int> left;
    };
    // Both start with presets 1 and 4 and remove 4. It goes when the camera says it does not have
    // it, and it stays after any other refusal, since the camera may still hold it.
    const Row rows[] = {{"cam-gone", 0, {1}}, {"cam-refuses", ZORVA_EC_PEER_ERROR, {1, 4}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, false, false);
        addPresets(row.device, {1, 4});
        const int ids[] = {4};
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDeviceRemovePresets(handle_, &id, row.device, ids, 1, 0));
        EXPECT_EQ(row.code, waitResult(id).code);
        EXPECT_EQ(row.left, presetIds(row.device));
    }
}

// A goto names the preset and answers with the preset texts.
TEST_F(PtzTourPeerTest, GotoPresetNamesThePreset) {
    start("{}");
    addPtzCamera(kCamera, false, false);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceGotoPreset(handle_, &id, kCamera, 6, 0));
    EXPECT_EQ(0, waitResult(id).code);
    const std::string go = innerNaming("goto_preset");
    EXPECT_EQ("6", value(go, {"preset", "goto_preset", "id"})) << go;
}

// A camera that refuses a preset request gives its code with the device table's text of it, as
// the screens show it: the result is a peer error whose stashed message holds that text.
TEST_F(PtzTourPeerTest, CameraRefusalsCarryTheirTexts) {
    enum class Request { Add, Rename, Goto };
    struct Row {
        const char* device;
        Request request;
        int code;
        const char* text;
    };
    // Code -64305 appears twice, once for an add and once for a rename, to show that the text
    // depends on the code and not on the kind of request.
    const Row rows[] = {
        {"cam-conflict", Request::Goto, -64303, "请求冲突"},
        {"cam-stalled", Request::Goto, -64304, "电机到达堵转"},
        {"cam-moving", Request::Add, -64305, "电机在移动过程中不能设置预置点"},
        {"cam-turning", Request::Rename, -64305, "电机在移动过程中不能设置预置点"},
        {"cam-missing", Request::Goto, -64321, "预置点不存在"},
    };
    std::vector<zorvapeer::Reply> script;
    for (const Row& row : rows) {
        // Each camera answers its one request with its refusal.
        script.push_back(deviceReply("\"devId\":\"" + std::string(row.device) + "\"",
                                     R"({"error_code":)" + std::to_string(row.code) + "}"));
    }
    start("{}", script);
    presetRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        addPtzCamera(row.device, false, false);
        // Preset 3 is the target of the rename and the goto, and it lets all rows check afterwards
        // that neither the list nor the name changed.
        addPresets(row.device, {3});
        uint32_t id = 0;
        switch (row.request) {
            case Request::Add: {
                const std::string saved = testenv::makeTempDir("ptzsnap") + "/shot.jpg";
                touch(saved);
                ASSERT_EQ(
                    0, ZorvaAppDeviceAddPreset(handle_, &id, row.device, "gate", saved.c_str(), 0));
                break;
            }
            case Request::Rename:
                ASSERT_EQ(0, ZorvaAppDeviceRenamePreset(handle_, &id, row.device, 3, "gate", 0, 0));
                break;
            case Request::Goto:
                ASSERT_EQ(0, ZorvaAppDeviceGotoPreset(handle_, &id, row.device, 3, 0));
                break;
        }
        // The three parts of the result have separate uses: the code says that the peer refused,
        // value64 holds the camera's number, and value is the key under which the text was
        // stashed.
        const devicetasks::Result result = waitResult(id);
        EXPECT_EQ(ZORVA_EC_PEER_ERROR, result.code);
        EXPECT_EQ(row.code, result.value64);
        char text[KXW_STASH_TEXT_SIZE] = {};
        int code = 0;
        int type = 0;
        ASSERT_EQ(0, ZorvaAppGetStashedMessage(handle_, text, &code, &type, result.value));
        EXPECT_STREQ(row.text, text);
        // The refusal changed nothing in the cached list.
        EXPECT_EQ(std::vector<int>{3}, presetIds(row.device));
        EXPECT_EQ("old3", presetName(row.device, 3));
    }
}

// Every request of the family for a device that is not cached answers -6 and builds no task
// (the request id stays unset, and nothing is sent).
TEST_F(PtzTourPeerTest, UncachedDeviceBuildsNoTask) {
    start("{}");
    // The preset list is not empty, so that the refusal is due to the device and not to a missing
    // argument.
    const int ids[] = {1};
    const char* const devices[] = {"nobody", ""};
    for (const char* device : devices) {
        SCOPED_TRACE(device);
        uint32_t id = 0;
        EXPECT_EQ(-6, ZorvaAppDeviceGotoPreset(handle_, &id, device, 1, 0));
        EXPECT_EQ(-6, ZorvaAppDeviceAddPreset(handle_, &id, device, "a", nullptr, 0));
        EXPECT_EQ(-6, ZorvaAppDeviceRenamePreset(handle_, &id, device, 1, "a", 0, 0));
        EXPECT_EQ(-6, ZorvaAppDeviceRemovePresets(handle_, &id, device, ids, 1, 0));
        EXPECT_EQ(-6, ZorvaAppDeviceRemoveAllPresets(handle_, &id, device, 0));
        EXPECT_EQ(-6, ZorvaAppDeviceLoadTourInfos(handle_, &id, device));
        EXPECT_EQ(-6, ZorvaAppDevGetParkTourInfo(handle_, &id, device));
        EXPECT_EQ(-6, ZorvaAppSetParkConfig(handle_, &id, 1, 30, device, 3, 1));
        EXPECT_EQ(-6, ZorvaAppAddPtzTourInfo(handle_, &id, ids, ids, 1, 0, 0, device, nullptr, 1,
                                             nullptr, nullptr, nullptr));
        EXPECT_EQ(-6, ZorvaAppModifyPtzTourInfo(handle_, &id, ids, ids, 1, device, 1, nullptr,
                                                nullptr, nullptr));
        EXPECT_EQ(-6, ZorvaAppDevEnablePtzTour(handle_, &id, 1, device, 1));
        EXPECT_EQ(-6, ZorvaAppDevDeletePtzTour(handle_, &id, 1, device));
        // One `id` is passed to all the calls of a row, so a single call that built a task would
        // leave its mark here.
        EXPECT_EQ(0u, id);
    }
    // The return value is the whole answer to the caller: no request goes out and no result
    // message follows.
    EXPECT_TRUE(sentInner().empty());
    EXPECT_EQ(0, uiMessages());
}

}  // namespace
