/*
 * Checks the JSON that the motor, PTZ and lens calls send, the writing and reading of floats under
 * a decimal-comma locale, and the codes for frame rates. The request table pairs a call on a
 * client with the bodies expected without and with a channel, plus the descriptors that name their
 * keys, and hands the rows to ipcgolden::run. The locale test works on process-wide state, so it
 * saves the current locale first and puts it back as its last step.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// Stands for a speed that is not a number. NaN compares false with everything, so a plain "below
// zero" test lets it through; the row without speeds expects it to be left out just as -1 is.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Motor and home position rows give two bodies, lens rows three. In the lens rows the second and
// third body are equal, because the channel goes out on either of those routes.
TEST(IpcPtzRequests, GoldenRequestsOnEveryRoute) {
    // Rule R (channel only on a recorder addressed directly) for the motor and home position,
    // rule C (any route of channel 2 and up) for the lens.
    const Case cases[] = {
        Case{"move",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Numbers travel as quoted decimal texts, sign included: -5 becomes "-5". The row
                 // gives one descriptor, with channel in it, for both bodies, and the first body
                 // must still come out without that key.
                 return c.client->MotorMove(10, -5, &c.queue, r, nullptr);
             },
             15000, R"({"method":"do","motor":{"move":{"x_coord":"10","y_coord":"-5"}}})",
             R"({"method":"do","motor":{"move":{"x_coord":"10","y_coord":"-5","channel":"3"}}})"}
            .sends("move ( x_coord y_coord channel )"),
        Case{"move step",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->MotorMoveStep(4, &c.queue, r, nullptr);
             },
             15000, R"({"method":"do","motor":{"movestep":{"direction":"4"}}})",
             R"({"method":"do","motor":{"movestep":{"direction":"4","channel":"3"}}})"}
            .sends("movestep ( direction channel )"),
        Case{
            "move to",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The two coordinates differ, so a swap of x and y would show in the body.
                return c.client->MotorMoveTo(100, 200, &c.queue, r);
            },
            15000, R"({"method":"do","motor":{"moveto":{"x_coord":"100","y_coord":"200"}}})",
            R"({"method":"do","motor":{"moveto":{"x_coord":"100","y_coord":"200","channel":"3"}}})"}
            .sends("moveto ( x_coord y_coord channel )"),
        Case{
            "set config",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The three arguments go to x_speed, y_speed and sustain in this order; the values
                // 5, 6 and 1 differ so that a mix-up is visible.
                return c.client->MotorSetConfig(5, 6, 1, &c.queue, r);
            },
            15000,
            R"({"method":"do","motor":{"setconfig":{"x_speed":"5","y_speed":"6","sustain":"1"}}})",
            R"({"method":"do","motor":{"setconfig":{"x_speed":"5","y_speed":"6","sustain":"1","channel":"3"}}})"}
            .sends("setconfig ( x_speed y_speed sustain channel )"),
        Case{"stop", [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MotorStop(&c.queue, r); },
             15000, R"({"method":"do","motor":{"stop":"null"}})",
             R"({"method":"do","motor":{"stop":{"channel":"3"}}})"}
            .sends("null ( stop )", "stop ( channel )"),
        Case{"manual calibration",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualCalibrate(&c.queue, r); },
             15000, R"({"method":"do","motor":{"manual_cali":"null"}})",
             R"({"method":"do","motor":{"manual_cali":{"channel":"3"}}})"}
            .sends("manual_cali", "manual_cali ( channel )"),
        Case{
            "motor capability",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotorCapability(&c.queue, r); },
            15000, R"({"method":"get","motor":{"name":["capability"]}})",
            R"({"method":"get","motor":{"name":["chn3_capability"]}})"}
            .sends("capability", "chn3_capability"),
        Case{"motor status",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotorStatus(&c.queue, r); },
             15000, R"({"method":"get","motor":{"name":["status"]}})",
             R"({"method":"get","motor":{"name":["chn3_status"]}})"}
            .sends("status"),
        Case{"ptz status",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPtzStatus(&c.queue, r); },
             5000, R"({"method":"do","ptz":{"get_ptz_status":"null"}})",
             R"({"method":"do","ptz":{"get_ptz_status":{"channel":"3"}}})"}
            .sends("get_ptz_status", "get_ptz_status ( channel )"),
        Case{
            "home position, tilt left out",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // A speed of -1 means the axis is not sent: pan 0.5 gives "0.500000", zoom 0.25
                // gives "0.250000", and speed_tilt is missing from the descriptor as well as from
                // the body.
                return c.client->GotoHomePosition(0.5f, -1.0f, 0.25f, &c.queue, r);
            },
            5000,
            R"({"method":"do","ptz":{"goto_home_position":{"speed_pan":"0.500000","speed_zoom":"0.250000"}}})",
            R"({"method":"do","ptz":{"goto_home_position":{"channel":"3","speed_pan":"0.500000","speed_zoom":"0.250000"}}})"}
            .sends("goto_home_position ( speed_pan speed_zoom )",
                   "goto_home_position ( channel speed_pan speed_zoom )"),
        Case{"home position, no speeds",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With no usable speed left, the section is still sent, as an empty object and
                 // not as the text "null" that the PTZ status request uses.
                 return c.client->GotoHomePosition(-1.0f, kNaN, -1.0f, &c.queue, r);
             },
             5000, R"({"method":"do","ptz":{"goto_home_position":{}}})",
             R"({"method":"do","ptz":{"goto_home_position":{"channel":"3"}}})"}
            .sends("goto_home_position ( )", "goto_home_position ( channel )"),
        Case{"start focus",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StartFocus(-0.5f, &c.queue, r); },
             5000, R"({"method":"do","image":{"start_focus":{"velocity":"-0.500000"}}})",
             R"({"method":"do","image":{"start_focus":{"channel":"3","velocity":"-0.500000"}}})",
             R"({"method":"do","image":{"start_focus":{"channel":"3","velocity":"-0.500000"}}})"}
            .sends("start_focus ( velocity )", "start_focus ( channel velocity )",
                   "start_focus ( channel velocity )"),
        Case{"start iris",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StartIris(1.0f, &c.queue, r); },
             5000, R"({"method":"do","image":{"start_iris":{"velocity":"1.000000"}}})",
             R"({"method":"do","image":{"start_iris":{"channel":"3","velocity":"1.000000"}}})",
             R"({"method":"do","image":{"start_iris":{"channel":"3","velocity":"1.000000"}}})"}
            .sends("start_iris ( velocity )", "start_iris ( channel velocity )",
                   "start_iris ( channel velocity )"),
        Case{"stop focus",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StopFocus(&c.queue, r); }, 5000,
             R"({"method":"do","image":{"stop_focus":{}}})",
             R"({"method":"do","image":{"stop_focus":{"channel":"3"}}})",
             R"({"method":"do","image":{"stop_focus":{"channel":"3"}}})"}
            .sends("stop_focus", "stop_focus ( channel )", "stop_focus ( channel )"),
        Case{"stop iris",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StopIris(&c.queue, r); }, 5000,
             R"({"method":"do","image":{"stop_iris":{}}})",
             R"({"method":"do","image":{"stop_iris":{"channel":"3"}}})",
             R"({"method":"do","image":{"stop_iris":{"channel":"3"}}})"}
            .sends("stop_iris", "stop_iris ( channel )", "stop_iris ( channel )"),
    };
    // The count is taken from the array, so a new row is run without another change.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcPtzRequests, FloatsIgnoreTheProcessLocale) {
    // A desktop locale with a decimal comma changes neither the floats sent nor those read.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text behind the returned pointer may be overwritten by the next setlocale call, so it is
    // copied before the locale changes.
    const std::string saved = previous != nullptr ? previous : "C";
    // setlocale returns null when the locale is not installed. The test stops there, since every
    // later check would pass without proving anything.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locales-all is missing";
    char check[16];
    std::snprintf(check, sizeof(check), "%.1f", 0.5);
    // Proves that the comma locale is in force for the C formatting functions before the client is
    // tried.
    EXPECT_STREQ(check, "0,5");

    IpcClient ipc;
    char descriptor[64] = "";
    // The value is set and the request sent under one id, so the id has to exist before either
    // call.
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(ipc.client->SetFloatValue(descriptor, sizeof(descriptor), id, 1.5f, "velocity",
                                        "start_focus", "image"),
              0);
    // Setting a value also appends its key and a space to the caller's descriptor, which therefore
    // has to start as an empty text.
    EXPECT_STREQ(descriptor, "velocity ");
    ASSERT_GE(ipc.client->SendRequest(KXWIPC_KIND_DO, "start_focus ( velocity )", 5000, "image",
                                      &ipc.queue, id, ipctest::channelRoute(-1, 0), nullptr,
                                      nullptr, 0, nullptr, 0, nullptr),
              0);
    // 1.5 must go out as "1.500000"; formatting that follows the locale would give "1,500000".
    EXPECT_TRUE(commtest::sameJson(
        ipc.sent(), R"({"method":"do","image":{"start_focus":{"velocity":"1.500000"}}})"));

    IpcClient home;
    // The same rule through a complete request call, with -1 again leaving the tilt out.
    ASSERT_GE(
        home.client->GotoHomePosition(0.5f, -1, 0.25f, &home.queue, ipctest::channelRoute(-1, 0)),
        0);
    EXPECT_TRUE(commtest::sameJson(
        home.sent(),
        R"({"method":"do","ptz":{"goto_home_position":{"speed_pan":"0.500000","speed_zoom":"0.250000"}}})"));

    // A reply's "0.5" reads as one half (any text value of a reply serves the reader).
    IpcClient reader;
    // This request serves only to get an id under which a reply with a text value can be filed.
    const int readId = reader.client->CheckUserInfo("admin", "secret1", 2, &reader.queue,
                                                    ipctest::channelRoute(-1, 0), nullptr);
    ASSERT_GE(readId, 0);
    ASSERT_EQ(reader.reply(readId, R"({"error_code":0,"user_management":{"check_user_info":
        {"username":"0.5"}}})"),
              0);
    // Parsing by the comma locale would stop at the point and give 0, which the check for 0.5
    // tells apart from a correct read.
    float value = 0;
    EXPECT_EQ(reader.client->GetFloatValueInGroup(&value, "username", "check_user_info",
                                                  "user_management", readId),
              0);
    EXPECT_FLOAT_EQ(value, 0.5f);
    // Later tests in the same process would otherwise run with the comma locale.
    std::setlocale(LC_ALL, saved.c_str());
}

// The listed rates up to 25 give 0x10000 plus the rate: 10 is 0xA and gives 0x1000A, 25 is 0x19
// and gives 0x10019. The rates 30, 0 and -1 share the code of 15, 0x1000F.
TEST(IpcPtzRequests, FrameRateCodes) {
    const struct {
        int rate;
        int code;
    } rows[] = {{1, 0x10001},  {2, 0x10002},  {4, 0x10004},  {5, 0x10005},
                {8, 0x10008},  {10, 0x1000A}, {20, 0x10014}, {25, 0x10019},
                {15, 0x1000F}, {30, 0x1000F}, {0, 0x1000F},  {-1, 0x1000F}};
    for (const auto& row : rows) {
        EXPECT_EQ(KXWCOMMHLIPC::GetFrameRateCode(row.rate), row.code) << row.rate;
    }
}

}  // namespace
