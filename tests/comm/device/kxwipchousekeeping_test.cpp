/*
 * Pins down the JSON that the client's housekeeping calls build, such as log download, firmware,
 * LTE, battery and diagnosis requests. Each table row pairs a lambda that makes one client call
 * with a time-out and the expected JSON, and ipcgolden::run works through the table. The route
 * handed to the lambda can change a section name, so a row may carry more than one JSON text. Two
 * further tests cover bad arguments: an over-long diagnosis id is dropped from a request that
 * still goes out, while a refused call queues nothing yet uses up an id.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

using R = KXWIPCRoute_s;

// A get of one section of a module: the builder, its time-out and the JSON.
#define GET_CASE(name, call, timeout, module, section)                                 \
    Case{name, [](IpcClient& c, R r) { return c.client->call(&c.queue, r); }, timeout, \
         R"({"method":"get",")" module R"(":{"name":[")" section R"("]}})"}            \
        .sends(section)

// GET_CASE fits only calls that take just the queue and the route. It pastes module and section
// between raw strings, so both must be string literals. List sections such as upload_strategy and
// added_dev need a written-out row, because they are asked under "table" and not "name".
TEST(IpcHousekeepingRequests, GoldenRequestsOnEveryRoute) {
    // FirmwareUpgrade(1) picks firmware_local_upgrade and 2 picks firmware_upgrade, both with type
    // "0". GetClientList leaves start_index out for -1 but sends "0" for 0, which is a real start.
    // A nullptr in place of the JSON expects a refusal. The sends text records the name the
    // builder chose: for auto reboot it stays chn2_reboot although the direct JSON asks for
    // chn3_reboot.
    const Case cases[] = {
        Case{"download logs",
             [](IpcClient& c, R r) {
                 // Both times are above the 32-bit signed limit of 2147483647, so narrowing them
                 // in the builder would change the digits and fail the row. They go out as quoted
                 // decimal text.
                 return c.client->DownloadLogs(1700000000123LL, 1800000000456LL, 2, &c.queue, r);
             },
             5000,
             R"({"method":"do","system":{"download_logs":{"start_time":"1700000000123",
             "end_time":"1800000000456","type":"2"}}})"}
            .sends("download_logs ( start_time end_time type )"),
        Case{"local firmware upgrade",
             [](IpcClient& c, R r) { return c.client->FirmwareUpgrade(1, &c.queue, r); }, 15000,
             R"({"method":"do","system":{"firmware_local_upgrade":{"type":"0"}}})"}
            .sends("firmware_local_upgrade ( type )"),
        Case{"firmware upgrade (any other value)",
             [](IpcClient& c, R r) { return c.client->FirmwareUpgrade(2, &c.queue, r); }, 15000,
             R"({"method":"do","system":{"firmware_upgrade":{"type":"0"}}})"}
            .sends("firmware_upgrade ( type )"),
        Case{"auto reboot of channel 2",
             [](IpcClient& c, R r) { return c.client->GetAutoReboot(2, &c.queue, r); }, 15000,
             R"({"method":"get","system_auto_reboot":{"name":["chn2_reboot"]}})",
             // The direct route names the section for its own channel.
             R"({"method":"get","system_auto_reboot":{"name":["chn3_reboot"]}})"}
            .sends("chn2_reboot"),
        {"auto reboot of channel -1",
         [](IpcClient& c, R r) { return c.client->GetAutoReboot(-1, &c.queue, r); }, 15000,
         nullptr},
        // Channel 0 is asked as it stands: the module declares no such section, so the
        // descriptor fails wherever the name is kept, and the direct route renames it onto its
        // own channel.
        Case{"auto reboot of channel 0 (not declared)",
             [](IpcClient& c, R r) { return c.client->GetAutoReboot(0, &c.queue, r); }, 15000,
             ipcgolden::kRefused,
             R"({"method":"get","system_auto_reboot":{"name":["chn3_reboot"]}})",
             ipcgolden::kRefused}
            .sends("chn0_reboot"),
        GET_CASE("clock", GetClockStatus, 15000, "system", "clock_status"),
        Case{"clock with NTP",
             [](IpcClient& c, R r) { return c.client->GetClockStatusWithNtp(&c.queue, r); }, 15000,
             R"({"method":"get","system":{"name":["clock_status","basic","ntp"]}})"}
            .sends("clock_status basic ntp"),
        GET_CASE("cloud firmware", GetCloudFirmwareVersion, 15000, "cloud_status", "check_fw_ver"),
        GET_CASE("cloud plug-ins", GetCloudPluginsVersion, 15000, "cloud_status",
                 "check_plugins_ver"),
        GET_CASE("cloud client", GetCloudClientInfo, 15000, "cloud_status", "client_info"),
        Case{"cloud upgrade info",
             [](IpcClient& c, R r) { return c.client->GetCloudUpgradeInfo(&c.queue, r); }, 15000,
             R"({"method":"get","cloud_config":{"name":["upgrade_info","new_firmware"]}})"}
            .sends("upgrade_info new_firmware"),
        // A list section: asked as a table.
        Case{"upload strategy",
             [](IpcClient& c, R r) { return c.client->GetCloudUploadStrategy(&c.queue, r); }, 15000,
             R"({"method":"get","cloud_storage":{"table":["upload_strategy"]}})"}
            .sends("upload_strategy"),
        Case{"AP password status",
             [](IpcClient& c, R r) { return c.client->GetApPwdStatus(&c.queue, r); }, 5000,
             R"({"method":"do","wlan":{"get_ap_pwd_status":{}}})"}
            .sends("get_ap_pwd_status"),
        GET_CASE("default AP", GetDefaultAp, 15000, "wlan", "default_ap"),
        Case{"internet daemon",
             [](IpcClient& c, R r) { return c.client->GetInternetdStatus(&c.queue, r); }, 15000,
             R"({"method":"do","network":{"get_internetd_status":"null"}})"}
            .sends("null ( get_internetd_status )"),
        GET_CASE("LAN status", GetLanStatus, 5000, "network", "lan_status"),
        GET_CASE("loopback", GetLoopback, 5000, "network", "loopback"),
        GET_CASE("LTE APN", GetLteApn, 15000, "lte_manager", "apn"),
        GET_CASE("LTE base", GetLteInfoBase, 15000, "lte_manager", "info_base"),
        GET_CASE("LTE data", GetLteInfoData, 15000, "lte_manager", "info_data"),
        GET_CASE("LTE 4G", GetLteInfo4g, 15000, "lte_manager", "info_4g"),
        GET_CASE("LTE internet", GetLteInfoInternet, 15000, "lte_manager", "info_internet"),
        Case{"LTE internet and 4G",
             [](IpcClient& c, R r) { return c.client->GetLteInternetAnd4gInfo(&c.queue, r); },
             15000, R"({"method":"get","lte_manager":{"name":["info_internet","info_4g"]}})"}
            .sends("info_internet info_4g"),
        Case{"battery", [](IpcClient& c, R r) { return c.client->GetBatteryInfo(&c.queue, r); },
             15000, R"({"method":"do","power":{"get_battery_info":"null"}})"}
            .sends("null ( get_battery_info )"),
        Case{"normal input",
             [](IpcClient& c, R r) { return c.client->GetNormalInput(&c.queue, r); }, 15000,
             R"({"method":"do","power":{"get_normal_input":"null"}})"}
            .sends("null ( get_normal_input )"),
        Case{"normal output",
             [](IpcClient& c, R r) { return c.client->GetNormalOutput(&c.queue, r); }, 15000,
             R"({"method":"do","power":{"get_normal_output":"null"}})"}
            .sends("null ( get_normal_output )"),
        Case{"clients without a start",
             [](IpcClient& c, R r) { return c.client->GetClientList(10, -1, &c.queue, r); }, 15000,
             R"({"method":"do","client_info":{"get_client":{"max_num":"10"}}})"}
            .sends("get_client ( max_num )"),
        Case{"clients from 0",
             [](IpcClient& c, R r) { return c.client->GetClientList(10, 0, &c.queue, r); }, 15000,
             R"({"method":"do","client_info":{"get_client":{"max_num":"10","start_index":"0"}}})"}
            .sends("get_client ( max_num start_index )"),
        Case{"client count", [](IpcClient& c, R r) { return c.client->GetClientNum(&c.queue, r); },
             15000, R"({"method":"do","client_info":{"get_client_num":"null"}})"}
            .sends("get_client_num"),
        Case{"added cameras (a list section)",
             [](IpcClient& c, R r) { return c.client->GetAddedDev(&c.queue, r); }, 5000,
             R"({"method":"get","chm":{"table":["added_dev"]}})"}
            .sends("added_dev"),
        Case{"free address",
             [](IpcClient& c, R r) { return c.client->GetNoConflictIp(&c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_get_noconflict_ip":""}})"}
            .sends("chm_get_noconflict_ip"),
        Case{"diagnosis result",
             [](IpcClient& c, R r) {
                 // The call takes the type first and the id second: "network" must land under type
                 // and "d-42" under diagnosis_id. Both are strings, so the compiler would not
                 // notice a swap.
                 return c.client->GetDiagnosisResult("network", "d-42", &c.queue, r);
             },
             15000,
             R"({"method":"do","diagnose":{"get_diagnosis_result":{"diagnosis_id":"d-42",
             "type":"network"}}})"}
            .sends("get_diagnosis_result"),
        {"diagnosis result, null type",
         [](IpcClient& c, R r) { return c.client->GetDiagnosisResult(nullptr, "d", &c.queue, r); },
         15000, nullptr},
        Case{"diagnosis status",
             [](IpcClient& c, R r) { return c.client->GetDiagnosisStatus("d-42", &c.queue, r); },
             15000,
             R"({"method":"do","diagnose":{"get_diagnosis_status":{"diagnosis_id":"d-42"}}})"}
            .sends("get_diagnosis_status ( diagnosis_id )"),
        Case{"last diagnosis",
             [](IpcClient& c, R r) { return c.client->GetLastDiagnosisTime(&c.queue, r); }, 15000,
             R"({"method":"do","diagnose":{"get_last_diagnosis_time":""}})"}
            .sends("get_last_diagnosis_time"),
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

// The diagnosis reads do not check their values: a value the schema refuses is left out and
// the request still goes out with the rest.
TEST(IpcHousekeepingRequests, RefusedDiagnosisValuesAreLeftOut) {
    // 300 characters is more than the schema accepts for diagnosis_id, while the four of "d-42"
    // pass in the table above.
    const std::string longId(300, 'd');
    // The lambdas capture longId by copy, so each owns the text that c_str() points into during
    // the call.
    const Case cases[] = {
        Case{"result with an id beyond the rule",
             [longId](IpcClient& c, R r) {
                 // The type is good and stays, so the object shrinks to {"type":"network"}. A null
                 // type is treated differently: it makes the whole call fail.
                 return c.client->GetDiagnosisResult("network", longId.c_str(), &c.queue, r);
             },
             15000, R"({"method":"do","diagnose":{"get_diagnosis_result":{"type":"network"}}})"}
            .sends("get_diagnosis_result"),
        Case{"status with an id beyond the rule",
             [longId](IpcClient& c, R r) {
                 // The id is the only value here, so dropping it leaves an empty object and the
                 // action is still sent. The sends text goes on listing diagnosis_id, so it does
                 // not show which values got through.
                 return c.client->GetDiagnosisStatus(longId.c_str(), &c.queue, r);
             },
             15000, R"({"method":"do","diagnose":{"get_diagnosis_status":{}}})"}
            .sends("get_diagnosis_status ( diagnosis_id )"),
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

// A refused query still took its comm id: the next request gets a later one.
TEST(IpcHousekeepingRequests, RefusalsConsumeTheirCommId) {
    // The entries take only the client and fix the direct route themselves, so the loop can treat
    // them alike. A new entry must be a call that returns -1 and queues nothing.
    const std::function<int(IpcClient&)> refusals[] = {
        [](IpcClient& c) { return c.client->GetAutoReboot(-1, &c.queue, KXWDirectRoute()); },
        [](IpcClient& c) {
            return c.client->GetDiagnosisResult(nullptr, "d", &c.queue, KXWDirectRoute());
        },
    };
    for (const auto& refuse : refusals) {
        // A new client for each refusal keeps the queue count and the ids free of what the
        // previous round did.
        IpcClient ipc;
        const int first = ipc.client->GetClockStatus(&ipc.queue, KXWDirectRoute());
        // A failed first request would leave no id to measure from, so the test stops here and
        // skips the remaining refusals too.
        ASSERT_GE(first, 0);
        EXPECT_EQ(refuse(ipc), -1);
        // The one entry is the first clock request; the refused call added none.
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 1);
        const int next = ipc.client->GetClockStatus(&ipc.queue, KXWDirectRoute());
        // If first is 7 and the refusal took no id, next would be 8, and 8 > 8 fails. With 8 used
        // up by the refusal, next is at least 9 and passes. Larger steps between ids are allowed.
        EXPECT_GT(next, first + 1);
    }
}

}  // namespace
