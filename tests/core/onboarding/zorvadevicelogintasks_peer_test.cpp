#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "peers/process.h"
#include "support/log_capture.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using devicepeer::kPassword;
using devicepeer::scrambled;
using onboardtest::has;
using onboardtest::OnboardPeerTest;
using onboardtest::Posted;

constexpr char kDeviceId[] = "dev-first-password";

std::string keysDir() {
    return peers::scriptDir() + "/../core/discovery/keys";
}

// Whether the program was built with the test binding key, whose private half lies beside the
// tests (the test script builds so).
bool builtWithTestBindKey() {
    std::ifstream in(keysDir() + "/bind_a_public.pem");
    std::string line, body;
    while (std::getline(in, line)) {
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return body == KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_A);
}

class DeviceLoginPeerTest : public OnboardPeerTest {
protected:
    // Logs in to the peer through `record`'s link with the password; the task's message.
    Posted login(IPCDevice* record, const char* password) {
        auto* task = new ZorvaDeviceLoginTask(nullptr, &c_.context, record);
        std::snprintf(task->szUser, sizeof(task->szUser), "%s", onboardtest::kUser);
        std::snprintf(task->szPassword, sizeof(task->szPassword), "%s", password);
        return result(run(task));
    }
    std::vector<std::string> logins() { return deviceRequests("\"login\""); }

    IPCDevice record_;
};

// Encrypt type 2: the password text the device receives decrypts with its own key (openssl
// pkeyutl) to "<scrambled password>:<nonce>"; the login succeeds with has-password and the
// record keeps the password, while neither form reaches the log.
TEST_F(DeviceLoginPeerTest, EncryptType2SendsTheRsaTextOfScrambledAndNonce) {
    startDevice("{}");
    attach(&record_, "");
    testenv::LogCapture log;
    const Posted got = login(&record_, kPassword);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(1, got.value64);
    const std::vector<std::string> decrypted = device_->decrypted();
    ASSERT_EQ(1u, decrypted.size());
    EXPECT_EQ(scrambled(kPassword) + ":" + device_->nonce(), decrypted[0]);
    EXPECT_STREQ(kPassword, record_.GetPassword());
    ASSERT_EQ(2u, logins().size());
    EXPECT_TRUE(has(logins()[1], "\"encrypt_type\":2") ||
                has(logins()[1], "\"encrypt_type\":\"2\""))
        << logins()[1];
    EXPECT_FALSE(log.contains(kPassword));
    EXPECT_FALSE(log.contains(scrambled(kPassword)));
}

// An empty password logs in with the no-password word and stores an empty password.
TEST_F(DeviceLoginPeerTest, EmptyPasswordSendsTheNoPasswordWord) {
    startDevice("{}");
    attach(&record_, "old");
    record_.SetPassword("old");
    const Posted got = login(&record_, "");
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(0, got.value64);
    EXPECT_STREQ("", record_.GetPassword());
    ASSERT_EQ(2u, logins().size());
    EXPECT_TRUE(has(logins()[1], "xs_zgqemace")) << logins()[1];
    EXPECT_TRUE(device_->decrypted().empty());
}

// A device that accepts the empty login: no second request; 0 only for the "root" group, -12
// otherwise; the stored password becomes empty.
TEST_F(DeviceLoginPeerTest, AcceptedEmptyLoginChecksTheUserGroup) {
    const struct {
        const char* group;
        int32_t code;
    } cases[] = {{"root", 0}, {"guest", -12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        startDevice("{}", {"--open-login", "--user-group", c.group});
        IPCDevice record;
        attach(&record, kPassword);
        record.SetPassword(kPassword);
        const Posted got = login(&record, kPassword);
        EXPECT_EQ(c.code, got.code);
        EXPECT_EQ(1u, logins().size());
        if (c.code == 0) {
            EXPECT_EQ(0, got.value64);
            EXPECT_STREQ("", record.GetPassword());
        }
    }
}

// A wrong password: -10, the peer code replaced by the "code" of the refusal's data; the older
// wrong-login code is reported (and logged) as -40401.
TEST_F(DeviceLoginPeerTest, WrongPasswordReportsTheDataCode) {
    const struct {
        const char* dataCode;
        int64_t reported;
    } cases[] = {{"-40410", -40401}, {"-40401", -40401}, {"-40404", -40404}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataCode);
        startDevice("{}", {"--refuse-code", c.dataCode});
        IPCDevice record;
        attach(&record, "");
        testenv::LogCapture log;
        const Posted got = login(&record, "wrong-pass");
        EXPECT_EQ(-10, got.code);
        EXPECT_EQ(c.reported, got.value64);
        EXPECT_TRUE(log.contains("dev login failed! iRval: " + std::to_string(c.reported)))
            << log.text();
        EXPECT_FALSE(log.contains("wrong-pass"));
    }
}

// Encrypt type 2 offered without a key: -1 and no password of any form is sent.
TEST_F(DeviceLoginPeerTest, EncryptType2WithoutKeySendsNoPassword) {
    startDevice("{}", {"--no-login-key"});
    attach(&record_, "");
    const Posted got = login(&record_, kPassword);
    EXPECT_EQ(-1, got.code);
    EXPECT_EQ(1u, logins().size());
    for (const auto& [path, body] : device_->requests()) {
        EXPECT_FALSE(has(body, "password")) << body;
    }
}

