// The hosted message centre offline: alarm and service logs, read marks, cost details and
// message subscriptions, built into their wire text and read back from replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/zorva_cloud_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using commtest::sameJson;
using zorvacloudtest::member;
using zorvacloudtest::OfflineCloudClient;

// A receiver the builders that require one are given; never read.
KXWMsgQueue* someQueue() {
    // The function-local static is built on the first call and lives until the program ends, so
    // the pointer stays valid for each request that is given it, and repeated calls return the
    // same queue.
    static KXWMsgQueue queue{};
    return &queue;
}

}  // namespace

// The alarm-log page is refused for a limit outside 1-100 or an empty device id, with its line;
// with 100 it asks unread logs of the device from the given time, oldest first.
TEST(ZorvaCloudLogs, AlertMessagePageChecksAndBody) {
    OfflineCloudClient c;
    testenv::LogCapture log;
    // The level is raised so that the refusal lines reach the capture, and it is put back to 1 at
    // the end, because it is set through a free function and not on this test's client.
    KXWLogSetLevel(4);
    // 0 and 101 are the nearest values outside the range, so a bound that is off by one shows up
    // here. The accepted limit of 100 further down checks the upper edge from the inside.
    for (int limit : {0, 101}) {
        // Clearing first ties the log line to this limit. Without it, the line written for 0 would
        // also satisfy the check for 101.
        log.clear();
        EXPECT_EQ(c.client->GetAlertMessagePB("p-1", "d-1", limit, 0, 0, nullptr), -1) << limit;
        EXPECT_TRUE(log.contains(" GetAlertMessagePB() Param Error !")) << limit;
    }
    // Both id checks use the valid limit 10, so the empty id alone can cause the -1.
    EXPECT_EQ(c.client->GetAlertMessagePB("p-1", "", 10, 0, 0, nullptr), -1);
    EXPECT_EQ(c.client->GetAlertMessagePB("", "d-1", 10, 0, 0, nullptr), -1);
    // A refusal must happen before anything is queued: after four refused calls (limits 0 and 101,
    // empty device, empty project) the queue still holds nothing.
    EXPECT_EQ(c.queued(), 0);

    // The 7 becomes "start" and 1700000000123 becomes "logTimeGe". The time needs more than 32
    // bits, so a narrowed parameter would change the text that is sent.
    const int id = c.client->GetAlertMessagePB("p-1", "d-1", 100, 7, 1700000000123LL, nullptr);
    // A negative id names no request, so the test stops here and does not ask for its URL or body.
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/logManager/v1/app/queryAlarmLog");
    const std::string body = c.body(id);
    // "readMark" 0, "containChildProject" 0 and the ascending sort are not among the arguments.
    // The builder adds them itself, so a caller cannot ask for read logs through this method.
    EXPECT_TRUE(sameJson(body,
                         R"({"start":7,"limit":100,"filterAnd":{"projectId":"p-1","readMark":0,)"
                         R"("devId":"d-1","containChildProject":0,"logTimeGe":1700000000123},)"
                         R"("sort":{"logTime":"asc"}})"))
        << body;
    KXWLogSetLevel(1);
}

