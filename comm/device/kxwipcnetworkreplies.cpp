// Readers of the wired network (LAN and WAN state, WAN protocol settings, internet check, PoE
// input), the wireless state (scan lists, WDS bridge, default and hosted access points, 5 GHz
// modes), Wi-Fi onboarding, the LTE modem, the cloud client's download state and the clients
// connected to the device.

#include <cstdint>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

// The first sixteen fields of a LAN or WAN status; the WAN adds the master card and its type.
void readInterfaceStatus(const IpcReplyReader& r, KXWInterfaceStatus_s* s, bool wan) {
    // The read codes are dropped here, so a field that cannot be read goes unreported and both
    // callers still return 0.
    r.readInt("error_code", &s->error_code);
    r.readInt("down_speed", &s->down_speed);
    r.readInt("up_speed", &s->up_speed);
    r.readInt("proto", &s->proto);
    r.readInt("link_status", &s->link_status);
    r.readInt("pppoe_link_status", &s->pppoe_link_status);
    // A MAC address has 48 bits and does not fit the 32-bit reads used for the IPv4 fields.
    r.readLong("mac", &s->mac);
    r.readInt("ipaddr", &s->ipaddr);
    r.readInt("netmask", &s->netmask);
    r.readInt("gateway", &s->gateway);
    r.readInt("pri_dns", &s->pri_dns);
    r.readInt("snd_dns", &s->snd_dns);
    r.readInt("up_time", &s->up_time);
    r.readInt("phy_status", &s->phy_status);
    r.readInt("pppoe_ipv4", &s->pppoe_ipv4);
    r.readInt("ifname", &s->ifname);
    // For a LAN status these two members of the shared record are not touched, so they mean
    // nothing there.
    if (wan) {
        r.readInt("master_networkcard", &s->master_networkcard);
        r.readInt("type", &s->type);
    }
}

// An access point of a scan list: every field but "auth"; the OR of all reads but "ssid".
int readScanEntry(const IpcReplyReader& r, KXWApInfo_s* ap) {
    // The code is left out of the result, so an entry without a readable ssid does not fail the
    // scan. OnScan, which fills the same record type, does count it.
    r.readText("ssid", ap->ssid);
    int result = r.readLong("bssid", &ap->bssid);
    result |= r.readInt("encryption", &ap->encryption);
    result |= r.readInt("rssi", &ap->rssi);
    result |= r.readInt("snr", &ap->snr);
    result |= r.readInt("noise", &ap->noise);
    result |= r.readInt("tdma_enable", &ap->tdma_enable);
    result |= r.readInt("signal", &ap->signal);
    result |= r.readDisplayText("device_name", ap->device_name);
    return result;
}

// One 5 GHz mode list of the "function" module spec into a fresh array of the record.
void readModeList(const IpcReplyReader& r, const char* key, int32_t* count, int32_t** modes) {
    // A zero or negative count ends as count 0 with a null array: -1 is stored as 0 and never
    // reaches new[].
    const int n = r.count(key);
    *count = n > 0 ? n : 0;
    // The record owns this array. The pointer must be null or come from an earlier new[], so a
    // record has to be initialised before its first read. Freeing here lets the same record be
    // read repeatedly without a leak, and clearing the pointer before the allocation keeps a
    // throwing new from leaving a freed pointer behind.
    delete[] * modes;
    *modes = nullptr;
    if (n <= 0) {
        return;
    }
    *modes = new int32_t[static_cast<size_t>(n)]();
    // Element codes are ignored: the length stays n, and index i of the array is index i of the
    // reply, even if one element cannot be read.
    for (int i = 0; i < n; ++i) {
        r.readElementInt(key, i, &(*modes)[i]);
    }
}

// Reads the same fields from whichever section the caller names. It returns 0 in every case, so a
// missing section shows only in the record's contents. The two mode arrays belong to the record
// afterwards.
int readWirelessSpec(KXWCOMMUNICATION* comm, int commId, const char* section,
                     KXWWirelessSpec_s* spec) {
    const IpcReplyReader r{comm, commId, section, -1, "function"};
    // The flag becomes 1 only if the read succeeds and the value is exactly 1. A failed read or a
    // value of 2 both give 0.
    int32_t baseStation = -1;
    const int read = r.readInt("wlan_bs", &baseStation);
    spec->base_station = read == 0 && baseStation == 1 ? 1 : 0;
    readModeList(r, "wireless5g_mode", &spec->mode_count, &spec->modes);
    readModeList(r, "wireless5g_4_mode", &spec->mode4_count, &spec->modes4);
    return 0;
}

