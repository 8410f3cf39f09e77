#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/zorvabindtasks.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "support/log_capture.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using devicepeer::kPassword;
using devicepeer::scrambled;
using onboardtest::failed;
using onboardtest::has;
using onboardtest::manager;
using onboardtest::ok;
using onboardtest::OnboardPeerTest;
using onboardtest::Reply;

constexpr char kProject[] = "proj-7";
constexpr char kRegion[] = "1";
constexpr char kBarCode[] = "BC-0001";
constexpr char kDeviceMac[] = "AA-BB-CC-DD-EE-0F";

// The device's basic information: its bar code and MAC, "features" as given.
std::string basicInfo(int features) {
    return std::string(R"({"device_info":{"basic_info":{"device_type":"IPC","barcode":")") +
           kBarCode + R"(","mac":"aa-bb-cc-dd-ee-0f","features":")" + std::to_string(features) +
           R"("}}})";
}

// The server's details of a bound device: a camera, or a recorder with two channels.
Reply details(const std::string& id, bool recorder = false) {
    std::string body = R"({"error_code":0,"result":{"devId":")" + id +
                       R"(","deviceName":"New","deviceType":"IPC","deviceModel":"M-7",)"
                       R"("projectId":"proj-7","regionId":"1","ethernet":"AA-BB-CC-DD-EE-0F",)"
                       R"("ip":"127.0.0.1","deviceStatus":1,"parentId":"0","deviceCatagory":")";
    body += recorder ? "nvr\"}}" : "ipc\"}}";
    return Reply(manager("getDeviceDetails"), body);
}

std::string discovered(const std::string& id, const std::string& mac, int status) {
    return R"({"error_code":0,"result":{"status":)" + std::to_string(status) +
           R"(,"total":1,"list":[{"devId":")" + id +
           R"(","deviceCatagory":"ipc","deviceName":"a","deviceType":"t","deviceModel":"m",)"
           R"("ipcNum":0,"videoPort":554,"ip":"127.0.0.1","ipLong":2130706433,"ethernet":")" +
           mac + R"(","hasPassword":1}]}})";
}

std::string added(const std::string& success, const std::string& failId, int failCode) {
    std::string body = R"({"error_code":0,"result":{"status":3,"successNum":)" +
                       std::string(success.empty() ? "0" : "1") + R"(,"failNum":)" +
                       std::string(failId.empty() ? "0" : "1") + "},";
    body += R"("failList":[)";
    if (!failId.empty()) {
        body += R"({"devId":")" + failId + R"(","error_code":)" + std::to_string(failCode) + "}";
    }
    body += R"(],"successList":[)";
    if (!success.empty()) {
        body += R"({"devId":")" + success + R"(","deviceType":"ipc"})";
    }
    return body + "]}";
}

// The region reload's answer: the region's devices (none listed here).
Reply regionDevices() {
    return Reply("/vurn/regionDevice/v1/getDeviceInRegionWithPermission", ok("[]"), {}, "", "reply",
                 true);
}

class BindByIPPeerTest : public OnboardPeerTest {
protected:
    void SetUp() override {
        OnboardPeerTest::SetUp();
        // The region the user picked is in the tree, as the add-device screen offers it.
        auto* region = new ZorvaRegion();
        std::snprintf(region->RegionID, sizeof(region->RegionID), "%s", kRegion);
        ASSERT_EQ(0, c_.context.GetDeviceListContext()->AddRegion(region, nullptr, 1));
    }
    uint32_t bind(const char* password = kPassword) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppBindByIP(handle(), &id, kProject, kRegion, "127.0.0.1",
                                      device_->port(), onboardtest::kUser, password));
        return id;
    }
    coretest::Broadcast outcome(uint32_t id, int timeoutMs = 90000) {
        const auto got = appMessages(id, 1, timeoutMs);
        return got.empty() ? coretest::Broadcast{-1, 0, 1, 0, 0, ""} : got.back();
    }
    std::string bodyOf(const std::string& method, size_t index = 0) {
        const auto seen = requestsOf(method);
        return seen.size() > index ? seen[index].body : std::string();
    }
    std::string cachedQRCode(const char* id) {
        std::string code = "<absent>";
        ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
        devices->LockDevices();
        if (IPCDevice* record = devices->GetDevice(id, 0, 0)) {
            code = record->GetQRCode();
        }
        devices->UnlockDevices();
        return code;
    }
    std::string cachedPassword(const char* id) {
        std::string password = "<absent>";
        ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
        devices->LockDevices();
        if (IPCDevice* record = devices->GetDevice(id, 0, 0)) {
            password = record->GetPassword();
        }
        devices->UnlockDevices();
        return password;
    }
};

