// Reads of a device's system log pages, system and user information, reboot timer, recording
// plan advance, playback scales, plug-ins, display, power supply and PoE, simple mode and
// function specs. Every value refused by the schema drops the request's values and returns the
// store code, with nothing queued.

#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// The shorter wait, used for the user id, plan advance, playback scales, function specs and the
// quick form of simple mode.
constexpr int kQuick = 5000;
constexpr int kTimeout = 15000;
// Reading a page of the device log takes longer than the other reads.
constexpr int kLogTimeout = 20000;

}  // namespace

// Stores the time span, the page and the log type under one new request id, then sends them as a
// command. Nothing is generated or stored until the connection and the source have been checked.
int KXWCOMMHLIPC::ReadLogs(int source, int64_t startTime, int64_t endTime, int pageNumber,
                           int logsPerPage, int type, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Source 0 asks for "read_logs" and 1 for "read_logs_web". Any other number leaves section
    // null and is refused below.
    const char* section = source == 0 ? "read_logs" : source == 1 ? "read_logs_web" : nullptr;
    if (comm == nullptr || section == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The times are 64-bit and need the long setter; the int setter would narrow them. A refusal
    // by any of the five setters survives in r, and finishRequest receives it.
    int r = comm->SetLongValueInGroup(id, startTime, "start_time", section, "system");
    r |= comm->SetLongValueInGroup(id, endTime, "end_time", section, "system");
    r |= comm->SetIntValueInGroup(id, pageNumber, "page_num", section, "system");
    r |= comm->SetIntValueInGroup(id, logsPerPage, "logs_per_page", section, "system");
    r |= comm->SetIntValueInGroup(id, type, "type", section, "system");
    // Names exactly the keys stored above: source 0 gives "read_logs ( start_time end_time
    // page_num logs_per_page type )". A key added to the values must be added here as well.
    const std::string descriptor =
        std::string(section) + " ( start_time end_time page_num logs_per_page type )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), kLogTimeout, "system", receiver, id,
                         route);
}

// Pattern for the plain reads that follow: they store no values, so naming the module, the section
// and a timeout to simpleRequest is all they do.
int KXWCOMMHLIPC::GetSystemSys(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "system", "sys", kTimeout, true, receiver, route);
}

// Sent as a command without arguments rather than as a section read, hence the other helper.
int KXWCOMMHLIPC::GetUserId(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_user_id", "system", kQuick, receiver, route);
}

// Asks for section "reboot" of "timing_reboot", the pair that OnGetRebootPlan reads from the
// reply.
int KXWCOMMHLIPC::GetTimingReboot(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "timing_reboot", "reboot", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetPlanAdvance(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "plan_advance", "plan_advance", kQuick, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetPlaybackScaleCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "playback", "scale_capability", kQuick, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetPluginDownloadInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_status", "plugin_download_info", kTimeout, true,
                         receiver, route);
}

// Reads the "update_plugins" status section, from which OnUpdatePlugins takes "action_status". It
// is a get request and carries no command values.
int KXWCOMMHLIPC::GetUpdatePlugins(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "cloud_status", "update_plugins", kTimeout, true,
                         receiver, route);
}

// OnGetPlugins reads the same section and module from the reply, so the names must stay the same
// in both places.
int KXWCOMMHLIPC::GetPlugins(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "plugin_manager", "plugins", kTimeout, true, receiver,
                         route);
}

// The command has no arguments, but it still stores the text "null" under its own name, so the
// descriptor has no key list in parentheses. Its reply section is the one OnGetPluginsUpdateInfo
// reads, release logs included.
int KXWCOMMHLIPC::GetPluginsUpdateInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValue(id, "null", "get_plugins_update_info", "plugin_manager");
    return finishRequest(r, KXWIPC_KIND_DO, "get_plugins_update_info", kTimeout, "plugin_manager",
                         receiver, id, route);
}

int KXWCOMMHLIPC::GetDisplayPolling(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "display", "polling", kTimeout, true, receiver, route);
}

int KXWCOMMHLIPC::GetDisplayScreen(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "display", "screen", kTimeout, true, receiver, route);
}

int KXWCOMMHLIPC::GetDisplayScreensaver(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "display", "screensaver", kTimeout, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetSmartAwake(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "display", "smart_awake", kTimeout, true, receiver,
                         route);
}

// Carries two numbers, so it stores them itself instead of using simpleRequest. Both are passed on
// as given; a value refused by a setter shows up in r.
int KXWCOMMHLIPC::GetScreenSaverPicInfo(int pictureId, int count, KXWMsgQueue* receiver,
                                        KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "screen_saver_get_pic_info";
    int r = comm->SetIntValueInGroup(id, pictureId, "pic_id", g, "display");
    r |= comm->SetIntValueInGroup(id, count, "count", g, "display");
    return finishRequest(r, KXWIPC_KIND_DO, "screen_saver_get_pic_info ( pic_id count )", kTimeout,
                         "display", receiver, id, route);
}

int KXWCOMMHLIPC::GetPowerSupplyTime(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "power_supply_time", "time", kTimeout, true, receiver,
                         route);
}

// This and GetPseOutput are argument-less commands of module "power", not section reads like
// GetPowerSupplyTime above.
int KXWCOMMHLIPC::GetPseInput(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_pse_input", "power", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetPseOutput(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_pse_output", "power", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetSimpleMode(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "simple_mode", "simple_mode", kTimeout, true, receiver,
                         route);
}

// Same module and section as GetSimpleMode; only the timeout differs, 5000 instead of 15000, for
// callers that cannot wait as long.
int KXWCOMMHLIPC::GetSimpleModeQuick(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "simple_mode", "simple_mode", kQuick, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetFunctionModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "function", "module_spec", kQuick, true, receiver, route);
}

// Asks for its own section, "new_module_spec", beside the "module_spec" of GetFunctionModuleSpec;
// neither request falls back to the other.
int KXWCOMMHLIPC::GetNewModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "function", "new_module_spec", kQuick, true, receiver,
                         route);
}
