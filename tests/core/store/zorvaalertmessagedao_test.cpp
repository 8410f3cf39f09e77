/*
 * Runs ZorvaAlertMessageDAO on a database file in a temporary directory of its own per test. The
 * fixture tests start with open(), whose flag settles the message kind that follows: alarm
 * messages under false, device-log and service messages under true. Records come from small
 * builders with fixed filler values, are stored in batches, and are then marked, deleted and read
 * back through the same DAO. Where the stored text or the set of tables matters, a separate query
 * looks at the file itself.
 */
#include "core/store/zorvaalertmessagedao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_test_util.h"
#include "support/log_capture.h"

namespace {

// HasReadMark is the one mark left unset, so a new row can be expected to read back unread. The
// name carries the id (id 1 gives "name1"), which shows whether a later insert overwrote the row.
AlertMessage alarm(int64_t id, const std::string& project, const std::string& source,
                   const std::string& trigger, int64_t time) {
    AlertMessage m;
    m.MessageId = id;
    m.ProjectId = project;
    m.AlarmSourceId = source;
    m.TriggerSourceType = trigger;
    m.MessageTime = time;
    m.AlarmName = "name" + std::to_string(id);
    m.AlarmObjectName = "object";
    m.AlarmSourceType = "camera";
    m.SystemType = "sys";
    m.IconId = 7;
    m.AlarmContent = "content";
    m.HasScreenWarnMark = true;
    m.HasVideoMark = true;
    return m;
}

// MessageTime is one more than LogTime, so a mix-up of the two columns shows: time 100 must come
// back as MessageTime 101. Resources stays empty unless the test fills it.
AlertMessagePB deviceLog(int64_t id, const std::string& project, const std::string& device,
                         int64_t time) {
    AlertMessagePB m;
    m.LogId = id;
    m.LogTime = time;
    m.MessageTime = time + 1;
    m.ProjectId = project;
    m.DeviceId = device;
    m.DeviceName = "dev";
    m.DeviceType = "IPC";
    m.MessageType = 2;
    m.MessageSubType = 9;
    return m;
}

class AlertDaoTest : public testing::Test {
protected:
    void open(bool cloud) {
        path_ = testenv::makeTempDir(cloud ? "alertcloud" : "alertprivate") + "/alertmessage.db";
        ASSERT_EQ(0, dao_.Open(path_.c_str()));
        ASSERT_EQ(0, dao_.createAlertMsgTableForUser("user", cloud));
    }
    // EXPECT is used here because the ASSERT macros return without a value and do not compile in a
    // function that returns a vector.
    std::vector<AlertMessage> messages() {
        std::vector<AlertMessage> out;
        EXPECT_EQ(0, dao_.GetMessages(&out));
        return out;
    }
    std::string path_;
    ZorvaAlertMessageDAO dao_;
};

// Alarm messages round-trip field by field in MessageTime order.
TEST_F(AlertDaoTest, AlarmMessagesRoundTrip) {
    open(false);
    // The later message goes in first, so finding id 1 at out[0] proves the order by time and not
    // by insertion.
    ASSERT_EQ(0, dao_.UpdateMessages({alarm(2, "p", "s", "t", 200), alarm(1, "p", "s", "t", 100)}));
    const std::vector<AlertMessage> out = messages();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(1, out[0].MessageId);
    EXPECT_EQ(100, out[0].MessageTime);
    EXPECT_EQ("p", out[0].ProjectId);
    EXPECT_EQ("s", out[0].AlarmSourceId);
    EXPECT_EQ("t", out[0].TriggerSourceType);
    EXPECT_EQ("name1", out[0].AlarmName);
    EXPECT_EQ(7, out[0].IconId);
    EXPECT_EQ("content", out[0].AlarmContent);
    EXPECT_TRUE(out[0].HasScreenWarnMark);
    EXPECT_FALSE(out[0].HasReadMark);
    EXPECT_TRUE(out[0].HasVideoMark);
}

// Re-inserting a stored key fails alone: the rest of its batch is stored and the stored row
// keeps its values.
TEST_F(AlertDaoTest, ReinsertedKeyFailsAloneInItsBatch) {
    open(false);
    ASSERT_EQ(0, dao_.UpdateMessages({alarm(1, "p", "s", "t", 100)}));
    AlertMessage again = alarm(1, "p", "s", "t", 100);
    again.AlarmName = "changed";
    // The repeated key sits between two new ones, so both the row before the failure and the row
    // after it are checked. The call answers -1 although messages 2 and 3 are stored.
    EXPECT_EQ(-1, dao_.UpdateMessages(
                      {alarm(2, "p", "s", "t", 200), again, alarm(3, "p", "s", "t", 300)}));
    const std::vector<AlertMessage> out = messages();
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("name1", out[0].AlarmName);
    EXPECT_EQ(2, out[1].MessageId);
    EXPECT_EQ(3, out[2].MessageId);
    // The same id under another project is another message.
    EXPECT_EQ(0, dao_.UpdateMessages({alarm(1, "q", "s", "t", 400)}));
}

// Deletion and read marks of private messages match ids and keys as text, numeric or not; a
// key without '+' fails and is logged while the other keys of the call are applied.
TEST_F(AlertDaoTest, PrivateDeletesAndReadMarksMatchAsText) {
    open(false);
    // Project and source ids mix digits ("1001", "42") with plain text, so a comparison that
    // treated them as numbers would show. Times 1 to 4 keep message n at out[n - 1] until the
    // first delete.
    ASSERT_EQ(
        0, dao_.UpdateMessages(
               {alarm(1, "1001", "src-a", "motion", 1), alarm(2, "1001", "42", "motion", 2),
                alarm(3, "proj-x", "src-a", "line", 3), alarm(4, "proj-x", "src-b", "line", 4)}));
    // The last argument repeats the mode given to open(); the one before it is the mark to set.
    ASSERT_EQ(0, dao_.UpdateMesageAsRead("1001", {1, 2, 3}, true, false));
    std::vector<AlertMessage> out = messages();
    EXPECT_TRUE(out[0].HasReadMark);
    EXPECT_TRUE(out[1].HasReadMark);
    EXPECT_FALSE(out[2].HasReadMark) << "message 3 belongs to another project";

    ASSERT_EQ(0, dao_.UpdateMesageReadStatusForProject("proj-x", true));
    out = messages();
    EXPECT_TRUE(out[2].HasReadMark);
    EXPECT_TRUE(out[3].HasReadMark);
    // A project without messages is no error.
    ASSERT_EQ(0, dao_.UpdateMesageReadStatusForProject("nobody", true));

    // The key is the source id, '+', then the trigger type. Message 1 shares "src-a" but has
    // trigger "motion", so only message 3 loses its mark.
    ASSERT_EQ(0, dao_.UpdateDeviceMesageReadStatus({"src-a+line"}, false, false));
    out = messages();
    EXPECT_TRUE(out[0].HasReadMark) << "trigger type differs";
    EXPECT_FALSE(out[2].HasReadMark);

    // The capture has to exist before the call whose log line it checks.
    testenv::LogCapture log;
    // "42+motion" removes message 2 and leaves 1, 3 and 4, while "no-plus" alone turns the result
    // into -1.
    EXPECT_EQ(-1, dao_.DeleteMessagesByDevice({"42+motion", "no-plus"}, false));
    EXPECT_TRUE(log.contains("DeleteMessagesByDevice(): DevID: no-plus"));
    out = messages();
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].MessageId);

    // The unknown id 99 is skipped without an error; message 1 goes, 3 and 4 remain.
    ASSERT_EQ(0, dao_.DeleteMessagesById({1, 99}, false));
    EXPECT_EQ(2u, messages().size());
}

