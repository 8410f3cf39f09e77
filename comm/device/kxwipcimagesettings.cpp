// Image settings of module "image" and "image_capability": the readers of a scene's picture
// parameters with its area-compensation region, of the "switch" section, of the lamps and of the
// image capability, and the builders that send them back.

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

constexpr const char* kImage = "image";
constexpr int kSetTimeout = 5000;
// A night-vision mode word of the capability's range list (up to 255 characters).
constexpr int kModeWordSize = 256;

std::string chn(int channel, const char* name) {
    return "chn" + std::to_string(channel) + "_" + name;
}

// The channel's name of a generic section; empty when the name does not fit.
std::string channelSection(const char* name, int channel, int keep) {
    // MakeChannelSectionName reports failure by a nonzero code, which is turned into an empty
    // string here. Callers get no separate error, so emptiness is the one sign of a failed name.
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, keep) != 0) {
        return std::string();
    }
    return section;
}

// The recorder's own section for one of its channels ("chn%d_" of the channel, the request asked
// of the recorder itself), else the section named for the route. `recorder` says whether the
// route takes the recorder's form.
std::string imageSection(const char* name, KXWIPCRoute_s* route, bool recorder, int keep) {
    // The name must be taken before the channel is overwritten. Since the route is changed through
    // the pointer, the builder has to pass this same route on to finishRequest for the request to
    // go to the recorder itself.
    if (recorder) {
        const std::string section = chn(route->iChannel, name);
        route->iChannel = -1;
        return section;
    }
    return channelSection(name, route->iChannel, keep);
}

// The rule of every image builder but the scene and switch setters: the recorder's form only for
// a forwarded route to a real channel.
std::string otherImageSection(const char* name, KXWIPCRoute_s* route) {
    // With iViaRecorder 1 and channel 2 the name becomes "chn2_..." and the route's channel -1.
    // With channel 0 or -1 the route stays as it is and the name comes from channelSection, with
    // iViaRecorder passed as its keep argument.
    const bool recorder = route->iViaRecorder == 1 && route->iChannel > 0;
    return imageSection(name, route, recorder, route->iViaRecorder);
}

// Pairs a wire key with the member that receives it, so one loop can fill the whole structure. A
// further scene value needs just a row in the table, provided its member is an int32_t.
struct ImageKey {
    const char* key;
    int32_t KXWImageSettings_s::*field;
};

// The scene keys in the order they are read; the lock gains and "lock_source" are not read.
constexpr ImageKey kSceneKeys[] = {
    {"chroma", &KXWImageSettings_s::chroma},
    {"wb_R_gain", &KXWImageSettings_s::wb_R_gain},
    {"wb_G_gain", &KXWImageSettings_s::wb_G_gain},
    {"wb_B_gain", &KXWImageSettings_s::wb_B_gain},
    {"wb_type", &KXWImageSettings_s::wb_type},
    {"saturation", &KXWImageSettings_s::saturation},
    {"luma", &KXWImageSettings_s::luma},
    {"contrast", &KXWImageSettings_s::contrast},
    {"sharpness", &KXWImageSettings_s::sharpness},
    {"exp_gain", &KXWImageSettings_s::exp_gain},
    {"exp_type", &KXWImageSettings_s::exp_type},
    {"exp_level", &KXWImageSettings_s::exp_level},
    {"shutter", &KXWImageSettings_s::shutter},
    {"inf_type", &KXWImageSettings_s::inf_type},
    {"inf_start_time", &KXWImageSettings_s::inf_start_time},
    {"inf_end_time", &KXWImageSettings_s::inf_end_time},
    {"inf_sensitivity", &KXWImageSettings_s::inf_sensitivity},
    {"inf_delay", &KXWImageSettings_s::inf_delay},
    {"wtl_type", &KXWImageSettings_s::wtl_type},
    {"wtl_start_time", &KXWImageSettings_s::wtl_start_time},
    {"wtl_end_time", &KXWImageSettings_s::wtl_end_time},
    {"wtl_sensitivity", &KXWImageSettings_s::wtl_sensitivity},
    {"wtl_delay", &KXWImageSettings_s::wtl_delay},
    {"backlight", &KXWImageSettings_s::backlight},
    {"wide_dynamic", &KXWImageSettings_s::wide_dynamic},
    {"wd_gain", &KXWImageSettings_s::wd_gain},
    {"smartwtl", &KXWImageSettings_s::smartwtl},
    {"smartwtl_level", &KXWImageSettings_s::smartwtl_level},
    {"smartwtl_digital_level", &KXWImageSettings_s::smartwtl_digital_level},
    {"smartir", &KXWImageSettings_s::smartir},
    {"smartir_level", &KXWImageSettings_s::smartir_level},
    {"area_compensation", &KXWImageSettings_s::area_compensation},
};

