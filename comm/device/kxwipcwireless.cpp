// Request builders of a device's wireless bridge (module "wireless"): WDS links on the 2.4 GHz
// and 5 GHz radios, scans, the motor search and link status. The bridge is reached through the
// device: every request but the device's own WAN and system status goes out inside a "forward"
// with the destination "cpe". The reads, the scan start and the scan stop need a band and refuse
// a call without one before a comm id is taken; the distance setter and the motor search go out
// with no band as well, naming nothing.

#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

constexpr const char* kWireless = "wireless";
constexpr int kTimeout = 15000;

// The two-band choice: both names (2.4 GHz first), one, or none (empty).
std::string bands(int use2g, int use5g, const char* name2g, const char* name5g) {
    std::string out;
    if (use2g != 0) {
        out = name2g;
    }
    if (use5g != 0) {
        if (!out.empty()) {
            out += ' ';
        }
        out += name5g;
    }
    return out;
}

}  // namespace

// The tail of the bridge's builders: a refused value drops the values, otherwise the request is
// forwarded to the CPE.
static int sendToCpe(KXWCOMMHLIPC* self, int result, int kind, const std::string& descriptor,
                     const char* module, KXWMsgQueue* receiver, int commId,
                     const KXWIPCRoute_s& route) {
    if (result < 0) {
        // The values of a refused request must not go out with a later one of the same id.
        self->GetComm()->m_requestValues.RemoveComm(commId);
        return result;
    }
    return self->SendRequest(kind, descriptor.c_str(), kTimeout, module, receiver, commId, route,
                             nullptr, nullptr, 0, nullptr, 1, nullptr);
}

int KXWCOMMHLIPC::SetWlanWds(const KXWWlanWdsSettings_s* settings, int use5g, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || settings == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const bool withKey = settings->key[0] != '\0';
    const char* section = use5g != 0 ? "wlan_wds_5g" : "wlan_wds_2g";
    int r = comm->SetStringValueInGroup(id, settings->ssid, "ssid", section, kWireless);
    r |= comm->SetIntValueInGroup(id, withKey ? 1 : 0, "encryption", section, kWireless);
    r |= comm->SetIntValueInGroup(id, 1, "auto_distance", section, kWireless);
    if (withKey) {
        r |= comm->SetStringValueInGroup(id, settings->key, "key", section, kWireless);
    }
    std::string descriptor = std::string(section) + (withKey ? " ( key " : " ( ");
    if (use5g != 0) {
        r |= comm->SetIntValueInGroup(id, 1, "enable", section, kWireless);
        r |= comm->SetIntValueInGroup(id, 0, "locktoap", section, kWireless);
        descriptor += "ssid encryption enable locktoap auto_distance )";
    } else {
        // The 2.4 GHz radio has no "enable" or "locktoap": only the keys it declares go out.
        descriptor += "ssid encryption auto_distance )";
    }
    return sendToCpe(this, r, KXWIPC_KIND_SET, descriptor, kWireless, receiver, id, route);
}

int KXWCOMMHLIPC::GetMotorSearchResult(int use2g, int use5g, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route) {
    const std::string d = bands(use2g, use5g, "motor_search_result_2g", "motor_search_result_5g");
    if (d.empty()) {
        return -1;
    }
    return sendToCpe(this, 0, KXWIPC_KIND_GET, d, kWireless, receiver,
                     KXWCOMMUNICATION::GenCommID(), route);
}

int KXWCOMMHLIPC::GetWlanFreshScanList(int use2g, int use5g, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route) {
    const std::string d = bands(use2g, use5g, "wlan_fresh_scanlist_2g", "wlan_fresh_scanlist_5g");
    if (d.empty()) {
        return -1;
    }
    return sendToCpe(this, 0, KXWIPC_KIND_GET, d, kWireless, receiver,
                     KXWCOMMUNICATION::GenCommID(), route);
}

