// Request builders of time plans, PTZ tours, presets and the park setting: add and delete plan
// entries and tours, clear, list and go to presets, operate and read tours, modify a tour.

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Room for "hhmm-hhmm,value": ten characters up to the comma with two-digit fields, at most eleven
// for a 32-bit value, and the NUL, 22 in all.
constexpr int kPlanTextSize = 32;

// Tells GetPreset and GotoPreset whether the request must name its channel: only on a route not
// marked as via a recorder, and only from channel 2 up.
bool channelRuleR(const KXWIPCRoute_s& route) {
    return route.iViaRecorder == 0 && route.iChannel >= 2;
}

// Zero counts as a given speed and is sent. A negative number or NaN means that the caller gave
// none, so the key is left out.
bool speedGiven(float speed) {
    return !std::isnan(speed) && speed >= 0.0f;
}

// Hours and minutes are padded to two digits because the text has no separator between them: 8:05
// to 17:30 with value 1 becomes "0805-1730,1". The buffer must have kPlanTextSize bytes.
void formatPlan(char* out, const KXWPlan_s& plan) {
    std::snprintf(out, kPlanTextSize, "%02d%02d-%02d%02d,%d", plan.start_hour, plan.start_minute,
                  plan.end_hour, plan.end_minute, plan.value);
}

// "section :" and " %d" per number: the listed instances of a list section to delete.
std::string deleteDescriptor(const char* section, const int* numbers, int count) {
    // For "ai_plan" with numbers 3 and 5 the result is "ai_plan : 3 5". A count of 0 leaves just
    // "ai_plan :", and it is up to the caller whether that may be sent.
    std::string d = std::string(section) + " :";
    for (int i = 0; i < count; ++i) {
        d += " " + std::to_string(numbers[i]);
    }
    return d;
}

// The tour section of a channel argument: "tour" below 2, else "chn%d_tour".
std::string tourSection(int channel) {
    // Channel 4 gives "chn4_tour"; 1, 0 and negative numbers all give the plain "tour".
    return channel <= 1 ? std::string("tour") : "chn" + std::to_string(channel) + "_tour";
}

std::string floatText(float value) {
    // The preset text is what the caller gets if the conversion reports an error.
    char text[64] = "0.000000";
    // The same locale-free form as every other float the device gets.
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof(text) - 1, static_cast<double>(value), std::chars_format::fixed, 6);
    // std::to_chars writes no NUL, so it is added at the end of the number, and the size passed
    // above is one less to leave room for it. 12.5 becomes "12.500000" with the NUL at index 9.
    if (written.ec == std::errc()) {
        *written.ptr = '\0';
    }
    return text;
}

}  // namespace

// ---- time plans ----

int KXWCOMMHLIPC::AddAiPlan(const KXWPlan_s* plan, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    if (comm == nullptr || plan == nullptr) {
        return -1;
    }
    char text[kPlanTextSize];
    formatPlan(text, *plan);
    // The plan goes into the "ai_plan" list at the position given by plan->index, as one text that
    // holds both the window and its value.
    const int r = comm->SetStringValueAt(id, text, plan->index, "time", "ai_plan", "msg_push_plan");
    return finishRequest(r, KXWIPC_KIND_ADD, "ai_plan ( time )", 15000, "msg_push_plan", receiver,
                         id, route);
}

int KXWCOMMHLIPC::DeleteAiPlans(const int* numbers, int count, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    // An empty selection is refused here, so no delete request goes out without a number.
    // DeleteAudioAlarmClockPlans treats that case differently.
    if (numbers == nullptr || count < 1) {
        return -1;
    }
    const std::string d = deleteDescriptor("ai_plan", numbers, count);
    return simpleRequest(KXWIPC_KIND_DELETE, "msg_push_plan", d.c_str(), 15000, true, receiver,
                         route);
}