// The same pairing for the switch section, used in both directions: OnGetImageSwitch writes
// through the member pointer and SetImageSwitch reads through it.
struct SwitchKey {
    const char* key;
    int32_t KXWImageSwitch_s::*field;
};

// Row order matters. The first row alone decides the result of a recorder reply, and the first
// five decide a direct reply and are the ones SetImageSwitch sends in its loop. New keys belong at
// the end unless those rules are meant to change.
constexpr SwitchKey kSwitchKeys[] = {
    {"switch_mode", &KXWImageSwitch_s::switch_mode},
    {"rotate_type", &KXWImageSwitch_s::rotate_type},
    {"flip_type", &KXWImageSwitch_s::flip_type},
    {"schedule_start_time", &KXWImageSwitch_s::schedule_start_time},
    {"schedule_end_time", &KXWImageSwitch_s::schedule_end_time},
    {"night_vision_mode", &KXWImageSwitch_s::night_vision_mode},
    {"wtl_intensity_level", &KXWImageSwitch_s::wtl_intensity_level},
    {"clear_licence_plate_mode", &KXWImageSwitch_s::clear_licence_plate_mode},
};
// Only the first five switch reads decide a direct reply's result.
constexpr int kCountedSwitchReads = 5;

struct NightVisionWord {
    const char* word;
    int32_t bit;
};
// Each word has its own bit, so a list of modes is the OR of its words: "md_night_vision" and
// "auto" together give 2 | 8 = 10. The first three add up to 7, the value used for a device with
// both lamps.
constexpr NightVisionWord kNightVisionWords[] = {
    {"inf_night_vision", 1}, {"md_night_vision", 2}, {"wtl_night_vision", 4}, {"auto", 8}};

}  // namespace

// ---- replies ----

int KXWCOMMHLIPC::OnGetImageSettings(int commId, int scene, KXWImageSettings_s* settings,
                                     const KXWIPCRoute_s* route) {
    // A null communication object or a null settings pointer gives -1; past that the method
    // returns 0 whatever the single reads report. A caller cannot tell from the result whether a
    // key was in the reply, so the structure should hold sensible values beforehand.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || settings == nullptr) {
        return -1;
    }
    const char* name = GetImageSceneName(scene);
    // A null route is allowed and is treated as a direct one with channel -1.
    const int channel = route != nullptr ? route->iChannel : -1;
    // Has to give the name that GetAreaCompensation asked for. Pass the route as it was before the
    // request, with its real channel, since the builder cleared the channel in its own copy only.
    const std::string section = route != nullptr && route->iViaRecorder != 0
                                    ? chn(channel, name)
                                    : channelSection(name, channel, 0);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kImage};
    for (const ImageKey& k : kSceneKeys) {
        reader.readInt(k.key, &(settings->*k.field));
    }
    // The wire's 0-100 becomes the level 1-5, also for a key the reply lacks.
    settings->smartwtl_digital_level = settings->smartwtl_digital_level / 25 + 1;
    const IpcReplyReader regions{comm, commId, GetAreaCompensationSectionName(scene), -1, kImage};
    // The number of "x_coor" elements stands for the number of regions; the other three lists are
    // not counted. A negative count is stored as 0.
    const int count = regions.count("x_coor");
    settings->region_count = count > 0 ? count : 0;
    if (count > 0) {
        // Just the first region is copied, although region_count gives the full number: with three
        // regions in the reply, region_count is 3 and region holds element 0. With none, region
        // keeps what it held before.
        const IpcReplyReader first = regions.at(0);
        first.readInt("x_coor", &settings->region.x_coor);
        first.readInt("y_coor", &settings->region.y_coor);
        first.readInt("width", &settings->region.width);
        first.readInt("height", &settings->region.height);
    }
    return 0;
}

