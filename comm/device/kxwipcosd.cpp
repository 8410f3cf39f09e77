// On-screen display, privacy cover, lens mask and fish-eye: the readers of the OSD of a channel
// (font, date, week and text labels) and its capability, of the cover regions, the lens mask
// switch and the fish-eye capability and view, and the builders of the OSD and the lens mask.

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

// Copies device replies into records supplied by the caller, and turns such settings back into
// requests. A reader method wraps the reply behind commId and a section name in an IpcReplyReader
// and fetches values key by key; where failures are reported, the read results are ORed together,
// so a bad key is remembered while later keys are still read. A builder method takes a new id,
// stores its values under that id, and hands the id, the combined result and a descriptor of the
// keys to finishRequest. Readers and builders derive section names from shared helpers, so equal
// channel arguments lead both to the same section.
constexpr const char* kOsd = "OSD";
// Also used by SetLensMask, so a change here reaches beyond the OSD requests.
constexpr int kOsdTimeout = 15000;
// An element of the label list (a JSON text of up to 1,023 characters).
constexpr int kLabelElementSize = 1024;
// A cover coordinate as the reply carries it (decimal text of up to 47 characters).
constexpr int kCoverNumberSize = 48;
// Only labelCoordinate applies this bound, so it covers the labels of the list form.
constexpr int kCoordinateMax = 10000;

// Adds the prefix for any number, 0 and 1 included, so a caller that wants the bare name has to
// decide that first. For example, chn(3, "font") gives "chn3_font".
std::string chn(int channel, const char* name) {
    return "chn" + std::to_string(channel) + "_" + name;
}

// Copies the name out of the fixed buffer, so it outlives the call. A nonzero result of
// MakeChannelSectionName becomes an empty string.
std::string channelSection(const char* name, int channel, int keep) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, keep) != 0) {
        return std::string();
    }
    return section;
}

// The four OSD sections of channel n: with the naming flag the generic names ("chn%d_" from
// channel 2), without it "chn%d_" for every channel.
struct OsdSections {
    // Callers pass c_str() pointers into these strings, so the object has to stay alive while
    // readers or setters use them.
    std::string font;
    std::string week;
    std::string date;
    std::string label;
};

// Here n counts from 1, as both callers pass channelIndex + 1. With naming set, n = 1 gives "font"
// and n = 2 gives "chn2_font"; with naming 0, n = 1 already gives "chn1_font".
OsdSections osdSections(int naming, int n) {
    const auto name = [&](const char* base) {
        return naming != 0 && n < 2 ? std::string(base) : chn(n, base);
    };
    return OsdSections{name("font"), name("week"), name("date"), name("label_info")};
}

// The label count a reader or builder may use: the record's five slots bound it.
int labelSlots(int32_t count) {
    // With five slots, a count of -3 becomes 0, 4 stays 4 and 9 becomes 5.
    return count < 0 ? 0 : (count > KXW_OSD_LABEL_SLOTS ? KXW_OSD_LABEL_SLOTS : count);
}

// A label coordinate of the list form: a text (or number) kept when 0-10000, else 0.
int32_t labelCoordinate(const cJSON* item) {
    // The 0 stands for an item that is null or of another type; both cJSON checks accept a null
    // pointer, so a missing key needs no test of its own.
    long value = 0;
    if (cJSON_IsString(item)) {
        // Parsing stops at the first character that is no digit, so "250px" gives 250 and a text
        // without digits gives 0. A number too large for long saturates and is then rejected by
        // the range check.
        value = std::strtol(item->valuestring, nullptr, 10);
    } else if (cJSON_IsNumber(item)) {
        value = static_cast<long>(item->valuedouble);
    }
    // The check comes before the narrowing, so a large value cannot wrap into the range. Values
    // outside are not moved to the nearest edge: 10001 becomes 0, not 10000.
    return value >= 0 && value <= kCoordinateMax ? static_cast<int32_t>(value) : 0;
}