// A cloud account: login, basic information, the bind by bar code with the device's user and
// password, then the move of the returned device into the region; the result text is the
// device id, the camera's QR code is the bind code and the record keeps the password.
TEST_F(BindByIPPeerTest, CloudBindMovesTheBoundCamera) {
    startDevice(basicInfo(1));
    cloudWithMoves({Reply(manager("bindByBarCode"), ok(R"({"devId":"dev-1"})")), details("dev-1")});
    const coretest::Broadcast got = outcome(bind());
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("dev-1", got.data);
    const std::string request = bodyOf("bindByBarCode");
    EXPECT_TRUE(has(request, kBarCode)) << request;
    EXPECT_TRUE(has(request, "\"devUserName\":\"admin\"")) << request;
    EXPECT_TRUE(has(request, kProject)) << request;
    const std::string move = bodyOf("moveDeviceListToRegion");
    EXPECT_TRUE(has(move, "\"dev-1\"")) << move;
    EXPECT_TRUE(has(move, "\"regionId\":\"1\"") || has(move, "\"regionId\":1")) << move;
    EXPECT_EQ(kBarCode, cachedQRCode("dev-1"));
    EXPECT_EQ(kPassword, cachedPassword("dev-1"));
    char project[ZORVA_BIND_PROJECT_ID_SIZE] = {};
    onboard()->GetBindProjectID(project);
    EXPECT_STREQ(kProject, project);
}

// A device already bound to the account (-80349): success with an empty device id, no move.
TEST_F(BindByIPPeerTest, AlreadyBoundSkipsTheMove) {
    startDevice(basicInfo(1));
    cloudWithMoves({Reply(manager("bindByBarCode"), failed(-80349)), regionDevices()});
    const coretest::Broadcast got = outcome(bind());
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("", got.data);
    EXPECT_TRUE(requestsOf("getDeviceDetails").empty());
    EXPECT_TRUE(requestsOf("moveDeviceListToRegion").empty());
    EXPECT_EQ(1u, requestsOf("getDeviceInRegionWithPermission").size());
}

// A good bind whose region move fails reports the move's failure.
TEST_F(BindByIPPeerTest, FailingMoveAfterAGoodBindReportsTheMove) {
    startDevice(basicInfo(1));
    cloudWithMoves({Reply(manager("bindByBarCode"), ok(R"({"devId":"dev-2"})")), details("dev-2"),
                    Reply(manager("moveDeviceListToRegion"), failed(-80101))});
    const coretest::Broadcast got = outcome(bind());
    EXPECT_EQ(-10, got.code);
    EXPECT_EQ(-80101, got.value64);
    EXPECT_EQ(1u, requestsOf("moveDeviceListToRegion").size());
}

// "features" 0: -14 with text 130 for a camera, 131 for a recorder.
TEST_F(BindByIPPeerTest, DeviceWithoutFeaturesIsTooOld) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        startDevice(basicInfo(0));
        cloudWithMoves({});
        uint32_t id = 0;
        ASSERT_EQ(0, c_.context.BindByIP(&id, kProject, kRegion, "127.0.0.1", device_->port(),
                                         onboardtest::kUser, kPassword, type, 0));
        const coretest::Broadcast got = outcome(id);
        EXPECT_EQ(-14, got.code);
        EXPECT_EQ(ZorvaMessageText(type == 1 ? 131 : 130), stashText(got.value));
        EXPECT_TRUE(requestsOf("bindByBarCode").empty());
    }
}

// A wrong password: -10 with peer code -40401 and the device's lock time as the text.
TEST_F(BindByIPPeerTest, WrongPasswordReportsTheLockTime) {
    startDevice(basicInfo(1), {"--lock-time", "1234"});
    cloudWithMoves({});
    const coretest::Broadcast got = outcome(bind("not-the-password"));
    EXPECT_EQ(-10, got.code);
    EXPECT_EQ(-40401, got.value64);
    EXPECT_EQ("1234", got.data);
}

