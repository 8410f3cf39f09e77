/*
 * Checks how device records from two kinds of probe, layer-2 advertisements and WS-Discovery
 * matches, are merged into one table that the caller owns. Helper functions build a zeroed table
 * and fake probe contexts, so no network is touched. The tests pass table and running count to
 * CopyL2Result first and then to CopyOnvifResult, because the second call has to recognise MACs
 * stored by the first and go on from its count. The last test calls the text helpers for
 * addresses, endpoint MACs and service URLs directly.
 */
#include "core/discovery/ipcdiscoverapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "support/log_capture.h"
#include "util/base/kxwmessagetext.h"

namespace {

// A caller's table: 256 zeroed records, each with state -1.
std::vector<DiscoverResult> emptyTable() {
    std::vector<DiscoverResult> table(DISCOVER_RESULT_SLOTS);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    for (DiscoverResult& r : table) {
        // The state has to be set after the memset, which would wipe it. The tests rely on -1
        // surviving in the record after the last one filled to show that nothing was written
        // there.
        r.iState = -1;
    }
    return table;
}

// The texts are copied without a length check, so a caller must pass ones that fit their fields.
// Fields that have no parameter stay zero from the memset.
advertisement_info advert(const char* mac, const char* ip, int kind, int port = 8080,
                          const char* info = "IPC-1") {
    advertisement_info a;
    std::memset(&a, 0, sizeof(a));
    std::strcpy(a.szMac, mac);
    std::strcpy(a.szIp, ip);
    std::strcpy(a.szDevInfo, info);
    a.iDevKind = kind;
    a.iHttpPort = port;
    return a;
}

// A layer-2 context owning a malloc'ed array, as a probe hands it over.
ipcd_probe_context l2Context(const std::vector<advertisement_info>& adverts, int result = 0) {
    ipcd_probe_context context{};
    context.result = result;
    context.list.count = static_cast<int32_t>(adverts.size());
    // CopyL2Result releases this array and sets the pointer to null, so a test must not free it
    // again. The extra element keeps the allocation size above zero when the list is empty.
    context.list.infos = static_cast<advertisement_info*>(
        std::malloc(sizeof(advertisement_info) * (adverts.size() + 1)));
    for (size_t i = 0; i < adverts.size(); ++i) {
        context.list.infos[i] = adverts[i];
    }
    return context;
}

// The tail is expected to end in the MAC's 12 hex digits without separators, and the address text
// may hold several URLs split by spaces. As with advert, both must fit their fields.
onvif_probe_result match(const char* tail, const char* xaddrs, int kind) {
    onvif_probe_result m{};
    std::strcpy(m.szEndpointTail, tail);
    std::strcpy(m.szXAddrs, xaddrs);
    m.iKind = kind;
    return m;
}

class DiscoverMergeTest : public ::testing::Test {
protected:
    // The lookup is a process-wide setting, not part of the fixture, so it is installed for each
    // test and cleared afterwards; otherwise it would stay in force for tests that do not use this
    // fixture.
    void SetUp() override { KXWSetMessageTextLookup(&ZorvaGetMessageText); }
    void TearDown() override { KXWSetMessageTextLookup(nullptr); }
};

TEST_F(DiscoverMergeTest, LayerTwoKindsRepeatsAndPorts) {
    // Kinds 5, 6, 13, 23, 24 give types 0, 1, 2, 3, 4 with the device information as text;
    // 15 and 16 are not taken; a repeated MAC (any case or separator) adds nothing; port 0
    // becomes 80; a failed probe adds nothing and still frees its array.
    auto table = emptyTable();
    int count = 0;
    auto context = l2Context(
        {advert("00:11:22:33:44:01", "192.0.2.1", 5),
         advert("00:11:22:33:44:02", "192.0.2.2", 6, 0),
         advert("00:11:22:33:44:03", "192.0.2.3", 15), advert("00:11:22:33:44:04", "192.0.2.4", 16),
         advert("00:11:22:33:44:05", "192.0.2.5", 13, 80, "DVR-13"),
         advert("00-11-22-33-44-01", "192.0.2.99", 5), advert("00:11:22:33:44:07", "192.0.2.7", 23),
         advert("00:11:22:33:44:08", "192.0.2.8", 24)});
    ASSERT_EQ(IPCDiscoverAPI::CopyL2Result(&context, table.data(), &count), 0);
    EXPECT_EQ(context.list.infos, nullptr);
    ASSERT_EQ(count, 5);
    struct Want {
        const char* ip;
        const char* mac;
        int type;
        int port;
        const char* text;
    };
    const Want want[] = {{"192.0.2.1", "00-11-22-33-44-01", 0, 8080, "IPC-1"},
                         {"192.0.2.2", "00-11-22-33-44-02", 1, 80, "IPC-1"},
                         {"192.0.2.5", "00-11-22-33-44-05", 2, 80, "DVR-13"},
                         {"192.0.2.7", "00-11-22-33-44-07", 3, 8080, "IPC-1"},
                         {"192.0.2.8", "00-11-22-33-44-08", 4, 8080, "IPC-1"}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i].iState, 1) << i;
        EXPECT_STREQ(table[i].szIP, want[i].ip) << i;
        EXPECT_STREQ(table[i].szMac, want[i].mac) << i;
        EXPECT_EQ(table[i].iDeviceType, want[i].type) << i;
        EXPECT_EQ(table[i].iPort, want[i].port) << i;
        EXPECT_STREQ(table[i].szTypeText, want[i].text) << i;
        // Character 16 is the last digit of the MAC text, so "00-11-22-33-44-05" gives
        // 0x001122334400 + 5. This works only while the last byte of each wanted MAC is below 10.
        EXPECT_EQ(table[i].llMac, 0x001122334400ull + (want[i].mac[16] - '0')) << i;
    }
    EXPECT_EQ(table[5].iState, -1);

    // The MAC is new to the table, so an unchanged count can only come from the failed result and
    // not from the check for repeats.
    auto failed = l2Context({advert("00:11:22:33:44:09", "192.0.2.9", 5)}, -1);
    EXPECT_EQ(IPCDiscoverAPI::CopyL2Result(&failed, table.data(), &count), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(failed.list.infos, nullptr);
}

