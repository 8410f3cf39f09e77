// Request builders of motion and tamper detection, target tracking and privacy cover regions; of
// the smart detections' regions (one setter per type with regions, made from the detection
// table, and their dispatcher); and of one detection's switch, sensitivity, arming schedule,
// sound alarm, alarm linkage and message push.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcdetectiontypes.h"
#include "util/base/kxwlog.h"

namespace {

using ipcdetection::DetectionType;
using ipcdetection::Fix;
using ipcdetection::SetRule;

constexpr int kLogModule = 1;
// A day of up to 24 entries of "%02d%02d-%02d%02d": what the day keys hold (1023 characters).
constexpr int kScheduleTextSize = 1024;

// Indexed by the day number d of SetDetectionArmingSchedule, so the order is part of the contract:
// days[0] is stored under "sunday" and days[6] under "saturday". Starting the list on Monday would
// shift the whole plan by one day.
constexpr const char* kWeekdays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                      "thursday", "friday", "saturday"};

// Gives the section name to store under for a route: MakeChannelSectionName writes it into a local
// buffer and the result is copied out as a string. Callers keep that string in a local variable,
// because the stores and the submit take its c_str().
std::string routeSection(const char* name, const KXWIPCRoute_s& route) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, route.iChannel, route.iViaRecorder) !=
        0) {
        // A nonzero result means that the buffer is not used, and the request then addresses the
        // generic section name. The caller is not told about this fallback.
        return name;
    }
    return section;
}

// Replaces out-of-range input by the value of the detection table. With a rule value of 50,
// kNonPositiveTo turns 0 and -3 into 50 and keeps 7, while kNegativeTo turns -3 into 50 but keeps
// 0. Every other rule, kOmit included, passes the value through, so a caller that wants the key
// left out has to test for kOmit first.
int32_t applyRule(const SetRule& rule, int32_t value) {
    switch (rule.fix) {
        case Fix::kNonPositiveTo:
            return value <= 0 ? rule.value : value;
        case Fix::kNegativeTo:
            return value < 0 ? rule.value : value;
        default:
            return value;
    }
}

// A position text of a caller's record, cut at its field (a full field has no NUL).
std::string positionText(const char (&field)[KXW_DETECTION_POSITION_SIZE]) {
    return std::string(field, strnlen(field, KXW_DETECTION_POSITION_SIZE));
}

// The stores of one region or tripwire into instance i of the region section.
struct RegionStore {
    // The pointers are borrowed: setDetectionRegions builds one store per loop pass, and the
    // section text belongs to a string there that outlives the pass. The id ties the values to one
    // request, and instance keeps the regions of that request apart.
    KXWCOMMUNICATION* comm;
    int id;
    int instance;
    const char* section;
    const char* module;
    int set(const char* key, int32_t value) const {
        return comm->SetIntValueAt(id, value, instance, key, section, module);
    }
    int text(const char* key, const std::string& value) const {
        return comm->SetStringValueAt(id, value.c_str(), instance, key, section, module);
    }
};

// Works for regions and lines alike, since both records name their position fields the same way.
// Returning 0 when positions are off leaves the caller's combined result unchanged. The zoom flag
// has an effect only together with positions: zoom alone stores nothing.
template <typename Record>
int storePositions(const RegionStore& store, const Record& record, bool positions, bool zoom) {
    if (!positions) {
        return 0;
    }
    // Results are combined with OR here and in the setters below, so a failing store does not stop
    // the later ones, yet one nonzero result is enough to make r nonzero. A -1 stays -1 whatever
    // is added to it.
    int r = store.text("position_pan", positionText(record.position_pan));
    r |= store.text("position_tilt", positionText(record.position_tilt));
    if (zoom) {
        r |= store.text("position_zoom", positionText(record.position_zoom));
    }
    return r;
}

