/*
 * Checks account.db from outside the DAOs: they write the file, then the sqlite command line reads
 * back schema and rows, and openssl decrypts a stored password. openAsOwner goes through the
 * versioned open and so leaves a version in KXNVRAM, while the version-pair test uses plain Open
 * and calls Upgrade itself. The tests build their files in temporary directories with different
 * names, so none relies on a schema another one left. pem turns a built-in key into the key file
 * that openssl needs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/store/zorvaaccountdao.h"
#include "core/store/zorvacloudaccountdao.h"
#include "core/store/zorvalocalalbumdao.h"
#include "store_test_util.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwrsa.h"

namespace {

using storetest::sqliteCli;

// SQLite keeps the text of an added column in sqlite_master.sql, so counting this text in the
// schema tells how often the column was added.
constexpr char kAlter[] = "AuthorityUpdateTime BIGINT DEFAULT 0";

// Opens account.db as the account context does: version key, DAO, upgrade, version 1.
int openAsOwner(ZorvaAccountDAO* dao, const std::string& path) {
    return ZorvaOpenVersionedDAO(dao, path.c_str(), ZORVA_ACCOUNT_DAO_VERSION_KEY,
                                 [dao](int from, int to) { return dao->Upgrade(from, to); });
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A new account.db holds the three tables of the file and the key/value table; the first open
// adds AuthorityUpdateTime once and stores version 1.
TEST(AccountFilePeerTest, NewFileHasTablesAndUpgradesOnce) {
    const std::string path = testenv::makeTempDir("accountnew") + "/account.db";
    ZorvaAccountDAO account;
    ZorvaCloudAccountDAO cloud;
    ZorvaLocalAlbumDAO album;
    ASSERT_EQ(0, openAsOwner(&account, path));
    ASSERT_EQ(0, cloud.Open(path.c_str()));
    ASSERT_EQ(0, album.Open(path.c_str()));

    // SQLite's default order compares bytes, so upper case sorts first: ZORVALOCALALBUM precedes
    // ZorvaCloudUserAccount because 'O' is lower than 'o'.
    EXPECT_EQ("KXNVRAM\nZORVALOCALALBUM\nZorvaCloudUserAccount\nZorvaUesrAccount\n",
              sqliteCli(path,
                        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                        "name;"));
    const std::string schema =
        sqliteCli(path, "SELECT sql FROM sqlite_master WHERE name = 'ZorvaUesrAccount';");
    EXPECT_EQ(1u, occurrences(schema, kAlter)) << schema;
    EXPECT_NE(std::string::npos,
              schema.find("CREATE TABLE ZorvaUesrAccount (Account TEXT PRIMARY KEY, Password "
                          "TEXT, Token TEXT,State INTEGER,"))
        << schema;
    EXPECT_EQ("1\n", sqliteCli(path,
                               "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                               "'AccountDAOVersion';"));
    EXPECT_EQ(std::string::npos, sqliteCli(path,
                                           "SELECT sql FROM sqlite_master WHERE name = "
                                           "'ZorvaCloudUserAccount';")
                                     .find("AuthorityUpdateTime"));
}

// With version 1 stored, a second open runs no ALTER: a table rebuilt without the column by
// another program stays without it.
TEST(AccountFilePeerTest, SecondOpenRunsNoAlter) {
    const std::string path = testenv::makeTempDir("accountsecond") + "/account.db";
    {
        ZorvaAccountDAO dao;
        ASSERT_EQ(0, openAsOwner(&dao, path));
    }
    // KXNVRAM is left alone, so version 1 stays stored although the column is gone. An upgrade run
    // by the next open would bring the column back and show in the last check.
    sqliteCli(path,
              "DROP TABLE ZorvaUesrAccount; CREATE TABLE ZorvaUesrAccount (Account TEXT PRIMARY "
              "KEY, Password TEXT, Token TEXT,State INTEGER, LastLoginTime INTEGER, AddTime "
              "INTEGER, AccountIndex INTEGER, AccountAlias TEXT, SavePassword INTEGER, LoginOrder "
              "INTEGER, AutoLogin INTEGER);");
    ZorvaAccountDAO dao;
    ASSERT_EQ(0, openAsOwner(&dao, path));
    EXPECT_EQ(0u, occurrences(sqliteCli(path,
                                        "SELECT sql FROM sqlite_master WHERE name = "
                                        "'ZorvaUesrAccount';"),
                              "AuthorityUpdateTime"));
}

// The upgrade runs only for (from, to) with from < to, to > 0 and from < 1, and never adds the
// column twice.
TEST(AccountFilePeerTest, UpgradeTableOfVersionPairs) {
    struct Case {
        int from;
        int to;
        size_t columns;  // AuthorityUpdateTime afterwards
    };
    // {2, 3} rises but does not start below 1, {-3, -1} rises but its target is not above 0, and
    // {0, 5} shows that a larger step still adds one column.
    const Case cases[] = {{1, 1, 0},  {0, 0, 0}, {2, 3, 0}, {1, 2, 0},
                          {-1, 1, 1}, {0, 1, 1}, {0, 5, 1}, {-3, -1, 0}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path =
            testenv::makeTempDir("accountpairs" + std::to_string(n++)) + "/account.db";
        ZorvaAccountDAO dao;
        // Plain Open runs no upgrade, so the column count below comes from the two Upgrade calls
        // alone.
        ASSERT_EQ(0, dao.Open(path.c_str()));
        EXPECT_EQ(0, dao.Upgrade(c.from, c.to));
        EXPECT_EQ(0, dao.Upgrade(c.from, c.to)) << "a second run changes nothing";
        EXPECT_EQ(c.columns, occurrences(sqliteCli(path,
                                                   "SELECT sql FROM sqlite_master WHERE name = "
                                                   "'ZorvaUesrAccount';"),
                                         kAlter))
            << c.from << " -> " << c.to;
    }
    // The unconditional form fails once the column is there.
    const std::string path = testenv::makeTempDir("accountadd") + "/account.db";
    ZorvaAccountDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    EXPECT_EQ(0, dao.AddAuthorityUpdateTime());
    // SQLite rejects a second column of the same name, so a repeated Upgrade can return 0 only by
    // not running this ALTER again.
    EXPECT_EQ(-1, dao.AddAuthorityUpdateTime());
}

std::string pem(int isPublic, KXWBuiltinSecretId id) {
    const std::string body = KXWGetBuiltinSecret(id);
    // KXWPemWrap is given no buffer length, so the room is reserved here: the body, one character
    // per 64 for line breaks, and 64 more. A body of 640 characters gets 640 + 10 + 64 = 714.
    std::string out(body.size() + body.size() / 64 + 64, '\0');
    EXPECT_EQ(0, KXWPemWrap(isPublic, body.c_str(), out.data()));
    // Cuts the buffer at the first zero byte; the unused zeros would otherwise end up in the key
    // file.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out + "\n";
}

// A saved password (empty or not) is a 172-character Base64 text that openssl decrypts with the
// configured store key into the password and its terminating zero byte.
TEST(AccountFilePeerTest, SavedPasswordDecryptsWithOpenssl) {
    const std::string dir = testenv::makeTempDir("accountrsa");
    const std::string path = dir + "/account.db";
    const std::string keyPath = dir + "/store_private.pem";
    // The temporary stream closes at the end of this statement, so the key is written out before
    // openssl opens the file.
    std::ofstream(keyPath) << pem(0, KXW_SECRET_STORE_PRIVATE_KEY);

    // Both passes use one file and one account, so the second Replace overwrites the first row and
    // the count below stays 1.
    for (const std::string& password : {std::string(), std::string("p'w; DROP")}) {
        ZorvaAccountDAO dao;
        ASSERT_EQ(0, openAsOwner(&dao, path));
        ZorvaAppLoginHistoryList list;
        auto* e = new ZorvaAppLoginHistory_s();
        std::strcpy(e->Account, "owner");
        std::strcpy(e->Password, password.c_str());
        // Without this flag the DAO stores an empty password column and there would be nothing to
        // decrypt.
        e->SavePassword = 1;
        ASSERT_EQ(0, list.Insert(-1, e));
        ASSERT_EQ(0, dao.Replace(&list));

        const std::string stored =
            sqliteCli(path, "SELECT Password FROM ZorvaUesrAccount WHERE Account = 'owner';");
        // 172 characters are 43 Base64 groups of four, as a 128-byte RSA block gives: 128 / 3
        // rounded up is 43.
        ASSERT_EQ(173u, stored.size()) << stored;  // 172 and the line end
        EXPECT_EQ(std::string::npos,
                  stored.substr(0, 172).find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
        std::ofstream(dir + "/c.b64") << stored;
        // -A makes openssl take the Base64 text as one long line instead of expecting it split
        // into short ones.
        const testenv::ProcessResult decoded = testenv::runProcess(
            {"openssl", "base64", "-d", "-A", "-in", dir + "/c.b64", "-out", dir + "/c.bin"});
        ASSERT_EQ(0, decoded.exitCode) << decoded.err;
        const testenv::ProcessResult plain =
            testenv::runProcess({"openssl", "pkeyutl", "-decrypt", "-inkey", keyPath, "-pkeyopt",
                                 "rsa_padding_mode:pkcs1", "-in", dir + "/c.bin"});
        ASSERT_EQ(0, plain.exitCode) << plain.err;
        // The zero byte is built as a one-character string because the literal "\0" would convert
        // to an empty one. For the empty password the whole plain text is this single byte.
        EXPECT_EQ(password + std::string(1, '\0'), plain.out);

        ZorvaAppLoginHistoryList loaded;
        ASSERT_EQ(0, dao.SelectAll(&loaded));
        ASSERT_EQ(1, loaded.Count());
        EXPECT_EQ(password, loaded.Get(0)->Password);
    }
}

}  // namespace
