// Requests of a device's WAN status and protocol sections, the static WAN address, the
// wireless host, weather forecasts, read marks of pushed events, the relay-service state and
// the new-firmware notice. Every value refused by the schema drops the request's values and
// returns the store code, with nothing queued.

#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// GetWirelessHost passes this limit and GetWlanHost2g the longer kTimeout, even when both ask for
// the same single section, so the two calls are not interchangeable.
constexpr int kQuick = 5000;
constexpr int kTimeout = 15000;
// One event id slot of the read-mark block.
constexpr int kEventIdSlot = 64;

}  // namespace

// The reply section is the one OnGetWanStatus reads, wan_status of the network module, so both
// names have to change together.
int KXWCOMMHLIPC::GetWanStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "network", "wan_status", kQuick, true, receiver, route);
}

// nullCommandRequest takes the command before the module, while simpleRequest takes the module
// before the section. Both are plain strings, so a swap would still compile.
int KXWCOMMHLIPC::GetConnectionType(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_connection_type", "network", kTimeout, receiver, route);
}

// The numbers match the selector of OnGetWanProtocol: 0 is pppoe, 1 static, 2 dhcp, and any other
// value, negatives included, falls to wan. Use the same number for the request and for the reader,
// since the reader picks both the section and the record type by it.
int KXWCOMMHLIPC::GetWanProtocol(int connectionType, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const char* section = connectionType == 0   ? "pppoe"
                          : connectionType == 1 ? "static"
                          : connectionType == 2 ? "dhcp"
                                                : "wan";
    return simpleRequest(KXWIPC_KIND_GET, "protocol", section, kQuick, true, receiver, route);
}

// One request writes two sections of the protocol module: the type goes into wan and the four
// addresses into static. The addresses are handed over as the integers received, without any range
// check here, and no secondary DNS is part of the request.
int KXWCOMMHLIPC::ModifyWanStatic(int wanType, int32_t address, int32_t netmask, int32_t gateway,
                                  int32_t primaryDns, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // The id ties the stored values to the request that finishRequest builds from them, so each
    // setter and the final call must get the same one.
    const int id = KXWCOMMUNICATION::GenCommID();
    // The codes are OR-ed, so all five values are tried even after a refusal, and one nonzero code
    // keeps r nonzero: 0 | -1 | 0 is -1.
    int r = comm->SetIntValueInGroup(id, wanType, "wan_type", "wan", "protocol");
    r |= comm->SetIntValueInGroup(id, address, "ipaddr", "static", "protocol");
    r |= comm->SetIntValueInGroup(id, netmask, "netmask", "static", "protocol");
    r |= comm->SetIntValueInGroup(id, gateway, "gateway", "static", "protocol");
    r |= comm->SetIntValueInGroup(id, primaryDns, "pri_dns", "static", "protocol");
    // The text lists each section with its fields in brackets and mirrors the five setter calls
    // above. A field added to one has to be added to the other.
    return finishRequest(r, KXWIPC_KIND_SET,
                         "wan ( wan_type ) static ( ipaddr netmask gateway pri_dns )", kTimeout,
                         "protocol", receiver, id, route);
}

// The second section is asked for only when flagA is 0 and flagB is not: (0, 1) requests wlan_bs
// and wlan_host_2g, while (0, 0) and (1, 1) request wlan_host_2g alone. OnGetWlanHostAndBs reads
// both sections and accepts the shorter reply too.
int KXWCOMMHLIPC::GetWirelessHost(int flagA, int flagB, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    const char* d = flagA == 0 && flagB != 0 ? "wlan_bs wlan_host_2g" : "wlan_host_2g";
    return simpleRequest(KXWIPC_KIND_GET, "wireless", d, kQuick, true, receiver, route);
}

// OnGetWlanHostSsid reads the ssid out of this section.
int KXWCOMMHLIPC::GetWlanHost2g(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "wireless", "wlan_host_2g", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetWeatherForecast(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "weather_forecast", "weather_forecast_info", kTimeout,
                         true, receiver, route);
}

int KXWCOMMHLIPC::GetWeatherForecastPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // This read carries an argument: the text "plan" is stored under the name table before the GET
    // for table goes out. The value sits directly under the module, not in a group, so the request
    // text has no brackets.
    const int r = comm->SetStringValue(id, "plan", "table", "weather_forecast");
    return finishRequest(r, KXWIPC_KIND_GET, "table", kTimeout, "weather_forecast", receiver, id,
                         route);
}