// Both kinds of download fill the same record, but their replies name three of the fields
// differently, so the callers pass those keys. All six reads are made whatever the earlier ones
// return, and the result is 0 only if each of them gave 0.
int readCloudClient(const IpcReplyReader& r, const char* download, const char* progress,
                    const char* verify, KXWCloudClientInfo_s* info) {
    int result = r.readInt("disconnect_reason", &info->disconnect_reason);
    result |= r.readInt("connect_status", &info->connect_status);
    result |= r.readInt(download, &info->download_status);
    result |= r.readInt("reconnect_time", &info->reconnect_time);
    result |= r.readInt(progress, &info->download_progress);
    result |= r.readInt(verify, &info->verify_status);
    return result;
}

// Serves both OnGetLteInternetInfo and OnGetLteStatus. One failed field makes the result nonzero,
// but the later ones are still read.
int readLteInternet(const IpcReplyReader& r, KXWLteInternetInfo_s* info) {
    int result = r.readInt("ip", &info->ip);
    result |= r.readInt("first_dns", &info->first_dns);
    result |= r.readInt("second_dns", &info->second_dns);
    result |= r.readInt("net_status", &info->net_status);
    result |= r.readInt("ppp_status", &info->ppp_status);
    return result;
}

// All fourteen fields are tried and their codes OR-ed, so a nonzero result can come with a mostly
// filled record: one unreadable rsrq is enough.
int readLte4g(const IpcReplyReader& r, KXWLte4gInfo_s* info) {
    int result = r.readInt("isp", &info->isp);
    result |= r.readInt("sim_status", &info->sim_status);
    result |= r.readText("network_mode", info->network_mode);
    result |= r.readInt("signal_info", &info->signal_info);
    result |= r.readInt("snr", &info->snr);
    result |= r.readInt("rsrq", &info->rsrq);
    result |= r.readInt("rsrp", &info->rsrp);
    result |= r.readInt("band", &info->band);
    result |= r.readInt("rx_traffic", &info->rx_traffic);
    result |= r.readInt("tx_traffic", &info->tx_traffic);
    result |= r.readInt("rx_speed", &info->rx_speed);
    result |= r.readInt("tx_speed", &info->tx_speed);
    result |= r.readInt("lac", &info->lac);
    result |= r.readInt("ci", &info->ci);
    return result;
}

}  // namespace

// ---- wired network ----

int KXWCOMMHLIPC::OnGetLanInfo(KXWLanInfo_s* info, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "lan", -1, "network"};
    // The codes are OR-ed into the result here, unlike in OnGetLanStatus, so a caller can tell
    // when one of these four fields could not be read.
    int result = r.readInt("ip_mode", &info->ip_mode);
    result |= r.readLong("macaddr", &info->macaddr);
    result |= r.readInt("ipaddr", &info->ipaddr);
    result |= r.readInt("netmask", &info->netmask);
    return result;
}

// A return of 0 says only that the arguments were usable and the store was there, not that any
// field was read.
int KXWCOMMHLIPC::OnGetLanStatus(int commId, KXWInterfaceStatus_s* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    readInterfaceStatus(IpcReplyReader{GetComm(), commId, "lan_status", -1, "network"}, status,
                        false);
    return 0;
}

// Differs from OnGetLanStatus in the section and in asking for the two extra WAN fields; its 0
// says just as little about the fields.
int KXWCOMMHLIPC::OnGetWanStatus(int commId, KXWInterfaceStatus_s* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    readInterfaceStatus(IpcReplyReader{GetComm(), commId, "wan_status", -1, "network"}, status,
                        true);
    return 0;
}

