// Reply readers of the PTZ head and the motor: capabilities, positions, presets (with the new
// preset's id and name), tours with their spots and status, the park action, the scan tour, the
// tour mode and the weekly PTZ plan entries.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

// A number text of a float key: the schema allows up to 32 characters.
constexpr int kFloatTextSize = 64;
// Modes from a reply are used as indexes into park_support_modes, so this is the exclusive upper
// bound: 0 to 11 are taken, 12 and up are dropped.
constexpr int kParkModes = 12;

// A decimal text as the device writes it, read with a point whatever the process locale.
bool parseNumber(const char* text, double* out) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // first: a text of a blank, a plus and 3.5 is converted from the 3 on. A minus sign is left in
    // place because from_chars reads it itself.
    const char* start = text;
    const char* end = text + std::strlen(text);
    while (start < end && (*start == ' ' || *start == '\t')) {
        ++start;
    }
    if (start < end && *start == '+') {
        ++start;
    }
    double value = 0.0;
    // Only the start of the text has to be a number, so "12.5x" gives 12.5. A text that starts
    // with no number, or whose value does not fit a double, returns false before *out is touched,
    // which lets callers keep their earlier value.
    if (std::from_chars(start, end, value).ec != std::errc()) {
        return false;
    }
    *out = value;
    return true;
}

// The key's text converted; a text that is no number leaves the field. The read's result.
template <typename T>
int readNumberText(const IpcReplyReader& reader, const char* key, T* out) {
    char text[kFloatTextSize] = {};
    // The returned result tells only whether the key could be read. A key that is present but
    // holds no number gives 0 here and leaves *out as it was, so callers cannot tell that case
    // from a stored value.
    const int result = reader.readText(key, text, kFloatTextSize);
    double value = 0.0;
    if (result == 0 && parseNumber(text, &value)) {
        *out = static_cast<T>(value);
    }
    return result;
}

// Elements 0 and 1 of a list of number texts.
int readNumberPair(const IpcReplyReader& reader, const char* key, float* out) {
    // Both elements are tried even when the first fails, and their results are ORed. A nonzero
    // return can therefore come with one of the two fields already filled.
    int result = 0;
    for (int i = 0; i < 2; ++i) {
        char text[kFloatTextSize] = {};
        const int r = reader.readElementText(key, i, text, kFloatTextSize);
        double value = 0.0;
        if (r == 0 && parseNumber(text, &value)) {
            out[i] = static_cast<float>(value);
        }
        result |= r;
    }
    return result;
}

// A two-element int range, read only when the list has exactly two elements.
void readRange(const IpcReplyReader& reader, const char* key, int32_t* out) {
    // With any other element count the two fields keep what the caller had in them. Nothing is
    // returned, so a missing range never makes the whole capability read fail.
    if (reader.count(key) != 2) {
        return;
    }
    reader.readElementInt(key, 0, &out[0]);
    reader.readElementInt(key, 1, &out[1]);
}

// Turns the status code of MakeChannelSectionName into a string: any failure becomes an empty
// section, which is why callers test section.empty() before they read. Working in a local buffer
// and returning a std::string leaves no fixed-size array to the callers.
std::string channelSection(const char* name, int channel, int keepSection) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, channel, keepSection) != 0) {
        return std::string();
    }
    return section;
}

// A null route stands for channel 0 addressed directly, so callers may leave the route out.
std::string routeSection(const char* name, const KXWIPCRoute_s* route) {
    return channelSection(name, route != nullptr ? route->iChannel : 0,
                          route != nullptr ? route->iViaRecorder : 0);
}

// Builds the name by plain concatenation: channel 0 or 1 gives "park_config", channel 3 gives
// "chn3_park_config". It has no failure result, so its callers make no check for an empty section.
std::string numberedSection(int channel, const char* name) {
    return channel < 2 ? std::string(name) : "chn" + std::to_string(channel) + "_" + name;
}

}  // namespace

