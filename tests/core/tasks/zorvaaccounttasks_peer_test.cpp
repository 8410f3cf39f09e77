// The sign-in, sign-out and account tasks against the management-server peer over HTTPS (private
// server and hosted cloud service), through the application API, with the stores inspected by
// the sqlite3 tool.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/alert/alertmessagemanager.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/context_fixture.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvabasetask.h"
#include "core/store/store_test_util.h"
#include "core/tasks/zorvaaccounttasks.h"

namespace {

using storetest::sqliteCli;
using zorvapeer::Reply;

std::string reply(int code, const std::string& result = "{}") {
    return R"({"error_code":)" + std::to_string(code) + R"(,"result":)" + result + "}";
}

// An accepted sign-in at the path, with its session cookie; answers every request when `repeat`.
Reply signedIn(const std::string& path, const std::string& body = reply(0), bool repeat = true,
               const std::string& contains = "") {
    return Reply(path, body, {{"Set-Cookie", "sess-" + std::to_string(path.size()) + "; Path=/"}},
                 contains, "reply", repeat);
}

using coretest::cloudCerts;

struct Result {
    int code = 1;
    int value = 0;
    int64_t value64 = 0;
    std::string text;
    bool arrived = false;  // the result came within the wait
};

class AccountTasksPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        ASSERT_TRUE(cloudCerts().made);
        handle_ = &c_.context;
    }
    void TearDown() override {
        // The alert manager is process-wide: it must not outlive the context it serves.
        if (AlertMessageManager::currentInstance() != nullptr &&
            AlertMessageManager::currentInstance()->getContext() == &c_.context) {
            AlertMessageManager::releaseInstance();
        }
    }

    // The private comm bound to a peer with the script.
    void privateServer(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            schema.get(), "127.0.0.1", peer_->port(), zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
    }
    // The hosted management comm bound to a peer with the script.
    void cloudServer(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script, cloudCerts().service);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        c_.context.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(schema.get(), "localhost", peer_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
    }

    // Submits through `submit` and waits for the result on queue 0.
    template <typename Submit>
    Result run(Submit&& submit, int waitMs = 30000) {
        uint32_t id = 0;
        EXPECT_EQ(0, submit(&id));
        Result result = waitFor(id, waitMs);
        EXPECT_TRUE(result.arrived) << "no result within " << waitMs << " ms";
        return result;
    }
    // Waits for the result of the request id on queue 0; `arrived` tells whether it came.
    Result waitFor(uint32_t id, int waitMs = 30000) {
        Result result;
        testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.queue == ZORVA_QUEUE_APP && b.id == static_cast<int32_t>(id)) {
                        result.code = b.code;
                        result.value = b.value;
                        result.value64 = b.value64;
                        result.arrived = true;
                        return true;
                    }
                }
                return false;
            },
            waitMs);
        char text[ZORVA_RESULT_TEXT_SIZE] = {};
        int code = 0;
        int type = 0;
        if (result.code != 0 || result.value >= 0) {
            c_.context.GetErrorMessageStash()->GetMessage(&code, &type, text, result.value);
        }
        result.text = text;
        return result;
    }
    Result loginPrivate(const char* account, const char* password, int remember) {
        return run([&](uint32_t* id) {
            return ZorvaAppLoginPrivate(handle(), id, account, password, remember, remember);
        });
    }
    Result loginCloud(const char* account, const char* code, int remember, int useToken) {
        return run([&](uint32_t* id) {
            return ZorvaAppLoginCloud(handle(), id, account, "Passw0rd9", code, remember, remember,
                                      useToken);
        });
    }
    // The last path segments of the requests the peer saw, joined by blanks.
    std::string order() {
        std::string text;
        for (const zorvapeer::Seen& seen : peer_->requests()) {
            const size_t version = seen.path.find("/v", 1);
            text += (text.empty() ? "" : " ") + seen.path.substr(version + 1);
        }
        return text;
    }
    std::string account(const char* name, const char* table) {
        return sqliteCli(c_.accountPath, std::string("SELECT Account, length(Password), "
                                                     "length(Token), SavePassword, AutoLogin "
                                                     "FROM ") +
                                             table + " WHERE Account = '" + name + "'");
    }
    std::string lastUser() {
        return sqliteCli(c_.appConfigPath,
                         "SELECT StringValue FROM KXNVRAM WHERE KXKEY = 'currentLoginUsername'");
    }
    // A region choice of the current user, which forgetting the user deletes.
    void markUserData() {
        ASSERT_TRUE(storetest::exec(c_.appConfigPath,
                                    "INSERT INTO ZorvaRegionInfo (ProjectID, RegionName, "
                                    "RegionPath) VALUES ('p1', 'R', 'r1')"));
    }
    std::string userDataRows() {
        return sqliteCli(c_.appConfigPath, "SELECT count(*) FROM ZorvaRegionInfo");
    }
    // A message in the signed-in user's alert table, which clearing the alert database drops.
    void markAlerts() {
        ASSERT_TRUE(
            storetest::exec(alertPath(), "INSERT INTO alert_message_data_table DEFAULT VALUES"));
    }
    std::string alertRows() {
        return sqliteCli(alertPath(), "SELECT count(*) FROM alert_message_data_table");
    }
    std::string alertPath() { return c_.dir + "/database/alertmessage.db"; }
    ZorvaAppContext* handle() { return &handle_; }

    coretest::ContextWithStores c_;
    ZorvaAppContext handle_ = nullptr;
    std::unique_ptr<zorvapeer::ServerPeer> peer_;
};

