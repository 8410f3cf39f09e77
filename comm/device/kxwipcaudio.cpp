// Request builders of a device's sounds: the speaker and microphone settings, the alarm clock,
// voice commands and audio libraries, the music player, the greeter, ringtone and doorbell.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"

// Builds the requests about a device's sounds and passes each one to a shared sending helper,
// whose int result goes back to the caller. A plain read only names a section of a module. An
// action first stores its arguments in the KXWCOMMUNICATION object under a new id, then names the
// same keys in a text such as "player_switch ( next )". One id has to run through the setters and
// the final send, since it ties the stored values to their request. Setter results are ORed
// together, so an early failure still shows after later setters succeed.
int KXWCOMMHLIPC::GetAudioConfig(int speaker, int microphone, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    // The id is drawn before the choice below, so a call that selects neither part uses up an id
    // and sends nothing.
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* d = nullptr;
    if (speaker != 0 && microphone != 0) {
        // Section names in one text are separated by a space, so a single request covers both
        // parts. With speaker 1 and microphone 0 the next branch asks for "speaker" alone.
        d = "microphone speaker";
    } else if (speaker != 0) {
        d = "speaker";
    } else if (microphone != 0) {
        d = "microphone";
    } else {
        return -1;
    }
    // Nothing was stored under this id, so the request goes straight to SendRequest with the
    // remaining arguments null or zero, and not through finishRequest.
    return SendRequest(KXWIPC_KIND_GET, d, 15000, "audio_config", receiver, id, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

// The section travels as a stored value and not as the request text. GetDlnaConfig, for example,
// stores "config" at position 0 of "name" in module "dlna", and the text sent is just "name".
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

// simpleRequest takes the module first and the section second, while getByName takes the section
// first. Both are plain strings, so a swapped pair would compile and ask for the wrong thing.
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

// This read has arguments, so it goes out as an action (DO) and not as a GET. The caller picks the
// range; the two numbers are neither ordered nor limited here.
int KXWCOMMHLIPC::GetMusicLibrary(int start, int end, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, start, "start", "get_music_library", "music_player");
    r |= comm->SetIntValueInGroup(id, end, "end", "get_music_library", "music_player");
    // The names in the parentheses are the keys stored above. A key added to the setters has to be
    // added to this text too.
    return finishRequest(r, KXWIPC_KIND_DO, "get_music_library ( start end )", 15000,
                         "music_player", receiver, id, route);
}

int KXWCOMMHLIPC::GetMusicSheet(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("get_music_sheet", "music_player", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::GetMusicPlayerInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The order is part of the interface, because which counts from 1: 1 reads "capability", 2
    // "player_status" and 3 "player_volume". Moving an entry would change what existing callers
    // get.
    static const char* const kSections[] = {"capability", "player_status", "player_volume"};
    if (which < 1 || which > 3) {
        // The check keeps which - 1 inside the table. The code -3 sets a bad selector apart from
        // the -1 that getByName returns without a communication object.
        return -3;
    }
    return getByName(kSections[which - 1], "music_player", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetBroadcastAssistant(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Selectors 1 to 5 map to entries 0 to 4, so 4 asks for "audio_plan". A new section at the end
    // also needs a higher upper bound in the check below.
    static const char* const kSections[] = {"broadcast_assistant_info", "audio_info", "audio_loop",
                                            "audio_plan", "audio_volume"};
    if (which < 1 || which > 5) {
        return -3;
    }
    return getByName(kSections[which - 1], "broadcast_assistant", 15000, receiver, route);
}

int KXWCOMMHLIPC::GetBluetoothInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // No selector is refused here, unlike in the two readers above: 1 reads "bt_info", and any
    // other value, 0 included, reads "working_status".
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
    // The section name depends on the channel and on whether the route runs through a recorder, so
    // it is built for each call. The buffer is used only after a zero result; otherwise no request
    // is made.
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

// ---- music library and sheets ----

int KXWCOMMHLIPC::AddMusicSheet(const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The setter's result is not examined here but handed to finishRequest as its first argument,
    // together with the id the name was stored under.
    const int r = comm->SetStringValueInGroup(id, name, "name", "add_music_sheet", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "add_music_sheet ( name )", 15000, "music_player",
                         receiver, id, route);
}

// Serves the four list actions of the music player: an optional single sheet id, then a list of
// ids under key. sheetId is a pointer so that null can mean "no such argument" while any number, 0
// included, is still sent. AddMusicToSheet with sheet 7 and music 11 and 12 stores sheet_id 7,
// then music_id 11 at position 0 and 12 at position 1.
int KXWCOMMHLIPC::musicIdsRequest(const char* group, const char* key, const int32_t* sheetId,
                                  const std::vector<int32_t>& ids, KXWMsgQueue* receiver,
                                  const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "music_player";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // The text grows along with the stored values so that it names just the keys in use. With a
    // sheet id it becomes "add_music_to_sheet ( sheet_id music_id )", without one
    // "del_library_music ( music_id )".
    std::string d = std::string(group) + " ( ";
    if (sheetId != nullptr) {
        r |= comm->SetIntValueInGroup(id, *sheetId, "sheet_id", group, module);
        d += "sheet_id ";
    }
    // An empty list still names its key: the device gets [].
    for (size_t i = 0; i < ids.size(); ++i) {
        r |= comm->SetIntValueAt(id, ids[i], static_cast<int>(i), key, group, module);
    }
    d += std::string(key) + " )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, module, receiver, id, route);
}

int KXWCOMMHLIPC::AddMusicToSheet(int32_t sheetId, std::vector<int32_t> musicIds,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Taking the address of the by-value parameter is enough, because musicIdsRequest reads the
    // number before it returns.
    return musicIdsRequest("add_music_to_sheet", "music_id", &sheetId, musicIds, receiver, route);
}

int KXWCOMMHLIPC::DelLibraryMusic(std::vector<int32_t> musicIds, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    return musicIdsRequest("del_library_music", "music_id", nullptr, musicIds, receiver, route);
}

int KXWCOMMHLIPC::DelMusicFromSheet(int32_t sheetId, std::vector<int32_t> musicIds,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return musicIdsRequest("del_music_from_sheet", "music_id", &sheetId, musicIds, receiver, route);
}

int KXWCOMMHLIPC::DelMusicSheet(std::vector<int32_t> sheetIds, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    // Here the list itself holds sheet ids, so the single sheet argument must stay null. Otherwise
    // one number and a list would be stored under the same key "sheet_id".
    return musicIdsRequest("del_music_sheet", "sheet_id", nullptr, sheetIds, receiver, route);
}

// ---- audio deletes ----

int KXWCOMMHLIPC::DeleteAudioLibAudio(const int32_t* types, const char* const* ids, int count,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Both arrays are required even when count is 0, which is stricter than deleteAudioIds below.
    if (comm == nullptr || types == nullptr || ids == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // Every entry with an id goes out, in order; the ones without are passed over.
    int at = 0;
    for (int i = 0; i < count; ++i) {
        if (ids[i] == nullptr) {
            continue;
        }
        // The type and the id share position at, which keeps them paired. With ids "a", null, "c"
        // the entries 0 and 2 go out at positions 0 and 1, each with the type from its own index
        // i.
        r |= comm->SetIntValueAt(id, types[i], at, "type", "delete_audio", "audio_lib");
        r |= comm->SetStringValueAt(id, ids[i], at, "id", "delete_audio", "audio_lib");
        ++at;
    }
    return finishRequest(r, KXWIPC_KIND_DO, "delete_audio ( type id )", 15000, "audio_lib",
                         receiver, id, route);
}

// Serves two modules that take the same delete_audio text but differ in timeout. The setters and
// the request must get the same module, or the ids would be stored under one and asked for under
// another.
int KXWCOMMHLIPC::deleteAudioIds(const char* module, int timeout, const int32_t* ids, int count,
                                 KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    // A null array is accepted when there is nothing to read from it. The request then still goes
    // out, with no id stored.
    if (comm == nullptr || (ids == nullptr && count > 0)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, ids[i], i, "id", "delete_audio", module);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "delete_audio ( id )", timeout, module, receiver, id,
                         route);
}

int KXWCOMMHLIPC::DeleteGreeterAudio(const int32_t* ids, int count, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    return deleteAudioIds("greeter", 15000, ids, count, receiver, route);
}

int KXWCOMMHLIPC::DeleteUsrDefAudio(const int32_t* ids, int count, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    return deleteAudioIds("usr_def_audio_alarm", 5000, ids, count, receiver, route);
}

// ---- music player ----

int KXWCOMMHLIPC::MusicPlayerPlay(int sheetId, int musicId, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, sheetId, "sheet_id", "player_play", "music_player");
    r |= comm->SetIntValueInGroup(id, musicId, "music_id", "player_play", "music_player");
    // Both ids are sent as given, so a 0 reaches the device like any other number.
    return finishRequest(r, KXWIPC_KIND_DO, "player_play ( sheet_id music_id )", 15000,
                         "music_player", receiver, id, route);
}

// Pause, resume and stop store no arguments and differ only in the action name given to the shared
// helper.
int KXWCOMMHLIPC::MusicPlayerPause(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("player_pause", "music_player", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::MusicPlayerResume(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("player_resume", "music_player", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::MusicPlayerStop(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("player_stop", "music_player", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::MusicPlayerSwitch(int next, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // next is stored as the caller gave it and is not reduced to 0 or 1.
    const int r = comm->SetIntValueInGroup(id, next, "next", "player_switch", "music_player");
    return finishRequest(r, KXWIPC_KIND_DO, "player_switch ( next )", 15000, "music_player",
                         receiver, id, route);
}

int KXWCOMMHLIPC::GetSheetMusic(int sheetId, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        comm->SetIntValueInGroup(id, sheetId, "sheet_id", "get_sheet_music", "music_player");
    // As in GetMusicLibrary, the read needs an argument and is therefore sent as an action.
    return finishRequest(r, KXWIPC_KIND_DO, "get_sheet_music ( sheet_id )", 15000, "music_player",
                         receiver, id, route);
}

// ---- renames ----

int KXWCOMMHLIPC::ModifyAudioLib(const int32_t* ids, const char* const* names, int count,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (ids == nullptr || names == nullptr || count < 0) {
        return -1;
    }
    // ModifyAudioLibEntries takes its ids as text, so each number is written out in decimal: 42
    // becomes "42".
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(std::to_string(ids[i]));
    }
    // The pointers are collected in a second pass, once texts has its final size. Growing the
    // vector can move its strings, and the characters of a short string may lie inside the moved
    // object, so pointers taken in the first loop could dangle.
    std::vector<const char*> idTexts;
    for (const std::string& t : texts) {
        idTexts.push_back(t.c_str());
    }
    // Position i still pairs an id with its name, and null names are left for the callee to pass
    // over. Both vectors live until this call has returned.
    return ModifyAudioLibEntries(idTexts.data(), names, count, receiver, route);
}

int KXWCOMMHLIPC::ModifyAudioLibEntries(const char* const* ids, const char* const* names, int count,
                                        KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr || names == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // An entry without a name leaves its instance empty; later entries keep their numbers.
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr) {
            continue;
        }
        // With names "a", null, "c" the values land at positions 0 and 2, and position 1 gets
        // neither key. DeleteAudioLibAudio differs here: it closes such gaps.
        r |= comm->SetStringValueAt(id, ids[i], i, "id", "modify_audio", "audio_lib");
        r |= comm->SetStringValueAt(id, names[i], i, "name", "modify_audio", "audio_lib");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "modify_audio ( id name )", 5000, "audio_lib", receiver,
                         id, route);
}

int KXWCOMMHLIPC::ModifyGreeterAudio(int greeter, const int32_t* ids, const char* const* names,
                                     int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Null arrays are refused only when there are entries to read from them.
    if (comm == nullptr || (count > 0 && (ids == nullptr || names == nullptr))) {
        return -1;
    }
    // Any nonzero greeter selects the "greeter" module. The two modules share the action and key
    // names, so only this string changes.
    const char* module = greeter != 0 ? "greeter" : "usr_def_audio_alarm";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // The id is stored as an integer here, whereas the audio_lib rename stores it as text.
        r |= comm->SetIntValueAt(id, ids[i], i, "id", "modify_audio", module);
        r |= comm->SetStringValueAt(id, names[i], i, "name", "modify_audio", module);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "modify_audio ( id name )", 5000, module, receiver, id,
                         route);
}

// ---- plans ----

int KXWCOMMHLIPC::ModifyAudioAlarmClock(const KXWAudioAlarmClockPlan_s* entry,
                                        KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entry == nullptr) {
        return -1;
    }
    const char* module = "audio_alarm_clock";
    const int id = KXWCOMMUNICATION::GenCommID();
    // The index only chooses which instance of "plan" is written; it is not sent as a key of its
    // own.
    const int at = entry->index;
    // The text fields are fixed arrays that may be filled to the end without a closing zero.
    // strnlen stops at the array's size, and the copy gives the setters a terminated string.
    const std::string time(entry->time, strnlen(entry->time, sizeof(entry->time)));
    const std::string lib(entry->audio_lib_id,
                          strnlen(entry->audio_lib_id, sizeof(entry->audio_lib_id)));
    const std::string comment(entry->comment, strnlen(entry->comment, sizeof(entry->comment)));
    const std::string name(entry->audio_name,
                           strnlen(entry->audio_name, sizeof(entry->audio_name)));
    int r = comm->SetIntValueAt(id, entry->enabled, at, "enabled", "plan", module);
    r |= comm->SetStringValueAt(id, time.c_str(), at, "time", "plan", module);
    r |= comm->SetStringValueAt(id, lib.c_str(), at, "audio_lib_id", "plan", module);
    r |= comm->SetStringValueAt(id, comment.c_str(), at, "comment", "plan", module);
    r |= comm->SetStringValueAt(id, name.c_str(), at, "audio_name", "plan", module);
    // The bare section sends every key stored for the entry's instance.
    return finishRequest(r, KXWIPC_KIND_SET, "plan", 15000, module, receiver, id, route);
}

int KXWCOMMHLIPC::ModifyAiPlan(const KXWPlan_s* entry, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entry == nullptr) {
        return -1;
    }
    char text[32];
    // Hours and minutes take two digits each: 8:05 to 17:30 with value 1 becomes "0805-1730,1".
    // For two-digit times the part up to the comma is 10 characters, and a 32-bit number adds at
    // most 11, so the text fits in the 32 bytes.
    std::snprintf(text, sizeof(text), "%02d%02d-%02d%02d,%d", entry->start_hour,
                  entry->start_minute, entry->end_hour, entry->end_minute, entry->value);
    const int id = KXWCOMMUNICATION::GenCommID();
    // The whole entry is one string under the key "time", unlike the alarm clock plan with its
    // five keys. The index again chooses the instance.
    const int r =
        comm->SetStringValueAt(id, text, entry->index, "time", "ai_plan", "msg_push_plan");
    return finishRequest(r, KXWIPC_KIND_SET, "ai_plan", 15000, "msg_push_plan", receiver, id,
                         route);
}

// ---- ringtone, voice control, video message and doorbell ----

int KXWCOMMHLIPC::GetRingtone(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The text names two sections, so one request asks for both "info" and "ringtone_item".
    return simpleRequest(KXWIPC_KIND_GET, "ringtone", "info ringtone_item", 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetVoiceControl(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "voice_control", "info", 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetVideoMessage(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "video_message", "video_message", 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::DoorbellHangup(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // Hanging up is an action of the same module that the two doorbell readers ask, and it stores
    // no arguments.
    return nullOrChannelRequest("hangup", "doorbell_ring", 5000, false, receiver, route);
}