int KXWCOMMHLIPC::OnGetImageSwitch(int commId, KXWImageSwitch_s* imageSwitch, int channel,
                                   int viaRecorder) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || imageSwitch == nullptr) {
        return -1;
    }
    const std::string section =
        viaRecorder != 0 ? chn(channel, "switch") : channelSection("switch", channel, 0);
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kImage};
    // One result per table row, kept apart because the two kinds of route judge them differently
    // below. Every key is read even after an earlier one has failed.
    int results[sizeof(kSwitchKeys) / sizeof(kSwitchKeys[0])] = {};
    int i = 0;
    for (const SwitchKey& k : kSwitchKeys) {
        results[i++] = reader.readInt(k.key, &(imageSwitch->*k.field));
    }
    // For a recorder the result of "switch_mode" alone counts, so a reply lacking the other keys
    // can still succeed.
    if (viaRecorder != 0) {
        return results[0];
    }
    int result = 0;
    // Covers the rows up to "schedule_end_time". A direct device without night vision, light
    // intensity or licence plate keys therefore does not make the call fail.
    for (int n = 0; n < kCountedSwitchReads; ++n) {
        result |= results[n];
    }
    return result;
}

// Lamp flags are set to 1 but not reset here, and mode bits are OR-ed in unless the device lists
// its modes, so the caller must pass an initialised structure. The lamp, licence and smart white
// lamp reads count towards the result; the mode list, scene and focus reads do not.
int KXWCOMMHLIPC::OnGetImageCapability(int commId, KXWImageCapability_s* capability, int readLamp,
                                       int readClearLicence, int readSmartWhiteLamp, int channel,
                                       int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    constexpr const char* kModule = "image_capability";
    int result = 0;
    const std::string lampSection = channelSection("supplement_lamp", channel, keepSection);
    // Built outside the lamp condition because the mode list further down comes from the same
    // section and is read even when readLamp is 0.
    const IpcReplyReader lamp{comm, commId, lampSection.c_str(), -1, kModule};
    if (readLamp != 0) {
        const int lamps = lamp.count("supplement_lamp_type");
        for (int i = 0; i < lamps; ++i) {
            // Starting from -1 keeps an element whose value was not filled in from passing as type
            // 0, the infrared lamp.
            int32_t type = -1;
            result |= lamp.at(i).readInt("supplement_lamp_type", &type);
            if (type == 0) {
                capability->infrared_lamp = 1;
            } else if (type == 1) {
                capability->white_lamp = 1;
            }
        }
        // Both lamps suggest the modes 1, 2 and 4, together 7. A white lamp alone suggests 4, and
        // an infrared lamp alone adds no bit.
        if (capability->infrared_lamp != 0 && capability->white_lamp != 0) {
            capability->night_vision_modes |= 7;
        } else if (capability->white_lamp != 0) {
            capability->night_vision_modes |= 4;
        }
    }
    // A device that lists its modes overrides what the lamps suggest.
    const int modes = lamp.count("night_vision_mode_range");
    if (modes > 0) {
        // Clearing first makes the list replace the guess instead of adding to it: two lamps give
        // 7, but a list of "inf_night_vision" and "auto" ends as 1 | 8 = 9. With an empty list
        // this block is skipped and the guess stays.
        capability->night_vision_modes = 0;
        for (int i = 0; i < modes; ++i) {
            char word[kModeWordSize] = {};
            // An unreadable element is passed over without touching the result, and the remaining
            // elements are still tried.
            if (lamp.readElementText("night_vision_mode_range", i, word, kModeWordSize) != 0) {
                continue;
            }
            // Words are compared in full and with case. One that is not in the table sets no bit
            // and raises no error.
            for (const NightVisionWord& w : kNightVisionWords) {
                if (std::strcmp(word, w.word) == 0) {
                    capability->night_vision_modes |= w.bit;
                }
            }
        }
    }
    if (readClearLicence != 0) {
        const std::string s = channelSection("clear_licence", channel, keepSection);
        result |= IpcReplyReader{comm, commId, s.c_str(), -1, kModule}.readInt(
            "clear_licence_supported", &capability->clear_licence_supported);
    }
    if (readSmartWhiteLamp != 0) {
        const std::string s = channelSection("smart_white_lamp", channel, keepSection);
        result |= IpcReplyReader{comm, commId, s.c_str(), -1, kModule}.readInt(
            "smart_white_lamp_supported", &capability->smart_white_lamp_supported);
    }
    const std::string scene = channelSection("image_scene_mode", channel, keepSection);
    // The results of this read and of the focus read are dropped on purpose of the return value: a
    // device without these keys still gets the result of the reads requested by flags.
    IpcReplyReader{comm, commId, scene.c_str(), -1, kModule}.readInt(
        "scene_para_independent", &capability->scene_para_independent);
    const std::string focus = channelSection("focus", channel, keepSection);
    IpcReplyReader{comm, commId, focus.c_str(), -1, kModule}.readInt("focus_supported",
                                                                     &capability->focus_supported);
    return result;
}

