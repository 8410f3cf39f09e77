/*
 * Checks user account requests, firmware and plug-in queries, and the local rules for Wi-Fi
 * passwords. The golden table covers request text and refusals through ipcgolden::run. The other
 * tests drive an IpcClient directly, because they look at things outside a single request: the
 * relay's queue, the password kept by the connection, and the message written for a rejected Wi-Fi
 * password.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// An id of 40 hexadecimal digits, used for the request that travels through the relay.
const char kCloudDeviceId[] = "0123456789abcdef0123456789abcdef01234567";

// The rows vary which optional arguments are null. Some missing values get a default, some lose
// their key, and a missing user name or password stops the request.
TEST(IpcUserRequests, GoldenRequestsOnEveryRoute) {
    const Case cases[] = {
        Case{"change user info, nothing optional",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The passwords contain the characters that need percent-encoding: + becomes %2b,
                 // / becomes %2f and = becomes %3d. A null secname is sent as "root" and a null
                 // comment as an empty string, while null ciphertext and nonce leave no key.
                 return c.client->ChangeUserInfo("admin", "o+/=", "n+/=", nullptr, nullptr, nullptr,
                                                 nullptr, 2, 0, 0, "", &c.queue, r);
             },
             5000,
             R"({"method":"do","user_management":{"change_user_info":{"username":"admin",
             "old_passwd":"o%2b%2f%3d","passwd":"n%2b%2f%3d","secname":"root","comment":"",
             "encrypt_type":"2"}}})"}
            .sends("change_user_info ( username old_passwd passwd secname comment encrypt_type )"),
        Case{"change user info with ciphertext and nonce; verification without a code",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The flags 1, 1 are the same as in the verification test below, but the code is
                 // empty, so the request has no verification key. Ciphertext and nonce are now
                 // given and appear next to encrypt_type.
                 return c.client->ChangeUserInfo("admin", "old", "new", "guest", "note", "c1f3",
                                                 "n0nce", 2, 1, 1, "", &c.queue, r);
             },
             5000,
             R"({"method":"do","user_management":{"change_user_info":{"username":"admin",
             "old_passwd":"old","passwd":"new","secname":"guest","comment":"note",
             "ciphertext":"c1f3","encrypt_type":"2","nonce":"n0nce"}}})"}
            .sends("change_user_info ( username old_passwd passwd secname comment ciphertext "
                   "encrypt_type nonce )"),
        {"change user info without a user name",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ChangeUserInfo(nullptr, "o", "n", nullptr, nullptr, nullptr, nullptr,
                                             2, 0, 0, "", &c.queue, r);
         },
         5000, nullptr},
        {"change user info without the new password",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The old password is present, so it is the missing new one that stops the request.
             return c.client->ChangeUserInfo("admin", "o", nullptr, nullptr, nullptr, nullptr,
                                             nullptr, 2, 0, 0, "", &c.queue, r);
         },
         5000, nullptr},
        Case{"check user info",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Seven characters are enough for the password; the five in the next row are
                 // refused with -3.
                 return c.client->CheckUserInfo("admin", "secret1", 2, &c.queue, r, nullptr);
             },
             5000,
             R"({"method":"do","user_management":{"check_user_info":{"username":"admin",
             "encrypt_type":"2","password":"secret1"}}})"}
            .sends("check_user_info ( username encrypt_type password )"),
        {"check user info, short password",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->CheckUserInfo("admin", "12345", 2, &c.queue, r, nullptr);
         },
         5000, nullptr, nullptr, nullptr, -3},
        {"check user info without a password",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A null password is not treated as a short one: this row does not ask for the -3 of
             // the row above.
             return c.client->CheckUserInfo("admin", nullptr, 2, &c.queue, r, nullptr);
         },
         5000, nullptr},
        Case{"firmware check",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->CheckFwVersion(&c.queue, r); },
             15000, R"({"method":"do","cloud_config":{"check_fw_version":"null"}})"}
            .sends("null ( check_fw_version )"),
        Case{"plug-in check",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->CheckPluginsVer(&c.queue, r); },
             15000, R"({"method":"do","cloud_config":{"check_plugins_ver":"null"}})"}
            .sends("check_plugins_ver"),
        Case{"firmware download",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FwDownload(&c.queue, r); }, 15000,
             R"({"method":"do","cloud_config":{"fw_download":"null"}})"}
            .sends("null ( fw_download )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcUserRequests, VerificationCodeGoesThroughTheSpecialPassthrough) {
    // With a code: the relay's device-configuration passthrough carries it, the inner request
    // names "verification"; an empty code sends neither.
    IpcClient ipc;
    ipc.client->SetDeviceID(kCloudDeviceId);
    ipc.client->SetTrustee(1);
    const int id =
        ipc.client->ChangeUserInfo("admin", "old", "new", nullptr, nullptr, nullptr, nullptr, 2, 1,
                                   1, "123456", &ipc.queue, ipctest::channelRoute(-1, 0, 1));
    ASSERT_GE(id, 0);
    // The request is looked up on the relay's context, not on the device's own, and has to be the
    // only entry there.
    const int wrapper = IpcClient::onlyQueuedId(ipc.forward.get());
    ASSERT_GE(wrapper, 0);
    const std::string text = IpcClient::build(ipc.forward.get(), wrapper);
    EXPECT_EQ(ipctest::member(text, {"method"}), "\"passthroughForSpecDevConf\"");
    EXPECT_EQ(ipctest::member(text, {"params", "veriCode"}), "\"123456\"");
    // The inner request is compared as JSON, so spacing in the expected text does not matter. It
    // holds "verification":"1" but not the code, which appears only in the outer veriCode.
    EXPECT_TRUE(commtest::sameJson(
        ipctest::member(text, {"params", "requestData"}),
        R"({"method":"do","user_management":{"change_user_info":{"username":"admin",
            "old_passwd":"old","passwd":"new","secname":"root","comment":"",
            "encrypt_type":"2","verification":"1"}}})"))
        << text;
}

TEST(IpcUserRequests, RefusedCheckKeepsTheStoredPassword) {
    IpcClient ipc;
    ASSERT_GE(ipc.client->CheckUserInfo("admin", "first-pass", 2, &ipc.queue,
                                        ipctest::channelRoute(-1, 0), nullptr),
              0);
    // No reply has been handled at this point, so the password is stored as soon as the check is
    // queued, not when the device confirms it.
    char stored[256] = {};
    ipc.client->GetComm()->GetPassword(stored);
    EXPECT_STREQ(stored, "first-pass");
    // Five characters are refused with -3. The length has to be tested before the password is
    // stored, or the working one would be overwritten by a value that was never sent.
    EXPECT_EQ(ipc.client->CheckUserInfo("admin", "12345", 2, &ipc.queue,
                                        ipctest::channelRoute(-1, 0), nullptr),
              -3);
    ipc.client->GetComm()->GetPassword(stored);
    EXPECT_STREQ(stored, "first-pass");
    // The one entry is the first check; the refused one added nothing.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 1);
}

// The rules depend on the auth type. Type 1 accepts 10 or 26 characters and reports other trouble
// by number alone, while types 2, 3 and 4 share a range of 8 to 63 characters and, when refused,
// also write a message for the user.
TEST(IpcUserRequests, WifiPasswordRules) {
    struct Row {
        int auth;
        std::string password;
        int result;
        const char* text;  // null: no text written
    };
    // The rows sit on the limits. For type 1, twelve characters give -11, and ten with a lowercase
    // a give -12 although uppercase A to F pass. For type 3, seven characters give -9, eight pass
    // and 64 give -10. An empty password has its own result, -7, but passes for type 9.
    const Row rows[] = {
        {1, "0123456789", 0, nullptr},
        {1, "ABCDEF0123456789ABCDEF0123", 0, nullptr},
        {1, "012345678a", -12, nullptr},
        {1, "0123456789AB", -11, nullptr},
        {3, "", -7, "请输入密码"},
        {3, "1234567", -9, "长度不足，请输入8-63位字符"},
        {3, std::string(64, 'x'), -10, "最多输入63位字符"},
        {3, "12345678", 0, nullptr},
        {2, std::string(63, 'x'), 0, nullptr},
        {4, "1", -9, "长度不足，请输入8-63位字符"},
        {9, "", 0, nullptr},
        {0, std::string(257 - 2, 'x'), 0, nullptr},
    };
    IpcClient ipc;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.auth) + " " + row.password);
        // The entry is zeroed because memcpy brings no terminator; the zero after the copied
        // characters ends the string. A row's password must therefore be shorter than the field.
        KXWWifiEntry_s entry{};
        std::memcpy(entry.password, row.password.data(), row.password.size());
        entry.auth = row.auth;
        // The seed text makes it visible whether the check wrote a message. Rows with a null text
        // expect it to be unchanged.
        char text[KXWIPC_ERROR_TEXT_SIZE] = "untouched";
        EXPECT_EQ(ipc.client->CheckWifiPassword(&entry, text), row.result);
        EXPECT_STREQ(text, row.text != nullptr ? row.text : "untouched");
    }
    // Type 0 is the schema's own rule (at most 256 characters accepted).
    KXWWifiEntry_s open{};
    // A null text buffer is accepted here, with an empty password and type 0.
    EXPECT_EQ(ipc.client->CheckWifiPassword(&open, nullptr), 0);
    EXPECT_EQ(ipc.client->CheckWifiPassword(nullptr, nullptr), -1);
    // The check is purely local: after all rows nothing has been queued for the device.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
}

}  // namespace
