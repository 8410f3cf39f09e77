// Reply readers of the alarm output, message push, plan and face-list linkage modules, and of
// the capabilities the linkage settings are offered from: linkage outputs, smart push kinds,
// alarm sounds, the audio alarm clock, AI enhancement and multi-sensor linkage.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 1;
// Slots of one plan set and also the stride of the array in OnGetMsgPushPlan, so that caller's
// buffer needs six plans for each channel.
constexpr int kPlanSlots = 6;
// Plan texts are read into a scratch of their key's maximum, so a longer (valid) text is
// scanned instead of failing the read: "alarm_plan_N" up to 32 characters, "push_plan_N" 64.
constexpr int kAlarmPlanTextSize = 33;
constexpr int kPushPlanTextSize = 65;
// A day of a weekly schedule (up to 1023 characters) and a capability text (up to 255).
constexpr int kScheduleTextSize = 1024;
constexpr int kCapabilityTextSize = 256;
constexpr int kPlanNumTextSize = 65;
constexpr int kLinkageBits = 64;

// These names are the keys of the day texts in a schedule section, and their order fixes the array
// index of a day: 0 is Sunday.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// Scans one "%02d%02d-%02d%02d,%d" plan; the plan changes only when all five numbers scan.
bool scanPlan(const char* text, KXWPlan_s* plan) {
    int v[5] = {};
    // Each of the first four numbers takes at most two digits, so "0830-1745,1" gives 8, 30, 17,
    // 45 and 1. A text without the part after the comma scans only four numbers and is turned
    // down.
    if (std::sscanf(text, "%02d%02d-%02d%02d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) {
        return false;
    }
    plan->start_hour = v[0];
    plan->start_minute = v[1];
    plan->end_hour = v[2];
    plan->end_minute = v[3];
    plan->value = v[4];
    return true;
}

// The six plan keys "<prefix>1" … "<prefix>6" of one section into six plans and their active
// count.
void readPlans(const IpcReplyReader& reader, const char* prefix, int textSize, KXWPlan_s* plans,
               int32_t* activeCount) {
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(textSize)]);
    int active = 0;
    for (int i = 0; i < kPlanSlots; ++i) {
        const std::string key = prefix + std::to_string(i + 1);
        std::memset(text.get(), 0, static_cast<size_t>(textSize));
        // A key that can't be read, or a text that doesn't scan, leaves plans[i] as the caller
        // passed it.
        if (reader.readText(key.c_str(), text.get(), textSize) == 0) {
            scanPlan(text.get(), &plans[i]);
        }
        // Counts by the slot's value whether or not this reply filled it, so a caller that wants
        // the reply's count alone passes zeroed plans.
        active += plans[i].value != 0 ? 1 : 0;
    }
    if (activeCount != nullptr) {
        *activeCount = active;
    }
}

// The push section of a reader: the recorder's own for -1, "chn<c+1>" of a recorder's channel
// and of a camera's channel 1 and above, channel 1 otherwise.
std::string pushReplySection(int deviceType, int index, const char* kind) {
    // For indexes from -1 up this yields the names that pushSections asked for, with deviceType in
    // the place of mode: index 2 is chn3 for types 0 and 1, and index -1 is the device section for
    // type 1 only. The two functions must change together.
    if (deviceType == 1) {
        return index == -1 ? std::string("device_") + kind
                           : "chn" + std::to_string(index + 1) + "_" + kind;
    }
    if (deviceType == 0 && index >= 1) {
        return "chn" + std::to_string(index + 1) + "_" + kind;
    }
    return std::string("chn1_") + kind;
}

// The channel's name of a generic section; the generic name for a null route.
std::string routeSection(const char* name, const KXWIPCRoute_s* route) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    const int channel = route != nullptr ? route->iChannel : 0;
    const int viaRecorder = route != nullptr ? route->iViaRecorder : 0;
    // A name that can't be made falls back to the generic one, so the reader still gets a section
    // to look up.
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, viaRecorder) != 0) {
        return name;
    }
    return section;
}

