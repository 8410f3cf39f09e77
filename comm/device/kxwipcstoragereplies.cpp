// Reply readers of storage and recording: disks and SD cards, the card lifetime, the loop,
// sleep and timed-check switches, record modes and weekly record plans.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// Copies the values of storage and recording replies, found by their commId, into memory the
// caller owns. Readers go through an IpcReplyReader bound to one section, or ask the communication
// object directly, and return -1 when a needed pointer is null. After that, a result that is
// combined into r makes a missing value count as a failure, while a read whose result is dropped
// is optional. The readers share no state and can run in any order; OnGetHardDiskList is built on
// OnGetHardDiskInfo, which it calls for one disk after another.
constexpr int kLogModule = 1;
// OnGetSdInfo takes no capacity, so this is also the least number of elements its caller's array
// must have.
constexpr int kSdCards = 3;
constexpr int kDayTextSize = 1024;
// The keys of a weekly plan, in the order of astDays: index 0 is Sunday. Reordering them would
// shift plans to other days.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// The section number of a recording channel: index c names "chn<c+1>_...", a negative index
// the first channel.
int channelNumber(int32_t index) {
    // Index 0 gives 1 and index 4 gives 5; -3 gives 1 as well, so a negative index cannot produce
    // a section name with a minus sign.
    return index < 0 ? 1 : index + 1;
}

}  // namespace

// Reads one disk, chosen by instance. The result is 0 only when the name, access attribute, both
// space texts and the status were all read; the other fields may be missing without failing the
// disk.
int KXWCOMMHLIPC::OnGetHardDiskInfo(int commId, uint32_t instance, KXWHardDiskInfo_s* info) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const IpcReplyReader hd{comm, commId, "hd_info", static_cast<int>(instance), "harddisk_manage"};
    // The id comes from the disk_name entry and has to be filled before the log line below prints
    // it.
    hd.suffix("disk_name", &info->id);
    KXWLogPrint(kLogModule, 3,
                "KXWCOMMHLIPC::OnGetHardDiskInfo() [ iIndex: %d, pHDInfos->id: %d ]\n",
                static_cast<int>(instance), info->id);
    int r = hd.readText("disk_name", info->disk_name);
    r |= hd.readInt("rw_attr", &info->rw_attr);
    r |= hd.readText("free_space", info->free_space);
    r |= hd.readText("total_space", info->total_space);
    // A device without separate video figures reports the whole disk's.
    if (hd.readText("video_free_space", info->video_free_space) != 0) {
        std::memcpy(info->video_free_space, info->free_space, sizeof info->video_free_space);
    }
    if (hd.readText("video_total_space", info->video_total_space) != 0) {
        std::memcpy(info->video_total_space, info->total_space, sizeof info->video_total_space);
    }
    // From here on the result is dropped for all but status, so a device that lacks these keys
    // still yields a usable disk. Adding one of them to r would make OnGetHardDiskList stop at
    // such a disk.
    hd.readText("uuid", info->uuid);
    r |= hd.readInt("status", &info->status);
    hd.readInt("detect_status", &info->detect_status);
    hd.readInt("type", &info->type);
    hd.readNumber("record_duration", &info->record_duration);
    hd.readNumber("record_free_duration", &info->record_free_duration);
    hd.readNumber("record_start_time", &info->record_start_time);
    hd.readInt("loop_record_status", &info->loop_record_status);
    hd.readInt("write_protect", &info->write_protect);
    hd.readInt("group", &info->group);
    hd.readInt("format_process", &info->format_process);
    return r;
}

// Collects the disks of type 0 into infos, at most capacity of them, and sets count to the number
// written. Disks of other types take up no slot, so positions in infos need not match positions in
// the reply.
int KXWCOMMHLIPC::OnGetHardDiskList(int commId, KXWHardDiskInfo_s* infos, int capacity,
                                    int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || infos == nullptr || count == nullptr) {
        return -1;
    }
    *count = 0;
    const IpcReplyReader hd{comm, commId, "hd_info", -1, "harddisk_manage"};
    const int listed = hd.count("disk_name");
    int kept = 0;
    int locals = 0;
    for (int i = 0; i < listed; ++i) {
        // A new zeroed record for each disk keeps optional values of the previous one from showing
        // through where a key is missing.
        KXWHardDiskInfo_s scratch{};
        if (OnGetHardDiskInfo(commId, static_cast<uint32_t>(i), &scratch) != 0) {
            // The list ends at the first disk whose required values cannot be read. Those kept
            // before it stay valid, and the method still returns 0.
            break;
        }
        if (scratch.type != 0) {
            continue;  // remote disks are not the device's own
        }
        ++locals;
        // locals goes on counting after infos is full: with a capacity of 2 and three local disks,
        // kept is 2 and locals is 3. A negative capacity fails this test at once, so nothing is
        // written.
        if (kept < capacity) {
            infos[kept++] = scratch;
        }
    }
    // Only the total is handed over here; the return value is not needed because kept has already
    // stopped at the capacity.
    ipcreply::clampCount(locals, capacity < 0 ? 0 : capacity, "hd_info");
    *count = kept;
    return 0;
}

