// Request builders of a device's housekeeping: log download, firmware upgrade, the automatic
// reboot, the clock, cloud status and upgrade information, the cloud upload strategy, the Wi-Fi
// access point, network and LTE state, battery and power inputs, connected clients, two queries
// of a recorder's channel manager and the one-click diagnosis. A value refused by the schema
// drops the request's values and returns the store code, with nothing queued, except in the
// queries that say they go out without it.

#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// The queries and commands here reach the device by three routes. Plain reads pass a module and
// section names to simpleRequest, argumentless commands mostly use nullCommandRequest, and
// requests with values draw an id, store the values under it and call finishRequest with a
// matching descriptor. That last group splits again by the code it passes on: the real store code
// lets a refusal stop the request, while a constant 0 sends it regardless. The shorter of the two
// timeouts is used for log download and for a few network, access point and recorder queries.
constexpr int kQuick = 5000;
constexpr int kTimeout = 15000;

}  // namespace

int KXWCOMMHLIPC::DownloadLogs(int64_t startTime, int64_t endTime, int type, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The two times are 64-bit and need the long store, while the type uses the int one. Nothing
    // here checks that the start lies before the end.
    int r = comm->SetLongValueInGroup(id, startTime, "start_time", "download_logs", "system");
    r |= comm->SetLongValueInGroup(id, endTime, "end_time", "download_logs", "system");
    r |= comm->SetIntValueInGroup(id, type, "type", "download_logs", "system");
    return finishRequest(r, KXWIPC_KIND_DO, "download_logs ( start_time end_time type )", kQuick,
                         "system", receiver, id, route);
}

int KXWCOMMHLIPC::FirmwareUpgrade(int local, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Only exactly 1 selects the local upgrade; any other value, including 2 or -1, falls through
    // to the ordinary one.
    const char* section = local == 1 ? "firmware_local_upgrade" : "firmware_upgrade";
    const int r = comm->SetIntValueInGroup(id, 0, "type", section, "system");
    // The descriptor is built from the same variable as the store above, so the section named and
    // the section filled can't drift apart. For a local upgrade it reads "firmware_local_upgrade (
    // type )".
    const std::string descriptor = std::string(section) + " ( type )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), kTimeout, "system", receiver, id,
                         route);
}

int KXWCOMMHLIPC::GetAutoReboot(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Only a negative channel is refused; channel 0 is asked as it stands, even though the
    // module declares its sections from channel 1. The id is taken before the check.
    if (channel < 0) {
        KXWCOMMUNICATION::GenCommID();
        return -1;
    }
    char section[KXWIPC_SECTION_NAME_SIZE];
    // The number is used as it is, so channel 3 gives "chn3_reboot"; callers holding a zero-based
    // index must add 1 themselves. snprintf always terminates within the given size, which is why
    // the buffer needs no initial value.
    std::snprintf(section, sizeof section, "chn%d_reboot", channel);
    return simpleRequest(KXWIPC_KIND_GET, "system_auto_reboot", section, kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetClockStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "system", "clock_status", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetClockStatusWithNtp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // One request can name several sections, separated by spaces. All three are asked for
    // together, so the caller gets by with one receiver and one request.
    return simpleRequest(KXWIPC_KIND_GET, "system", "clock_status basic ntp", kTimeout, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetCloudFirmwareVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_status", "check_fw_ver", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetCloudPluginsVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_status", "check_plugins_ver", kTimeout, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetCloudClientInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_status", "client_info", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetCloudUpgradeInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Two sections of the module in a single get, as in GetClockStatusWithNtp.
    return simpleRequest(KXWIPC_KIND_GET, "cloud_config", "upgrade_info new_firmware", kTimeout,
                         true, receiver, route);
}

int KXWCOMMHLIPC::GetCloudUploadStrategy(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_storage", "upload_strategy", kTimeout, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetApPwdStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Although it only asks for a state, this is sent as a do request, with the command's name in
    // the place where the gets pass a section.
    return simpleRequest(KXWIPC_KIND_DO, "wlan", "get_ap_pwd_status", kQuick, false, receiver,
                         route);
}

int KXWCOMMHLIPC::GetDefaultAp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "wlan", "default_ap", kTimeout, false, receiver, route);
}

int KXWCOMMHLIPC::GetInternetdStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The argument order is command first, then module, the reverse of simpleRequest. Both are
    // plain strings, so swapping them would compile without complaint.
    return nullCommandRequest("get_internetd_status", "network", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetLanStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "network", "lan_status", kQuick, true, receiver, route);
}

int KXWCOMMHLIPC::GetLoopback(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "network", "loopback", kQuick, false, receiver, route);
}

int KXWCOMMHLIPC::GetLteApn(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // This is the section that SetLteApnAndData fills with the access point, its authentication
    // and the user's credentials.
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "apn", kTimeout, true, receiver, route);
}

