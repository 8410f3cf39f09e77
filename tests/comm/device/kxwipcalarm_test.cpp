#include <gtest/gtest.h>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// The requests the alarm and volume tasks send, then the other alarm and push reads.
TEST(IpcAlarmRequests, CalledBuildersOnEveryRoute) {
    const Case cases[] = {
        {"manual alarm start",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(0, &c.queue, r); },
         5000, R"({"method":"do","msg_alarm":{"manual_msg_alarm":{"action":"start"}}})"},
        {"manual alarm stop",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(1, &c.queue, r); },
         5000, R"({"method":"do","msg_alarm":{"manual_msg_alarm":{"action":"stop"}}})"},
        {"manual alarm with an unknown action",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(2, &c.queue, r); },
         5000, nullptr, nullptr, nullptr, -2},
        {"alarm switch",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMsgAlarmInfo(&c.queue, r); }, 5000,
         R"({"method":"get","msg_alarm":{"name":["chn1_msg_alarm_info"]}})",
         R"({"method":"get","msg_alarm":{"name":["chn3_msg_alarm_info"]}})"},
        {"speaker and microphone",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(1, 1, &c.queue, r); },
         15000, R"({"method":"get","audio_config":{"name":["microphone","speaker"]}})"},
        {"speaker",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(1, 0, &c.queue, r); },
         15000, R"({"method":"get","audio_config":{"name":["speaker"]}})"},
        {"microphone",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(0, 1, &c.queue, r); },
         15000, R"({"method":"get","audio_config":{"name":["microphone"]}})"},
        {"neither part",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(0, 0, &c.queue, r); },
         15000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