const char kModuleSpecV2[] =
    R"({"error_code":0,"result":{"account":{"version":"2","clientPermissions":[1],)"
    R"("app/login":[1,2]}}})";
const char kSystemVersion[] =
    R"({"error_code":0,"result":{"systemVersion":"3.1.0","systemFunctionalVersion":"310",)"
    R"("appMinimumVersion":"2.0.0"}})";

// The request orders of a private sign-in: a full server, one without getModuleSpec (404), one
// that wants the sign-in first (-82402, then a 404 to getSystemVersion ends the second pass).
TEST_F(AccountTasksPeerTest, PrivateSignInOrders) {
    struct Row {
        const char* name;
        std::vector<Reply> script;
        const char* order;
        bool specFilled;
    };
    Reply missingSpec("/vurn/protocol/v1/getModuleSpec", "not found");
    missingSpec.status = 404;
    Reply missingVersion("/vurn/systemConfig/v1/getSystemVersion", "not found");
    missingVersion.status = 404;
    const Row rows[] = {
        {"full",
         {Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2),
          Reply("/vurn/systemConfig/v1/getSystemVersion", kSystemVersion),
          signedIn("/vurn/account/v2/app/login")},
         "v1/getModuleSpec v1/getSystemVersion v2/app/login",
         true},
        {"no spec",
         {missingSpec, signedIn("/vurn/account/v1/app/login")},
         "v1/getModuleSpec v1/app/login",
         false},
        {"sign-in first",
         {Reply("/vurn/protocol/v1/getModuleSpec", reply(-82402)),
          Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2), missingVersion,
          signedIn("/vurn/account/v1/app/login")},
         "v1/getModuleSpec v1/app/login v1/getModuleSpec v1/getSystemVersion",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        privateServer(row.script);
        const Result result = loginPrivate("alice", "Passw0rd9", 0);
        EXPECT_EQ(0, result.code);
        EXPECT_EQ(row.order, order());
        EXPECT_EQ(1, c_.account()->IsPrivateLoggedIn());
        EXPECT_EQ(row.specFilled ? 2 : 0, c_.context.GetPlatformModuleSpec()->iAppLoginCount);
        c_.account()->SetPrivateLogin(0, nullptr);
    }
}

