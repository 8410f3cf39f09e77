// Request builders of smart detections: the one-section reads of each detection kind, arming
// schedules, the multi-module configuration and notify-list reads, passenger flow, target
// tracking, and the people gallery queries.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// One row per detection kind, where the row number is the kind that callers pass. The bit and the
// notify index are separate numberings and follow neither the row nor each other: row 4, line
// crossing, has bit 0x4 and index 4, while row 14, defocus, has bit 0x2000 and index 17. Inserting
// or moving a row would shift the kind numbers tested in the methods below.
struct DetectionKind {
    // Used as the module of a single-section read and also written after "[" in the descriptors
    // that cover several modules.
    const char* module;
    // Tested against the event masks, which must be 64 bits wide like this field.
    uint64_t bit;
    // Position in the flags array of KXWNotifyListFlags_s, not a bit number.
    int notifyIndex;
};

// The detection kinds by number: module, event-capability bit, notify-flag index.
constexpr DetectionKind kKinds[20] = {
    {"motion_detection", 0x1, 0},
    {"tamper_detection", 0x2, 1},
    {"intrusion_detection", 0x8, 2},
    {"people_detection", 0x20000, 3},
    {"linecrossing_detection", 0x4, 4},
    {"regionentrance_detection", 0x10, 5},
    {"regionexiting_detection", 0x20, 6},
    {"loitering_detection", 0x40, 7},
    {"gathering_detection", 0x80, 8},
    {"fastmoving_detection", 0x100, 9},
    {"parking_detection", 0x200, 10},
    {"unattendedbaggage_detection", 0x400, 11},
    {"objectremove_detection", 0x800, 12},
    {"abandonandtaken_detection", 0x1000, 13},
    {"defocus_detection", 0x2000, 17},
    {"scenechange_detection", 0x4000, 16},
    {"audioexception_detection", 0x8000, 18},
    {"face_detection", 0x10000, 14},
    {"vehicle_detection", 0x40000, 15},
    {"cry_detection", 0x40000000, 19},
};

// Only motion and tamper have notify sections with names of their own; the other kinds share the
// plain name and are told apart by the module in front of it.
const char* notifySection(int kind) {
    return kind == 0 ? "motion_notif_list" : kind == 1 ? "tamper_notif_list" : "notify_list";
}

// The kinds in notify-flag order (motion ... abandonandtaken, face, vehicle, scenechange,
// defocus, audioexception, cry).
constexpr int kNotifyOrder[20] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                  10, 11, 12, 13, 17, 18, 15, 14, 16, 19};

}  // namespace

// Derives the section name from the route's channel and recorder setting and then issues a plain
// GET for it. The route is used twice, for the name and for the delivery, so both refer to the
// same channel.
int KXWCOMMHLIPC::channelSectionGet(const char* module, const char* section, int timeout,
                                    bool ownId, KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    char name[KXWIPC_SECTION_NAME_SIZE];
    // A name that cannot be built ends the call with -1 before any request is made.
    if (MakeChannelSectionName(name, section, route.iChannel, route.iViaRecorder) != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, module, name, timeout, ownId, receiver, route);
}

// Expands to one complete method per line, so the definitions below cannot be found by searching
// for the class name and the method name together. A new read needs a line here and a matching
// declaration in the class.
#define KXW_DETECTION_GET(op, module, section, timeout, ownId)                      \
    int KXWCOMMHLIPC::op(KXWMsgQueue* receiver, KXWIPCRoute_s route) {              \
        return channelSectionGet(module, section, timeout, ownId, receiver, route); \
    }