// Stores the four corner points, then the optional keys as the table entry of the type prescribes.
// The people and vehicle flags only say what the device supports; the values themselves come from
// the region record.
int storeRegion(const RegionStore& store, const DetectionType& type,
                const KXWDetectionRegion_s& region, int people, int vehicle, bool positions,
                bool zoom) {
    int r = store.set("id", region.id);
    r |= store.set("pt1_x", region.x1);
    r |= store.set("pt1_y", region.y1);
    r |= store.set("pt2_x", region.x2);
    r |= store.set("pt2_y", region.y2);
    r |= store.set("pt3_x", region.x3);
    r |= store.set("pt3_y", region.y3);
    r |= store.set("pt4_x", region.x4);
    r |= store.set("pt4_y", region.y4);
    // Both conditions must hold: the type takes its targets from the capabilities, and the
    // matching flag is nonzero. For other types the flags are ignored, whatever the caller passes.
    if (type.targets == ipcdetection::Targets::kFromCaps) {
        // The device may not know a target key: the request goes without it.
        if (people != 0) {
            // The result is left out of r, so a refused target key does not fail the region.
            // storeLine differs: there the same keys count towards the result.
            store.set("people_enabled", region.people_enabled);
        }
        if (vehicle != 0) {
            store.set("vehicle_enabled", region.vehicle_enabled);
        }
    }
    // kOmit leaves the key out of the request altogether, which is different from sending 0. The
    // same holds for percentage and threshold below.
    if (type.sensitivity.fix != Fix::kOmit) {
        r |= store.set("sensitivity", applyRule(type.sensitivity, region.sensitivity));
    }
    if (type.percentage.fix != Fix::kOmit) {
        r |= store.set("percentage", applyRule(type.percentage, region.percentage));
    }
    if (type.threshold.fix != Fix::kOmit) {
        r |= store.set("threshold", applyRule(type.threshold, region.threshold));
    }
    return r | storePositions(store, region, positions, zoom);
}

// A line has two points and a direction instead of four corners. Its sensitivity is stored without
// a kOmit test, and the target keys depend on the two flags alone, not on the targets field of the
// type.
int storeLine(const RegionStore& store, const DetectionType& type, const KXWDetectionLine_s& line,
              int people, int vehicle, bool positions, bool zoom) {
    int r = store.set("id", line.id);
    r |= store.set("pt1_x", line.x1);
    r |= store.set("pt1_y", line.y1);
    r |= store.set("pt2_x", line.x2);
    r |= store.set("pt2_y", line.y2);
    r |= store.set("sensitivity", applyRule(type.sensitivity, line.sensitivity));
    r |= store.set("direction", line.direction);
    if (people != 0) {
        r |= store.set("people_enabled", line.people_enabled);
    }
    if (vehicle != 0) {
        r |= store.set("vehicle_enabled", line.vehicle_enabled);
    }
    return r | storePositions(store, line, positions, zoom);
}

}  // namespace

// ---- motion, tamper, target tracking and cover regions ----

int KXWCOMMHLIPC::SetMotionDetection(const KXWMotionDetInfo_s* info, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // The id is drawn before the arguments are checked, so a call rejected with -1 has drawn one
    // too.
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const char* module = "motion_detection";
    const std::string s = routeSection("motion_det", route);
    // The generic name: the submit names the channel's own section.
    std::string d = "motion_det ( ";
    int r = 0;
    if (info->enabled >= 0) {
        r |= comm->SetIntValueInGroup(id, info->enabled, "enabled", s.c_str(), module);
        d += "enabled ";
    }
    if (info->sensitivity >= 0) {
        r |= comm->SetIntValueInGroup(id, info->sensitivity, "sensitivity", s.c_str(), module);
        d += "sensitivity ";
    }
    // Unlike the sensitivity above, 0 is not a value here: 0 and 101 are both left out without an
    // error, while 1 and 100 are sent.
    if (info->digital_sensitivity >= 1 && info->digital_sensitivity <= 100) {
        r |= comm->SetIntValueInGroup(id, info->digital_sensitivity, "digital_sensitivity",
                                      s.c_str(), module);
        d += "digital_sensitivity ";
    }
    d += ")";
    // With all three fields out of range the request is still submitted, described as "motion_det
    // ( )". With the first two set the text is "motion_det ( enabled sensitivity )".
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, module, receiver, id, route);
}