// Pairs a word from a capability reply with the number stored for it; readCodes searches tables of
// these.
struct Word {
    const char* word;
    int32_t code;
};
// The codes follow the numbering of the display value in OnGetOsdConfig and SetOsdConfig, where 1
// is display_t alone, 2 is display_b alone and 3 is both. Keep them in step.
constexpr Word kDisplayModes[] = {{"ntnb", 0}, {"tnb", 1}, {"ntb", 2}, {"tb", 3}};
// Words are compared exactly, so "32*32" gives 2 while "32x32" matches no entry.
constexpr Word kFontSizes[] = {{"auto", 0}, {"16*16", 1}, {"32*32", 2}, {"48*48", 3}, {"64*64", 4}};
constexpr Word kFontColors[] = {{"auto", 0}, {"black", 1}, {"white", 2},
                                {"red", 3},  {"green", 4}, {"blue", 5}};

// A capability list of words into its count and code slots; a word that matches none leaves its
// slot as it was.
template <size_t N, size_t M>
void readCodes(const IpcReplyReader& reader, const char* key, int32_t* count, int32_t (&codes)[N],
               const Word (&words)[M]) {
    // N is deduced from the record's array, so the limit follows its size. The count covers list
    // elements, not recognised words: for font colors "auto", "pink", "red" it is 3, codes[0]
    // becomes 0, codes[1] keeps its old value and codes[2] becomes 3.
    const int kept = ipcreply::clampCount(reader.count(key), static_cast<int>(N), key);
    *count = kept;
    for (int i = 0; i < kept; ++i) {
        char text[KXW_OSD_RANGE_TEXT_SIZE] = {};
        // A failed element is skipped without shifting the later ones, and the caller is not told.
        if (reader.at(i).readText(key, text) != 0) {
            continue;
        }
        for (const Word& w : words) {
            if (std::strcmp(text, w.word) == 0) {
                codes[i] = w.code;
            }
        }
    }
}

// Stores no count and drops the read results, so the caller learns about the entries only from the
// texts themselves. The array reference admits only arrays with exactly these dimensions.
void readTexts(const IpcReplyReader& reader, const char* key,
               char (&texts)[KXW_OSD_RANGE_SLOTS][KXW_OSD_RANGE_TEXT_SIZE]) {
    const int kept = ipcreply::clampCount(reader.count(key), KXW_OSD_RANGE_SLOTS, key);
    for (int i = 0; i < kept; ++i) {
        reader.at(i).readText(key, texts[i]);
    }
}

// Reads up to `capacity` elements of a fish-eye list: the count kept, with the read results.
int readModes(const IpcReplyReader& reader, const char* key, int32_t* slots, int capacity,
              int32_t* count, bool always) {
    const int n = reader.count(key);
    // An optional list that is absent or empty is no error: slots and count keep their earlier
    // values. With always set, the count is stored even when nothing is read.
    if (!always && n <= 0) {
        return 0;
    }
    const int kept = ipcreply::clampCount(n, capacity, key);
    *count = kept;
    int result = 0;
    for (int i = 0; i < kept; ++i) {
        // A failed element marks the result but does not stop the loop, so the remaining slots are
        // still filled.
        result |= reader.at(i).readInt(key, &slots[i]);
    }
    return result;
}

}  // namespace

// ---- OSD replies ----

