// Request builders of the storage and recording settings: loop recording, disk sleep and timed
// checks, disk property and group, releasing a USB disk, record mode, pre- and post-recording
// and the weekly record plan.

#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "util/base/kxwlog.h"

namespace {

// Turns storage and recording settings into requests: values are stored under a new id, and a
// descriptor text then names the section and keys to send. The two have to agree, so builders with
// optional keys or several channels grow the descriptor next to the values they store. For
// per-channel settings the value goes under the routed section name while the descriptor keeps the
// plain one. A builder that gives up after storing values drops them by id; the others let
// finishRequest receive the combined result.
constexpr int kLogModule = 1;
// Both the keys of a stored day and the index into astDays: index 0 is Sunday, in step with the
// table the plan reader uses.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};
// A day text of ten entries fits in 128 characters; the schema allows up to 1023.
constexpr int kDayTextSize = 1024;
// The engine refuses a descriptor longer than this.
constexpr size_t kDescriptorLimit = 511;

// The section a per-channel value goes into: the name the route gives it on the wire, so the
// values follow the descriptor's section when SendRequest renames it for a channel.
bool routedSection(char* out, const char* name, const KXWIPCRoute_s& route) {
    return KXWCOMMHLIPC::MakeChannelSectionName(out, name, route.iChannel, route.iViaRecorder) == 0;
}

}  // namespace

int KXWCOMMHLIPC::SetHardDiskLoop(int loop, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, loop, "loop", "harddisk", "harddisk_manage");
    return finishRequest(r, KXWIPC_KIND_SET, "harddisk ( loop )", 15000, "harddisk_manage",
                         receiver, id, route);
}

// Sends three switches in one request. All three share the id and are named in the descriptor, so
// a new switch has to be added in both places.
int KXWCOMMHLIPC::SetHardDiskConfig(int loop, int sleep, int timingDetect, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, loop, "loop", "harddisk", "harddisk_manage");
    r |= comm->SetIntValueInGroup(id, sleep, "sleep", "harddisk", "harddisk_manage");
    r |= comm->SetIntValueInGroup(id, timingDetect, "timing_detect", "harddisk", "harddisk_manage");
    return finishRequest(r, KXWIPC_KIND_SET, "harddisk ( loop sleep timing_detect )", 15000,
                         "harddisk_manage", receiver, id, route);
}

// The card counterpart of SetHardDiskLoop: the same key, but in section sd of module sd_manage.
int KXWCOMMHLIPC::SetSdLoop(int loop, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, loop, "loop", "sd", "sd_manage");
    return finishRequest(r, KXWIPC_KIND_SET, "sd ( loop )", 15000, "sd_manage", receiver, id,
                         route);
}

int KXWCOMMHLIPC::SetStorageLoop(int loop, int diskOverride, int cardDevice, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // A camera keeps its recordings on its card unless the firmware (or a recorder in front
    // of it) manages them as a disk.
    if (cardDevice != 0 && diskOverride == 0) {
        // The card is chosen only for cardDevice 1 with diskOverride 0, taking 1 as any nonzero
        // value. With 1 and 1, or with cardDevice 0, the setting goes to the disk.
        return SetSdLoop(loop, receiver, route);
    }
    return SetHardDiskLoop(loop, receiver, route);
}

// An empty property or group means that setting is left out of the request. The disk number has to
// be positive and is the number used in the section name, with no shift from an index.
int KXWCOMMHLIPC::SetHardDiskPropertyAndGroup(const int32_t* diskNumber, std::string property,
                                              std::string group, KXWMsgQueue* receiver,
                                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || diskNumber == nullptr || *diskNumber <= 0) {
        return -1;
    }
    // Room for any disk number: a cut name would address another disk's section.
    const std::string section = "harddisk_" + std::to_string(*diskNumber);
    std::string descriptor = section + " ( ";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // A key enters the descriptor only together with its value. Disk 2 with just a group gives
    // "harddisk_2 (  group  ) ".
    if (!property.empty()) {
        r |= comm->SetStringValueInGroup(id, property.c_str(), "property", section.c_str(),
                                         "harddisk_manage");
        descriptor += " property ";
    }
    if (!group.empty()) {
        KXWLogPrint(kLogModule, 3,
                    " KXWCOMMHLIPC::SetHardDiskPropertyAndGroup() [param group: %s]\n",
                    group.c_str());
        r |= comm->SetStringValueInGroup(id, group.c_str(), "group", section.c_str(),
                                         "harddisk_manage");
        descriptor += " group ";
    }
    descriptor += " ) ";
    return finishRequest(r, KXWIPC_KIND_SET, descriptor.c_str(), 15000, "harddisk_manage", receiver,
                         id, route);
}