// Null pointers mark the values to leave alone, so every integer, 0 and negative ones included,
// can be sent. At least one pointer must be given, otherwise the call returns -1.
int KXWCOMMHLIPC::SetMotionDetectionTarget(const int32_t* people, const int32_t* vehicle,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || (people == nullptr && vehicle == nullptr)) {
        return -1;
    }
    const char* module = "motion_detection";
    const std::string s = routeSection("motion_det", route);
    std::string d = "motion_det ( ";
    int r = 0;
    if (people != nullptr) {
        r |= comm->SetIntValueInGroup(id, *people, "people_enabled", s.c_str(), module);
        d += "people_enabled ";
    }
    if (vehicle != nullptr) {
        r |= comm->SetIntValueInGroup(id, *vehicle, "vehicle_enabled", s.c_str(), module);
        d += "vehicle_enabled ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, module, receiver, id, route);
}

// A negative argument leaves its key out. The description uses the routed section name, unlike the
// two motion_det setters above, which pass the generic one.
int KXWCOMMHLIPC::SetMotionNotifList(int app, int client, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "motion_detection";
    const std::string s = routeSection("motion_notif_list", route);
    std::string d = s + " ( ";
    int r = 0;
    if (app >= 0) {
        r |= comm->SetIntValueInGroup(id, app, "app_enabled", s.c_str(), module);
        d += "app_enabled ";
    }
    if (client >= 0) {
        r |= comm->SetIntValueInGroup(id, client, "client_enabled", s.c_str(), module);
        d += "client_enabled ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, module, receiver, id, route);
}

// The first two arguments are left out when negative. digitalSensitivity is unsigned, so a
// caller's -1 arrives as 4294967295 and is left out by the upper limit of 100.
int KXWCOMMHLIPC::SetTamperDetection(int enabled, int sensitivity, uint32_t digitalSensitivity,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "tamper_detection";
    const std::string s = routeSection("tamper_det", route);
    std::string d = s + " ( ";
    int r = 0;
    if (enabled >= 0) {
        r |= comm->SetIntValueInGroup(id, enabled, "enabled", s.c_str(), module);
        d += "enabled ";
    }
    if (sensitivity >= 0) {
        r |= comm->SetIntValueInGroup(id, sensitivity, "sensitivity", s.c_str(), module);
        d += "sensitivity ";
    }
    if (digitalSensitivity >= 1 && digitalSensitivity <= 100) {
        r |= comm->SetIntValueInGroup(id, static_cast<int>(digitalSensitivity),
                                      "digital_sensitivity", s.c_str(), module);
        d += "digital_sensitivity ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, module, receiver, id, route);
}

// Null pointers mark the values to leave alone. The sound switch only goes along with another
// value: a call with sound alone is rejected with -1, because the check looks at the other three
// pointers.
int KXWCOMMHLIPC::SetTargetTrackInfo(const int32_t* enabled, const int32_t* people,
                                     const int32_t* vehicle, const int32_t* sound,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || (enabled == nullptr && people == nullptr && vehicle == nullptr)) {
        return -1;
    }
    const char* module = "target_track";
    const std::string s = routeSection("target_track_info", route);
    std::string d = s + " ( ";
    int r = 0;
    // The order of this table is the order of the stores and of the keys in the description. A new
    // value needs an entry here, and also a term in the check above if it may be sent on its own.
    const struct {
        const int32_t* value;
        const char* key;
    } values[] = {{enabled, "enabled"},
                  {people, "people_enabled"},
                  {vehicle, "vehicle_enabled"},
                  {sound, "sound_enabled"}};
    for (const auto& v : values) {
        if (v.value != nullptr) {
            r |= comm->SetIntValueInGroup(id, *v.value, v.key, s.c_str(), module);
            d += std::string(v.key) + " ";
        }
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, module, receiver, id, route);
}

// Sends the regions as numbered instances of one section. The route decides the form: through a
// recorder the group is "chn_add_cover_regions" and each region carries its channel number;
// directly, the channel is part of the section name instead.
int KXWCOMMHLIPC::AddCoverRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || regions == nullptr) {
        return -1;
    }
    const char* module = "cover";
    const bool recorder = route.iViaRecorder != 0;
    const std::string group = recorder ? "chn_add_cover_regions" : "add_cover_regions";
    std::string section = "region_info";
    // Only direct routes with a channel from 2 upwards get a prefix: channel 3 gives
    // "chn3_region_info", while channels 0 and 1 keep the plain "region_info".
    if (!recorder && route.iChannel >= 2) {
        section = "chn" + std::to_string(route.iChannel) + "_region_info";
    }
    int r = 0;
    // Coordinates and sizes travel as text, so the clearing case below can put "null" into the
    // same keys.
    const auto text = [&](int instance, const char* key, const std::string& value) {
        return comm->SetStringValueAt(id, value.c_str(), instance, key, section.c_str(), module);
    };
    for (int i = 0; i < count; ++i) {
        r |= text(i, "x_coor", std::to_string(regions[i].x));
        r |= text(i, "y_coor", std::to_string(regions[i].y));
        r |= text(i, "width", std::to_string(regions[i].width));
        r |= text(i, "height", std::to_string(regions[i].height));
        if (recorder) {
            // Each region needs the channel number, because the request itself is later sent with
            // channel -1 and no longer tells which channel is meant.
            r |= comm->SetIntValueAt(id, route.iChannel, i, "channel", section.c_str(), module);
        }
    }
    // Applies to the recorder only. On a direct route an empty list stores nothing, and the
    // request goes out with the section name alone. The regions pointer must be non-null in both
    // cases, even though it is not read when count is 0.
    if (recorder && count <= 0) {
        // "null" regions clear the channel's cover regions on the recorder.
        for (const char* key : {"x_coor", "y_coor", "width", "height"}) {
            r |= text(0, key, "null");
        }
        r |= comm->SetIntValueAt(id, route.iChannel, 0, "channel", section.c_str(), module);
    }
    // The recorder keeps its channels' cover regions itself: the request goes to the recorder,
    // not wrapped for the channel. The copy is changed, never the caller's record.
    KXWIPCRoute_s sent = route;
    if (recorder) {
        sent.iChannel = -1;
    }
    const std::string d = group + " ( " + section + " )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 5000, module, receiver, id, sent);
}

