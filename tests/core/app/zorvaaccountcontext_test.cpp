#include "core/app/zorvaaccountcontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "context_fixture.h"
#include "core/store/zorvabasedao.h"
#include "core/store/store_test_util.h"
#include "support/eventually.h"
#include "support/test_env.h"

namespace {

using coretest::historyRecord;
using coretest::historyText;

class AccountContextTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("account") + "/account.db";
        ASSERT_EQ(0, account_->Open(path_.c_str()));
    }
    std::string copied(int cloud) {
        ZorvaAppLoginHistoryList list;
        EXPECT_EQ(0, account_->CopyHistory(&list, cloud));
        return historyText(&list);
    }

    std::string path_;
    std::unique_ptr<ZorvaAccountContext> account_ = std::make_unique<ZorvaAccountContext>();
};

// A new sign-in goes first and the others keep their order behind it; signing in again with an
// account further down brings it to the front. Both lists behave alike.
TEST_F(AccountContextTest, NewestSignInComesFirst) {
    for (int cloud : {0, 1}) {
        ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("B", 0), cloud));
        ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("C", 1), cloud));
        ASSERT_EQ("B(0) C(1)", copied(cloud));
        ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("A", 0), cloud));
        EXPECT_EQ("A(0) B(1) C(2)", copied(cloud)) << cloud;
        ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("C", 0), cloud));
        EXPECT_EQ("C(0) A(1) B(2)", copied(cloud)) << cloud;
    }
}

// Saving a found entry with an index other than 0 renumbers nothing and only re-sorts.
TEST_F(AccountContextTest, NonZeroIndexOnlyResorts) {
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("A", 0), 0));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("B", 0), 0));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("C", 0), 0));
    ASSERT_EQ("C(0) B(1) A(2)", copied(0));
    int32_t index = -1;
    ZorvaAppLoginHistory_s* entry = account_->FindLoginHistory(&index, "C", 0);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(0, index);
    entry->AccountIndex = 7;
    ASSERT_EQ(0, account_->SaveLoginHistory(entry, 0));
    EXPECT_EQ("B(1) A(2) C(7)", copied(0));
    EXPECT_EQ(nullptr, account_->FindLoginHistory(&index, "D", 0));
    EXPECT_EQ(-1, index);
}

// A reopened account.db gives the same lists, secrets included; the version key is stored at the
// first open and the upgrade added its column once.
TEST_F(AccountContextTest, ReopenedFileGivesTheSameLists) {
    ZorvaAppLoginHistory_s* alice = historyRecord("alice", 0);
    std::strcpy(alice->Password, "pw-a");
    std::strcpy(alice->Token, "tok-a");
    alice->SavePassword = 1;
    alice->AutoLogin = 1;
    alice->AuthorityUpdateTime = 55;
    ASSERT_EQ(0, account_->SaveLoginHistory(alice, 0));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("bob", 0), 0));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("carol", 0, "ent1"), 1));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("dave", 0, "ent2"), 1));
    const std::string privateBefore = copied(0);
    const std::string cloudBefore = copied(1);

    account_ = std::make_unique<ZorvaAccountContext>();
    ASSERT_EQ(0, account_->Open(path_.c_str()));
    EXPECT_EQ(privateBefore, copied(0));
    EXPECT_EQ(cloudBefore, copied(1));
    ZorvaAppLoginHistoryList copy;
    ASSERT_EQ(0, account_->CopyHistory(&copy, 0));
    const ZorvaAppLoginHistory_s* reloaded = copy.Get(1);
    ASSERT_NE(nullptr, reloaded);
    EXPECT_STREQ("alice", reloaded->Account);
    EXPECT_STREQ("pw-a", reloaded->Password);
    EXPECT_STREQ("tok-a", reloaded->Token);
    EXPECT_EQ(55, reloaded->AuthorityUpdateTime);
    EXPECT_EQ(std::vector<std::string>{"1"},
              storetest::query(path_,
                               "SELECT IntValue FROM KXNVRAM WHERE KXKEY LIKE "
                               "'%AccountDAOVersion'"));
    // The stored secrets are not the plain texts.
    EXPECT_TRUE(storetest::query(path_,
                                 "SELECT Account FROM ZorvaUesrAccount WHERE "
                                 "Password = 'pw-a' OR Token = 'tok-a'")
                    .empty());
}

