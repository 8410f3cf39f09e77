// Readers of a device's sound replies: speaker and microphone settings and capabilities, the
// broadcast, greeter and weather plans, the audio library, greeter, music player, broadcast
// assistant, doorbell ring and its schedule, and the ringtones.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// These three bound the loops of readIntList, so none may exceed the length of the record arrays
// it is used with. The sampling rate bound serves both the speaker and the microphone record.
constexpr int kSamplingRateSlots = 5;
constexpr int kCodecSlots = 10;
constexpr int kBitrateSlots = 4;
// A plan text of "plan_1" (64 characters) or "greeter_plan_1" (32), read whole.
constexpr int kPlanTextSize = 257;
// The weather type is converted from a text of up to 287 characters.
constexpr int kWeatherTypeSize = 288;
// "schedule" of the doorbell ring: its key's maximum (1,023 characters) and the NUL.
constexpr int kRingScheduleSize = 1024;
// A greeter's library id: the directory, a comma and a library id, at most 36 characters.
constexpr int kLibraryIdTextSize = 37;

// Gives the section to read for a channel. Without a channel, or when the channel's name cannot be
// built, `name` is used as it stands, so the greeter readers fall back to their "chn1_" section.
std::string channelSection(const char* name, const KXWRequestChannel_s* channel) {
    if (channel == nullptr) {
        return name;
    }
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel->iChannel,
                                             channel->iViaRecorder) != 0) {
        return name;
    }
    return section;
}

// A list key of ints into at most `slots` places; the count kept is stored.
int readIntList(const IpcReplyReader& reader, const char* key, int32_t* values, int slots,
                int32_t* count) {
    // With 5 places and a reply listing 7 values, the count becomes 5 and elements 0 to 4 are
    // read. It is stored before the reads, so it stays set even if an element fails.
    const int n = ipcreply::clampCount(reader.count(key), slots, key);
    *count = n;
    // Results are combined with OR, so a failed element does not stop the ones after it but still
    // makes the return value non-zero.
    int result = 0;
    for (int i = 0; i < n; ++i) {
        result |= reader.readElementInt(key, i, &values[i]);
    }
    return result;
}

// "%02d%02d-%02d%02d,%d" into the plan's last five fields; a partial match fills the fields
// before the mismatch.
void scanPlan(const char* text, KXWPlan_s* plan) {
    // The width of two is what splits the digits: "0830-1745,3" gives 8, 30, 17, 45 and 3. The
    // conversions are decimal, so "08" is not taken as octal. The number of matches is not passed
    // back to the callers.
    std::sscanf(text, "%02d%02d-%02d%02d,%d", &plan->start_hour, &plan->start_minute,
                &plan->end_hour, &plan->end_minute, &plan->value);
}

}  // namespace

// ---- speaker and microphone ----

int KXWCOMMHLIPC::OnGetAudioConfig(int commId, KXWAudioConfig_s* speaker,
                                   KXWAudioConfig_s* microphone) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // Either record may be null, and its section is then not read at all.
    if (speaker != nullptr) {
        const IpcReplyReader reader{comm, commId, "speaker", -1, "audio_config"};
        reader.readInt("mute", &speaker->mute);
        reader.readInt("volume", &speaker->volume);
    }
    if (microphone != nullptr) {
        const IpcReplyReader reader{comm, commId, "microphone", -1, "audio_config"};
        reader.readText("sampling_rate", microphone->sampling_rate);
        reader.readInt("channels", &microphone->channels);
        reader.readInt("encode_type", &microphone->encode_type);
        reader.readInt("mute", &microphone->mute);
        reader.readInt("volume", &microphone->volume);
        reader.readInt("input_device_type", &microphone->input_device_type);
        reader.readInt("noise_cancelling", &microphone->noise_cancelling);
        reader.readInt("bitrate", &microphone->bitrate);
        reader.readInt("echo_cancelling", &microphone->echo_cancelling);
    }
    // The results of the single reads are not collected, so 0 tells the caller that the
    // communication object was there and not that each key was found.
    return 0;
}