// ---- detection regions ----

int KXWCOMMHLIPC::setDetectionRegions(int code, int count, int zoom, const KXWModuleSpec_s* spec,
                                      int people, int vehicle, const KXWDetectionRegion_s* regions,
                                      const KXWDetectionLine_s* lines, KXWMsgQueue* receiver,
                                      const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeOf(code);
    // An empty list is valid but still needs a non-null array pointer. The capability record may
    // be missing only when there is nothing to store.
    if (comm == nullptr || type == nullptr || (regions == nullptr && lines == nullptr) ||
        (count > 0 && spec == nullptr)) {
        return -1;
    }
    std::string section = "region_info";
    // The same naming as for cover regions, but here the recorder case adds no channel key and
    // passes the route on unchanged, so the channel stays in the route.
    if (route.iViaRecorder == 0 && route.iChannel >= 2) {
        section = "chn" + std::to_string(route.iChannel) + "_region_info";
    }
    // Camera positions are sent only for devices with a nonzero ptz or motor field. A null spec
    // gives false, and it gets this far only when the loop below has nothing to do.
    const bool positions = spec != nullptr && (spec->ptz != 0 || spec->motor != 0);
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const RegionStore store{comm, id, i, section.c_str(), type->module};
        r |= lines != nullptr
                 ? storeLine(store, *type, lines[i], people, vehicle, positions, zoom != 0)
                 : storeRegion(store, *type, regions[i], people, vehicle, positions, zoom != 0);
    }
    const std::string d = "add_regions ( " + section + " )";
    // With no regions the request still goes out, as "add_regions ( region_info )" without a
    // single region value.
    return finishRequest(count > 0 ? r : 0, KXWIPC_KIND_DO, d.c_str(), 15000, type->module,
                         receiver, id, route);
}

