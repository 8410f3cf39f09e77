// Request builders of the device protocol client: the helpers every builder shares, the login
// requests and the capability and device-information requests.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

// Appends printf output to a bounded text; false (text unchanged) when it does not fit.
bool appendFormat(char* out, int outSize, const char* format, int value) {
    if (out == nullptr || outSize <= 0 || format == nullptr) {
        return false;
    }
    // The text must already be terminated, since its length decides where the new part starts.
    // Callers begin with an empty string, not with raw memory.
    const size_t used = std::strlen(out);
    const int room = outSize - static_cast<int>(used);
    if (room <= 0) {
        return false;
    }
    const int written = std::snprintf(out + used, static_cast<size_t>(room), format, value);
    // snprintf returns the length it needed, without the terminator. With outSize 16 and 10 bytes
    // used, room is 6: five characters fit, but a result of 6 means that the last one was lost.
    // Restoring the terminator at used takes the partial text away again.
    if (written < 0 || written >= room) {
        out[used] = '\0';
        return false;
    }
    return true;
}

bool appendText(char* out, int outSize, const char* text) {
    if (out == nullptr || text == nullptr) {
        return false;
    }
    const size_t used = std::strlen(out);
    const size_t length = std::strlen(text);
    // The 1 stands for the terminator, which the copy below brings along. Nothing is written on
    // failure, so the earlier text stays intact.
    if (used + length + 1 > static_cast<size_t>(outSize)) {
        return false;
    }
    std::memcpy(out + used, text, length + 1);
    return true;
}

// Gives the section name for the route's channel, and the plain section when
// MakeChannelSectionName returns nonzero. Returning a std::string keeps the name alive while
// callers join it into a descriptor.
std::string named(const char* section, const KXWIPCRoute_s& route) {
    char name[KXWIPC_SECTION_NAME_SIZE];
    if (KXWCOMMHLIPC::MakeChannelSectionName(name, section, route.iChannel, route.iViaRecorder) !=
        0) {
        return section;
    }
    return name;
}

