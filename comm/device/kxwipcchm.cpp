// A recorder's channel management (module "chm"): the readers of its channel information, adding
// results and progress, added and probed cameras, firmware lists and interface addresses, the
// builders of a channel's camera settings and name; and the multi-sensor capability reader.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// Copies a recorder's stored channel management replies into the caller's records, and builds two
// requests that change a channel. A reader function takes the commId of a reply, aims an
// IpcReplyReader at a section and an instance, and reads key after key into fields. Some functions
// OR the results of those reads into their return value, while others return 0 however the reads
// went, so the return has to be judged function by function. List functions mostly fill an array
// of the caller's up to its capacity; two of them allocate entries and hand them to a list. The
// builders store values under a new id and then send them.
constexpr int kLogModule = 1;
// The recorder's channel configuration takes longer than the other device requests.
constexpr int kDeviceInfoTimeout = 10000;
// Used for the channel name request only; ChmSetDeviceInfo has its own, shorter limit.
constexpr int kTimeout = 15000;
// "ifidx" of an interface arrives as a decimal text of up to 16 characters.
constexpr int kIfidxTextSize = 17;
// A "linkage_support_type" word (up to 255 characters).
constexpr int kLinkageWordSize = 256;

// The -1 leaves the instance open, and callers pick one with at(). A null section is used for keys
// that stand in the module itself, such as "added_count".
IpcReplyReader chm(KXWCOMMUNICATION* comm, int commId, const char* section) {
    return IpcReplyReader{comm, commId, section, -1, "chm"};
}

// Every field of an "added_list" entry but "qrcode".
int readAddedChannel(const IpcReplyReader& r, KXWChmAddedChannel_s* c) {
    // A failed key does not stop the reading: the remaining fields are still tried and the failure
    // stays in result. ORing can merge two different codes into a third, so only zero against
    // nonzero is meaningful.
    int result = r.readInt("id", &c->id);
    result |= r.readInt("auth_result", &c->auth_result);
    result |= r.readInt("conn_status", &c->conn_status);
    result |= r.readInt("capability", &c->capability);
    result |= r.readInt("vender", &c->vender);
    result |= r.readInt("ifidx", &c->ifidx);
    result |= r.readInt("online", &c->online);
    result |= r.readInt("add_by_url", &c->add_by_url);
    result |= r.readDisplayText("name", c->name);
    result |= r.readDisplayText("alias", c->alias);
    result |= r.readText("username", c->username);
    result |= r.readText("ciphertext", c->ciphertext);
    result |= r.readText("ip", c->ip);
    result |= r.readText("passwd_strength", c->passwd_strength);
    result |= r.readText("rtsp_prot", c->rtsp_prot);
    result |= r.readDisplayText("manufacturers", c->manufacturers);
    result |= r.readText("port", c->port);
    result |= r.readText("uuid", c->uuid);
    result |= r.readLong("mac", &c->mac);
    result |= r.readText("connect_prot", c->connect_prot);
    return result;
}

// Reads one "probe_list" entry with the same ORed result as readAddedChannel. The reader passed in
// must already be aimed at an instance.
int readProbeDevice(const IpcReplyReader& r, KXWChmProbeDevice_s* p) {
    int result = r.readInt("vender", &p->vender);
    result |= r.readInt("ifidx", &p->ifidx);
    result |= r.readInt("new_device", &p->new_device);
    result |= r.readInt("factory_default", &p->factory_default);
    result |= r.readInt("status", &p->status);
    result |= r.readText("port", p->port);
    result |= r.readText("ip", p->ip);
    result |= r.readText("uuid", p->uuid);
    result |= r.readDisplayText("name", p->name);
    result |= r.readText("connect_prot", p->connect_prot);
    result |= r.readLong("mac", &p->mac);
    return result;
}