// Without a password the bind logs in with the built-in default password (the device sees its
// scrambled form), which never reaches the log.
TEST_F(BindByIPPeerTest, NoPasswordUsesTheBuiltInDefault) {
    const char* standard = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_NE(nullptr, standard);
    startDevice(basicInfo(1), {"--scrambled", scrambled(standard)});
    cloudWithMoves({Reply(manager("bindByBarCode"), failed(-80349)), regionDevices()});
    testenv::LogCapture log;
    const coretest::Broadcast got = outcome(bind(nullptr));
    EXPECT_EQ(0, got.code);
    const std::vector<std::string> decrypted = device_->decrypted();
    ASSERT_FALSE(decrypted.empty());
    EXPECT_EQ(scrambled(standard) + ":" + device_->nonce(), decrypted.back());
    EXPECT_FALSE(log.contains(standard));
    EXPECT_FALSE(log.contains(scrambled(standard)));
}

// The private server: discovery until the server lists the device's MAC, then the adding and
// the move of the added device.
TEST_F(BindByIPPeerTest, PrivateServerDiscoversAddsAndMoves) {
    startDevice(basicInfo(1));
    privateServer(
        {Reply(manager("startDeviceDiscover"), ok(R"({"key":"disc-1"})"), {}, "", "reply", true),
         Reply(manager("getDeviceDiscoverResult"), discovered("other", "11-22", 2)),
         Reply(manager("getDeviceDiscoverResult"), discovered("dev-9", kDeviceMac, 2)),
         Reply(manager("getAddingDeviceListResult"), added("dev-9", "", 0)), details("dev-9")});
    const coretest::Broadcast got = outcome(bind());
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(2u, requestsOf("getDeviceDiscoverResult").size());
    const std::string add = bodyOf("addDeviceList");
    EXPECT_TRUE(has(add, "\"dev-9\"")) << add;
    EXPECT_FALSE(has(add, "\"other\"")) << add;
    EXPECT_TRUE(has(add, "disc-1")) << add;
    EXPECT_TRUE(has(bodyOf("moveDeviceListToRegion"), "\"dev-9\""));
    EXPECT_EQ(kPassword, cachedPassword("dev-9"));
}

