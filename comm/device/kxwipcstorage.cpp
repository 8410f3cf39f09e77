// Request builders of storage: formatting hard disks, SD cards and USB disks, the format
// progress, and the disk, SD card, USB disk, capability, record control and record plan reads.

#include <string>

#include "comm/device/kxwcommhlipc.h"

// Builds the requests that format storage and read its state, and hands each one to a shared
// sender. Requests that carry an argument draw a new id, store the value under that id, and pass
// the id and the result of storing to finishRequest, so the value has to be in place before that
// call. Plain reads need no stored value and go through simpleRequest or nullOrChannelRequest with
// just a module and a section text. Missing arguments end a builder with -1 before an id is drawn.
int KXWCOMMHLIPC::FormatHd(const char* diskName, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || diskName == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The disk name is the value of format_hd itself, not a key inside a group, so the descriptor
    // below is the bare word.
    const int r = comm->SetStringValue(id, diskName, "format_hd", "harddisk_manage");
    return finishRequest(r, KXWIPC_KIND_DO, "format_hd", 15000, "harddisk_manage", receiver, id,
                         route);
}

int KXWCOMMHLIPC::FormatSd(const char* diskName, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || diskName == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Here the name is stored under the key disk_name inside format_sd, and the descriptor has to
    // list that same key in its parentheses.
    const int r = comm->SetStringValueInGroup(id, diskName, "disk_name", "format_sd", "sd_manage");
    return finishRequest(r, KXWIPC_KIND_DO, "format_sd ( disk_name )", 15000, "sd_manage", receiver,
                         id, route);
}

int KXWCOMMHLIPC::FormatUsbDisk(int usbDiskId, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetIntValueInGroup(id, usbDiskId, "ud_id", "stg_format_usb_disk", "harddisk_manage");
    // The descriptor lexer makes tokens of the parentheses, so no blanks are needed inside.
    return finishRequest(r, KXWIPC_KIND_DO, "stg_format_usb_disk (ud_id)", 15000, "harddisk_manage",
                         receiver, id, route);
}

// Progress is asked for one named disk, so the request carries an argument and goes out as
// KXWIPC_KIND_DO, unlike the plain GET reads below.
int KXWCOMMHLIPC::GetFormatStatus(const char* diskName, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || diskName == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, diskName, "disk_name", "get_format_status",
                                              "harddisk_manage");
    return finishRequest(r, KXWIPC_KIND_DO, "get_format_status", 15000, "harddisk_manage", receiver,
                         id, route);
}

int KXWCOMMHLIPC::GetHardDiskConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "harddisk_manage", "harddisk", 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetHardDiskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Two sections are asked for at once: hd_info is what OnGetHardDiskInfo and OnGetHardDiskList
    // read, harddisk is what OnGetHardDiskConfig reads.
    return simpleRequest(KXWIPC_KIND_GET, "harddisk_manage", "hd_info harddisk", 5000, false,
                         receiver, route);
}

int KXWCOMMHLIPC::GetSdInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "sd_manage", "sd_info sd", 5000, true, receiver, route);
}

int KXWCOMMHLIPC::GetSdConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "sd_manage", "sd", 15000, true, receiver, route);
}

// The card's lifetime is asked of harddisk_manage, not sd_manage; OnGetSdLifetime reads it back
// under the same module.
int KXWCOMMHLIPC::GetSdLifetimeInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "harddisk_manage", "sd_lifetime_info", 5000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetUsbDiskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("stg_get_usb_disk_info", "harddisk_manage", 15000, false, receiver,
                                route);
}

int KXWCOMMHLIPC::GetStorageCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "storage_capability", "capability", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetRecordControl(const int* indexes, int count, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    if (indexes == nullptr || count <= 0) {
        return -1;
    }
    // Sixteen characters per channel plus a terminator: "chn12_record " takes 13, so numbers of up
    // to five digits fit. Two channels give a buffer of 33.
    std::string d(static_cast<size_t>(count) * 16 + 1, '\0');
    if (AppendChannelSections(&d[0], static_cast<int>(d.size()), indexes, count, "chn%d_record ") !=
        0) {
        return -1;
    }
    // c_str() makes the text end at the first null, so the unused tail of the buffer does not
    // become part of the section list.
    return simpleRequest(KXWIPC_KIND_GET, "record_control", d.c_str(), 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetRecordPlan(const int* indexes, int count, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    if (indexes == nullptr || count <= 0) {
        return -1;
    }
    // "_channel" is one letter longer than "_record", so the same sixteen characters leave room
    // for numbers of up to four digits: "chn1234_channel " fills them exactly.
    std::string d(static_cast<size_t>(count) * 16 + 1, '\0');
    if (AppendChannelSections(&d[0], static_cast<int>(d.size()), indexes, count,
                              "chn%d_channel ") != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "record_plan", d.c_str(), 15000, true, receiver, route);
}
