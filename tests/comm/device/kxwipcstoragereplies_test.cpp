/*
 * Files sample device replies with a test client and checks what its storage readers make of them:
 * disks, SD cards, USB disks, record control and plans, capabilities and upload strategy. A test
 * builds JSON members, hands them to fileGetReply, and passes the returned id to an OnGet reader,
 * which parses that reply into the caller's variables. These are often preset to values the reply
 * would not give, so that an output left alone can be told from one written. The log captured by
 * the shared fixture shows when a list was cut to the caller's room.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;
using ipctest::instances;

// Gives the members of one disk without the enclosing braces. The extra text is appended straight
// after the closing quote of "type", so a non-empty one has to begin with its own comma.
std::string disk(const char* name, const char* type, const std::string& more = "") {
    return std::string(R"("disk_name":")") + name + R"(","rw_attr":"r","free_space":"10G",)" +
           R"("total_space":"64G","status":"normal","type":")" + type + "\"" + more;
}

class StorageReplies : public ::testing::Test {
protected:
    // Members are built before this body runs, so the capture already exists when the level and
    // module are set. GoogleTest makes a new fixture for each test, so neither the client nor the
    // captured text carries over.
    StorageReplies() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    IpcClient ipc_;
    testenv::LogCapture log_;
};

// The SD reader is given no capacity, so three records is a fixed limit the caller's array has to
// meet. The reply lists four cards to show that the fourth is not counted.
TEST_F(StorageReplies, SdCardsStopAtThree) {
    const std::string card = R"("disk_name":"mmc","rw_attr":"rw","free_space":"1G",)"
                             R"("total_space":"8G","status":"full")";
    const int id =
        fileGetReply(ipc_, "sd_manage", "sd_info", instances("sd_info", {card, card, card, card}));
    KXWHardDiskInfo_s cards[3] = {};
    // Starts at -1 so that a reader which never stores a count cannot pass.
    int32_t count = -1;
    EXPECT_EQ(ipc_.client->OnGetSdInfo(id, cards, &count), 0);
    EXPECT_EQ(count, 3);
    for (const KXWHardDiskInfo_s& c : cards) {
        EXPECT_STREQ(c.disk_name, "mmc");
        EXPECT_EQ(c.status, 7);
        // The reply has no video sizes, so these two come from "free_space" and "total_space".
        EXPECT_STREQ(c.video_free_space, "1G");
        EXPECT_STREQ(c.video_total_space, "8G");
    }
}

// Remote disks are skipped and take up no room: one local and one remote give a count of 1. Five
// local disks into room for three give 3, and the log reports the other two as dropped.
TEST_F(StorageReplies, DiskListKeepsLocalDisksWithinRoom) {
    struct Row {
        const char* name;
        std::vector<std::string> disks;
        int capacity;
        int count;
        bool dropLine;
    };
    // The captured log is not cleared between rows, so the row that expects the drop line has to
    // stay last; a later row expecting none would still find it. Both rows use a capacity of 3,
    // which makes the fourth record the guard.
    const Row rows[] = {
        {"one local, one remote", {disk("sda", "local"), disk("nfs", "remote")}, 3, 1, false},
        {"five local into three",
         {disk("a", "local"), disk("b", "local"), disk("c", "local"), disk("d", "local"),
          disk("e", "local")},
         3,
         3,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int id =
            fileGetReply(ipc_, "harddisk_manage", "hd_info", instances("hd_info", row.disks));
        // A guard record after the room must stay untouched.
        KXWHardDiskInfo_s out[4];
        // A non-zero fill also exposes a reader that merely zeroes the record past its room.
        std::memset(out, 0x5a, sizeof out);
        int32_t count = -1;
        EXPECT_EQ(ipc_.client->OnGetHardDiskList(id, out, row.capacity, &count), 0);
        // Stops here on a wrong count, because a record never written holds 0x5a throughout and
        // its name would have no terminator for the string comparison below.
        ASSERT_EQ(count, row.count);
        // The row is told by its number of entries: two entries mean the first row, whose local
        // disk is "sda".
        EXPECT_STREQ(out[0].disk_name, row.disks.size() == 2 ? "sda" : "a");
        EXPECT_EQ(out[0].type, 0);
        const unsigned char* guard = reinterpret_cast<const unsigned char*>(&out[3]);
        for (size_t i = 0; i < sizeof out[3]; ++i) {
            ASSERT_EQ(guard[i], 0x5a) << i;
        }
        // Compares two truth values, so the line must be present for the row that overflows and
        // absent for the one that fits.
        EXPECT_EQ(log_.text().find("reply list hd_info holds 5 entries, 3 kept, 2 dropped") !=
                      std::string::npos,
                  row.dropLine);
    }
}

// One reply with two disks is read twice by index. The index counts from 0 and the id stored in
// the record from 1, so index 0 gives id 1 and index 1 gives id 2.
TEST_F(StorageReplies, DiskFieldsAndFallbacks) {
    const std::string uuid60(60, 'u');
    const int id = fileGetReply(
        ipc_, "harddisk_manage", "hd_info",
        instances("hd_info", {disk("sda", "local",
                                   R"(,"record_duration":"3600","record_start_time":"1700000000",)"
                                   R"("detect_status":"low_speed","video_total_space":"60G")"),
                              disk("sdb", "local", R"(,"uuid":")" + uuid60 + "\"")}));
    KXWHardDiskInfo_s info{};
    // The first disk has no "uuid" member, so this preset has to survive a read that succeeds.
    std::strcpy(info.uuid, "kept");
    EXPECT_EQ(ipc_.client->OnGetHardDiskInfo(id, 0, &info), 0);
    EXPECT_EQ(info.id, 1);
    EXPECT_EQ(info.rw_attr, 1);
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.detect_status, 4);
    EXPECT_EQ(info.record_duration, 3600);
    EXPECT_EQ(info.record_start_time, 1700000000);
    // Without "video_free_space" the disk's free space stands for it.
    EXPECT_STREQ(info.video_free_space, "10G");
    // The reply's own "video_total_space" of 60G wins over the disk's "total_space" of 64G.
    EXPECT_STREQ(info.video_total_space, "60G");
    EXPECT_STREQ(info.uuid, "kept");

    // A uuid longer than its field is refused whole, never cut.
    KXWHardDiskInfo_s second{};
    std::strcpy(second.uuid, "kept");
    // Refusing the 60-character uuid does not fail the call: the result is still 0, and the id is
    // filled in.
    EXPECT_EQ(ipc_.client->OnGetHardDiskInfo(id, 1, &second), 0);
    EXPECT_EQ(second.id, 2);
    EXPECT_STREQ(second.uuid, "kept");
    EXPECT_EQ(ipc_.client->OnGetHardDiskInfo(id, 0, nullptr), -1);
}

TEST_F(StorageReplies, SwitchesAndLifetime) {
    const int config = fileGetReply(ipc_, "harddisk_manage", "harddisk",
                                    R"("harddisk":{"loop":"on","timing_detect":"off"})");
    // The presets lie outside the -1, 0 and 1 expected below, so a switch that was not written
    // shows up.
    int32_t loop = -5;
    int32_t sleep = 7;
    int32_t timing = 7;
    EXPECT_EQ(ipc_.client->OnGetHardDiskConfig(config, &loop, &sleep, &timing), 0);
    EXPECT_EQ(loop, 1);
    EXPECT_EQ(sleep, -1);  // not offered: -1, and the call still succeeds
    EXPECT_EQ(timing, 0);

    const int noLoop =
        fileGetReply(ipc_, "harddisk_manage", "harddisk", R"("harddisk":{"sleep":"on"})");
    loop = -5;
    // "loop" is the member this reader cannot do without: its absence makes the call fail, and the
    // output keeps its -5 instead of turning into -1 as a missing "sleep" does.
    EXPECT_NE(ipc_.client->OnGetHardDiskConfig(noLoop, &loop, nullptr, nullptr), 0);
    EXPECT_EQ(loop, -5);

    const int sd = fileGetReply(ipc_, "sd_manage", "sd", R"("sd":{"loop":"off"})");
    loop = -5;
    EXPECT_EQ(ipc_.client->OnGetSdConfig(sd, &loop), 0);
    EXPECT_EQ(loop, 0);

    struct Row {
        const char* percentage;
        int32_t value;
        int32_t known;
    };
    // The pair returned is the value and a flag telling whether it is known. The rows sit on both
    // sides of the border: "-1" gives -1 and 0, while "0" is a real reading and gives 0 and 1.
    for (const Row& row : {Row{"-1", -1, 0}, Row{"0", 0, 1}, Row{"87", 87, 1}}) {
        const int id =
            fileGetReply(ipc_, "harddisk_manage", "sd_lifetime_info",
                         instances("sd_lifetime_info",
                                   {std::string(R"("percentage":")") + row.percentage + "\""}));
        int32_t out[2] = {5, 5};
        EXPECT_EQ(ipc_.client->OnGetSdLifetime(id, 0, out), 0) << row.percentage;
        EXPECT_EQ(out[0], row.value);
        EXPECT_EQ(out[1], row.known);
    }
}

// An index of -1 stands for the first channel. The record control reader writes the resolved 0
// back into the caller's index array; the plan reader takes a const array and reports the 0 in the
// plan's iChannelIndex.
TEST_F(StorageReplies, RecordControlAndPlanOfFirstChannel) {
    const int control =
        fileGetReply(ipc_, "record_control", "chn1_record chn2_record",
                     R"("chn1_record":{"mode":"auto"},"chn2_record":{"mode":"off"})");
    int32_t indexes[] = {-1, 1};
    int32_t modes[2] = {9, 9};
    EXPECT_EQ(ipc_.client->OnGetRecordControl(control, indexes, 2, modes), 0);
    EXPECT_EQ(indexes[0], 0);
    EXPECT_EQ(indexes[1], 1);
    // The words become numbers, "auto" 1 and "off" 2; the preset 9 matches neither.
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 2);
    EXPECT_EQ(ipc_.client->OnGetRecordControl(control, indexes, 0, modes), -1);

    // A plan entry such as "2200-2400:2" is split into five numbers: start hour, start minute, end
    // hour, end minute and the number after the colon. Days are indexed from Sunday at 0, so
    // Monday's two entries land in astDays[1].
    const int plan = fileGetReply(ipc_, "record_plan", "chn1_channel",
                                  R"("chn1_channel":{"monday":["0800-1230:1","2200-2400:2"],)"
                                  R"("sunday":["0000-2400:1"],"enabled":"on"})");
    const int32_t planIndexes[] = {-1};
    KXWRecordPlan_s plans[1] = {};
    plans[0].astDays[3].iCount = 4;  // a day the reply does not name keeps its entries
    EXPECT_EQ(ipc_.client->OnGetRecordPlan(plan, planIndexes, 1, plans), 0);
    EXPECT_EQ(plans[0].iChannelIndex, 0);
    EXPECT_EQ(plans[0].iEnabled, 1);
    EXPECT_EQ(plans[0].astDays[0].iCount, 1);
    EXPECT_EQ(plans[0].astDays[0].aiEntries[0][2], 24);
    ASSERT_EQ(plans[0].astDays[1].iCount, 2);
    const int32_t second[5] = {22, 0, 24, 0, 2};
    // Compares the five numbers of the second entry in one go, so the field order is checked as
    // well as the values.
    EXPECT_EQ(std::memcmp(plans[0].astDays[1].aiEntries[1], second, sizeof second), 0);
    EXPECT_EQ(plans[0].astDays[3].iCount, 4);
}

// The capability is a JSON object carried as text inside a JSON string, hence the escaped quotes.
// The reader has to parse that inner text on its own, and fails with -1 if it is not JSON.
TEST_F(StorageReplies, HardDiskCapabilityText) {
    struct Row {
        const char* name;
        const char* text;
        int result;
        const char* version;
        bool sleepGet, sleepSet;
    };
    // Rows two and three expect the presets back. A member of the wrong type, such as the number 2
    // for the version, is passed over without failing the call, unlike text that cannot be parsed.
    const Row rows[] = {
        {"version and sleep flags",
         R"({\"version\":\"1.2\",\"sleep_get_response_attr\":\"1\",\"sleep_set_request_attr\":\"0\"})",
         0, "1.2", true, false},
        {"not JSON", "sleep", -1, "old", false, true},
        {"non-string members left", R"({\"version\":2,\"sleep_get_response_attr\":1})", 0, "old",
         false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int id = fileGetReply(
            ipc_, "harddisk_manage", "capability",
            std::string(R"("capability":{"harddisk_capability":")") + row.text + "\"}");
        std::string version = "old";
        // Each sleep flag starts as the opposite of what the first row expects, so both have to be
        // written for that row to pass.
        bool sleepGet = false;
        bool sleepSet = true;
        bool timingGet = true;
        bool timingSet = false;
        EXPECT_EQ(ipc_.client->OnGetHardDiskCapability(id, &version, &sleepGet, &sleepSet,
                                                       &timingGet, &timingSet),
                  row.result);
        EXPECT_EQ(version, row.version);
        EXPECT_EQ(sleepGet, row.sleepGet);
        EXPECT_EQ(sleepSet, row.sleepSet);
        EXPECT_TRUE(timingGet);  // absent: untouched
        EXPECT_FALSE(timingSet);
    }
}

TEST_F(StorageReplies, SmartPlaybackPackLimitAndPlanAdvance) {
    const KXWRequestChannel_s camera = KXWDirectRoute();
    // The list gives 1 with "ppd" in it and 0 with "abc" alone. The word stands second, so a
    // reader that looks at the first entry and stops would fail.
    const int words = fileGetReply(ipc_, "storage_capability", "capability",
                                   R"("capability":{"smart_playback_capability":["abc","ppd"]})");
    int32_t smart = 0;
    EXPECT_EQ(ipc_.client->OnGetStorageCapability(&smart, words, &camera), 0);
    EXPECT_EQ(smart, 1);
    const int none = fileGetReply(ipc_, "storage_capability", "capability",
                                  R"("capability":{"smart_playback_capability":["abc"]})");
    smart = 0;
    EXPECT_EQ(ipc_.client->OnGetStorageCapability(&smart, none, &camera), 0);
    EXPECT_EQ(smart, 0);
    EXPECT_EQ(ipc_.client->OnGetStorageCapability(nullptr, none, &camera), -1);

    const int pack = fileGetReply(ipc_, "harddisk_manage", "pack_config",
                                  R"("pack_config":{"pack_num_limit":"8"})");
    int32_t limit = 0;
    EXPECT_EQ(ipc_.client->OnGetPackConfig(pack, &limit), 0);
    EXPECT_EQ(limit, 8);

    const int advance = fileGetReply(ipc_, "plan_advance", "plan_advance",
                                     R"("plan_advance":{"pre_record":"10","delay_record":"600"})");
    // The first element takes "pre_record" and the second "delay_record", both converted from
    // text.
    int32_t out[2] = {};
    EXPECT_EQ(ipc_.client->OnGetPlanAdvance(advance, out, &camera), 0);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 600);
    EXPECT_EQ(ipc_.client->OnGetPlanAdvance(advance, nullptr, &camera), -1);
}

TEST_F(StorageReplies, UsbDisksByIdFirstWins) {
    // Two entries with one "ud_id" give one map entry, the first; the old map is replaced.
    const int id = fileGetReply(
        ipc_, "harddisk_manage", "usb_disk_info_list",
        instances("usb_disk_info_list",
                  {R"("ud_id":4,"disk_id":1,"ud_type":0,"pack_id":2,"rw_attr":"rw",)"
                   R"("total_space":64,"free_space":10,"ud4rec_status":"normal","uuid":"first")",
                   R"("ud_id":4,"disk_id":2,"uuid":"second")",
                   R"("ud_id":5,"disk_id":3,"uuid":"other")"}));
    std::unordered_map<int32_t, KXWUsbDiskInfo_s> disks;
    // An old entry under a key the reply does not use, to show that the reader empties the map
    // before it fills it.
    disks[99] = KXWUsbDiskInfo_s{};
    ipc_.client->OnGetUsbDiskList(id, &disks);
    // The size is checked before the lookups below, because operator[] would insert an empty
    // record for a missing key.
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks.count(99), 0u);
    EXPECT_EQ(disks[4].uuid, "first");
    EXPECT_EQ(disks[4].disk_id, 1);
    EXPECT_EQ(disks[4].ud4rec_status, 2);
    EXPECT_EQ(disks[5].uuid, "other");
    EXPECT_EQ(ipc_.client->OnGetUsbDiskList(id, nullptr), -1);
}

// Ranges are stored in blocks of seven per instance: instance 0 owns idle[0] to idle[6], instance
// 1 idle[7] to idle[13]. The array has 21 places while the room passed is 2, so the last block and
// modes[2] serve as guards.
TEST_F(StorageReplies, UploadStrategyModesAndRoom) {
    // Mode 0 reads no ranges, mode 1 scans seven; three instances into room for two keep two.
    const std::string week = R"("idle_hours":["2200-0630","0000-0100","0100-0200","0200-0300",)"
                             R"("0300-0400","0400-0500","0500-0600"])";
    const int id = fileGetReply(
        ipc_, "cloud_storage", "upload_strategy",
        instances("upload_strategy", {R"("upload_mode":0,)" + week, R"("upload_mode":1,)" + week,
                                      R"("upload_mode":1,)" + week}));
    int32_t modes[3] = {-1, -1, -1};
    KXWPlan_s idle[21] = {};
    idle[0].start_hour = 77;
    EXPECT_EQ(ipc_.client->OnGetUploadStrategy(modes, idle, 2, id), 0);
    EXPECT_EQ(modes[0], 0);
    EXPECT_EQ(modes[1], 1);
    EXPECT_EQ(modes[2], -1);
    // Instance 0 has mode 0, so its block keeps the 77 although its reply carries the same seven
    // ranges.
    EXPECT_EQ(idle[0].start_hour, 77);
    EXPECT_EQ(idle[7].start_hour, 22);
    EXPECT_EQ(idle[7].end_hour, 6);
    EXPECT_EQ(idle[7].end_minute, 30);
    // The last slot of the second block, filled from the seventh range "0500-0600".
    EXPECT_EQ(idle[13].start_hour, 5);
    // A third instance written past the room would have put 22 here.
    EXPECT_EQ(idle[14].start_hour, 0);
    EXPECT_NE(log_.text().find("reply list upload_strategy holds 3 entries, 2 kept"),
              std::string::npos);
    EXPECT_EQ(ipc_.client->OnGetUploadStrategy(modes, nullptr, 2, id), -1);
}

}  // namespace
