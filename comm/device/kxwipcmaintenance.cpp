// Request builders that maintain a camera or recorder as a whole: reboot and reset, the clock,
// names and setup flags, the password, media encryption, the LED, DLNA and audio-command
// switches, GB/T 28181 registration, the relay-service configuration, plug-in updates, the
// one-click diagnosis, device sharing and the PTZ capability get; and the OSD item values.
// Every value refused by the schema drops the request's values and returns the store code,
// with nothing queued.

#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Each builder stores its arguments as values under a request id and passes them on with a
// descriptor naming the section and usually its keys. The common path is GetComm, GenCommID, the
// stores, then finishRequest, which receives the store result, the kind (DO for an action, SET for
// settings), the timeout and the module. The id ties these steps together, so the stores and
// finishRequest must use the same one. Reboot, Reset and GetPtzCapability leave the path to
// helpers, while SetOsdItemValues does the storing alone, under an id its caller supplies.
constexpr const char* kSystem = "system";

}  // namespace

// There is no argument to store, so nullCommandRequest gets the action name and the module instead
// of the usual store and finish steps.
int KXWCOMMHLIPC::Reboot(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("reboot", kSystem, 15000, receiver, route);
}

// Takes the same path as Reboot and differs in the action name alone, so a change to
// nullCommandRequest reaches both.
int KXWCOMMHLIPC::Reset(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("reset", kSystem, 15000, receiver, route);
}