int KXWCOMMHLIPC::AddAudioAlarmClockPlan(const KXWAudioAlarmClockPlan_s* plan,
                                         KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plan == nullptr) {
        return -1;
    }
    const char* module = "audio_alarm_clock";
    const int id = KXWCOMMUNICATION::GenCommID();
    const int at = plan->index;
    // The record's texts are fixed fields; a field without its NUL is cut at its size.
    const std::string time(plan->time, strnlen(plan->time, sizeof(plan->time)));
    const std::string lib(plan->audio_lib_id,
                          strnlen(plan->audio_lib_id, sizeof(plan->audio_lib_id)));
    const std::string comment(plan->comment, strnlen(plan->comment, sizeof(plan->comment)));
    const std::string name(plan->audio_name, strnlen(plan->audio_name, sizeof(plan->audio_name)));
    // All five values use the same position, which makes them one entry of the "plan" list. The
    // descriptor below repeats the five keys, so a new field has to be added in both places.
    int r = comm->SetIntValueAt(id, plan->enabled, at, "enabled", "plan", module);
    r |= comm->SetStringValueAt(id, time.c_str(), at, "time", "plan", module);
    r |= comm->SetStringValueAt(id, lib.c_str(), at, "audio_lib_id", "plan", module);
    r |= comm->SetStringValueAt(id, comment.c_str(), at, "comment", "plan", module);
    r |= comm->SetStringValueAt(id, name.c_str(), at, "audio_name", "plan", module);
    return finishRequest(r, KXWIPC_KIND_ADD,
                         "plan ( enabled time audio_lib_id comment audio_name )", 15000, module,
                         receiver, id, route);
}

int KXWCOMMHLIPC::DeleteAudioAlarmClockPlans(const int* numbers, int count, KXWMsgQueue* receiver,
                                             KXWIPCRoute_s route) {
    if (numbers == nullptr) {
        return -1;
    }
    // A negative count is treated as 0, and the request still goes out as "plan :" without a
    // number. Only a null pointer is refused.
    const std::string d = deleteDescriptor("plan", numbers, count < 0 ? 0 : count);
    return simpleRequest(KXWIPC_KIND_DELETE, "audio_alarm_clock", d.c_str(), 15000, true, receiver,
                         route);
}

// ---- tours ----

int KXWCOMMHLIPC::AddTour(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route, int tourIndex) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const std::string section = tourSection(channel);
    // A recorder addressed directly gets the section renamed for the route's channel; the value
    // goes under the name that is sent, or the add would go out empty.
    char sent[KXWIPC_SECTION_NAME_SIZE];
    if (MakeChannelSectionName(sent, section.c_str(), route.iChannel, route.iViaRecorder) != 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueAt(id, "tour_name_1", tourIndex, "name", sent, "tour");
    // The descriptor keeps the plain section name, while the value above is stored under the
    // renamed one. Mixing the two up would separate the value from its request.
    const std::string d = section + " ( name )";
    return finishRequest(r, KXWIPC_KIND_ADD, d.c_str(), 15000, "tour", receiver, id, route);
}

// The tour is addressed by its name: number 3 becomes "tour_3", stored as the first element of a
// string array under "name". The channel argument has no effect; only the route is passed on.
int KXWCOMMHLIPC::DeleteTour(int tourNumber, int channel, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    (void)channel;
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const std::string name = "tour_" + std::to_string(tourNumber);
    const int r = comm->SetStringArrayValue(id, name.c_str(), 0, "name", "tour");
    return finishRequest(r, KXWIPC_KIND_DELETE, "name", 15000, "tour", receiver, id, route);
}

// Builds values and descriptor side by side, so that each key stored is also named. On channel 3
// the descriptor is "operate_tour ( id action channel )"; for channels up to 1 the channel appears
// in neither.
int KXWCOMMHLIPC::OperateTour(int tourId, int channel, int action, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "operate_tour ( id action ";
    int r = comm->SetIntValueInGroup(id, tourId, "id", "operate_tour", "tour");
    r |= comm->SetIntValueInGroup(id, action, "action", "operate_tour", "tour");
    if (channel > 1) {
        r |= comm->SetIntValueInGroup(id, channel, "channel", "operate_tour", "tour");
        d += "channel ";
    }
    d += ")";
    // Cleans up itself instead of leaving it to finishRequest: the values stored under this id are
    // dropped, and a positive code is turned into -1, so the caller sees a failure of the setters
    // as a negative number.
    if (r != 0) {
        dropRequestValues(comm, id);
        return r < 0 ? r : -1;
    }
    return finishRequest(0, KXWIPC_KIND_DO, d.c_str(), 15000, "tour", receiver, id, route);
}