// A JSON array of quoted entries, each formatted from `fields` ints of one entry.
template <int N>
int buildTimeList(char* out, int outSize, const int32_t (*entries)[N], int count,
                  const char* emptyText) {
    // Built in a std::string first and copied once the full length is known, so out receives the
    // whole array or, on overflow, an empty text with -1.
    if (out == nullptr || outSize <= 0) {
        return -1;
    }
    std::string text = "[";
    // An empty list still yields one entry, the caller's emptyText, so the array is never sent as
    // []. BuildPlanText thus gives ["0000-0000:0"] for a count of 0.
    if (count <= 0 || entries == nullptr) {
        text += std::string("\"") + emptyText + "\"";
    } else {
        for (int i = 0; i < count; ++i) {
            // Holds the widest row: five int32_t values of up to 11 characters, two quotes, a dash
            // and a colon make 59, plus the terminator.
            char entry[64];
            const int32_t* e = entries[i];
            // N is fixed for each instantiation, but both branches are compiled for both widths.
            // Writing the last index as N - 1 keeps it inside the row when N is 4. The row 8, 30,
            // 17, 5, 1 becomes "0830-1705:1".
            if (N == 5) {
                std::snprintf(entry, sizeof(entry), "\"%02d%02d-%02d%02d:%d\"", e[0], e[1], e[2],
                              e[3], e[N - 1]);
            } else {
                std::snprintf(entry, sizeof(entry), "\"%02d%02d-%02d%02d\"", e[0], e[1], e[2],
                              e[3]);
            }
            if (i > 0) {
                text += ",";
            }
            text += entry;
        }
    }
    text += "]";
    if (text.size() + 1 > static_cast<size_t>(outSize)) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

// Copies the caller's record, so the object does not depend on spec after construction. A null
// spec leaves the value-initialised record in place.
KXWRegionCapability_s::KXWRegionCapability_s(int32_t zoom, const KXWModuleSpec_s* spec,
                                             int32_t people, int32_t vehicle)
    : iZoomSupported(zoom), stModuleSpec{}, iPeopleSupported(people), iVehicleSupported(vehicle) {
    if (spec != nullptr) {
        stModuleSpec = *spec;
    }
}

// ---- shared helpers ----

int KXWCOMMHLIPC::AppendChannelSections(char* out, int outSize, const int* indexes, int count,
                                        const char* format) {
    if (count <= 0) {
        return 0;
    }
    if (out == nullptr || indexes == nullptr || format == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // Indexes count from 0 and section names from 1, so 2 becomes 3. A negative index is
        // treated as the first channel.
        const int channel = indexes[i] < 0 ? 1 : indexes[i] + 1;
        // Sections appended before the failing one stay in out, so a caller must not send the text
        // after -1.
        if (!appendFormat(out, outSize, format, channel)) {
            return -1;
        }
    }
    return 0;
}

// Stores the value under the comm id and adds its key to the descriptor, so the two describe the
// same request. A value left out does neither and counts as success.
int KXWCOMMHLIPC::SetFloatValue(char* descriptor, int descriptorSize, int commId, float value,
                                const char* key, const char* section, const char* module) {
    // -65535.0 is how callers leave a key out.
    if (value == -65535.0f || std::isnan(value)) {
        return 0;
    }
    // Written without the process locale: a desktop locale with a decimal comma would otherwise
    // send "1,500000", which no device reads as a number.
    char text[64];
    // Fixed notation with six decimals turns 1.5 into "1.500000". The largest float needs 39
    // digits before the point, so sign, point and decimals bring the text to 47 characters. The
    // end passed here leaves one byte for the terminator, which to_chars does not write.
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof(text) - 1, static_cast<double>(value), std::chars_format::fixed, 6);
    if (written.ec != std::errc()) {
        return -1;
    }
    *written.ptr = '\0';
    const int result = GetComm() != nullptr
                           ? GetComm()->SetStringValueInGroup(commId, text, key, section, module)
                           : -1;
    // The value is already stored when the key does not fit, so a negative result means that the
    // values under this id no longer match the descriptor. An earlier store error takes precedence
    // over -1.
    if (key != nullptr && (!appendText(descriptor, descriptorSize, key) ||
                           !appendText(descriptor, descriptorSize, " "))) {
        return result < 0 ? result : -1;
    }
    return result;
}

int KXWCOMMHLIPC::BuildPlanText(char* out, int outSize, const int32_t (*entries)[5], int count) {
    return buildTimeList<5>(out, outSize, entries, count, "0000-0000:0");
}

int KXWCOMMHLIPC::BuildScheduleText(char* out, int outSize, const int32_t (*entries)[4],
                                    int count) {
    return buildTimeList<4>(out, outSize, entries, count, "0000-0000");
}

// Produces ["0000-2400:1"]. The end is written as hour 24, because 0000-0000 is the text used for
// an empty plan.
int KXWCOMMHLIPC::BuildAllDayPlanText(char* out, int outSize) {
    const int32_t allDay[1][5] = {{0, 0, 24, 0, 1}};
    return buildTimeList<5>(out, outSize, allDay, 1, "");
}

// Joins the chosen parts with one space, which is added only when both are used: "a b", "a" or
// "b". Choosing neither is an error. After a failure an earlier part may already stand in out.
int KXWCOMMHLIPC::AppendDescriptorPair(char* out, int outSize, int useFirst, int useSecond,
                                       const char* first, const char* second) {
    if (useFirst == 0 && useSecond == 0) {
        return -1;
    }
    bool fits = true;
    if (useFirst != 0) {
        fits = appendText(out, outSize, first);
    }
    if (useFirst != 0 && useSecond != 0) {
        fits = fits && appendText(out, outSize, " ");
    }
    if (useSecond != 0) {
        fits = fits && appendText(out, outSize, second);
    }
    return fits ? 0 : -1;
}

