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