// Does the same as routeSection for callers that hold the channel number itself; keepSection goes
// where routeSection passes iViaRecorder.
std::string channelSection(const char* name, int channel, int keepSection) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, keepSection) != 0) {
        return name;
    }
    return section;
}

// Bit k for the character k places from the end that is '1'; characters beyond the last 64
// have no bit.
uint64_t linkageBits(const char* text) {
    uint64_t bits = 0;
    const size_t length = std::strlen(text);
    for (size_t k = 0; k < length && k < static_cast<size_t>(kLinkageBits); ++k) {
        // The last character is bit 0, as in a written binary number: "1011" sets bits 0, 1 and 3
        // and gives 11.
        if (text[length - 1 - k] == '1') {
            // The one must be 64 bits wide, since shifting a 32-bit int by 32 or more is
            // undefined.
            bits |= uint64_t{1} << k;
        }
    }
    return bits;
}

// Pairs a code of the reply with the field it switches on. The pointer to member lets one loop set
// whichever field matches, so a new kind needs a new row and no new branch.
struct PushCode {
    const char* code;
    int32_t KXWSmartMsgPushCapability_s::*flag;
};
constexpr PushCode kPushCodes[] = {
    {"md", &KXWSmartMsgPushCapability_s::md}, {"od", &KXWSmartMsgPushCapability_s::od},
    {"id", &KXWSmartMsgPushCapability_s::id}, {"ppd", &KXWSmartMsgPushCapability_s::ppd},
    {"cd", &KXWSmartMsgPushCapability_s::cd}, {"er", &KXWSmartMsgPushCapability_s::er},
    {"lr", &KXWSmartMsgPushCapability_s::lr}, {"hd", &KXWSmartMsgPushCapability_s::hd},
    {"gd", &KXWSmartMsgPushCapability_s::gd}, {"fm", &KXWSmartMsgPushCapability_s::fm},
    {"pd", &KXWSmartMsgPushCapability_s::pd}, {"lf", &KXWSmartMsgPushCapability_s::lf},
    {"tk", &KXWSmartMsgPushCapability_s::tk}, {"aod", &KXWSmartMsgPushCapability_s::aod},
    {"fd", &KXWSmartMsgPushCapability_s::fd}, {"vd", &KXWSmartMsgPushCapability_s::vd},
    {"sc", &KXWSmartMsgPushCapability_s::sc}, {"df", &KXWSmartMsgPushCapability_s::df},
    {"aa", &KXWSmartMsgPushCapability_s::aa}, {"cryd", &KXWSmartMsgPushCapability_s::cryd},
};

}  // namespace

// ---- alarm output, message push and plans ----

int KXWCOMMHLIPC::OnGetManualAlarmTimer(int commId, int32_t* seconds) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || seconds == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, nullptr, -1, "msg_alarm"}.readInt("timer", seconds);
}

// which chooses the switches that decide the result: 0 or less reads enabled, bit 0 the sound
// switch and bit 1 the light switch, so 3 reads both. The type and mode fields are read in every
// case, and their failures don't show in the result.
int KXWCOMMHLIPC::OnGetMsgAlarmInfo(int which, KXWMsgAlarmInfo_s* info, int commId,
                                    const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const std::string section = routeSection("chn1_msg_alarm_info", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "msg_alarm"};
    int result = 0;
    if (which <= 0) {
        result = reader.readInt("enabled", &info->enabled);
    } else {
        if ((which & 1) != 0) {
            result |= reader.readInt("sound_alarm_enabled", &info->sound_alarm_enabled);
        }
        if ((which & 2) != 0) {
            result |= reader.readInt("light_alarm_enabled", &info->light_alarm_enabled);
        }
    }
    reader.readInt("alarm_type", &info->alarm_type);
    reader.readInt("light_type", &info->light_type);
    const int modes = reader.count("alarm_mode");
    for (int i = 0; i < modes; ++i) {
        char word[8] = {};
        if (reader.readElementText("alarm_mode", i, word, sizeof(word)) != 0) {
            continue;
        }
        if (std::strcmp(word, "sound") == 0) {
            // Modes are only added, so sound and light together give 3, and the caller must pass
            // alarm_mode as 0 to see the reply's modes alone. Other words are ignored.
            info->alarm_mode |= 1;
        } else if (std::strcmp(word, "light") == 0) {
            info->alarm_mode |= 2;
        }
    }
    return result;
}