// Fills one record per card and sets count even when a later read fails, so the caller should
// check the result before using the records. Fields not assigned in the loop keep what the caller
// put there.
int KXWCOMMHLIPC::OnGetSdInfo(int commId, KXWHardDiskInfo_s* infos, int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || infos == nullptr || count == nullptr) {
        return -1;
    }
    const IpcReplyReader sd{comm, commId, "sd_info", -1, "sd_manage"};
    const int cards = ipcreply::clampCount(sd.count("disk_name"), kSdCards, "sd_info");
    *count = cards;
    int r = 0;
    for (int i = 0; i < cards; ++i) {
        const IpcReplyReader card = sd.at(i);
        KXWHardDiskInfo_s& info = infos[i];
        r |= card.readText("disk_name", info.disk_name);
        r |= card.readInt("rw_attr", &info.rw_attr);
        r |= card.readText("free_space", info.free_space);
        r |= card.readText("total_space", info.total_space);
        r |= card.readInt("status", &info.status);
        // No separate video figures are read for a card: the whole card's stand in for them, which
        // is why the copies follow the two space reads.
        std::memcpy(info.video_free_space, info.free_space, sizeof info.video_free_space);
        std::memcpy(info.video_total_space, info.total_space, sizeof info.video_total_space);
    }
    return r;
}

// The caller supplies two integers: out[0] receives the percentage and out[1] tells whether it is
// known. A percentage of 87 gives 87 and 1; -1 gives -1 and 0.
int KXWCOMMHLIPC::OnGetSdLifetime(int commId, int32_t instance, int32_t* out) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr) {
        return -1;
    }
    const IpcReplyReader life{comm, commId, "sd_lifetime_info", instance, "harddisk_manage"};
    const int r = life.readInt("percentage", &out[0]);
    // The device reports -1 when it does not know the card's wear.
    out[1] = out[0] >= 0 ? 1 : 0;
    return r;
}

int KXWCOMMHLIPC::OnGetSdConfig(int commId, int32_t* loop) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || loop == nullptr) {
        return -1;
    }
    // The value is looked up by section and commId alone, with a null module, where other readers
    // name theirs.
    return comm->GetIntValueInGroup(loop, "loop", "sd", commId, nullptr);
}

// Only loop decides the result. sleep and timingDetect may be null when the caller does not want
// them, and a failure to read either is reported through its value of -1, not through the return.
int KXWCOMMHLIPC::OnGetHardDiskConfig(int commId, int32_t* loop, int32_t* sleep,
                                      int32_t* timingDetect) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || loop == nullptr) {
        return -1;
    }
    const int r = comm->GetIntValueInGroup(loop, "loop", "harddisk", commId, nullptr);
    // The optional switches are not offered by every device: a missing one reads as -1.
    if (sleep != nullptr &&
        comm->GetIntValueInGroup(sleep, "sleep", "harddisk", commId, nullptr) != 0) {
        *sleep = -1;
    }
    if (timingDetect != nullptr &&
        comm->GetIntValueInGroup(timingDetect, "timing_detect", "harddisk", commId, nullptr) != 0) {
        *timingDetect = -1;
    }
    return r;
}

// Reads one mode per channel and also rewrites indexes: an entry of -1 comes back as 0, so the
// caller can pair modes[i] with the channel that was really read. A failure on one channel shows
// in the result but does not stop the others.
int KXWCOMMHLIPC::OnGetRecordControl(int commId, int32_t* indexes, int count, int32_t* modes) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || indexes == nullptr || count <= 0 || modes == nullptr) {
        return -1;
    }
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const int n = channelNumber(indexes[i]);
        char section[32] = {};
        std::snprintf(section, sizeof section, "chn%d_record", n);
        r |= comm->GetIntValueInGroup(&modes[i], "mode", section, commId, "record_control");
        indexes[i] = n - 1;
    }
    return r;
}

