// Reply readers of motion and tamper detection and target tracking, of the smart detections'
// switches, notification lists and regions (one reader per type, made from the detection
// table), of the people-detection capability, and of the smart-detection capability, arming
// schedules and sound alarms every detection module shares.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcdetectiontypes.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

using ipcdetection::DetectionType;

// A day of a weekly schedule: the day keys' schema maximum (1023 characters) and its NUL.
constexpr int kScheduleTextSize = 1024;

// The index here is also the index into the caller's days array in OnGetDetectionArmingSchedule,
// so Sunday is day 0 and Saturday day 6. Reordering the names would file each schedule under
// another day.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// The channel's name of a generic section; the generic name for a null route.
std::string sectionFor(const char* name, const KXWRequestChannel_s* route) {
    // Zero-filled so that the buffer is a terminated string from the start.
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    const int channel = route != nullptr ? route->iChannel : -1;
    const int viaRecorder = route != nullptr ? route->iViaRecorder : 0;
    // A nonzero result is not passed on as an error: the plain name stands in, so callers have a
    // section to read from in either case.
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, viaRecorder) != 0) {
        return name;
    }
    // Returned as a std::string because the buffer dies with this call. Callers keep the string in
    // a named local for as long as they use the reader built from its c_str(), so the pointer
    // stays valid.
    return section;
}

// Same fallback as the route overload, for callers that hold a bare channel number. keepSection
// goes into the argument where the other overload passes iViaRecorder.
std::string sectionFor(const char* name, int channel, int keepSection) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, keepSection) != 0) {
        return name;
    }
    return section;
}

// Reads a key into a field, or stores `missing` there when the instance lacks it.
void readOr(const IpcReplyReader& reader, const char* key, int32_t* field, int32_t missing) {
    // Any nonzero read result triggers the default, which overwrites what the caller had in the
    // field. The failure is not reported: a region without "threshold" ends with -1, one without
    // "people_enabled" with 0 where kReadTargetsOrZero applies.
    if (reader.readInt(key, field) != 0) {
        *field = missing;
    }
}

// The keys of one region or tripwire after its coordinates. The result counts what the type
// counts (its coordinates are counted by the caller).
template <typename Record>
int readRegionKeys(const IpcReplyReader& reader, uint32_t fields, Record* record) {
    // Results are joined with |=, which keeps any nonzero code and does not short-circuit, so a
    // failed key doesn't stop the later reads. The joined value tells that something failed, not
    // which key: 0 | -1 | 0 gives -1.
    int result = 0;
    // if constexpr drops this branch when Record is KXWDetectionRegion_s, so the region struct
    // need not have a direction member. A region's sensitivity is read by readDetectionRegions
    // under its own bit, kReadSensitivity.
    if constexpr (std::is_same_v<Record, KXWDetectionLine_s>) {
        if ((fields & ipcdetection::kReadDirection) != 0) {
            result |= reader.readInt("sensitivity", &record->sensitivity);
            result |= reader.readInt("direction", &record->direction);
        }
    }
    // The three positions count: if one fails to read, the whole region list reports a nonzero
    // result, though its other fields are still filled.
    if ((fields & ipcdetection::kReadPositions) != 0) {
        result |= reader.readText("position_pan", record->position_pan);
        result |= reader.readText("position_tilt", record->position_tilt);
        result |= reader.readText("position_zoom", record->position_zoom);
    }
    // Here an absent target switch becomes a definite 0 and is not counted as a failure.
    if ((fields & ipcdetection::kReadTargetsOrZero) != 0) {
        readOr(reader, "people_enabled", &record->people_enabled, 0);
        readOr(reader, "vehicle_enabled", &record->vehicle_enabled, 0);
    }
    // These results are dropped as well, but no default is stored, so a caller cannot learn from
    // the result that a switch was absent.
    if ((fields & ipcdetection::kReadTargets) != 0) {
        reader.readInt("people_enabled", &record->people_enabled);
        reader.readInt("vehicle_enabled", &record->vehicle_enabled);
    }
    return result;
}