int KXWCOMMHLIPC::GetLteInfoBase(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "info_base", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLteInfoData(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Covers the section whose switches SetLteDataInfo changes, so it suits a read before or after
    // such a change.
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "info_data", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLteInfo4g(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "info_4g", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLteInfoInternet(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "info_internet", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLteInternetAnd4gInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Joins the sections of GetLteInfoInternet and GetLteInfo4g in one request instead of two.
    return simpleRequest(KXWIPC_KIND_GET, "lte_manager", "info_internet info_4g", kTimeout, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetBatteryInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The battery, input and output queries differ only in their command name; all go to the
    // "power" module with the same timeout.
    return nullCommandRequest("get_battery_info", "power", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetNormalInput(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_normal_input", "power", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetNormalOutput(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_normal_output", "power", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetClientList(int maximum, int startIndex, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, maximum, "max_num", "get_client", "client_info");
    const char* descriptor = "get_client ( max_num )";
    // A negative start index means "not given", while 0 is a real position and is sent. With a
    // maximum of 10, an index of -1 sends max_num alone and an index of 0 sends both keys.
    if (startIndex >= 0) {
        r |= comm->SetIntValueInGroup(id, startIndex, "start_index", "get_client", "client_info");
        // The descriptor has to change along with the extra store, because it lists the keys that
        // the request carries.
        descriptor = "get_client ( max_num start_index )";
    }
    return finishRequest(r, KXWIPC_KIND_DO, descriptor, kTimeout, "client_info", receiver, id,
                         route);
}

int KXWCOMMHLIPC::GetClientNum(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The command takes no arguments, so it is stored as a value of the module itself, with the
    // text "null". The code is kept and passed on, so a refusal here does stop the request, unlike
    // in GetNoConflictIp.
    const int r = comm->SetStringValue(id, "null", "get_client_num", "client_info");
    return finishRequest(r, KXWIPC_KIND_DO, "get_client_num", kTimeout, "client_info", receiver, id,
                         route);
}

int KXWCOMMHLIPC::GetAddedDev(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "chm", "added_dev", kQuick, false, receiver, route);
}

int KXWCOMMHLIPC::GetNoConflictIp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // A query, not a change: it goes out even when a value is refused.
    comm->SetStringValue(id, "", "chm_get_noconflict_ip", "chm");
    // The constant 0 takes the place of the store code, so finishRequest is not told of a refusal.
    return finishRequest(0, KXWIPC_KIND_DO, "chm_get_noconflict_ip", kTimeout, "chm", receiver, id,
                         route);
}

int KXWCOMMHLIPC::GetDiagnosisResult(const char* type, const char* diagnosisId,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // The id is taken before the type is checked, like the other refusals of these queries.
    const int id = KXWCOMMUNICATION::GenCommID();
    // A null pointer is still refused, as neither text could be stored; only refusals by the
    // schema are ignored.
    if (type == nullptr || diagnosisId == nullptr) {
        return -1;
    }
    // The diagnosis reads go out whatever the schema refuses: a refused value is simply not
    // in the request, and the device answers for what it was given.
    comm->SetStringValueInGroup(id, diagnosisId, "diagnosis_id", "get_diagnosis_result",
                                "diagnose");
    comm->SetStringValueInGroup(id, type, "type", "get_diagnosis_result", "diagnose");
    // This descriptor is the bare command name with no key list, while GetDiagnosisStatus spells
    // out its key.
    return finishRequest(0, KXWIPC_KIND_DO, "get_diagnosis_result", kTimeout, "diagnose", receiver,
                         id, route);
}

int KXWCOMMHLIPC::GetDiagnosisStatus(const char* diagnosisId, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Here the text is checked before an id is drawn, so a refused call uses up none, unlike in
    // GetDiagnosisResult.
    if (comm == nullptr || diagnosisId == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    comm->SetStringValueInGroup(id, diagnosisId, "diagnosis_id", "get_diagnosis_status",
                                "diagnose");
    // Passing 0 sends the query even if the id text was refused, in which case the request goes
    // out without a diagnosis_id.
    return finishRequest(0, KXWIPC_KIND_DO, "get_diagnosis_status ( diagnosis_id )", kTimeout,
                         "diagnose", receiver, id, route);
}

int KXWCOMMHLIPC::GetLastDiagnosisTime(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Stored directly under the module because the command has no section or keys of its own; its
    // result is ignored, as in GetNoConflictIp.
    comm->SetStringValue(id, "", "get_last_diagnosis_time", "diagnose");
    return finishRequest(0, KXWIPC_KIND_DO, "get_last_diagnosis_time", kTimeout, "diagnose",
                         receiver, id, route);
}
