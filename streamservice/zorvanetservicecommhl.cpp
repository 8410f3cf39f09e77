/*
 * Turns streaming requests into commands of the comm engine and copies the values of replies and
 * notifications back out of it. A builder takes a fresh comm id, writes its values under that id,
 * and submits a descriptor text that names the keys it wrote; the receiver queue from the
 * constructor goes along with each command. A reader gets the comm id of a message and asks the
 * engine for the values stored under it. Write errors are collected across a whole builder and
 * tested once, before the submit, so a command with a failed value is not sent. If the engine
 * could not be allocated, builders and readers return -1.
 */
#include "streamservice/zorvanetservicecommhl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommunication.h"

namespace {

// The first argument of CallCommand. Preview, playback, download, talk, panorama, photo and the
// uploads go out as get; play, the channel and resolution changes, stop and the multitrans connect
// go out as do.
constexpr int kKindGet = 1;
constexpr int kKindDo = 5;
// Values are written and read under this one comm name, so builders and readers must go on sharing
// it.
const char* const kComm = ZORVANETSERVICE_COMM;

// Channel numbers below 0 go out as 0.
int32_t wireChannel(int32_t channel) {
    return channel < 0 ? 0 : channel;
}

// Gives 64-bit times their text form. The cast makes the argument match %lld where int64_t is a
// plain long, and 32 bytes are ample: the longest value has 20 characters with its sign.
std::string decimal(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    return text;
}

// The engine-codec id of an av_config codec index, or -1 when the engine has none for it.
constexpr int kAudioCodecs[] = {ZORVANETSERVICE_CODEC_AAC,
                                -1,
                                -1,
                                -1,
                                ZORVANETSERVICE_CODEC_G711A,
                                ZORVANETSERVICE_CODEC_G711U,
                                -1,
                                -1,
                                ZORVANETSERVICE_CODEC_G726,
                                -1};
// The position in the table is the wire index, so entries must not be reordered; a new codec goes
// at its own index.
constexpr int kVideoCodecs[] = {ZORVANETSERVICE_CODEC_H264, ZORVANETSERVICE_CODEC_H265};

// The index comes from a device's reply, so it is checked against the table's own length. In the
// audio table index 4 gives G711A, while 1 (a -1 entry), 10 (past the end) and -1 all give -1.
template <size_t N>
int codecOf(const int (&table)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : -1;
}

}  // namespace

// The allocation does not throw: on failure pComm stays null and the object is still built. That
// is why the methods test pComm before they use it. The receiver is kept because each later
// command names it as the queue for its outcome.
ZORVANETSERVICECOMMHL::ZORVANETSERVICECOMMHL(const CommConfig* schema, KXWMsgQueue* receiver)
    : pReceiver(receiver) {
    pComm = new (std::nothrow) KXWCOMMUNICATION();
    if (pComm != nullptr) {
        pComm->Init(schema, "", -1, nullptr);
        pComm->SetProtocol(ZORVANETSERVICE_PROTOCOL, 1);
    }
}

ZORVANETSERVICECOMMHL::~ZORVANETSERVICECOMMHL() = default;

// ---- transport set-up ----

int ZORVANETSERVICECOMMHL::SetBuffers(const KXWStreamLink* record) {
    return pComm != nullptr ? pComm->SetStreamBuffers(record) : -1;
}

int ZORVANETSERVICECOMMHL::SetIdSource(KXWIdGenerator* generator) {
    return pComm != nullptr ? pComm->SetIdGenerator(generator) : -1;
}

// Pushes get a queue of their own here, apart from the receiver that is passed with the commands.
int ZORVANETSERVICECOMMHL::SetPushQueue(KXWMsgQueue* queue) {
    return pComm != nullptr ? pComm->EnablePushOnLink(queue, KXWCOMMHL_PUSH_HEARTBEAT_MS) : -1;
}

// ---- builders ----

int ZORVANETSERVICECOMMHL::submit(int kind, const char* descriptor, int commId) {
    // Uses pComm without a test, so a builder must have checked it first. The result of
    // CallCommand goes back to the builder's caller unchanged.
    return pComm->CallCommand(kind, descriptor, ZORVANETSERVICE_COMMAND_TIMEOUT_MS, pReceiver,
                              kComm, commId);
}