TEST_F(DiscoverMergeTest, WsDiscoveryMergeAndTexts) {
    // A device already found by layer 2 keeps its record and gains the service addresses; a
    // WS-only device gets its host from XAddrs, port 80 whatever the URL says, and type and
    // text by kind; kinds 6, 7, 8 give type -1, no text and the log line; a tail under 12
    // characters or XAddrs without "//" add nothing and are logged.
    auto table = emptyTable();
    int count = 0;
    // This is the same MAC as the first match below, written there as 001122334455, so the two
    // probes must meet in record 0.
    auto l2 = l2Context({advert("00:11:22:33:44:55", "192.0.2.7", 5)});
    ASSERT_EQ(IPCDiscoverAPI::CopyL2Result(&l2, table.data(), &count), 0);
    std::vector<onvif_probe_result> matches = {
        match("001122334455", "http://192.0.2.7/onvif/device_service", 0),
        match("00aa00000001", "http://192.0.2.11:8080/onvif/device_service http://[fe80::1]/", 1),
        match("00aa00000002", "http://192.0.2.12/onvif", 2),
        match("00aa00000003", "http://192.0.2.13/onvif", 3),
        match("00aa00000004", "http://192.0.2.14/onvif", 4),
        match("00AA00000005", "http://192.0.2.15/onvif", 5),
        match("00aa00000006", "http://192.0.2.16/onvif", 6),
        match("00aa00000007", "http://192.0.2.17/onvif", 7),
        match("00aa00000008", "http://192.0.2.18/onvif", 8),
        match("short", "http://192.0.2.19/onvif", 0),
        match("00aa00000010", "192.0.2.20/onvif", 0),
        match("00aa00000001", "http://192.0.2.99/other", 1),
    };
    onvif_probe_context context{};
    context.count = static_cast<int32_t>(matches.size());
    // The context only borrows the vector's storage, unlike the layer-2 context, which owns its
    // array. The vector must outlive both calls to CopyOnvifResult.
    context.results = matches.data();
    std::strcpy(context.szDestination, "soap.udp://239.255.255.250:3702/");
    // The capture has to exist before the call, as the log lines checked further down are written
    // during it.
    testenv::LogCapture log;
    ASSERT_EQ(IPCDiscoverAPI::CopyOnvifResult(&context, table.data(), &count), 0);
    // Of the twelve matches one joins record 0, two are rejected and one repeats 00aa00000001. The
    // other eight are new, which makes 1 + 8 = 9.
    ASSERT_EQ(count, 9);
    EXPECT_STREQ(table[0].szIP, "192.0.2.7");
    // Port and type text stay as layer 2 set them, although a record made from a WS-Discovery
    // match alone would get port 80.
    EXPECT_EQ(table[0].iPort, 8080);
    EXPECT_STREQ(table[0].szTypeText, "IPC-1");
    EXPECT_STREQ(table[0].szServiceAddresses, "http://192.0.2.7/onvif/device_service");
    struct Want {
        const char* ip;
        const char* mac;
        int type;
        const char* text;
    };
    const Want want[] = {{"192.0.2.11", "00-AA-00-00-00-01", 1, "Quendra NVR"},
                         {"192.0.2.12", "00-AA-00-00-00-02", 0, "Talvane IPC"},
                         {"192.0.2.13", "00-AA-00-00-00-03", 1, "Talvane NVR"},
                         {"192.0.2.14", "00-AA-00-00-00-04", 3, "CAMERA DISPLAY"},
                         {"192.0.2.15", "00-AA-00-00-00-05", 4, "DOOR BELL CAMERA"},
                         {"192.0.2.16", "00-AA-00-00-00-06", -1, ""},
                         {"192.0.2.17", "00-AA-00-00-00-07", -1, ""},
                         {"192.0.2.18", "00-AA-00-00-00-08", -1, ""}};
    for (int i = 0; i < 8; ++i) {
        // Record 0 belongs to the layer-2 device, so the expected entries start at record 1.
        const DiscoverResult& r = table[i + 1];
        EXPECT_EQ(r.iState, 1) << i;
        EXPECT_STREQ(r.szIP, want[i].ip) << i;
        EXPECT_STREQ(r.szMac, want[i].mac) << i;
        EXPECT_EQ(r.iDeviceType, want[i].type) << i;
        EXPECT_STREQ(r.szTypeText, want[i].text) << i;
        EXPECT_EQ(r.iPort, 80) << i;
    }
    // The whole address list is kept, while the host was taken from its first URL. The last match
    // has the same MAC and a different URL, so this also shows that a repeat does not replace
    // addresses already stored.
    EXPECT_STREQ(table[1].szServiceAddresses,
                 "http://192.0.2.11:8080/onvif/device_service http://[fe80::1]/");
    EXPECT_EQ(table[9].iState, -1);
    const std::string text = log.text();
    size_t unknown = 0;
    // Each search starts one character after the previous hit, so every occurrence is counted
    // once. The three expected are those of kinds 6, 7 and 8.
    for (size_t at = text.find("IPCDiscoverAPI::  ERROR: UNKNOWN ONVIF DEV TYPE");
         at != std::string::npos;
         at = text.find("IPCDiscoverAPI::  ERROR: UNKNOWN ONVIF DEV TYPE", at + 1)) {
        ++unknown;
    }
    EXPECT_EQ(unknown, 3u);
    EXPECT_TRUE(log.contains("endpoint too short for a MAC: short"));
    EXPECT_TRUE(log.contains("no host in the service addresses: 192.0.2.20/onvif"));
    // A positive result counts as a failure too, not just a negative one.
    context.result = 1;
    EXPECT_EQ(IPCDiscoverAPI::CopyOnvifResult(&context, table.data(), &count), -1);
}