// Makes a setter for types without people and vehicle flags: both are passed as 0, so storeRegion
// writes no target keys. The first argument is pasted into the method name, so Loitering gives
// SetLoiteringRegions.
#define KXW_REGIONS_FORM_A(Type, code)                                                        \
    int KXWCOMMHLIPC::Set##Type##Regions(int count, int zoom, const KXWModuleSpec_s* spec,    \
                                         const KXWDetectionRegion_s* regions,                 \
                                         KXWMsgQueue* receiver, KXWIPCRoute_s route) {        \
        return setDetectionRegions(code, count, zoom, spec, 0, 0, regions, nullptr, receiver, \
                                   route);                                                    \
    }
// Makes a setter that takes zoom, module spec and target flags from one capability record. A null
// record is accepted only for an empty list with a non-null regions pointer, and a local record
// with null and zero arguments then takes its place. The rejecting branch draws an id before
// returning -1, as setDetectionRegions does for the calls it rejects.
#define KXW_REGIONS_FORM_B(Type, code)                                                             \
    int KXWCOMMHLIPC::Set##Type##Regions(int count, const KXWRegionCapability_s* caps,             \
                                         const KXWDetectionRegion_s* regions,                      \
                                         KXWMsgQueue* receiver, KXWIPCRoute_s route) {             \
        if (caps == nullptr) {                                                                     \
            if (count > 0 || regions == nullptr) {                                                 \
                KXWCOMMUNICATION::GenCommID();                                                     \
                return -1;                                                                         \
            }                                                                                      \
            const KXWRegionCapability_s none(0, nullptr, 0, 0);                                    \
            return setDetectionRegions(code, count, 0, &none.stModuleSpec, 0, 0, regions, nullptr, \
                                       receiver, route);                                           \
        }                                                                                          \
        return setDetectionRegions(code, count, caps->iZoomSupported, &caps->stModuleSpec,         \
                                   caps->iPeopleSupported, caps->iVehicleSupported, regions,       \
                                   nullptr, receiver, route);                                      \
    }

// The number is the code that typeOf looks up, so name and code must stay paired with the
// detection table. Codes 3 and 4 are missing here because their setters have different checks and
// are written out below. The names must also match the declarations of the class.
KXW_REGIONS_FORM_B(Intrusion, 2)
KXW_REGIONS_FORM_B(RegionEntrance, 5)
KXW_REGIONS_FORM_B(RegionExiting, 6)
KXW_REGIONS_FORM_A(Loitering, 7)
KXW_REGIONS_FORM_A(Gathering, 8)
KXW_REGIONS_FORM_A(FastMoving, 9)
KXW_REGIONS_FORM_A(Parking, 10)
KXW_REGIONS_FORM_A(UnattendedBaggage, 11)
KXW_REGIONS_FORM_A(ObjectRemove, 12)
KXW_REGIONS_FORM_A(AbandonAndTaken, 13)
KXW_REGIONS_FORM_A(Vehicle, 18)

#undef KXW_REGIONS_FORM_A
#undef KXW_REGIONS_FORM_B

