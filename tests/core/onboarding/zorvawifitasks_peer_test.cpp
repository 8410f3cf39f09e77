#include "core/onboarding/zorvawifitasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "core/app/zorvaapp.h"
#include "core/discovery/discoverresult.h"
#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/soundwave.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/store/zorvadevicelistcontext.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwcrc.h"

namespace {

using devicepeer::kPassword;
using onboardtest::has;
using onboardtest::OnboardPeerTest;

std::string keysDir() {
    return peers::scriptDir() + "/../core/discovery/keys";
}

// The public half of a test key pair as the build's secret holds it (Base64 of the DER).
std::string publicBody(const char* name) {
    std::ifstream in(keysDir() + "/" + name);
    std::string line, body;
    while (std::getline(in, line)) {
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return body;
}

bool builtWithTestBindKeys() {
    return publicBody("bind_a_public.pem") == KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_A) &&
           publicBody("bind_b_public.pem") == KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_B);
}

// The "password" of the connect request in a device request body, percent-decoded and, with a
// key, Base64-decoded and decrypted with that private key (openssl). Empty when absent.
std::string sentPassword(const std::string& body, const std::string& key) {
    const std::string script =
        "import base64,json,subprocess,sys,urllib.parse\n"
        "b=json.loads(sys.stdin.read())\n"
        "p=urllib.parse.unquote(b['onboarding']['connect']['password'])\n"
        "k=sys.argv[1]\n"
        "if not k:\n"
        "    sys.stdout.write(p); sys.exit(0)\n"
        "r=subprocess.run(['openssl','pkeyutl','-decrypt','-inkey',k],"
        "input=base64.b64decode(p),capture_output=True)\n"
        "sys.stdout.write(r.stdout.decode() if r.returncode==0 else '<no decryption>')\n";
    const testenv::ProcessResult r =
        testenv::runProcess({peers::python(), "-c", script, key}, body);
    return r.exitCode == 0 ? r.out : "<" + r.err + ">";
}

std::atomic<uint64_t> g_fakeMs{0};
// The onboarding clock of the status test: every reading moves it on by 250 ms.
uint64_t steppingClock() {
    return g_fakeMs.fetch_add(250) + 250;
}

class WifiTasksPeerTest : public OnboardPeerTest {
protected:
    void TearDown() override {
        ZorvaOnboardSetTickSource(nullptr);
        // The onboarding record's link goes before the comm executor it runs on.
        onboard()->Reset();
        OnboardPeerTest::TearDown();
    }
    // The onboarding record gets a link to the device peer (device type `type`) and logs in.
    void startAndLogin(const std::string& replies, int type) {
        startDevice(replies);
        attach(onboard()->GetDevice(), kPassword, type);
        auto* task = new ZorvaDeviceLoginTask(nullptr, &c_.context, onboard()->GetDevice());
        std::snprintf(task->szUser, sizeof(task->szUser), "%s", onboardtest::kUser);
        std::snprintf(task->szPassword, sizeof(task->szPassword), "%s", kPassword);
        ASSERT_EQ(0, result(run(task)).code);
    }
    // The result code of the request an API row submitted (its submit code first).
    int api(int submitted, const uint32_t& id) {
        EXPECT_EQ(0, submitted);
        const std::vector<coretest::Broadcast> got = appMessages(id);
        return got.empty() ? 1 : got.back().code;
    }
};

