// Request builders of image, video, cover and OSD reads (scenes with their area compensation,
// lamps, streams, privacy cover, lens mask, LED), the float readers of their replies and the
// frame-rate code of the video capability.

#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

// Text of a float reply value: what the device may send for one number.
constexpr int kFloatTextSize = 288;

// The number goes into the name exactly as given, so channel 2 and "cover" make "chn2_cover".
// Nothing is shifted or range-checked here; callers holding a zero-based index, such as
// GetVideoStreams and GetOsd, add one first.
std::string channelName(int channel, const char* name) {
    return "chn" + std::to_string(channel) + "_" + name;
}

}  // namespace

// Any scene outside 3 to 6 falls back to the common section instead of failing. The result is a
// string literal, so callers may keep the pointer. Request, reply reader and region upload share
// this mapping, which keeps them on the same section for a given scene.
const char* KXWCOMMHLIPC::GetAreaCompensationSectionName(int scene) {
    switch (scene) {
        case 3:
            return "autoday_area_compensation_region_info";
        case 4:
            return "autonight_area_compensation_region_info";
        case 5:
            return "shedday_area_compensation_region_info";
        case 6:
            return "shednight_area_compensation_region_info";
        default:
            return "common_area_compensation_region_info";
    }
}

// A section of the recorder itself for a recorder route ("chn%d_" of the channel, and the
// request addressed to the recorder), else the section named for the route's channel.
int KXWCOMMHLIPC::recorderSideRequest(const char* name, const char* module, int timeout,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    std::string section;
    // The section has to be built before iChannel is set to -1, or the name would carry -1. The
    // route is a by-value copy, so the caller's route keeps its channel and can still be used to
    // rebuild the same name when the reply is read.
    if (route.iViaRecorder != 0) {
        section = channelName(route.iChannel, name);
        route.iChannel = -1;
    } else {
        char plain[KXWIPC_SECTION_NAME_SIZE];
        // A nonzero result means no usable section name, and the method gives up before anything
        // is requested.
        if (MakeChannelSectionName(plain, name, route.iChannel, 0) != 0) {
            return -1;
        }
        section = plain;
    }
    return simpleRequest(KXWIPC_KIND_GET, module, section.c_str(), timeout, true, receiver, route);
}

// Asks for the scene's picture section and, if withArea is nonzero, its region section in one
// request, the names separated by a space. OnGetImageSettings reads both back and needs the same
// scene and the route with its original channel.
int KXWCOMMHLIPC::GetAreaCompensation(int scene, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                      int withArea) {
    const char* name = GetImageSceneName(scene);
    std::string d;
    if (route.iViaRecorder != 0) {
        d = channelName(route.iChannel, name);
        route.iChannel = -1;
    } else {
        char plain[KXWIPC_SECTION_NAME_SIZE];
        if (MakeChannelSectionName(plain, name, route.iChannel, 0) != 0) {
            return -1;
        }
        d = plain;
    }
    if (withArea != 0) {
        // The region section carries no channel prefix, not even on a recorder route: scene 3
        // appends plain "autoday_area_compensation_region_info" after the prefixed scene name.
        d += " ";
        d += GetAreaCompensationSectionName(scene);
    }
    return simpleRequest(KXWIPC_KIND_GET, "image", d.c_str(), 5000, true, receiver, route);
}

// The reply goes to OnGetImageSwitch, which rebuilds the section name from the channel and
// recorder flag passed to it, so both must match the route used here.
int KXWCOMMHLIPC::GetImageSwitch(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return recorderSideRequest("switch", "image", 5000, receiver, route);
}

namespace {

// The per-channel section of the route's channel, asked of the device addressed directly.
std::string ownChannelSection(KXWIPCRoute_s* route, const char* name) {
    // Unlike recorderSideRequest, this form does not look at iViaRecorder. It changes the route it
    // is given, so the name must be taken first, and the caller must send the request with that
    // same changed route.
    const std::string section = channelName(route->iChannel, name);
    route->iChannel = -1;
    return section;
}

}  // namespace