int KXWCOMMHLIPC::OnGetOsdConfig(int commId, KXWOsdConfig_s* config, int naming, int channelIndex) {
    // The label_count field is an input here: it has to be set in config before the call, because
    // it limits the labels read and is not filled from the reply. With 0 only the font, date and
    // week parts are read.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || config == nullptr) {
        return -1;
    }
    const int n = channelIndex + 1;
    const OsdSections s = osdSections(naming, n);
    const IpcReplyReader font{comm, commId, s.font.c_str(), -1, kOsd};
    int result = font.readInt("color_type", &config->color_type);
    result |= font.readInt("color", &config->color);
    const int displayResult = font.readInt("display", &config->display);
    result |= displayResult;
    // The display value is a pair of bits, 1 for display_t and 2 for display_b, so 3 sets both.
    // After a failed read the two flags keep their earlier values.
    if (displayResult == 0) {
        config->display_t = config->display == 1 || config->display == 3;
        config->display_b = config->display == 2 || config->display == 3;
    }
    result |= font.readInt("size", &config->size);
    result |= OnGetOsdItem(commId, &config->date, s.date.c_str());
    result |= OnGetOsdItem(commId, &config->week, s.week.c_str());
    const int slots = labelSlots(config->label_count);
    if (naming != 0) {
        const IpcReplyReader labels{comm, commId, s.label.c_str(), -1, kOsd};
        // In this form element i of the one label section belongs to slot i, so no name has to be
        // matched.
        for (int i = 0; i < slots; ++i) {
            const IpcReplyReader label = labels.at(i);
            KXWOsdLabel_s& slot = config->labels[i];
            result |= label.readInt("x_coor", &slot.x_coor);
            result |= label.readInt("y_coor", &slot.y_coor);
            int32_t enabled = 0;
            result |= label.readInt("enabled", &enabled);
            // Only the exact value 1 switches a label on.
            slot.enabled = enabled == 1;
            result |= label.readDisplayText("text", config->label_texts[i]);
        }
        return result;
    }
    if (config->label_count <= 0) {
        return result;
    }
    // The recorder's form: a list of JSON texts, each one label named "chn%d_label_info_%d".
    const IpcReplyReader top{comm, commId, nullptr, -1, kOsd};
    const int elements = top.count("label_info");
    std::unique_ptr<char[]> text(new char[kLabelElementSize]);
    int found = 0;
    // One failed element read stops the walk: the list's running result stays negative.
    int listResult = 0;
    // The index e counts elements examined and found counts labels accepted. An element of another
    // section advances e alone, so the slots fill without gaps.
    for (int e = 0; e < elements && e < config->label_count && found < slots; ++e) {
        // Clearing per element keeps leftovers of a longer, earlier text away from the search and
        // the parser.
        std::memset(text.get(), 0, kLabelElementSize);
        listResult |= top.readElementText("label_info", e, text.get(), kLabelElementSize);
        // The search is only a quick filter before parsing: the name could also occur inside a
        // label's text, so the key itself is compared exactly below.
        if (listResult < 0 || std::strstr(text.get(), s.label.c_str()) == nullptr) {
            continue;
        }
        cJSON* object = cJSON_Parse(text.get());
        // A text that does not parse yields a null object, which cJSON_IsObject and cJSON_Delete
        // both accept, so good and bad elements share one path to the cleanup.
        const cJSON* first = cJSON_IsObject(object) ? object->child : nullptr;
        // Labels are taken in number order. With one label of channel 2 already found, only
        // "chn2_label_info_2" is accepted next; an element with another number is passed over and
        // not visited again.
        const std::string expected = s.label + "_" + std::to_string(found + 1);
        if (first != nullptr && first->string != nullptr && expected == first->string) {
            KXWOsdLabel_s& slot = config->labels[found];
            slot.x_coor = labelCoordinate(cJSON_GetObjectItemCaseSensitive(first, "x_coor"));
            slot.y_coor = labelCoordinate(cJSON_GetObjectItemCaseSensitive(first, "y_coor"));
            const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(first, "enabled");
            // This form carries the switch as text, and a missing key or any word other than "on"
            // means off.
            slot.enabled = cJSON_IsString(enabled) && std::strcmp(enabled->valuestring, "on") == 0;
            const cJSON* label = cJSON_GetObjectItemCaseSensitive(first, "text");
            // Without a text the slot keeps its previous label text, but the label still counts as
            // found.
            if (cJSON_IsString(label)) {
                // The element is a text of its own: its label text is encoded once more.
                std::vector<char> decoded(std::strlen(label->valuestring) + 1, '\0');
                KXWUrlDecode(label->valuestring, decoded.data());
                IpcReplyReader::cut("text", config->label_texts[found], KXW_OSD_LABEL_TEXT_SIZE,
                                    decoded.data());
            }
            ++found;
        }
        // This frees the whole tree, including what first, enabled and label point to, so nothing
        // from it may be used afterwards.
        cJSON_Delete(object);
    }
    // The list result is kept apart until here so that a failed font, date or week read does not
    // stop the label walk.
    return result | listResult;
}