// A scan reply of 80 networks: the first 64 are kept, ordered by falling RSSI.
TEST_F(WifiTasksPeerTest, ScanKeepsSixtyFourByFallingRssi) {
    std::string list;
    for (int i = 0; i < 80; ++i) {
        const int rssi = -30 - (i * 37) % 61;
        list += std::string(i == 0 ? "" : ",") + R"({"ap_list_)" + std::to_string(i + 1) +
                R"(":{"ssid":"net-)" + std::to_string(i) + R"(","bssid":"00-11-22-33-44-)" +
                std::to_string(10 + i % 80) + R"(","auth":"3","encryption":"2","rssi":")" +
                std::to_string(rssi) + "\"}}";
    }
    startAndLogin(R"({"onboarding":{"ap_list":[)" + list + "]}}", 0);
    uint32_t id = 0;
    const int submitted = ZorvaAppScanWifi(handle(), &id);
    ASSERT_EQ(0, api(submitted, id));
    ASSERT_EQ(1u, deviceRequests("\"scan\"").size());
    KXArrayList<KXWOnboardWifiInfo> got;
    ASSERT_EQ(0, ZorvaAppGetScanedWifiInfoList(handle(), &got));
    ASSERT_EQ(64, got.GetCount());
    for (int i = 0; i < 64; ++i) {
        const KXWOnboardWifiInfo* w = got.Get(i);
        const int index = std::stoi(std::string(w->ssid).substr(4));
        EXPECT_LT(index, 64) << w->ssid;
        EXPECT_EQ(-30 - (index * 37) % 61, w->rssi);
        EXPECT_EQ(3, w->auth);
        if (i > 0) {
            EXPECT_GE(got.Get(i - 1)->rssi, w->rssi) << i;
        }
    }
}

// The password goes RSA-encrypted with binding key A to device type 0 and key B to type 1
// (decrypted here with the test pairs' private halves), unchanged to type -1; an address of 0
// sends the short connect form, a set one adds ipaddr and gateway, and a netmask of 0 stays out.
TEST_F(WifiTasksPeerTest, PasswordFormAndConnectForms) {
    if (!builtWithTestBindKeys()) {
        GTEST_SKIP() << "built without the test binding keys (scripts/test.sh builds with them)";
    }
    const struct {
        int type;
        const char* key;
        int32_t ip;
    } cases[] = {
        {0, "bind_a_private.pem", 0}, {1, "bind_b_private.pem", 0x0A000002}, {-1, "", 0x0A000002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        startAndLogin(R"({"onboarding":{"connect_time":"30000","support_ap":"1",)"
                      R"("mac":"AA-BB-CC-DD-EE-01"}})",
                      c.type);
        KXWOnboardWifiInfo wifi{};
        std::snprintf(wifi.ssid, sizeof(wifi.ssid), "home");
        std::snprintf(wifi.password, sizeof(wifi.password), "wifi-Secret/9");
        wifi.auth = 3;
        wifi.encryption = 2;
        wifi.ipv4 = c.ip;
        wifi.gateway = c.ip != 0 ? 0x0A000001 : 0;
        uint32_t id = 0;
        const int submitted = ZorvaAppSendWifiInfo(handle(), &id, &wifi);
        ASSERT_EQ(0, api(submitted, id));
        const std::vector<std::string> sent = deviceRequests("\"connect\"");
        ASSERT_EQ(1u, sent.size());
        const std::string key = c.key[0] != '\0' ? keysDir() + "/" + c.key : "";
        EXPECT_EQ("wifi-Secret/9", sentPassword(sent[0], key));
        if (c.key[0] != '\0') {
            EXPECT_FALSE(has(sent[0], "wifi-Secret")) << sent[0];
        }
        EXPECT_EQ(c.ip != 0, has(sent[0], "\"ipaddr\"")) << sent[0];
        EXPECT_EQ(c.ip != 0, has(sent[0], "\"gateway\"")) << sent[0];
        EXPECT_FALSE(has(sent[0], "\"netmask\"")) << sent[0];
        int32_t ap = 0, time = 0;
        char mac[32] = {};
        ASSERT_EQ(0, ZorvaAppGetOnboardingInfo(handle(), &ap, &time, mac));
        EXPECT_EQ(1, ap);
        EXPECT_EQ(30000, time);
        EXPECT_STREQ("AA-BB-CC-DD-EE-01", mac);
    }
}

// An empty password is sent empty whatever the type.
TEST_F(WifiTasksPeerTest, EmptyPasswordIsSentEmpty) {
    startAndLogin(R"({"onboarding":{"connect_time":"1000"}})", 0);
    KXWOnboardWifiInfo wifi{};
    std::snprintf(wifi.ssid, sizeof(wifi.ssid), "open-net");
    uint32_t id = 0;
    const int submitted = ZorvaAppSendWifiInfo(handle(), &id, &wifi);
    ASSERT_EQ(0, api(submitted, id));
    const std::vector<std::string> sent = deviceRequests("\"connect\"");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("", sentPassword(sent[0], ""));
    EXPECT_FALSE(has(sent[0], "\"ipaddr\"")) << sent[0];
}

// The connect status is polled until it is 0 or less; a status that stays positive is polled
// until the connect timeout (2 s from a connect time of 1,500 ms) passed on the onboarding clock.
TEST_F(WifiTasksPeerTest, ConnectStatusPolls) {
    for (const int status : {0, 3}) {
        SCOPED_TRACE(status);
        startAndLogin(
            R"({"onboarding":{"connect_time":"1500","status":")" + std::to_string(status) + "\"}}",
            0);
        ZorvaOnboardingInfo_s info{1500, 0, 0};
        onboard()->SetOnboardingInfo(&info);
        ASSERT_EQ(2, onboard()->GetConnectTimeout());
        g_fakeMs = 1000000;
        ZorvaOnboardSetTickSource(&steppingClock);
        uint32_t id = 0;
        const int submitted = ZorvaAppGetConnectStatus(handle(), &id);
        ASSERT_EQ(0, api(submitted, id));
        ZorvaOnboardSetTickSource(nullptr);
        const size_t polls = deviceRequests("get_connect_status").size();
        int got = -99;
        ASSERT_EQ(0, ZorvaAppGetOnboardConnectStatus(handle(), &got));
        EXPECT_EQ(status, got);
        if (status == 0) {
            EXPECT_EQ(1u, polls);
        } else {
            // Each pass reads the clock once: 2 s are 8 readings of 250 ms.
            EXPECT_GE(polls, 4u);
            EXPECT_LE(polls, 9u);
        }
    }
}