// Fills the record from one "capability" section of the "ptz" module. Only the pan and tilt
// ranges, their top speeds and the home position mode count towards the result; the other keys are
// read without it, so a camera that lacks zoom, tours or plans still gives 0. Results are ORed, so
// test the return for zero and do not take it for one particular error code.
int KXWCOMMHLIPC::OnGetPtzCapability(KXWPTZCapability_s* capability, int commId, int channel,
                                     int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    // The string has to stay a named local: the reader is given its c_str() pointer, which must
    // remain valid for all the reads below.
    const std::string section = channelSection("capability", channel, keepSection);
    if (comm == nullptr || capability == nullptr || section.empty()) {
        return -1;
    }
    KXWPTZCapability_s& c = *capability;
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "ptz"};
    int result = readNumberPair(reader, "position_pan_range", c.position_pan_range);
    result |= readNumberPair(reader, "position_tilt_range", c.position_tilt_range);
    // The zoom range and zoom speed are left out of the result, unlike those of pan and tilt, so
    // their absence is no error.
    readNumberPair(reader, "position_zoom_range", c.position_zoom_range);
    result |= readNumberText(reader, "speed_pan_max", &c.speed_pan_max);
    result |= readNumberText(reader, "speed_tilt_max", &c.speed_tilt_max);
    readNumberText(reader, "speed_zoom_max", &c.speed_zoom_max);
    result |= reader.readInt("home_position_mode", &c.home_position_mode);
    reader.readInt("absolute_move_supported", &c.absolute_move_supported);
    reader.readInt("relative_move_supported", &c.relative_move_supported);
    reader.readInt("continuous_move_supported", &c.continuous_move_supported);
    reader.readInt("preset_supported", &c.preset_supported);
    reader.readInt("preset_number_max", &c.preset_number_max);
    reader.readInt("calibrate_supported", &c.calibrate_supported);
    reader.readInt("scan_tour_supported", &c.scan_tour_supported);
    reader.readInt("multipoint_tour_supported", &c.multipoint_tour_supported);
    reader.readInt("panorama_supported", &c.panorama_supported);
    reader.readInt("picture_number", &c.picture_number);
    readNumberText(reader, "overlap_width_percent", &c.overlap_width_percent);
    reader.readInt("panorama_x_coord_start", &c.panorama_x_coord_start);
    reader.readInt("panorama_x_coord_end", &c.panorama_x_coord_end);
    readNumberText(reader, "distortion_correction_k1", &c.distortion_correction_k1);
    readNumberText(reader, "distortion_correction_k2", &c.distortion_correction_k2);

    reader.readInt("tour_supported", &c.tour_supported);
    // The limits of a feature are read only when its support flag is nonzero. For an unsupported
    // feature they keep the values the caller passed in, so check the flag before using them. Park
    // and plan below follow the same pattern.
    if (c.tour_supported != 0) {
        reader.readInt("tour_spots_number_max", &c.tour_spots_number_max);
        readRange(reader, "tour_stay_time_range", c.tour_stay_time_range);
    }
    reader.readInt("park_supported", &c.park_supported);
    if (c.park_supported != 0) {
        // The count needs no clamp here because i only walks the reply. The array is indexed by
        // the value read, and that value is checked against kParkModes.
        const int modes = reader.count("park_support_mode_list");
        for (int i = 0; i < modes; ++i) {
            // Starting each round at -1 makes an element that yields no value fail the range test,
            // and keeps the mode of the round before from being used again.
            int32_t mode = -1;
            if (reader.readElementInt("park_support_mode_list", i, &mode) == 0 && mode >= 0 &&
                mode < kParkModes) {
                // The list becomes a table of flags: a reply of 0, 3 and 12 sets entries 0 and 3
                // and drops 12. Entries are set here and none is cleared, so the array has to
                // arrive zeroed for the flags to match the reply.
                c.park_support_modes[mode] = 1;
            }
        }
        readRange(reader, "park_time_range", c.park_time_range);
    }
    reader.readInt("plan_supported", &c.plan_supported);
    if (c.plan_supported != 0) {
        reader.readInt("plan_number_of_oneday_max", &c.plan_number_of_oneday_max);
        // Here the loop index is also the index in plan_support_types, so the count must be
        // clamped to KXW_PTZ_MODE_COUNT before the loop; a longer list would write past the array.
        const int types = ipcreply::clampCount(reader.count("plan_support_type_list"),
                                               KXW_PTZ_MODE_COUNT, "plan_support_type_list");
        for (int i = 0; i < types; ++i) {
            reader.readElementInt("plan_support_type_list", i, &c.plan_support_types[i]);
        }
    }
    readNumberPair(reader, "zoom_multiple_range", c.zoom_multiple_range);
    readNumberPair(reader, "app_zoom_multiple_range", c.app_zoom_multiple_range);
    // The schema knows the words "smooth" and "direct" (indexes 0 and 1); any other word,
    // another case included, is not stored and sets no bit.
    c.extend_zoom_method = 0;
    // The words are gathered into a bit mask: "smooth" alone gives 1, "direct" alone 2, both 3,
    // and an empty list leaves 0. ORing makes a repeated word harmless.
    const int methods = reader.count("extend_zoom_method");
    for (int i = 0; i < methods; ++i) {
        int32_t method = -1;
        if (reader.readElementInt("extend_zoom_method", i, &method) == 0 && method >= 0 &&
            method < 2) {
            c.extend_zoom_method |= 1 << method;
        }
    }
    return result;
}

