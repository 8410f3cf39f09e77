// The device-data readers: a device task's reply read out of the link that carried it and stored
// into the cached record. The reply is parsed into local records without the device cache's
// lock (the parse touches only the link's reply stash); the record is then found again by id
// under lock 0 and written in one hold, so an evicted record is never touched.

#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvadevicetask.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"

namespace {

// Passed as the module in the log lines below; the argument after it is 2 for failures and 3 for
// progress.
constexpr int kLogModule = 6;

// -1 with the out-parameter 0 for a missing argument, else 0.
int checkArguments(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link) {
    if (result != nullptr) {
        *result = 0;
    }
    // The comparisons and || bind tighter than ?:, so the whole chain is the condition.
    return result == nullptr || deviceId == nullptr || link == nullptr ? -1 : 0;
}

}  // namespace

// Three outcomes have to be told apart. A missing argument gives -1 with *result at 0, a failed
// parse gives -1 with the link's code in *result, and a reply that parsed for a device no longer
// in the list gives ZORVA_EC_NO_DEVICE.
int ZorvaAppContextInternal::PeekDeviceAlarmStatus(int32_t* result, const char* deviceId,
                                                   KXWCOMMHLIPC* link, int commId) {
    if (checkArguments(result, deviceId, link) != 0) {
        return -1;
    }
    KXWMsgAlarmInfo_s info{};
    // The fields start at -1 so that one the parser leaves alone is stored as -1 and cannot be
    // mistaken for a real 0.
    info.enabled = -1;
    info.alarm_type = -1;
    info.light_type = -1;
    info.sound_alarm_enabled = -1;
    info.light_alarm_enabled = -1;
    const KXWIPCRoute_s route = ZorvaDeviceRoute("", -1);
    *result = link->OnGetMsgAlarmInfo(-1, &info, commId, &route);
    if (*result != 0) {
        KXWLogPrint(kLogModule, 2, "ZorvaAppContext:: Failed to peek Device Alarm status\n");
        return -1;
    }
    return ZorvaWithDevice(GetDeviceListContext(), deviceId,
                           [&info](IPCDevice* device) { device->SetAlarmConfig(&info); }) == 0
               ? 0
               : ZORVA_EC_NO_DEVICE;
}

// Unlike the other readers, this one puts no link code into *result, which stays 0; failures show
// in the return value alone.
int ZorvaAppContextInternal::PeekHardDiskInfo(int32_t* result, const char* deviceId,
                                              KXWCOMMHLIPC* link, int commId) {
    if (checkArguments(result, deviceId, link) != 0) {
        return -1;
    }
    const int count = link->GetInstanceCount("disk_name", "hd_info", commId, "harddisk_manage");
    // This has to come before the loop, because the local array has just IPC_HARD_DISKS slots and
    // the loop indexes it up to count. A larger count is refused rather than cut, and the cached
    // record keeps its old disks.
    if (count > IPC_HARD_DISKS) {
        KXWLogPrint(kLogModule, 2, "ZorvaAppContext:: Too many hard disks\n");
        return -1;
    }
    KXWHardDiskInfo_s disks[IPC_HARD_DISKS] = {};
    int parsed = 0;
    bool failed = false;
    for (; parsed < count; ++parsed) {
        if (link->OnGetHardDiskInfo(commId, static_cast<uint32_t>(parsed), &disks[parsed]) != 0) {
            KXWLogPrint(kLogModule, 2,
                        "ZorvaAppContext:: Failed to peek hard disk info from comm stash\n");
            // The failed call may have filled part of this slot. It is reset because the whole
            // array is copied into the record, even after a failure.
            disks[parsed] = KXWHardDiskInfo_s{};
            failed = true;
            break;
        }
    }
    // The count stored is the announced one, not the number parsed. If 4 disks are announced and
    // index 2 fails, the record gets count 4, slots 0 and 1 filled and the others zero, and the
    // method returns -1. A negative count is stored as 0 and clears the slots.
    const int stored = count < 0 ? 0 : count;
    const int found = ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        device->SetHardDiskCount(stored);
        // The records after the last one parsed are cleared.
        std::memcpy(device->GetHardDiskInfo(), disks, sizeof(disks));
    });
    // A missing device outranks a failed parse: when both happen, the caller gets
    // ZORVA_EC_NO_DEVICE.
    if (found != 0) {
        return ZORVA_EC_NO_DEVICE;
    }
    return failed ? -1 : 0;
}

