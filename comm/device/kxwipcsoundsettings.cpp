// Request builders of a device's sounds: speaker and microphone settings, the broadcast and
// greeter plans, the broadcast assistant, the doorbell ring and its schedule, the greeter's
// switch, line, mute, volumes and sounds, the music player, the ringtone and the test sounds.

#include <cstdio>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Twenty-four slots of "%02d%02d-%02d%02d" quoted and separated by commas, in brackets: 289
// characters and the NUL. Numbers wider than two digits make a longer text, which is refused.
constexpr int kRingScheduleTextSize = KXW_SCHEDULE_DAY_SLOTS * 12 + 2;

// The result reads like "0805-1730,1" for 8:05 to 17:30 with value 1: hours and minutes run
// together, then the value after a comma. Two digits are a minimum width, so 100 is printed as
// three digits and nothing here refuses it. Five ints of at most 11 characters, the hyphen, the
// comma and the NUL come to 58, so the 80 bytes never cut the text.
std::string planText(const KXWPlan_s& plan) {
    char text[80];
    std::snprintf(text, sizeof(text), "%02d%02d-%02d%02d,%d", plan.start_hour, plan.start_minute,
                  plan.end_hour, plan.end_minute, plan.value);
    return text;
}

// Gives the section name for the channel and recorder flag of the route. Callers use the one
// result both for storing values and for the descriptor text, so the two can't name different
// sections.
std::string routeSection(const char* name, const KXWIPCRoute_s& route) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, route.iChannel, route.iViaRecorder) !=
        0) {
        // When no channel name can be made, the name as passed is used, so a caller that passes
        // "chn1_greeter_ctrl" goes on with channel 1's section instead of failing.
        return name;
    }
    // The buffer is copied into the returned string, so nothing points at this stack frame
    // afterwards.
    return section;
}

// Treats null and "" alike; the null test has to come first because the second one reads the text.
bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

}  // namespace

// ---- speaker and microphone ----

int KXWCOMMHLIPC::SetMicrophoneVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Shows the pattern the setters here follow: get the communication object, draw an id, store
    // the values under that id, then hand the result, a descriptor of the section with its keys,
    // the module and the same id to finishRequest. The volume is passed on without a range check.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The arguments run value, key, section, module. The key and section have to match the
    // descriptor below, and the module the one given to finishRequest.
    const int r = comm->SetIntValueInGroup(id, volume, "volume", "microphone", "audio_config");
    return finishRequest(r, KXWIPC_KIND_SET, "microphone ( volume )", 5000, "audio_config",
                         receiver, id, route);
}

// Works as SetMicrophoneVolume does, in the same module and with the same key; only the section,
// "speaker", keeps the two volumes apart.
int KXWCOMMHLIPC::SetSpeakerVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, volume, "volume", "speaker", "audio_config");
    return finishRequest(r, KXWIPC_KIND_SET, "speaker ( volume )", 5000, "audio_config", receiver,
                         id, route);
}

// encode_type and volume are stored in every case, while the other keys depend on their value or
// on withInputDevice. The caller must therefore fill in both of them, even to change only one.
int KXWCOMMHLIPC::SetMicrophoneConfig(const KXWAudioConfig_s* config, int withInputDevice,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || config == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* s = "microphone";
    const char* m = "audio_config";
    // r gathers the results by bitwise or: it stays 0 only if every call returned 0, and a failure
    // doesn't stop the later calls from running.
    int r = comm->SetIntValueInGroup(id, config->encode_type, "encode_type", s, m);
    // A negative mute means "leave it alone" and isn't stored; 0 is a real value and is.
    // noise_cancelling follows the same rule below.
    if (config->mute >= 0) {
        r |= comm->SetIntValueInGroup(id, config->mute, "mute", s, m);
    }
    r |= comm->SetIntValueInGroup(id, config->volume, "volume", s, m);
    if (config->noise_cancelling >= 0) {
        r |= comm->SetIntValueInGroup(id, config->noise_cancelling, "noise_cancelling", s, m);
    }
    // input_device_type has no "unset" value of its own here, so the caller decides with a
    // separate flag whether it goes along.
    if (withInputDevice != 0) {
        r |= comm->SetIntValueInGroup(id, config->input_device_type, "input_device_type", s, m);
    }
    return finishRequest(r, KXWIPC_KIND_SET,
                         "microphone ( encode_type mute volume input_device_type noise_cancelling "
                         "echo_cancelling )",
                         5000, m, receiver, id, route);
}

// ---- broadcast and greeter plans ----

