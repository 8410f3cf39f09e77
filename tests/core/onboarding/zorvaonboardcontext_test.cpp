#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/onboarding/zorvaonboardcontext.h"
#include "records/zorvautils.h"

namespace {

KXWOnboardWifiInfo network(const char* ssid, int rssi, uint8_t flag = 0) {
    KXWOnboardWifiInfo info{};
    std::snprintf(info.ssid, sizeof(info.ssid), "%s", ssid);
    info.rssi = rssi;
    info.flag = flag;
    return info;
}

std::string ssids(ZORVAONBOARDCONTEXT& context) {
    KXArrayList<KXWOnboardWifiInfo> copy;
    EXPECT_EQ(0, context.GetScanedWifiInfoList(&copy));
    std::string out;
    for (int32_t i = 0; i < copy.GetCount(); ++i) {
        out += std::string(out.empty() ? "" : ",") + copy.Get(i)->ssid;
    }
    return out;
}

// The record is the size the device's scan result fills.
static_assert(sizeof(KXWOnboardWifiInfo) == 688, "a scanned network is 688 bytes");

// Scanned codes: a device QR code ("KX1" and 23 characters) is kind 1, any 256-character text
// kind 2, anything else and null -1.
TEST(OnboardContextTest, CodeKinds) {
    const struct {
        std::string code;
        int kind;
    } cases[] = {
        {"KX1" + std::string(20, 'a'), 1},
        {"KX1" + std::string(21, 'a'), -1},
        {"KX1" + std::string(19, 'a'), -1},
        {std::string(256, 'z'), 2},
        {"KX1" + std::string(253, 'b'), 2},
        {std::string(255, 'z'), -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind, ZORVAONBOARDCONTEXT::GetCodeKind(c.code.c_str())) << c.code.size();
    }
    EXPECT_EQ(-1, ZORVAONBOARDCONTEXT::GetCodeKind(nullptr));
}

// The MAC of "KX1" + MAC + "000" is exactly that MAC text; a short code gives no bytes past it.
TEST(OnboardContextTest, MacFromQRCode) {
    char mac[32];
    std::memset(mac, 'x', sizeof(mac));
    ASSERT_EQ(0, ZORVAONBOARDCONTEXT::GetMacFromQRCode(mac, "KX1AA-BB-CC-DD-EE-FF000"));
    EXPECT_STREQ("AA-BB-CC-DD-EE-FF", mac);
    ASSERT_EQ(0, ZORVAONBOARDCONTEXT::GetMacFromQRCode(mac, "KX1AB"));
    EXPECT_STREQ("AB", mac);
    EXPECT_EQ(-1, ZORVAONBOARDCONTEXT::GetMacFromQRCode(mac, nullptr));
}

// Connect times round up to whole seconds; a negative one reports 1 and is stored.
TEST(OnboardContextTest, ConnectTimeout) {
    const struct {
        int32_t ms;
        int result;
        int seconds;
    } cases[] = {{1, 0, 1}, {1000, 0, 1}, {1001, 0, 2}, {0, 0, 0}, {-5000, 1, -4}};
    for (const auto& c : cases) {
        ZORVAONBOARDCONTEXT context;
        ZorvaOnboardingInfo_s info{c.ms, 1, 0x0011223344AAULL};
        EXPECT_EQ(c.result, context.SetOnboardingInfo(&info)) << c.ms;
        EXPECT_EQ(c.seconds, context.GetConnectTimeout()) << c.ms;
        int32_t stored = 0;
        EXPECT_EQ(0, context.GetConnectTime(&stored));
        EXPECT_EQ(c.ms, stored);
        char mac[ZORVA_MAC_TEXT_SIZE] = {};
        EXPECT_EQ(0, context.GetOnboardMac(mac));
        EXPECT_STREQ("00-11-22-33-44-AA", mac);
    }
}

// Scanned networks: flagged ones first, then by falling signal, whatever order they came in.
TEST(OnboardContextTest, ScannedNetworksOrder) {
    ZORVAONBOARDCONTEXT context;
    const KXWOnboardWifiInfo sent[] = {network("weak", -70), network("strong", -40),
                                       network("flagged", -90, 1), network("mid", -55)};
    context.Lock();
    ASSERT_EQ(0, context.SetScanedWifiInfoList(4, sent));
    context.Unlock();
    EXPECT_EQ("flagged,strong,mid,weak", ssids(context));
}

// Reset empties the list, the bind project and the device record, and keeps the connect status,
// the access server and the Wi-Fi credentials.
TEST(OnboardContextTest, ResetKeepsStatusAndServer) {
    ZORVAONBOARDCONTEXT context;
    const KXWOnboardWifiInfo sent[] = {network("a", -40)};
    ASSERT_EQ(0, context.SetScanedWifiInfoList(1, sent));
    context.SetBindProjectID("proj-9");
    context.SetConnectStatus(7);
    context.SetBindResult(-3);
    context.SetWifiCredentials("home", "secret");
    context.SetDeviceFromSearchRecord("AA-BB-CC-DD-EE-FF", "10.0.0.9", "KX1code");
    KXWZorvaServerList_s server{};
    server.iLocalServerPort = 7001;
    std::snprintf(server.szRemoteServerIp, sizeof(server.szRemoteServerIp), "1.2.3.4");
    ASSERT_EQ(0, context.SetAccessServer(&server, "10.0.0.1"));
    EXPECT_EQ(0, context.Reset());
    EXPECT_EQ("", ssids(context));
    char project[ZORVA_BIND_PROJECT_ID_SIZE] = {'x'};
    context.GetBindProjectID(project);
    EXPECT_STREQ("", project);
    EXPECT_EQ(7, context.GetConnectStatus());
    EXPECT_EQ(0, context.GetBindResult());
    EXPECT_STREQ("home", context.GetWifiSsid());
    EXPECT_STREQ("", context.GetDevice()->GetMac());
    ZorvaAccessServer_s access{};
    context.GetAccessServer(&access);
    EXPECT_EQ(7001, access.localServerPort);
    EXPECT_STREQ("10.0.0.1", access.serverIp);
    EXPECT_STREQ("1.2.3.4", access.remoteServerIp);
}

// Kinds 0, 1, 3, 4 give types 0, 1, 1, 0; others -1. Type names as the cloud gives them.
TEST(OnboardContextTest, DeviceTypes) {
    ZORVAONBOARDCONTEXT context;
    const struct {
        int kind;
        int type;
    } kinds[] = {{0, 0}, {1, 1}, {3, 1}, {4, 0}, {2, -1}, {23, -1}};
    for (const auto& k : kinds) {
        context.SetDeviceTypeFromKind(k.kind);
        EXPECT_EQ(k.type, context.GetDevice()->GetType()) << k.kind;
    }
    context.SetDeviceTypeFromText("networkVideoRecorder");
    EXPECT_EQ(1, context.GetDevice()->GetType());
    context.SetDeviceTypeFromText("SurveillanceCamera");
    EXPECT_EQ(0, context.GetDevice()->GetType());
    context.SetDeviceTypeFromText("toaster");
    EXPECT_EQ(-1, context.GetDevice()->GetType());
    EXPECT_EQ(0, ZORVAONBOARDCONTEXT::GetDeviceTypeFromKind(15));
    EXPECT_EQ(1, ZORVAONBOARDCONTEXT::GetDeviceTypeFromKind(6));
    context.SetDeviceState(1, 2);
    EXPECT_EQ(1, context.GetDevice()->GetProtocolState(0));
    EXPECT_EQ(2, context.GetDevice()->GetBindStatus());
}

// Wi-Fi credentials are cut to 32 and 64 characters; null gives an empty text.
TEST(OnboardContextTest, WifiCredentials) {
    ZORVAONBOARDCONTEXT context;
    context.SetWifiCredentials(std::string(40, 's').c_str(), nullptr);
    EXPECT_EQ(std::string(32, 's'), context.GetWifiSsid());
    EXPECT_STREQ("", context.GetWifiPassword());
    context.SetWifiCredentials(nullptr, std::string(70, 'p').c_str());
    EXPECT_STREQ("", context.GetWifiSsid());
    EXPECT_EQ(std::string(64, 'p'), context.GetWifiPassword());
}

}  // namespace

