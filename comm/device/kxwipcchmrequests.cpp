// Request builders of a recorder's channel manager (module "chm"): adding discovered and
// remote cameras, addressing them, editing and deleting channels, camera passwords, the
// remote-access windows, smart codec and encode adaptation, discovery and refresh. Every value
// refused by the schema drops the request's values and returns the store code, with nothing
// queued.

#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// The same module name goes to the setters and to finishRequest, so the stored values and the
// descriptor refer to one module. Mind the argument order of the helpers: nullCommandRequest takes
// the module second, after the command, while simpleRequest takes it before the section.
constexpr const char* kChm = "chm";
// The timeout is chosen per method and not per command: get_device_version_info goes out with this
// value from one method and with kTimeout from another.
constexpr int kQuick = 5000;
constexpr int kTimeout = 15000;
// The bulk requests that add or re-address several channels at once.
constexpr int kBulkTimeout = 30000;
// The user name the recorder's cameras are added and re-addressed with.
constexpr const char* kAdmin = "admin";

// The "device_list" of discovered cameras to add, each with the admin user and its ciphertext.
int setDiscoveredDevices(KXWCOMMUNICATION* comm, int id, int count,
                         const KXWChmDiscoveredDevice_s* devices, const char* const* ciphertexts) {
    // Setter results are joined with OR so that one refusal is enough: a negative code has its
    // sign bit set and stays negative whatever is joined later, as 0 | -3 | 0 gives -3. Different
    // codes can blend, as -2 | -3 gives -1, so rely on the sign and not on the exact value.
    int r = 0;
    // The sign test ends the loop after the first camera with a refused value, though the
    // remaining setters of that same camera still run. A count of 0 or less stores nothing and
    // leaves r at 0.
    for (int i = 0; i < count && r >= 0; ++i) {
        const KXWChmDiscoveredDevice_s& d = devices[i];
        // The index i is what ties the eight values of this pass together as one entry of
        // "device_list".
        r |= comm->SetStringValueAt(id, d.port, i, "port", "device_list", kChm);
        r |= comm->SetStringValueAt(id, d.connect_prot, i, "connect_prot", "device_list", kChm);
        r |= comm->SetStringValueAt(id, d.uuid, i, "uuid", "device_list", kChm);
        r |= comm->SetStringValueAt(id, d.ip, i, "ip", "device_list", kChm);
        r |= comm->SetStringValueAt(id, kAdmin, i, "username", "device_list", kChm);
        // A null ciphertext becomes empty text, since the setter reads the text it is given. The
        // entry keeps its position, so ciphertexts[i] still belongs to devices[i].
        r |= comm->SetStringValueAt(id, ciphertexts[i] != nullptr ? ciphertexts[i] : "", i,
                                    "ciphertext", "device_list", kChm);
        // The strength and the RTSP setting are constants here and do not come from the record, so
        // a caller cannot vary them per camera. ChmEditDev takes both from its record.
        r |= comm->SetStringValueAt(id, "low", i, "passwd_strength", "device_list", kChm);
        r |= comm->SetStringValueAt(id, "auto", i, "rtsp_prot", "device_list", kChm);
    }
    return r;
}

}  // namespace

// Checks the pointers, draws one id, stores the list under it and hands the id and the joined
// result to finishRequest. Nothing is stored before the checks, so the -1 return leaves no values
// behind. The builders here that store values themselves follow the same steps.
int KXWCOMMHLIPC::ChmAddDevList(int count, const KXWChmDiscoveredDevice_s* devices,
                                const char* const* ciphertexts, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // The device array is required even for a count of 0, while the ciphertexts may then be null
    // because the loop does not reach them.
    if (comm == nullptr || devices == nullptr || (count > 0 && ciphertexts == nullptr)) {
        return -1;
    }
    // The id is the link between the stored values and the request: the setters and finishRequest
    // must get the same one. Drawing a second id in between would part them.
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setDiscoveredDevices(comm, id, count, devices, ciphertexts);
    // The descriptor names the command and then, in parentheses, what was stored for it. For a
    // list command that is the name of the list; the single-record commands spell out their fields
    // instead.
    return finishRequest(r, KXWIPC_KIND_DO, "chm_add_dev_list ( device_list )", kBulkTimeout, kChm,
                         receiver, id, route);
}