int KXWCOMMHLIPC::OnGetAudioCapability(int commId, KXWSpeakerCapability_s* speaker,
                                       KXWMicrophoneCapability_s* microphone) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // The speaker record is zeroed before reading, so output_device_type, which is not read here,
    // comes back as zero.
    if (speaker != nullptr) {
        *speaker = KXWSpeakerCapability_s{};
        const IpcReplyReader reader{comm, commId, "device_speaker", -1, "audio_capability"};
        readIntList(reader, "sampling_rate", speaker->sampling_rates, kSamplingRateSlots,
                    &speaker->sampling_rate_count);
        reader.readInt("channels", &speaker->channels);
        readIntList(reader, "decode_type", speaker->decode_types, kCodecSlots,
                    &speaker->decode_type_count);
        reader.readInt("volume", &speaker->volume);
        reader.readInt("mute", &speaker->mute);
    }
    // Unlike the speaker record, this one is not zeroed first. No read here touches
    // echo_cancelling, so it keeps whatever the caller had put there.
    if (microphone != nullptr) {
        const IpcReplyReader reader{comm, commId, "device_microphone", -1, "audio_capability"};
        readIntList(reader, "sampling_rate", microphone->sampling_rates, kSamplingRateSlots,
                    &microphone->sampling_rate_count);
        reader.readInt("channels", &microphone->channels);
        readIntList(reader, "encode_type", microphone->encode_types, kCodecSlots,
                    &microphone->encode_type_count);
        readIntList(reader, "bitrate", microphone->bitrates, kBitrateSlots,
                    &microphone->bitrate_count);
        reader.readInt("volume", &microphone->volume);
        reader.readInt("mute", &microphone->mute);
        reader.readInt("vad", &microphone->vad);
        reader.readInt("input_device_type", &microphone->input_device_type);
        reader.readInt("noise_cancelling", &microphone->noise_cancelling);
        reader.readInt("aec", &microphone->aec);
    }
    // As in OnGetAudioConfig, failed reads do not show in this value.
    return 0;
}

// Fills records[k] from the section chosen by indexes[k], so both arrays need `count` elements.
// Sections are read independently and their results combined, so one failing record does not keep
// the next from being read.
int KXWCOMMHLIPC::OnGetSpeakerCapability(int commId, const int32_t* indexes, int count,
                                         KXWSpeakerCapability_s* records) {
    KXWCOMMUNICATION* comm = GetComm();
    // An empty request succeeds before the pointers are looked at, so null arrays are fine with a
    // count of zero.
    if (count <= 0) {
        return 0;
    }
    if (comm == nullptr || indexes == nullptr || records == nullptr) {
        return -1;
    }
    int result = 0;
    for (int k = 0; k < count; ++k) {
        KXWSpeakerCapability_s* record = &records[k];
        // Indexes start at 0 and section names at 1: index 0 reads "chn1_device_speaker". A
        // negative index selects the section without a channel prefix.
        const std::string section =
            indexes[k] < 0 ? std::string("device_speaker")
                           : "chn" + std::to_string(indexes[k] + 1) + "_device_speaker";
        const IpcReplyReader reader{comm, commId, section.c_str(), -1, "audio_capability"};
        // For a negative index only the two lists are read, and the record's volume, mute and
        // output device type keep the caller's values. The record is not zeroed here, so a caller
        // that wants defaults must set them beforehand.
        if (indexes[k] >= 0) {
            result |= reader.readInt("volume", &record->volume);
            result |= reader.readInt("mute", &record->mute);
            result |= reader.readInt("output_device_type", &record->output_device_type);
        }
        result |= readIntList(reader, "sampling_rate", record->sampling_rates, kSamplingRateSlots,
                              &record->sampling_rate_count);
        result |= readIntList(reader, "decode_type", record->decode_types, kCodecSlots,
                              &record->decode_type_count);
    }
    return result;
}

// Works as OnGetSpeakerCapability does, with the same rules for empty requests and negative
// indexes. The bitrate list, vad and channels are not read here, so those fields keep what the
// caller had in them.
int KXWCOMMHLIPC::OnGetMicrophoneCapability(int commId, const int32_t* indexes, int count,
                                            KXWMicrophoneCapability_s* records) {
    KXWCOMMUNICATION* comm = GetComm();
    if (count <= 0) {
        return 0;
    }
    if (comm == nullptr || indexes == nullptr || records == nullptr) {
        return -1;
    }
    int result = 0;
    for (int k = 0; k < count; ++k) {
        KXWMicrophoneCapability_s* record = &records[k];
        // Index 2 reads "chn3_device_microphone".
        const std::string section =
            indexes[k] < 0 ? std::string("device_microphone")
                           : "chn" + std::to_string(indexes[k] + 1) + "_device_microphone";
        const IpcReplyReader reader{comm, commId, section.c_str(), -1, "audio_capability"};
        // Both echo_cancelling and aec are read as separate keys here, whereas
        // OnGetAudioCapability reads aec alone.
        if (indexes[k] >= 0) {
            result |= reader.readInt("volume", &record->volume);
            result |= reader.readInt("mute", &record->mute);
            result |= reader.readInt("noise_cancelling", &record->noise_cancelling);
            result |= reader.readInt("echo_cancelling", &record->echo_cancelling);
            result |= reader.readInt("aec", &record->aec);
            result |= reader.readInt("input_device_type", &record->input_device_type);
        }
        result |= readIntList(reader, "sampling_rate", record->sampling_rates, kSamplingRateSlots,
                              &record->sampling_rate_count);
        result |= readIntList(reader, "encode_type", record->encode_types, kCodecSlots,
                              &record->encode_type_count);
    }
    return result;
}

