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

constexpr float kUnset = -65535.0f;

// The PTZ plans the device reports for Monday (tables of named instances, as the device
// writes them).
std::string planReplies() {
    const std::string path = testenv::makeTempDir("ptzreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"ptz_plan":{"monday":[{"monday_1":{"start_time":"480","end_time":"720",
        "action_type":"preset","action_id":"3"}},{"monday_2":{"start_time":"1200",
        "end_time":"1260","action_type":"reboot","action_id":"0"}}]}})",
               file);
    std::fclose(file);
    return path;
}

// PTZ requests against the python device, recorder and relay: what arrives, and the reply
// read back.
class IpcPtzPeerTest : public devicepeer::DevicePeerTest {
protected:
    IpcPtzPeerTest() : DevicePeerTest(planReplies()) {}
};

// A move for channel 2 through the recorder: the wrapper carries the channel, the inner move
// names none.
TEST_F(IpcPtzPeerTest, MoveThroughTheRecorderGoesAsForward) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const int id = ipc.client->PtzContinuousMove(0.5f, kUnset, kUnset, 3, &ipc.queue,
                                                 channelRoute(2, 1), nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"method"}), "\"forward\"");
    EXPECT_EQ(member(body, {"channel"}), "\"2\"");
    EXPECT_TRUE(commtest::sameJson(member(body, {"content"}), R"({"method":"do","ptz":
        {"continuous_move":{"velocity_pan":"0.500000","timeout":"3"}}})"))
        << body;
    EXPECT_EQ(member(body, {"content", "ptz", "continuous_move", "channel"}), "");
}

// The weekly plans asked through the relay reach the device inside "passthrough"; the reply
// comes back nested and is read into plan records.
TEST_F(IpcPtzPeerTest, PlansThroughTheRelayAreReadBack) {
    IpcClient ipc(peer_.port(), true);
    ipc.forward->SetToken("cloudtok");
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID("dev-7");
    const int id = ipc.client->GetPtzPlan(2, &ipc.queue, channelRoute(-1, 0, 1));
    ASSERT_GE(id, 0);
    const KXWMsg got = waitResult(ipc, id);
    EXPECT_EQ(got.iParam0, 0);
    EXPECT_EQ(got.iParam1, 0);
    const auto request = peer_.requests().back();
    EXPECT_NE(request.first.find("vurn/devConfig/v1"), std::string::npos) << request.first;
    EXPECT_EQ(member(request.second, {"method"}), "\"passthrough\"");
    EXPECT_TRUE(commtest::sameJson(member(request.second, {"params", "param"}),
                                   R"({"method":"get","ptz_plan":{"table":["monday"]}})"))
        << request.second;
    KXWPTZPLAN_s plans[2] = {};
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plans[0], 0, "monday", id), 0);
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plans[1], 1, "monday", id), 0);
    EXPECT_EQ(plans[0].start_time, 480);
    EXPECT_EQ(plans[0].action_type, 4);
    EXPECT_EQ(plans[0].action_id, 3);
    EXPECT_EQ(plans[1].index, 2);
    EXPECT_EQ(plans[1].end_time, 1260);
    EXPECT_EQ(plans[1].action_type, 8);
    // What was read goes back unchanged in a plan change.
    plans[0].day_mask = 2;
    plans[1].day_mask = 2;
    IpcClient direct(peer_.port(), false);
    login(direct);
    const int set = direct.client->SetPtzPlan(plans, 2, &direct.queue, KXWDirectRoute());
    ASSERT_GE(set, 0);
    EXPECT_EQ(waitResult(direct, set).iParam1, 0);
    EXPECT_TRUE(commtest::sameJson(lastBody(), R"({"method":"do","ptz_plan":{"set_plan_config":
        {"monday":[{"start_time":"480","end_time":"720","action_type":"preset","action_id":"3"},
                   {"start_time":"1200","end_time":"1260","action_type":"reboot",
                    "action_id":"0"}]}}})"))
        << lastBody();
}

}  // namespace
