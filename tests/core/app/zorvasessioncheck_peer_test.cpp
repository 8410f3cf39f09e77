// The session check end to end (a task's request answered by the management-server peer with a
// session code), and the clearing of a previous user's data, both inspected with the sqlite3
// tool.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "context_fixture.h"
#include "core/app/zorvaappbroadcasttask.h"
#include "core/app/zorvabasetask.h"
#include "core/store/store_test_util.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "core_fakes.h"

namespace {

using coretest::ContextWithStores;
using storetest::sqliteCli;

// Asks the private comm for the current user and posts what it got, as the account tasks do.
class CurrentUserTask : public ZorvaSimpleBaseExecutorTask {
public:
    CurrentUserTask(uint32_t* id, ZorvaAppContextInternal* context)
        : ZorvaSimpleBaseExecutorTask(id, context) {}
    void OnTaskStart() override { Finish(1); }
    int32_t OnTaskSendCommand(int) override {
        return pAppContext->GetPrivateComm()->GetCurrentUser(pAppContext->GetCommQueue(1));
    }
    void OnTaskGetResponse(int) override { Finish(-1); }
    void OnTaskStop() override {
        PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                            ZORVA_RESULT_PLAIN, 0, 0, nullptr);
    }
};

std::string reply(int code, const std::string& result = "{}") {
    return R"({"error_code":)" + std::to_string(code) + R"(,"result":)" + result + "}";
}

class SessionCheckPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        check_ = std::make_unique<ZorvaAppSessionCheck>(&c_.context);
        c_.context.SetSessionDelegate(check_.get());
    }
    void TearDown() override { c_.context.SetSessionDelegate(nullptr); }

    // A private comm to the peer, with its schema in the context.
    void connect(int port) {
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(
            std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", port, zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        c_.context.GetPrivateComm()->SetUserName("alice");
    }
    // alice signed in, remembered with her password and token for automatic sign-in.
    void signIn() {
        ZorvaAppLoginHistory_s* entry = coretest::historyRecord("alice", 0);
        std::strcpy(entry->Password, "alice-pw");
        std::strcpy(entry->Token, "alice-token");
        entry->SavePassword = 1;
        entry->AutoLogin = 1;
        ASSERT_EQ(0, c_.account()->SaveLoginHistory(entry, 0));
        c_.account()->SetPrivateLogin(1, "alice");
    }
    // The task's result code once it arrived on queue 0.
    int runTask() {
        uint32_t id = 0;
        EXPECT_EQ(0, c_.context.SubmitExecutorTask(new CurrentUserTask(&id, &c_.context), 1, 1));
        int code = 1;
        EXPECT_TRUE(testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        code = b.code;
                        return true;
                    }
                }
                return false;
            },
            30000));
        return code;
    }
    std::string storedSecrets() {
        return sqliteCli(c_.accountPath,
                         "SELECT length(Password), length(Token), SavePassword, "
                         "AutoLogin FROM ZorvaUesrAccount WHERE Account = "
                         "'alice'");
    }

    ContextWithStores c_;
    std::unique_ptr<ZorvaAppSessionCheck> check_;
};

// Each session code while alice is signed in: the broadcast of the table on queue 0 (id top byte
// 0xFF) and her password, token and automatic sign-in forgotten in account.db.
TEST_F(SessionCheckPeerTest, SessionCodesEndTheSession) {
    struct Row {
        int peer;
        int broadcast;
        int value;
    };
    const Row rows[] = {{-82402, 1, 0}, {-80144, 9, 0}, {-80136, 8, 0}, {-80125, 7, 4}};
    std::vector<zorvapeer::Reply> script;
    for (const Row& row : rows) {
        script.push_back({"/vurn/account/v1/getCurrentUser",
                          reply(row.peer, row.peer == -80125 ? R"({"clientLimit":4})" : "{}")});
    }
    zorvapeer::ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    size_t expected = 0;
    for (const Row& row : rows) {
        signIn();
        // Stored encrypted (Base64 of one RSA block), with automatic sign-in.
        EXPECT_EQ("172|172|1|1\n", storedSecrets());
        EXPECT_EQ(ZORVA_EC_PEER_ERROR, runTask()) << row.peer;
        const std::vector<coretest::Broadcast> seen = c_.broadcasts(++expected);
        ASSERT_EQ(expected, seen.size()) << row.peer;
        const coretest::Broadcast& b = seen.back();
        EXPECT_EQ(ZORVA_QUEUE_APP, b.queue);
        EXPECT_EQ(0xFFu, static_cast<uint32_t>(b.id) >> 24);
        EXPECT_EQ(row.broadcast, b.code) << row.peer;
        EXPECT_EQ(row.value, b.value) << row.peer;
        EXPECT_EQ(0, c_.account()->IsLoggedIn()) << row.peer;
        EXPECT_EQ("0|0|0|0\n", storedSecrets()) << row.peer;
    }
}

