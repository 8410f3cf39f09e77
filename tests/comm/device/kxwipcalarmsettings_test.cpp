/*
 * Checks how the alarm, push, schedule and linkage setters of KXWCOMMHLIPC turn their arguments
 * into requests. Tables of Case rows go to ipcgolden::run, which pairs a call with its expected
 * JSON and descriptor for more than one route. The other tests build a Recorded, whose client
 * notes the descriptor and module on the way into SendRequest, and then compare that text with the
 * JSON that was queued. Refused input is checked by a negative return and an empty queue. A block
 * uses its own Recorded, so that entry 0 and the sent text belong to the call just made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// A device client that remembers the descriptor and module of each request it is asked to
// submit, before submitting it as usual.
class RecordingIpc : public KXWCOMMHLIPC {
public:
    using KXWCOMMHLIPC::KXWCOMMHLIPC;
    // The override notes its arguments first and then passes them on unchanged, so a request that
    // the base class turns down still leaves an entry. A setter that returns before it reaches
    // SendRequest leaves none.
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        // A null pointer cannot be turned into a std::string, so it is stored as an empty text. An
        // entry of "" therefore stands for either a null or an empty descriptor.
        descriptors.emplace_back(descriptor != nullptr ? descriptor : "");
        // A null module gets a visible marker, which keeps it apart from an empty module name.
        modules.emplace_back(module != nullptr ? module : "(none)");
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // One entry per SendRequest call, in call order; modules grows in step with it, so the same
    // index in both belongs to the same request.
    std::vector<std::string> descriptors;
    std::vector<std::string> modules;
};

// An IpcClient whose device client has been replaced by a RecordingIpc. The ipc member owns the
// client; the raw pointer only gives access to the recorded lists and must not be deleted or used
// after ipc is gone.
struct Recorded {
    IpcClient ipc;
    RecordingIpc* client;
    Recorded() {
        auto recording = std::make_unique<RecordingIpc>(ipc.forward.get(), &ipctest::deviceSchema(),
                                                        "127.0.0.1", 80, KXWIPC_PROTOCOL);
        // The pointer has to be taken before the move, which leaves the local unique_ptr null.
        // Moving hands over ownership without relocating the object, so the pointer stays good.
        client = recording.get();
        ipc.client = std::move(recording);
        // The log level and the out queue belong to the comm object of the new client, so they can
        // be set only after the move above.
        ipc.client->GetComm()->SetLogLevel(1);
        ipc.client->GetComm()->SetOutQueue(&ipc.queue);
    }
    // Counts what waits on the device client alone; the forwarding client has a queue of its own,
    // which has to be checked separately.
    int queued() { return IpcClient::queued(ipc.client->GetComm()); }
};

// Builds a plan from start hour and minute, end hour and minute, and value. In the requests
// plan(8, 0, 17, 30, 1) reads "0800-1730%2c1": two digits per number, then the value behind a
// percent-encoded comma.
KXWPlan_s plan(int sh, int sm, int eh, int em, int value) {
    KXWPlan_s p{};
    p.start_hour = sh;
    p.start_minute = sm;
    p.end_hour = eh;
    p.end_minute = em;
    p.value = value;
    return p;
}

// The alarm output switches, type and modes, on the four routes.
TEST(IpcAlarmSettings, AlarmOutputSwitchesOnEveryRoute) {
    // In a row with two JSON texts, the first names channel 1 and the second channel 3, for a
    // route that picks that channel; sends() gives the two descriptors in the same order. Null in
    // place of the JSON marks a call that must be refused, and a trailing number is the return
    // code expected then.
    const Case cases[] = {
        Case{"alarm switch on",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMsgAlarmEnabled(1, &c.queue, r);
             },
             5000, R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"enabled":"on"}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"enabled":"on"}}})"}
            .sends("chn1_msg_alarm_info ( enabled )", "chn3_msg_alarm_info ( enabled )"),
        Case{"sound and light",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The last argument is the light's value: 0 gives "off" here, and 1 gives "on" in
                 // the next row.
                 return c.client->SetMsgAlarmInfo(1, 1, 1, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":
             {"sound_alarm_enabled":"on","light_alarm_enabled":"off"}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":
             {"sound_alarm_enabled":"on","light_alarm_enabled":"off"}}})"}
            .sends("chn1_msg_alarm_info ( sound_alarm_enabled light_alarm_enabled )",
                   "chn3_msg_alarm_info ( sound_alarm_enabled light_alarm_enabled )"),
        Case{"light only",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With 0 as the first argument the sound key is missing from both the descriptor
                 // and the JSON, rather than being sent as "off".
                 return c.client->SetMsgAlarmInfo(0, 1, 1, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"light_alarm_enabled":"on"}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"light_alarm_enabled":"on"}}})"}
            .sends("chn1_msg_alarm_info ( light_alarm_enabled )",
                   "chn3_msg_alarm_info ( light_alarm_enabled )"),
        Case{
            "both modes",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The arguments are type wanted, mode wanted, selector and value. Selector 1 makes
                // the value a set of mode bits, 1 for sound and 2 for light, so 3 gives both names
                // in that order.
                return c.client->SetMsgAlarmTypeMode(0, 1, 1, 3, &c.queue, r);
            },
            5000,
            R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"alarm_mode":["sound","light"]}}})",
            R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"alarm_mode":["sound","light"]}}})"}
            .sends("chn1_msg_alarm_info ( alarm_mode )", "chn3_msg_alarm_info ( alarm_mode )"),
        Case{"light mode",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Only bit 2 is set, so the list holds "light" alone; it is still sent as an
                 // array.
                 return c.client->SetMsgAlarmTypeMode(0, 1, 1, 2, &c.queue, r);
             },
             5000,
             R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"alarm_mode":["light"]}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"alarm_mode":["light"]}}})"}
            .sends("chn1_msg_alarm_info ( alarm_mode )", "chn3_msg_alarm_info ( alarm_mode )"),
        // No mode bit: the section goes out without the key, so the modes stay as they are.
        Case{"no mode",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMsgAlarmTypeMode(0, 1, 1, 0, &c.queue, r);
             },
             5000, R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{}}})"}
            .sends("chn1_msg_alarm_info ( )", "chn3_msg_alarm_info ( )"),
        Case{"alarm type",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Type and mode are both wanted here, and selector 0 decides for the type. The
                 // value 4 is then sent as the text "4" and not read as mode bits.
                 return c.client->SetMsgAlarmTypeMode(1, 1, 0, 4, &c.queue, r);
             },
             5000, R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"alarm_type":"4"}}})",
             R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"alarm_type":"4"}}})"}
            .sends("chn1_msg_alarm_info ( alarm_type )", "chn3_msg_alarm_info ( alarm_type )"),
        {"alarm switch out of range",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetMsgAlarmEnabled(2, &c.queue, r); },
         5000, nullptr, nullptr, nullptr, -2},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// The descriptors of the alarm output: an empty key list keeps its parentheses; the plan's key
// list follows "enabled" after two blanks.
TEST(IpcAlarmSettings, AlarmDescriptors) {
    {
        // Selector 1 with the mode wanted but a value of 0: the request is accepted and submitted,
        // although it carries no key.
        Recorded r;
        ASSERT_GE(r.client->SetMsgAlarmTypeMode(0, 1, 1, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.at(0), "chn1_msg_alarm_info ( )");
        // Nothing is stored: the empty key list names the whole section, and a list key
        // without values is left out like any other, so no mode is cleared.
        EXPECT_TRUE(commtest::sameJson(
            r.ipc.sent(), R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{}}})"))
            << r.ipc.sent();
    }
    {
        Recorded r;
        // The value 2 would mean light under selector 1. Under selector 0 it is the alarm type, so
        // the descriptor must name alarm_type and not alarm_mode.
        ASSERT_GE(r.client->SetMsgAlarmTypeMode(1, 0, 0, 2, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.at(0), "chn1_msg_alarm_info ( alarm_type )");
    }
    {
        // A selector other than 0 with the mode not wanted sets nothing.
        Recorded r;
        // The type is wanted, but selector 1 asks for the mode, and the call does not fall back to
        // the type. It still succeeds, with an empty key list.
        ASSERT_GE(r.client->SetMsgAlarmTypeMode(1, 0, 1, 3, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.at(0), "chn1_msg_alarm_info ( )");
    }
    {
        Recorded r;
        // The second plan covers a whole day: its end is written as hour 24, giving "0000-2400",
        // and its value 0 is sent like any other.
        const KXWPlan_s plans[2] = {plan(8, 0, 17, 30, 1), plan(0, 0, 24, 0, 0)};
        // The count decides how many plan keys are named, numbered from 1: two plans give
        // alarm_plan_1 and alarm_plan_2, and the remaining numbers do not appear.
        ASSERT_GE(r.client->SetMsgAlarmPlan(1, plans, 2, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.at(0),
                  "chn1_msg_alarm_plan ( enabled  alarm_plan_1 alarm_plan_2 )");
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), R"({"method":"set","msg_alarm_plan":
            {"chn1_msg_alarm_plan":{"enabled":"on","alarm_plan_1":"0800-1730%2c1",
             "alarm_plan_2":"0000-2400%2c0"}}})"))
            << r.ipc.sent();
    }
}

// Alarm plans: at most six, on every route; seven are refused with nothing queued.
TEST(IpcAlarmSettings, AlarmPlansOnEveryRoute) {
    // Static, so that the lambdas below can use the array without capturing it. It holds one plan
    // more than the limit of six, and each row's count says how many of them are passed.
    static const KXWPlan_s plans[7] = {
        plan(8, 0, 17, 30, 1), plan(18, 0, 20, 0, 0), plan(0, 0, 1, 0, 1), plan(1, 0, 2, 0, 1),
        plan(2, 0, 3, 0, 1),   plan(3, 0, 4, 0, 1),   plan(4, 0, 5, 0, 1)};
    const Case cases[] = {
        Case{"two plans",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMsgAlarmPlan(1, plans, 2, &c.queue, r);
             },
             5000,
             R"({"method":"set","msg_alarm_plan":{"chn1_msg_alarm_plan":{"enabled":"on",
             "alarm_plan_1":"0800-1730%2c1","alarm_plan_2":"1800-2000%2c0"}}})",
             R"({"method":"set","msg_alarm_plan":{"chn3_msg_alarm_plan":{"enabled":"on",
             "alarm_plan_1":"0800-1730%2c1","alarm_plan_2":"1800-2000%2c0"}}})"}
            .sends("chn1_msg_alarm_plan ( enabled  alarm_plan_1 alarm_plan_2 )",
                   "chn3_msg_alarm_plan ( enabled  alarm_plan_1 alarm_plan_2 )"),
        Case{"no plan",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A null plan pointer is accepted when the count is 0. The descriptor then keeps
                 // the two blanks after "enabled", with no plan key behind them.
                 return c.client->SetMsgAlarmPlan(0, nullptr, 0, &c.queue, r);
             },
             5000, R"({"method":"set","msg_alarm_plan":{"chn1_msg_alarm_plan":{"enabled":"off"}}})",
             R"({"method":"set","msg_alarm_plan":{"chn3_msg_alarm_plan":{"enabled":"off"}}})"}
            .sends("chn1_msg_alarm_plan ( enabled  )", "chn3_msg_alarm_plan ( enabled  )"),
        {"seven plans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The seven plans are well formed, so the count alone is the reason for the refusal.
             return c.client->SetMsgAlarmPlan(1, plans, 7, &c.queue, r);
         },
         5000, nullptr},
        {"null plans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The counterpart of the "no plan" row: null is refused as soon as the count says
             // there is a plan to read.
             return c.client->SetMsgAlarmPlan(1, nullptr, 1, &c.queue, r);
         },
         5000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Packs slots into a day in the order given, without sorting or merging them. The list must not
// hold more than KXW_SCHEDULE_DAY_SLOTS entries, because the loop does not check for room.
KXWScheduleDay_s day(std::initializer_list<KXWScheduleSlot_s> slots) {
    KXWScheduleDay_s d{};
    for (const KXWScheduleSlot_s& s : slots) {
        // The count is both the next free index and the final number of slots; it starts at 0
        // because the day is value-initialized.
        d.slots[d.count++] = s;
    }
    return d;
}

// The weekly arming schedules: only the wanted sections, an empty day as "0000-0000".
TEST(IpcAlarmSettings, ArmingSchedules) {
    // Index 0 is Sunday and index 6 Saturday, matching the order of the day names in the
    // descriptor.
    KXWScheduleDay_s sound[7] = {};
    KXWScheduleDay_s light[7] = {};
    for (int i = 0; i < 7; ++i) {
        sound[i] = day({{8, 0, 12, 0}});
        // The evening slot comes before the early-morning one on purpose of the check below: the
        // request must list "2000-2400" first, as stored, and not in time order.
        light[i] = day({{20, 0, 24, 0}, {0, 0, 6, 30}});
    }
    // Index 3 is Wednesday. A fresh day has count 0, which is the empty day that must go out as
    // "0000-0000".
    light[3] = KXWScheduleDay_s{};
    {
        Recorded r;
        // The sound days may be null because the first flag says sound is not wanted. The route to
        // channel 2 puts the chn2_ prefix on the section name; on the direct route further down
        // the names have no prefix.
        ASSERT_GE(r.client->SetArmingSchedule(0, 1, nullptr, light, &r.ipc.queue,
                                              ipctest::channelRoute(2, 0)),
                  0);
        EXPECT_EQ(r.client->descriptors.at(0),
                  "chn2_arming_schedule_light ( sunday monday tuesday wednesday thursday friday "
                  "saturday ) ");
        const std::string sent = r.ipc.sent();
        // An unwanted kind must be absent altogether. Sending it with empty days would put
        // "0000-0000" into the request for each of them.
        EXPECT_EQ(sent.find("arming_schedule_sound"), std::string::npos) << sent;
        EXPECT_EQ(ipctest::member(sent, {"msg_alarm_plan", "chn2_arming_schedule_light", "monday"}),
                  R"(["2000-2400","0000-0630"])");
        EXPECT_EQ(
            ipctest::member(sent, {"msg_alarm_plan", "chn2_arming_schedule_light", "wednesday"}),
            R"(["0000-0000"])");
    }
    {
        Recorded r;
        // With both kinds wanted, one descriptor names both sections, sound before light, and a
        // single request carries them.
        ASSERT_GE(r.client->SetArmingSchedule(1, 1, sound, light, &r.ipc.queue, KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.at(0),
                  "arming_schedule_sound ( sunday monday tuesday wednesday thursday friday "
                  "saturday ) arming_schedule_light ( sunday monday tuesday wednesday thursday "
                  "friday saturday ) ");
        const std::string sent = r.ipc.sent();
        EXPECT_EQ(ipctest::member(sent, {"msg_alarm_plan", "arming_schedule_sound", "saturday"}),
                  R"(["0800-1200"])");
    }
    {
        // Neither kind, or a wanted kind without its days: refused before anything is stored.
        Recorded r;
        // Both day arrays are supplied, so it is the two zero flags that cause the refusal.
        EXPECT_EQ(r.client->SetArmingSchedule(0, 0, sound, light, &r.ipc.queue, KXWDirectRoute()),
                  -1);
        // The light days are present but not wanted, and they do not stand in for the missing
        // sound days.
        EXPECT_EQ(r.client->SetArmingSchedule(1, 0, nullptr, light, &r.ipc.queue, KXWDirectRoute()),
                  -1);
        // Both refused calls used this Recorded, so one count of 0 covers them.
        EXPECT_EQ(r.queued(), 0);
    }
}

// A day the schema refuses (numbers too wide for the day's text) stops the schedule with the
// log line and nothing queued.
TEST(IpcAlarmSettings, RefusedScheduleDay) {
    // The capture has to be in place before the call, because the test looks for that call's log
    // line at the end.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    KXWScheduleDay_s sound[7] = {};
    for (int i = 0; i < KXW_SCHEDULE_DAY_SLOTS; ++i) {
        // Each number has ten digits yet still fits a 32-bit int. A usual slot such as "0800-1200"
        // takes 9 characters; one of these takes four times ten digits and a dash, 41 in all, and
        // the day has all its slots filled. It is Tuesday, so two acceptable empty days precede it
        // in the week.
        sound[2].slots[i] = {2000000000, 2000000000, 2000000000, 2000000000};
    }
    sound[2].count = KXW_SCHEDULE_DAY_SLOTS;
    Recorded r;
    EXPECT_EQ(r.client->SetArmingSchedule(1, 0, sound, nullptr, &r.ipc.queue, KXWDirectRoute()),
              -1);
    EXPECT_EQ(r.queued(), 0);
    // Other refusals of this method return -1 as well, so the log text is what shows that the call
    // failed while setting a day's value.
    EXPECT_NE(log.text().find("global schedule set value error"), std::string::npos);
}

// Push switches and plans of a channel list: the recorder's own section for -1, bare sections,
// and the limits of the list.
TEST(IpcAlarmSettings, PushSwitchesAndPlans) {
    {
        Recorded r;
        // An index from 0 upwards names the section one higher: 0 is chn1 and 4 is chn5. With the
        // recorder flag set, -1 names the device's own section. The values in enabled are matched
        // by position, not by channel number.
        const int32_t indexes[] = {-1, 0, 4};
        const int32_t enabled[] = {1, 0, 1};
        ASSERT_GE(r.client->SetMsgPushInfo(indexes, enabled, 3, 1, &r.ipc.queue, KXWDirectRoute()),
                  0);
        // These sections are named without a key list, and each is followed by a blank, the last
        // one included.
        EXPECT_EQ(r.client->descriptors.at(0),
                  "device_msg_push_info chn1_msg_push_info chn5_msg_push_info ");
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), R"({"method":"set","msg_push":{
            "device_msg_push_info":{"enabled":"on"},"chn1_msg_push_info":{"enabled":"off"},
            "chn5_msg_push_info":{"enabled":"on"}}})"))
            << r.ipc.sent();
    }
    {
        // A camera's -1 is its channel 1.
        Recorded r;
        const int32_t indexes[] = {-1};
        const int32_t enabled[] = {1};
        ASSERT_GE(r.client->SetMsgPushInfo(indexes, enabled, 1, 0, &r.ipc.queue, KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.at(0), "chn1_msg_push_info ");
    }
    {
        Recorded r;
        int32_t indexes[21] = {};
        int32_t enabled[21] = {};
        // The indexes are all different, so the refusal of 21 entries cannot come from a repeated
        // channel.
        for (int i = 0; i < 21; ++i) {
            indexes[i] = i;
        }
        // Three ways to be refused: one entry over the limit, an empty list, and a null index
        // list.
        EXPECT_EQ(r.client->SetMsgPushInfo(indexes, enabled, 21, 1, &r.ipc.queue, KXWDirectRoute()),
                  -1);
        EXPECT_EQ(r.client->SetMsgPushInfo(indexes, enabled, 0, 1, &r.ipc.queue, KXWDirectRoute()),
                  -1);
        EXPECT_EQ(r.client->SetMsgPushInfo(nullptr, enabled, 1, 1, &r.ipc.queue, KXWDirectRoute()),
                  -1);
        EXPECT_EQ(r.queued(), 0);
        // The same arrays with a count of 20 are accepted, which fixes the limit from the other
        // side.
        ASSERT_GE(r.client->SetMsgPushInfo(indexes, enabled, 20, 1, &r.ipc.queue, KXWDirectRoute()),
                  0);
    }
    {
        Recorded r;
        const int32_t indexes[] = {-1, 1};
        const int32_t enabled[] = {1, 0};
        // The plans form one flat array with six places per list entry, so entry i starts at 6 * i
        // whatever its channel number. Entry 0 uses plans[0], and entry 1 uses plans[6] and
        // plans[7].
        KXWPlan_s plans[12] = {};
        plans[0] = plan(8, 0, 12, 0, 1);
        plans[6] = plan(0, 0, 24, 0, 1);
        plans[7] = plan(13, 15, 14, 45, 0);
        // How many of its six places each entry uses; the unused ones are not sent.
        const int32_t counts[] = {1, 2};
        ASSERT_GE(r.client->SetMsgPushPlan(indexes, enabled, plans, counts, 2, 1, &r.ipc.queue,
                                           KXWDirectRoute()),
                  0);
        // Here the blank stands in front of the first section and none follows the last, the
        // reverse of the push switches.
        EXPECT_EQ(r.client->descriptors.at(0),
                  " device_msg_push_plan ( enabled  push_plan_1 ) chn2_msg_push_plan ( enabled  "
                  "push_plan_1 push_plan_2 )");
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), R"({"method":"set","msg_push_plan":{
            "device_msg_push_plan":{"enabled":"on","push_plan_1":"0800-1200%2c1"},
            "chn2_msg_push_plan":{"enabled":"off","push_plan_1":"0000-2400%2c1",
                                  "push_plan_2":"1315-1445%2c0"}}})"))
            << r.ipc.sent();
    }
    {
        // No channel: the empty descriptor is submitted as it stands.
        Recorded r;
        // With a count of 0 the four null arrays are accepted. This differs from SetMsgPushInfo,
        // which returns -1 for an empty list.
        const int id = r.client->SetMsgPushPlan(nullptr, nullptr, nullptr, nullptr, 0, 1,
                                                &r.ipc.queue, KXWDirectRoute());
        // Asserted first, since the at(0) below would throw if no request had reached SendRequest.
        ASSERT_EQ(r.client->descriptors.size(), 1u);
        EXPECT_EQ(r.client->descriptors.at(0), "");
        EXPECT_GE(id, 0);
    }
    {
        // A plan count past a channel's six plans would read the next channel's: refused.
        Recorded r;
        const int32_t indexes[] = {0};
        const int32_t enabled[] = {1};
        KXWPlan_s plans[6] = {};
        // With only six plans in the array, a seventh read would run past its end, so the count
        // has to be checked before any plan is read.
        const int32_t counts[] = {7};
        EXPECT_EQ(r.client->SetMsgPushPlan(indexes, enabled, plans, counts, 1, 0, &r.ipc.queue,
                                           KXWDirectRoute()),
                  -1);
        EXPECT_EQ(r.queued(), 0);
    }
}

// Push lists name each channel's section themselves: a route to one channel of a recorder
// addressed directly sends them as named, with their values, instead of renaming them all onto
// that channel.
TEST(IpcAlarmSettings, PushListsKeepTheirChannelsOnAChannelRoute) {
    // Static, so that the captureless lambdas in the rows can share them.
    static const int32_t indexes[] = {-1, 0, 4};
    static const int32_t enabled[] = {1, 0, 1};
    // One method call with its expected JSON; the client, queue and route are passed in, so that
    // one loop can run setters with different signatures.
    struct Row {
        const char* name;
        std::function<int(KXWCOMMHLIPC&, KXWMsgQueue*, KXWIPCRoute_s)> call;
        const char* expected;
    };
    const Row rows[] = {
        {"push switches",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             return c.SetMsgPushInfo(indexes, enabled, 3, 1, q, r);
         },
         R"({"method":"set","msg_push":{"device_msg_push_info":{"enabled":"on"},
             "chn1_msg_push_info":{"enabled":"off"},"chn5_msg_push_info":{"enabled":"on"}}})"},
        {"push plans",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // Three entries of six places each. The third entry starts at 2 * 6 = 12, so this
             // plan belongs to index 4 and comes out as push_plan_1 of chn5.
             static KXWPlan_s plans[18] = {};
             plans[12] = plan(8, 0, 9, 0, 1);
             // An entry with no plans still sends its "enabled" value, which is why the device and
             // chn1 sections appear without a plan key.
             static const int32_t counts[] = {0, 0, 1};
             return c.SetMsgPushPlan(indexes, enabled, plans, counts, 3, 1, q, r);
         },
         R"({"method":"set","msg_push_plan":{"device_msg_push_plan":{"enabled":"on"},
             "chn1_msg_push_plan":{"enabled":"off"},
             "chn5_msg_push_plan":{"enabled":"on","push_plan_1":"0800-0900%2c1"}}})"},
        {"push and alarm of a camera",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             static const int32_t two[] = {0, 1};
             static const int32_t push[] = {1, 0};
             static const int32_t alarm[] = {0, 1};
             // The leading 1 and 0 want the sound switch but not the light, so the alarm values
             // land in sound_alarm_enabled. The 0 before the queue says camera.
             return c.SetMsgPushAndAlarm(1, 0, two, push, alarm, 2, 0, q, r);
         },
         R"({"method":"set","msg_push":{"chn1_msg_push_info":{"enabled":"on"},
             "chn2_msg_push_info":{"enabled":"off"}},
             "msg_alarm":{"chn1_msg_alarm_info":{"sound_alarm_enabled":"off"},
             "chn2_msg_alarm_info":{"sound_alarm_enabled":"on"}}})"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to failure messages, as the rows share the same checks.
        SCOPED_TRACE(row.name);
        Recorded r;
        // The route points at channel 3, yet no expected text contains chn3: the lists' own
        // channels have to win.
        ASSERT_GE(row.call(*r.client, &r.ipc.queue, ipctest::channelRoute(3, 0)), 0);
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), row.expected)) << r.ipc.sent();
    }
}

// Push and alarm output of several channels in one request of two modules.
TEST(IpcAlarmSettings, PushAndAlarmInOneRequest) {
    {
        Recorded r;
        const int32_t indexes[] = {0};
        const int32_t push[] = {1};
        const int32_t alarm[] = {0};
        ASSERT_GE(r.client->SetMsgPushAndAlarm(1, 0, indexes, push, alarm, 1, 0, &r.ipc.queue,
                                               KXWDirectRoute()),
                  0);
        // Each module opens its own part with "[" and its name, and there is no closing bracket. A
        // blank follows every key list.
        EXPECT_EQ(r.client->descriptors.at(0),
                  "[msg_push chn1_msg_push_info ( enabled ) [msg_alarm chn1_msg_alarm_info ( "
                  "sound_alarm_enabled ) ");
        // The module names stand inside the descriptor, so the separate module argument is null,
        // recorded as "(none)".
        EXPECT_EQ(r.client->modules.at(0), "(none)");
        // Two modules still make one queued request, not one each.
        EXPECT_EQ(r.queued(), 1);
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), R"({"method":"set",
            "msg_push":{"chn1_msg_push_info":{"enabled":"on"}},
            "msg_alarm":{"chn1_msg_alarm_info":{"sound_alarm_enabled":"off"}}})"))
            << r.ipc.sent();
    }
    {
        // A recorder's channel switches its alarm output's "enabled".
        Recorded r;
        const int32_t indexes[] = {2};
        const int32_t alarm[] = {1};
        // A null push list leaves out the msg_push part. The sound and light flags are both 1
        // here, but for a recorder they do not choose the key: it is "enabled" either way.
        ASSERT_GE(r.client->SetMsgPushAndAlarm(1, 1, indexes, nullptr, alarm, 1, 1, &r.ipc.queue,
                                               KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.at(0), "[msg_alarm chn3_msg_alarm_info ( enabled ) ");
        EXPECT_TRUE(commtest::sameJson(
            r.ipc.sent(),
            R"({"method":"set","msg_alarm":{"chn3_msg_alarm_info":{"enabled":"on"}}})"))
            << r.ipc.sent();
    }
    {
        // A camera without either switch wanted sets "enabled".
        Recorded r;
        const int32_t indexes[] = {0};
        const int32_t alarm[] = {1};
        ASSERT_GE(r.client->SetMsgPushAndAlarm(0, 0, indexes, nullptr, alarm, 1, 0, &r.ipc.queue,
                                               KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.at(0), "[msg_alarm chn1_msg_alarm_info ( enabled ) ");
    }
    {
        Recorded r;
        int32_t indexes[21] = {};
        int32_t values[21] = {};
        // Distinct channels with valid values, so that only the length of the list is at issue in
        // the calls that use them.
        for (int i = 0; i < 21; ++i) {
            indexes[i] = i;
            values[i] = 1;
        }
        EXPECT_EQ(r.client->SetMsgPushAndAlarm(1, 0, indexes, values, values, 21, 1, &r.ipc.queue,
                                               KXWDirectRoute()),
                  -1);
        // The count is fine here, but with both value lists null there is nothing to set.
        EXPECT_EQ(r.client->SetMsgPushAndAlarm(1, 0, indexes, nullptr, nullptr, 1, 1, &r.ipc.queue,
                                               KXWDirectRoute()),
                  -1);
        EXPECT_EQ(r.queued(), 0);
        // Twenty recorder channels make a part longer than the engine takes: refused whole.
        EXPECT_LT(r.client->SetMsgPushAndAlarm(1, 0, indexes, values, values, 20, 1, &r.ipc.queue,
                                               KXWDirectRoute()),
                  0);
        // Twenty passes as a count, but the text is too long. For chn1 to chn9 a push section such
        // as "chn1_msg_push_info ( enabled ) " takes 31 characters and for chn10 to chn20 it takes
        // 32; with "[msg_push " in front that makes 10 + 279 + 352 = 641. Neither module may be
        // queued in part.
        EXPECT_EQ(r.queued(), 0);
        // The forwarding client has its own queue, which queued() above does not see, so it is
        // checked as well.
        EXPECT_EQ(IpcClient::queued(r.ipc.forward.get()), 0);
    }
}

// Face-list push, multi-sensor linkage, the alarm sound test and the picture upload, on the
// four routes.
TEST(IpcAlarmSettings, LinkageSoundAndUploadOnEveryRoute) {
    // Fixed 64-byte entries, passed along with a count; static for use in the lambda below.
    static const char ids[3][64] = {"ev-1", "ev-2", "ev-3"};
    const Case cases[] = {
        Case{"white list push",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The section name contains no channel number, so one JSON text and one
                 // descriptor are enough, unlike the alarm rows with their chn1 and chn3 pairs.
                 return c.client->SetFaceGroupMsgPush(1, 1, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_group":{"group_info_white":{"msg_push_enabled":"on"}}})"}
            .sends("group_info_white ( msg_push_enabled )"),
        Case{"black list push",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetFaceGroupMsgPush(0, 0, &c.queue, r);
             },
             15000,
             R"({"method":"set","face_group":{"group_info_black_0":{"msg_push_enabled":"off"}}})"}
            .sends("group_info_black_0 ( msg_push_enabled )"),
        Case{"close-up linkage 2",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The arguments are the switch, the type and the index. Type 1 picks the close-up
                 // sections and type 2 the stitching ones, and the index becomes the number at the
                 // end of the name.
                 return c.client->SetMultiSensorLinkage(1, 1, 2, &c.queue, r);
             },
             15000,
             R"({"method":"set","multi_sensor_linkage":{"panorama_closeup_linkage_2":
             {"enabled":"on"}}})"}
            .sends("panorama_closeup_linkage_2 ( enabled )"),
        Case{"stitching linkage 4",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMultiSensorLinkage(0, 2, 4, &c.queue, r);
             },
             15000,
             R"({"method":"set","multi_sensor_linkage":{"panorama_stitching_linkage_4":
             {"enabled":"off"}}})"}
            .sends("panorama_stitching_linkage_4 ( enabled )"),
        {"linkage index 5",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The type is valid, so the index alone is refused: 4 is accepted in the row above
             // and 5 is not.
             return c.client->SetMultiSensorLinkage(1, 1, 5, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -1},
        {"linkage type 3",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMultiSensorLinkage(1, 3, 1, &c.queue, r);
         },
         15000, nullptr},
        Case{"alarm sound test",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // This is an action and not a setting, so the method is "do". Both numbers are
                 // sent as text.
                 return c.client->TestUsrDefAudioAlarm(7, 1, &c.queue, r);
             },
             5000, R"({"method":"do","usr_def_audio_alarm":{"test_audio":{"id":"7","force":"1"}}})"}
            .sends("test_audio ( id force )"),
        {"alarm sound test, force 2",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A force value other than the accepted 1 is refused with -2, as the alarm switch is
             // for 2, while a bad linkage index gives -1. The two codes must not be swapped.
             return c.client->TestUsrDefAudioAlarm(7, 2, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"upload three pictures",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The ids go out as one array in their original order, in a single request for
                 // all three pictures.
                 return c.client->UploadEventImages(ids, 3, &c.queue, r);
             },
             5000,
             R"({"method":"do","event_push":{"upload_images":
             {"event_id":["ev-1","ev-2","ev-3"]}}})"}
            .sends("upload_images ( event_id )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
