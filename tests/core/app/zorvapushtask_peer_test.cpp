// The push service end to end: the push token from the cloud-account service and the token's
// registration with the hosted service (both the management-server peer over HTTPS), then the
// push channel to the python push peer, its login frame and notices of each kind played from a
// file. The signature is checked against the openssl command line.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "comm/server/zorva_peer_fixture.h"
#include "core/app/alertnotificationpushtask.h"
#include "core/app/push_peer_fixture.h"
#include "core/app/zorvapushmanager.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using zorvapeer::Reply;

// HMAC-SHA1 of the text by the openssl command line, as 40 lower-case hex digits.
std::string opensslHmac(const std::string& key, const std::string& text) {
    const testenv::ProcessResult r =
        testenv::runProcess({"openssl", "dgst", "-sha1", "-hmac", key}, text, 30000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(0, r.exitCode) << r.err;
    const size_t at = r.out.rfind(' ');
    std::string digest = at == std::string::npos ? r.out : r.out.substr(at + 1);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) {
        digest.pop_back();
    }
    return digest;
}

// The signature input of the seven pairs and its HMAC equal openssl's; no pairs or no key give
// an empty signature; at log level 4 neither the key nor the application id is logged.
TEST(PushSignaturePeer, MatchesOpenssl) {
    const std::map<std::string, std::string> pairs = {
        {"termId", "T-1"},
        {"osVer", "12"},
        {"appVersionCode", "310"},
        {"osType", "Windows"},
        {"appVer", "3.1.0"},
        {"protocolVersion", "1.0"},
        {"appId", "a1b2c3d4-0000-4000-8000-00000000abcd"}};
    const std::string input =
        "{appId=a1b2c3d4-0000-4000-8000-00000000abcd,appVer=3.1.0,appVersionCode=310,"
        "osType=Windows,osVer=12,protocolVersion=1.0,termId=T-1}";
    const std::string key = KXWGetBuiltinSecret(KXW_SECRET_PUSH_HMAC_KEY);
    ASSERT_EQ(36u, key.size());
    ASSERT_EQ(36u, std::string(KXWGetBuiltinSecret(KXW_SETTING_PUSH_APP_ID)).size());

    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 13);
    const std::string signature = AlertNotificationPushTask::getSignature(pairs, key);
    KXWLogSetLevel(2);
    EXPECT_EQ(opensslHmac(key, input), signature);
    EXPECT_EQ(40u, signature.size());
    EXPECT_TRUE(log.contains("getSignature")) << log.text();
    EXPECT_FALSE(log.contains(key)) << log.text();
    EXPECT_FALSE(log.contains("a1b2c3d4-0000-4000-8000-00000000abcd")) << log.text();

    EXPECT_EQ("", AlertNotificationPushTask::getSignature({}, key));
    EXPECT_EQ("", AlertNotificationPushTask::getSignature(pairs, ""));
}

class PushTaskPeerTest : public pushtest::PushPeerFixture {};

using pushtest::kAccountPath;
using pushtest::notice;