int KXWCOMMHLIPC::SetPeopleRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                                   const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    // People regions need the capability record even when there are none.
    if (spec == nullptr) {
        // The id is drawn and dropped so that this early return uses one id, like a rejection
        // inside setDetectionRegions.
        KXWCOMMUNICATION::GenCommID();
        return -1;
    }
    return setDetectionRegions(3, count, zoom, spec, 0, 0, regions, nullptr, receiver, route);
}

// Passes null for regions, so setDetectionRegions takes the line branch and stores with storeLine.
// The people and vehicle flags come straight from the caller, with no mask applied.
int KXWCOMMHLIPC::SetLineCrossingRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                                         int people, int vehicle, const KXWDetectionLine_s* lines,
                                         KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (lines == nullptr) {
        KXWCOMMUNICATION::GenCommID();
        return -1;
    }
    return setDetectionRegions(4, count, zoom, spec, people, vehicle, nullptr, lines, receiver,
                               route);
}

// Picks the setter by code at run time. The two masks cover several detection types at once, and
// each type reads its own bits through targetMask. Calls rejected in the checks here return before
// an id is drawn.
int KXWCOMMHLIPC::SetSmartDetectionRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                                           int peopleMask, int vehicleMask, int code,
                                           const KXWDetectionRegion_s* regions,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const DetectionType* type = ipcdetection::typeOf(code);
    // Must come before the general check below, which would also catch these codes but log them as
    // unknown.
    if (type != nullptr && type->region == ipcdetection::RegionKind::kNone && code >= 14 &&
        code <= 17) {
        KXWLogPrint(kLogModule, 2, " has no regioninfos \n");
        return -1;
    }
    if (type == nullptr || type->region != ipcdetection::RegionKind::kRegion) {
        KXWLogPrint(kLogModule, 2, " unknown message push event type \n");
        return -1;
    }
    switch (code) {
        // The AND leaves a nonzero number when the device supports the target for this type: with
        // a targetMask of 4, a peopleMask of 6 gives 4 and one of 3 gives 0. Later code only tests
        // for nonzero. The record is local, which is enough because it is read during the call;
        // its address is never null, so an empty list does not take the null-record branch of the
        // setter.
        case 2: {
            const KXWRegionCapability_s caps(zoom, spec, peopleMask & type->targetMask,
                                             vehicleMask & type->targetMask);
            return SetIntrusionRegions(count, &caps, regions, receiver, route);
        }
        case 5: {
            const KXWRegionCapability_s caps(zoom, spec, peopleMask & type->targetMask,
                                             vehicleMask & type->targetMask);
            return SetRegionEntranceRegions(count, &caps, regions, receiver, route);
        }
        case 6: {
            const KXWRegionCapability_s caps(zoom, spec, peopleMask & type->targetMask,
                                             vehicleMask & type->targetMask);
            return SetRegionExitingRegions(count, &caps, regions, receiver, route);
        }
        case 3:
            return SetPeopleRegions(count, zoom, spec, regions, receiver, route);
        default:
            // The remaining region types need no capability record of their own, so this passes
            // the same arguments as their setters made from form A.
            return setDetectionRegions(code, count, zoom, spec, 0, 0, regions, nullptr, receiver,
                                       route);
    }
}

// ---- one detection's switch, sensitivity, schedule, sound alarm and linkage ----

int KXWCOMMHLIPC::SetDetectionEnabled(int code, int enabled, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeOf(code);
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string s = routeSection(type->detectionSection, route);
    const int r = comm->SetIntValueInGroup(id, enabled, "enabled", s.c_str(), type->module);
    const std::string d = s + " ( enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, type->module, receiver, id, route);
}

