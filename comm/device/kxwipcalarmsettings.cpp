// Request builders of the alarm output, its plans and weekly arming schedules, message push and
// its plans (alone or with the alarm output in one request), face-list push linkage,
// multi-sensor linkage, the user alarm sound test and the event picture upload.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "util/base/kxwlog.h"

namespace {

// Builds configuration requests for a device and hands them over for sending. A setter typically
// gets the communication object, returns -1 if there is none, draws a fresh id, stores its values
// under that id by key, section and module, and passes finishRequest the id with a text descriptor
// of what was stored. The id ties stored values to their request, so descriptor and values have to
// be kept in step. Store results are either OR-ed into one code that finishRequest receives, or
// checked on the spot, in which case the stored values are dropped before returning. The helpers
// in the unnamed namespace turn plans, channel indexes and routes into the value text and section
// names.
constexpr int kLogModule = 1;
// Serves both as the upper limit of a plan count and as the stride between channels in the flat
// plan array of SetMsgPushPlan, so changing it changes the array layout that callers must supply.
constexpr int kPlanSlots = 6;
// A channel list of one request holds at most 20 channels.
constexpr int kMaxChannels = 20;
// A day of up to 24 entries of "%02d%02d-%02d%02d" (wider for out-of-range numbers, which the
// schema then refuses).
constexpr int kScheduleTextSize = 2048;

// Section keys in the order of the callers' day arrays: element 0 of a schedule is Sunday.
// Reordering the names would store schedules under the wrong day.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// Formats one plan as start, end and value: 8:30 to 17:05 with value 1 gives "0830-1705,1".
// Nothing is range-checked here; %02d pads but does not cut, and five ints of at most 11
// characters plus the two separators still fit the 80 bytes.
std::string planText(const KXWPlan_s& plan) {
    char text[80];
    std::snprintf(text, sizeof(text), "%02d%02d-%02d%02d,%d", plan.start_hour, plan.start_minute,
                  plan.end_hour, plan.end_minute, plan.value);
    return text;
}

// The push section of a builder: "chn<c+1>" for a channel, the recorder's own for -1, channel
// 1 otherwise.
std::string pushSetSection(int deviceType, int index, const char* kind) {
    // Indexes count from 0 while section names count from 1, so index 2 with kind "msg_push_info"
    // gives "chn3_msg_push_info". The device type matters only for a negative index.
    if (index >= 0) {
        return "chn" + std::to_string(index + 1) + "_" + kind;
    }
    // Any negative index lands here, not just -1: device type 1 gets the "device_" section, any
    // other type falls back to channel 1.
    return deviceType == 1 ? std::string("device_") + kind : std::string("chn1_") + kind;
}

// Lets MakeChannelSectionName adapt the section name to the channel and the recorder flag. If that
// reports non-zero, the base name is used unchanged, so callers always get a name and no error.
std::string routeSection(const char* name, int channel, int viaRecorder) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, viaRecorder) != 0) {
        return name;
    }
    return section;
}

}  // namespace

int KXWCOMMHLIPC::SetMsgAlarmEnabled(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_msg_alarm_info", route.iChannel, route.iViaRecorder);
    // The result is not tested here; it travels to finishRequest as its first argument together
    // with the id under which the value was stored.
    const int r = comm->SetIntValueInGroup(id, enabled, "enabled", s.c_str(), "msg_alarm");
    const std::string d = s + " ( enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, "msg_alarm", receiver, id, route);
}

