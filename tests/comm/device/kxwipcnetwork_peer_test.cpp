/*
 * Sends network requests to a scripted device and checks what arrives there, what is read back and
 * what is logged. Every test logs in first, submits, and waits on the returned comm id before it
 * inspects the peer's last request or parses the answer. The scan test depends on the replies file
 * that the fixture writes before the device peer is set up. The other two tests look at the
 * request bodies and the captured log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"

namespace {

using commtest::sameJson;
using devicepeer::DevicePeer;
using ipctest::IpcClient;
using ipctest::member;

// The access points the device scripts for a scan: three of them.
std::string scanReplies() {
    const std::string path = testenv::makeTempDir("netreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // The second name is percent-escaped here and is expected back as "guest net", so the row also
    // covers the decoding of names.
    std::fputs(R"({"onboarding":{"ap_list":[
        {"ap_list_1":{"ssid":"office","auth":"4","encryption":"2","rssi":"71",
                      "bssid":"00:11:22:33:44:01"}},
        {"ap_list_2":{"ssid":"guest%20net","auth":"0","encryption":"0","rssi":"40",
                      "bssid":"00:11:22:33:44:02"}},
        {"ap_list_3":{"ssid":"lab","auth":"3","encryption":"1","rssi":"12",
                      "bssid":"00:11:22:33:44:03"}}]}})",
               file);
    std::fclose(file);
    return path;
}

// Onboarding, wired, LTE and channel management requests against the python device.
class IpcNetworkPeerTest : public devicepeer::DevicePeerTest {
protected:
    IpcNetworkPeerTest() : DevicePeerTest(scanReplies()) {}
};

// A scan reaches the device as "scan", and the scripted access points are read back.
TEST_F(IpcNetworkPeerTest, ScanThenReadTheAccessPoints) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const int id = ipc.client->Scan(&ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    EXPECT_TRUE(
        sameJson(peer_.requests().back().second, R"({"method":"do","onboarding":{"scan":{}}})"))
        << peer_.requests().back().second;
    // There is room for five but the device names three, so a count of 3 has to come from the
    // answer and not from the capacity.
    KXWApInfo_s aps[5] = {};
    int32_t count = 0;
    EXPECT_EQ(ipc.client->OnScan(id, 5, &count, aps), 0);
    // The checks below index up to aps[2], so a wrong count ends the test before they run.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(aps[0].ssid, "office");
    EXPECT_STREQ(aps[1].ssid, "guest net");
    EXPECT_EQ(aps[0].auth, 4);
    EXPECT_EQ(aps[2].rssi, 12);
    // The six octets are packed with the first on top: 00:11:22:33:44:03 becomes 0x001122334403.
    // That needs 48 bits, hence the 64-bit literal.
    EXPECT_EQ(aps[2].bssid, 0x001122334403LL);
}

// A static address from 128.0.0.0 up arrives with its netmask and gateway.
TEST_F(IpcNetworkPeerTest, ConnectSendsTheStaticAddresses) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    KXWOnboardingConnect_s connect{};
    std::strcpy(connect.ssid, "office");
    std::strcpy(connect.password, "office-pass");
    connect.bssid = 0x001122334401LL;
    // The value is above the largest int32_t, so it is held as a negative number. A test such as
    // "greater than 0" would lose this address; its last byte 0xC8 is the 200 expected below.
    connect.ipaddr = static_cast<int32_t>(0xC0A801C8u);
    connect.netmask = static_cast<int32_t>(0xFFFFFF00u);
    connect.gateway = static_cast<int32_t>(0xC0A80101u);
    connect.auth = 4;
    connect.encryption = 2;
    const int id = ipc.client->Connect(&connect, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = peer_.requests().back().second;
    // The expected text includes the quotes because member returns the value as raw JSON.
    EXPECT_EQ(member(body, {"onboarding", "connect", "ipaddr"}), "\"192.168.1.200\"") << body;
    EXPECT_EQ(member(body, {"onboarding", "connect", "netmask"}), "\"255.255.255.0\"") << body;
    EXPECT_EQ(member(body, {"onboarding", "connect", "gateway"}), "\"192.168.1.1\"") << body;
}

// With the context and module 1 at level 4, the PPPoE and APN passwords, the access point key
// and the recorder's ciphertext reach the device but never the log.
TEST_F(IpcNetworkPeerTest, SecretsNeverLogged) {
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc(peer_.port(), false);
    ipc.client->GetComm()->SetLogLevel(4);
    login(ipc);
    KXWPppoeConfig_s pppoe{};
    std::strcpy(pppoe.username, "dialer");
    std::strcpy(pppoe.password, "PPPOE-PASS-81");
    pppoe.mtu = 1480;
    KXWLteApn_s apn{};
    std::strcpy(apn.apn, "internet");
    std::strcpy(apn.username, "apn-user");
    std::strcpy(apn.password, "APN-PASS-82");
    // All four requests are submitted before the first wait. A braced list is evaluated from left
    // to right, so the ids stand in the order of sending. The netmask of -256 is 0xFFFFFF00 as a
    // signed 32-bit number.
    const int ids[] = {
        ipc.client->SetWanPppoe(&pppoe, &ipc.queue, KXWDirectRoute()),
        ipc.client->SetLteApn(&apn, &ipc.queue, KXWDirectRoute()),
        ipc.client->SetDefaultApKey("AP-KEY-83", &ipc.queue, KXWDirectRoute()),
        ipc.client->ChmSetDeviceInfo("cam", 2, 80, "uuid-2", 0x0A000002, -256, 0x0A0000FE,
                                     "CIPHER-84", &ipc.queue, KXWDirectRoute()),
    };
    std::string seen;
    for (int id : ids) {
        ASSERT_GE(id, 0);
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
        // The bodies are gathered into one text, so each secret may be found in whichever request
        // carried it.
        seen += peer_.requests().back().second;
    }
    // This shows that request text does reach the log, without which the missing secrets below
    // would prove nothing.
    EXPECT_TRUE(log.contains("lte_manager")) << log.text();
    for (const char* secret : {"PPPOE-PASS-81", "APN-PASS-82", "AP-KEY-83", "CIPHER-84"}) {
        EXPECT_NE(seen.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}

}  // namespace
