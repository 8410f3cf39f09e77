// Request builders of a camera's counters, galleries and cellular data: the heat map switches and
// passenger-flow lines of listed channels, the video message switch, the LTE data switches and
// access point, face comparison, the face gallery switches and comments, the face groups' alarm
// outputs and the people gallery switch.

#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

constexpr int kTimeout = 15000;
// The most channels one heat map or passenger-flow request names.
constexpr int kHeatmapChannels = 20;
constexpr int kPassengerFlowChannels = 7;

// The section of channel index k ("chn%d_…" of k + 1, so a negative index names the undeclared
// "chn0_…" and its store fails), under the name the route gives it on the wire: a channel
// addressed directly is renamed by SendRequest, and the values must follow the descriptor.
std::string listedSection(const char* format, int index, const KXWIPCRoute_s& route) {
    char name[KXWIPC_SECTION_NAME_SIZE] = {};
    std::snprintf(name, sizeof(name), format, index + 1);
    char routed[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(routed, name, route.iChannel, route.iViaRecorder) !=
        0) {
        return name;
    }
    return routed;
}

const char* const kLteSwitches[] = {"data_switch", "con_reboot",   "debuger",
                                    "apn_enable",  "data_roaming", "nat_switch"};

// The six data switches, without "internet_wired_enable", which these requests never send.
int storeLteSwitches(KXWCOMMUNICATION* comm, int id, const KXWLteDataInfo_s& info) {
    const int32_t values[] = {info.data_switch, info.con_reboot,   info.debuger,
                              info.apn_enable,  info.data_roaming, info.nat_switch};
    int r = 0;
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        r |= comm->SetIntValueInGroup(id, values[i], kLteSwitches[i], "info_data", "lte_manager");
    }
    return r;
}

constexpr const char* kLteDataDescriptor =
    "info_data ( data_switch con_reboot debuger apn_enable data_roaming nat_switch )";

}  // namespace

// ---- heat map, passenger flow, video message ----

int KXWCOMMHLIPC::SetHeatmapEnabled(const int* enabled, const int* indexes, int count,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (enabled == nullptr || indexes == nullptr || count <= 0 || count > kHeatmapChannels) {
        return -1;
    }
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = listedSection("chn%d_heatmap_info", indexes[i], route);
        r |= comm->SetIntValueInGroup(id, enabled[i], "enabled", section.c_str(), "heatmap");
    }
    char d[KXWIPC_DESCRIPTOR_AREA] = {};
    if (r >= 0 &&
        BuildChannelSectionList(d, sizeof(d), indexes, count, "chn%d_heatmap_info ") != 0) {
        r = -1;
    }
    return finishRequest(r, KXWIPC_KIND_SET, d, kTimeout, "heatmap", receiver, id, route);
}

int KXWCOMMHLIPC::SetPassengerFlowInfo(const KXWPassengerFlowInfo_s* infos, const int* indexes,
                                       int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (infos == nullptr || indexes == nullptr || count <= 0 || count > kPassengerFlowChannels) {
        return -1;
    }
    const char* m = "passenger_flow";
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = listedSection("chn%d_passenger_flow_info", indexes[i], route);
        const char* s = section.c_str();
        const KXWPassengerFlowInfo_s& info = infos[i];
        r |= comm->SetIntValueInGroup(id, info.enabled, "enabled", s, m);
        r |= comm->SetIntValueInGroup(id, info.osd_enabled, "osd_enabled", s, m);
        r |= comm->SetIntValueInGroup(id, info.end_point_x, "end_point_x", s, m);
        r |= comm->SetIntValueInGroup(id, info.end_point_y, "end_point_y", s, m);
        r |= comm->SetIntValueInGroup(id, info.start_point_x, "start_point_x", s, m);
        r |= comm->SetIntValueInGroup(id, info.start_point_y, "start_point_y", s, m);
    }
    char d[KXWIPC_DESCRIPTOR_AREA] = {};
    if (r >= 0 &&
        BuildChannelSectionList(d, sizeof(d), indexes, count, "chn%d_passenger_flow_info ") != 0) {
        r = -1;
    }
    return finishRequest(r, KXWIPC_KIND_SET, d, kTimeout, m, receiver, id, route);
}

int KXWCOMMHLIPC::SetVideoMessage(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return setModuleInt(enabled, "enabled", "video_message", receiver, route);
}

// ---- LTE data ----