// Unlike OnGetRecordControl it leaves indexes alone and reports the channel used in iChannelIndex
// of each plan. Once the pointers pass, the result is 0 even if a day or the enabled value could
// not be read, and a count of zero or less reads nothing.
int KXWCOMMHLIPC::OnGetRecordPlan(int commId, const int32_t* indexes, int count,
                                  KXWRecordPlan_s* plans) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || indexes == nullptr || plans == nullptr) {
        return -1;
    }
    // One buffer on the heap serves all days of all channels, so it is emptied before each read.
    std::unique_ptr<char[]> text(new char[kDayTextSize]);
    for (int i = 0; i < count; ++i) {
        const int n = channelNumber(indexes[i]);
        char section[32] = {};
        std::snprintf(section, sizeof section, "chn%d_channel", n);
        const IpcReplyReader plan{comm, commId, section, -1, "record_plan"};
        for (int day = 0; day < 7; ++day) {
            text[0] = '\0';
            if (plan.readText(kWeekdays[day], text.get(), kDayTextSize) == 0) {
                // The day is touched only after a successful read; otherwise it keeps what the
                // caller put there, so plans should be initialised beforehand.
                KXWRecordPlanDay_s& d = plans[i].astDays[day];
                // The limit of ten entries is the one SetRecordPlan uses when it writes a day.
                d.iCount = ParsePlanText(text.get(), d.aiEntries, 10);
            }
        }
        plan.readInt("enabled", &plans[i].iEnabled);
        plans[i].iChannelIndex = n - 1;
    }
    return 0;
}

// The capability arrives as JSON text inside one string value. A text that does not parse as an
// object gives -1 with all outputs unchanged; an object that lacks some keys gives 0 and leaves
// those outputs as they were, so the caller has to set defaults first.
int KXWCOMMHLIPC::OnGetHardDiskCapability(int commId, std::string* version, bool* sleepGet,
                                          bool* sleepSet, bool* timingGet, bool* timingSet) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || version == nullptr || sleepGet == nullptr || sleepSet == nullptr ||
        timingGet == nullptr || timingSet == nullptr) {
        return -1;
    }
    std::vector<char> text(2048, '\0');
    const IpcReplyReader capability{comm, commId, "capability", -1, "harddisk_manage"};
    // The result is not checked here, because a text that is empty or not a JSON object is caught
    // after parsing.
    capability.readText("harddisk_capability", text.data(), static_cast<int>(text.size()));
    cJSON* root = cJSON_Parse(text.data());
    if (root == nullptr || !cJSON_IsObject(root)) {
        // cJSON_Delete accepts null, so this one call covers both a failed parse and a root that
        // is not an object.
        cJSON_Delete(root);
        return -1;
    }
    // The item still belongs to root, so its text has to be copied into version before root is
    // deleted.
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, "version");
    if (cJSON_IsString(v) && v->valuestring != nullptr) {
        *version = v->valuestring;
    }
    // A flag is set by the string "1", cleared by any other string, and left when absent.
    const struct {
        const char* key;
        bool* flag;
    } flags[] = {{"sleep_get_response_attr", sleepGet},
                 {"sleep_set_request_attr", sleepSet},
                 {"timing_detect_get_response_attr", timingGet},
                 {"timing_detect_set_request_attr", timingSet}};
    for (const auto& f : flags) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, f.key);
        if (cJSON_IsString(item) && item->valuestring != nullptr) {
            *f.flag = std::strcmp(item->valuestring, "1") == 0;
        }
    }
    // Nothing taken from the tree outlives this call: version holds a copy and the flags are plain
    // booleans.
    cJSON_Delete(root);
    return 0;
}

int KXWCOMMHLIPC::OnGetPackConfig(int commId, int32_t* limit) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || limit == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "pack_config", -1, "harddisk_manage"}.readInt(
        "pack_num_limit", limit);
}