int ZorvaAppContextInternal::PeekSDCardInfo(int32_t* result, const char* deviceId,
                                            KXWCOMMHLIPC* link, int commId) {
    if (checkArguments(result, deviceId, link) != 0) {
        return -1;
    }
    // The view is taken before parsing because the device's storage interface decides which reply
    // format to read. The device is looked up again for the write, so it can be gone by then even
    // though this look-up succeeded.
    ZorvaDeviceView view;
    if (ZorvaViewDevice(GetDeviceListContext(), deviceId, &view) != 0) {
        return ZORVA_EC_NO_DEVICE;
    }
    // A recorder or a newer storage interface lists up to 32 disks, a camera's SD slots three;
    // each list goes to its own array of the record, at most as many as it holds.
    KXWHardDiskInfo_s disks[IPC_HARD_DISKS] = {};
    int32_t count = 0;
    // The choice is made once and used for both the parser and the target array, so a reply read
    // as one kind is never stored as the other.
    const bool hardDisks = view.storageAboveV1;
    *result = hardDisks ? link->OnGetHardDiskList(commId, disks, IPC_HARD_DISKS, &count)
                        : link->OnGetSdInfo(commId, disks, &count);
    if (*result != 0) {
        KXWLogPrint(kLogModule, 2, "ZorvaAppContext:: Failed to peek sd info\n");
        return -1;
    }
    KXWLogPrint(kLogModule, 3, "ZorvaAppContext:: sd info num %d\n", count);
    const int found = ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        if (hardDisks) {
            device->SetHardDiskCount(count);
            std::memcpy(device->GetHardDiskInfo(), disks,
                        sizeof(KXWHardDiskInfo_s) * IPC_HARD_DISKS);
        } else {
            device->SetSDCardCount(count);
            // The local buffer is sized for the longer disk list, so the copy is limited to the
            // IPC_SD_CARDS records this array takes.
            std::memcpy(device->GetSDCardInfo(), disks, sizeof(KXWHardDiskInfo_s) * IPC_SD_CARDS);
        }
    });
    return found == 0 ? 0 : ZORVA_EC_NO_DEVICE;
}

int ZorvaAppContextInternal::PeekStorageLoopStatus(int32_t* result, const char* deviceId,
                                                   KXWCOMMHLIPC* link, int commId) {
    if (checkArguments(result, deviceId, link) != 0) {
        return -1;
    }
    ZorvaDeviceView view;
    if (ZorvaViewDevice(GetDeviceListContext(), deviceId, &view) != 0) {
        return ZORVA_EC_NO_DEVICE;
    }
    int32_t loop = 0;
    if (view.storageAboveV1) {
        // The call needs somewhere to put these two values, but only the loop setting is cached.
        int32_t sleep = 0;
        int32_t detect = 0;
        *result = link->OnGetHardDiskConfig(commId, &loop, &sleep, &detect);
    } else {
        *result = link->OnGetSdConfig(commId, &loop);
    }
    if (*result != 0) {
        KXWLogPrint(kLogModule, 2, "ZorvaAppContext:: Failed to peek storage loop status\n");
        return -1;
    }
    KXWLogPrint(kLogModule, 3, "ZorvaAppContext:: storage loop status %d\n", loop);
    return ZorvaWithDevice(GetDeviceListContext(), deviceId,
                           [loop](IPCDevice* device) { device->SetStorageLoopStatus(loop); }) == 0
               ? 0
               : ZORVA_EC_NO_DEVICE;
}

int ZorvaAppContextInternal::PeekPtzPlan(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link,
                                         int commId, int channel) {
    if (checkArguments(result, deviceId, link) != 0) {
        return -1;
    }
    static constexpr const char* kDays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                            "thursday", "friday", "saturday"};
    // The plans of the first weekday that has any, parsed before lock 0 is taken.
    std::vector<KXWPTZPLAN_s> plans;
    for (const char* day : kDays) {
        char section[KXWIPC_SECTION_NAME_SIZE] = {};
        // Channels count from 0 here and from 1 in the section names, so channel 0 asks for 1. A
        // day whose name cannot be built is passed over without an error.
        if (KXWCOMMHLIPC::MakeChannelSectionName(section, day, channel + 1, 0) != 0) {
            continue;
        }
        const int count = link->GetInstanceCount("start_time", section, commId, "ptz_plan");
        if (count <= 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            KXWPTZPLAN_s plan{};
            const int parsed = link->OnGetPtzPlan(&plan, i, section, commId);
            // A bad entry does not end the loop. If the second of three entries fails, the other
            // two are cached, *result holds the failure's code and the method can still return 0,
            // so a caller has to look at both.
            if (parsed != 0) {
                *result = parsed;
                continue;
            }
            plans.push_back(plan);
        }
        // The search ends at the first day that lists entries, even if none of them could be
        // parsed; the cached list is then emptied.
        break;
    }
    const int found = ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        KXArrayList<KXWPTZPLAN_s>* list = device->GetPtzPlanList();
        // Clearing happens even when no day had plans, so plans from an earlier reply do not
        // linger in the record.
        list->Clear();
        for (const KXWPTZPLAN_s& plan : plans) {
            list->Add(new KXWPTZPLAN_s(plan));
        }
    });
    return found == 0 ? 0 : ZORVA_EC_NO_DEVICE;
}