// The two set flags choose which keys go into the request, and the matching values are read only
// for chosen keys. A key left out is neither stored nor named in the descriptor.
int KXWCOMMHLIPC::SetMsgAlarmInfo(int setSound, int setLight, int soundValue, int lightValue,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_msg_alarm_info", route.iChannel, route.iViaRecorder);
    std::string d = s + " ( ";
    int r = 0;
    if (setSound != 0) {
        // OR-ing keeps a failure visible: a negative code has its sign bit set, and no later OR
        // can clear it. The exact code may change, though, as -2 | -1 gives -1.
        r |=
            comm->SetIntValueInGroup(id, soundValue, "sound_alarm_enabled", s.c_str(), "msg_alarm");
        d += "sound_alarm_enabled ";
    }
    if (setLight != 0) {
        r |=
            comm->SetIntValueInGroup(id, lightValue, "light_alarm_enabled", s.c_str(), "msg_alarm");
        d += "light_alarm_enabled ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, "msg_alarm", receiver, id, route);
}

// Sends either the alarm type or the alarm mode, never both. With modeSelector 0, value is stored
// as the integer "alarm_type" if typeWanted is set; otherwise, if modeWanted is set, value is read
// as a bit mask and stored as a list of words.
int KXWCOMMHLIPC::SetMsgAlarmTypeMode(int typeWanted, int modeWanted, int modeSelector, int value,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_msg_alarm_info", route.iChannel, route.iViaRecorder);
    std::string d = s + " ( ";
    int r = 0;
    if (modeSelector == 0) {
        if (typeWanted != 0) {
            r |= comm->SetIntValueInGroup(id, value, "alarm_type", s.c_str(), "msg_alarm");
            d += "alarm_type ";
        }
    } else if (modeWanted != 0) {
        // Packs the chosen words from the front so that the list indexes have no gap: value 3
        // gives "sound" at 0 and "light" at 1, while value 2 gives "light" at 0. Bits above the
        // lowest two are ignored.
        const char* words[2] = {};
        int n = 0;
        if ((value & 1) != 0) {
            words[n++] = "sound";
        }
        if ((value & 2) != 0) {
            words[n++] = "light";
        }
        for (int i = 0; i < n; ++i) {
            r |= comm->SetStringValueAt(id, words[i], i, "alarm_mode", s.c_str(), "msg_alarm");
        }
        // With neither bit set no word was stored, so the key must not appear in the descriptor
        // either.
        if (n > 0) {
            d += "alarm_mode ";
        }
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, "msg_alarm", receiver, id, route);
}

// Stores the enable flag and the first count plans in one request. A count of 0 is valid, even
// with null plans, and sends the flag alone; slots beyond count are not named in the request.
int KXWCOMMHLIPC::SetMsgAlarmPlan(int enabled, const KXWPlan_s* plans, int count,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The section has six plan keys; a seventh would be refused by the schema anyway.
    if (count < 0 || count > kPlanSlots || (count > 0 && plans == nullptr)) {
        return -1;
    }
    const std::string p = routeSection("chn1_msg_alarm_plan", route.iChannel, route.iViaRecorder);
    std::string keys;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // Plan keys count from 1, so plans[0] goes to "alarm_plan_1".
        const std::string key = "alarm_plan_" + std::to_string(i + 1);
        r |= comm->SetStringValueInGroup(id, planText(plans[i]).c_str(), key.c_str(), p.c_str(),
                                         "msg_alarm_plan");
        keys += " " + key;
    }
    r |= comm->SetIntValueInGroup(id, enabled, "enabled", p.c_str(), "msg_alarm_plan");
    const std::string d = p + " ( enabled " + keys + " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, "msg_alarm_plan", receiver, id,
                         route);
}

// Stores a full week for sound, light or both. Each requested array must hold seven days starting
// with Sunday, since the loop below reads all seven; the array of a kind that is not requested is
// not read and may be null.
int KXWCOMMHLIPC::SetArmingSchedule(int setSound, int setLight, const KXWScheduleDay_s* sound,
                                    const KXWScheduleDay_s* light, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Neither kind would name no section at all.
    if (comm == nullptr || (setSound == 0 && setLight == 0) ||
        (setSound != 0 && sound == nullptr) || (setLight != 0 && light == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string soundSection =
        routeSection("arming_schedule_sound", route.iChannel, route.iViaRecorder);
    const std::string lightSection =
        routeSection("arming_schedule_light", route.iChannel, route.iViaRecorder);
    const char* days = " ( sunday monday tuesday wednesday thursday friday saturday ) ";
    std::string d;
    // The descriptor can name all seven days before anything is stored, because the loop below
    // either stores every day or abandons the whole request.
    if (setSound != 0) {
        d += soundSection + days;
    }
    if (setLight != 0) {
        d += lightSection + days;
    }
    std::string text(kScheduleTextSize, '\0');
    // Converts one day to text and stores it under its weekday key. The buffer is shared by all
    // the days, and c_str() ends the value at the first terminator, so the unused rest of the 2048
    // characters is not part of it.
    const auto storeDay = [&](const KXWScheduleDay_s& day, const char* key,
                              const std::string& section) {
        int32_t entries[KXW_SCHEDULE_DAY_SLOTS][4] = {};
        // Clamps the caller's count to the slots a day has, so a negative count acts as an empty
        // day and an excessive one cannot run past either array. An empty day still goes through
        // the text builder and the store instead of being skipped.
        int count = day.count < 0 ? 0 : day.count;
        count = count > KXW_SCHEDULE_DAY_SLOTS ? KXW_SCHEDULE_DAY_SLOTS : count;
        for (int i = 0; i < count; ++i) {
            entries[i][0] = day.slots[i].start_hour;
            entries[i][1] = day.slots[i].start_minute;
            entries[i][2] = day.slots[i].end_hour;
            entries[i][3] = day.slots[i].end_minute;
        }
        if (BuildScheduleText(&text[0], kScheduleTextSize, entries, count) != 0) {
            return -1;
        }
        return comm->SetStringValueInGroup(id, text.c_str(), key, section.c_str(),
                                           "msg_alarm_plan");
    };
    for (int i = 0; i < 7; ++i) {
        int r = 0;
        if (setSound != 0) {
            r |= storeDay(sound[i], kWeekdays[i], soundSection);
        }
        if (setLight != 0) {
            r |= storeDay(light[i], kWeekdays[i], lightSection);
        }
        // One failed day abandons the whole week. finishRequest is not reached on this path, so
        // the days already stored under the id are dropped here.
        if (r < 0) {
            KXWLogPrint(kLogModule, 2, "global schedule set value error\n");
            dropRequestValues(comm, id);
            return -1;
        }
    }
    return finishRequest(0, KXWIPC_KIND_SET, d.c_str(), 15000, "msg_alarm_plan", receiver, id,
                         route);
}

// Sets the push switch of several channels in one request. The arrays run in parallel, enabled[i]
// belonging to indexes[i], and both must hold count entries; an empty list is refused.
int KXWCOMMHLIPC::SetMsgPushInfo(const int32_t* indexes, const int32_t* enabled, int count,
                                 int deviceType, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || indexes == nullptr || enabled == nullptr || count <= 0 ||
        count > kMaxChannels) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = pushSetSection(deviceType, indexes[i], "msg_push_info");
        r |= comm->SetIntValueInGroup(id, enabled[i], "enabled", section.c_str(), "msg_push");
        d += section + " ";
    }
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "msg_push", receiver, id,
                         channelListRoute(route));
}