// The selector decides which struct record is taken for: KXWPppoeConfig_s for 0, KXWStaticConfig_s
// for 1, KXWDhcpConfig_s for 2, KXWWanConfig_s otherwise. The cast from void* is unchecked, so a
// selector that does not fit the caller's struct would write fields at the wrong offsets or past
// its end. The read codes are dropped.
int KXWCOMMHLIPC::OnGetWanProtocol(int commId, void* record, int selector) {
    if (record == nullptr || GetComm() == nullptr) {
        return -1;
    }
    KXWCOMMUNICATION* comm = GetComm();
    if (selector == 0) {
        auto* p = static_cast<KXWPppoeConfig_s*>(record);
        const IpcReplyReader r{comm, commId, "pppoe", -1, "protocol"};
        r.readInt("ip_mode", &p->ip_mode);
        r.readText("password", p->password);
        r.readText("username", p->username);
        r.readInt("demand_idle", &p->demand_idle);
        r.readInt("manual_idle", &p->manual_idle);
        r.readInt("dial_mode", &p->dial_mode);
        r.readInt("dns_mode", &p->dns_mode);
        r.readInt("proto", &p->proto);
        r.readInt("wan_type", &p->wan_type);
        r.readInt("mtu", &p->mtu);
        r.readInt("conn_mode", &p->conn_mode);
    } else if (selector == 1) {
        auto* s = static_cast<KXWStaticConfig_s*>(record);
        const IpcReplyReader r{comm, commId, "static", -1, "protocol"};
        r.readInt("pri_dns", &s->pri_dns);
        r.readInt("snd_dns", &s->snd_dns);
        r.readInt("ipaddr", &s->ipaddr);
        r.readInt("fac_ipaddr", &s->fac_ipaddr);
        r.readInt("gateway", &s->gateway);
        r.readInt("netmask", &s->netmask);
        r.readInt("proto", &s->proto);
        r.readInt("wan_type", &s->wan_type);
        r.readInt("mtu", &s->mtu);
    } else if (selector == 2) {
        auto* d = static_cast<KXWDhcpConfig_s*>(record);
        const IpcReplyReader r{comm, commId, "dhcp", -1, "protocol"};
        r.readInt("dns_mode", &d->dns_mode);
        r.readInt("enable_broadcast", &d->enable_broadcast);
        r.readDisplayText("hostname", d->hostname);
        r.readInt("proto", &d->proto);
        r.readInt("wan_type", &d->wan_type);
        r.readInt("mtu", &d->mtu);
    } else {
        // Every other selector lands here, negatives included, just as GetWanProtocol falls back
        // to the wan section.
        auto* w = static_cast<KXWWanConfig_s*>(record);
        const IpcReplyReader r{comm, commId, "wan", -1, "protocol"};
        r.readInt("proto", &w->proto);
        r.readInt("wan_type", &w->wan_type);
        r.readInt("wan_rate", &w->wan_rate);
        r.readLong("fac_macaddr", &w->fac_macaddr);
        r.readLong("macaddr", &w->macaddr);
    }
    return 0;
}

