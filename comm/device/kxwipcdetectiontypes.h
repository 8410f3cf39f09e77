#pragma once

#include <cstdint>

#include "comm/device/kxwipcrecords.h"

// The detection types of the device protocol by their code (0 motion, 1 tamper, 2 to 19 the
// smart detections): one constant table that every detection reader and setter of
// KXWCOMMHLIPC takes its module, sections, keys, region profile, schedule and linkage from.
// Internal to the device client's sources.
namespace ipcdetection {

constexpr int kTypeCount = 20;

enum class RegionKind { kNone, kRegion, kLine };

// What a region reader reads after "id" and the coordinates (regions: the eight corners; lines:
// the two ends).
enum ReadField : uint32_t {
    kReadSensitivity = 1u << 0,
    kReadPercentage = 1u << 1,
    // A missing "threshold" stores -1.
    kReadThreshold = 1u << 2,
    // "people_enabled" and "vehicle_enabled"; a missing one stores 0.
    kReadTargetsOrZero = 1u << 3,
    // "people_enabled" and "vehicle_enabled", left as they are when missing.
    kReadTargets = 1u << 4,
    // The three position texts, which count in the result like the coordinates.
    kReadPositions = 1u << 5,
    // "sensitivity" and "direction", which count in the result (tripwires).
    kReadDirection = 1u << 6,
};

// How a region setter replaces a value before it stores it.
enum class Fix {
    kOmit,           // the key is not sent
    kAsIs,           // sent as given
    kNonPositiveTo,  // 0 or less is sent as `value`
    kNegativeTo,     // below 0 is sent as `value`
};
struct SetRule {
    Fix fix;
    int32_t value;
};

// Where a region setter's target keys come from.
enum class Targets {
    kNone,
    // The capability record's people and vehicle flags; stored before "sensitivity" and their
    // failures do not refuse the request.
    kFromCaps,
    // The setter's own people and vehicle flags; stored after "direction", failures count.
    kFromArguments,
};

// Which detection operations take a type.
enum Operation : uint32_t {
    kSetSensitivity = 1u << 0,
    kSetSchedule = 1u << 1,
    kSetSoundAlarm = 1u << 2,
    kSetAlarmLinkage = 1u << 3,
    kSetNotifyList = 1u << 4,
};

struct DetectionType {
    int code;
    const char* module;
    // Sections: the switch and the notification list.
    const char* detectionSection;
    const char* notifySection;
    // The detection reader's second key ("sensitivity", "digital_sensitivity") or null.
    const char* detectionValueKey;
    // The key the sensitivity setter stores, or null.
    const char* sensitivitySetKey;
    RegionKind region;
    // The schema declares "arming_schedule" for the type.
    bool schedule;
    uint32_t operations;
    // The type's event kind in the linkage sets (sound, light, message push).
    uint64_t linkageBit;
    // The type's flag of the smart message-push capability.
    int32_t KXWSmartMsgPushCapability_s::*pushFlag;
    // Region readers: what they read after the coordinates.
    uint32_t readFields;
    // Region setters: the values after the coordinates, and the target keys.
    SetRule sensitivity;
    SetRule percentage;
    SetRule threshold;
    Targets targets;
    // The dispatcher's bit of the people and vehicle masks (0: no targets).
    int32_t targetMask;
};

constexpr SetRule kOmit{Fix::kOmit, 0};
constexpr SetRule kSensitivity50{Fix::kNonPositiveTo, 50};
constexpr uint32_t kAllSettings = kSetSchedule | kSetSoundAlarm | kSetAlarmLinkage | kSetNotifyList;
constexpr uint32_t kLoiteringLike = kReadSensitivity | kReadThreshold;

using P = KXWSmartMsgPushCapability_s;
// clang-format off
constexpr DetectionType kTypes[kTypeCount] = {
    {0, "motion_detection", "motion_det", "motion_notif_list", nullptr, nullptr, RegionKind::kNone,
     false, kSetSoundAlarm | kSetAlarmLinkage | kSetNotifyList, 0x1, &P::md, 0, kOmit, kOmit,
     kOmit, Targets::kNone, 0},
    {1, "tamper_detection", "tamper_det", "tamper_notif_list", nullptr, nullptr, RegionKind::kNone,
     false, kSetSoundAlarm | kSetNotifyList, 0x2, &P::od, 0, kOmit, kOmit, kOmit, Targets::kNone,
     0},
    {2, "intrusion_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kRegion,
     true, kAllSettings, 0x8, &P::id,
     kReadSensitivity | kReadPercentage | kReadThreshold | kReadTargetsOrZero, kSensitivity50,
     {Fix::kNonPositiveTo, 1}, {Fix::kNegativeTo, 0}, Targets::kFromCaps, 4},
    {3, "people_detection", "detection", "notify_list", nullptr, "sensitivity", RegionKind::kRegion,
     true, kAllSettings | kSetSensitivity, 0x20000, &P::ppd, kReadPositions, kOmit, kOmit, kOmit,
     Targets::kNone, 0},
    {4, "linecrossing_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kLine,
     true, kAllSettings, 0x4, &P::cd, kReadDirection | kReadTargets, kSensitivity50, kOmit, kOmit,
     Targets::kFromArguments, 0},
    {5, "regionentrance_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kRegion, true, kAllSettings, 0x10, &P::er, kReadSensitivity | kReadTargetsOrZero,
     kSensitivity50, kOmit, kOmit, Targets::kFromCaps, 8},
    {6, "regionexiting_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kRegion, true, kAllSettings, 0x20, &P::lr, kReadSensitivity | kReadTargetsOrZero,
     kSensitivity50, kOmit, kOmit, Targets::kFromCaps, 16},
    {7, "loitering_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kRegion,
     true, kAllSettings, 0x40, &P::hd, kLoiteringLike, kSensitivity50, kOmit,
     {Fix::kNegativeTo, 1}, Targets::kNone, 0},
    {8, "gathering_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kRegion,
     true, kAllSettings, 0x80, &P::gd, kReadPercentage, kOmit, {Fix::kNonPositiveTo, 50}, kOmit,
     Targets::kNone, 0},
    {9, "fastmoving_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kRegion,
     true, kAllSettings, 0x100, &P::fm, kReadSensitivity, kSensitivity50, kOmit, kOmit,
     Targets::kNone, 0},
    {10, "parking_detection", "detection", "notify_list", nullptr, nullptr, RegionKind::kRegion,
     true, kAllSettings, 0x200, &P::pd, kLoiteringLike, kSensitivity50, kOmit,
     {Fix::kNonPositiveTo, 5}, Targets::kNone, 0},
    {11, "unattendedbaggage_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kRegion, true, kAllSettings, 0x400, &P::lf, kLoiteringLike, kSensitivity50, kOmit,
     {Fix::kNonPositiveTo, 5}, Targets::kNone, 0},
    {12, "objectremove_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kRegion, true, kAllSettings, 0x800, &P::tk, kLoiteringLike, kSensitivity50, kOmit,
     {Fix::kNonPositiveTo, 5}, Targets::kNone, 0},
    {13, "abandonandtaken_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kRegion, true, kAllSettings, 0x1000, &P::aod, kLoiteringLike, kSensitivity50,
     kOmit, {Fix::kNonPositiveTo, 5}, Targets::kNone, 0},
    // Defocus has no schedule section.
    {14, "defocus_detection", "detection", "notify_list", "sensitivity", nullptr, RegionKind::kNone,
     false, kSetSoundAlarm | kSetAlarmLinkage | kSetNotifyList, 0x2000, &P::df, 0, kOmit, kOmit,
     kOmit, Targets::kNone, 0},
    {15, "scenechange_detection", "detection", "notify_list", "sensitivity", nullptr,
     RegionKind::kNone, true, kAllSettings, 0x4000, &P::sc, 0, kOmit, kOmit, kOmit, Targets::kNone,
     0},
    // Audio exception declares a schedule the setter does not send.
    {16, "audioexception_detection", "detection", "notify_list", nullptr, nullptr,
     RegionKind::kNone, true, kSetSoundAlarm | kSetAlarmLinkage | kSetNotifyList, 0x8000, &P::aa,
     0, kOmit, kOmit, kOmit, Targets::kNone, 0},
    {17, "face_detection", "detection", "notify_list", "sensitivity", nullptr, RegionKind::kNone,
     true, kAllSettings, 0x10000, &P::fd, 0, kOmit, kOmit, kOmit, Targets::kNone, 0},
    {18, "vehicle_detection", "detection", "notify_list", "sensitivity", "sensitivity",
     RegionKind::kRegion, true, kAllSettings | kSetSensitivity, 0x40000, &P::vd, 0, kOmit, kOmit,
     kOmit, Targets::kNone, 0},
    // Cry: message push only in the linkage sets.
    {19, "cry_detection", "detection", "notify_list", "digital_sensitivity", "digital_sensitivity",
     RegionKind::kNone, true, kSetSensitivity | kSetSchedule, 0x40000000, &P::cryd, 0, kOmit, kOmit,
     kOmit, Targets::kNone, 0},
};
// clang-format on

// The type of a code, or null for a code outside the table.
inline const DetectionType* typeOf(int code) {
    return code >= 0 && code < kTypeCount ? &kTypes[code] : nullptr;
}

// The type of a code when it takes the operation, or null.
inline const DetectionType* typeFor(int code, Operation operation) {
    const DetectionType* type = typeOf(code);
    return type != nullptr && (type->operations & operation) != 0 ? type : nullptr;
}

}  // namespace ipcdetection
