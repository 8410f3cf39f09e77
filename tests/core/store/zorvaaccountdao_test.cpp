/*
 * Drives the two account DAOs through save, load and delete on temporary files, and looks at the
 * raw rows with SQL where the loaded list cannot show what was stored. Test entries come from
 * entry, go into a list through add, are written by Replace and are read into a second list by
 * SelectAll, so the comparison is made with what came back from the file. The private fixture must
 * run Upgrade after Open, because its entries carry an AuthorityUpdateTime; the cloud fixture only
 * opens its DAO.
 */
#include "core/store/zorvaaccountdao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/store/zorvacloudaccountdao.h"
#include "store_test_util.h"
#include "util/base/kxwclock.h"

namespace {

// Fills an entry with fixed values that differ from one another (3, 7, 55), so that two columns
// swapped on the way to the file or back would be noticed. AddTime stays 0 here.
ZorvaAppLoginHistory_s entry(const char* account, const char* password, const char* token, int save,
                             int autoLogin, int64_t index) {
    // Zeroing the structure first matters for the copies below: strncpy adds no terminator when it
    // fills its limit, and the last byte, which the limit leaves out, is then already zero.
    ZorvaAppLoginHistory_s e{};
    std::strncpy(e.Account, account, sizeof(e.Account) - 1);
    std::strncpy(e.Password, password, sizeof(e.Password) - 1);
    std::strncpy(e.Token, token, sizeof(e.Token) - 1);
    std::strncpy(e.AccountAlias, "alias", sizeof(e.AccountAlias) - 1);
    e.SavePassword = save;
    e.AutoLogin = autoLogin;
    e.AccountIndex = index;
    e.State = 3;
    e.LoginOrder = 7;
    e.LastLoginTime = 1700000000;
    e.AuthorityUpdateTime = 55;
    return e;
}

// Gives the list a heap copy, so callers can pass a temporary. A failed ASSERT leaves only this
// helper, not the test that called it.
void add(ZorvaAppLoginHistoryList* list, const ZorvaAppLoginHistory_s& e) {
    ASSERT_EQ(0, list->Insert(-1, new ZorvaAppLoginHistory_s(e)));
}

// Gives each test a new account.db and an open DAO whose table already has the AuthorityUpdateTime
// column.
class AccountDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("accountdao") + "/account.db";
        ASSERT_EQ(0, dao_.Open(path_.c_str()));
        dao_.Upgrade(0, 1);
    }
    std::string path_;
    ZorvaAccountDAO dao_;
};

// A saved history loads back field by field, in AccountIndex order, with the secrets decrypted.
TEST_F(AccountDaoTest, SavedHistoryLoadsBackInIndexOrder) {
    // The entry with index 2 goes in before the one with index 1, so the order checked below
    // cannot be mere insertion order.
    ZorvaAppLoginHistoryList list;
    add(&list, entry("second", "pw2", "tok2", 1, 1, 2));
    add(&list, entry("first", "pw1", "tok1", 1, 1, 1));
    ASSERT_EQ(0, dao_.Replace(&list));

    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao_.SelectAll(&loaded));
    ASSERT_EQ(2, loaded.Count());
    EXPECT_STREQ("first", loaded.Get(0)->Account);
    EXPECT_STREQ("second", loaded.Get(1)->Account);
    const ZorvaAppLoginHistory_s* e = loaded.Get(1);
    EXPECT_STREQ("pw2", e->Password);
    EXPECT_STREQ("tok2", e->Token);
    EXPECT_STREQ("alias", e->AccountAlias);
    EXPECT_EQ(3, e->State);
    EXPECT_EQ(7, e->LoginOrder);
    EXPECT_EQ(1700000000, e->LastLoginTime);
    EXPECT_EQ(55, e->AuthorityUpdateTime);
    EXPECT_EQ(2, e->AccountIndex);
    // The entry was saved with AddTime 0, so a value near the present clock shows that the DAO
    // sets it while saving. The margin of 5 allows for the time between save and check.
    EXPECT_NEAR(static_cast<double>(KXWTime()), static_cast<double>(e->AddTime), 5.0);
}