// Stores the same list as ChmAddDevList through the shared helper; only the command name and the
// timeout differ, 15000 here against 30000 there. A field added in the helper therefore reaches
// both commands.
int KXWCOMMHLIPC::ChmAddDevListAsync(int count, const KXWChmDiscoveredDevice_s* devices,
                                     const char* const* ciphertexts, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || (count > 0 && ciphertexts == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setDiscoveredDevices(comm, id, count, devices, ciphertexts);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_add_dev_list_async ( device_list )", kTimeout,
                         kChm, receiver, id, route);
}

// Takes one record, whose values sit in a group named after the command and not in a list. The
// password goes out under "password" as the caller gave it, whereas discovered cameras are sent a
// "ciphertext".
int KXWCOMMHLIPC::ChmAddRemoteDev(const KXWChmRemoteDevice_s* device, const char* password,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || device == nullptr || password == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_add_remote_dev";
    int r = comm->SetStringValueInGroup(id, device->qrcode, "qrcode", g, kChm);
    r |= comm->SetStringValueInGroup(id, device->device_id, "device_id", g, kChm);
    r |= comm->SetStringValueInGroup(id, device->device_name, "device_name", g, kChm);
    r |= comm->SetStringValueInGroup(id, device->manufacturers, "manufacturers", g, kChm);
    r |= comm->SetIntValueInGroup(id, device->type, "type", g, kChm);
    // The mac is stored as a long number and not as text, unlike the other identifying fields of
    // the record.
    r |= comm->SetLongValueInGroup(id, device->mac, "mac", g, kChm);
    r |= comm->SetStringValueInGroup(id, kAdmin, "username", g, kChm);
    r |= comm->SetStringValueInGroup(id, password, "password", g, kChm);
    // The names stand in a different order here than in the setter calls above. The setters file
    // values by name, so what has to agree is the spelling of the fields and of the group, not the
    // order of the calls.
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_add_remote_dev ( qrcode device_id device_name username password "
                         "type mac manufacturers )",
                         kTimeout, kChm, receiver, id, route);
}

// Two lists feed the command: "base_list" with a single entry, the base address, and "device_list"
// with one uuid per camera. For two cameras the store holds the ip of base entry 0 and the uuids
// of device entries 0 and 1. The uuid array must be non-null even when count is 0.
int KXWCOMMHLIPC::ChmAllocDevIp(int count, const char* const* uuids, const char* baseIp,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuids == nullptr || baseIp == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The base address is set first and seeds r, so if it is refused the loop below is not
    // entered.
    int r = comm->SetStringValueAt(id, baseIp, 0, "ip", "base_list", kChm);
    for (int i = 0; i < count && r >= 0; ++i) {
        // A null uuid is sent as empty text at its own index and is not skipped, so positions in
        // the list keep matching positions in the caller's array.
        r |= comm->SetStringValueAt(id, uuids[i] != nullptr ? uuids[i] : "", i, "uuid",
                                    "device_list", kChm);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "chm_alloc_dev_ip ( base_list device_list )", kTimeout,
                         kChm, receiver, id, route);
}

// Wraps the uuid in a one-entry array and uses the list form. The uuid has to be checked here: the
// list form tests only the array pointer and would turn a null entry into empty text instead of
// refusing it.
int KXWCOMMHLIPC::ChmAllocDevIp(const char* uuid, const char* baseIp, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    if (uuid == nullptr || baseIp == nullptr) {
        return -1;
    }
    const char* const uuids[] = {uuid};
    return ChmAllocDevIp(1, uuids, baseIp, receiver, route);
}

// The count comes before the ids, the reverse of ChmDelDev. The ids may be null when count is 0 or
// less; the command is then still handed to finishRequest, with no ids stored.
int KXWCOMMHLIPC::ChmDelRemoteDev(int count, const int32_t* ids, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && ids == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count && r >= 0; ++i) {
        // Each id becomes one element of the "ids" list: {4, 7} is stored as element 0 = 4 and
        // element 1 = 7.
        r |= comm->SetIntValueAt(id, ids[i], i, "ids", "chm_del_remote_dev", kChm);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "chm_del_remote_dev ( ids )", kQuick, kChm, receiver,
                         id, route);
}