// Reads the id and four corner points of a region. All nine keys are required in the sense that
// one failure makes the result nonzero, but each is still tried, so a partly filled region is
// possible.
int readCorners(const IpcReplyReader& reader, KXWDetectionRegion_s* region) {
    int result = reader.readInt("id", &region->id);
    result |= reader.readInt("pt1_x", &region->x1);
    result |= reader.readInt("pt1_y", &region->y1);
    result |= reader.readInt("pt2_x", &region->x2);
    result |= reader.readInt("pt2_y", &region->y2);
    result |= reader.readInt("pt3_x", &region->x3);
    result |= reader.readInt("pt3_y", &region->y3);
    result |= reader.readInt("pt4_x", &region->x4);
    result |= reader.readInt("pt4_y", &region->y4);
    return result;
}

// The tripwire counterpart of readCorners: an id and two end points, with the same joined result.
int readEnds(const IpcReplyReader& reader, KXWDetectionLine_s* line) {
    int result = reader.readInt("id", &line->id);
    result |= reader.readInt("pt1_x", &line->x1);
    result |= reader.readInt("pt1_y", &line->y1);
    result |= reader.readInt("pt2_x", &line->x2);
    result |= reader.readInt("pt2_y", &line->y2);
    return result;
}

// Ties a reply key to the struct member that receives it, through a pointer to member.
// OnGetSmartDetectionCapability loops over these rows, so supporting another capability takes a
// new field and a new row, not new reading code.
struct CapabilityKey {
    const char* key;
    int32_t KXWSmartDetectionCapability_s::*field;
};
using C = KXWSmartDetectionCapability_s;
// In the order they are read: the schema's, with the people capability third.
constexpr CapabilityKey kCapabilityKeys[] = {
    {"intrusion_detection", &C::intrusion_detection},
    {"people_detection", &C::people_detection},
    {"people_detection_capability", &C::people_detection_capability},
    {"linecrossing_detection", &C::linecrossing_detection},
    {"regionentrance_detection", &C::regionentrance_detection},
    {"regionexiting_detection", &C::regionexiting_detection},
    {"loitering_detection", &C::loitering_detection},
    {"gathering_detection", &C::gathering_detection},
    {"fastmoving_detection", &C::fastmoving_detection},
    {"parking_detection", &C::parking_detection},
    {"unattendedbaggage_detection", &C::unattendedbaggage_detection},
    {"objectremove_detection", &C::objectremove_detection},
    {"abandonandtaken_detection", &C::abandonandtaken_detection},
    {"face_detection", &C::face_detection},
    {"vehicle_detection", &C::vehicle_detection},
    {"scenechange_detection", &C::scenechange_detection},
    {"defocus_detection", &C::defocus_detection},
    {"audioexception_detection", &C::audioexception_detection},
    {"cry_detection", &C::cry_detection},
};

}  // namespace

// ---- motion, tamper and target tracking ----

int KXWCOMMHLIPC::OnGetMotionDetection(int commId, KXWMotionDetInfo_s* info, int channel,
                                       int keepSection) {
    // -1 means that there is no communication object or no output struct. The results of the five
    // reads are dropped, so 0 says that the reads were attempted, not that each key was present.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("motion_det", channel, keepSection);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "motion_detection"};
    reader.readInt("enabled", &info->enabled);
    reader.readInt("sensitivity", &info->sensitivity);
    reader.readInt("digital_sensitivity", &info->digital_sensitivity);
    reader.readInt("people_enabled", &info->people_enabled);
    reader.readInt("vehicle_enabled", &info->vehicle_enabled);
    return 0;
}