class SetDevicePasswordPeerTest : public DeviceLoginPeerTest {
protected:
    // Caches the device with its encryption flags and a logged-in link to the peer.
    void cacheDevice(const std::string& id, int authEncrypt, int mediaEncrypt) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id.c_str());
        record->GetModuleSpec()->auth_encrypt = authEncrypt;
        record->GetModuleSpec()->media_encrypt = mediaEncrypt;
        attach(record, kPassword);
        ASSERT_EQ(0, login(record, kPassword).code);
        ASSERT_EQ(0, c_.context.GetDeviceListContext()->AddDeviceRecord(id.c_str(), record, 1));
    }
    uint32_t submitChange(const std::string& deviceId, const char* newPassword) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppSetDevicePassword(handle(), &id, deviceId.c_str(), onboardtest::kUser,
                                               kPassword, newPassword, "12345678", 3));
        return id;
    }
};

// With encrypt type 2 the device decrypts the old text to "<scrambled old>:<nonce>" and the new
// one to the scrambled new password, the ciphertext with the binding key to the clear new
// password; the authentication is marked completed and media encryption follows only where the
// device supports it. The device ends the session once its password changed, so the switch is
// accepted only after a login with the new password.
TEST_F(SetDevicePasswordPeerTest, EncryptType2ChangeAndMediaEncryption) {
    for (int media : {1, 0}) {
        SCOPED_TRACE(media);
        const std::string id = kDeviceId + std::to_string(media);
        startDevice("{}", {"--bind-key", keysDir() + "/bind_a_private.pem"});
        cacheDevice(id, 1, media);
        c_.context.SetAuthenticationCompleted(id.c_str(), 0);
        testenv::LogCapture log;
        const std::vector<coretest::Broadcast> got = appMessages(submitChange(id, "NewPass#42"));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(0, got.back().code);
        const std::vector<std::string> changes = device_->changes();
        ASSERT_EQ(1u, changes.size());
        const std::string& change = changes[0];
        EXPECT_EQ("\"" + scrambled(kPassword) + ":" + device_->nonce() + "\"",
                  ipctest::member(change, {"old_plain"}));
        EXPECT_EQ("\"" + scrambled("NewPass#42") + "\"", ipctest::member(change, {"new_plain"}));
        EXPECT_EQ("\"2\"", ipctest::member(change, {"encrypt_type"})) << change;
        if (builtWithTestBindKey()) {
            EXPECT_EQ("\"NewPass#42\"", ipctest::member(change, {"cipher_plain"}));
        }
        int32_t completed = 0;
        EXPECT_EQ(0, c_.context.GetAuthenticationCompleted(id.c_str(), &completed));
        EXPECT_EQ(1, completed);
        EXPECT_EQ(media == 1 ? 1u : 0u, deviceRequests("media_encrypt").size());
        const std::vector<std::string> decrypted = device_->decrypted();
        ASSERT_FALSE(decrypted.empty());
        const std::string newLogin = scrambled("NewPass#42") + ":" + device_->nonce();
        EXPECT_EQ(media == 1, decrypted.back() == newLogin) << decrypted.back();
        if (media == 1) {
            // The switch travelled on the session of that new login.
            const auto& requests = device_->requests();
            size_t lastLogin = 0, switchAt = 0;
            for (size_t i = 0; i < requests.size(); ++i) {
                if (has(requests[i].second, "\"login\"")) {
                    lastLogin = i;
                }
                if (has(requests[i].second, "media_encrypt")) {
                    switchAt = i;
                }
            }
            EXPECT_LT(lastLogin, switchAt);
            EXPECT_EQ(0u, requests[switchAt].first.find("/stok=stok")) << requests[switchAt].first;
        }
        EXPECT_FALSE(log.contains("NewPass#42"));
        EXPECT_FALSE(log.contains(scrambled("NewPass#42")));
    }
}

// Encrypt type 1 (the record asks for no encrypted authentication): no encryption offer is
// asked for; the scrambled old and new passwords go out as they are, without ciphertext or
// nonce, and the change succeeds.
TEST_F(SetDevicePasswordPeerTest, EncryptType1SendsTheScrambledPasswords) {
    const std::string id = std::string(kDeviceId) + "-plain";
    startDevice("{}");
    cacheDevice(id, 0, 0);
    c_.context.SetAuthenticationCompleted(id.c_str(), 0);
    testenv::LogCapture log;
    const std::vector<coretest::Broadcast> got = appMessages(submitChange(id, "Plain#9"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    EXPECT_TRUE(deviceRequests("get_encrypt_info").empty());
    const std::vector<std::string> changes = device_->changes();
    ASSERT_EQ(1u, changes.size());
    const std::string& change = changes[0];
    EXPECT_EQ("\"1\"", ipctest::member(change, {"encrypt_type"})) << change;
    EXPECT_EQ("\"" + scrambled(kPassword) + "\"", ipctest::member(change, {"old_passwd"}));
    EXPECT_EQ("\"" + scrambled("Plain#9") + "\"", ipctest::member(change, {"passwd"}));
    EXPECT_EQ("", ipctest::member(change, {"ciphertext"})) << change;
    EXPECT_EQ("", ipctest::member(change, {"nonce"})) << change;
    int32_t completed = 0;
    EXPECT_EQ(0, c_.context.GetAuthenticationCompleted(id.c_str(), &completed));
    EXPECT_EQ(1, completed);
    EXPECT_TRUE(deviceRequests("media_encrypt").empty());
    EXPECT_FALSE(log.contains(scrambled("Plain#9")));
}

// A device id that is not cached ends the first password with failure, nothing sent.
TEST_F(SetDevicePasswordPeerTest, UncachedDeviceFails) {
    startDevice("{}");
    const std::vector<coretest::Broadcast> got = appMessages(submitChange(kDeviceId, "NewPass#42"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(-1, got.back().code);
    EXPECT_TRUE(device_->requests().empty());
}

}  // namespace
