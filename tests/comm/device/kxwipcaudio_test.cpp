/*
 * Checks a table of read requests for audio, music, broadcast, Bluetooth, IoT, DLNA, greeter and
 * doorbell settings. Each row pairs a client call with the JSON body it should produce, or with
 * the error code expected when its argument selects nothing. The test only builds the table and
 * hands it to ipcgolden::run. The lambdas capture nothing: the client, its queue and the route
 * arrive as parameters, so a row is not tied to one connection or route.
 */
#include <gtest/gtest.h>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

TEST(IpcAudioRequests, AudioMusicGreeterAndDoorbellReadsOnEveryRoute) {
    // Rows come in two forms. A request that goes out starts from a Case and adds sends() with the
    // names belonging to its body. A refused call is a plain braced list with null in place of the
    // bodies and -3 at the end. Greeter control carries two bodies and two names because the
    // channel is part of its section name: chn1_greeter_ctrl in one, chn3_greeter_ctrl in the
    // other.
    const Case cases[] = {
        Case{"alarm clock plan",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetAudioAlarmClockPlan(&c.queue, r);
             },
             15000, R"({"method":"get","audio_alarm_clock":{"table":["plan"]}})"}
            .sends("plan"),
        Case{"voice commands",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetAudioCommandInfo(&c.queue, r);
             },
             15000, R"({"method":"get","audio_command":{"name":["audio_command_info"]}})"}
            .sends("audio_command_info"),
        Case{"preset audio library",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioLibDevPre(&c.queue, r); },
             5000, R"({"method":"get","audio_lib":{"table":["audio_lib_dev_pre"]}})"}
            .sends("audio_lib_dev_pre"),
        Case{"user audio library",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioLibUsrDef(&c.queue, r); },
             5000, R"({"method":"get","audio_lib":{"table":["audio_lib_usr_def"]}})"}
            .sends("audio_lib_usr_def"),
        Case{"music library",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The bounds are passed as the integers 1 and 20 but are expected as JSON
                 // strings, start "1" and end "20".
                 return c.client->GetMusicLibrary(1, 20, &c.queue, r);
             },
             15000,
             R"({"method":"do","music_player":{"get_music_library":{"start":"1","end":"20"}}})"}
            .sends("get_music_library ( start end )"),
        Case{"music sheets",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMusicSheet(&c.queue, r); },
             15000, R"({"method":"do","music_player":{"get_music_sheet":"null"}})"}
            .sends("get_music_sheet"),
        Case{"music player status",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first argument picks the section: 2 asks for player_status, while 4 in the
                 // next row matches no section and must come back as -3.
                 return c.client->GetMusicPlayerInfo(2, &c.queue, r);
             },
             15000, R"({"method":"get","music_player":{"name":["player_status"]}})"}
            .sends("name"),
        {"music player, unknown section",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMusicPlayerInfo(4, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -3},
        Case{"broadcast volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetBroadcastAssistant(5, &c.queue, r);
             },
             15000, R"({"method":"get","broadcast_assistant":{"name":["audio_volume"]}})"}
            .sends("name"),
        {"broadcast, unknown section",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Zero is no default section here: the call is expected to give -3, so the row has no
             // body to compare.
             return c.client->GetBroadcastAssistant(0, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -3},
        Case{"Bluetooth info",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetBluetoothInfo(1, &c.queue, r);
             },
             15000, R"({"method":"get","bluetooth":{"name":["bt_info"]}})"}
            .sends("name"),
        Case{"Bluetooth status",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // For Bluetooth zero is a valid selector: 0 asks for working_status, and 1 in the
                 // row above asks for bt_info.
                 return c.client->GetBluetoothInfo(0, &c.queue, r);
             },
             15000, R"({"method":"get","bluetooth":{"name":["working_status"]}})"}
            .sends("name"),
        Case{"IoT devices",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetIotDeviceInfo(&c.queue, r); },
             15000, R"({"method":"get","iot_control":{"name":["iot_device_info"]}})"}
            .sends("name"),
        Case{"DLNA",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDlnaConfig(&c.queue, r); },
             15000, R"({"method":"get","dlna":{"name":["config"]}})"}
            .sends("name"),
        Case{"greeter control",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGreeterCtrl(&c.queue, r); },
             15000, R"({"method":"get","greeter":{"name":["chn1_greeter_ctrl"]}})",
             R"({"method":"get","greeter":{"name":["chn3_greeter_ctrl"]}})"}
            .sends("chn1_greeter_ctrl", "chn3_greeter_ctrl"),
        Case{"greeter user audio",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGreeterUsrDef(&c.queue, r); },
             5000, R"({"method":"get","greeter":{"table":["greeter_usr_def"]}})"}
            .sends("greeter_usr_def"),
        Case{"doorbell ring",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDoorbellRing(&c.queue, r); },
             5000, R"({"method":"get","doorbell_ring":{"name":["ring"]}})"}
            .sends("ring"),
        Case{"doorbell schedule",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetDoorbellRingSchedule(&c.queue, r);
             },
             5000, R"({"method":"get","doorbell_ring":{"name":["ring_schedule"]}})"}
            .sends("ring_schedule"),
    };
    // The row count is taken from the array itself, so rows can be added or removed without
    // touching this call.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