// Gathers one channel's motion settings from three sections: the switch and sensitivity, the
// number of regions, and the notification list. sound and light may be null, as
// OnGetMotionNotifList checks them; the other outputs are required and are checked before anything
// is read.
int KXWCOMMHLIPC::OnGetMotionDetectionConfig(int commId, int32_t* enabled, int32_t* sensitivity,
                                             int32_t* regionCount, int32_t* client, int32_t* app,
                                             int32_t* msgPush, int32_t* sound, int32_t* light,
                                             int channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || sensitivity == nullptr || regionCount == nullptr ||
        client == nullptr || app == nullptr || msgPush == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("motion_det", channel, 0);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, nullptr};
    reader.readInt("enabled", enabled);
    reader.readInt("sensitivity", sensitivity);
    // The region list is counted under its plain name, whatever the channel.
    *regionCount = IpcReplyReader{comm, commId, "region_info", -1, nullptr}.count("height");
    // OnGetMotionNotifList takes a route, so one is built around the bare channel. Value
    // initialization leaves iViaRecorder at 0, which matches the 0 passed to sectionFor above. For
    // the section name just iChannel and iViaRecorder matter; the -1 settings play no part in it.
    KXWRequestChannel_s route{};
    route.iPassthroughMode = -1;
    route.iChannel = channel;
    std::strcpy(route.szSubDevice, "-1");
    // The result is not passed on, so a notification list without its push key still lets this
    // method return 0.
    OnGetMotionNotifList(commId, client, app, msgPush, sound, light, &route);
    return 0;
}

// Each output is optional and a null one is skipped. The result reflects the push switch alone;
// sound and light can fail unnoticed, and a call without msgPush returns 0 once there is a
// communication object.
int KXWCOMMHLIPC::OnGetMotionNotifList(int commId, int32_t* client, int32_t* app, int32_t* msgPush,
                                       int32_t* sound, int32_t* light,
                                       const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("motion_notif_list", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "motion_detection"};
    if (client != nullptr) {
        reader.readInt("client_enabled", client);
    }
    if (app != nullptr) {
        reader.readInt("app_enabled", app);
    }
    // The push result is kept in a variable, not returned at once, so that the sound and light
    // switches are read even when this key fails.
    const int result = msgPush != nullptr ? reader.readInt("msg_push_enabled", msgPush) : 0;
    if (sound != nullptr) {
        reader.readInt("sound_alarm_enabled", sound);
    }
    if (light != nullptr) {
        reader.readInt("light_alarm_enabled", light);
    }
    return result;
}

// Reads one motion region into an array of at least four integers, in the order x, y, width,
// height. A region at 10, 20 that is 100 wide and 50 high ends as {10, 20, 100, 50}, although the
// keys are read in another order. instance selects the list entry and is passed on without a range
// check here.
int KXWCOMMHLIPC::OnGetMotionRegion(int commId, int instance, int32_t* region,
                                    const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || region == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("region_info", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), instance, "motion_detection"};
    reader.readInt("height", &region[3]);
    reader.readInt("width", &region[2]);
    reader.readInt("x_coor", &region[0]);
    reader.readInt("y_coor", &region[1]);
    return 0;
}

// Counts with the same section and module that OnGetMotionRegion reads, so the two belong together
// under one route. OnGetMotionDetectionConfig counts under the plain section name instead, so for
// a channel with a section of its own the two counts may come from different sections.
int KXWCOMMHLIPC::OnGetMotionRegionCount(int commId, int32_t* count,
                                         const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("region_info", route);
    *count = IpcReplyReader{comm, commId, section.c_str(), -1, "motion_detection"}.count("height");
    return 0;
}

// All three outputs are required, and a null one refuses the call before any read. After that the
// result is 0 whatever the single reads return.
int KXWCOMMHLIPC::OnGetTamperDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                                       int32_t* digitalSensitivity,
                                       const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || sensitivity == nullptr ||
        digitalSensitivity == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("tamper_det", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "tamper_detection"};
    reader.readInt("enabled", enabled);
    reader.readInt("sensitivity", sensitivity);
    reader.readInt("digital_sensitivity", digitalSensitivity);
    return 0;
}

// Unlike the motion list, msgPush is required here. It is read last so that its result can be
// returned directly, after the optional sound and light switches.
int KXWCOMMHLIPC::OnGetTamperNotifList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                       const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || msgPush == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("tamper_notif_list", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "tamper_detection"};
    if (sound != nullptr) {
        reader.readInt("sound_alarm_enabled", sound);
    }
    if (light != nullptr) {
        reader.readInt("light_alarm_enabled", light);
    }
    return reader.readInt("msg_push_enabled", msgPush);
}