// Device-log messages: resource lists round-trip (empty elements dropped), deletes and read
// marks by device id and log id.
TEST_F(AlertDaoTest, DeviceLogMessages) {
    open(true);
    AlertMessagePB first = deviceLog(10, "p", "dev-1", 100);
    first.Resources = {"a", "", "b"};
    AlertMessagePB second = deviceLog(11, "p", "dev-2", 200);
    ASSERT_EQ(0, dao_.UpdatePBMessages({second, first}));
    // Read from the column itself, since the DAO hands back the text already split. The empty
    // element leaves no trace: "a", "", "b" becomes "a+b+".
    EXPECT_EQ("a+b+", storetest::query(path_,
                                       "SELECT ResourcesComp FROM "
                                       "alert_message_data_table WHERE LogId = 10")[0]);
    std::vector<AlertMessagePB> out;
    ASSERT_EQ(0, dao_.GetPBMessages(&out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(10, out[0].LogId);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), out[0].Resources);
    EXPECT_TRUE(out[1].Resources.empty());
    EXPECT_EQ(101, out[0].MessageTime);
    EXPECT_EQ(2, out[0].MessageType);
    EXPECT_EQ(9, out[0].MessageSubType);
    EXPECT_EQ("dev-1", out[0].DeviceId);

    // For device logs the key is the bare device id, without '+'. This call marks row 11 and the
    // next one row 10, so both marks being set needs both calls to work.
    ASSERT_EQ(0, dao_.UpdateDeviceMesageReadStatus({"dev-2"}, true, true));
    ASSERT_EQ(0, dao_.UpdateMesageAsRead("p", {10}, true, true));
    out.clear();
    ASSERT_EQ(0, dao_.GetPBMessages(&out));
    EXPECT_TRUE(out[0].HasReadMark);
    EXPECT_TRUE(out[1].HasReadMark);

    ASSERT_EQ(0, dao_.DeleteMessagesByDevice({"dev-1"}, true));
    ASSERT_EQ(0, dao_.DeleteMessagesById({11}, true));
    // Emptied first, so the final check cannot fail because of rows left from the previous read.
    out.clear();
    ASSERT_EQ(0, dao_.GetPBMessages(&out));
    EXPECT_TRUE(out.empty());
}