// The clock travels as a signed 32-bit count of seconds. The largest is 2147483647, about 68 years
// after the 1970 start. Zero and negative counts are not filtered here.
int KXWCOMMHLIPC::SetDate(int32_t seconds, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int result =
        comm->SetIntValueInGroup(id, seconds, "seconds_from_1970", "set_date", kSystem);
    // The kind is DO because "set_date" is an action with a parameter; the SET builders below name
    // a section of settings instead.
    return finishRequest(result, KXWIPC_KIND_DO, "set_date ( seconds_from_1970 )", 5000, kSystem,
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetNtpServer(const char* server, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The test stands before the store, so a null server returns -1 with no value left under the
    // new id. An empty text is not null and goes on to the schema.
    if (server == nullptr) {
        return -1;
    }
    const int result = comm->SetStringValueInGroup(id, server, "server", "ntp", kSystem);
    return finishRequest(result, KXWIPC_KIND_SET, "ntp ( server )", 5000, kSystem, receiver, id,
                         route);
}

// The mode is stored as the number given, with no mapping or range check of its own; a number
// outside the enum is left to the schema.
int KXWCOMMHLIPC::SetTimingMode(int32_t mode, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int result = comm->SetIntValueInGroup(id, mode, "timing_mode", "basic", kSystem);
    return finishRequest(result, KXWIPC_KIND_SET, "basic ( timing_mode )", 5000, kSystem, receiver,
                         id, route);
}

// Changes one flag through a SET and takes no value from the caller, so this method can clear the
// flag but not raise it.
int KXWCOMMHLIPC::ClearFactoryDefault(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // 0 is the enum's first word, "no".
    const int result = comm->SetIntValueInGroup(id, 0, "factory_default", "basic", kSystem);
    return finishRequest(result, KXWIPC_KIND_SET, "basic ( factory_default )", 5000, kSystem,
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetDeviceName(int32_t which, const char* name, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // A null name is refused before an id is generated, and before the kind is looked at, so it
    // gives -1 even for a kind that would otherwise answer 0.
    if (comm == nullptr || name == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* section = nullptr;
    const char* key = nullptr;
    // Kinds 0 and 5 share one place: either stores the name under "sys" / "dev_alias", while 1
    // stores it under "basic" / "dev_name". A new kind has to set both pointers, since they start
    // null and are used right after the chain.
    if (which == 0 || which == 5) {
        section = "sys";
        key = "dev_alias";
    } else if (which == 1) {
        section = "basic";
        key = "dev_name";
    } else {
        // No name of that kind: nothing is asked, and the answer is 0 (not a request to wait
        // for).
        return 0;
    }
    const int result = comm->SetStringValueInGroup(id, name, key, section, kSystem);
    // The descriptor is the bare section name, without the key list in brackets that the
    // neighbouring builders send.
    return finishRequest(result, KXWIPC_KIND_SET, section, 5000, kSystem, receiver, id, route);
}

// Writes to the same "sys" section as the alias in SetDeviceName, but with a timeout of 15000
// instead of 5000. The flag is stored as given, not folded to 0 or 1.
int KXWCOMMHLIPC::SetQuicksetDone(int32_t done, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int result = comm->SetIntValueInGroup(id, done, "quickset_done", "sys", kSystem);
    return finishRequest(result, KXWIPC_KIND_SET, "sys ( quickset_done )", 15000, kSystem, receiver,
                         id, route);
}

// The three texts are stored in the descriptor's order under the group "null" of the module
// "set_password". Nothing is encrypted or derived here: the caller supplies both the password and
// the ciphertext.
int KXWCOMMHLIPC::SetPassword(const char* username, const char* password, const char* ciphertext,
                              KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (username == nullptr || password == nullptr || ciphertext == nullptr) {
        return -1;
    }
    // Unlike the login builders, the new password is not kept in the context: the link signs in
    // again with whatever the caller gives it then.
    int result = comm->SetStringValueInGroup(id, username, "username", "null", "set_password");
    // Once a store is refused the earlier values are gone, and a further store could put a lone
    // value back under the id. The OR keeps the refusal: 0 | -1 is -1, and the next test then
    // skips the ciphertext.
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, password, "password", "null", "set_password");
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, ciphertext, "ciphertext", "null", "set_password");
    }
    return finishRequest(result, KXWIPC_KIND_DO, "null ( username password ciphertext )", 5000,
                         "set_password", receiver, id, route);
}

namespace {

// A set of one int key of one section.
struct OneSwitch {
    // The first three strings address the value. They share one type, so two of them swapped in a
    // row would still compile and address another place.
    const char* module;
    const char* section;
    const char* key;
    // Repeats the section and the key as text, so renaming either means changing the row in two
    // places.
    const char* descriptor;
    // Handed to finishRequest unchanged; the GB/T 28181 row has 5000, the other four 15000.
    int timeout;
};

constexpr OneSwitch kMediaEncrypt{"cet", "media_encrypt", "enabled", "media_encrypt ( enabled )",
                                  15000};
constexpr OneSwitch kLed{"led", "config", "enabled", "config ( enabled )", 15000};
// The key here is "enable", without the final "d" of the other four rows, and the descriptor has
// to match it.
constexpr OneSwitch kDlna{"dlna", "config", "enable", "config ( enable )", 15000};
constexpr OneSwitch kAudioCommand{"audio_command", "audio_command_info", "enabled",
                                  "audio_command_info ( enabled )", 15000};
// Addresses the same key as the first store of SetGb28181Info, so registration can be switched
// without sending the server data again.
constexpr OneSwitch kGbEnabled{"gb28181", "device_info", "enabled", "device_info ( enabled  ) ",
                               5000};

}  // namespace

// Expands to a whole member function, so the five switches keep one body and differ in their table
// row. A new switch needs a row, a line in the list below and a declaration in the class. The type
// parameter lets the signature match that declaration.
#define KXW_ONE_SWITCH(op, table, type)                                                  \
    int KXWCOMMHLIPC::op(type value, KXWMsgQueue* receiver, KXWIPCRoute_s route) {       \
        KXWCOMMUNICATION* comm = GetComm();                                              \
        if (comm == nullptr) {                                                           \
            return -1;                                                                   \
        }                                                                                \
        const int id = KXWCOMMUNICATION::GenCommID();                                    \
        const int result =                                                               \
            comm->SetIntValueInGroup(id, value, table.key, table.section, table.module); \
        return finishRequest(result, KXWIPC_KIND_SET, table.descriptor, table.timeout,   \
                             table.module, receiver, id, route);                         \
    }

// Values pass through as given: a 2 is stored as 2 and left to the schema. The uint8_t of
// SetGb28181Enabled widens without changing its value.
KXW_ONE_SWITCH(SetMediaEncrypt, kMediaEncrypt, int32_t)
KXW_ONE_SWITCH(SetLedConfig, kLed, int32_t)
KXW_ONE_SWITCH(SetDlnaConfig, kDlna, int32_t)
KXW_ONE_SWITCH(SetAudioCommand, kAudioCommand, int32_t)
KXW_ONE_SWITCH(SetGb28181Enabled, kGbEnabled, uint8_t)
#undef KXW_ONE_SWITCH

int KXWCOMMHLIPC::SetGb28181Info(const KXWGb28181Info_s* info, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The stores below read the structure at once, so the null test has to stay ahead of the first
    // of them.
    if (info == nullptr) {
        return -1;
    }
    constexpr const char* g = "device_info";
    constexpr const char* m = "gb28181";
    // In the descriptor's order; "register_status" is the device's and is only named. A refused
    // value stops the stores (the engine has dropped the values before it).
    int result = comm->SetIntValueInGroup(id, info->enabled, "enabled", g, m);
    // Say the first store gives 0 and this one is refused with -1: result becomes 0 | -1 = -1, the
    // twelve tests that follow fail, and finishRequest gets -1. A new field needs the same guard
    // and a name in the descriptor.
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->sip_server_id, "sip_server_id", g, m);
    }
    if (result >= 0) {
        result |=
            comm->SetStringValueInGroup(id, info->sip_server_domain, "sip_server_domain", g, m);
    }
    if (result >= 0) {
        // The cast keeps the 32 address bits. An unsigned 0xC0A80101 arrives as -1062731519, so a
        // negative number here is a normal address and not an error.
        result |= comm->SetIntValueInGroup(id, static_cast<int32_t>(info->sip_server_ip),
                                           "sip_server_ip", g, m);
    }
    if (result >= 0) {
        result |= comm->SetIntValueInGroup(id, info->sip_server_port, "sip_server_port", g, m);
    }
    if (result >= 0) {
        result |= comm->SetIntValueInGroup(id, info->sip_local_port, "sip_local_port", g, m);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->gb28181_dev_id, "gb28181_dev_id", g, m);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->gb28181_auth_id, "gb28181_auth_id", g, m);
    }
    if (result >= 0) {
        result |=
            comm->SetStringValueInGroup(id, info->sip_auth_password, "sip_auth_password", g, m);
    }
    if (result >= 0) {
        result |= comm->SetIntValueInGroup(id, info->sip_expire_time, "sip_expire_time", g, m);
    }
    if (result >= 0) {
        result |=
            comm->SetIntValueInGroup(id, info->sip_keep_alive_cycle, "sip_keep_alive_cycle", g, m);
    }
    if (result >= 0) {
        result |=
            comm->SetIntValueInGroup(id, info->gb28181_stream_type, "gb28181_stream_type", g, m);
    }
    if (result >= 0) {
        result |= comm->SetIntValueInGroup(id, info->sip_max_keep_alive_failure,
                                           "sip_max_keep_alive_failure", g, m);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->alarm_input_id_1, "alarm_input_id_1", g, m);
    }
    // The pieces are joined into one literal by the compiler, and the space ending a piece is what
    // separates its last name from the next one.
    return finishRequest(result, KXWIPC_KIND_SET,
                         "device_info ( enabled sip_server_id sip_server_domain sip_server_ip "
                         "sip_server_port sip_local_port gb28181_dev_id gb28181_auth_id  "
                         "sip_auth_password sip_expire_time register_status sip_keep_alive_cycle "
                         "gb28181_stream_type sip_max_keep_alive_failure alarm_input_id_1 ) ",
                         5000, m, receiver, id, route);
}