// Returns 0 once comm and plans are there, even when no key could be read. plans must have room
// for six entries, while activeCount and enabled may be null.
int KXWCOMMHLIPC::OnGetMsgAlarmPlan(int commId, KXWPlan_s* plans, int32_t* activeCount,
                                    int32_t* enabled, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr) {
        return -1;
    }
    const std::string section = routeSection("chn1_msg_alarm_plan", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "msg_alarm_plan"};
    readPlans(reader, "alarm_plan_", kAlarmPlanTextSize, plans, activeCount);
    if (enabled != nullptr) {
        reader.readInt("enabled", enabled);
    }
    return 0;
}

// Fills seven days of each wanted schedule, indexed as in kWeekdays. Both arrays must be given
// even when only one is wanted, because the null check doesn't look at the two flags.
int KXWCOMMHLIPC::OnGetArmingSchedule(int commId, int wantSound, int wantLight,
                                      KXWScheduleDay_s* sound, KXWScheduleDay_s* light,
                                      const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sound == nullptr || light == nullptr) {
        return -1;
    }
    const std::string soundSection = routeSection("arming_schedule_sound", route);
    const std::string lightSection = routeSection("arming_schedule_light", route);
    const IpcReplyReader soundReader{comm, commId, soundSection.c_str(), -1, "msg_alarm_plan"};
    const IpcReplyReader lightReader{comm, commId, lightSection.c_str(), -1, "msg_alarm_plan"};
    std::unique_ptr<char[]> text(new char[kScheduleTextSize]);
    // Both schedules share one scratch through this lambda, which clears it before each read. A
    // day that can't be read keeps the count and slots the caller passed, and the method still
    // returns 0.
    const auto readDay = [&text](const IpcReplyReader& reader, const char* day,
                                 KXWScheduleDay_s* out) {
        std::memset(text.get(), 0, kScheduleTextSize);
        if (reader.readText(day, text.get(), kScheduleTextSize) == 0) {
            out->count = ParseScheduleText(text.get(), out->slots);
        }
    };
    for (int d = 0; d < 7; ++d) {
        if (wantSound != 0) {
            readDay(soundReader, kWeekdays[d], &sound[d]);
        }
        if (wantLight != 0) {
            readDay(lightReader, kWeekdays[d], &light[d]);
        }
    }
    return 0;
}

// enabled[i] answers indexes[i], so it needs count entries. The loop goes on after a failed
// channel, and the OR-ed result doesn't tell which one failed.
int KXWCOMMHLIPC::OnGetMsgPushInfo(int32_t* enabled, int commId, int deviceType,
                                   const int32_t* indexes, int count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || indexes == nullptr) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = pushReplySection(deviceType, indexes[i], "msg_push_info");
        result |= IpcReplyReader{comm, commId, section.c_str(), -1, "msg_push"}.readInt(
            "enabled", &enabled[i]);
    }
    return result;
}

// Each channel takes six consecutive plans: the one at position 2 of indexes fills plans[12] to
// plans[17], whatever its channel number. plans therefore needs count * 6 entries, activeCounts
// and enabled count entries each. Failed reads don't show in the result.
int KXWCOMMHLIPC::OnGetMsgPushPlan(KXWPlan_s* plans, int32_t* activeCounts, int32_t* enabled,
                                   int deviceType, int commId, const int32_t* indexes, int count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr || activeCounts == nullptr || enabled == nullptr ||
        indexes == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const std::string section = pushReplySection(deviceType, indexes[i], "msg_push_plan");
        const IpcReplyReader reader{comm, commId, section.c_str(), -1, "msg_push_plan"};
        readPlans(reader, "push_plan_", kPushPlanTextSize, &plans[i * kPlanSlots],
                  &activeCounts[i]);
        reader.readInt("enabled", &enabled[i]);
    }
    return 0;
}