// A lower-case MAC becomes an upper-case device QR code ending in "000"; other texts stay; the
// readers of the API see it.
TEST_F(WifiTasksPeerTest, QRCodeFromMac) {
    ASSERT_EQ(0, ZorvaAppSetOnboardQRCode(handle(), "aa-bb-cc-dd-ee-0f"));
    char code[ZORVA_SCANNED_CODE_SIZE] = {};
    int bind = -5;
    ASSERT_EQ(0, ZorvaAppGetOnboardBindResult(handle(), code, &bind));
    EXPECT_STREQ("KX1AA-BB-CC-DD-EE-0F000", code);
    EXPECT_EQ(1, ZorvaAppGetOnboardCodeKind(handle()));
    ASSERT_EQ(0, ZorvaAppSetOnboardQRCode(handle(), "some-other-code"));
    ASSERT_EQ(0, ZorvaAppGetOnboardBindResult(handle(), code, &bind));
    EXPECT_STREQ("some-other-code", code);
    EXPECT_EQ(-1, ZorvaAppGetOnboardCodeKind(handle()));
    EXPECT_EQ(-1, ZorvaAppSetOnboardQRCode(handle(), nullptr));
}

// The sample count a caller allocates, and the type-2 frame's extra: the CRC of the code's MAC
// on 16 characters (low byte first) and "00", decoded back from the samples.
TEST_F(WifiTasksPeerTest, SoundWaveRows) {
    EXPECT_EQ((20 + 2 + 2) * 4096, ZorvaAppGetSoundWaveSampleCount(handle(), 1, 2, 2));
    EXPECT_EQ((24 + 5 + 8) * 4096, ZorvaAppGetSoundWaveSampleCount(handle(), 2, 5, 8));
    const int count = ZorvaAppGetSoundWaveSampleCount(handle(), 2, 4, 6);
    std::vector<int16_t> audio(static_cast<size_t>(count) + 4096, 0);
    ASSERT_EQ(0, ZorvaAppMakeSoundWave(handle(), 2, "wlan", "secret", "KX1AA-BB-CC-DD-EE-0F000",
                                       audio.data()));
    EXPECT_EQ(-1, ZorvaAppMakeSoundWave(handle(), 3, "wlan", "secret", "KX1", audio.data()));
    soundwave_decoder d;
    soundwave_decoder_init(&d);
    KXWElemRing ring{};
    KXWElemRingInit(nullptr, KXW_ELEM_S16, 2, 0, 0, 8192, &ring);
    int16_t work[SOUNDWAVE_BLOCK];
    d.ring = &ring;
    d.work = work;
    int rc = 0;
    for (size_t at = 0; at < audio.size() && rc == 0; at += 4096) {
        rc = soundwave_decoder_feed(audio.data() + at, 4096, &d);
    }
    EXPECT_EQ(1, rc);
    const uint16_t crc = KXWCrc16("AA-BB-CC-DD-EE-0", 16);
    const char extra[] = {4, static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8), '0', '0'};
    EXPECT_EQ(std::string(extra, 5), std::string(d.texts[2], 5));
    KXWElemRingReset(1, &ring);
}