int KXWCOMMHLIPC::OnGetImageLampList(int commId, int32_t* supplementLamp, int32_t* smartWhiteLamp,
                                     const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    // The route is required here, unlike in OnGetImageSettings, because its channel is part of the
    // section name whether or not a recorder is involved.
    if (comm == nullptr || supplementLamp == nullptr || smartWhiteLamp == nullptr ||
        route == nullptr) {
        return -1;
    }
    const std::string section = chn(route->iChannel, "image_list");
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kImage};
    // Neither read is checked and the method goes on to return 0, so the caller should preset both
    // values to be able to recognise a missing key.
    reader.readInt("supplement_lamp", supplementLamp);
    reader.readInt("smart_white_lamp", smartWhiteLamp);
    return 0;
}

int KXWCOMMHLIPC::OnGetSmartWhiteLamp(int commId, int32_t* supported,
                                      int32_t* digitalLevelSupported, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || supported == nullptr || digitalLevelSupported == nullptr ||
        route == nullptr) {
        return -1;
    }
    // Matches the section asked for by GetSmartWhiteLamp, so the route must still hold the channel
    // it had then. As in the lamp list reader, the two reads do not affect the result.
    const std::string section = chn(route->iChannel, "smart_white_lamp");
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kImage};
    reader.readInt("smart_white_lamp_supported", supported);
    reader.readInt("smartwtl_digital_level_supported", digitalLevelSupported);
    return 0;
}

// Writes 1 for each lamp type found and does not write 0 for a missing one, so the caller must
// clear both outputs first. An empty list returns 0 with both unchanged.
int KXWCOMMHLIPC::OnGetSupplementLamp(int commId, int32_t* infrared, int32_t* white,
                                      const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || infrared == nullptr || white == nullptr || route == nullptr) {
        return -1;
    }
    const std::string section = chn(route->iChannel, "supplement_lamp");
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, kImage};
    const int lamps = reader.count("supplement_lamp_type");
    int result = 0;
    for (int i = 0; i < lamps; ++i) {
        int32_t type = -1;
        // Types 0 and 1 mean infrared and white, as in OnGetImageCapability. Any other type is
        // ignored, while a failed read still shows up in the result.
        result |= reader.at(i).readInt("supplement_lamp_type", &type);
        if (type == 0) {
            *infrared = 1;
        } else if (type == 1) {
            *white = 1;
        }
    }
    return result;
}

// ---- requests ----

