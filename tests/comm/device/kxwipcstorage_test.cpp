/*
 * Checks the requests for formatting, disk and card information, and recording settings against
 * fixed JSON texts. The table in the first test gives each call a lambda, the expected body and a
 * descriptor string, and ipcgolden::run goes through the rows. The second test makes two calls
 * directly, because it looks at the id left in the client's queue and at the content inside a
 * forwarded request.
 */
#include <gtest/gtest.h>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// Rows with a nullptr text are calls that must be turned down: a missing disk name, a channel
// count of zero, a null channel list. The formatting calls, the format status and the USB disk
// query use method "do", while the other reads use "get".
TEST(IpcStorageRequests, GoldenRequestsOnEveryRoute) {
    const Case cases[] = {
        Case{"format hard disk",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatHd("sda1", &c.queue, r); },
             15000, R"({"method":"do","harddisk_manage":{"format_hd":"sda1"}})"}
            .sends("format_hd"),
        {"format without a disk name",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatHd(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"format SD card",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatSd("mmc0", &c.queue, r); },
             15000, R"({"method":"do","sd_manage":{"format_sd":{"disk_name":"mmc0"}}})"}
            .sends("format_sd ( disk_name )"),
        Case{"format USB disk",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatUsbDisk(2, &c.queue, r); },
             15000, R"({"method":"do","harddisk_manage":{"stg_format_usb_disk":{"ud_id":"2"}}})"}
            .sends("stg_format_usb_disk (ud_id)"),
        Case{"format status",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetFormatStatus("sda1", &c.queue, r);
             },
             15000,
             R"({"method":"do","harddisk_manage":{"get_format_status":{"disk_name":"sda1"}}})"}
            .sends("get_format_status"),
        Case{"hard disk config",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetHardDiskConfig(&c.queue, r); },
             15000, R"({"method":"get","harddisk_manage":{"name":["harddisk"]}})"}
            .sends("harddisk"),
        Case{"hard disk info",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetHardDiskInfo(&c.queue, r); },
             5000,
             R"({"method":"get","harddisk_manage":{"table":["hd_info"],"name":["harddisk"]}})"}
            .sends("hd_info harddisk"),
        Case{"SD info",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdInfo(&c.queue, r); }, 5000,
             R"({"method":"get","sd_manage":{"table":["sd_info"],"name":["sd"]}})"}
            .sends("sd_info sd"),
        Case{"SD config",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdConfig(&c.queue, r); },
             15000, R"({"method":"get","sd_manage":{"name":["sd"]}})"}
            .sends("sd"),
        Case{"SD lifetime",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdLifetimeInfo(&c.queue, r); },
             5000, R"({"method":"get","harddisk_manage":{"table":["sd_lifetime_info"]}})"}
            .sends("sd_lifetime_info"),
        Case{"USB disk info",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetUsbDiskInfo(&c.queue, r); },
             15000, R"({"method":"do","harddisk_manage":{"stg_get_usb_disk_info":"null"}})"}
            .sends("stg_get_usb_disk_info"),
        Case{"storage capability",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetStorageCapability(&c.queue, r);
             },
             5000, R"({"method":"get","storage_capability":{"name":["capability"]}})"}
            .sends("capability"),
        Case{
            "record control",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Index 0 gives chn1_ and 2 gives chn3_, while -1 falls back to the first channel.
                // The resulting repeat of chn1_record is kept, so three indexes always yield three
                // names in this request.
                const int indexes[] = {0, 2, -1};
                return c.client->GetRecordControl(indexes, 3, &c.queue, r);
            },
            15000,
            R"({"method":"get","record_control":{"name":["chn1_record","chn3_record","chn1_record"]}})",
            // The direct route renames every per-channel section for its own channel.
            R"({"method":"get","record_control":{"name":["chn3_record","chn3_record","chn3_record"]}})"}
            .sends("chn1_record chn3_record chn1_record "),
        {"record control of no channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The array is valid and the count alone is 0, which separates this refusal from the
             // null pointer case in the record plan row.
             const int indexes[] = {0};
             return c.client->GetRecordControl(indexes, 0, &c.queue, r);
         },
         15000, nullptr},
        Case{"record plan",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Not just -1 but a lower index such as -5 maps to channel 1 as well.
                 const int indexes[] = {-5};
                 return c.client->GetRecordPlan(indexes, 1, &c.queue, r);
             },
             15000, R"({"method":"get","record_plan":{"name":["chn1_channel"]}})",
             R"({"method":"get","record_plan":{"name":["chn3_channel"]}})"}
            .sends("chn1_channel "),
        {"record plan without channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The count of 2 is plausible, so the null pointer itself must be caught before it is
             // read.
             return c.client->GetRecordPlan(nullptr, 2, &c.queue, r);
         },
         15000, nullptr},
    };
    // The row count comes from the array, so a new row needs no other change.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcStorageRequests, HardDiskInfoTakesNoOwnIdAndTheUsbFormatKeepsItsDescriptor) {
    // The USB format's descriptor has no blanks inside its parentheses; the lexer splits them.
    IpcClient ipc;
    const int id = ipc.client->GetHardDiskInfo(&ipc.queue, ipctest::channelRoute(-1, 0));
    ASSERT_GE(id, 0);
    // The single id waiting in the queue must be the one the caller was given; a differing id
    // would leave the caller waiting for a result that never carries its number.
    EXPECT_EQ(IpcClient::onlyQueuedId(ipc.client->GetComm()), id);
    // A second client keeps this request apart from the one still queued in the first.
    IpcClient format;
    // On this route the request travels inside a wrapper, so the comparison below picks out its
    // "content" member and leaves the rest of the wrapper aside.
    ASSERT_GE(format.client->FormatUsbDisk(7, &format.queue, ipctest::channelRoute(3, 1)), 0);
    EXPECT_TRUE(commtest::sameJson(
        ipctest::member(format.sent(), {"content"}),
        R"({"method":"do","harddisk_manage":{"stg_format_usb_disk":{"ud_id":"7"}}})"));
}

}  // namespace
