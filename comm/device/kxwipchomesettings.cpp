// Request builders of devices with a screen, a battery or home gadgets: Bluetooth, the display
// (screen, screensaver, polling, smart wake-up), the power-supply window, the simple mode, voice
// control, the weather forecast and its plans, and the solar controller's status.

#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Each builder here turns its arguments into values stored under a fresh request id, then hands
// finishRequest that id with a descriptor naming the section and keys to send. The id is what
// links the two steps, so every store of a request must use the same one. Keys appear twice, in
// the store calls and in the descriptor, and both places have to change together. Store codes are
// joined with OR and passed to finishRequest, which decides what becomes of the request. The solar
// status query stores nothing and goes through simpleRequest.
constexpr int kTimeout = 15000;

}  // namespace

// One switch or value of one section: a set of "<section> ( <key> )".
#define KXW_HOME_SWITCH(Name, key, section, module)                                        \
    int KXWCOMMHLIPC::Name(int value, KXWMsgQueue* receiver, KXWIPCRoute_s route) {        \
        KXWCOMMUNICATION* comm = GetComm();                                                \
        if (comm == nullptr) {                                                             \
            return -1;                                                                     \
        }                                                                                  \
        const int id = KXWCOMMUNICATION::GenCommID();                                      \
        const int r = comm->SetIntValueInGroup(id, value, key, section, module);           \
        return finishRequest(r, KXWIPC_KIND_SET, section " ( " key " )", kTimeout, module, \
                             receiver, id, route);                                         \
    }

// The descriptor is joined from adjacent string literals, so key and section must be literals and
// not variables. This line yields "bt_info ( enable )" for the module "bluetooth". The value is
// stored as given, without being reduced to 0 or 1.
KXW_HOME_SWITCH(SetBluetoothEnable, "enable", "bt_info", "bluetooth")
KXW_HOME_SWITCH(SetSmartAwake, "enable", "smart_awake", "display")
KXW_HOME_SWITCH(SetSimpleModeEnable, "enable", "simple_mode", "simple_mode")
KXW_HOME_SWITCH(SetVoiceControl, "enabled", "info", "voice_control")

#undef KXW_HOME_SWITCH

// Two values of one section.
int KXWCOMMHLIPC::SetScreen(int brightness, int stretchMode, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, brightness, "brightness", "screen", "display");
    // The second value is stored even if the first was refused, and r keeps any failure. There is
    // no early return, so finishRequest is always reached and sees the joined code.
    r |= comm->SetIntValueInGroup(id, stretchMode, "stretch_mode", "screen", "display");
    return finishRequest(r, KXWIPC_KIND_SET, "screen ( brightness stretch_mode )", kTimeout,
                         "display", receiver, id, route);
}