// The texts of a refused sign-in, the values of an accepted one, and a server that never
// answers (5 s, text 107).
TEST_F(AccountTasksPeerTest, SignInTexts) {
    privateServer(
        {Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2, {}, "", "reply", true),
         Reply("/vurn/systemConfig/v1/getSystemVersion", kSystemVersion, {}, "", "reply", true),
         Reply("/vurn/account/v2/app/login", reply(-80100, R"({"remainInputTimes":3})")),
         Reply("/vurn/account/v2/app/login", reply(-80112, R"({"remainLockTime":3725000})")),
         signedIn("/vurn/account/v2/app/login", reply(0, R"({"statusCode":2,"clientLimit":5})"),
                  false),
         Reply("/vurn/account/v2/app/login", "", {}, "", "hang")});
    Result wrong = loginPrivate("alice", "Passw0rd9", 0);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, wrong.code);
    EXPECT_EQ("用户名或密码错误，您还有3次机会", wrong.text);
    Result locked = loginPrivate("alice", "Passw0rd9", 0);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, locked.code);
    EXPECT_EQ("登录错误次数过多，01:02:05后重试", locked.text);
    Result accepted = loginPrivate("alice", "Passw0rd9", 0);
    EXPECT_EQ(0, accepted.code);
    EXPECT_EQ(2, accepted.value);
    EXPECT_EQ(5, accepted.value64);

    const auto start = std::chrono::steady_clock::now();
    Result hung = loginPrivate("alice", "Passw0rd9", 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ZORVA_EC_TIMEOUT, hung.code);
    EXPECT_EQ("服务器无法连接", hung.text);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(12));
}

// What a sign-in keeps: the password and token only as remembered, nothing of an account whose
// sign-in failed, and a different user than the last one clears the previous user's data.
TEST_F(AccountTasksPeerTest, SignInBookkeeping) {
    ASSERT_EQ(0, c_.context.SetupAlertMessageManager());
    privateServer(
        {Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2, {}, "", "reply", true),
         Reply("/vurn/systemConfig/v1/getSystemVersion", kSystemVersion, {}, "", "reply", true),
         signedIn("/vurn/account/v2/app/login", reply(0), false, "alice"),
         signedIn("/vurn/account/v2/app/login", reply(0), false, "alice"),
         signedIn("/vurn/account/v2/app/login", reply(0), false, "bob"),
         Reply("/vurn/account/v2/app/login", reply(-80100), {}, "alice")});
    ASSERT_EQ(0, loginPrivate("alice", "Passw0rd9", 1).code);
    // Remembered: both kept, encrypted (one RSA block in Base64).
    EXPECT_EQ("alice|172|172|1|1\n", account("alice", "ZorvaUesrAccount"));
    EXPECT_EQ("alice\n", lastUser());
    markAlerts();

    // The same user again keeps her data.
    markUserData();
    ASSERT_EQ(0, loginPrivate("alice", "Passw0rd9", 1).code);
    EXPECT_EQ("1\n", userDataRows());
    EXPECT_EQ("1\n", alertRows());

    // Another user: the previous user's data and alert tables go; without "remember" neither
    // password nor token is stored.
    ASSERT_EQ(0, loginPrivate("bob", "Passw0rd9", 0).code);
    EXPECT_EQ("bob|0|0|0|0\n", account("bob", "ZorvaUesrAccount"));
    EXPECT_EQ("bob\n", lastUser());
    EXPECT_EQ("0\n", userDataRows());
    EXPECT_EQ("0\n", alertRows());

    // alice's refused sign-in forgets her password, token and automatic sign-in.
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, loginPrivate("alice", "Passw0rd9", 1).code);
    EXPECT_EQ("alice|0|0|0|0\n", account("alice", "ZorvaUesrAccount"));
}