// The value is 64 bits wide, so it is fetched as text and converted here instead of going through
// the 32-bit integer reader.
int KXWCOMMHLIPC::OnGetAudioCapabilityValue(int commId, int64_t* value) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || value == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "capability", -1, "audio_capability"};
    char text[IpcReplyReader::kNumberTextSize] = {};
    // Only the read decides the result: text that does not start with a number converts to 0 and
    // still counts as success, and a number beyond 64 bits is held at the limit by strtoll.
    const int result = reader.readText("capability_value", text);
    // A missing value reads as no capability at all.
    *value = result == 0 ? std::strtoll(text, nullptr, 10) : 0;
    return result;
}

int KXWCOMMHLIPC::OnGetAudioFeatureCapability(int commId, KXWModuleSpec_s* spec) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || spec == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "capability", -1, "audio_capability"};
    // The single | evaluates both sides, so the second key is read even when the first fails. With
    // || it would be skipped. The readers below that join their reads this way depend on the same
    // thing.
    return reader.readInt("music_player", &spec->music_player) |
           reader.readInt("broadcast_assistant", &spec->broadcast_assistant);
}

// ---- broadcast, greeter and weather plans ----

int KXWCOMMHLIPC::OnGetBroadcastAudioPlan(KXWPlan_s* plan, int32_t* enable, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr || enable == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "audio_plan", -1, "broadcast_assistant"};
    // The two results are kept apart because both are needed to decide whether the plan is
    // scanned.
    const int enableResult = reader.readInt("enable", enable);
    char text[kPlanTextSize] = {};
    const int textResult = reader.readText("plan_1", text);
    // The plan is written only if both keys were read; otherwise the caller's plan stays as it
    // was, although `enable` may already have been stored.
    if (enableResult == 0 && textResult == 0) {
        scanPlan(text, plan);
    }
    return enableResult | textResult;
}

// Follows OnGetBroadcastAudioPlan with other key names, and takes its section from the channel. A
// null channel is allowed and reads "chn1_greeter_plan".
int KXWCOMMHLIPC::OnGetGreeterPlan(KXWPlan_s* plan, int32_t* enabled, int commId,
                                   const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr || enabled == nullptr) {
        return -1;
    }
    const std::string section = channelSection("chn1_greeter_plan", channel);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "greeter"};
    const int enabledResult = reader.readInt("enabled", enabled);
    char text[kPlanTextSize] = {};
    const int textResult = reader.readText("greeter_plan_1", text);
    // A text that was read but does not fit the plan format still returns 0, because scanPlan
    // reports nothing back.
    if (enabledResult == 0 && textResult == 0) {
        scanPlan(text, plan);
    }
    return enabledResult | textResult;
}

// Delivers the device's own "plan_num", which is separate from the number of plans that
// OnGetWeatherPlans finds in its reply.
int KXWCOMMHLIPC::OnGetWeatherCapability(int32_t* planCount, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || planCount == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "capability", -1, "weather_forecast_capability"}.readInt(
        "plan_num", planCount);
}