// The whole road: push token ("getPushToken"), its registration, the channel and its login
// frame, then a device notice (kind 6), a service notice with LogID 0 (kind 12, stored, not
// queued) and the device notice again (broadcast, not stored twice).
TEST_F(PushTaskPeerTest, RegistersAndDeliversNotices) {
    startPushPeer({notice(6, "newDeviceMsg", 92, 1700, "d-1"), notice(7, "serviceMsg", 0, 1701, ""),
                   notice(8, "newDeviceMsg", 92, 1700, "d-1")});
    const std::string url = "127.0.0.1:" + std::to_string(pushPort_);
    startServices(
        {Reply(kAccountPath,
               R"({"error_code":0,"result":{"pushToken":"pt-1","pushServerUrl":")" + url + R"("}})",
               {}, "getPushToken", "reply", true)});
    ASSERT_EQ(0, manager_->startTask());
    const std::vector<coretest::Broadcast> seen = alerts(3, 30000);
    ASSERT_EQ(3u, seen.size()) << pushPeer_.output();
    const int kinds[] = {6, 12, 6};
    const int64_t logIds[] = {92, 0, 92};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(0xFFu, static_cast<uint32_t>(seen[i].id) >> 24) << i;
        EXPECT_EQ(kinds[i], seen[i].code) << i;
        EXPECT_EQ(logIds[i], seen[i].value64) << i;
    }
    // PushID is the message's id on the push queue: the first notice's and the repeat's differ.
    EXPECT_NE(seen[0].value, seen[2].value);
    // The repeat is stored again only when it was received in another second (the record's
    // TimeStamp is the receive second): equal TimeStamp and LogID are one record.
    const std::vector<ZorvaPushNotice> device = manager_->GetNoticesByLogIDs({92});
    ASSERT_GE(device.size(), 1u);
    ASSERT_LE(device.size(), 2u);
    if (device.size() == 2) {
        EXPECT_NE(device[0].TimeStamp, device[1].TimeStamp);
    }
    EXPECT_EQ(device.size() + 1, manager_->NoticeCount());
    std::string key;
    int64_t value = 0;
    ASSERT_TRUE(manager_->TakeDeviceNotice(&key, &value));
    EXPECT_EQ("p-1+d-1", key);
    EXPECT_EQ(1700, value);
    EXPECT_FALSE(manager_->TakeDeviceNotice(&key, &value));
    EXPECT_TRUE(manager_->isServiceQueueEmpty());

    // One token request, one registration, one login frame carrying the token.
    const std::vector<zorvapeer::Seen> requests = service_->requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].body.find("\"getPushToken\"")) << requests[0].body;
    EXPECT_NE(std::string::npos, requests[1].path.find("uploadAndroidPushToken"))
        << requests[1].path;
    EXPECT_NE(std::string::npos, requests[1].body.find("pt-1")) << requests[1].body;
    const std::string frames = pushPeer_.output();
    EXPECT_NE(std::string::npos, frames.find("loginPushServer")) << frames;
    EXPECT_NE(std::string::npos, frames.find("pt-1")) << frames;

    EXPECT_EQ(0, manager_->stop());
    EXPECT_EQ(0u, manager_->NoticeCount());
}

// A push server that refuses the login with -20852 sends the task back to the token at once:
// a second token request follows, at least 4 s after the first.
TEST_F(PushTaskPeerTest, ExpiredPushTokenRestartsRegistration) {
    startPushPeer({}, -20852);
    const std::string url = "127.0.0.1:" + std::to_string(pushPort_);
    startServices(
        {Reply(kAccountPath,
               R"({"error_code":0,"result":{"pushToken":"pt-1","pushServerUrl":")" + url + R"("}})",
               {}, "getPushToken", "reply", true)});
    ASSERT_EQ(0, manager_->startTask());
    auto tokenRequests = [&] {
        int count = 0;
        for (const zorvapeer::Seen& seen : service_->requests()) {
            count += seen.body.find("getPushToken") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(testenv::eventually([&] { return tokenRequests() >= 1; }, 10000));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_TRUE(testenv::eventually([&] { return tokenRequests() >= 2; }, 30000))
        << pushPeer_.output();
    // More than 3 s of a whole-second clock is a little over 3 s of real time at the least; the
    // first request is seen up to a poll late.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(2800));
    EXPECT_NE(std::string::npos, pushPeer_.output().find("loginPushServer"));
    EXPECT_EQ(0, manager_->stop());
}

}  // namespace

namespace {

// A channel that breaks while receiving sends the task back to opening it: the push peer takes
// one connection only, so the reopening fails and the registration starts again (a second
// token request).
TEST_F(PushTaskPeerTest, BrokenChannelIsReopened) {
    startPushPeer({}, 0, "break");
    const std::string url = "127.0.0.1:" + std::to_string(pushPort_);
    startServices(
        {Reply(kAccountPath,
               R"({"error_code":0,"result":{"pushToken":"pt-1","pushServerUrl":")" + url + R"("}})",
               {}, "getPushToken", "reply", true)});
    ASSERT_EQ(0, manager_->startTask());
    EXPECT_TRUE(pushPeer_.waitForOutput("BROKEN", 20000)) << pushPeer_.output();
    auto tokenRequests = [&] {
        int count = 0;
        for (const zorvapeer::Seen& seen : service_->requests()) {
            count += seen.body.find("getPushToken") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    EXPECT_TRUE(testenv::eventually([&] { return tokenRequests() >= 2; }, 30000));
    // No notice came, so nothing was broadcast.
    EXPECT_TRUE(alerts(0, 0).empty());
    EXPECT_EQ(0, manager_->stop());
}

}  // namespace
