/*
 * Checks the alert records and the manager that keeps them in memory and in an SQLite file, mostly
 * through a fixture that supplies a started manager and the path of its database. Tests usually
 * merge records into memory, save them separately when the file matters, and then read pages,
 * lists, counts or broadcasts back. Alarms, device logs and service messages live in separate
 * containers, so a project known to one kind can be unknown to another. Many cases pin down what a
 * refused call leaves behind, because some calls clear their output and others keep it. The last
 * tests build their own context to cover opening and releasing the manager.
 */
#include "core/alert/alertmessagemanager.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "alert_test_util.h"
#include "core/alert/int64tostring.h"
#include "core/store/store_test_util.h"
#include "support/log_capture.h"

using alerttest::alarm;
using alerttest::deviceLog;
using alerttest::keys;
using alerttest::logKeys;
using alerttest::ManagerFixture;
using alerttest::service;
using Access = AlertMessageManagerTestAccess;

namespace {

// ---- records ----

// Sets order by (time, id), signed; of two equal keys the first inserted stays.
TEST(AlertRecordsTest, OrderAndFirstInsertedStays) {
    AlertMessageSet set;
    set.insert(alarm("p", "s", 5, 10));
    set.insert(alarm("p", "s", 5, 9));
    set.insert(alarm("p", "s", 4, 99));
    // The negative time sorts first in spite of the large id: time is compared before id, and as a
    // signed value. An unsigned comparison would put this record last.
    set.insert(alarm("p", "s", -1, 1000));
    EXPECT_EQ("-1:1000 4:99 5:9 5:10", keys(std::vector<AlertMessage>(set.begin(), set.end())));

    // The source differs but time and id are the same, so the set treats it as a duplicate and
    // insert reports false. Source and project take no part in the key.
    EXPECT_FALSE(set.insert(alarm("p", "other", 5, 9, "second")).second);
    // The probe needs just the right time and id. Finding the name \"object\" shows that the
    // refused insert did not overwrite the stored record.
    EXPECT_EQ("object", set.find(alarm("p", "", 5, 9))->AlarmObjectName);

    AlertMessagePBSet logs;
    logs.insert(deviceLog("p", "d", 5, 10));
    logs.insert(deviceLog("p", "d", 5, 9));
    logs.insert(deviceLog("p", "d", 4, 99));
    EXPECT_EQ("4:99 5:9 5:10", logKeys(std::vector<AlertMessagePB>(logs.begin(), logs.end())));
}

// Defaults: IconId -1, composite id "+" alone, device-log types -1; the constructor and assign
// take the fields in the record's order.
TEST(AlertRecordsTest, DefaultsAndFieldOrder) {
    const AlertMessage empty;
    EXPECT_EQ(-1, empty.IconId);
    // The composite id joins the alarm source id and the trigger source type with a plus sign, so
    // two empty parts still give \"+\". The record further down gives \"src+trig\" in the same
    // way.
    EXPECT_EQ("+", getCompDevId(empty));
    const AlertMessagePB log;
    EXPECT_EQ(-1, log.MessageType);
    EXPECT_EQ(-1, log.MessageSubType);

    // Neighbouring arguments of the same type get different values, so swapping two adjacent ones,
    // such as id 8 and time 9, makes a check below fail.
    const AlertMessage m(7, 8, 9, true, false, true, "proj", "src", "obj", "name", "stype", "sys",
                         "trig", "body");
    EXPECT_EQ(7, m.IconId);
    EXPECT_EQ(8, m.MessageId);
    EXPECT_EQ(9, m.MessageTime);
    EXPECT_TRUE(m.HasScreenWarnMark);
    EXPECT_FALSE(m.HasReadMark);
    EXPECT_TRUE(m.HasVideoMark);
    EXPECT_EQ("proj|src|obj|name|stype|sys|trig|body",
              m.ProjectId + "|" + m.AlarmSourceId + "|" + m.AlarmObjectName + "|" + m.AlarmName +
                  "|" + m.AlarmSourceType + "|" + m.SystemType + "|" + m.TriggerSourceType + "|" +
                  m.AlarmContent);
    EXPECT_EQ("src+trig", getCompDevId(m));

    AlertMessagePB pb;
    // Of the three flags the middle one is the read mark. It is the one set to true, so an
    // assignment shifted by one position would leave HasReadMark false.
    pb.assign(1, 2, 3, 4, 5, false, true, false, "p", "d", "n", "t", {"a", "b"});
    EXPECT_EQ(1, pb.LogId);
    EXPECT_EQ(2, pb.LogTime);
    EXPECT_EQ(3, pb.MessageTime);
    EXPECT_EQ(4, pb.MessageType);
    EXPECT_EQ(5, pb.MessageSubType);
    EXPECT_TRUE(pb.HasReadMark);
    EXPECT_EQ("p|d|n|t",
              pb.ProjectId + "|" + pb.DeviceId + "|" + pb.DeviceName + "|" + pb.DeviceType);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), pb.Resources);

    ServiceMessage s;
    s.RootProjectId = "root";
    EXPECT_EQ("root", s.getRootProjectId());
}

// Int64ToString prints the signed decimal value.
TEST(AlertRecordsTest, Int64ToString) {
    EXPECT_EQ("-1", Int64ToString(-1));
    EXPECT_EQ("0", Int64ToString(0));
    EXPECT_EQ("9223372036854775807", Int64ToString(INT64_MAX));
    // The smallest int64 has no positive counterpart in the same type, so a conversion that
    // negates the value before printing its digits would overflow here.
    EXPECT_EQ("-9223372036854775808", Int64ToString(INT64_MIN));
}

// ---- pages ----

class AlertPageTest : public ManagerFixture {};