// The timeout follows the section, 5000 for the detection settings and 15000 for "region_info",
// but the last argument follows no such pattern: it is false for motion and for six of the region
// reads and true for the rest. Copy it line by line and do not derive it.
KXW_DETECTION_GET(GetMotionDetection, "motion_detection", "motion_det", 5000, false)
KXW_DETECTION_GET(GetIntrusionDetection, "intrusion_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetLineCrossingDetection, "linecrossing_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetLoiteringDetection, "loitering_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetGatheringDetection, "gathering_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetFastMovingDetection, "fastmoving_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetParkingDetection, "parking_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetObjectRemoveDetection, "objectremove_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetAbandonAndTakenDetection, "abandonandtaken_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetDefocusDetection, "defocus_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetAudioExceptionDetection, "audioexception_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetFaceDetection, "face_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetIntrusionDetectionRegion, "intrusion_detection", "region_info", 15000, false)
KXW_DETECTION_GET(GetLoiteringDetectionRegion, "loitering_detection", "region_info", 15000, false)
KXW_DETECTION_GET(GetGatheringDetectionRegion, "gathering_detection", "region_info", 15000, false)
KXW_DETECTION_GET(GetFastMovingDetectionRegion, "fastmoving_detection", "region_info", 15000, false)
KXW_DETECTION_GET(GetObjectRemoveDetectionRegion, "objectremove_detection", "region_info", 15000,
                  false)
KXW_DETECTION_GET(GetAbandonAndTakenDetectionRegion, "abandonandtaken_detection", "region_info",
                  15000, false)
KXW_DETECTION_GET(GetPeopleDetectionCapability, "people_detection", "capability", 5000, true)
KXW_DETECTION_GET(GetPeopleDetection, "people_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetParkingDetectionRegion, "parking_detection", "region_info", 15000, true)
KXW_DETECTION_GET(GetRegionEntranceDetection, "regionentrance_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetRegionEntranceRegion, "regionentrance_detection", "region_info", 15000, true)
KXW_DETECTION_GET(GetRegionExitingDetection, "regionexiting_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetRegionExitingRegion, "regionexiting_detection", "region_info", 15000, true)
KXW_DETECTION_GET(GetSceneChangeDetection, "scenechange_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetUnattendedBaggageDetection, "unattendedbaggage_detection", "detection", 5000,
                  true)
KXW_DETECTION_GET(GetUnattendedBaggageRegion, "unattendedbaggage_detection", "region_info", 15000,
                  true)
KXW_DETECTION_GET(GetVehicleDetection, "vehicle_detection", "detection", 5000, true)
KXW_DETECTION_GET(GetVehicleDetectionRegion, "vehicle_detection", "region_info", 15000, true)

#undef KXW_DETECTION_GET

int KXWCOMMHLIPC::GetTamperDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Tamper is left out of the macro list because its section name goes to simpleRequest as it
    // stands, without channelSectionGet. GetSmartDetectionConfig likewise writes "tamper_det"
    // unchanged.
    return simpleRequest(KXWIPC_KIND_GET, "tamper_detection", "tamper_det", 5000, true, receiver,
                         route);
}

// The section name is fixed, so the route's channel does not alter it here; the route is only
// handed on.
int KXWCOMMHLIPC::GetTargetTrackInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "target_track", "target_track_info", 5000, true, receiver,
                         route);
}

// The long name is the module and the section is plain "capability", the same section name that
// people_detection uses.
int KXWCOMMHLIPC::GetSmartMsgPushCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "smart_msg_push_capability", "capability", 5000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetArmingSchedule(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Motion and tamper have no schedule section: nothing is asked and the answer is 0, which
    // a caller cannot tell from comm id 0 (no caller asks for those kinds).
    if (kind < 2 || kind > 19) {
        KXWCOMMUNICATION::GenCommID();
        return 0;
    }
    // The kind is between 2 and 19 at this point, so it indexes the table directly: kind 2 asks
    // intrusion_detection for its schedule.
    return channelSectionGet(kKinds[kind].module, "arming_schedule", 15000, true, receiver, route);
}

// Collects the sections of one detection kind into a single descriptor of the form "[module
// section section ". For kind 2 with its event bit set and the sound alarm wanted this gives
// "[intrusion_detection detection region_info arming_schedule notify_list sound_alarm_info ". The
// module argument of simpleRequest is null because the module stands in the text.
int KXWCOMMHLIPC::GetSmartDetectionConfig(int kind, int withSoundAlarm,
                                          const KXWEventKindMasks_s* masks,
                                          const KXWNotifyListFlags_s* flags, KXWMsgQueue* receiver,
                                          KXWIPCRoute_s route) {
    if (masks == nullptr || flags == nullptr) {
        return -1;
    }
    // A kind without a module names no section of its own: the descriptor holds at most the
    // sound alarm, and it is sent all the same.
    std::string d;
    // This test also guards the table, which has rows 0 to 19, so it must come before the first
    // use of kKinds.
    if (kind < 0 || kind > 19) {
        if (withSoundAlarm != 0) {
            d = "sound_alarm_info ";
        }
        return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
    }
    // The three masks are merged here, while GetNotifyLists looks at the first two and
    // GetMsgPushPlanAndNotifyLists at the third alone.
    const uint64_t all = masks->masks[0] | masks->masks[1] | masks->masks[2];
    // Either source is enough to ask for the notify list: the event bit or the notify flag. For
    // kind 14 these are bit 0x2000 and flag 17.
    const bool selected =
        (all & kKinds[kind].bit) != 0 || flags->flags[kKinds[kind].notifyIndex] != 0;
    d = std::string("[") + kKinds[kind].module + " ";
    // Motion needs a branch of its own because two of its section names depend on the channel and
    // because it also asks for the device information.
    if (kind == 0) {
        char det[KXWIPC_SECTION_NAME_SIZE];
        char notify[KXWIPC_SECTION_NAME_SIZE];
        // Both names are built before the text is extended, and a failure of either gives up the
        // whole request.
        if (MakeChannelSectionName(det, "motion_det", route.iChannel, route.iViaRecorder) != 0 ||
            MakeChannelSectionName(notify, "motion_notif_list", route.iChannel,
                                   route.iViaRecorder) != 0) {
            return -1;
        }
        d += std::string(det) + " region_info ";
        if (selected) {
            d += std::string(notify) + " ";
        }
        if (withSoundAlarm != 0) {
            d += "sound_alarm_info ";
        }
        // A new "[" begins another module, so this part has to come last; a section appended after
        // it would be read as belonging to device_info.
        d += "[device_info info ";
    } else {
        // The sections asked for depend on the kind: defocus and audio exception have just
        // "detection", scene change, face and cry add the schedule, and the remaining kinds also
        // ask for their regions.
        if (kind == 1) {
            d += "tamper_det ";
        } else if (kind == 14 || kind == 16) {
            d += "detection ";
        } else if (kind == 15 || kind == 17 || kind == 19) {
            d += "detection arming_schedule ";
        } else {
            d += "detection region_info arming_schedule ";
        }
        if (selected) {
            // Motion does not reach this line, so the result is the tamper name for kind 1 and the
            // shared name for the others.
            d += std::string(notifySection(kind)) + " ";
        }
        if (withSoundAlarm != 0) {
            d += "sound_alarm_info ";
        }
    }
    return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
}

// Asks for the notify lists of several kinds in one request. With the first two masks merging to
// 0x3 and no sound alarm the text is "[motion_detection motion_notif_list [tamper_detection
// tamper_notif_list ". The motion name is used as it stands here, without the channel-dependent
// form of GetSmartDetectionConfig.
int KXWCOMMHLIPC::GetNotifyLists(int withSoundAlarm, const KXWEventKindMasks_s* masks,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (masks == nullptr) {
        return -1;
    }
    const uint64_t m = masks->masks[0] | masks->masks[1];
    std::string d;
    // Every kind but cry, in kind order.
    for (int kind = 0; kind < 19; ++kind) {
        // The order follows the table rows and not the bit values: people, bit 0x20000, is row 3
        // and precedes line crossing, bit 0x4, in row 4.
        if ((m & kKinds[kind].bit) == 0) {
            continue;
        }
        d += std::string("[") + kKinds[kind].module + " " + notifySection(kind) + " ";
        // The sound alarm is repeated for each selected module, since a section belongs to the
        // module opened before it.
        if (withSoundAlarm != 0) {
            d += "sound_alarm_info ";
        }
    }
    // Without a kind the descriptor stays empty and is sent all the same.
    return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
}

// Starts from the push plan and adds the notify lists of the selected kinds. Both pointers may be
// null, which simply selects nothing from that source, so the request holds at least the plan. The
// plain plan names channel 1 whatever the route says.
int KXWCOMMHLIPC::GetMsgPushPlanAndNotifyLists(int aiPlan, const KXWNotifyListFlags_s* flags,
                                               const KXWEventKindMasks_s* masks,
                                               KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    std::string d = aiPlan != 0 ? "[msg_push_plan ai_plan_capability ai_plan "
                                : "[msg_push_plan chn1_msg_push_plan ";
    // Only the third mask counts here; bits in the first two do not select a kind.
    const uint64_t third = masks != nullptr ? masks->masks[2] : 0;
    // Walks the kinds by rising notify index, which departs from the row order after 13: face, row
    // 17 with index 14, comes before scene change, row 15 with index 16.
    for (int kind : kNotifyOrder) {
        const bool flagged = flags != nullptr && flags->flags[kKinds[kind].notifyIndex] != 0;
        if (flagged || (third & kKinds[kind].bit) != 0) {
            d += std::string("[") + kKinds[kind].module + " " + notifySection(kind) + " ";
        }
    }
    return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
}

// The two switches are independent. With both at 0 the text is just "[msg_alarm_plan " and is
// still sent.
int KXWCOMMHLIPC::GetMsgAlarmPlanSchedules(int sound, int light, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    std::string d = "[msg_alarm_plan ";
    if (sound != 0) {
        d += "arming_schedule_sound ";
    }
    if (light != 0) {
        d += "arming_schedule_light ";
    }
    return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
}

// ---- passenger flow ----

int KXWCOMMHLIPC::GetPassengerFlowInfo(const int* indexes, int count, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route) {
    // A negative count is not refused: it names no channel and the empty descriptor is sent.
    if (indexes == nullptr || count == 0 || count > 20) {
        return -1;
    }
    // The buffer is cleared first so that it already holds an empty text when a negative count
    // adds no section.
    char d[KXWIPC_DESCRIPTOR_AREA] = {};
    // The pattern ends in a blank because the sections are written one after another and need a
    // separator. A failure to append gives up the request with -1.
    if (AppendChannelSections(d, sizeof(d), indexes, count, "chn%d_passenger_flow_info ") != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "passenger_flow", d, 5000, true, receiver, route);
}

// The channel and accuracy are stored as numbers, but the two times as decimal text. The times are
// plain ints here, unlike the 64-bit times of the people gallery queries.
int KXWCOMMHLIPC::GetPassengerFlow(int channel, int accuracy, int startTime, int endTime,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "passenger_flow";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, channel, "channel", "get_flow", module);
    r |= comm->SetIntValueInGroup(id, accuracy, "accuracy", "get_flow", module);
    r |= comm->SetStringValueInGroup(id, std::to_string(startTime).c_str(), "start_time",
                                     "get_flow", module);
    r |= comm->SetStringValueInGroup(id, std::to_string(endTime).c_str(), "end_time", "get_flow",
                                     module);
    return finishRequest(r, KXWIPC_KIND_DO, "get_flow ( channel accuracy start_time end_time )",
                         15000, module, receiver, id, route);
}