// Differs from ChmDelRemoteDev in more than the command: the pointer comes first, it must be
// non-null even for a count of 0, and the timeout is 15000 instead of 5000.
int KXWCOMMHLIPC::ChmDelDev(const int32_t* ids, int count, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count && r >= 0; ++i) {
        r |= comm->SetIntValueAt(id, ids[i], i, "ids", "chm_del_dev", kChm);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "chm_del_dev ( ids )", kTimeout, kChm, receiver, id,
                         route);
}

// The two arrays run in parallel: uuids[i] and ips[i] become the two fields of list entry i, so
// both must hold at least count elements. Neither pointer may be null, even for a count of 0.
int KXWCOMMHLIPC::ChmDevIpConflictDetect(int count, const char* const* uuids,
                                         const char* const* ips, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuids == nullptr || ips == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count && r >= 0; ++i) {
        r |= comm->SetStringValueAt(id, uuids[i] != nullptr ? uuids[i] : "", i, "uuid",
                                    "device_list", kChm);
        // The two fields are replaced independently: a camera with a null address keeps its uuid
        // and gets an empty "ip".
        r |= comm->SetStringValueAt(id, ips[i] != nullptr ? ips[i] : "", i, "ip", "device_list",
                                    kChm);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "chm_dev_ip_conflict_detect ( device_list )", kTimeout,
                         kChm, receiver, id, route);
}

namespace {

// Shared by both edit forms. It stores the values under the group "chm_edit_dev" and leaves the
// descriptor to the caller, so a field added here also has to be named in both descriptors.
int setEditedChannel(KXWCOMMUNICATION* comm, int id, const KXWChmAddedChannel_s& c) {
    const char* g = "chm_edit_dev";
    int r = comm->SetIntValueInGroup(id, c.id, "id", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.connect_prot, "connect_prot", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.name, "name", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.port, "port", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.username, "username", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.ciphertext, "ciphertext", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.passwd_strength, "passwd_strength", g, kChm);
    r |= comm->SetStringValueInGroup(id, c.rtsp_prot, "rtsp_prot", g, kChm);
    return r;
}

}  // namespace

// Sends the whole record. No field is optional, so a caller that wants to change only the name
// still has to fill in the port, the user, the ciphertext and the rest.
int KXWCOMMHLIPC::ChmEditDev(const KXWChmAddedChannel_s* channel, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || channel == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setEditedChannel(comm, id, *channel);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_edit_dev ( id connect_prot name port username ciphertext "
                         "passwd_strength rtsp_prot )",
                         kTimeout, kChm, receiver, id, route);
}

// Issues the same command with the same stored values as ChmEditDev; only the descriptor differs,
// naming connect_prot ahead of id. Merging the two methods would change the field order of one of
// the requests.
int KXWCOMMHLIPC::ChmEditDevConnectFirst(const KXWChmAddedChannel_s* channel, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Refused like the other form: a null record would be read.
    if (comm == nullptr || channel == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setEditedChannel(comm, id, *channel);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_edit_dev ( connect_prot id name port username ciphertext "
                         "passwd_strength rtsp_prot )",
                         kTimeout, kChm, receiver, id, route);
}

// The index and count are passed on without a range check, so in this method only the setters can
// refuse a bad value.
int KXWCOMMHLIPC::ChmGetDevInfo(int index, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The type is fixed at 2 and not open to the caller; ChmGetRemoteDevInfo sends no type at all.
    int r = comm->SetIntValueInGroup(id, 2, "type", "chm_get_dev_info", kChm);
    r |= comm->SetIntValueInGroup(id, index, "index", "chm_get_dev_info", kChm);
    r |= comm->SetIntValueInGroup(id, count, "count", "chm_get_dev_info", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_dev_info ( type index count )", kTimeout, kChm,
                         receiver, id, route);
}

// The descriptor keeps its own spacing.
int KXWCOMMHLIPC::ChmGetDeviceVersionInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // A command without arguments still gets a stored value: the text "null", filed with the
    // command name as key in a group that is itself called "null". The descriptor below repeats
    // that pair, the group first and the key in parentheses.
    const int r = comm->SetStringValueInGroup(id, "null", "get_device_version_info", "null", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, " null ( get_device_version_info ) ", kQuick, kChm,
                         receiver, id, route);
}