// The resource text splits at each '+' and drops what follows the last one.
TEST(AlertResourcesTest, SplitAndJoin) {
    struct Case {
        const char* text;
        std::vector<std::string> list;
    };
    // Each '+' ends one element. "abc" has none and gives an empty list, "a+b+tail" loses "tail",
    // and a lone "+" ends an empty element, giving one empty string.
    const Case cases[] = {
        {"", {}}, {"abc", {}}, {"a+", {"a"}}, {"a+b+tail", {"a", "b"}}, {"+", {""}}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.list, ZorvaAlertMessageDAO::SplitResources(c.text)) << c.text;
    }
    // Joining skips empty elements and puts a '+' after each one it writes, so the last element
    // survives splitting too.
    EXPECT_EQ("x+y+", ZorvaAlertMessageDAO::JoinResources({"x", "", "y"}));
    EXPECT_EQ("", ZorvaAlertMessageDAO::JoinResources({}));
}

// Service messages round-trip, their read marks and deletions go by log id.
TEST_F(AlertDaoTest, ServiceMessages) {
    open(true);
    ServiceMessage s;
    s.LogId = 5;
    s.LogTime = 50;
    s.RootProjectId = "root";
    s.LogName = "name";
    s.LogContent = "content";
    s.LogType = "cost";
    s.LogSubType = 3;
    s.CostId = "c-1";
    // The copy gets the earlier LogTime, 40 against 50, and is inserted second, so id 6 at out[0]
    // shows the order by LogTime.
    ServiceMessage t = s;
    t.LogId = 6;
    t.LogTime = 40;
    ASSERT_EQ(0, dao_.UpdateServiceMessages({s, t}));
    // LogId 5 is already stored, so the insert is refused; the size check below confirms that no
    // extra row appeared.
    EXPECT_EQ(-1, dao_.UpdateServiceMessages({s}));
    ASSERT_EQ(0, dao_.UpdateServiceMesageReadStatus({5}, true));
    std::vector<ServiceMessage> out;
    ASSERT_EQ(0, dao_.GetServiceMessages(&out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(6, out[0].LogId);
    EXPECT_FALSE(out[0].HasReadMark);
    EXPECT_TRUE(out[1].HasReadMark);
    EXPECT_EQ("root", out[1].RootProjectId);
    EXPECT_EQ("content", out[1].LogContent);
    EXPECT_EQ("cost", out[1].LogType);
    EXPECT_EQ(3, out[1].LogSubType);
    EXPECT_EQ("c-1", out[1].CostId);
    ASSERT_EQ(0, dao_.DeleteServiceMessagesById({5, 6}));
    out.clear();
    ASSERT_EQ(0, dao_.GetServiceMessages(&out));
    EXPECT_TRUE(out.empty());
}

// An empty account prepares nothing; Clear drops both tables and reports the one that was
// missing.
TEST(AlertDaoPrepareTest, EmptyAccountAndClear) {
    // The fixture is not used because its open() would create the tables before the empty account
    // could be tried.
    const std::string path = testenv::makeTempDir("alertclear") + "/alertmessage.db";
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    EXPECT_EQ(-1, dao.createAlertMsgTableForUser("", false));
    EXPECT_EQ(-1, dao.createAlertMsgTableForUser(nullptr, true));
    EXPECT_TRUE(storetest::tables(path).empty());

    ASSERT_EQ(0, dao.createAlertMsgTableForUser("u", false));
    // Clear() goes on after the missing table: the result is -1, yet the message table is gone.
    EXPECT_EQ(-1, dao.Clear()) << "the service table does not exist in private mode";
    EXPECT_FALSE(dao.TableExists("alert_message_data_table"));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser("u", true));
    EXPECT_EQ(0, dao.Clear());
    // The versions table outlives Clear(); only the message tables are dropped.
    EXPECT_EQ((std::vector<std::string>{"message_data_versions_table"}), storetest::tables(path));
}

}  // namespace