// `capacity` must be no larger than the array behind `plans`. The number of plans filled is not
// returned, so the caller has to learn it in another way.
int KXWCOMMHLIPC::OnGetWeatherPlans(KXWWeatherPlan_s* plans, int capacity, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "plan", -1, "weather_forecast"};
    // The number of "enabled" values stands for the number of plans, cut to the capacity: 8 plans
    // in the reply and room for 5 fill plans[0] to plans[4].
    const int count = ipcreply::clampCount(list.count("enabled"), capacity, "weather plan");
    // One heap buffer serves all plans, allocated once outside the loop.
    std::unique_ptr<char[]> type(new char[kWeatherTypeSize]);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = list.at(i);
        KXWWeatherPlan_s* plan = &plans[i];
        result |= reader.readInt("enabled", &plan->enabled);
        result |= reader.readText("time", plan->time);
        // Clearing between rounds keeps the type text of one plan from being taken for that of the
        // next.
        std::memset(type.get(), 0, kWeatherTypeSize);
        const int typeResult = reader.readText("type", type.get(), kWeatherTypeSize);
        int value = 0;
        // Only the leading number is used, so "2" stores 2. A text that starts with no number
        // leaves the plan's type untouched and is not counted as an error.
        if (typeResult == 0 && std::sscanf(type.get(), "%d", &value) == 1) {
            plan->type = value;
        }
        result |= typeResult;
    }
    return result;
}

// ---- audio library and greeter ----

namespace {

// One library list: a new zero-filled entry per instance below the count, of source kind 1,
// its integer id as decimal text.
int readLibraryFiles(KXWCOMMUNICATION* comm, int commId, const char* section,
                     KXArrayList<KXWAudioLibAudioFile_s>* list, int count) {
    // Both library sections share this layout, so the section name is the only thing that differs
    // between the preset and the user files.
    const IpcReplyReader instances{comm, commId, section, -1, "audio_lib"};
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = instances.at(i);
        auto file = std::make_unique<KXWAudioLibAudioFile_s>();
        *file = KXWAudioLibAudioFile_s{};
        result |= reader.readInt("dir", &file->dir);
        // Declared inside the loop, so an entry starts from 0 and cannot inherit the id of the one
        // before. An id of 42 becomes the text "42".
        int32_t id = 0;
        result |= reader.readInt("id", &id);
        std::snprintf(file->id, sizeof(file->id), "%d", id);
        result |= reader.readDisplayText("name", file->name);
        file->source = 1;
        // Inserting at the current count appends. A result of 0 means the list has taken the
        // pointer, so it must be released; otherwise the unique_ptr still owns the entry and frees
        // it. Entries are added even if some of their keys failed to read.
        if (list->Insert(list->GetCount(), file.get()) == 0) {
            file.release();
        }
    }
    return result;
}

// Exactly `count` greeter files into the caller's array; the id keeps the last one read.
int readGreeterFiles(KXWCOMMUNICATION* comm, int commId, const char* section, int source,
                     KXWGreeterFile_s* files, int count) {
    // Used directly for devices whose greeter sounds are not in the audio library;
    // OnGetGreeterFiles picks between the two sources.
    const IpcReplyReader instances{comm, commId, section, -1, "greeter"};
    int result = 0;
    int32_t id = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = instances.at(i);
        KXWGreeterFile_s* file = &files[i];
        *file = KXWGreeterFile_s{};
        // Set after the record has been zeroed, so the source is there even when the reads that
        // follow fail.
        file->source = source;
        result |= reader.readInt("dir", &file->dir);
        result |= reader.readInt("id", &id);
        std::snprintf(file->id, sizeof(file->id), "%d", id);
        result |= reader.readDisplayText("name", file->name);
    }
    return result;
}

// "<dir>,<id>" of a greeter's library sound; -1 unless both parts are there.
int scanLibraryId(const char* text, int32_t* dir, char* id, size_t idSize) {
    // Both parts go into locals first, so the outputs change only when both are present. "3,17"
    // gives directory 3 and id "17", while "3" alone matches one part and returns -1.
    int value = 0;
    char word[kLibraryIdTextSize] = {};
    // The width of 36 leaves one place for the terminating NUL in `word`, so it has to change
    // together with kLibraryIdTextSize. The id ends at the first white space.
    if (std::sscanf(text, "%d,%36s", &value, word) < 2) {
        return -1;
    }
    *dir = value;
    KXWCommCopyText(id, idSize, word);
    return 0;
}

}  // namespace

// `count` is the number of instances to read and comes from the caller, not from the reply.
// Entries are appended, so anything already in the list stays ahead of them.
int KXWCOMMHLIPC::OnGetAudioLibPresetFiles(KXArrayList<KXWAudioLibAudioFile_s>* list, int count,
                                           int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr) {
        return -1;
    }
    return readLibraryFiles(comm, commId, "audio_lib_dev_pre", list, count);
}

