// Request builders of the PTZ head: absolute, relative and continuous moves, stop, home
// position, manual calibration, the zoom switch and the panorama close-up; presets, the tour
// mode, the scan tour, the park action and the weekly PTZ plans, with the plan text splitter.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 1;
// The size of each char descriptor in this file. append and openSection use this constant instead
// of taking a size, so a buffer handed to them must be at least this large.
constexpr int kDescriptorSize = 512;
// A plan text yields at most ten entries, however much room the caller offers.
constexpr int kPlanTextEntries = 10;

// The position in this table is the bit number in a day mask: bit 0 is sunday, bit 6 saturday.
// Reordering it would send plans to the wrong days.
constexpr const char* kDays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                  "thursday", "friday", "saturday"};

// "channel" goes with channel 2 and up of a recorder addressed directly; through the recorder's
// "forward" the wrapper carries the channel instead.
bool channelKey(const KXWIPCRoute_s& route) {
    // Direct channel 3 gives true; direct channel 0 or 1 gives false, and so does any channel
    // reached through the recorder. Builders must store the value and name the key in the
    // descriptor under this same condition.
    return route.iViaRecorder == 0 && route.iChannel >= 2;
}

// Adds at the terminator, so the buffer must already hold a string, which openSection sees to.
// snprintf keeps the write inside the buffer and the text terminated; what does not fit is cut
// without an error.
void append(char* d, const char* text) {
    const size_t used = std::strlen(d);
    std::snprintf(d + used, kDescriptorSize - used, "%s", text);
}

// A float as the device reads it: fixed decimals and a point, whatever the process locale.
// Empty for a value that is no finite number: there is nothing the device could read.
std::string fixedText(float value, int decimals) {
    // to_chars would write "inf" or "nan" for such a value, so it is stopped here and callers turn
    // the empty text into a failed request.
    if (!std::isfinite(value)) {
        return std::string();
    }
    char text[64] = "";
    // to_chars writes no terminator, so one byte is held back for the one set below. With one
    // decimal, 2 becomes "2.0".
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof(text) - 1, static_cast<double>(value),
                      std::chars_format::fixed, decimals);
    if (written.ec != std::errc()) {
        return std::string();
    }
    *written.ptr = '\0';
    return text;
}

// The head of a PTZ builder's descriptor and its channel key: "<section> ( " [channel].
int openSection(KXWCOMMUNICATION* comm, int id, const char* section, const char* module,
                const KXWIPCRoute_s& route, char* d) {
    // This overwrites the buffer, so it has to come before any append. For the "stop" section,
    // direct channel 3 leaves "stop ( channel " and other routes that need no channel key leave
    // "stop ( ". The caller adds the remaining keys and the closing bracket.
    std::snprintf(d, kDescriptorSize, "%s ( ", section);
    if (!channelKey(route)) {
        return 0;
    }
    append(d, "channel ");
    return comm->SetIntValueInGroup(id, route.iChannel, "channel", section, module);
}

// One value with the key it is sent under. Pairing them keeps a row of floats from being sent
// under the wrong names.
struct FloatKey {
    float value;
    const char* key;
};

// The name under which a channel's settings are stored, built by the same MakeChannelSectionName
// the reply readers use. An empty string means that it could not be built, and callers must then
// stop.
std::string sectionFor(const char* name, const KXWIPCRoute_s& route) {
    char section[KXWIPC_SECTION_NAME_SIZE] = {};
    if (KXWCOMMHLIPC::MakeChannelSectionName(section, name, route.iChannel, route.iViaRecorder) !=
        0) {
        return std::string();
    }
    return section;
}

}  // namespace

// ---- moves and calibration ----