// Asks for the same command as ChmGetDeviceVersionInfo, but with a timeout of 15000 instead of
// 5000, and leaves the building of the request to nullCommandRequest.
int KXWCOMMHLIPC::ChmGetDeviceVersionInfoSlow(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_device_version_info", kChm, kTimeout, receiver, route);
}

// Nothing is stored here, so this method neither draws an id nor checks GetComm; it returns
// whatever nullCommandRequest reports.
int KXWCOMMHLIPC::ChmAutoRefresh(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("chm_auto_refresh", kChm, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::ChmDeviceDiscovery(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("chm_device_discovery", kChm, kTimeout, receiver, route);
}

// Reads the section that ChmSetEncodeAdapt writes, so it uses the GET kind. The bare section name
// stands where other requests pass a descriptor with fields.
int KXWCOMMHLIPC::ChmGetEncodeAdapt(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, kChm, "encode_adapt", kTimeout, true, receiver, route);
}

// The section name has to stay equal to the group used in ChmSetSmartCodec, or the two would
// address different settings.
int KXWCOMMHLIPC::ChmGetSmartCodec(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, kChm, "smart_codec", kTimeout, true, receiver, route);
}

// A null uuid is refused with -1 here, unlike a null entry in the list requests, which goes out as
// empty text.
int KXWCOMMHLIPC::ChmGetRecoverString(const char* uuid, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuid == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, uuid, "uuid", "chm_get_recover_string", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_recover_string ( uuid )", kTimeout, kChm,
                         receiver, id, route);
}

// Like ChmGetDevInfo it forwards both numbers as given, but without a type and with the shorter
// timeout.
int KXWCOMMHLIPC::ChmGetRemoteDevInfo(int index, int count, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, index, "index", "chm_get_remote_dev_info", kChm);
    r |= comm->SetIntValueInGroup(id, count, "count", "chm_get_remote_dev_info", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_remote_dev_info ( index count )", kQuick, kChm,
                         receiver, id, route);
}

int KXWCOMMHLIPC::ChmGetRemoteDevCount(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The command name itself is the key here, set without a group and with the text "null" as its
    // value. That is why the descriptor is the bare name without parentheses, unlike the one for
    // get_device_version_info.
    const int r = comm->SetStringValue(id, "null", "chm_get_remote_dev_count", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_remote_dev_count", kQuick, kChm, receiver, id,
                         route);
}

// This reads a setting yet goes out as DO: the channel id travels as the argument of a command,
// while the GET requests here name just a section.
int KXWCOMMHLIPC::ChmGetRemoteEnableConfig(int channelId, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetIntValueInGroup(id, channelId, "id", "chm_get_remote_enable_config", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_remote_enable_config ( id )", kQuick, kChm,
                         receiver, id, route);
}

// The command name serves as the group of the stored id and as the head of the descriptor, so the
// two strings must change together.
int KXWCOMMHLIPC::ChmGetRemoteTimeConfig(int channelId, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, channelId, "id", "chm_get_remote_time_config", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_get_remote_time_config ( id )", kQuick, kChm,
                         receiver, id, route);
}

// The type is forwarded unchanged and unchecked; ChmAutoRefresh offers no such choice.
int KXWCOMMHLIPC::ChmManualRefreshEx(int type, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, type, "type", "chm_manual_refresh_ex", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, " chm_manual_refresh_ex ( type )", kTimeout, kChm,
                         receiver, id, route);
}

// The old password precedes the new one here, while the overload below takes them the other way
// round. Both are plain text pointers, so a swapped pair still compiles.
int KXWCOMMHLIPC::ChmModDevPasswd(int channelId, const char* oldPassword, const char* newPassword,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || oldPassword == nullptr || newPassword == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_mod_dev_passwd";
    int r = comm->SetIntValueInGroup(id, channelId, "id", g, kChm);
    r |= comm->SetStringValueInGroup(id, oldPassword, "old_passwd", g, kChm);
    r |= comm->SetStringValueInGroup(id, newPassword, "new_passwd", g, kChm);
    // The section declares the strength as the enumeration "low medium high": its index 0 goes
    // out as "low" (the text setter would refuse the enumeration).
    r |= comm->SetIntValueInGroup(id, 0, "passwd_strength", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_mod_dev_passwd ( id old_passwd new_passwd passwd_strength )",
                         kTimeout, kChm, receiver, id, route);
}