// Sends the push switch and plans of several channels in one request. The plans form one flat
// array with six slots reserved per channel even where planCounts[i] is smaller, so the caller
// must not pack them.
int KXWCOMMHLIPC::SetMsgPushPlan(const int32_t* indexes, const int32_t* enabled,
                                 const KXWPlan_s* plans, const int32_t* planCounts, int count,
                                 int deviceType, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    if (count > 0 &&
        (indexes == nullptr || enabled == nullptr || plans == nullptr || planCounts == nullptr)) {
        return -1;
    }
    // Each channel owns six plans: a larger count would read the next channel's.
    for (int i = 0; i < count; ++i) {
        if (planCounts[i] < 0 || planCounts[i] > kPlanSlots) {
            return -1;
        }
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = pushSetSection(deviceType, indexes[i], "msg_push_plan");
        std::string keys;
        for (int k = 0; k < planCounts[i]; ++k) {
            const std::string key = "push_plan_" + std::to_string(k + 1);
            // Channel entry 2 with plan 1 reads plans[2 * 6 + 1], element 13, and stores it as
            // "push_plan_2". Keys count from 1 within each channel.
            r |= comm->SetStringValueInGroup(id, planText(plans[i * kPlanSlots + k]).c_str(),
                                             key.c_str(), section.c_str(), "msg_push_plan");
            keys += " " + key;
        }
        r |= comm->SetIntValueInGroup(id, enabled[i], "enabled", section.c_str(), "msg_push_plan");
        d += " " + section + " ( enabled " + keys + " )";
    }
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "msg_push_plan", receiver, id,
                         channelListRoute(route));
}