namespace {

// A move of "ptz" that sends each float given, in order.
int buildMove(KXWCOMMHLIPC* client, int id, const char* section, const FloatKey* keys, int count,
              const KXWIPCRoute_s& route, char* d) {
    // No null check is made here: the callers test GetComm() before they call.
    KXWCOMMUNICATION* comm = client->GetComm();
    int r = openSection(comm, id, section, "ptz", route, d);
    for (int i = 0; i < count; ++i) {
        // SetFloatValue gets the descriptor as well as the value, since nothing else in this loop
        // names the key there. The bracket may be added only after the last key.
        r |= client->SetFloatValue(d, kDescriptorSize, id, keys[i].value, keys[i].key, section,
                                   "ptz");
    }
    append(d, ")");
    return r;
}

}  // namespace

// Sends position and speed for all three axes in one request; no axis can be left out. The
// AbsoluteMove overload that follows is the one that moves the zoom alone.
int KXWCOMMHLIPC::PtzAbsoluteMove(float pan, float tilt, float zoom, float speedPan,
                                  float speedTilt, float speedZoom, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // One id ties the stored values to the request that sends them, so it is drawn once and used
    // for both buildMove and finishRequest.
    const int id = KXWCOMMUNICATION::GenCommID();
    const FloatKey keys[] = {{pan, "position_pan"},     {tilt, "position_tilt"},
                             {zoom, "position_zoom"},   {speedPan, "speed_pan"},
                             {speedTilt, "speed_tilt"}, {speedZoom, "speed_zoom"}};
    char d[kDescriptorSize];
    // The 6 is the number of rows in keys and has to change with them.
    const int r = buildMove(this, id, "absolute_move", keys, 6, route, d);
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route);
}

// Takes a zoom multiple as a user sees it and maps it to the head's own zoom position, using the
// ranges that OnGetPtzCapability filled in. A null capability or a multiple outside its range
// returns -1 before an id is drawn.
int KXWCOMMHLIPC::AbsoluteMove(float zoomMultiple, const KXWPTZCapability_s* capability,
                               KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (GetComm() == nullptr || capability == nullptr) {
        return -1;
    }
    const float low = capability->zoom_multiple_range[0];
    const float high = capability->zoom_multiple_range[1];
    // A range of equal bounds maps nothing (the division would send "inf" or "nan"), and a
    // multiple that is no number lies in no range.
    if (!(zoomMultiple >= low && zoomMultiple <= high) || !(high > low)) {
        return -1;
    }
    const float positionLow = capability->position_zoom_range[0];
    const float positionHigh = capability->position_zoom_range[1];
    // Linear mapping from one range to the other. With multiples 1 to 5 and positions -1 to 1, a
    // multiple of 3 gives (3 - 1) / (5 - 1) = 0.5, then 0.5 * 2 - 1 = 0. The lowest multiple lands
    // on positionLow, the highest on positionHigh.
    const float position =
        (zoomMultiple - low) / (high - low) * (positionHigh - positionLow) + positionLow;
    const int id = KXWCOMMUNICATION::GenCommID();
    // Only the zoom key is sent; pan, tilt and the speeds do not appear in the request at all.
    const FloatKey keys[] = {{position, "position_zoom"}};
    char d[kDescriptorSize];
    const int r = buildMove(this, id, "absolute_move", keys, 1, route, d);
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route);
}

// Starts a move by velocity. outCommId is handed on to finishRequest together with the id drawn
// here.
int KXWCOMMHLIPC::PtzContinuousMove(float velocityPan, float velocityTilt, float velocityZoom,
                                    int timeout, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                    int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const char* section = "continuous_move";
    char d[kDescriptorSize];
    int r = openSection(comm, id, section, "ptz", route, d);
    const FloatKey keys[] = {{velocityPan, "velocity_pan"},
                             {velocityTilt, "velocity_tilt"},
                             {velocityZoom, "velocity_zoom"}};
    // buildMove cannot be used because it closes the bracket, and the optional timeout still has
    // to go in before that.
    for (const FloatKey& k : keys) {
        r |= SetFloatValue(d, kDescriptorSize, id, k.value, k.key, section, "ptz");
    }
    // A timeout of -1 means none and leaves the key out. Other values, 0 included, are sent as
    // they are.
    if (timeout != -1) {
        r |= comm->SetIntValueInGroup(id, timeout, "timeout", section, "ptz");
        append(d, "timeout ");
    }
    append(d, ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route, outCommId);
}

