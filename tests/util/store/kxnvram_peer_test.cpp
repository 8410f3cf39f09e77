// The key/value table as other programs see it: the sqlite3 shell reads what we write and
// writes what we read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/store/kxnvram.h"
#include "util/store/kxsqlite.h"

namespace {

// Runs the statements through the sqlite3 shell; its standard output ("|" between columns).
std::string shell(const std::string& path, const std::vector<std::string>& statements) {
    std::vector<std::string> argv = {"sqlite3", "-batch", "-bail", path};
    argv.insert(argv.end(), statements.begin(), statements.end());
    testenv::ProcessResult result = testenv::runProcess(argv, {}, 30000);
    EXPECT_TRUE(result.started) << "sqlite3 not found";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

const char kTableInfo[] =
    "0|KXKEY|TEXT|0||1\n"
    "1|IntValue|INTEGER|0||0\n"
    "2|StringValue|TEXT|0||0\n"
    "3|BlobValue|BLOB|0||0\n";

// The schema text other programs find: the original statement's blanks, the added column.
const char kSchemaText[] =
    "CREATE TABLE KXNVRAM                  (KXKEY TEXT PRIMARY KEY,                  "
    "IntValue INTEGER,                 StringValue TEXT, BlobValue BLOB)\n";

TEST(KxNvramPeerTest, TableAsCreatedAndAltered) {
    // A new file gets the table and the added blob column; reopening changes nothing.
    std::string path = testenv::makeTempDir("peertable") + "/config.db";
    for (int round = 0; round < 2; ++round) {
        KXNvram nvram;
        KXNvramReset(&nvram);
        ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0) << round;
        ASSERT_EQ(KXNvramClose(&nvram), 0);
        EXPECT_EQ(shell(path, {"PRAGMA table_info(KXNVRAM)"}), kTableInfo) << round;
        EXPECT_EQ(shell(path, {"SELECT sql FROM sqlite_master WHERE name='KXNVRAM'"}), kSchemaText)
            << round;
    }
}

TEST(KxNvramPeerTest, ValuesAreStoredAsOtherProgramsExpect) {
    // Keys without their leading '/', integers as INTEGER, texts unescaped, one value column
    // per write, and the other columns NULL for new rows.
    std::string path = testenv::makeTempDir("peervalues") + "/config.db";
    KXNvram nvram;
    KXNvramReset(&nvram);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 42, "/cfg/port"), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 43, "/cfg/port"), 0);
    ASSERT_EQ(KXNvramSetLong(&nvram, INT64_MIN, "/cfg/min"), 0);
    ASSERT_EQ(KXNvramSetString(&nvram, "it's a 'test'", "/cfg/name"), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 1, "/a"), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 2, "/ab"), 0);
    ASSERT_EQ(KXNvramSetString(&nvram, "text", "/a"), 0);
    const unsigned char blob[] = {0x00, 0xAB, 0xFF};
    ASSERT_EQ(KXNvramSetBlob(&nvram, blob, sizeof(blob), "/bin"), 0);
    ASSERT_EQ(KXNvramClose(&nvram), 0);

    EXPECT_EQ(shell(path, {"SELECT KXKEY, typeof(IntValue), IntValue, typeof(StringValue), "
                           "StringValue, hex(BlobValue) FROM KXNVRAM ORDER BY KXKEY"}),
              "a|integer|1|text|text|\n"
              "ab|integer|2|null||\n"
              "bin|null||null||00ABFF\n"
              "cfg/min|integer|-9223372036854775808|null||\n"
              "cfg/name|null||text|it's a 'test'|\n"
              "cfg/port|integer|43|null||\n");
}

TEST(KxNvramPeerTest, OlderFileWithoutBlobColumn) {
    // A file made by an earlier version (no BlobValue, rows written by another program) opens,
    // reads, takes exact-key writes and gets the column and schema version.
    std::string path = testenv::makeTempDir("peerolder") + "/old.db";
    shell(path, {"CREATE TABLE IF NOT EXISTS KXNVRAM                  (KXKEY TEXT PRIMARY KEY,"
                 "                  IntValue INTEGER,                 StringValue TEXT);",
                 "INSERT INTO KXNVRAM VALUES('AccountDAOVersion', 1, NULL)",
                 "INSERT INTO KXNVRAM VALUES('dev/ab', NULL, 'O''Brien')"});
    EXPECT_EQ(shell(path, {"PRAGMA user_version"}), "0\n");
    KXNvram nvram;
    KXNvramReset(&nvram);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    int32_t version = 0;
    EXPECT_EQ(KXNvramGetInt(&nvram, &version, "AccountDAOVersion"), 0);
    EXPECT_EQ(version, 1);
    char name[16] = {};
    EXPECT_EQ(KXNvramGetString(&nvram, name, sizeof(name), "/dev/ab"), 0);
    EXPECT_STREQ(name, "O'Brien");
    ASSERT_EQ(KXNvramSetInt(&nvram, 5, "/dev/a"), 0);
    ASSERT_EQ(KXSqliteUpgradeSchema(&nvram.store), 0);
    ASSERT_EQ(KXNvramClose(&nvram), 0);
    EXPECT_EQ(shell(path, {"PRAGMA table_info(KXNVRAM)"}), kTableInfo);
    EXPECT_EQ(shell(path, {"PRAGMA user_version"}), "1\n");
    EXPECT_EQ(shell(path, {"SELECT KXKEY, IntValue, StringValue FROM KXNVRAM ORDER BY KXKEY"}),
              "AccountDAOVersion|1|\n"
              "dev/a|5|\n"
              "dev/ab||O'Brien\n");
}

TEST(KxNvramPeerTest, OtherProgramsWriteWhileTheStoreIsOpen) {
    // The store holds no lock between calls: another program's changes are seen at once.
    std::string path = testenv::makeTempDir("peerlive") + "/live.db";
    KXNvram nvram;
    KXNvramReset(&nvram);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 1, "/live"), 0);
    shell(path, {"UPDATE KXNVRAM SET IntValue = 99 WHERE KXKEY = 'live'"});
    int32_t v = 0;
    EXPECT_EQ(KXNvramGetInt(&nvram, &v, "/live"), 0);
    EXPECT_EQ(v, 99);
    ASSERT_EQ(KXNvramSetInt(&nvram, 100, "/live"), 0);
    EXPECT_EQ(shell(path, {"SELECT IntValue FROM KXNVRAM WHERE KXKEY = 'live'"}), "100\n");
    ASSERT_EQ(KXNvramClose(&nvram), 0);
}

}  // namespace
