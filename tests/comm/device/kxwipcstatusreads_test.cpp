/*
 * Holds the status-reading calls of the IPC client to exact request texts. In the first test each
 * table row pairs a lambda, which issues one call on the route it is given, with the expected JSON
 * bodies and, through sends, descriptor strings; ipcgolden::run works through the table. The
 * second test sends one large settings summary on two routes and looks into the sent text member
 * by member. The capability specs passed in decide which modules a request names, so a changed
 * flag shows up as a changed body.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;
using ipctest::member;

using R = KXWIPCRoute_s;

// The braces zero the whole spec first, so motion_detection is the one capability set and the
// summary has a single detection section to ask for.
KXWModuleSpec_s motionOnly() {
    KXWModuleSpec_s spec{};
    spec.motion_detection = 1;
    return spec;
}

// Feeds the summary test, which expects exactly twenty modules. A flag added here that brings in
// another module would break that count. Two members take 3 instead of 1; in the LED and audio row
// below, audio 3 yields both microphone and speaker.
KXWModuleSpec_s everything() {
    KXWModuleSpec_s spec{};
    spec.local_storage = 1;
    spec.wireless_hotspot = 1;
    spec.msg_push = 1;
    spec.msg_alarm = 1;
    spec.smart_msg_push_capability = 1;
    spec.linkage_capability = 1;
    spec.motion_detection = 1;
    spec.tamper_detection = 1;
    spec.target_track = 1;
    spec.record_types = 3;
    spec.video_message = 1;
    spec.media_encrypt = 1;
    spec.led = 1;
    spec.audio = 3;
    return spec;
}

// Where a row has a second text, its per-channel sections carry chn3_, and rows without such
// sections give one text for the routes. A nullptr text marks arguments for which no request is
// expected, such as a null channel list or a spec with nothing set.
TEST(IpcStatusReads, GoldenRequestsOnEveryRoute) {
    // Static because the lambdas below capture nothing: an automatic local could not have its
    // address taken inside them.
    static const KXWModuleSpec_s motion = motionOnly();
    // Channel indexes count from 0 while section names count from 1, so {0, 1} becomes chn1_ and
    // chn2_.
    static const int32_t greeterChannels[] = {0, 1};
    const Case cases[] = {
        Case{"detection summary, motion only",
             [](IpcClient& c, R r) {
                 // The detection section is plain motion_det in the first text and chn3_motion_det
                 // in the second, while basic_info belongs to the whole device and keeps its name
                 // in both.
                 return c.client->GetDetectionSummary(0, &motion, &c.queue, r);
             },
             15000,
             R"({"method":"get","device_info":{"name":["basic_info"]},
             "motion_detection":{"name":["motion_det"]}})",
             R"({"method":"get","device_info":{"name":["basic_info"]},
             "motion_detection":{"name":["chn3_motion_det"]}})"}
            .sends("[device_info basic_info [motion_detection motion_det ",
                   "[device_info basic_info [motion_detection chn3_motion_det "),
        Case{"LED, audio and image: audio 3, no LED",
             [](IpcClient& c, R r) {
                 // The spec dies when the lambda returns, so the client must be done with the
                 // pointer by then. With led left at 0 no LED module is asked for, and the third
                 // text leaves out the image module as well.
                 KXWModuleSpec_s spec{};
                 spec.audio = 3;
                 return c.client->GetLedAudioImageConfig(&spec, &c.queue, r);
             },
             15000,
             R"({"method":"get","audio_config":{"name":["microphone","speaker"]},
             "image":{"name":["switch","common"]}})",
             R"({"method":"get","audio_config":{"name":["microphone","speaker"]},
             "image":{"name":["chn3_switch","chn3_common"]}})",
             R"({"method":"get","audio_config":{"name":["microphone","speaker"]}})"}
            .sends("[audio_config microphone speaker [image switch common ",
                   "[audio_config microphone speaker [image chn3_switch common ",
                   "[audio_config microphone speaker "),
        Case{"greeter of channels 1 and 2",
             [](IpcClient& c, R r) {
                 // Names are grouped by kind, then by channel: both ctrl sections, both mute
                 // sections and so on, five kinds times two channels making ten. In the second
                 // text both indexes turn into chn3_, and the duplicates stay, so there are still
                 // ten.
                 return c.client->GetGreeterConfig(0, greeterChannels, 2, &c.queue, r);
             },
             15000,
             R"({"method":"get","greeter":{"name":["chn1_greeter_ctrl","chn2_greeter_ctrl",
             "chn1_greeter_mute","chn2_greeter_mute","chn1_greeter_audio","chn2_greeter_audio",
             "chn1_greeter_line","chn2_greeter_line","chn1_greeter_plan","chn2_greeter_plan"],
             "table":["greeter_dev_pre"]}})",
             R"({"method":"get","greeter":{"name":["chn3_greeter_ctrl","chn3_greeter_ctrl",
             "chn3_greeter_mute","chn3_greeter_mute","chn3_greeter_audio","chn3_greeter_audio",
             "chn3_greeter_line","chn3_greeter_line","chn3_greeter_plan","chn3_greeter_plan"],
             "table":["greeter_dev_pre"]}})"}
            .sends("[greeter chn1_greeter_ctrl chn2_greeter_ctrl chn1_greeter_mute "
                   "chn2_greeter_mute chn1_greeter_audio chn2_greeter_audio chn1_greeter_line "
                   "chn2_greeter_line chn1_greeter_plan chn2_greeter_plan greeter_dev_pre "),
        {"greeter of 21 channels",
         [](IpcClient& c, R r) {
             // The array has two entries, so the count of 21 has to be refused before the channels
             // are read; otherwise the call would run past its end.
             return c.client->GetGreeterConfig(0, greeterChannels, 21, &c.queue, r);
         },
         15000, nullptr},
        {"greeter, null channels",
         [](IpcClient& c, R r) { return c.client->GetGreeterConfig(1, nullptr, 2, &c.queue, r); },
         15000, nullptr},
        Case{"overview, network only",
             [](IpcClient& c, R r) { return c.client->GetDeviceOverview(0, 0, 1, &c.queue, r); },
             15000,
             R"({"method":"get","device_info":{"name":["basic_info"]},
             "network":{"name":["wan_status"]}})"}
            .sends("[device_info basic_info [network wan_status "),
        Case{"smart detections: people, face, cry",
             [](IpcClient& c, R r) {
                 // Three flags give three modules, in the order people, face, cry, each asking for
                 // its own detection section.
                 KXWSmartDetectionCapability_s d{};
                 d.people_detection = 1;
                 d.face_detection = 1;
                 d.cry_detection = 1;
                 return c.client->GetSmartDetections(0, &d, &c.queue, r);
             },
             15000,
             R"({"method":"get","people_detection":{"name":["detection"]},
             "face_detection":{"name":["detection"]},"cry_detection":{"name":["detection"]}})",
             R"({"method":"get","people_detection":{"name":["chn3_detection"]},
             "face_detection":{"name":["chn3_detection"]},
             "cry_detection":{"name":["chn3_detection"]}})"}
            .sends(
                "[people_detection detection [face_detection detection [cry_detection detection "),
        {"smart detections, none",
         [](IpcClient& c, R r) {
             // With no flag set there is no module to name, so an empty request must not go out.
             KXWSmartDetectionCapability_s d{};
             return c.client->GetSmartDetections(0, &d, &c.queue, r);
         },
         15000, nullptr},
        Case{"network status",
             [](IpcClient& c, R r) { return c.client->GetNetworkStatus(1, &c.queue, r); }, 15000,
             R"({"method":"get","network":{"name":["wan_status"]}})"}
            .sends("[network wan_status "),
        {"network status (0)",
         [](IpcClient& c, R r) { return c.client->GetNetworkStatus(0, &c.queue, r); }, 15000,
         nullptr},
        Case{"storage and video, SD card",
             [](IpcClient& c, R r) {
                 // The 1 in second place brings in sd_manage next to video. With that argument 0
                 // and the last one 1, the next row expects no request.
                 return c.client->GetStorageAndVideoConfig(0, 1, 0, &c.queue, r);
             },
             15000,
             R"({"method":"get","sd_manage":{"name":["sd"]},"video":{"name":["main","minor"]}})",
             R"({"method":"get","sd_manage":{"name":["sd"]},
             "video":{"name":["chn3_main","chn3_minor"]}})"}
            .sends("[sd_manage sd [video main minor ",
                   "[sd_manage sd [video chn3_main chn3_minor "),
        {"storage and video (0, 0, 1)",
         [](IpcClient& c, R r) { return c.client->GetStorageAndVideoConfig(0, 0, 1, &c.queue, r); },
         15000, nullptr},
        Case{"storage info, hard disk",
             [](IpcClient& c, R r) { return c.client->GetStorageInfo(1, 1, &c.queue, r); }, 5000,
             R"({"method":"get","harddisk_manage":{"table":["hd_info"],"name":["harddisk"]}})"}
            .sends("[harddisk_manage hd_info harddisk "),
        {"storage info (0)",
         [](IpcClient& c, R r) { return c.client->GetStorageInfo(0, 1, &c.queue, r); }, 5000,
         nullptr},
        Case{"user alarm sounds",
             [](IpcClient& c, R r) { return c.client->GetUsrDefAudio(&c.queue, r); }, 5000,
             R"({"method":"get","usr_def_audio_alarm":{"table":["usr_def_audio"]}})"}
            .sends("[usr_def_audio_alarm usr_def_audio "),
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

// Counts direct members only; cJSON_GetArraySize works on objects too. Text that fails to parse
// gives a null root, which cJSON counts as 0 and deletes harmlessly, so the caller sees a wrong
// count instead of a crash.
int memberCount(const std::string& json) {
    cJSON* root = cJSON_Parse(json.c_str());
    const int count = cJSON_GetArraySize(root);
    cJSON_Delete(root);
    return count;
}

// Every flag: twenty modules in one request (the engine's bound), accepted by the descriptor
// parser, with the chn1_ sections named for channel 3 on the direct route.
TEST(IpcStatusReads, SettingsSummaryWithEveryFlag) {
    static const KXWModuleSpec_s all = everything();
    for (const R& route : {ipctest::channelRoute(-1, 0), ipctest::channelRoute(3, 0)}) {
        SCOPED_TRACE(route.iChannel);
        // A new client for each route keeps the text read back below free of the previous round's
        // request.
        IpcClient ipc;
        ASSERT_GE(
            ipc.client->GetDeviceSettingsSummary(1, &all, 1, 1, 1, 1, 0, 1, 3, &ipc.queue, route),
            0);
        const std::string text = ipc.sent();
        EXPECT_EQ(memberCount(text), 21) << text;  // "method" and twenty modules
        const std::string prefix = route.iChannel == 3 ? "chn3_" : "chn1_";
        EXPECT_EQ(member(text, {"msg_push", "name"}), "[\"" + prefix + "msg_push_info\"]") << text;
        EXPECT_EQ(member(text, {"record_plan", "name"}), "[\"" + prefix + "channel\"]") << text;
        EXPECT_EQ(member(text, {"greeter", "name"}), "[\"" + prefix + "greeter_ctrl\"]") << text;
        // The shared prefix does not serve here: on the first route this section has no chn1_ form
        // and is plain motion_det.
        EXPECT_EQ(member(text, {"motion_detection", "name"}),
                  route.iChannel == 3 ? "[\"chn3_motion_det\"]" : "[\"motion_det\"]")
            << text;
        EXPECT_EQ(member(text, {"harddisk_manage", "table"}), "[\"hd_info\"]");
        EXPECT_EQ(member(text, {"multi_sensor_linkage", "table"}),
                  "[\"panorama_closeup_linkage\",\"panorama_stitching_linkage\"]")
            << text;
    }
    // Without a spec nothing is read.
    IpcClient ipc;
    // The other arguments match the calls above, so the null spec alone accounts for the -1.
    EXPECT_EQ(ipc.client->GetDeviceSettingsSummary(1, nullptr, 1, 1, 1, 1, 0, 1, 3, &ipc.queue,
                                                   ipctest::channelRoute(-1, 0)),
              -1);
}

}  // namespace