TEST_F(DiscoverMergeTest, TableHoldsAtMost256) {
    // With 256 records filled no probe adds more, and the running count stops at 256.
    auto table = emptyTable();
    int count = 0;
    std::vector<advertisement_info> adverts;
    // The loop spreads i over the last two bytes, so 255 becomes 00:FF and 256 becomes 01:00. All
    // 300 MACs differ, which leaves the table size as the only limit. The address is the same in
    // each, so records must be told apart by MAC and not by IP.
    for (int i = 0; i < 300; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "00:11:22:33:%02X:%02X", i >> 8, i & 255);
        adverts.push_back(advert(mac, "192.0.2.1", 5));
    }
    auto l2 = l2Context(adverts);
    ASSERT_EQ(IPCDiscoverAPI::CopyL2Result(&l2, table.data(), &count), 0);
    EXPECT_EQ(count, 256);
    // This MAC is not in the table, so only the lack of room can keep it out.
    std::vector<onvif_probe_result> matches = {match("00bb00000001", "http://192.0.2.2/", 0)};
    onvif_probe_context context{};
    context.count = 1;
    context.results = matches.data();
    ASSERT_EQ(IPCDiscoverAPI::CopyOnvifResult(&context, table.data(), &count), 0);
    EXPECT_EQ(count, 256);
    // The last slot holds advertisement 255, so records are filled in the order of the list and
    // the surplus is dropped from its end.
    EXPECT_STREQ(table[255].szMac, "00-11-22-33-00-FF");
}

