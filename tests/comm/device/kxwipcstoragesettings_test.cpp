/*
 * Calls the client's storage setters and compares the requests they form with golden JSON texts. A
 * table row holds a call as a lambda, the JSON expected from it, a second JSON where a directly
 * addressed channel changes the section name, and the descriptor text given to sends().
 * ipcgolden::run takes the whole table and supplies the client and the route to the lambdas. Rows
 * for input that has to be refused carry a null in place of the JSON.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// Builds a plan whose Monday has two entries and whose other days are empty, since value
// initialisation leaves their counts at 0. An entry is start hour, start minute, end hour, end
// minute and type, so {8, 0, 12, 30, 1} is sent as "0800-1230:1".
KXWRecordPlan_s planOf(int enabled) {
    KXWRecordPlan_s plan{};
    plan.iEnabled = enabled;
    plan.astDays[1].iCount = 2;
    const int32_t entries[2][5] = {{8, 0, 12, 30, 1}, {22, 0, 24, 0, 2}};
    // Copies two rows of five 32-bit numbers as one block, which relies on aiEntries having the
    // same row width.
    std::memcpy(plan.astDays[1].aiEntries, entries, sizeof entries);
    return plan;
}

// Accepted calls are paired with near misses, so that a refusal can be put down to one changed
// value, such as disk 32 against 33 or pre-record 10 against 4.
TEST(IpcStorageSettings, GoldenRequestsOnEveryRoute) {
    const Case cases[] = {
        Case{"SD loop for a camera",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first two numbers choose the section. Here 1, 0 addresses "sd_manage"; in
                 // the two rows that follow, 1, 1 and 0, 0 both go to "harddisk_manage".
                 return c.client->SetStorageLoop(1, 0, 1, &c.queue, r);
             },
             15000, R"({"method":"set","sd_manage":{"sd":{"loop":"on"}}})"}
            .sends("sd ( loop )"),
        Case{"disk loop when overridden",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetStorageLoop(1, 1, 1, &c.queue, r);
             },
             15000, R"({"method":"set","harddisk_manage":{"harddisk":{"loop":"on"}}})"}
            .sends("harddisk ( loop )"),
        Case{"disk loop of a non-card device",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetStorageLoop(0, 0, 0, &c.queue, r);
             },
             15000, R"({"method":"set","harddisk_manage":{"harddisk":{"loop":"off"}}})"}
            .sends("harddisk ( loop )"),
        Case{
            "disk config",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The values follow the order loop, sleep, timing_detect, so 1, 0, 1 becomes on,
                // off, on.
                return c.client->SetHardDiskConfig(1, 0, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","harddisk_manage":{"harddisk":{"loop":"on","sleep":"off","timing_detect":"on"}}})"}
            .sends("harddisk ( loop sleep timing_detect )"),
        Case{"disk property only",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const int32_t disk = 3;
                 // An empty group is left out of both the JSON and the descriptor instead of being
                 // sent as an empty text.
                 return c.client->SetHardDiskPropertyAndGroup(&disk, "record", "", &c.queue, r);
             },
             15000, R"({"method":"set","harddisk_manage":{"harddisk_3":{"property":"record"}}})"}
            .sends("harddisk_3 (  property  ) "),
        Case{
            "disk property and group",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The disk number becomes part of the section name. 32 is still accepted and 33 is
                // not, and the count starts at 1, so 0 is refused as well.
                const int32_t disk = 32;
                return c.client->SetHardDiskPropertyAndGroup(&disk, "record", "g2", &c.queue, r);
            },
            15000,
            R"({"method":"set","harddisk_manage":{"harddisk_32":{"property":"record","group":"g2"}}})"}
            .sends("harddisk_32 (  property  group  ) "),
        {"disk number 0",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int32_t disk = 0;
             return c.client->SetHardDiskPropertyAndGroup(&disk, "record", "", &c.queue, r);
         },
         15000, nullptr},
        {"disk number 33 is no section",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int32_t disk = 33;
             return c.client->SetHardDiskPropertyAndGroup(&disk, "record", "", &c.queue, r);
         },
         15000, nullptr},
        Case{"release USB disk",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A "do" request, unlike the "set" requests around it; the numeric id travels as
                 // the text "4".
                 return c.client->RemoveUsbDiskFromRecording(4, &c.queue, r);
             },
             15000, R"({"method":"do","harddisk_manage":{"stg_rm_ud4rec":{"ud_id":"4"}}})"}
            .sends("stg_rm_ud4rec ( ud_id )"),
        Case{"record control by channel number",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Record control takes channel numbers as they are, so 1 names "chn1_record". The
                 // plan setters below take indexes from 0, where 0 names "chn1_channel"; mixing
                 // the two up would address the neighbouring channel.
                 const uint32_t channels[] = {1};
                 return c.client->SetRecordControl(channels, 1, &c.queue, r, 1);
             },
             5000, R"({"method":"set","record_control":{"chn1_record":{"mode":"auto"}}})",
             // A channel addressed directly names its own section, and the value follows it.
             R"({"method":"set","record_control":{"chn3_record":{"mode":"auto"}}})"}
            .sends("chn1_record "),
        {"record control of no channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The array does hold a channel, so the refusal comes from the count of 0.
             const uint32_t channels[] = {1};
             return c.client->SetRecordControl(channels, 0, &c.queue, r, 1);
         },
         5000, nullptr},
        Case{
            "record plan with an empty day",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // A day without entries is not omitted: it is sent as the single entry
                // "0000-0000:0", so the request names all seven days.
                const KXWRecordPlan_s plans[] = {planOf(1)};
                const int32_t indexes[] = {0};
                return c.client->SetRecordPlan(plans, indexes, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","record_plan":{"chn1_channel":{"sunday":["0000-0000:0"],"monday":["0800-1230:1","2200-2400:2"],"tuesday":["0000-0000:0"],"wednesday":["0000-0000:0"],"thursday":["0000-0000:0"],"friday":["0000-0000:0"],"saturday":["0000-0000:0"],"enabled":"on"}}})",
            R"({"method":"set","record_plan":{"chn3_channel":{"sunday":["0000-0000:0"],"monday":["0800-1230:1","2200-2400:2"],"tuesday":["0000-0000:0"],"wednesday":["0000-0000:0"],"thursday":["0000-0000:0"],"friday":["0000-0000:0"],"saturday":["0000-0000:0"],"enabled":"on"}}})"}
            .sends("chn1_channel ( sunday monday tuesday wednesday thursday friday saturday "
                   "enabled ) "),
        {"record plan of seven channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWRecordPlan_s p = planOf(1);
             // The same plan that is accepted for one channel is repeated seven times with valid
             // arrays, which leaves the number of channels as the reason for the refusal.
             const KXWRecordPlan_s plans[] = {p, p, p, p, p, p, p};
             const int32_t indexes[] = {0, 1, 2, 3, 4, 5, 6};
             return c.client->SetRecordPlan(plans, indexes, 7, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "all-day plan",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // An entry is a channel index and a keep flag. With the flag at 0 the seven days
                // are overwritten with "0000-2400:1"; the next row sets it to 1, and then the
                // request holds nothing but "enabled", leaving the days alone.
                const KXWRecordPlanAllDayEntry_s entries[] = {{0, 0}};
                return c.client->SetRecordPlanAllDay(entries, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","record_plan":{"chn1_channel":{"sunday":["0000-2400:1"],"monday":["0000-2400:1"],"tuesday":["0000-2400:1"],"wednesday":["0000-2400:1"],"thursday":["0000-2400:1"],"friday":["0000-2400:1"],"saturday":["0000-2400:1"],"enabled":"on"}}})",
            R"({"method":"set","record_plan":{"chn3_channel":{"sunday":["0000-2400:1"],"monday":["0000-2400:1"],"tuesday":["0000-2400:1"],"wednesday":["0000-2400:1"],"thursday":["0000-2400:1"],"friday":["0000-2400:1"],"saturday":["0000-2400:1"],"enabled":"on"}}})"}
            .sends("chn1_channel "),
        Case{"all-day plan of a kept channel",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWRecordPlanAllDayEntry_s entries[] = {{1, 1}};
                 return c.client->SetRecordPlanAllDay(entries, 1, &c.queue, r);
             },
             15000, R"({"method":"set","record_plan":{"chn2_channel":{"enabled":"on"}}})",
             R"({"method":"set","record_plan":{"chn3_channel":{"enabled":"on"}}})"}
            .sends("chn2_channel "),
        Case{
            "plan advance",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The first value is pre_record and the second delay_record. On a directly
                // addressed channel the section gains a prefix and becomes "chn3_plan_advance".
                const int32_t values[] = {10, 60};
                return c.client->SetPlanAdvance(values, &c.queue, r);
            },
            5000,
            R"({"method":"set","plan_advance":{"plan_advance":{"pre_record":"10","delay_record":"60"}}})",
            R"({"method":"set","plan_advance":{"chn3_plan_advance":{"pre_record":"10","delay_record":"60"}}})"}
            .sends("plan_advance ( pre_record delay_record )"),
        {"plan advance with pre-record 4",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The delay of 60 is the one accepted above, so the 4 alone causes the error.
             const int32_t values[] = {4, 60};
             return c.client->SetPlanAdvance(values, &c.queue, r);
         },
         // The schema's code for a value under its minimum.
         5000, nullptr, nullptr, nullptr, -2},
    };
    // The number of rows is taken from the array itself, so a new row runs without another change.
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