// Takes the same six-key form as PtzAbsoluteMove, but the first three values are translations,
// sent under "relative_move".
int KXWCOMMHLIPC::PtzRelativeMove(float translationPan, float translationTilt,
                                  float translationZoom, float speedPan, float speedTilt,
                                  float speedZoom, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                  int* outCommId) {
    if (GetComm() == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const FloatKey keys[] = {{translationPan, "translation_pan"},
                             {translationTilt, "translation_tilt"},
                             {translationZoom, "translation_zoom"},
                             {speedPan, "speed_pan"},
                             {speedTilt, "speed_tilt"},
                             {speedZoom, "speed_zoom"}};
    char d[kDescriptorSize];
    const int r = buildMove(this, id, "relative_move", keys, 6, route, d);
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route, outCommId);
}

// The three axis arguments are sent as given, zeros included, so the device is always told about
// each axis.
int KXWCOMMHLIPC::PtzStop(int pan, int tilt, int zoom, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    char d[kDescriptorSize];
    int r = openSection(comm, id, "stop", "ptz", route, d);
    r |= comm->SetIntValueInGroup(id, pan, "pan", "stop", "ptz");
    r |= comm->SetIntValueInGroup(id, tilt, "tilt", "stop", "ptz");
    r |= comm->SetIntValueInGroup(id, zoom, "zoom", "stop", "ptz");
    // The keys are named in one piece here because none of them is optional; each one must have
    // its value stored above.
    append(d, "pan tilt zoom )");
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route);
}

int KXWCOMMHLIPC::PtzSetHomePosition(int type, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    char d[kDescriptorSize];
    int r = openSection(comm, id, "set_home_position", "ptz", route, d);
    r |= comm->SetIntValueInGroup(id, type, "type", "set_home_position", "ptz");
    append(d, "type )");
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "ptz", receiver, id, route);
}

int KXWCOMMHLIPC::PtzManualCalibrate(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // A camera (or a channel through its recorder) calibrates on the bare key; a channel of a
    // recorder addressed directly names itself in the section.
    return nullOrChannelRequest("manual_cali", "ptz", 15000, channelKey(route), receiver, route);
}

// The channel is a plain argument and is sent for each call, whatever the route says. That is why
// the descriptor can be a constant and openSection is not used.
int KXWCOMMHLIPC::PanoramaCloseupMove(int channel, int x, int y, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "panorama_closeup";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, channel, "channel", "absolute_move", module);
    r |= comm->SetIntValueInGroup(id, x, "position_x", "absolute_move", module);
    r |= comm->SetIntValueInGroup(id, y, "position_y", "absolute_move", module);
    return finishRequest(r, KXWIPC_KIND_DO, "absolute_move ( channel position_x position_y )",
                         15000, module, receiver, id, route);
}

int KXWCOMMHLIPC::PtzZoomSwitch(float zoomMultiple, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The multiple is sent as text with one decimal, so 2 goes out as "2.0".
    const std::string multiple = fixedText(zoomMultiple, 1);
    // A multiple that gives no text makes r -1 without storing anything. The channel value may
    // still be stored below, and the failure branch then discards it.
    int r = !multiple.empty() ? comm->SetStringValueInGroup(id, multiple.c_str(), "zoom_multiple",
                                                            "zoom_switch", "ptz")
                              : -1;
    std::string d = "zoom_switch ( zoom_multiple ";
    // The lens of a channel is chosen by its number even through the recorder's wrapper.
    if (route.iChannel > 1) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "zoom_switch", "ptz");
        d += "channel ";
    }
    d += ")";
    // Values already stored under this id would have no request to carry them, so they are dropped
    // here. The return is made negative: an r of 3 becomes -1, an r of -2 stays -2. Past this
    // point r is 0, hence the literal 0 given to finishRequest.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r < 0 ? r : -1;
    }
    return finishRequest(0, KXWIPC_KIND_DO, d.c_str(), 15000, "ptz", receiver, id, route);
}