// The thin rows of the onboarding API. Without a context each gives -1 (or no text), and before
// a start the record has no link to act on. The start forgets the previous device and links the
// record to the address and port given; the server row moves that link. A login password of up
// to 64 characters comes back as set; a longer one is refused by the setter and, held by the
// link from elsewhere, never reaches the caller's 65-byte buffer. The device reads online only
// for protocol state 1; the password check takes the authentication type given; a discovered
// device is found by its MAC text.
TEST_F(WifiTasksPeerTest, ThinRows) {
    ZorvaAppContext none = nullptr;
    for (ZorvaAppContext* h : {static_cast<ZorvaAppContext*>(nullptr), &none, handle()}) {
        const bool noContext = h != handle();
        SCOPED_TRACE(noContext ? "no context" : "no link yet");
        char text[512] = {};
        int a = 0, b = 0, c = 0;
        KXWZorvaDeviceInfo_s info{};
        ZorvaAccessServer_s server{};
        DiscoverResult found{};
        const struct {
            const char* row;
            int got;
            bool needsLink;
        } rows[] = {
            {"SetOnboardDeviceServer", ZorvaAppSetOnboardDeviceServer(h, "127.0.0.1", 80), true},
            {"GetOnboardDeviceLoginPassword", ZorvaAppGetOnboardDeviceLoginPassword(h, text), true},
            {"SetOnboardDeviceLoginPassword", ZorvaAppSetOnboardDeviceLoginPassword(h, "pw"), true},
            {"CheckOnboardWifiSsid", ZorvaAppCheckOnboardWifiSsid(h, text, "home"), true},
            {"CheckOnboardWifiPassword", ZorvaAppCheckOnboardWifiPassword(h, "password", 3, text),
             true},
            {"GetOnboardDeviceState", ZorvaAppGetOnboardDeviceState(h, &a, &b, &c), false},
            {"GetOnboardAccessServer", ZorvaAppGetOnboardAccessServer(h, &server), false},
            {"GetOnboardDeviceInfoByMac", ZorvaAppGetOnboardDeviceInfoByMac(h, &info), false},
            {"GetDiscoveredDeviceByMac",
             ZorvaAppGetDiscoveredDeviceByMac(h, &found, "AA-BB-CC-DD-EE-FF"), false},
            {"OnboardStart", noContext ? ZorvaAppOnboardStart(h, "127.0.0.1", 80, 0) : -1, false},
        };
        for (const auto& r : rows) {
            if (noContext || r.needsLink) {
                EXPECT_EQ(-1, r.got) << r.row;
            }
        }
        if (noContext) {
            EXPECT_EQ(nullptr, ZorvaAppGetOnboardWifiSsid(h));
            EXPECT_EQ(nullptr, ZorvaAppGetOnboardWifiPassword(h));
        }
    }

    startDevice("{}");
    KXWZorvaDeviceInfo_s old{};
    std::snprintf(old.szDevId, sizeof(old.szDevId), "dev-old");
    onboard()->SetDeviceInfoByMac(&old);
    ASSERT_EQ(0, ZorvaAppOnboardStart(handle(), "127.0.0.1", device_->port(), 1));
    KXWZorvaDeviceInfo_s info{};
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceInfoByMac(handle(), &info));
    EXPECT_STREQ("", info.szDevId);
    KXWCOMMHLIPC* link = onboard()->GetDevice()->GetCommHL();
    ASSERT_NE(nullptr, link);
    char address[KXWCOMM_TEXT_SIZE] = {};
    ASSERT_EQ(0, link->GetIPDomain(address));
    EXPECT_STREQ("127.0.0.1", address);
    EXPECT_EQ(device_->port(), link->GetPort());
    ASSERT_EQ(0, ZorvaAppSetOnboardDeviceServer(handle(), "127.0.0.9", 9000));
    ASSERT_EQ(0, link->GetIPDomain(address));
    EXPECT_STREQ("127.0.0.9", address);
    EXPECT_EQ(9000, link->GetPort());

    const std::string longest(64, 'p');
    std::vector<char> out(65, 'x');
    ASSERT_EQ(0, ZorvaAppSetOnboardDeviceLoginPassword(handle(), longest.c_str()));
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceLoginPassword(handle(), out.data()));
    EXPECT_EQ(longest, std::string(out.data()));
    EXPECT_EQ(-1, ZorvaAppSetOnboardDeviceLoginPassword(handle(), std::string(65, 'q').c_str()));
    EXPECT_EQ(-1, ZorvaAppSetOnboardDeviceLoginPassword(handle(), nullptr));
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceLoginPassword(handle(), out.data()));
    EXPECT_EQ(longest, std::string(out.data()));
    ASSERT_EQ(0, link->KXWCOMMHL::SetPassword(std::string(200, 'r').c_str()));
    std::vector<char> bounded(65, 'x');
    EXPECT_EQ(-1, ZorvaAppGetOnboardDeviceLoginPassword(handle(), bounded.data()));
    EXPECT_EQ(std::string(65, 'x'), std::string(bounded.begin(), bounded.end()));

    int online = -5, bind = -5, type = -5;
    onboard()->GetDevice()->SetType(1);
    onboard()->SetDeviceState(1, 3);
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceState(handle(), &online, &bind, &type));
    EXPECT_EQ(1, online);
    EXPECT_EQ(3, bind);
    EXPECT_EQ(1, type);
    // An unknown state (-1) reads as offline, as 0 does.
    for (const int state : {-1, 0}) {
        onboard()->GetDevice()->SetProtocolState(state, 0);
        online = -5;
        ASSERT_EQ(0, ZorvaAppGetOnboardDeviceState(handle(), &online, &bind, &type));
        EXPECT_EQ(0, online) << state;
    }

    char error[512] = {};
    EXPECT_EQ(-9, ZorvaAppCheckOnboardWifiPassword(handle(), "abc", 3, error));
    EXPECT_EQ(-11, ZorvaAppCheckOnboardWifiPassword(handle(), "abc", 1, error));
    EXPECT_EQ(0, ZorvaAppCheckOnboardWifiPassword(handle(), "abcdefgh", 3, error));
    EXPECT_EQ(-10,
              ZorvaAppCheckOnboardWifiPassword(handle(), std::string(300, 'w').c_str(), 3, error));

    ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
    ASSERT_EQ(0, devices->LockLanDevices());
    DiscoverResult* slots = devices->GetLanDevices();
    slots[0].iState = 1;
    slots[0].llMac = 0xAABBCCDDEEFFull;
    std::snprintf(slots[0].szMac, sizeof(slots[0].szMac), "AA-BB-CC-DD-EE-FF");
    slots[1].iState = -1;
    devices->UnlockLanDevices();
    DiscoverResult found{};
    EXPECT_EQ(1, ZorvaAppGetDiscoveredDeviceByMac(handle(), &found, "AA-BB-CC-DD-EE-FF"));
    EXPECT_EQ(0xAABBCCDDEEFFull, found.llMac);
    EXPECT_EQ(0, ZorvaAppGetDiscoveredDeviceByMac(handle(), &found, "AA-BB-CC-DD-EE-00"));
    EXPECT_EQ(-1, ZorvaAppGetDiscoveredDeviceByMac(handle(), &found, nullptr));
}

}  // namespace