// A cloud main account: login, getStunUrl, getBizToken("vurn.relays"), then push; STUN address
// and relay token kept; a sub-account is remembered as "anna@X12" with kind 3; with a saved
// token and use-token 1 the token login goes out, with use-token 0 the password login.
TEST_F(AccountTasksPeerTest, CloudSignIn) {
    cloudServer({Reply("/vurn/stun/v1/getStunUrl", reply(0, R"({"ip":"stun.test:3478"})"), {}, "",
                       "reply", true),
                 Reply("/vurn/account/v1/getBizToken", R"({"error_code":0,"result":"relay-token"})",
                       {}, "", "reply", true),
                 signedIn("/vurn/account/v1/login"), signedIn("/vurn/account/v1/app/login"),
                 signedIn("/vurn/account/v1/token/login")});
    ASSERT_EQ(0, loginCloud("anna", "X12", 1, 1).code);
    EXPECT_EQ(3, c_.account()->GetLoginKind());
    EXPECT_STREQ("stun.test:3478", c_.context.GetStunAddress());
    EXPECT_STREQ("relay-token", c_.context.GetBizToken());
    const std::vector<zorvapeer::Seen> seen = peer_->requests();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_NE(std::string::npos, seen[0].path.find("login")) << seen[0].path;
    EXPECT_NE(std::string::npos, seen[0].body.find("X12")) << seen[0].body;
    EXPECT_NE(std::string::npos, seen[1].path.find("getStunUrl"));
    EXPECT_NE(std::string::npos, seen[2].path.find("getBizToken"));
    EXPECT_NE(std::string::npos, seen[2].body.find("vurn.relays")) << seen[2].body;
    EXPECT_EQ("anna@X12|172|172|1|1\n", account("anna@X12", "ZorvaCloudUserAccount"));

    // Remembered with a token and automatic sign-in: use-token 1 signs in by token, 0 by
    // password; each time followed by the STUN address and the relay token.
    c_.account()->SetCloudLogin(0, nullptr, 0);
    ASSERT_EQ(0, loginCloud("anna", "X12", 1, 1).code);
    c_.account()->SetCloudLogin(0, nullptr, 0);
    ASSERT_EQ(0, loginCloud("anna", "X12", 1, 0).code);
    EXPECT_EQ(
        "v1/app/login v1/getStunUrl v1/getBizToken v1/token/login v1/getStunUrl v1/getBizToken "
        "v1/app/login v1/getStunUrl v1/getBizToken",
        order());

    // A null enterprise code: a main account, and the request names no enterprise code.
    c_.account()->SetCloudLogin(0, nullptr, 0);
    ASSERT_EQ(0, loginCloud("carl@example.test", nullptr, 0, 1).code);
    EXPECT_EQ(2, c_.account()->GetLoginKind());
    const std::vector<zorvapeer::Seen> after = peer_->requests();
    ASSERT_GE(after.size(), 10u);
    EXPECT_NE(std::string::npos, after[9].path.find("login")) << after[9].path;
    EXPECT_EQ(std::string::npos, after[9].body.find("enterpriseCode")) << after[9].body;
}

// Sign-out clears the local state even when its request fails, and forgets the saved secrets.
TEST_F(AccountTasksPeerTest, SignOutClearsLocalState) {
    privateServer(
        {Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2, {}, "", "reply", true),
         Reply("/vurn/systemConfig/v1/getSystemVersion", kSystemVersion, {}, "", "reply", true),
         signedIn("/vurn/account/v2/app/login"), Reply("/vurn/account/v1/logout", reply(-1001))});
    ASSERT_EQ(0, loginPrivate("alice", "Passw0rd9", 1).code);
    EXPECT_EQ("alice|172|172|1|1\n", account("alice", "ZorvaUesrAccount"));
    const Result out = run([&](uint32_t* id) { return ZorvaAppLogout(handle(), id); });
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, out.code);
    EXPECT_EQ(0, c_.account()->IsPrivateLoggedIn());
    EXPECT_EQ(0, c_.context.GetPlatformModuleSpec()->iAppLoginCount);
    EXPECT_EQ("alice|0|0|0|0\n", account("alice", "ZorvaUesrAccount"));
}

