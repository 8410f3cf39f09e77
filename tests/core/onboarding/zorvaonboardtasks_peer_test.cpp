#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/zorvaonboardtasks.h"
#include "records/zorvautils.h"

namespace {

using devicepeer::kPassword;
using onboardtest::failed;
using onboardtest::has;
using onboardtest::manager;
using onboardtest::ok;
using onboardtest::OnboardPeerTest;
using onboardtest::Reply;

class OnboardTasksPeerTest : public OnboardPeerTest {
protected:
    std::vector<std::string> bodies(const std::string& method) {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& s : requestsOf(method)) {
            out.push_back(s.body);
        }
        return out;
    }
};

// A batch of three addresses: three progress messages under the batch's id with llParam 0, 1
// and 2 (each the device's result: too old here), then the one final result.
TEST_F(OnboardTasksPeerTest, BatchPostsOneProgressPerDevice) {
    startDevice(R"({"device_info":{"basic_info":{"features":"0"}}})");
    cloudServer({});
    char ips[3][128] = {};
    for (auto& ip : ips) {
        std::snprintf(ip, sizeof(ip), "127.0.0.1");
    }
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppBatchBindByIP(handle(), &id, "p", "1", onboardtest::kUser, kPassword, ips,
                                       device_->port(), 3));
    const std::vector<coretest::Broadcast> got = appMessages(id, 4, 120000);
    ASSERT_EQ(4u, got.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, got[i].queue);
        EXPECT_EQ(i, got[i].value64);
        EXPECT_EQ(-14, got[i].code);
    }
    // The device saw three separate binds (one basic information read each).
    EXPECT_EQ(3u, deviceRequests("basic_info").size());
}

// A batch of codes binds each in turn: a device QR code by its MAC, any other code as a bar
// code; each refusal is reported by its progress message and the batch goes on.
TEST_F(OnboardTasksPeerTest, CodeBatchBindsEachCodeInTurn) {
    cloudServer({Reply(manager("bindByQRCode"), failed(-80101)),
                 Reply(manager("bindByBarCode"), failed(-80102))});
    char codes[2][257] = {};
    std::snprintf(codes[0], sizeof(codes[0]), "KX1AA-BB-CC-DD-EE-FF000");
    std::snprintf(codes[1], sizeof(codes[1]), "BAR-42");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppBatchBindByQRCode(handle(), &id, "p", "1", onboardtest::kUser, kPassword,
                                           codes, 2));
    const std::vector<coretest::Broadcast> got = appMessages(id, 3, 90000);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0, got[0].value64);
    EXPECT_EQ(-10, got[0].code);
    EXPECT_EQ(1, got[1].value64);
    EXPECT_EQ(-10, got[1].code);
    const std::vector<std::string> byQr = bodies("bindByQRCode");
    ASSERT_EQ(1u, byQr.size());
    EXPECT_TRUE(has(byQr[0], "\"AA-BB-CC-DD-EE-FF\"")) << byQr[0];
    const std::vector<std::string> byBar = bodies("bindByBarCode");
    ASSERT_EQ(1u, byBar.size());
    EXPECT_TRUE(has(byBar[0], "BAR-42")) << byBar[0];
}

// The address task: a module spec with neither "vurn" nor "vurn_msg_push" ends with -14 and no
// vurn_info; otherwise "vurn_config" 1 picks module "vurn_config", else "cloud_config", and the
// result text is the device's MAC.
TEST_F(OnboardTasksPeerTest, AddressTaskFollowsTheModuleSpec) {
    const struct {
        const char* spec;
        int32_t code;
        const char* module;
    } cases[] = {
        {R"("vurn":"0","vurn_msg_push":"0")", -14, nullptr},
        {R"("vurn":"1","vurn_config":"1")", 0, "vurn_config"},
        {R"("vurn_msg_push":"1","vurn_config":"0")", 0, "cloud_config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        startDevice(
            std::string(R"({"function":{"module_spec":{)") + c.spec +
            R"(}},"device_info":{"basic_info":{"features":"1","mac":"aa-bb-cc-dd-ee-0f"}}})");
        ZorvaVurnRecord_s vurn{};
        vurn.enable = 1;
        std::snprintf(vurn.server, sizeof(vurn.server), "relay.example");
        vurn.port = 8443;
        std::snprintf(vurn.mfrs_id, sizeof(vurn.mfrs_id), "m-1");
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppSetDeviceAddress(handle(), &id, &vurn, "127.0.0.1", device_->port(),
                                              onboardtest::kUser, kPassword, 0, 1));
        const std::vector<coretest::Broadcast> got = appMessages(id);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(c.code, got.back().code);
        const std::vector<std::string> sets = deviceRequests("vurn_info");
        if (c.module == nullptr) {
            EXPECT_TRUE(sets.empty());
            EXPECT_EQ(ZorvaMessageText(130), stashText(got.back().value));
        } else {
            ASSERT_EQ(1u, sets.size());
            EXPECT_TRUE(has(sets[0], std::string("\"") + c.module + "\"")) << sets[0];
            EXPECT_TRUE(has(sets[0], "relay.example")) << sets[0];
            EXPECT_EQ("AA-BB-CC-DD-EE-0F", got.back().data);
        }
    }
}

