// Video encoding of module "video" and "video_capability": the readers of a stream's encoding,
// of what a stream offers (lists, per-channel limits and resolution lists, the resolution
// configuration), of a recorder's smart-codec and encode-adapt switches, and the builders that
// change the encodings and switch recorder channels to H.265 and smart codec.

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr const char* kVideo = "video";
constexpr int kVideoTimeout = 15000;
// An element of a stream's resolution list (a JSON text of up to 255 characters).
constexpr int kResolutionElementSize = 256;

// Where a device reports only a lowest and a highest value, the offered steps come from these
// tables. The channel tables serve the per-channel limits, the config tables the resolution
// configuration, which also knows 22 and 30 frames and bitrates above 8192. Ascending order here
// is the order in which the steps land in the capability lists.
constexpr int kChannelFrameRates[] = {1, 2, 4, 5, 8, 10, 15, 20, 25};
constexpr int kConfigFrameRates[] = {1, 2, 4, 5, 8, 10, 15, 20, 22, 25, 30};
constexpr int kChannelBitrates[] = {64,   96,   128,  192,  256,  384,  512, 768,
                                    1024, 1536, 2048, 3072, 4096, 6144, 8192};
constexpr int kConfigBitrates[] = {64,   96,   128,  192,  256,  384,   512,   768,   1024, 1536,
                                   2048, 3072, 4096, 6144, 8192, 10240, 12288, 14336, 16384};

// The name is used both as a section name and as the stem of others, such as "main_conf" or
// "main_res". Any stream number other than 1 or 2 falls back to main.
const char* streamName(int stream) {
    switch (stream) {
        case 1:
            return "minor";
        case 2:
            return "third";
        default:
            return "main";
    }
}

// Puts the number into the name unchanged. Channel indexes count from 0 and these names from 1, so
// callers add 1 first: index 0 and "main" give "chn1_main".
std::string chn(int channel, const std::string& name) {
    return "chn" + std::to_string(channel) + "_" + name;
}

// Wraps MakeChannelSectionName so that the name outlives the local buffer. A nonzero result from
// it comes back as an empty string.
std::string channelSection(const std::string& name, int channel, int keep) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name.c_str(), channel, keep) != 0) {
        return std::string();
    }
    return section;
}

// "H264"/"h264" 1, "H265"/"h265" 2, anything else (an empty or missing text too) 1.
int32_t codecCode(const char* text) {
    if (std::strcmp(text, "H265") == 0 || std::strcmp(text, "h265") == 0) {
        return 2;
    }
    return 1;
}

// Counterpart of codecCode for requests: 1 is sent as H264 and every other code as H265. The
// readers in this file store only 1 or 2.
const char* codecText(int32_t code) {
    return code == 1 ? "H264" : "H265";
}

// A record's text field, which may fill its whole width without a terminator.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The first free slot of a list the caller cleared (a zero slot), or N when full.
template <typename T, size_t N>
size_t firstFree(const T (&slots)[N]) {
    // Zero marks a free slot, so the list must be cleared before its first use and 0 cannot be
    // kept as a value. For {5, 8, 0, 0} the result is 2.
    size_t i = 0;
    while (i < N && slots[i] != 0) {
        ++i;
    }
    return i;
}

// Appends the values within [low, high] to the free slots of a list; what does not fit is
// dropped with the clamp line.
template <typename T, size_t N, size_t M>
void appendWithin(T (&slots)[N], const int (&candidates)[M], int low, int high, bool frameRates,
                  const char* list) {
    // The matching values are collected first, so that clampCount can compare their full number
    // with the room left. With limits 5 and 20, the config frame rates give 5, 8, 10, 15 and 20.
    std::vector<T> values;
    for (int candidate : candidates) {
        if (low <= candidate && candidate <= high) {
            // Frame rates are stored as the code GetFrameRateCode returns for them, while bitrates
            // keep their plain value.
            values.push_back(
                static_cast<T>(frameRates ? KXWCOMMHLIPC::GetFrameRateCode(candidate) : candidate));
        }
    }
    // Starts behind the values already in the list, so a second call adds to it instead of
    // overwriting. A full list leaves N - at at 0.
    size_t at = firstFree(slots);
    const int kept =
        ipcreply::clampCount(static_cast<int>(values.size()), static_cast<int>(N - at), list);
    for (int i = 0; i < kept; ++i) {
        slots[at++] = values[static_cast<size_t>(i)];
    }
}

}  // namespace

// ---- replies ----

