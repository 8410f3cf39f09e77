// Gets of several modules in one request, chosen from the device's capabilities: each module
// after an opening bracket with its sections, sent with no module so that SendRequest names
// every section for the route's channel. A read that would name nothing is refused (-1) before
// a comm id is taken.

#include <string>
#include <utility>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Two waiting times, both handed to SendRequest: GetStorageInfo and GetUsrDefAudio use the short
// one, the other reads the long one.
constexpr int kTimeout = 15000;
constexpr int kQuick = 5000;

// The name of a per-channel section for the route, followed by a blank.
std::string channelSection(const char* name, const KXWIPCRoute_s& route) {
    // Left uninitialised on purpose of use: it is read only after MakeChannelSectionName has
    // returned 0.
    char out[KXWIPC_SECTION_NAME_SIZE];
    if (KXWCOMMHLIPC::MakeChannelSectionName(out, name, route.iChannel, route.iViaRecorder) != 0) {
        return std::string(name) + " ";
    }
    // The pieces of a descriptor are simply strung together, so each must end in a blank or the
    // next section or bracket would run into it.
    return std::string(out) + " ";
}

}  // namespace

// Every read ends here: a descriptor of at most the descriptor area, no module, kind get.
static int sendModules(KXWCOMMHLIPC* self, const std::string& descriptor, int timeout,
                       KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    // The longest text allowed is one character short of the area, which leaves room for the NUL.
    // The empty case is how callers whose flags are all zero get their -1, so they need no test of
    // their own.
    if (descriptor.empty() || descriptor.size() >= KXWIPC_DESCRIPTOR_AREA) {
        return -1;
    }
    // The id is generated within this call's arguments, after the checks above. The three null and
    // zero pairs at the end mean that the request carries no further data.
    return self->SendRequest(KXWIPC_KIND_GET, descriptor.c_str(), timeout, nullptr, receiver,
                             KXWCOMMUNICATION::GenCommID(), route, nullptr, nullptr, 0, nullptr, 0,
                             nullptr);
}