int KXWCOMMHLIPC::OnGetStaticIfname(char* text, int commId) {
    if (text == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // The buffer comes as a bare pointer, so its size must be passed by hand. The caller has to
    // provide at least KXWIPC_STATIC_IFNAME_SIZE bytes.
    IpcReplyReader{GetComm(), commId, "static", -1, "protocol"}.readText("ifname", text,
                                                                         KXWIPC_STATIC_IFNAME_SIZE);
    return 0;
}

int KXWCOMMHLIPC::OnGetInternetStatus(int commId, int32_t* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // No section is named, so the field is looked up directly in the network module. The read code
    // is dropped and the caller gets 0.
    IpcReplyReader{GetComm(), commId, nullptr, -1, "network"}.readInt("internetd_status", status);
    return 0;
}

int KXWCOMMHLIPC::OnGetLinkInfo(int commId, KXWLinkInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // These three fields also sit directly under the module, and their codes are not reported.
    const IpcReplyReader r{GetComm(), commId, nullptr, -1, "network"};
    r.readInt("link_type", &info->link_type);
    r.readDisplayText("ssid", info->ssid);
    r.readInt("rssi", &info->rssi);
    return 0;
}

// The record is a plain array with room for at least two integers: result goes to [0] and ipv4 to
// [1]. The return value of 0 is not the device's result, which is found only in record[0].
int KXWCOMMHLIPC::OnGetIpv4Status(int32_t* record, int commId) {
    if (record == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, nullptr, -1, "network"};
    r.readInt("result", &record[0]);
    r.readInt("ipv4", &record[1]);
    return 0;
}

// The caller passes the number of voltages to read and the room in its array separately. A
// negative number is refused before anything is written.
int KXWCOMMHLIPC::OnGetPseInput(int commId, int32_t* protocol, int32_t* voltages, int count,
                                int capacity) {
    if (protocol == nullptr || voltages == nullptr || count < 0 || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, nullptr, -1, "power"};
    int result = r.readInt("pse_input_protocol", protocol);
    // The loop runs to the clamped number, which keeps the writes inside voltages. That number is
    // not reported back to the caller.
    const int kept = ipcreply::clampCount(count, capacity, "pse_input_voltage");
    for (int i = 0; i < kept; ++i) {
        result |= r.readElementInt("pse_input_voltage", i, &voltages[i]);
    }
    return result;
}

// ---- wireless ----

int KXWCOMMHLIPC::OnGetWlanScanList(KXWApInfo_s* list, int count, int capacity, int monitor,
                                    int band24, int commId) {
    if (list == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // monitor picks the kind of scan and band24 the band: monitor 0 with band24 1 gives
    // wlan_fresh_scanlist_2g, monitor 1 with band24 0 gives wlan_motor_scan_5g. Here a nonzero
    // flag means 2.4 GHz, the reverse of the band5 argument of the readers below.
    const char* section = monitor != 0
                              ? (band24 != 0 ? "wlan_motor_scan_2g" : "wlan_motor_scan_5g")
                              : (band24 != 0 ? "wlan_fresh_scanlist_2g" : "wlan_fresh_scanlist_5g");
    const IpcReplyReader r{GetComm(), commId, section, -1, "wireless"};
    const int kept = ipcreply::clampCount(count, capacity, section);
    int result = 0;
    // Entry i of the reply goes to list[i]. The auth member is left as the caller had it, because
    // readScanEntry does not read it.
    for (int i = 0; i < kept; ++i) {
        result |= readScanEntry(r.at(i), &list[i]);
    }
    return result;
}

// The answer is a single field, so its read code is returned unchanged and the value goes out
// through result.
int KXWCOMMHLIPC::OnGetMonitorSearchResult(int32_t* result, int band5, int commId) {
    if (result == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const char* section = band5 != 0 ? "motor_search_result_5g" : "motor_search_result_2g";
    return IpcReplyReader{GetComm(), commId, section, -1}.readInt("monitor_search_res", result);
}

int KXWCOMMHLIPC::OnGetWds(KXWWdsInfo_s* info, int band5, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, band5 != 0 ? "wlan_wds_5g" : "wlan_wds_2g", -1,
                           "wireless"};
    // Unlike in a scan list entry, an unreadable ssid counts as a failure here.
    int result = r.readDisplayText("ssid", info->ssid);
    result |= r.readLong("bssid", &info->bssid);
    return result;
}

int KXWCOMMHLIPC::OnGetWdsStatus(KXWWdsStatus_s* status, int band5, int commId) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId,
                           band5 != 0 ? "wlan_wds_5g_status" : "wlan_wds_2g_status", -1,
                           "wireless"};
    int result = r.readInt("connect_status", &status->connect_status);
    // The retry replaces result instead of OR-ing into it, so the failed first read is forgotten:
    // a first code of -1 followed by 0 leaves 0, and a 2.4 GHz reply that has only "status" can
    // still succeed. For 5 GHz there is no second name and the first failure stands.
    if (result != 0 && band5 == 0) {
        // The 2.4 GHz status group names the connection state "status".
        result = r.readInt("status", &status->connect_status);
    }
    result |= r.readInt("signal", &status->signal);
    result |= r.readInt("noise", &status->noise);
    result |= r.readInt("ccq", &status->ccq);
    result |= r.readInt("tx_rate", &status->tx_rate);
    result |= r.readInt("rx_rate", &status->rx_rate);
    result |= r.readInt("ack_number", &status->ack_number);
    result |= r.readText("conn_time", status->conn_time);
    return result;
}