// An index outside 0 to 6 falls back to "common", so the result is never null. The bound 7 must
// follow the table's length when a name is added.
const char* KXWCOMMHLIPC::GetImageSceneName(int scene) {
    static const char* const kNames[] = {"common",    "day",     "night",    "autoday",
                                         "autonight", "shedday", "shednight"};
    return scene >= 0 && scene < 7 ? kNames[scene] : "common";
}

// An index outside 0 to 7 gives "image"; the caller cannot tell that from a real 0. The bound 8
// goes with the table's length.
const char* KXWCOMMHLIPC::GetConfigModuleName(int kind) {
    static const char* const kNames[] = {"image", "OSD",      "video",        "ROI",
                                         "UPnP",  "firewall", "privacy_mask", "audio_config"};
    return kind >= 0 && kind < 8 ? kNames[kind] : "image";
}

// The common path for requests that store no values of their own. With ownId a fresh comm id is
// generated here; otherwise -1 is handed to SendRequest. The caller may leave module null when the
// descriptor itself starts with a "[module" header.
int KXWCOMMHLIPC::simpleRequest(int kind, const char* module, const char* descriptor, int timeout,
                                bool ownId, KXWMsgQueue* receiver, const KXWIPCRoute_s& route,
                                const KXWShareEntry_s* shares, int shareCount, int* outCommId) {
    const int id = ownId ? KXWCOMMUNICATION::GenCommID() : -1;
    return SendRequest(kind, descriptor, timeout, module, receiver, id, route, nullptr, shares,
                       shareCount, outCommId, 0, nullptr);
}

// ---- login ----

int KXWCOMMHLIPC::Login(const char* username, const char* password, int encryptType,
                        int usePassword, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // Generated before the first value is stored, because the stored values, their removal on
    // error and the request must all use the same id.
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = comm->SetStringValueInGroup(id, username, "username", "null", "login");
    if (result >= 0) {
        comm->SetUserName(username);
    }
    // Results are or-ed: a negative code has its sign bit set, so one failure keeps the total
    // negative, as in 0 | -1 | 0 = -1. The total shows that something failed, not which value.
    result |= comm->SetIntValueInGroup(id, encryptType, "encrypt_type", "null", "login");
    // The keys in the descriptor must be the ones stored under the id. This text suits the branch
    // without a password and is replaced in the other one.
    const char* descriptor = "null ( username encrypt_type passwordNoCheck )";
    if (usePassword != 0) {
        // A device that offered the RSA form is never sent the reversible scrambled form.
        if (m_iOfferedEncryptType >= 2 && encryptType < 2) {
            // The values stored so far belong to an id that will not be sent, so they are removed
            // before the return; the later error paths do the same.
            dropRequestValues(comm, id);
            return -1;
        }
        result |= comm->SetStringValueInGroup(id, password, "password", "null", "login");
        if (result < 0) {
            dropRequestValues(comm, id);
            return result;
        }
        // Done only after all values were stored, so a request that could not be built leaves the
        // communication object's password alone.
        comm->SetPassword(password);
        descriptor = "null ( username encrypt_type password )";
    } else {
        // The word goes under another key, "passwordNoCheck", and SetPassword is not called, so
        // this kind of login does not replace the password set earlier.
        result |= comm->SetStringValueInGroup(id, password, "passwordNoCheck", "null", "login");
        if (result < 0) {
            dropRequestValues(comm, id);
            return result;
        }
    }
    return SendRequest(KXWIPC_KIND_DO, descriptor, 5000, "login", receiver, id, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

int KXWCOMMHLIPC::LoginWithPassword(const char* username, const char* password, int encryptType,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return Login(username, password, encryptType, 1, receiver, route);
}

// Sends a built-in word in place of a user's password. Because it takes the branch without a
// password, the check against m_iOfferedEncryptType does not apply.
int KXWCOMMHLIPC::LoginNoPassword(const char* username, int encryptType, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    return Login(username, KXWGetBuiltinSecret(KXW_SECRET_DEVICE_NO_PASSWORD_WORD), encryptType, 0,
                 receiver, route);
}

// Names the section "null" of the login module without storing any value, so there is nothing to
// remove if sending fails.
int KXWCOMMHLIPC::LoginNull(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_DO, "login", "null", 5000, true, receiver, route);
}

// ---- capability and device information ----

int KXWCOMMHLIPC::GetModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "function", "module_spec", 5000, false, receiver, route);
}

