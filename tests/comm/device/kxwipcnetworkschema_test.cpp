/*
 * Checks the names that the network-side readers and builders use against the device schema, and
 * checks that secrets stay out of the log. One static table of module, section and key names feeds
 * the path test, which looks each row up in the schema. The list test looks at group flags
 * instead: whether a section repeats and whether its instances carry names. The secrecy test
 * drives a client through setters and one reply, then searches the captured log. The first two
 * tests only read the shared schema, while the last changes the log settings and needs its capture
 * in place before the first request is built.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::deviceSchema;
using ipctest::IpcClient;

// Holds borrowed pointers and owns nothing. The rows are filled from string literals, so they stay
// valid as long as the program runs.
struct Path {
    const char* module;
    const char* section;  // null: a top-level key
    // Null in the rows of ListSections, which stand for a whole section. EveryPathResolves hands
    // the key straight to the schema lookup, so rows of paths() need it set.
    const char* key;
};

// Every module, section and key the network, onboarding, LTE, channel management and
// multi-sensor readers and builders name.
const std::vector<Path>& paths() {
    // The lambda is invoked at the end of this statement, so the table is built once, on the first
    // call. Later calls return a reference to the same vector.
    static const std::vector<Path> all = [] {
        std::vector<Path> p;
        // Appends one row per name, all with the same module and section. The first call below
        // gives four rows, from network/lan/ip_mode to network/lan/netmask. Copying the bare
        // pointers out of the initializer list is fine because they point at literals that outlive
        // it.
        auto keys = [&p](const char* module, const char* section,
                         std::initializer_list<const char*> names) {
            for (const char* name : names) {
                p.push_back({module, section, name});
            }
        };
        keys("network", "lan", {"ip_mode", "macaddr", "ipaddr", "netmask"});
        // Both status sections share these sixteen keys, which makes 32 rows. The two keys that
        // belong to wan_status alone are added after the loop.
        for (const char* s : {"lan_status", "wan_status"}) {
            keys("network", s,
                 {"error_code", "down_speed", "up_speed", "proto", "link_status",
                  "pppoe_link_status", "mac", "ipaddr", "netmask", "gateway", "pri_dns", "snd_dns",
                  "up_time", "phy_status", "pppoe_ipv4", "ifname"});
        }
        keys("network", "wan_status", {"master_networkcard", "type"});
        // A null section makes these top-level keys of the module, so they take the GetEntryByName
        // branch of the path test.
        keys("network", nullptr,
             {"link_type", "internetd_status", "ssid", "rssi", "ipv4", "result",
              "apply_bond_network", "apply_multi_lans"});
        // Here the section is the four-letter text "null", a real section name, and not the null
        // pointer of the call above. These keys are looked up as subkeys.
        keys("network", "null", {"get_dhcp_ip", "release_static_ip"});
        keys("network", "change_wan_status", {"proto", "operate"});
        keys("protocol", "pppoe",
             {"ip_mode", "password", "username", "demand_idle", "manual_idle", "dial_mode",
              "dns_mode", "proto", "wan_type", "mtu", "conn_mode"});
        keys("protocol", "static",
             {"pri_dns", "snd_dns", "ipaddr", "fac_ipaddr", "gateway", "netmask", "proto",
              "wan_type", "mtu", "ifname"});
        keys("protocol", "dhcp",
             {"dns_mode", "enable_broadcast", "hostname", "proto", "wan_type", "mtu", "ifname"});
        keys("protocol", "wan",
             {"proto", "wan_type", "wan_rate", "fac_macaddr", "macaddr", "type", "ifname"});
        keys("protocol", "bond", {"wan_type", "master_networkcard"});
        for (const char* s : {"static_bond", "static_lan"}) {
            keys("protocol", s, {"ipaddr", "netmask", "mtu", "gateway", "pri_dns", "snd_dns"});
        }
        keys("protocol", "static_lan", {"ifname"});
        keys("protocol", "dhcp_bond", {"mtu"});
        keys("protocol", "dhcp_lan", {"ifname", "mtu"});
        keys("protocol", "lan", {"wan_type", "ifname"});
        keys("power", nullptr, {"pse_input_protocol", "pse_input_voltage"});
        // Four sections with nine keys each, 36 rows. A key added here has to exist in all four
        // sections of the schema, or the path test fails for the ones without it.
        for (const char* s : {"wlan_motor_scan_2g", "wlan_motor_scan_5g", "wlan_fresh_scanlist_2g",
                              "wlan_fresh_scanlist_5g"}) {
            keys("wireless", s,
                 {"ssid", "bssid", "encryption", "rssi", "snr", "noise", "tdma_enable", "signal",
                  "device_name"});
        }
        keys("wireless", "motor_search_result_5g", {"monitor_search_res"});
        keys("wireless", "motor_search_result_2g", {"monitor_search_res"});
        keys("wireless", "wlan_wds_5g", {"ssid", "bssid"});
        keys("wireless", "wlan_wds_2g", {"ssid"});
        keys("wireless", "wlan_wds_5g_status",
             {"connect_status", "signal", "noise", "ccq", "tx_rate", "rx_rate", "ack_number",
              "conn_time"});
        // The 2g status section calls its state "status" where the 5g one says "connect_status";
        // the other seven keys are the same. The two calls therefore cannot be folded into one
        // loop.
        keys("wireless", "wlan_wds_2g_status",
             {"status", "signal", "noise", "ccq", "tx_rate", "rx_rate", "ack_number", "conn_time"});
        keys("wireless", "wlan_host_2g", {"enable", "ssid", "encryption", "key"});
        keys("wireless", "wlan_bs", {"bs_enable", "wifi_enable", "ssid", "encryption", "key"});
        keys("wlan", "default_ap", {"ssid", "status", "key"});
        keys("wlan", "set_ap_status", {"status"});
        for (const char* s : {"module_spec", "new_module_spec"}) {
            keys("function", s, {"wlan_bs", "wireless5g_mode", "wireless5g_4_mode"});
        }
        keys("onboarding", nullptr, {"connect_time", "support_ap", "mac"});
        keys("onboarding", "ap_list", {"ssid", "auth", "encryption", "rssi", "bssid"});
        keys("onboarding", "connect",
             {"ssid", "password", "bssid", "ipaddr", "gateway", "netmask", "auth", "encryption"});
        keys("cloud_status", "client_info",
             {"disconnect_reason", "connect_status", "fw_download_status", "reconnect_time",
              "fw_download_progress", "fw_verify_status"});
        keys("cloud_status", "plugin_download_info",
             {"disconnect_reason", "connect_status", "plugin_download_status", "reconnect_time",
              "plugin_download_progress", "plugin_verify_status"});
        keys("client_info", "client", {"connect_type", "ip", "model"});
        keys("client_info", nullptr, {"client_num"});
        keys("lte_manager", "apn", {"apn", "authentication", "username", "password"});
        keys("lte_capability", "capability",
             {"nat_support", "roaming_support", "netdet_support", "debugger_support",
              "internet_wired_support"});
        keys("lte_manager", "info_4g",
             {"isp", "sim_status", "network_mode", "signal_info", "snr", "rsrq", "rsrp", "band",
              "rx_traffic", "tx_traffic", "rx_speed", "tx_speed", "lac", "ci"});
        keys("lte_manager", "info_base", {"vender", "product", "version", "imei", "imsi"});
        keys("lte_manager", "info_internet",
             {"ip", "first_dns", "second_dns", "net_status", "ppp_status"});
        keys("chm", "result", {"chn_id", "error_code", "uuid", "ip", "ifidx"});
        keys("chm", "adding_list", {"status", "error_code", "id", "ip"});
        keys("chm", "added_dev",
             {"id", "ip", "port", "mac", "vender", "online", "passwd_strength", "connect_prot",
              "name", "preview_policy", "manufacturers"});
        keys("chm", "added_list",
             {"id",     "auth_result",     "conn_status", "capability",    "vender",   "ifidx",
              "online", "add_by_url",      "name",        "alias",         "username", "ciphertext",
              "ip",     "passwd_strength", "rtsp_prot",   "manufacturers", "port",     "uuid",
              "mac",    "connect_prot",    "qrcode"});
        keys("chm", "probe_list",
             {"vender", "ifidx", "new_device", "factory_default", "status", "port", "ip", "uuid",
              "name", "connect_prot", "mac"});
        keys("chm", nullptr, {"added_count", "remote_enable"});
        keys("chm", "fw_list", {"id", "model", "hardware_version", "firmware_version"});
        keys("chm", "chn_info",
             {"capability",
              "id",
              "ip",
              "fps",
              "port",
              "vender",
              "online",
              "record",
              "stream",
              "netmask",
              "gateway",
              "wan_type",
              "motion_det",
              "resolution",
              "passwd_strength",
              "mac",
              "preview_policy",
              "connect_prot",
              "manufacturers",
              "name",
              "rate",
              "qrcode",
              "uuid",
              "ciphertext",
              "conn_status",
              "type"});
        keys("chm", "chm_set_device_info",
             {"id", "name", "port", "uuid", "ip", "netmask", "gateway", "ciphertext"});
        // These numbered names are looked up as sections in their own right, separate from the
        // "chn_info" list section above, so each has to be in the schema under its full name.
        for (const char* s : {"chn_info_1", "chn_info_2", "chn_info_3", "chn_info_4"}) {
            keys("chm", s, {"name"});
        }
        keys("multi_sensor", "capability", {"sensor_num", "linkage_support_type"});
        keys("multi_sensor", "common_module_spec", {"app_version", "ptz", "lte"});
        keys("multi_sensor", "chn_info", {"sensor_id", "sensor_type", "app_version", "lte"});
        return p;
    }();
    return all;
}

// Every path resolves in the device schema as built.
TEST(IpcNetworkSchema, EveryPathResolves) {
    const CommConfig& schema = deviceSchema();
    for (const Path& p : paths()) {
        // The schema has separate lookups for top-level keys and for keys inside a section, and
        // the null section picks between them.
        const CommEntry* entry = p.section == nullptr
                                     ? schema.GetEntryByName(p.key, p.module)
                                     : schema.GetSubkeyByName(p.key, p.section, p.module);
        // EXPECT lets the loop go on after a failure, so one run reports every path that does not
        // resolve. The section is printed as "-" when null, because streaming a null character
        // pointer is undefined.
        EXPECT_NE(entry, nullptr) << p.module << " " << (p.section ? p.section : "-") << " "
                                  << p.key;
    }
}

// The list sections the readers walk by instance are lists in the schema; the recorder's
// channel list names its instances.
TEST(IpcNetworkSchema, ListSections) {
    const CommConfig& schema = deviceSchema();
    const Path lists[] = {
        {"onboarding", "ap_list", nullptr},
        {"wireless", "wlan_motor_scan_2g", nullptr},
        {"wireless", "wlan_fresh_scanlist_5g", nullptr},
        {"client_info", "client", nullptr},
        {"chm", "added_dev", nullptr},
        {"chm", "added_list", nullptr},
        {"chm", "probe_list", nullptr},
        {"chm", "adding_list", nullptr},
        {"chm", "fw_list", nullptr},
        {"chm", "chn_info", nullptr},
        {"multi_sensor", "chn_info", nullptr},
    };
    for (const Path& p : lists) {
        // Two steps: the module name gives an index, and the section is then looked up within that
        // module. The module is needed because "chn_info" occurs under both "chm" and
        // "multi_sensor".
        const int comm = schema.GetCommIndex(p.module);
        const CommGroup* group = schema.GetGroup(comm, schema.GetGroupIndex(p.section, comm));
        // ASSERT ends the test here, since the next two checks dereference the group.
        ASSERT_NE(group, nullptr) << p.module << " " << p.section;
        EXPECT_NE(group->iArray, 0) << p.module << " " << p.section;
        // Compares two truth values, so it works in both directions: chm/chn_info must name its
        // instances, and the other ten rows must not. The module is compared as well because
        // multi_sensor has a section of the same name.
        EXPECT_EQ(group->iNamedInstances != 0,
                  std::strcmp(p.module, "chm") == 0 && std::strcmp(p.section, "chn_info") == 0)
            << p.section;
    }
}

// Wi-Fi, PPPoE and APN passwords, access point keys and the recorder's ciphertext never reach
// the log at its most detailed level while requests are built and replies read.
TEST(IpcNetworkSchema, SecretsNeverLogged) {
    // Declared before the client so that the capture is already running when the first line is
    // written. A secret logged earlier would go unseen.
    testenv::LogCapture log;
    // The log has to be opened up for this test to mean anything: with lines suppressed, a missing
    // secret would prove nothing. The client's comm object has a level of its own, raised
    // separately below.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc;
    ipc.client->GetComm()->SetLogLevel(4);
    KXWCOMMHLIPC& c = *ipc.client;
    KXWPppoeConfig_s pppoe{};
    std::strcpy(pppoe.username, "dialer");
    // Each secret has its own number, so a hit in the log tells which call wrote it. User names
    // and the SSID are not secrets here and are not searched for.
    std::strcpy(pppoe.password, "PPPOE-SECRET-1");
    pppoe.mtu = 1400;
    KXWLteApn_s apn{};
    std::strcpy(apn.apn, "internet");
    std::strcpy(apn.username, "apn-user");
    std::strcpy(apn.password, "APN-SECRET-2");
    KXWOnboardingConnect_s connect{};
    std::strcpy(connect.ssid, "home");
    std::strcpy(connect.password, "WIFI-SECRET-3");
    // The five setters run in the order written, and each gives a comm id. In the last call, -256
    // is the signed form of the 32-bit pattern 0xFFFFFF00, that is, 24 leading one bits.
    const int ids[] = {
        c.SetWanPppoe(&pppoe, &ipc.queue, KXWDirectRoute()),
        c.SetLteApn(&apn, &ipc.queue, KXWDirectRoute()),
        c.Connect(&connect, &ipc.queue, KXWDirectRoute()),
        c.SetDefaultApKey("APKEY-SECRET-4", &ipc.queue, KXWDirectRoute()),
        c.ChmSetDeviceInfo("cam", 1, 80, "u", 0x0A000001, -256, 0x0A0000FE, "CIPHER-SECRET-5",
                           &ipc.queue, KXWDirectRoute()),
    };
    for (int id : ids) {
        ASSERT_GE(id, 0);
        // Building the request text runs the code that handles the secret values, so the lines it
        // logs are covered too. The ASSERT above keeps a refused request from being built.
        EXPECT_FALSE(IpcClient::build(c.GetComm(), id).empty());
    }
    // A value refused by its rule is logged with the secret masked.
    EXPECT_LT(c.SetDefaultApKey("KEY-7", &ipc.queue, KXWDirectRoute()), 0);
    // Sends a get, files a made-up reply under its id and returns that id. The secret now comes in
    // from the device side, which covers the logging of the reader as well as that of the
    // builders.
    const int reply = [&] {
        const int id =
            c.SendRequest(KXWIPC_KIND_GET, "wlan_host_2g", 5000, "wireless", &ipc.queue, -1,
                          KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(ipc.reply(id, R"({"error_code":0,"wireless":{"wlan_host_2g":{
                                      "ssid":"h","key":"HOSTKEY-SECRET-6"}}})"),
                  0);
        return id;
    }();
    KXWWlanHost_s host{};
    KXWWlanBs_s bs{};
    // The reply holds only "wlan_host_2g" and nothing for the other record, yet the call has to
    // return 0.
    EXPECT_EQ(c.OnGetWlanHostAndBs(reply, &bs, &host), 0);
    // Shows that the key did reach the caller, so its absence from the log cannot be put down to a
    // reply that was never read.
    EXPECT_STREQ(host.key, "HOSTKEY-SECRET-6");
    // Guards against an empty capture, with which all the checks below would pass. The section
    // name has to be in the log even though its key value must not be.
    EXPECT_TRUE(log.contains("default_ap")) << log.text();
    for (const char* secret : {"PPPOE-SECRET-1", "APN-SECRET-2", "WIFI-SECRET-3", "APKEY-SECRET-4",
                               "CIPHER-SECRET-5", "KEY-7", "HOSTKEY-SECRET-6"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}

}  // namespace