// ---- people gallery ----

namespace {

// The optional query values: a start index of 0 or more, a maximum above 0, times above 0.
int setPeopleQuery(KXWCOMMUNICATION* comm, int id, const char* group, const char* startKey,
                   const char* endKey, int64_t start, int64_t end, int startIndex, int maximum) {
    const char* module = "people_gallery";
    int r = 0;
    // An index of 0 is a valid start and is sent; only a negative one means that it was not given.
    // The other three values treat 0 as not given.
    if (startIndex >= 0) {
        r |= comm->SetIntValueInGroup(id, startIndex, "start_index", group, module);
    }
    if (maximum > 0) {
        r |= comm->SetIntValueInGroup(id, maximum, "max_num", group, module);
    }
    // The caller supplies the key, since some commands call the limits dates and others times. It
    // must match the name in that caller's descriptor.
    if (start > 0) {
        r |=
            comm->SetStringValueInGroup(id, std::to_string(start).c_str(), startKey, group, module);
    }
    if (end > 0) {
        r |= comm->SetStringValueInGroup(id, std::to_string(end).c_str(), endKey, group, module);
    }
    // Stays 0 when no value was given, so a query without limits goes ahead. The descriptor still
    // lists the names of values that were left out.
    return r;
}

}  // namespace

int KXWCOMMHLIPC::GetPeopleAttrCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "people_gallery", "people_attr_capability", 15000, true,
                         receiver, route);
}