// Same reading as for the preset files, from the section of user sounds; the entries of both kinds
// carry source 1.
int KXWCOMMHLIPC::OnGetAudioLibUserFiles(KXArrayList<KXWAudioLibAudioFile_s>* list, int count,
                                         int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr) {
        return -1;
    }
    return readLibraryFiles(comm, commId, "audio_lib_usr_def", list, count);
}

// A null array is accepted when there is nothing to read, and the call then returns 0.
int KXWCOMMHLIPC::OnGetGreeterPresetFiles(KXWGreeterFile_s* files, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (files == nullptr && count > 0)) {
        return -1;
    }
    // Source 3 marks a preset file and 2 a user file; OnGetGreeterFiles sets the same numbers on
    // what it converts from the library.
    return readGreeterFiles(comm, commId, "greeter_dev_pre", 3, files, count);
}

// The counterpart of OnGetGreeterPresetFiles, with the same rule for a null array.
int KXWCOMMHLIPC::OnGetGreeterUserFiles(KXWGreeterFile_s* files, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (files == nullptr && count > 0)) {
        return -1;
    }
    return readGreeterFiles(comm, commId, "greeter_usr_def", 2, files, count);
}

// Gives the caller greeter files in one form wherever the device keeps them. With `audioLib` zero
// the greeter sections are read straight into `files`; otherwise the audio library is read into a
// temporary list and converted. `preset` chooses between preset and user sounds in both cases.
int KXWCOMMHLIPC::OnGetGreeterFiles(int audioLib, int preset, KXWGreeterFile_s* files, int count,
                                    int commId) {
    if (audioLib == 0) {
        return preset != 0 ? OnGetGreeterPresetFiles(files, count, commId)
                           : OnGetGreeterUserFiles(files, count, commId);
    }
    if (files == nullptr && count > 0) {
        return -1;
    }
    KXArrayList<KXWAudioLibAudioFile_s> library;
    int result = preset != 0 ? OnGetAudioLibPresetFiles(&library, count, commId)
                             : OnGetAudioLibUserFiles(&library, count, commId);
    // Any failed read in the library stops here, before the first element of `files` is touched.
    if (result != 0) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        const KXWAudioLibAudioFile_s* entry = library.Get(i);
        // A list shorter than `count` ends the conversion without an error, and the remaining
        // elements of `files` keep their earlier contents.
        if (entry == nullptr) {
            break;
        }
        KXWGreeterFile_s* file = &files[i];
        // The library entry's own source is 1 for both kinds, so it is replaced by the number the
        // greeter sections use.
        file->source = preset != 0 ? 3 : 2;
        file->dir = entry->dir;
        KXWCommCopyText(file->name, sizeof(file->name), entry->name);
        char word[sizeof(file->id)] = {};
        // Up to 36 characters and a NUL are written, so the id field that gives `word` its size
        // must hold at least 37. A blank id ends the conversion with -1, leaving the files before
        // it filled.
        if (std::sscanf(entry->id, "%36s", word) != 1) {
            result = -1;
            break;
        }
        KXWCommCopyText(file->id, sizeof(file->id), word);
    }
    return result;
}

// The sound ids come in two forms. With `audioLib` set they are "<dir>,<id>" texts and fill the
// directory fields too; without it they are plain integers, stored as text, and the directory
// fields are not written.
int KXWCOMMHLIPC::OnGetGreeterAudio(int audioLib, KXWGreeterAudio_s* audio, int commId,
                                    const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || audio == nullptr) {
        return -1;
    }
    const std::string section = channelSection("chn1_greeter_audio", channel);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "greeter"};
    int result = reader.readInt("enter_volume", &audio->enter_volume);
    result |= reader.readInt("leave_volume", &audio->leave_volume);
    if (audioLib != 0) {
        char text[kLibraryIdTextSize] = {};
        result |= reader.readText("enter_audio_lib_id", text);
        // A text without both parts ends the call at once with -1. The volumes have been stored by
        // then, and the leave sound is not read.
        if (scanLibraryId(text, &audio->enter_dir, audio->enter_id, sizeof(audio->enter_id)) != 0) {
            return -1;
        }
        // The buffer is reused, so the enter sound must be wiped or it could pass for the leave
        // sound when the second read finds nothing.
        std::memset(text, 0, sizeof(text));
        result |= reader.readText("leave_audio_lib_id", text);
        if (scanLibraryId(text, &audio->leave_dir, audio->leave_id, sizeof(audio->leave_id)) != 0) {
            return -1;
        }
        return result;
    }
    int32_t id = 0;
    const int enterResult = reader.readInt("enter_audio_id", &id);
    // `id` is shared by both sounds. Writing the text only after a successful read keeps the enter
    // id from ending up in leave_id, and leaves the caller's old text in place on failure.
    if (enterResult == 0) {
        std::snprintf(audio->enter_id, sizeof(audio->enter_id), "%d", id);
    }
    const int leaveResult = reader.readInt("leave_audio_id", &id);
    if (leaveResult == 0) {
        std::snprintf(audio->leave_id, sizeof(audio->leave_id), "%d", id);
    }
    return result | enterResult | leaveResult;
}

