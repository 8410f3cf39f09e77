// The manager's writes as the sqlite3 tool reads them from the same alertmessage.db, and rows
// the tool writes as the manager loads them.

#include "core/alert/alertmessagemanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alert_test_util.h"
#include "core/store/store_test_util.h"
#include "support/log_capture.h"

using alerttest::alarm;
using alerttest::deviceLog;
using alerttest::keys;
using alerttest::service;
using Access = AlertMessageManagerTestAccess;

namespace {

class AlertManagerPeerTest : public alerttest::ManagerFixture {
protected:
    std::string cli(const std::string& sql) { return storetest::sqliteCli(dbPath, sql); }
    std::string alarms() {
        return cli(
            "SELECT MessageId, AlarmSourceId, HasReadMark, AlarmObjectName FROM "
            "alert_message_data_table ORDER BY MessageId, AlarmSourceId;");
    }
};

// A list that repeats a stored id: the new rows are written, the stored row stays, -1.
TEST_F(AlertManagerPeerTest, SaveWithStoredIdWritesNewRows) {
    start(false);
    ASSERT_EQ(0, manager.saveMessages({alarm("p", "a", 1, 1, "old")}));
    EXPECT_EQ(-1, manager.saveMessages({alarm("p", "a", 2, 2), alarm("p", "b", 1, 1, "new"),
                                        alarm("p", "a", 3, 3)}));
    EXPECT_EQ("1|a|0|old\n2|a|0|object\n3|a|0|object\n", alarms());
}

// Marking an id held by two devices changes the first one met in memory; the database gets
// the whole list.
TEST_F(AlertManagerPeerTest, MarkByIdFirstMetAndWholeListStored) {
    start(false);
    // Id 5 is in memory under two devices (the file holds it once, under a); id 6 is in the file
    // only.
    manager.mergeAlertMessages({alarm("p", "a", 10, 5), alarm("p", "b", 10, 5)});
    ASSERT_EQ(0, manager.saveMessages({alarm("p", "a", 10, 5), alarm("p", "c", 11, 6)}));
    EXPECT_EQ(0, manager.markReadStatusForLocalMessages("p", {5, 6}, true));
    std::vector<AlertMessage> out;
    manager.getAllMessagesForDevice("p", "a+t", out);
    EXPECT_TRUE(out[0].HasReadMark);
    manager.getAllMessagesForDevice("p", "b+t", out);
    EXPECT_FALSE(out[0].HasReadMark);
    EXPECT_EQ("5|a|1|object\n6|c|1|object\n", alarms());

    EXPECT_EQ(0, manager.markLocalMessagesUnread("p", {6}));
    EXPECT_EQ("5|a|1|object\n6|c|0|object\n", alarms());
}

// Device and project marks reach the file; a project id full of SQL stays a value.
TEST_F(AlertManagerPeerTest, DeviceAndProjectMarks) {
    start(false);
    const std::string hostile = "p'); DROP TABLE alert_message_data_table; --";
    const std::vector<AlertMessage> list = {alarm("p", "a", 1, 1), alarm("p", "b", 2, 2),
                                            alarm(hostile, "a", 3, 3)};
    manager.mergeAlertMessages(list);
    ASSERT_EQ(0, manager.saveMessages(list));
    EXPECT_EQ(0, manager.markReadStatusForLocalDevices("p", {"b+t"}, true));
    EXPECT_EQ("1|a|0|object\n2|b|1|object\n3|a|0|object\n", alarms());
    EXPECT_EQ(0, manager.markReadStatusForLocalProject(hostile, true));
    EXPECT_EQ("1|a|0|object\n2|b|1|object\n3|a|1|object\n", alarms());
    EXPECT_EQ(1, manager.getUnreadMsgCount(false));
}

// Deleting devices with one unknown device removes the others and keeps the project; the file
// loses exactly the rows of the listed devices.
TEST_F(AlertManagerPeerTest, DeleteDevicesWithAnUnknownOne) {
    start(false);
    const std::vector<AlertMessage> list = {alarm("p", "a", 1, 1), alarm("p", "b", 2, 2),
                                            alarm("p", "c", 3, 3)};
    manager.mergeAlertMessages(list);
    ASSERT_EQ(0, manager.saveMessages(list));
    manager.deleteLocalMessagesForDevices("p", {"a+t", "zz+t", "b+t"});
    EXPECT_EQ(1u, Access::devicesOf(manager, "p"));
    EXPECT_EQ("3|c|0|object\n", alarms());
    EXPECT_EQ(0, manager.deleteLocalMessagesForDevices("p", {"c+t"}));
    EXPECT_EQ(1u, Access::alarmProjects(manager));
    EXPECT_EQ(0u, Access::devicesOf(manager, "p"));
    EXPECT_EQ("", alarms());
}

// Deleting by id: an unknown composite id changes nothing (-1 and its log line); a known device
// loses the ids it holds and the file every listed id.
TEST_F(AlertManagerPeerTest, DeleteById) {
    start(false);
    const std::vector<AlertMessage> list = {alarm("p", "a", 1, 1), alarm("p", "a", 2, 2),
                                            alarm("p", "b", 3, 3)};
    manager.mergeAlertMessages(list);
    ASSERT_EQ(0, manager.saveMessages(list));
    {
        testenv::LogCapture log;
        EXPECT_EQ(-1, manager.deleteLocalMessagesById("p", "zz+t", {1}));
        EXPECT_TRUE(log.contains("AlertMessageManager::  Not found strCompDevId[ zz+t ] !"));
    }
    EXPECT_EQ("1|a|0|object\n2|a|0|object\n3|b|0|object\n", alarms());
    EXPECT_EQ(0, manager.deleteLocalMessagesById("p", "a+t", {1, 2, 3}));
    std::vector<AlertMessage> out;
    EXPECT_EQ(0, manager.getAllMessagesForDevice("p", "a+t", out));  // the entry stays
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0, manager.getAllMessagesForDevice("p", "b+t", out));
    EXPECT_EQ("3:3", keys(out));
    EXPECT_EQ("", alarms());
}

