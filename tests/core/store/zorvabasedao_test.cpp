#include "core/store/zorvabasedao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/zorvaalertmessagedao.h"
#include "store_test_util.h"
#include "support/log_capture.h"

namespace {

int collect(void* context, int columnCount, char** values, char**) {
    auto* rows =
        static_cast<std::vector<std::string>*>(static_cast<ZorvaDAOContext*>(context)->destination);
    std::string row;
    for (int i = 0; i < columnCount; ++i) {
        row += values[i] == nullptr ? "<null>" : values[i];
        row += ';';
    }
    rows->push_back(row);
    return 0;
}

// A file in a folder that does not exist cannot be opened: -1 and the log line.
TEST(BaseDaoTest, MissingFolderFailsToOpen) {
    testenv::LogCapture log;
    ZorvaBaseDAO dao;
    const std::string path = testenv::makeTempDir("basedao") + "/missing/x.db";
    EXPECT_EQ(-1, dao.Open(path.c_str()));
    EXPECT_TRUE(log.contains("can't open database: "));
    EXPECT_FALSE(dao.IsOpen());
    EXPECT_EQ(-1, dao.ExecuteSingleCommand(nullptr, nullptr, "SELECT 1", nullptr, 0));
}

// A path longer than 255 bytes is refused; one of 255 bytes opens.
TEST(BaseDaoTest, PathLengthLimit) {
    const std::string dir = testenv::makeTempDir("basedaolong");
    std::string path = dir + "/";
    path += std::string(255 - path.size(), 'a');
    ZorvaBaseDAO dao;
    EXPECT_EQ(0, dao.Open(path.c_str()));
    EXPECT_EQ(-1, dao.Open(path.c_str())) << "already open";
    EXPECT_EQ(0, dao.Close());
    ZorvaBaseDAO longer;
    EXPECT_EQ(-1, longer.Open((path + "b").c_str()));
}

// ExecuteSingleCommand runs several statements, delivers rows as text (NULL absent), delivers
// nothing without a callback, and logs a failing statement.
TEST(BaseDaoTest, ExecuteSingleCommandRowsAndErrors) {
    const std::string path = testenv::makeTempDir("basedaoexec") + "/x.db";
    ZorvaBaseDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    EXPECT_EQ(0, dao.ExecuteSingleCommand(nullptr, nullptr,
                                          "CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t "
                                          "VALUES (1, 'x'), (2, NULL);",
                                          nullptr, 0));
    std::vector<std::string> rows;
    EXPECT_EQ(
        0, dao.ExecuteSingleCommand(&rows, nullptr, "SELECT a, b FROM t ORDER BY a", collect, 0));
    EXPECT_EQ((std::vector<std::string>{"1;x;", "2;<null>;"}), rows);
    EXPECT_EQ(0, dao.ExecuteSingleCommand(nullptr, nullptr, "SELECT * FROM t", nullptr, 0));

    testenv::LogCapture log;
    EXPECT_EQ(-1, dao.ExecuteSingleCommand(nullptr, nullptr, "SELECT * FROM nowhere", nullptr, 0));
    EXPECT_TRUE(
        log.contains("ZorvaDB Error: [ZorvaBaseDAO::ExecuteSingleCommand] no such table: "
                     "nowhere"));
}

// A write whose middle element fails returns -1 and keeps the first and third rows; an empty
// write succeeds.
TEST(BaseDaoTest, FailedElementDoesNotStopTheWrite) {
    const std::string path = testenv::makeTempDir("basedaowrite") + "/alertmessage.db";
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("u", true));
    EXPECT_EQ(0, dao.UpdateServiceMessages({}));
    ServiceMessage a;
    a.LogId = 1;
    ServiceMessage b = a;
    b.LogId = 3;
    EXPECT_EQ(0, dao.UpdateServiceMessages({a}));
    EXPECT_EQ(-1, dao.UpdateServiceMessages({ServiceMessage{}, a, b}));
    EXPECT_EQ((std::vector<std::string>{"0", "1", "3"}),
              storetest::query(path,
                               "SELECT LogId FROM service_message_data_table ORDER BY "
                               "LogId"));
}

// The database path joins the data folder, "database" and the file; a path that does not fit
// is refused.
TEST(BaseDaoTest, DatabasePath) {
    char out[64];
    EXPECT_EQ(0, ZorvaBaseDAO::MakeDatabasePath(out, sizeof(out), "/data", ZORVA_DB_ACCOUNT));
    EXPECT_STREQ("/data/database/account.db", out);
    char small[10];
    EXPECT_EQ(-1, ZorvaBaseDAO::MakeDatabasePath(small, sizeof(small), "/data", "x.db"));
    EXPECT_STREQ("", small);
}

}  // namespace