// Counts the elements of time in ai_plan, the number OnGetAiPlanList takes as its count. Without a
// comm object it gives 0 and not -1, as the result is a count and not a status.
int KXWCOMMHLIPC::OnGetAiPlanCount(int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return 0;
    }
    return IpcReplyReader{comm, commId, "ai_plan", -1, "msg_push_plan"}.count("time");
}

// Appends a heap-allocated plan for each position that reads and scans. Call OnGetAiPlanCount with
// the same commId first to get count; a count of 0 is refused here with -1.
int KXWCOMMHLIPC::OnGetAiPlanList(KXArrayList<KXWPlan_s>* list, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr || count <= 0) {
        return -1;
    }
    const IpcReplyReader section{comm, commId, "ai_plan", -1, "msg_push_plan"};
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = section.at(i);
        auto plan = std::make_unique<KXWPlan_s>();
        *plan = KXWPlan_s{};
        reader.suffix("time", &plan->index);
        char text[17] = {};
        result |= reader.readText("time", text);
        // result keeps earlier failures, so after one failed read neither this plan nor a later
        // one is scanned or inserted, though the loop runs to its end.
        if (result != 0) {
            continue;
        }
        if (!scanPlan(text, plan.get())) {
            // A text that was read but doesn't scan ends the whole call; plans inserted before it
            // stay in the list.
            return -1;
        }
        // On 0 the list has taken the pointer, so the unique_ptr lets go of it. On any other
        // result the plan is freed at the end of this turn.
        if (list->Insert(list->GetCount(), plan.get()) == 0) {
            plan.release();
        }
    }
    return result;
}

int KXWCOMMHLIPC::OnGetAiPlanCapability(int32_t* planCount, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || planCount == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "ai_plan_capability", -1, "msg_push_plan"}.readInt(
        "plan_num", planCount);
}

int KXWCOMMHLIPC::OnGetFaceGroupLinkage(int white, KXWFaceGroupInfo_s* info, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    // Any non-zero white selects the white group, and 0 the one black section named here. The
    // reads that follow aren't checked: the method returns 0 even if a key is missing.
    const IpcReplyReader reader{
        comm, commId, white != 0 ? "group_info_white" : "group_info_black_0", -1, "face_group"};
    reader.readDisplayText("group_name", info->group_name);
    reader.readInt("confidence", &info->confidence);
    reader.readInt("record_enabled", &info->record_enabled);
    reader.readInt("msg_push_enabled", &info->msg_push_enabled);
    reader.readInt("light_alarm_enabled", &info->light_alarm_enabled);
    reader.readInt("sound_alarm_enabled", &info->sound_alarm_enabled);
    reader.readInt("AO1_enabled", &info->AO1_enabled);
    reader.readInt("alarm_type", &info->alarm_type);
    return 0;
}

// ---- linkage, alarm-sound and AI capabilities ----