// The return value tells whether the arguments were given and the device was found. A parser
// failure shows only in *result, and the presets parsed are still counted and stored.
int ZorvaAppContextInternal::PeekPresetList(int32_t* result, int32_t* count, const char* deviceId,
                                            KXWCOMMHLIPC* link, int commId, int /*channel*/) {
    if (count != nullptr) {
        *count = 0;
    }
    // checkArguments runs first, so *result is zeroed even when only count is missing.
    if (checkArguments(result, deviceId, link) != 0 || count == nullptr) {
        return -1;
    }
    // Parsed into a local page; the record's list is only touched under lock 0.
    std::vector<KXWPresetInfo_s> page(ZORVA_PRESET_PAGE);
    int32_t parsed = 0;
    *result = link->OnGetPreset(commId, page.data(), ZORVA_PRESET_PAGE, &parsed);
    *count = parsed;
    const int found = ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        KXArrayList<IPCPRESET_s>* list = device->GetPresetList();
        // The page is appended after whatever the list already holds: with 5 presets cached and 3
        // parsed, it ends with 8. The loop relies on parsed staying within ZORVA_PRESET_PAGE, the
        // size of the local page.
        for (int32_t i = 0; i < parsed; ++i) {
            auto* preset = new IPCPRESET_s();
            preset->id = page[i].id;
            preset->readOnly = page[i].read_only;
            // A longer name is cut to what the record holds.
            std::snprintf(preset->name, sizeof(preset->name), "%.*s",
                          static_cast<int>(sizeof(preset->name) - 1), page[i].name);
            list->Add(preset);
        }
    });
    return found == 0 ? 0 : ZORVA_EC_NO_DEVICE;
}

// Copies are added to out while the device is held, so the caller never keeps pointers into the
// cached record. Entries already in out stay.
int ZorvaAppContextInternal::DevGetPresetList(KXArrayList<IPCPRESET_s>* out, const char* deviceId,
                                              int withImages, int /*channel*/) {
    if (out == nullptr) {
        return -1;
    }
    return ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        const KXArrayList<IPCPRESET_s>* list = device->GetPresetList();
        KXWLogPrint(kLogModule, 3, "ZorvaAppContext:: DevGetPresetList GetPresetList %d\n",
                    list->GetCount());
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            const IPCPRESET_s* from = list->Get(i);
            auto* copy = new IPCPRESET_s();
            copy->id = from->id;
            std::memcpy(copy->name, from->name, sizeof(copy->name));
            // Image data is copied on request only; otherwise the copy's image fields stay as the
            // new record was initialised.
            if (withImages) {
                copy->snapshotIndex = from->snapshotIndex;
                copy->length = from->length;
                // The byte count is held between 0 and IPC_PRESET_DATA_SIZE. Without the lower
                // bound, a length of -1 would turn into a huge size_t in the memcpy.
                const int32_t length =
                    from->length < 0 ? 0
                                     : (from->length > IPC_PRESET_DATA_SIZE ? IPC_PRESET_DATA_SIZE
                                                                            : from->length);
                std::memcpy(copy->data, from->data, static_cast<size_t>(length));
            }
            out->Add(copy);
        }
    });
}

// Works like DevGetPresetList: the plans are copied while the device is held and appended to out.
// A device without plans adds nothing and is not an error.
int ZorvaAppContextInternal::DevGetPtzPlanList(KXArrayList<KXWPTZPLAN_s>* out,
                                               const char* deviceId) {
    if (out == nullptr) {
        return -1;
    }
    return ZorvaWithDevice(GetDeviceListContext(), deviceId, [&](IPCDevice* device) {
        const KXArrayList<KXWPTZPLAN_s>* list = device->GetPtzPlanList();
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            // Entries are dereferenced unchecked, which relies on the cached list holding no null;
            // PeekPtzPlan adds only newly allocated plans.
            out->Add(new KXWPTZPLAN_s(*list->Get(i)));
        }
    });
}
