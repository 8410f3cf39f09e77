// The cloud's device-log and service-message tasks against the management-server peer, through
// the real comm engine: device list paging, history paging, push notices, refresh hand-over and
// the service paging, with the monotonic clock stepped by hand where a wait matters.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alert_tasks_fixture.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/alert/queryalertmessagepbtask.h"
#include "core/alert/queryservicemessagetask.h"
#include "core/app/zorvaaccountcontext.h"

class QueryAlertMessagePBTaskTestAccess {
public:
    static int32_t& state(QueryAlertMessagePBTask& t) { return t.iState; }
    static bool pushMode(QueryAlertMessagePBTask& t) { return t.bPushMode; }
    static void applyRefresh(QueryAlertMessagePBTask& t) { t.applyPendingRefresh(); }
};

namespace {

using alerttasks::deviceLogs;
using alerttasks::kCloudLog;
using alerttasks::kDevices;
using alerttasks::ok;
using alerttasks::page;
using alerttasks::Reply;
using alerttasks::Request;
using alerttasks::serviceLogs;
using alerttasks::waitUntil;

// `count` (project, device) entries of the device list, devices numbered from `first`.
std::vector<std::string> deviceEntries(int first, int count) {
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i) {
        out.push_back(R"({"projectId":"p)" + std::to_string(i % 3) + R"(","devId":"d)" +
                      std::to_string(i) + R"("})");
    }
    return out;
}

class CloudTaskPeerTest : public alerttasks::AlertTaskPeerTest {
protected:
    // The requests of one method, in order.
    std::vector<Request> of(const std::string& method) {
        std::vector<Request> out;
        for (const Request& r : requests()) {
            if (r.method == method) {
                out.push_back(r);
            }
        }
        return out;
    }
    void enterprises(const std::vector<std::string>& roots) {
        c_.account()->Lock();
        KXArrayList<KXWZorvaEnterprise_s>* list = c_.account()->GetEnterpriseList();
        for (const std::string& root : roots) {
            auto* e = new KXWZorvaEnterprise_s{};
            std::snprintf(e->szRootProjectId, sizeof(e->szRootProjectId), "%s", root.c_str());
            list->Add(e);
        }
        c_.account()->Unlock();
    }
    static std::vector<std::string> startsOf(const std::vector<Request>& seen) {
        std::vector<std::string> out;
        for (const Request& r : seen) {
            out.push_back(r["start"]);
        }
        return out;
    }
};

// 1 200 devices come in pages of 500 asked at 0, 500 and 1 000; the third page (200) ends the
// task, which hands the whole list over and posts 0.
TEST_F(CloudTaskPeerTest, DeviceListPagesAndHandOver) {
    signInCloud({Reply(kDevices, page(deviceEntries(0, 500))),
                 Reply(kDevices, page(deviceEntries(500, 500))),
                 Reply(kDevices, page(deviceEntries(1000, 200)))});
    auto handover = std::make_shared<DeviceListHandover>();
    uint32_t id = 0;
    auto* task = new GetAllProjectDeviceListTask(&id, &c_.context, handover);
    task->rootProjectId = "root";
    submit(task);
    EXPECT_EQ(0, resultOf(id));
    EXPECT_EQ((std::vector<std::string>{"0", "500", "1000"}),
              startsOf(of("getAllDeviceInfoWithPermission")));
    EXPECT_EQ("queryAlarmLog", of("getAllDeviceInfoWithPermission")[0]["permissionType"]);
    std::lock_guard<std::mutex> guard(handover->lock);
    EXPECT_TRUE(handover->delivered);
    size_t devices = 0;
    for (const auto& [project, ids] : handover->devices) {
        devices += ids.size();
    }
    EXPECT_EQ(1200u, devices);
}

