#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/store/zorvaalertmessagedao.h"
#include "store_test_util.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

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
// stays 0, the failure is reported, and the next preparation tries again.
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
    EXPECT_EQ(-1, dao.createAlertMsgTableForUser("user", false));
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
// whose rows cannot become alarms: they stay aside in the tmp_ table, the private table is
// created empty in its version-1 shape and takes alarm messages, the move is logged, and a
// third sign-in changes nothing.
TEST(AlertFilePeerTest, PrivateSignInAfterCloudSignIn) {
    const std::string path = newFile("alertcloudthenprivate");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    AlertMessagePB log1;
    log1.LogId = 1;
    log1.ProjectId = "p";
    AlertMessagePB log2 = log1;
    log2.LogId = 2;
    ASSERT_EQ(0, dao.UpdatePBMessages({log1, log2}));

    testenv::LogCapture log;
    KXWLogSetLevel(2);
    KXWLogSetModule(ZORVA_ALERT_LOG_MODULE, 1);
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_TRUE(log.contains("tmp_alert_message_data_table")) << log.text();
    const std::string tables =
        sqliteCli(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    EXPECT_EQ(
        "alert_message_data_table\nmessage_data_versions_table\nservice_message_data_table\n"
        "tmp_alert_message_data_table\n",
        tables);
    EXPECT_EQ(
        "MessageId,ProjectId,MessageTime,HasScreenWarnMark,HasReadMark,HasVideoMark,"
        "AlarmSourceId,AlarmObjectName,AlarmName,AlarmSourceType,SystemType,"
        "TriggerSourceType,IconId,AlarmContent\n",
        columnsOf(path, "alert_message_data_table"));
    EXPECT_EQ("0\n", sqliteCli(path, "SELECT COUNT(*) FROM alert_message_data_table;"));
    EXPECT_EQ("1|p\n2|p\n", sqliteCli(path,
                                      "SELECT LogId, ProjectId FROM tmp_alert_message_data_table "
                                      "ORDER BY LogId;"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));

    AlertMessage alarm;
    alarm.MessageId = 5;
    alarm.ProjectId = "p";
    alarm.AlarmName = "door";
    alarm.IconId = 3;
    ASSERT_EQ(0, dao.UpdateMessages({alarm}));
    std::vector<AlertMessage> out;
    ASSERT_EQ(0, dao.GetMessages(&out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(5, out[0].MessageId);
    EXPECT_EQ("door", out[0].AlarmName);
    EXPECT_EQ(3, out[0].IconId);

    const std::string dump = sqliteCli(path, ".dump");
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ(dump, sqliteCli(path, ".dump"));
}

// A cloud sign-in after a private sign-in of the same account finds the alarm table under the
// alert table's name: the alarms go aside under tmp_, the device-log table takes its place and
// device-log rows are stored and read back. The next private sign-in brings the alarms back
// (the device-log rows go aside), and the next cloud sign-in the device-log rows.
TEST(AlertFilePeerTest, CloudSignInAfterPrivateSignIn) {
    const std::string path = newFile("alertprivatethencloud");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    AlertMessage alarm;
    alarm.MessageId = 5;
    alarm.ProjectId = "p";
    alarm.AlarmName = "door";
    ASSERT_EQ(0, dao.UpdateMessages({alarm}));

    const std::string logColumns =
        "LogId,LogTime,MessageTime,HasScreenWarnMark,HasReadMark,HasVideoMark,MessageType,"
        "MessageSubType,ProjectId,DeviceId,DeviceName,DeviceType,ResourcesComp\n";
    const std::string alarmColumns =
        "MessageId,ProjectId,MessageTime,HasScreenWarnMark,HasReadMark,HasVideoMark,"
        "AlarmSourceId,AlarmObjectName,AlarmName,AlarmSourceType,SystemType,"
        "TriggerSourceType,IconId,AlarmContent\n";
    testenv::LogCapture log;
    KXWLogSetLevel(2);
    KXWLogSetModule(1, ZORVA_ALERT_LOG_MODULE);
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    EXPECT_TRUE(log.contains("tmp_alert_message_data_table")) << log.text();
    EXPECT_EQ(logColumns, columnsOf(path, "alert_message_data_table"));
    EXPECT_EQ(alarmColumns, columnsOf(path, "tmp_alert_message_data_table"));
    EXPECT_EQ("0\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));
    AlertMessagePB log1;
    log1.LogId = 1;
    log1.LogTime = 10;
    log1.ProjectId = "p";
    log1.DeviceId = "d1";
    log1.Resources = {"a", "b"};
    AlertMessagePB log2 = log1;
    log2.LogId = 2;
    log2.LogTime = 20;
    ASSERT_EQ(0, dao.UpdatePBMessages({log1, log2}));
    std::vector<AlertMessagePB> logs;
    ASSERT_EQ(0, dao.GetPBMessages(&logs));
    ASSERT_EQ(2u, logs.size());
    EXPECT_EQ(1, logs[0].LogId);
    EXPECT_EQ("d1", logs[0].DeviceId);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), logs[0].Resources);
    EXPECT_EQ(2, logs[1].LogId);

    // Back and forth: each mode finds its own rows again.
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ(alarmColumns, columnsOf(path, "alert_message_data_table"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));
    std::vector<AlertMessage> alarms;
    ASSERT_EQ(0, dao.GetMessages(&alarms));
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ("door", alarms[0].AlarmName);
    EXPECT_EQ("1\n2\n",
              sqliteCli(path, "SELECT LogId FROM tmp_alert_message_data_table ORDER BY LogId;"));

    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    logs.clear();
    ASSERT_EQ(0, dao.GetPBMessages(&logs));
    EXPECT_EQ(2u, logs.size());
    EXPECT_EQ("", sqliteCli(path, "SELECT name FROM sqlite_master WHERE name LIKE 'swap%';"));
}

// A file of an earlier release (12-column alarm table, no version table) met by a cloud sign-in
// first: the alarms go aside, device logs are stored; the next private sign-in brings every
// alarm back in the version-1 shape (IconId -1, AlarmContent '') at version 1.
TEST(AlertFilePeerTest, CloudSignInOnAnEarlierAlarmFile) {
    const std::string path = newFile("alertlegacycloud");
    sqliteCli(path, std::string("CREATE TABLE alert_message_data_table (  ") + kLegacyColumns +
                        ",  PRIMARY KEY (MessageId, ProjectId) );"
                        "INSERT INTO alert_message_data_table (MessageId, ProjectId, AlarmName) "
                        "VALUES (1, 'p', 'gate'), (2, 'p', 'door');");
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", true));
    AlertMessagePB entry;
    entry.LogId = 9;
    entry.ProjectId = "p";
    ASSERT_EQ(0, dao.UpdatePBMessages({entry}));
    std::vector<AlertMessagePB> logs;
    ASSERT_EQ(0, dao.GetPBMessages(&logs));
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(9, logs[0].LogId);

    ASSERT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("1|gate|-1||text\n2|door|-1||text\n",
              sqliteCli(path,
                        "SELECT MessageId, AlarmName, IconId, AlarmContent, typeof(AlarmContent) "
                        "FROM alert_message_data_table ORDER BY MessageId;"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));
    AlertMessage alarm;
    alarm.MessageId = 3;
    alarm.ProjectId = "p";
    alarm.IconId = 4;
    ASSERT_EQ(0, dao.UpdateMessages({alarm}));
    std::vector<AlertMessage> alarms;
    ASSERT_EQ(0, dao.GetMessages(&alarms));
    EXPECT_EQ(3u, alarms.size());
    EXPECT_EQ("9\n", sqliteCli(path, "SELECT LogId FROM tmp_alert_message_data_table;"));
}

// A real earlier alarm table whose copy fails on a full disk: the migration is undone whole,
// the table keeps its shape and every row, no tmp_ table is left, the version stays 0 and the
// failure is reported; with room again the next sign-in migrates every row.
TEST(AlertFilePeerTest, FullDiskCopyLeavesAlarmTableIntact) {
    const std::string path = newFile("alertfulldisk");
    std::string rows;
    for (int i = 1; i <= 300; ++i) {
        rows += "INSERT INTO alert_message_data_table (MessageId, ProjectId, AlarmName) VALUES (" +
                std::to_string(i) + ", 'p', printf('%.500c', 'n'));";
    }
    sqliteCli(path, std::string("CREATE TABLE alert_message_data_table (  ") + kLegacyColumns +
                        ",  PRIMARY KEY (MessageId, ProjectId) );" + rows +
                        "CREATE TABLE message_data_versions_table (  VerID INTEGER PRIMARY "
                        "KEY,  PriAlertMsgVer INTEGER,  PubAlertMsgVer INTEGER,  "
                        "PubServiceMsgVer INTEGER );"
                        "INSERT INTO message_data_versions_table VALUES (20210625, 0, 0, 0);");
    const std::string before = sqliteCli(path, ".dump");
    const int pages = std::stoi(sqliteCli(path, "PRAGMA page_count;"));
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    // Room for the new table's first page, not for the copied rows.
    const std::string limit = "PRAGMA max_page_count = " + std::to_string(pages + 1);
    ASSERT_EQ(0, dao.ExecuteSingleCommand(nullptr, nullptr, limit.c_str(), nullptr, 0));
    EXPECT_EQ(-1, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ(before, sqliteCli(path, ".dump"));

    ASSERT_EQ(0, dao.ExecuteSingleCommand(nullptr, nullptr, "PRAGMA max_page_count = 1073741823",
                                          nullptr, 0));
    EXPECT_EQ(0, dao.createAlertMsgTableForUser("user", false));
    EXPECT_EQ("300\n", sqliteCli(path,
                                 "SELECT COUNT(*) FROM alert_message_data_table WHERE IconId = -1 "
                                 "AND length(AlarmName) = 500;"));
    EXPECT_EQ("", sqliteCli(path, "SELECT name FROM sqlite_master WHERE name LIKE 'tmp%';"));
    EXPECT_EQ("1\n", sqliteCli(path, "SELECT PriAlertMsgVer FROM message_data_versions_table;"));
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