// The counterpart of OnGetPtzCapability for the "motor" module, with whole-number coordinates and
// speeds. The coordinate limits, the two speeds and the simultaneous flag decide the result; the
// reads from "preset" on do not.
int KXWCOMMHLIPC::OnGetMotorCapability(int commId, KXWMotorCapability_s* capability, int channel,
                                       int keepSection) {
    KXWCOMMUNICATION* comm = GetComm();
    const std::string section = channelSection("capability", channel, keepSection);
    if (comm == nullptr || capability == nullptr || section.empty()) {
        return -1;
    }
    KXWMotorCapability_s& c = *capability;
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "motor"};
    int result = reader.readInt("x_coord_min", &c.x_coord_min);
    result |= reader.readInt("x_coord_max", &c.x_coord_max);
    result |= reader.readInt("y_coord_min", &c.y_coord_min);
    result |= reader.readInt("y_coord_max", &c.y_coord_max);
    result |= reader.readInt("x_max_speed", &c.x_max_speed);
    result |= reader.readInt("y_max_speed", &c.y_max_speed);
    result |= reader.readInt("simultaneous", &c.simultaneous);
    // From here on the keys are optional: their read results are dropped, so a motor without
    // presets, tours or panorama still reports success.
    reader.readInt("preset", &c.preset);
    reader.readInt("calibrate", &c.calibrate);
    reader.readInt("scan_tour", &c.scan_tour);
    reader.readInt("multipoint_tour", &c.multipoint_tour);
    reader.readInt("panorama", &c.panorama);
    reader.readInt("picture_number", &c.picture_number);
    readNumberText(reader, "overlap_width_percent", &c.overlap_width_percent);
    reader.readInt("panorama_x_coord_start", &c.panorama_x_coord_start);
    reader.readInt("panorama_x_coord_end", &c.panorama_x_coord_end);
    readNumberText(reader, "distortion_correction_k1", &c.distortion_correction_k1);
    readNumberText(reader, "distortion_correction_k2", &c.distortion_correction_k2);
    return result;
}

// Reads the position and speed of both axes, all four of which count towards the result. The route
// must name the same channel and path as the request did, because the section name is derived from
// it.
int KXWCOMMHLIPC::OnGetMotorStatus(int commId, KXWMotorStatus_s* status,
                                   const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    const std::string section = routeSection("status", route);
    if (comm == nullptr || status == nullptr || section.empty()) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "motor"};
    int result = reader.readInt("x_coord", &status->x_coord);
    result |= reader.readInt("y_coord", &status->y_coord);
    result |= reader.readInt("x_speed", &status->x_speed);
    result |= reader.readInt("y_speed", &status->y_speed);
    return result;
}

// Hands the positions on as the device's own text, without conversion. Each buffer must hold
// KXWIPC_PTZ_POSITION_TEXT_SIZE characters, and zoom must not be null even when wantZoom is 0.
int KXWCOMMHLIPC::OnGetPtzStatus(int commId, int wantZoom, char* pan, char* tilt, char* zoom) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || pan == nullptr || tilt == nullptr || zoom == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, "status", -1, "ptz"};
    int result = reader.readText("position_pan", pan, KXWIPC_PTZ_POSITION_TEXT_SIZE);
    result |= reader.readText("position_tilt", tilt, KXWIPC_PTZ_POSITION_TEXT_SIZE);
    // Without this switch a head that reports no zoom would turn the whole read into a failure.
    // When it is off, the zoom buffer is not written.
    if (wantZoom != 0) {
        result |= reader.readText("position_zoom", zoom, KXWIPC_PTZ_POSITION_TEXT_SIZE);
    }
    return result;
}