int KXWCOMMHLIPC::OnGetVideoStreamEncode(int commId, KXWVideoEncode_s* encode,
                                         const char* section) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || encode == nullptr || section == nullptr) {
        return -1;
    }
    // The results of the single reads are not collected: once the arguments pass, the method
    // returns 0 whatever the reply holds. OnGetChannelVideoEncode does report them.
    const IpcReplyReader reader{comm, commId, section, -1, kVideo};
    reader.readText("bitrate_type", encode->bitrate_type);
    reader.readText("resolution", encode->resolution);
    reader.readInt("frame_rate", &encode->frame_rate);
    reader.readNumber("bitrate", &encode->bitrate);
    reader.readInt("quality", &encode->quality);
    reader.readInt("smart_codec", &encode->smart_codec);
    // The buffer starts empty, so if no codec text is read, codecCode still gets a terminated
    // string and yields 1.
    char codec[KXW_VIDEO_TEXT_SIZE] = {};
    reader.readText("encode_type", codec);
    encode->encode_type = codecCode(codec);
    return 0;
}

// Reads either stream or both from the same reply; a null record skips its stream. Without a route
// the section names are built for channel -1 and not via a recorder.
int KXWCOMMHLIPC::OnGetVideoEncode(int commId, KXWVideoEncode_s* mainStream,
                                   KXWVideoEncode_s* minorStream, const KXWIPCRoute_s* route) {
    const int channel = route != nullptr ? route->iChannel : -1;
    const int viaRecorder = route != nullptr ? route->iViaRecorder : 0;
    int result = 0;
    if (mainStream != nullptr) {
        const std::string s = channelSection("main", channel, viaRecorder);
        result |= OnGetVideoStreamEncode(commId, mainStream, s.c_str());
    }
    if (minorStream != nullptr) {
        const std::string s = channelSection("minor", channel, viaRecorder);
        result |= OnGetVideoStreamEncode(commId, minorStream, s.c_str());
    }
    return result;
}

// Reads one recorder channel from its numbered section: channelIndex 0 and stream 1 read
// "chn1_minor". Unlike OnGetVideoStreamEncode, it returns the OR of the read results.
int KXWCOMMHLIPC::OnGetChannelVideoEncode(int commId, KXWVideoEncode_s* encode, int stream,
                                          int channelIndex) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || encode == nullptr) {
        return -1;
    }
    const std::string section = chn(channelIndex + 1, streamName(stream));
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kVideo};
    int result = reader.readText("bitrate_type", encode->bitrate_type);
    result |= reader.readText("resolution", encode->resolution);
    result |= reader.readInt("frame_rate", &encode->frame_rate);
    // The only read whose result is left out, so a failed smart_codec read does not make the whole
    // call fail.
    reader.readInt("smart_codec", &encode->smart_codec);
    result |= reader.readNumber("bitrate", &encode->bitrate);
    result |= reader.readInt("quality", &encode->quality);
    char codec[KXW_VIDEO_TEXT_SIZE] = {};
    result |= reader.readText("encode_type", codec);
    encode->encode_type = codecCode(codec);
    return result;
}

// Copies the lists the device spells out, element by element, with no tables involved. Each list
// is cut to KXW_VIDEO_LIST_SLOTS before its loop, which bounds the index into the capability
// arrays. Single failed reads are not reported; the call returns 0 once its arguments pass.
int KXWCOMMHLIPC::OnGetVideoCapability(int commId, KXWVideoCapability_s* capability, int stream,
                                       const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section =
        channelSection(streamName(stream), route != nullptr ? route->iChannel : -1,
                       route != nullptr ? route->iViaRecorder : 0);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "video_capability"};
    const auto kept = [&](const char* key) {
        return ipcreply::clampCount(reader.count(key), KXW_VIDEO_LIST_SLOTS, key);
    };
    int n = kept("encode_types");
    for (int i = 0; i < n; ++i) {
        char codec[KXW_VIDEO_TEXT_SIZE] = {};
        // A codec is stored only after a successful read. Otherwise codecCode would turn the empty
        // buffer into 1 and list H264 without the device having named it.
        if (reader.at(i).readText("encode_types", codec) == 0) {
            capability->codecs[i] = codecCode(codec);
        }
    }
    n = kept("resolutions");
    for (int i = 0; i < n; ++i) {
        reader.at(i).readText("resolutions", capability->resolutions[i]);
    }
    n = kept("bitrate_types");
    for (int i = 0; i < n; ++i) {
        reader.at(i).readText("bitrate_types", capability->bitrate_types[i]);
    }
    n = kept("qualitys");
    for (int i = 0; i < n; ++i) {
        reader.at(i).readInt("qualitys", &capability->qualities[i]);
    }
    n = kept("frame_rates");
    for (int i = 0; i < n; ++i) {
        reader.at(i).readInt("frame_rates", &capability->frame_rates[i]);
    }
    n = kept("bitrates");
    for (int i = 0; i < n; ++i) {
        reader.at(i).readNumber("bitrates", &capability->bitrates[i]);
    }
    return 0;
}