// One device with 250 new logs: pages of 100, 100 and 50 (each asking for 100), pages 2 and 3
// from the last (LogId, LogTime) of the page before, one event 5 after the whole history. Then
// two notices for the device make one request, and a notice older than the stored LogTime
// sends nothing.
TEST_F(CloudTaskPeerTest, HistoryPagesEventAndNotices) {
    signInCloud({Reply(kDevices, page({R"({"projectId":"p1","devId":"d1"})"})),
                 Reply(kCloudLog + "queryAlarmLog", page(deviceLogs("p1", "d1", 1, 5000, 100))),
                 Reply(kCloudLog + "queryAlarmLog", page(deviceLogs("p1", "d1", 101, 5100, 100))),
                 Reply(kCloudLog + "queryAlarmLog", page(deviceLogs("p1", "d1", 201, 5200, 50)))});
    cacheProjects({"root"});
    uint32_t id = 0;
    submit(new QueryAlertMessagePBTask(&id, &c_.context));
    ASSERT_TRUE(waitUntil([&] { return !events(5).empty(); }, 30000));
    const std::vector<Request> pages = of("queryAlarmLog");
    ASSERT_EQ(3u, pages.size());
    const char* expected[][2] = {{"0", "0"}, {"100", "5099"}, {"200", "5199"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i][0], pages[i]["start"]) << i;
        EXPECT_EQ(expected[i][1], pages[i]["logTimeGe"]) << i;
        EXPECT_EQ("100", pages[i]["limit"]) << i;
        EXPECT_EQ("d1", pages[i]["devId"]) << i;
    }
    const std::vector<coretest::Broadcast> news = events(5);
    ASSERT_EQ(1u, news.size());
    EXPECT_EQ(250, news[0].value);
    EXPECT_EQ(5000, news[0].value64);
    EXPECT_EQ(250, newestIdOf(news[0]));
    EXPECT_EQ(250, manager->getUnreadMsgCount(false));

    ZorvaPushManager* push = ZorvaPushManager::GetInstance();
    ASSERT_TRUE(push->pullDownToUpdateMessage("p1", "d1", 5300));
    ASSERT_TRUE(push->pullDownToUpdateMessage("p1", "d1", 5400));
    ASSERT_TRUE(waitUntil([&] { return of("queryAlarmLog").size() >= 4; }, 10000));
    const Request pushed = of("queryAlarmLog")[3];
    EXPECT_EQ("250", pushed["start"]);
    EXPECT_EQ("5249", pushed["logTimeGe"]);
    ASSERT_TRUE(push->pullDownToUpdateMessage("p1", "d1", 10));
    waitUntil([&] { return push->isPushQueueEmpty(); }, 5000);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(4u, of("queryAlarmLog").size()) << "one request for two notices, none for an old one";
    EXPECT_EQ(1u, events(5).size()) << "no news, no event";
}

// A refresh asked while a pull runs (states 0, 1, 2, 11, 12) changes nothing; while waiting
// for notices (13) or stopped it starts the whole history again.
TEST_F(CloudTaskPeerTest, RefreshOnlyWhenIdle) {
    signInCloud({});
    uint32_t id = 0;
    QueryAlertMessagePBTask task(&id, &c_.context);
    using Access = QueryAlertMessagePBTaskTestAccess;
    for (int32_t state : {0, 1, 2, 11, 12}) {
        Access::state(task) = state;
        EXPECT_EQ(0, task.pullDownToRefreshAllMessages());
        Access::applyRefresh(task);
        EXPECT_EQ(state, Access::state(task));
    }
    for (int32_t state : {13, -1}) {
        Access::state(task) = state;
        task.pullDownToRefreshAllMessages();
        Access::applyRefresh(task);
        EXPECT_EQ(0, Access::state(task)) << state;
        EXPECT_FALSE(Access::pushMode(task));
    }
}