// Fills at most capacity records and writes the number filled to count, which may be null. A
// failed key marks the result but does not stop the loop, so count can be set and records filled
// even when the return is nonzero.
int KXWCOMMHLIPC::OnGetPreset(int commId, KXWPresetInfo_s* presets, int capacity, int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || presets == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "preset", -1, "preset"};
    // The length of the "id" list decides how many presets there are. Clamping it to capacity
    // keeps presets[i] inside the caller's array.
    const int n = ipcreply::clampCount(list.count("id"), capacity, "preset");
    int result = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader reader = list.at(i);
        KXWPresetInfo_s& p = presets[i];
        result |= reader.readInt("id", &p.id);
        result |= reader.readDisplayText("name", p.name);
        result |= reader.readInt("read_only", &p.read_only);
        result |= readNumberText(reader, "position_pan", &p.position_pan);
        result |= readNumberText(reader, "position_tilt", &p.position_tilt);
        result |= readNumberText(reader, "position_zoom", &p.position_zoom);
        // The channel is optional: its result is not ORed in, so a device that sends none still
        // gives a good preset.
        reader.readInt("channel", &p.channel);
    }
    if (count != nullptr) {
        *count = n;
    }
    return result;
}

// Reads back what the device answered to SetPreset, which matters when that request named no id or
// name. The name buffer must hold KXWIPC_PRESET_NAME_SIZE characters.
int KXWCOMMHLIPC::OnSetPreset(int commId, int32_t* id, char* name) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || id == nullptr || name == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, nullptr, -1, "preset"};
    int result = reader.readInt("id", id);
    // The preset list keeps 32 characters of a name; a longer one is cut there.
    result |= reader.readDisplayText("name", name, KXWIPC_PRESET_NAME_SIZE);
    return result;
}

// The first of two steps: it appends one record per tour carrying only its id, and OnGetTour then
// fills in the rest. The list is not emptied first, so tours already in it stay in front of the
// new ones.
int KXWCOMMHLIPC::OnGetTourTable(KXArrayList<KXWPTZTourInfo_s>* tours, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || tours == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "tour", -1, "tour"};
    const int n = list.count("name");
    for (int i = 0; i < n; ++i) {
        KXWPTZTourInfo_s* tour = new (std::nothrow) KXWPTZTourInfo_s{};
        // When memory runs out the loop ends, and the tours inserted so far stay in the list.
        if (tour == nullptr) {
            break;
        }
        // The id is the number at the end of the tour's name, which OnGetTour and OnGetTourStatus
        // later use to build their section names.
        list.at(i).suffix("name", &tour->id);
        // A record that was not inserted still belongs to this function and is freed here; one
        // that was inserted must not be touched by it again.
        if (tours->Insert(tours->Count(), tour) != 0) {
            delete tour;
        }
    }
    return 0;
}

// Completes the records made by OnGetTourTable and adds none, so an empty list returns 0 without a
// read. Only the keys of the spots count towards the result; the name and the recurring values do
// not.
int KXWCOMMHLIPC::OnGetTour(KXArrayList<KXWPTZTourInfo_s>* tours, int channel, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || tours == nullptr) {
        return -1;
    }
    int result = 0;
    for (int t = 0; t < tours->Count(); ++t) {
        KXWPTZTourInfo_s* tour = tours->Get(t);
        if (tour == nullptr) {
            continue;
        }
        // For id 3 this gives "tour_3", which numberedSection turns into "chn2_tour_3" for channel
        // 2 and leaves alone for channels below 2.
        const std::string name = "tour_" + std::to_string(tour->id);
        const std::string section = numberedSection(channel, name.c_str());
        const IpcReplyReader reader{comm, commId, section.c_str(), -1, "tour"};
        // The record keeps 32 spots; its count says what it holds.
        tour->spot_count =
            ipcreply::clampCount(reader.count("spot_id"), KXW_PTZ_TOUR_SPOTS, section.c_str());
        tour->loaded = 1;
        reader.readDisplayText("name", tour->name);
        reader.readInt("recurring_times", &tour->recurring_times);
        reader.readInt("recurring_duration", &tour->recurring_duration);
        // The spot arrays run in parallel: index j is the same spot in each. The clamped
        // spot_count is the bound, so no array is written past its end.
        for (int j = 0; j < tour->spot_count; ++j) {
            const IpcReplyReader spot = reader.at(j);
            result |= spot.readInt("spot_id", &tour->spot_id[j]);
            result |= spot.readInt("spot_stay_time", &tour->spot_stay_time[j]);
            result |= readNumberText(spot, "spot_speed_pan", &tour->spot_speed_pan[j]);
            result |= readNumberText(spot, "spot_speed_tilt", &tour->spot_speed_tilt[j]);
        }
    }
    return result;
}