int KXWCOMMHLIPC::RemoveUsbDiskFromRecording(int udId, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, udId, "ud_id", "stg_rm_ud4rec", "harddisk_manage");
    return finishRequest(r, KXWIPC_KIND_DO, "stg_rm_ud4rec ( ud_id )", 15000, "harddisk_manage",
                         receiver, id, route);
}

// values holds two integers: values[0] is the pre-recording and values[1] the delay after it.
int KXWCOMMHLIPC::SetPlanAdvance(const int32_t* values, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || values == nullptr) {
        return -1;
    }
    char section[64] = {};
    // The name is made before an id is drawn, so this early return has no stored values to drop.
    if (MakeChannelSectionName(section, "plan_advance", route.iChannel, route.iViaRecorder) < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Values go under the routed name, while the descriptor below keeps the plain plan_advance.
    int r = comm->SetIntValueInGroup(id, values[0], "pre_record", section, "plan_advance");
    r |= comm->SetIntValueInGroup(id, values[1], "delay_record", section, "plan_advance");
    return finishRequest(r, KXWIPC_KIND_SET, "plan_advance ( pre_record delay_record )", 5000,
                         "plan_advance", receiver, id, route);
}

// Sets one mode on all listed channels. channelNumbers are used as they are, so 3 addresses
// chn3_record, whereas SetRecordPlan takes indexes, where 3 addresses chn4_channel.
int KXWCOMMHLIPC::SetRecordControl(const uint32_t* channelNumbers, int count, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route, int mode) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || channelNumbers == nullptr || count <= 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        char section[32] = {};
        std::snprintf(section, sizeof section, "chn%u_record", channelNumbers[i]);
        char routed[KXWIPC_SECTION_NAME_SIZE] = {};
        r |= routedSection(routed, section, route) ? 0 : -1;
        r |= comm->SetIntValueInGroup(id, mode, "mode", routed, "record_control");
        // The plain name is added, not the routed one, because the renaming for a channel is
        // applied to the descriptor later; a routed name here would be renamed twice.
        descriptor += section;
        descriptor += ' ';
    }
    // Channels 1 to 40 make exactly 511 characters and still pass; one more channel is too long
    // and marks the request as failed.
    if (descriptor.size() > kDescriptorLimit) {
        r |= -1;
    }
    return finishRequest(r, KXWIPC_KIND_SET, descriptor.c_str(), 5000, "record_control", receiver,
                         id, route);
}

// Writes the full week and the enabled value of each channel; plans[i] belongs to
// channelIndexes[i]. A failure in a section name, the descriptor length or a day drops what was
// stored for all channels so far and returns -1, so no partial plan goes out.
int KXWCOMMHLIPC::SetRecordPlan(const KXWRecordPlan_s* plans, const int32_t* channelIndexes,
                                int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr || channelIndexes == nullptr || count <= 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int enabledResult = 0;
    for (int i = 0; i < count; ++i) {
        char section[32] = {};
        // Indexes start at 0 and section numbers at 1: index 0 becomes chn1_channel.
        std::snprintf(section, sizeof section, "chn%d_channel", channelIndexes[i] + 1);
        char routed[KXWIPC_SECTION_NAME_SIZE] = {};
        if (!routedSection(routed, section, route)) {
            // Earlier channels may already have values under this id, and this path does not reach
            // finishRequest, so they are dropped here.
            dropRequestValues(comm, id);
            return -1;
        }
        descriptor += section;
        descriptor += " ( sunday monday tuesday wednesday thursday friday saturday enabled ) ";
        // The engine refuses a longer descriptor: refuse it here, before anything is queued.
        if (descriptor.size() > kDescriptorLimit) {
            KXWLogPrint(kLogModule, 1, "plan set value error\n");
            dropRequestValues(comm, id);
            return -1;
        }
        for (int day = 0; day < 7; ++day) {
            const KXWRecordPlanDay_s& d = plans[i].astDays[day];
            // Bounds the count to 0 to 10 so that a bad iCount cannot read past the entries: -1
            // becomes 0 and 12 becomes 10.
            const int entries = d.iCount < 0 ? 0 : (d.iCount > 10 ? 10 : d.iCount);
            char text[kDayTextSize] = {};
            int r = BuildPlanText(text, kDayTextSize, d.aiEntries, entries);
            // Only a negative result from building the text is a failure; the day is stored just
            // when the text is complete.
            if (r >= 0) {
                r = comm->SetStringValueInGroup(id, text, kWeekdays[day], routed, "record_plan");
            }
            if (r < 0) {
                KXWLogPrint(kLogModule, 1, "plan set value error\n");
                dropRequestValues(comm, id);
                return -1;
            }
        }
        enabledResult =
            comm->SetIntValueInGroup(id, plans[i].iEnabled, "enabled", routed, "record_plan");
    }
    return finishRequest(enabledResult, KXWIPC_KIND_SET, descriptor.c_str(), 15000, "record_plan",
                         receiver, id, route);
}

