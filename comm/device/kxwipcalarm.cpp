// Request builders of alarms and pushes: the manual alarm, the alarm switch and plans, the push
// switches and plans of a list of channels, the AI push plan, multi-sensor linkage, heat map
// and the event and media lists.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

// Sets action in the group manual_msg_alarm of the module msg_alarm, then hands the setter's
// result to finishRequest with a descriptor that names the same group and key. The builders below
// that carry parameters work alike: draw one id, set every value under it, OR the results and pass
// both on, so a single non-zero result stays visible to finishRequest. Builders that only name
// sections go through simpleRequest instead.
int KXWCOMMHLIPC::ManualMsgAlarm(int action, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The schema's words are "start" and "stop": any other action is refused by the setter.
    const int r = comm->SetIntValueInGroup(id, action, "action", "manual_msg_alarm", "msg_alarm");
    return finishRequest(r, KXWIPC_KIND_DO, "manual_msg_alarm ( action )", 5000, "msg_alarm",
                         receiver, id, route);
}

// Asks by the channel 1 name and hands the route to simpleRequest. OnGetMsgAlarmInfo derives the
// section it reads from the same generic name, so a change of this text must be made there too.
int KXWCOMMHLIPC::GetMsgAlarmInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "msg_alarm", "chn1_msg_alarm_info", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetMsgAlarmPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Unlike in GetMsgAlarmInfo, the channel's section name is made here from two route fields,
    // and the flag handed to simpleRequest is false instead of true. A name that can't be made
    // ends in -1 before anything is requested.
    char section[KXWIPC_SECTION_NAME_SIZE];
    if (MakeChannelSectionName(section, "chn1_msg_alarm_plan", route.iChannel,
                               route.iViaRecorder) != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "msg_alarm_plan", section, 5000, false, receiver, route);
}

namespace {

// One push section per channel index: the device's own for -1 (mode 1), channel v + 1 (modes 0
// and 1, mode 0 folding the device and channel 1 together), channel 1 for any other mode.
std::string pushSections(int mode, const int* indexes, int count, const char* kind) {
    std::string d;
    // Each section is followed by a space, the last one too, and duplicates are kept: mode 0 with
    // the indexes -1 and 0 names chn1 twice. Mode 1 with -1, 0 and 2 and the kind msg_push_info
    // gives "device_msg_push_info chn1_msg_push_info chn3_msg_push_info ".
    for (int i = 0; i < count; ++i) {
        const int v = indexes[i];
        int channel = 1;
        if (mode == 1 && v == -1) {
            d += std::string("device_") + kind + " ";
            continue;
        }
        // Index 0 gives v + 1 = 1, which is the default already, so only indexes from 1 up need
        // the assignment. An index below -1 stays on channel 1 as well.
        if ((mode == 1 || mode == 0) && v + 1 >= 2) {
            channel = v + 1;
        }
        d += "chn" + std::to_string(channel) + "_" + kind + " ";
    }
    return d;
}

// The low 32 bits of a time as a signed decimal: the device reads a 32-bit long.
std::string low32Text(int64_t value) {
    // 2147483647 stays as it is, while 2147483648 becomes -2147483648 and 4294967296 becomes 0.
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

}  // namespace

// mode and indexes must agree with the deviceType and indexes given later to OnGetMsgPushInfo,
// since each side works out the section names from them separately.
int KXWCOMMHLIPC::GetMsgPushInfo(int mode, const int* indexes, int count, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // Without a channel the descriptor is empty and is sent all the same.
    if (indexes == nullptr && count > 0) {
        return -1;
    }
    const std::string d = pushSections(mode, indexes, count, "msg_push_info");
    return simpleRequest(KXWIPC_KIND_GET, "msg_push", d.c_str(), 5000, true, receiver,
                         channelListRoute(route));
}

int KXWCOMMHLIPC::GetMsgPushPlan(int mode, const int* indexes, int count, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // A null list is accepted only with a count of 0 or less, where the loop of pushSections
    // doesn't touch it.
    if (indexes == nullptr && count > 0) {
        return -1;
    }
    const std::string d = pushSections(mode, indexes, count, "msg_push_plan");
    return simpleRequest(KXWIPC_KIND_GET, "msg_push_plan", d.c_str(), 5000, true, receiver,
                         channelListRoute(route));
}

int KXWCOMMHLIPC::GetAiPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "msg_push_plan", "ai_plan", 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetAiPlanCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "msg_push_plan", "ai_plan_capability", 15000, true,
                         receiver, route);
}