// The password column is written only when the user kept it, the token only for automatic
// sign-in; neither ever holds the clear text.
TEST_F(AccountDaoTest, SecretsAreStoredOnlyWhenChosenAndNeverInClear) {
    struct Case {
        int save;
        int autoLogin;
        bool passwordStored;
        bool tokenStored;
    };
    // The two flags act independently: {0, 1} stores a token without a password, and {1, 0} the
    // reverse.
    const Case cases[] = {
        {0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}};
    for (const Case& c : cases) {
        // Each case has its own account name, acc00 to acc11. Replace keeps the rows of earlier
        // cases, so the loaded list grows and the loop below picks its row by name.
        const std::string account = "acc" + std::to_string(c.save) + std::to_string(c.autoLogin);
        ZorvaAppLoginHistoryList list;
        add(&list, entry(account.c_str(), "secret-pw", "secret-token", c.save, c.autoLogin, 0));
        ASSERT_EQ(0, dao_.Replace(&list));
        const auto rows =
            storetest::query(path_,
                             "SELECT length(Password), length(Token), Password || Token FROM "
                             "ZorvaUesrAccount WHERE Account = '" +
                                 account + "'");
        ASSERT_EQ(1u, rows.size());
        // A row reads like 172|0|text. Cutting at the last '|' drops the joined secrets and leaves
        // the two lengths, since Base64 text contains no '|'. A length of 0 also shows that an
        // unsaved secret is empty text, not NULL.
        EXPECT_EQ(std::string(c.passwordStored ? "172" : "0") + "|" + (c.tokenStored ? "172" : "0"),
                  rows[0].substr(0, rows[0].rfind('|')))
            << account;
        // Both clear texts begin with "secret", so one search covers password and token.
        EXPECT_EQ(std::string::npos, rows[0].find("secret")) << account;

        ZorvaAppLoginHistoryList loaded;
        ASSERT_EQ(0, dao_.SelectAll(&loaded));
        for (int i = 0; i < loaded.Count(); ++i) {
            if (account == loaded.Get(i)->Account) {
                EXPECT_STREQ(c.passwordStored ? "secret-pw" : "", loaded.Get(i)->Password);
                EXPECT_STREQ(c.tokenStored ? "secret-token" : "", loaded.Get(i)->Token);
            }
        }
    }
}

// A corrupted encrypted value loads as an empty text while the rest of its row loads.
TEST_F(AccountDaoTest, CorruptedSecretLoadsEmptyAndRowStillLoads) {
    ZorvaAppLoginHistoryList list;
    add(&list, entry("user", "pw", "tok", 1, 1, 4));
    ASSERT_EQ(0, dao_.Replace(&list));
    // Two kinds of damage: the password keeps its length and its Base64 alphabet but has its first
    // four characters replaced, while the token is no Base64 text at all.
    ASSERT_TRUE(
        storetest::exec(path_,
                        "UPDATE ZorvaUesrAccount SET Password = 'AAAA' || substr(Password, 5), "
                        "Token = 'not base64 at all'"));
    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao_.SelectAll(&loaded));
    ASSERT_EQ(1, loaded.Count());
    EXPECT_STREQ("", loaded.Get(0)->Password);
    EXPECT_STREQ("", loaded.Get(0)->Token);
    EXPECT_STREQ("user", loaded.Get(0)->Account);
    EXPECT_EQ(4, loaded.Get(0)->AccountIndex);
    // The flag keeps its saved value even though the password could not be recovered.
    EXPECT_EQ(1, loaded.Get(0)->SavePassword);
}

// Two saves of one account leave one row holding the later values; Delete removes it and
// SetAuthorityUpdateTime changes only the named account.
TEST_F(AccountDaoTest, ReplaceDeleteAndAuthorityTime) {
    ZorvaAppLoginHistoryList first;
    add(&first, entry("a", "one", "", 1, 0, 0));
    add(&first, entry("b", "two", "", 1, 0, 1));
    ASSERT_EQ(0, dao_.Replace(&first));
    ZorvaAppLoginHistoryList second;
    // Raising the index of "a" from 0 to 5 moves it behind "b", which keeps index 1. "b" is
    // missing from this list and must survive, as Replace touches only the accounts it is given.
    add(&second, entry("a", "three", "", 1, 0, 5));
    ASSERT_EQ(0, dao_.Replace(&second));
    // The value does not fit in 32 bits, so a narrowed column or parameter would change it.
    ASSERT_EQ(0, dao_.SetAuthorityUpdateTime("b", 987654321012LL));

    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao_.SelectAll(&loaded));
    ASSERT_EQ(2, loaded.Count());
    EXPECT_STREQ("b", loaded.Get(0)->Account);
    EXPECT_EQ(987654321012LL, loaded.Get(0)->AuthorityUpdateTime);
    EXPECT_STREQ("a", loaded.Get(1)->Account);
    EXPECT_STREQ("three", loaded.Get(1)->Password);
    EXPECT_EQ(55, loaded.Get(1)->AuthorityUpdateTime);

    ASSERT_EQ(0, dao_.Delete("a"));
    ZorvaAppLoginHistoryList after;
    ASSERT_EQ(0, dao_.SelectAll(&after));
    ASSERT_EQ(1, after.Count());
    EXPECT_STREQ("b", after.Get(0)->Account);
}