// ---- presets, tours and park action ----

int KXWCOMMHLIPC::SetPreset(int presetId, const char* name, int savePosition, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* section = "set_preset";
    const int id = KXWCOMMUNICATION::GenCommID();
    char d[kDescriptorSize];
    int r = openSection(comm, id, section, "preset", route, d);
    // An id of 0 or less leaves the key out, so the request names no preset; OnSetPreset reads the
    // id the device answers with.
    if (presetId > 0) {
        r |= comm->SetIntValueInGroup(id, presetId, "id", section, "preset");
        append(d, "id ");
    }
    // An empty name is no name: the preset keeps (or gets) the device's own.
    if (name != nullptr && name[0] != '\0') {
        // The schema refuses a name of more than 32 characters: nothing is sent then.
        r |= comm->SetStringValueInGroup(id, name, "name", section, "preset");
        append(d, "name ");
    }
    // A negative savePosition leaves the key out, while 0 is a real value and is sent.
    if (savePosition >= 0) {
        r |= comm->SetIntValueInGroup(id, savePosition, "save_ptz", section, "preset");
        append(d, "save_ptz ");
    }
    append(d, ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "preset", receiver, id, route);
}

// Removes several presets with one request. A null ids is refused only when count says there is
// something to read from it.
int KXWCOMMHLIPC::RemovePreset(const int* ids, int count, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (ids == nullptr && count > 0)) {
        return -1;
    }
    const char* section = "remove_preset";
    const int id = KXWCOMMUNICATION::GenCommID();
    char d[kDescriptorSize];
    int r = openSection(comm, id, section, "preset", route, d);
    // The ids are stored as elements 0 to count - 1 of one list, so the descriptor names "id" a
    // single time however many there are.
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, ids[i], i, "id", section, "preset");
    }
    append(d, "id )");
    return finishRequest(r, KXWIPC_KIND_DO, d, 15000, "preset", receiver, id, route);
}

int KXWCOMMHLIPC::SetPresetIndex(int presetId, int index, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* section = "set_preset_index";
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "set_preset_index ( ";
    int r = 0;
    // An id below 1 is left out and only the index is sent. The value and its name in the
    // descriptor are skipped together.
    if (presetId >= 1) {
        r |= comm->SetIntValueInGroup(id, presetId, "id", section, "preset");
        d += "id ";
    }
    r |= comm->SetIntValueInGroup(id, index, "index", section, "preset");
    d += "index )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, "preset", receiver, id, route);
}

// Writes a setting instead of starting an action, so it uses the SET kind and a section name that
// depends on the channel.
int KXWCOMMHLIPC::SetPresetConfig(int imageFreezeEnabled, float speed, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The values go under the channel's own section; the descriptor names the plain one, which
    // SendRequest maps for the same channel.
    const std::string section = sectionFor("preset_config", route);
    // Six decimals: a speed of 0.5 is sent as "0.500000".
    const std::string speedText = fixedText(speed, 6);
    // Both texts are checked before the first value is stored, so this return leaves nothing
    // behind under the id.
    if (section.empty() || speedText.empty()) {
        return -1;
    }
    int r = comm->SetIntValueInGroup(id, imageFreezeEnabled, "image_freeze_enabled",
                                     section.c_str(), "preset");
    r |= comm->SetStringValueInGroup(id, speedText.c_str(), "speed", section.c_str(), "preset");
    return finishRequest(r, KXWIPC_KIND_SET, "preset_config ( image_freeze_enabled speed )", 15000,
                         "preset", receiver, id, route);
}