int KXWCOMMHLIPC::OnGetLinkageCapability(int commId, int wantPush, int wantSound, int wantLight,
                                         uint64_t* bits, int channel, int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || bits == nullptr) {
        return -1;
    }
    const std::string section = channelSection("capability", channel, keepSection);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "linkage_capability"};
    // The order of the rows fixes the layout of bits: 0 is sound, 1 is light and 2 is push, which
    // isn't the order of the want parameters. bits needs three entries even if only one output is
    // wanted.
    const struct {
        int wanted;
        const char* key;
        uint64_t* out;
    } outputs[] = {{wantSound, "sound_alarm_capability", &bits[0]},
                   {wantLight, "light_alarm_capability", &bits[1]},
                   {wantPush, "msg_push_capability", &bits[2]}};
    int result = 0;
    for (const auto& output : outputs) {
        // An output that isn't wanted keeps its old entry in bits.
        if (output.wanted == 0) {
            continue;
        }
        char text[kCapabilityTextSize] = {};
        result |= reader.readText(output.key, text);
        *output.out = linkageBits(text);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetSmartMsgPushCapability(int commId, KXWSmartMsgPushCapability_s* capability,
                                              const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section = routeSection("capability", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "smart_msg_push_capability"};
    const int count = reader.count("support");
    for (int i = 0; i < count; ++i) {
        char code[kCapabilityTextSize] = {};
        if (reader.readElementText("support", i, code, sizeof(code)) != 0) {
            continue;
        }
        for (const PushCode& known : kPushCodes) {
            // Codes are compared whole, so "cd" and "cryd" don't mix. A code without a row matches
            // nothing and is passed over without an error.
            if (std::strcmp(code, known.code) == 0) {
                // Flags are only set, never cleared: the caller zeroes the structure first to
                // learn which kinds this reply supports.
                capability->*known.flag = 1;
                break;
            }
        }
    }
    return 0;
}

int KXWCOMMHLIPC::OnGetAlarmAudioCapability(int commId, KXWAlarmAudioCapability_s* capability) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "capability", -1, "alarm_audio_type_capability"};
    // The reply's count is limited to KXW_ALARM_AUDIO_TYPE_MAX before it is stored, so the count
    // field and the loop below agree on the number of entries.
    const int count =
        ipcreply::clampCount(reader.count("alarm_type"), KXW_ALARM_AUDIO_TYPE_MAX, "alarm_type");
    capability->count = count;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |= reader.readElementInt("alarm_type", i, &capability->alarm_type[i]);
    }
    reader.readInt("event_separate_audio_alarm_support",
                   &capability->event_separate_audio_alarm_support);
    reader.readInt("usr_def_audio_alarm_support", &capability->usr_def_audio_alarm_support);
    reader.readInt("usr_def_audio_alarm_max_num", &capability->usr_def_audio_alarm_max_num);
    // Support without a number is taken as three sounds: support 1 with maximum 0 gives 3, while
    // support 1 with maximum 5 stays 5.
    if (capability->usr_def_audio_alarm_support != 0 &&
        capability->usr_def_audio_alarm_max_num == 0) {
        capability->usr_def_audio_alarm_max_num = 3;
    }
    return result;
}

int KXWCOMMHLIPC::OnGetUsrDefAudioList(int commId, KXWUsrDefAudio_s* sounds, int capacity,
                                       int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sounds == nullptr || count == nullptr) {
        return -1;
    }
    const IpcReplyReader section{comm, commId, "usr_def_audio", -1, "usr_def_audio_alarm"};
    // A negative capacity counts as 0, and the reply's count is limited to the capacity, so no
    // entry past sounds[capacity - 1] is written. *count then tells how many entries were gone
    // through, not how many read without failure.
    const int n =
        ipcreply::clampCount(section.count("id"), capacity > 0 ? capacity : 0, "usr_def_audio");
    *count = n;
    int result = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader reader = section.at(i);
        result |= reader.readInt("id", &sounds[i].id);
        reader.readDisplayText("name", sounds[i].name);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetAudioAlarmClockCapability(int32_t* planCount, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || planCount == nullptr) {
        return -1;
    }
    char text[kPlanNumTextSize] = {};
    // plan_num is read as text here and converted below, whereas OnGetAiPlanCapability reads a key
    // of that name as an integer. A text without a leading number leaves *planCount alone although
    // the result is still 0.
    const int result =
        IpcReplyReader{comm, commId, "capability", -1, "audio_alarm_clock_capability"}.readText(
            "plan_num", text);
    int value = 0;
    if (result == 0 && std::sscanf(text, "%d", &value) == 1) {
        *planCount = value;
    }
    return result;
}

// Appends up to count plans from the section plan; a count of 0 or less adds nothing and returns
// 0. Unlike in OnGetAiPlanList, a plan goes to the list even when some of its reads failed, so a
// caller that needs complete plans must look at the result, which covers enabled, time and
// audio_lib_id.
int KXWCOMMHLIPC::OnGetAudioAlarmClockPlans(KXArrayList<KXWAudioAlarmClockPlan_s>* list, int count,
                                            int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr) {
        return -1;
    }
    const IpcReplyReader section{comm, commId, "plan", -1, "audio_alarm_clock"};
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = section.at(i);
        auto plan = std::make_unique<KXWAudioAlarmClockPlan_s>();
        *plan = KXWAudioAlarmClockPlan_s{};
        reader.suffix("enabled", &plan->index);
        result |= reader.readInt("enabled", &plan->enabled);
        reader.readDisplayText("comment", plan->comment);
        result |= reader.readText("time", plan->time);
        result |= reader.readText("audio_lib_id", plan->audio_lib_id);
        reader.readDisplayText("audio_name", plan->audio_name);
        if (list->Insert(list->GetCount(), plan.get()) == 0) {
            plan.release();
        }
    }
    return result;
}