// The value comes first and the code second, the reverse of SetDetectionEnabled; both are plain
// integers, so the compiler does not notice a swap. All types share the "detection" section and
// differ in the key that the table gives.
int KXWCOMMHLIPC::SetDetectionSensitivity(int value, int code, KXWMsgQueue* receiver,
                                          KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeFor(code, ipcdetection::kSetSensitivity);
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string s = routeSection("detection", route);
    const int r =
        comm->SetIntValueInGroup(id, value, type->sensitivitySetKey, s.c_str(), type->module);
    // A failed store ends the call here: the values held under the id are dropped, nothing is
    // submitted, and the caller gets the result of the store itself.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r;
    }
    const std::string d = s + " ( " + type->sensitivitySetKey + " ) ";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, type->module, receiver, id, route);
}

// Needs an array of seven days, because the loop reads them all: the week is always written as a
// whole, and a day without slots is stored too.
int KXWCOMMHLIPC::SetDetectionArmingSchedule(int code, const KXWScheduleDay_s* days,
                                             KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || days == nullptr) {
        return -1;
    }
    if (code == 0 || code == 1 || code == 14 || code == 16) {
        KXWLogPrint(kLogModule, 2, " has no alarming schedule\n");
        return -1;
    }
    const DetectionType* type = ipcdetection::typeFor(code, ipcdetection::kSetSchedule);
    // A code outside the table names no module: its first store fails below.
    const char* module = type != nullptr ? type->module : "";
    const std::string s = routeSection("arming_schedule", route);
    char text[kScheduleTextSize];
    int r = 0;
    for (int d = 0; d < 7; ++d) {
        // Cleared anew for each day, so slots of a longer previous day cannot carry over. The four
        // columns are start hour, start minute, end hour and end minute: 8, 30, 17, 5 stands for
        // "0830-1705".
        int32_t entries[KXW_SCHEDULE_DAY_SLOTS][4] = {};
        // The count is forced into the range of the slots array before it is used as a loop limit:
        // -1 becomes 0, and a count above KXW_SCHEDULE_DAY_SLOTS is cut to that size, which drops
        // the surplus slots without an error.
        int count = days[d].count < 0 ? 0 : days[d].count;
        count = count > KXW_SCHEDULE_DAY_SLOTS ? KXW_SCHEDULE_DAY_SLOTS : count;
        for (int i = 0; i < count; ++i) {
            entries[i][0] = days[d].slots[i].start_hour;
            entries[i][1] = days[d].slots[i].start_minute;
            entries[i][2] = days[d].slots[i].end_hour;
            entries[i][3] = days[d].slots[i].end_minute;
        }
        // If the text cannot be built, the -1 skips the store, so the unfinished buffer is not
        // sent. The buffer is reused for the next day.
        r |= BuildScheduleText(text, kScheduleTextSize, entries, count) != 0
                 ? -1
                 : comm->SetStringValueInGroup(id, text, kWeekdays[d], s.c_str(), module);
        // Stops at the first negative result, so a plan is not sent in part. If Wednesday fails,
        // Sunday to Tuesday are already stored under the id, which is why the values have to be
        // dropped.
        if (r < 0) {
            KXWLogPrint(kLogModule, 2, "plan set value error\n");
            dropRequestValues(comm, id);
            return -1;
        }
    }
    return finishRequest(r, KXWIPC_KIND_SET, s.c_str(), 15000, module, receiver, id, route);
}

// Sets one of two keys per call. A nonzero choice sends alarmType and ignores alarmTimes; zero
// does the opposite. Changing both takes two calls.
int KXWCOMMHLIPC::SetSmartDetectionSoundAlarm(int code, int choice, int alarmType, int alarmTimes,
                                              KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeFor(code, ipcdetection::kSetSoundAlarm);
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string s = routeSection("sound_alarm_info", route);
    const char* key = choice != 0 ? "sound_alarm_type" : "sound_alarm_times";
    const int r = comm->SetIntValueInGroup(id, choice != 0 ? alarmType : alarmTimes, key, s.c_str(),
                                           type->module);
    const std::string d = s + " ( " + key + " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, type->module, receiver, id, route);
}