// Common body of SetVurnInfo and SetVurnEnable. With whole set, the values come from info and the
// enable argument is ignored; otherwise the enable argument is the single value stored and info is
// not read.
int KXWCOMMHLIPC::setVurn(const KXWVurnInfo_s* info, uint8_t enable, uint8_t selector, bool whole,
                          KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Null is refused for the whole form alone, because SetVurnEnable passes null on purpose.
    if (whole && info == nullptr) {
        return -1;
    }
    // Selector 0 picks "cloud_config" and any other number "vurn_config"; the section "vurn_info"
    // and its keys are the same in both.
    const char* module = selector != 0 ? "vurn_config" : "cloud_config";
    constexpr const char* g = "vurn_info";
    // The conditional evaluates just the chosen side, so a null info is not dereferenced when
    // whole is false.
    int result = comm->SetIntValueInGroup(id, whole ? info->enable : enable, "enable", g, module);
    // The short form ends here with a descriptor naming the one key stored. A refusal is not lost,
    // since finishRequest receives the result.
    if (!whole) {
        return finishRequest(result, KXWIPC_KIND_SET, "vurn_info ( enable ) ", 5000, module,
                             receiver, id, route);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->server, "server", g, module);
    }
    if (result >= 0) {
        result |= comm->SetIntValueInGroup(id, info->port, "port", g, module);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->mfrs_id, "mfrs_id", g, module);
    }
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, info->comment, "comment", g, module);
    }
    return finishRequest(result, KXWIPC_KIND_SET,
                         "vurn_info ( enable server port mfrs_id comment ) ", 5000, module,
                         receiver, id, route);
}

// The 0 fills the unused enable argument; the flag sent is the one in info.
int KXWCOMMHLIPC::SetVurnInfo(const KXWVurnInfo_s* info, uint8_t selector, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    return setVurn(info, 0, selector, true, receiver, route);
}

int KXWCOMMHLIPC::SetVurnEnable(uint8_t enable, uint8_t selector, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    return setVurn(nullptr, enable, selector, false, receiver, route);
}

