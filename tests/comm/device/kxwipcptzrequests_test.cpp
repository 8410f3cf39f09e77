/*
 * Checks the JSON requests that a KXWCOMMHLIPC client builds for pan, tilt and zoom moves,
 * presets, tours, park actions and day plans, and the pair of functions that write and read plan
 * text. Two tables pair a builder call with its expected timeout, JSON and descriptors, and
 * ipcgolden::run plays them over the routes. The later request tests call builders directly: they
 * take the returned comm id first and then look at the queue, the sent JSON or the recorded
 * descriptors. The plan text tests share a log capture, because part of the parser's behaviour
 * shows in its log lines and not in its return value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// Stands for a float argument that is not given; the builders leave its key out of the JSON. Zero
// could not play this part, since a position of 0 is a real value and goes out as "0.000000". A
// float holds -65535 exactly.
constexpr float kUnset = -65535.0f;

// A device client that keeps the last descriptor its builders hand to SendRequest.
class RecordingClient : public KXWCOMMHLIPC {
public:
    // The base class is complete before this body runs, so GetComm() can be used here.
    RecordingClient()
        : KXWCOMMHLIPC(nullptr, &ipctest::deviceSchema(), "127.0.0.1", 80, KXWIPC_PROTOCOL) {
        GetComm()->SetLogLevel(1);
    }
    // Records first and forwards second. If the base call comes back into this override to send a
    // wrapper, the outer request's descriptor is already in the list, so the order of the list is
    // the order in which the calls began.
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        // Building a std::string from a null pointer is undefined, so null gets a text of its own.
        // That also keeps it apart from the empty descriptor, which GetPtzPlan hands on for a day
        // mask of 0.
        descriptors.push_back(descriptor != nullptr ? descriptor : "(null)");
        // All arguments and the result pass through unchanged, so the comm ids the tests assert on
        // are those of the real client.
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // One entry for each SendRequest call, in call order, wrappers included. The list is not
    // emptied between calls.
    std::vector<std::string> descriptors;
};

// A capability whose zoom multiples 1..30 map onto zoom positions 0..1.
KXWPTZCapability_s zoomCapability(float low = 1.0f, float high = 30.0f) {
    // The braces zero the members not set below, so no builder reads an indeterminate value. Equal
    // low and high bounds give a range of zero width, which the refusal rows use.
    KXWPTZCapability_s capability{};
    capability.zoom_multiple_range[0] = low;
    capability.zoom_multiple_range[1] = high;
    capability.position_zoom_range[0] = 0.0f;
    capability.position_zoom_range[1] = 1.0f;
    return capability;
}

// Runs the body with the process locale set to one whose decimal separator is a comma, and
// restores the C locale after it.
template <typename F>
void underGermanLocale(F body) {
    // ASSERT_NE returns from this helper alone, not from the calling test. When the locale is not
    // installed, setlocale changes nothing, the body is skipped and the failure is recorded.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locales-all is not installed";
    body();
    // The locale belongs to the whole process, so tests that run later would otherwise format
    // numbers with a comma. A failed ASSERT inside the body returns from the body only, so this
    // line is still reached.
    std::setlocale(LC_ALL, "C");
}

// Moves and calibration on the four routes.
TEST(IpcPtzMoveRequests, GoldenMoves) {
    // Each row gives a title, a builder call, the timeout and the expected JSON, first for the
    // plain request and then for the one that names channel 3. Each lambda takes the route as a
    // parameter so that one call can be repeated over several routes. A refused call has nullptr
    // in place of the JSON and may end with the return code expected, such as -2.
    const Case cases[] = {
        Case{"absolute move with nothing given",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Six unset values are not an error: the request goes out with an empty
                 // absolute_move object, to which a channel route adds its channel.
                 return c.client->PtzAbsoluteMove(kUnset, kUnset, kUnset, kUnset, kUnset, kUnset,
                                                  &c.queue, r);
             },
             15000, R"({"method":"do","ptz":{"absolute_move":{}}})",
             R"({"method":"do","ptz":{"absolute_move":{"channel":"3"}}})"}
            .sends("absolute_move ( )", "absolute_move ( channel )"),
        Case{"absolute move of pan and zoom speed",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first argument is position_pan and the sixth is speed_zoom; the four unset
                 // ones between them leave no keys. The -0.25 shows that a negative number is an
                 // ordinary value here, not a mark for a missing one.
                 return c.client->PtzAbsoluteMove(0.5f, kUnset, kUnset, kUnset, kUnset, -0.25f,
                                                  &c.queue, r);
             },
             15000,
             R"({"method":"do","ptz":{"absolute_move":{"position_pan":"0.500000",
             "speed_zoom":"-0.250000"}}})",
             R"({"method":"do","ptz":{"absolute_move":{"channel":"3","position_pan":"0.500000",
             "speed_zoom":"-0.250000"}}})"}
            .sends("absolute_move ( position_pan speed_zoom )",
                   "absolute_move ( channel position_pan speed_zoom )"),
        Case{
            "zoom to the lowest multiple",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Multiple 1 is the low end of 1..30 and so maps to the low end of 0..1. The
                // resulting zero must still be written as "0.000000" and not be taken for a
                // missing position.
                const KXWPTZCapability_s capability = zoomCapability();
                return c.client->AbsoluteMove(1.0f, &capability, &c.queue, r);
            },
            15000, R"({"method":"do","ptz":{"absolute_move":{"position_zoom":"0.000000"}}})",
            R"({"method":"do","ptz":{"absolute_move":{"channel":"3","position_zoom":"0.000000"}}})"}
            .sends("absolute_move ( position_zoom )", "absolute_move ( channel position_zoom )"),
        Case{
            "zoom to the highest multiple",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The upper bound belongs to the range: 30 maps to 1.000000, while 31 is refused
                // in DescriptorsAndRefusals.
                const KXWPTZCapability_s capability = zoomCapability();
                return c.client->AbsoluteMove(30.0f, &capability, &c.queue, r);
            },
            15000, R"({"method":"do","ptz":{"absolute_move":{"position_zoom":"1.000000"}}})",
            R"({"method":"do","ptz":{"absolute_move":{"channel":"3","position_zoom":"1.000000"}}})"}
            .sends("absolute_move ( position_zoom )", "absolute_move ( channel position_zoom )"),
        Case{
            "continuous move without a timeout",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // A timeout of -1 means that none is given, and the key is left out. The next row
                // sends 0, which is a real timeout.
                return c.client->PtzContinuousMove(0.1f, kUnset, kUnset, -1, &c.queue, r, nullptr);
            },
            15000, R"({"method":"do","ptz":{"continuous_move":{"velocity_pan":"0.100000"}}})",
            R"({"method":"do","ptz":{"continuous_move":{"channel":"3","velocity_pan":"0.100000"}}})"}
            .sends("continuous_move ( velocity_pan )", "continuous_move ( channel velocity_pan )"),
        Case{"continuous move with timeout 0",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The -1.0f is a full tilt velocity and is sent, although -1 as the timeout would
                 // mean a missing one. The 0 here goes out as "timeout":"0", so a test for zero
                 // must not decide whether the key is written.
                 return c.client->PtzContinuousMove(kUnset, -1.0f, 1.0f, 0, &c.queue, r, nullptr);
             },
             15000,
             R"({"method":"do","ptz":{"continuous_move":{"velocity_tilt":"-1.000000",
             "velocity_zoom":"1.000000","timeout":"0"}}})",
             R"({"method":"do","ptz":{"continuous_move":{"channel":"3","velocity_tilt":"-1.000000",
             "velocity_zoom":"1.000000","timeout":"0"}}})"}
            .sends("continuous_move ( velocity_tilt velocity_zoom timeout )",
                   "continuous_move ( channel velocity_tilt velocity_zoom timeout )"),
        Case{"relative move",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first argument is translation_pan and the fifth is speed_tilt. The closing
                 // nullptr says that the caller does not want the out comm id; the relay test
                 // passes an address there instead.
                 return c.client->PtzRelativeMove(0.2f, kUnset, kUnset, kUnset, 0.75f, kUnset,
                                                  &c.queue, r, nullptr);
             },
             15000,
             R"({"method":"do","ptz":{"relative_move":{"translation_pan":"0.200000",
             "speed_tilt":"0.750000"}}})",
             R"({"method":"do","ptz":{"relative_move":{"channel":"3","translation_pan":"0.200000",
             "speed_tilt":"0.750000"}}})"}
            .sends("relative_move ( translation_pan speed_tilt )",
                   "relative_move ( channel translation_pan speed_tilt )"),
        Case{"stop names all three axes",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->PtzStop(0, 0, 0, &c.queue, r); },
             15000, R"({"method":"do","ptz":{"stop":{"pan":"0","tilt":"0","zoom":"0"}}})",
             R"({"method":"do","ptz":{"stop":{"channel":"3","pan":"0","tilt":"0","zoom":"0"}}})"}
            .sends("stop ( pan tilt zoom )", "stop ( channel pan tilt zoom )"),
        {"stop of an axis value outside 0 and 1",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->PtzStop(2, 0, 0, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"home position to the current place",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The number 1 is sent as the word "current".
                 return c.client->PtzSetHomePosition(1, &c.queue, r);
             },
             15000, R"({"method":"do","ptz":{"set_home_position":{"type":"current"}}})",
             R"({"method":"do","ptz":{"set_home_position":{"channel":"3","type":"current"}}})"}
            .sends("set_home_position ( type )", "set_home_position ( channel type )"),
        Case{
            "manual calibration",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->PtzManualCalibrate(&c.queue, r); },
            15000, R"({"method":"do","ptz":{"manual_cali":"null"}})",
            R"({"method":"do","ptz":{"manual_cali":{"channel":"3"}}})"}
            .sends("manual_cali", "manual_cali ( channel )"),
        Case{"panorama close-up sends its own channel",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The channel comes from the first argument, 2, and not from the route, so a
                 // single JSON text is enough for this row and channel 3 does not appear in it.
                 return c.client->PanoramaCloseupMove(2, 100, -40, &c.queue, r);
             },
             15000,
             R"({"method":"do","panorama_closeup":{"absolute_move":{"channel":"2",
             "position_x":"100","position_y":"-40"}}})"}
            .sends("absolute_move ( channel position_x position_y )"),
        Case{"zoom switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The multiple is written with one decimal, where the moves use six. On a channel
                 // route the channel is added after zoom_multiple, while in the moves it stands
                 // first, and both the JSON and the descriptor pin that order.
                 return c.client->PtzZoomSwitch(3.0f, &c.queue, r);
             },
             15000, R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"3.0"}}})",
             R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"3.0","channel":"3"}}})",
             // The channel goes with the zoom switch through the recorder too.
             R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"3.0","channel":"3"}}})"}
            .sends("zoom_switch ( zoom_multiple )", "zoom_switch ( zoom_multiple channel )",
                   "zoom_switch ( zoom_multiple channel )"),
        {"zoom switch to infinity",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Infinity has no digits to send, so the call is refused before any JSON is made.
             return c.client->PtzZoomSwitch(HUGE_VALF, &c.queue, r);
         },
         15000, nullptr},
        Case{"zoom switch of a quarter step",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // 2.25 is exact in binary and lies halfway between 2.2 and 2.3. Rounding to one
                 // decimal resolves such a tie to the even digit, which gives "2.2"; rounding
                 // halves up would give 2.3 and fail the row.
                 return c.client->PtzZoomSwitch(2.25f, &c.queue, r);
             },
             15000, R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"2.2"}}})",
             R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"2.2","channel":"3"}}})",
             R"({"method":"do","ptz":{"zoom_switch":{"zoom_multiple":"2.2","channel":"3"}}})"}
            .sends("zoom_switch ( zoom_multiple )", "zoom_switch ( zoom_multiple channel )",
                   "zoom_switch ( zoom_multiple channel )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Presets, tour mode, scan tour, park action and plans on the four routes.
TEST(IpcPtzMoveRequests, GoldenPresetsToursParkAndPlans) {
    const Case cases[] = {
        Case{"set preset with nothing given",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An id of 0, a null name and a save flag of -1 each mean that the value is not
                 // given, so set_preset goes out empty.
                 return c.client->SetPreset(0, nullptr, -1, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"set_preset":{}}})",
             R"({"method":"do","preset":{"set_preset":{"channel":"3"}}})"}
            .sends("set_preset ( )", "set_preset ( channel )"),
        Case{"set preset",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetPreset(4, "gate", 1, &c.queue, r);
             },
             15000,
             R"({"method":"do","preset":{"set_preset":{"id":"4","name":"gate","save_ptz":"1"}}})",
             R"({"method":"do","preset":{"set_preset":{"channel":"3","id":"4","name":"gate",
             "save_ptz":"1"}}})"}
            .sends("set_preset ( id name save_ptz )", "set_preset ( channel id name save_ptz )"),
        {"set preset with a 33-character name",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The temporary string lives until the whole return expression has been evaluated, so
             // its pointer is valid during the call. A name that is too long has its own code, -4,
             // where the numbers out of range in this table give -2.
             return c.client->SetPreset(4, std::string(33, 'n').c_str(), 1, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -4},
        Case{"set preset with an empty name",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An empty name is treated like a null one: the name key is left out instead of
                 // being sent as an empty string.
                 return c.client->SetPreset(2, "", -1, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"set_preset":{"id":"2"}}})",
             R"({"method":"do","preset":{"set_preset":{"channel":"3","id":"2"}}})"}
            .sends("set_preset ( id )", "set_preset ( channel id )"),
        {"preset speed that is no number",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // NaN compares false with any bound, so a check of the form "below low or above high"
             // would let it through. The refusal needs a test that catches NaN itself.
             return c.client->SetPresetConfig(1, std::nanf(""), &c.queue, r);
         },
         15000, nullptr},
        Case{"remove three presets",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The ids go out as an array of strings in the order given, with the count passed
                 // separately.
                 const int ids[] = {1, 2, 3};
                 return c.client->RemovePreset(ids, 3, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"remove_preset":{"id":["1","2","3"]}}})",
             R"({"method":"do","preset":{"remove_preset":{"channel":"3","id":["1","2","3"]}}})"}
            .sends("remove_preset ( id )", "remove_preset ( channel id )"),
        Case{"remove no preset",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A null pointer is accepted when the count is 0 and produces an empty id array.
                 // The key itself stays, unlike an id of 0 in SetPreset, which drops out.
                 return c.client->RemovePreset(nullptr, 0, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"remove_preset":{"id":[]}}})",
             R"({"method":"do","preset":{"remove_preset":{"channel":"3","id":[]}}})"}
            .sends("remove_preset ( id )", "remove_preset ( channel id )"),
        {"remove presets of a null list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // With a count of 2 the null pointer would have to be read, so this call is refused
             // while the row above it is not.
             return c.client->RemovePreset(nullptr, 2, &c.queue, r);
         },
         15000, nullptr},
        Case{"preset index without an id",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An id of 0 is left out here as well, but the index is still sent. The next row,
                 // with id 2, has both keys.
                 return c.client->SetPresetIndex(0, 5, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"set_preset_index":{"index":"5"}}})"}
            .sends("set_preset_index ( index )"),
        Case{"preset index",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetPresetIndex(2, 5, &c.queue, r);
             },
             15000, R"({"method":"do","preset":{"set_preset_index":{"id":"2","index":"5"}}})"}
            .sends("set_preset_index ( id index )"),
        Case{"preset options",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Requests with method "set" carry the channel in the section name, so
                 // preset_config becomes chn3_preset_config, whereas the "do" requests above gain
                 // a channel key. The descriptor keeps the plain section name.
                 return c.client->SetPresetConfig(1, 1.5f, &c.queue, r);
             },
             15000,
             R"({"method":"set","preset":{"preset_config":{"image_freeze_enabled":"1",
             "speed":"1.500000"}}})",
             R"({"method":"set","preset":{"chn3_preset_config":{"image_freeze_enabled":"1",
             "speed":"1.500000"}}})"}
            .sends("preset_config ( image_freeze_enabled speed )"),
        Case{"tour mode",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetTourInfo(1, 2, &c.queue, r); },
             5000, R"({"method":"set","tour":{"tour_info":{"enabled":"on","tour_type":"2"}}})",
             R"({"method":"set","tour":{"chn3_tour_info":{"enabled":"on","tour_type":"2"}}})"}
            .sends("tour_info ( enabled tour_type )"),
        Case{"scan tour",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Times are minutes of the day, and 1440, which is 24 times 60, is accepted as
                 // the end of the day. The coordinates may be negative.
                 const KXWScanTour_s scan{-90, 180, 60, 1440};
                 return c.client->SetScanTour(&scan, &c.queue, r);
             },
             5000,
             R"({"method":"set","tour":{"scan_tour":{"x_coord_start":"-90","x_coord_end":"180",
             "start_time":"60","end_time":"1440"}}})",
             R"({"method":"set","tour":{"chn3_scan_tour":{"x_coord_start":"-90",
             "x_coord_end":"180","start_time":"60","end_time":"1440"}}})"}
            .sends("scan_tour ( x_coord_start x_coord_end start_time end_time )"),
        {"scan tour of a minute past the day",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // One minute past the last accepted value of 1440. The other fields are zero, so the
             // end time is what causes the -2.
             const KXWScanTour_s scan{0, 0, 0, 1441};
             return c.client->SetScanTour(&scan, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        {"scan tour without a record",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetScanTour(nullptr, &c.queue, r); },
         5000, nullptr},
        Case{"park action on channel 3",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The third argument, 3, is the channel and already names the section
                 // chn3_park_config. The last two are the mode, where 4 is sent as "preset", and
                 // the action id 7.
                 return c.client->SetParkConfig(1, 30, 3, &c.queue, r, 4, 7);
             },
             15000,
             R"({"method":"set","ptz":{"chn3_park_config":{"enabled":"on","park_time":"30",
             "action_mode":"preset","action_id":"7"}}})"}
            .sends("chn3_park_config ( enabled park_time action_mode action_id )"),
        Case{"park action of the camera",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Channel 1 gives the plain park_config section, unlike channel 3 in the row
                 // above. Mode 0 is sent as "auto_scan" and the flag 0 as "off", so zeros are real
                 // values here and no key is dropped.
                 return c.client->SetParkConfig(0, 10, 1, &c.queue, r, 0, 0);
             },
             15000,
             R"({"method":"set","ptz":{"park_config":{"enabled":"off","park_time":"10",
             "action_mode":"auto_scan","action_id":"0"}}})",
             // The plain section of a direct channel is named for it on the way out, and its
             // values go with it.
             R"({"method":"set","ptz":{"chn3_park_config":{"enabled":"off","park_time":"10",
             "action_mode":"auto_scan","action_id":"0"}}})"}
            .sends("park_config ( enabled park_time action_mode action_id )"),
        {"park action mode 8",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The other arguments are the ones accepted for channel 3 above, so mode 8 alone
             // leads to the -2.
             return c.client->SetParkConfig(1, 30, 3, &c.queue, r, 8, 7);
         },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"plans of every day",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPtzPlan(127, &c.queue, r); },
             5000,
             R"({"method":"get","ptz_plan":{"table":["sunday","monday","tuesday","wednesday",
             "thursday","friday","saturday"]}})",
             R"({"method":"get","ptz_plan":{"table":["chn3_sunday","chn3_monday","chn3_tuesday",
             "chn3_wednesday","chn3_thursday","chn3_friday","chn3_saturday"]}})"}
            .sends("sunday monday tuesday wednesday thursday friday saturday "),
        Case{"plans of Monday and Tuesday",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPtzPlan(6, &c.queue, r); },
             5000, R"({"method":"get","ptz_plan":{"table":["monday","tuesday"]}})",
             R"({"method":"get","ptz_plan":{"table":["chn3_monday","chn3_tuesday"]}})"}
            .sends("monday tuesday "),
        Case{"plans stored under their first day",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The fields are day mask, start minute, end minute, action type, action id and
                 // index. In the mask 1 is Sunday, 2 Monday and 4 Tuesday. The third plan has mask
                 // 6, Monday and Tuesday, and is stored once, under Monday. The fourth has mask 0,
                 // belongs to no day and disappears. Sections appear in the order in which their
                 // first plan comes, so Monday precedes Sunday.
                 const KXWPTZPLAN_s plans[] = {{2, 60, 120, 4, 1, 0},
                                               {2, 180, 240, 0, 0, 1},
                                               {6, 300, 360, 8, 0, 2},
                                               {0, 1, 2, 0, 0, 3},
                                               {1, 0, 1440, 11, 0, 0}};
                 return c.client->SetPtzPlan(plans, 5, &c.queue, r);
             },
             5000,
             R"({"method":"do","ptz_plan":{"set_plan_config":{
             "monday":[{"start_time":"60","end_time":"120","action_type":"preset","action_id":"1"},
                       {"start_time":"180","end_time":"240","action_type":"auto_scan","action_id":"0"},
                       {"start_time":"300","end_time":"360","action_type":"reboot","action_id":"0"}],
             "sunday":[{"start_time":"0","end_time":"1440","action_type":"disable","action_id":"0"}]}}})",
             R"({"method":"do","ptz_plan":{"set_plan_config":{
             "chn3_monday":[{"start_time":"60","end_time":"120","action_type":"preset","action_id":"1"},
                       {"start_time":"180","end_time":"240","action_type":"auto_scan","action_id":"0"},
                       {"start_time":"300","end_time":"360","action_type":"reboot","action_id":"0"}],
             "chn3_sunday":[{"start_time":"0","end_time":"1440","action_type":"disable","action_id":"0"}]}}})"}
            .sends("set_plan_config ( monday sunday )",
                   "set_plan_config ( chn3_monday chn3_sunday )"),
        Case{"plans whose indexes leave gaps keep every entry, in index order",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Monday's plans have the indexes 2 and 0. They are written in index order,
                 // 60-120 before 300-360, and the gap at index 1 closes without an empty element.
                 // Tuesday's single plan has index 3 and still becomes the first element of its
                 // array.
                 static const KXWPTZPLAN_s plans[] = {
                     {2, 300, 360, 8, 0, 2}, {2, 60, 120, 4, 1, 0}, {4, 30, 90, 0, 0, 3}};
                 return c.client->SetPtzPlan(plans, 3, &c.queue, r);
             },
             5000,
             R"({"method":"do","ptz_plan":{"set_plan_config":{
             "monday":[{"start_time":"60","end_time":"120","action_type":"preset","action_id":"1"},
                       {"start_time":"300","end_time":"360","action_type":"reboot","action_id":"0"}],
             "tuesday":[{"start_time":"30","end_time":"90","action_type":"auto_scan","action_id":"0"}]}}})",
             R"({"method":"do","ptz_plan":{"set_plan_config":{
             "chn3_monday":[{"start_time":"60","end_time":"120","action_type":"preset","action_id":"1"},
                       {"start_time":"300","end_time":"360","action_type":"reboot","action_id":"0"}],
             "chn3_tuesday":[{"start_time":"30","end_time":"90","action_type":"auto_scan","action_id":"0"}]}}})"}
            .sends("set_plan_config ( monday tuesday )",
                   "set_plan_config ( chn3_monday chn3_tuesday )"),
        {"plan of an action type past the list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Type 11 is accepted as "disable" in an earlier row; 12 has no word to be sent as,
             // so the whole call is refused with -2.
             const KXWPTZPLAN_s plan{1, 0, 60, 12, 0, 0};
             return c.client->SetPtzPlan(&plan, 1, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// The descriptors the builders hand to SendRequest, where the device protocol's rules show in
// them: the empty parentheses of a move with nothing given, the day sections named once.
TEST(IpcPtzMoveRequests, DescriptorsAndRefusals) {
    // Nobody waits for answers in this part, so there is no receiver. The builders are still
    // expected to return valid comm ids.
    KXWMsgQueue* queue = nullptr;
    RecordingClient client;
    // The calls from here to the last calibration are matched with the expected list by position.
    // A call added, removed or moved needs the same change in that list.
    ASSERT_GE(client.PtzAbsoluteMove(kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, queue,
                                     KXWDirectRoute()),
              0);
    ASSERT_GE(client.RemovePreset(nullptr, 0, queue, KXWDirectRoute()), 0);
    ASSERT_GE(client.SetPreset(0, nullptr, -1, queue, KXWDirectRoute()), 0);
    // On this route the descriptor has no channel, although the golden row for channel 3 expects
    // "stop ( channel pan tilt zoom )".
    ASSERT_GE(client.PtzStop(1, 1, 0, queue, ipctest::channelRoute(3, 1)), 0);
    // All three plans fall under Monday, the third because mask 6 has Monday as its first day. The
    // descriptor must therefore name chn3_monday once and not three times.
    const KXWPTZPLAN_s plans[] = {
        {2, 60, 120, 4, 1, 0}, {2, 180, 240, 0, 0, 1}, {6, 300, 360, 8, 0, 2}};
    ASSERT_GE(client.SetPtzPlan(plans, 3, queue, ipctest::channelRoute(3, 0)), 0);
    ASSERT_GE(client.GetPtzPlan(6, queue, KXWDirectRoute()), 0);
    // With no day in the mask there is no name to list, and the descriptor is an empty string, not
    // null and not a refusal.
    ASSERT_GE(client.GetPtzPlan(0, queue, KXWDirectRoute()), 0);
    ASSERT_GE(client.PtzManualCalibrate(queue, KXWDirectRoute()), 0);
    ASSERT_GE(client.PtzManualCalibrate(queue, ipctest::channelRoute(3, 0)), 0);
    const std::vector<std::string> expected = {
        "absolute_move ( )",
        "remove_preset ( id )",
        "set_preset ( )",
        "stop ( pan tilt zoom )",
        "set_plan_config ( chn3_monday )",
        "monday tuesday ",
        "",
        "manual_cali",
        "manual_cali ( channel )",
    };
    // The stop through the recorder is wrapped: its own descriptor comes first.
    ASSERT_GE(client.descriptors.size(), expected.size());
    // Wrapper descriptors are dropped before the comparison. Left in, the one that follows the
    // stop would shift the entries after it by one place.
    std::vector<std::string> own;
    for (const std::string& d : client.descriptors) {
        if (d != "destination channel content") {
            own.push_back(d);
        }
    }
    EXPECT_EQ(own, expected);

    // AbsoluteMove's refusals take no comm id: the next id is the one after the last taken.
    struct Refusal {
        // The bounds low and high feed zoomCapability. When withCapability is false the builder
        // gets a null pointer and the bounds have no effect.
        const char* name;
        float multiple;
        bool withCapability;
        float low;
        float high;
    };
    // In the row of equal bounds the multiple 5 does lie within 5..5, yet it must be refused: the
    // range has no width, and a linear mapping would divide by 5 - 5.
    const Refusal refusals[] = {
        {"above the range", 31.0f, true, 1.0f, 30.0f},
        {"below the range", 0.5f, true, 1.0f, 30.0f},
        {"range of equal bounds", 5.0f, true, 5.0f, 5.0f},
        {"no capability", 5.0f, false, 1.0f, 30.0f},
        {"not a number", std::nanf(""), true, 1.0f, 30.0f},
    };
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(row.name);
        // A new client for each row, so the check for an empty queue cannot be disturbed by an
        // earlier row.
        IpcClient ipc;
        const KXWPTZCapability_s capability = zoomCapability(row.low, row.high);
        // GenCommID takes an id each time it is called, this one included. If the refused move
        // takes none, the next call returns before + 1; had the move taken one, it would return
        // before + 2.
        const int before = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(ipc.client->AbsoluteMove(row.multiple, row.withCapability ? &capability : nullptr,
                                           &ipc.queue, KXWDirectRoute()),
                  -1);
        EXPECT_EQ(KXWCOMMUNICATION::GenCommID(), before + 1);
        // Counting ids does not show whether something was queued, so the queue is checked too.
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    }
}

// A day mask of 0 hands an empty descriptor on: a request is queued and its answer reaches the
// receiver like any other.
TEST(IpcPtzMoveRequests, PlanOfNoDayIsQueued) {
    IpcClient ipc;
    const int id = ipc.client->GetPtzPlan(0, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 1);
    // The answer is matched by the id returned above, and an empty ptz_plan object is accepted as
    // a valid reply.
    EXPECT_EQ(ipc.reply(id, R"({"error_code":0,"ptz_plan":{}})"), 0);
}

// Floats leave in the C locale's form also when the process runs with a decimal comma.
TEST(IpcPtzMoveRequests, FloatsIgnoreTheProcessLocale) {
    // Each block below has its own client, so the request read back through sent() is the one made
    // in that block.
    underGermanLocale([] {
        {
            IpcClient ipc;
            ASSERT_GE(ipc.client->PtzAbsoluteMove(0.5f, kUnset, kUnset, kUnset, kUnset, kUnset,
                                                  &ipc.queue, KXWDirectRoute()),
                      0);
            // Formatting that followed the process locale would give 0,500000 here. The expected
            // text includes the quotation marks, so the check also pins that the value is sent as
            // a string and not as a JSON number.
            EXPECT_EQ(ipctest::member(ipc.sent(), {"ptz", "absolute_move", "position_pan"}),
                      "\"0.500000\"");
        }
        {
            IpcClient ipc;
            ASSERT_GE(ipc.client->SetPresetConfig(0, 1.5f, &ipc.queue, KXWDirectRoute()), 0);
            EXPECT_EQ(ipctest::member(ipc.sent(), {"preset", "preset_config", "speed"}),
                      "\"1.500000\"");
        }
        {
            IpcClient ipc;
            // The zoom multiple has its own format with one decimal, so it needs a locale check
            // apart from the six-decimal values above.
            ASSERT_GE(ipc.client->PtzZoomSwitch(12.5f, &ipc.queue, KXWDirectRoute()), 0);
            EXPECT_EQ(ipctest::member(ipc.sent(), {"ptz", "zoom_switch", "zoom_multiple"}),
                      "\"12.5\"");
        }
    });
}

// Through a forwarding context the continuous move's out comm id receives the wrapper's id.
TEST(IpcPtzMoveRequests, ContinuousMoveThroughTheRelayReportsTheWrapperId) {
    IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    // Starts at -1 so that the check for a value of at least 0 proves that the call wrote to it.
    int outer = -1;
    // Two ids come back: the return value is that of the move itself, and the last argument
    // receives that of the wrapper sent through the forwarding context.
    const int inner = ipc.client->PtzContinuousMove(0.3f, kUnset, kUnset, 5, &ipc.queue,
                                                    ipctest::channelRoute(-1, 0, 1), &outer);
    ASSERT_GE(inner, 0);
    ASSERT_GE(outer, 0);
    // Checked before the relative move below, which sends another wrapper through the same
    // context.
    EXPECT_EQ(IpcClient::onlyQueuedId(ipc.forward.get()), outer);
    int relative = -1;
    // The relative move fills its out id in the same way, and the new wrapper must not reuse the
    // id of the first.
    ASSERT_GE(ipc.client->PtzRelativeMove(0.1f, kUnset, kUnset, kUnset, kUnset, kUnset, &ipc.queue,
                                          ipctest::channelRoute(-1, 0, 1), &relative),
              0);
    EXPECT_GE(relative, 0);
    EXPECT_NE(relative, outer);
}

// ---- the plan text splitter ----

class PlanText : public ::testing::Test {
protected:
    // The member log_ is constructed before this body runs, so the capture already exists when the
    // level and module are set. The tests below depend on the parser's log lines being written.
    PlanText() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    // Builds a plan text with one half-hour entry for each hour from 0 on: entries(2) gives
    // ["0000-0030:1","0100-0130:1"]. The start hour equals the entry's position, which lets a test
    // tell from the parsed rows which entry landed where. Counts up to 24 give real hours.
    std::string entries(int count, int value = 1) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            // An entry with a one-digit value takes at most 14 characters and the terminator, for
            // example ,"1100-1130:1" with its leading comma.
            char entry[32];
            std::snprintf(entry, sizeof(entry), "%s\"%02d00-%02d30:%d\"", i > 0 ? "," : "", i, i,
                          value);
            text += entry;
        }
        return text + "]";
    }
    // Counts the overflow lines in everything captured so far, not just those of the last call. A
    // test that parses more than once has to compare the number before and after.
    int overflowLines() const {
        const std::string text = log_.text();
        int count = 0;
        for (size_t at = text.find("plan index overflow, stop\n"); at != std::string::npos;
             at = text.find("plan index overflow, stop\n", at + 1)) {
            ++count;
        }
        return count;
    }
    // Each test gets a fixture object of its own, and with it a capture of its own.
    testenv::LogCapture log_;
};

// Twelve entries give ten and one overflow line; exactly ten end with the line as well.
TEST_F(PlanText, StopsAtTen) {
    for (int count : {12, 10}) {
        SCOPED_TRACE(count);
        // The parser takes a pointer to writable characters, so it gets the buffer of a local
        // string that is built anew in each pass.
        std::string text = entries(count);
        // Two rows more than the room of ten passed to the parser. The eleventh entry starts at
        // hour 10, so if it were written, out[10][0] would be 10 and not the zero set here.
        int32_t out[12][5] = {};
        // The capture keeps the line from the first pass, so the second pass must measure the
        // increase and not the total.
        const int before = overflowLines();
        EXPECT_EQ(KXWCOMMHLIPC::ParsePlanText(&text[0], out, 10), 10);
        EXPECT_EQ(overflowLines(), before + 1);
        // The tenth entry is "0900-0930:1" and parses to 9, 0, 9, 30, 1: start hour, start minute,
        // end hour, end minute, value.
        EXPECT_EQ(out[9][0], 9);
        EXPECT_EQ(out[9][3], 30);
        EXPECT_EQ(out[10][0], 0) << "written past the room of ten";
    }
    // The room of a smaller array is kept as well.
    std::string text = entries(5);
    // The array has exactly three rows, so here the limit passed to the parser is what keeps the
    // five entries from running past its end.
    int32_t out[3][5] = {};
    EXPECT_EQ(KXWCOMMHLIPC::ParsePlanText(&text[0], out, 3), 3);
}

// A malformed entry between good ones is logged and not counted.
TEST_F(PlanText, SkipsMalformedEntries) {
    // The x sits inside the first time of the middle entry. The space before that entry is
    // allowed, and the log line below shows the entry without it.
    std::string text = R"(["0800-0900:1", "08x0-0900:1","1000-1130:4"])";
    int32_t out[10][5] = {};
    EXPECT_EQ(KXWCOMMHLIPC::ParsePlanText(&text[0], out, 10), 2);
    EXPECT_TRUE(log_.contains("plan parse error, [\"08x0-0900:1\"]"));
    // The third entry moves up into row 1, so a skipped entry leaves no gap and the return value
    // equals the number of filled rows. "1000-1130:4" becomes 10, 0, 11, 30, 4.
    EXPECT_EQ(out[1][0], 10);
    EXPECT_EQ(out[1][3], 30);
    EXPECT_EQ(out[1][4], 4);
    // Two accepted entries stay below the room of ten, so a malformed entry must not set off the
    // overflow line.
    EXPECT_EQ(overflowLines(), 0);
}

// What BuildPlanText writes reads back: an empty day is one entry 00:00-00:00 of value 0.
TEST_F(PlanText, ReadsWhatBuildPlanTextWrites) {
    char text[512];
    // A null list with a count of 0 is a valid empty day, for which 0 reports success.
    ASSERT_EQ(KXWCOMMHLIPC::BuildPlanText(text, sizeof(text), nullptr, 0), 0);
    int32_t out[10][5];
    // Fills each int with 0x7f7f7f7f, so the zeros checked below must have been written by the
    // parser. An array that started at zero would pass even if the parser wrote nothing.
    std::memset(out, 0x7f, sizeof(out));
    ASSERT_EQ(KXWCOMMHLIPC::ParsePlanText(text, out, 10), 1);
    for (int v : out[0]) {
        EXPECT_EQ(v, 0);
    }
    // The last plan ends at hour 24, so the end of the day has to survive the trip through text as
    // 24:00 and not turn into 00:00.
    const int32_t plans[3][5] = {{0, 0, 6, 30, 2}, {6, 30, 18, 0, 0}, {18, 0, 24, 0, 3}};
    ASSERT_EQ(KXWCOMMHLIPC::BuildPlanText(text, sizeof(text), plans, 3), 0);
    int32_t back[10][5] = {};
    ASSERT_EQ(KXWCOMMHLIPC::ParsePlanText(text, back, 10), 3);
    // Compares the first three rows, 60 bytes in all. The elements are plain int32_t without
    // padding, so equal bytes mean equal plans.
    EXPECT_EQ(std::memcmp(back, plans, sizeof(plans)), 0);
    // Nothing after the bracket, and no text at all.
    char bracket[] = "[";
    // An unfinished list and a null text both count as no plans and return 0, not a negative code,
    // so a caller cannot tell them apart by the result.
    EXPECT_EQ(KXWCOMMHLIPC::ParsePlanText(bracket, back, 10), 0);
    EXPECT_EQ(KXWCOMMHLIPC::ParsePlanText(nullptr, back, 10), 0);
}

}  // namespace
