/*
 * Checks the request bodies and descriptors that the home-device setters of the IPC client
 * produce, without a real device answering. A table of cases pairs a builder call with the JSON it
 * should yield, or with no body where the arguments are refused, and ipcgolden::run plays the
 * table. The later tests call builders directly: one group through a client subclass that notes
 * the descriptor handed to SendRequest, the others through the IpcClient fixture to look at comm
 * ids and at the text sent. The constants at the top feed both styles, so changing one of them
 * changes several expected bodies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/device/schema_walk.h"
#include "comm/engine/engine_fixture.h"

namespace {

using ipcgolden::Case;
using ipctest::channelRoute;
using ipctest::IpcClient;

// The first six values alternate so that two swapped switches would show up in the body: 1, 0, 1,
// 0, 1, 0 becomes on, off, on, off, on, off in kLteSwitches. The seventh value has no counterpart
// in the expected JSON.
const KXWLteDataInfo_s kData = {1, 0, 1, 0, 1, 0, 1};

// Builds the record from zero, so a field not set here stays zero. The copies are unbounded: user
// must be a non-null, terminated string that fits the username field. Only the user name varies,
// because the cases need both an empty and a non-empty one.
KXWLteApn_s apnOf(const char* user) {
    KXWLteApn_s apn{};
    std::strcpy(apn.apn, "internet");
    apn.authentication = 2;
    std::strcpy(apn.username, user);
    std::strcpy(apn.password, "apn-secret");
    return apn;
}

// The flags are written in two ways: the leading 1 becomes "on" for enabled, while the 0 after it
// stays the digit "0" for osd_enabled. The end point 990, 999 is accepted, which makes 999 the
// near neighbour of the refused 1000 below.
const KXWPassengerFlowInfo_s kFlow = {1, 0, 10, 20, 990, 999};
// Runs from 6:30 to 22:00 with the status on. The minute 0 must come out as "0" and not "00",
// since the body carries plain numbers without padding.
const KXWPowerSupplyTime_s kWindow = {6, 30, 22, 0, 1};

// The two plans differ in every field, so a body that repeated one plan or swapped their order
// would not match. The colons in the times are there to exercise escaping. The vector is returned
// by value, so a caller must hold it in a variable while it uses data().
std::vector<KXWWeatherForecastPlan_s> weatherPlans() {
    std::vector<KXWWeatherForecastPlan_s> plans(2);
    plans[0] = {1, "07:00", 3};
    plans[1] = {0, "19:30", 12};
    return plans;
}

// A fragment and not a complete JSON text: it closes info_data itself, but the braces of
// lte_manager and of the whole object have to be added by whoever appends it. The key debuger is
// spelled the same way in the expected descriptors, so both must change together.
constexpr char kLteSwitches[] =
    R"("info_data":{"data_switch":"on","con_reboot":"off","debuger":"on","apn_enable":"off",
       "data_roaming":"on","nat_switch":"off"})";

// Every builder's request on the four routes (the camera, channel 3 addressed directly, channel
// 3 through the recorder, the relay's passthrough).
TEST(IpcHomeRequests, GoldenBodiesOnEveryRoute) {
    // The case table keeps only the c_str() pointer of this string, so it has to be declared
    // before the table and stay unmodified until run has finished. The same holds for apnAndData.
    const std::string lteData =
        std::string(R"({"method":"set","lte_manager":{)") + kLteSwitches + "}}";
    // The access point comes before the switches, and the empty user name is expected as an empty
    // value, not as a missing key.
    const std::string apnAndData =
        std::string(R"({"method":"set","lte_manager":{"apn":{"apn":"internet","authentication":"2",
                    "username":"","password":"apn-secret"},)") +
        kLteSwitches + "}}";
    // A case holds a name, the builder call, a number, the expected body, optionally another body
    // for routes where the section differs, and last an optional return code. A null body stands
    // for a refused call. The cases with a descriptor spell out Case because sends() cannot be
    // called on a bare braced list.
    const Case cases[] = {
        // ---- counters, video message, LTE ----
        Case{"heat map of one channel",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The index is zero-based and the section name one-based, so index 1 gives chn2.
                 // The second body says chn3 although the list holds only index 1: there the
                 // channel comes from the route, which addresses channel 3.
                 static const int on[] = {1};
                 static const int indexes[] = {1};
                 return c.client->SetHeatmapEnabled(on, indexes, 1, &c.queue, r);
             },
             15000, R"({"method":"set","heatmap":{"chn2_heatmap_info":{"enabled":"on"}}})",
             R"({"method":"set","heatmap":{"chn3_heatmap_info":{"enabled":"on"}}})"}
            .sends("chn2_heatmap_info "),
        {"heat map of 21 channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The zeroed arrays really have 21 entries, so the builder could read them all
             // without running past the end. Every flag and index is an acceptable value by
             // itself, which leaves the list as a whole to be refused.
             static const int on[21] = {};
             static const int indexes[21] = {};
             return c.client->SetHeatmapEnabled(on, indexes, 21, &c.queue, r);
         },
         15000, nullptr},
        {"heat map of no channel",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // An array cannot have zero elements in standard C++, so one dummy entry serves as
             // both lists. The pointers are valid, and the count of 0 is what gets the call
             // refused.
             static const int on[1] = {};
             return c.client->SetHeatmapEnabled(on, on, 0, &c.queue, r);
         },
         15000, nullptr},
        {"heat map of index -1: chn0 is no section",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Adding one to index -1 would give chn0. The expected code is -1, unlike the -2 that
             // the out-of-range values below expect.
             static const int on[] = {1};
             static const int indexes[] = {-1};
             return c.client->SetHeatmapEnabled(on, indexes, 1, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -1},
        Case{"passenger flow of channel 1",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Index 0 is the lowest valid one and gives chn1; a builder that forgot to add
                 // one would name chn0 here.
                 static const int indexes[] = {0};
                 return c.client->SetPassengerFlowInfo(&kFlow, indexes, 1, &c.queue, r);
             },
             15000,
             R"({"method":"set","passenger_flow":{"chn1_passenger_flow_info":{"enabled":"on",
             "osd_enabled":"0","start_point_x":"10","start_point_y":"20","end_point_x":"990",
             "end_point_y":"999"}}})",
             R"({"method":"set","passenger_flow":{"chn3_passenger_flow_info":{"enabled":"on",
             "osd_enabled":"0","start_point_x":"10","start_point_y":"20","end_point_x":"990",
             "end_point_y":"999"}}})"}
            .sends("chn1_passenger_flow_info "),
        {"passenger flow of 8 channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The indexes are distinct and would map to chn1 up to chn8, so a repeated channel
             // cannot be the reason for the refusal.
             static const KXWPassengerFlowInfo_s infos[8] = {};
             static const int indexes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
             return c.client->SetPassengerFlowInfo(infos, indexes, 8, &c.queue, r);
         },
         15000, nullptr},
        {"passenger flow end point 1000",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Works on a copy because kFlow is shared and const. Only end_point_x changes, from
             // 990 to 1000, so the -2 can come from nothing but that coordinate.
             KXWPassengerFlowInfo_s flow = kFlow;
             flow.end_point_x = 1000;
             static const int indexes[] = {0};
             return c.client->SetPassengerFlowInfo(&flow, indexes, 1, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -2},
        {"passenger flow without records",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Index and count are valid, so the null record pointer is the only thing wrong with
             // the call.
             static const int indexes[] = {0};
             return c.client->SetPassengerFlowInfo(nullptr, indexes, 1, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "video message",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetVideoMessage(1, &c.queue, r); },
            15000, R"({"method":"set","video_message":{"video_message":{"enabled":"on"}}})"}
            .sends("video_message ( enabled )"),
        Case{"LTE data switches",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetLteDataInfo(&kData, &c.queue, r);
             },
             15000, lteData.c_str()}
            .sends(
                "info_data ( data_switch con_reboot debuger apn_enable data_roaming nat_switch )"),
        {"LTE data without a record",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetLteDataInfo(nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"LTE access point with an empty user name and the data switches",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An empty user name is a legal value and must not be taken for a missing one.
                 // The record is a local, so it only has to live through the builder call.
                 const KXWLteApn_s apn = apnOf("");
                 return c.client->SetLteApnAndData(&apn, &kData, &c.queue, r);
             },
             15000, apnAndData.c_str()}
            .sends("apn ( apn authentication username password ) info_data ( data_switch "
                   "con_reboot debuger apn_enable data_roaming nat_switch )"),
        {"LTE access point without its data",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The access point is complete here, so the case shows that a missing data record
             // refuses the whole request; the builder does not fall back to sending the apn
             // section alone.
             const KXWLteApn_s apn = apnOf("u");
             return c.client->SetLteApnAndData(&apn, nullptr, &c.queue, r);
         },
         15000, nullptr},
        // ---- face comparison, galleries ----
        Case{"face comparison switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetFaceComparisonEnabled(1, &c.queue, r);
             },
             15000, R"({"method":"set","face_comparison":{"face_comparison":{"enabled":"on"}}})"}
            .sends("face_comparison ( enabled )"),
        Case{"face comparison mode",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The mode travels as a word and not as a number or on/off: 1 becomes "white".
                 return c.client->SetFaceComparisonMode(1, &c.queue, r);
             },
             15000, R"({"method":"set","face_comparison":{"face_comparison":{"mode":"white"}}})"}
            .sends("face_comparison ( mode )"),
        {"face comparison mode out of its words",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The value 2 has no word, and as the mode is the only value in the request, the call
             // is refused with -2 and not sent without it.
             return c.client->SetFaceComparisonMode(2, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"face alarm source",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetFaceAlarmSource(0, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_comparison":{"face_comparison":{"alarm_source":"device"}}})"}
            .sends("face_comparison ( alarm_source )"),
        Case{"face gallery cloud switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first argument picks the key and the second is its value: 1, 0 writes
                 // cloud_enabled "off", while 0, 1 in the next case writes enabled "on". One call
                 // sets one of the two switches, never both.
                 return c.client->SetFaceGalleryEnabled(1, 0, &c.queue, r);
             },
             15000, R"({"method":"set","face_gallery":{"face_gallery":{"cloud_enabled":"off"}}})"}
            .sends("face_gallery ( cloud_enabled )"),
        Case{"face gallery switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetFaceGalleryEnabled(0, 1, &c.queue, r);
             },
             15000, R"({"method":"set","face_gallery":{"face_gallery":{"enabled":"on"}}})"}
            .sends("face_gallery ( enabled )"),
        Case{"family face 12 comment",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The face id goes into the section name unchanged, with no one added as for
                 // channel indexes: 12 gives family_face_12. The blank in the comment has to
                 // arrive escaped as %20.
                 return c.client->SetFamilyFaceComment(12, "grand pa", &c.queue, r);
             },
             15000,
             R"({"method":"set","face_gallery":{"family_face_12":{"comment":"grand%20pa"}}})"}
            .sends("family_face_12 ( comment )"),
        {"family face 0 has no section",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Ids are used as they are, so 0 itself is the first one below the valid range, where
             // for channels it was -1. The expected code is the same -1.
             return c.client->SetFamilyFaceComment(0, "x", &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -1},
        {"family face comment missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetFamilyFaceComment(3, nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"stranger comment",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Here the id is a value inside a fixed section, not part of the section name,
                 // and the method is "do" where the family comment uses "set".
                 return c.client->SetStrangerComment(31, "courier", &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"set_strange_comment":{"stranger_face_id":"31",
             "comment":"courier"}}})"}
            .sends("set_strange_comment ( stranger_face_id comment )"),
        Case{"black list light alarm only",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The arguments are the list, whether to set sound, whether to set light, then
                 // the sound and light values. With 0, 0, 1, 1, 1 the sound value 1 is ignored
                 // because its flag is 0, and only the light is written. The descriptor still
                 // names both keys.
                 return c.client->SetFaceGroupAlarm(0, 0, 1, 1, 1, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_group":{"group_info_black_0":{"light_alarm_enabled":"on"}}})"}
            .sends("group_info_black_0 ( sound_alarm_enabled light_alarm_enabled )"),
        Case{"white list sound and light",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetFaceGroupAlarm(1, 1, 1, 1, 0, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_group":{"group_info_white":{"sound_alarm_enabled":"on",
             "light_alarm_enabled":"off"}}})"}
            .sends("group_info_white ( sound_alarm_enabled light_alarm_enabled )"),
        // The group alarm always goes: a refused value is left out, the other one sent.
        Case{"white list sound out of its words",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The sound flag is 1 but its value 2 has no word, so just that key disappears
                 // while the light value 0 still goes out as "off". A single-value setter such as
                 // SetFaceComparisonMode refuses in the same situation.
                 return c.client->SetFaceGroupAlarm(1, 1, 1, 2, 0, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_group":{"group_info_white":{"light_alarm_enabled":"off"}}})"}
            .sends("group_info_white ( sound_alarm_enabled light_alarm_enabled )"),
        Case{"people gallery",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetPeopleGalleryEnabled(0, &c.queue, r);
             },
             15000, R"({"method":"set","people_gallery":{"people_gallery":{"enabled":"off"}}})"}
            .sends("people_gallery ( enabled )"),
        // ---- display, power, home devices ----
        Case{"bluetooth",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetBluetoothEnable(1, &c.queue, r);
             },
             15000, R"({"method":"set","bluetooth":{"bt_info":{"enable":"on"}}})"}
            .sends("bt_info ( enable )"),
        Case{"screen",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetScreen(55, 1, &c.queue, r); },
             15000,
             R"({"method":"set","display":{"screen":{"brightness":"55","stretch_mode":"1"}}})"}
            .sends("screen ( brightness stretch_mode )"),
        {"screen brightness 101",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetScreen(101, 1, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"screensaver",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The mode comes first, then the switch. Both are written as digits, so an
                 // enabled screensaver reads "1", whereas polling in the same display module
                 // writes its switch as "on".
                 return c.client->SetScreensaver(0, 1, &c.queue, r);
             },
             15000, R"({"method":"set","display":{"screensaver":{"mode":"0","enabled":"1"}}})"}
            .sends("screensaver ( mode enabled )"),
        Case{"polling",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetDisplayPolling(1, 5, &c.queue, r);
             },
             15000, R"({"method":"set","display":{"polling":{"enable":"on","interval":"5"}}})"}
            .sends("polling ( enable interval )"),
        {"polling interval 61",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The switch value is valid, so the interval of 61 alone causes the -2. Unlike the
             // group alarm, one bad value here stops the whole request.
             return c.client->SetDisplayPolling(1, 61, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -2},
        Case{"smart wake-up",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSmartAwake(0, &c.queue, r); },
             15000, R"({"method":"set","display":{"smart_awake":{"enable":"off"}}})"}
            .sends("smart_awake ( enable )"),
        Case{
            "power supply window",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetPowerSupplyTime(&kWindow, &c.queue, r);
            },
            15000,
            R"({"method":"set","power_supply_time":{"time":{"start_time_hour":"6","start_time_min":"30",
             "end_time_hour":"22","end_time_min":"0","status":"on"}}})"}
            .sends("time ( start_time_hour start_time_min end_time_hour end_time_min status )"),
        {"power supply window missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetPowerSupplyTime(nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"simple mode switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Sends the enable key alone and as a digit. SetSimpleMode below writes the same
                 // section but adds auto_add and notify, so the two setters are not
                 // interchangeable.
                 return c.client->SetSimpleModeEnable(0, &c.queue, r);
             },
             15000, R"({"method":"set","simple_mode":{"simple_mode":{"enable":"0"}}})"}
            .sends("simple_mode ( enable )"),
        Case{
            "simple mode of the pointed value 5",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Any non-zero value counts as on: the 5 must be reduced to "1" and not be copied
                // into the body. The other two keys are always expected as "1".
                const int32_t enable = 5;
                return c.client->SetSimpleMode(&enable, &c.queue, r);
            },
            15000,
            R"({"method":"set","simple_mode":{"simple_mode":{"enable":"1","auto_add":"1","notify":"1"}}})"}
            .sends("simple_mode ( enable auto_add notify )"),
        Case{
            "simple mode off",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Switching off changes enable only; auto_add and notify keep their "1" and do not
                // follow the pointed value.
                const int32_t enable = 0;
                return c.client->SetSimpleMode(&enable, &c.queue, r);
            },
            15000,
            R"({"method":"set","simple_mode":{"simple_mode":{"enable":"0","auto_add":"1","notify":"1"}}})"}
            .sends("simple_mode ( enable auto_add notify )"),
        {"simple mode of a null pointer",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetSimpleMode(nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "voice control",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetVoiceControl(1, &c.queue, r); },
            15000, R"({"method":"set","voice_control":{"info":{"enabled":"on"}}})"}
            .sends("info ( enabled )"),
        Case{"weather forecast",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetWeatherForecastInfo(1, "101010100", &c.queue, r);
             },
             15000,
             R"({"method":"set","weather_forecast":{"weather_forecast_info":{"enabled":"on",
             "city_id":"101010100"}}})"}
            .sends("weather_forecast_info ( enabled city_id )"),
        {"weather forecast without a city",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetWeatherForecastInfo(1, nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"two weather plans",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The vector needs a name so that data() stays valid through the call. In the
                 // body the colon of each time is escaped, 07:00 becoming 07%3a00, and the plans
                 // keep their order.
                 const auto plans = weatherPlans();
                 return c.client->AddWeatherForecastPlans(plans.data(), 2, &c.queue, r);
             },
             15000,
             R"({"method":"do","weather_forecast":{"add_weather_forecast_plans":{"plans":[
             {"enabled":"on","time":"07%3a00","type":"3"},
             {"enabled":"off","time":"19%3a30","type":"12"}]}}})"}
            .sends("add_weather_forecast_plans ( plans )"),
        {"weather plans missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The count claims two plans but there is no array to read, so the call is refused. A
             // count of 0 with a valid pointer is a different matter and is sent, as
             // NoWeatherPlansStillSent checks.
             return c.client->AddWeatherForecastPlans(nullptr, 2, &c.queue, r);
         },
         15000, nullptr},
        Case{"solar controller status",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetScDeviceStatus(&c.queue, r); },
             15000, R"({"method":"get","device_info":{"name":["sc_device_status"]}})"}
            .sends("sc_device_status"),
    };
    // Must run inside this function, while lteData and apnAndData are alive. The sizeof division
    // counts the entries, so a new case needs no other change.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// A device client that remembers the descriptor of the last request it submitted.
class DescriptorRecorder : public KXWCOMMHLIPC {
public:
    DescriptorRecorder()
        : KXWCOMMHLIPC(nullptr, &ipctest::deviceSchema(), "127.0.0.1", 80, KXWIPC_PROTOCOL) {}
    // Builders reach this override through the virtual call, so it sees the descriptor just as
    // they composed it. All arguments are passed on untouched and the base result is returned,
    // which keeps the comm ids and the built requests real. A parameter added to the base method
    // must be added here as well.
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        // Assigning a null pointer to a std::string is undefined, hence the empty string in its
        // place. The text is copied, so it can be compared after the builder's own buffer is gone.
        last = descriptor != nullptr ? descriptor : "";
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // Holds one descriptor only and is overwritten by the next request, so it has to be checked
    // right after the builder call. A builder that refuses before it reaches SendRequest leaves
    // the previous text in place.
    std::string last;
};

// The channel list of the heat map and passenger flow: one section per listed index, each
// followed by a blank, and the values in the sections the descriptor names.
TEST(IpcHomeRequests, ChannelListDescriptors) {
    DescriptorRecorder client;
    // Flags and indexes are paired by position, not by channel number: entry 0 switches chn1 on
    // and entry 1 switches chn4 off. The gap between 0 and 3 shows that unlisted channels are not
    // filled in.
    const int on[] = {1, 0};
    const int indexes[] = {0, 3};
    // The id is kept because the body is built from it further down. A negative one means there is
    // no request to build, so the assertion ends the test at once.
    const int id = client.SetHeatmapEnabled(on, indexes, 2, nullptr, KXWDirectRoute());
    ASSERT_GE(id, 0);
    // The comparison is exact, including the blank after the last section.
    EXPECT_EQ(client.last, "chn1_heatmap_info chn4_heatmap_info ");
    // Compared as JSON and not as text, because the expected string contains a line break and
    // indentation between the two sections.
    EXPECT_TRUE(
        commtest::sameJson(IpcClient::build(client.GetComm(), id),
                           R"({"method":"set","heatmap":{"chn1_heatmap_info":{"enabled":"on"},
                                       "chn4_heatmap_info":{"enabled":"off"}}})"));
    const KXWPassengerFlowInfo_s flows[2] = {kFlow, kFlow};
    ASSERT_GE(client.SetPassengerFlowInfo(flows, indexes, 2, nullptr, KXWDirectRoute()), 0);
    EXPECT_EQ(client.last, "chn1_passenger_flow_info chn4_passenger_flow_info ");
    // A section built from an id has its keys in parentheses and no trailing blank, unlike the
    // channel lists above.
    ASSERT_GE(client.SetFamilyFaceComment(12, "c", nullptr, KXWDirectRoute()), 0);
    EXPECT_EQ(client.last, "family_face_12 ( comment )");
    // The sound flag is 0, yet sound_alarm_enabled is still listed: the descriptor is the same
    // whichever of the two values is set.
    ASSERT_GE(client.SetFaceGroupAlarm(0, 0, 1, 0, 1, nullptr, KXWDirectRoute()), 0);
    EXPECT_EQ(client.last, "group_info_black_0 ( sound_alarm_enabled light_alarm_enabled )");
    const KXWLteDataInfo_s data = kData;
    ASSERT_GE(client.SetLteDataInfo(&data, nullptr, KXWDirectRoute()), 0);
    EXPECT_EQ(client.last,
              "info_data ( data_switch con_reboot debuger apn_enable data_roaming nat_switch )");
}

// A refused builder still took its comm id: the next request gets a later one.
TEST(IpcHomeRequests, RefusalsConsumeTheirCommId) {
    IpcClient ipc;
    const int first = ipc.client->SetVideoMessage(1, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(first, 0);
    // The refused call sits between two accepted ones so that its effect on the numbering can be
    // seen from outside.
    EXPECT_EQ(ipc.client->SetSimpleMode(nullptr, &ipc.queue, KXWDirectRoute()), -1);
    const int next = ipc.client->SetVideoMessage(0, &ipc.queue, KXWDirectRoute());
    // If the first request got id 5, the refused one used up 6 and the next must be 7 or higher. A
    // result of exactly first + 1 would mean the refusal had taken no id. The check is an
    // inequality, so larger steps also pass.
    EXPECT_GT(next, first + 1);
}

// An empty plan list still asks the device: the request carries no plan.
TEST(IpcHomeRequests, NoWeatherPlansStillSent) {
    IpcClient ipc;
    // A real object is passed so that the pointer is valid and only the count says there are no
    // plans; a null pointer would be refused.
    KXWWeatherForecastPlan_s plan{};
    ASSERT_GE(ipc.client->AddWeatherForecastPlans(&plan, 0, &ipc.queue, KXWDirectRoute()), 0);
    const std::string text = ipc.sent();
    // The member is compared in its raw JSON form, so the quotes belong to the expected value.
    EXPECT_EQ(ipctest::member(text, {"method"}), "\"do\"") << text;
    // The path ends in "0", the first element of the plans list. An empty result means that no
    // plan was found there, even though a valid record was passed in.
    EXPECT_EQ(
        ipctest::member(text, {"weather_forecast", "add_weather_forecast_plans", "plans", "0"}), "")
        << text;
    // A negative count is no refusal either: the same request without a plan.
    IpcClient negative;
    // Uses a client of its own so that the text examined next belongs to this request and not to
    // the one with count 0.
    ASSERT_GE(
        negative.client->AddWeatherForecastPlans(&plan, -1, &negative.queue, KXWDirectRoute()), 0);
    const std::string none = negative.sent();
    EXPECT_EQ(ipctest::member(none, {"method"}), "\"do\"") << none;
    EXPECT_EQ(
        ipctest::member(none, {"weather_forecast", "add_weather_forecast_plans", "plans", "0"}), "")
        << none;
}

}  // namespace