int KXWCOMMHLIPC::OnGetAiEnhanceCapability(int commId, KXWAiEnhanceCapability_s* capability,
                                           int channel, int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    *capability = KXWAiEnhanceCapability_s{};
    const std::string traditional = channelSection("traditional_enhance", channel, keepSection);
    const std::string face = channelSection("face_enhance", channel, keepSection);
    const std::string people = channelSection("people_gallery", channel, keepSection);
    const char* module = "ai_enhance_capability";
    const IpcReplyReader traditionalReader{comm, commId, traditional.c_str(), -1, module};
    const IpcReplyReader faceReader{comm, commId, face.c_str(), -1, module};
    const IpcReplyReader peopleReader{comm, commId, people.c_str(), -1, module};
    traditionalReader.readInt("people_enhance_ver", &capability->people_enhance_ver);
    traditionalReader.readInt("vehicle_enhance_ver", &capability->vehicle_enhance_ver);
    // The flag tells a limit of 5 reported by the device from the 5 assumed when the key can't be
    // read, as the number alone can't.
    if (faceReader.readInt("family_face_max_num", &capability->family_face_max_num) == 0) {
        capability->family_face_max_num_given = 1;
    } else {
        capability->family_face_max_num = 5;
        capability->family_face_max_num_given = 0;
    }
    faceReader.readText("face_gallery_ver", capability->face_gallery_ver);
    faceReader.readText("face_compare_ver", capability->face_compare_ver);
    peopleReader.readText("people_gallery_ver", capability->people_gallery_ver);
    return 0;
}

// type 1 reads the closeup section and type 2 the stitching one, matching the single bits of
// GetMultiSensorLinkage; a combined 3 is refused.
int KXWCOMMHLIPC::OnGetMultiSensorLinkage(int type, KXArrayList<KXWSensorLinkage_s>* list,
                                          int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr || (type != 1 && type != 2)) {
        return -1;
    }
    const IpcReplyReader section{
        comm, commId, type == 1 ? "panorama_closeup_linkage" : "panorama_stitching_linkage", -1,
        "multi_sensor_linkage"};
    // The number of entries is taken from the key enabled. A count of 0 or less adds nothing to
    // the list and returns 0.
    const int count = section.count("enabled");
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = section.at(i);
        auto linkage = std::make_unique<KXWSensorLinkage_s>();
        *linkage = KXWSensorLinkage_s{};
        result |= reader.suffix("enabled", &linkage->id);
        result |= reader.readInt("enabled", &linkage->enabled);
        int sensors = reader.count("linkage_sensor_list");
        // A longer sensor list is logged and cut to its first KXW_LINKAGE_SENSOR_MAX elements. The
        // cut doesn't count as a failure, and the entry still goes to the list.
        if (sensors > KXW_LINKAGE_SENSOR_MAX) {
            KXWLogPrint(kLogModule, 2, "kxwcommlinkage sensors num is %d, but max num is %d\n",
                        sensors, KXW_LINKAGE_SENSOR_MAX);
            sensors = KXW_LINKAGE_SENSOR_MAX;
        }
        sensors = sensors > 0 ? sensors : 0;
        linkage->linkage_sensor_count = sensors;
        for (int k = 0; k < sensors; ++k) {
            result |= reader.readElementInt("linkage_sensor_list", k, &linkage->linkage_sensors[k]);
        }
        // An entry is inserted even if one of its reads failed; the list owns it only when Insert
        // gives 0.
        if (list->Insert(list->GetCount(), linkage.get()) == 0) {
            linkage.release();
        }
    }
    return result;
}