namespace {

// The sender may be pre-empted for a while between its check of the gap and its send; the
// datagrams must still leave at least the gap apart. A virtual clock in microseconds: the caller
// tries every millisecond, each send first loses its scripted delay (the pre-emption), and the
// instant it then sends at is what a capture sees.
TEST(ZorvaSmartConfigPacing, DatagramsLeaveTheGapApartWhenTheSenderIsPreempted) {
    constexpr uint64_t kGapUs = 15000;
    struct Case {
        const char* name;
        std::vector<uint64_t> delaysUs;  // per send, repeated
        std::vector<int> results;        // per send, repeated: 0 sent, -1 failed
    };
    const Case cases[] = {
        {"never pre-empted", {0}, {0}},
        {"pre-empted every time", {6000}, {0}},
        {"pre-empted now and then", {10000, 0, 0, 7000, 0, 14000, 0}, {0}},
        {"a failed send is tried again at once", {3000, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t now = 1000000;
        uint64_t last = 0;
        size_t attempt = 0;
        std::vector<uint64_t> sentAt;
        std::vector<uint64_t> failedAt;
        auto clock = [&] { return now; };
        auto send = [&] {
            now += c.delaysUs[attempt % c.delaysUs.size()];
            const int result = c.results[attempt % c.results.size()];
            ++attempt;
            (result == 0 ? sentAt : failedAt).push_back(now);
            return result;
        };
        for (int tick = 0; tick < 2000; ++tick, now += 1000) {
            const size_t before = sentAt.size();
            const int result = ZorvaPaceSmartConfigSend(kGapUs, &last, clock, send);
            EXPECT_EQ(result == 0, sentAt.size() == before + 1) << "tick " << tick;
        }
        ASSERT_GT(sentAt.size(), 50u);
        for (size_t i = 1; i < sentAt.size(); ++i) {
            EXPECT_GE(sentAt[i] - sentAt[i - 1], kGapUs) << "datagram " << i;
        }
        // A failure stamps nothing: the next try comes on the next tick, not a gap later.
        const uint64_t longest = *std::max_element(c.delaysUs.begin(), c.delaysUs.end());
        for (uint64_t failed : failedAt) {
            if (failed > sentAt.back()) {
                continue;  // the loop ended before the next try
            }
            const auto next = std::upper_bound(sentAt.begin(), sentAt.end(), failed);
            ASSERT_NE(next, sentAt.end());
            EXPECT_LE(*next - failed, 1000u + longest);
        }
    }
}

}  // namespace
