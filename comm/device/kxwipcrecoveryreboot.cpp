// Request builders of device upkeep: restoring one configuration module to its defaults and
// the timed reboot of a device or of a recorder channel.

#include <cstdio>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Stores a reboot plan's three values in `section` of `module`; the OR of the results.
int storeRebootPlan(KXWCOMMUNICATION* comm, int id, const KXWRebootPlan_s& plan,
                    const char* section, const char* module) {
    int r = comm->SetIntValueInGroup(id, plan.enabled, "enabled", section, module);
    r |= comm->SetIntValueInGroup(id, plan.day, "day", section, module);
    r |= comm->SetStringValueInGroup(id, plan.time, "time", section, module);
    return r;
}

}  // namespace

int KXWCOMMHLIPC::ConfigRecovery(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, GetConfigModuleName(kind), "config_name",
                                              "config_recovery", "system");
    return finishRequest(r, KXWIPC_KIND_DO, "config_recovery ( config_name )", 5000, "system",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetTimingReboot(const KXWRebootPlan_s* plan, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = storeRebootPlan(comm, id, *plan, "reboot", "timing_reboot");
    return finishRequest(r, KXWIPC_KIND_SET, "reboot ( enabled day time )", 15000, "timing_reboot",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetChannelAutoReboot(const KXWRebootPlan_s* plan, int channel,
                                       KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr || channel < 0) {
        return -1;
    }
    char section[32] = {};
    std::snprintf(section, sizeof section, "chn%d_reboot", channel);
    char descriptor[64] = {};
    std::snprintf(descriptor, sizeof descriptor, "%s ( enabled day time )", section);
    // The values go where the descriptor's section lands on the wire: a channel addressed
    // directly renames it to its own.
    char routed[KXWIPC_SECTION_NAME_SIZE] = {};
    if (MakeChannelSectionName(routed, section, route.iChannel, route.iViaRecorder) != 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = storeRebootPlan(comm, id, *plan, routed, "system_auto_reboot");
    return finishRequest(r, KXWIPC_KIND_SET, descriptor, 15000, "system_auto_reboot", receiver, id,
                         route);
}