// The hosted alarm-log reader empties the caller's vector, keeps an empty resource element,
// and the base reader stays callable on the same object for the keys both forms share.
TEST(ZorvaCloudLogs, AlarmLogReaderAndTheBaseForm) {
    OfflineCloudClient c;
    const int id = c.client->GetAlertMessagePB("p-1", "d-1", 100, 0, 0, nullptr);
    ASSERT_GE(id, 0);
    // The two entries carry opposite flags (1, 0, 1 against 0, 1, 0) and different ids, so a
    // reader that mixes up entries or flag keys fails below.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"list":[)"
                          R"({"logId":11,"logTime":1700000000000,"msgTime":1700000000001,)"
                          R"("projectId":"p-1","devId":"d-1","devName":"Gate","devType":"ipc",)"
                          R"("msgType":3,"msgSubType":4,"screenWarningMark":1,"readMark":0,)"
                          R"("videoMark":1,"resources":["a.jpg","","c.mp4"]},)"
                          R"({"logId":12,"logTime":5,"msgTime":6,"projectId":"p-1","devId":"d-2",)"
                          R"("devName":"Hall","devType":"nvr","msgType":1,"msgSubType":1,)"
                          R"("screenWarningMark":0,"readMark":1,"videoMark":0,"resources":[]}]}})"),
              0);
    // Three blank entries go in and two logs arrive. A size of 2 afterwards proves that the vector
    // was emptied; a reader that only appended would leave 5.
    std::vector<KXWAlarmLogEntry_s> entries(3);
    EXPECT_EQ(c.client->OnQueryAlarmLog(id, &entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].logId, 11);
    // The two times differ by 1 and neither fits in 32 bits, so both swapped keys and a cut value
    // are noticed.
    EXPECT_EQ(entries[0].logTime, 1700000000000LL);
    EXPECT_EQ(entries[0].msgTime, 1700000000001LL);
    EXPECT_EQ(entries[0].devName, "Gate");
    EXPECT_EQ(entries[0].msgType, 3);
    EXPECT_EQ(entries[0].msgSubType, 4);
    EXPECT_TRUE(entries[0].screenWarningMark);
    EXPECT_FALSE(entries[0].readMark);
    EXPECT_TRUE(entries[0].videoMark);
    // The empty text keeps its place, so positions match the reply. Dropping it would move "c.mp4"
    // from index 2 to index 1.
    EXPECT_EQ(entries[0].resources, (std::vector<std::string>{"a.jpg", "", "c.mp4"}));
    EXPECT_TRUE(entries[1].readMark);
    EXPECT_TRUE(entries[1].resources.empty());

    // Reply values are read once: the base form reads a second page of the same method.
    const int second = c.client->GetAlertMessagePB("p-1", "d-1", 100, 12, 0, nullptr);
    ASSERT_EQ(c.reply(second, R"({"code":0,"result":{"list":[{"logId":11,)"
                              R"("logTime":1700000000000,"projectId":"p-1"},)"
                              R"({"logId":12,"logTime":5,"projectId":"p-1"}]}})"),
              0);
    std::vector<AlertMessageData> base;
    int32_t count = 0, total = -5;
    // The base form asks keys this schema does not declare: negative, entries filled all the same.
    EXPECT_LT(c.client->OnQueryAlarmLog(&base, &count, &total, second), 0);
    ASSERT_EQ(base.size(), 2u);
    // The counter holds the 2 delivered entries although the call itself is negative, so a
    // negative result here does not mean that nothing was read.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(base[0].logId, 11);
    EXPECT_EQ(base[0].logTime, 1700000000000LL);
    // The second entry is filled too, so keys missing from the first one do not end the loop over
    // the list.
    EXPECT_EQ(base[1].logId, 12);
    EXPECT_EQ(base[1].projectId, "p-1");
}

// The service-log page: the read flag asks "readMark" 1, a negative start id is refused.
TEST(ZorvaCloudLogs, ServiceMessagePage) {
    OfflineCloudClient c;
    testenv::LogCapture log;
    KXWLogSetLevel(2);
    // Limit and receiver are valid here, so the start id of -1 is the only possible reason for the
    // refusal. A start id of 0 is accepted, as the cost id test shows.
    EXPECT_EQ(c.client->GetServiceMessages("r-1", 10, -1, false, someQueue()), -1);
    EXPECT_TRUE(log.contains(" GetServiceMessages() Param Error !"));
    // GetAlertMessagePB takes a null receiver, but this builder refuses one, which is why the
    // calls meant to succeed pass someQueue().
    EXPECT_EQ(c.client->GetServiceMessages("r-1", 10, 0, false, nullptr), -1);
    EXPECT_EQ(c.client->GetServiceMessages("r-1", 101, 0, false, someQueue()), -1);
    // Both flag values are sent, so a "readMark" fixed at either number would fail one of the two
    // passes.
    for (bool read : {true, false}) {
        const int id = c.client->GetServiceMessages("r-1", 100, 3, read, someQueue());
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.url(id), "/vurn/logManager/v1/app/queryServiceLog");
        const std::string body = c.body(id);
        // Two details differ from the alarm page: the project goes out as "rootProjectId", and the
        // order is by "logId" instead of "logTime".
        EXPECT_TRUE(sameJson(body, std::string(R"({"start":3,"limit":100,"filterAnd":)") +
                                       R"({"rootProjectId":"r-1","readMark":)" +
                                       (read ? "1" : "0") + R"(},"sort":{"logId":"asc"}})"))
            << body;
    }
    KXWLogSetLevel(1);
}

