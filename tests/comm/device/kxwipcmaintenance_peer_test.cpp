/*
 * Runs maintenance requests over a live connection to a scripted device and checks both ends of
 * the exchange. Each test prepares a session first, either with login or with a token and
 * logged-in flag for the relay, then submits a request and keeps the returned comm id. It waits
 * for the result under that id before it looks at the last request the peer recorded or reads the
 * answer through the client. The body is compared as the device receives it, bare, inside the
 * recorder's "forward", or inside the relay's "passthrough". The last test reads the captured log
 * instead.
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
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The device's clock, answered to every request that names module "system".
std::string clockReplies() {
    const std::string path = testenv::makeTempDir("maintreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"system":{"clock_status":{"seconds_from_1970":"1700000123"}}})", file);
    // Closing flushes the buffered text, so the replies are complete on disk before the path is
    // handed on.
    std::fclose(file);
    return path;
}

// Maintenance requests against the python device, recorder and relay.
class IpcMaintenancePeerTest : public devicepeer::DevicePeerTest {
protected:
    // The file is written while the base's argument is evaluated, so it exists before
    // DevicePeerTest starts its own construction.
    IpcMaintenancePeerTest() : DevicePeerTest(clockReplies()) {}
};

TEST_F(IpcMaintenancePeerTest, RequestsReachTheDeviceAndRepliesAreRead) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    // A reboot goes straight to the device.
    const int reboot = ipc.client->Reboot(&ipc.queue, channelRoute(-1, 0));
    // A negative value is a refusal and not a comm id, so the test stops here instead of waiting
    // for an answer to it.
    ASSERT_GE(reboot, 0);
    EXPECT_EQ(waitResult(ipc, reboot).iParam1, 0);
    EXPECT_EQ(peer_.requests().back().first, "/stok=stok1/ds");
    EXPECT_TRUE(
        sameJson(peer_.requests().back().second, R"({"method":"do","system":{"reboot":"null"}})"))
        << peer_.requests().back().second;

    // A password change for channel 3 travels inside the recorder's "forward".
    const int change =
        ipc.client->SetPassword("admin", "newpass1", "c1ph3r", &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(change, 0);
    EXPECT_EQ(waitResult(ipc, change).iParam1, 0);
    EXPECT_TRUE(sameJson(peer_.requests().back().second,
                         R"({"method":"forward","destination":"ipc","channel":"3",
                             "content":{"method":"do","set_password":{"username":"admin",
                             "password":"newpass1","ciphertext":"c1ph3r"}}})"))
        << peer_.requests().back().second;

    // The clock, read from the device's answer, directly and through the recorder.
    for (const KXWIPCRoute_s& route : {channelRoute(-1, 0), channelRoute(3, 1)}) {
        SCOPED_TRACE(route.iViaRecorder != 0 ? "through the recorder" : "directly");
        // The comm id of -1 leaves the choice of id to SendRequest, which returns it. The nulls
        // and zeros mean that no inner method, share entries, outer id or verification code take
        // part.
        const int get =
            ipc.client->SendRequest(KXWIPC_KIND_GET, "clock_status", 5000, "system", &ipc.queue, -1,
                                    route, nullptr, nullptr, 0, nullptr, 0, nullptr);
        ASSERT_GE(get, 0);
        EXPECT_EQ(waitResult(ipc, get).iParam1, 0);
        int32_t seconds = 0;
        // The answer is looked up by the comm id, so this has to follow the wait for the same id.
        // Seconds starts at 0, so an output left unwritten fails the next check.
        EXPECT_EQ(ipc.client->OnGetClockStatus(get, &seconds), 0);
        EXPECT_EQ(seconds, 1700000123);
    }
}

TEST_F(IpcMaintenancePeerTest, ShareUpdateThroughTheRelay) {
    IpcClient ipc(peer_.port(), true);
    ipc.forward->SetToken("cloudtok");
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID("dev-7");
    KXWShareEntry_s entry{};
    std::strcpy(entry.szShareId, "share-1");
    entry.iSeqNum = 2;
    // Starting at -1 lets the later check for 0 or more prove that the call filled it in.
    int outer = -1;
    const int id =
        ipc.client->UpdateShareInfo(&entry, 1, 1, 0, &ipc.queue, channelRoute(-1, 0, 1), &outer);
    ASSERT_GE(id, 0);
    EXPECT_GE(outer, 0);
    // The relay wrapper has a comm id of its own. The result is awaited under the inner id, the
    // one the call returned.
    EXPECT_NE(outer, id);
    const KXWMsg result = waitResult(ipc, id);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    const auto request = peer_.requests().back();
    EXPECT_NE(request.first.find("vurn/devConfig/v1"), std::string::npos) << request.first;
    EXPECT_EQ(member(request.second, {"method"}), "\"passthrough\"");
    EXPECT_TRUE(sameJson(member(request.second, {"params", "param"}),
                         R"({"method":"do","device_share":{"update_share_info":[
                             {"share_id":"share-1","seq":"2","share_type":"social",
                              "mandatory":"0"}]}})"))
        << request.second;
}

// The new password, its ciphertext and the SIP password never reach the log at its most
// detailed level while they are set, sent and answered.
TEST_F(IpcMaintenancePeerTest, SecretsNeverLogged) {
    testenv::LogCapture log;
    // Detail is raised both in the log and in the client's comm object. At a lower level the
    // secrets could be missing merely because nothing was written.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc(peer_.port(), false);
    ipc.client->GetComm()->SetLogLevel(4);
    login(ipc);
    const int change = ipc.client->SetPassword("admin", "NEW-PASS-71", "CIPHER-TEXT-72", &ipc.queue,
                                               channelRoute(3, 1));
    ASSERT_GE(change, 0);
    waitResult(ipc, change);
    KXWGb28181Info_s gb{};
    gb.enabled = 1;
    std::strcpy(gb.gb28181_dev_id, "34020000001320000001");
    gb.sip_local_port = 5060;
    std::strcpy(gb.sip_server_id, "34020000002000000001");
    std::strcpy(gb.sip_server_domain, "3402000000");
    gb.sip_server_ip = 0x7F000001;
    gb.sip_server_port = 5061;
    std::strcpy(gb.sip_auth_password, "SIP-PASS-73");
    gb.sip_expire_time = 3600;
    gb.sip_keep_alive_cycle = 60;
    gb.sip_max_keep_alive_failure = 3;
    std::strcpy(gb.alarm_input_id_1, "1");
    std::strcpy(gb.gb28181_auth_id, "a");
    const int sip = ipc.client->SetGb28181Info(&gb, &ipc.queue, channelRoute(-1, 0));
    ASSERT_GE(sip, 0);
    EXPECT_EQ(waitResult(ipc, sip).iParam1, 0);
    // The password did leave for the device, so its absence from the log cannot come from an empty
    // field.
    EXPECT_NE(peer_.requests().back().second.find("SIP-PASS-73"), std::string::npos);
    // These two key names show that the requests themselves were logged, which gives the search
    // for the secrets below its meaning.
    EXPECT_TRUE(log.contains("set_password")) << log.text();
    EXPECT_TRUE(log.contains("sip_auth_password")) << log.text();
    for (const char* secret : {"NEW-PASS-71", "CIPHER-TEXT-72", "SIP-PASS-73"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}

}  // namespace