// The module and its section have the same name here; the two arguments are not a slip.
int KXWCOMMHLIPC::GetPeopleGallery(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "people_gallery", "people_gallery", 15000, true, receiver,
                         route);
}

// The command comes first and the module second, the reverse of the simpleRequest calls above.
int KXWCOMMHLIPC::GetPeopleLatestDay(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("get_latest_day", "people_gallery", 5000, receiver, route);
}

// A start of 0, an end of 1700000000, an index of 0 and a maximum of 50 store end_date,
// start_index and max_num, but no start_date.
int KXWCOMMHLIPC::GetDateByPeopleDetected(int64_t startDate, int64_t endDate, int startIndex,
                                          int maximum, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setPeopleQuery(comm, id, "get_date_by_people_detected", "start_date", "end_date",
                                 startDate, endDate, startIndex, maximum);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "get_date_by_people_detected ( start_date end_date start_index max_num )",
                         15000, "people_gallery", receiver, id, route);
}

// The people id is mandatory and refused when null, while the limits stay optional through
// setPeopleQuery.
int KXWCOMMHLIPC::GetDateByPeopleId(int64_t startDate, int64_t endDate, const char* peopleId,
                                    int startIndex, int maximum, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || peopleId == nullptr) {
        return -1;
    }
    const char* group = "get_date_by_people_id";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, peopleId, "people_id", group, "people_gallery");
    // Runs even if the people id was refused; the OR keeps that refusal in r for finishRequest.
    r |= setPeopleQuery(comm, id, group, "start_date", "end_date", startDate, endDate, startIndex,
                        maximum);
    return finishRequest(
        r, KXWIPC_KIND_DO,
        "get_date_by_people_id ( start_date end_date people_id start_index max_num )", 15000,
        "people_gallery", receiver, id, route);
}