// With a cloud account the move sets the current project twice (the last bind's project, then
// the target), moves the device into the project and its region.
TEST_F(OnboardTasksPeerTest, ProjectMoveSetsTheCurrentProjectTwice) {
    cloudWithMoves({Reply(manager("getDeviceDetails"),
                          R"({"error_code":0,"result":{"devId":"dev-5","deviceName":"n",)"
                          R"("deviceType":"IPC","projectId":"p-old","regionId":"1",)"
                          R"("parentId":"0","deviceCatagory":"ipc"}})")});
    onboard()->SetBindProjectID("p-bind");
    uint32_t id = 0;
    ASSERT_EQ(0,
              ZorvaAppMoveDeviceUnderProjectAndRegion(handle(), &id, "p-target", "r-9", "dev-5"));
    const std::vector<coretest::Broadcast> got = appMessages(id, 1, 90000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    const std::vector<std::string> projects = bodies("setCurrentProject");
    ASSERT_EQ(2u, projects.size());
    EXPECT_TRUE(has(projects[0], "p-bind")) << projects[0];
    EXPECT_TRUE(has(projects[1], "p-target")) << projects[1];
    const std::vector<std::string> toProject = bodies("moveDeviceListToProject");
    ASSERT_EQ(1u, toProject.size());
    EXPECT_TRUE(has(toProject[0], "dev-5") && has(toProject[0], "p-target")) << toProject[0];
    const std::vector<std::string> toRegion = bodies("moveDeviceListToRegion");
    ASSERT_EQ(1u, toRegion.size());
    EXPECT_TRUE(has(toRegion[0], "dev-5") && has(toRegion[0], "r-9")) << toRegion[0];
}

// Status by code (the MAC of a device QR code is asked) and by MAC fill the onboarding record.
TEST_F(OnboardTasksPeerTest, StatusLookupsFillTheOnboardingRecord) {
    cloudServer({Reply(manager("getDeviceStatusByQRCode"),
                       ok(R"({"online":1,"bindStatus":2,"deviceType":"NETWORKVIDEORECORDER"})"))});
    onboard()->GetDevice()->SetQRCode("KX1AA-BB-CC-DD-EE-FF000");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceStatus(handle(), &id, "p-1"));
    std::vector<coretest::Broadcast> got = appMessages(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    const std::vector<std::string> asked = bodies("getDeviceStatusByQRCode");
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(has(asked[0], "\"AA-BB-CC-DD-EE-FF\"")) << asked[0];
    EXPECT_FALSE(has(asked[0], "KX1")) << asked[0];
    EXPECT_EQ(1, onboard()->GetDevice()->GetType());
    EXPECT_EQ(2, onboard()->GetDevice()->GetBindStatus());
    EXPECT_EQ(1, onboard()->GetDevice()->GetProtocolState(0));

    c_.account()->SetCloudLogin(0, "", 0);
    privateServer(
        {Reply(manager("getDeviceInfoByMac"),
               ok(R"({"devId":"dev-m","deviceName":"n","parentId":"0",)"
                  R"("projectId":"p","regionId":"1","deviceCatagory":"ipc",)"
                  R"("deviceType":"IPC","deviceModel":"M","firmVersion":"1",)"
                  R"("hardVersion":"2","ethernet":"AA-BB-CC-DD-EE-FF","ip":"10.0.0.2"})"))});
    ASSERT_EQ(0, ZorvaAppGetDeviceStatusByMac(handle(), &id, "AA-BB-CC-DD-EE-FF"));
    got = appMessages(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    KXWZorvaDeviceInfo_s info{};
    onboard()->GetDeviceInfoByMac(&info);
    EXPECT_STREQ("dev-m", info.szDevId);
    EXPECT_STREQ("10.0.0.2", info.szIp);
}

// A code that is no device QR code is asked for as a bar code, as it stands; the reply's state,
// bind status and type land in the onboarding record.
TEST_F(OnboardTasksPeerTest, StatusByBarCodeAsksTheBarCode) {
    cloudServer({Reply(manager("getDeviceStatusByBarCode"),
                       ok(R"({"online":1,"bindStatus":3,"deviceType":"SURVEILLANCECAMERA"})"))});
    IPCDevice* record = onboard()->GetDevice();
    record->SetQRCode("BAR-77");
    record->SetType(1);
    record->SetBindStatus(0);
    record->SetProtocolState(0, 0);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetOnboardDeviceStatus(handle(), &id, "p-2"));
    const std::vector<coretest::Broadcast> got = appMessages(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    EXPECT_TRUE(bodies("getDeviceStatusByQRCode").empty());
    const std::vector<std::string> asked = bodies("getDeviceStatusByBarCode");
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(has(asked[0], "\"BAR-77\"")) << asked[0];
    EXPECT_TRUE(has(asked[0], "p-2")) << asked[0];
    EXPECT_EQ(0, record->GetType());
    EXPECT_EQ(3, record->GetBindStatus());
    EXPECT_EQ(1, record->GetProtocolState(0));
}

}  // namespace
