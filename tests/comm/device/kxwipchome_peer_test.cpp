/*
 * Drives the IPC client over a real port against a peer device and checks both directions of the
 * traffic. A reply text is written to a file first and its path goes to the base fixture, so the
 * answers are in place before a test logs in. Each test then logs in, sends one request, waits for
 * the result under the id the call returned, and compares the body the peer last received with
 * what was meant. Values from an answer are read last, through the same id.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;
using ipctest::member;

// What the device answers: a solar controller's status, its readings as texts.
std::string solarReplies() {
    const std::string path = testenv::makeTempDir("homereplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"device_info":{"sc_device_status":{"status":"2","battery_vol":"13.25",
        "battery_cur":"1.5","panel_vol":"18.0","panel_cur":"2.25","load_output":"0.75",
        "env_temp":"-4.5","battery_status":"1","battery_temp":["21","22","23","24"],
        "battery_insert_status":["1","1","0"],"battery_illegal_status":["0","0","0"],
        "battery_overrun_status":["0","1","0"]}}})",
               file);
    // Closing flushes the buffered text, so the file is complete before its path is handed to
    // anyone.
    std::fclose(file);
    return path;
}

// LTE and solar controller requests against the python device.
class IpcHomePeerTest : public devicepeer::DevicePeerTest {
protected:
    IpcHomePeerTest() : DevicePeerTest(solarReplies()) {}
};

// The access point and the data switches arrive in one request; with the context and module 1
// at level 4 the log shows the request but never the access point's password.
TEST_F(IpcHomePeerTest, LteApnAndDataArriveWithoutThePasswordInTheLog) {
    // The capture has to exist before the login and the request, or the lines written by them
    // would be missed.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc(peer_.port(), false);
    ipc.client->GetComm()->SetLogLevel(4);
    login(ipc);
    KXWLteApn_s apn{};
    std::strcpy(apn.apn, "internet");
    apn.authentication = 3;
    std::strcpy(apn.username, "apn-user");
    std::strcpy(apn.password, "APN-PASS-91");
    const KXWLteDataInfo_s data = {1, 0, 0, 1, 0, 1, 1};
    const int id = ipc.client->SetLteApnAndData(&apn, &data, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"method"}), "\"set\"") << body;
    EXPECT_EQ(member(body, {"lte_manager", "apn", "apn"}), "\"internet\"") << body;
    EXPECT_EQ(member(body, {"lte_manager", "apn", "authentication"}), "\"3\"") << body;
    // The password must reach the device whole; only the log may not show it.
    EXPECT_EQ(member(body, {"lte_manager", "apn", "password"}), "\"APN-PASS-91\"") << body;
    EXPECT_EQ(member(body, {"lte_manager", "info_data", "data_switch"}), "\"on\"") << body;
    EXPECT_EQ(member(body, {"lte_manager", "info_data", "nat_switch"}), "\"on\"") << body;
    EXPECT_EQ(member(body, {"lte_manager", "info_data", "internet_wired_enable"}), "") << body;
    // Without this check an empty log would pass the password check below.
    EXPECT_TRUE(log.contains("lte_manager")) << log.text();
    EXPECT_FALSE(log.contains("APN-PASS-91")) << log.text();
}

// The status is asked as a get of "sc_device_status" and read back from the device's answer.
TEST_F(IpcHomePeerTest, SolarControllerStatusReadBack) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const int id = ipc.client->GetScDeviceStatus(&ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    EXPECT_TRUE(commtest::sameJson(
        lastBody(), R"({"method":"get","device_info":{"name":["sc_device_status"]}})"))
        << lastBody();
    KXWScDeviceStatus_s status{};
    // Reading needs the id of the finished request, so it comes after waitResult; "-4.5" then
    // arrives as the float -4.5 and "23" in battery_temp as the integer 23.
    EXPECT_EQ(ipc.client->OnGetScDeviceStatus(&status, id), 0);
    EXPECT_EQ(status.status, 2);
    EXPECT_FLOAT_EQ(status.battery_vol, 13.25f);
    EXPECT_FLOAT_EQ(status.panel_cur, 2.25f);
    EXPECT_FLOAT_EQ(status.env_temp, -4.5f);
    EXPECT_EQ(status.battery_temp[0], 21);
    EXPECT_EQ(status.battery_temp[2], 23);
    EXPECT_EQ(status.battery_insert_status[2], 0);
    EXPECT_EQ(status.battery_overrun_status[1], 1);
}

}  // namespace
