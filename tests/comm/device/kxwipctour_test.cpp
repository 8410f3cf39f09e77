/*
 * Checks the exact JSON that the client builds for AI plan, alarm clock, tour, preset and park
 * requests. The first two tests list rows of a call, a timeout and the expected request text, and
 * hand the table to ipcgolden::run, which supplies the client and the route for each call. A null
 * request text marks input that must yield no request. Tour calls that take a list get it from
 * Tours, which keeps the records alive while the call runs. The last test sends nothing and only
 * looks up an error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// A tour list as the tour table parser fills it.
struct Tours {
    // Filling takes two passes because the list holds pointers into the vector. A push_back can
    // move the records to new storage, so addresses taken in the first loop could dangle; they are
    // taken only once the vector has its final size.
    explicit Tours(std::vector<int> ids) {
        for (int id : ids) {
            KXWPTZTourInfo_s record{};
            // Only the id is set, and the rest of the record stays zero. The id is what ends up in
            // the requests, as in tour_1 or "id":["1","4"].
            record.id = id;
            records.push_back(record);
        }
        for (KXWPTZTourInfo_s& record : records) {
            list.Add(&record);
        }
    }
    // The records are elements of the vector and must not be deleted one by one through the list.
    // This body runs before either member is destroyed, so the pointers in the list are still
    // valid here.
    ~Tours() { list.Free(false); }
    // Declared before the list so that it is destroyed after it, since members go in reverse order
    // and the list points into this vector.
    std::vector<KXWPTZTourInfo_s> records;
    KXArrayList<KXWPTZTourInfo_s> list;
};

// The same call can produce different names depending on the route. Rows that pass channel 1, or
// no channel, may carry a second JSON text with chn3_ names, so the route counts as well as the
// argument. Rows that pass channel 3 themselves expect the chn3_ form, or a channel key, in their
// one text.
TEST(IpcPlanTourRequests, GoldenPlanAndTourRequests) {
    const Case cases[] = {
        Case{"add AI plan",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first value becomes the name ai_plan_2. Hours and minutes are padded to two
                 // digits, so 22, 0 and 6, 0 give 2200-0600, and the final 3 follows a comma that
                 // is sent percent-encoded as %2c.
                 const KXWPlan_s plan{2, 22, 0, 6, 0, 3};
                 return c.client->AddAiPlan(&plan, &c.queue, r);
             },
             15000,
             R"({"method":"add","msg_push_plan":{"table":"ai_plan","name":"ai_plan_2",
             "para":{"time":"2200-0600%2c3"}}})"}
            .sends("ai_plan ( time )"),
        {"add AI plan without a plan",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddAiPlan(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{
            "delete AI plans",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Each number is appended to the ai_plan_ prefix in the order given, so 1, 4, 7
                // become three names in one delete request.
                const int numbers[] = {1, 4, 7};
                return c.client->DeleteAiPlans(numbers, 3, &c.queue, r);
            },
            15000,
            R"({"method":"delete","msg_push_plan":{"name":["ai_plan_1","ai_plan_4","ai_plan_7"]}})"}
            .sends("ai_plan : 1 4 7"),
        {"delete no AI plans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The array is valid and only the count is 0, so it is the count that stops this
             // request. The alarm clock delete further down treats a count of 0 differently.
             const int numbers[] = {1};
             return c.client->DeleteAiPlans(numbers, 0, &c.queue, r);
         },
         15000, nullptr},
        Case{"add alarm clock plan",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Zeroing the plan first gives every text field a defined value before the
                 // copies. Index 1 becomes the name plan_1 and enabled 1 is sent as the word "on",
                 // not as a number.
                 KXWAudioAlarmClockPlan_s plan{};
                 plan.enabled = 1;
                 plan.index = 1;
                 std::strcpy(plan.time, "0730");
                 std::strcpy(plan.audio_lib_id, "lib-9");
                 std::strcpy(plan.comment, "wake");
                 std::strcpy(plan.audio_name, "bell");
                 return c.client->AddAudioAlarmClockPlan(&plan, &c.queue, r);
             },
             15000,
             R"({"method":"add","audio_alarm_clock":{"table":"plan","name":"plan_1",
             "para":{"enabled":"on","time":"0730","audio_lib_id":"lib-9","comment":"wake",
             "audio_name":"bell"}}})"}
            .sends("plan ( enabled time audio_lib_id comment audio_name )"),
        Case{"delete alarm clock plans",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // One number gives an array with one name, plan_3; the name stays inside an array
                 // even when it is single.
                 const int numbers[] = {3};
                 return c.client->DeleteAudioAlarmClockPlans(numbers, 1, &c.queue, r);
             },
             15000, R"({"method":"delete","audio_alarm_clock":{"name":["plan_3"]}})"}
            .sends("plan : 3"),
        Case{"delete alarm clock plans, count 0",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Same array as the row above with a count of 0, so the 3 must not show up in the
                 // request. The name key is dropped altogether instead of being sent as an empty
                 // array.
                 const int numbers[] = {3};
                 return c.client->DeleteAudioAlarmClockPlans(numbers, 0, &c.queue, r);
             },
             // Sent as its table row says: the delete names no instance.
             15000, R"({"method":"delete","audio_alarm_clock":{}})"}
            .sends("plan :"),
        {"delete alarm clock plans without numbers",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A missing array yields no request even though the count claims one entry. Together
             // with the row above this separates a null pointer from an empty selection.
             return c.client->DeleteAudioAlarmClockPlans(nullptr, 1, &c.queue, r);
         },
         15000, nullptr},
        Case{"add tour on channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddTour(3, &c.queue, r, 2); },
             15000,
             R"({"method":"add","tour":{"table":"chn3_tour","name":"chn3_tour_2",
             "para":{"name":"tour_name_1"}}})"}
            .sends("chn3_tour ( name )"),
        Case{
            "add tour on channel 1",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddTour(1, &c.queue, r, 0); },
            15000,
            R"({"method":"add","tour":{"table":"tour","name":"tour_0","para":{"name":"tour_name_1"}}})",
            R"({"method":"add","tour":{"table":"chn3_tour","name":"chn3_tour_0","para":{"name":"tour_name_1"}}})"}
            .sends("tour ( name )"),
        Case{"delete tour",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DeleteTour(5, 3, &c.queue, r); },
             15000, R"({"method":"delete","tour":{"name":["tour_5"]}})"}
            .sends("name"),
        Case{"operate tour on channel 1",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The arguments are tour id, channel and action. Channel and action are both 1
                 // here, so this row cannot tell them apart; the channel 3 row below does. On
                 // channel 1 the request has no channel key.
                 return c.client->OperateTour(7, 1, 1, &c.queue, r);
             },
             15000, R"({"method":"do","tour":{"operate_tour":{"id":"7","action":"1"}}})"}
            .sends("operate_tour ( id action )"),
        Case{"operate tour on channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With channel 3 and action 1 a swap of the two would show. The tour id stays a
                 // bare "7" and the channel travels as its own key, unlike the get requests, which
                 // put it into the name prefix.
                 return c.client->OperateTour(7, 3, 1, &c.queue, r);
             },
             15000,
             R"({"method":"do","tour":{"operate_tour":{"id":"7","action":"1","channel":"3"}}})"}
            .sends("operate_tour ( id action channel )"),
        Case{"get tours on channel 1",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The list lives only until the lambda returns, so the request must have taken
                 // its ids from the records by then. Ids 1 and 2 become tour_1 and tour_2 for
                 // channel 1.
                 Tours tours({1, 2});
                 return c.client->GetTour(&tours.list, 1, &c.queue, r);
             },
             15000, R"({"method":"get","tour":{"name":["tour_1","tour_2"]}})",
             R"({"method":"get","tour":{"name":["chn3_tour_1","chn3_tour_2"]}})"}
            .sends("tour_1 tour_2"),
        Case{"get tours on channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The same ids as in the channel 1 row, so the chn3_ prefix comes from the
                 // channel argument alone.
                 Tours tours({1, 2});
                 return c.client->GetTour(&tours.list, 3, &c.queue, r);
             },
             15000, R"({"method":"get","tour":{"name":["chn3_tour_1","chn3_tour_2"]}})"}
            .sends("chn3_tour_1 chn3_tour_2"),
        // An empty list still goes out, naming no tour.
        Case{"get no tours",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A list without entries is different from a null list: this one is sent, while
                 // the null list in the next row is not.
                 Tours tours({});
                 return c.client->GetTour(&tours.list, 1, &c.queue, r);
             },
             15000, R"({"method":"get","tour":{}})"}
            .sends(""),
        {"get tours of no list",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTour(nullptr, 1, &c.queue, r); },
         15000, nullptr},
        Case{"tour status",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Status is asked with bare ids in one array, not with tour_ names as in the get
                 // request. The ids 1 and 4 leave a gap, so positions in the list cannot pass for
                 // ids.
                 Tours tours({1, 4});
                 return c.client->GetTourStatus(&tours.list, 1, &c.queue, r);
             },
             15000, R"({"method":"do","tour":{"get_tour_status":{"id":["1","4"]}}})"}
            .sends("get_tour_status ( id )"),
        Case{"tour status of no tours on channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Here an empty list keeps its key and goes out as "id":[], whereas the get
                 // request for no tours drops the name key. The channel key is still added for
                 // channel 3.
                 Tours tours({});
                 return c.client->GetTourStatus(&tours.list, 3, &c.queue, r);
             },
             15000, R"({"method":"do","tour":{"get_tour_status":{"id":[],"channel":"3"}}})"}
            .sends("get_tour_status ( id channel )"),
        Case{"tour table channel 2",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourTable(2, &c.queue, r); },
             15000, R"({"method":"get","tour":{"table":"chn2_tour"}})"}
            .sends("table"),
        Case{"tour table channel 1",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourTable(1, &c.queue, r); },
             15000, R"({"method":"get","tour":{"table":"tour"}})"}
            .sends("table"),
        Case{"tour info with scan tour",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfo(1, 0, &c.queue, r); },
             15000, R"({"method":"get","tour":{"name":["tour_info","scan_tour"]}})",
             R"({"method":"get","tour":{"name":["chn3_tour_info","chn3_scan_tour"]}})"}
            .sends("[tour tour_info scan_tour "),
        Case{
            "tour info with PTZ plan",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfo(0, 1, &c.queue, r); },
            15000,
            R"({"method":"get","tour":{"name":["tour_info"]},"ptz_plan":{"table":["sunday","monday",
             "tuesday","wednesday","thursday","friday","saturday"]}})",
            R"({"method":"get","tour":{"name":["chn3_tour_info"]},"ptz_plan":{"table":["chn3_sunday",
             "chn3_monday","chn3_tuesday","chn3_wednesday","chn3_thursday","chn3_friday",
             "chn3_saturday"]}})"}
            .sends("[tour tour_info [ptz_plan sunday monday tuesday wednesday thursday friday "
                   "saturday "),
        {"tour info of nothing",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfo(0, 0, &c.queue, r); },
         15000, nullptr},
        Case{"modify tour",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Stay times come first in the argument list and spot ids second, but the JSON
                 // puts the spot ids first. The two arrays share no value, so swapping them would
                 // fail the row. Entries pair up by position: spot 3 stays 10 and spot 5 stays 20.
                 const int stays[] = {10, 20};
                 const int spots[] = {3, 5};
                 // The null name and the two null speed arrays leave their keys out of the request
                 // instead of sending empty values.
                 return c.client->ModifyTour(stays, spots, 2, 1, &c.queue, r, 1, nullptr, nullptr,
                                             nullptr);
             },
             15000,
             R"({"method":"do","tour":{"modify_tour":{"id":"1",
             "spot":{"id":["3","5"],"stay_time":["10","20"]}}}})"}
            .sends("modify_tour ( id spot )"),
        Case{"modify tour with name, speeds and channel",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // All optional parts are given here. Name and channel sit beside the tour id,
                 // while the speeds become further arrays inside spot, parallel to the ids.
                 const int stays[] = {10};
                 const int spots[] = {3};
                 // Speeds are printed with six decimals, so 0.5 is sent as "0.500000" and 1.25 as
                 // "1.250000". Both values are exact in binary, which keeps the expected text free
                 // of rounding.
                 const float pans[] = {0.5f};
                 const float tilts[] = {1.25f};
                 return c.client->ModifyTour(stays, spots, 1, 3, &c.queue, r, 2, "front", pans,
                                             tilts);
             },
             15000,
             R"({"method":"do","tour":{"modify_tour":{"id":"2","name":"front","channel":"3",
             "spot":{"id":["3"],"stay_time":["10"],"speed_pan":["0.500000"],
             "speed_tilt":["1.250000"]}}}})"}
            .sends("modify_tour ( id spot name channel )"),
        Case{"modify tour of no spots",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Null arrays are accepted when the count is 0. The spot object is still sent
                 // with both of its arrays empty, so the tour is modified to hold no spots.
                 return c.client->ModifyTour(nullptr, nullptr, 0, 1, &c.queue, r, 1, nullptr,
                                             nullptr, nullptr);
             },
             15000,
             R"({"method":"do","tour":{"modify_tour":{"id":"1","spot":{"id":[],"stay_time":[]}}}})"}
            .sends("modify_tour ( id spot )"),
        {"modify tour with tilts but no pans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int stays[] = {10};
             const int spots[] = {3};
             // Tilt speeds without pan speeds yield no request, although stays and spots are
             // complete. The row that gives both speed arrays is accepted, and so is the one that
             // gives neither.
             const float tilts[] = {1.0f};
             return c.client->ModifyTour(stays, spots, 1, 1, &c.queue, r, 1, nullptr, nullptr,
                                         tilts);
         },
         15000, nullptr},
        Case{"scan tour",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetScanTour(&c.queue, r); },
             15000, R"({"method":"get","tour":{"name":["scan_tour"]}})",
             R"({"method":"get","tour":{"name":["chn3_scan_tour"]}})"}
            .sends("scan_tour"),
        Case{
            "tour info section",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfoSection(&c.queue, r); },
            15000, R"({"method":"get","tour":{"name":["tour_info"]}})",
            R"({"method":"get","tour":{"name":["chn3_tour_info"]}})"}
            .sends("tour_info"),
    };
    // The count is computed from the array, so a new row needs no change here.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Presets and park settings show two ways of naming channel 3. The do requests add a channel key
// to their body, while the get requests change the section name, as in chn3_preset. Clearing
// presets also changes shape: its value is the text "null" without a channel and an object once
// there is one.
TEST(IpcPlanTourRequests, GoldenPresetAndParkRequests) {
    const Case cases[] = {
        Case{"clear presets",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ClearPreset(&c.queue, r); },
             15000, R"({"method":"do","preset":{"clear_preset":"null"}})",
             R"({"method":"do","preset":{"clear_preset":{"channel":"3"}}})"}
            .sends("clear_preset", "clear_preset ( channel )"),
        Case{"preset info",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPresetInfo(&c.queue, r); },
             15000, R"({"method":"get","preset":{"name":["preset"]}})",
             R"({"method":"get","preset":{"name":["chn3_preset"]}})"}
            .sends("preset", "chn3_preset"),
        Case{"park config channel 1",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetParkConfig(1, &c.queue, r); },
             15000, R"({"method":"get","ptz":{"name":["park_config"]}})",
             R"({"method":"get","ptz":{"name":["chn3_park_config"]}})"}
            .sends("park_config"),
        Case{"park config channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetParkConfig(3, &c.queue, r); },
             15000, R"({"method":"get","ptz":{"name":["chn3_park_config"]}})"}
            .sends("chn3_park_config"),
        {"park config of an undeclared channel",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetParkConfig(5, &c.queue, r); },
         15000, nullptr},
        Case{
            "presets by page",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPreset(0, 32, &c.queue, r); },
            15000, R"({"method":"do","preset":{"get_preset":{"start_id":"0","count":"32"}}})",
            R"({"method":"do","preset":{"get_preset":{"channel":"3","start_id":"0","count":"32"}}})"}
            .sends("get_preset ( start_id count )", "get_preset ( channel start_id count )"),
        {"presets, a page too long",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPreset(0, 33, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"go to preset",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Speeds of -1 mean not given and leave no key behind, so only the id is sent,
                 // plus the channel where the route has one.
                 return c.client->GotoPreset(4, -1, -1, -1, &c.queue, r);
             },
             5000, R"({"method":"do","preset":{"goto_preset":{"id":"4"}}})",
             R"({"method":"do","preset":{"goto_preset":{"id":"4","channel":"3"}}})"}
            .sends("goto_preset ( id )", "goto_preset ( id channel )"),
        Case{"go to preset with speeds",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Each speed is judged on its own: 0.5 and 1.0 are sent with six decimals, while
                 // the third stays at -1 and is omitted.
                 return c.client->GotoPreset(4, 0.5f, 1.0f, -1, &c.queue, r);
             },
             5000,
             R"({"method":"do","preset":{"goto_preset":{"id":"4","speed_pan":"0.500000",
             "speed_tilt":"1.000000"}}})",
             R"({"method":"do","preset":{"goto_preset":{"id":"4","channel":"3",
             "speed_pan":"0.500000","speed_tilt":"1.000000"}}})"}
            .sends("goto_preset ( id speed_pan speed_tilt )",
                   "goto_preset ( id channel speed_pan speed_tilt )"),
        {"go to preset 0",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Preset id 0 is refused with -2, the same result as a page of 33 presets, where 32
             // is still accepted.
             return c.client->GotoPreset(0, -1, -1, -1, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcPlanTourRequests, ExistingTourReplyNamesItsErrorText) {
    // A device that already holds the tour answers -40203, whose text the device table gives.
    IpcClient ipc;
    // The zeroed buffer would compare as an empty string, so the comparison below passes only if
    // the lookup wrote the text.
    char text[KXWCOMM_MESSAGE_SIZE] = {};
    int level = 0;
    // The return value 0 reports that the lookup worked; it is not the error code itself. The
    // level is passed as an output but its value is not checked.
    EXPECT_EQ(ipc.client->GetErrorMessage(-40203, text, &level), 0);
    // The expected text is Chinese for "the entry already exists".
    EXPECT_STREQ(text, "条目已存在");
}

}  // namespace