// A first failure entry of -80308 skips the move and succeeds; another code ends the bind with
// that code.
TEST_F(BindByIPPeerTest, PrivateAddFailureCodes) {
    const struct {
        int failure;
        int32_t code;
    } cases[] = {{-80308, 0}, {-80777, -80777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        startDevice(basicInfo(1));
        privateServer(
            {Reply(manager("startDeviceDiscover"), ok(R"({"key":"disc-2"})")),
             Reply(manager("getDeviceDiscoverResult"), discovered("dev-8", kDeviceMac, 2)),
             Reply(manager("getAddingDeviceListResult"), added("", "dev-8", c.failure))});
        const coretest::Broadcast got = outcome(bind());
        EXPECT_EQ(c.code, got.code);
        EXPECT_TRUE(requestsOf("moveDeviceListToRegion").empty());
        EXPECT_TRUE(requestsOf("getDeviceDetails").empty());
    }
}

// Fake onboarding clock of the deadline test, advanced by the test.
std::atomic<uint64_t> g_fakeMs{0};
uint64_t fakeTick() {
    return g_fakeMs.load();
}

// A server that never lists the device: discovery is started at most once per 3 s of the
// onboarding clock and the bind ends with -2 once 10 s have passed.
TEST_F(BindByIPPeerTest, PrivateDiscoveryGivesUpAfterTenSeconds) {
    g_fakeMs = 1000000;
    ZorvaOnboardSetTickSource(&fakeTick);
    startDevice(basicInfo(1));
    privateServer(
        {Reply(manager("startDeviceDiscover"), ok(R"({"key":"disc-3"})"), {}, "", "reply", true),
         Reply(manager("getDeviceDiscoverResult"), discovered("other", "11-22", 1), {}, "", "reply",
               true)});
    const uint32_t id = bind();
    ASSERT_TRUE(
        testenv::eventually([&] { return !requestsOf("getDeviceDiscoverResult").empty(); }, 60000));
    // The clock moves one second at a time, paced so the task can poll in between; only the
    // onboarding clock can end the discovery (every reply comes at once).
    int elapsed = 0;
    while (elapsed < 40 && !arrived(id, 400)) {
        g_fakeMs += 1000;
        ++elapsed;
    }
    const coretest::Broadcast got = outcome(id);
    ZorvaOnboardSetTickSource(nullptr);
    EXPECT_EQ(-2, got.code);
    EXPECT_GE(elapsed, 11);
    // Starts at most at 0, 3, 6 and 9 s, and repeated.
    const size_t starts = requestsOf("startDeviceDiscover").size();
    EXPECT_LE(starts, 4u);
    EXPECT_GE(starts, 2u);
}

// The API's private bind by code: the private server discovers the onboarding record's MAC
// (given in lower case), adds the listed device with the initial account and moves it into the
// region; the result text is the added device id and the camera keeps the code as its QR code.
TEST_F(BindByIPPeerTest, PrivateBindByCodeThroughTheApi) {
    privateServer(
        {Reply(manager("startDeviceDiscover"), ok(R"({"key":"disc-q"})"), {}, "", "reply", true),
         Reply(manager("getDeviceDiscoverResult"), discovered("dev-q", kDeviceMac, 2)),
         Reply(manager("getAddingDeviceListResult"), added("dev-q", "", 0)), details("dev-q")});
    onboard()->GetDevice()->SetMac("aa-bb-cc-dd-ee-0f");
    testenv::LogCapture log;
    uint32_t id = 0;
    ASSERT_EQ(
        0, ZorvaAppPrivateBindByQRCode(handle(), &id, kProject, kRegion, "QR-5", onboardtest::kUser,
                                       kPassword, "init-user", "init-pass"));
    const coretest::Broadcast got = outcome(id);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("dev-q", got.data);
    const std::string add = bodyOf("addDeviceList");
    EXPECT_TRUE(has(add, "\"dev-q\"")) << add;
    EXPECT_TRUE(has(add, "disc-q")) << add;
    EXPECT_TRUE(has(add, "\"initUsername\":\"init-user\"")) << add;
    EXPECT_TRUE(has(add, kProject)) << add;
    EXPECT_TRUE(has(bodyOf("moveDeviceListToRegion"), "\"dev-q\""));
    EXPECT_EQ("QR-5", cachedQRCode("dev-q"));
    EXPECT_EQ(kPassword, cachedPassword("dev-q"));
    EXPECT_TRUE(log.contains("PriBindByQRCode pcMAC aa-bb-cc-dd-ee-0f")) << log.text();
    EXPECT_FALSE(log.contains(kPassword));
}

// A server that keeps adding: its result is asked at most once per second of the onboarding
// clock, and the adding ends with -2 once 10 s have passed since it began, with no move.
TEST_F(BindByIPPeerTest, PrivateAddGivesUpAfterTenSeconds) {
    g_fakeMs = 5000000;
    ZorvaOnboardSetTickSource(&fakeTick);
    startDevice(basicInfo(1));
    privateServer(
        {Reply(manager("startDeviceDiscover"), ok(R"({"key":"disc-4"})"), {}, "", "reply", true),
         Reply(manager("getDeviceDiscoverResult"), discovered("dev-7", kDeviceMac, 2)),
         Reply(manager("getAddingDeviceListResult"),
               R"({"error_code":0,"result":{"status":10,"successNum":0,"failNum":0},)"
               R"("failList":[],"successList":[]})",
               {}, "", "reply", true)});
    const uint32_t id = bind();
    ASSERT_TRUE(testenv::eventually(
        [&] { return !requestsOf("getAddingDeviceListResult").empty(); }, 60000));
    // A frozen clock second allows no second poll, however often the task comes round.
    ASSERT_FALSE(arrived(id, 1500));
    EXPECT_EQ(1u, requestsOf("getAddingDeviceListResult").size());
    int elapsed = 0;
    while (elapsed < 40 && !arrived(id, 400)) {
        g_fakeMs += 1000;
        ++elapsed;
    }
    const coretest::Broadcast got = outcome(id);
    ZorvaOnboardSetTickSource(nullptr);
    EXPECT_EQ(-2, got.code);
    EXPECT_GE(elapsed, 11);
    const size_t polls = requestsOf("getAddingDeviceListResult").size();
    EXPECT_GE(polls, 2u);
    EXPECT_LE(polls, static_cast<size_t>(elapsed) + 1);
    EXPECT_TRUE(requestsOf("getDeviceDetails").empty());
    EXPECT_TRUE(requestsOf("moveDeviceListToRegion").empty());
}

}  // namespace