// Password change answered with a session end counts as done; the new password is kept only
// where the user asked for it to be remembered.
TEST_F(AccountTasksPeerTest, PasswordChangeCountsSessionEndsAsDone) {
    privateServer(
        {Reply("/vurn/protocol/v1/getModuleSpec", kModuleSpecV2, {}, "", "reply", true),
         Reply("/vurn/systemConfig/v1/getSystemVersion", kSystemVersion, {}, "", "reply", true),
         signedIn("/vurn/account/v2/app/login"),
         Reply("/vurn/account/v1/setOwnPassword", reply(-82402)),
         Reply("/vurn/account/v1/setOwnPassword", reply(-80144)),
         Reply("/vurn/account/v1/setOwnPassword", reply(-80100))});
    ASSERT_EQ(0, loginPrivate("alice", "Passw0rd9", 1).code);
    ASSERT_EQ(0, loginPrivate("bob", "Passw0rd9", 0).code);
    for (const char* name : {"alice", "bob"}) {
        const Result r = run([&](uint32_t* id) {
            return ZorvaAppModifyOwnPassword(handle(), id, name, "Passw0rd9", "NewPassw0rd8");
        });
        EXPECT_EQ(0, r.code) << name;
    }
    EXPECT_EQ("alice|172|172|1|1\n", account("alice", "ZorvaUesrAccount"));
    EXPECT_EQ("bob|0|0|0|0\n", account("bob", "ZorvaUesrAccount"));
    ZorvaAppLoginHistoryList copy;
    ASSERT_EQ(0, c_.account()->CopyHistory(&copy, 0));
    for (int i = 0; i < copy.Count(); ++i) {
        if (std::strcmp(copy.Get(i)->Account, "alice") == 0) {
            EXPECT_STREQ("NewPassw0rd8", copy.Get(i)->Password);
        } else {
            EXPECT_STREQ("", copy.Get(i)->Password);
        }
    }
    // Any other refusal is a failure.
    const Result refused = run([&](uint32_t* id) {
        return ZorvaAppModifyOwnPassword(handle(), id, "alice", "Passw0rd9", "NewPassw0rd8");
    });
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, refused.code);
}

// Menu bits 5 check "queryAlarmLog" then "systemConfig" and keep only the granted one; the own
// information without realName sends nothing.
TEST_F(AccountTasksPeerTest, MenuAuthorityAndOwnInformation) {
    // A check is granted when the reply names a menu.
    privateServer(
        {Reply("/vurn/account/v1/userAuthorityCheck", reply(0), {}, "queryAlarmLog"),
         Reply("/vurn/account/v1/userAuthorityCheck",
               reply(0, R"({"menuId":41,"menuName":"systemConfig"})"), {}, "systemConfig")});
    c_.account()->SetMenuAuthority(7);
    const Result checked =
        run([&](uint32_t* id) { return ZorvaAppCheckUserMenuAuthority(handle(), id, 1, 5); });
    EXPECT_EQ(0, checked.code);
    const std::vector<zorvapeer::Seen> seen = peer_->requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_NE(std::string::npos, seen[0].body.find("queryAlarmLog")) << seen[0].body;
    EXPECT_NE(std::string::npos, seen[1].body.find("systemConfig")) << seen[1].body;
    EXPECT_EQ(4, c_.account()->GetMenuAuthority());

    const Result modified = run([&](uint32_t* id) {
        return ZorvaAppReqModifyCurrentInfo(handle(), id, "alice", nullptr, "a@b.test", nullptr);
    });
    EXPECT_EQ(-1, modified.code);
    EXPECT_EQ(2u, peer_->requests().size());
}