// The same value goes to both alarm keys; setSound and setLight only choose which of them are
// sent. With both zero the request goes out without a key.
int KXWCOMMHLIPC::SetDetectionAlarmLinkage(int value, int code, int setSound, int setLight,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeFor(code, ipcdetection::kSetAlarmLinkage);
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    const std::string s = routeSection(type->notifySection, route);
    std::string d = s + " (";
    int r = 0;
    if (setSound != 0) {
        r |= comm->SetIntValueInGroup(id, value, "sound_alarm_enabled", s.c_str(), type->module);
        d += " sound_alarm_enabled";
    }
    if (setLight != 0) {
        r |= comm->SetIntValueInGroup(id, value, "light_alarm_enabled", s.c_str(), type->module);
        d += " light_alarm_enabled";
    }
    d += " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, type->module, receiver, id, route);
}

// linkage must point to two masks, the first for sound and the second for light. The type's
// linkageBit selects its place in both, and only the alarms found there are sent, each with its
// own value.
int KXWCOMMHLIPC::SetSmartDetectionNotifyList(int code, int soundValue, int lightValue,
                                              const uint64_t* linkage, KXWMsgQueue* receiver,
                                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeFor(code, ipcdetection::kSetNotifyList);
    if (comm == nullptr || type == nullptr || linkage == nullptr) {
        return -1;
    }
    const std::string s = routeSection(type->notifySection, route);
    std::string d = s + " ( ";
    int r = 0;
    // With a linkageBit of 4 and masks 6 and 1, sound is sent because 6 & 4 is 4, and light is
    // left out because 1 & 4 is 0.
    if ((linkage[0] & type->linkageBit) != 0) {
        r |= comm->SetIntValueInGroup(id, soundValue, "sound_alarm_enabled", s.c_str(),
                                      type->module);
        d += "sound_alarm_enabled ";
    }
    if ((linkage[1] & type->linkageBit) != 0) {
        r |= comm->SetIntValueInGroup(id, lightValue, "light_alarm_enabled", s.c_str(),
                                      type->module);
        d += "light_alarm_enabled ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, type->module, receiver, id, route);
}

// Finds out where the device keeps the push switch before storing it: in the notify list of the
// type, in the push module for code 0, or nowhere, which returns -1.
int KXWCOMMHLIPC::SetDetectionMsgPush(int value, int code,
                                      const KXWSmartMsgPushCapability_s* capability,
                                      uint64_t msgPushSet, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    const DetectionType* type = ipcdetection::typeOf(code);
    if (comm == nullptr || type == nullptr) {
        return -1;
    }
    // Stands in for a missing capability record, so the flag test below needs no null check. The
    // reference binds to this local or to the caller's record, without a copy.
    const KXWSmartMsgPushCapability_s none{};
    const KXWSmartMsgPushCapability_s& flags = capability != nullptr ? *capability : none;
    // Either source is enough: the type's bit in msgPushSet, or the field of the capability record
    // that the table names through a member pointer. A new type therefore needs both its
    // linkageBit and its pushFlag in the table.
    const bool offered = (msgPushSet & type->linkageBit) != 0 || flags.*(type->pushFlag) != 0;
    const char* module = type->module;
    const char* key = "msg_push_enabled";
    std::string s;
    // Only code 0 has this second place. Module, key and section change together, since the push
    // module calls its switch "enabled" and not "msg_push_enabled".
    if (code == 0 && !offered) {
        // A device without motion in its notify lists keeps the switch in its push module.
        module = "msg_push";
        key = "enabled";
        s = routeSection("chn1_msg_push_info", route);
    } else if (offered) {
        s = routeSection(type->notifySection, route);
    } else {
        // No list of this device carries the detection's push switch: nothing is sent.
        return -1;
    }
    const int r = comm->SetIntValueInGroup(id, value, key, s.c_str(), module);
    const std::string d = s + " ( " + key + " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, module, receiver, id, route);
}