// Writes the two keys that OnGetTourInfo reads back. As in SetPresetConfig, the values are stored
// under the channel's section while the descriptor keeps the plain name.
int KXWCOMMHLIPC::SetTourInfo(int enabled, int tourType, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string section = sectionFor("tour_info", route);
    if (section.empty()) {
        return -1;
    }
    int r = comm->SetIntValueInGroup(id, enabled, "enabled", section.c_str(), "tour");
    r |= comm->SetIntValueInGroup(id, tourType, "tour_type", section.c_str(), "tour");
    return finishRequest(r, KXWIPC_KIND_SET, "tour_info ( enabled tour_type )", 5000, "tour",
                         receiver, id, route);
}

int KXWCOMMHLIPC::SetScanTour(const KXWScanTour_s* scanTour, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string section = sectionFor("scan_tour", route);
    // scanTour is dereferenced just below, so the null test has to stand before the first value is
    // stored.
    if (scanTour == nullptr || section.empty()) {
        return -1;
    }
    // s points into section, which must therefore stay alive and unchanged until the last value is
    // stored.
    const char* s = section.c_str();
    int r = comm->SetIntValueInGroup(id, scanTour->x_coord_start, "x_coord_start", s, "tour");
    r |= comm->SetIntValueInGroup(id, scanTour->x_coord_end, "x_coord_end", s, "tour");
    r |= comm->SetIntValueInGroup(id, scanTour->start_time, "start_time", s, "tour");
    r |= comm->SetIntValueInGroup(id, scanTour->end_time, "end_time", s, "tour");
    return finishRequest(r, KXWIPC_KIND_SET,
                         "scan_tour ( x_coord_start x_coord_end start_time end_time )", 5000,
                         "tour", receiver, id, route);
}

// Names a channel in two ways: the channel argument picks the section, then the route may map that
// name once more. The stored values follow both steps, the descriptor only the first.
int KXWCOMMHLIPC::SetParkConfig(int enabled, int parkTime, int channel, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route, int actionMode, int actionId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Channel 1 gives "park_config", channel 3 gives "chn3_park_config", the same names
    // OnGetParkConfig reads.
    const std::string section =
        channel < 2 ? std::string("park_config") : "chn" + std::to_string(channel) + "_park_config";
    // SendRequest names a plain section for a direct route's channel; the values go under the
    // name the request will carry, or a channel argument below the route's would send it empty.
    const std::string stored = sectionFor(section.c_str(), route);
    if (stored.empty()) {
        dropRequestValues(comm, id);
        return -1;
    }
    const char* s = stored.c_str();
    int r = comm->SetIntValueInGroup(id, enabled, "enabled", s, "ptz");
    r |= comm->SetIntValueInGroup(id, parkTime, "park_time", s, "ptz");
    r |= comm->SetIntValueInGroup(id, actionMode, "action_mode", s, "ptz");
    r |= comm->SetIntValueInGroup(id, actionId, "action_id", s, "ptz");
    // As in PtzZoomSwitch, a partly stored set of values is dropped so that no incomplete
    // configuration is sent, and the return is always negative.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r < 0 ? r : -1;
    }
    // This uses section and not stored, because SendRequest does the mapping for the route itself.
    const std::string d = section + " ( enabled park_time action_mode action_id )";
    return finishRequest(0, KXWIPC_KIND_SET, d.c_str(), 15000, "ptz", receiver, id, route);
}

// ---- PTZ plans ----