// Nobody signed in: nothing is posted and the check answers 0. An account that is not in the
// history still gets code 7 with the session limit. Other peer codes are not session ends.
TEST_F(SessionCheckPeerTest, OnlySignedInSessionsEnd) {
    zorvapeer::ServerPeer peer(std::vector<zorvapeer::Reply>{
        {"/vurn/account/v1/getCurrentUser", reply(-80125, R"({"clientLimit":6})")}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    EXPECT_EQ(0, c_.context.CheckSessionError(-82402));
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, runTask());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(c_.broadcasts(0).empty());

    c_.account()->SetPrivateLogin(1, "alice");
    EXPECT_EQ(0, c_.context.CheckSessionError(-80100));
    EXPECT_EQ(1, c_.context.CheckSessionError(-80125));
    const std::vector<coretest::Broadcast> seen = c_.broadcasts(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(7, seen[0].code);
    EXPECT_EQ(6, seen[0].value);
    EXPECT_EQ("", sqliteCli(c_.accountPath, "SELECT Account FROM ZorvaUesrAccount"));
}

// A broadcast run at once lands on queue 0; a full queue refuses it (-1, logged) instead of
// pushing out an unread message.
TEST(BroadcastTest, RunNowAndFullQueue) {
    ZorvaAppContextInternal context;
    // Nobody reads queue 0 meanwhile.
    context.GetEventFlinger()->SetLoopCallback([](KXWMsgQueueTable*, void*) {}, nullptr, nullptr,
                                               nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, context.PostBroadcast(5, 6, 1, 77));
    KXWMsg msg{};
    ASSERT_EQ(0, KXWMsgQueueTake(&msg, context.GetAppQueue(0)));
    EXPECT_EQ(0xFFu, static_cast<uint32_t>(msg.iID) >> 24);
    EXPECT_EQ(5, msg.iParam0);
    EXPECT_EQ(6, msg.iParam1);
    EXPECT_EQ(77, msg.llParam);
    int put = 0;
    while (put < ZorvaAppContextInternal::kQueueCapacity + 1 &&
           context.PostBroadcast(1, 0, 1, 0) == 0) {
        ++put;
    }
    EXPECT_EQ(ZorvaAppContextInternal::kQueueCapacity, put);
}

// Forgetting the previous user, inspected with the sqlite3 tool: walls, stored tree, devices,
// private projects and regions gone, the completion flags 0, the selection, device and user
// keys deleted while other settings stay, and the menu list empty.
TEST(ClearUserDataPeerTest, ForgetsThePreviousUser) {
    ContextWithStores c;
    for (const char* wall : {"Preview", "Playback"}) {
        const std::string p = wall;
        ASSERT_TRUE(
            storetest::exec(c.appConfigPath, "INSERT INTO " + p +
                                                 "WindowConfig VALUES ('p1', 4, 1);"
                                                 "INSERT INTO " +
                                                 p +
                                                 "WindowInfo VALUES ('p1', 0, 'd1', 1, 0, 0, 0);"
                                                 "INSERT INTO " +
                                                 p + "HistoryDeviceInfo VALUES ('d1', 0);"));
    }
    ASSERT_TRUE(storetest::exec(c.appConfigPath,
                                "INSERT INTO ZorvaRegionInfo (ProjectID, RegionName, RegionPath) "
                                "VALUES ('p1', 'R', 'r1,r2')"));
    ASSERT_TRUE(storetest::exec(
        c.devPath,
        "INSERT INTO ZorvaDevice (CloudDeviceID) VALUES ('d1');"
        "INSERT INTO ZORVAPROJECTLIST (ProjectID) VALUES ('p1');"
        "INSERT INTO ZORVAREGIONLIST (RegionID) VALUES ('r1');"
        "INSERT INTO ZORVAPROJECTLISTPRIVATE (ProjectID) VALUES ('p2');"
        "INSERT OR REPLACE INTO KXNVRAM (KXKEY, IntValue) VALUES "
        "('IfSaveProjectRegionTreeComplete', 1), ('IfSavePrivateProjectListComplete', 1);"));
    ASSERT_EQ(0, c.context.SetCurrentEnterpriseID(3));
    ASSERT_EQ(0, c.context.SetCurrentEnterpriseName("Ent"));
    ASSERT_EQ(0, c.context.SetCurrentProjectID("p1"));
    ASSERT_EQ(0, c.context.SetCurrentProjectPath("p0,p1"));
    ASSERT_EQ(0, c.context.SetCurrentProjectName("P1"));
    ASSERT_EQ(0, c.context.SetDevicePassword("d1", "pw"));
    ASSERT_EQ(0, c.context.SetAuthenticationEnabled("d2", 1));
    ASSERT_EQ(0, c.context.SetCurrentLoginUsername("alice"));
    ASSERT_EQ(0, c.context.SetDecodeMode(1));
    c.account()->Lock();
    c.account()->GetMenuList()->Add(new KXWZorvaMenu_s());
    c.account()->Unlock();
    // The previous user's cloud event indexes of a device.
    ASSERT_EQ(0, c.context.SetupCloudStorageContext());
    ZorvaCloudStorageIndexCache* indexes = c.context.GetCloudStorageIndexCache();
    ASSERT_NE(nullptr, indexes);
    KXWCloudStorageEvent_s events[2] = {};
    events[0].lTimestamp = 1000;
    events[0].iDuration = 5000;
    events[1].lTimestamp = 10000;
    events[1].iDuration = 5000;
    ASSERT_EQ(0, indexes->AddEventIndexes("d1", events, 2, 7, 0));
    KXWCloudStorageEvent_s found{};
    ASSERT_GE(indexes->FindEventIndex("d1", 2000, &found, 0, nullptr, 0), 0);

    EXPECT_EQ(0, c.context.ClearUserData());

    EXPECT_EQ(-1, indexes->FindEventIndex("d1", 2000, &found, 0, nullptr, 0));
    EXPECT_EQ(-1, found.lTimestamp);
    EXPECT_EQ(-1, indexes->GetEventMarker("d1"));

    for (const char* wall : {"Preview", "Playback"}) {
        for (const char* table : {"WindowConfig", "WindowInfo", "HistoryDeviceInfo"}) {
            EXPECT_EQ("0\n", sqliteCli(c.appConfigPath,
                                       std::string("SELECT count(*) FROM ") + wall + table))
                << wall << table;
        }
    }
    EXPECT_EQ("0\n", sqliteCli(c.appConfigPath, "SELECT count(*) FROM ZorvaRegionInfo"));
    for (const char* table :
         {"ZorvaDevice", "ZORVAPROJECTLIST", "ZORVAREGIONLIST", "ZORVAPROJECTLISTPRIVATE"}) {
        EXPECT_EQ("0\n", sqliteCli(c.devPath, std::string("SELECT count(*) FROM ") + table))
            << table;
    }
    EXPECT_EQ("IfSavePrivateProjectListComplete|0\nIfSaveProjectRegionTreeComplete|0\n",
              sqliteCli(c.devPath,
                        "SELECT KXKEY, IntValue FROM KXNVRAM WHERE KXKEY LIKE "
                        "'IfSave%' ORDER BY KXKEY"));
    EXPECT_EQ("decodeMode\n", sqliteCli(c.appConfigPath,
                                        "SELECT KXKEY FROM KXNVRAM WHERE KXKEY LIKE 'current%' "
                                        "OR KXKEY LIKE 'dev%' OR KXKEY = 'decodeMode'"));
    c.account()->Lock();
    EXPECT_EQ(0, c.account()->GetMenuList()->Count());
    c.account()->Unlock();
}

}  // namespace