int KXWCOMMHLIPC::SetImageSettings(const KXWImageSettings_s* s, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route, int scene, int withExposureLevel,
                                   int withSmartIr, int withWhiteLight) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || s == nullptr) {
        return -1;
    }
    const bool recorder = route.iViaRecorder != 0;
    const std::string section = imageSection(GetImageSceneName(scene), &route, recorder, 0);
    // Points into the section string and is used by every put below, so that string must stay
    // alive and unchanged until the last of them.
    const char* g = section.c_str();
    auto put = [&](const char* key, int32_t value) {
        return comm->SetIntValueInGroup(id, value, key, g, kImage);
    };
    // The single | makes every put run even when an earlier one fails; with || the first nonzero
    // result would stop the rest. The language does not fix the order of the puts within one
    // expression, so nothing should depend on it.
    int r = put("luma", s->luma) | put("contrast", s->contrast) | put("saturation", s->saturation) |
            put("sharpness", s->sharpness);
    // A recorder takes only the four basic levels of its channel.
    if (!recorder) {
        r |= put("chroma", s->chroma) | put("exp_type", s->exp_type);
        // Shutter and gain accompany exposure type 1; for other types they are not stored.
        if (s->exp_type == 1) {
            r |= put("shutter", s->shutter) | put("exp_gain", s->exp_gain);
        }
        if (withExposureLevel != 0) {
            r |= put("exp_level", s->exp_level);
        }
        if (withSmartIr != 0) {
            r |= put("smartir", s->smartir) | put("smartir_level", s->smartir_level);
        }
        r |= put("inf_type", s->inf_type);
        // Type 1 takes the start and end time, type 0 the sensitivity and delay. With any other
        // type just "inf_type" itself is stored. The white light block below follows the same
        // pattern.
        if (s->inf_type == 1) {
            r |= put("inf_start_time", s->inf_start_time) | put("inf_end_time", s->inf_end_time);
        } else if (s->inf_type == 0) {
            r |= put("inf_sensitivity", s->inf_sensitivity) | put("inf_delay", s->inf_delay);
        }
        if (withWhiteLight != 0) {
            r |= put("wtl_type", s->wtl_type);
            if (s->wtl_type == 1) {
                r |=
                    put("wtl_start_time", s->wtl_start_time) | put("wtl_end_time", s->wtl_end_time);
            } else if (s->wtl_type == 0) {
                r |= put("wtl_sensitivity", s->wtl_sensitivity) | put("wtl_delay", s->wtl_delay);
            }
            // A negative value leaves the smart white light out entirely, and the level is stored
            // for mode 2 alone. The digital level is not sent from here; SetWhiteLightLevel does
            // that.
            if (s->smartwtl >= 0) {
                r |= put("smartwtl", s->smartwtl);
                if (s->smartwtl == 2) {
                    r |= put("smartwtl_level", s->smartwtl_level);
                }
            }
        }
        if (s->wide_dynamic >= 0) {
            r |= put("wide_dynamic", s->wide_dynamic);
        }
        if (s->backlight >= 0) {
            r |= put("backlight", s->backlight);
        }
        // The gain belongs to whichever of the two is active, wide_dynamic 1 or backlight 2.
        // SetWideDynamic uses the same value 2 for the backlight key.
        if (s->wide_dynamic == 1 || s->backlight == 2) {
            r |= put("wd_gain", s->wd_gain);
        }
        r |= put("wb_type", s->wb_type);
        // Type 6 sends the three colour gains and type 1 the lock gains with their source.
        // OnGetImageSettings does not fill the lock fields, so a caller that reads, edits and
        // writes back has to supply them itself when the type is 1.
        if (s->wb_type == 6) {
            r |= put("wb_R_gain", s->wb_R_gain) | put("wb_G_gain", s->wb_G_gain) |
                 put("wb_B_gain", s->wb_B_gain);
        } else if (s->wb_type == 1) {
            r |= put("lock_red_gain", s->lock_red_gain) | put("lock_gb_gain", s->lock_gb_gain) |
                 put("lock_gr_gain", s->lock_gr_gain) | put("lock_blue_gain", s->lock_blue_gain) |
                 put("lock_source", s->lock_source);
        }
        if (s->area_compensation >= 0) {
            r |= put("area_compensation", s->area_compensation);
        }
    }
    // The key list is fixed text, separate from the puts above and the same for every combination
    // of flags. A key added to the puts therefore has to be added here by hand.
    const std::string d =
        section +
        " ( luma contrast saturation chroma sharpness exp_type exp_level smartir smartir_level "
        "shutter exp_gain inf_type inf_start_time inf_end_time inf_sensitivity inf_delay "
        "wide_dynamic backlight wd_gain wb_type wb_R_gain wb_G_gain wb_B_gain lock_red_gain "
        "lock_gb_gain lock_gr_gain lock_blue_gain lock_source area_compensation wtl_type "
        "wtl_start_time wtl_end_time wtl_sensitivity wtl_delay smartwtl_level smartwtl )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