int KXWCOMMHLIPC::SetBroadcastAudioPlan(const KXWPlan_s* plan, int enable, KXWMsgQueue* receiver,
                                        KXWIPCRoute_s route) {
    // The plan is required even when enable is 0, because plan_1 is stored either way;
    // SetGreeterPlan differs in this.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (plan == nullptr) {
        return -1;
    }
    const char* s = "audio_plan";
    const char* m = "broadcast_assistant";
    int r = comm->SetIntValueInGroup(id, enable, "enable", s, m);
    // planText returns a temporary string that lives until the end of this statement, so its
    // c_str() is valid for the call but must not be kept in a pointer for later.
    r |= comm->SetStringValueInGroup(id, planText(*plan).c_str(), "plan_1", s, m);
    return finishRequest(r, KXWIPC_KIND_SET, "audio_plan ( enable plan_1 )", 15000, m, receiver, id,
                         route);
}

int KXWCOMMHLIPC::SetGreeterPlan(const KXWPlan_s* plan, int enabled, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // Switching the plan off needs no times, so plan may be null when enabled is 0 or less. The
    // descriptor is built along with the values, so that it lists just the keys that were stored.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // An enabled plan without its times would be sent as nothing.
    if (plan == nullptr && enabled > 0) {
        return -1;
    }
    const std::string s = routeSection("chn1_greeter_plan", route);
    std::string d = s + " (";
    int r = comm->SetIntValueInGroup(id, enabled, "enabled", s.c_str(), "greeter");
    // This must stay the same condition as in the null check above: it is what makes the
    // dereference of plan valid. With times the descriptor ends in "( enabled greeter_plan_1 )",
    // without them in "( enabled )".
    if (enabled > 0) {
        r |= comm->SetStringValueInGroup(id, planText(*plan).c_str(), "greeter_plan_1", s.c_str(),
                                         "greeter");
        d += " enabled greeter_plan_1";
    } else {
        d += " enabled";
    }
    d += " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

// ---- broadcast assistant ----

int KXWCOMMHLIPC::SetBroadcastAssistantEnable(int enable, KXWMsgQueue* receiver,
                                              KXWIPCRoute_s route) {
    // The assistant is switched in its own section, so its enable is separate from the one
    // SetBroadcastAudioPlan stores under "audio_plan", though both keys have the same name and
    // module.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, enable, "enable", "broadcast_assistant_info",
                                           "broadcast_assistant");
    return finishRequest(r, KXWIPC_KIND_SET, "broadcast_assistant_info ( enable )", 15000,
                         "broadcast_assistant", receiver, id, route);
}