// 25 matches in pages of 10: index 2 is records 20-24, index 3 is empty with the count 25.
TEST_F(AlertPageTest, PagesOfTwentyFive) {
    start(false);
    std::vector<AlertMessage> messages;
    // Time is 100 + i and id is i, which makes each expected key predictable: record 20 appears as
    // 120:20. Odd i go to device a and even i to device b, so a correct page has to interleave the
    // two.
    for (int i = 0; i < 25; ++i) {
        // Two devices, interleaved, so the page walks both.
        messages.push_back(alarm("p", i % 2 ? "a" : "b", 100 + i, i));
    }
    ASSERT_EQ(0, manager.mergeAlertMessages(messages));
    std::vector<AlertMessage> out;
    uint64_t counts[2] = {0, 0};
    // Index 2 with size 10 skips 20 matches and returns the remaining five. Count [1] is the
    // number of matches before paging, so it stays 25 and lets a caller work out how many pages
    // exist.
    manager.getMessagePage(out, counts, "p", 2, 10, true, -1, -1, "", "", false, "");
    EXPECT_EQ("120:20 121:21 122:22 123:23 124:24", keys(out));
    EXPECT_EQ(25u, counts[0]);
    EXPECT_EQ(25u, counts[1]);
    manager.getMessagePage(out, counts, "p", 3, 10, true, -1, -1, "", "", false, "");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(25u, counts[1]);
    // With the order flag false, paging starts from the newest record, so page 0 of size 3 holds
    // records 24, 23 and 22.
    manager.getMessagePage(out, counts, "p", 0, 3, false, -1, -1, "", "", false, "");
    EXPECT_EQ("124:24 123:23 122:22", keys(out));
}

// Count [0] holds the unread messages of every project; invalid arguments leave both counts.
TEST_F(AlertPageTest, CountsAndInvalidArguments) {
    start(false);
    manager.mergeAlertMessages({alarm("p", "a", 1, 1), alarm("p", "a", 2, 2, "o", true),
                                alarm("q", "a", 3, 3), alarm("q", "b", 4, 4)});
    std::vector<AlertMessage> out;
    uint64_t counts[2] = {0, 0};
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "", false, "");
    // One unread message in p and two in q give 3. Count [1] covers just the requested project and
    // includes its read message, which gives 2.
    EXPECT_EQ(3u, counts[0]);
    EXPECT_EQ(2u, counts[1]);
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "", true, "");
    EXPECT_EQ("1:1", keys(out));

    struct Case {
        int index;
        int size;
        const char* project;
    };
    // The cases are a negative index, a zero size, a negative size and an empty project id. Each
    // breaks one argument and keeps the others valid, so a refusal can be traced to that argument.
    for (const Case& c : {Case{-1, 10, "p"}, Case{0, 0, "p"}, Case{0, -5, "p"}, Case{0, 10, ""}}) {
        uint64_t kept[2] = {777, 888};
        // A stale record is put into the output first, so the emptiness check proves that a
        // refused call clears the page even though it leaves the counts alone.
        out.push_back(AlertMessage());
        manager.getMessagePage(out, kept, c.project, c.index, c.size, true, -1, -1, "", "", false,
                               "");
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(777u, kept[0]) << c.index << " " << c.size << " " << c.project;
        EXPECT_EQ(888u, kept[1]);
        std::vector<AlertMessagePB> logs;
        manager.getPBMessagePage(logs, kept, c.project, c.index, c.size, true, -1, -1, -1, -1,
                                 false, "");
        EXPECT_EQ(777u, kept[0]);
        EXPECT_EQ(888u, kept[1]);
    }
    // A project that is not stored: count [0] filled, [1] 0.
    uint64_t unknown[2] = {777, 888};
    // An unknown project is not an invalid argument: the call runs normally and overwrites both
    // preset counts, unlike the refused calls above.
    manager.getMessagePage(out, unknown, "zz", 0, 10, true, -1, -1, "", "", false, "");
    EXPECT_EQ(3u, unknown[0]);
    EXPECT_EQ(0u, unknown[1]);
}

// Filters: search is a case-sensitive substring of AlarmObjectName (DeviceName on the device-log
// page); the alarm name and system type must be equal; one key in two devices counts once.
TEST_F(AlertPageTest, SearchAndTextFilters) {
    start(false);
    AlertMessage other = alarm("p", "b", 4, 4, "Gate");
    other.AlarmName = "fire";
    other.SystemType = "door";
    // Key 3:3 is merged under devices a and c. Both copies are stored, but the page joins the
    // devices by key, so five merged alarms give four records and a count of 4.
    manager.mergeAlertMessages({alarm("p", "a", 1, 1, "front gate"), alarm("p", "a", 2, 2, "gate"),
                                alarm("p", "a", 3, 3, "yard"), other, alarm("p", "c", 3, 3)});
    std::vector<AlertMessage> out;
    uint64_t counts[2] = {0, 0};
    // \"front gate\" and \"gate\" match, while \"Gate\" on record 4 does not because of its
    // capital letter. \"yard\" does not contain the text at all.
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "", false, "gate");
    EXPECT_EQ("1:1 2:2", keys(out));
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "", false, "GATE");
    EXPECT_TRUE(out.empty());
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "fire", "", false, "");
    EXPECT_EQ("4:4", keys(out));
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "door", false, "");
    EXPECT_EQ("4:4", keys(out));
    manager.getMessagePage(out, counts, "p", 0, 10, true, -1, -1, "", "", false, "");
    EXPECT_EQ("1:1 2:2 3:3 4:4", keys(out));
    EXPECT_EQ(4u, counts[1]);

    manager.mergePBMessages({deviceLog("p", "d", 1, 1, "Lobby"), deviceLog("p", "d", 2, 2, ""),
                             deviceLog("p", "e", 3, 3, "lobby cam")});
    std::vector<AlertMessagePB> logs;
    // Only \"lobby cam\" contains the lower-case text. \"Lobby\" differs in case, and a log with
    // an empty device name does not match a non-empty search.
    manager.getPBMessagePage(logs, counts, "p", 0, 10, true, -1, -1, -1, -1, false, "lobby");
    EXPECT_EQ("3:3", logKeys(logs));
}