// Combines push switches and alarm switches for the same channel list in one request. Either value
// array may be null to leave its half out; a given one must hold count entries parallel to
// indexes.
int KXWCOMMHLIPC::SetMsgPushAndAlarm(int setSound, int setLight, const int32_t* indexes,
                                     const int32_t* pushValues, const int32_t* alarmValues,
                                     int count, int deviceType, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Without either list the request would change nothing.
    if (comm == nullptr || indexes == nullptr || count <= 0 || count > kMaxChannels ||
        (pushValues == nullptr && alarmValues == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d;
    if (pushValues != nullptr) {
        d += "[msg_push ";
        for (int i = 0; i < count; ++i) {
            const std::string section = pushSetSection(deviceType, indexes[i], "msg_push_info");
            const int r =
                comm->SetIntValueInGroup(id, pushValues[i], "enabled", section.c_str(), "msg_push");
            // Stops at the first failure and returns the store's own code. The values stored so
            // far share the id, so they are dropped together.
            if (r < 0) {
                dropRequestValues(comm, id);
                return r;
            }
            d += section + " ( enabled ) ";
        }
    }
    if (alarmValues != nullptr) {
        d += "[msg_alarm ";
        const bool recorder = deviceType == 1;
        for (int i = 0; i < count; ++i) {
            const int c = indexes[i];
            // For device type 1 the channel number goes straight into the name: index 2 gives
            // "chn3_msg_alarm_info". Otherwise the base name goes through routeSection with the
            // channel counted from 1, here 3, and a negative index is passed as channel 0.
            const std::string section =
                recorder && c >= 0
                    ? "chn" + std::to_string(c + 1) + "_msg_alarm_info"
                    : routeSection("chn1_msg_alarm_info", c >= 0 ? c + 1 : 0, route.iViaRecorder);
            d += section + " ( ";
            int r = 0;
            // Separate sound and light keys are written only when the device is not type 1 and at
            // least one flag is set; both then get the same alarmValues[i]. In all other cases the
            // flags have no effect and the single "enabled" key is written.
            if (!recorder && (setSound != 0 || setLight != 0)) {
                if (setSound != 0) {
                    r |= comm->SetIntValueInGroup(id, alarmValues[i], "sound_alarm_enabled",
                                                  section.c_str(), "msg_alarm");
                    d += "sound_alarm_enabled ";
                }
                if (setLight != 0) {
                    r |= comm->SetIntValueInGroup(id, alarmValues[i], "light_alarm_enabled",
                                                  section.c_str(), "msg_alarm");
                    d += "light_alarm_enabled ";
                }
            } else {
                r = comm->SetIntValueInGroup(id, alarmValues[i], "enabled", section.c_str(),
                                             "msg_alarm");
                d += "enabled ";
            }
            if (r < 0) {
                dropRequestValues(comm, id);
                return r;
            }
            d += ") ";
        }
    }
    // No module: the bracketed words of the descriptor choose both. A part longer than the
    // engine takes is refused there with nothing queued.
    return finishRequest(0, KXWIPC_KIND_SET, d.c_str(), 15000, nullptr, receiver, id,
                         channelListRoute(route));
}

// Switches message push for one of two fixed face groups: any non-zero white selects the white
// group, zero selects "group_info_black_0". The section name is not adapted to the channel here;
// the route is only passed on to finishRequest.
int KXWCOMMHLIPC::SetFaceGroupMsgPush(int white, int value, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string section = white != 0 ? "group_info_white" : "group_info_black_0";
    const int r =
        comm->SetIntValueInGroup(id, value, "msg_push_enabled", section.c_str(), "face_group");
    const std::string d = section + " ( msg_push_enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "face_group", receiver, id, route);
}

// Type 1 selects close-up linkage and type 2 stitching linkage; any other type is refused before
// an id is drawn. Type 1 with index 2 addresses "panorama_closeup_linkage_2".
int KXWCOMMHLIPC::SetMultiSensorLinkage(int enabled, int type, uint32_t index,
                                        KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (type != 1 && type != 2)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string section =
        std::string(type == 1 ? "panorama_closeup_linkage_" : "panorama_stitching_linkage_") +
        std::to_string(index);
    // The schema declares indexes 1 to 4: any other is refused by the store.
    const int r =
        comm->SetIntValueInGroup(id, enabled, "enabled", section.c_str(), "multi_sensor_linkage");
    // Any non-zero result counts as failure here, not just a negative one. A positive code is
    // turned into -1 so that the caller cannot take it for success.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r < 0 ? r : -1;
    }
    const std::string d = section + " ( enabled )";
    return finishRequest(0, KXWIPC_KIND_SET, d.c_str(), 15000, "multi_sensor_linkage", receiver, id,
                         route);
}

// Sent as a KXWIPC_KIND_DO request, unlike the setters. The parameter id is a value of the
// request, the "id" key, so the request's own id is called commId here; mixing them up would store
// the values under the wrong request.
int KXWCOMMHLIPC::TestUsrDefAudioAlarm(int id, int force, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(commId, id, "id", "test_audio", "usr_def_audio_alarm");
    r |= comm->SetIntValueInGroup(commId, force, "force", "test_audio", "usr_def_audio_alarm");
    return finishRequest(r, KXWIPC_KIND_DO, "test_audio ( id force )", 5000, "usr_def_audio_alarm",
                         receiver, commId, route);
}

// Hands the list over under the action name "upload_images" and returns that call's result;
// nothing is checked here. Each event id occupies a fixed row of 64 characters, so the caller
// passes a two-dimensional array, not an array of pointers.
int KXWCOMMHLIPC::UploadEventImages(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    return eventIdsRequest("upload_images", eventIds, count, receiver, route);
}