// Builds the capability from limits instead of lists: frame rates and bitrates are table steps
// between the two reported bounds, codecs follow from support_h265, and resolutions come from a
// list outside the channel's section. The frame rate and bitrate lists should arrive cleared,
// since appendWithin looks for zero slots.
int KXWCOMMHLIPC::OnGetChannelVideoCapability(int commId, KXWVideoCapability_s* capability,
                                              int stream, int channelIndex) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const int n = channelIndex + 1;
    const char* name = streamName(stream);
    const std::string section = chn(n, name);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kVideo};
    // Both bounds start at 0, below the smallest table step, so the range stays empty if neither
    // limit is read.
    int32_t low = 0;
    int32_t high = 0;
    int result = reader.readInt("fr_llimit", &low);
    result |= reader.readInt("fr_ulimit", &high);
    appendWithin(capability->frame_rates, kChannelFrameRates, low, high, true, "frame_rates");
    // Reset so that the frame rate bounds cannot serve as bitrate bounds when a read fails. Limits
    // of 512 and 2048 then give 512, 768, 1024, 1536 and 2048.
    low = 0;
    high = 0;
    result |= reader.readInt("bitrate_llimit", &low);
    result |= reader.readInt("bitrate_ulimit", &high);
    appendWithin(capability->bitrates, kChannelBitrates, low, high, false, "bitrates");
    capability->support_h265 = 0;
    result |= reader.readInt("support_h265", &capability->support_h265);
    // H264 takes the first slot in every case; H265 is added behind it only when the device
    // reports support.
    capability->codecs[0] = 1;
    if (capability->support_h265 != 0) {
        capability->codecs[1] = 2;
    }
    // The resolution list, for instance "main_res", belongs to the module and not to a channel's
    // section, so it needs a reader without a section.
    const IpcReplyReader top{comm, commId, nullptr, -1, kVideo};
    const std::string list = std::string(name) + "_res";
    const int elements = top.count(list.c_str());
    // Number of the next resolution wanted, counted from 1 as in the reply's keys. It moves on
    // only after a resolution was stored, so the filled slots have no gaps.
    int w = 1;
    for (int e = 0; e < elements; ++e) {
        char text[kResolutionElementSize] = {};
        result |= top.readElementText(list.c_str(), e, text, kResolutionElementSize);
        // The test covers the accumulated result: once any read has failed, the sign bit stays set
        // and no later element is parsed.
        if (result < 0) {
            continue;
        }
        // Checked before the slot w - 1 is touched, which keeps the write inside the list. The
        // dropped rest is logged, and the call's result does not change.
        if (w > KXW_VIDEO_LIST_SLOTS) {
            KXWLogPrint(1, 2, "reply list %s: resolutions past %d dropped\n", list.c_str(),
                        KXW_VIDEO_LIST_SLOTS);
            break;
        }
        cJSON* object = cJSON_Parse(text);
        // Text that does not parse gives a null object. cJSON_IsObject accepts null and answers
        // false, so first stays null and the element is passed over.
        const cJSON* first = cJSON_IsObject(object) ? object->child : nullptr;
        // Each element is an object whose first key names channel, list and number. For
        // channelIndex 0, the main stream and w = 1 that key must be "chn1_main_res_1"; an element
        // with another key, such as one of another channel, is skipped without moving w.
        const std::string expected = chn(n, list) + "_" + std::to_string(w);
        if (first != nullptr && first->string != nullptr && expected == first->string) {
            const cJSON* resolution = cJSON_GetObjectItemCaseSensitive(first, "resolution");
            char* slot = capability->resolutions[w - 1];
            // A resolution longer than its field is no resolution: the element is skipped.
            if (cJSON_IsString(resolution) &&
                std::strlen(resolution->valuestring) < static_cast<size_t>(KXW_VIDEO_TEXT_SIZE)) {
                std::memcpy(slot, resolution->valuestring,
                            std::strlen(resolution->valuestring) + 1);
                ++w;
            }
        }
        // Frees the whole tree, including first and resolution, so the text has to be copied into
        // the slot before this. A null object is accepted.
        cJSON_Delete(object);
    }
    return result;
}