int KXWCOMMHLIPC::OnGetWlanStatus(int commId, KXWDefaultAp_s* ap) {
    if (ap == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // This group belongs to the module wlan, not to wireless as the scan and WDS groups do.
    const IpcReplyReader r{GetComm(), commId, "default_ap", -1, "wlan"};
    int result = r.readDisplayText("ssid", ap->ssid);
    result |= r.readInt("status", &ap->status);
    return result;
}

// The codes are AND-ed, not OR-ed, so one read that returns 0 makes the whole result 0. It stays
// negative only if all nine reads return negative codes: -1 & -1 is -1, but -1 & 0 is 0. A reply
// with only wlan_host_2g, as GetWirelessHost may request, is therefore accepted, and a 0 does not
// prove that both records were filled.
int KXWCOMMHLIPC::OnGetWlanHostAndBs(int commId, KXWWlanBs_s* bs, KXWWlanHost_s* host) {
    if (bs == nullptr || host == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader h{GetComm(), commId, "wlan_host_2g", -1};
    int result = h.readInt("enable", &host->enable);
    result &= h.readDisplayText("ssid", host->ssid);
    result &= h.readInt("encryption", &host->encryption);
    result &= h.readText("key", host->key);
    const IpcReplyReader b{GetComm(), commId, "wlan_bs", -1};
    result &= b.readInt("bs_enable", &bs->bs_enable);
    result &= b.readInt("wifi_enable", &bs->wifi_enable);
    result &= b.readDisplayText("ssid", bs->ssid);
    result &= b.readInt("encryption", &bs->encryption);
    result &= b.readText("key", bs->key);
    return result;
}

int KXWCOMMHLIPC::OnGetWlanHostSsid(char* text, int commId) {
    if (text == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // The size is passed because text is a bare pointer; the caller's buffer must hold
    // KXWIPC_WLAN_HOST_SSID_SIZE bytes.
    return IpcReplyReader{GetComm(), commId, "wlan_host_2g", -1, "wireless"}.readText(
        "ssid", text, KXWIPC_WLAN_HOST_SSID_SIZE);
}

// The record's two mode pointers must be null or left by an earlier read, because readModeList
// deletes them before it stores new ones.
int KXWCOMMHLIPC::OnGetWirelessSpec(int commId, KXWWirelessSpec_s* spec) {
    if (spec == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readWirelessSpec(GetComm(), commId, "module_spec", spec);
}

// Reading both sections into one record frees the arrays of the first read and keeps only the
// second. Use two records where both are needed.
int KXWCOMMHLIPC::OnGetNewWirelessSpec(int commId, KXWWirelessSpec_s* spec) {
    if (spec == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readWirelessSpec(GetComm(), commId, "new_module_spec", spec);
}

// ---- onboarding ----

int KXWCOMMHLIPC::OnScan(int commId, int maximum, int32_t* count, KXWApInfo_s* list) {
    if (count == nullptr || list == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "ap_list", -1};
    // The length is taken from the reply, by counting its ssid values, and not from the caller. A
    // negative maximum is turned into 0 before the clamp. The count is stored before any entry is
    // read, so it is set even when the result is nonzero.
    const int kept = ipcreply::clampCount(r.count("ssid"), maximum > 0 ? maximum : 0, "ap_list");
    *count = kept;
    int result = 0;
    // This loop does not use readScanEntry because these entries carry auth and lack the noise,
    // signal and device name fields, and because the ssid code counts here.
    for (int i = 0; i < kept; ++i) {
        const IpcReplyReader entry = r.at(i);
        result |= entry.readText("ssid", list[i].ssid);
        result |= entry.readInt("auth", &list[i].auth);
        result |= entry.readInt("encryption", &list[i].encryption);
        result |= entry.readInt("rssi", &list[i].rssi);
        result |= entry.readLong("bssid", &list[i].bssid);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetOnboardingInfo(int commId, KXWOnboardingInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // Neither a section nor a module is named, so the fields are looked up without a section and
    // in the reader's default module.
    const IpcReplyReader r{GetComm(), commId, nullptr, -1};
    int result = r.readInt("connect_time", &info->connect_time);
    result |= r.readInt("support_ap", &info->support_ap);
    result |= r.readLong("mac", &info->mac);
    return result;
}

// ---- cloud client and connected clients ----

int KXWCOMMHLIPC::OnGetCloudClientInfo(int commId, KXWCloudClientInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // The reply prefixes its download, progress and verify fields with fw_, while the plugin reply
    // uses plugin_.
    return readCloudClient(IpcReplyReader{GetComm(), commId, "client_info", -1},
                           "fw_download_status", "fw_download_progress", "fw_verify_status", info);
}

// Fills the same record type as OnGetCloudClientInfo, and the same members then describe the
// plugin download. One record cannot hold both states at once.
int KXWCOMMHLIPC::OnGetPluginDownloadInfo(int commId, KXWCloudClientInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readCloudClient(IpcReplyReader{GetComm(), commId, "plugin_download_info", -1},
                           "plugin_download_status", "plugin_download_progress",
                           "plugin_verify_status", info);
}

// The return value is the number of connect_type entries, not a status code. Check for a negative
// value before using it as a length for OnGetClientList.
int KXWCOMMHLIPC::OnGetClientCount(int commId) {
    if (GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "client", -1}.count("connect_type");
}

// list is an array of pointers to records that the caller owns; nothing is allocated here. It
// needs as many readable pointers as capacity states.
int KXWCOMMHLIPC::OnGetClientList(int commId, int count, KXWCLIENTCONNECTIONINFO_s* const* list,
                                  int capacity) {
    if (list == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "client", -1};
    const int kept = ipcreply::clampCount(count, capacity, "client");
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        KXWCLIENTCONNECTIONINFO_s* client = list[i];
        // A null pointer skips its entry without shifting the later ones: with {a, null, c}, a
        // gets entry 0 and c gets entry 2.
        if (client == nullptr) {
            continue;
        }
        const IpcReplyReader entry = r.at(i);
        result |= entry.readInt("connect_type", &client->connect_type);
        result |= entry.readText("ip", client->ip);
        result |= entry.readDisplayText("model", client->model);
    }
    return result;
}

// This reads a number that the device reports in the field client_num, whereas OnGetClientCount
// counts the entries present in a client list reply.
int KXWCOMMHLIPC::OnGetClientNum(int commId, int32_t* count) {
    if (count == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, nullptr, -1}.readInt("client_num", count);
}

// ---- LTE ----

int KXWCOMMHLIPC::OnGetLteApn(KXWLteApn_s* apn, int commId) {
    if (apn == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "apn", -1, "lte_manager"};
    int result = r.readText("apn", apn->apn);
    result |= r.readInt("authentication", &apn->authentication);
    // The codes of the user name and the password are not counted, so an access point configured
    // without credentials still returns 0.
    r.readText("username", apn->username);
    r.readText("password", apn->password);
    return result;
}

int KXWCOMMHLIPC::OnGetLteCapability(KXWLteCapability_s* capability, int commId) {
    if (capability == nullptr || GetComm() == nullptr) {
        return -1;
    }
    *capability = KXWLteCapability_s{};
    const IpcReplyReader r{GetComm(), commId, "capability", -1, "lte_capability"};
    // The record has just been reset, so values from an earlier read are gone and these codes can
    // be dropped.
    r.readInt("nat_support", &capability->nat_support);
    r.readInt("roaming_support", &capability->roaming_support);
    r.readInt("netdet_support", &capability->netdet_support);
    // Only the exact code -1 sets the default. The assignment has to come after the reset of the
    // record, which would otherwise wipe it.
    if (r.readInt("debugger_support", &capability->debugger_support) == -1) {
        // A modem that does not say offers the debugger.
        capability->debugger_support = 1;
    }
    r.readInt("internet_wired_support", &capability->internet_wired_support);
    return 0;
}

int KXWCOMMHLIPC::OnGetLte4gInfo(KXWLte4gInfo_s* info, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readLte4g(IpcReplyReader{GetComm(), commId, "info_4g", -1, "lte_manager"}, info);
}

int KXWCOMMHLIPC::OnGetLteBaseInfo(KXWLteBaseInfo_s* info, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "info_base", -1, "lte_manager"};
    // The IMSI is optional and its code is dropped below. Emptying it first means that a read
    // which stores nothing leaves an empty string, not the IMSI of an earlier call.
    info->imsi[0] = '\0';
    // These four texts are required: if any one of them cannot be read, the result is nonzero,
    // though the remaining ones are still tried.
    int result = r.readText("vender", info->vender);
    result |= r.readText("product", info->product);
    result |= r.readText("version", info->version);
    result |= r.readText("imei", info->imei);
    r.readText("imsi", info->imsi);
    return result;
}

int KXWCOMMHLIPC::OnGetLteInternetInfo(KXWLteInternetInfo_s* info, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readLteInternet(IpcReplyReader{GetComm(), commId, "info_internet", -1, "lte_manager"},
                           info);
}

// Reads two sections of one reply under the same id. The internet record is required, while a null
// info means that the caller does not want the 4G part.
int KXWCOMMHLIPC::OnGetLteStatus(KXWLteInternetInfo_s* internet, KXWLte4gInfo_s* info, int commId) {
    if (internet == nullptr || GetComm() == nullptr) {
        return -1;
    }
    int result = readLteInternet(
        IpcReplyReader{GetComm(), commId, "info_internet", -1, "lte_manager"}, internet);
    // With a null info the 4G section is not read, so its absence cannot affect the result.
    // Otherwise a failure in either section makes the result nonzero.
    if (info != nullptr) {
        result |= readLte4g(IpcReplyReader{GetComm(), commId, "info_4g", -1, "lte_manager"}, info);
    }
    return result;
}