// Looks for the word "ppd" in the channel's list. smartPlayback is only raised to 1 and not
// cleared, so the caller has to set it to 0 first; a missing list also returns 0 and leaves it
// alone.
int KXWCOMMHLIPC::OnGetStorageCapability(int32_t* smartPlayback, int commId,
                                         const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || smartPlayback == nullptr || channel == nullptr) {
        return -1;
    }
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    // The section name depends on the channel and on whether it is reached through a recorder, so
    // channel has to describe the route the request was sent with.
    if (MakeChannelSectionName(section, "capability", channel->iChannel, channel->iViaRecorder) !=
        0) {
        return -1;
    }
    const IpcReplyReader capability{comm, commId, section, -1, "storage_capability"};
    const int words = capability.count("smart_playback_capability");
    for (int i = 0; i < words; ++i) {
        char word[32] = {};
        if (capability.readElementText("smart_playback_capability", i, word, sizeof word) == 0 &&
            std::strcmp(word, "ppd") == 0) {
            *smartPlayback = 1;
        }
    }
    return 0;
}

// out needs room for two integers, pre_record first and delay_record second, the same order in
// which SetPlanAdvance takes its values.
int KXWCOMMHLIPC::OnGetPlanAdvance(int commId, int32_t* out, const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || channel == nullptr) {
        return -1;
    }
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (MakeChannelSectionName(section, "plan_advance", channel->iChannel, channel->iViaRecorder) !=
        0) {
        return -1;
    }
    const IpcReplyReader advance{comm, commId, section, -1, "plan_advance"};
    int r = advance.readInt("pre_record", &out[0]);
    r |= advance.readInt("delay_record", &out[1]);
    return r;
}

int KXWCOMMHLIPC::OnGetUsbDiskList(int commId,
                                   std::unordered_map<int32_t, KXWUsbDiskInfo_s>* disks) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || disks == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "usb_disk_info_list", -1, "harddisk_manage"};
    const int n = list.count("uuid");
    // Entries are gathered here and swapped in at the end, so disks that are gone from the reply
    // also vanish from the caller's map.
    std::unordered_map<int32_t, KXWUsbDiskInfo_s> found;
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader item = list.at(i);
        KXWUsbDiskInfo_s disk{};
        r |= item.readInt("ud_id", &disk.ud_id);
        r |= item.readInt("disk_id", &disk.disk_id);
        r |= item.readInt("ud_type", &disk.ud_type);
        r |= item.readInt("pack_id", &disk.pack_id);
        r |= item.readInt("rw_attr", &disk.rw_attr);
        r |= item.readInt("total_space", &disk.total_space);
        r |= item.readInt("free_space", &disk.free_space);
        r |= item.readInt("ud4rec_status", &disk.ud4rec_status);
        char uuid[64] = {};
        r |= item.readText("uuid", uuid);
        disk.uuid = uuid;
        // A repeated ud id keeps the first entry.
        found.emplace(disk.ud_id, std::move(disk));
    }
    // The map is replaced even when some value could not be read; r tells the caller that entries
    // may be incomplete.
    disks->swap(found);
    return r;
}

// Reads a mode for each entry and, for modes other than 0, seven idle ranges. modes needs capacity
// elements and idle seven times as many. The number of entries read is not returned, so the caller
// should initialise both arrays to tell read entries from untouched ones.
int KXWCOMMHLIPC::OnGetUploadStrategy(int32_t* modes, KXWPlan_s* idle, int capacity, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || modes == nullptr || idle == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "upload_strategy", -1};
    const int n = ipcreply::clampCount(list.count("upload_mode"), capacity < 0 ? 0 : capacity,
                                       "upload_strategy");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader item = list.at(i);
        r |= item.readInt("upload_mode", &modes[i]);
        if (modes[i] == 0) {
            continue;  // uploads at any hour: no idle ranges
        }
        // Only a negative result ends the reading of days. Since r keeps its sign once negative,
        // later entries then get their mode but no idle ranges.
        for (int day = 0; day < 7 && r >= 0; ++day) {
            char text[16] = {};
            r |= item.readElementText("idle_hours", day, text, sizeof text);
            if (r < 0) {
                break;
            }
            // Scanned into temporaries: a range changes only when all four numbers scan.
            int v[4] = {};
            // "0830-1745" scans as 8, 30, 17 and 45. The text is nine characters long, so it fits
            // the sixteen of the buffer.
            if (std::sscanf(text, "%02d%02d-%02d%02d", &v[0], &v[1], &v[2], &v[3]) == 4) {
                // Entries lie one after another with seven days each: entry 2, day 3 is element
                // 17.
                KXWPlan_s& p = idle[7 * i + day];
                p.start_hour = v[0];
                p.start_minute = v[1];
                p.end_hour = v[2];
                p.end_minute = v[3];
            }
        }
    }
    return r;
}