// Shared by OnGetChmFwList and OnGetFwList, which read from differently built readers. Section,
// module and instance therefore all come from r, and only the key names are fixed here.
int readFirmware(const IpcReplyReader& r, KXWChmFirmware_s* f) {
    int result = r.readInt("id", &f->id);
    result |= r.readText("model", f->model);
    result |= r.readText("firmware_version", f->firmware_version);
    result |= r.readText("hardware_version", f->hardware_version);
    return result;
}

}  // namespace

// ---- channel management replies ----

int KXWCOMMHLIPC::OnGetChnId(int32_t* id, int commId) {
    if (id == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // Only instance 0 is looked at, so of several results this reports the first.
    // OnGetChmResultList reads them as a list.
    return chm(GetComm(), commId, "result").at(0).readInt("chn_id", id);
}

int KXWCOMMHLIPC::OnChmAddResult(int commId, int32_t* errorCode, int32_t* channelId, char* ip) {
    if (errorCode == nullptr || channelId == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "result").at(0);
    const int read = r.readInt("error_code", errorCode);
    // Without an error code the other outputs are left untouched and the read's own code is
    // returned. A return of 0 means that the reply could be read, not that the camera was added;
    // that is for the caller to see in errorCode.
    if (read != 0) {
        return read;
    }
    int result = r.readInt("chn_id", channelId);
    // The address is optional. A buffer that is given must hold KXWIPC_CHM_IP_SIZE bytes, because
    // that is the size passed to the reader.
    if (ip != nullptr) {
        result |= r.readText("ip", ip, KXWIPC_CHM_IP_SIZE);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetChmResultList(int commId, KXWChmResult_s* results, int count, int capacity) {
    if (results == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "result");
    // count is what the caller expects and capacity is the room in results, so the loop must run
    // on the clamped number and not on count.
    const int kept = ipcreply::clampCount(count, capacity, "result");
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        const IpcReplyReader entry = r.at(i);
        result |= entry.readInt("chn_id", &results[i].chn_id);
        result |= entry.readInt("error_code", &results[i].error_code);
        result |= entry.readText("uuid", results[i].uuid);
        result |= entry.readText("ip", results[i].ip);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetAddingStatus(int commId, int32_t* finished, int32_t* errorCode, int32_t* id,
                                    char* ip) {
    if (finished == nullptr || errorCode == nullptr || id == nullptr || ip == nullptr ||
        GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "adding_list").at(0);
    int32_t status = 0;
    int result = r.readInt("status", &status);
    // Only status 2 counts as finished; 1 or 3, for example, gives 0. If the status cannot be
    // read, *finished keeps the caller's value, so the return value has to be checked first.
    if (result == 0) {
        *finished = status == 2 ? 1 : 0;
    }
    result |= r.readInt("error_code", errorCode);
    result |= r.readInt("id", id);
    result |= r.readText("ip", ip, KXWIPC_CHM_IP_SIZE);
    return result;
}

int KXWCOMMHLIPC::OnGetAddedDev(int commId, int instance, KXWChmAddedDev_s* device) {
    if (device == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "added_dev").at(instance);
    // The results of these reads are not collected. The 0 at the end only says that the arguments
    // were usable and the reads were made, not that each key was present.
    r.readInt("id", &device->id);
    r.readInt("ip", &device->ip);
    r.readInt("port", &device->port);
    r.readLong("mac", &device->mac);
    r.readInt("vender", &device->vender);
    r.readInt("online", &device->online);
    r.readInt("passwd_strength", &device->passwd_strength);
    r.readText("connect_prot", device->connect_prot);
    r.readDisplayText("name", device->name);
    r.readText("preview_policy", device->preview_policy);
    r.readDisplayText("manufacturers", device->manufacturers);
    return 0;
}

int KXWCOMMHLIPC::OnGetAddedAndProbeList(int commId, KXWChmAddedChannel_s* added, int count,
                                         int addedCapacity, KXWChmProbeDevice_s* probes,
                                         int probeCount, int probeCapacity) {
    // Either list may be left out by passing null, but not both.
    if ((added == nullptr && probes == nullptr) || GetComm() == nullptr) {
        return -1;
    }
    int result = 0;
    if (count > 0 && added != nullptr) {
        const IpcReplyReader r = chm(GetComm(), commId, "added_list");
        const int kept = ipcreply::clampCount(count, addedCapacity, "added_list");
        for (int i = 0; i < kept; ++i) {
            result |= readAddedChannel(r.at(i), &added[i]);
        }
    }
    // The second list is read even when the first had failures, and both report into the same
    // result. If neither count is positive, nothing is read and the result is 0.
    if (probeCount > 0 && probes != nullptr) {
        const IpcReplyReader r = chm(GetComm(), commId, "probe_list");
        const int kept = ipcreply::clampCount(probeCount, probeCapacity, "probe_list");
        for (int i = 0; i < kept; ++i) {
            result |= readProbeDevice(r.at(i), &probes[i]);
        }
    }
    return result;
}

int KXWCOMMHLIPC::OnGetQrcodeAddedList(int commId, KXWChmAddedChannel_s* list, int count,
                                       int capacity) {
    // A count below 1 is an error here, while OnGetAddedAndProbeList simply skips a list with such
    // a count.
    if (list == nullptr || count < 1 || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "added_list");
    const int kept = ipcreply::clampCount(count, capacity, "added_list");
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        const IpcReplyReader entry = r.at(i);
        // Only three keys are read, among them "qrcode", the one readAddedChannel leaves out. The
        // other fields of the record keep what the caller had in them.
        result |= entry.readInt("id", &list[i].id);
        result |= entry.readInt("conn_status", &list[i].conn_status);
        result |= entry.readText("qrcode", list[i].qrcode);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetAddedCount(int32_t* count, int commId) {
    if (count == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // "added_count" belongs to the module itself and not to one of its sections, hence the null
    // section.
    return chm(GetComm(), commId, nullptr).readInt("added_count", count);
}

int KXWCOMMHLIPC::OnGetRemoteEnable(int commId, int32_t* enabled) {
    if (enabled == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return chm(GetComm(), commId, nullptr).readInt("remote_enable", enabled);
}

int KXWCOMMHLIPC::OnGetFwCount(int commId) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // Counts the entries by their "id" key. The -1 for a missing communication object comes back
    // through the same return value, so callers must check the sign before using it as a count.
    return chm(GetComm(), commId, "fw_list").count("id");
}

int KXWCOMMHLIPC::OnGetChmFwList(int commId, KXWChmFirmware_s* list, int count, int capacity) {
    if (list == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "fw_list");
    const int kept = ipcreply::clampCount(count, capacity, "fw_list");
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        result |= readFirmware(r.at(i), &list[i]);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetFwList(KXArrayList<KXWChmFirmware_s>* list, int count, int commId) {
    if (list == nullptr || count < 1 || GetComm() == nullptr) {
        return -1;
    }
    // This reader is built without a module name, unlike those from chm(), although the section
    // and the keys are the same.
    const IpcReplyReader r{GetComm(), commId, "fw_list", -1};
    int result = 0;
    for (int i = 0; i < count; ++i) {
        // Each entry is owned by the unique_ptr until the list has taken it, so an entry dropped
        // below is freed at the end of its turn.
        auto entry = std::make_unique<KXWChmFirmware_s>();
        *entry = KXWChmFirmware_s{};
        result |= readFirmware(r.at(i), entry.get());
        if (result != 0) {
            continue;  // dropped, and so is every later entry
        }
        // Ownership passes to the list only when Add returns zero or more. Releasing before that
        // test would leak a refused entry.
        if (list->Add(entry.get()) >= 0) {
            entry.release();
        }
    }
    return result;
}

int KXWCOMMHLIPC::OnGetChmInterfaceIp(KXWChmInterfaces_s* interfaces, int commId) {
    if (interfaces == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "result");
    const int kept = ipcreply::clampCount(r.count("ifidx"), KXW_CHM_INTERFACES, "result ifidx");
    // The count is set before the entries are read, so it tells how many were tried. A failed read
    // shows only in the return value.
    interfaces->count = kept;
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        const IpcReplyReader entry = r.at(i);
        char text[kIfidxTextSize] = {};
        // The index arrives as text and is converted in base 10, so "010" gives 10 and not 8. If
        // the read fails, ifidx[i] is left as it was, and the address of the same entry is still
        // read.
        const int read = entry.readText("ifidx", text, kIfidxTextSize);
        if (read == 0) {
            interfaces->ifidx[i] = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        }
        result |= read;
        result |= entry.readText("ip", interfaces->ip[i]);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetChmChnInfo(int commId, int instance, KXWChmChannelInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r = chm(GetComm(), commId, "chn_info").at(instance);
    r.readText("capability", info->capability);
    r.readInt("id", &info->id);
    // Without a positive id, the suffix found for "name" is used in its place. If there is no
    // suffix either, the id stays as it is and no error is returned.
    if (info->id <= 0) {
        int32_t suffix = 0;
        if (r.suffix("name", &suffix) == 0) {
            info->id = suffix;
        }
    }
    r.readInt("ip", &info->ip);
    r.readInt("fps", &info->fps);
    r.readInt("port", &info->port);
    // The key is spelled "vender" though the field is vendor. The key is what the reply is
    // searched for, so it must not be changed to match the field.
    r.readInt("vender", &info->vendor);
    r.readInt("online", &info->online);
    r.readInt("record", &info->record);
    r.readInt("stream", &info->stream);
    r.readInt("netmask", &info->netmask);
    r.readInt("gateway", &info->gateway);
    r.readInt("wan_type", &info->wan_type);
    r.readInt("motion_det", &info->motion_detection);
    r.readInt("resolution", &info->resolution);
    r.readInt("passwd_strength", &info->password_strength);
    r.readLong("mac", &info->mac);
    r.readText("preview_policy", info->preview_policy);
    r.readText("connect_prot", info->connect_protocol);
    r.readDisplayText("manufacturers", info->manufacturers);
    r.readDisplayText("name", info->name);
    r.readText("rate", info->rate);
    r.readText("qrcode", info->qrcode);
    r.readText("uuid", info->uuid);
    r.readText("ciphertext", info->ciphertext);
    r.readInt("conn_status", &info->connection_status);
    r.readInt("type", &info->type);
    return 0;
}

// ---- multi-sensor capability ----

int KXWCOMMHLIPC::OnGetMultiSensorCapability(int commId, int32_t* summary, KXWModuleSpec_s* common,
                                             KXArrayList<KXWSensorSpec_s>* sensors) {
    if (summary == nullptr || common == nullptr || sensors == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader capability{GetComm(), commId, "capability", -1};
    // summary must have room for two numbers: [0] takes "sensor_num" and [1] a set of bits. The
    // bits are cleared first because the loop below only adds to them.
    summary[1] = 0;
    int result = 0;
    const int words = capability.count("linkage_support_type");
    for (int i = 0; i < words; ++i) {
        char word[kLinkageWordSize] = {};
        if (capability.readElementText("linkage_support_type", i, word, kLinkageWordSize) != 0) {
            continue;
        }
        // Each known word sets its own bit, so a reply with "panorama_closeup" and "zoom_dual"
        // gives 1 | 4 = 5. An unknown word sets no bit and is not an error.
        if (std::strcmp(word, "panorama_closeup") == 0) {
            summary[1] |= 1;
        } else if (std::strcmp(word, "panorama_stitching") == 0) {
            summary[1] |= 2;
        } else if (std::strcmp(word, "zoom_dual") == 0) {
            summary[1] |= 4;
        }
    }
    // A reply without any of these words makes the return nonzero, but the reading goes on. The
    // caller can therefore get -1 together with a filled sensor list.
    if (words <= 0) {
        result |= -1;
    }
    result |= capability.readInt("sensor_num", &summary[0]);
    // The two sections declare only a part of the capability keys: the others are not read.
    readModuleSpec(commId, common, "common_module_spec", -1, 1, "multi_sensor");
    const IpcReplyReader list{GetComm(), commId, "chn_info", -1};
    // The number of sensors comes from the "sensor_id" entries and not from "sensor_num", so
    // summary[0] and the length of the list can differ.
    const int count = list.count("sensor_id");
    for (int i = 0; i < count; ++i) {
        auto sensor = std::make_unique<KXWSensorSpec_s>();
        *sensor = KXWSensorSpec_s{};
        // Each sensor starts as a copy of the common values, and its own "chn_info" keys are read
        // over them afterwards. Copying after that read would wipe out the sensor's own values.
        sensor->spec = *common;
        const IpcReplyReader entry = list.at(i);
        result |= entry.readInt("sensor_id", &sensor->sensor_id);
        result |= entry.readInt("sensor_type", &sensor->sensor_type);
        readModuleSpec(commId, &sensor->spec, "chn_info", i, 0, "multi_sensor");
        // The list owns the sensor only after a successful Add. A refused one is freed and logged,
        // and the return value does not show it.
        if (sensors->Add(sensor.get()) >= 0) {
            sensor.release();
        } else {
            KXWLogPrint(kLogModule, 2, "multi sensor %d not kept\n", i);
        }
    }
    return result;
}

// ---- channel management requests ----

int KXWCOMMHLIPC::ChmSetDeviceInfo(const char* name, int id, int port, const char* uuid,
                                   int address, int netmask, int gateway, const char* ciphertext,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The eight values below share this group, and the text given to finishRequest names the same
    // eight keys. A setter added here needs its key in that text as well.
    const char* g = "chm_set_device_info";
    int r = comm->SetIntValueInGroup(commId, id, "id", g, "chm");
    r |= comm->SetStringValueInGroup(commId, name, "name", g, "chm");
    r |= comm->SetIntValueInGroup(commId, port, "port", g, "chm");
    r |= comm->SetStringValueInGroup(commId, uuid, "uuid", g, "chm");
    // The address goes out under the key "ip" and, like the netmask and the gateway, as a number
    // and not as dotted text.
    r |= comm->SetIntValueInGroup(commId, address, "ip", g, "chm");
    r |= comm->SetIntValueInGroup(commId, netmask, "netmask", g, "chm");
    r |= comm->SetIntValueInGroup(commId, gateway, "gateway", g, "chm");
    r |= comm->SetStringValueInGroup(commId, ciphertext, "ciphertext", g, "chm");
    return finishRequest(r, KXWIPC_KIND_DO,
                         "chm_set_device_info ( id name port uuid ip netmask gateway ciphertext )",
                         kDeviceInfoTimeout, "chm", receiver, commId, route);
}

int KXWCOMMHLIPC::SetChannelName(const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    char group[KXWIPC_SECTION_NAME_SIZE];
    // The channel is part of the group name: channel 3 gives "chn_info_3". The same name must be
    // used for storing the value and in the request text.
    std::snprintf(group, sizeof(group), "chn_info_%d", route.iChannel);
    const int r = comm->SetStringValueInGroup(id, name, "name", group, "chm");
    // A failed setter ends the call here, after the values stored under this id have been dropped.
    // The caller gets a negative code either way: -3 stays -3, and 5 becomes -1.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r < 0 ? r : -1;
    }
    // For channel 3 the text is "chn_info_3 ( name )", which names the one key stored above and
    // not the whole section.
    const std::string d = std::string(group) + " ( name )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, "chm", receiver, id, route);
}