int KXWCOMMHLIPC::SetImageSwitch(const KXWImageSwitch_s* imageSwitch, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || imageSwitch == nullptr) {
        return -1;
    }
    const std::string section = imageSection("switch", &route, route.iViaRecorder != 0, 0);
    int r = 0;
    // Sends the first five table rows unconditionally, so the caller needs valid values in all of
    // them, usually from an earlier read. Light intensity and licence plate mode are not sent by
    // this method.
    for (int i = 0; i < kCountedSwitchReads; ++i) {
        r |= comm->SetIntValueInGroup(id, imageSwitch->*kSwitchKeys[i].field, kSwitchKeys[i].key,
                                      section.c_str(), kImage);
    }
    // A negative mode means that it is not to be changed, and its value is then not stored.
    if (imageSwitch->night_vision_mode >= 0) {
        r |= comm->SetIntValueInGroup(id, imageSwitch->night_vision_mode, "night_vision_mode",
                                      section.c_str(), kImage);
    }
    const std::string d = section +
                          " ( switch_mode rotate_type flip_type schedule_start_time "
                          "schedule_end_time night_vision_mode )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

// Writes the same levels to the "day", "night" and "common" sections in one request, so the
// picture changes alike in each of them.
int KXWCOMMHLIPC::SetImageBasicLevels(int luma, int contrast, int saturation, int sharpness,
                                      KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    const struct {
        const char* key;
        int value;
    } levels[] = {{"luma", luma},
                  {"contrast", contrast},
                  {"saturation", saturation},
                  {"sharpness", sharpness}};
    std::string d;
    int r = 0;
    for (const char* name : {"day", "night", "common"}) {
        // Uses the plain helper, so the name does not take the recorder's prefix from this file
        // and the route keeps its channel.
        const std::string section = channelSection(name, route.iChannel, route.iViaRecorder);
        if (!d.empty()) {
            d += " ";
        }
        d += section + " ( ";
        for (const auto& level : levels) {
            // Zero and negative levels are skipped, so a level cannot be set to 0 through this
            // method. With luma 50, contrast 0, saturation -1 and sharpness 40, each section is
            // followed by "( luma sharpness )".
            if (level.value > 0) {
                r |= comm->SetIntValueInGroup(id, level.value, level.key, section.c_str(), kImage);
                d += std::string(level.key) + " ";
            }
        }
        d += ")";
    }
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

// Bit 1 selects the flip and bit 2 the rotation, so 3 sends both. Each key is stored and named in
// the same branch, which keeps the list equal to what was stored; with neither bit set the list is
// empty but the request is still made.
int KXWCOMMHLIPC::SetImageFlipRotate(const KXWImageSwitch_s* imageSwitch, int bits,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || imageSwitch == nullptr) {
        return -1;
    }
    const std::string section = otherImageSection("switch", &route);
    std::string d = section + " ( ";
    int r = 0;
    if ((bits & 1) != 0) {
        r |= comm->SetIntValueInGroup(id, imageSwitch->flip_type, "flip_type", section.c_str(),
                                      kImage);
        d += "flip_type ";
    }
    if ((bits & 2) != 0) {
        r |= comm->SetIntValueInGroup(id, imageSwitch->rotate_type, "rotate_type", section.c_str(),
                                      kImage);
        d += "rotate_type ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

int KXWCOMMHLIPC::SetWideDynamic(int wideDynamic, int on, int gain, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    // A recorder's channels know wide dynamic range only by its own key.
    if (route.iViaRecorder == 1 && route.iChannel > 0) {
        wideDynamic = 1;
    }
    const std::string section = otherImageSection("common", &route);
    const char* key = wideDynamic != 0 ? "wide_dynamic" : "backlight";
    // The two keys encode "on" differently: wide_dynamic takes the value as passed, backlight
    // takes 2 or 0. For example, wideDynamic 0, on 1 and gain 40 on a direct route store backlight
    // 2 and wd_gain 40.
    const int value = wideDynamic != 0 ? on : (on != 0 ? 2 : 0);
    std::string d = section + " ( " + key;
    int r = 0;
    // The gain is sent along when the function is being switched on. Switching off sends the key
    // alone, and the gain argument is ignored.
    if (value != 0) {
        r |= comm->SetIntValueInGroup(id, gain, "wd_gain", section.c_str(), kImage);
        d += " wd_gain )";
    } else {
        d += " )";
    }
    r |= comm->SetIntValueInGroup(id, value, key, section.c_str(), kImage);
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

int KXWCOMMHLIPC::SetNightVisionMode(const KXWImageSwitch_s* imageSwitch, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || imageSwitch == nullptr) {
        return -1;
    }
    const std::string section = otherImageSection("switch", &route);
    // The mode is stored as it is, without the check for a negative value that SetImageSwitch
    // makes, so the caller must have set it.
    const int r = comm->SetIntValueInGroup(id, imageSwitch->night_vision_mode, "night_vision_mode",
                                           section.c_str(), kImage);
    const std::string d = section + " ( night_vision_mode )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

// Serves two kinds of control. With smart nonzero it sets the smart mode and, for mode 2, a level;
// with smart 0 it sets the plain intensity and ignores mode.
int KXWCOMMHLIPC::SetWhiteLightLevel(int mode, int level, int smart, int digital,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    const std::string section =
        otherImageSection(smart != 0 || digital != 0 ? "common" : "switch", &route);
    const char* g = section.c_str();
    std::string d;
    int r = 0;
    if (smart != 0) {
        d = section + " ( smartwtl ";
        r |= comm->SetIntValueInGroup(id, mode, "smartwtl", g, kImage);
        // Other modes send "smartwtl" alone and the level argument has no effect.
        if (mode == 2) {
            if (digital != 0) {
                // Turns a level of 1 to 5 into 0 to 100, the reverse of the conversion in
                // OnGetImageSettings: level 3 is sent as 3 * 25 - 25 = 50 and read back as 50 / 25
                // + 1 = 3. The two formulas must change together.
                r |= comm->SetIntValueInGroup(id, level * 25 - 25, "smartwtl_digital_level", g,
                                              kImage);
                d += "smartwtl_digital_level ";
            } else {
                r |= comm->SetIntValueInGroup(id, level, "smartwtl_level", g, kImage);
                d += "smartwtl_level ";
            }
        }
    } else {
        // The level goes out unscaled here; the steps of 25 apply to the digital level alone.
        r |= comm->SetIntValueInGroup(id, level, "wtl_intensity_level", g, kImage);
        d = section + " ( wtl_intensity_level ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}

int KXWCOMMHLIPC::AddAreaCompensationRegions(const KXWAreaRegionList_s* regions,
                                             KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                             int scene) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    // A count above the number of slots is refused before the loop indexes the array. A count of 0
    // passes: the loop stores nothing and the action is still requested.
    if (comm == nullptr || regions == nullptr || regions->count > KXW_AREA_REGION_SLOTS) {
        return -1;
    }
    const char* group = GetAreaCompensationSectionName(scene);
    int r = 0;
    for (int i = 0; i < regions->count; ++i) {
        const KXWImageRegion_s& region = regions->regions[i];
        // A region is spread over four parallel lists joined by their index, so the second region
        // is element 1 of "x_coor", "y_coor", "width" and "height". All four must use the same i,
        // or the values of different regions would mix.
        r |= comm->SetIntValueAt(id, region.x_coor, i, "x_coor", group, kImage);
        r |= comm->SetIntValueAt(id, region.y_coor, i, "y_coor", group, kImage);
        r |= comm->SetIntValueAt(id, region.width, i, "width", group, kImage);
        r |= comm->SetIntValueAt(id, region.height, i, "height", group, kImage);
    }
    // The action takes the whole region section as its parameter, for scene 4 "add_ac_regions (
    // autonight_area_compensation_region_info )". The name holds no channel; the channel travels
    // in the route, which is passed on unchanged.
    const std::string d = std::string("add_ac_regions ( ") + group + " )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), kSetTimeout, kImage, receiver, id, route);
}