// Empty State and LoginOrder values load as 0.
TEST_F(AccountDaoTest, EmptyNumbersLoadAsZero) {
    // SQLite stores '' in an INTEGER column as text because it cannot be converted, so State is
    // read as empty text and LoginOrder as NULL. Most other columns are NULL as well, and the row
    // must still load.
    ASSERT_TRUE(storetest::exec(path_,
                                "INSERT INTO ZorvaUesrAccount (Account, State, LoginOrder) "
                                "VALUES ('x', '', NULL)"));
    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao_.SelectAll(&loaded));
    ASSERT_EQ(1, loaded.Count());
    EXPECT_EQ(0, loaded.Get(0)->State);
    EXPECT_EQ(0, loaded.Get(0)->LoginOrder);
}

// Operations on a DAO that is not open fail instead of touching anything.
TEST(AccountDaoClosedTest, ClosedDaoFails) {
    ZorvaAccountDAO dao;
    ZorvaAppLoginHistoryList list;
    EXPECT_EQ(-1, dao.SelectAll(&list));
    EXPECT_EQ(-1, dao.Replace(&list));
    EXPECT_EQ(-1, dao.Delete("a"));
    // Close has nothing to release here and still reports success, unlike the operations above.
    EXPECT_EQ(0, dao.Close());
}

// Provides a new file and an open cloud DAO for each test; no Upgrade step is needed before
// saving.
class CloudAccountDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("cloudaccountdao") + "/account.db";
        ASSERT_EQ(0, dao_.Open(path_.c_str()));
    }
    // Builds on entry with both flags set to 1, so password and token are both stored, and adds
    // the enterprise code.
    ZorvaAppLoginHistory_s cloud(const char* account, const char* code, int64_t index) {
        ZorvaAppLoginHistory_s e = entry(account, "pw", "tk", 1, 1, index);
        std::strncpy(e.EnterpriseCode, code, sizeof(e.EnterpriseCode) - 1);
        return e;
    }
    std::string path_;
    ZorvaCloudAccountDAO dao_;
};

// The account alone is the key: the entry written last wins; the enterprise code loads back.
TEST_F(CloudAccountDaoTest, AccountIsTheKeyAndCodeLoadsBack) {
    ZorvaAppLoginHistoryList list;
    add(&list, cloud("c", "ent1", 0));
    add(&list, cloud("c", "ent2", 1));
    ASSERT_EQ(0, dao_.Replace(&list));
    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao_.SelectAll(&loaded));
    ASSERT_EQ(1, loaded.Count());
    EXPECT_STREQ("ent2", loaded.Get(0)->EnterpriseCode);
    EXPECT_STREQ("pw", loaded.Get(0)->Password);
    EXPECT_STREQ("tk", loaded.Get(0)->Token);
}

// Delete with a code removes only the row with that code; without one, every row of the
// account.
TEST_F(CloudAccountDaoTest, DeleteMatchesCodeOnlyWhenGiven) {
    ZorvaAppLoginHistoryList list;
    add(&list, cloud("c", "ent1", 0));
    add(&list, cloud("d", "ent1", 1));
    ASSERT_EQ(0, dao_.Replace(&list));
    // A code that matches no row is not an error: the call returns 0 and both rows remain.
    ASSERT_EQ(0, dao_.Delete("c", "other"));
    EXPECT_EQ(2u, storetest::query(path_, "SELECT * FROM ZorvaCloudUserAccount").size());
    ASSERT_EQ(0, dao_.Delete("c", "ent1"));
    EXPECT_EQ(1u, storetest::query(path_, "SELECT * FROM ZorvaCloudUserAccount").size());
    // The row of "d" has the code ent1, yet an empty code removes it. The null call then finds no
    // row left and still returns 0.
    ASSERT_EQ(0, dao_.Delete("d", ""));
    ASSERT_EQ(0, dao_.Delete("d", nullptr));
    EXPECT_TRUE(storetest::query(path_, "SELECT * FROM ZorvaCloudUserAccount").empty());
}

}  // namespace