// Device-log and service updates as the tool sees them.
TEST_F(AlertManagerPeerTest, DeviceLogAndServiceRows) {
    start(true);
    const std::vector<AlertMessagePB> logs = {deviceLog("p", "d", 1, 1), deviceLog("p", "d", 2, 2),
                                              deviceLog("p", "e", 3, 3)};
    manager.mergePBMessages(logs);
    ASSERT_EQ(0, manager.savePBMessages(logs));
    EXPECT_EQ(0, manager.markReadStatusForLocalPBDevices("p", {"d"}, true));
    EXPECT_EQ("1|1\n2|1\n3|0\n",
              cli("SELECT LogId, HasReadMark FROM alert_message_data_table ORDER BY LogId;"));
    EXPECT_EQ(0, manager.markReadStatusForLocalPBProject("p", false));
    EXPECT_EQ(0, manager.markReadStatusForLocalPBMessages("p", {3}, true));
    EXPECT_EQ("1|0\n2|0\n3|1\n",
              cli("SELECT LogId, HasReadMark FROM alert_message_data_table ORDER BY LogId;"));
    EXPECT_EQ(0, manager.deleteLocalPBMessagesById("p", {2}));
    EXPECT_EQ(0, manager.deleteLocalPBMessagesForDevices("p", {"e"}));
    EXPECT_EQ("1\n", cli("SELECT LogId FROM alert_message_data_table ORDER BY LogId;"));

    const std::vector<ServiceMessage> services = {service("r", 1, 1), service("r", 2, 2)};
    manager.mergeServiceMessages(services);
    ASSERT_EQ(0, manager.saveServiceMessages(services));
    EXPECT_EQ(0, manager.markReadStatusForLocalServiceMessages("r", {2}, true));
    EXPECT_EQ(0, manager.deleteLocalServiceMessagesById("r", {1}));
    EXPECT_EQ("2|1|r\n", cli("SELECT LogId, HasReadMark, RootProjectId FROM "
                             "service_message_data_table;"));
}

// Rows the tool writes are what the loaders merge and count.
TEST_F(AlertManagerPeerTest, RowsWrittenByTheToolAreLoaded) {
    start(true);
    cli("INSERT INTO alert_message_data_table (LogId, LogTime, MessageTime, HasReadMark, "
        "ProjectId, DeviceId, DeviceName, ResourcesComp) VALUES (7, 900, 900, 0, 'p', 'd', "
        "'Gate', 'x+y+'), (8, 800, 800, 1, 'p', 'd', 'Gate', '');"
        "INSERT INTO service_message_data_table (LogId, LogTime, HasReadMark, RootProjectId) "
        "VALUES (1, 5, 0, 'r');");
    manager.extractAlertMessagePB();
    manager.extractServiceMessages();
    std::vector<AlertMessagePB> out;
    uint64_t counts[2] = {0, 0};
    manager.getPBMessagePage(out, counts, "p", 0, 10, false, -1, -1, -1, -1, false, "Gate");
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(7, out[0].LogId);
    EXPECT_EQ(-1, out[0].MessageType);
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), out[0].Resources);
    EXPECT_EQ(1u, counts[0]);
    EXPECT_EQ(2, manager.getUnreadMsgCount(true));
}

}  // namespace