// The cost id comes only from a JSON object's string "costId"; entries with missing keys are
// appended with what was read and turn the result negative.
TEST(ZorvaCloudLogs, ServiceLogCostIds) {
    // One reply variant and the cost id it must give. The attachments text is pasted into the
    // reply unquoted, so a row that means a JSON string has to bring its own quotes.
    struct Row {
        const char* attachments;  // JSON value of "attachments"
        const char* costId;
    };
    // Only the first row yields an id. The number 5 is not turned into "5", a plain string is not
    // an object, and the last object lacks the key. None of these counts as a failed read, since
    // the reader must return 0 for all four rows.
    const Row rows[] = {
        {R"({"costId":"c-1"})", "c-1"},
        {R"({"costId":5})", ""},
        {R"("not json")", ""},
        {R"({"other":"x"})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attachments);
        // A new client for each row keeps requests and replies of the earlier rows out of this
        // one.
        OfflineCloudClient c;
        const int id = c.client->GetServiceMessages("r-1", 10, 0, false, someQueue());
        ASSERT_GE(id, 0);
        ASSERT_EQ(c.reply(id, std::string(R"({"code":0,"result":{"list":[{"logId":4,)") +
                                  R"("logTime":9,"alarmName":"Cost","msgType":"bill",)" +
                                  R"("rootProjectId":"r-1","logContent":"due","readMark":1,)" +
                                  R"("subType":2,"attachments":)" + row.attachments + "}]}}"),
                  0);
        // Two blank entries against one log in the reply: the size must end at 1, which shows that
        // this reader empties the vector as well.
        std::vector<KXWServiceLogEntry_s> entries(2);
        EXPECT_EQ(c.client->OnQueryServiceLog(id, &entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].costId, row.costId);
        EXPECT_EQ(entries[0].logId, 4);
        EXPECT_EQ(entries[0].subType, 2);
        EXPECT_TRUE(entries[0].readMark);
        EXPECT_EQ(entries[0].msgType, "bill");
    }
    OfflineCloudClient c;
    const int id = c.client->GetServiceMessages("r-1", 10, 0, false, someQueue());
    // Only "logId" is present, so the other reads of this entry fail.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"list":[{"logId":4}]}})"), 0);
    std::vector<KXWServiceLogEntry_s> entries;
    // The negative result comes together with one usable entry. A caller that wants complete
    // entries only must therefore check the result and not just the size of the vector.
    EXPECT_LT(c.client->OnQueryServiceLog(id, &entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].logId, 4);
    EXPECT_EQ(entries[0].costId, "");
}

// The cost detail reads "productId" above 32 bits whole and appends its devices to the list.
TEST(ZorvaCloudLogs, CostDetail) {
    OfflineCloudClient c;
    // Each required argument is taken away in turn: first the cost id, then the receiver.
    EXPECT_EQ(c.client->GetCostDetailInfo("", someQueue()), -1);
    EXPECT_EQ(c.client->GetCostDetailInfo("c-1", nullptr), -1);
    const int id = c.client->GetCostDetailInfo("c-1", someQueue());
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/storageService/v1/getCostDetailById");
    // 5000000000 and 6000000000 both exceed 4294967295, the largest unsigned 32-bit number, so a
    // 32-bit step anywhere on the way would change them.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"timestamp":"2024-01-01","productId":5000000000,)"
                          R"("payType":2,"charge":6000000000,"productName":"Cloud 30",)"
                          R"("deviceList":[{"startTimestamp":"1","endTimestamp":"2","devId":"d-1",)"
                          R"("deviceName":"Gate","ipAddress":"10.0.0.1","macAddress":"aa",)"
                          R"("regionName":"R","orderId":"o-1"},{"startTimestamp":"3",)"
                          R"("endTimestamp":"4","devId":"d-2","deviceName":"Hall",)"
                          R"("ipAddress":"10.0.0.2","macAddress":"bb","regionName":"R",)"
                          R"("orderId":"o-2"}]}})"),
              0);
    KXWCostDetail_s detail;
    // One device is already in the list before the read. The third initialiser is the device id,
    // which is how the entry is recognised afterwards.
    detail.devices.push_back(KXWCostDevice_s{"0", "0", "old", "", "", "", "", ""});
    EXPECT_EQ(c.client->OnGetCostDetailInfo(id, &detail), 0);
    EXPECT_EQ(detail.productId, 5000000000LL);
    EXPECT_EQ(detail.charge, 6000000000LL);
    EXPECT_EQ(detail.payType, 2);
    EXPECT_EQ(detail.productName, "Cloud 30");
    EXPECT_EQ(detail.timestamp, "2024-01-01");
    // One old device plus two from the reply gives 3. The log readers empty their vectors, but
    // this one does not, so a caller that reuses a detail record has to clear the devices first.
    ASSERT_EQ(detail.devices.size(), 3u);
    EXPECT_EQ(detail.devices[0].devId, "old");
    // Index 1 is the first device of the reply and index 2 the second, so their order after the
    // old entry is fixed too.
    EXPECT_EQ(detail.devices[1].orderId, "o-1");
    EXPECT_EQ(detail.devices[2].devId, "d-2");
    EXPECT_EQ(detail.devices[2].ipAddress, "10.0.0.2");
}