// Builds one get for several modules from what the record says the device has. Each "[" starts a
// module and the words after it are its sections. For deviceType 1, channel -1 and a record with
// only media_encrypt set, the text is "[system basic [cet media_encrypt ". Flags must therefore
// have been filled from a capability reply first.
int KXWCOMMHLIPC::GetCapability(int deviceType, int withPush, int withDefaultAp,
                                const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    if (spec == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string capability = named("capability", route);
    std::string d;
    bool audioAndSmart = false;
    if (deviceType == 0) {
        if (spec->motor != 0) {
            d += "[motor " + capability + " ";
        }
        if (spec->image_capability != 0 && (spec->image_list & (2 | 4 | 8)) != 0) {
            d += "[image_capability ";
            if ((spec->image_list & 4) != 0) {
                d += named("supplement_lamp", route) + " ";
            }
            if ((spec->image_list & 8) != 0) {
                d += named("smart_white_lamp", route) + " ";
            }
        }
        if (spec->wireless_hotspot != 0 && withDefaultAp != 0) {
            d += "[wlan default_ap ";
        }
        if (spec->msg_push != 0 && withPush != 0) {
            // Named for the route's channel here, whereas deviceType 5 below uses the plain
            // section name.
            d += "[msg_push " + named("chn1_msg_push_info", route) + " ";
        }
        if (spec->corridor_mode != 0) {
            d += "[image " + named("switch", route) + " ";
        }
        audioAndSmart = true;
    } else if (deviceType == 5) {
        if (spec->msg_push != 0 && withPush != 0) {
            d += "[msg_push chn1_msg_push_info ";
        }
    } else if (deviceType == 1) {
        if (route.iChannel < 0) {
            // A negative channel addresses the device as a whole, so its basic section is asked.
            d += "[system basic ";
        }
        // The sections in the shared block below depend on a channel, so for this device type they
        // are left out when the route has none.
        audioAndSmart = route.iChannel != -1;
    }
    if (audioAndSmart) {
        // The bits are those kAudio assigns when the reply is read: 1 for "speaker" and 2 for
        // "microphone". The outer test keeps the module header from being written without a
        // section.
        if ((spec->audio & 3) != 0) {
            d += "[audio_capability ";
            if ((spec->audio & 2) != 0) {
                d += "device_microphone ";
            }
            if ((spec->audio & 1) != 0) {
                d += "device_speaker ";
            }
        }
        if (spec->ptz != 0) {
            d += "[ptz " + capability + " ";
        }
        // traditional_enhance is asked whenever the module exists, without a look at its own flag;
        // the other two need theirs.
        if (spec->ai_enhance_capability != 0) {
            d += "[ai_enhance_capability " + named("traditional_enhance", route) + " ";
            if (spec->face_enhance != 0) {
                d += named("face_enhance", route) + " ";
            }
            if (spec->people_gallery != 0) {
                d += named("people_gallery", route) + " ";
            }
        }
        if (spec->smart_detection != 0) {
            d += "[smart_detection " + capability + " ";
        }
    }
    // From here on the sections do not depend on deviceType, so an unknown type can still lead to
    // a request.
    if (spec->playback_scale != 0) {
        d += "[playback scale_capability ";
    }
    if (spec->personalized_audio_alarm != 0) {
        d += "[alarm_audio_type_capability capability ";
    }
    if (spec->fish_eye != 0) {
        d += "[fish_eye " + capability + " ";
    }
    if (spec->media_encrypt != 0) {
        d += "[cet media_encrypt ";
    }
    // No matching capability means there is nothing to send. The caller gets -1 and no reply will
    // follow.
    if (d.empty()) {
        return -1;
    }
    return SendRequest(KXWIPC_KIND_GET, d.c_str(), 15000, nullptr, receiver, id, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

int KXWCOMMHLIPC::GetImageCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    if (spec == nullptr) {
        return -1;
    }
    std::string d;
    // The bits must match kImageList, which produced image_list from the reply. "expose" and
    // "clear_licence" have no row, so a record with only those bits gives -1.
    const struct {
        int bit;
        const char* section;
    } kParts[] = {{4, "supplement_lamp"}, {8, "smart_white_lamp"}, {16, "focus"}};
    for (const auto& part : kParts) {
        if ((spec->image_list & part.bit) != 0) {
            // The separator goes before each part except the first. Bits 4 and 16 give
            // "supplement_lamp focus" when no channel name applies.
            d += (d.empty() ? "" : " ") + named(part.section, route);
        }
    }
    // Nothing to ask: an empty get would be sent for the whole module otherwise.
    if (d.empty()) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "image_capability", d.c_str(), 15000, true, receiver,
                         route);
}

// Collects the sections first and adds the module header last, so an empty d still shows that
// nothing was chosen. With audio equal to 3 and no capability flag the text is "[audio_capability
// device_microphone device_speaker ".
int KXWCOMMHLIPC::GetAudioCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    if (spec == nullptr) {
        return -1;
    }
    std::string d;
    if (spec->audio_capability != 0) {
        d += "capability ";
    }
    if ((spec->audio & 2) != 0) {
        d += "device_microphone ";
    }
    if ((spec->audio & 1) != 0) {
        d += "device_speaker ";
    }
    if (d.empty()) {
        return -1;
    }
    // The module header goes first whatever is asked: a descriptor naming no module cannot be
    // resolved, so the device sections alone would never be sent.
    d = "[audio_capability " + d;
    // The module argument stays null because the descriptor already names it.
    return simpleRequest(KXWIPC_KIND_GET, nullptr, d.c_str(), 15000, true, receiver, route);
}