// Lets the caller choose the strength as an index into the same enumeration, so 1 stands for
// "medium" and 2 for "high". An integer as second argument selects this overload. Note the new
// password before the old one, and the timeout of 5000 where the other form uses 15000.
int KXWCOMMHLIPC::ChmModDevPasswd(int channelId, int strength, const char* newPassword,
                                  const char* oldPassword, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || oldPassword == nullptr || newPassword == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_mod_dev_passwd";
    int r = comm->SetIntValueInGroup(id, channelId, "id", g, kChm);
    r |= comm->SetIntValueInGroup(id, strength, "passwd_strength", g, kChm);
    r |= comm->SetStringValueInGroup(id, oldPassword, "old_passwd", g, kChm);
    r |= comm->SetStringValueInGroup(id, newPassword, "new_passwd", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_mod_dev_passwd ( id passwd_strength old_passwd new_passwd )", kQuick,
                         kChm, receiver, id, route);
}

// The uuid and the code are mandatory, but a null ciphertext is accepted and sent as empty text;
// ChmSetFactoryDevPassword refuses it instead. The user is fixed to kAdmin.
int KXWCOMMHLIPC::ChmPasswordReset(const char* uuid, const char* code, const char* ciphertext,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuid == nullptr || code == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_password_reset";
    int r = comm->SetStringValueInGroup(id, uuid, "uuid", g, kChm);
    r |= comm->SetStringValueInGroup(id, code, "code", g, kChm);
    r |= comm->SetStringValueInGroup(id, kAdmin, "username", g, kChm);
    r |= comm->SetStringValueInGroup(id, ciphertext != nullptr ? ciphertext : "", "ciphertext", g,
                                     kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_password_reset ( uuid code username ciphertext )",
                         kTimeout, kChm, receiver, id, route);
}

// Stores its values as entry 0 of the list, but it is not the list form with a count of 1: it sets
// no username, uses 15000 instead of 30000, and refuses a null uuid or address where the list form
// sends empty text.
int KXWCOMMHLIPC::ChmSetDeviceListIp(const char* uuid, const char* ip, const char* ciphertext,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuid == nullptr || ip == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueAt(id, uuid, 0, "uuid", "device_list", kChm);
    r |= comm->SetStringValueAt(id, ip, 0, "ip", "device_list", kChm);
    r |= comm->SetStringValueAt(id, ciphertext != nullptr ? ciphertext : "", 0, "ciphertext",
                                "device_list", kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_set_device_list_ip ( device_list )", kTimeout,
                         kChm, receiver, id, route);
}

// One ciphertext serves the whole list, unlike setDiscoveredDevices, which takes one per camera.
// Cameras that need different ciphertexts therefore need separate calls.
int KXWCOMMHLIPC::ChmSetDeviceListIp(int count, const char* const* uuids, const char* const* ips,
                                     const char* ciphertext, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuids == nullptr || ips == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* cipher = ciphertext != nullptr ? ciphertext : "";
    int r = 0;
    for (int i = 0; i < count && r >= 0; ++i) {
        r |= comm->SetStringValueAt(id, uuids[i] != nullptr ? uuids[i] : "", i, "uuid",
                                    "device_list", kChm);
        r |= comm->SetStringValueAt(id, ips[i] != nullptr ? ips[i] : "", i, "ip", "device_list",
                                    kChm);
        r |= comm->SetStringValueAt(id, kAdmin, i, "username", "device_list", kChm);
        r |= comm->SetStringValueAt(id, cipher, i, "ciphertext", "device_list", kChm);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "chm_set_device_list_ip ( device_list )", kBulkTimeout,
                         kChm, receiver, id, route);
}

// Writes a section directly, so the group is the section name and the kind is SET and not DO.
int KXWCOMMHLIPC::ChmSetEncodeAdapt(bool enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, enabled ? 1 : 0, "enabled", "encode_adapt", kChm);
    return finishRequest(r, KXWIPC_KIND_SET, "encode_adapt ( enabled )", kTimeout, kChm, receiver,
                         id, route);
}