// Read results are dropped, so 0 means only that the client and the record were there, not that
// any key was found. Preset the record before the call, since unmatched words leave their slots
// untouched.
int KXWCOMMHLIPC::OnGetOsdCapability(int commId, KXWOsdCapability_s* capability, int plain,
                                     int channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    // Without the plain flag the prefix is used for channels 0 and 1 too, unlike the naming form
    // of osdSections.
    const std::string section = plain != 0 ? std::string("capability") : chn(channel, "capability");
    const IpcReplyReader r{comm, commId, section.c_str(), -1, "osd_capability"};
    r.readInt("label_info_num", &capability->label_info_num);
    r.readInt("position_lock", &capability->position_lock);
    r.readInt("date_support", &capability->date_support);
    r.readInt("week_support", &capability->week_support);
    r.readInt("link_chn_to_dev_support", &capability->link_chn_to_dev_support);
    r.readInt("zoom_support", &capability->zoom_support);
    r.readInt("azimuth_support", &capability->azimuth_support);
    r.readInt("preset_support", &capability->preset_support);
    readTexts(r, "label_info_max_length", capability->label_info_max_length);
    readCodes(r, "display_mode", &capability->display_mode_count, capability->display_modes,
              kDisplayModes);
    readCodes(r, "font_size", &capability->font_size_count, capability->font_sizes, kFontSizes);
    readCodes(r, "font_color", &capability->font_color_count, capability->font_colors, kFontColors);
    readTexts(r, "zoom_display_range", capability->zoom_display_range);
    readTexts(r, "azimuth_display_range", capability->azimuth_display_range);
    readTexts(r, "preset_display_range", capability->preset_display_range);
    return 0;
}

// ---- cover, lens mask and fish-eye replies ----

int KXWCOMMHLIPC::OnGetCoverRegions(int commId, KXWCoverRegions_s* cover,
                                    const KXWIPCRoute_s* route) {
    // A direct reply has a cover section with the switch and a region group named for the channel;
    // a reply through a recorder is read from plain "region_info", and cover->enabled is then left
    // untouched. A null route counts as direct with channel -1.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || cover == nullptr) {
        return -1;
    }
    const int channel = route != nullptr ? route->iChannel : -1;
    const bool viaRecorder = route != nullptr && route->iViaRecorder != 0;
    int result = 0;
    std::string group = "region_info";
    if (!viaRecorder) {
        const std::string section = channelSection("cover", channel, 0);
        result |= IpcReplyReader{comm, commId, section.c_str(), -1, "cover"}.readInt(
            "enabled", &cover->enabled);
        group = channelSection("region_info", channel, 0);
    }
    const IpcReplyReader regions{comm, commId, group.c_str(), -1, viaRecorder ? nullptr : "cover"};
    // The length of the x_coor list decides how many regions there are; the other three keys are
    // then read for the same indexes.
    const int count =
        ipcreply::clampCount(regions.count("x_coor"), KXW_COVER_REGION_SLOTS, "region_info");
    cover->region_count = count;
    for (int i = 0; i < count; ++i) {
        // The fourth argument selects region i, so the four reads below belong to one region.
        const IpcReplyReader region{comm, commId, group.c_str(), i, "cover"};
        // This array and keys run in parallel, so their order has to change together.
        int32_t* fields[] = {&cover->regions[i].x_coor, &cover->regions[i].y_coor,
                             &cover->regions[i].width, &cover->regions[i].height};
        const char* keys[] = {"x_coor", "y_coor", "width", "height"};
        for (int k = 0; k < 4; ++k) {
            char number[kCoverNumberSize] = {};
            // The value arrives as text and is converted only after a good read; otherwise the
            // field keeps its old value and the failure shows in the result.
            const int read = region.readText(keys[k], number);
            result |= read;
            if (read == 0) {
                *fields[k] = static_cast<int32_t>(std::strtol(number, nullptr, 10));
            }
        }
    }
    return result;
}