int KXWCOMMHLIPC::GetDetectionSummary(int, const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    // The unnamed first argument has no effect. The device's basic info is asked for in every
    // case, so the descriptor is never empty, even when the spec has none of the capabilities.
    if (spec == nullptr) {
        return -1;
    }
    std::string d = "[device_info basic_info ";
    if (spec->motion_detection != 0) {
        // Motion detection is the one module here whose section depends on the route; the others
        // use a fixed name.
        d += "[motion_detection " + channelSection("motion_det", route);
    }
    if (spec->tamper_detection != 0) {
        d += "[tamper_detection tamper_det ";
    }
    if (spec->smart_msg_push_capability != 0) {
        d += "[smart_msg_push_capability capability ";
    }
    if (spec->linkage_capability != 0) {
        d += "[linkage_capability capability ";
    }
    if (spec->target_track != 0) {
        d += "[target_track target_track_info ";
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetLedAudioImageConfig(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    if (spec == nullptr) {
        return -1;
    }
    std::string d;
    if (spec->led != 0) {
        d += "[led config ";
    }
    // Bit 1 of audio stands for the speaker and bit 2 for the microphone: 3 gives "[audio_config
    // microphone speaker ", 2 only the microphone. The outer test keeps the module from being
    // opened with no section after it.
    if ((spec->audio & 3) != 0) {
        d += "[audio_config ";
        if ((spec->audio & 2) != 0) {
            d += "microphone ";
        }
        if ((spec->audio & 1) != 0) {
            d += "speaker ";
        }
    }
    // A channel above 0 reached through a recorder gets no image sections. If it has no led and
    // neither audio bit either, the descriptor stays empty and sendModules refuses it.
    if (!(route.iViaRecorder == 1 && route.iChannel > 0)) {
        d += "[image " + channelSection("switch", route) + "common ";
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetGreeterConfig(int presetFromLibrary, const int32_t* channels, int count,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The channels come from the caller's list, not from the route, and at most 20 are taken.
    if (channels == nullptr || count == 0 || count > 20) {
        return -1;
    }
    char area[KXWIPC_DESCRIPTOR_AREA] = "[greeter ";
    for (const char* format : {"chn%d_greeter_ctrl ", "chn%d_greeter_mute ", "chn%d_greeter_audio ",
                               "chn%d_greeter_line ", "chn%d_greeter_plan "}) {
        // Each pass adds one kind of section for the listed channels behind what is already in the
        // area, so the area must start as a terminated text. When a pass fails, the whole read is
        // given up instead of asking for part of the channels.
        if (AppendChannelSections(area, sizeof area, channels, count, format) != 0) {
            return -1;
        }
    }
    std::string d = area;
    // Only the first choice opens a new module. "greeter_dev_pre" has no bracket, so it belongs to
    // the greeter module still open, and nothing with a bracket may be added before it. The string
    // can grow past the area's size without harm, since sendModules checks the length.
    d += presetFromLibrary != 0 ? "[audio_lib audio_lib_dev_pre " : "greeter_dev_pre ";
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetDeviceOverview(int display, int storage, int network, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    std::string d = "[device_info basic_info ";
    if (storage != 0) {
        d += "[harddisk_manage hd_info harddisk pack_config ";
    }
    if (network != 0) {
        d += "[network wan_status ";
    }
    // One flag brings in three modules: the display, the voice control and the ringtone.
    if (display != 0) {
        d += "[display screen smart_awake screensaver polling [voice_control info "
             "[ringtone info ringtone_item ";
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetDeviceSettingsSummary(int pushAndNetwork, const KXWModuleSpec_s* spec,
                                           int hardDisk, int passengerFlow, int heatmap,
                                           int greeter, int, int faceComparison, int sensorLinkage,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The int without a name after greeter is ignored. Optional modules come from two sources, the
    // capabilities in spec and the caller's own flags, and a module is left out when its condition
    // fails.
    if (spec == nullptr) {
        return -1;
    }
    std::string d = "[device_info basic_info ";
    if (spec->local_storage != 0) {
        // hardDisk only chooses between the two storage modules; without local_storage neither is
        // asked for.
        d += hardDisk != 0 ? "[harddisk_manage hd_info harddisk " : "[sd_manage sd_info sd ";
    }
    if (spec->wireless_hotspot != 0) {
        d += "[wlan default_ap ";
    }
    // Needs both the capability and the caller's wish, while the network part further down needs
    // only the wish.
    if (spec->msg_push != 0 && pushAndNetwork != 0) {
        d += "[msg_push chn1_msg_push_info [msg_push_plan chn1_msg_push_plan ";
    }
    // Any one of the three signs of an alarm is enough. Of msg_alarm_types only bit 2 counts: 3
    // passes this test, 1 alone doesn't.
    if (spec->msg_alarm != 0 || (spec->msg_alarm_types & 2) != 0 ||
        spec->msg_alarm_separate_types > 0) {
        d += "[msg_alarm chn1_msg_alarm_info ";
    }
    if (pushAndNetwork != 0) {
        d += "[network wan_status ";
    }
    if (spec->smart_msg_push_capability != 0) {
        d += "[smart_msg_push_capability capability ";
    }
    if (spec->linkage_capability != 0) {
        d += "[linkage_capability capability ";
    }
    if (spec->motion_detection != 0) {
        d += "[motion_detection " + channelSection("motion_det", route);
    }
    if (spec->tamper_detection != 0) {
        d += "[tamper_detection tamper_det ";
    }
    if (spec->target_track != 0) {
        d += "[target_track target_track_info ";
    }
    // Either of the two low bits asks for the plan: 1, 2 and 3 do, 4 doesn't.
    if ((spec->record_types & 3) != 0) {
        d += "[record_plan chn1_channel ";
    }
    if (passengerFlow != 0) {
        d += "[passenger_flow chn1_passenger_flow_info ";
    }
    if (heatmap != 0) {
        d += "[heatmap chn1_heatmap_info ";
    }
    if (spec->video_message != 0) {
        // The first word after a bracket is the module and the second its section, so the repeated
        // name is needed.
        d += "[video_message video_message ";
    }
    if (greeter != 0) {
        d += "[greeter chn1_greeter_ctrl ";
    }
    if (spec->media_encrypt != 0) {
        d += "[cet media_encrypt ";
    }
    if (faceComparison != 0) {
        d += "[face_comparison face_comparison ";
    }
    if (sensorLinkage != 0) {
        d += "[multi_sensor_linkage ";
        // The bits are independent: 3 names both sections, the closeup one first.
        if ((sensorLinkage & 1) != 0) {
            d += "panorama_closeup_linkage ";
        }
        if ((sensorLinkage & 2) != 0) {
            d += "panorama_stitching_linkage ";
        }
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetSmartDetections(int, const KXWSmartDetectionCapability_s* detections,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (detections == nullptr) {
        return -1;
    }
    using Flag = int32_t KXWSmartDetectionCapability_s::*;
    // The device's order, which is not the record's.
    static const std::pair<const char*, Flag> kOrder[] = {
        {"intrusion", &KXWSmartDetectionCapability_s::intrusion_detection},
        {"people", &KXWSmartDetectionCapability_s::people_detection},
        {"linecrossing", &KXWSmartDetectionCapability_s::linecrossing_detection},
        {"regionentrance", &KXWSmartDetectionCapability_s::regionentrance_detection},
        {"regionexiting", &KXWSmartDetectionCapability_s::regionexiting_detection},
        {"loitering", &KXWSmartDetectionCapability_s::loitering_detection},
        {"gathering", &KXWSmartDetectionCapability_s::gathering_detection},
        {"fastmoving", &KXWSmartDetectionCapability_s::fastmoving_detection},
        {"parking", &KXWSmartDetectionCapability_s::parking_detection},
        {"unattendedbaggage", &KXWSmartDetectionCapability_s::unattendedbaggage_detection},
        {"abandonandtaken", &KXWSmartDetectionCapability_s::abandonandtaken_detection},
        {"objectremove", &KXWSmartDetectionCapability_s::objectremove_detection},
        {"face", &KXWSmartDetectionCapability_s::face_detection},
        {"scenechange", &KXWSmartDetectionCapability_s::scenechange_detection},
        {"defocus", &KXWSmartDetectionCapability_s::defocus_detection},
        {"audioexception", &KXWSmartDetectionCapability_s::audioexception_detection},
        {"vehicle", &KXWSmartDetectionCapability_s::vehicle_detection},
        {"cry", &KXWSmartDetectionCapability_s::cry_detection},
    };
    std::string d;
    // The flags are read through member pointers, so the table alone sets the order and the names.
    // A row holds the name without its ending: "people" becomes "[people_detection detection ".
    // With no flag set the text stays empty and sendModules returns -1.
    for (const auto& entry : kOrder) {
        if (detections->*entry.second != 0) {
            d += std::string("[") + entry.first + "_detection detection ";
        }
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetNetworkStatus(int network, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // With network 0 the empty text makes sendModules refuse the read.
    return sendModules(this, network != 0 ? "[network wan_status " : "", kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetStorageAndVideoConfig(int hardDisk, int video, int channel1Video,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Has to be tested here, since the descriptor below always names a storage module and would
    // never be empty. channel1Video doesn't count: alone it is refused.
    if (hardDisk == 0 && video == 0) {
        return -1;
    }
    // Without a hard disk the card is read, which happens only when video is set.
    std::string d = hardDisk != 0 ? "[harddisk_manage harddisk " : "[sd_manage sd ";
    if (video != 0) {
        // video takes precedence and follows the route's channel; channel1Video is looked at only
        // without it and reads channel 1 whatever the route says.
        d += "[video " + channelSection("main", route) + channelSection("minor", route);
    } else if (channel1Video != 0) {
        d += "[video chn1_main chn1_minor ";
    }
    return sendModules(this, d, kTimeout, receiver, route);
}

int KXWCOMMHLIPC::GetStorageInfo(int storage, int hardDisk, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    std::string d;
    // hardDisk alone asks for nothing: with storage 0 the text stays empty and the result is -1.
    if (storage != 0) {
        d = hardDisk != 0 ? "[harddisk_manage hd_info harddisk " : "[sd_manage sd_info sd ";
    }
    return sendModules(this, d, kQuick, receiver, route);
}

int KXWCOMMHLIPC::GetUsrDefAudio(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return sendModules(this, "[usr_def_audio_alarm usr_def_audio ", kQuick, receiver, route);
}