// Note the parameter order: the outputs come before commId, the reverse of the other readers here.
// The result is that of the main switch; the people, vehicle and sound switches are optional and
// their failures are not reported.
int KXWCOMMHLIPC::OnGetTargetTrackInfo(int32_t* enabled, int32_t* people, int32_t* vehicle,
                                       int32_t* sound, int commId,
                                       const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    // A null switch is refused like every other reader's required output.
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("target_track_info", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "target_track"};
    const int result = reader.readInt("enabled", enabled);
    if (people != nullptr) {
        reader.readInt("people_enabled", people);
    }
    if (vehicle != nullptr) {
        reader.readInt("vehicle_enabled", vehicle);
    }
    if (sound != nullptr) {
        reader.readInt("sound_enabled", sound);
    }
    return result;
}

// ---- smart detections, one type code ----

int KXWCOMMHLIPC::readDetectionSwitch(int code, int commId, int32_t* enabled, int32_t* value,
                                      const KXWRequestChannel_s* route) {
    // The table row for the code supplies the section, the module and, for some types, the key of
    // a second value. A code without a row is refused with -1, before the row is used.
    const DetectionType* type = ipcdetection::typeOf(code);
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string section = sectionFor(type->detectionSection, route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, type->module};
    // Code 19 is Cry, the one type whose outputs may each be null. For the others enabled is
    // required, and value too when the row names a value key. Types generated with
    // KXW_DETECTION_SWITCH pass a null value, so giving such a row a value key would make its
    // reader return -1 on each call.
    const bool optional = code == 19;
    if (!optional &&
        (enabled == nullptr || (type->detectionValueKey != nullptr && value == nullptr))) {
        return -1;
    }
    // With both outputs null nothing is read and the result is 0. Asking for value relies on row
    // 19 naming a value key, which is not checked at this point.
    if (optional) {
        // Cry reads each value asked for and reports both.
        int result = 0;
        if (enabled != nullptr) {
            result |= reader.readInt("enabled", enabled);
        }
        if (value != nullptr) {
            result |= reader.readInt(type->detectionValueKey, value);
        }
        return result;
    }
    // The second value is read first and its result dropped, so the return value speaks for the
    // switch alone. A row without a value key leaves value untouched, even when the caller
    // supplied one.
    if (type->detectionValueKey != nullptr) {
        reader.readInt(type->detectionValueKey, value);
    }
    return reader.readInt("enabled", enabled);
}

// Shared body of the OnGet...NotifyList methods. As in readDetectionSwitch, code 19 accepts null
// outputs while other codes need all three, and the sound and light results are not reported.
int KXWCOMMHLIPC::readDetectionNotifyList(int code, int commId, int32_t* msgPush, int32_t* sound,
                                          int32_t* light, const KXWRequestChannel_s* route) {
    const DetectionType* type = ipcdetection::typeOf(code);
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const bool optional = code == 19;
    if (!optional && (msgPush == nullptr || sound == nullptr || light == nullptr)) {
        return -1;
    }
    const std::string section = sectionFor(type->notifySection, route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, type->module};
    if (sound != nullptr) {
        reader.readInt("sound_alarm_enabled", sound);
    }
    if (light != nullptr) {
        reader.readInt("light_alarm_enabled", light);
    }
    // The push switch decides the result. A null msgPush gets this far just for code 19 and then
    // counts as success.
    return msgPush != nullptr ? reader.readInt("msg_push_enabled", msgPush) : 0;
}