// Asks for several tours in one read by listing their section names. Tours 1 and 4 on channel 2
// give "chn2_tour_1 chn2_tour_4"; on channel 1 they give "tour_1 tour_4".
int KXWCOMMHLIPC::GetTour(const KXArrayList<KXWPTZTourInfo_s>* tours, int channel,
                          KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // An empty list still goes out, with an empty descriptor, as the PTZ plan read of no day.
    if (tours == nullptr) {
        return -1;
    }
    std::string d;
    for (int i = 0; i < tours->Count(); ++i) {
        const KXWPTZTourInfo_s* tour = tours->Get(i);
        // One missing entry refuses the whole request. Returning at once is fine because only a
        // local string has been built so far.
        if (tour == nullptr) {
            return -1;
        }
        if (!d.empty()) {
            d += " ";
        }
        if (channel >= 2) {
            d += "chn" + std::to_string(channel) + "_";
        }
        d += "tour_" + std::to_string(tour->id);
    }
    return simpleRequest(KXWIPC_KIND_GET, "tour", d.c_str(), 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetTourStatus(const KXArrayList<KXWPTZTourInfo_s>* tours, int channel,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || tours == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "get_tour_status ( id";
    int r = 0;
    for (int i = 0; i < tours->Count(); ++i) {
        const KXWPTZTourInfo_s* tour = tours->Get(i);
        // The ids form an array under the single key "id", each at its list position. A null entry
        // sets r to -1 but does not return, since earlier ids may already be stored under this
        // request; finishRequest gets the code.
        r |= tour != nullptr ? comm->SetIntValueAt(id, tour->id, i, "id", "get_tour_status", "tour")
                             : -1;
    }
    if (channel > 1) {
        r |= comm->SetIntValueInGroup(id, channel, "channel", "get_tour_status", "tour");
        d += " channel";
    }
    d += " )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, "tour", receiver, id, route);
}

// Here the section name is the value, not the address: "tour" or, for channel 4, "chn4_tour" is
// stored under "table", and the get request names only "table".
int KXWCOMMHLIPC::GetTourTable(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValue(id, tourSection(channel).c_str(), "table", "tour");
    return finishRequest(r, KXWIPC_KIND_GET, "table", 15000, "tour", receiver, id, route);
}

// Reads from one or two modules in a single request. The module names stand in the descriptor
// itself, each after an opening bracket, so SendRequest is called directly with a null module.
// "tour_info" is asked for even when only ptzPlan is set.
int KXWCOMMHLIPC::GetTourInfo(int scanTour, int ptzPlan, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    // With neither flag the request would name no module at all.
    if (scanTour == 0 && ptzPlan == 0) {
        return -1;
    }
    std::string d = "[tour tour_info ";
    if (scanTour != 0) {
        d += "scan_tour ";
    }
    if (ptzPlan != 0) {
        d += "[ptz_plan sunday monday tuesday wednesday thursday friday saturday ";
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    return SendRequest(KXWIPC_KIND_GET, d.c_str(), 15000, nullptr, receiver, id, route, nullptr,
                       nullptr, 0, nullptr, 0, nullptr);
}

// Replaces a tour's stops. The arrays run in parallel: index i of the ids, stay times and speeds
// describes one stop, so each array passed must have count elements. A count of 0 is accepted,
// even with null arrays, and sends empty lists.
int KXWCOMMHLIPC::ModifyTour(const int* stayTimes, const int* spotIds, int count, int channel,
                             KXWMsgQueue* receiver, KXWIPCRoute_s route, int tourId,
                             const char* name, const float* speedPans, const float* speedTilts) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count < 0 ||
        (count > 0 && (stayTimes == nullptr || spotIds == nullptr))) {
        return -1;
    }
    // Tilt speeds come with their pan speeds; tilts alone cannot be sent.
    if (speedTilts != nullptr && speedPans == nullptr) {
        return -1;
    }
    const char* group = "modify_tour";
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "modify_tour ( id spot ";
    int r = comm->SetIntValueInGroup(id, tourId, "id", group, "tour");
    // The name is optional; null leaves the key out of both the values and the descriptor, so the
    // request says nothing about it.
    if (name != nullptr) {
        r |= comm->SetStringValueInGroup(id, name, "name", group, "tour");
        d += "name ";
    }
    cJSON* spot = cJSON_CreateObject();
    cJSON* ids = cJSON_AddArrayToObject(spot, "id");
    cJSON* stays = cJSON_AddArrayToObject(spot, "stay_time");
    // Both speed lists depend on the tilt speeds. Pan speeds given without tilts are not sent, and
    // the request then has only ids and stay times.
    cJSON* pans = speedTilts != nullptr ? cJSON_AddArrayToObject(spot, "speed_pan") : nullptr;
    cJSON* tilts = speedTilts != nullptr ? cJSON_AddArrayToObject(spot, "speed_tilt") : nullptr;
    // Numbers are written as strings: spots 1 and 2 with stays of 10 and 20 become
    // {"id":["1","2"],"stay_time":["10","20"]}. The extra conditions skip the filling when cJSON
    // could not create the lists.
    for (int i = 0; i < count && ids != nullptr && stays != nullptr; ++i) {
        cJSON_AddItemToArray(ids, cJSON_CreateString(std::to_string(spotIds[i]).c_str()));
        cJSON_AddItemToArray(stays, cJSON_CreateString(std::to_string(stayTimes[i]).c_str()));
        if (pans != nullptr && tilts != nullptr) {
            cJSON_AddItemToArray(pans, cJSON_CreateString(floatText(speedPans[i]).c_str()));
            cJSON_AddItemToArray(tilts, cJSON_CreateString(floatText(speedTilts[i]).c_str()));
        }
    }
    // The whole object is stored as one text under "spot". If printing fails, -1 goes into r and
    // finishRequest receives the failure.
    char* text = cJSON_Print(spot);
    r |= text != nullptr ? comm->SetStringValueInGroup(id, text, "spot", group, "tour") : -1;
    cJSON_free(text);
    // Frees the lists and their strings too, because adding an item hands it to its parent. The
    // printed text is a separate allocation and needed its own free.
    cJSON_Delete(spot);
    if (channel > 1) {
        r |= comm->SetIntValueInGroup(id, channel, "channel", group, "tour");
        d += "channel ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, "tour", receiver, id, route);
}

// Reads the "scan_tour" section alone; GetTourInfo can fetch it together with "tour_info" and the
// weekly plan.
int KXWCOMMHLIPC::GetScanTour(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "tour", "scan_tour", 15000, true, receiver, route);
}

int KXWCOMMHLIPC::GetTourInfoSection(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "tour", "tour_info", 15000, true, receiver, route);
}

