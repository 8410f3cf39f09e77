/*
 * Checks the readers that turn a stored reply into the caller's records. Each test files a JSON
 * reply under a request id with fileGetReply, with no device involved, and hands that id to a
 * reader of the same client. The first tests compare values and often preset a field, to show what
 * a reader leaves alone when the reply lacks it. A table then feeds readers texts and lists at and
 * past their limits, with guard bytes around the fixed-size records. The last test looks up
 * section and key names in the client's schema.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;

using ipctest::q;
using ipctest::t;

// A list section whose instances carry the given suffixes and members.
std::string instances(const char* section, const std::vector<int>& suffixes,
                      const std::vector<std::string>& members) {
    // Builds the wire form of a list: section "ai_plan" with suffixes 3 and 5 gives
    // "ai_plan":[{"ai_plan_3":{...}},{"ai_plan_5":{...}}]. members needs at least as many entries
    // as suffixes, since it is indexed by the same i.
    std::string list = std::string("\"") + section + "\":[";
    for (size_t i = 0; i < suffixes.size(); ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" +
                std::to_string(suffixes[i]) + "\":{" + members[i] + "}}";
    }
    return list + "]";
}
// Numbers the instances from 1 and gives each the same members. A count of 0 yields an empty list.
std::string instances(const char* section, int count, const std::string& members) {
    std::vector<int> suffixes;
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        suffixes.push_back(i + 1);
        all.push_back(members);
    }
    return instances(section, suffixes, all);
}

// The process log at level 2 and above of module 1, for the lines readers write.
class LoggedReplies : public ::testing::Test {
protected:
    // log_ is constructed before this body runs, so capturing has already begun when the level and
    // the module are switched on.
    LoggedReplies() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    testenv::LogCapture log_;
};

// The push sections a reader names per device type and channel index.
TEST(IpcAlarmReplies, PushSectionsPerDeviceType) {
    struct Row {
        int deviceType;
        int index;
        const char* section;
    };
    // Type 1 maps -1 to the device section, and type 0 maps it to chn1. Other indexes get 1 added,
    // so 2 becomes chn3 and 4 becomes chn5. Type 7 reads chn1 even for index 4. These are the same
    // three name rules the push request builder follows for its modes 1, 0 and 2.
    const Row rows[] = {
        {1, -1, "device_msg_push_info"}, {0, -1, "chn1_msg_push_info"},
        {0, 0, "chn1_msg_push_info"},    {0, 2, "chn3_msg_push_info"},
        {1, 4, "chn5_msg_push_info"},    {7, 4, "chn1_msg_push_info"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        // A new client for each row keeps the replies of earlier rows out of the lookup.
        IpcClient ipc;
        const std::string section = row.section;
        const int id =
            fileGetReply(ipc, "msg_push", row.section, "\"" + section + R"(":{"enabled":"on"})");
        int32_t enabled = 0;
        EXPECT_EQ(ipc.client->OnGetMsgPushInfo(&enabled, id, row.deviceType, &row.index, 1), 0);
        EXPECT_EQ(enabled, 1);
    }
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "msg_push", "chn1_msg_push_info", R"("chn1_msg_push_info":{})");
    // 5 is a value the reader never produces from on or off. Count 0 succeeds without reading,
    // count 1 fails because "enabled" is missing, and in both cases the 5 has to survive.
    int32_t enabled = 5;
    const int32_t index = 0;
    EXPECT_EQ(ipc.client->OnGetMsgPushInfo(&enabled, id, 0, &index, 0), 0);
    EXPECT_EQ(ipc.client->OnGetMsgPushInfo(&enabled, id, 0, &index, 1), -1);
    EXPECT_EQ(enabled, 5);
    EXPECT_EQ(ipc.client->OnGetMsgPushInfo(nullptr, id, 0, &index, 1), -1);
}

// The alarm output switches: which chooses the switches read, the modes are only or-ed in.
TEST(IpcAlarmReplies, AlarmOutputSwitchesAndModes) {
    struct Row {
        int which;
        const char* modes;
        int result;
        int32_t enabled;
        int32_t sound;
        int32_t light;
        int32_t alarmMode;
    };
    // The reply always says enabled on, sound on and light off. Selector 0 reads only "enabled";
    // otherwise bit 1 picks the sound switch and bit 2 the light switch. Row {3, ["light"]}
    // therefore gives enabled 0 although the reply says on, sound 1, light 0 and mode 2. The
    // unknown mode "x" adds no bit.
    const Row rows[] = {
        {0, R"(["sound","light"])", 0, 1, 0, 0, 3},
        {3, R"(["light"])", 0, 0, 1, 0, 2},
        {1, R"(["x"])", 0, 0, 1, 0, 0},
        {2, R"([])", 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.which);
        IpcClient ipc;
        const int id = fileGetReply(
            ipc, "msg_alarm", "chn1_msg_alarm_info",
            std::string(R"("chn1_msg_alarm_info":{"enabled":"on","sound_alarm_enabled":"on",
                      "light_alarm_enabled":"off","alarm_type":4,"light_type":1,"alarm_mode":)") +
                row.modes + "}");
        // The record has to start zeroed: the reader ors mode bits into alarm_mode and does not
        // write the switches that were not selected.
        KXWMsgAlarmInfo_s info{};
        EXPECT_EQ(ipc.client->OnGetMsgAlarmInfo(row.which, &info, id, nullptr), row.result);
        EXPECT_EQ(info.enabled, row.enabled);
        EXPECT_EQ(info.sound_alarm_enabled, row.sound);
        EXPECT_EQ(info.light_alarm_enabled, row.light);
        EXPECT_EQ(info.alarm_mode, row.alarmMode);
        // alarm_type and light_type are filled for each selector, not just for some.
        EXPECT_EQ(info.alarm_type, 4);
        EXPECT_EQ(info.light_type, 1);
    }
    // A switch the reply lacks fails the result; a null record reads nothing.
    IpcClient ipc;
    const int id = fileGetReply(ipc, "msg_alarm", "chn3_msg_alarm_info",
                                R"("chn3_msg_alarm_info":{"sound_alarm_enabled":"on"})");
    // The reply has no light switch and no modes. The call returns -1, yet sound is already stored
    // as 1 and the preset mode bit remains, so a failed read can leave a partly filled record.
    KXWMsgAlarmInfo_s info{};
    info.alarm_mode = 1;
    // The route decides the section: channel 3 makes the reader look for chn3_msg_alarm_info.
    const KXWIPCRoute_s channel3 = ipctest::channelRoute(3, 0);
    EXPECT_EQ(ipc.client->OnGetMsgAlarmInfo(3, nullptr, id, &channel3), -1);
    EXPECT_EQ(ipc.client->OnGetMsgAlarmInfo(3, &info, id, &channel3), -1);
    EXPECT_EQ(info.sound_alarm_enabled, 1);
    EXPECT_EQ(info.alarm_mode, 1);
    // The manual alarm's countdown.
    IpcClient timer;
    const int timerId = fileGetReply(timer, "msg_alarm", "timer", R"("timer":42)");
    int32_t seconds = 0;
    EXPECT_EQ(timer.client->OnGetManualAlarmTimer(timerId, &seconds), 0);
    EXPECT_EQ(seconds, 42);
    // A second read under the same id returns -1, so a caller has to keep the value from the first
    // read.
    EXPECT_EQ(timer.client->OnGetManualAlarmTimer(timerId, &seconds), -1);
    EXPECT_EQ(timer.client->OnGetManualAlarmTimer(timerId, nullptr), -1);
}

// Alarm and push plans: six slots scanned in order, ids left alone, texts as long as their
// key allows still scanned.
TEST(IpcAlarmReplies, AlarmAndPushPlans) {
    {
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "msg_alarm_plan", "chn1_msg_alarm_plan",
                         R"("chn1_msg_alarm_plan":{"enabled":"on","alarm_plan_1":"0000-2400,1",
                                "alarm_plan_2":"","alarm_plan_3":"","alarm_plan_4":"",
                                "alarm_plan_5":"","alarm_plan_6":""})");
        // The index fields are preset to 10 to 15 to show that the scan does not touch them.
        KXWPlan_s plans[6] = {};
        for (int i = 0; i < 6; ++i) {
            plans[i].index = 10 + i;
        }
        int32_t active = -1;
        int32_t enabled = 0;
        // The text reads as HHMM-HHMM,value, so "0000-2400,1" gives end hour 24 and value 1. Only
        // the first of the six slots holds a text that scans, and active comes out as 1.
        EXPECT_EQ(ipc.client->OnGetMsgAlarmPlan(id, plans, &active, &enabled, nullptr), 0);
        EXPECT_EQ(active, 1);
        EXPECT_EQ(enabled, 1);
        EXPECT_EQ(plans[0].end_hour, 24);
        EXPECT_EQ(plans[0].value, 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(plans[i].index, 10 + i);
        }
        EXPECT_EQ(ipc.client->OnGetMsgAlarmPlan(id, nullptr, &active, &enabled, nullptr), -1);
    }
    {
        // A 64-character push plan text is scanned; a text that does not scan leaves its plan.
        IpcClient ipc;
        // The plan text itself has 11 characters and the 53 spaces fill it up to 64. Trailing
        // spaces do not disturb the scan.
        const std::string longText = "0815-1745,1" + t(53, ' ');
        const int id =
            fileGetReply(ipc, "msg_push_plan", "device_msg_push_plan chn3_msg_push_plan",
                         R"("device_msg_push_plan":{"enabled":"off","push_plan_1":)" + q(longText) +
                             R"(,"push_plan_2":"bad"},
                     "chn3_msg_push_plan":{"enabled":"on","push_plan_6":"2200-2300,1"}})");
        // Each requested section takes six consecutive plans. The second section starts at
        // plans[6], so its push_plan_6 lands in plans[11]. The array needs six entries per index,
        // while active and enabled need one.
        KXWPlan_s plans[12] = {};
        // Preset so that the unreadable "bad" in push_plan_2 can be seen to leave the old hour in
        // place.
        plans[1].start_hour = 7;
        int32_t active[2] = {-1, -1};
        int32_t enabled[2] = {-1, -1};
        // With device type 1 these name device_msg_push_plan and chn3_msg_push_plan.
        const int32_t indexes[2] = {-1, 2};
        EXPECT_EQ(ipc.client->OnGetMsgPushPlan(plans, active, enabled, 1, id, indexes, 2), 0);
        EXPECT_EQ(plans[0].start_minute, 15);
        EXPECT_EQ(plans[0].end_minute, 45);
        EXPECT_EQ(plans[1].start_hour, 7);
        EXPECT_EQ(plans[11].start_hour, 22);
        EXPECT_EQ(active[0], 1);
        EXPECT_EQ(active[1], 1);
        EXPECT_EQ(enabled[0], 0);
        EXPECT_EQ(enabled[1], 1);
        EXPECT_EQ(ipc.client->OnGetMsgPushPlan(nullptr, active, enabled, 1, id, indexes, 2), -1);
    }
}

// AI plans: ids from the instance suffixes in reply order; a text that does not scan ends the
// list with the earlier plans kept.
TEST(IpcAlarmReplies, AiPlans) {
    {
        IpcClient ipc;
        const int id = fileGetReply(
            ipc, "msg_push_plan", "ai_plan",
            instances("ai_plan", {3, 5}, {R"("time":"0800-0900,1")", R"("time":"1000-1130,0")"}));
        // The list reader takes the number of plans from its caller, so the count is read first;
        // reading it leaves the reply available under the same id.
        const int count = ipc.client->OnGetAiPlanCount(id);
        EXPECT_EQ(count, 2);
        KXArrayList<KXWPlan_s> list;
        EXPECT_EQ(ipc.client->OnGetAiPlanList(&list, count, id), 0);
        ASSERT_EQ(list.GetCount(), 2);
        EXPECT_EQ(list.Get(0)->index, 3);
        EXPECT_EQ(list.Get(1)->index, 5);
        EXPECT_EQ(list.Get(1)->end_minute, 30);
        EXPECT_EQ(ipc.client->OnGetAiPlanList(nullptr, count, id), -1);
        // A count of 0 is an error here, unlike in the push switch reader, where it succeeds.
        EXPECT_EQ(ipc.client->OnGetAiPlanList(&list, 0, id), -1);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(
            ipc, "msg_push_plan", "ai_plan",
            instances("ai_plan", {1, 2, 4},
                      {R"("time":"0800-0900,1")", R"("time":"later")", R"("time":"1000-1130,0")"}));
        // The second text, "later", does not scan. The reader returns -1 at that point: plan 1 is
        // already in the list, and plan 4 is not added although its text is well formed.
        KXArrayList<KXWPlan_s> list;
        EXPECT_EQ(ipc.client->OnGetAiPlanList(&list, 3, id), -1);
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.Get(0)->index, 1);
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "msg_push_plan", "ai_plan_capability",
                                R"("ai_plan_capability":{"plan_num":8})");
    int32_t plans = 0;
    EXPECT_EQ(ipc.client->OnGetAiPlanCapability(&plans, id), 0);
    EXPECT_EQ(plans, 8);
    EXPECT_EQ(ipc.client->OnGetAiPlanCapability(nullptr, id), -1);
}

// Face-list linkage of the black list, and the arming schedules of channel 2.
TEST(IpcAlarmReplies, FaceListLinkageAndArmingSchedules) {
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "face_group", "group_info_white group_info_black_0",
                                    R"("group_info_white":{"group_name":"white","confidence":90},
                                "group_info_black_0":{"group_name":"black","confidence":70,
                                "record_enabled":"on","msg_push_enabled":"off",
                                "light_alarm_enabled":"on","sound_alarm_enabled":"on",
                                "AO1_enabled":"on","alarm_type":2})");
        // Selector 0 reads the black list and 1 the white one. Both groups are in the reply with
        // different names and confidences, 70 and 90, so reading the wrong one would show.
        KXWFaceGroupInfo_s info{};
        EXPECT_EQ(ipc.client->OnGetFaceGroupLinkage(0, &info, id), 0);
        EXPECT_STREQ(info.group_name, "black");
        EXPECT_EQ(info.confidence, 70);
        EXPECT_EQ(info.record_enabled, 1);
        EXPECT_EQ(info.msg_push_enabled, 0);
        EXPECT_EQ(info.AO1_enabled, 1);
        EXPECT_EQ(info.alarm_type, 2);
        EXPECT_EQ(ipc.client->OnGetFaceGroupLinkage(1, nullptr, id), -1);
    }
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "msg_alarm_plan",
                     "arming_schedule_sound arming_schedule_light chn2_arming_schedule_sound "
                     "chn2_arming_schedule_light",
                     R"("arming_schedule_sound":{"monday":["0000-0100"]},
           "chn2_arming_schedule_sound":{"sunday":["0800-1200","1300-1730"],"monday":[]},
           "chn2_arming_schedule_light":{"saturday":["2000-2400"]})");
    KXWScheduleDay_s sound[7] = {};
    KXWScheduleDay_s light[7] = {};
    // Days run from sunday at 0 to saturday at 6. The reply has no tuesday, so the preset count of
    // 9 at index 2 has to stay.
    sound[2].count = 9;
    const KXWIPCRoute_s channel2 = ipctest::channelRoute(2, 0);
    // Channel 2 selects the chn2_ sections. The generic sound section has one monday slot while
    // the channel's monday is empty, so a count of 0 at index 1 proves which section was used.
    EXPECT_EQ(ipc.client->OnGetArmingSchedule(id, 1, 1, sound, light, &channel2), 0);
    EXPECT_EQ(sound[0].count, 2);
    EXPECT_EQ(sound[0].slots[1].end_minute, 30);
    EXPECT_EQ(sound[1].count, 0);
    EXPECT_EQ(sound[2].count, 9);
    EXPECT_EQ(light[6].count, 1);
    EXPECT_EQ(light[6].slots[0].end_hour, 24);
    // A null light array gives -1 even though the second flag does not ask for the light schedule.
    EXPECT_EQ(ipc.client->OnGetArmingSchedule(id, 1, 0, sound, nullptr, &channel2), -1);
}

// Linkage outputs: a text of 0 and 1 read from its end into a 64-bit set; unwanted outputs
// keep their values.
TEST(IpcAlarmReplies, LinkageCapabilityBits) {
    // The last character is bit 0. The only 1 sits 33 places before the end, at index 6 of 40,
    // which makes the expected value 2^33, or 8589934592.
    std::string forty = t(40, '0');
    forty[forty.size() - 1 - 33] = '1';
    IpcClient ipc;
    const int id = fileGetReply(ipc, "linkage_capability", "capability",
                                R"("capability":{"sound_alarm_capability":"1011",
                            "light_alarm_capability":)" +
                                    q(forty) + R"(,"msg_push_capability":"1"})");
    // The slots are sound, light and push. The three flags before the array start with push, which
    // is 0 in the first call, so the 77 must remain.
    uint64_t bits[3] = {0, 0, 77};
    EXPECT_EQ(ipc.client->OnGetLinkageCapability(id, 0, 1, 1, bits, -1, 0), 0);
    // "1011" read from its end sets bits 0, 1 and 3: 1 + 2 + 8 = 11.
    EXPECT_EQ(bits[0], 11u);
    EXPECT_EQ(bits[1], uint64_t{8589934592});
    // Bit 33 would wrap round to bit 1 if the shift were done in 32 bits, so that bit is checked
    // to be clear.
    EXPECT_EQ(bits[1] & 2u, 0u);
    EXPECT_EQ(bits[2], 77u);
    EXPECT_EQ(ipc.client->OnGetLinkageCapability(id, 1, 0, 0, nullptr, -1, 0), -1);
    // A 64-character text reaches bit 63.
    IpcClient top;
    const int topId =
        fileGetReply(top, "linkage_capability", "chn2_capability",
                     R"("chn2_capability":{"msg_push_capability":)" + q("1" + t(63, '0')) + "}");
    uint64_t pushBits[3] = {};
    // Channel argument 2 selects chn2_capability, while the -1 used above selects the section
    // without a prefix.
    EXPECT_EQ(top.client->OnGetLinkageCapability(topId, 1, 0, 0, pushBits, 2, 0), 0);
    EXPECT_EQ(pushBits[2], uint64_t{1} << 63);
}

// Smart push kinds, alarm sounds, user sounds and the alarm clock's plan count.
TEST(IpcAlarmReplies, PushKindsAndAlarmSounds) {
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "smart_msg_push_capability", "capability",
                                    R"("capability":{"support":["md","ppd","cryd","xx"]})");
        KXWSmartMsgPushCapability_s capability{};
        // vd is missing from the reply but stays 1: the reader sets the kinds it finds and clears
        // none. Callers therefore need a zeroed record. The unknown kind "xx" is skipped without
        // failing the read.
        capability.vd = 1;
        EXPECT_EQ(ipc.client->OnGetSmartMsgPushCapability(id, &capability, nullptr), 0);
        EXPECT_EQ(capability.md, 1);
        EXPECT_EQ(capability.ppd, 1);
        EXPECT_EQ(capability.cryd, 1);
        EXPECT_EQ(capability.vd, 1);
        EXPECT_EQ(capability.od + capability.id + capability.cd + capability.aa, 0);
        EXPECT_EQ(ipc.client->OnGetSmartMsgPushCapability(id, nullptr, nullptr), -1);
    }
    {
        IpcClient ipc;
        // Builds fifteen types, 100 to 114. The record keeps the first 13, so the last one stored
        // is 112, and the surplus does not turn the result into a failure.
        std::string types = "[";
        for (int i = 0; i < 15; ++i) {
            types += (i > 0 ? "," : "") + std::to_string(i + 100);
        }
        const int id = fileGetReply(ipc, "alarm_audio_type_capability", "capability",
                                    R"("capability":{"alarm_type":)" + types +
                                        R"(],"usr_def_audio_alarm_support":1,
                                    "usr_def_audio_alarm_max_num":0})");
        KXWAlarmAudioCapability_s capability{};
        EXPECT_EQ(ipc.client->OnGetAlarmAudioCapability(id, &capability), 0);
        EXPECT_EQ(capability.count, 13);
        EXPECT_EQ(capability.alarm_type[12], 112);
        // The reply supports user sounds but gives a maximum of 0; the reader reports 3 in its
        // place.
        EXPECT_EQ(capability.usr_def_audio_alarm_max_num, 3);
        EXPECT_EQ(ipc.client->OnGetAlarmAudioCapability(id, nullptr), -1);
    }
    {
        IpcClient ipc;
        // Suffixes run from 1 and ids from 0, so sounds[3].id being 3 shows that the id comes from
        // the "id" member and not from the suffix, which is 4 there.
        std::vector<int> suffixes;
        std::vector<std::string> members;
        for (int i = 0; i < 10; ++i) {
            suffixes.push_back(i + 1);
            members.push_back(R"("id":)" + std::to_string(i) + R"(,"name":"sound )" +
                              std::to_string(i) + "\"");
        }
        const int id = fileGetReply(ipc, "usr_def_audio_alarm", "usr_def_audio",
                                    instances("usr_def_audio", suffixes, members));
        // There is one record more than the 4 announced to the reader. Its id of 99 must survive
        // although the reply carries ten sounds.
        KXWUsrDefAudio_s sounds[5] = {};
        sounds[4].id = 99;
        int32_t count = 0;
        EXPECT_EQ(ipc.client->OnGetUsrDefAudioList(id, sounds, 4, &count), 0);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(sounds[3].id, 3);
        EXPECT_STREQ(sounds[3].name, "sound 3");
        EXPECT_EQ(sounds[4].id, 99);
        EXPECT_EQ(ipc.client->OnGetUsrDefAudioList(id, nullptr, 4, &count), -1);
    }
    {
        IpcClient ipc;
        // The number arrives as text, "4", whereas the AI plan capability above arrives as a bare
        // 8; both are read as integers.
        const int id = fileGetReply(ipc, "audio_alarm_clock_capability", "capability",
                                    R"("capability":{"plan_num":"4"})");
        int32_t plans = 0;
        EXPECT_EQ(ipc.client->OnGetAudioAlarmClockCapability(&plans, id), 0);
        EXPECT_EQ(plans, 4);
        EXPECT_EQ(ipc.client->OnGetAudioAlarmClockCapability(nullptr, id), -1);
    }
}

// Alarm clock plans keep their longest texts whole; AI enhancement defaults its family face
// maximum.
TEST(IpcAlarmReplies, AlarmClockPlansAndAiEnhancement) {
    {
        IpcClient ipc;
        // The lengths used here, 128 for comment and name, 16 for time and 36 for the library id,
        // are the longest that the record returns uncut.
        const std::string comment = t(128, 'c');
        const std::string name = t(128, 'n');
        const int id =
            fileGetReply(ipc, "audio_alarm_clock", "plan",
                         instances("plan", {2, 7},
                                   {R"("enabled":"on","time":")" + t(16, '1') +
                                        R"(","audio_lib_id":")" + t(36, 'i') + R"(","comment":)" +
                                        q(comment) + R"(,"audio_name":)" + q(name),
                                    R"("enabled":"off")"}));
        KXArrayList<KXWAudioAlarmClockPlan_s> list;
        // The second plan has no texts, so the result is -1, but both plans are in the list. This
        // differs from the AI plans, where the failing entry is left out and the list ends.
        EXPECT_EQ(ipc.client->OnGetAudioAlarmClockPlans(&list, 2, id), -1);
        ASSERT_EQ(list.GetCount(), 2);
        const KXWAudioAlarmClockPlan_s* first = list.Get(0);
        EXPECT_EQ(first->index, 2);
        EXPECT_EQ(first->enabled, 1);
        EXPECT_EQ(std::string(first->comment), comment);
        EXPECT_EQ(std::string(first->audio_name), name);
        EXPECT_EQ(std::strlen(first->time), 16u);
        EXPECT_EQ(std::strlen(first->audio_lib_id), 36u);
        EXPECT_EQ(list.Get(1)->index, 7);
        EXPECT_EQ(ipc.client->OnGetAudioAlarmClockPlans(nullptr, 2, id), -1);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "ai_enhance_capability",
                                    "traditional_enhance face_enhance people_gallery",
                                    R"("traditional_enhance":{"people_enhance_ver":2,
                                "vehicle_enhance_ver":3},
                                "face_enhance":{"face_gallery_ver":"g1","face_compare_ver":"c2"},
                                "people_gallery":{"people_gallery_ver":"p3"})");
        KXWAiEnhanceCapability_s capability{};
        // Preset to a wrong value because the reply has no family_face_max_num: the reader has to
        // write 0 here actively, and to supply 5 as the maximum.
        capability.family_face_max_num_given = 9;
        EXPECT_EQ(ipc.client->OnGetAiEnhanceCapability(id, &capability, -1, 0), 0);
        EXPECT_EQ(capability.people_enhance_ver, 2);
        EXPECT_EQ(capability.vehicle_enhance_ver, 3);
        EXPECT_EQ(capability.family_face_max_num, 5);
        EXPECT_EQ(capability.family_face_max_num_given, 0);
        EXPECT_STREQ(capability.face_compare_ver, "c2");
        EXPECT_STREQ(capability.people_gallery_ver, "p3");
        EXPECT_EQ(ipc.client->OnGetAiEnhanceCapability(id, nullptr, -1, 0), -1);
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "ai_enhance_capability", "chn3_face_enhance",
                                R"("chn3_face_enhance":{"family_face_max_num":12})");
    KXWAiEnhanceCapability_s capability{};
    // Channel 3 reads chn3_face_enhance. The other two sections are absent from this reply and the
    // result is still 0. The given flag tells a maximum of 12 sent by the device from the default
    // of 5.
    EXPECT_EQ(ipc.client->OnGetAiEnhanceCapability(id, &capability, 3, 0), 0);
    EXPECT_EQ(capability.family_face_max_num, 12);
    EXPECT_EQ(capability.family_face_max_num_given, 1);
}

using SensorLinkage = LoggedReplies;

// Multi-sensor linkage keeps four sensors with its log line; type 3 is refused.
TEST_F(SensorLinkage, KeepsFourSensors) {
    IpcClient ipc;
    // The first instance lists six sensors, two more than a record holds, and the second lists
    // one. The surplus is dropped and logged, and the read still succeeds.
    const int id = fileGetReply(ipc, "multi_sensor_linkage", "panorama_closeup_linkage",
                                instances("panorama_closeup_linkage", {2, 3},
                                          {R"("enabled":"on","linkage_sensor_list":[1,2,3,4,5,6])",
                                           R"("enabled":"off","linkage_sensor_list":[7])"}));
    KXArrayList<KXWSensorLinkage_s> list;
    EXPECT_EQ(ipc.client->OnGetMultiSensorLinkage(1, &list, id), 0);
    ASSERT_EQ(list.GetCount(), 2);
    const KXWSensorLinkage_s* first = list.Get(0);
    // The id comes from the instance suffix, 2 and 3 here, and not from the position in the list.
    EXPECT_EQ(first->id, 2);
    EXPECT_EQ(first->enabled, 1);
    EXPECT_EQ(first->linkage_sensor_count, 4);
    EXPECT_EQ(first->linkage_sensors[3], 4);
    EXPECT_EQ(list.Get(1)->id, 3);
    EXPECT_EQ(list.Get(1)->linkage_sensor_count, 1);
    EXPECT_EQ(list.Get(1)->linkage_sensors[0], 7);
    // The line is found only because the fixture has switched the log on for this module.
    EXPECT_TRUE(log_.contains("kxwcommlinkage sensors num is 6, but max num is 4"));
    // A request may ask for both kinds with 3, but a reader takes one kind per call, 1 for closeup
    // or 2 for stitching.
    EXPECT_EQ(ipc.client->OnGetMultiSensorLinkage(3, &list, id), -1);
    EXPECT_EQ(ipc.client->OnGetMultiSensorLinkage(2, nullptr, id), -1);
}

// ---- bounds: every reader given texts and lists past what its record holds; guard bytes on
// both sides of each record stay untouched ----

using namespace guardtest;

// One reader under test: members builds the reply for an excess of n, and read calls the reader on
// it and checks the outcome. module and descriptor are what the reply is filed under, so they have
// to match the sections that members writes.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts and lists `n` past what their field holds.
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

// numbers(3) gives [1,2,3].
std::string numbers(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + std::to_string(i + 1);
    }
    return list + "]";
}

TEST(IpcAlarmReplies, OversizedRepliesStayInTheirRecords) {
    const BoundsRow rows[] = {
        {"alarm output", "msg_alarm", "chn1_msg_alarm_info",
         [](int n) {
             // Alternates sound and light over 8 + n entries. Since modes are or-ed together, the
             // result is 3 at any length.
             std::string modes = "[";
             for (int i = 0; i < 8 + n; ++i) {
                 modes += (i > 0 ? "," : "") + std::string(i % 2 == 0 ? "\"sound\"" : "\"light\"");
             }
             return R"("chn1_msg_alarm_info":{"enabled":"on","alarm_mode":)" + modes + "]}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWMsgAlarmInfo_s>();
             c.client->OnGetMsgAlarmInfo(0, &g->record, id, nullptr);
             expectIntact(*g);
             EXPECT_EQ(g->record.alarm_mode, 3);
         }},
        {"push switches", "msg_push", "device_msg_push_info chn1_msg_push_info chn2_msg_push_info",
         // More push sections than the caller asks for.
         [](int) {
             return std::string(
                 R"("device_msg_push_info":{"enabled":"on"},"chn1_msg_push_info":{"enabled":"on"},
                    "chn2_msg_push_info":{"enabled":"on"})");
         },
         [](IpcClient& c, int id) {
             auto g = guarded<int32_t[2]>();
             // Asks for the device and chn2 out of three sections. The record has room for exactly
             // two values, so storing one for each section of the reply would run into the guard
             // bytes.
             const int32_t indexes[2] = {-1, 1};
             EXPECT_EQ(c.client->OnGetMsgPushInfo(g->record, id, 1, indexes, 2), 0);
             expectIntact(*g);
             // This reply has neither a timer nor a plan number. The results are ignored; what
             // counts is that the two readers write nothing beyond their single integer.
             auto timer = guarded<int32_t>();
             c.client->OnGetManualAlarmTimer(id, &timer->record);
             c.client->OnGetAiPlanCapability(&timer->record, id);
             expectIntact(*timer);
         }},
        {"alarm plans", "msg_alarm_plan", "chn1_msg_alarm_plan",
         [](int n) {
             std::string members = R"("chn1_msg_alarm_plan":{"enabled":"on")";
             for (int i = 1; i <= 6; ++i) {
                 // 11 characters of plan and 21 spaces make 32 at n = 0, then 33 and 232, in all
                 // six slots. Alarm plan texts are tested from a shorter length than push plan
                 // texts, which start at 64.
                 members += ",\"alarm_plan_" + std::to_string(i) +
                            "\":" + q("0800-0900,1" + t(21 + n, ' '));
             }
             return members + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPlan_s[6]>();
             int32_t active = 0;
             c.client->OnGetMsgAlarmPlan(id, g->record, &active, nullptr, nullptr);
             expectIntact(*g);
         }},
        {"push plans", "msg_push_plan", "chn1_msg_push_plan",
         [](int n) {
             return R"("chn1_msg_push_plan":{"enabled":"on","push_plan_1":)" +
                    q("0800-0900,1" + t(53 + n, ' ')) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPlan_s[6]>();
             // With one index there is one active and one enabled value, so each is guarded on its
             // own as well as the six plans.
             auto active = guarded<int32_t>();
             auto enabled = guarded<int32_t>();
             const int32_t index = 0;
             c.client->OnGetMsgPushPlan(g->record, &active->record, &enabled->record, 0, id, &index,
                                        1);
             expectIntact(*g);
             expectIntact(*active);
             expectIntact(*enabled);
         }},
        {"arming schedules", "msg_alarm_plan", "arming_schedule_sound arming_schedule_light",
         [](int n) {
             std::string day = "[";
             // Fills one day with 24 + n slots, for sound on sunday and for light on monday, so
             // that the write starts at a different place in each array.
             for (int i = 0; i < 24 + n; ++i) {
                 day += (i > 0 ? "," : "") + std::string("\"0000-0100\"");
             }
             day += "]";
             return R"("arming_schedule_sound":{"sunday":)" + day +
                    R"(},"arming_schedule_light":{"monday":)" + day + "}";
         },
         [](IpcClient& c, int id) {
             auto sound = guarded<KXWScheduleDay_s[7]>();
             auto light = guarded<KXWScheduleDay_s[7]>();
             c.client->OnGetArmingSchedule(id, 1, 1, sound->record, light->record, nullptr);
             expectIntact(*sound);
             expectIntact(*light);
             // An upper bound is enough here: count is later used to walk the slots, so it must
             // not pass their number even when the reply lists 224.
             EXPECT_LE(sound->record[0].count, KXW_SCHEDULE_DAY_SLOTS);
         }},
        {"AI plans", "msg_push_plan", "ai_plan",
         [](int n) {
             // The AI plan text starts at 16 characters, 11 of plan and 5 spaces.
             return instances("ai_plan", 2, R"("time":)" + q("0800-0900,1" + t(5 + n, ' ')));
         },
         [](IpcClient& c, int id) {
             KXArrayList<KXWPlan_s> list;
             c.client->OnGetAiPlanList(&list, 2, id);
             // The result is left open, as a text past the limit may end the list early; only an
             // excess of plans would be wrong.
             EXPECT_LE(list.GetCount(), 2);
         }},
        {"face list linkage", "face_group", "group_info_white",
         [](int n) { return R"("group_info_white":{"group_name":)" + q(t(64 + n)) + "}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWFaceGroupInfo_s>();
             c.client->OnGetFaceGroupLinkage(1, &g->record, id);
             expectIntact(*g);
             // Cutting a name that is too long must still leave room for the terminating zero.
             expectTerminated(g->record.group_name);
         }},
        {"linkage capability", "linkage_capability", "capability",
         [](int n) {
             // At n = 0 each text has 64 ones, one for each bit of the set. With n = 1 and 200
             // there are more characters than bits, for all three outputs at once.
             return R"("capability":{"sound_alarm_capability":)" + q(t(64 + n, '1')) +
                    R"(,"light_alarm_capability":)" + q(t(64 + n, '1')) +
                    R"(,"msg_push_capability":)" + q(t(64 + n, '1')) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<uint64_t[3]>();
             c.client->OnGetLinkageCapability(id, 1, 1, 1, g->record, -1, 0);
             expectIntact(*g);
         }},
        {"smart push kinds", "smart_msg_push_capability", "capability",
         [](int n) { return R"("capability":{"support":["md",)" + q(t(255 + n)) + "]}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWSmartMsgPushCapability_s>();
             c.client->OnGetSmartMsgPushCapability(id, &g->record, nullptr);
             expectIntact(*g);
             // "md" stands before the oversized kind and has to be recognised whatever follows it.
             EXPECT_EQ(g->record.md, 1);
         }},
        {"alarm sounds", "alarm_audio_type_capability", "capability",
         [](int n) { return R"("capability":{"alarm_type":)" + numbers(13 + n) + "}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWAlarmAudioCapability_s>();
             c.client->OnGetAlarmAudioCapability(id, &g->record);
             expectIntact(*g);
             EXPECT_LE(g->record.count, KXW_ALARM_AUDIO_TYPE_MAX);
         }},
        {"user sounds", "usr_def_audio_alarm", "usr_def_audio",
         [](int n) {
             // Both limits are exceeded together: 3 + n instances for three records, and names of
             // 128 + n characters.
             return instances("usr_def_audio", 3 + n, R"("id":1,"name":)" + q(t(128 + n)));
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWUsrDefAudio_s[3]>();
             auto count = guarded<int32_t>();
             c.client->OnGetUsrDefAudioList(id, g->record, 3, &count->record);
             expectIntact(*g);
             expectIntact(*count);
             // The last record is the one whose name lies closest to the guard bytes behind the
             // array.
             expectTerminated(g->record[2].name);
         }},
        {"alarm clock plan count", "audio_alarm_clock_capability", "capability",
         [](int n) { return R"("capability":{"plan_num":)" + q(t(64 + n, '7')) + "}"; },
         [](IpcClient& c, int id) {
             // The text is 64 or more sevens, far more than an int32_t can express, so no value is
             // expected, only that the guard bytes hold.
             auto g = guarded<int32_t>();
             c.client->OnGetAudioAlarmClockCapability(&g->record, id);
             expectIntact(*g);
         }},
        {"alarm clock plans", "audio_alarm_clock", "plan",
         [](int n) {
             // All four texts grow together from the longest lengths that are kept whole.
             return instances("plan", 2,
                              R"("enabled":"on","time":)" + q(t(16 + n)) + R"(,"audio_lib_id":)" +
                                  q(t(36 + n)) + R"(,"comment":)" + q(t(128 + n)) +
                                  R"(,"audio_name":)" + q(t(128 + n)));
         },
         [](IpcClient& c, int id) {
             KXArrayList<KXWAudioAlarmClockPlan_s> list;
             c.client->OnGetAudioAlarmClockPlans(&list, 2, id);
             // ASSERT_EQ returns from this lambda only, which is why it must return void; the loop
             // then goes on with the next size.
             ASSERT_EQ(list.GetCount(), 2);
             expectTerminated(list.Get(1)->comment);
             expectTerminated(list.Get(1)->time);
             expectTerminated(list.Get(1)->audio_lib_id);
             expectTerminated(list.Get(1)->audio_name);
         }},
        {"AI enhancement", "ai_enhance_capability", "face_enhance people_gallery",
         [](int n) {
             return R"("face_enhance":{"face_gallery_ver":)" + q(t(255 + n)) +
                    R"(,"face_compare_ver":)" + q(t(255 + n)) +
                    R"(},"people_gallery":{"people_gallery_ver":)" + q(t(255 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             // The record is zeroed or filled by the helper, and the version texts of 255 + n
             // characters are the members that could run past their fields.
             auto g = guarded<KXWAiEnhanceCapability_s>();
             c.client->OnGetAiEnhanceCapability(id, &g->record, -1, 0);
             expectIntact(*g);
             expectTerminated(g->record.face_gallery_ver);
             expectTerminated(g->record.people_gallery_ver);
         }},
        {"multi-sensor linkage", "multi_sensor_linkage", "panorama_stitching_linkage",
         [](int n) {
             return instances("panorama_stitching_linkage", 2,
                              R"("enabled":"on","linkage_sensor_list":)" + numbers(4 + n));
         },
         [](IpcClient& c, int id) {
             KXArrayList<KXWSensorLinkage_s> list;
             c.client->OnGetMultiSensorLinkage(2, &list, id);
             ASSERT_EQ(list.GetCount(), 2);
             // With 4, 5 and 204 sensors the count must come out as exactly 4.
             EXPECT_EQ(list.Get(1)->linkage_sensor_count, 4);
         }},
    };
    for (const BoundsRow& row : rows) {
        // 0 is the case at the limit, 1 catches an error by a single element, and 200 catches a
        // copy that follows the length of the reply.
        for (int n : {0, 1, 200}) {
            SCOPED_TRACE(std::string(row.name) + " +" + std::to_string(n));
            // A fresh client for each size, so that a reader cannot pick up the reply of the
            // previous size.
            IpcClient ipc;
            const int id = fileGetReply(ipc, row.module, row.descriptor, row.members(n));
            row.read(ipc, id);
        }
    }
}

}  // namespace

namespace {

// Every section and key the readers name is declared by the device schema, on the generic
// sections and on a channel's own ones.
TEST(IpcAlarmReplies, EveryReadPathResolves) {
    // One section to look up, with the keys expected in it. Only names are checked here; no reply
    // is filed and no reader runs.
    struct Path {
        const char* module;
        const char* section;
        std::vector<const char*> keys;
    };
    const std::vector<const char*> days = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
    const std::vector<const char*> plans = {"enabled",      "alarm_plan_1", "alarm_plan_2",
                                            "alarm_plan_3", "alarm_plan_4", "alarm_plan_5",
                                            "alarm_plan_6"};
    const std::vector<const char*> pushPlans = {"enabled",     "push_plan_1", "push_plan_2",
                                                "push_plan_3", "push_plan_4", "push_plan_5",
                                                "push_plan_6"};
    const std::vector<const char*> face = {
        "group_name",          "confidence",          "record_enabled", "msg_push_enabled",
        "light_alarm_enabled", "sound_alarm_enabled", "AO1_enabled",    "alarm_type"};
    const std::vector<const char*> alarm = {
        "enabled",    "alarm_type",          "alarm_mode",
        "light_type", "sound_alarm_enabled", "light_alarm_enabled"};
    // The rows mix generic and channel sections, because a name such as chn2_arming_schedule_light
    // has to resolve just like arming_schedule_light. The alarm and push switches are tried up to
    // chn256 and the alarm plans up to chn64. A section or key that a reader newly uses needs an
    // entry here.
    const Path paths[] = {
        {"msg_alarm", "chn1_msg_alarm_info", alarm},
        {"msg_alarm", "chn256_msg_alarm_info", alarm},
        {"msg_alarm_plan", "chn1_msg_alarm_plan", plans},
        {"msg_alarm_plan", "chn64_msg_alarm_plan", plans},
        {"msg_alarm_plan", "arming_schedule_sound", days},
        {"msg_alarm_plan", "chn2_arming_schedule_light", days},
        {"msg_push", "device_msg_push_info", {"enabled"}},
        {"msg_push", "chn256_msg_push_info", {"enabled"}},
        {"msg_push_plan", "device_msg_push_plan", pushPlans},
        {"msg_push_plan", "chn5_msg_push_plan", pushPlans},
        {"msg_push_plan", "ai_plan", {"time"}},
        {"msg_push_plan", "ai_plan_capability", {"plan_num"}},
        {"face_group", "group_info_white", face},
        {"face_group", "group_info_black_0", face},
        {"multi_sensor_linkage", "panorama_closeup_linkage", {"enabled", "linkage_sensor_list"}},
        {"multi_sensor_linkage", "panorama_stitching_linkage", {"enabled", "linkage_sensor_list"}},
        {"multi_sensor_linkage", "panorama_stitching_linkage_4", {"enabled"}},
        {"usr_def_audio_alarm", "usr_def_audio", {"id", "name"}},
        {"usr_def_audio_alarm", "test_audio", {"id", "force"}},
        {"event_push", "upload_images", {"event_id"}},
        {"linkage_capability",
         "chn4_capability",
         {"sound_alarm_capability", "light_alarm_capability", "msg_push_capability"}},
        {"smart_msg_push_capability", "chn2_capability", {"support"}},
        {"alarm_audio_type_capability",
         "capability",
         {"alarm_type", "event_separate_audio_alarm_support", "usr_def_audio_alarm_support",
          "usr_def_audio_alarm_max_num"}},
        {"audio_alarm_clock", "plan", {"enabled", "time", "audio_lib_id", "comment", "audio_name"}},
        {"audio_alarm_clock_capability", "capability", {"plan_num"}},
        {"ai_enhance_capability",
         "chn5_traditional_enhance",
         {"people_enhance_ver", "vehicle_enhance_ver"}},
        {"ai_enhance_capability",
         "face_enhance",
         {"family_face_max_num", "face_gallery_ver", "face_compare_ver"}},
        {"ai_enhance_capability", "people_gallery", {"people_gallery_ver"}},
    };
    IpcClient ipc;
    const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
    ASSERT_NE(schema, nullptr);
    for (const Path& path : paths) {
        SCOPED_TRACE(std::string(path.module) + " " + path.section);
        const int comm = schema->FindCommSilently(path.module);
        // Each lookup takes the index found by the one before, module then section then key, so a
        // negative index ends the test here instead of being passed on.
        ASSERT_GE(comm, 0);
        const int group = schema->FindGroup(path.section, comm);
        ASSERT_GE(group, 0);
        for (const char* key : path.keys) {
            // A missing key is only recorded, so one run names every key that fails within the
            // section.
            EXPECT_GE(schema->FindSubkey(key, group, comm), 0) << key;
        }
    }
    // The timer is a top-level key of its module.
    EXPECT_GE(schema->FindKey("timer", schema->FindCommSilently("msg_alarm")), 0);
}

}  // namespace
