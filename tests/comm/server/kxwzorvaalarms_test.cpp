/*
 * Exercises the alarm-log calls of KXWCOMMHLZORVA without a network. A request call returns an id;
 * the tests use it to read the queued URL and JSON body from the offline client, to feed in a
 * canned reply, and to have the matching On... method parse that reply into records. Refused
 * requests are checked by a negative return and by the engine still being idle, in several tests
 * also by the logged line. Ids belong to the client that issued them, so a reply has to be
 * injected and parsed on that same client. The last test covers the record types and the plus-sign
 * split on their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwmsgqueue.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

using Strings = std::map<std::string, std::string>;
using Flags = std::map<std::string, int8_t>;
using Times = std::map<std::string, int64_t>;

// A receiver for the requests that refuse to go out without one; nothing is ever read from it
// here (the offline client never sends).
struct Receiver {
    KXWMsgQueue queue{};
    // EXPECT rather than ASSERT, because googletest's fatal assertions return from the function
    // and cannot be used in a constructor. A failed init is therefore reported, but the test
    // carries on with this queue.
    Receiver() { EXPECT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &queue), 0); }
    ~Receiver() { KXWMsgQueueDestroy(&queue); }
};

// Too large for 32 bits, so a from-time narrowed anywhere on its way into the body would show.
// Passed as logTimeGe, 1700000000123 must appear in the JSON as 1700000000124.
constexpr int64_t kT = 1700000000123LL;

}  // namespace

// The alarm-log page: filters in "filterAnd" with the from-time one later, the sort direction as
// its word; no sort group for an empty sort map, and "desc" for any text but "asc".
TEST(ZorvaAlarms, AlertMessagesRequest) {
    struct Case {
        const char* what;
        Strings sort;
        const char* sortJson;  // empty: no sort group
    };
    // The last row gives two keys different directions, showing that each is translated by itself:
    // "asc" stays, while "down" is not "asc" and so becomes "desc".
    const Case cases[] = {
        {"descending by time", {{"logTime", "desc"}}, R"({"logTime":"desc"})"},
        {"no sort", {}, ""},
        {"empty text sorts descending", {{"logTime", ""}}, R"({"logTime":"desc"})"},
        {"ascending by name, then object",
         {{"alarmName", "asc"}, {"alarmObj", "down"}},
         R"({"alarmName":"asc","alarmObj":"desc"})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OfflineClient offline;
        // "unknownKey" has no counterpart in the expected body: a filter name the request does not
        // know is dropped and the call still succeeds. The string, flag and time maps all end up
        // in the one "filterAnd" object.
        const int id = offline.client->CommReqToGetAlertMessages(
            0, 20, {{"projectId", "p1"}, {"alarmName", "door"}, {"unknownKey", "x"}},
            {{"readMark", 0}, {"containChildProject", 1}}, {{"logTimeGe", kT}}, k.sort, nullptr);
        // Fatal on purpose: head() and body() below are looked up by this id, so going on with a
        // negative one would make no sense.
        ASSERT_GE(id, 0);
        EXPECT_STREQ(offline.head(id).szURL, "/vurn/logManager/v1/queryAlarmLog");
        std::string want = R"({"start":0,"limit":20,"filterAnd":{"alarmName":"door",)"
                           R"("projectId":"p1","readMark":0,"containChildProject":1,)"
                           R"("logTimeGe":1700000000124})";
        // The sort group brings its own leading comma and the closing brace is added afterwards,
        // so the expected text is valid JSON with or without it.
        if (k.sortJson[0] != '\0') {
            want += std::string(R"(,"sort":)") + k.sortJson;
        }
        want += "}";
        EXPECT_TRUE(sameJson(offline.body(id), want));
    }
}

// The page's argument checks: -1 with the level-2 line, nothing queued.
TEST(ZorvaAlarms, AlertMessagesChecks) {
    struct Case {
        const char* what;
        int32_t start;
        int32_t limit;
        Strings filters;
    };
    // Each row breaks one rule and keeps the other arguments acceptable, so a refusal can be
    // traced to that rule. The first row does have a filter, just not the project.
    const Case cases[] = {
        {"no project", 0, 20, {{"alarmName", "door"}}},
        {"negative start", -1, 20, {{"projectId", "p1"}}},
        {"no limit", 0, 0, {{"projectId", "p1"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The capture, level and module are set before the client exists, so nothing it logs is
        // missed. Being declared first, the capture is also destroyed after the client.
        testenv::LogCapture log;
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
        OfflineClient offline;
        EXPECT_EQ(offline.client->CommReqToGetAlertMessages(k.start, k.limit, k.filters, {}, {}, {},
                                                            nullptr),
                  -1);
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
        EXPECT_TRUE(log.contains("KXWCOMMHLZORVA:: CommReqToGetAlertMessages:: ")) << log.text();
    }
    // A limit over the schema's 100 is the store's refusal.
    OfflineClient offline;
    // Only the sign is checked, since this code comes from the store and not from the method's own
    // argument check, which returns exactly -1.
    EXPECT_LT(offline.client->CommReqToGetAlertMessages(0, 101, {{"projectId", "p1"}}, {}, {}, {},
                                                        nullptr),
              0);
    EXPECT_EQ(offline.comm()->IsIdle(), 1);
}

// Alarm-log entries: an entry without an icon gets -1 and the result stays 0; flags are any
// non-zero value; texts are cut to their read buffers; a missing counted key turns the result
// negative but the entry is still appended.
TEST(ZorvaAlarms, QueryAlarmLogReply) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // Exactly the 128 characters the schema allows, so it must come back whole. The 129-character
    // alarm name further down is the other side of that limit.
    const std::string obj(128, 'o');
    int id = c.CommReqToGetAlertMessages(0, 20, {{"projectId", "p1"}}, {}, {}, {}, nullptr);
    // The first entry leaves out iconId and alarmContent, which may be absent without spoiling the
    // result; the second has both. Its screenWarningMark of 2 checks that a flag is read as
    // non-zero, not as equal to 1.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":57,"list":[)"
                                R"({"logId":11,"logTime":1700000000000,"screenWarningMark":2,)"
                                R"("readMark":0,"videoMark":1,"projectId":")" +
                                    std::string(100, 'j') + R"(","sourceId":"s1","alarmObj":")" +
                                    obj +
                                    R"(","alarmName":"door","alarmSourceType":"ipc",)"
                                    R"("systemType":"video","triggerSourceType":"motion"},)"
                                    R"({"iconId":3,"logId":12,"logTime":5,"screenWarningMark":0,)"
                                    R"("readMark":1,"videoMark":0,"projectId":"p","sourceId":"s",)"
                                    R"("alarmObj":"o","alarmName":"n","alarmSourceType":"t",)"
                                    R"("systemType":"y","triggerSourceType":"g",)"
                                    R"("alarmContent":"c"}]}})"),
              0);
    std::vector<AlertMessageData> messages;
    int32_t count = 0;
    int32_t total = 0;
    EXPECT_EQ(c.OnQueryAlarmLog(&messages, &count, &total, id), 0);
    // count is the number of entries in this reply, total the figure the server states: 2 and 57
    // here, as a page may hold only part of the log.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 57);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].iconId, -1);
    EXPECT_EQ(messages[0].logId, 11);
    EXPECT_EQ(messages[0].logTime, 1700000000000LL);
    EXPECT_TRUE(messages[0].screenWarningMark);
    EXPECT_FALSE(messages[0].readMark);
    EXPECT_TRUE(messages[0].videoMark);
    // 100 characters come back as 63, what a 64-byte buffer holds beside its terminator. Such a
    // cut leaves the result at 0, unlike a text refused by the schema.
    EXPECT_EQ(messages[0].projectId, std::string(63, 'j'));
    EXPECT_EQ(messages[0].alarmObj, obj);
    EXPECT_EQ(messages[0].triggerSourceType, "motion");
    EXPECT_EQ(messages[0].alarmContent, "");
    EXPECT_EQ(messages[1].iconId, 3);
    EXPECT_TRUE(messages[1].readMark);
    EXPECT_EQ(messages[1].alarmContent, "c");

    id = c.CommReqToGetAlertMessages(0, 20, {{"projectId", "p1"}}, {}, {}, {}, nullptr);
    // This entry has only logId and alarmName, so keys such as logTime and readMark are missing,
    // and the name is one character over its limit.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":1,"list":[)"
                                R"({"logId":13,"alarmName":")" +
                                    std::string(129, 'a') + R"("}]}})"),
              0);
    EXPECT_LT(c.OnQueryAlarmLog(&messages, &count, &total, id), 0);
    // The vector was not cleared between the two calls, so the new entry lands at index 2 behind
    // the earlier two. A negative result does not mean the vector is unchanged.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].logId, 13);
    // Over the schema's 128 characters: refused, the default kept.
    EXPECT_EQ(messages[2].alarmName, "");
    EXPECT_EQ(c.OnQueryAlarmLog(nullptr, &count, &total, id), -1);
}

// The simpler query: its parameter checks log one fixed line; a reply without entries is 0; a
// missing region reads as 0 and does not count.
TEST(ZorvaAlarms, UtilityMessages) {
    // Declared ahead of both clients so that the queue outlives every client that was handed its
    // address.
    Receiver receiver;
    {
        testenv::LogCapture log;
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
        OfflineClient offline;
        // Three calls, each with one bad argument: a limit of 1001, where 1000 is accepted further
        // down, then the project, then the receiver. CommReqToGetAlertMessages, by contrast, takes
        // a null last argument.
        EXPECT_EQ(offline.client->CommReqToGetZorvaMessages(0, 1001, "p1", 1, &receiver.queue), -1);
        EXPECT_EQ(offline.client->CommReqToGetZorvaMessages(0, 10, "", 1, &receiver.queue), -1);
        EXPECT_EQ(offline.client->CommReqToGetZorvaMessages(0, 10, "p1", 1, nullptr), -1);
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
        // The newline is part of the searched text, so the line must end right after the message,
        // with no parameter name or value added.
        EXPECT_TRUE(log.contains("KXWCOMMHLZORVA:: CommReqToGetZorvaMessages:: param error !\n"))
            << log.text();
    }
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.CommReqToGetZorvaMessages(40, 1000, "p1", 1, &receiver.queue);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/logManager/v1/queryAlarmLogForUtility");
    // The caller has no say in the order: ascending logId is put in by the method itself. The
    // fourth argument becomes containChildProject.
    EXPECT_TRUE(sameJson(offline.body(id),
                         R"({"start":40,"limit":1000,"filterAnd":{"projectId":"p1",)"
                         R"("containChildProject":1},"sort":{"logId":"asc"}})"));
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"list":[]}})"), 0);
    std::vector<ZorvaMessageHL> messages;
    EXPECT_EQ(c.OnQueryAlarmLogForUtility(&messages, id), 0);
    EXPECT_TRUE(messages.empty());

    id = c.CommReqToGetZorvaMessages(0, 10, "p1", 0, &receiver.queue);
    // regionId and projectName are left out, promptAudio is too big for one byte, and regionName
    // is longer than its buffer; the parse must still return 0.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"list":[{"logId":8,"logTime":9,)"
                                R"("promptAudio":258,"screenWarningMark":1,"readMark":0,)"
                                R"("videoMark":1,"isAllowJump":1,"projectId":"p1",)"
                                R"("sourceId":"s","alarmObj":"o","alarmName":"n",)"
                                R"("alarmSourceType":"t","systemType":"y",)"
                                R"("triggerSourceType":"g","regionName":")" +
                                    std::string(2000, 'r') + R"("}]}})"),
              0);
    EXPECT_EQ(c.OnQueryAlarmLogForUtility(&messages, id), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].logId, 8);
    // A region missing from a reply reads as 0, while a freshly made record has -1 (see Records),
    // so the two states can be told apart.
    EXPECT_EQ(messages[0].regionId, 0);
    // Only the low 8 bits survive: 258 is 256 + 2, so 2 is stored and no error is reported.
    EXPECT_EQ(messages[0].promptAudio, 2);
    EXPECT_TRUE(messages[0].isAllowJump);
    EXPECT_TRUE(messages[0].videoMark);
    EXPECT_EQ(messages[0].regionName, std::string(1023, 'r'));
    EXPECT_EQ(messages[0].projectName, "");
}

// Read marks: ids as the "idList" array, alarm sources split at their first plus sign, the
// project mark without children whatever the caller asks, the whole-log mark's flag as 0 or 1.
TEST(ZorvaAlarms, ReadMarks) {
    Receiver receiver;
    // The lambdas below copy this pointer, not the queue, so the receiver has to stay alive until
    // the last one has run.
    KXWMsgQueue* q = &receiver.queue;
    struct Case {
        const char* what;
        // std::function lets rows that capture the queue pointer share a table with rows that
        // capture nothing.
        std::function<int(KXWCOMMHLZORVA&)> build;
        const char* url;
        const char* body;
    };
    // The bodies differ by form. Marking by id sends the project and readMark 1; the simple form
    // sends the ids alone, and its last argument, 3, appears nowhere. The project mark is called
    // with 1 yet sends 0, whereas the whole-log mark turns 2 into 1 and leaves 0 as it is.
    const Case cases[] = {
        {"by id",
         [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForMessages({5, 6}, "p1", nullptr); },
         "/vurn/logManager/v1/setLogRead", R"({"idList":[5,6],"projectId":"p1","readMark":1})"},
        {"by id, simple form",
         [q](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForUtilityMessages({7}, q, 3); },
         "/vurn/logManager/v1/setLogReadForUtility", R"({"idList":[7]})"},
        {"by alarm source",
         [](KXWCOMMHLZORVA& c) {
             // "abc+motion" gives "abc" and "motion", and "a+b+c" gives "a" and "b+c". "nosplit"
             // has no plus sign and becomes a pair of empty texts, but it keeps its place, so the
             // array is as long as the input.
             return c.CommReqToSetReadForDevices({"abc+motion", "nosplit", "a+b+c"}, "p1",
                                                 nullptr);
         },
         "/vurn/logManager/v1/setLogReadForTriggerSource",
         R"({"sourceIdList":[{"sourceId":"abc","triggerSourceType":"motion"},)"
         R"({"sourceId":"","triggerSourceType":""},{"sourceId":"a","triggerSourceType":"b+c"}],)"
         R"("projectId":"p1"})"},
        {"project",
         [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForProject("p1", 1, nullptr); },
         "/vurn/logManager/v1/setLogReadForProject",
         R"({"projectId":"p1","containChildProject":0})"},
        {"whole log with children",
         [q](KXWCOMMHLZORVA& c) { return c.CommReqToSetAllRead("p1", 2, q); },
         "/vurn/logManager/v1/setAllLogReadForUtility",
         R"({"projectId":"p1","containChildProject":1})"},
        {"whole log alone",
         [q](KXWCOMMHLZORVA& c) { return c.CommReqToSetAllRead("p1", 0, q); },
         "/vurn/logManager/v1/setAllLogReadForUtility",
         R"({"projectId":"p1","containChildProject":0})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OfflineClient offline;
        const int id = k.build(*offline.client);
        ASSERT_GE(id, 0);
        EXPECT_STREQ(offline.head(id).szURL, k.url);
        EXPECT_TRUE(sameJson(offline.body(id), k.body));
    }
    struct Refusal {
        const char* what;
        std::function<int(KXWCOMMHLZORVA&)> build;
        const char* line;
    };
    // Both id forms report under the same CommReqToSetReadForMessages text, so that line alone
    // does not tell which one refused. The simple form also insists on a receiver, while marking
    // by id accepts null in the table above.
    const Refusal refusals[] = {
        {"no id", [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForMessages({}, "p1", nullptr); },
         "CommReqToSetReadForMessages:: Please Check Params"},
        {"no id, simple form",
         [q](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForUtilityMessages({}, q, 0); },
         "CommReqToSetReadForMessages:: Please Check Params"},
        {"simple form without receiver",
         [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForUtilityMessages({1}, nullptr, 0); },
         "CommReqToSetReadForMessages:: Please Check Params"},
        {"no source", [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForDevices({}, "p", nullptr); },
         "CommReqToSetReadForDevices:: Please Check Params, [deviceIDsVec]"},
        {"no project",
         [](KXWCOMMHLZORVA& c) { return c.CommReqToSetReadForProject("", 0, nullptr); },
         "CommReqToSetReadForProject:: Please Check Params, [projectID empty]"},
        {"whole log without project",
         [q](KXWCOMMHLZORVA& c) { return c.CommReqToSetAllRead("", 1, q); },
         "CommReqToSetAllRead:: Please Check Params"},
    };
    for (const Refusal& k : refusals) {
        SCOPED_TRACE(k.what);
        testenv::LogCapture log;
        // Level 2 is enough for these refusal lines to be written; the other log checks in these
        // tests run at level 4.
        KXWLogSetLevel(2);
        KXWLogSetModule(1, 1);
        OfflineClient offline;
        EXPECT_EQ(k.build(*offline.client), -1);
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
        EXPECT_TRUE(log.contains(k.line)) << log.text();
    }
}

// The unread count is not declared by this server's schema: it fails locally. The distinct
// values keep the schema's column range; the recording device's list is the reply's top-level
// "result".
TEST(ZorvaAlarms, CountDistinctValuesAndRecordingDevice) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    EXPECT_LT(c.GetUnReadMsgCount("p1", 1, nullptr), 0);
    // Column indexes 5 and 0 are both refused, while 4 is accepted below.
    EXPECT_LT(c.QueryAlarmMsgDistinctValue("p1", 5, nullptr), 0);
    EXPECT_LT(c.QueryAlarmMsgDistinctValue("p1", 0, nullptr), 0);
    EXPECT_LT(c.GetRecordUnionDeviceInfo("", 3, nullptr), 0);
    EXPECT_EQ(c.GetRecordUnionDeviceInfo(nullptr, 3, nullptr), -1);
    // One check covers all five refused calls above, as they share this client and none may leave
    // a request behind.
    EXPECT_EQ(offline.comm()->IsIdle(), 1);
    int32_t unread = 0;
    // No request has been accepted on this client yet, so the null output has to be turned down
    // without a usable reply behind the id.
    EXPECT_EQ(c.OnGetUnReadMsgCount(nullptr, 1), -1);

    int id = c.QueryAlarmMsgDistinctValue("p1", 4, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/logManager/v2/queryAlarmMsgDistinctValue");
    EXPECT_TRUE(sameJson(offline.body(id), R"({"projectId":"p1","columnIndex":4})"));
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"distinctValues":["door",")" +
                                    std::string(300, 'v') + R"("]}})"),
              0);
    std::vector<std::string> values;
    EXPECT_EQ(c.OnQueryAlarmMsgDistinctValue(id, &values), 0);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "door");
    // The 300-character value is cut to 127, one less than a 128-byte buffer, and the call still
    // returns 0.
    EXPECT_EQ(values[1], std::string(127, 'v'));
    EXPECT_EQ(c.OnQueryAlarmMsgDistinctValue(id, nullptr), -1);
    // The id belongs to a distinct-values reply, which holds no unread count, so the read has to
    // fail and not pass off a default as the count.
    EXPECT_LT(c.OnGetUnReadMsgCount(&unread, id), 0);

    id = c.GetRecordUnionDeviceInfo("p1", 77, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/logManager/v2/getRecordUnionDeviceInfo");
    EXPECT_TRUE(sameJson(offline.body(id), R"({"projectId":"p1","logId":77})"));
    // The second id is 33 characters long, one over the limit, to show what a refused text does to
    // its entry and to the result.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"unionDevId":"u1",)"
                                R"("unionDevName":"nvr"},{"unionDevId":")" +
                                    std::string(33, 'u') + R"(","unionDevName":"x"}]})"),
              0);
    KXArrayList<KXWZorvaRecordUnionDevice_s> devices;
    // Returns 0 although one id was refused, unlike OnQueryAlarmLog with its incomplete entry. A
    // caller that needs the id must check each entry for an empty one.
    EXPECT_EQ(c.OnGetRecordUnionDeviceInfo(id, &devices), 0);
    ASSERT_EQ(devices.Count(), 2);
    EXPECT_STREQ(devices.Get(0)->unionDevId, "u1");
    EXPECT_STREQ(devices.Get(0)->unionDevName, "nvr");
    // An id over the schema's 32 characters is refused: the entry keeps it empty.
    EXPECT_STREQ(devices.Get(1)->unionDevId, "");
    EXPECT_EQ(c.OnGetRecordUnionDeviceInfo(id, nullptr), -1);
}

// The records' own operations: Set in declaration order, the defaults, the split at a plus sign.
TEST(ZorvaAlarms, Records) {
    AlertMessageData data;
    EXPECT_EQ(data.iconId, -1);
    // Many neighbouring parameters share a type, so the compiler would accept swapped arguments.
    // Distinct values expose a swap: the third number must arrive as logTime, the third flag as
    // videoMark and the fifth text as alarmSourceType.
    data.Set(4, 5, 6, true, false, true, "p", "s", "o", "n", "t", "y", "g", "c");
    EXPECT_EQ(data.iconId, 4);
    EXPECT_EQ(data.logTime, 6);
    EXPECT_TRUE(data.videoMark);
    EXPECT_EQ(data.alarmSourceType, "t");
    EXPECT_EQ(data.alarmContent, "c");
    ZorvaMessageHL message;
    EXPECT_EQ(message.logId, -1);
    EXPECT_EQ(message.regionId, -1);
    EXPECT_EQ(message.logTime, -1);
    // Both outputs start out non-empty, so the checks prove that SplitAtPlus overwrites them and
    // does not just leave them alone.
    std::string before = "x";
    std::string after = "y";
    SplitAtPlus("+tail", &before, &after);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "tail");
    // Without a plus sign the text does not go to either side: both outputs are emptied, including
    // the "tail" left by the previous call. This matches the empty pair expected for "nosplit" in
    // ReadMarks.
    SplitAtPlus("plain", &before, &after);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "");
}