int KXWCOMMHLIPC::GetWeatherForecastCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // "capability" is the module's only section: a name it does not declare could never be
    // parsed.
    return simpleRequest(KXWIPC_KIND_GET, "weather_forecast_capability", "capability", kTimeout,
                         true, receiver, route);
}

// The count is asked for with a DO command that takes the event id as its argument, not with a GET
// of a section. A null id ends the call before a request id is drawn; an empty one is passed on to
// the store.
int KXWCOMMHLIPC::GetUnreadEventCount(const char* eventId, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || eventId == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetStringValueInGroup(id, eventId, "event_id", "get_unread_event_cnt", "event_push");
    return finishRequest(r, KXWIPC_KIND_DO, "get_unread_event_cnt ( event_id )", kQuick,
                         "event_push", receiver, id, route);
}

// Both ends of the range are required. Their order is not checked here, and equal ids are passed
// on as they are.
int KXWCOMMHLIPC::MarkReadAll(const char* startEvent, const char* endEvent, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || startEvent == nullptr || endEvent == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r =
        comm->SetStringValueInGroup(id, startEvent, "start_event", "mark_read_all", "event_push");
    r |= comm->SetStringValueInGroup(id, endEvent, "end_event", "mark_read_all", "event_push");
    return finishRequest(r, KXWIPC_KIND_DO, "mark_read_all ( start_event end_event )", kQuick,
                         "event_push", receiver, id, route);
}

// eventIds is one block of fixed slots, not an array of pointers, and must span count * 64 bytes:
// for count 3 the slots start at 0, 64 and 128 and the block ends at byte 191. A count of 0 stores
// no id, yet the command is still issued. The index is widened before the multiplication because i
// * 64 would overflow an int from i = 33554432 on.
int KXWCOMMHLIPC::MarkReadList(const char* eventIds, int count, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || eventIds == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // The loop ends at the first negative code. OR-ing cannot clear the sign bit, so r is still
    // negative when finishRequest gets it.
    for (int i = 0; i < count && r >= 0; ++i) {
        // A slot filled to its last byte has no NUL: it is read with the slot's bound, never
        // into the next one.
        const char* slot = eventIds + static_cast<size_t>(i) * kEventIdSlot;
        // The string copy supplies the terminator that c_str() needs and a full slot lacks. A slot
        // that begins with NUL gives an empty id, which is still stored at its own index.
        const std::string text(slot, strnlen(slot, kEventIdSlot));
        r |=
            comm->SetStringValueAt(id, text.c_str(), i, "event_id", "mark_read_list", "event_push");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "mark_read_list ( event_id )", kQuick, "event_push",
                         receiver, id, route);
}

// The section name is the same in both cases; only the module that holds it differs.
int KXWCOMMHLIPC::GetVurnInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route, bool relayModule) {
    return simpleRequest(KXWIPC_KIND_GET, relayModule ? "vurn_config" : "cloud_config", "vurn_info",
                         kQuick, true, receiver, route);
}

int KXWCOMMHLIPC::GetVurnStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The command has no arguments, so the literal text "null", not a null pointer, is stored as
    // its value.
    const int r = comm->SetStringValue(id, "null", "get_vurn_status", "vurn_config");
    return finishRequest(r, KXWIPC_KIND_DO, "get_vurn_status", kQuick, "vurn_config", receiver, id,
                         route);
}

// Only the download URL comes from the caller. The other six fields are still sent, with fixed or
// empty text, so that the stored values match the field list of the request.
int KXWCOMMHLIPC::NotifyNewFirmware(const char* downloadUrl, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || downloadUrl == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "utility_notify_new_fw";
    const char* m = "cloud_config";
    // The type and the location are the text "0" and go through the string setter, not the integer
    // one.
    int r = comm->SetStringValueInGroup(id, "0", "type", g, m);
    r |= comm->SetStringValueInGroup(id, "", "version", g, m);
    r |= comm->SetStringValueInGroup(id, "", "release_date", g, m);
    r |= comm->SetStringValueInGroup(id, downloadUrl, "download_url", g, m);
    r |= comm->SetStringValueInGroup(id, "", "release_log", g, m);
    r |= comm->SetStringValueInGroup(id, "", "release_log_url", g, m);
    r |= comm->SetStringValueInGroup(id, "0", "location", g, m);
    // The two literals are joined into one. The blank at the end of the first keeps download_url
    // and release_log apart as separate names.
    return finishRequest(r, KXWIPC_KIND_DO,
                         "utility_notify_new_fw ( type version release_date download_url "
                         "release_log release_log_url location )",
                         kTimeout, m, receiver, id, route);
}