// Reads the section named after the stream with "_conf" added, such as "main_conf" before the
// channel is worked in. Resolutions come as numbered width and height pairs, frame rates and
// bitrates as bounds filled from the config tables. The numeric lists should be cleared
// beforehand, as for OnGetChannelVideoCapability.
int KXWCOMMHLIPC::OnGetVideoResolutionConfig(int commId, KXWVideoCapability_s* capability,
                                             int stream, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section = channelSection(std::string(streamName(stream)) + "_conf",
                                               route != nullptr ? route->iChannel : -1,
                                               route != nullptr ? route->iViaRecorder : 0);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kVideo};
    int32_t count = 0;
    int result = reader.readInt("res_num", &count);
    // The count comes from the reply, so it is limited to the slots before it drives the loop and
    // the index k - 1.
    const int kept = ipcreply::clampCount(count, KXW_VIDEO_LIST_SLOTS, "res_num");
    for (int k = 1; k <= kept; ++k) {
        char width[KXW_VIDEO_TEXT_SIZE] = {};
        char height[KXW_VIDEO_TEXT_SIZE] = {};
        const std::string wKey = "res_" + std::to_string(k) + "_w";
        const std::string hKey = "res_" + std::to_string(k) + "_h";
        // A pair with either half unreadable is skipped without touching the result. Its slot
        // keeps what it held, because the slot follows k and later pairs do not move up.
        if (reader.readText(wKey.c_str(), width) != 0 ||
            reader.readText(hKey.c_str(), height) != 0) {
            continue;
        }
        // Room for two full-width texts, the "*" and the terminator, so snprintf does not cut the
        // text and the length test below sees its real size. Width 1920 and height 1080 join to
        // "1920*1080".
        char joined[2 * KXW_VIDEO_TEXT_SIZE + 2] = {};
        std::snprintf(joined, sizeof(joined), "%s*%s", width, height);
        // The key bounds keep "w*h" within the field; a longer text is not cut into a wrong one.
        if (std::strlen(joined) < static_cast<size_t>(KXW_VIDEO_TEXT_SIZE)) {
            std::memcpy(capability->resolutions[k - 1], joined, std::strlen(joined) + 1);
        }
    }
    int32_t low = 0;
    int32_t high = 0;
    result |= reader.readInt("min_fr", &low);
    result |= reader.readInt("max_fr", &high);
    appendWithin(capability->frame_rates, kConfigFrameRates, low, high, true, "frame_rates");
    // Cleared again so that a failed bitrate read leaves 0 and not a frame rate bound.
    low = 0;
    high = 0;
    result |= reader.readInt("min_br", &low);
    result |= reader.readInt("max_br", &high);
    appendWithin(capability->bitrates, kConfigBitrates, low, high, false, "bitrates");
    return result;
}

// Returns the read's own result, so the caller can tell a failed read from a switch that is off.
// The section is read without naming a module.
int KXWCOMMHLIPC::OnGetSmartCodec(int commId, int32_t* enabled) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "smart_codec", -1, nullptr}.readInt("enabled", enabled);
}

int KXWCOMMHLIPC::OnGetEncodeAdapt(int commId, int32_t* enabled) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "encode_adapt", -1, nullptr}.readInt("enabled", enabled);
}

// ---- requests ----

namespace {

// The six encoding values of one stream, OR-ed store results.
int storeStream(KXWCOMMUNICATION* comm, int id, const KXWVideoEncode_s& e, const char* section) {
    // The bitrate travels as decimal text, 2048 as "2048", while frame_rate and quality are stored
    // as integers.
    const std::string bitrate = std::to_string(static_cast<long long>(e.bitrate));
    int r =
        comm->SetStringValueInGroup(id, codecText(e.encode_type), "encode_type", section, kVideo);
    r |= comm->SetIntValueInGroup(id, e.frame_rate, "frame_rate", section, kVideo);
    r |= comm->SetStringValueInGroup(id, bitrate.c_str(), "bitrate", section, kVideo);
    // fieldText makes a terminated copy, needed because the record's field may fill its whole
    // width. The temporary lives until the end of the statement, which covers the store call.
    r |= comm->SetStringValueInGroup(id, fieldText(e.bitrate_type).c_str(), "bitrate_type", section,
                                     kVideo);
    r |= comm->SetStringValueInGroup(id, fieldText(e.resolution).c_str(), "resolution", section,
                                     kVideo);
    r |= comm->SetIntValueInGroup(id, e.quality, "quality", section, kVideo);
    return r;
}

}  // namespace