int KXWCOMMHLIPC::UpdatePlugins(int32_t count, const char* const* pluginIds, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // A null list is accepted when count is 0 or less, because the loop then reads nothing.
    if (count > 0 && pluginIds == nullptr) {
        return -1;
    }
    int result = 0;
    // Each id goes to its own index of "plugin_id_list", and a refusal ends the loop. With a count
    // of 0 nothing is stored, result stays 0 and the request still goes to finishRequest with an
    // empty list.
    for (int i = 0; i < count && result >= 0; ++i) {
        result |= comm->SetStringValueAt(id, pluginIds[i], i, "plugin_id_list", "update_plugins",
                                         "cloud_config");
    }
    return finishRequest(result, KXWIPC_KIND_DO, "update_plugins ( plugin_id_list )", 15000,
                         "cloud_config", receiver, id, route);
}

int KXWCOMMHLIPC::StartDiagnosis(const KXWDiagnosisStart_s* start, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (start == nullptr) {
        return -1;
    }
    // A refused text is not sent half: the request would start another diagnosis than asked.
    int result =
        comm->SetStringValueInGroup(id, start->type, "type", "start_diagnosis", "diagnose");
    if (result >= 0) {
        result |= comm->SetStringValueInGroup(id, start->channel, "channel", "start_diagnosis",
                                              "diagnose");
    }
    return finishRequest(result, KXWIPC_KIND_DO, "start_diagnosis ( type channel )", 15000,
                         "diagnose", receiver, id, route);
}

// The caller has to name the diagnosis to stop; there is no fallback to a current one, and null
// gives -1 before a store.
int KXWCOMMHLIPC::StopDiagnosis(const char* diagnosisId, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (diagnosisId == nullptr) {
        return -1;
    }
    const int result =
        comm->SetStringValueInGroup(id, diagnosisId, "diagnosis_id", "stop_diagnosis", "diagnose");
    return finishRequest(result, KXWIPC_KIND_DO, "stop_diagnosis ( diagnosis_id )", 15000,
                         "diagnose", receiver, id, route);
}

// Entries become parallel arrays: entry i fills index i of "share_id", "seq", "mandatory" and, for
// a known type, "share_type". The mandatory flag and the type are single arguments repeated for
// each entry.
int KXWCOMMHLIPC::UpdateShareInfo(const KXWShareEntry_s* entries, int32_t count, int32_t shareType,
                                  int32_t mandatory, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                  int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (count > 0 && entries == nullptr) {
        return -1;
    }
    constexpr const char* g = "update_share_info";
    constexpr const char* m = "device_share";
    // 0 and 1 have a word; another number, such as 2, leaves the pointer null, and "share_type" is
    // then not stored rather than the call refused.
    const char* type = shareType == 0 ? "quendraId" : shareType == 1 ? "social" : nullptr;
    int result = 0;
    // The tests inside and the loop condition work together: if "seq" of entry 1 is refused, its
    // remaining keys are skipped and entry 2 is not started.
    for (int i = 0; i < count && result >= 0; ++i) {
        result |= comm->SetStringValueAt(id, entries[i].szShareId, i, "share_id", g, m);
        if (result >= 0) {
            result |= comm->SetIntValueAt(id, entries[i].iSeqNum, i, "seq", g, m);
        }
        if (result >= 0) {
            result |= comm->SetIntValueAt(id, mandatory, i, "mandatory", g, m);
        }
        if (result >= 0 && type != nullptr) {
            result |= comm->SetStringValueAt(id, type, i, "share_type", g, m);
        }
    }
    return finishRequest(result, KXWIPC_KIND_DO,
                         "update_share_info ( share_id seq share_type mandatory )", 5000, m,
                         receiver, id, route, outCommId);
}

int KXWCOMMHLIPC::GetPtzCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return channelSectionGet("ptz", "capability", 15000, true, receiver, route);
}

// Stores values but queues nothing: the caller generates commId, passes it here and finishes the
// request under the same id. It also picks the section, so one method serves several OSD items.
int KXWCOMMHLIPC::SetOsdItemValues(int commId, const char* section, const KXWOsdItem_s* item,
                                   const char* text) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || section == nullptr || item == nullptr) {
        return -1;
    }
    // These stores are not guarded by tests; they run one after another and the OR carries a
    // negative code through to the return value.
    int result = comm->SetIntValueInGroup(commId, item->x_coor, "x_coor", section, "OSD");
    result |= comm->SetIntValueInGroup(commId, item->y_coor, "y_coor", section, "OSD");
    // Any non-zero flag is stored as 1, so 5 and 1 mean the same here, unlike the switches above,
    // which pass their number on.
    result |=
        comm->SetIntValueInGroup(commId, item->enabled != 0 ? 1 : 0, "enabled", section, "OSD");
    // Null means the item has no text to set, and the key is left out. An empty text is still
    // stored.
    if (text != nullptr) {
        result |= comm->SetStringValueInGroup(commId, text, "text", section, "OSD");
    }
    return result;
}