// OnGetImageLampList looks the answer up under "chnN_image_list", N being the channel the route
// had before this method cleared its own copy.
int KXWCOMMHLIPC::GetImageList(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string d = ownChannelSection(&route, "image_list");
    return simpleRequest(KXWIPC_KIND_GET, "image", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetSmartWhiteLamp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string d = ownChannelSection(&route, "smart_white_lamp");
    return simpleRequest(KXWIPC_KIND_GET, "image", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetSupplementLamp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string d = ownChannelSection(&route, "supplement_lamp");
    return simpleRequest(KXWIPC_KIND_GET, "image", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetVideoStreams(int channelIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The index counts from zero while section names count from one: index 0 asks for "chn1_main
    // chn1_minor main_res minor_res". The two resolution sections have no prefix.
    const int n = channelIndex + 1;
    const std::string d =
        channelName(n, "main") + " " + channelName(n, "minor") + " main_res minor_res";
    route.iChannel = -1;
    return simpleRequest(KXWIPC_KIND_GET, "video", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::EnableCover(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    std::string section;
    if (route.iViaRecorder != 0) {
        section = channelName(route.iChannel, "cover");
        route.iChannel = -1;
    } else {
        char plain[KXWIPC_SECTION_NAME_SIZE];
        if (MakeChannelSectionName(plain, "cover", route.iChannel, 0) != 0) {
            return -1;
        }
        section = plain;
    }
    // The id ties the stored value to the request: SetIntValueInGroup files "enabled" under it and
    // finishRequest sends with it, so both calls must get the same one.
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, enabled, "enabled", section.c_str(), "cover");
    // Names the section and the key just stored, for example "chn2_cover ( enabled )". Section and
    // key here have to match those given to SetIntValueInGroup.
    const std::string d = section + " ( enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), 5000, "cover", receiver, id, route);
}

// Takes two quite different forms. A recorder route runs an action with the channel as its
// parameter, while a direct route reads the "cover" and "region_info" sections of the channel in a
// single get.
int KXWCOMMHLIPC::GetCoverRegions(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    if (route.iViaRecorder != 0) {
        const int id = KXWCOMMUNICATION::GenCommID();
        // The channel must be stored as the parameter before the next statement clears it in the
        // route; swapped, the action would be asked about channel -1.
        const int r = comm->SetIntValueInGroup(id, route.iChannel, "channel",
                                               "chn_get_cover_regions", "cover");
        route.iChannel = -1;
        return finishRequest(r, KXWIPC_KIND_DO, "chn_get_cover_regions ( channel )", 15000, "cover",
                             receiver, id, route);
    }
    char cover[KXWIPC_SECTION_NAME_SIZE];
    char region[KXWIPC_SECTION_NAME_SIZE];
    // Both names must be made before either is used, so one failure drops the whole request rather
    // than asking for half of it.
    if (MakeChannelSectionName(cover, "cover", route.iChannel, 0) != 0 ||
        MakeChannelSectionName(region, "region_info", route.iChannel, 0) != 0) {
        return -1;
    }
    const std::string d = std::string(cover) + " " + region;
    return simpleRequest(KXWIPC_KIND_GET, "cover", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetCoverInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    route.iChannel = -1;
    return simpleRequest(KXWIPC_KIND_GET, "cover", "cover_info", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::GetLensMaskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "lens_mask", "lens_mask_info", 15000, false, receiver,
                         route);
}

int KXWCOMMHLIPC::GetLedConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "led", "config", 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetVideoEncode(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId) {
    return simpleRequest(KXWIPC_KIND_GET, "video", "main minor", 15000, true, receiver, route,
                         nullptr, 0, outCommId);
}

int KXWCOMMHLIPC::GetVideoConf(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId) {
    return simpleRequest(KXWIPC_KIND_GET, "video", "main_conf minor_conf", 15000, true, receiver,
                         route, nullptr, 0, outCommId);
}

int KXWCOMMHLIPC::GetVideoCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "video_capability", "main minor", 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::GetOsd(bool channelNaming, int channel, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route, int* outCommId) {
    const int n = channel + 1;
    std::string d;
    // With channelNaming the first channel keeps the plain names: channel 0 gives "font week date
    // label_info" and channel 1 gives "chn2_font chn2_week chn2_date chn2_label_info". The route's
    // channel stays set in this form.
    if (channelNaming) {
        for (const char* name : {"font", "week", "date", "label_info"}) {
            if (!d.empty()) {
                d += " ";
            }
            d += n >= 2 ? channelName(n, name) : std::string(name);
        }
    } else {
        // Here the first channel is prefixed as well, but "label_info" is not: channel 0 gives
        // "chn1_font chn1_week chn1_date label_info". As the names already carry the channel, it
        // is cleared in the route.
        d = channelName(n, "font") + " " + channelName(n, "week") + " " + channelName(n, "date") +
            " label_info";
        route.iChannel = -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "OSD", d.c_str(), 15000, true, receiver, route, nullptr,
                         0, outCommId);
}

// ---- float readers ----

int KXWCOMMHLIPC::GetFloatValueInGroup(float* out, const char* key, const char* section,
                                       const char* module, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    // Zero-filled so that parseFloat gets a terminated string even when there is no communication
    // object and nothing is read. The output is written on failure too, so the return value, not
    // the number, tells whether the read worked.
    char text[kFloatTextSize] = {};
    const int result = comm != nullptr ? comm->GetStringValueBounded(text, sizeof(text), -1, -1,
                                                                     key, section, commId, module)
                                       : -1;
    if (out != nullptr) {
        *out = ipcreply::parseFloat(text);
    }
    return result;
}

// Same reading as GetFloatValueInGroup, but with a null section, for a key that is addressed by
// module alone.
int KXWCOMMHLIPC::GetFloatValue(float* out, const char* key, const char* module, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    char text[kFloatTextSize] = {};
    const int result = comm != nullptr ? comm->GetStringValueBounded(text, sizeof(text), -1, -1,
                                                                     key, nullptr, commId, module)
                                       : -1;
    if (out != nullptr) {
        *out = ipcreply::parseFloat(text);
    }
    return result;
}

int KXWCOMMHLIPC::GetFloatPairAt(float* out, const char* key, const char* section,
                                 const char* module, int instance, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    // The output must have room for two floats. On this early return it is left untouched, whereas
    // a failed read further down still overwrites it.
    if (out == nullptr || comm == nullptr) {
        return -1;
    }
    // Instance -1 is the section itself: its list key's elements are read as every reader of
    // a plain section reads them, not as elements of a list instance.
    const IpcReplyReader reader{comm, commId, section, instance < 0 ? -1 : instance, module};
    char text[kFloatTextSize] = {};
    int result = 0;
    // Both elements are read even if the first fails, and the results are OR-ed, so zero means
    // that both reads succeeded.
    for (int i = 0; i < 2; ++i) {
        result |= reader.readElementText(key, i, text, sizeof(text));
        out[i] = ipcreply::parseFloat(text);
    }
    return result;
}

// Listed rates are added to 0x10000, so 25 gives 0x10019. Any other rate, 30 for instance, gets
// 0x1000F, which is the same sum for 15; an unlisted rate is therefore not reported as an error.
int KXWCOMMHLIPC::GetFrameRateCode(int frameRate) {
    switch (frameRate) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 8:
        case 10:
        case 20:
        case 25:
            return 0x10000 + frameRate;
        default:
            return 0x1000F;
    }
}