int KXWCOMMHLIPC::GetWanAndSystemStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return SendRequest(KXWIPC_KIND_GET, "[network wan_status [system  sys ", kTimeout, nullptr,
                       receiver, KXWCOMMUNICATION::GenCommID(), route, nullptr, nullptr, 0, nullptr,
                       0, nullptr);
}

int KXWCOMMHLIPC::GetWlanWdsStatus(int use2g, int use5g, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    std::string d;
    if (use2g != 0) {
        d = "[wireless wlan_wds_2g wlan_wds_2g_status ";
    }
    if (use5g != 0) {
        d += use2g != 0 ? "wlan_wds_5g wlan_wds_5g_status "
                        : "[wireless wlan_wds_5g wlan_wds_5g_status ";
    }
    // The bridge's LAN is read with either band, and alone with none.
    d += "[network lan ";
    return sendToCpe(this, 0, KXWIPC_KIND_GET, d, nullptr, receiver, KXWCOMMUNICATION::GenCommID(),
                     route);
}

int KXWCOMMHLIPC::SetWlanWdsDistance(int autoDistance, int ackNumber, int use2g, int use5g,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // No band checked: with none, nothing is set and the descriptor stays empty.
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    std::string d;
    for (const auto& band :
         {std::make_pair(use2g, "wlan_wds_2g"), std::make_pair(use5g, "wlan_wds_5g")}) {
        if (band.first == 0) {
            continue;
        }
        r |= comm->SetIntValueInGroup(id, autoDistance, "auto_distance", band.second, kWireless);
        r |= comm->SetIntValueInGroup(id, ackNumber, "ack_number", band.second, kWireless);
        if (!d.empty()) {
            d += ' ';
        }
        d += std::string(band.second) + " ( auto_distance ack_number )";
    }
    return sendToCpe(this, r, KXWIPC_KIND_SET, d, kWireless, receiver, id, route);
}

int KXWCOMMHLIPC::StartWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    const std::string d =
        bands(use2g, use5g, "wlan_motor_start_scan_2g", "wlan_motor_start_scan_5g");
    if (d.empty()) {
        return -1;
    }
    return sendToCpe(this, 0, KXWIPC_KIND_DO, d, kWireless, receiver, KXWCOMMUNICATION::GenCommID(),
                     route);
}

int KXWCOMMHLIPC::GetWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    const std::string d = bands(use2g, use5g, "wlan_motor_scan_2g", "wlan_motor_scan_5g");
    if (d.empty()) {
        return -1;
    }
    return sendToCpe(this, 0, KXWIPC_KIND_GET, d, kWireless, receiver,
                     KXWCOMMUNICATION::GenCommID(), route);
}

// A do of the chosen band keys of the section "null", each set to "null". With needsBand a call
// without a band is refused before a comm id is taken; without it the call goes out naming no
// key.
static int nullBandCommand(KXWCOMMHLIPC* self, int use2g, int use5g, const char* key2g,
                           const char* key5g, bool needsBand, KXWMsgQueue* receiver,
                           const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = self->GetComm();
    if (comm == nullptr || (needsBand && use2g == 0 && use5g == 0)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    std::string d = "null ( ";
    if (use2g != 0) {
        r |= comm->SetStringValueInGroup(id, "null", key2g, "null", kWireless);
        d += std::string(key2g) + " ";
    }
    if (use5g != 0) {
        r |= comm->SetStringValueInGroup(id, "null", key5g, "null", kWireless);
        d += std::string(key5g) + " ";
    }
    d += " )";
    return sendToCpe(self, r, KXWIPC_KIND_DO, d, kWireless, receiver, id, route);
}

int KXWCOMMHLIPC::WlanMotorSearch(int use2g, int use5g, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    return nullBandCommand(this, use2g, use5g, "wlan_motor_search_2g", "wlan_motor_search_5g",
                           false, receiver, route);
}

int KXWCOMMHLIPC::StopWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    return nullBandCommand(this, use2g, use5g, "wlan_motor_stop_scan_2g", "wlan_motor_stop_scan_5g",
                           true, receiver, route);
}
