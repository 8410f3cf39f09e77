/*
 * Pins down the exact JSON requests that the client's read, WAN-setting and event calls put on the
 * wire. Two table tests list rows of a call, a timeout and the expected request, and pass them to
 * ipcgolden::run, which they share. A third test drives MarkReadList directly, because its input
 * is a raw memory block whose slot bounds matter. There, each accepted call gets a fresh
 * IpcClient, whose sent text is compared as JSON once the call has returned a non-negative value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

using R = KXWIPCRoute_s;

// Builds a row for the plain "get" shape, where one module is asked for one named section. The
// expected text is formed by joining adjacent string literals, so module and section must be
// literals, not variables; "system" and "sys" give {"method":"get","system":{"name":["sys"]}}. The
// call argument is pasted as a member name and must accept just a queue and a route. Reads that
// use "do", "table" or extra arguments need a row written out in full.
#define GET_CASE(name, call, timeout, module, section)                                 \
    Case{name, [](IpcClient& c, R r) { return c.client->call(&c.queue, r); }, timeout, \
         R"({"method":"get",")" module R"(":{"name":[")" section R"("]}})"}            \
        .sends(section)

// Covers logs, plug-ins, display, power and module specs. GetSimpleMode and GetSimpleModeQuick
// expect the same request, so only the timeout, 15000 against 5000, tells their rows apart.
TEST(IpcSystemReads, GoldenRequestsOnEveryRoute) {
    // Raw strings that span lines carry their newline and indentation into the expected text, so
    // break them only between JSON tokens, never inside a quoted value. The plan advance row holds
    // two requests because the section name depends on the route: plan_advance in one form,
    // chn3_plan_advance in the other. Reads without parameters that use "do" carry the string
    // "null" as their value, not a JSON null.
    const Case cases[] = {
        Case{"device log page",
             [](IpcClient& c, R r) {
                 // The first argument selects the request key: 0 gives read_logs, 1 gives
                 // read_logs_web, and 2 has no expected request. The times need 64-bit literals
                 // and lie 86400000 apart. Page 2, size 50 and type 1 all differ, so swapping any
                 // two of them would change the expected JSON, where the numbers appear as quoted
                 // strings.
                 return c.client->ReadLogs(0, 1700000000000LL, 1700086400000LL, 2, 50, 1, &c.queue,
                                           r);
             },
             20000,
             R"({"method":"do","system":{"read_logs":{"start_time":"1700000000000",
             "end_time":"1700086400000","page_num":"2","logs_per_page":"50","type":"1"}}})"}
            .sends("read_logs ( start_time end_time page_num logs_per_page type )"),
        Case{"web log page",
             [](IpcClient& c, R r) { return c.client->ReadLogs(1, 1, 2, 1, 20, 0, &c.queue, r); },
             20000,
             R"({"method":"do","system":{"read_logs_web":{"start_time":"1","end_time":"2",
             "page_num":"1","logs_per_page":"20","type":"0"}}})"}
            .sends("read_logs_web ( start_time end_time page_num logs_per_page type )"),
        {"log page of source 2",
         [](IpcClient& c, R r) { return c.client->ReadLogs(2, 1, 2, 1, 20, 0, &c.queue, r); },
         20000, nullptr},
        GET_CASE("system", GetSystemSys, 15000, "system", "sys"),
        Case{"user id", [](IpcClient& c, R r) { return c.client->GetUserId(&c.queue, r); }, 5000,
             R"({"method":"do","system":{"get_user_id":"null"}})"}
            .sends("null ( get_user_id )"),
        GET_CASE("reboot timer", GetTimingReboot, 15000, "timing_reboot", "reboot"),
        Case{"plan advance",
             [](IpcClient& c, R r) { return c.client->GetPlanAdvance(&c.queue, r); }, 5000,
             R"({"method":"get","plan_advance":{"name":["plan_advance"]}})",
             R"({"method":"get","plan_advance":{"name":["chn3_plan_advance"]}})"}
            .sends("plan_advance"),
        // A list section: asked as a table.
        Case{"playback scales",
             [](IpcClient& c, R r) { return c.client->GetPlaybackScaleCapability(&c.queue, r); },
             5000, R"({"method":"get","playback":{"table":["scale_capability"]}})"}
            .sends("scale_capability"),
        GET_CASE("plug-in download", GetPluginDownloadInfo, 15000, "cloud_status",
                 "plugin_download_info"),
        GET_CASE("plug-in updates", GetUpdatePlugins, 15000, "cloud_status", "update_plugins"),
        Case{"plug-ins (a list section)",
             [](IpcClient& c, R r) { return c.client->GetPlugins(&c.queue, r); }, 15000,
             R"({"method":"get","plugin_manager":{"table":["plugins"]}})"}
            .sends("plugins"),
        Case{"plug-in update info",
             [](IpcClient& c, R r) { return c.client->GetPluginsUpdateInfo(&c.queue, r); }, 15000,
             R"({"method":"do","plugin_manager":{"get_plugins_update_info":"null"}})"}
            .sends("get_plugins_update_info"),
        GET_CASE("polling", GetDisplayPolling, 15000, "display", "polling"),
        GET_CASE("screen", GetDisplayScreen, 15000, "display", "screen"),
        GET_CASE("screensaver", GetDisplayScreensaver, 15000, "display", "screensaver"),
        GET_CASE("smart wake", GetSmartAwake, 15000, "display", "smart_awake"),
        Case{
            "screen-saver pictures",
            [](IpcClient& c, R r) { return c.client->GetScreenSaverPicInfo(3, 4, &c.queue, r); },
            15000,
            R"({"method":"do","display":{"screen_saver_get_pic_info":{"pic_id":"3","count":"4"}}})"}
            .sends("screen_saver_get_pic_info ( pic_id count )"),
        GET_CASE("power supply time", GetPowerSupplyTime, 15000, "power_supply_time", "time"),
        Case{"PoE input", [](IpcClient& c, R r) { return c.client->GetPseInput(&c.queue, r); },
             15000, R"({"method":"do","power":{"get_pse_input":"null"}})"}
            .sends("null ( get_pse_input )"),
        Case{"PoE output", [](IpcClient& c, R r) { return c.client->GetPseOutput(&c.queue, r); },
             15000, R"({"method":"do","power":{"get_pse_output":"null"}})"}
            .sends("null ( get_pse_output )"),
        GET_CASE("simple mode", GetSimpleMode, 15000, "simple_mode", "simple_mode"),
        GET_CASE("simple mode, quick", GetSimpleModeQuick, 5000, "simple_mode", "simple_mode"),
        GET_CASE("module spec", GetFunctionModuleSpec, 5000, "function", "module_spec"),
        GET_CASE("new module spec", GetNewModuleSpec, 5000, "function", "new_module_spec"),
    };
    // The count is taken from the array itself, so a new row is picked up without further edits.
    // This works only while cases is a real array in this scope, not a pointer.
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

// Covers WAN, wireless, weather, event, relay and firmware calls, including one that writes
// settings with "set" and the inputs it must reject.
TEST(IpcNetworkReads, GoldenRequestsOnEveryRoute) {
    // Several rows differ only in an argument that picks the section or module. GetWanProtocol
    // maps 0 to pppoe, 2 to dhcp and 7 to wan. GetWirelessHost(0, 1) asks for wlan_bs and
    // wlan_host_2g, while (1, 1) drops wlan_bs. The last flag of GetVurnInfo moves vurn_info from
    // vurn_config to cloud_config. The weather plan row expects "table" to be a bare string, not
    // an array.
    const Case cases[] = {
        GET_CASE("WAN status", GetWanStatus, 5000, "network", "wan_status"),
        Case{"connection type",
             [](IpcClient& c, R r) { return c.client->GetConnectionType(&c.queue, r); }, 15000,
             R"({"method":"do","network":{"get_connection_type":"null"}})"}
            .sends("null ( get_connection_type )"),
        Case{"protocol 0",
             [](IpcClient& c, R r) { return c.client->GetWanProtocol(0, &c.queue, r); }, 5000,
             R"({"method":"get","protocol":{"name":["pppoe"]}})"}
            .sends("pppoe"),
        Case{"protocol 2",
             [](IpcClient& c, R r) { return c.client->GetWanProtocol(2, &c.queue, r); }, 5000,
             R"({"method":"get","protocol":{"name":["dhcp"]}})"}
            .sends("dhcp"),
        Case{"protocol 7",
             [](IpcClient& c, R r) { return c.client->GetWanProtocol(7, &c.queue, r); }, 5000,
             R"({"method":"get","protocol":{"name":["wan"]}})"}
            .sends("wan"),
        Case{"static WAN",
             [](IpcClient& c, R r) {
                 // Addresses are passed with the first octet in the highest byte: 0xC0A8010A is
                 // C0.A8.01.0A, or 192.168.1.10. The casts are there because these values exceed
                 // the positive int32_t range; 0x08080808 fits without one.
                 return c.client->ModifyWanStatic(
                     1, static_cast<int32_t>(0xC0A8010A), static_cast<int32_t>(0xFFFFFF00),
                     static_cast<int32_t>(0xC0A80101), 0x08080808, &c.queue, r);
             },
             15000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"static"},"static":{
             "ipaddr":"192.168.1.10","netmask":"255.255.255.0","gateway":"192.168.1.1",
             "pri_dns":"8.8.8.8"}}})"}
            .sends("wan ( wan_type ) static ( ipaddr netmask gateway pri_dns )"),
        {"static WAN, netmask with a hole",
         [](IpcClient& c, R r) {
             return c.client->ModifyWanStatic(
                 1, static_cast<int32_t>(0xC0A8010A), static_cast<int32_t>(0xFF00FF00),
                 static_cast<int32_t>(0xC0A80101), 0x08080808, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -2},
        {"static WAN, DNS 0.0.0.0",
         [](IpcClient& c, R r) {
             // Only the DNS value differs from the accepted row. Its code, -15, is distinct from
             // the netmask's -2, so callers can tell which field was refused.
             return c.client->ModifyWanStatic(1, static_cast<int32_t>(0xC0A8010A),
                                              static_cast<int32_t>(0xFFFFFF00),
                                              static_cast<int32_t>(0xC0A80101), 0, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -15},
        Case{"wireless host (0, 1)",
             [](IpcClient& c, R r) { return c.client->GetWirelessHost(0, 1, &c.queue, r); }, 5000,
             R"({"method":"get","wireless":{"name":["wlan_bs","wlan_host_2g"]}})"}
            .sends("wlan_bs wlan_host_2g"),
        Case{"wireless host (1, 1)",
             [](IpcClient& c, R r) { return c.client->GetWirelessHost(1, 1, &c.queue, r); }, 5000,
             R"({"method":"get","wireless":{"name":["wlan_host_2g"]}})"}
            .sends("wlan_host_2g"),
        GET_CASE("2.4 GHz host", GetWlanHost2g, 15000, "wireless", "wlan_host_2g"),
        GET_CASE("weather", GetWeatherForecast, 15000, "weather_forecast", "weather_forecast_info"),
        Case{"weather plans",
             [](IpcClient& c, R r) { return c.client->GetWeatherForecastPlan(&c.queue, r); }, 15000,
             R"({"method":"get","weather_forecast":{"table":"plan"}})"}
            .sends("table"),
        GET_CASE("weather capability", GetWeatherForecastCapability, 15000,
                 "weather_forecast_capability", "capability"),
        Case{"unread events",
             [](IpcClient& c, R r) { return c.client->GetUnreadEventCount("ev-9", &c.queue, r); },
             5000, R"({"method":"do","event_push":{"get_unread_event_cnt":{"event_id":"ev-9"}}})"}
            .sends("get_unread_event_cnt ( event_id )"),
        Case{"mark all read",
             [](IpcClient& c, R r) { return c.client->MarkReadAll("ev-1", "ev-9", &c.queue, r); },
             5000,
             R"({"method":"do","event_push":{"mark_read_all":{"start_event":"ev-1",
             "end_event":"ev-9"}}})"}
            .sends("mark_read_all ( start_event end_event )"),
        Case{"relay info, relay module",
             [](IpcClient& c, R r) { return c.client->GetVurnInfo(&c.queue, r, true); }, 5000,
             R"({"method":"get","vurn_config":{"name":["vurn_info"]}})"}
            .sends("vurn_info"),
        Case{"relay info, cloud module",
             [](IpcClient& c, R r) { return c.client->GetVurnInfo(&c.queue, r, false); }, 5000,
             R"({"method":"get","cloud_config":{"name":["vurn_info"]}})"}
            .sends("vurn_info"),
        Case{"relay status", [](IpcClient& c, R r) { return c.client->GetVurnStatus(&c.queue, r); },
             5000, R"({"method":"do","vurn_config":{"get_vurn_status":"null"}})"}
            .sends("get_vurn_status"),
        Case{"new firmware, empty URL",
             [](IpcClient& c, R r) { return c.client->NotifyNewFirmware("", &c.queue, r); }, 15000,
             R"({"method":"do","cloud_config":{"utility_notify_new_fw":{"type":"0","version":"",
             "release_date":"","download_url":"","release_log":"","release_log_url":"",
             "location":"0"}}})"}
            .sends("utility_notify_new_fw ( type version release_date download_url release_log "
                   "release_log_url location )"),
        Case{"new firmware",
             [](IpcClient& c, R r) {
                 // The URL is expected percent-encoded with lowercase hex: a colon becomes %3a and
                 // a slash %2f, while dots stay as they are. The remaining fields are fixed, with
                 // "0" for type and location and empty strings elsewhere.
                 return c.client->NotifyNewFirmware("http://fw.example/a.bin", &c.queue, r);
             },
             15000,
             R"({"method":"do","cloud_config":{"utility_notify_new_fw":{"type":"0","version":"",
             "release_date":"","download_url":"http%3a%2f%2ffw.example%2fa.bin","release_log":"",
             "release_log_url":"","location":"0"}}})"}
            .sends("utility_notify_new_fw ( type version release_date download_url release_log "
                   "release_log_url location )"),
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

// Ids come from consecutive 64-byte slots; a slot filled to its end has no NUL and is still
// read within its own 64 bytes.
TEST(IpcNetworkReads, MarkReadListReadsEachSlotWithinItsBound) {
    // Three slots start at offsets 0, 64 and 128. The zero fill terminates the short ids written
    // into the first and last.
    std::vector<char> block(3 * 64, '\0');
    std::strcpy(&block[0], "ev-a");
    // Fills bytes 64 to 127 completely, so the next byte is already the "e" of "ev-c". A read that
    // looked only for a NUL would run on and return 68 characters instead of 64.
    std::memset(&block[64], 'x', 64);  // 64 characters, no NUL
    std::strcpy(&block[128], "ev-c");
    IpcClient ipc;
    // A fatal assertion, so the sent text is not examined after a refused call.
    ASSERT_GE(ipc.client->MarkReadList(block.data(), 3, &ipc.queue, ipctest::channelRoute(-1, 0)),
              0);
    EXPECT_TRUE(commtest::sameJson(
        ipc.sent(), R"({"method":"do","event_push":{"mark_read_list":{"event_id":["ev-a",")" +
                        std::string(64, 'x') + R"(","ev-c"]}}})"))
        << ipc.sent();

    // A new client keeps the earlier request out of this check. A count of 0 is accepted and still
    // sends a request, with an empty event_id array.
    IpcClient none;
    ASSERT_GE(none.client->MarkReadList(block.data(), 0, &none.queue, ipctest::channelRoute(-1, 0)),
              0);
    EXPECT_TRUE(commtest::sameJson(
        none.sent(), R"({"method":"do","event_push":{"mark_read_list":{"event_id":[]}}})"))
        << none.sent();

    // One client takes both bad calls, a null block with count 1 and a valid block with count -1,
    // so a single queue check at the end covers them.
    IpcClient refused;
    EXPECT_EQ(
        refused.client->MarkReadList(nullptr, 1, &refused.queue, ipctest::channelRoute(-1, 0)), -1);
    EXPECT_EQ(refused.client->MarkReadList(block.data(), -1, &refused.queue,
                                           ipctest::channelRoute(-1, 0)),
              -1);
    // The -1 results alone would not show that nothing was sent; an empty queue confirms that both
    // calls were refused before a request was queued.
    EXPECT_EQ(IpcClient::queued(refused.client->GetComm()), 0);
}

}  // namespace