// ---- presets and park ----

int KXWCOMMHLIPC::ClearPreset(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // A recorder route and channels 0 and 1 clear without naming a channel.
    const bool withChannel = route.iViaRecorder == 0 && route.iChannel >= 2;
    return nullOrChannelRequest("clear_preset", "preset", 15000, withChannel, receiver, route);
}

// The section name follows the route, not an argument: MakeChannelSectionName derives it from the
// channel and the recorder flag, and its failure ends the call before anything is sent.
int KXWCOMMHLIPC::GetPresetInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    char section[KXWIPC_SECTION_NAME_SIZE];
    if (MakeChannelSectionName(section, "preset", route.iChannel, route.iViaRecorder) != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "preset", section, 15000, true, receiver, route);
}

// Unlike GetPresetInfo, this takes the channel from its own argument: 3 reads "chn3_park_config",
// anything below 2 the plain "park_config". The route's channel plays no part in building the
// name.
int KXWCOMMHLIPC::GetParkConfig(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string section =
        channel < 2 ? std::string("park_config") : "chn" + std::to_string(channel) + "_park_config";
    return simpleRequest(KXWIPC_KIND_GET, "ptz", section.c_str(), 15000, true, receiver, route);
}

// Asks for a range of presets, beginning at startId. With a channel to name, the descriptor reads
// "get_preset ( channel start_id count )", otherwise "get_preset ( start_id count )".
int KXWCOMMHLIPC::GetPreset(int startId, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "get_preset ( ";
    int r = 0;
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "get_preset", "preset");
        d += "channel ";
    }
    r |= comm->SetIntValueInGroup(id, startId, "start_id", "get_preset", "preset");
    r |= comm->SetIntValueInGroup(id, count, "count", "get_preset", "preset");
    d += "start_id count )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, "preset", receiver, id, route);
}

int KXWCOMMHLIPC::GotoPreset(int presetId, float speedPan, float speedTilt, float speedZoom,
                             KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* group = "goto_preset";
    const int id = KXWCOMMUNICATION::GenCommID();
    // A fixed buffer rather than a std::string, because SetFloatValue takes the descriptor and its
    // size along with the value. The loop below therefore adds no speed keys itself.
    char d[288] = "goto_preset ( id ";
    int r = 0;
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", group, "preset");
        std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), "channel ");
    }
    r |= comm->SetIntValueInGroup(id, presetId, "id", group, "preset");
    const struct {
        float speed;
        const char* key;
    } speeds[] = {{speedPan, "speed_pan"}, {speedTilt, "speed_tilt"}, {speedZoom, "speed_zoom"}};
    // Each speed is judged on its own, so a caller can give a zoom speed alone. With none given,
    // the request carries just the preset id and, where needed, the channel.
    for (const auto& s : speeds) {
        if (speedGiven(s.speed)) {
            r |= SetFloatValue(d, sizeof(d), id, s.speed, s.key, group, "preset");
        }
    }
    // The parenthesis can be closed only after the loop, since the speeds belong inside it. Each
    // append starts at the current end of the text and is limited to the space left.
    std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 5000, "preset", receiver, id, route);
}