// Fills either regions or lines; if both are given, lines wins. No array size is passed in, so the
// caller's array must have room for KXW_DETECTION_REGION_MAX entries.
int KXWCOMMHLIPC::readDetectionRegions(int code, int commId, KXWDetectionRegion_s* regions,
                                       KXWDetectionLine_s* lines, int32_t* count,
                                       const KXWRequestChannel_s* route) {
    const DetectionType* type = ipcdetection::typeOf(code);
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || type == nullptr || count == nullptr ||
        (regions == nullptr && lines == nullptr)) {
        return -1;
    }
    // The section is region_info for each type; the row's module tells one type's list from
    // another's.
    const std::string section = sectionFor("region_info", route);
    const IpcReplyReader list{comm, commId, section.c_str(), -1, type->module};
    // Entries are counted by their id key, then limited with KXW_DETECTION_REGION_MAX before the
    // loop uses the number as its bound. The limited number is also what the caller gets, so
    // *count matches the entries visited below.
    const int kept =
        ipcreply::clampCount(list.count("id"), KXW_DETECTION_REGION_MAX, section.c_str());
    *count = kept;
    // One result covers the whole list: a counted failure in any entry makes it nonzero, yet the
    // loop goes on with the remaining entries. *count is already set by then, and an empty list
    // gives count 0 and result 0.
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        const IpcReplyReader reader = list.at(i);
        // Tripwires take the two-point path. The sensitivity, percentage and threshold bits tested
        // further down are not consulted for them; their sensitivity comes with the direction in
        // readRegionKeys.
        if (lines != nullptr) {
            result |= readEnds(reader, &lines[i]);
            result |= readRegionKeys(reader, type->readFields, &lines[i]);
            continue;
        }
        KXWDetectionRegion_s* region = &regions[i];
        result |= readCorners(reader, region);
        // Which extra keys a region has depends on the bits in the type's row. Sensitivity,
        // percentage and threshold don't affect the result, in contrast to the corners and
        // positions.
        if ((type->readFields & ipcdetection::kReadSensitivity) != 0) {
            reader.readInt("sensitivity", &region->sensitivity);
        }
        if ((type->readFields & ipcdetection::kReadPercentage) != 0) {
            reader.readInt("percentage", &region->percentage);
        }
        // -1 marks a threshold that could not be read, which keeps it apart from a reported 0.
        if ((type->readFields & ipcdetection::kReadThreshold) != 0) {
            readOr(reader, "threshold", &region->threshold, -1);
        }
        result |= readRegionKeys(reader, type->readFields, region);
    }
    return result;
}

// The per-type readers are the table's rows under their own names.
#define KXW_DETECTION_SWITCH(Type, code)                                         \
    int KXWCOMMHLIPC::OnGet##Type##Detection(int commId, int32_t* enabled,       \
                                             const KXWRequestChannel_s* route) { \
        return readDetectionSwitch(code, commId, enabled, nullptr, route);       \
    }
// For types with a second value beside the switch. Whether value must be non-null is decided in
// readDetectionSwitch from the row's value key, not by the choice of this macro.
#define KXW_DETECTION_SWITCH_VALUE(Type, code)                                             \
    int KXWCOMMHLIPC::OnGet##Type##Detection(int commId, int32_t* enabled, int32_t* value, \
                                             const KXWRequestChannel_s* route) {           \
        return readDetectionSwitch(code, commId, enabled, value, route);                   \
    }
// Goes to the shared reader unchanged, so the null rules for the outputs are those of
// readDetectionNotifyList.
#define KXW_DETECTION_NOTIFY(Type, code)                                                          \
    int KXWCOMMHLIPC::OnGet##Type##NotifyList(int commId, int32_t* msgPush, int32_t* sound,       \
                                              int32_t* light, const KXWRequestChannel_s* route) { \
        return readDetectionNotifyList(code, commId, msgPush, sound, light, route);               \
    }
// Passing null for lines selects the four-corner path. A null regions then leaves both arrays
// null, and the shared reader refuses the call.
#define KXW_DETECTION_REGIONS(Type, code)                                                      \
    int KXWCOMMHLIPC::OnGet##Type##Regions(int commId, KXWDetectionRegion_s* regions,          \
                                           int32_t* count, const KXWRequestChannel_s* route) { \
        return readDetectionRegions(code, commId, regions, nullptr, count, route);             \
    }