// Writes the share entries; returns 1 when some were written (the descriptor then names them).
int ZORVANETSERVICECOMMHL::setShareInfo(int commId, const ZorvaNetServiceShareInfo* shareInfo,
                                        int shareCount, int* result) {
    // Sharing is optional: with no entries nothing is written, and the 0 tells the builder to
    // leave extra_data out of its descriptor.
    if (shareInfo == nullptr || shareCount <= 0) {
        return 0;
    }
    // Both keys of one entry are written at the same index, which is what keeps a share id and its
    // sequence number together.
    for (int i = 0; i < shareCount; ++i) {
        *result |= pComm->SetStringValueAt(commId, shareInfo[i].szShareId, i, "share_id",
                                           "share_info", kComm);
        *result |=
            pComm->SetIntValueAt(commId, shareInfo[i].iSeqNum, i, "seq_num", "share_info", kComm);
    }
    // The 1 only says that writes were made. Whether they worked is in *result, which the builder
    // tests afterwards.
    return 1;
}

// The arrays run in parallel with `count` entries each. Resolutions and audio may be null, and a
// negative resolution means none was chosen for that channel.
int ZORVANETSERVICECOMMHL::Preview(const int32_t* channels, const int32_t* resolutions,
                                   const int32_t* audio, int count,
                                   const ZorvaNetServiceShareInfo* shareInfo, int shareCount) {
    if (pComm == nullptr || channels == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Codes are joined with OR. One negative code sets the sign bit and no later OR can clear it,
    // so `result < 0` after the loop finds a failure at any position. The joined number itself can
    // be a mixture (-4 | -6 is -2), so callers should rely on its sign, not on its value.
    int result = 0;
    bool anyResolution = false;
    for (int i = 0; i < count; ++i) {
        result |=
            pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels", "preview", kComm);
        // A skipped resolution keeps its index free instead of moving the later ones up: {0, -1,
        // 1} is written at indexes 0 and 2, so each value still lines up with its channel.
        if (resolutions != nullptr && resolutions[i] >= 0) {
            result |= pComm->SetIntValueAt(id, resolutions[i], i, "resolutions", "preview", kComm);
            anyResolution = true;
        }
        if (audio != nullptr) {
            result |= pComm->SetIntValueAt(id, audio[i], i, "audio", "preview", kComm);
        }
    }
    // Has to come before the test of the result, as it adds its own write errors to it.
    const int shared = setShareInfo(id, shareInfo, shareCount, &result);
    if (result < 0) {
        return result;
    }
    // Names just the keys that were written. With audio, one chosen resolution and shares the text
    // is "preview ( channels audio resolutions ) extra_data ( share_info )". The shares form a
    // group of their own after the closing bracket.
    std::string descriptor = "preview ( channels";
    descriptor += audio != nullptr ? " audio" : "";
    descriptor += anyResolution ? " resolutions" : "";
    descriptor += " )";
    descriptor += shared != 0 ? " extra_data ( share_info )" : "";
    return submit(kKindGet, descriptor.c_str(), id);
}

// `values` has two meanings: event types when byEventType is set, recording types otherwise. It
// may be null only when valueCount is not positive. The scale is required here and is sent as the
// caller wrote it.
int ZORVANETSERVICECOMMHL::Playback(const int32_t* channels, int count, int clientId,
                                    const uint32_t* values, int valueCount, int64_t start,
                                    const char* scale, int byEventType,
                                    const ZorvaNetServiceShareInfo* shareInfo, int shareCount) {
    if (pComm == nullptr || channels == nullptr || count < 0 || scale == nullptr ||
        (valueCount > 0 && values == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |=
            pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels", "playback", kComm);
    }
    result |= pComm->SetIntValueInGroup(id, clientId, "client_id", "playback", kComm);
    // The two forms use different keys, "event_type" and "type". The descriptor below repeats this
    // test, and the two must stay in step or it would name a key that was not written.
    if (byEventType != 0) {
        for (int i = 0; i < valueCount; ++i) {
            result |= pComm->SetIntValueAt(id, static_cast<int32_t>(values[i]), i, "event_type",
                                           "playback", kComm);
        }
    } else {
        // Recording type v is bit v - 1 of the mask.
        uint32_t mask = 0;
        // Types 1 and 3 set bits 0 and 2, so the mask is 5. An empty list sends a mask of 0.
        for (int i = 0; i < valueCount; ++i) {
            // Keeps the shift within 0..31, since shifting a 32-bit value by more is undefined.
            // Type 0 and types above 32 are dropped without an error. Type 32 sets the top bit, so
            // the mask then goes out as a negative int with the same bits.
            if (values[i] != 0 && values[i] <= 32) {
                mask |= 1u << (values[i] - 1);
            }
        }
        result |=
            pComm->SetIntValueInGroup(id, static_cast<int32_t>(mask), "type", "playback", kComm);
    }
    // The 64-bit time travels as decimal text, as the times of download and play do.
    result |=
        pComm->SetStringValueInGroup(id, decimal(start).c_str(), "start_time", "playback", kComm);
    result |= pComm->SetStringValueInGroup(id, scale, "scale", "playback", kComm);
    const int shared = setShareInfo(id, shareInfo, shareCount, &result);
    if (result < 0) {
        return result;
    }
    std::string descriptor = "playback ( client_id channels scale start_time";
    descriptor += byEventType != 0 ? " event_type )" : " type )";
    descriptor += shared != 0 ? " extra_data ( share_info )" : "";
    return submit(kKindGet, descriptor.c_str(), id);
}

// Client id, channels, start time and media type are written unconditionally. The other keys are
// left out when their argument says "none": a negative end or interval, a null or empty file id or
// range, an event count that is not positive.
int ZORVANETSERVICECOMMHL::Download(const int32_t* channels, int count, int clientId,
                                    const uint32_t* eventTypes, int eventCount, int64_t start,
                                    int64_t end, int mediaType, int interval, const char* fileId,
                                    const char* range, const ZorvaNetServiceShareInfo* shareInfo,
                                    int shareCount) {
    if (pComm == nullptr || channels == nullptr || count < 0 ||
        (eventCount > 0 && eventTypes == nullptr)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    result |= pComm->SetIntValueInGroup(id, clientId, "client_id", "download", kComm);
    for (int i = 0; i < count; ++i) {
        result |=
            pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels", "download", kComm);
    }
    result |=
        pComm->SetStringValueInGroup(id, decimal(start).c_str(), "start_time", "download", kComm);
    // Each branch below adds its key name here right after it writes the value, so the descriptor
    // and the written keys cannot drift apart. An end of 100 and an interval of 0 alone give
    // "download ( client_id channels start_time media_type end_time interval )".
    std::string optional;
    // An end of 0 still counts as given here, unlike in Play, which drops it.
    if (end >= 0) {
        result |=
            pComm->SetStringValueInGroup(id, decimal(end).c_str(), "end_time", "download", kComm);
        optional += " end_time";
    }
    if (fileId != nullptr && fileId[0] != '\0') {
        result |= pComm->SetStringValueInGroup(id, fileId, "file_id", "download", kComm);
        optional += " file_id";
    }
    // Event types go out as decimal texts in a download, while a playback sends them as ints.
    // Sixteen bytes hold the ten digits of the largest 32-bit value.
    if (eventCount > 0) {
        for (int i = 0; i < eventCount; ++i) {
            char text[16];
            std::snprintf(text, sizeof(text), "%u", eventTypes[i]);
            result |= pComm->SetStringValueAt(id, text, i, "event_type", "download", kComm);
        }
        optional += " event_type";
    }
    result |= pComm->SetIntValueInGroup(id, mediaType, "media_type", "download", kComm);
    if (range != nullptr && range[0] != '\0') {
        result |= pComm->SetStringValueInGroup(id, range, "range", "download", kComm);
        optional += " range";
    }
    // The interval is an int for the caller but a text for the engine, and 0 is a real value that
    // is sent.
    if (interval >= 0) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", interval);
        result |= pComm->SetStringValueInGroup(id, text, "interval", "download", kComm);
        optional += " interval";
    }
    const int shared = setShareInfo(id, shareInfo, shareCount, &result);
    if (result < 0) {
        return result;
    }
    std::string descriptor =
        "download ( client_id channels start_time media_type" + optional + " )";
    descriptor += shared != 0 ? " extra_data ( share_info )" : "";
    return submit(kKindGet, descriptor.c_str(), id);
}

// Each part is optional, so one call can move the position, change the speed, or both. Play(500,
// 0, 1, 2) writes start_time "500" and scale "1/2" under the descriptor "play ( start_time scale
// )". A start or end of 0 or less is left out and so cannot be requested.
int ZORVANETSERVICECOMMHL::Play(int64_t start, int64_t end, int num, int den) {
    if (pComm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    // Each name carries its own trailing space, so the closing bracket can follow directly
    // whichever keys were taken.
    std::string keys;
    if (start > 0) {
        result |=
            pComm->SetStringValueInGroup(id, decimal(start).c_str(), "start_time", "play", kComm);
        keys += "start_time ";
    }
    if (end > 0) {
        result |= pComm->SetStringValueInGroup(id, decimal(end).c_str(), "end_time", "play", kComm);
        keys += "end_time ";
    }
    // The scale is a fraction in text form. A zero in either part means no change of scale, which
    // also keeps a zero denominator off the wire.
    if (num != 0 && den != 0) {
        char scale[32];
        std::snprintf(scale, sizeof(scale), "%d/%d", num, den);
        result |= pComm->SetStringValueInGroup(id, scale, "scale", "play", kComm);
        keys += "scale ";
    }
    if (result < 0) {
        return result;
    }
    const std::string descriptor = "play ( " + keys + ")";
    return submit(kKindDo, descriptor.c_str(), id);
}

// Here both arrays are required and each resolution is written as it is, negative ones included;
// the skipping that Preview does is not applied.
int ZORVANETSERVICECOMMHL::ChangeResolutions(const int32_t* channels, const int32_t* resolutions,
                                             int count) {
    if (pComm == nullptr || channels == nullptr || resolutions == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |= pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels",
                                       "change_resolutions", kComm);
        result |=
            pComm->SetIntValueAt(id, resolutions[i], i, "resolutions", "change_resolutions", kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindDo, "change_resolutions ( channels resolutions )", id);
}

// Follows Preview's rule for resolutions: a negative one is skipped and leaves its index
// unwritten. Audio flags and share entries are not part of this command.
int ZORVANETSERVICECOMMHL::PreviewAddChannels(const int32_t* channels, const int32_t* resolutions,
                                              int count) {
    if (pComm == nullptr || channels == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    bool anyResolution = false;
    for (int i = 0; i < count; ++i) {
        result |= pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels",
                                       "preview_add_channels", kComm);
        if (resolutions != nullptr && resolutions[i] >= 0) {
            result |= pComm->SetIntValueAt(id, resolutions[i], i, "resolutions",
                                           "preview_add_channels", kComm);
            anyResolution = true;
        }
    }
    if (result < 0) {
        return result;
    }
    // The resolutions key may be named only if at least one was written.
    return submit(kKindDo,
                  anyResolution ? "preview_add_channels ( channels resolutions )"
                                : "preview_add_channels ( channels )",
                  id);
}

// The channels are the value of the command itself and not a key inside it. Hence the array setter
// without a group, and a descriptor that is just the command's name.
int ZORVANETSERVICECOMMHL::PlaybackAddChannels(const int32_t* channels, int count) {
    if (pComm == nullptr || channels == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |= pComm->SetIntArrayValue(id, wireChannel(channels[i]), i, "playback_add_channels",
                                          kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindDo, "playback_add_channels", id);
}

// Has the same bare-array form as PlaybackAddChannels. Channels pass through the same mapping as
// when they were added, so one below 0 is removed under the number 0 that it was opened with.
int ZORVANETSERVICECOMMHL::RemoveChannels(const int32_t* channels, int count) {
    if (pComm == nullptr || channels == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |=
            pComm->SetIntArrayValue(id, wireChannel(channels[i]), i, "remove_channels", kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindDo, "remove_channels", id);
}

// The command has no arguments, but a value is still stored for it: the text "null".
int ZORVANETSERVICECOMMHL::Stop() {
    if (pComm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int result = pComm->SetStringValue(id, "null", "stop", kComm);
    if (result < 0) {
        return result;
    }
    return submit(kKindDo, "stop", id);
}

// A channel of -1 means none, and the key is then left out of both the values and the descriptor.
// Any other channel goes out unchanged, without the mapping of negatives to 0 that the media
// commands use.
int ZORVANETSERVICECOMMHL::Talk(int mode, int channel, const ZorvaNetServiceShareInfo* shareInfo,
                                int shareCount) {
    if (pComm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = pComm->SetIntValueInGroup(id, mode, "mode", "talk", kComm);
    if (channel != -1) {
        result |= pComm->SetIntValueInGroup(id, channel, "channel", "talk", kComm);
    }
    const int shared = setShareInfo(id, shareInfo, shareCount, &result);
    if (result < 0) {
        return result;
    }
    std::string descriptor = channel != -1 ? "talk ( mode channel )" : "talk ( mode )";
    descriptor += shared != 0 ? " extra_data ( share_info )" : "";
    return submit(kKindGet, descriptor.c_str(), id);
}

// Channels are written as a key of the group, as in Preview, yet the descriptor names the group
// alone.
int ZORVANETSERVICECOMMHL::Panorama(const int32_t* channels, int count) {
    if (pComm == nullptr || channels == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |=
            pComm->SetIntValueAt(id, wireChannel(channels[i]), i, "channels", "panorama", kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindGet, "panorama", id);
}

// The path must not be null, but an empty one is passed on as it is.
int ZORVANETSERVICECOMMHL::Photo(int channel, const char* path) {
    if (pComm == nullptr || path == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = pComm->SetIntValueInGroup(id, wireChannel(channel), "channel", "photo", kComm);
    result |= pComm->SetStringValueInGroup(id, path, "path", "photo", kComm);
    if (result < 0) {
        return result;
    }
    return submit(kKindGet, "photo ( channel path )", id);
}

// The session id is a text given by the caller, unlike the int that ParseSessionId reads. The user
// type is fixed to "player".
int ZORVANETSERVICECOMMHL::MultitransConnect(const char* sessionId) {
    if (pComm == nullptr || sessionId == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result =
        pComm->SetStringValueInGroup(id, sessionId, "session_id", "vurn_multitrans_connect", kComm);
    result |=
        pComm->SetStringValueInGroup(id, "player", "user_type", "vurn_multitrans_connect", kComm);
    if (result < 0) {
        return result;
    }
    return submit(kKindDo, "vurn_multitrans_connect ( session_id user_type )", id);
}

// Group "upload" holds two records named "id": the text one first, the int one after it. The
// engine finds a key by its first match, so the builders here write the text record, and
// ParseId reads the int record by its own index.
int ZORVANETSERVICECOMMHL::UploadGreeter(int id, int typeFlags) {
    if (pComm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int result = pComm->SetStringValueInGroup(commId, "greeter", "for", "upload", kComm);
    // Packs the chosen types from index 0 without gaps. Flags 3 write "0" and "1" at indexes 0 and
    // 1; flags 2 write "1" at index 0.
    int next = 0;
    if ((typeFlags & 1) != 0) {
        result |= pComm->SetStringValueAt(commId, "0", next++, "types", "upload", kComm);
    }
    if ((typeFlags & 2) != 0) {
        result |= pComm->SetStringValueAt(commId, "1", next++, "types", "upload", kComm);
    }
    // Only a positive id is sent. The descriptor below uses the same test, so "id" is named
    // exactly when it was written.
    if (id > 0) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", id);
        result |= pComm->SetStringValueInGroup(commId, text, "id", "upload", kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindGet, id > 0 ? "upload ( for types id )" : "upload ( for types )", commId);
}

// Uses the same "types" list as the greeter upload, but with a single entry holding the number as
// text.
int ZORVANETSERVICECOMMHL::UploadFacePhoto(int type) {
    if (pComm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    char text[16];
    std::snprintf(text, sizeof(text), "%d", type);
    int result = pComm->SetStringValueInGroup(commId, "face_photo", "for", "upload", kComm);
    result |= pComm->SetStringValueAt(commId, text, 0, "types", "upload", kComm);
    if (result < 0) {
        return result;
    }
    return submit(kKindGet, "upload ( for types )", commId);
}

// An id of 0 or less means there is none to name; the key is then missing from the values and from
// the descriptor.
int ZORVANETSERVICECOMMHL::UploadUserAudio(int id) {
    if (pComm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int result = pComm->SetStringValueInGroup(commId, "usr_def_audio", "for", "upload", kComm);
    if (id > 0) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", id);
        result |= pComm->SetStringValueInGroup(commId, text, "id", "upload", kComm);
    }
    if (result < 0) {
        return result;
    }
    return submit(kKindGet, id > 0 ? "upload ( for id )" : "upload ( for )", commId);
}

// Goes through CallPushMethod instead of submit, so it has no request kind. The event type is a
// top-level value without a group, the same place ParseNotification reads it from.
int ZORVANETSERVICECOMMHL::PushEventType(int eventType) {
    if (pComm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int result = pComm->SetIntValue(commId, eventType, "event_type", kComm);
    if (result < 0) {
        return result;
    }
    return pComm->CallPushMethod("event_type", ZORVANETSERVICE_COMMAND_TIMEOUT_MS, pReceiver, kComm,
                                 commId);
}

// ---- readers ----

int ZORVANETSERVICECOMMHL::ParseSessionId(int* out, int id) {
    if (pComm == nullptr || out == nullptr) {
        return -1;
    }
    return pComm->GetIntValue(out, "session_id", id, kComm);
}

// Finds the record by name and type together, then reads it by its position in the schema, because
// a lookup by the name "id" would end at the text record.
int ZORVANETSERVICECOMMHL::ParseId(int* out, int id) {
    if (pComm == nullptr || out == nullptr || pComm->GetCommConfig() == nullptr) {
        return -1;
    }
    const CommConfig* schema = pComm->GetCommConfig();
    const int commIdx = schema->GetCommIndex(kComm);
    // A comm or group that the schema lacks travels on as index -1; the null test on the group is
    // what ends the call then.
    const int groupIdx = commIdx >= 0 ? schema->GetGroupIndex("upload", commIdx) : -1;
    const CommGroup* group = schema->GetGroup(commIdx, groupIdx);
    if (group == nullptr) {
        return -1;
    }
    // The int record named "id", not the text record that a lookup by name would find.
    for (int k = 0; k < group->iNumSubkey; ++k) {
        const CommEntry& entry = group->pSubkeys[k];
        if (std::strcmp(entry.szName, "id") == 0 && entry.iType == KXWCOMM_ENTRY_TYPE_I) {
            // Addresses the value by comm, group and subkey index. The levels that are not used
            // stay -1.
            const CommTag tag{commIdx, groupIdx, k, -1, -1, -1, -1};
            return pComm->m_responseValues.GetInt(id, out, &tag) == 0 ? 0 : -1;
        }
    }
    return -1;
}

// Appends one entry per "channel" instance and does not clear the list first. With no instances it
// returns 0 and adds nothing. After a failed allocation or Add it returns -1 at once, and the
// entries added before that remain in the list.
int ZORVANETSERVICECOMMHL::ParseAvConfig(KXArrayList<ZORVANETSERVICEAVCONFIG>* list, int id) {
    if (pComm == nullptr || list == nullptr) {
        return -1;
    }
    const int count = pComm->GetInstanceCount("channel", "av_config", id, kComm);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        // Starts from defaults, so a key that cannot be read leaves its field at "unknown" and
        // does not fail the whole reply.
        auto* entry = new (std::nothrow) ZORVANETSERVICEAVCONFIG{-1, -1, -1, -1, 0, 0};
        if (entry == nullptr) {
            return -1;
        }
        // The channel is the one required key: only its read counts towards the result, and the
        // reads below may fail silently.
        result |= pComm->GetIntValueAt(&entry->iChannel, i, "channel", "av_config", id, kComm);
        int index = -1;
        if (pComm->GetIntValueAt(&index, i, "video_codec", "av_config", id, kComm) == 0) {
            entry->iVideoCodec = codecOf(kVideoCodecs, index);
        }
        // Cleared so that the video index cannot be carried over as an audio one.
        index = -1;
        if (pComm->GetIntValueAt(&index, i, "audio_codec", "av_config", id, kComm) == 0) {
            entry->iAudioCodec = codecOf(kAudioCodecs, index);
        }
        pComm->GetIntValueAt(&entry->iSampleRate, i, "audio_sampling_rate", "av_config", id, kComm);
        char text[17];
        // Bit width and channel count arrive as texts. A text that does not start with a number
        // becomes 0, the same as an absent one.
        if (pComm->GetStringValueAt(text, i, "audio_bitwidth", "av_config", id, kComm) == 0) {
            entry->iBitWidth = std::atoi(text);
        }
        if (pComm->GetStringValueAt(text, i, "audio_channels", "av_config", id, kComm) == 0) {
            entry->iChannels = std::atoi(text);
        }
        // The list takes over the entry only when Add succeeds; until then it has to be deleted
        // here.
        if (list->Add(entry) != 0) {
            delete entry;
            return -1;
        }
    }
    return result;
}

// Reads an id range per channel: "4-5" gives first 4 and last 5, a plain "7" gives 7 for both. An
// entry with an unreadable text is still added with -1 ids, and the negative result reports it, so
// the caller must check the result before using the list.
int ZORVANETSERVICECOMMHL::ParseInterleaved(KXArrayList<ZORVANETSERVICEINTERLEAVEDID>* list,
                                            int id) {
    if (pComm == nullptr || list == nullptr) {
        return -1;
    }
    const int count = pComm->GetInstanceCount("channel", "interleaved", id, kComm);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        auto* entry = new (std::nothrow) ZORVANETSERVICEINTERLEAVEDID{-1, -1, -1};
        if (entry == nullptr) {
            return -1;
        }
        result |= pComm->GetIntValueAt(&entry->iChannel, i, "channel", "interleaved", id, kComm);
        char text[17] = "";
        const int read =
            pComm->GetStringValueAt(text, i, "interleaved_id", "interleaved", id, kComm);
        result |= read;
        if (read == 0) {
            int first = 0;
            int last = 0;
            // Catches anything after the number. "4-5x" makes sscanf return 3 instead of 2 and is
            // refused; without it the x would go unnoticed.
            char tail = 0;
            // The dash selects the range form. A lone negative number such as "-3" also lands here
            // and is refused, since no second number follows.
            if (std::strchr(text, '-') != nullptr) {
                if (std::sscanf(text, "%d-%d%c", &first, &last, &tail) == 2) {
                    entry->iFirst = first;
                    entry->iLast = last;
                } else {
                    result |= -1;
                }
            } else if (std::sscanf(text, "%d%c", &first, &tail) == 1) {
                entry->iFirst = first;
                entry->iLast = first;
            } else {
                result |= -1;
            }
        }
        if (list->Add(entry) != 0) {
            delete entry;
            return -1;
        }
    }
    return result;
}

// A null array means the caller does not want this list, which is not an error. Each entry is
// preset, so one that the engine does not write reads as -1. pComm is not tested here; the callers
// do that.
int ZORVANETSERVICECOMMHL::readIntList(int32_t* out, int count, const char* key, int id) {
    if (out == nullptr) {
        return 0;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        out[i] = -1;
        result |= pComm->GetIntArrayValue(&out[i], i, key, id, kComm);
    }
    return result;
}

// Counts that a device sends as texts of 64-bit numbers; 0 for an entry that is absent.
int ZORVANETSERVICECOMMHL::readLongTextList(int64_t* out, int count, const char* key, int id) {
    if (out == nullptr) {
        return 0;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        char text[65] = "";
        out[i] = 0;
        const int read =
            pComm->GetStringValueBounded(text, sizeof(text), i, -1, key, nullptr, id, kComm);
        if (read == 0) {
            // Text that is no number gives 0, and one beyond the 64-bit range is held at the
            // nearest limit.
            out[i] = std::strtoll(text, nullptr, 10);
        }
        result |= read;
    }
    return result;
}

// `count` works both ways: on entry the room in each list, on return the number of entries filled.
// The lists wanted by the caller must all have that room; a null list is skipped.
int ZORVANETSERVICECOMMHL::ParseNotification(int id, int* eventType, int* count,
                                             const ZorvaNetServiceNotifyLists& lists,
                                             int* errorCode, int* reason) {
    if (pComm == nullptr || eventType == nullptr || count == nullptr) {
        return -1;
    }
    const int result = pComm->GetIntValue(eventType, "event_type", id, kComm);
    if (result != 0) {
        return result;
    }
    // A type outside 1..10 is handled as 0 in the choices below, while *eventType still reports
    // the device's own number.
    const int event = *eventType >= 1 && *eventType <= 10 ? *eventType : 0;
    // This event and the stream finish below carry no lists. They return before *count is touched,
    // so it still holds the caller's room and must not be taken as a number of entries.
    if (event == NETSERVICE_NOTIFY_INTERNAL_ERROR) {
        if (errorCode != nullptr) {
            pComm->GetIntValue(errorCode, "error_code", id, kComm);
        }
        return result;
    }
    if (event == NETSERVICE_NOTIFY_STREAM_FINISH) {
        if (reason != nullptr) {
            pComm->GetIntValue(reason, "reason", id, kComm);
        }
        return result;
    }
    // The device's count is cut to the room the caller gave: a count from the wire never
    // decides how far the arrays are written.
    const int capacity = *count > 0 ? *count : 0;
    int total = 0;
    // Picks the key that tells how many entries there are: the length of "status" for the two
    // stream events, the explicit "total_num" for regions, and the length of "channels" for the
    // rest.
    switch (event) {
        case NETSERVICE_NOTIFY_STREAM_STATUS:
        case NETSERVICE_NOTIFY_STREAM_SEQUENCE:
            total = pComm->GetArrayCount("status", id, kComm);
            break;
        case NETSERVICE_NOTIFY_DETECTION_REGION:
            if (pComm->GetIntValue(&total, "total_num", id, kComm) != 0) {
                total = 0;
            }
            break;
        default:
            total = pComm->GetArrayCount("channels", id, kComm);
            break;
    }
    // With room for 64, a count of 100 becomes 64 and the surplus is dropped; a negative count
    // becomes 0.
    const int n = total < 0 ? 0 : (total < capacity ? total : capacity);
    *count = n;
    if (n <= 0) {
        return result;
    }
    // The results of these reads are ignored on purpose of the defaults: a list shorter than n
    // leaves -1 in its missing entries, or 0 in the 64-bit ones, and the call still returns the
    // result of the event type.
    switch (event) {
        case NETSERVICE_NOTIFY_STREAM_STATUS:
        case NETSERVICE_NOTIFY_STREAM_SEQUENCE:
            readIntList(lists.status, n, "status", id);
            readIntList(lists.channels, n, "channels", id);
            readIntList(lists.enabled, n, "enabled", id);
            break;
        case NETSERVICE_NOTIFY_CHANNEL_STREAM_STATUS:
        case NETSERVICE_NOTIFY_CHANNEL_LENS_MASK_INFO:
        case NETSERVICE_NOTIFY_CHANNEL_SMART_CODEC_INFO:
            readIntList(lists.status, n, "status", id);
            readIntList(lists.channels, n, "channels", id);
            readIntList(lists.resolutions, n, "resolutions", id);
            readIntList(lists.enabled, n, "enabled", id);
            break;
        case NETSERVICE_NOTIFY_CHANNEL_PREVIEW_PARAMS:
            readIntList(lists.channels, n, "channels", id);
            readIntList(lists.resolutions, n, "resolutions", id);
            readIntList(lists.enabled, n, "enabled", id);
            break;
        case NETSERVICE_NOTIFY_CHANNEL_PASSENGER_FLOW_INFO:
            readIntList(lists.channels, n, "channels", id);
            readLongTextList(lists.in, n, "in", id);
            readLongTextList(lists.out, n, "out", id);
            readLongTextList(lists.timestamp, n, "timestamp", id);
            break;
        case NETSERVICE_NOTIFY_CHANNEL_MOTOR_STATUS:
            readIntList(lists.status, n, "status", id);
            readIntList(lists.channels, n, "channels", id);
            // The schema has no direction key: the entries keep -1.
            if (lists.direction != nullptr) {
                for (int i = 0; i < n; ++i) {
                    lists.direction[i] = -1;
                }
            }
            break;
        // Here n comes from "total_num", not from the length of a list, so any of these lists may
        // be shorter and end in default entries.
        case NETSERVICE_NOTIFY_DETECTION_REGION:
            readIntList(lists.channels, n, "channels", id);
            readIntList(lists.type, n, "type", id);
            readIntList(lists.x, n, "x", id);
            readIntList(lists.y, n, "y", id);
            readIntList(lists.width, n, "width", id);
            readIntList(lists.height, n, "height", id);
            // Each region's notice carries its time: the texts of "timestamp" (0 when absent).
            readLongTextList(lists.timestamp, n, "timestamp", id);
            break;
        default:
            break;
    }
    return result;
}

// Reads two independent lists. Each count gives the room on entry and the number of entries on
// return, as in ParseNotification. A list whose array or count is null is skipped.
int ZORVANETSERVICECOMMHL::ParseChannelErrors(int32_t* offline, int* offlineCount, int32_t* invalid,
                                              int* invalidCount, int id) {
    if (pComm == nullptr) {
        return -1;
    }
    int result = 0;
    // Shares `result` by reference, so errors of both lists end up in the one code that is
    // returned.
    auto readList = [&](int32_t* out, int* count, const char* key) {
        if (out == nullptr || count == nullptr) {
            return;
        }
        const int total = pComm->GetArrayCount(key, id, kComm);
        // A negative total is recorded as an error, yet the list's count is still set to 0, so the
        // caller never sees its own room as a number of entries.
        if (total < 0) {
            result |= total;
        }
        const int capacity = *count > 0 ? *count : 0;
        const int n = total < 0 ? 0 : (total < capacity ? total : capacity);
        *count = n;
        result |= readIntList(out, n, key, id);
    };
    // The second list is read even if the first one failed, so a negative result can come with one
    // list that is filled.
    readList(offline, offlineCount, "channels_offline");
    readList(invalid, invalidCount, "channels_invalid");
    return result;
}
