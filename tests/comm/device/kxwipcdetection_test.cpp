/*
 * Pins the requests that the IPC client builds for detection, passenger flow, people gallery and
 * face calls. A table row pairs one client call with the JSON expected from it and, through
 * sends(), the section descriptor that call passes on; ipcgolden::run then works through the
 * table. Where a row has a second JSON or descriptor, it is the form for a route to channel 3,
 * with chn3_ names. Rows whose JSON is nullptr expect no request at all. The rows are independent
 * of each other, so one can be added or moved without touching its neighbours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// Fills the three mask words in order; which word a bit sits in matters as much as its value.
// Below, 0x1 in the first word selects motion, while 0x1 in the third selects nothing.
KXWEventKindMasks_s masks(uint64_t first, uint64_t second, uint64_t third) {
    KXWEventKindMasks_s m{};
    m.masks[0] = first;
    m.masks[1] = second;
    m.masks[2] = third;
    return m;
}

// Sets a single notify flag, or none when index is negative: flagAt(-1) is the all-zero list,
// which differs from passing a null pointer. The index is not checked against the upper end of the
// array, so the caller must keep it inside flags.
KXWNotifyListFlags_s flagAt(int index) {
    KXWNotifyListFlags_s f{};
    if (index >= 0) {
        f.flags[index] = 1;
    }
    return f;
}

// Reads of a single section. The descriptor is just the section name, and the JSON wraps it in the
// module's object, under "name" for a plain section or "table" for a list section such as
// region_info.
TEST(IpcDetectionRequests, OneSectionReadsAreNamedForTheRoute) {
    // A row holds a label, the call, a number, the plain JSON and the channel JSON. The tamper row
    // gives one descriptor without a prefix although its channel JSON says chn3_tamper_det, so the
    // prefix in the JSON does not depend on the descriptor carrying it.
    const Case cases[] = {
        Case{
            "motion detection",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotionDetection(&c.queue, r); },
            5000, R"({"method":"get","motion_detection":{"name":["motion_det"]}})",
            R"({"method":"get","motion_detection":{"name":["chn3_motion_det"]}})"}
            .sends("motion_det", "chn3_motion_det"),
        Case{"intrusion region",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // region_info is a list section, so it is expected under "table" and not under
                 // "name", on both routes.
                 return c.client->GetIntrusionDetectionRegion(&c.queue, r);
             },
             15000, R"({"method":"get","intrusion_detection":{"table":["region_info"]}})",
             R"({"method":"get","intrusion_detection":{"table":["chn3_region_info"]}})"}
            .sends("region_info", "chn3_region_info"),
        Case{
            "people detection",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleDetection(&c.queue, r); },
            5000, R"({"method":"get","people_detection":{"name":["detection"]}})",
            R"({"method":"get","people_detection":{"name":["chn3_detection"]}})"}
            .sends("detection", "chn3_detection"),
        Case{
            "tamper detection",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTamperDetection(&c.queue, r); },
            5000, R"({"method":"get","tamper_detection":{"name":["tamper_det"]}})",
            R"({"method":"get","tamper_detection":{"name":["chn3_tamper_det"]}})"}
            .sends("tamper_det"),
        Case{"people arming schedule",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Kind 3 resolves to the people_detection module. The section name
                 // arming_schedule is the same as for intrusion, so the module is what tells the
                 // two schedules apart.
                 return c.client->GetArmingSchedule(3, &c.queue, r);
             },
             15000, R"({"method":"get","people_detection":{"name":["arming_schedule"]}})",
             R"({"method":"get","people_detection":{"name":["chn3_arming_schedule"]}})"}
            .sends("arming_schedule", "chn3_arming_schedule"),
        // Kinds without a schedule section send nothing and answer 0.
        {"motion has no arming schedule",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(0, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, 0},
        {"tamper has no arming schedule",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(1, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, 0},
        {"arming schedule of kind 20",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(20, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, 0},
        Case{
            "target tracking",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTargetTrackInfo(&c.queue, r); },
            5000, R"({"method":"get","target_track":{"name":["target_track_info"]}})",
            // The direct route renames every declared per-channel section.
            R"({"method":"get","target_track":{"name":["chn3_target_track_info"]}})"}
            .sends("target_track_info"),
    };
    // The division gives the number of rows and works because cases is a real array here; on a
    // pointer it would give a wrong count.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Reads that gather sections from one or more modules into one request. In the descriptor a module
// opens with "[" and its name, followed by its sections, each ended by a space; the JSON then
// sorts those sections into "name" and "table". Masks or flags choose which notify lists join in,
// so these rows mainly pin which selector counts for which call.
TEST(IpcDetectionRequests, MultiModuleReads) {
    const Case cases[] = {
        Case{"motion configuration, nothing selected",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With no mask bit and no flag set, motion still asks for its settings, its
                 // regions and device_info, but for no notify list. On the channel route
                 // device_info keeps its plain name "info", while region_info gains its prefix in
                 // the JSON although the descriptor leaves it bare.
                 const KXWEventKindMasks_s m = masks(0, 0, 0);
                 const KXWNotifyListFlags_s f = flagAt(-1);
                 return c.client->GetSmartDetectionConfig(0, 0, &m, &f, &c.queue, r);
             },
             15000,
             R"({"method":"get","motion_detection":{"name":["motion_det"],"table":["region_info"]},
             "device_info":{"name":["info"]}})",
             R"({"method":"get","motion_detection":{"name":["chn3_motion_det"],
             "table":["chn3_region_info"]},"device_info":{"name":["info"]}})"}
            .sends("[motion_detection motion_det region_info [device_info info ",
                   "[motion_detection chn3_motion_det region_info [device_info info "),
        Case{"motion configuration with its notify list",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Bit 0 of the first mask adds motion_notif_list. It follows region_info in the
                 // descriptor, yet in the JSON it stands beside motion_det, because sections are
                 // grouped by "name" and "table" and do not keep descriptor order across the two.
                 const KXWEventKindMasks_s m = masks(0x1, 0, 0);
                 const KXWNotifyListFlags_s f = flagAt(-1);
                 return c.client->GetSmartDetectionConfig(0, 0, &m, &f, &c.queue, r);
             },
             15000,
             R"({"method":"get","motion_detection":{"name":["motion_det","motion_notif_list"],
             "table":["region_info"]},"device_info":{"name":["info"]}})",
             R"({"method":"get","motion_detection":{"name":["chn3_motion_det",
             "chn3_motion_notif_list"],"table":["chn3_region_info"]},"device_info":{"name":["info"]}})"}
            .sends("[motion_detection motion_det region_info motion_notif_list [device_info info ",
                   "[motion_detection chn3_motion_det region_info chn3_motion_notif_list "
                   "[device_info info "),
        Case{"intrusion by the third mask, with sound",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // 0x8 is bit 3 of the third mask and selects the notify list of kind 2,
                 // intrusion. The 1 passed as second argument adds sound_alarm_info at the end;
                 // the rows that pass 0 there have no such section.
                 const KXWEventKindMasks_s m = masks(0, 0, 0x8);
                 const KXWNotifyListFlags_s f = flagAt(-1);
                 return c.client->GetSmartDetectionConfig(2, 1, &m, &f, &c.queue, r);
             },
             15000,
             R"({"method":"get","intrusion_detection":{"name":["detection",
             "arming_schedule","notify_list","sound_alarm_info"],"table":["region_info"]}})",
             R"({"method":"get","intrusion_detection":{"name":["chn3_detection",
             "chn3_arming_schedule","chn3_notify_list","chn3_sound_alarm_info"],
             "table":["chn3_region_info"]}})"}
            .sends("[intrusion_detection detection region_info arming_schedule notify_list "
                   "sound_alarm_info "),
        Case{
            "defocus by its notify flag",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // All masks are zero, so the notify list can come only from the flag. The flag
                // index is not the kind number: defocus is kind 14 in this call but flag 17.
                // Unlike intrusion, its request holds no arming_schedule.
                const KXWEventKindMasks_s m = masks(0, 0, 0);
                const KXWNotifyListFlags_s f = flagAt(17);
                return c.client->GetSmartDetectionConfig(14, 0, &m, &f, &c.queue, r);
            },
            15000, R"({"method":"get","defocus_detection":{"name":["detection","notify_list"]}})",
            R"({"method":"get","defocus_detection":{"name":["chn3_detection","chn3_notify_list"]}})"}
            .sends("[defocus_detection detection notify_list "),
        // Kind 20 has no module: "sound_alarm_info " alone goes to SendRequest, and a
        // descriptor that names no module cannot be parsed.
        {"configuration of kind 20",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Setting all 64 bits of the first mask shows that the missing module, and not a
             // missing bit, is what stops this request.
             const KXWEventKindMasks_s m = masks(~0ull, 0, 0);
             const KXWNotifyListFlags_s f = flagAt(-1);
             return c.client->GetSmartDetectionConfig(20, 1, &m, &f, &c.queue, r);
         },
         15000, nullptr},
        {"configuration without flags",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The flags pointer is required here even though kind 2 takes its notify list from a
             // mask: with nullptr no request is expected. An all-zero list from flagAt(-1) is the
             // way to say that no flag is set.
             const KXWEventKindMasks_s m = masks(0, 0, 0);
             return c.client->GetSmartDetectionConfig(2, 0, &m, nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "notify lists, motion with sound; cry adds nothing",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // 0x1 in the first mask selects motion. 0x40000000 in the second mask is the cry
                // bit, and this call adds no cry_detection module for it, so the request holds
                // motion alone. The leading 1 asks for sound_alarm_info next to the notify list.
                const KXWEventKindMasks_s m = masks(0x1, 0x40000000, 0);
                return c.client->GetNotifyLists(1, &m, &c.queue, r);
            },
            15000,
            R"({"method":"get","motion_detection":{"name":["motion_notif_list","sound_alarm_info"]}})",
            R"({"method":"get","motion_detection":{"name":["chn3_motion_notif_list",
             "chn3_sound_alarm_info"]}})"}
            .sends("[motion_detection motion_notif_list sound_alarm_info "),
        // No kind: the empty descriptor goes to SendRequest, which cannot parse it.
        {"notify lists of no kind",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The same bit value as in the row above, but in the first mask, and 0x1 in the
             // third: neither selects a kind in these words. The sound argument is 1, yet without
             // a kind there is no module to hang sound_alarm_info on.
             const KXWEventKindMasks_s m = masks(0x40000000, 0, 0x1);
             return c.client->GetNotifyLists(1, &m, &c.queue, r);
         },
         15000, nullptr},
        Case{"push plan and the cry notify list",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With plan 0 the flags decide and the masks do not. Bit 0 of the first mask
                 // would select motion in GetNotifyLists, yet no motion module appears here; flag
                 // 19 alone brings in cry_detection. The push plan is always asked for by a
                 // channel name: chn1_ on the plain route and chn3_ on the channel route.
                 const KXWEventKindMasks_s m = masks(0x1, 0x1, 0);
                 const KXWNotifyListFlags_s f = flagAt(19);
                 return c.client->GetMsgPushPlanAndNotifyLists(0, &f, &m, &c.queue, r);
             },
             15000,
             R"({"method":"get","msg_push_plan":{"name":["chn1_msg_push_plan"]},
             "cry_detection":{"name":["notify_list"]}})",
             R"({"method":"get","msg_push_plan":{"name":["chn3_msg_push_plan"]},
             "cry_detection":{"name":["chn3_notify_list"]}})"}
            .sends("[msg_push_plan chn1_msg_push_plan [cry_detection notify_list "),
        Case{"AI plan and the tamper notify list",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With plan 1 the choice comes from the masks, so the flags may be null. Bit 1 of
                 // the third mask selects tamper, whose section is called tamper_notif_list and
                 // not notify_list. The two plan sections keep their names on the channel route;
                 // only the tamper section is prefixed.
                 const KXWEventKindMasks_s m = masks(0, 0, 0x2);
                 return c.client->GetMsgPushPlanAndNotifyLists(1, nullptr, &m, &c.queue, r);
             },
             15000,
             R"({"method":"get","msg_push_plan":{"name":["ai_plan_capability"],"table":["ai_plan"]},
             "tamper_detection":{"name":["tamper_notif_list"]}})",
             R"({"method":"get","msg_push_plan":{"name":["ai_plan_capability"],"table":["ai_plan"]},
             "tamper_detection":{"name":["chn3_tamper_notif_list"]}})"}
            .sends(
                "[msg_push_plan ai_plan_capability ai_plan [tamper_detection tamper_notif_list "),
        Case{"push plan and all twenty notify lists: 21 modules in one request",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Sets every flag, so the request names the push plan and then the twenty kinds
                 // in flag order: motion is flag 0, defocus 17 and cry 19, which agrees with the
                 // single-flag rows. Any buffer that holds the descriptor or the module list has
                 // to fit all 21 entries. Adding a flag to the struct would change this row.
                 KXWNotifyListFlags_s f{};
                 for (int32_t& flag : f.flags) {
                     flag = 1;
                 }
                 // The masks may be null with plan 0, just as the flags may be with plan 1: the
                 // selector that the plan does not use is optional.
                 return c.client->GetMsgPushPlanAndNotifyLists(0, &f, nullptr, &c.queue, r);
             },
             15000,
             R"({"method":"get","msg_push_plan":{"name":["chn1_msg_push_plan"]},
             "motion_detection":{"name":["motion_notif_list"]},
             "tamper_detection":{"name":["tamper_notif_list"]},
             "intrusion_detection":{"name":["notify_list"]},
             "people_detection":{"name":["notify_list"]},
             "linecrossing_detection":{"name":["notify_list"]},
             "regionentrance_detection":{"name":["notify_list"]},
             "regionexiting_detection":{"name":["notify_list"]},
             "loitering_detection":{"name":["notify_list"]},
             "gathering_detection":{"name":["notify_list"]},
             "fastmoving_detection":{"name":["notify_list"]},
             "parking_detection":{"name":["notify_list"]},
             "unattendedbaggage_detection":{"name":["notify_list"]},
             "objectremove_detection":{"name":["notify_list"]},
             "abandonandtaken_detection":{"name":["notify_list"]},
             "face_detection":{"name":["notify_list"]},
             "vehicle_detection":{"name":["notify_list"]},
             "scenechange_detection":{"name":["notify_list"]},
             "defocus_detection":{"name":["notify_list"]},
             "audioexception_detection":{"name":["notify_list"]},
             "cry_detection":{"name":["notify_list"]}})",
             R"({"method":"get","msg_push_plan":{"name":["chn3_msg_push_plan"]},
             "motion_detection":{"name":["chn3_motion_notif_list"]},
             "tamper_detection":{"name":["chn3_tamper_notif_list"]},
             "intrusion_detection":{"name":["chn3_notify_list"]},
             "people_detection":{"name":["chn3_notify_list"]},
             "linecrossing_detection":{"name":["chn3_notify_list"]},
             "regionentrance_detection":{"name":["chn3_notify_list"]},
             "regionexiting_detection":{"name":["chn3_notify_list"]},
             "loitering_detection":{"name":["chn3_notify_list"]},
             "gathering_detection":{"name":["chn3_notify_list"]},
             "fastmoving_detection":{"name":["chn3_notify_list"]},
             "parking_detection":{"name":["chn3_notify_list"]},
             "unattendedbaggage_detection":{"name":["chn3_notify_list"]},
             "objectremove_detection":{"name":["chn3_notify_list"]},
             "abandonandtaken_detection":{"name":["chn3_notify_list"]},
             "face_detection":{"name":["chn3_notify_list"]},
             "vehicle_detection":{"name":["chn3_notify_list"]},
             "scenechange_detection":{"name":["chn3_notify_list"]},
             "defocus_detection":{"name":["chn3_notify_list"]},
             "audioexception_detection":{"name":["chn3_notify_list"]},
             "cry_detection":{"name":["chn3_notify_list"]}})"}
            .sends("[msg_push_plan chn1_msg_push_plan [motion_detection motion_notif_list "
                   "[tamper_detection tamper_notif_list [intrusion_detection notify_list "
                   "[people_detection notify_list [linecrossing_detection notify_list "
                   "[regionentrance_detection notify_list [regionexiting_detection notify_list "
                   "[loitering_detection notify_list [gathering_detection notify_list "
                   "[fastmoving_detection notify_list [parking_detection notify_list "
                   "[unattendedbaggage_detection notify_list [objectremove_detection notify_list "
                   "[abandonandtaken_detection notify_list [face_detection notify_list "
                   "[vehicle_detection notify_list [scenechange_detection notify_list "
                   "[defocus_detection notify_list [audioexception_detection notify_list "
                   "[cry_detection notify_list "),
        Case{"alarm plan schedules",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Both switches are on, so both schedules are requested, sound before light. They
                 // share one module, so the descriptor has a single "[" and two sections after it.
                 return c.client->GetMsgAlarmPlanSchedules(1, 1, &c.queue, r);
             },
             15000,
             R"({"method":"get","msg_alarm_plan":{"name":["arming_schedule_sound",
             "arming_schedule_light"]}})",
             R"({"method":"get","msg_alarm_plan":{"name":["chn3_arming_schedule_sound",
             "chn3_arming_schedule_light"]}})"}
            .sends("[msg_alarm_plan arming_schedule_sound arming_schedule_light "),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Calls for passenger flow and the people gallery. The "do" requests describe their parameters as
// "action ( key key )", and that descriptor lists optional keys even when the JSON leaves them
// out. The rows therefore pin two things apart: the keys an action declares, and the values that
// count as not given.
TEST(IpcDetectionRequests, PassengerFlowAndPeopleGallery) {
    const Case cases[] = {
        Case{"passenger flow info",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Indexes count from 0 and section names from 1, so {0, 1} becomes chn1_ and
                 // chn2_. On the route to channel 3 both names are rewritten to chn3_, which
                 // leaves the same section twice in the list; the duplicate is expected and not
                 // merged.
                 static const int indexes[] = {0, 1};
                 return c.client->GetPassengerFlowInfo(indexes, 2, &c.queue, r);
             },
             5000,
             R"({"method":"get","passenger_flow":{"name":["chn1_passenger_flow_info",
             "chn2_passenger_flow_info"]}})",
             R"({"method":"get","passenger_flow":{"name":["chn3_passenger_flow_info",
             "chn3_passenger_flow_info"]}})"}
            .sends("chn1_passenger_flow_info chn2_passenger_flow_info "),
        {"passenger flow info of 21 channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // All 21 indexes are 0, a value the row above accepts, so it is the count that makes
             // the call send nothing.
             static const int indexes[21] = {};
             return c.client->GetPassengerFlowInfo(indexes, 21, &c.queue, r);
         },
         5000, nullptr},
        // A negative count names no channel: the empty descriptor still goes out.
        Case{"passenger flow info of a negative count",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The array is never meant to be read here, since a count of -1 leaves no entry
                 // to visit. The module object is sent empty, in contrast to the count of 21, for
                 // which nothing goes out.
                 static const int indexes[1] = {};
                 return c.client->GetPassengerFlowInfo(indexes, -1, &c.queue, r);
             },
             5000, R"({"method":"get","passenger_flow":{}})"}
            .sends(""),
        Case{"passenger flow",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Numbers are sent as strings, and the negative start time goes out unchanged as
                 // "-5": this action does not treat a value below zero as absent.
                 return c.client->GetPassengerFlow(2, 1, -5, 100, &c.queue, r);
             },
             15000,
             R"({"method":"do","passenger_flow":{"get_flow":{"channel":"2","accuracy":"1",
             "start_time":"-5","end_time":"100"}}})"}
            .sends("get_flow ( channel accuracy start_time end_time )"),
        Case{
            "latest day",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleLatestDay(&c.queue, r); },
            5000, R"({"method":"do","people_gallery":{"get_latest_day":"null"}})"}
            .sends("null ( get_latest_day )"),
        Case{"dates with no optional value",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Shows the values that mean "not given": 0 for either date and for max_num, but
                 // -1 for start_index, because 0 is a valid first index. All four are left out,
                 // and the action is sent with an empty object.
                 return c.client->GetDateByPeopleDetected(0, 0, -1, 0, &c.queue, r);
             },
             15000, R"({"method":"do","people_gallery":{"get_date_by_people_detected":{}}})"}
            .sends("get_date_by_people_detected ( start_date end_date start_index max_num )"),
        Case{"dates of one person",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Mixes given and omitted values. end_date is 0 and disappears, while start_index
                 // is also 0 and is sent as "0", since only a negative index counts as absent
                 // there.
                 return c.client->GetDateByPeopleId(1700000000, 0, "p-1", 0, 5, &c.queue, r);
             },
             15000,
             R"({"method":"do","people_gallery":{"get_date_by_people_id":{"start_date":"1700000000",
             "people_id":"p-1","start_index":"0","max_num":"5"}}})"}
            .sends("get_date_by_people_id ( start_date end_date people_id start_index max_num )"),
        Case{"gender filter",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The count, and not the content, decides how much of a list is sent:
                 // gender_count is 2, so "1" and "2" go out. Lists with a count of 0 are still
                 // sent as empty arrays, unlike the times, index and maximum, which vanish when
                 // not given. The descriptor declares accessory too, but the JSON for this filter
                 // does not contain it.
                 KXWPeopleAttrFilter_s f{};
                 f.gender[0] = 1;
                 f.gender[1] = 2;
                 f.gender_count = 2;
                 f.upper_cloth_color[0] = 9;  // not counted: not sent
                 return c.client->GetPeopleListByAttr(&f, 0, 0, -1, 0, &c.queue, r);
             },
             15000,
             R"({"method":"do","people_gallery":{"get_people_list_by_attr":{"gender":["1","2"],
             "hair_length":[],"upper_cloth_color":[],"lower_cloth_color":[],"sleeve_length":[],
             "upper_cloth_type":[],"lower_cloth_type":[]}}})"}
            .sends("get_people_list_by_attr ( start_time end_time start_index max_num gender "
                   "hair_length upper_cloth_color lower_cloth_color sleeve_length upper_cloth_type "
                   "lower_cloth_type accessory )"),
        {"filter count past its list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPeopleAttrFilter_s f{};
             // Three is one more than the gender list holds, so the call must refuse before
             // reading past the array. The rest of the filter is zero, which leaves this count as
             // the sole reason that no request goes out.
             f.gender_count = 3;
             return c.client->GetPeopleListByAttr(&f, 0, 0, 0, 0, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "merge videos",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The ids are passed as a pointer and a count, and come out as one JSON array in
                // the same order.
                static const char* const ids[] = {"a", "b"};
                return c.client->MergeVideoListById(ids, 2, &c.queue, r);
            },
            5000,
            R"({"method":"do","people_gallery":{"merge_video_list_by_id":{"people_id":["a","b"]}}})"}
            .sends("merge_video_list_by_id ( people_id )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Calls for face groups and the face gallery. Several of them change shape with their first
// argument: another table, another key, or a "get" in place of a "do". Such calls have a row for
// either side, and a change to one branch should leave the other row as it is.
TEST(IpcFaceRequests, FaceGroupsAndGallery) {
    const Case cases[] = {
        Case{"black group",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Group 0 is the black group here, and the same 0 selects black_list in
                 // GetGroupFace below. That black-list request also carries this section name in
                 // group_sec_name, while the white-list one sends the table alone.
                 return c.client->GetFaceGroupInfo(0, &c.queue, r);
             },
             15000, R"({"method":"get","face_group":{"name":["group_info_black_0"]}})"}
            .sends("group_info_black_0"),
        Case{"faces of the white group",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGroupFace(1, &c.queue, r); },
             15000,
             R"({"method":"do","face_comparison":{"get_group_face":{"table":"white_list"}}})"}
            .sends("get_group_face ( table )"),
        Case{"faces of the black group",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGroupFace(0, &c.queue, r); },
             15000,
             R"({"method":"do","face_comparison":{"get_group_face":{"table":"black_list",
             "group_sec_name":["group_info_black_0"]}}})"}
            .sends("get_group_face ( table group_sec_name )"),
        Case{"family faces by range",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A start index of 1 makes this a "do" with both ends of the range as strings.
                 // The row for a start of 0 takes the other path.
                 return c.client->GetFamilyFace(1, 9, &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"get_family_face":{"start_index":"1",
             "end_index":"9"}}})"}
            .sends("get_family_face ( start_index end_index )"),
        // "family_face" is a list section (one named instance per face): asked for as a table.
        Case{"family faces whole",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A start of 0 switches to a plain "get" of the section, and the end index 9 is
                 // then dropped: it appears in neither the JSON nor the descriptor.
                 return c.client->GetFamilyFace(0, 9, &c.queue, r);
             },
             15000, R"({"method":"get","face_gallery":{"table":["family_face"]}})"}
            .sends("family_face"),
        Case{"clips with no value",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Here a start_index of 0 is left out like the other zeros. That differs from the
                 // people gallery calls above, where 0 is sent and -1 means absent, so the two
                 // must not share one rule.
                 return c.client->GetFaceVideoList(0, 0, 0, 0, &c.queue, r);
             },
             15000, R"({"method":"do","face_gallery":{"get_face_video_list":{}}})"}
            .sends("get_face_video_list ( start_time end_time start_index max_num )"),
        Case{
            "clips of family face 4",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The first argument 1 picks a family face, and the id 4 becomes part of a section
                // name, "family_face_4". The index and the maximum come before the two times in
                // the call, but after them in the descriptor; the 1 and 10 here must therefore
                // land in start_index and max_num, and the zero times are omitted.
                return c.client->GetFaceVideoListOfFace(1, 4, 1, 10, 0, 0, &c.queue, r);
            },
            15000,
            R"({"method":"do","face_gallery":{"get_face_video_list":{"face_sec_name":"family_face_4",
             "start_index":"1","max_num":"10"}}})"}
            .sends("get_face_video_list ( face_sec_name start_time end_time start_index max_num )"),
        Case{"clips of stranger 4",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With 0 as the first argument the same id is sent bare, as "4", under
                 // stranger_face_id. The key changes in the descriptor as well, so the two forms
                 // cannot use one fixed descriptor. The id is the only value in the JSON, since
                 // index, maximum and times are all 0.
                 return c.client->GetFaceVideoListOfFace(0, 4, 0, 0, 0, 0, &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"get_face_video_list":{"stranger_face_id":"4"}}})"}
            .sends(
                "get_face_video_list ( stranger_face_id start_time end_time start_index max_num )"),
        Case{"merge faces",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The ids are given as a braced list without a separate count, unlike
                 // MergeVideoListById, and the key is face_ids where that call uses people_id.
                 return c.client->MergeFaceGalleryByFaceId({"f1", "f2"}, &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"merge_face_gallery_by_face_id":{"face_ids":["f1",
             "f2"]}}})"}
            .sends("merge_face_gallery_by_face_id ( face_ids )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