TEST(DiscoverHelpers, TextHelpers) {
    // Usable addresses, the MAC of an endpoint tail and the host of a service address.
    const std::pair<const char*, int> usable[] = {{"192.0.2.1", 1}, {"0.0.0.0", 0}, {"0.0.0.1", 1},
                                                  {"abc", 0},       {"", 0},        {"1.2.3", 0}};
    for (const auto& [ip, want] : usable) {
        EXPECT_EQ(IPCDiscoverAPI::IsUsableAddress(ip), want) << ip;
    }
    EXPECT_EQ(IPCDiscoverAPI::IsUsableAddress(nullptr), 0);
    char mac[18];
    // Only the last 12 characters count, here 0a1b2c3d4e5f, and whatever precedes them is ignored.
    // The helper keeps the case of its input, whereas the MACs in the merged table are in upper
    // case.
    ASSERT_EQ(IPCDiscoverAPI::MacFromEndpoint("urn:uuid:3fa1fe68-b915-4053-a3e1-0a1b2c3d4e5f", mac),
              0);
    EXPECT_STREQ(mac, "0a-1b-2c-3d-4e-5f");
    // Eleven characters are one short of a MAC.
    EXPECT_EQ(IPCDiscoverAPI::MacFromEndpoint("0a1b2c3d4e5", mac), -1);
    char host[16];
    int port = 0;
    // The host ends at the colon, and the port in the URL is not used: 8899 is given and 80 comes
    // back.
    ASSERT_EQ(IPCDiscoverAPI::ParseXAddr("http://192.0.2.9:8899/onvif/device_service", host, &port),
              0);
    EXPECT_STREQ(host, "192.0.2.9");
    EXPECT_EQ(port, 80);
    // The host buffer holds 16 bytes, so a longer name is cut to 15 characters plus the
    // terminator, and the call still succeeds.
    ASSERT_EQ(IPCDiscoverAPI::ParseXAddr("http://a-very-long-host-name.example/", host, &port), 0);
    EXPECT_STREQ(host, "a-very-long-hos");
    EXPECT_EQ(IPCDiscoverAPI::ParseXAddr("192.0.2.9/onvif", host, &port), -1);
    EXPECT_EQ(IPCDiscoverAPI::ParseXAddr("no slash", host, &port), -1);
}

}  // namespace