int KXWCOMMHLIPC::SetBroadcastAudioInfo(const char* libraryId, const char* name,
                                        KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Both texts must be there, since the id and the name of the sound are stored as a pair in one
    // request. Only null is refused; an empty text is stored as it is.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || libraryId == nullptr || name == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* s = "audio_info";
    const char* m = "broadcast_assistant";
    int r = comm->SetStringValueInGroup(id, libraryId, "audio_lib_id", s, m);
    r |= comm->SetStringValueInGroup(id, name, "audio_name", s, m);
    return finishRequest(r, KXWIPC_KIND_SET, "audio_info ( audio_lib_id audio_name )", 15000, m,
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetBroadcastAudioLoop(const char* interval, KXWMsgQueue* receiver,
                                        KXWIPCRoute_s route) {
    // The interval is a text and goes through unparsed, so its form is up to the caller; only null
    // is refused.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || interval == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetStringValueInGroup(id, interval, "interval", "audio_loop", "broadcast_assistant");
    return finishRequest(r, KXWIPC_KIND_SET, "audio_loop ( interval )", 15000,
                         "broadcast_assistant", receiver, id, route);
}

int KXWCOMMHLIPC::SetBroadcastVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The key is "volume" as for the speaker, but under "audio_volume" of the broadcast module, so
    // the speaker's own setting isn't what is stored here.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetIntValueInGroup(id, volume, "volume", "audio_volume", "broadcast_assistant");
    return finishRequest(r, KXWIPC_KIND_SET, "audio_volume ( volume )", 15000,
                         "broadcast_assistant", receiver, id, route);
}

// ---- doorbell ----

int KXWCOMMHLIPC::SetDoorbellRing(const KXWDoorbellRing_s* ring, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    // Volume and type are written together, so a caller that changes one must pass the current
    // value of the other.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ring == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, ring->volume, "volume", "ring", "doorbell_ring");
    r |= comm->SetIntValueInGroup(id, ring->type, "type", "ring", "doorbell_ring");
    return finishRequest(r, KXWIPC_KIND_SET, "ring ( volume type )", 5000, "doorbell_ring",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetDoorbellRingSchedule(const std::vector<KXWScheduleSlot_s>* slots,
                                          KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // The reader keeps at most a day's slots: more would come back cut.
    if (comm == nullptr || slots == nullptr ||
        slots->size() > static_cast<size_t>(KXW_SCHEDULE_DAY_SLOTS)) {
        return -1;
    }
    // The size was checked above, so the cast to int can't overflow and the loop can't run past
    // the 24 rows of entries.
    const int id = KXWCOMMUNICATION::GenCommID();
    int32_t entries[KXW_SCHEDULE_DAY_SLOTS][4] = {};
    const int count = static_cast<int>(slots->size());
    // Copies each slot into the row layout BuildScheduleText takes: start hour, start minute, end
    // hour, end minute. A slot from 22:00 to 06:30 becomes {22, 0, 6, 30} and stands in the text
    // as "2200-0630". The order of the slots is kept; they are neither sorted nor checked for
    // overlap.
    for (int i = 0; i < count; ++i) {
        const KXWScheduleSlot_s& slot = (*slots)[static_cast<size_t>(i)];
        entries[i][0] = slot.start_hour;
        entries[i][1] = slot.start_minute;
        entries[i][2] = slot.end_hour;
        entries[i][3] = slot.end_minute;
    }
    char text[kRingScheduleTextSize] = {};
    // A text that can't be built ends the call before anything is stored, so no partial schedule
    // is left under the id.
    if (BuildScheduleText(text, sizeof(text), entries, count) != 0) {
        return -1;
    }
    const int r =
        comm->SetStringValueInGroup(id, text, "schedule", "ring_schedule", "doorbell_ring");
    return finishRequest(r, KXWIPC_KIND_SET, "ring_schedule ( schedule )", 5000, "doorbell_ring",
                         receiver, id, route);
}

// ---- greeter ----

int KXWCOMMHLIPC::SetGreeterCtrl(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The switch has a section of its own, apart from the "enabled" keys that SetGreeterPlan and
    // SetGreeterMute store in theirs.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The name passed in is the one for channel 1; routeSection turns it into the name for the
    // route's channel.
    const std::string s = routeSection("chn1_greeter_ctrl", route);
    const int r = comm->SetIntValueInGroup(id, enabled, "enabled", s.c_str(), "greeter");
    const std::string d = s + " ( enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

int KXWCOMMHLIPC::SetGreeterLine(const KXWGreeterLine_s* line, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // The line is given by its two end points, and all four coordinates are stored so that it is
    // replaced as a whole. Their range and the order of the points aren't checked here.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || line == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_greeter_line", route);
    int r =
        comm->SetIntValueInGroup(id, line->start_point_x, "start_point_x", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, line->start_point_y, "start_point_y", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, line->end_point_x, "end_point_x", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, line->end_point_y, "end_point_y", s.c_str(), "greeter");
    // The keys in the descriptor repeat those stored above; a key added in one place has to be
    // added in the other.
    const std::string d = s + " ( start_point_x start_point_y end_point_x end_point_y )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

int KXWCOMMHLIPC::SetGreeterMute(const KXWGreeterMute_s* mute, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // All three fields are stored whatever enabled is, so switching the mute off also writes the
    // seconds and trigger_times found in the record.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || mute == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_greeter_mute", route);
    int r = comm->SetIntValueInGroup(id, mute->enabled, "enabled", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, mute->seconds, "seconds", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, mute->trigger_times, "trigger_times", s.c_str(), "greeter");
    const std::string d = s + " ( enabled seconds trigger_times )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

int KXWCOMMHLIPC::SetGreeterVolume(int enterVolume, int leaveVolume, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    // Writes to the same section as SetGreeterAudio but names only the two volume keys, so the
    // choice of sounds isn't part of this request.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_greeter_audio", route);
    int r = comm->SetIntValueInGroup(id, enterVolume, "enter_volume", s.c_str(), "greeter");
    r |= comm->SetIntValueInGroup(id, leaveVolume, "leave_volume", s.c_str(), "greeter");
    const std::string d = s + " ( enter_volume leave_volume )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

int KXWCOMMHLIPC::SetGreeterAudio(int audioLib, int dir, const char* enterId, const char* leaveId,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Either id may be null or empty, which leaves that sound out of both the values and the
    // descriptor. audioLib picks the form for both sounds at once, and dir matters only in the
    // library form.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string s = routeSection("chn1_greeter_audio", route);
    std::string d = s + " (";
    // r and d are captured by reference in the lambda below, which adds to both on each call, so
    // they must be declared before it.
    int r = 0;
    // One sound: "<dir>,<id>" into the library key (the schema refuses one over 36
    // characters), or the id as an integer; an id that is no number is refused rather than
    // sent as sound 0.
    const auto store = [&](const char* text, const char* libraryKey, const char* key) {
        if (isEmpty(text)) {
            return;
        }
        if (audioLib != 0) {
            // With dir 2 and the id "abc" the stored value is "2,abc".
            const std::string value = std::to_string(dir) + "," + text;
            r |= comm->SetStringValueInGroup(id, value.c_str(), libraryKey, s.c_str(), "greeter");
            d += std::string(" ") + libraryKey;
            return;
        }
        int number = 0;
        if (std::sscanf(text, "%d", &number) != 1) {
            // The failure is only noted in r, and the key stays out of the descriptor. The other
            // sound is still handled, and finishRequest then gets the -1.
            r |= -1;
            return;
        }
        r |= comm->SetIntValueInGroup(id, number, key, s.c_str(), "greeter");
        d += std::string(" ") + key;
    };
    // The order of these two calls is the order of the keys in the descriptor. Each passes the
    // library key first and the integer key second, and store uses just one of them.
    store(enterId, "enter_audio_lib_id", "enter_audio_id");
    store(leaveId, "leave_audio_lib_id", "leave_audio_id");
    d += " )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 15000, "greeter", receiver, id, route);
}

// ---- music player ----

int KXWCOMMHLIPC::SetMusicPlayerVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Sent as a set, while the sheet, the cycle mode and the seek below are sent with the kind
    // "do".
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, volume, "volume", "player_volume", "music_player");
    return finishRequest(r, KXWIPC_KIND_SET, "player_volume ( volume )", 15000, "music_player",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetMusicSheet(int sheetId, const char* name, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    // The sheet is named by both its number and its name; the number is stored unchecked, and the
    // name must not be null.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || name == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, sheetId, "sheet_id", "set_music_sheet", "music_player");
    r |= comm->SetStringValueInGroup(id, name, "name", "set_music_sheet", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "set_music_sheet ( sheet_id name )", 15000,
                         "music_player", receiver, id, route);
}

int KXWCOMMHLIPC::SetMusicPlayerCycleMode(const char* mode, KXWMsgQueue* receiver,
                                          KXWIPCRoute_s route) {
    // The mode is a text that isn't compared with a list of known modes here; null is the only
    // value refused.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || mode == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetStringValueInGroup(id, mode, "cycle_mode", "player_config", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "player_config ( cycle_mode )", 15000, "music_player",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SeekMusicPlayer(int time, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The position is handed on as given, with no check against zero or the length of the piece.
    const int r = comm->SetIntValueInGroup(id, time, "time", "player_seek", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "player_seek ( time )", 15000, "music_player", receiver,
                         id, route);
}

// ---- ringtone and test sounds ----

int KXWCOMMHLIPC::SetRingtoneInfo(int volume, int selected, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    // Volume and selected sound share the section "info", and both are written each time: to
    // change only the volume, pass the present selection again.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, volume, "volume", "info", "ringtone");
    r |= comm->SetIntValueInGroup(id, selected, "selected", "info", "ringtone");
    return finishRequest(r, KXWIPC_KIND_SET, "info ( volume selected )", 15000, "ringtone",
                         receiver, id, route);
}

int KXWCOMMHLIPC::TestAudioLibAudio(const char* id, int type, int volume, int force,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Here id is the sound to play, so the request's number is called commId. Swapping the two
    // would store the values under the wrong request.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || id == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const char* s = "test_audio";
    const char* m = "audio_lib";
    int r = comm->SetIntValueInGroup(commId, type, "type", s, m);
    r |= comm->SetStringValueInGroup(commId, id, "id", s, m);
    // A negative volume leaves "vol" out of the stored values; 0 is stored like any other volume.
    if (volume >= 0) {
        r |= comm->SetIntValueInGroup(commId, volume, "vol", s, m);
    }
    r |= comm->SetIntValueInGroup(commId, force, "force", s, m);
    return finishRequest(r, KXWIPC_KIND_DO, "test_audio ( type id vol force )", 15000, m, receiver,
                         commId, route);
}

int KXWCOMMHLIPC::TestGreeterAudio(int id, int force, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // Starts at 0 because the first store may be skipped, and r is then or-ed with the result for
    // "force" alone.
    int r = 0;
    std::string d = "test_audio (";
    // Ids count from 1: for 0 or less no id is sent and the descriptor becomes "test_audio ( force
    // )" instead of "test_audio ( id force )".
    if (id >= 1) {
        r |= comm->SetIntValueInGroup(commId, id, "id", "test_audio", "greeter");
        d += " id";
    }
    r |= comm->SetIntValueInGroup(commId, force, "force", "test_audio", "greeter");
    d += " force )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, "greeter", receiver, commId, route);
}

int KXWCOMMHLIPC::TestRingtone(int id, int force, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Unlike TestGreeterAudio, the id is stored whatever its value, 0 and negative ones too, so
    // the descriptor can be a fixed text.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(commId, id, "id", "test_audio", "ringtone");
    r |= comm->SetIntValueInGroup(commId, force, "force", "test_audio", "ringtone");
    return finishRequest(r, KXWIPC_KIND_DO, "test_audio ( id force )", 15000, "ringtone", receiver,
                         commId, route);
}
