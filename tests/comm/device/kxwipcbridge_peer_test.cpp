/*
 * Sends wireless-bridge and channel-manager requests to a running peer and checks the bodies it
 * received and the results that came back. The fixture starts the peer with a prepared reply file,
 * and each test then creates a client on the peer's port, sends requests and waits for each result
 * by the id the call returned. Direct tests log in first; the relay test sets a token and a device
 * id instead. The last test sends marked secrets and searches the captured log for them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"

namespace {

using commtest::sameJson;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The bridge's WDS status, answered to every request that names module "wireless".
std::string bridgeReplies() {
    const std::string path = testenv::makeTempDir("bridgereplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"wireless":{"wlan_wds_5g_status":{"connect_status":"1"}}})", file);
    // Closing flushes the buffered JSON to disk, so the file is complete before its path is
    // returned.
    std::fclose(file);
    return path;
}

// Wireless-bridge and channel-manager requests against the python device, recorder and relay.
class IpcBridgePeerTest : public devicepeer::DevicePeerTest {
protected:
    // The argument is evaluated before the base class is constructed, so the reply file already
    // exists when the base receives its path.
    IpcBridgePeerTest() : DevicePeerTest(bridgeReplies()) {}
};

// The bridge is reached through the device: a "forward" to the "cpe" without a channel, from a
// camera route and from a recorder channel alike, answered under the inner request's id.
TEST_F(IpcBridgePeerTest, BridgeRequestsTravelAsCpeForwards) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    for (const KXWIPCRoute_s& route : {channelRoute(-1, 0), channelRoute(3, 1)}) {
        SCOPED_TRACE(route.iChannel);
        // The values 1 and 27 become auto_distance "1" and ack_number "27". The two flags after
        // them choose the bands: 1, 1 yields both the 2g and the 5g section, while the relay
        // test's 0, 1 yields 5g alone.
        const int id = ipc.client->SetWlanWdsDistance(1, 27, 1, 1, &ipc.queue, route);
        ASSERT_GE(id, 0);
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
        const std::string body = lastBody();
        EXPECT_TRUE(sameJson(body, R"({"method":"forward","destination":"cpe","content":{
            "method":"set","wireless":{"wlan_wds_2g":{"auto_distance":"1","ack_number":"27"},
            "wlan_wds_5g":{"auto_distance":"1","ack_number":"27"}}}})"))
            << body;
    }
    // The device's own status is asked without the bridge's wrapping.
    const int own = ipc.client->GetWanAndSystemStatus(&ipc.queue, channelRoute(-1, 0));
    ASSERT_GE(own, 0);
    EXPECT_EQ(waitResult(ipc, own).iParam1, 0);
    EXPECT_TRUE(sameJson(lastBody(), R"({"method":"get","network":{"name":["wan_status"]},
                                         "system":{"name":["sys"]}})"))
        << lastBody();
}

TEST_F(IpcBridgePeerTest, BridgeRequestThroughTheRelay) {
    IpcClient ipc(peer_.port(), true);
    // The relay session is set up by hand, with no login request, and must be in place before the
    // request is made.
    ipc.forward->SetToken("cloudtok");
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID("dev-7");
    const int id = ipc.client->GetWlanWdsStatus(0, 1, &ipc.queue, channelRoute(-1, 0, 1));
    ASSERT_GE(id, 0);
    const KXWMsg result = waitResult(ipc, id);
    EXPECT_EQ(result.iParam1, 0);
    const std::string body = lastBody();
    // member() gives the raw JSON text of a value, so a string is compared with its quotes.
    EXPECT_EQ(member(body, {"method"}), "\"passthrough\"") << body;
    // The relay only adds an outer layer: inside params.param sits the same "cpe" forward that a
    // direct request would send.
    EXPECT_TRUE(sameJson(member(body, {"params", "param"}),
                         R"({"method":"forward","destination":"cpe","content":{"method":"get",
                             "wireless":{"name":["wlan_wds_5g","wlan_wds_5g_status"]},
                             "network":{"name":["lan"]}}})"))
        << body;
}

// Passwords, ciphertexts, reset and verification codes and the WDS key never reach the log at
// its most detailed level while they are set, sent and answered.
TEST_F(IpcBridgePeerTest, SecretsNeverLogged) {
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc(peer_.port(), false);
    ipc.client->GetComm()->SetLogLevel(4);
    login(ipc);
    KXWWlanWdsSettings_s wds{};
    std::strcpy(wds.ssid, "bridge-net");
    std::strcpy(wds.key, "WDS-KEY-81");
    KXWChmRemoteDevice_s remote{};
    std::strcpy(remote.device_id, "dev-9");
    std::strcpy(remote.device_name, "Porch");
    const char* const ciphers[] = {"CIPHER-TEXT-82"};
    KXWChmDiscoveredDevice_s found{};
    std::strcpy(found.port, "80");
    std::strcpy(found.uuid, "u-1");
    std::strcpy(found.ip, "192.168.1.21");
    const KXWIPCRoute_s camera = channelRoute(-1, 0);
    // All seven requests are issued before any is waited for. A braced list is evaluated from left
    // to right, so the password update for remote device 3 is issued last, which the lastBody()
    // check below relies on.
    const int ids[] = {
        ipc.client->SetWlanWds(&wds, 1, &ipc.queue, camera),
        ipc.client->ChmAddDevList(1, &found, ciphers, &ipc.queue, camera),
        ipc.client->ChmAddRemoteDev(&remote, "REMOTE-PASS-83", &ipc.queue, camera),
        ipc.client->ChmModDevPasswd(5, "OLD-PASS-84", "NEW-PASS-85", &ipc.queue, camera),
        ipc.client->ChmPasswordReset("u-1", "RESET-CODE-86", "CIPHER-TEXT-87", &ipc.queue, camera),
        ipc.client->ChmVerificationCodeCheck("u-1", "VERIFY-CODE-88", &ipc.queue, camera),
        ipc.client->ChmUpdateRemoteDevPasswd(3, "admin", "REMOTE-PASS-89", &ipc.queue, camera),
    };
    for (const int id : ids) {
        ASSERT_GE(id, 0);
        waitResult(ipc, id);
    }
    // This shows that a secret really left in a request body; without it, a clean log could simply
    // mean that nothing was sent.
    EXPECT_NE(lastBody().find("REMOTE-PASS-89"), std::string::npos) << lastBody();
    // A request name must be found in the log, which proves that the capture was recording at this
    // level.
    EXPECT_TRUE(log.contains("chm_verification_code_check")) << log.text();
    // Each secret has its own number, so a failure tells which argument leaked.
    for (const char* secret :
         {"WDS-KEY-81", "CIPHER-TEXT-82", "REMOTE-PASS-83", "OLD-PASS-84", "NEW-PASS-85",
          "RESET-CODE-86", "CIPHER-TEXT-87", "VERIFY-CODE-88", "REMOTE-PASS-89"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}

}  // namespace