// Reads the greeter's on/off value for the channel; a null channel selects the "chn1_" section.
int KXWCOMMHLIPC::OnGetGreeterCtrl(int32_t* enabled, int commId,
                                   const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    const std::string section = channelSection("chn1_greeter_ctrl", channel);
    return IpcReplyReader{comm, commId, section.c_str(), -1, "greeter"}.readInt("enabled", enabled);
}

// The four coordinates are stored exactly as the device sent them, with no scaling or range check
// here.
int KXWCOMMHLIPC::OnGetGreeterLine(KXWGreeterLine_s* line, int commId,
                                   const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || line == nullptr) {
        return -1;
    }
    const std::string section = channelSection("chn1_greeter_line", channel);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "greeter"};
    return reader.readInt("start_point_x", &line->start_point_x) |
           reader.readInt("start_point_y", &line->start_point_y) |
           reader.readInt("end_point_x", &line->end_point_x) |
           reader.readInt("end_point_y", &line->end_point_y);
}

// All three keys are tried even if one fails, so a non-zero result may still come with some fields
// filled.
int KXWCOMMHLIPC::OnGetGreeterMute(KXWGreeterMute_s* mute, int commId,
                                   const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || mute == nullptr) {
        return -1;
    }
    const std::string section = channelSection("chn1_greeter_mute", channel);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "greeter"};
    return reader.readInt("enabled", &mute->enabled) | reader.readInt("seconds", &mute->seconds) |
           reader.readInt("trigger_times", &mute->trigger_times);
}

// Takes the whole greeter state out of one reply: every part is read with the same `commId`. The
// parts check their own pointers, so a null output adds -1 to the result while the others are
// still filled.
int KXWCOMMHLIPC::OnGetGreeterInfo(int audioLib, int32_t* ctrlEnabled, KXWGreeterAudio_s* audio,
                                   KXWGreeterMute_s* mute, KXWGreeterLine_s* line, KXWPlan_s* plan,
                                   int32_t* planEnabled, KXWGreeterFile_s* presets, int presetCount,
                                   int commId, KXWRequestChannel_s channel) {
    // The channel arrives by value and its address is lent to the readers for the length of each
    // call.
    int result = OnGetGreeterCtrl(ctrlEnabled, commId, &channel);
    result |= OnGetGreeterAudio(audioLib, audio, commId, &channel);
    result |= OnGetGreeterMute(mute, commId, &channel);
    result |= OnGetGreeterLine(line, commId, &channel);
    result |= OnGetGreeterPlan(plan, planEnabled, commId, &channel);
    // The fixed 1 asks for the preset sounds. The list belongs to the device and not to a channel
    // section, so no channel is passed.
    result |= OnGetGreeterFiles(audioLib, 1, presets, presetCount, commId);
    return result;
}

// ---- music player ----

int KXWCOMMHLIPC::OnGetMusicSheetId(int32_t* sheetId, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sheetId == nullptr) {
        return -1;
    }
    // No section name is given for this key, in contrast to the sheet_id of
    // OnGetMusicPlayerStatus, which is read from "player_status".
    return IpcReplyReader{comm, commId, nullptr, -1, "music_player"}.readInt("sheet_id", sheetId);
}

