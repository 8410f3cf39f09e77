/*
 * Drives detection calls of the IPC client against a running peer and checks both directions: the
 * JSON body that arrives there, and the capability struct filled from its reply. A test logs a
 * client in, queues a request, waits for the result of the returned id and then compares
 * lastBody(). The wait has to come first, so that the body compared belongs to this request. The
 * read-back test also relies on the reply file, which is written before the base fixture is
 * constructed.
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

// The smart detections the device offers, on its own and on its channel 3.
std::string detectionReplies() {
    const std::string path = testenv::makeTempDir("detectionreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // Values are quoted strings except linecrossing_detection, a bare number; the read-back
    // expects 1 from both forms.
    std::fputs(R"({"smart_detection":{"capability":{"intrusion_detection":"1",
        "people_detection":"0","people_detection_capability":"1","linecrossing_detection":1,
        "cry_detection":"1","face_detection":"0"},
        "chn3_capability":{"vehicle_detection":"1"}}})",
               file);
    // Closing flushes the buffered text, so the file is complete before its path is handed on.
    std::fclose(file);
    return path;
}

// Detection settings against the python device and recorder: what arrives, and the capability
// read back.
class IpcDetectionPeerTest : public devicepeer::DevicePeerTest {
protected:
    IpcDetectionPeerTest() : DevicePeerTest(detectionReplies()) {}
};

TEST_F(IpcDetectionPeerTest, RecorderChannelMotionGoesAsForward) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    // The leading 1 arrives as "on" and 30 as the string "30" in digital_sensitivity.
    const KXWMotionDetInfo_s info{1, 0, 30, 0, 0};
    const int id = ipc.client->SetMotionDetection(&info, &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"method"}), "\"forward\"");
    EXPECT_EQ(member(body, {"channel"}), "\"3\"");
    EXPECT_TRUE(commtest::sameJson(member(body, {"content"}), R"({"method":"set",
        "motion_detection":{"motion_det":{"enabled":"on","sensitivity":"low",
        "digital_sensitivity":"30"}}})"))
        << body;
}

TEST_F(IpcDetectionPeerTest, RecorderChannelCoverRegionsGoToTheRecorder) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const KXWRegion_s regions[1] = {{100, 200, 3000, 4000}};
    // Kept in a variable so that its channel can be checked again after the call. Unlike the
    // motion request, this body has no forward envelope: the channel travels inside the region
    // entry.
    const KXWIPCRoute_s route = channelRoute(2, 1);
    const int id = ipc.client->AddCoverRegions(1, regions, &ipc.queue, route);
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_TRUE(commtest::sameJson(body, R"({"method":"do","cover":{"chn_add_cover_regions":
        {"region_info":[{"x_coor":"100","y_coor":"200","width":"3000","height":"4000",
        "channel":"2"}]}}})"))
        << body;
    EXPECT_EQ(route.iChannel, 2);
}

TEST_F(IpcDetectionPeerTest, SmartDetectionCapabilityIsReadBack) {
    struct Row {
        int channel;
        int keep;
        int32_t intrusion;
        int32_t vehicle;
    };
    // The device's own section has no vehicle key and the section of channel 3 has no intrusion
    // key, so the zeros expected here show that an absent key reads as 0.
    for (const Row& row : {Row{-1, -1, 1, 0}, Row{3, 0, 0, 1}}) {
        SCOPED_TRACE(row.channel);
        IpcClient ipc(peer_.port(), false);
        login(ipc);
        char section[KXWIPC_SECTION_NAME_SIZE];
        ASSERT_EQ(
            KXWCOMMHLIPC::MakeChannelSectionName(section, "capability", row.channel, row.keep), 0);
        const int id =
            ipc.client->SendRequest(KXWIPC_KIND_GET, section, 5000, "smart_detection", &ipc.queue,
                                    -1, KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
        ASSERT_GE(id, 0);
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
        EXPECT_TRUE(commtest::sameJson(
            lastBody(),
            std::string(R"({"method":"get","smart_detection":{"name":[")") + section + "\"]}}"))
            << lastBody();
        KXWSmartDetectionCapability_s capability{};
        // Channel and keep must match those used to build the section name, since the reply is
        // keyed by that name.
        EXPECT_EQ(ipc.client->OnGetSmartDetectionCapability(id, &capability, row.channel, row.keep),
                  0);
        EXPECT_EQ(capability.intrusion_detection, row.intrusion);
        EXPECT_EQ(capability.vehicle_detection, row.vehicle);
        if (row.channel < 0) {
            EXPECT_EQ(capability.people_detection, 0);
            EXPECT_EQ(capability.people_detection_capability, 1);
            EXPECT_EQ(capability.linecrossing_detection, 1);
            EXPECT_EQ(capability.cry_detection, 1);
        }
    }
}

}  // namespace
