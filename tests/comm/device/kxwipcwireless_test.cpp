/*
 * Checks the wireless bridge requests, which are wrapped in a forward to the "cpe", and one status
 * request that is not. runCpe sends each case over four routes with a fresh client, finds the
 * queued request on the device's context or the relay's, unwraps it and compares its content.
 * Separate tests cover a refused SSID followed by a good one, and the WAN and system status, which
 * goes through the ordinary golden runner.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;
using ipctest::member;

using R = KXWIPCRoute_s;
using Builder = std::function<int(IpcClient&, R)>;

// One bridge call with a single expected content, since the route must not change what the bridge
// receives.
struct CpeCase {
    const char* name;
    Builder call;
    // The request the bridge receives as the forward's "content"; null: refused (-1), nothing
    // queued anywhere.
    const char* content;
};

// Every route reaches the bridge the same way: a "forward" to the "cpe" without a channel, on
// the device's own context or inside the relay's passthrough.
void runCpe(const CpeCase* cases, size_t count) {
    // The routes differ in channel, in going through a recorder and, for the last, in using the
    // relay. Only the last has iPassthroughMode 1, which decides below where the request is looked
    // for.
    const struct {
        const char* name;
        R route;
    } routes[] = {{"camera", ipctest::channelRoute(-1, 0)},
                  {"channel 3 direct", ipctest::channelRoute(3, 0)},
                  {"channel 3 via recorder", ipctest::channelRoute(3, 1)},
                  {"passthrough", ipctest::channelRoute(-1, 0, 1)}};
    for (size_t i = 0; i < count; ++i) {
        const CpeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        for (const auto& r : routes) {
            SCOPED_TRACE(r.name);
            // A new client for every route keeps the queues separate, so the checks for no entry
            // or exactly one entry see this call alone.
            IpcClient ipc;
            ipc.client->SetDeviceID("dev-7");
            const int id = c.call(ipc, r.route);
            KXWCOMMUNICATION* device = ipc.client->GetComm();
            // A refusal must leave both queues empty, whichever route was asked for. The loop then
            // goes on with the next route, as there is no text to compare.
            if (c.content == nullptr) {
                EXPECT_EQ(id, -1);
                EXPECT_EQ(IpcClient::queued(device), 0);
                EXPECT_EQ(IpcClient::queued(ipc.forward.get()), 0);
                continue;
            }
            // A failed ASSERT returns from runCpe, so the remaining routes and cases are not run;
            // the EXPECT checks let them continue.
            ASSERT_GE(id, 0);
            std::string forward;
            // On the relay route the device's own queue stays empty and the single entry is a
            // wrapper on the relay's context. The forward sits inside it at params, param.
            if (r.route.iPassthroughMode == 1) {
                EXPECT_EQ(IpcClient::queued(device), 0);
                const int wrapper = IpcClient::onlyQueuedId(ipc.forward.get());
                ASSERT_GE(wrapper, 0);
                forward = member(IpcClient::build(ipc.forward.get(), wrapper), {"params", "param"});
            } else {
                // On the other three routes the forward is queued directly on the device's
                // context. The 15000 timeout is checked only here.
                const int queuedId = IpcClient::onlyQueuedId(device);
                ASSERT_GE(queuedId, 0);
                EXPECT_EQ(IpcClient::method(device, queuedId)->iTimeout, 15000);
                forward = IpcClient::build(device, queuedId);
            }
            EXPECT_EQ(member(forward, {"method"}), "\"forward\"") << forward;
            EXPECT_EQ(member(forward, {"destination"}), "\"cpe\"") << forward;
            // The channel must be missing even on the two channel 3 routes, because the bridge is
            // addressed by destination alone.
            EXPECT_EQ(member(forward, {"channel"}), "") << forward;
            // The content is compared as JSON, and the whole forward is printed on a mismatch.
            EXPECT_TRUE(commtest::sameJson(member(forward, {"content"}), c.content)) << forward;
        }
    }
}

// Builds settings with only SSID and key filled in and everything else zero. The copies are
// unchecked, so both strings must fit their fields with the terminator.
KXWWlanWdsSettings_s wds(const char* ssid, const char* key) {
    KXWWlanWdsSettings_s s{};
    std::strcpy(s.ssid, ssid);
    std::strcpy(s.key, key);
    return s;
}

// The two flags choose 2.4 GHz and 5 GHz, in that order, and each adds its own _2g or _5g name.
// With neither set the calls differ: most are refused, but the motor search and the distance go
// out with an empty wireless object, and the WDS status still asks for the LAN.
TEST(IpcWirelessRequests, BandChoiceForwardedToTheBridge) {
    const CpeCase cases[] = {
        {"search result, both bands",
         [](IpcClient& c, R r) { return c.client->GetMotorSearchResult(1, 1, &c.queue, r); },
         R"({"method":"get","wireless":{"name":["motor_search_result_2g","motor_search_result_5g"]}})"},
        {"search result, 5 GHz",
         [](IpcClient& c, R r) { return c.client->GetMotorSearchResult(0, 1, &c.queue, r); },
         R"({"method":"get","wireless":{"name":["motor_search_result_5g"]}})"},
        {"search result, no band",
         [](IpcClient& c, R r) { return c.client->GetMotorSearchResult(0, 0, &c.queue, r); },
         nullptr},
        {"fresh scan list, 2.4 GHz",
         [](IpcClient& c, R r) { return c.client->GetWlanFreshScanList(1, 0, &c.queue, r); },
         R"({"method":"get","wireless":{"table":["wlan_fresh_scanlist_2g"]}})"},
        {"fresh scan list, no band",
         [](IpcClient& c, R r) { return c.client->GetWlanFreshScanList(0, 0, &c.queue, r); },
         nullptr},
        {"start scan, both",
         [](IpcClient& c, R r) { return c.client->StartWlanMotorScan(1, 1, &c.queue, r); },
         R"({"method":"do","wireless":{"wlan_motor_start_scan_2g":{},"wlan_motor_start_scan_5g":{}}})"},
        {"start scan, no band",
         [](IpcClient& c, R r) { return c.client->StartWlanMotorScan(0, 0, &c.queue, r); },
         nullptr},
        {"scan results, 5 GHz",
         [](IpcClient& c, R r) { return c.client->GetWlanMotorScan(0, 1, &c.queue, r); },
         R"({"method":"get","wireless":{"table":["wlan_motor_scan_5g"]}})"},
        {"scan results, no band",
         [](IpcClient& c, R r) { return c.client->GetWlanMotorScan(0, 0, &c.queue, r); }, nullptr},
        {"motor search, both",
         [](IpcClient& c, R r) { return c.client->WlanMotorSearch(1, 1, &c.queue, r); },
         R"({"method":"do","wireless":{"wlan_motor_search_2g":"null","wlan_motor_search_5g":"null"}})"},
        // No band checked: the search goes out naming no key.
        {"motor search, no band",
         [](IpcClient& c, R r) { return c.client->WlanMotorSearch(0, 0, &c.queue, r); },
         R"({"method":"do","wireless":{}})"},
        {"stop scan, 2.4 GHz",
         [](IpcClient& c, R r) { return c.client->StopWlanMotorScan(1, 0, &c.queue, r); },
         R"({"method":"do","wireless":{"wlan_motor_stop_scan_2g":"null"}})"},
        {"stop scan, no band",
         [](IpcClient& c, R r) { return c.client->StopWlanMotorScan(0, 0, &c.queue, r); }, nullptr},
        {"distance on both bands in one descriptor",
         [](IpcClient& c, R r) { return c.client->SetWlanWdsDistance(1, 27, 1, 1, &c.queue, r); },
         R"({"method":"set","wireless":{"wlan_wds_2g":{"auto_distance":"1","ack_number":"27"},
             "wlan_wds_5g":{"auto_distance":"1","ack_number":"27"}}})"},
        {"distance, 5 GHz",
         [](IpcClient& c, R r) { return c.client->SetWlanWdsDistance(0, 9, 0, 1, &c.queue, r); },
         R"({"method":"set","wireless":{"wlan_wds_5g":{"auto_distance":"0","ack_number":"9"}}})"},
        // No band checked: nothing is set and the descriptor is empty.
        {"distance, no band",
         [](IpcClient& c, R r) { return c.client->SetWlanWdsDistance(1, 9, 0, 0, &c.queue, r); },
         R"({"method":"set","wireless":{}})"},
        {"WDS status, both",
         [](IpcClient& c, R r) { return c.client->GetWlanWdsStatus(1, 1, &c.queue, r); },
         R"({"method":"get","wireless":{"name":["wlan_wds_2g","wlan_wds_2g_status","wlan_wds_5g",
             "wlan_wds_5g_status"]},"network":{"name":["lan"]}})"},
        {"WDS status, 5 GHz",
         [](IpcClient& c, R r) { return c.client->GetWlanWdsStatus(0, 1, &c.queue, r); },
         R"({"method":"get","wireless":{"name":["wlan_wds_5g","wlan_wds_5g_status"]},
             "network":{"name":["lan"]}})"},
        {"WDS status, no band: the LAN alone",
         [](IpcClient& c, R r) { return c.client->GetWlanWdsStatus(0, 0, &c.queue, r); },
         R"({"method":"get","network":{"name":["lan"]}})"},
        {"WDS 5 GHz with a key",
         [](IpcClient& c, R r) {
             // A key that is not empty switches encryption to "1" and is sent along. The second
             // argument, 1, selects the 5 GHz section.
             const KXWWlanWdsSettings_s s = wds("bridge-1", "k3y-secret");
             return c.client->SetWlanWds(&s, 1, &c.queue, r);
         },
         R"({"method":"set","wireless":{"wlan_wds_5g":{"key":"k3y-secret","ssid":"bridge-1",
             "encryption":"1","enable":"1","locktoap":"0","auto_distance":"1"}}})"},
        {"WDS 5 GHz open",
         [](IpcClient& c, R r) {
             // An empty key means an open link: encryption becomes "0" and the key entry is left
             // out, not sent empty.
             const KXWWlanWdsSettings_s s = wds("bridge-1", "");
             return c.client->SetWlanWds(&s, 1, &c.queue, r);
         },
         R"({"method":"set","wireless":{"wlan_wds_5g":{"ssid":"bridge-1","encryption":"0",
             "enable":"1","locktoap":"0","auto_distance":"1"}}})"},
        {"WDS 2.4 GHz: only the keys the section declares",
         [](IpcClient& c, R r) {
             // The argument 0 selects the 2.4 GHz section. The same kind of settings then produce
             // neither enable nor locktoap, while encryption still follows the key.
             const KXWWlanWdsSettings_s s = wds("bridge-2", "k2-secret");
             return c.client->SetWlanWds(&s, 0, &c.queue, r);
         },
         R"({"method":"set","wireless":{"wlan_wds_2g":{"key":"k2-secret","ssid":"bridge-2",
             "encryption":"1","auto_distance":"1"}}})"},
        {"WDS, null settings",
         [](IpcClient& c, R r) { return c.client->SetWlanWds(nullptr, 1, &c.queue, r); }, nullptr},
    };
    runCpe(cases, sizeof cases / sizeof cases[0]);
}

TEST(IpcWirelessRequests, RefusedValuesQueueNothing) {
    IpcClient ipc;
    // An SSID beyond the section's 64 characters.
    const KXWWlanWdsSettings_s s = wds(std::string(65, 's').c_str(), "k");
    // Any negative result counts as a refusal; the exact number is not fixed here.
    EXPECT_LT(ipc.client->SetWlanWds(&s, 1, &ipc.queue, ipctest::channelRoute(-1, 0)), 0);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    // Nothing of the refused request rides on the next one.
    const KXWWlanWdsSettings_s ok = wds("bridge", "");
    // The same client is used on purpose, since values left over from the refused call could only
    // show up in its next request.
    ASSERT_GE(ipc.client->SetWlanWds(&ok, 1, &ipc.queue, ipctest::channelRoute(-1, 0)), 0);
    const std::string text = ipc.sent();
    // Two lookups are needed: the outer one takes the content out of the forward, the inner one
    // finds the SSID within it.
    EXPECT_EQ(member(member(text, {"content"}), {"wireless", "wlan_wds_5g", "ssid"}), "\"bridge\"")
        << text;
}

// This request uses the ordinary runner because it is addressed to the device itself: the expected
// text has the network and system sections at the top level, with no forward around them.
TEST(IpcWirelessRequests, WanAndSystemStatusIsNotForwarded) {
    const Case cases[] = {
        Case{"WAN and system status",
             [](IpcClient& c, R r) { return c.client->GetWanAndSystemStatus(&c.queue, r); }, 15000,
             R"({"method":"get","network":{"name":["wan_status"]},"system":{"name":["sys"]}})"}
            .sends("[network wan_status [system  sys "),
    };
    // The count is written out, so it has to grow with the table or added rows would not run.
    ipcgolden::run(cases, 1);
}

}  // namespace
