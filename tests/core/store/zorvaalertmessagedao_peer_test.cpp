#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/store/zorvaalertmessagedao.h"
#include "store_test_util.h"

namespace {

using storetest::sqliteCli;

constexpr char kLegacyColumns[] =
    "MessageId INTEGER,  ProjectId TEXT,  MessageTime INTEGER,  HasScreenWarnMark INTEGER,  "
    "HasReadMark INTEGER,  HasVideoMark INTEGER,  AlarmSourceId TEXT,  AlarmObjectName TEXT,  "
    "AlarmName TEXT,  AlarmSourceType TEXT,  SystemType TEXT,  TriggerSourceType TEXT";

std::string newFile(const std::string& stem) {
    return testenv::makeTempDir(stem) + "/alertmessage.db";
}

std::string columnsOf(const std::string& path, const std::string& table) {
    return sqliteCli(path,
                     "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "');");
}

// A first private sign-in on a new file: the version row (20210625, 1, 0, 0) and the alert
// table with IconId (default -1) and AlarmContent (default '').
TEST(AlertFilePeerTest, NewPrivateFile) {
    const std::string path = newFile("alertnew");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("alert_message_data_table\nmessage_data_versions_table\n",
              sqliteCli(path,
                        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                        "name;"));
    EXPECT_EQ("20210625|1|0|0\n", sqliteCli(path, "SELECT * FROM message_data_versions_table;"));
    EXPECT_EQ(
        "MessageId,ProjectId,MessageTime,HasScreenWarnMark,HasReadMark,HasVideoMark,"
        "AlarmSourceId,AlarmObjectName,AlarmName,AlarmSourceType,SystemType,"
        "TriggerSourceType,IconId,AlarmContent\n",
        columnsOf(path, "alert_message_data_table"));
    // Another program's row without the two new columns gets their defaults.
    sqliteCli(path, "INSERT INTO alert_message_data_table (MessageId, ProjectId) VALUES (1, 'p');");
    EXPECT_EQ("-1||text\n", sqliteCli(path,
                                      "SELECT IconId, AlarmContent, typeof(AlarmContent) "
                                      "FROM alert_message_data_table;"));
    // A second preparation changes nothing.
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT COUNT(*) FROM alert_message_data_table;"));
}

// A file of an earlier release (12-column table, no version table) migrates: every row copied
// with IconId -1 and AlarmContent '', no temporary table left, version 1.
TEST(AlertFilePeerTest, LegacyTableMigrates) {
    const std::string path = newFile("alertlegacy");
    sqliteCli(path, std::string("CREATE TABLE alert_message_data_table (  ") + kLegacyColumns +
                        ",  PRIMARY KEY (MessageId, ProjectId) );"
                        "INSERT INTO alert_message_data_table VALUES (1, 'p', 10, 1, 0, 1, 's', "
                        "'o''bj', 'n', 'st', 'sys', 't');"
                        "INSERT INTO alert_message_data_table VALUES (2, 'p', 20, 0, 1, 0, 's', "
                        "'obj', 'n', 'st', 'sys', 't');");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("alert_message_data_table\nmessage_data_versions_table\n",
              sqliteCli(path,
                        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                        "name;"));
    EXPECT_EQ(
        "1|p|10|1|0|1|s|o'bj|n|st|sys|t|-1||text\n"
        "2|p|20|0|1|0|s|obj|n|st|sys|t|-1||text\n",
        sqliteCli(path,
                  "SELECT *, typeof(AlarmContent) FROM alert_message_data_table "
                  "ORDER BY MessageId;"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));

    std::vector<AlertMessage> out;
    ASSERT_EQ(0, dao.GetMessages(&out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(-1, out[0].IconId);
    EXPECT_EQ("o'bj", out[0].AlarmObjectName);
}

// A copy that fails half-way (an old table holding a key twice) rolls the whole migration
// back: the old table keeps its shape and every row, no temporary table is left, the version
// stays 0, and the next preparation tries again.
TEST(AlertFilePeerTest, FailedCopyLeavesOldTableIntact) {
    const std::string path = newFile("alertfailcopy");
    sqliteCli(path, std::string("CREATE TABLE alert_message_data_table (  ") + kLegacyColumns +
                        " );"
                        "INSERT INTO alert_message_data_table (MessageId, ProjectId, AlarmName) "
                        "VALUES (1, 'p', 'first'), (2, 'p', 'second'), (1, 'p', 'again');");
    const std::string before =
        sqliteCli(path, "SELECT * FROM alert_message_data_table ORDER BY rowid;");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("alert_message_data_table\nmessage_data_versions_table\n",
              sqliteCli(path,
                        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                        "name;"));
    EXPECT_EQ(before, sqliteCli(path, "SELECT * FROM alert_message_data_table ORDER BY rowid;"));
    EXPECT_EQ(3u, std::count(before.begin(), before.end(), '\n'));
    EXPECT_EQ(std::string::npos, columnsOf(path, "alert_message_data_table").find("IconId"));
    EXPECT_EQ("0\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));

    // Once the duplicate is gone, the next sign-in migrates.
    sqliteCli(path, "DELETE FROM alert_message_data_table WHERE AlarmName = 'again';");
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("2\n", sqliteCli(path,
                               "SELECT COUNT(*) FROM alert_message_data_table WHERE "
                               "IconId = -1;"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));
}

// A private sign-in after a cloud sign-in of the same account finds the device-log table,
// whose copy cannot work: the device-log rows stay where they were.
TEST(AlertFilePeerTest, DeviceLogTableIsNotMovedAside) {
    const std::string path = newFile("alertcloudthenprivate");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    AlertMessagePB m;
    m.LogId = 1;
    m.ProjectId = "p";
    ASSERT_EQ(0, dao.UpdatePBMessages({m}));
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("1|p\n", sqliteCli(path, "SELECT LogId, ProjectId FROM alert_message_data_table;"));
    EXPECT_EQ("", sqliteCli(path, "SELECT name FROM sqlite_master WHERE name LIKE 'tmp%';"));
}

// A cloud sign-in creates the device-log shape of the alert table and the service table and
// leaves the private version at 0.
TEST(AlertFilePeerTest, CloudModeTables) {
    const std::string path = newFile("alertcloudmode");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    EXPECT_EQ(
        "alert_message_data_table\nmessage_data_versions_table\n"
        "service_message_data_table\n",
        sqliteCli(path,
                  "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
                  "name;"));
    EXPECT_EQ(
        "LogId,LogTime,MessageTime,HasScreenWarnMark,HasReadMark,HasVideoMark,MessageType,"
        "MessageSubType,ProjectId,DeviceId,DeviceName,DeviceType,ResourcesComp\n",
        columnsOf(path, "alert_message_data_table"));
    EXPECT_EQ(
        "LogId,LogTime,HasReadMark,RootProjectId,LogName,LogContent,LogType,LogSubType,"
        "CostId\n",
        columnsOf(path, "service_message_data_table"));
    EXPECT_EQ("20210625|0|0|0\n", sqliteCli(path, "SELECT * FROM message_data_versions_table;"));
    int versions[3] = {-5, -5, -5};
    ASSERT_EQ(0, dao.GetDataTableVersionInfo(versions));
    EXPECT_EQ(0, versions[0]);
    EXPECT_EQ(0, versions[1]);
    EXPECT_EQ(0, versions[2]);
}

}  // namespace