// Stores both streams under one id, so they go out as a single request, and a failed store in
// either stream stops both. Both records are required: a null one returns -1.
int KXWCOMMHLIPC::SetVideoEncode(const KXWVideoEncode_s* mainStream,
                                 const KXWVideoEncode_s* minorStream, KXWIPCRoute_s route,
                                 int smartCodec, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || mainStream == nullptr || minorStream == nullptr) {
        return -1;
    }
    const std::string mainSection = channelSection("main", route.iChannel, route.iViaRecorder);
    const std::string minorSection = channelSection("minor", route.iChannel, route.iViaRecorder);
    int r = storeStream(comm, id, *mainStream, mainSection.c_str());
    // The smart codec value is taken from the main stream only; the minor record's smart_codec
    // field is not read here.
    if (smartCodec != 0) {
        r |= comm->SetIntValueInGroup(id, mainStream->smart_codec, "smart_codec",
                                      mainSection.c_str(), kVideo);
    }
    r |= storeStream(comm, id, *minorStream, minorSection.c_str());
    const std::string d = mainSection +
                          " ( encode_type frame_rate bitrate bitrate_type resolution quality "
                          "smart_codec ) " +
                          minorSection +
                          " ( encode_type frame_rate bitrate bitrate_type resolution quality )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kVideoTimeout, kVideo, receiver, id, route);
}

// Does for a recorder's channel what SetVideoEncode does for a routed device: the channel moves
// out of the route and into the section names, so channelIndex 0 writes "chn1_main" and
// "chn1_minor".
int KXWCOMMHLIPC::SetChannelVideoEncode(const KXWVideoEncode_s* mainStream,
                                        const KXWVideoEncode_s* minorStream, int channelIndex,
                                        KXWIPCRoute_s route, int smartCodec,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || mainStream == nullptr || minorStream == nullptr) {
        return -1;
    }
    // The recorder itself answers for its channel's sections.
    route.iChannel = -1;
    const std::string mainSection = chn(channelIndex + 1, "main");
    const std::string minorSection = chn(channelIndex + 1, "minor");
    int r = storeStream(comm, id, *mainStream, mainSection.c_str());
    r |= storeStream(comm, id, *minorStream, minorSection.c_str());
    if (smartCodec != 0) {
        // Kept out of r, so a failed store of this switch does not hold back the encodings.
        comm->SetIntValueInGroup(id, mainStream->smart_codec, "smart_codec", mainSection.c_str(),
                                 kVideo);
    }
    const std::string d = mainSection +
                          " ( frame_rate bitrate bitrate_type resolution quality encode_type "
                          "smart_codec ) " +
                          minorSection +
                          " ( frame_rate bitrate bitrate_type resolution quality encode_type )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kVideoTimeout, kVideo, receiver, id, route);
}

// Turns on H.265 and smart codec in one request for the channels listed, touching main streams
// only. A null list is accepted as long as count is not positive.
int KXWCOMMHLIPC::SetChannelCodecs(const KXWDiagnosisCodec_s* entries, int count,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && entries == nullptr)) {
        return -1;
    }
    // The sections name their channels themselves, as in SetChannelVideoEncode, so the route must
    // not carry one as well.
    route.iChannel = -1;
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const KXWDiagnosisCodec_s& entry = entries[i];
        const std::string section = chn(entry.chn.channel + 1, "main");
        d += section + " ( ";
        // A status of 0 marks what is to be switched; any other value leaves that setting out of
        // the request. Channel 0 with H265_status 0 and smart_codec_status 1 adds "chn1_main (
        // encode_type ) " to the descriptor.
        if (entry.H265_status == 0) {
            r |= comm->SetStringValueInGroup(id, "H265", "encode_type", section.c_str(), kVideo);
            d += "encode_type ";
        }
        if (entry.smart_codec_status == 0) {
            r |= comm->SetIntValueInGroup(id, 1, "smart_codec", section.c_str(), kVideo);
            d += "smart_codec ";
        }
        d += ") ";
    }
    return finishRequest(count > 0 ? r : 0, KXWIPC_KIND_SET, d.c_str(), kVideoTimeout, kVideo,
                         receiver, id, route);
}
