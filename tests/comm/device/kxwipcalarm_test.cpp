/*
 * Checks the JSON that the alarm, audio, push, linkage, heat map, event and media request builders
 * produce. Each table entry holds a label, a lambda that calls one builder on a given client and
 * route, a timeout and the expected body; the shared runner takes the whole table and repeats it
 * over the routes. An optional second body covers the route on which sections are renamed to chn3,
 * and sends() adds the expected reply descriptor. A null body stands for a call that must not send
 * anything.
 */
#include <gtest/gtest.h>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// The requests the alarm and volume tasks send, then the other alarm and push reads.
TEST(IpcAlarmRequests, CalledBuildersOnEveryRoute) {
    // Entries with sends() are spelled Case{...} because the call needs a complete object to work
    // on; entries that send nothing are plain braces. The unknown manual action 2 also carries -2
    // in its last field, the result expected from that builder, which the other entry without a
    // body does not set.
    const Case cases[] = {
        Case{"manual alarm start",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(0, &c.queue, r); },
             5000, R"({"method":"do","msg_alarm":{"manual_msg_alarm":{"action":"start"}}})"}
            .sends("manual_msg_alarm ( action )"),
        Case{"manual alarm stop",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(1, &c.queue, r); },
             5000, R"({"method":"do","msg_alarm":{"manual_msg_alarm":{"action":"stop"}}})"}
            .sends("manual_msg_alarm ( action )"),
        {"manual alarm with an unknown action",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(2, &c.queue, r); },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"alarm switch",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMsgAlarmInfo(&c.queue, r); },
             5000, R"({"method":"get","msg_alarm":{"name":["chn1_msg_alarm_info"]}})",
             R"({"method":"get","msg_alarm":{"name":["chn3_msg_alarm_info"]}})"}
            .sends("chn1_msg_alarm_info"),
        Case{"speaker and microphone",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first flag asks for the speaker and the second for the microphone, yet the
                 // microphone is named first in the request whenever both are set. With both flags
                 // 0 there is no part to name and no request is expected.
                 return c.client->GetAudioConfig(1, 1, &c.queue, r);
             },
             15000, R"({"method":"get","audio_config":{"name":["microphone","speaker"]}})"}
            .sends("microphone speaker"),
        Case{"speaker",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetAudioConfig(1, 0, &c.queue, r);
             },
             15000, R"({"method":"get","audio_config":{"name":["speaker"]}})"}
            .sends("speaker"),
        Case{"microphone",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetAudioConfig(0, 1, &c.queue, r);
             },
             15000, R"({"method":"get","audio_config":{"name":["microphone"]}})"}
            .sends("microphone"),
        {"neither part",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(0, 0, &c.queue, r); },
         15000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcAlarmRequests, AlarmPushAndEventReadsOnEveryRoute) {
    // These arrays are static so that the lambdas below can use them without a capture. In
    // pushList, -1 stands for the device itself in mode 1, and the other values are zero-based
    // channels: 0 is chn1 and 3 is chn4.
    static const int pushList[] = {-1, 0, 3};
    static const int channels[] = {1, 2};
    static const int eventTypes[] = {7};
    const Case cases[] = {
        Case{"alarm plan",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMsgAlarmPlan(&c.queue, r); },
             5000, R"({"method":"get","msg_alarm_plan":{"name":["chn1_msg_alarm_plan"]}})",
             R"({"method":"get","msg_alarm_plan":{"name":["chn3_msg_alarm_plan"]}})"}
            .sends("chn1_msg_alarm_plan", "chn3_msg_alarm_plan"),
        // A list of channels names its sections itself: on a recorder addressed directly on
        // one channel they are not renamed onto that channel.
        Case{"push switches, mode 1",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Mode 1 is the one mode here that turns -1 into the device section. The
                 // descriptor is expected with a space after its last name, unlike the fixed
                 // descriptors such as "microphone speaker".
                 return c.client->GetMsgPushInfo(1, pushList, 3, &c.queue, r);
             },
             5000,
             R"({"method":"get","msg_push":{"name":["device_msg_push_info","chn1_msg_push_info",
             "chn4_msg_push_info"]}})"}
            .sends("device_msg_push_info chn1_msg_push_info chn4_msg_push_info "),
        Case{"push switches, mode 0",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Mode 0 has no device section, so -1 falls back to chn1. Index 0 gives chn1 as
                 // well, and the duplicate stays in the list instead of being merged.
                 return c.client->GetMsgPushInfo(0, pushList, 3, &c.queue, r);
             },
             5000,
             R"({"method":"get","msg_push":{"name":["chn1_msg_push_info","chn1_msg_push_info",
             "chn4_msg_push_info"]}})"}
            .sends("chn1_msg_push_info chn1_msg_push_info chn4_msg_push_info "),
        Case{"push switches, mode 2",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Mode 2 ignores the indexes: -1, 0 and 3 all become chn1, one name for each
                 // entry of the list.
                 return c.client->GetMsgPushInfo(2, pushList, 3, &c.queue, r);
             },
             5000,
             R"({"method":"get","msg_push":{"name":["chn1_msg_push_info","chn1_msg_push_info",
             "chn1_msg_push_info"]}})"}
            .sends("chn1_msg_push_info chn1_msg_push_info chn1_msg_push_info "),
        // No channel: the empty descriptor still goes out.
        Case{"push switches of no channel",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With count 0 the "name" member is left out altogether, not sent as an empty
                 // array.
                 return c.client->GetMsgPushInfo(1, pushList, 0, &c.queue, r);
             },
             5000, R"({"method":"get","msg_push":{}})"}
            .sends(""),
        Case{
            "push plans, mode 1",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Count 2 stops before the third index, so chn4 must not appear.
                return c.client->GetMsgPushPlan(1, pushList, 2, &c.queue, r);
            },
            5000,
            R"({"method":"get","msg_push_plan":{"name":["device_msg_push_plan","chn1_msg_push_plan"]}})"}
            .sends("device_msg_push_plan chn1_msg_push_plan "),
        Case{"push plans of a negative count",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A count of -1 acts like 0: the loop over the indexes adds nothing and the
                 // request still goes out.
                 return c.client->GetMsgPushPlan(1, pushList, -1, &c.queue, r);
             },
             5000, R"({"method":"get","msg_push_plan":{}})"}
            .sends(""),
        Case{"AI plan",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAiPlan(&c.queue, r); }, 15000,
             R"({"method":"get","msg_push_plan":{"table":["ai_plan"]}})"}
            .sends("ai_plan"),
        Case{"AI plan capability",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The capability is asked for under "name", while the plans themselves are a list
                 // and are asked for under "table".
                 return c.client->GetAiPlanCapability(&c.queue, r);
             },
             15000, R"({"method":"get","msg_push_plan":{"name":["ai_plan_capability"]}})"}
            .sends("ai_plan_capability"),
        Case{"both linkages",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The argument is a set of bits, 1 for the closeup linkage and 2 for the
                 // stitching linkage, so 3 asks for both in one request.
                 return c.client->GetMultiSensorLinkage(3, &c.queue, r);
             },
             15000,
             R"({"method":"get","multi_sensor_linkage":{"table":["panorama_closeup_linkage",
             "panorama_stitching_linkage"]}})"}
            .sends("panorama_closeup_linkage panorama_stitching_linkage"),
        Case{"stitching linkage",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetMultiSensorLinkage(2, &c.queue, r);
             },
             15000,
             R"({"method":"get","multi_sensor_linkage":{"table":["panorama_stitching_linkage"]}})"}
            .sends("panorama_stitching_linkage"),
        {"no linkage bit",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // 4 has neither of the two known bits, which leaves nothing to ask for and so no
             // request.
             return c.client->GetMultiSensorLinkage(4, &c.queue, r);
         },
         15000, nullptr},
        Case{"heat map past 2^32 seconds",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Both times are cut to 32 bits and printed signed: 2^32 + 5 becomes 5, and
                 // 0xFFFFFFFF becomes -1. The channel number goes out as given, with no 1 added.
                 return c.client->GetHeatmap(2, (int64_t{1} << 32) + 5, 0xFFFFFFFFll, &c.queue, r);
             },
             15000,
             R"({"method":"do","heatmap":{"get_heatmap":{"channel":"2","start_time":"5",
             "end_time":"-1"}}})"}
            .sends("get_heatmap ( channel start_time end_time )"),
        Case{"heat map info",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Here -1 means chn1, as 0 does. Unlike the push lists, these sections are
                 // renamed on the single-channel recorder route, so all three entries become chn3
                 // in the second body.
                 static const int indexes[] = {0, -1, 4};
                 return c.client->GetHeatmapInfo(indexes, 3, &c.queue, r);
             },
             5000,
             R"({"method":"get","heatmap":{"name":["chn1_heatmap_info","chn1_heatmap_info",
             "chn5_heatmap_info"]}})",
             R"({"method":"get","heatmap":{"name":["chn3_heatmap_info","chn3_heatmap_info",
             "chn3_heatmap_info"]}})"}
            .sends("chn1_heatmap_info chn1_heatmap_info chn5_heatmap_info "),
        {"heat map info of 21 channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Too many indexes refuse the whole call; the list is not shortened to what fits.
             static const int indexes[21] = {};
             return c.client->GetHeatmapInfo(indexes, 21, &c.queue, r);
         },
         5000, nullptr},
        // A negative count names no channel: the empty descriptor still goes out.
        Case{"heat map info of a negative count",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 static const int indexes[1] = {};
                 return c.client->GetHeatmapInfo(indexes, -2, &c.queue, r);
             },
             5000, R"({"method":"get","heatmap":{}})"}
            .sends(""),
        Case{"event list",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The end time loses its upper half, 2^32 + 200 becoming 200, while the timestamp
                 // keeps all 64 bits and prints unsigned: the largest value appears as
                 // 18446744073709551615 and not as -1.
                 return c.client->GetEventList("cli", 100, (int64_t{1} << 32) + 200, channels, 2, 0,
                                               50, 18446744073709551615ull, &c.queue, r, nullptr);
             },
             5000,
             R"({"method":"do","playback":{"get_event_list":{"client_id":"cli","start_time":"100",
             "end_time":"200","channel":["1","2"],"start_index":"0","max_num":"50",
             "timestamp":"18446744073709551615"}}})"}
            .sends("get_event_list ( client_id start_time end_time channel start_index max_num "
                   "timestamp )"),
        {"event list without a maximum",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The same call with max_num 0 is refused before anything is sent.
             return c.client->GetEventList("cli", 0, 1, channels, 2, 0, 0, 0, &c.queue, r, nullptr);
         },
         5000, nullptr},
        Case{"events from the newest",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A null event id is sent as an empty string, so the member is present in the
                 // request either way.
                 return c.client->GetEvents(nullptr, 20, 1, &c.queue, r);
             },
             5000,
             R"({"method":"do","event_push":{"get_events":{"event_id":"","max_event_cnt":"20",
             "back_ward":"1"}}})"}
            .sends("get_events ( event_id max_event_cnt back_ward )"),
        Case{"media list",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Media times stay 64 bits wide, unlike those of the heat map and the event list:
                 // 2^33 goes out as 8589934592. The start may lie after the end, since the builder
                 // does not compare them. A null media type list with count 0 still sends an empty
                 // array.
                 return c.client->GetMediaList(4, (int64_t{1} << 33), 9, 0, 10, channels, 2,
                                               eventTypes, 1, nullptr, 0, &c.queue, r);
             },
             15000,
             R"({"method":"do","media":{"get_media_list":{"user_id":"4","start_time":"8589934592",
             "end_time":"9","start_index":"0","max_num":"10","channel":["1","2"],
             "event_type":["7"],"media_type":[]}}})"}
            .sends("get_media_list ( user_id start_time end_time start_index max_num channel "
                   "event_type media_type )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