// Takes the output pointer before commId, the reverse of the neighbouring readers, and returns the
// result of its single read directly.
int KXWCOMMHLIPC::OnGetCoverInfo(int32_t* enabled, int commId, int instance) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "cover_info", instance, "cover"}.readInt("enabled",
                                                                                 enabled);
}

int KXWCOMMHLIPC::OnGetLensMask(int commId, int32_t* enabled, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    // SetLensMask builds its section from the same two route fields, so pass the route of the
    // request here. A null route stands for channel -1 without a recorder.
    const std::string section =
        channelSection("lens_mask_info", route != nullptr ? route->iChannel : -1,
                       route != nullptr ? route->iViaRecorder : 0);
    return IpcReplyReader{comm, commId, section.c_str(), -1, nullptr}.readInt("enabled", enabled);
}

int KXWCOMMHLIPC::OnGetFishEye(int commId, KXWFishEyeCapability_s* capability, int channel,
                               int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    const std::string section = channelSection("capability", channel, keepSection);
    const IpcReplyReader r{comm, commId, section.c_str(), -1, "fish_eye"};
    // The limits 2, 5 and 3 have to fit the arrays of the record. Only set_mode stores its count
    // when the list is empty; the two display mode lists may be absent.
    int result =
        readModes(r, "set_mode", capability->set_modes, 2, &capability->set_mode_count, true);
    result |= readModes(r, "top_display_mode", capability->top_display_modes, 5,
                        &capability->top_display_mode_count, false);
    result |= readModes(r, "wall_display_mode", capability->wall_display_modes, 3,
                        &capability->wall_display_mode_count, false);
    result |= r.readInt("osd_in_video", &capability->osd_in_video);
    result |= r.readInt("video_type", &capability->video_type);
    // The preset decides for a device that does not send this key: the read result is dropped, and
    // the invalid_pixel branch is taken. A reply of 0 selects the circle values instead.
    capability->center_calibration = 1;
    r.readInt("center_calibration", &capability->center_calibration);
    if (capability->center_calibration != 0) {
        result |= r.readInt("invalid_pixel", &capability->invalid_pixel);
    } else {
        result |= r.readInt("circle_center_x", &capability->circle_center_x);
        result |= r.readInt("circle_center_y", &capability->circle_center_y);
        result |= r.readInt("radius", &capability->radius);
    }
    return result;
}

// Only the type key decides the returned result; the angles and window lists are optional, and
// their failures are not reported.
int KXWCOMMHLIPC::OnGetFishEyeView(int commId, KXWFishEyeView_s* view) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || view == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, nullptr};
    const int result = top.readInt("type", &view->type);
    top.readInt("180d_angle", &view->angle_180d);
    top.readInt("360d_angle", &view->angle_360d);
    // The win_alpha list sets the number of windows for all three lists, which are read index by
    // index.
    const int windows =
        ipcreply::clampCount(top.count("win_alpha"), KXW_FISHEYE_WINDOWS, "win_alpha");
    for (int i = 0; i < windows; ++i) {
        top.readElementInt("win_alpha", i, &view->win_alpha[i]);
        top.readElementInt("win_beta", i, &view->win_beta[i]);
        top.readElementInt("win_window_size", i, &view->win_window_size[i]);
    }
    return result;
}