// The number beside each name is the sole link between a method and its table row, so it must
// agree with the row's position or meaning in the table. Codes 2 to 19 each get a switch and a
// notification reader. Region readers exist for fewer: 14 to 17 and 19 have none, and
// LineCrossing, 4, has its own method below because it returns lines.
KXW_DETECTION_SWITCH(Intrusion, 2)
KXW_DETECTION_SWITCH(People, 3)
KXW_DETECTION_SWITCH(LineCrossing, 4)
KXW_DETECTION_SWITCH(RegionEntrance, 5)
KXW_DETECTION_SWITCH(RegionExiting, 6)
KXW_DETECTION_SWITCH(Loitering, 7)
KXW_DETECTION_SWITCH(Gathering, 8)
KXW_DETECTION_SWITCH(FastMoving, 9)
KXW_DETECTION_SWITCH(Parking, 10)
KXW_DETECTION_SWITCH(UnattendedBaggage, 11)
KXW_DETECTION_SWITCH(ObjectRemove, 12)
KXW_DETECTION_SWITCH(AbandonAndTaken, 13)
KXW_DETECTION_SWITCH_VALUE(Defocus, 14)
KXW_DETECTION_SWITCH_VALUE(SceneChange, 15)
KXW_DETECTION_SWITCH(AudioException, 16)
KXW_DETECTION_SWITCH_VALUE(Face, 17)
KXW_DETECTION_SWITCH_VALUE(Vehicle, 18)
KXW_DETECTION_SWITCH_VALUE(Cry, 19)

KXW_DETECTION_NOTIFY(Intrusion, 2)
KXW_DETECTION_NOTIFY(People, 3)
KXW_DETECTION_NOTIFY(LineCrossing, 4)
KXW_DETECTION_NOTIFY(RegionEntrance, 5)
KXW_DETECTION_NOTIFY(RegionExiting, 6)
KXW_DETECTION_NOTIFY(Loitering, 7)
KXW_DETECTION_NOTIFY(Gathering, 8)
KXW_DETECTION_NOTIFY(FastMoving, 9)
KXW_DETECTION_NOTIFY(Parking, 10)
KXW_DETECTION_NOTIFY(UnattendedBaggage, 11)
KXW_DETECTION_NOTIFY(ObjectRemove, 12)
KXW_DETECTION_NOTIFY(AbandonAndTaken, 13)
KXW_DETECTION_NOTIFY(Defocus, 14)
KXW_DETECTION_NOTIFY(SceneChange, 15)
KXW_DETECTION_NOTIFY(AudioException, 16)
KXW_DETECTION_NOTIFY(Face, 17)
KXW_DETECTION_NOTIFY(Vehicle, 18)
KXW_DETECTION_NOTIFY(Cry, 19)

KXW_DETECTION_REGIONS(Intrusion, 2)
KXW_DETECTION_REGIONS(People, 3)
KXW_DETECTION_REGIONS(RegionEntrance, 5)
KXW_DETECTION_REGIONS(RegionExiting, 6)
KXW_DETECTION_REGIONS(Loitering, 7)
KXW_DETECTION_REGIONS(Gathering, 8)
KXW_DETECTION_REGIONS(FastMoving, 9)
KXW_DETECTION_REGIONS(Parking, 10)
KXW_DETECTION_REGIONS(UnattendedBaggage, 11)
KXW_DETECTION_REGIONS(ObjectRemove, 12)
KXW_DETECTION_REGIONS(AbandonAndTaken, 13)
KXW_DETECTION_REGIONS(Vehicle, 18)

#undef KXW_DETECTION_SWITCH
#undef KXW_DETECTION_SWITCH_VALUE
#undef KXW_DETECTION_NOTIFY
#undef KXW_DETECTION_REGIONS

int KXWCOMMHLIPC::OnGetLineCrossingRegions(int commId, KXWDetectionLine_s* lines, int32_t* count,
                                           const KXWRequestChannel_s* route) {
    if (lines == nullptr) {
        return -1;
    }
    // The null regions argument sends the shared reader down the two-point path. A null count is
    // refused there, and the returned result joins the ids, end points and other counted keys of
    // all tripwires.
    return readDetectionRegions(4, commId, nullptr, lines, count, route);
}