// Deleting: the cloud entry goes only with its own enterprise code; a missing account is 0 and
// changes nothing.
TEST_F(AccountContextTest, DeletesOnlyTheMatchingEntry) {
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("carol", 0, "ent1"), 1));
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("dave", 0, "ent2"), 1));
    EXPECT_EQ(0, account_->DeleteCloudAccount("carol", "ent2"));
    EXPECT_EQ("dave(0) carol(1)", copied(1));
    EXPECT_EQ(2u, storetest::query(path_, "SELECT Account FROM ZorvaCloudUserAccount").size());
    EXPECT_EQ(0, account_->DeleteCloudAccount("carol", "ent1"));
    EXPECT_EQ("dave(0)", copied(1));
    EXPECT_EQ(std::vector<std::string>{"dave"},
              storetest::query(path_, "SELECT Account FROM ZorvaCloudUserAccount"));

    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("alice", 0), 0));
    EXPECT_EQ(0, account_->DeleteAccount("nobody", 0));
    EXPECT_EQ(0, account_->DeleteAccount("alice", 0));
    EXPECT_EQ("", copied(0));
    EXPECT_TRUE(storetest::query(path_, "SELECT Account FROM ZorvaUesrAccount").empty());
}

// The authority-update time goes to the private entry and its row; an unknown account is -1.
TEST_F(AccountContextTest, AuthorityUpdateTimeNeedsAPrivateEntry) {
    ASSERT_EQ(0, account_->SaveLoginHistory(historyRecord("alice", 0), 0));
    EXPECT_EQ(0, account_->SetAuthorityUpdateTime("alice", 1234));
    EXPECT_EQ(1234, account_->FindLoginHistory(nullptr, "alice", 0)->AuthorityUpdateTime);
    EXPECT_EQ(std::vector<std::string>{"1234"},
              storetest::query(path_, "SELECT AuthorityUpdateTime FROM ZorvaUesrAccount"));
    EXPECT_EQ(-1, account_->SetAuthorityUpdateTime("bob", 1));
}

// Sign-in state: kinds 1, 2 and 3, and a cleared state after sign-out empties the name and the
// current-user record with its roles (ASan sees the roles freed).
TEST_F(AccountContextTest, SignInStateAndClearing) {
    EXPECT_EQ(0, account_->GetLoginKind());
    EXPECT_EQ(0, account_->IsLoggedIn());
    account_->SetPrivateLogin(1, "alice");
    EXPECT_EQ(1, account_->GetLoginKind());
    EXPECT_EQ(1, account_->IsLoggedIn());
    EXPECT_EQ(0, account_->IsCloudAccount());
    char name[ZORVA_ACCOUNT_NAME_SIZE] = {};
    account_->GetAccount(name);
    EXPECT_STREQ("alice", name);
    KXWZorvaUser_s* user = account_->GetCurrentAccountInfo();
    user->userId = 9;
    user->roleCount = 2;
    user->roles = new KXWZorvaRole_s[2];
    user->roles[0].menus = new KXWZorvaMenu_s[1];
    account_->SetPrivateLogin(0, nullptr);
    EXPECT_EQ(0, account_->GetLoginKind());
    EXPECT_EQ(0, account_->IsLoggedIn());
    account_->GetAccount(name);
    EXPECT_STREQ("", name);
    EXPECT_EQ(0, user->userId);
    EXPECT_EQ(nullptr, user->roles);

    account_->SetCloudLogin(1, "carol", ZORVA_LOGIN_KIND_CLOUD_ENTERPRISE);
    EXPECT_EQ(3, account_->GetLoginKind());
    EXPECT_EQ(1, account_->IsCloudAccount());
    account_->SetCloudLogin(0, nullptr, 0);
    EXPECT_EQ(0, account_->GetLoginKind());
}