// Two numbers are involved: `musicCount` receives the count the device states, while the list gets
// one item per "music_library" instance in this reply. They are not compared, so a stated 120 may
// come with 20 items.
int KXWCOMMHLIPC::OnGetMusicLibrary(int32_t* musicCount, KXArrayList<KXWMusicLibraryItem_s>* list,
                                    int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || musicCount == nullptr || list == nullptr) {
        return -1;
    }
    int result =
        IpcReplyReader{comm, commId, "count", -1, "music_player"}.readInt("music", musicCount);
    const IpcReplyReader instances{comm, commId, "music_library", -1, "music_player"};
    const int count = instances.count("music_id");
    // Without instances the list is left alone and the result of reading the stated count is
    // returned.
    if (count <= 0) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = instances.at(i);
        auto item = std::make_unique<KXWMusicLibraryItem_s>();
        *item = KXWMusicLibraryItem_s{};
        result |= reader.readInt("music_id", &item->music_id);
        result |= reader.readDisplayText("name", item->name);
        // The item belongs to the list only after a successful insert; in the other case the
        // unique_ptr deletes it at the end of the round.
        if (list->Insert(list->GetCount(), item.get()) == 0) {
            item.release();
        }
    }
    return result;
}

// Appends one sheet per "sheet_id" found, with the same handover of ownership as
// OnGetMusicLibrary. A reply without sheets returns 0 and leaves the list as it was.
int KXWCOMMHLIPC::OnGetMusicSheets(KXArrayList<KXWMusicSheet_s>* list, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || list == nullptr) {
        return -1;
    }
    const IpcReplyReader instances{comm, commId, "music_sheet", -1, "music_player"};
    const int count = instances.count("sheet_id");
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = instances.at(i);
        auto sheet = std::make_unique<KXWMusicSheet_s>();
        *sheet = KXWMusicSheet_s{};
        result |= reader.readInt("sheet_id", &sheet->sheet_id);
        result |= reader.readDisplayText("name", sheet->name);
        result |= reader.readInt("number", &sheet->number);
        if (list->Insert(list->GetCount(), sheet.get()) == 0) {
            sheet.release();
        }
    }
    return result;
}

// Ids are appended to the vector, which is not cleared first, so a caller that reuses one must
// empty it.
int KXWCOMMHLIPC::OnGetMusicIds(std::vector<int32_t>* ids, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, nullptr, -1, "music_player"};
    // This "music_id" is a list under a single key, read element by element, whereas the music
    // library repeats a whole section for each piece.
    const int count = reader.count("music_id");
    int32_t value = 0;
    for (int i = 0; i < count; ++i) {
        reader.readElementInt("music_id", i, &value);
        ids->push_back(value);
    }
    return 0;
}

// Reads the player's limits. The result is 0 only if all six keys were read, and a failure does
// not say which one was missing.
int KXWCOMMHLIPC::OnGetMusicPlayerCapability(KXWMusicPlayerCapability_s* capability, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "capability", -1, "music_player"};
    return reader.readInt("music_library_number_max", &capability->music_library_number_max) |
           reader.readInt("sheet_music_number_max", &capability->sheet_music_number_max) |
           reader.readInt("sheet_number_max", &capability->sheet_number_max) |
           reader.readInt("sheet_name_max", &capability->sheet_name_max) |
           reader.readInt("music_name_max", &capability->music_name_max) |
           reader.readInt("page_number", &capability->page_number);
}

// `state` and `cycle_mode` stay as the device's own words; nothing is mapped to a number here.
int KXWCOMMHLIPC::OnGetMusicPlayerStatus(KXWMusicPlayerStatus_s* status, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "player_status", -1, "music_player"};
    return reader.readText("state", status->state) |
           reader.readText("cycle_mode", status->cycle_mode) |
           reader.readInt("sheet_id", &status->sheet_id) |
           reader.readInt("music_id", &status->music_id) | reader.readInt("time", &status->time) |
           reader.readInt("progress", &status->progress);
}

// The player has its own volume section, apart from the speaker volume and the one of the
// broadcast assistant.
int KXWCOMMHLIPC::OnGetMusicPlayerVolume(int32_t* volume, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || volume == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "player_volume", -1, "music_player"}.readInt("volume",
                                                                                     volume);
}

// ---- broadcast assistant ----

int KXWCOMMHLIPC::OnGetBroadcastAssistantInfo(int32_t* enable, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enable == nullptr) {
        return -1;
    }
    // Shares the "broadcast_assistant" group with the plan reader above, but this "enable" sits in
    // another section than the plan's own.
    return IpcReplyReader{comm, commId, "broadcast_assistant_info", -1, "broadcast_assistant"}
        .readInt("enable", enable);
}