// Kinds 0 and 5 are refused before anything is sent. For the others, OnGetSystemBasicInfo reads
// chan_amount from the reply.
int KXWCOMMHLIPC::GetSystemBasicInfo(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (kind == 0 || kind == 5) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "system", "basic_info", 5000, false, receiver, route);
}

// The answer is read by OnGetDeviceBasicInfo. The share entries and the output for the comm id are
// passed straight on to SendRequest.
int KXWCOMMHLIPC::GetDeviceBasicInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                     const KXWShareEntry_s* shares, int shareCount,
                                     int* outCommId) {
    return simpleRequest(KXWIPC_KIND_GET, "device_info", "basic_info", 5000, false, receiver, route,
                         shares, shareCount, outCommId);
}

int KXWCOMMHLIPC::GetChmChnInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "chm", "chn_info", 5000, false, receiver, route);
}

// A do request with arguments: index and count are stored under the id, and the parentheses in the
// descriptor list the same two keys. Neither value is checked for its range here.
int KXWCOMMHLIPC::GetChnInfoByPage(int index, int count, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int result = comm->SetIntValueInGroup(id, index, "index", "get_chn_info_by_page", "chm");
    result |= comm->SetIntValueInGroup(id, count, "count", "get_chn_info_by_page", "chm");
    if (result < 0) {
        dropRequestValues(comm, id);
        return result;
    }
    return SendRequest(KXWIPC_KIND_DO, "get_chn_info_by_page ( index count )", 5000, "chm",
                       receiver, id, route, nullptr, nullptr, 0, nullptr, 0, nullptr);
}

int KXWCOMMHLIPC::GetConnectStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_DO, "onboarding", "get_connect_status", 5000, false, receiver,
                         route);
}