// Works like ChmSetEncodeAdapt on its own section; the flag goes through the integer setter as 1
// or 0.
int KXWCOMMHLIPC::ChmSetSmartCodec(bool enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, enabled ? 1 : 0, "enabled", "smart_codec", kChm);
    return finishRequest(r, KXWIPC_KIND_SET, "smart_codec ( enabled )", kTimeout, kChm, receiver,
                         id, route);
}

// Both texts are mandatory, and the account is not a parameter: the password is sent for kAdmin.
int KXWCOMMHLIPC::ChmSetFactoryDevPassword(const char* uuid, const char* ciphertext,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuid == nullptr || ciphertext == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_set_factory_dev_password";
    int r = comm->SetStringValueInGroup(id, uuid, "uuid", g, kChm);
    r |= comm->SetStringValueInGroup(id, kAdmin, "username", g, kChm);
    r |= comm->SetStringValueInGroup(id, ciphertext, "ciphertext", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_set_factory_dev_password ( uuid username ciphertext )", kTimeout,
                         kChm, receiver, id, route);
}

// The bool limits "remote_enable" to 1 or 0, whereas ChmSetRemoteTimeConfig takes an int and
// forwards it unchanged.
int KXWCOMMHLIPC::ChmSetRemoteEnableConfig(int channelId, bool enabled, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_set_remote_enable_config";
    int r = comm->SetIntValueInGroup(id, channelId, "id", g, kChm);
    r |= comm->SetIntValueInGroup(id, enabled ? 1 : 0, "remote_enable", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_set_remote_enable_config ( id remote_enable )",
                         kQuick, kChm, receiver, id, route);
}

// The plan is packed into one text value, while the enabled number travels beside it as a field of
// its own. The plan's hours and minutes are not range-checked here, so the caller has to supply
// valid ones.
int KXWCOMMHLIPC::ChmSetRemoteTimeConfig(int channelId, int enabled, const KXWPlan_s& plan,
                                         KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    char time[64];
    // A window from 8:05 to 17:30 with value 1 becomes "0805-1730,1". The zero padding keeps hour
    // and minute apart; without it 8:05 would read "85". Five 32-bit numbers of at most 11
    // characters, two separators and the terminator need 58 bytes, so 64 hold the longest result.
    std::snprintf(time, sizeof time, "%02d%02d-%02d%02d,%d", plan.start_hour, plan.start_minute,
                  plan.end_hour, plan.end_minute, plan.value);
    const char* g = "chm_set_remote_time_config";
    int r = comm->SetIntValueInGroup(id, channelId, "id", g, kChm);
    r |= comm->SetStringValueInGroup(id, time, "time", g, kChm);
    r |= comm->SetIntValueInGroup(id, enabled, "enabled", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_set_remote_time_config ( id time enabled )",
                         kQuick, kChm, receiver, id, route);
}

// The user name comes from the caller here and is not fixed to kAdmin, so both texts have to be
// supplied together with the channel id.
int KXWCOMMHLIPC::ChmUpdateRemoteDevPasswd(int channelId, const char* username,
                                           const char* password, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Null texts would be read by the setters.
    if (comm == nullptr || username == nullptr || password == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_update_remote_dev_passwd";
    int r = comm->SetIntValueInGroup(id, channelId, "id", g, kChm);
    r |= comm->SetStringValueInGroup(id, username, "username", g, kChm);
    r |= comm->SetStringValueInGroup(id, password, "password", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_update_remote_dev_passwd ( id username password )",
                         kQuick, kChm, receiver, id, route);
}

// Sends the same uuid and code pair as ChmPasswordReset, but under its own group and without a
// user or ciphertext.
int KXWCOMMHLIPC::ChmVerificationCodeCheck(const char* uuid, const char* code,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || uuid == nullptr || code == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* g = "chm_verification_code_check";
    int r = comm->SetStringValueInGroup(id, uuid, "uuid", g, kChm);
    r |= comm->SetStringValueInGroup(id, code, "code", g, kChm);
    return finishRequest(r, KXWIPC_KIND_DO, "chm_verification_code_check ( uuid code )", kTimeout,
                         kChm, receiver, id, route);
}