// The library id is kept as the text received and is not split into directory and id, as the
// greeter's ids are. The name goes through the display text reader, like the other names shown to
// users.
int KXWCOMMHLIPC::OnGetBroadcastAudioInfo(KXWBroadcastAudioInfo_s* info, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "audio_info", -1, "broadcast_assistant"};
    return reader.readText("audio_lib_id", info->audio_lib_id) |
           reader.readDisplayText("audio_name", info->audio_name);
}

int KXWCOMMHLIPC::OnGetBroadcastAudioLoop(char* interval, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || interval == nullptr) {
        return -1;
    }
    // A bare pointer carries no length, so the size is passed explicitly and the caller's buffer
    // must hold KXWIPC_BROADCAST_INTERVAL_SIZE characters.
    return IpcReplyReader{comm, commId, "audio_loop", -1, "broadcast_assistant"}.readText(
        "interval", interval, KXWIPC_BROADCAST_INTERVAL_SIZE);
}

// Reads the volume from "audio_volume", the assistant's own section.
int KXWCOMMHLIPC::OnGetBroadcastVolume(int32_t* volume, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || volume == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "audio_volume", -1, "broadcast_assistant"}.readInt("volume",
                                                                                           volume);
}

// ---- doorbell and ringtones ----

int KXWCOMMHLIPC::OnGetDoorbellCapability(KXWDoorbellCapability_s* capability, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "ring", -1, "doorbell_capability"};
    int result = reader.readInt("hangup_supported", &capability->hangup_supported);
    result |= reader.readInt("dbr_schedule_supported", &capability->dbr_schedule_supported);
    result |= reader.readInt("ring_volume_supported", &capability->ring_volume_supported);
    result |= reader.readInt("ring_schedule_max_num", &capability->ring_schedule_max_num);
    // The bound is the same constant that limits the ring types in the record, so a longer list
    // from the device is cut.
    result |= readIntList(reader, "ring_type", capability->ring_types, KXW_DOORBELL_RING_TYPE_MAX,
                          &capability->ring_type_count);
    // Derived from the count that readIntList has just stored, so it must come after that call: 3
    // types give 1, an empty list gives 0.
    capability->ring_type_present = capability->ring_type_count > 0 ? 1 : 0;
    return result;
}

// Volume and type are stored unchecked; which types a device offers is read by
// OnGetDoorbellCapability.
int KXWCOMMHLIPC::OnGetDoorbellRing(KXWDoorbellRing_s* ring, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ring == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "ring", -1, "doorbell_ring"};
    return reader.readInt("volume", &ring->volume) | reader.readInt("type", &ring->type);
}

// `count` may be null if the caller does not need it. No length comes with `slots`, so the array
// must have room for all that ParseScheduleText fills.
int KXWCOMMHLIPC::OnGetDoorbellRingSchedule(KXWScheduleSlot_s* slots, int32_t* count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || slots == nullptr) {
        return -1;
    }
    // The trailing parentheses zero the buffer, so it holds an empty string until the read writes
    // to it.
    std::unique_ptr<char[]> text(new char[kRingScheduleSize]());
    const int result = IpcReplyReader{comm, commId, "ring_schedule", -1, "doorbell_ring"}.readText(
        "schedule", text.get(), kRingScheduleSize);
    // A failed read returns before parsing, so the caller's slots and count keep their earlier
    // values.
    if (result != 0) {
        return result;
    }
    const int filled = ParseScheduleText(text.get(), slots);
    if (count != nullptr) {
        *count = filled;
    }
    return 0;
}

// The number of ringtones has to be known beforehand: it comes from the caller, must be at least
// 1, and sets how many instances are read into `items`.
int KXWCOMMHLIPC::OnGetRingtoneInfo(int commId, int32_t* volume, int32_t* selected,
                                    KXWRingtoneItem_s* items, int count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || volume == nullptr || selected == nullptr || count <= 0 ||
        items == nullptr) {
        return -1;
    }
    const IpcReplyReader info{comm, commId, "info", -1, "ringtone"};
    // Volume and selection belong to the whole device and are read once, from "info", before the
    // list of ringtones.
    int result = info.readInt("volume", volume) | info.readInt("selected", selected);
    const IpcReplyReader list{comm, commId, "ringtone_item", -1, "ringtone"};
    // Position i in the reply goes to items[i], and the selected ringtone is not marked in the
    // list, so a caller has to match `selected` itself.
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader reader = list.at(i);
        result |= reader.readDisplayText("name", items[i].name);
        result |= reader.readInt("id", &items[i].id);
    }
    return result;
}
