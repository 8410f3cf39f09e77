// Request builders of a device's sounds: the speaker and microphone settings, the alarm clock,
// voice commands and audio libraries, the music player, the greeter, ringtone and doorbell.

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"

int KXWCOMMHLIPC::GetAudioConfig(int speaker, int microphone, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* d = nullptr;
    if (speaker != 0 && microphone != 0) {
        d = "microphone speaker";
    } else if (speaker != 0) {
        d = "speaker";
    } else if (microphone != 0) {
        d = "microphone";
    } else {
        return -1;
    }
    return SendRequest(KXWIPC_KIND_GET, d, 15000, "audio_config", receiver, id, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

int KXWCOMMHLIPC::getByName(const char* section, const char* module, int timeout,
                            KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The module's "name" is an array of section names: the device answers the one named.
    const int r = comm->SetStringArrayValue(id, section, 0, "name", module);
    return finishRequest(r, KXWIPC_KIND_GET, "name", timeout, module, receiver, id, route);
}

int KXWCOMMHLIPC::GetAudioAlarmClockPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_alarm_clock", "plan", 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetAudioCommandInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_command", "audio_command_info", 15000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetAudioLibDevPre(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_lib", "audio_lib_dev_pre", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetAudioLibUsrDef(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_lib", "audio_lib_usr_def", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetMusicLibrary(int start, int end, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, start, "start", "get_music_library", "music_player");
    r |= comm->SetIntValueInGroup(id, end, "end", "get_music_library", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "get_music_library ( start end )", 15000,
                         "music_player", receiver, id, route);
}

int KXWCOMMHLIPC::GetMusicSheet(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("get_music_sheet", "music_player", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::GetMusicPlayerInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    static const char* const kSections[] = {"capability", "player_status", "player_volume"};
    if (which < 1 || which > 3) {
        return -3;
    }
    return getByName(kSections[which - 1], "music_player", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetBroadcastAssistant(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    static const char* const kSections[] = {"broadcast_assistant_info", "audio_info", "audio_loop",
                                            "audio_plan", "audio_volume"};
    if (which < 1 || which > 5) {
        return -3;
    }
    return getByName(kSections[which - 1], "broadcast_assistant", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetBluetoothInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return getByName(which == 1 ? "bt_info" : "working_status", "bluetooth", 15000, receiver,
                     route);
}

int KXWCOMMHLIPC::GetIotDeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return getByName("iot_device_info", "iot_control", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetDlnaConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return getByName("config", "dlna", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetGreeterCtrl(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    char section[KXWIPC_SECTION_NAME_SIZE];
    if (MakeChannelSectionName(section, "chn1_greeter_ctrl", route.iChannel, route.iViaRecorder) !=
        0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "greeter", section, 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetGreeterUsrDef(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "greeter", "greeter_usr_def", 5000, false, receiver,
                         route);
}

int KXWCOMMHLIPC::GetDoorbellRing(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "doorbell_ring", "ring", 5000, true, receiver, route);
}

int KXWCOMMHLIPC::GetDoorbellRingSchedule(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "doorbell_ring", "ring_schedule", 5000, true, receiver,
                         route);
}