int KXWCOMMHLIPC::GetEncryptInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The command takes no argument, so the text "null" is stored as its value; that gives the key
    // in the descriptor an entry under this id. OnGetEncryptInfo reads the reply.
    const int result =
        comm->SetStringValueInGroup(id, "null", "get_encrypt_info", "null", "user_management");
    if (result < 0) {
        dropRequestValues(comm, id);
        return result;
    }
    return SendRequest(KXWIPC_KIND_DO, "null ( get_encrypt_info )", 5000, "user_management",
                       receiver, id, route, nullptr, nullptr, 0, nullptr, 0, nullptr);
}

// Uses an id of its own and can report it through outCommId, which OnGetMediaEncrypt then takes to
// find the reply.
int KXWCOMMHLIPC::GetMediaEncrypt(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId) {
    return simpleRequest(KXWIPC_KIND_GET, "cet", "media_encrypt", 15000, true, receiver, route,
                         nullptr, 0, outCommId);
}

int KXWCOMMHLIPC::GetAiEnhanceCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    if (spec == nullptr) {
        return -1;
    }
    if (spec->ai_enhance_capability == 0) {
        // Returns 0 without sending when the device lacks the module, so a caller that waits for a
        // reply must check ai_enhance_capability itself. A null record gives -1 instead.
        return 0;
    }
    std::string d = named("traditional_enhance", route);
    if (spec->face_enhance != 0) {
        d += " " + named("face_enhance", route);
    }
    if (spec->people_gallery != 0) {
        d += " " + named("people_gallery", route);
    }
    return simpleRequest(KXWIPC_KIND_GET, "ai_enhance_capability", d.c_str(), 15000, true, receiver,
                         route);
}

// Takes plain flags instead of a record. With both at 0 nothing is sent and the result is 0, not
// the -1 that GetAudioCapability gives in that case.
int KXWCOMMHLIPC::GetDeviceAudioCapability(int microphone, int speaker, KXWMsgQueue* receiver,
                                           KXWIPCRoute_s route) {
    const char* d = nullptr;
    if (microphone != 0 && speaker != 0) {
        d = "device_microphone device_speaker";
    } else if (microphone != 0) {
        d = "device_microphone";
    } else if (speaker != 0) {
        d = "device_speaker";
    } else {
        return 0;
    }
    return simpleRequest(KXWIPC_KIND_GET, "audio_capability", d, 15000, true, receiver, route);
}

namespace {
// Joins one section name per index, and the caller's texts bring their own trailing space. The
// indexes -1, 0, 2 for speakers give "device_speaker chn1_device_speaker chn3_device_speaker ".
// The pattern in perChannel must hold exactly one %d.
std::string deviceSectionList(const int* indexes, int count, const char* plain,
                              const char* perChannel) {
    std::string d;
    for (int i = 0; i < count; ++i) {
        // Only -1 selects the device's own section; other values are counted from 0 and raised by
        // one.
        if (indexes[i] == -1) {
            d += plain;
        } else {
            char name[KXWIPC_SECTION_NAME_SIZE];
            std::snprintf(name, sizeof(name), perChannel, indexes[i] + 1);
            d += name;
        }
    }
    return d;
}
}  // namespace

int KXWCOMMHLIPC::GetDeviceMicrophones(const int* indexes, int count, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route) {
    // An empty list would send an empty get, which asks the whole module.
    if (indexes == nullptr || count <= 0) {
        return -1;
    }
    const std::string d =
        deviceSectionList(indexes, count, "device_microphone ", "chn%d_device_microphone ");
    return simpleRequest(KXWIPC_KIND_GET, "audio_capability", d.c_str(), 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetDeviceSpeakers(const int* indexes, int count, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    // Same guard as in GetDeviceMicrophones: without an index the descriptor would be empty.
    if (indexes == nullptr || count <= 0) {
        return -1;
    }
    const std::string d =
        deviceSectionList(indexes, count, "device_speaker ", "chn%d_device_speaker ");
    return simpleRequest(KXWIPC_KIND_GET, "audio_capability", d.c_str(), 5000, true, receiver,
                         route);
}

// Asks the same section as GetAudioCapabilityBasic. The difference is the comm id: this one
// generates its own, the other passes -1.
int KXWCOMMHLIPC::GetAudioCapabilityInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_capability", "capability", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetAudioCapabilityBasic(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_capability", "capability", 5000, false, receiver,
                         route);
}