int KXWCOMMHLIPC::SetLteDataInfo(const KXWLteDataInfo_s* info, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (info == nullptr) {
        return -1;
    }
    return finishRequest(storeLteSwitches(comm, id, *info), KXWIPC_KIND_SET, kLteDataDescriptor,
                         kTimeout, "lte_manager", receiver, id, route);
}

int KXWCOMMHLIPC::SetLteApnAndData(const KXWLteApn_s* apn, const KXWLteDataInfo_s* info,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (apn == nullptr || info == nullptr) {
        return -1;
    }
    const char* m = "lte_manager";
    // The password is a masked entry of the schema: value log lines show it as "***".
    int r = comm->SetStringValueInGroup(id, apn->apn, "apn", "apn", m);
    r |= comm->SetIntValueInGroup(id, apn->authentication, "authentication", "apn", m);
    r |= comm->SetStringValueInGroup(id, apn->username, "username", "apn", m);
    r |= comm->SetStringValueInGroup(id, apn->password, "password", "apn", m);
    r |= storeLteSwitches(comm, id, *info);
    const std::string d =
        std::string("apn ( apn authentication username password ) ") + kLteDataDescriptor;
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, m, receiver, id, route);
}

// ---- face comparison and face gallery ----

int KXWCOMMHLIPC::SetFaceComparisonEnabled(int enabled, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    return setModuleInt(enabled, "enabled", "face_comparison", receiver, route);
}

int KXWCOMMHLIPC::SetFaceComparisonMode(int mode, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return setModuleInt(mode, "mode", "face_comparison", receiver, route);
}

int KXWCOMMHLIPC::SetFaceAlarmSource(int source, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return setModuleInt(source, "alarm_source", "face_comparison", receiver, route);
}

int KXWCOMMHLIPC::SetFaceGalleryEnabled(int cloud, int value, KXWMsgQueue* receiver,
                                        KXWIPCRoute_s route) {
    return setModuleInt(value, cloud != 0 ? "cloud_enabled" : "enabled", "face_gallery", receiver,
                        route);
}

int KXWCOMMHLIPC::SetFamilyFaceComment(uint32_t faceNumber, const char* comment,
                                       KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comment == nullptr) {
        return -1;
    }
    // Faces the schema does not number (0, above 100) name no section: the store refuses them.
    const std::string section = "family_face_" + std::to_string(faceNumber);
    const int r =
        comm->SetStringValueInGroup(id, comment, "comment", section.c_str(), "face_gallery");
    const std::string d = section + " ( comment )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, "face_gallery", receiver, id,
                         route);
}

int KXWCOMMHLIPC::SetStrangerComment(int strangerFaceId, const char* comment, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comment == nullptr) {
        return -1;
    }
    const char* s = "set_strange_comment";
    int r = comm->SetIntValueInGroup(id, strangerFaceId, "stranger_face_id", s, "face_gallery");
    r |= comm->SetStringValueInGroup(id, comment, "comment", s, "face_gallery");
    return finishRequest(r, KXWIPC_KIND_DO, "set_strange_comment ( stranger_face_id comment )",
                         kTimeout, "face_gallery", receiver, id, route);
}

int KXWCOMMHLIPC::SetFaceGroupAlarm(int white, int setSound, int setLight, int sound, int light,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* s = white != 0 ? "group_info_white" : "group_info_black_0";
    // Both keys are named whichever was stored; a key without a value stays out of the request.
    // The request always goes: a value the schema refuses is simply not part of it.
    if (setSound != 0) {
        comm->SetIntValueInGroup(id, sound, "sound_alarm_enabled", s, "face_group");
    }
    if (setLight != 0) {
        comm->SetIntValueInGroup(id, light, "light_alarm_enabled", s, "face_group");
    }
    const std::string d = std::string(s) + " ( sound_alarm_enabled light_alarm_enabled )";
    return finishRequest(0, KXWIPC_KIND_SET, d.c_str(), kTimeout, "face_group", receiver, id,
                         route);
}

int KXWCOMMHLIPC::SetPeopleGalleryEnabled(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return setModuleInt(enabled, "enabled", "people_gallery", receiver, route);
}

int KXWCOMMHLIPC::setModuleInt(int value, const char* key, const char* module,
                               KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, value, key, module, module);
    const std::string d = std::string(module) + " ( " + key + " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, module, receiver, id, route);
}
