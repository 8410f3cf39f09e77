/*
 * Runs the client against a live peer process and checks both directions: the JSON that reaches
 * the peer after a set call, and the record filled from a reply the peer gives back. Each test
 * logs in first, starts one request, waits for its result by id, and only then looks at the peer's
 * last body or calls the reader. The canned alarm reply is written to a file before the base
 * fixture is constructed, because its path is a constructor argument.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/test_env.h"

namespace {

using devicepeer::DevicePeer;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The alarm output the device reports (texts percent-encoded, as the device writes them).
std::string alarmReplies() {
    const std::string path = testenv::makeTempDir("alarmreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"msg_alarm":{"chn1_msg_alarm_info":{"enabled":"on","sound_alarm_enabled":"off",
        "light_alarm_enabled":"on","alarm_type":"5","light_type":"1",
        "alarm_mode":["light","sound"]}}})",
               file);
    std::fclose(file);
    return path;
}

// Alarm output and push settings against the python device and recorder: what arrives, and the
// reply read back.
class IpcAlarmPeerTest : public devicepeer::DevicePeerTest {
protected:
    IpcAlarmPeerTest() : DevicePeerTest(alarmReplies()) {}
};

TEST_F(IpcAlarmPeerTest, PushAndAlarmArriveAsOneRequest) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    // Counted after login, so the later comparison with before + 1 covers the set call alone.
    const size_t before = peer_.requests().size();
    // Indexes are zero-based while section names start at 1: index 0 with push 1 becomes chn1
    // "on", index 1 with push 0 becomes chn2 "off".
    const int32_t indexes[] = {0, 1};
    const int32_t push[] = {1, 0};
    const int32_t alarm[] = {1, 1};
    const int id = ipc.client->SetMsgPushAndAlarm(1, 0, indexes, push, alarm, 2, 0, &ipc.queue,
                                                  KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    EXPECT_EQ(peer_.requests().size(), before + 1);
    const std::string body = lastBody();
    EXPECT_TRUE(commtest::sameJson(body, R"({"method":"set",
        "msg_push":{"chn1_msg_push_info":{"enabled":"on"},"chn2_msg_push_info":{"enabled":"off"}},
        "msg_alarm":{"chn1_msg_alarm_info":{"sound_alarm_enabled":"on"},
                     "chn2_msg_alarm_info":{"sound_alarm_enabled":"on"}}})"))
        << body;
}

TEST_F(IpcAlarmPeerTest, RecorderChannelSwitchGoesAsForward) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const int id = ipc.client->SetMsgAlarmInfo(1, 1, 0, 1, &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    // member returns raw JSON text, so the quotes belong to the expected value.
    EXPECT_EQ(member(body, {"method"}), "\"forward\"");
    EXPECT_EQ(member(body, {"channel"}), "\"3\"");
    // The recorder's channel 3 stands only in the envelope; the wrapped content still names chn1.
    EXPECT_TRUE(commtest::sameJson(member(body, {"content"}), R"({"method":"set","msg_alarm":
        {"chn1_msg_alarm_info":{"sound_alarm_enabled":"off","light_alarm_enabled":"on"}}})"))
        << body;
}

TEST_F(IpcAlarmPeerTest, AlarmOutputIsReadBackDirectAndThroughTheRecorder) {
    for (const KXWIPCRoute_s& route : {KXWDirectRoute(), channelRoute(3, 1)}) {
        SCOPED_TRACE(route.iViaRecorder != 0 ? "through the recorder" : "direct");
        IpcClient ipc(peer_.port(), false);
        login(ipc);
        const int id = ipc.client->SendRequest(KXWIPC_KIND_GET, "chn1_msg_alarm_info", 5000,
                                               "msg_alarm", &ipc.queue, -1, route, nullptr, nullptr,
                                               0, nullptr, 0, nullptr);
        ASSERT_GE(id, 0);
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
        KXWMsgAlarmInfo_s info{};
        // Selector 3 reads both switches. A missing switch would give -1, so result 0 shows that
        // the sound value 0 was read and is not just the zeroed record.
        EXPECT_EQ(ipc.client->OnGetMsgAlarmInfo(3, &info, id, &route), 0);
        EXPECT_EQ(info.sound_alarm_enabled, 0);
        EXPECT_EQ(info.light_alarm_enabled, 1);
        EXPECT_EQ(info.alarm_type, 5);
        EXPECT_EQ(info.light_type, 1);
        // The modes combine as bits, sound 1 and light 2, so both together give 3 in whichever
        // order they are listed.
        EXPECT_EQ(info.alarm_mode, 3);
    }
}

}  // namespace