int KXWCOMMHLIPC::GetAlarmAudioTypeCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "alarm_audio_type_capability", "capability", 5000, false,
                         receiver, route);
}

int KXWCOMMHLIPC::GetAudioAlarmClockCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "audio_alarm_clock_capability", "capability", 15000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetCondenseVideoCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "download_capability", "condense_video", 15000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetDoorbellCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "doorbell_capability", "ring", 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLteCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "lte_capability", "capability", 15000, true, receiver,
                         route);
}

// The section name follows the route's channel, so the reply must be read under that same name.
int KXWCOMMHLIPC::GetLinkageCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string d = named("capability", route);
    return simpleRequest(KXWIPC_KIND_GET, "linkage_capability", d.c_str(), 5000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetFishEyeCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string d = named("capability", route);
    return simpleRequest(KXWIPC_KIND_GET, "fish_eye", d.c_str(), 15000, true, receiver, route);
}

// Only the low byte of plain is tested, so 256 counts as 0. For 0 the section is built from
// channel as given, without adding one: 3 gives "chn3_capability". route is a copy, so the change
// made to it does not reach the caller.
int KXWCOMMHLIPC::GetOsdCapability(int plain, int channel, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route, int* outCommId) {
    char d[KXWIPC_SECTION_NAME_SIZE] = "capability";
    if ((plain & 0xFF) == 0) {
        std::snprintf(d, sizeof(d), "chn%d_capability", channel);
        // The recorder itself answers for its channels.
        route.iChannel = -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "osd_capability", d, 15000, true, receiver, route,
                         nullptr, 0, outCommId);
}

// Asks three sections in one request. The module stands in the descriptor's header, so the module
// argument is null.
int KXWCOMMHLIPC::GetMultiSensorCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, nullptr,
                         "[multi_sensor capability common_module_spec chn_info ", 15000, true,
                         receiver, route);
}

int KXWCOMMHLIPC::GetDeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "device_info", "info", 5000, false, receiver, route);
}

// Chooses between two modules. 0 sends the same request as GetDeviceInfo, 1 asks the "basic"
// section of "system", and other values give -1 with nothing sent.
int KXWCOMMHLIPC::GetDeviceOrSystemBasicInfo(int which, KXWMsgQueue* receiver,
                                             KXWIPCRoute_s route) {
    if (which == 0) {
        return simpleRequest(KXWIPC_KIND_GET, "device_info", "info", 5000, false, receiver, route);
    }
    if (which == 1) {
        return simpleRequest(KXWIPC_KIND_GET, "system", "basic", 5000, false, receiver, route);
    }
    return -1;
}

int KXWCOMMHLIPC::GetGb28181DeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "gb28181", "device_info", 5000, true, receiver, route);
}

int KXWCOMMHLIPC::GetProtocolStatic(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "protocol", "static", 5000, true, receiver, route);
}

int KXWCOMMHLIPC::GetEventInfoUtility(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "system", "event_info_utility", 5000, false, receiver,
                         route);
}

// The counterpart of OnGetServicePort: rtsp wins over which, then 0 means "vhttpd" and 1 means
// "main". The two mappings must change together, since the reader derives the section again from
// its own arguments. "main" is in "media_server", the other two are in "cet".
int KXWCOMMHLIPC::GetMediaServerConfig(int which, int rtsp, KXWMsgQueue* receiver,
                                       KXWIPCRoute_s route, const KXWShareEntry_s* shares,
                                       int shareCount, int* outCommId) {
    const char* module = nullptr;
    const char* section = nullptr;
    if (rtsp != 0) {
        module = "cet";
        section = "rtsp";
    } else if (which == 0) {
        module = "cet";
        section = "vhttpd";
    } else if (which == 1) {
        module = "media_server";
        section = "main";
    } else {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, module, section, 5000, false, receiver, route, shares,
                         shareCount, outCommId);
}