int KXWCOMMHLIPC::GetPtzPlan(int dayMask, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The descriptor is a plain list of day names: a mask of 66 (bits 1 and 6) gives "monday
    // saturday ". Bits above 6 are ignored. A GET stores no values, so no id is drawn here.
    std::string d;
    for (int day = 0; day < 7; ++day) {
        if ((dayMask & (1 << day)) != 0) {
            d += kDays[day];
            d += " ";
        }
    }
    // SendRequest names the days for the route's channel and takes the comm id.
    return SendRequest(KXWIPC_KIND_GET, d.c_str(), 5000, "ptz_plan", receiver, -1, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

// Sends entries of several days in one request. Each entry goes into the lists of its day at
// position plan.index, so two entries of one day need different indexes or the later one takes the
// place of the earlier.
int KXWCOMMHLIPC::SetPtzPlan(const KXWPTZPLAN_s* plans, int count, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (plans == nullptr && count > 0)) {
        return -1;
    }
    const char* module = "ptz_plan";
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "set_plan_config ( ";
    bool named[7] = {};
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const KXWPTZPLAN_s& plan = plans[i];
        int day = 0;
        // Finds the lowest day set in the mask: 2 gives monday, and 6 gives monday as well, so an
        // entry is stored under one day only. To plan several days, pass one entry for each.
        while (day < 7 && (plan.day_mask & (1 << day)) == 0) {
            ++day;
        }
        // No day bit was found. The entry is skipped before kDays is indexed, since 7 is past its
        // end.
        if (day == 7) {
            continue;
        }
        // The same string names the stored values and the day in the descriptor. For direct
        // channel 2 monday becomes "chn2_monday"; through the recorder it stays "monday".
        const std::string section = channelKey(route)
                                        ? "chn" + std::to_string(route.iChannel) + "_" + kDays[day]
                                        : std::string(kDays[day]);
        const char* s = section.c_str();
        r |= comm->SetIntValueAt(id, plan.start_time, plan.index, "start_time", s, module);
        r |= comm->SetIntValueAt(id, plan.end_time, plan.index, "end_time", s, module);
        r |= comm->SetIntValueAt(id, plan.action_type, plan.index, "action_type", s, module);
        r |= comm->SetIntValueAt(id, plan.action_id, plan.index, "action_id", s, module);
        // A day is named once however many entries it has: two monday entries give
        // "set_plan_config ( monday )".
        if (!named[day]) {
            named[day] = true;
            d += section + " ";
        }
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 5000, module, receiver, id, route);
}

// Splits a text such as ["0830-1700:1","1800-2000:2"] into rows of start hour, start minute, end
// hour, end minute and a last number; the first piece gives 8, 30, 17, 0, 1. The text is changed
// on the way, since commas are overwritten with terminators, so pass a writable copy if it is
// needed later. The return is the number of rows filled.
int KXWCOMMHLIPC::ParsePlanText(char* text, int32_t (*entries)[5], int capacity) {
    if (text == nullptr || entries == nullptr || capacity <= 0 || text[0] == '\0') {
        return 0;
    }
    // The smaller of the two bounds: a capacity of 4 gives 4, a capacity of 20 gives 10. It is at
    // least 1 because capacities of 0 or less have already returned.
    const int limit = capacity < kPlanTextEntries ? capacity : kPlanTextEntries;
    int count = 0;
    // The first character, the opening bracket of the list, is skipped without being looked at.
    // The closing bracket needs no care: it comes after the last value sscanf converts.
    char* piece = text + 1;
    while (piece != nullptr && *piece != '\0') {
        char* comma = std::strchr(piece, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        // The scan pattern begins with a quote, which sscanf matches literally, so blanks after a
        // comma have to be removed first.
        while (*piece == ' ') {
            ++piece;
        }
        int v[5] = {};
        // An entry is taken only when all five numbers scan.
        if (std::sscanf(piece, "\"%02d%02d-%02d%02d:%d\"", &v[0], &v[1], &v[2], &v[3], &v[4]) ==
            5) {
            // count moves on only after a full row is copied, so a piece that does not scan leaves
            // no gap: if the second of three pieces is bad, the third becomes row 1.
            std::copy(v, v + 5, entries[count]);
            ++count;
        } else {
            KXWLogPrint(kLogModule, 2, "plan parse error, [%s]\n", piece);
        }
        // Tested after each piece, so the next round never starts with the rows full and
        // entries[count] stays within the caller's array.
        if (count == limit) {
            KXWLogPrint(kLogModule, 2, "plan index overflow, stop\n");
            break;
        }
        // The last piece has no comma, and the null set here ends the loop. A comma at the very
        // end leaves an empty piece, which ends it as well.
        piece = comma != nullptr ? comma + 1 : nullptr;
    }
    return count;
}