// Bit 0 of which asks for the closeup linkage and bit 1 for the stitching linkage: 1 and 2 ask for
// one, 3 for both. Higher bits are ignored, so 4 names nothing and returns -1.
// OnGetMultiSensorLinkage reads one section per call, so the reply to 3 takes two calls.
int KXWCOMMHLIPC::GetMultiSensorLinkage(uint32_t which, KXWMsgQueue* receiver,
                                        KXWIPCRoute_s route) {
    const bool closeup = (which & 1u) != 0;
    const bool stitching = (which & 2u) != 0;
    const char* d = nullptr;
    if (closeup && stitching) {
        d = "panorama_closeup_linkage panorama_stitching_linkage";
    } else if (closeup) {
        d = "panorama_closeup_linkage";
    } else if (stitching) {
        d = "panorama_stitching_linkage";
    } else {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "multi_sensor_linkage", d, 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetHeatmap(int channel, int64_t startTime, int64_t endTime, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "heatmap";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, channel, "channel", "get_heatmap", module);
    r |= comm->SetStringValueInGroup(id, low32Text(startTime).c_str(), "start_time", "get_heatmap",
                                     module);
    r |= comm->SetStringValueInGroup(id, low32Text(endTime).c_str(), "end_time", "get_heatmap",
                                     module);
    return finishRequest(r, KXWIPC_KIND_DO, "get_heatmap ( channel start_time end_time )", 15000,
                         module, receiver, id, route);
}

int KXWCOMMHLIPC::GetHeatmapInfo(const int* indexes, int count, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // A negative count is not refused: it names no channel and the empty descriptor is sent.
    if (indexes == nullptr || count == 0 || count > 20) {
        return -1;
    }
    // Collects the section names of up to 20 channels, the limit checked above.
    // AppendChannelSections is told the size, and a non-zero result from it ends the call before a
    // request is made.
    char d[KXWIPC_DESCRIPTOR_AREA] = {};
    if (AppendChannelSections(d, sizeof(d), indexes, count, "chn%d_heatmap_info ") != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "heatmap", d, 5000, true, receiver, route);
}

int KXWCOMMHLIPC::GetEventList(const char* clientId, int64_t startTime, int64_t endTime,
                               const int* channels, int channelCount, int startIndex, int maximum,
                               uint64_t timestamp, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                               int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    // These checks stand before GenCommID, so a refused call sets no value under any id.
    if (comm == nullptr || channels == nullptr || channelCount <= 0 || clientId == nullptr ||
        maximum <= 0) {
        return -1;
    }
    const char* module = "playback";
    const char* group = "get_event_list";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, clientId, "client_id", group, module);
    // The device takes the times as 32-bit values.
    r |= comm->SetIntValueInGroup(id, static_cast<int32_t>(static_cast<uint32_t>(startTime)),
                                  "start_time", group, module);
    r |= comm->SetIntValueInGroup(id, static_cast<int32_t>(static_cast<uint32_t>(endTime)),
                                  "end_time", group, module);
    // Each channel becomes one element of the key channel, at its place in the caller's list. The
    // number is passed on as given, without the + 1 that pushSections applies.
    for (int i = 0; i < channelCount; ++i) {
        r |= comm->SetIntValueAt(id, channels[i], i, "channel", group, module);
    }
    r |= comm->SetIntValueInGroup(id, startIndex, "start_index", group, module);
    r |= comm->SetIntValueInGroup(id, maximum, "max_num", group, module);
    // The timestamp goes as decimal text with all its 64 bits, whereas the two times above are cut
    // to 32.
    r |= comm->SetStringValueInGroup(id, std::to_string(timestamp).c_str(), "timestamp", group,
                                     module);
    return finishRequest(
        r, KXWIPC_KIND_DO,
        "get_event_list ( client_id start_time end_time channel start_index max_num timestamp )",
        5000, module, receiver, id, route, outCommId);
}

int KXWCOMMHLIPC::GetEvents(const char* eventId, int maximum, int backward, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "event_push";
    const int id = KXWCOMMUNICATION::GenCommID();
    // A null event id is replaced by empty text, so the setter doesn't get a null pointer.
    int r = comm->SetStringValueInGroup(id, eventId != nullptr ? eventId : "", "event_id",
                                        "get_events", module);
    r |= comm->SetIntValueInGroup(id, maximum, "max_event_cnt", "get_events", module);
    r |= comm->SetIntValueInGroup(id, backward, "back_ward", "get_events", module);
    return finishRequest(r, KXWIPC_KIND_DO, "get_events ( event_id max_event_cnt back_ward )", 5000,
                         module, receiver, id, route);
}

int KXWCOMMHLIPC::GetMediaList(int userId, int64_t startTime, int64_t endTime, int startIndex,
                               int maximum, const int* channels, int channelCount,
                               const int* eventTypes, int eventTypeCount, const int* mediaTypes,
                               int mediaTypeCount, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "media";
    const char* group = "get_media_list";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, userId, "user_id", group, module);
    // Both times go as full 64-bit decimal text here, not cut as in GetHeatmap and GetEventList:
    // 4294967296 is sent as such and not as 0.
    r |= comm->SetStringValueInGroup(id, std::to_string(startTime).c_str(), "start_time", group,
                                     module);
    r |=
        comm->SetStringValueInGroup(id, std::to_string(endTime).c_str(), "end_time", group, module);
    r |= comm->SetIntValueInGroup(id, startIndex, "start_index", group, module);
    r |= comm->SetIntValueInGroup(id, maximum, "max_num", group, module);
    const struct {
        const int* values;
        int count;
        const char* key;
    } lists[] = {{channels, channelCount, "channel"},
                 {eventTypes, eventTypeCount, "event_type"},
                 {mediaTypes, mediaTypeCount, "media_type"}};
    for (const auto& list : lists) {
        // A null list, or one with a count of 0 or less, writes no element, yet its key still
        // stands in the descriptor below. The index starts at 0 again for each list, as each has
        // its own key.
        for (int i = 0; list.values != nullptr && i < list.count; ++i) {
            r |= comm->SetIntValueAt(id, list.values[i], i, list.key, group, module);
        }
    }
    return finishRequest(r, KXWIPC_KIND_DO,
                         "get_media_list ( user_id start_time end_time start_index max_num "
                         "channel event_type media_type )",
                         15000, module, receiver, id, route);
}