// Stopping the cloud tasks while the device-list task still waits for its reply: the query
// task posts -13 and goes; the device-list task ends later and hands its list to a record that
// is still alive (ASan watches).
TEST_F(CloudTaskPeerTest, StopWhileDeviceListRuns) {
    coretest::FakeMonotonicClock clock;
    signInCloud({Reply(kDevices, "", {}, "", "hang")});
    cacheProjects({"root"});
    ASSERT_EQ(0, manager->startTaskForLoginKind());
    const uint32_t queryId = manager->uiAlertTaskID;
    ASSERT_TRUE(waitUntil([&] { return !of("getAllDeviceInfoWithPermission").empty(); }, 10000));
    EXPECT_EQ(0, manager->stopTaskPB());
    EXPECT_EQ(ZORVA_EC_CANCELED, resultOf(queryId));
    EXPECT_EQ(nullptr, manager->pPBQueryMsgTask);
    EXPECT_EQ(nullptr, manager->pQueryServiceMsgTask);
    clock.advanceMs(ZORVA_DEFAULT_TASK_TIMEOUT * 1000 + 1);
    // The device-list task times out and posts its own result.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const coretest::Broadcast& b : seen(0)) {
                if (b.code == ZORVA_EC_TIMEOUT) {
                    return true;
                }
            }
            return false;
        },
        10000));
}

// Two enterprises without stored messages are asked from LogId 0 in list order; 230 messages of
// the first come as 100, 100, 30 with one event 11 of 230. A notice with the stored LogId sends
// nothing; one for an unknown root project asks it from 0.
TEST_F(CloudTaskPeerTest, ServicePagingEventAndNotices) {
    signInCloud(
        {Reply(kCloudLog + "queryServiceLog", page(serviceLogs("r1", 1, 100, 100)), {}, "\"r1\""),
         Reply(kCloudLog + "queryServiceLog", page(serviceLogs("r1", 101, 200, 100)), {}, "\"r1\""),
         Reply(kCloudLog + "queryServiceLog", page(serviceLogs("r1", 201, 300, 30)), {},
               "\"r1\"")});
    enterprises({"r1", "r2"});
    uint32_t id = 0;
    submit(new QueryServiceMessageTask(&id, &c_.context));
    ASSERT_TRUE(waitUntil([&] { return of("queryServiceLog").size() >= 4; }, 30000));
    const std::vector<Request> asked = of("queryServiceLog");
    std::vector<std::string> got;
    for (const Request& r : asked) {
        got.push_back(r["rootProjectId"] + "@" + r["start"]);
    }
    EXPECT_EQ((std::vector<std::string>{"r1@0", "r1@100", "r1@200", "r2@0"}), got);
    ASSERT_TRUE(waitUntil([&] { return !events(11).empty(); }, 5000));
    EXPECT_EQ(1u, events(11).size());
    EXPECT_EQ(230, events(11)[0].value);
    EXPECT_EQ(100, events(11)[0].value64);
    EXPECT_EQ(230, newestIdOf(events(11)[0]));

    ZorvaPushManager* push = ZorvaPushManager::GetInstance();
    ZorvaPushNotice notice;
    notice.NotifyMsgType = ZORVA_PUSH_SERVICE_MSG;
    notice.RootProjectID = "r1";
    notice.LogID = 230;
    notice.TimeStamp = 1;
    push->updateNoticeData(notice);
    waitUntil([&] { return push->isServiceQueueEmpty(); }, 5000);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(4u, of("queryServiceLog").size()) << "the stored LogId asks nothing";
    notice.RootProjectID = "r9";
    notice.LogID = 7;
    notice.TimeStamp = 2;
    push->updateNoticeData(notice);
    ASSERT_TRUE(waitUntil([&] { return of("queryServiceLog").size() >= 5; }, 10000));
    EXPECT_EQ("r9", of("queryServiceLog")[4]["rootProjectId"]);
    EXPECT_EQ("0", of("queryServiceLog")[4]["start"]);
}

// A full page whose entries name another root project still moves the queried root project on,
// so the next request starts after the page instead of asking the same page again.
TEST_F(CloudTaskPeerTest, ServicePageOfAnotherRootMovesOn) {
    signInCloud(
        {Reply(kCloudLog + "queryServiceLog", page(serviceLogs("rX", 1, 100, 100)), {}, "\"r1\"")});
    enterprises({"r1"});
    uint32_t id = 0;
    submit(new QueryServiceMessageTask(&id, &c_.context));
    ASSERT_TRUE(waitUntil([&] { return of("queryServiceLog").size() >= 2; }, 30000));
    EXPECT_EQ("0", of("queryServiceLog")[0]["start"]);
    EXPECT_EQ("100", of("queryServiceLog")[1]["start"]);
}

}  // namespace