// Differs from GetDateByPeopleId in the command and in its limits, which are keyed as times and
// not as dates.
int KXWCOMMHLIPC::GetPeopleById(int64_t startTime, int64_t endTime, const char* peopleId,
                                int startIndex, int maximum, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || peopleId == nullptr) {
        return -1;
    }
    const char* group = "get_people_by_id";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, peopleId, "people_id", group, "people_gallery");
    r |= setPeopleQuery(comm, id, group, "start_time", "end_time", startTime, endTime, startIndex,
                        maximum);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "get_people_by_id ( start_time end_time people_id start_index max_num )",
                         15000, "people_gallery", receiver, id, route);
}

// Combines the optional limits with an optional filter. A null filter leaves the attribute values
// unset, though the descriptor still names them.
int KXWCOMMHLIPC::GetPeopleListByAttr(const KXWPeopleAttrFilter_s* filter, int64_t startTime,
                                      int64_t endTime, int startIndex, int maximum,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "people_gallery";
    const char* group = "get_people_list_by_attr";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = setPeopleQuery(comm, id, group, "start_time", "end_time", startTime, endTime,
                           startIndex, maximum);
    if (filter != nullptr) {
        // Pairs each attribute list with its count, its capacity and its key so that one loop
        // handles them all. The capacities are written out by hand and must follow the array sizes
        // in the filter record.
        const struct {
            const int32_t* values;
            int32_t count;
            int32_t capacity;
            const char* key;
        } lists[] = {
            {filter->gender, filter->gender_count, 2, "gender"},
            {filter->hair_length, filter->hair_length_count, 2, "hair_length"},
            {filter->upper_cloth_color, filter->upper_cloth_color_count, 10, "upper_cloth_color"},
            {filter->lower_cloth_color, filter->lower_cloth_color_count, 10, "lower_cloth_color"},
            {filter->sleeve_length, filter->sleeve_length_count, 2, "sleeve_length"},
            {filter->upper_cloth_type, filter->upper_cloth_type_count, 3, "upper_cloth_type"},
            {filter->lower_cloth_type, filter->lower_cloth_type_count, 6, "lower_cloth_type"},
        };
        for (const auto& list : lists) {
            // A count past its list would read outside the record.
            if (list.count > list.capacity) {
                // This return bypasses finishRequest, so the limits and any lists already stored
                // under the id have to be dropped here, or they would stay in the store.
                dropRequestValues(comm, id);
                return -1;
            }
            // A count of 0 or less stores nothing for that attribute. The loop does not stop at a
            // refused value; the refusal is kept in r.
            for (int i = 0; i < list.count; ++i) {
                r |= comm->SetIntValueAt(id, list.values[i], i, list.key, group, module);
            }
        }
        // The accessory is a single number and not a list, and 0 or less leaves it out of the
        // query.
        if (filter->accessory > 0) {
            r |= comm->SetIntValueInGroup(id, filter->accessory, "accessory", group, module);
        }
    }
    return finishRequest(r, KXWIPC_KIND_DO,
                         "get_people_list_by_attr ( start_time end_time start_index max_num "
                         "gender hair_length upper_cloth_color lower_cloth_color sleeve_length "
                         "upper_cloth_type lower_cloth_type accessory )",
                         15000, module, receiver, id, route);
}

// The array may be null only when count is 0 or less; the command is then handed over without ids.
int KXWCOMMHLIPC::MergeVideoListById(const char* const* peopleIds, int count, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (peopleIds == nullptr && count > 0)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        r |= comm->SetStringValueAt(id, peopleIds[i], i, "people_id", "merge_video_list_by_id",
                                    "people_gallery");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "merge_video_list_by_id ( people_id )", 5000,
                         "people_gallery", receiver, id, route);
}