// All three keys count towards the result, unlike in OnGetSmartDetectionCapability, which reads
// the same section name under another module and does not report failed keys.
int KXWCOMMHLIPC::OnGetPeopleDetectionCapability(int commId,
                                                 KXWPeopleDetectionCapability_s* capability,
                                                 const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("capability", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "people_detection"};
    int result = reader.readInt("sensitivity_supported", &capability->sensitivity_supported);
    result |= reader.readInt("region_num", &capability->region_num);
    result |= reader.readInt("add_regions_supported", &capability->add_regions_supported);
    return result;
}

// A single key is read, so its result is returned directly and the caller can tell when the
// sensitivity could not be read.
int KXWCOMMHLIPC::OnGetPeopleDetectionSensitivity(int commId, int32_t* sensitivity,
                                                  const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sensitivity == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("detection", route);
    return IpcReplyReader{comm, commId, section.c_str(), -1, "people_detection"}.readInt(
        "sensitivity", sensitivity);
}

// ---- capability, arming schedule and sound alarm ----

int KXWCOMMHLIPC::OnGetSmartDetectionCapability(int commId,
                                                KXWSmartDetectionCapability_s* capability,
                                                int channel, int keepSection) {
    // The results of the single reads are dropped, so a device that reports just some of these
    // capabilities still yields 0. The caller cannot tell from the return value which keys were
    // present.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("capability", channel, keepSection);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "smart_detection"};
    for (const CapabilityKey& key : kCapabilityKeys) {
        // The parentheses are needed: & binds tighter than ->*, so without them the address of the
        // pointer would be taken instead of that of the selected member.
        reader.readInt(key.key, &(capability->*key.field));
    }
    return 0;
}

// Fills seven days, so days must have room for seven entries, Sunday first. A code outside the
// table returns 0 just as 0 and 1 do, with days untouched, so 0 is no proof that a schedule was
// read. A null days is refused with -1 even for those codes.
int KXWCOMMHLIPC::OnGetDetectionArmingSchedule(int commId, int code, KXWScheduleDay_s* days,
                                               const KXWRequestChannel_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || days == nullptr) {
        return -1;
    }
    // Motion and tamper have no schedule of their own here: nothing to read.
    if (code < 2 || code >= ipcdetection::kTypeCount) {
        return 0;
    }
    // Indexing the table directly is within bounds because the check above leaves codes from 2 to
    // kTypeCount - 1. Loosening that check would need a lookup through typeOf and a null test, as
    // in the other readers.
    const DetectionType& type = ipcdetection::kTypes[code];
    const std::string section = sectionFor("arming_schedule", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, type.module};
    char text[kScheduleTextSize];
    for (int d = 0; d < 7; ++d) {
        // One buffer serves all seven days, so it is cleared each time to keep the text of one day
        // from showing up in the next.
        std::memset(text, 0, sizeof(text));
        // The test is for a non-negative result, not for 0 as in readOr, so a positive one counts
        // as read too. A day that fails keeps the count and slots the caller had there, which is
        // why the caller should initialize the array first.
        if (reader.readText(kWeekdays[d], text) >= 0) {
            // The parser fills the day's slots and its return value is stored as the count without
            // further checks.
            days[d].count = ParseScheduleText(text, days[d].slots);
        }
    }
    return 0;
}

// Both outputs are optional, and failed reads are not reported. A code without a table row gives
// -1 here, whereas OnGetDetectionArmingSchedule answers 0 for a code outside the table.
int KXWCOMMHLIPC::OnGetDetectionSoundAlarm(int commId, int code, int32_t* alarmType,
                                           int32_t* alarmTimes, const KXWRequestChannel_s* route) {
    const DetectionType* type = ipcdetection::typeOf(code);
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string section = sectionFor("sound_alarm_info", route);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, type->module};
    if (alarmType != nullptr) {
        reader.readInt("sound_alarm_type", alarmType);
    }
    if (alarmTimes != nullptr) {
        reader.readInt("sound_alarm_times", alarmTimes);
    }
    return 0;
}