// The time-range table, on both pages, and the device-log type filter.
TEST_F(AlertPageTest, TimeRangeAndTypeFilters) {
    start(false);
    std::vector<AlertMessage> alarms;
    std::vector<AlertMessagePB> logs;
    // The upper bound is included, so there are 21 records with times 0 to 20. Id equals time,
    // which keeps the keys unique.
    for (int t = 0; t <= 20; ++t) {
        alarms.push_back(alarm("p", "a", t, t));
        logs.push_back(deviceLog("p", "d", t, t));
    }
    manager.mergeAlertMessages(alarms);
    manager.mergePBMessages(logs);
    struct Case {
        int64_t start;
        int64_t end;
        uint64_t count;
        int64_t first;
        int64_t last;
    };
    // A bound of -1 is open, and both bounds are inclusive: 5 to 10 gives 6 records. A reversed
    // range such as 10 to 5 is ignored and returns all 21. Zero is a real bound, so 0 to 0 finds
    // the single record at time 0.
    const Case cases[] = {
        {-1, -1, 21, 0, 20}, {10, 5, 21, 0, 20}, {10, -1, 11, 10, 20},
        {-1, 10, 11, 0, 10}, {5, 10, 6, 5, 10},  {0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<AlertMessage> out;
        uint64_t counts[2] = {0, 0};
        manager.getMessagePage(out, counts, "p", 0, 100, true, c.start, c.end, "", "", false, "");
        // This has to stop the test on a mismatch, because front() and back() below are undefined
        // on an empty vector.
        ASSERT_EQ(c.count, counts[1]) << c.start << "," << c.end;
        EXPECT_EQ(c.first, out.front().MessageTime);
        EXPECT_EQ(c.last, out.back().MessageTime);
        std::vector<AlertMessagePB> pbOut;
        manager.getPBMessagePage(pbOut, counts, "p", 0, 100, true, c.start, c.end, -1, -1, false,
                                 "");
        ASSERT_EQ(c.count, counts[1]) << c.start << "," << c.end;
        EXPECT_EQ(c.first, pbOut.front().LogTime);
        EXPECT_EQ(c.last, pbOut.back().LogTime);
    }

    AlertMessagePB typed = deviceLog("p", "d", 30, 30);  // type (1, 3)
    AlertMessagePB untyped;                              // type (-1, -1)
    untyped.ProjectId = "p";
    untyped.DeviceId = "d";
    untyped.LogTime = 31;
    untyped.LogId = 31;
    AlertMessagePB zero = deviceLog("p", "d", 32, 32);
    zero.MessageType = 0;
    zero.MessageSubType = 0;
    manager.mergePBMessages({typed, untyped, zero});
    std::vector<AlertMessagePB> pbOut;
    uint64_t counts[2] = {0, 0};
    // The start time 30 cuts off the earlier logs. A type without a subtype does not filter, so
    // the logs typed (-1, -1) and (0, 0) come back as well.
    manager.getPBMessagePage(pbOut, counts, "p", 0, 100, true, 30, -1, 1, -1, false, "");
    EXPECT_EQ("30:30 31:31 32:32", logKeys(pbOut));
    manager.getPBMessagePage(pbOut, counts, "p", 0, 100, true, 30, -1, 1, 3, false, "");
    EXPECT_EQ("30:30", logKeys(pbOut));
    // Zero is a valid type and subtype here, not a sign for no filter, so this finds just the log
    // typed (0, 0). Only -1 turns the type filter off in these calls.
    manager.getPBMessagePage(pbOut, counts, "p", 0, 100, true, 30, -1, 0, 0, false, "");
    EXPECT_EQ("32:32", logKeys(pbOut));
}

// ---- loading stored rows ----

class AlertExtractTest : public ManagerFixture {
protected:
    // The broadcasts seen once one with the event has arrived.
    std::vector<coretest::Broadcast> until(int32_t event) {
        std::vector<coretest::Broadcast> found;
        testenv::eventually(
            [&] {
                // Each poll scans the whole record again, so the result has to start empty.
                // Otherwise a broadcast seen in two polls would be listed twice and the size
                // checks would fail.
                found.clear();
                bool seen = false;
                // The lock is held for the scan, so the list cannot be changed under the loop by
                // code that takes the same lock.
                std::lock_guard<std::mutex> guard(stores.lock);
                for (const coretest::Broadcast& b : stores.seen) {
                    // Keeps the broadcasts whose id has 0xFF in its top byte. The unsigned cast
                    // makes the shift fill with zeros; on a negative signed value the result would
                    // normally be -1 and never equal 0xFF.
                    if ((static_cast<uint32_t>(b.id) >> 24) == 0xFF) {
                        found.push_back(b);
                        seen = seen || b.code == event;
                    }
                }
                return seen;
            },
            20000);
        return found;
    }
};

// On empty tables each loader broadcasts once on queue 7: event 4 (10), 0 rows, the largest
// int64 as the oldest time; a second call does nothing.
TEST_F(AlertExtractTest, EmptyTablesBroadcastOnce) {
    start(true);
    manager.extractAlertMessagePB();
    manager.extractAlertMessagePB();
    manager.extractServiceMessages();
    manager.extractServiceMessages();
    // The loader of a later kind broadcasts after the earlier one, so once it arrived a second
    // event 4 would have arrived too.
    std::vector<coretest::Broadcast> seen = until(ALERT_EVENT_STORED_SERVICE_LOADED);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(7, seen[0].queue);
    EXPECT_EQ(0xFFu, static_cast<uint32_t>(seen[0].id) >> 24);
    EXPECT_EQ(4, seen[0].code);
    EXPECT_EQ(0, seen[0].value);
    EXPECT_EQ(INT64_MAX, seen[0].value64);
    EXPECT_EQ(7, seen[1].queue);
    EXPECT_EQ(10, seen[1].code);
    EXPECT_EQ(0, seen[1].value);
    EXPECT_EQ(INT64_MAX, seen[1].value64);
    // Both flags are up although no row was loaded, so they record that loading has run and not
    // that anything was found.
    EXPECT_TRUE(manager.bAlertMsgExtracted);
    EXPECT_TRUE(manager.bServiceMsgExtracted);
}

// With stored rows the broadcast carries their count and smallest LogTime, and memory holds
// them.
TEST_F(AlertExtractTest, StoredRowsAreMergedAndCounted) {
    start(true);
    // The smallest time, 300, sits in the middle of the list, so taking the first or last row as
    // the oldest would fail. One row is already read, which separates the row count of 3 from the
    // unread count of 2.
    ASSERT_EQ(0, manager.savePBMessages({deviceLog("p", "d", 500, 1), deviceLog("p", "e", 300, 2),
                                         deviceLog("q", "d", 400, 3, "dev", true)}));
    ASSERT_EQ(0, manager.saveServiceMessages({service("r", 70, 1), service("r", 60, 2)}));
    manager.extractAlertMessagePB();
    manager.extractServiceMessages();
    std::vector<coretest::Broadcast> seen = until(ALERT_EVENT_STORED_SERVICE_LOADED);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(3, seen[0].value);
    EXPECT_EQ(300, seen[0].value64);
    EXPECT_EQ(2, seen[1].value);
    EXPECT_EQ(60, seen[1].value64);
    EXPECT_EQ(2, manager.getUnreadMsgCount(false));
    // The two unread service messages are added to the two unread device logs, which gives 4.
    EXPECT_EQ(4, manager.getUnreadMsgCount(true));
}

// ---- merges ----

class AlertMergeTest : public ManagerFixture {};

// One key twice stores one message; merging again changes nothing; empty lists.
TEST_F(AlertMergeTest, DuplicatesStoreOnce) {
    start(false);
    // The two merges treat an empty list differently: the plain one refuses it with -1, while the
    // pulled one accepts it as a pull that brought nothing. Neither creates a project.
    EXPECT_EQ(-1, manager.mergeAlertMessages({}));
    EXPECT_EQ(0, manager.mergePulledAlertMessages({}));
    EXPECT_EQ(0, Access::alarmProjects(manager));
    const std::vector<AlertMessage> list = {alarm("p", "a", 5, 1, "first"),
                                            alarm("p", "a", 5, 1, "second")};
    ASSERT_EQ(0, manager.mergeAlertMessages(list));
    // Merging a list whose keys are already stored still returns 0, so the result does not tell a
    // caller whether anything new was added.
    ASSERT_EQ(0, manager.mergeAlertMessages(list));
    std::vector<AlertMessage> out;
    ASSERT_EQ(0, manager.getAllMessagesForDevice("p", "a+t", out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("first", out[0].AlarmObjectName);

    manager.mergePBMessages({deviceLog("p", "d", 5, 1, "x"), deviceLog("p", "d", 5, 1, "y")});
    std::vector<AlertMessagePB> logs;
    ASSERT_EQ(0, manager.getAllPBMessagesForDevice("p", "d", logs));
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ("x", logs[0].DeviceName);
}

// Pulled messages set pull state 1 on the projects they touch only.
TEST_F(AlertMergeTest, PulledMessagesSetPullState) {
    start(false);
    manager.mergeAlertMessages({alarm("q", "a", 1, 1)});
    // Projects p and r exist only through this call and get state 1. Project q came in through the
    // plain merge and keeps 0, so the state tells pulled projects from merely merged ones.
    ASSERT_EQ(0, manager.mergePulledAlertMessages({alarm("p", "a", 1, 1), alarm("r", "b", 2, 2)}));
    EXPECT_EQ(1, Access::pullState(manager, "p"));
    EXPECT_EQ(1, Access::pullState(manager, "r"));
    EXPECT_EQ(0, Access::pullState(manager, "q"));
}

// A service message without root project stops the merge: A stays, C is never merged.
TEST_F(AlertMergeTest, ServiceMergeStopsAtEmptyRoot) {
    start(true);
    ServiceMessage b = service("", 2, 2);
    // A result of -1 does not mean that nothing changed, because the records before the bad one
    // are already merged and are not rolled back.
    EXPECT_EQ(-1, manager.mergeServiceMessages({service("r", 1, 1), b, service("r", 3, 3)}));
    std::vector<ServiceMessage> out;
    ASSERT_EQ(0, manager.getAllServiceMessages(out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(1, out[0].LogId);
    EXPECT_EQ(1u, Access::serviceRoots(manager));
}

// saveMessages of a list that repeats a stored id still writes the new rows, and says -1.
TEST_F(AlertMergeTest, SaveWithStoredIdWritesTheRest) {
    start(false);
    ASSERT_EQ(0, manager.saveMessages({alarm("p", "a", 1, 1)}));
    EXPECT_EQ(-1, manager.saveMessages({alarm("p", "a", 2, 2), alarm("p", "a", 1, 1, "again"),
                                        alarm("p", "a", 3, 3)}));
    // The rows are read from the file itself. Row 1 keeps \"object\" instead of \"again\", and row
    // 3 shows that the clash in the middle did not stop the write.
    EXPECT_EQ((std::vector<std::string>{"1|object", "2|object", "3|object"}),
              storetest::query(dbPath,
                               "SELECT MessageId, AlarmObjectName FROM "
                               "alert_message_data_table ORDER BY MessageId"));
}

// Pull state: a missing project is added with state 0 and -1; then the state is set.
TEST_F(AlertMergeTest, PullStateOfMissingProject) {
    start(false);
    // The first call creates the project but drops the requested state 1, so a caller that wants
    // the state set must call again after a -1.
    EXPECT_EQ(-1, manager.updatePullStateForProject("p", 1));
    EXPECT_EQ(0, Access::pullState(manager, "p"));
    EXPECT_EQ(0, manager.updatePullStateForProject("p", 1));
    EXPECT_EQ(1, Access::pullState(manager, "p"));
    EXPECT_EQ(-1, manager.updatePullStateForProject("", 1));
    // A newly added project would read 0, as p did above, so -1 here shows that the empty id was
    // not added.
    EXPECT_EQ(-1, Access::pullState(manager, ""));
}

// ---- queries that serve the tasks and the summaries ----

class AlertQueryTest : public ManagerFixture {};

// Positions only move forward; the specified form touches one device only.
TEST_F(AlertQueryTest, PositionsNeverMoveBack) {
    start(true);
    manager.mergePBMessages({deviceLog("p", "d", 100, 1), deviceLog("p", "d", 200, 2),
                             deviceLog("p", "e", 50, 3), deviceLog("q", "f", 70, 4)});
    // The map goes from project to device to a pair of log time and log id. It is both input and
    // output: positions already in it are compared with the newest stored log, and devices that
    // are absent, such as q/f, are added.
    DeviceParamsMap positions;
    positions["p"]["e"] = {60, 99};  // ahead of the stored newest: stays
    positions["p"]["d"] = {150, 9};  // behind: moves to (200, 2)
    manager.collectDeviceParamsInfo(positions);
    EXPECT_EQ(200, positions["p"]["d"].logTime);
    EXPECT_EQ(2, positions["p"]["d"].logId);
    EXPECT_EQ(60, positions["p"]["e"].logTime);
    EXPECT_EQ(99, positions["p"]["e"].logId);
    EXPECT_EQ(70, positions["q"]["f"].logTime);

    DeviceParamsMap one;
    manager.collectSpecifiedDeviceParamsInfo(one, "p", "d");
    manager.collectSpecifiedDeviceParamsInfo(one, "p", "missing");
    manager.collectSpecifiedDeviceParamsInfo(one, "missing", "d");
    // The outer size must be checked before one[\"p\"] is used, because operator[] would insert a
    // missing project. The sizes show that lookups of an unknown device or project leave no empty
    // entries behind.
    ASSERT_EQ(1u, one.size());
    ASSERT_EQ(1u, one["p"].size());
    EXPECT_EQ(2, one["p"]["d"].logId);
}

// The unread count follows the account kind, not the merged containers.
TEST_F(AlertQueryTest, UnreadCountByAccountKind) {
    start(true);
    manager.mergeAlertMessages({alarm("p", "a", 1, 1)});
    manager.mergePBMessages({deviceLog("p", "d", 1, 1), deviceLog("p", "d", 2, 2, "x", true)});
    manager.mergeServiceMessages({service("r", 1, 1), service("r", 2, 2)});
    // The unread log counts and the unread alarm is not added to it, or this would be 2. Passing
    // true adds the two service messages, giving 1 + 2 = 3.
    EXPECT_EQ(1, manager.getUnreadMsgCount(false));
    EXPECT_EQ(3, manager.getUnreadMsgCount(true));
    // After the switch to a private login the service messages are still merged but no longer
    // counted, so the argument true makes no difference and both calls return 1.
    stores.account()->SetCloudLogin(0, nullptr, 0);
    stores.account()->SetPrivateLogin(1, "user");
    EXPECT_EQ(1, manager.getUnreadMsgCount(false));
    EXPECT_EQ(1, manager.getUnreadMsgCount(true));
}

// Newest time of a project; 0 for unknown and empty projects.
TEST_F(AlertQueryTest, MaxMessageTime) {
    start(false);
    manager.mergeAlertMessages(
        {alarm("p", "a", 10, 1), alarm("p", "b", 30, 2), alarm("p", "c", -5, 3)});
    // The project is missing, so this call adds it without devices and returns -1, which is not
    // checked here. That gives a project that is known but has no messages.
    manager.updatePullStateForProject("empty", 0);
    EXPECT_EQ(30, manager.maxMessageTimeFor("p"));
    EXPECT_EQ(0, manager.maxMessageTimeFor("empty"));
    testenv::LogCapture log;
    // The result 0 is the same as for a known project without messages, so the log line is what
    // tells the two cases apart.
    EXPECT_EQ(0, manager.maxMessageTimeFor("none"));
    EXPECT_TRUE(log.contains("AlertMessageManager::maxMessageTimeFor() NOT found project !"));
}

// Summaries, device lists (unread first), groups by source and the lookups by id.
TEST_F(AlertQueryTest, SummariesAndDeviceLists) {
    start(false);
    manager.mergeAlertMessages({alarm("p", "a", 1, 1), alarm("p", "a", 5, 5, "o", true),
                                alarm("p", "b", 3, 3), alarm("p", "b", 4, 4, "o", true)});
    std::vector<DeviceMessageInfo> summaries;
    ASSERT_EQ(0, manager.getMessagesForProject(summaries, "p"));
    ASSERT_EQ(2u, summaries.size());
    EXPECT_EQ("a+t", summaries[0].deviceId);
    EXPECT_EQ(1, summaries[0].unreadCount);
    // The newest message is chosen regardless of its read mark: message 5 is read, while the
    // unread count of 1 comes from message 1.
    EXPECT_EQ(5, summaries[0].newest.MessageId);
    EXPECT_EQ("b+t", summaries[1].deviceId);
    EXPECT_EQ(-1, manager.getMessagesForProject(summaries, "none"));
    // A failed lookup empties the list, so the summaries of the previous call cannot be mistaken
    // for a result.
    EXPECT_TRUE(summaries.empty());

    std::vector<AlertMessage> out;
    ASSERT_EQ(0, manager.getMessagesForDevice("p", "a+t", out));
    // The unread message 1 comes before the read message 5 although it is older. The other call
    // below ignores read marks and sorts purely newest first, giving 5:5 1:1.
    EXPECT_EQ("1:1 5:5", keys(out));
    ASSERT_EQ(0, manager.getAllMessagesForDevice("p", "a+t", out));
    EXPECT_EQ("5:5 1:1", keys(out));
    EXPECT_EQ(-1, manager.getMessagesForDevice("p", "zz+t", out));
    EXPECT_EQ(1, manager.getUnreadMsgCountForDevice("p", "b+t"));
    EXPECT_EQ(0, manager.getUnreadMsgCountForDevice("p", "zz+t"));

    std::vector<AlarmSourceMessages> groups;
    ASSERT_EQ(0, manager.getMessagesGroupedBySource(groups, "p"));
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ("b", groups[0].AlarmSourceId);  // its unread message 3 is the newest unread
    EXPECT_EQ("3:3 4:4", keys(groups[0].messages));
    EXPECT_EQ("1:1 5:5", keys(groups[1].messages));

    AlertMessage found;
    EXPECT_EQ(0, manager.getTheMessageById(found, 4));
    EXPECT_EQ(4, found.MessageTime);
    EXPECT_EQ(-1, manager.getTheMessageById(found, 77));

    // The list starts with one record to show that a call which finds nothing returns -1 and
    // leaves its output as it was, unlike getMessagesForProject above.
    std::vector<AlertMessage> since = {AlertMessage()};
    EXPECT_EQ(-1, manager.getUnreadMessagesSince(since, 6));
    EXPECT_EQ(1u, since.size());
    // Messages 4 and 5 are also later than 2, but they are read, so just message 3 remains. The
    // successful call replaces the record that was in the list.
    ASSERT_EQ(0, manager.getUnreadMessagesSince(since, 2));
    EXPECT_EQ("3:3", keys(since));
}

// Service messages: newest first per root and over all roots, equal keys once.
TEST_F(AlertQueryTest, ServiceLists) {
    start(true);
    // Both roots hold a message with key 3:3. Each root lists its own copy, while the list over
    // all roots joins them, so four merged messages become three.
    manager.mergeServiceMessages(
        {service("r", 1, 1), service("r", 3, 3), service("s", 2, 2), service("s", 3, 3)});
    std::vector<ServiceMessage> out;
    ASSERT_EQ(0, manager.getServiceMessagesForRootProject("r", out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(3, out[0].LogId);
    EXPECT_EQ(-1, manager.getServiceMessagesForRootProject("none", out));
    ASSERT_EQ(0, manager.getAllServiceMessages(out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(3, out[0].LogId);
    EXPECT_EQ(2, out[1].LogId);
    EXPECT_EQ(1, out[2].LogId);
}

// ---- marks and deletions in memory ----

class AlertUpdateTest : public ManagerFixture {};

// A changed mark keeps every record where it was; the project and device marks cover all.
TEST_F(AlertUpdateTest, MarksNeverMoveRecords) {
    start(false);
    manager.mergeAlertMessages(
        {alarm("p", "a", 1, 1), alarm("p", "a", 2, 2), alarm("p", "b", 3, 3)});
    std::vector<AlertMessage> before;
    uint64_t counts[2];
    manager.getMessagePage(before, counts, "p", 0, 10, true, -1, -1, "", "", false, "");
    // Nothing was saved to the file in this test and the call still returns 0, so an update that
    // matches no stored row is not treated as an error.
    EXPECT_EQ(0, manager.markReadStatusForLocalMessages("p", {2}, true));
    EXPECT_EQ(0, manager.markReadStatusForLocalDevices("p", {"b+t"}, true));
    std::vector<AlertMessage> after;
    manager.getMessagePage(after, counts, "p", 0, 10, true, -1, -1, "", "", false, "");
    EXPECT_EQ(keys(before), keys(after));
    EXPECT_FALSE(after[0].HasReadMark);
    EXPECT_TRUE(after[1].HasReadMark);
    EXPECT_TRUE(after[2].HasReadMark);
    // Messages 2 and 3 have been marked, by id and by device, which leaves message 1 as the single
    // unread one.
    EXPECT_EQ(1u, counts[0]);
    EXPECT_EQ(0, manager.markReadStatusForLocalProject("p", true));
    EXPECT_EQ(0, manager.getUnreadMsgCount(false));
    EXPECT_EQ(0, manager.markLocalMessagesUnread("p", {1}));
    EXPECT_EQ(1, manager.getUnreadMsgCount(false));
}

// Bad arguments are refused with -1 and the texts of the log.
TEST_F(AlertUpdateTest, BadArguments) {
    start(false);
    manager.mergeAlertMessages({alarm("p", "a", 1, 1)});
    testenv::LogCapture log;
    EXPECT_EQ(-1, manager.markReadStatusForLocalMessages("none", {1}, true));
    EXPECT_EQ(-1, manager.markReadStatusForLocalMessages("p", {}, true));
    EXPECT_TRUE(
        log.contains("AlertMessageManager:: param err: projID: none, messageIDVec.size(): 1 !"));
    EXPECT_EQ(-1, manager.markReadStatusForLocalDevices("p", {}, true));
    EXPECT_EQ(-1, manager.markReadStatusForLocalProject("none", true));
    // Project p is known to the alarms, but no device log was merged. The device-log calls look in
    // their own container and therefore refuse it.
    EXPECT_EQ(-1, manager.markReadStatusForLocalPBMessages("p", {1}, true));
    EXPECT_EQ(-1, manager.markReadStatusForLocalPBDevices("p", {"d"}, true));
    EXPECT_EQ(-1, manager.markReadStatusForLocalPBProject("p", true));
    EXPECT_EQ(-1, manager.markReadStatusForLocalServiceMessages("r", {1}, true));
    EXPECT_EQ(-1, manager.deleteLocalMessagesForDevices("p", {}));
    EXPECT_EQ(-1, manager.deleteLocalMessagesById("p", "", {1}));
    EXPECT_EQ(-1, manager.deleteLocalMessagesById("p", "a+t", {}));
    EXPECT_EQ(-1, manager.deleteLocalPBMessagesForDevices("p", {"d"}));
    EXPECT_EQ(-1, manager.deleteLocalPBMessagesById("p", {1}));
    EXPECT_EQ(-1, manager.deleteLocalServiceMessagesById("r", {1}));
    EXPECT_TRUE(
        log.contains("AlertMessageManager:: deleteLocalServiceMessagesById():: param "
                     "error: rtProjID: r, logIdVec.size(): 1 !"));
    // After all the refused calls the alarm is still there and still unread, so none of them
    // changed memory before returning -1.
    std::vector<AlertMessage> out;
    ASSERT_EQ(0, manager.getAllMessagesForDevice("p", "a+t", out));
    EXPECT_EQ(1u, out.size());
    EXPECT_FALSE(out[0].HasReadMark);
}

// Device-log and service marks and deletions take the first record of each id.
TEST_F(AlertUpdateTest, DeviceLogAndServiceUpdates) {
    start(true);
    // Id 1 occurs twice in project p, at time 1 in device d and at time 2 in device e. The id
    // alone is therefore ambiguous, and the calls below act on the copy in d, which is met first.
    manager.mergePBMessages(
        {deviceLog("p", "d", 1, 1), deviceLog("p", "e", 2, 1), deviceLog("p", "e", 3, 3)});
    manager.savePBMessages({deviceLog("p", "d", 1, 1), deviceLog("p", "e", 3, 3)});
    EXPECT_EQ(0, manager.markReadStatusForLocalPBMessages("p", {1}, true));
    std::vector<AlertMessagePB> out;
    manager.getAllPBMessagesForDevice("p", "d", out);
    EXPECT_TRUE(out[0].HasReadMark);
    manager.getAllPBMessagesForDevice("p", "e", out);
    EXPECT_FALSE(out[1].HasReadMark);  // (2, 1) of device e is the second one met
    EXPECT_EQ(0, manager.deleteLocalPBMessagesById("p", {1}));
    manager.getAllPBMessagesForDevice("p", "d", out);
    // Deleting by id empties device d, while device e keeps both records, including its own copy
    // of id 1.
    EXPECT_TRUE(out.empty());
    manager.getAllPBMessagesForDevice("p", "e", out);
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ(0, manager.deleteLocalPBMessagesForDevices("p", {"e"}));
    // Deleting a whole device removes its entry, so the lookup fails with -1. The project entry
    // remains, as the count of 1 on the next line shows.
    EXPECT_EQ(-1, manager.getAllPBMessagesForDevice("p", "e", out));
    EXPECT_EQ(1u, Access::pbProjects(manager));

    manager.mergeServiceMessages({service("r", 1, 1), service("r", 2, 2)});
    manager.saveServiceMessages({service("r", 1, 1), service("r", 2, 2)});
    EXPECT_EQ(0, manager.markReadStatusForLocalServiceMessages("r", {2}, true));
    // Subtracting the two counts leaves the service messages alone: message 2 was marked read, so
    // one of the two is still unread.
    EXPECT_EQ(1, manager.getUnreadMsgCount(true) - manager.getUnreadMsgCount(false));
    EXPECT_EQ(0, manager.deleteLocalServiceMessagesById("r", {1}));
    std::vector<ServiceMessage> services;
    manager.getServiceMessagesForRootProject("r", services);
    ASSERT_EQ(1u, services.size());
    EXPECT_TRUE(services[0].HasReadMark);
}

// ---- subscription caches, cloud data, database ----

class AlertCacheTest : public ManagerFixture {};

// setDeviceSubscribeInfo takes the content and leaves its argument empty; an update replaces
// the stored record of the same devId.
TEST_F(AlertCacheTest, DeviceSubscriptions) {
    start(true);
    std::vector<DeviceSubscriptionRow> rows;
    EXPECT_EQ(-1, manager.getAllDeviceSubscribeInfo(rows));
    DeviceSubscriptionMap info;
    // The fields are device id, device name, project id and subscribed types. A device counts as
    // subscribed when its type list is not empty, so d1 is subscribed and d2 is not.
    info["p"].insert({"d1", "one", "p", {1, 2}});
    info["p"].insert({"d2", "two", "p", {}});
    info["q"].insert({"d3", "three", "q", {5}});
    manager.setDeviceSubscribeInfo(info);
    EXPECT_TRUE(info.empty());
    ASSERT_EQ(0, manager.getAllDeviceSubscribeInfo(rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_TRUE(rows[0].subscribed);
    EXPECT_FALSE(rows[1].subscribed);
    EXPECT_EQ(-1, manager.getDeviceSubscribeInfoForProject(rows, "none"));
    ASSERT_EQ(0, manager.getDeviceSubscribeInfoForProject(rows, "q"));
    EXPECT_EQ("three", rows[0].devName);

    // The update replaces the whole record instead of merging it: the types become 9 alone, not 1,
    // 2 and 9. The device id stays unique in its project, so p still has two rows afterwards.
    manager.updateDeviceSubscribeInfo({"d1", "", "p", {9}});
    // The preset value shows that the call replaces the list instead of appending to it. For an
    // unknown device it leaves the list empty.
    std::vector<int32_t> types = {42};
    manager.getSubscribeTypesForDevice(types, "p", "d1");
    EXPECT_EQ((std::vector<int32_t>{9}), types);
    manager.getSubscribeTypesForDevice(types, "p", "none");
    EXPECT_TRUE(types.empty());
    ASSERT_EQ(0, manager.getDeviceSubscribeInfoForProject(rows, "p"));
    EXPECT_EQ(2u, rows.size());
    // An update for a project that is not in the cache adds that project along with the device.
    manager.updateDeviceSubscribeInfo({"d9", "", "new", {1}});
    ASSERT_EQ(0, manager.getDeviceSubscribeInfoForProject(rows, "new"));
}

// Project types: strings are camera types, "+", recorder types; -1 when both are empty.
TEST_F(AlertCacheTest, ProjectTypes) {
    start(true);
    std::vector<std::string> strings = {"kept"};
    // With no types set, both getters return -1 and leave their argument untouched, so a caller
    // must test the result before using the contents.
    EXPECT_EQ(-1, manager.getProjectSubscribeTypeStrings(strings));
    EXPECT_EQ((std::vector<std::string>{"kept"}), strings);
    ProjectSubscriptionTypes untouched;
    untouched.ipcSubscribeTypes = {77};
    EXPECT_EQ(-1, manager.getProjectSubscribeTypes(untouched));
    EXPECT_EQ((std::vector<int32_t>{77}), untouched.ipcSubscribeTypes);

    ProjectSubscriptionTypes types;
    types.ipcSubscribeTypes = {1, 22};
    types.nvrSubscribeTypes = {-3};
    // The setter takes the two lists out of its argument, so a caller that still needs them has to
    // copy them first.
    manager.setProjectSubscribeTypes(types);
    EXPECT_TRUE(types.ipcSubscribeTypes.empty());
    EXPECT_TRUE(types.nvrSubscribeTypes.empty());
    ASSERT_EQ(0, manager.getProjectSubscribeTypeStrings(strings));
    // The earlier content \"kept\" is replaced. The plus sign is an element of its own, so a
    // reader can split the list into camera types before it and recorder types after it.
    EXPECT_EQ((std::vector<std::string>{"1", "22", "+", "-3"}), strings);
    ProjectSubscriptionTypes out;
    ASSERT_EQ(0, manager.getProjectSubscribeTypes(out));
    EXPECT_EQ((std::vector<int32_t>{1, 22}), out.ipcSubscribeTypes);
}

// clearCloudData empties the cloud containers and flags but keeps alarms and cost details.
TEST_F(AlertCacheTest, ClearCloudDataKeepsAlarmsAndCosts) {
    start(true);
    manager.mergeAlertMessages({alarm("p", "a", 1, 1)});
    manager.mergePBMessages({deviceLog("p", "d", 1, 1)});
    manager.mergeServiceMessages({service("r", 1, 1)});
    manager.setCostDetails("c1", CostDetails());
    DeviceSubscriptionMap info;
    info["p"].insert({"d1", "one", "p", {1}});
    manager.setDeviceSubscribeInfo(info);
    // No loader runs in this test, so the flags are raised by hand to make sure that clearing is
    // what lowers them.
    manager.bCloudMode = true;
    manager.bAlertMsgExtracted = true;
    manager.bServiceMsgExtracted = true;
    EXPECT_EQ(0, manager.clearCloudData());
    EXPECT_EQ(1u, Access::alarmProjects(manager));
    EXPECT_EQ(1u, Access::costDetails(manager));
    EXPECT_EQ(0u, Access::pbProjects(manager));
    EXPECT_EQ(0u, Access::serviceRoots(manager));
    std::vector<DeviceSubscriptionRow> rows;
    EXPECT_EQ(-1, manager.getAllDeviceSubscribeInfo(rows));
    EXPECT_FALSE(manager.bCloudMode);
    EXPECT_FALSE(manager.bAlertMsgExtracted);
    EXPECT_FALSE(manager.bServiceMsgExtracted);
}

// Without a data folder initDatabase refuses and leaves the DAO closed; memory still works.
TEST(AlertDatabaseTest, NoDataFolder) {
    coretest::ContextWithStores stores;
    // Writing a terminator into the first byte turns the path into an empty string, which
    // initDatabase reports as a missing data folder.
    stores.context.GetDataPath()[0] = '\0';
    AlertMessageManager manager;
    manager.setContext(&stores.context);
    testenv::LogCapture log;
    EXPECT_EQ(-1, manager.initDatabase());
    EXPECT_TRUE(
        log.contains("AlertMessageManager::  AlertMessageManager::initDatabase() "
                     "GetAppDataPath() error !"));
    EXPECT_FALSE(Access::daoOpen(manager));
    EXPECT_EQ(0, manager.mergeAlertMessages({alarm("p", "a", 1, 1)}));
    // The result -1 concerns the file, which is not open. The mark is still applied in memory, so
    // the unread count on the next line is already 0.
    EXPECT_EQ(-1, manager.markReadStatusForLocalProject("p", true));
    EXPECT_EQ(0, manager.getUnreadMsgCount(false));

    // A manager that was never given a context must refuse as well, instead of using a null
    // pointer.
    AlertMessageManager orphan;
    EXPECT_EQ(-1, orphan.initDatabase());
}

// The core's set-up makes the process-wide manager for its context and opens its file; the
// clean-up releases it.
TEST(AlertDatabaseTest, CoreStepMakesAndReleasesTheManager) {
    coretest::ContextWithStores stores;
    AlertMessageManager::releaseInstance();  // left by an earlier test of this process, if any
    EXPECT_EQ(0, stores.context.SetupAlertMessageManager());
    AlertMessageManager* manager = stores.context.GetAlertMessageManager();
    // The test has to stop here if the pointer is null, because it is dereferenced a few lines
    // below.
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, AlertMessageManager::currentInstance());
    EXPECT_EQ(&stores.context, manager->getContext());
    EXPECT_TRUE(Access::daoOpen(*manager));
    // A second set-up succeeds and keeps the same manager, so pointers handed out earlier stay
    // usable.
    EXPECT_EQ(0, stores.context.SetupAlertMessageManager());
    EXPECT_EQ(manager, stores.context.GetAlertMessageManager());
    // The clean-up must clear both the pointer in the context and the process-wide one; if either
    // stayed set, later code could reach a released manager.
    stores.context.Cleanup();
    EXPECT_EQ(nullptr, stores.context.GetAlertMessageManager());
    EXPECT_EQ(nullptr, AlertMessageManager::currentInstance());
}

// A stored device-log row without types reads back -1, not 0.
TEST_F(AlertMergeTest, StoredRowWithoutTypesReadsMinusOne) {
    start(true);
    // The insert leaves out the type columns. SQLite's integer read turns a NULL into 0, and 0 is
    // a real type in the page filter, so a row without types has to come back as -1 to stay
    // distinct.
    ASSERT_TRUE(storetest::exec(dbPath,
                                "INSERT INTO alert_message_data_table (LogId, LogTime, "
                                "ProjectId, DeviceId) VALUES (1, 2, 'p', 'd')"));
    std::vector<AlertMessagePB> rows;
    ASSERT_EQ(0, manager.loadStoredPBMessages(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(-1, rows[0].MessageType);
    EXPECT_EQ(-1, rows[0].MessageSubType);
}

}  // namespace