// The lists the server fills: no current enterprise before the list exists, a copy of the
// entry of the id once it does; the authority bits are unknown (-1) until set; the menu list
// clears.
TEST_F(AccountContextTest, EnterprisesMenusAndAuthority) {
    account_->SetCurrentEnterpriseID(5);
    KXWZorvaEnterprise_s found{};
    found.iEnterpriseId = -7;
    EXPECT_EQ(-1, account_->FindCurrentEnterprise(&found));
    EXPECT_EQ(-7, found.iEnterpriseId);
    account_->Lock();
    KXArrayList<KXWZorvaEnterprise_s>* enterprises = account_->GetEnterpriseList();
    ASSERT_NE(nullptr, enterprises);
    EXPECT_EQ(enterprises, account_->GetEnterpriseList());
    for (int32_t id : {4, 5}) {
        auto* entry = new KXWZorvaEnterprise_s{};
        entry->iEnterpriseId = id;
        std::snprintf(entry->szEnterpriseName, sizeof(entry->szEnterpriseName), "E%d", id);
        enterprises->Add(entry);
    }
    account_->Unlock();
    EXPECT_EQ(-1, account_->FindCurrentEnterprise(nullptr));
    ASSERT_EQ(0, account_->FindCurrentEnterprise(&found));
    EXPECT_EQ(5, found.iEnterpriseId);
    EXPECT_STREQ("E5", found.szEnterpriseName);
    account_->SetCurrentEnterpriseID(6);
    EXPECT_EQ(-1, account_->FindCurrentEnterprise(&found));
    EXPECT_STREQ("E5", found.szEnterpriseName);

    EXPECT_EQ(-1, account_->GetMenuAuthority());
    account_->SetMenuAuthority(5);
    EXPECT_EQ(5, account_->GetMenuAuthority());
    EXPECT_EQ(0, account_->HasMenuList());
    account_->Lock();
    account_->GetMenuList()->Add(new KXWZorvaMenu_s());
    account_->Unlock();
    EXPECT_EQ(1, account_->HasMenuList());
    EXPECT_EQ(0, account_->ClearMenuList(1));
    account_->Lock();
    EXPECT_EQ(0, account_->GetMenuList()->Count());
    account_->Unlock();
}

// The list getters serve a caller that holds the lock, as the tasks that fill the lists do. The
// holder runs on a thread of its own so that a getter waiting on the lock fails the test within
// seconds: the lock is then released from here (any thread may) to let the holder finish.
TEST_F(AccountContextTest, ListGettersServeTheLockHolder) {
    std::atomic<bool> done{false};
    std::thread holder([&] {
        account_->Lock();
        KXArrayList<KXWZorvaMenu_s>* menus = account_->GetMenuList();
        KXArrayList<KXWZorvaEnterprise_s>* enterprises = account_->GetEnterpriseList();
        if (menus != nullptr && enterprises != nullptr) {
            menus->Add(new KXWZorvaMenu_s());
            enterprises->Add(new KXWZorvaEnterprise_s{});
        }
        EXPECT_EQ(menus, account_->GetMenuList());
        EXPECT_EQ(enterprises, account_->GetEnterpriseList());
        EXPECT_EQ(0, account_->ClearMenuList(0));
        account_->Unlock();
        done = true;
    });
    const bool finished = testenv::eventually([&] { return done.load(); }, 5000);
    for (int i = 0; i < 50 && !done.load(); ++i) {
        account_->Unlock();
        testenv::eventually([&] { return done.load(); }, 100);
    }
    holder.join();
    ASSERT_TRUE(finished) << "a list getter waited on the lock its caller holds";
    // The lock was given back: the operations that take it themselves still run.
    EXPECT_EQ(1, account_->HasMenuList());
    account_->SetCurrentEnterpriseID(0);
    KXWZorvaEnterprise_s found{};
    EXPECT_EQ(0, account_->FindCurrentEnterprise(&found));
    account_->Lock();
    EXPECT_EQ(0, account_->GetMenuList()->Count());
    EXPECT_EQ(1, account_->GetEnterpriseList()->Count());
    account_->Unlock();
}

}  // namespace
