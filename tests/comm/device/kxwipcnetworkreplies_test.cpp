/*
 * Runs GoogleTest cases that hand canned JSON replies to a KXWCOMMHLIPC client and check what its
 * readers store in records owned by the caller. A case creates an IpcClient, files a reply under a
 * module and a descriptor with fileGetReply, and passes the id it gets back to the reader under
 * test, on the same client. The small builders at the top assemble the list-shaped replies. The
 * first group of cases pins down values, defaults and results; the later table runs readers on
 * guarded records to catch writes outside them, and the last case passes null outputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;

using ipctest::q;

// One list entry as the device writes it: an object named "<section>_<n>".
std::string entry(const char* section, int n, const std::string& members) {
    // The members go in verbatim, so the caller supplies their quotes and commas. For example,
    // entry("client", 2, m) gives {"client_2":{m}}.
    return std::string("{\"") + section + "_" + std::to_string(n) + "\":{" + members + "}}";
}

// `count` list entries of the same members.
std::string list(const char* section, int count, const std::string& members) {
    // Entries are numbered from 1, and a comma goes before each one except the first so that the
    // text stays valid JSON. A count of 0 gives an empty array, not a missing key.
    std::string out = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + entry(section, i + 1, members);
    }
    return out + "]";
}

// Only the ssid depends on the index, which lets a test tell which entry landed in a slot. Numbers
// are written as quoted strings, so the readers have to convert them.
std::string accessPoint(int i) {
    return R"("ssid":"ap)" + std::to_string(i) +
           R"(","auth":"3","encryption":"2","rssi":"60","bssid":"00:11:22:33:44:55")";
}

// Differs from list() in that each entry gets its own members. The ssid index starts at 0 while
// the entry name starts at 1, so "ap_list_10" carries the ssid "ap9".
std::string accessPoints(int count) {
    std::string out = "\"ap_list\":[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + entry("ap_list", i + 1, accessPoint(i));
    }
    return out + "]";
}

// OnScan keeps the smaller of the reply's access points and the caller's maximum, and reports
// that number.
TEST(IpcNetworkReplies, ScanKeepsAtMostTheMaximum) {
    struct Row {
        int inReply;
        int maximum;
        int expected;
    };
    // The rows cover a reply longer than the maximum, one shorter, an empty list, and a negative
    // maximum. The last two still succeed with a count of 0; neither is treated as an error.
    for (const Row& row : {Row{25, 10, 10}, Row{3, 10, 3}, Row{0, 10, 0}, Row{3, -1, 0}}) {
        SCOPED_TRACE(row.inReply);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "onboarding", "ap_list", accessPoints(row.inReply));
        // One element more than the maximum is allocated and zeroed, so the last one shows whether
        // OnScan wrote too far. With a maximum of 10 there are 11 elements; with -1 there is still
        // one, which keeps data() a usable pointer rather than the null that OnScan refuses.
        std::vector<KXWApInfo_s> aps(static_cast<size_t>(row.maximum > 0 ? row.maximum : 0) + 1);
        // Starts at a value no row expects, so the rows that expect 0 pass only if OnScan really
        // writes the count.
        int32_t count = -1;
        EXPECT_EQ(ipc.client->OnScan(id, row.maximum, &count, aps.data()), 0);
        EXPECT_EQ(count, row.expected);
        if (row.expected > 0) {
            // For 25 entries and a maximum of 10 the last slot must hold "ap9", which shows that
            // the first ten are kept in reply order.
            EXPECT_STREQ(aps[static_cast<size_t>(row.expected) - 1].ssid,
                         ("ap" + std::to_string(row.expected - 1)).c_str());
            EXPECT_EQ(aps[0].auth, 3);
            // A MAC address becomes one integer with the first octet as the highest of six bytes,
            // so 00:11:22:33:44:55 reads as 0x001122334455.
            EXPECT_EQ(aps[0].bssid, 0x001122334455LL);
        }
        EXPECT_EQ(aps.back().ssid[0], '\0');
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "onboarding", "ap_list", accessPoints(1));
    KXWApInfo_s ap{};
    int32_t count = 0;
    // The reply is a good one with one access point, so the -1 comes from the null pointer alone.
    // The count and the list are both required.
    EXPECT_EQ(ipc.client->OnScan(id, 5, nullptr, &ap), -1);
    EXPECT_EQ(ipc.client->OnScan(id, 5, &count, nullptr), -1);
}

// A scan list of twelve entries read into room for five fills five and nothing beyond.
TEST(IpcNetworkReplies, WlanScanListClampsToTheCapacity) {
    IpcClient ipc;
    const std::string entry =
        R"("ssid":"n","bssid":"00:11:22:33:44:55","encryption":"1","rssi":"50","snr":"20",
           "noise":"-90","tdma_enable":"0","signal":"-40","device_name":"dev")";
    const int id = fileGetReply(ipc, "wireless", "wlan_fresh_scanlist_2g",
                                list("wlan_fresh_scanlist_2g", 12, entry));
    // Six zeroed slots for a stated capacity of five: the sixth must still be zero afterwards. The
    // signal and device name in the reply are non-zero, so a slot that was filled can be told from
    // one that was not.
    std::vector<KXWApInfo_s> aps(6);
    // The 12 is the number of entries asked for and the 5 is the room in the array; the smaller
    // one wins. The argument before the id chooses the band, and here 1 means the 2g group.
    EXPECT_EQ(ipc.client->OnGetWlanScanList(aps.data(), 12, 5, 0, 1, id), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(aps[static_cast<size_t>(i)].signal, -40) << i;
        EXPECT_STREQ(aps[static_cast<size_t>(i)].device_name, "dev");
    }
    EXPECT_EQ(aps[5].signal, 0);
    EXPECT_EQ(aps[5].ssid[0], '\0');
    // The other band's group is not in the reply.
    IpcClient other;
    const int id5 = fileGetReply(other, "wireless", "wlan_fresh_scanlist_2g",
                                 list("wlan_fresh_scanlist_2g", 1, entry));
    // The same kind of reply with the band argument at 0 looks for the 5g group and fails. Mind
    // that this flag runs the opposite way to the one of OnGetWdsStatus, where 0 is 2g and 1 is
    // 5g.
    EXPECT_EQ(other.client->OnGetWlanScanList(aps.data(), 1, 6, 0, 0, id5), -1);
}

// The hosted access point and base-station groups: 0 when any of the nine keys was read.
TEST(IpcNetworkReplies, HostAndBaseStationFailOnlyWhenNothingWasRead) {
    struct Row {
        const char* members;
        int expected;
    };
    // The rows go from both groups present, through a single key in one group, to a group that
    // exists but is empty. One key is enough for success, while the mere presence of a group is
    // not.
    const Row rows[] = {
        {R"("wlan_host_2g":{"enable":"1","ssid":"h","encryption":"1","key":"hostkey1"},
            "wlan_bs":{"bs_enable":"1","wifi_enable":"0","ssid":"b","encryption":"0",
                       "key":"bskey123"})",
         0},
        {R"("wlan_bs":{"wifi_enable":"1"})", 0},
        {R"("wlan_host_2g":{})", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "wireless", "wlan_host_2g wlan_bs", row.members);
        KXWWlanBs_s bs{};
        KXWWlanHost_s host{};
        const int result = ipc.client->OnGetWlanHostAndBs(id, &bs, &host);
        // Only the sign of a failure is compared, so the -1 in the table stands for any negative
        // result.
        if (row.expected == 0) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_LT(result, 0);
        }
    }
    // The loop's records are gone by now, so the first row is read again to check the stored
    // values. The two groups use different ssid and key texts, which would expose a reader that
    // mixed up the host and base-station records.
    IpcClient ipc;
    const int id = fileGetReply(ipc, "wireless", "wlan_host_2g wlan_bs", rows[0].members);
    KXWWlanBs_s bs{};
    KXWWlanHost_s host{};
    ASSERT_EQ(ipc.client->OnGetWlanHostAndBs(id, &bs, &host), 0);
    EXPECT_STREQ(host.key, "hostkey1");
    EXPECT_STREQ(bs.ssid, "b");
    EXPECT_EQ(bs.bs_enable, 1);
}

// The WDS status reads "connect_status", and on 2.4 GHz the group's own "status".
TEST(IpcNetworkReplies, WdsStatusOfBothBands) {
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "wireless", "wlan_wds_5g_status",
                                    R"("wlan_wds_5g_status":{"connect_status":"2","signal":"-50",
                                "noise":"-90","ccq":"80","tx_rate":"300","rx_rate":"200",
                                "conn_time":"00:10:00","ack_number":"7"})");
        KXWWdsStatus_s s{};
        // The second argument picks the band: 1 reads the 5g group and 0, further down, the 2g
        // group.
        EXPECT_EQ(ipc.client->OnGetWdsStatus(&s, 1, id), 0);
        EXPECT_EQ(s.connect_status, 2);
        EXPECT_STREQ(s.conn_time, "00:10:00");
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "wireless", "wlan_wds_2g_status",
                                R"("wlan_wds_2g_status":{"status":"1","signal":"-50","noise":"-90",
                            "ccq":"80","tx_rate":"300","rx_rate":"200","conn_time":"1",
                            "ack_number":"7"})");
    KXWWdsStatus_s s{};
    EXPECT_EQ(ipc.client->OnGetWdsStatus(&s, 0, id), 0);
    // This reply has no "connect_status", so the 1 can only come from "status". Both keys end up
    // in the same field.
    EXPECT_EQ(s.connect_status, 1);
    EXPECT_EQ(s.ack_number, 7);
}

// The LTE capability: cleared first, a missing debugger flag means 1, a missing NAT flag 0.
TEST(IpcNetworkReplies, LteCapabilityDefaults) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "lte_capability", "capability",
                                R"("capability":{"roaming_support":"1"})");
    KXWLteCapability_s c{};
    // Both fields are preset to the opposite of their defaults: NAT must drop from 7 to 0 and the
    // debugger flag must rise from 0 to 1. Zeroing the record alone would give the wrong debugger
    // flag.
    c.nat_support = 7;
    c.debugger_support = 0;
    EXPECT_EQ(ipc.client->OnGetLteCapability(&c, id), 0);
    EXPECT_EQ(c.nat_support, 0);
    EXPECT_EQ(c.debugger_support, 1);
    EXPECT_EQ(c.roaming_support, 1);
    IpcClient with;
    const int id2 = fileGetReply(with, "lte_capability", "capability",
                                 R"("capability":{"debugger_support":"0","nat_support":"1"})");
    // The record is reused on purpose of the check: it holds debugger 1 and NAT 0 from the first
    // read, and this reply reverses both, so leftovers cannot pass.
    EXPECT_EQ(with.client->OnGetLteCapability(&c, id2), 0);
    EXPECT_EQ(c.debugger_support, 0);
    EXPECT_EQ(c.nat_support, 1);
    EXPECT_EQ(with.client->OnGetLteCapability(nullptr, id2), -1);
}

// The LTE base information empties the IMSI before it reads, so an old one never survives.
TEST(IpcNetworkReplies, LteBaseInfoEmptiesTheImsi) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "lte_manager", "info_base",
                                R"("info_base":{"vender":"v","product":"p","version":"1.0",
                            "imei":"861234567890123"})");
    KXWLteBaseInfo_s info{};
    std::strcpy(info.imsi, "old-imsi");
    // A missing "imsi" does not make the read fail; the result is still 0 and the old text is
    // gone.
    EXPECT_EQ(ipc.client->OnGetLteBaseInfo(&info, id), 0);
    EXPECT_STREQ(info.imsi, "");
    EXPECT_STREQ(info.imei, "861234567890123");
    IpcClient missing;
    const int id2 =
        fileGetReply(missing, "lte_manager", "info_base", R"("info_base":{"imsi":"4600"})");
    // The reverse case: only "imsi" is present, so the call reports -1 but the IMSI has been
    // stored all the same. A caller cannot take -1 to mean that the record is unchanged.
    EXPECT_EQ(missing.client->OnGetLteBaseInfo(&info, id2), -1);
    EXPECT_STREQ(info.imsi, "4600");
}

// The APN reply: its result counts "apn" and "authentication" only.
TEST(IpcNetworkReplies, LteApnAndStatus) {
    IpcClient ipc;
    // One reply carries three groups, and the same id serves both OnGetLteApn and OnGetLteStatus,
    // so reading a reply does not use it up.
    const int id = fileGetReply(ipc, "lte_manager", "apn info_internet info_4g",
                                R"("apn":{"apn":"internet","authentication":"2","username":"u"},
                            "info_internet":{"ip":"10.0.0.2","first_dns":"10.0.0.1",
                              "second_dns":"10.0.0.3","net_status":"1","ppp_status":"1"},
                            "info_4g":{"isp":"1","sim_status":"1","network_mode":"LTE",
                              "signal_info":"4","snr":"10","rsrq":"-10","rsrp":"-90",
                              "band":"3","rx_traffic":"1","tx_traffic":"2","rx_speed":"3",
                              "tx_speed":"4","lac":"5","ci":"6"})");
    KXWLteApn_s apn{};
    EXPECT_EQ(ipc.client->OnGetLteApn(&apn, id), 0);
    EXPECT_STREQ(apn.apn, "internet");
    EXPECT_STREQ(apn.password, "");
    KXWLteInternetInfo_s internet{};
    KXWLte4gInfo_s info{};
    EXPECT_EQ(ipc.client->OnGetLteStatus(&internet, &info, id), 0);
    EXPECT_EQ(internet.ip, 0x0A000002);
    EXPECT_STREQ(info.network_mode, "LTE");
    EXPECT_EQ(info.ci, 6);
    EXPECT_EQ(ipc.client->OnGetLteStatus(nullptr, &info, id), -1);
}

// The wireless capabilities: a second read frees the first arrays; no mode list means count 0
// and no array; the base-station flag is 1 only for a read "wlan_bs" of 1.
TEST(IpcNetworkReplies, WirelessSpecArrays) {
    // The record lives across all three reads because each read has to release the arrays of the
    // one before. It must start zeroed: a reader that frees what it finds would otherwise free
    // garbage pointers.
    KXWWirelessSpec_s spec{};
    {
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "function", "module_spec",
                         R"("module_spec":{"wlan_bs":"1","wireless5g_mode":["11a","11a/n/ac"],
                                "wireless5g_4_mode":["11n"]})");
        EXPECT_EQ(ipc.client->OnGetWirelessSpec(id, &spec), 0);
        EXPECT_EQ(spec.base_station, 1);
        // ASSERT stops the test here if the count is wrong, before the array is indexed. Taken
        // together, the cases map "11a" to 0, "11n" to 1, "11a/n" to 2 and "11a/n/ac" to 3.
        ASSERT_EQ(spec.mode_count, 2);
        EXPECT_EQ(spec.modes[0], 0);
        EXPECT_EQ(spec.modes[1], 3);
        ASSERT_EQ(spec.mode4_count, 1);
        EXPECT_EQ(spec.modes4[0], 1);
    }
    {
        // Read again into the same record: LeakSanitizer sees the first arrays freed.
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "function", "new_module_spec",
                         R"("new_module_spec":{"wlan_bs":"0","wireless5g_4_mode":["11a/n"]})");
        EXPECT_EQ(ipc.client->OnGetNewWirelessSpec(id, &spec), 0);
        EXPECT_EQ(spec.base_station, 0);
        EXPECT_EQ(spec.mode_count, 0);
        EXPECT_EQ(spec.modes, nullptr);
        ASSERT_EQ(spec.mode4_count, 1);
        EXPECT_EQ(spec.modes4[0], 2);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "function", "module_spec", R"("module_spec":{})");
        // The previous read left 0 here, so the flag is set to 1 to show that a reply without
        // "wlan_bs" resets it. An empty group counts as success for this reader.
        spec.base_station = 1;
        EXPECT_EQ(ipc.client->OnGetWirelessSpec(id, &spec), 0);
        EXPECT_EQ(spec.base_station, 0);
        EXPECT_EQ(spec.modes4, nullptr);
    }
    // The caller owns the arrays that the last read leaves in the record and releases them through
    // this function.
    KXWFreeWirelessSpec(&spec);
}

// Wired readers: the WAN protocol selector, the LAN status leaving the WAN-only fields, the
// LAN information and the PoE input.
TEST(IpcNetworkReplies, WiredReaders) {
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "protocol", "wan pppoe",
                                    R"("wan":{"proto":"dhcp","wan_type":"dhcp","wan_rate":"100F",
                                "macaddr":"00:11:22:33:44:55"},
                                "pppoe":{"username":"u","mtu":"1492"})");
        KXWWanConfig_s wan{};
        // The last argument selects the group, and the record passed has to match it: 3 goes with
        // KXWWanConfig_s, 0 with KXWPppoeConfig_s and, in the bounds table below, 2 with
        // KXWDhcpConfig_s.
        EXPECT_EQ(ipc.client->OnGetWanProtocol(id, &wan, 3), 0);
        // The same word is coded per field: "dhcp" is 3 as "proto" but 2 as "wan_type".
        EXPECT_EQ(wan.proto, 3);
        EXPECT_EQ(wan.wan_type, 2);
        EXPECT_EQ(wan.wan_rate, 3);
        EXPECT_EQ(wan.macaddr, 0x001122334455LL);
        KXWPppoeConfig_s pppoe{};
        EXPECT_EQ(ipc.client->OnGetWanProtocol(id, &pppoe, 0), 0);
        EXPECT_STREQ(pppoe.username, "u");
        EXPECT_EQ(pppoe.mtu, 1492);
        EXPECT_EQ(ipc.client->OnGetWanProtocol(id, nullptr, 1), -1);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "network", "lan_status wan_status",
                                    R"("lan_status":{"proto":"static","ipaddr":"192.168.1.200",
                                "ifname":"eth1"},
                                "wan_status":{"master_networkcard":"eth1","type":"bond0"})");
        KXWInterfaceStatus_s status{};
        // The 9s are markers that must survive OnGetLanStatus. The same record then goes to
        // OnGetWanStatus, which replaces both with 1, for "eth1" and "bond0".
        status.master_networkcard = 9;
        status.type = 9;
        EXPECT_EQ(ipc.client->OnGetLanStatus(id, &status), 0);
        EXPECT_EQ(status.proto, 1);
        EXPECT_EQ(status.ipaddr, static_cast<int32_t>(0xC0A801C8u));
        EXPECT_EQ(status.ifname, 1);
        EXPECT_EQ(status.master_networkcard, 9);
        EXPECT_EQ(status.type, 9);
        EXPECT_EQ(ipc.client->OnGetWanStatus(id, &status), 0);
        EXPECT_EQ(status.master_networkcard, 1);
        EXPECT_EQ(status.type, 1);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "network", "lan",
                                    R"("lan":{"ip_mode":"dynamic","macaddr":"00:11:22:33:44:55",
                                "ipaddr":"10.1.2.3"})");
        KXWLanInfo_s lan{};
        // The missing key makes the result -1, yet the keys that were found are still stored, as
        // the next two checks show.
        EXPECT_EQ(ipc.client->OnGetLanInfo(&lan, id), -1);  // no netmask
        EXPECT_EQ(lan.ip_mode, 1);
        EXPECT_EQ(lan.ipaddr, 0x0A010203);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "power", "pse_input_protocol pse_input_voltage",
                                    R"("pse_input_protocol":"2","pse_input_voltage":[48,52,54])");
        int32_t protocol = 0;
        int32_t voltages[3] = {};
        // The fourth argument is the number of voltages wanted and the fifth the room for them.
        // Zero wanted is valid: the protocol is read and the array stays untouched. A negative
        // number is refused.
        EXPECT_EQ(ipc.client->OnGetPseInput(id, &protocol, voltages, 0, 3), 0);
        EXPECT_EQ(protocol, 2);
        EXPECT_EQ(voltages[0], 0);
        EXPECT_EQ(ipc.client->OnGetPseInput(id, &protocol, voltages, -1, 3), -1);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "power", "pse_input_protocol pse_input_voltage",
                                    R"("pse_input_protocol":"2","pse_input_voltage":[48,52,54])");
        int32_t protocol = 0;
        int32_t voltages[3] = {};
        EXPECT_EQ(ipc.client->OnGetPseInput(id, &protocol, voltages, 3, 3), 0);
        EXPECT_EQ(voltages[2], 54);
    }
}

// Connected clients: counted by "connect_type", each entry read into the caller's records.
TEST(IpcNetworkReplies, ConnectedClients) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "client_info", "client",
        R"("client_num":"2","client":[{"client_1":{"connect_type":"p2p","ip":"10.0.0.9",
                            "model":"phone"}},{"client_2":{"connect_type":"rtsp",
                            "ip":"10.0.0.8"}}])");
    EXPECT_EQ(ipc.client->OnGetClientCount(id), 2);
    KXWCLIENTCONNECTIONINFO_s a{};
    KXWCLIENTCONNECTIONINFO_s b{};
    // The reader takes an array of pointers, so the records need not lie next to each other in
    // memory.
    KXWCLIENTCONNECTIONINFO_s* clients[] = {&a, &b};
    // The incomplete second entry turns the result to -1 but does not stop the reading: both
    // records are filled, with "p2p" as 1 and "rtsp" as 3.
    EXPECT_EQ(ipc.client->OnGetClientList(id, 2, clients, 2), -1);  // the second has no model
    EXPECT_EQ(a.connect_type, 1);
    EXPECT_STREQ(a.model, "phone");
    EXPECT_EQ(b.connect_type, 3);
    EXPECT_STREQ(b.ip, "10.0.0.8");
    int32_t count = 0;
    EXPECT_EQ(ipc.client->OnGetClientNum(id, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ipc.client->OnGetClientList(id, 2, nullptr, 2), -1);
}

// ---- bounds: every reader given texts and lists past what its record holds; guard bytes on
// both sides of each record stay untouched ----

using namespace guardtest;

// The length excludes the terminator, so t(64) needs a field of 65 bytes to be kept whole.
std::string t(int length) {
    return std::string(static_cast<size_t>(length), 'x');
}

// One row is a reply plus the calls to make on it. The members are a std::string because many are
// assembled at run time, and the callback receives the client that the id belongs to.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    std::string members;
    std::function<void(IpcClient&, int id)> read;
};

TEST(IpcNetworkReplies, OversizedRepliesStayInTheirRecords) {
    const std::string big = t(300);
    const BoundsRow rows[] = {
        {"scan", "onboarding", "ap_list", accessPoints(9) + R"(,"x":0)",
         [](IpcClient& c, int id) {
             // The array itself is the guarded record, so a fifth access point would land in the
             // guard bytes. Nine entries are offered for four places.
             auto g = guarded<KXWApInfo_s[4]>();
             int32_t count = 0;
             c.client->OnScan(id, 4, &count, g->record);
             expectIntact(*g);
             EXPECT_EQ(count, 4);
         }},
        {"scan texts", "onboarding", "ap_list",
         "\"ap_list\":[" + entry("ap_list", 1, "\"ssid\":" + q(t(65))) + "]",
         [](IpcClient& c, int id) {
             auto g = guarded<KXWApInfo_s>();
             int32_t count = 0;
             c.client->OnScan(id, 1, &count, &g->record);
             expectIntact(*g);
         }},
        {"scan list", "wireless", "wlan_motor_scan_5g",
         list("wlan_motor_scan_5g", 9,
              "\"ssid\":" + q(t(64)) + ",\"device_name\":" + q(t(64)) + ",\"signal\":\"-1\""),
         [](IpcClient& c, int id) {
             auto g = guarded<KXWApInfo_s[3]>();
             c.client->OnGetWlanScanList(g->record, 9, 3, 1, 0, id);
             expectIntact(*g);
         }},
        {"wds", "wireless", "wlan_wds_2g wlan_wds_2g_status wlan_host_2g wlan_bs",
         R"("wlan_wds_2g":{"ssid":)" + q(t(64)) + R"(},"wlan_wds_2g_status":{"conn_time":)" +
             q(t(64)) + R"(},"wlan_host_2g":{"ssid":)" + q(t(32)) + R"(,"key":)" + q(t(63)) +
             R"(},"wlan_bs":{"ssid":)" + q(t(32)) + R"(,"key":)" + q(t(63)) + "}",
         [](IpcClient& c, int id) {
             // Four readers work on this one reply, each with its own guarded record, so a failure
             // of expectIntact points to a single reader.
             auto wds = guarded<KXWWdsInfo_s>();
             c.client->OnGetWds(&wds->record, 0, id);
             expectIntact(*wds);
             auto status = guarded<KXWWdsStatus_s>();
             c.client->OnGetWdsStatus(&status->record, 0, id);
             expectIntact(*status);
             // The full 64 characters must come back, so the field has to hold at least 65 bytes.
             // Shrinking it would cut the text and fail here even with the guards intact.
             EXPECT_EQ(std::strlen(status->record.conn_time), 64u);
             auto host = guarded<KXWWlanHost_s>();
             auto bs = guarded<KXWWlanBs_s>();
             c.client->OnGetWlanHostAndBs(id, &bs->record, &host->record);
             expectIntact(*host);
             expectIntact(*bs);
             EXPECT_EQ(std::strlen(host->record.key), 63u);
         }},
        {"host ssid", "wireless", "wlan_host_2g", R"("wlan_host_2g":{"ssid":)" + q(t(32)) + "}",
         [](IpcClient& c, int id) {
             auto g = guarded<char[KXWIPC_WLAN_HOST_SSID_SIZE]>();
             EXPECT_EQ(c.client->OnGetWlanHostSsid(g->record, id), 0);
             expectIntact(*g);
         }},
        {"default ap", "wlan", "default_ap", R"("default_ap":{"ssid":)" + q(big) + "}",
         [](IpcClient& c, int id) {
             auto g = guarded<KXWDefaultAp_s>();
             c.client->OnGetWlanStatus(id, &g->record);
             expectIntact(*g);
         }},
        {"clients", "client_info", "client",
         list("client", 6,
              "\"connect_type\":\"local\",\"ip\":" + q(t(47)) + ",\"model\":" + q(t(64))),
         [](IpcClient& c, int id) {
             auto a = guarded<KXWCLIENTCONNECTIONINFO_s>();
             auto b = guarded<KXWCLIENTCONNECTIONINFO_s>();
             // Six entries meet two pointers. The final argument of 2 has to stop the reader, or
             // it would take a third pointer from beyond this array.
             KXWCLIENTCONNECTIONINFO_s* clients[] = {&a->record, &b->record};
             c.client->OnGetClientList(id, 6, clients, 2);
             expectIntact(*a);
             expectIntact(*b);
             EXPECT_EQ(std::strlen(b->record.model), 64u);
         }},
        {"lte", "lte_manager", "apn info_base info_4g",
         R"("apn":{"apn":)" + q(t(256)) + R"(,"username":)" + q(t(127)) + R"(,"password":)" +
             q(t(127)) + R"(},"info_base":{"vender":)" + q(t(31)) + R"(,"imsi":)" + q(t(32)) +
             R"(,"version":)" + q(t(63)) + R"(},"info_4g":{"network_mode":)" + q(t(31)) + "}",
         [](IpcClient& c, int id) {
             auto apn = guarded<KXWLteApn_s>();
             // The reply has no "authentication", hence the -1; the 256-character name is stored
             // nonetheless.
             EXPECT_EQ(c.client->OnGetLteApn(&apn->record, id), -1);
             expectIntact(*apn);
             EXPECT_EQ(std::strlen(apn->record.apn), 256u);
             auto base = guarded<KXWLteBaseInfo_s>();
             c.client->OnGetLteBaseInfo(&base->record, id);
             expectIntact(*base);
             EXPECT_EQ(std::strlen(base->record.imsi), 32u);
             auto g4 = guarded<KXWLte4gInfo_s>();
             c.client->OnGetLte4gInfo(&g4->record, id);
             expectIntact(*g4);
         }},
        {"wired", "network", "lan_status wan_status",
         R"("ssid":)" + q(big) + R"(,"lan_status":{"ifname":"eth1"})",
         [](IpcClient& c, int id) {
             auto link = guarded<KXWLinkInfo_s>();
             c.client->OnGetLinkInfo(id, &link->record);
             expectIntact(*link);
             auto status = guarded<KXWInterfaceStatus_s>();
             c.client->OnGetLanStatus(id, &status->record);
             expectIntact(*status);
             // OnGetIpv4Status is given no size, so room for two integers is part of its contract,
             // and the guards check that it writes no more.
             auto ipv4 = guarded<int32_t[2]>();
             c.client->OnGetIpv4Status(ipv4->record, id);
             expectIntact(*ipv4);
             auto internet = guarded<int32_t>();
             c.client->OnGetInternetStatus(id, &internet->record);
             expectIntact(*internet);
         }},
        {"protocol", "protocol", "pppoe static dhcp",
         R"("pppoe":{"username":)" + q(t(255)) + R"(,"password":)" + q(t(255)) +
             R"(},"static":{"ifname":)" + q(t(32)) + R"(},"dhcp":{"hostname":)" + q(t(127)) + "}",
         [](IpcClient& c, int id) {
             auto pppoe = guarded<KXWPppoeConfig_s>();
             c.client->OnGetWanProtocol(id, &pppoe->record, 0);
             expectIntact(*pppoe);
             auto dhcp = guarded<KXWDhcpConfig_s>();
             c.client->OnGetWanProtocol(id, &dhcp->record, 2);
             expectIntact(*dhcp);
             // The array has exactly the size of the shared constant, which must leave room for 32
             // characters and the terminator.
             auto ifname = guarded<char[KXWIPC_STATIC_IFNAME_SIZE]>();
             c.client->OnGetStaticIfname(ifname->record, id);
             expectIntact(*ifname);
             EXPECT_EQ(std::strlen(ifname->record), 32u);
         }},
        {"pse", "power", "pse_input_protocol pse_input_voltage",
         R"("pse_input_protocol":"1","pse_input_voltage":[1,2,3,4,5,6,7,8])",
         [](IpcClient& c, int id) {
             auto g = guarded<int32_t[3]>();
             int32_t protocol = 0;
             // Eight voltages are wanted and three fit, so the first three are kept and the last
             // slot holds 3.
             c.client->OnGetPseInput(id, &protocol, g->record, 8, 3);
             expectIntact(*g);
             EXPECT_EQ(g->record[2], 3);
         }},
        {"cloud", "cloud_status", "client_info plugin_download_info",
         R"("client_info":{"fw_download_progress":"100"},
            "plugin_download_info":{"plugin_download_progress":"50"})",
         [](IpcClient& c, int id) {
             auto a = guarded<KXWCloudClientInfo_s>();
             c.client->OnGetCloudClientInfo(id, &a->record);
             // Both readers fill the same record. The second one runs last, and its group carries
             // 50 where the other has 100, so the final value shows which reader wrote it.
             c.client->OnGetPluginDownloadInfo(id, &a->record);
             expectIntact(*a);
             EXPECT_EQ(a->record.download_progress, 50);
         }},
        {"onboarding", "onboarding", "connect_time support_ap mac",
         R"("connect_time":"30","support_ap":"1","mac":"00:11:22:33:44:55")",
         [](IpcClient& c, int id) {
             auto g = guarded<KXWOnboardingInfo_s>();
             EXPECT_EQ(c.client->OnGetOnboardingInfo(id, &g->record), 0);
             expectIntact(*g);
             EXPECT_EQ(g->record.connect_time, 30);
         }},
    };
    for (const BoundsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new client, so no reply from an earlier row can answer a later one.
        IpcClient ipc;
        const int id = fileGetReply(ipc, row.module, row.descriptor, row.members);
        row.read(ipc, id);
    }
}

// Every reader refuses a null required output with -1.
TEST(IpcNetworkReplies, NullOutputsAreRefused) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "network", "lan", R"("lan":{"ip_mode":"manual"})");
    KXWCOMMHLIPC& c = *ipc.client;
    // The results are gathered first and compared afterwards, so one wrong reader does not hide
    // the others. Where a reader has two outputs, as with OnGetPseInput and OnGetWlanHostAndBs,
    // both are null.
    const int results[] = {
        c.OnGetLanInfo(nullptr, id),
        c.OnGetLanStatus(id, nullptr),
        c.OnGetWanStatus(id, nullptr),
        c.OnGetStaticIfname(nullptr, id),
        c.OnGetInternetStatus(id, nullptr),
        c.OnGetLinkInfo(id, nullptr),
        c.OnGetIpv4Status(nullptr, id),
        c.OnGetPseInput(id, nullptr, nullptr, 1, 1),
        c.OnGetWlanScanList(nullptr, 1, 1, 0, 0, id),
        c.OnGetMonitorSearchResult(nullptr, 0, id),
        c.OnGetWds(nullptr, 0, id),
        c.OnGetWdsStatus(nullptr, 0, id),
        c.OnGetWlanStatus(id, nullptr),
        c.OnGetWlanHostAndBs(id, nullptr, nullptr),
        c.OnGetWlanHostSsid(nullptr, id),
        c.OnGetWirelessSpec(id, nullptr),
        c.OnGetNewWirelessSpec(id, nullptr),
        c.OnGetOnboardingInfo(id, nullptr),
        c.OnGetCloudClientInfo(id, nullptr),
        c.OnGetPluginDownloadInfo(id, nullptr),
        c.OnGetClientNum(id, nullptr),
        c.OnGetLteApn(nullptr, id),
        c.OnGetLte4gInfo(nullptr, id),
        c.OnGetLteBaseInfo(nullptr, id),
        c.OnGetLteInternetInfo(nullptr, id),
    };
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
        // The printed index is the position in the list above, counted from 0; a failure at 7, for
        // example, means OnGetPseInput. Inserting a call shifts the numbers after it.
        EXPECT_EQ(results[i], -1) << i;
    }
}

}  // namespace