// ---- requests ----

int KXWCOMMHLIPC::SetOsdConfig(const KXWOsdConfig_s* config, int naming, int channelIndex,
                               KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // More labels than the record's slots would be read past its end.
    if (comm == nullptr || config == nullptr || config->label_count < 0 ||
        config->label_count > KXW_OSD_LABEL_SLOTS) {
        return -1;
    }
    // Taken after the checks, so a refused call uses up no id. Unlike the reader, which limits the
    // count, this method refuses one that is too large.
    const int id = KXWCOMMUNICATION::GenCommID();
    const OsdSections s = osdSections(naming, channelIndex + 1);
    const char* font = s.font.c_str();
    int r = comm->SetIntValueInGroup(id, config->size, "size", font, kOsd);
    r |= comm->SetIntValueInGroup(id, config->color, "color", font, kOsd);
    r |= comm->SetIntValueInGroup(id, config->color_type, "color_type", font, kOsd);
    // The inverse of the split in OnGetOsdConfig: display_b alone gives 2, both flags give 3.
    const int display = (config->display_t ? 1 : 0) + (config->display_b ? 2 : 0);
    r |= comm->SetIntValueInGroup(id, display, "display", font, kOsd);
    r |= SetOsdItemValues(id, s.week.c_str(), &config->week, nullptr);
    r |= SetOsdItemValues(id, s.date.c_str(), &config->date, nullptr);
    std::string pieces;
    const char* label = s.label.c_str();
    // Labels are numbered from 1 in the request but from 0 in the record, hence the i - 1.
    for (int i = 1; i <= config->label_count; ++i) {
        const KXWOsdLabel_s& slot = config->labels[i - 1];
        // A text that fills its slot may lack a terminator; strnlen stops at the slot's end, and
        // the string supplies the terminator that c_str() needs.
        const std::string text(config->label_texts[i - 1],
                               strnlen(config->label_texts[i - 1], KXW_OSD_LABEL_TEXT_SIZE));
        r |= comm->SetIntValueAt(id, slot.x_coor, i, "x_coor", label, kOsd);
        r |= comm->SetIntValueAt(id, slot.y_coor, i, "y_coor", label, kOsd);
        r |= comm->SetIntValueAt(id, slot.enabled ? 1 : 0, i, "enabled", label, kOsd);
        r |= comm->SetStringValueAt(id, text.c_str(), i, "text", label, kOsd);
        pieces += " " + s.label + " ( x_coor y_coor enabled text )";
    }
    // Date, week and font appear as bare section names, while each label adds a piece listing its
    // keys. With no labels, pieces is empty.
    const std::string d = s.date + " " + s.week + " " + s.font + " " + pieces;
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kOsdTimeout, kOsd, receiver, id, route);
}

// The channel number is used as given, without the + 1 of SetOsdConfig, so channel 1 addresses
// "chn1_label_info_1". Only the text of the first label is set; position and switch are not part
// of the request.
int KXWCOMMHLIPC::SetOsdLabelText(const char* text, int channel, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || text == nullptr) {
        return -1;
    }
    const std::string section = chn(channel, "label_info_1");
    const int r = comm->SetStringValueInGroup(id, text, "text", section.c_str(), kOsd);
    const std::string d = section + " ( text )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kOsdTimeout, kOsd, receiver, id, route);
}

int KXWCOMMHLIPC::SetLensMask(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr) {
        return -1;
    }
    // The route serves twice: it names the section here and goes on to finishRequest.
    const std::string section =
        channelSection("lens_mask_info", route.iChannel, route.iViaRecorder);
    const int r = comm->SetIntValueInGroup(id, enabled, "enabled", section.c_str(), "lens_mask");
    const std::string d = section + " ( enabled )";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kOsdTimeout, "lens_mask", receiver, id,
                         route);
}
