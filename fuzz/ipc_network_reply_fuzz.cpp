// Device replies of the wired and wireless network, onboarding, LTE, connected clients, the
// recorder's channel management and the multi-sensor capability, then the readers of those
// modules on what the engine stored. The first byte picks the module's get (its high bit: the
// request goes to channel 2 of a recorder, wrapped as "forward"); the rest is the reply text.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ipc_reply_fuzz_driver.h"

namespace {

// Result codes are ignored here and in the readers below, because a reply with missing or odd
// fields is ordinary input and only a crash counts. The driver calls a reader after ParseResponse
// and before FinishMethod, while id still names the pending method. One status struct takes the
// LAN reading and then the WAN reading.
void readWired(KXWCOMMHLIPC& c, int id) {
    KXWLanInfo_s lan{};
    c.OnGetLanInfo(&lan, id);
    KXWInterfaceStatus_s status{};
    c.OnGetLanStatus(id, &status);
    c.OnGetWanStatus(id, &status);
    int32_t value = 0;
    c.OnGetInternetStatus(id, &value);
    KXWLinkInfo_s link{};
    c.OnGetLinkInfo(id, &link);
    int32_t ipv4[2] = {};
    c.OnGetIpv4Status(ipv4, id);
}

// The last argument of OnGetWanProtocol goes with the struct passed: 0 with PPPoE, 1 with static,
// 2 with DHCP and 3 with the WAN configuration, in the order of the names in this case's
// descriptor. Change a number and its struct together.
void readProtocol(KXWCOMMHLIPC& c, int id) {
    KXWPppoeConfig_s pppoe{};
    c.OnGetWanProtocol(id, &pppoe, 0);
    KXWStaticConfig_s fixed{};
    c.OnGetWanProtocol(id, &fixed, 1);
    KXWDhcpConfig_s dhcp{};
    c.OnGetWanProtocol(id, &dhcp, 2);
    KXWWanConfig_s wan{};
    c.OnGetWanProtocol(id, &wan, 3);
    char ifname[KXWIPC_STATIC_IFNAME_SIZE] = {};
    c.OnGetStaticIfname(ifname, id);
}

void readPower(KXWCOMMHLIPC& c, int id) {
    int32_t protocol = 0;
    int32_t voltages[4] = {};
    // The array holds 4 entries, but the call passes 8 ahead of the true length 4. A reader that
    // went by the 8 would write past voltages.
    c.OnGetPseInput(id, &protocol, voltages, 8, 4);
}

void readWireless(KXWCOMMHLIPC& c, int id) {
    KXWApInfo_s aps[4] = {};
    // Both scans go into the same four-entry array, so the second read meets whatever the first
    // one left there. As in readPower, the first number, 6, is above the array's length.
    c.OnGetWlanScanList(aps, 6, 4, 1, 1, id);
    c.OnGetWlanScanList(aps, 6, 4, 0, 0, id);
    int32_t value = 0;
    c.OnGetMonitorSearchResult(&value, 1, id);
    KXWWdsInfo_s wds{};
    c.OnGetWds(&wds, 0, id);
    KXWWdsStatus_s status{};
    c.OnGetWdsStatus(&status, 0, id);
    c.OnGetWdsStatus(&status, 1, id);
    KXWWlanBs_s bs{};
    KXWWlanHost_s host{};
    c.OnGetWlanHostAndBs(id, &bs, &host);
    char ssid[KXWIPC_WLAN_HOST_SSID_SIZE] = {};
    c.OnGetWlanHostSsid(ssid, id);
}

void readWlan(KXWCOMMHLIPC& c, int id) {
    KXWDefaultAp_s ap{};
    c.OnGetWlanStatus(id, &ap);
}

void readFunction(KXWCOMMHLIPC& c, int id) {
    KXWWirelessSpec_s spec{};
    c.OnGetWirelessSpec(id, &spec);
    c.OnGetNewWirelessSpec(id, &spec);
    KXWFreeWirelessSpec(&spec);
}

void readOnboarding(KXWCOMMHLIPC& c, int id) {
    KXWApInfo_s aps[8] = {};
    int32_t count = 0;
    c.OnScan(id, 8, &count, aps);
    KXWOnboardingInfo_s info{};
    c.OnGetOnboardingInfo(id, &info);
}

void readClients(KXWCOMMHLIPC& c, int id) {
    KXWCLIENTCONNECTIONINFO_s a{};
    KXWCLIENTCONNECTIONINFO_s b{};
    KXWCLIENTCONNECTIONINFO_s* list[] = {&a, &b};
    // The count comes from the reply and may be larger than the two pointers in list, so the
    // separate 2 gives the list's real length.
    c.OnGetClientList(id, c.OnGetClientCount(id), list, 2);
    int32_t count = 0;
    c.OnGetClientNum(id, &count);
}

void readCloud(KXWCOMMHLIPC& c, int id) {
    KXWCloudClientInfo_s info{};
    c.OnGetCloudClientInfo(id, &info);
    c.OnGetPluginDownloadInfo(id, &info);
}

void readLte(KXWCOMMHLIPC& c, int id) {
    KXWLteApn_s apn{};
    c.OnGetLteApn(&apn, id);
    KXWLteBaseInfo_s base{};
    c.OnGetLteBaseInfo(&base, id);
    KXWLteInternetInfo_s internet{};
    KXWLte4gInfo_s info{};
    c.OnGetLteStatus(&internet, &info, id);
    c.OnGetLteInternetInfo(&internet, id);
    c.OnGetLte4gInfo(&info, id);
}

void readLteCapability(KXWCOMMHLIPC& c, int id) {
    KXWLteCapability_s capability{};
    c.OnGetLteCapability(&capability, id);
}

// The larger records come from the heap at their exact length, so that an overrun leaves the
// allocation, where a memory checker can see it. code and channel are scratch that several calls
// share, so neither keeps a meaning from one call to the next.
void readChm(KXWCOMMHLIPC& c, int id) {
    int32_t code = 0;
    int32_t channel = 0;
    int32_t finished = 0;
    char ip[KXWIPC_CHM_IP_SIZE] = {};
    c.OnGetChnId(&channel, id);
    c.OnChmAddResult(id, &code, &channel, ip);
    c.OnGetAddingStatus(id, &finished, &code, &channel, ip);
    KXWChmResult_s results[3] = {};
    c.OnGetChmResultList(id, results, 5, 3);
    auto added = std::make_unique<KXWChmAddedChannel_s[]>(2);
    auto probes = std::make_unique<KXWChmProbeDevice_s[]>(2);
    c.OnGetAddedAndProbeList(id, added.get(), 4, 2, probes.get(), 4, 2);
    c.OnGetQrcodeAddedList(id, added.get(), 4, 2);
    auto device = std::make_unique<KXWChmAddedDev_s>();
    c.OnGetAddedDev(id, 0, device.get());
    c.OnGetAddedCount(&code, id);
    c.OnGetRemoteEnable(id, &code);
    auto firmware = std::make_unique<KXWChmFirmware_s[]>(2);
    // As with the client list, the wanted number is whatever the reply led to, while the array has
    // room for 2.
    c.OnGetChmFwList(id, firmware.get(), c.OnGetFwCount(id), 2);
    KXArrayList<KXWChmFirmware_s> list;
    c.OnGetFwList(&list, 4, id);
    KXWChmInterfaces_s interfaces{};
    c.OnGetChmInterfaceIp(&interfaces, id);
    auto info = std::make_unique<KXWChmChannelInfo_s>();
    c.OnGetChmChnInfo(id, 0, info.get());
    c.OnGetChmChnInfo(id, 1, info.get());
}

void readMultiSensor(KXWCOMMHLIPC& c, int id) {
    int32_t summary[2] = {};
    auto common = std::make_unique<KXWModuleSpec_s>();
    KXArrayList<KXWSensorSpec_s> sensors;
    c.OnGetMultiSensorCapability(id, summary, common.get(), &sensors);
}

// The driver picks the entry as (first byte & 0x7F) % 13. Byte 0x8E gives 14 % 13 = 1, the
// protocol case, and its high bit routes the request through the recorder. Put a new entry at the
// end: byte 13 then moves from entry 0 to the new one, but bytes 0 to 12 keep their case, whereas
// an entry in the middle also shifts those after it and changes what saved inputs test.
const zorvafuzz::IpcReplyCase kCases[] = {
    {"network", "lan lan_status wan_status link_type internetd_status ssid rssi ipv4 result",
     readWired},
    {"protocol", "pppoe static dhcp wan", readProtocol},
    {"power", "pse_input_protocol pse_input_voltage", readPower},
    {"wireless",
     "wlan_motor_scan_2g wlan_fresh_scanlist_5g motor_search_result_5g wlan_wds_2g "
     "wlan_wds_2g_status wlan_wds_5g_status wlan_host_2g wlan_bs",
     readWireless},
    {"wlan", "default_ap", readWlan},
    {"function", "module_spec new_module_spec", readFunction},
    {"onboarding", "ap_list connect_time support_ap mac", readOnboarding},
    {"client_info", "client client_num", readClients},
    {"cloud_status", "client_info plugin_download_info", readCloud},
    {"lte_manager", "apn info_base info_internet info_4g", readLte},
    {"lte_capability", "capability", readLteCapability},
    {"chm",
     "result adding_list added_list probe_list added_dev fw_list chn_info added_count "
     "remote_enable",
     readChm},
    {"multi_sensor", "capability common_module_spec chn_info", readMultiSensor},
};

}  // namespace

// The table is passed by reference to an array, so its length is deduced and no count has to be
// updated with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zorvafuzz::runIpcReply(data, size, kCases);
}