// Enables recording on each listed channel. With iKeep 0 the whole week is replaced by one range
// from 0000 to 2400; otherwise no day is stored and only enabled is.
int KXWCOMMHLIPC::SetRecordPlanAllDay(const KXWRecordPlanAllDayEntry_s* entries, int count,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entries == nullptr || count <= 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        char section[32] = {};
        std::snprintf(section, sizeof section, "chn%d_channel", entries[i].iChannelIndex + 1);
        // Just the section is named, with no key list, since the stored keys differ between
        // channels that keep their plan and those that do not.
        descriptor += section;
        descriptor += ' ';
        char routed[KXWIPC_SECTION_NAME_SIZE] = {};
        if (!routedSection(routed, section, route)) {
            dropRequestValues(comm, id);
            return -1;
        }
        if (entries[i].iKeep == 0) {
            for (const char* day : kWeekdays) {
                if (comm->SetStringValueInGroup(id, "[\"0000-2400:1\"]", day, routed,
                                                "record_plan") < 0) {
                    KXWLogPrint(kLogModule, 1, "plan set value error\n");
                    dropRequestValues(comm, id);
                    return -1;
                }
            }
        }
        // Stored for kept channels too, so the call turns recording on in either case.
        r |= comm->SetIntValueInGroup(id, 1, "enabled", routed, "record_plan");
    }
    // The shorter entries let more channels through than SetRecordPlan: channels 1 to 37 make 509
    // characters, and 38 is too many.
    if (descriptor.size() > kDescriptorLimit) {
        r |= -1;
    }
    return finishRequest(r, KXWIPC_KIND_SET, descriptor.c_str(), 15000, "record_plan", receiver, id,
                         route);
}

// plans has to hold seven days, Sunday at index 0 not being implied by any key here: a day is
// known only by its position in the list. channels may be null when count is 0.
int KXWCOMMHLIPC::SetUploadStrategy(const KXWPlan_s* plans, int32_t mode, const int32_t* channels,
                                    int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr || count < 0 || (count > 0 && channels == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r =
        comm->SetIntValueInGroup(id, mode, "upload_mode", "set_upload_strategy", "cloud_storage");
    for (int day = 0; day < 7; ++day) {
        const KXWPlan_s& p = plans[day];
        // A negative number or one of more than two digits would make a range the device
        // misreads.
        const bool twoDigits = p.start_hour >= 0 && p.start_hour <= 99 && p.start_minute >= 0 &&
                               p.start_minute <= 99 && p.end_hour >= 0 && p.end_hour <= 99 &&
                               p.end_minute >= 0 && p.end_minute <= 99;
        char range[32] = {};
        const int n = std::snprintf(range, sizeof range, "%02d%02d-%02d%02d", p.start_hour,
                                    p.start_minute, p.end_hour, p.end_minute);
        // A valid range such as "0830-1745" has nine characters. snprintf returns the full length
        // even when the buffer cuts the text, so an overlong range is caught here too.
        if (!twoDigits || n != 9) {
            // The request is marked as failed, but the loop goes on with the other days.
            r |= -1;
            continue;
        }
        // The day is the position within the idle_hours list, the same position
        // OnGetUploadStrategy reads it back from.
        r |= comm->SetStringValueAt(id, range, day, "idle_hours", "set_upload_strategy",
                                    "cloud_storage");
    }
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, channels[i], i, "channel", "set_upload_strategy",
                                 "cloud_storage");
    }
    // The engine writes a list key the descriptor names as [] even with nothing stored: the
    // descriptor names "channel" only with channels, and never "video_hours", which the client
    // does not set.
    const char* descriptor = count > 0 ? "set_upload_strategy ( upload_mode idle_hours channel )"
                                       : "set_upload_strategy ( upload_mode idle_hours )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor, 15000, "cloud_storage", receiver, id,
                         route);
}