// Read marks and deletion: "devId" only when given, ids required with their line, the project
// form always sends containChildProject 0.
TEST(ZorvaCloudLogs, ReadMarksAndDeletion) {
    OfflineCloudClient c;
    testenv::LogCapture log;
    KXWLogSetLevel(2);
    // Each of the five calls breaks just one rule: an empty id list, an empty project id, a null
    // receiver, an empty device list, and an empty project id again.
    EXPECT_EQ(c.client->CommReqToSetLogRead("p-1", "d-1", {}, nullptr), -1);
    // The capture is not cleared between these calls. That is sound because each line names its
    // own method, and the "()" after the name keeps CommReqToSetLogRead from matching the longer
    // names that begin with it.
    EXPECT_TRUE(log.contains(" CommReqToSetLogRead() Param Error !"));
    EXPECT_EQ(c.client->CommReqToDeleteLog("", "d-1", {1}, nullptr), -1);
    EXPECT_TRUE(log.contains(" CommReqToDeleteLog() Param Error !"));
    EXPECT_EQ(c.client->CommReqToSetServiceLogRead("r-1", {1}, nullptr), -1);
    EXPECT_TRUE(log.contains(" CommReqToSetServiceLogRead() Param Error !"));
    EXPECT_EQ(c.client->CommReqToSetLogReadForDevices("p-1", {}, 0, nullptr), -1);
    EXPECT_TRUE(log.contains(" CommReqToSetLogReadForDevices() Param Error !"));
    EXPECT_EQ(c.client->CommReqToSetLogReadForProject("", 1, nullptr), -1);
    EXPECT_TRUE(log.contains(" CommReqToSetLogReadForProject() Param Error !"));
    EXPECT_EQ(c.queued(), 0);
    KXWLogSetLevel(1);

    // The id a builder returned, the last part of the URL it must have, and the body expected for
    // it.
    struct Row {
        int id;
        const char* path;
        const char* json;
    };
    // The builders run while this array is initialised, in the order written, so all seven
    // requests sit on one client before the first is checked. Row one passes an empty device id
    // and expects no "devId". Row three passes 1 for the child projects and sends 1, while row
    // five passes 1 and must still send 0.
    const Row rows[] = {
        {c.client->CommReqToSetLogRead("p-1", "", {5, 6000000000LL}, nullptr), "setLogRead",
         R"({"projectId":"p-1","idList":[5,6000000000]})"},
        {c.client->CommReqToDeleteLog("p-1", "d-1", {5}, nullptr), "deleteLog",
         R"({"projectId":"p-1","devId":"d-1","idList":[5]})"},
        {c.client->CommReqToSetLogReadForDevices("p-1", {"d-1", "d-2"}, 1, nullptr),
         "setLogReadForDevice",
         R"({"projectId":"p-1","devIdList":["d-1","d-2"],"containChildProject":1})"},
        {c.client->CommReqToDeleteLogForDevices("p-1", {"d-1"}, 0, nullptr), "deleteLogForDevice",
         R"({"projectId":"p-1","devIdList":["d-1"],"containChildProject":0})"},
        {c.client->CommReqToSetLogReadForProject("p-1", 1, nullptr), "setLogReadForProject",
         R"({"projectId":"p-1","containChildProject":0})"},
        {c.client->CommReqToSetServiceLogRead("r-1", {9}, someQueue()), "setServiceLogRead",
         R"({"rootProjectId":"r-1","idList":[9]})"},
        {c.client->CommReqToDeleteServiceLog("r-1", {9, 10}, someQueue()), "deleteServiceLog",
         R"({"rootProjectId":"r-1","idList":[9,10]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // The initialiser takes the ids unchecked, so this is where a refused builder is noticed,
        // before its id is used to look up a request.
        ASSERT_GE(row.id, 0);
        EXPECT_EQ(c.url(row.id), std::string("/vurn/logManager/v1/app/") + row.path);
        const std::string body = c.body(row.id);
        EXPECT_TRUE(sameJson(body, row.json)) << body;
    }
}

// Subscriptions: empty type lists go out as [], both empty is refused, a type outside 1-7 is
// refused by the schema, and the checks of each builder.
TEST(ZorvaCloudSubscriptions, Builders) {
    OfflineCloudClient c;
    // The first list is for "ipc" and the second for "nvr". One filled list is enough for the
    // request to be accepted.
    const int batch = c.client->BatchSubscribeMessage("p-1", 1, {}, {2, 3}, nullptr);
    ASSERT_GE(batch, 0);
    EXPECT_EQ(c.url(batch), "/vurn/logManager/v1/app/batchSubscribeMessage");
    std::string body = c.body(batch);
    EXPECT_TRUE(sameJson(body, R"({"projectId":"p-1","containChildProject":1,)"
                               R"("ipcSubscribeTypes":[],"nvrSubscribeTypes":[2,3]})"))
        << body;
    EXPECT_EQ(c.client->BatchSubscribeMessage("p-1", 0, {}, {}, nullptr), -1);
    // This call and the next only ask for a negative number, not for -1, because here the schema
    // refuses and not the builder's own check.
    EXPECT_LT(c.client->BatchSubscribeMessage("p-1", 0, {8}, {}, nullptr), 0);
    // One bad element is enough: the valid 1 next to the 8 does not save the request.
    EXPECT_LT(c.client->SubscribeMessage("p-1", "d-1", {1, 8}, nullptr), 0);
    EXPECT_EQ(c.client->SubscribeMessage("p-1", "", {1}, nullptr), -1);

    // 1 and 7 are the two ends of the valid range. Together with the refused 8 they fix the upper
    // bound exactly.
    const int one = c.client->SubscribeMessage("p-1", "d-1", {1, 7}, nullptr);
    ASSERT_GE(one, 0);
    body = c.body(one);
    EXPECT_TRUE(sameJson(body, R"({"devId":"d-1","projectId":"p-1","subscribeTypes":[1,7]})"))
        << body;

    // An empty device id is allowed here and is sent as an empty text, whereas SubscribeMessage
    // and DeleteSubscriptionInfo refuse it. Only the project id is required.
    const int info = c.client->GetSubscriptionInfo("p-1", "", nullptr);
    ASSERT_GE(info, 0);
    body = c.body(info);
    EXPECT_TRUE(sameJson(body, R"({"devId":"","projectId":"p-1"})")) << body;
    EXPECT_EQ(c.client->GetSubscriptionInfo("", "d-1", nullptr), -1);

    testenv::LogCapture log;
    KXWLogSetLevel(2);
    // The start "0" is a text that is not empty, so it passes; the limit of 0 is what causes the
    // refusal.
    EXPECT_EQ(c.client->GetDeviceSubscriptionInfo("p-1", "0", 0, 0, nullptr), -1);
    EXPECT_TRUE(log.contains(
        " GetDeviceSubscriptionInfo: (projID.empty() || start.empty() || iLimit <= 0)!"));
    KXWLogSetLevel(1);
    // This start value is a text and is passed on as it stands, even when it is no number, unlike
    // the numeric start ids of the log pages.
    const int page = c.client->GetDeviceSubscriptionInfo("p-1", "abc", 20, 1, nullptr);
    ASSERT_GE(page, 0);
    body = c.body(page);
    EXPECT_TRUE(sameJson(body, R"({"start":"abc","limit":20,)"
                               R"("filterAnd":{"projectId":"p-1","containChildProject":1}})"))
        << body;

    const int del = c.client->DeleteSubscriptionInfo("p-1", "d-1", nullptr);
    ASSERT_GE(del, 0);
    EXPECT_TRUE(sameJson(c.body(del), R"({"devId":"d-1","projectId":"p-1"})"));
    EXPECT_EQ(c.client->DeleteSubscriptionInfo("p-1", "", nullptr), -1);
    // The batch form takes no device id; the project and its child flag alone select what is
    // deleted.
    const int batchDel = c.client->BatchDeleteSubscriptionInfo("p-1", 1, nullptr);
    ASSERT_GE(batchDel, 0);
    EXPECT_TRUE(sameJson(c.body(batchDel), R"({"projectId":"p-1","containChildProject":1})"));
    const int project = c.client->GetProjectSubscriptionInfo("p-1", nullptr);
    ASSERT_GE(project, 0);
    EXPECT_TRUE(sameJson(c.body(project), R"({"projectId":"p-1"})"));
}

// Subscription readers: device entries with their types, a project reply without the nvr array
// leaves an empty nvr list, the single-device reader empties its list first.
TEST(ZorvaCloudSubscriptions, Readers) {
    OfflineCloudClient c;
    const int page = c.client->GetDeviceSubscriptionInfo("p-1", "0", 20, 0, nullptr);
    ASSERT_EQ(c.reply(page, R"({"code":0,"result":{"list":[{"devId":"d-1","devName":"Gate",)"
                            R"("bindingProjectId":"p-1","subscribeTypes":[1,4]},{"devId":"d-2",)"
                            R"("devName":"Hall","bindingProjectId":"p-2","subscribeTypes":[]}]}})"),
              0);
    // One blank device goes in and two arrive. The size of 2, not 3, shows that the list is
    // replaced.
    std::vector<KXWDeviceSubscription_s> devices(1);
    EXPECT_EQ(c.client->OnGetAllDeviceSubscriptionInfo(page, &devices), 0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].subscribeTypes, (std::vector<int32_t>{1, 4}));
    // The project of a device comes from its entry in the reply: "p-2" is kept although "p-1" was
    // asked for.
    EXPECT_EQ(devices[1].bindingProjectId, "p-2");
    // An empty type array is a complete answer, so the reader still returns 0 for it.
    EXPECT_TRUE(devices[1].subscribeTypes.empty());

    const int project = c.client->GetProjectSubscriptionInfo("p-1", nullptr);
    ASSERT_EQ(c.reply(project, R"({"code":0,"result":{"ipcSubscribeTypes":[2,5]}})"), 0);
    KXWProjectSubscription_s subscription;
    // The 9 is planted because the reply has no nvr array. If the reader skipped the missing key
    // without clearing the list, a stale subscription would remain.
    subscription.nvrSubscribeTypes = {9};
    // The return value is not compared here; the test fixes only what the two lists hold
    // afterwards.
    c.client->OnGetProjectSubscriptionInfo(project, &subscription);
    EXPECT_EQ(subscription.ipcSubscribeTypes, (std::vector<int32_t>{2, 5}));
    EXPECT_TRUE(subscription.nvrSubscribeTypes.empty());

    const int info = c.client->GetSubscriptionInfo("p-1", "d-1", nullptr);
    ASSERT_EQ(c.reply(info, R"({"code":0,"result":{"subscribeTypes":[3]}})"), 0);
    // The two old elements must be gone after the read, leaving the single 3 and not three
    // elements.
    std::vector<int32_t> types{7, 7};
    // "bindingProjectId" is missing: negative, the types read all the same.
    EXPECT_LT(c.client->OnGetSubscriptionInfo(info, &types), 0);
    EXPECT_EQ(types, (std::vector<int32_t>{3}));
}