// Works on the ids already in the list and fills in only the status. One tour's failed read marks
// the result, and the loop still goes on to the others.
int KXWCOMMHLIPC::OnGetTourStatus(KXArrayList<KXWPTZTourInfo_s>* tours, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || tours == nullptr) {
        return -1;
    }
    int result = 0;
    for (int t = 0; t < tours->Count(); ++t) {
        KXWPTZTourInfo_s* tour = tours->Get(t);
        if (tour == nullptr) {
            continue;
        }
        // Unlike in OnGetTour, the section is the bare number, "3" for tour 3, with neither the
        // "tour_" prefix nor a channel part.
        const std::string section = std::to_string(tour->id);
        result |= IpcReplyReader{comm, commId, section.c_str(), -1, "tour"}.readInt("status",
                                                                                    &tour->status);
    }
    return result;
}

// All four keys count towards the result. The channel picks the section as it does in
// SetParkConfig: below 2 the plain name, otherwise one with a "chn" prefix.
int KXWCOMMHLIPC::OnGetParkConfig(int channel, KXWParkConfig_s* config, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || config == nullptr) {
        return -1;
    }
    const std::string section = numberedSection(channel, "park_config");
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "ptz"};
    int result = reader.readInt("enabled", &config->enabled);
    result |= reader.readInt("park_time", &config->park_time);
    result |= reader.readInt("action_mode", &config->action_mode);
    result |= reader.readInt("action_id", &config->action_id);
    return result;
}

// The route picks the section, and a name that cannot be built returns -1 before anything is read.
// All four keys are required.
int KXWCOMMHLIPC::OnGetScanTour(KXWScanTour_s* scanTour, int commId, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    const std::string section = routeSection("scan_tour", route);
    if (comm == nullptr || scanTour == nullptr || section.empty()) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "tour"};
    int result = reader.readInt("x_coord_start", &scanTour->x_coord_start);
    result |= reader.readInt("x_coord_end", &scanTour->x_coord_end);
    result |= reader.readInt("start_time", &scanTour->start_time);
    result |= reader.readInt("end_time", &scanTour->end_time);
    return result;
}

int KXWCOMMHLIPC::OnGetTourInfo(KXWTourMode_s* mode, int commId, const KXWIPCRoute_s* route) {
    KXWCOMMUNICATION* comm = GetComm();
    const std::string section = routeSection("tour_info", route);
    if (comm == nullptr || mode == nullptr || section.empty()) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, section.c_str(), -1, "tour"};
    int result = reader.readInt("enabled", &mode->enabled);
    result |= reader.readInt("tour_type", &mode->tour_type);
    return result;
}

// Reads one entry of one day: daySection names the day's list and instance the place in it, so the
// caller loops over both. The index, times and action type count towards the result.
int KXWCOMMHLIPC::OnGetPtzPlan(KXWPTZPLAN_s* plan, int instance, const char* daySection,
                               int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr || daySection == nullptr) {
        return -1;
    }
    const IpcReplyReader reader{comm, commId, daySection, instance, "ptz_plan"};
    // The day sections are lists of named instances: the index is the number in the entry's
    // name ("monday_4" gives 4, a name without one -1), not its place in the list. It is the
    // camera's word, used only to order a day's entries when they are written back.
    int result = reader.suffix("start_time", &plan->index);
    result |= reader.readInt("start_time", &plan->start_time);
    result |= reader.readInt("end_time", &plan->end_time);
    result |= reader.readInt("action_type", &plan->action_type);
    // Left out of the result, so an entry that carries no action id is still accepted.
    reader.readInt("action_id", &plan->action_id);
    return result;
}