int KXWCOMMHLIPC::SetScreensaver(int mode, int enabled, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, mode, "mode", "screensaver", "display");
    r |= comm->SetIntValueInGroup(id, enabled, "enabled", "screensaver", "display");
    // Only the mode and the switch are sent. The picture id, count and sizes that OnGetScreensaver
    // reads from the same section are not part of this request.
    return finishRequest(r, KXWIPC_KIND_SET, "screensaver ( mode enabled )", kTimeout, "display",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetDisplayPolling(int enable, int interval, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, enable, "enable", "polling", "display");
    // The interval is stored even when polling is being switched off, so the caller has to supply
    // a value the schema accepts in both cases.
    r |= comm->SetIntValueInGroup(id, interval, "interval", "polling", "display");
    return finishRequest(r, KXWIPC_KIND_SET, "polling ( enable interval )", kTimeout, "display",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetPowerSupplyTime(const KXWPowerSupplyTime_s* time, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The structure is checked only after the id is drawn, so a refused call still uses up an id,
    // but stores nothing under it.
    if (time == nullptr) {
        return -1;
    }
    const char* s = "time";
    const char* m = "power_supply_time";
    // Hours and minutes are sent as separate numbers, with no check here that the start precedes
    // the end: a window from 22:30 to 6:00 is stored as 22, 30, 6 and 0. The same five keys are
    // read back by OnGetPowerSupplyTime.
    int r = comm->SetIntValueInGroup(id, time->start_time_hour, "start_time_hour", s, m);
    r |= comm->SetIntValueInGroup(id, time->start_time_min, "start_time_min", s, m);
    r |= comm->SetIntValueInGroup(id, time->end_time_hour, "end_time_hour", s, m);
    r |= comm->SetIntValueInGroup(id, time->end_time_min, "end_time_min", s, m);
    r |= comm->SetIntValueInGroup(id, time->status, "status", s, m);
    return finishRequest(
        r, KXWIPC_KIND_SET,
        "time ( start_time_hour start_time_min end_time_hour end_time_min status )", kTimeout, m,
        receiver, id, route);
}

int KXWCOMMHLIPC::SetSimpleMode(const int32_t* enable, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (enable == nullptr) {
        return -1;
    }
    const char* s = "simple_mode";
    // Any non-zero input is sent as 1, so 5 becomes 1 and 0 stays 0. SetSimpleModeEnable, by
    // contrast, stores its argument unchanged.
    int r = comm->SetIntValueInGroup(id, *enable != 0 ? 1 : 0, "enable", s, s);
    // These two go out as 1 whatever the switch says, even when the mode is being turned off. A
    // caller that wants to send the switch alone has SetSimpleModeEnable.
    r |= comm->SetIntValueInGroup(id, 1, "auto_add", s, s);
    r |= comm->SetIntValueInGroup(id, 1, "notify", s, s);
    return finishRequest(r, KXWIPC_KIND_SET, "simple_mode ( enable auto_add notify )", kTimeout, s,
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetWeatherForecastInfo(int enabled, const char* cityId, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (cityId == nullptr) {
        return -1;
    }
    const char* s = "weather_forecast_info";
    const char* m = "weather_forecast";
    // The switch and the city travel together, so a caller that only wants to turn the forecast
    // off still has to pass a city id; a null one is refused above.
    int r = comm->SetIntValueInGroup(id, enabled, "enabled", s, m);
    r |= comm->SetStringValueInGroup(id, cityId, "city_id", s, m);
    return finishRequest(r, KXWIPC_KIND_SET, "weather_forecast_info ( enabled city_id )", kTimeout,
                         m, receiver, id, route);
}

int KXWCOMMHLIPC::AddWeatherForecastPlans(const KXWWeatherForecastPlan_s* plans, int count,
                                          KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Only a missing list is refused: a count of 0 or less sends the request without a plan.
    if (plans == nullptr) {
        return -1;
    }
    const char* m = "weather_forecast";
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // The type is a number in the structure but text on the wire, so an integer 2 is stored as
        // "2". The string is a named local so that the pointer from c_str() stays valid during the
        // store below.
        const std::string type = std::to_string(plans[i].type);
        // The loop index is also the position in the "plans" list. The three stores of one pass
        // must share it, or the time and type would land in another plan than their switch.
        r |= comm->SetIntValueAt(id, plans[i].enabled, i, "enabled", "plans", m);
        r |= comm->SetStringValueAt(id, plans[i].time, i, "time", "plans", m);
        r |= comm->SetStringValueAt(id, type.c_str(), i, "type", "plans", m);
    }
    // The descriptor names the list alone, not the keys of its plans, so it stays the same for any
    // count.
    return finishRequest(r, KXWIPC_KIND_DO, "add_weather_forecast_plans ( plans )", kTimeout, m,
                         receiver, id, route);
}

// Asks for the section that OnGetScDeviceStatus reads; both must keep the same module and section
// names.
int KXWCOMMHLIPC::GetScDeviceStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "device_info", "sc_device_status", kTimeout, true,
                         receiver, route);
}