// A getStunUrl that fails after an accepted login ends the sign-in with its failure, and the core
// is no longer signed in, as the screen that shows the failure believes; the reset code goes out
// with the app type "vurn-zorva".
TEST_F(AccountTasksPeerTest, CloudStunFailureAndResetCode) {
    cloudServer({signedIn("/vurn/account/v1/app/login"),
                 Reply("/vurn/stun/v1/getStunUrl", reply(-1)),
                 Reply("/vurn/account/v1/passthrough", reply(0), {}, "getResetPasswordVeriCode")});
    const Result failed = loginCloud("anna", nullptr, 0, 1);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, failed.code);
    EXPECT_EQ(0, c_.account()->IsLoggedIn());
    EXPECT_EQ(0, c_.account()->GetLoginKind());
    EXPECT_EQ("v1/app/login v1/getStunUrl", order());

    const Result code = run([&](uint32_t* id) {
        return ZorvaAppCloudSendResetPasswordVeriCode(handle(), id, "13912345678");
    });
    EXPECT_EQ(0, code.code);
    const std::vector<zorvapeer::Seen> seen = peer_->requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_NE(std::string::npos, seen[2].body.find(R"("appType":"vurn-zorva")")) << seen[2].body;
}

// The current user with the authority check on a private server: rights count as changed when
// the user is not remembered, when the reply has no time, or when the stored time is older; the
// reply's time is stored for a remembered user.
TEST_F(AccountTasksPeerTest, CurrentUserAuthorityCheck) {
    struct Row {
        const char* name;
        bool remembered;
        int64_t stored;
        const char* replyTime;
        bool changed;
        const char* storedAfter;
    };
    const Row rows[] = {
        {"not remembered", false, 0, R"(,"authorityUpdateTime":200)", true, ""},
        {"older", true, 100, R"(,"authorityUpdateTime":200)", true, "200\n"},
        {"newer", true, 300, R"(,"authorityUpdateTime":200)", false, "200\n"},
        {"no time", true, 300, "", true, "300\n"},
    };
    std::vector<Reply> script;
    for (const Row& row : rows) {
        script.push_back(
            Reply("/vurn/account/v1/getCurrentUser",
                  reply(0, std::string(R"({"username":"carol")") + row.replyTime + "}")));
    }
    privateServer(script);
    ASSERT_TRUE(storetest::exec(c_.devPath,
                                "INSERT OR REPLACE INTO KXNVRAM (KXKEY, IntValue) VALUES "
                                "('IfSaveProjectRegionTreeComplete', 1)"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        c_.account()->DeleteAccount("carol", 0);
        if (row.remembered) {
            ZorvaAppLoginHistory_s* entry = coretest::historyRecord("carol", 0);
            entry->AuthorityUpdateTime = row.stored;
            ASSERT_EQ(0, c_.account()->SaveLoginHistory(entry, 0));
        }
        c_.context.GetDeviceListContext()->SetJustCreated(0);
        ASSERT_FALSE(c_.context.GetDeviceListContext()->NeedsTreeReload());
        const Result r =
            run([&](uint32_t* id) { return ZorvaAppReqCurrentAccountInfo(handle(), id, 1); });
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(row.changed, c_.context.GetDeviceListContext()->NeedsTreeReload());
        EXPECT_EQ(row.storedAfter, sqliteCli(c_.accountPath,
                                             "SELECT AuthorityUpdateTime FROM ZorvaUesrAccount "
                                             "WHERE Account = 'carol'"));
    }
}

// A menu list and an enterprise list that the server grants land in the account's lists, and the
// executor then runs the next request: the task fills a list while it holds the account lock, so
// the list's getter must not wait on that lock again. A result that does not come within its wait
// means the executor is stuck on the lock: the lock is let go from here (any thread may release
// it) so the row fails in seconds and the context can still be torn down.
TEST_F(AccountTasksPeerTest, ListRepliesLeaveTheExecutorFree) {
    privateServer(
        {Reply("/vurn/resource/v1/setCurrentProject", reply(0), {}, "", "reply", true),
         Reply("/vurn/account/v1/queryUserMenuList",
               reply(0, R"([{"menuId":1,"menuName":"majorStream","menuUrl":"/m","sysType":1},)"
                        R"({"menuId":2,"menuName":"preview","menuUrl":"/p","sysType":1}])")),
         Reply("/vurn/resource/v1/getEnterpriseList",
               reply(0,
                     R"([{"enterpriseId":7,"enterpriseCode":"E7","enterpriseName":"Seven",)"
                     R"("rootProjectId":"p7","rootProjectName":"P7","pictureUrl":"","owner":1},)"
                     R"({"enterpriseId":8,"enterpriseCode":"E8","enterpriseName":"Eight",)"
                     R"("rootProjectId":"p8","rootProjectName":"P8","pictureUrl":"","owner":0}])")),
         Reply("/vurn/account/v1/userAuthorityCheck",
               reply(0, R"({"menuId":31,"menuName":"queryAlarmLog"})"), {}, "", "reply", true)});
    ZorvaAccountContext* account = c_.account();
    coretest::RecordingController preview;
    c_.context.RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, &preview);
    // A private permission flag limits the streams to what the menus grant.
    c_.context.GetPlatformModuleSpec()->aiClientPermissions[5] = 1;

    struct Row {
        const char* name;
        std::function<int(uint32_t*)> submit;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"menus", [&](uint32_t* id) { return ZorvaAppQueryUserMenuList(handle(), id, "p1"); },
         [&] {
             EXPECT_EQ(0, c_.context.HasUserMenu("majorStream"));
             EXPECT_EQ(0, c_.context.HasUserMenu("preview"));
             EXPECT_EQ(-1, c_.context.HasUserMenu("minorStream"));
             EXPECT_EQ((std::vector<std::string>{"restricted 1", "rights 1 0"}), preview.calls);
         }},
        {"enterprises", [&](uint32_t* id) { return ZorvaAppGetEnterpriseList(handle(), id); },
         [&] {
             KXWZorvaEnterprise_s current{};
             account->SetCurrentEnterpriseID(8);
             ASSERT_EQ(0, account->FindCurrentEnterprise(&current));
             EXPECT_STREQ("Eight", current.szEnterpriseName);
             EXPECT_STREQ("p8", current.szRootProjectId);
             account->SetCurrentEnterpriseID(7);
             ASSERT_EQ(0, account->FindCurrentEnterprise(&current));
             EXPECT_STREQ("Seven", current.szEnterpriseName);
         }},
    };
    constexpr int kWaitMs = 15000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        account->SetMenuAuthority(-1);
        uint32_t id = 0;
        if (row.submit(&id) != 0) {
            ADD_FAILURE() << "not submitted";
            continue;
        }
        Result listed = waitFor(id, kWaitMs);
        if (!listed.arrived) {
            ADD_FAILURE() << "the executor stayed on the account lock";
            // Let the lock go until the task gets through, so the rest can run.
            for (int i = 0; i < 10 && !listed.arrived; ++i) {
                account->Unlock();
                listed = waitFor(id, 1000);
            }
        }
        EXPECT_EQ(0, listed.code);
        row.check();
        // The next request on the same executor thread.
        const Result next = run(
            [&](uint32_t* id) {
                return ZorvaAppCheckUserMenuAuthority(handle(), id, 1, ZORVA_MENU_QUERY_ALARM_LOG);
            },
            kWaitMs);
        EXPECT_TRUE(next.arrived);
        EXPECT_EQ(0, next.code);
        EXPECT_EQ(ZORVA_MENU_QUERY_ALARM_LOG, account->GetMenuAuthority());
    }
    c_.context.RegisterWindowController(ZORVA_WINDOW_MODE_PREVIEW, nullptr);
}

}  // namespace
