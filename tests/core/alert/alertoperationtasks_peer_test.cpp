// The short alert tasks against the management-server peer: mark and delete (server first, then
// memory and file), subscriptions and cost details, and the request operations' rows.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alert_tasks_fixture.h"
#include "alert_test_util.h"
#include "core/alert/alertmessageoperationtasks.h"
#include "core/alert/alertsubscriptiontasks.h"
#include "core/app/zorvaapp.h"
#include "support/log_capture.h"

namespace {

using alerttasks::failed;
using alerttasks::kCloudLog;
using alerttasks::kPrivateLog;
using alerttasks::ok;
using alerttasks::page;
using alerttasks::Reply;
using alerttasks::Request;
using alerttasks::waitUntil;

// Submits alert tasks to the context's executor while a scripted peer answers, then compares the
// posted code, the request the peer recorded and what the manager holds afterwards. A test signs
// in with the peer's replies first and seeds the manager if it needs local state. It then passes a
// table of rows to runRows or calls the request functions itself. Rows of one table run in order
// against the same manager, so each starts from the state the earlier rows left behind. The last
// test instead fills the executor's slots and looks at how refused submissions end.
class OperationTaskPeerTest : public alerttasks::AlertTaskPeerTest {
protected:
    // One table row: the task, the method the peer must see ("" for none), the posted code, and
    // the local state afterwards.
    struct Row {
        const char* name;
        // Builds a fresh task for the row and has its id written through the pointer; runRows then
        // uses that id to fetch the result.
        std::function<ZorvaBaseTask*(uint32_t*)> make;
        std::string method;
        int32_t code;
        // Runs after the code and the request count have been compared, so it may read `last` when
        // the row names a method.
        std::function<void()> check;
    };
    // Runs the rows one after another, each to its posted result before the next is built. A
    // failed ASSERT leaves this function at once, so the remaining rows do not run, but the
    // calling test carries on. A row that expects a timeout needs the clock; without one the row
    // just waits for its result.
    void runRows(const std::vector<Row>& rows, coretest::FakeMonotonicClock* clock = nullptr) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // The peer's list keeps growing over the whole test, so a row is judged by the growth
            // since this point: one request, or none when method is empty.
            const size_t before = requests().size();
            uint32_t id = 0;
            ZorvaBaseTask* task = row.make(&id);
            ASSERT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
            // The clock may jump only once the peer has the request. Otherwise the row could time
            // out before sending, and the count check below would fail.
            if (row.code == ZORVA_EC_TIMEOUT && clock != nullptr) {
                ASSERT_TRUE(waitUntil([&] { return requests().size() > before; }, 10000));
                // The predicate is never true, so this is a plain 200 ms pause between the
                // request's arrival and the jump; its result is ignored on purpose.
                waitUntil([] { return false; }, 200);
                // The limit is in seconds and the clock takes milliseconds, so this lands one
                // millisecond past the limit without the test really waiting that long.
                clock->advanceMs(ZORVA_DEFAULT_TASK_TIMEOUT * 1000 + 1);
            }
            // The result comes before the copy of the request list: once the task has posted, its
            // request is already recorded.
            EXPECT_EQ(row.code, resultOf(id, 20000));
            const std::vector<Request> seen = requests();
            if (row.method.empty()) {
                EXPECT_EQ(before, seen.size());
            } else {
                // Fatal rather than EXPECT, because back() below needs an entry and must be this
                // row's own request.
                ASSERT_EQ(before + 1, seen.size());
                EXPECT_EQ(row.method, seen.back().method);
                last = seen.back();
            }
            row.check();
        }
    }
    std::vector<AlertMessage> deviceMessages(const std::string& project, const std::string& dev) {
        std::vector<AlertMessage> out;
        manager->getAllMessagesForDevice(project, dev, out);
        return out;
    }
    // The request of the latest row that sent one. The row lambdas read it when they run, not when
    // the table is built; a row with an empty method leaves the previous value in place.
    Request last;
};

// Private server, one table: deletion by id marks read on the server ("setLogRead", readMark 1)
// and then removes exactly those messages of its device; a project mark with child projects
// marks every alarm of the project; the kind None posts -1 without sending; a timeout posts -2
// and changes nothing here.
TEST_F(OperationTaskPeerTest, PrivateServerTable) {
    coretest::FakeMonotonicClock clock;
    // Two replies for the same method are used in order: the deletion row takes the success, the
    // timeout row takes the "hang" that never answers. The project row has no reply scripted here
    // and still expects 0.
    signInPrivate({Reply(kPrivateLog + "setLogRead", ok("{}")),
                   Reply(kPrivateLog + "setLogRead", "", {}, "", "hang")});
    // Id 1 exists on both device a and device b of project p, so deleting ids 1 and 2 from a shows
    // whether the removal stays within its device. Project q's alarm is there to survive the
    // project mark.
    manager->mergeAlertMessages({alerttest::alarm("p", "a", 1, 1), alerttest::alarm("p", "a", 2, 2),
                                 alerttest::alarm("p", "a", 3, 3), alerttest::alarm("p", "b", 1, 1),
                                 alerttest::alarm("q", "a", 4, 4)});
    // Has to exist before the rows run, since the "kind None" row looks for its message in this
    // capture.
    testenv::LogCapture log;
    // Order matters. Five unread alarms become three after the deletion (p/a 3, p/b 1, q/a 4),
    // then one after project p is marked. The timeout row expects that same one; had it marked id
    // 4 locally, the count would be 0.
    const std::vector<Row> rows = {
        {"deletion by id",
         [&](uint32_t* id) {
             auto* t = new AlertMessageDeletionTask(id, &c_.context);
             t->kind = AlertMessageDeletionTask::Message;
             t->projectId = "p";
             t->compDevId = "a+t";
             t->messageIds = {1, 2};
             return t;
         },
         "setLogRead", 0,
         [&] {
             EXPECT_EQ("1", last["readMark"]);
             EXPECT_EQ("[1,2]", last["idList"]);
             EXPECT_EQ("3:3", alerttest::keys(deviceMessages("p", "a+t")));
             EXPECT_EQ("1:1", alerttest::keys(deviceMessages("p", "b+t")));
         }},
        {"project with children",
         [&](uint32_t* id) {
             auto* t = new AlertMessageReadStatusTask(id, &c_.context);
             t->kind = AlertMessageReadStatusTask::Project;
             t->projectId = "p";
             t->containChildProject = 1;
             return t;
         },
         "setLogReadForProject", 0,
         [&] {
             EXPECT_EQ("p", last["projectId"]);
             // Only project q's alarm is left unread.
             EXPECT_EQ(1, manager->getUnreadMsgCount(false));
         }},
        {"kind None", [&](uint32_t* id) { return new AlertMessageDeletionTask(id, &c_.context); },
         "", ZORVA_EC_FAILED,
         [&] {
             EXPECT_TRUE(log.contains("Failed to send command")) << log.text();
             EXPECT_EQ("3:3", alerttest::keys(deviceMessages("p", "a+t")));
         }},
        {"timeout",
         [&](uint32_t* id) {
             auto* t = new AlertMessageReadStatusTask(id, &c_.context);
             t->kind = AlertMessageReadStatusTask::Message;
             t->projectId = "q";
             t->messageIds = {4};
             return t;
         },
         "setLogRead", ZORVA_EC_TIMEOUT, [&] { EXPECT_EQ(1, manager->getUnreadMsgCount(false)); }},
    };
    runRows(rows, &clock);
}

// Cloud, one table: a device mark with no device ids is refused by the builder (-1, nothing
// sent); a deletion by id removes the logs after "deleteLog"; a service mark marks after
// "setServiceLogRead"; a server error (-10) changes nothing.
TEST_F(OperationTaskPeerTest, CloudTable) {
    // The first row sends nothing, so the replies start with the second row. The last one carries
    // a server error, which the task posts as ZORVA_EC_PEER_ERROR.
    signInCloud({Reply(kCloudLog + "deleteLog", ok("{}")),
                 Reply(kCloudLog + "setServiceLogRead", ok("{}")),
                 Reply(kCloudLog + "deleteServiceLog", failed(-80001))});
    manager->mergePBMessages(
        {alerttest::deviceLog("p", "d", 1, 1), alerttest::deviceLog("p", "d", 2, 2)});
    // The third argument is the log id that the service rows name: 7 is marked read, 8 is the one
    // whose deletion is refused.
    manager->mergeServiceMessages({alerttest::service("r", 1, 7), alerttest::service("r", 2, 8)});
    // Gives "total/unread" for root project r. It starts as "2/2"; marking id 7 makes it "2/1".
    // The refused deletion must leave "2/1", where a removal of id 8 would have given "1/0".
    auto unreadService = [&] {
        std::vector<ServiceMessage> out;
        manager->getServiceMessagesForRootProject("r", out);
        int n = 0;
        for (const ServiceMessage& m : out) {
            n += m.HasReadMark ? 0 : 1;
        }
        return std::to_string(out.size()) + "/" + std::to_string(n);
    };
    const std::vector<Row> rows = {
        {"device mark without devices",
         [&](uint32_t* id) {
             auto* t = new SetLogReadTask(id, &c_.context);
             t->kind = SetLogReadTask::Device;
             t->projectId = "p";
             return t;
         },
         "", ZORVA_EC_FAILED, [&] { EXPECT_EQ(2, manager->getUnreadMsgCount(false)); }},
        {"delete by id",
         [&](uint32_t* id) {
             auto* t = new DeleteLogTask(id, &c_.context);
             t->kind = DeleteLogTask::Message;
             t->projectId = "p";
             t->devId = "d";
             t->logIds = {1};
             return t;
         },
         "deleteLog", 0,
         [&] {
             EXPECT_EQ("d", last["devId"]);
             std::vector<AlertMessagePB> out;
             manager->getAllPBMessagesForDevice("p", "d", out);
             EXPECT_EQ("2:2", alerttest::logKeys(out));
         }},
        {"service mark",
         [&](uint32_t* id) {
             auto* t = new ServiceLogOperationTask(id, &c_.context);
             t->kind = ServiceLogOperationTask::SetRead;
             t->rootProjectId = "r";
             t->logIds = {7};
             return t;
         },
         "setServiceLogRead", 0, [&] { EXPECT_EQ("2/1", unreadService()); }},
        {"service delete refused by the server",
         [&](uint32_t* id) {
             auto* t = new ServiceLogOperationTask(id, &c_.context);
             t->kind = ServiceLogOperationTask::Delete;
             t->rootProjectId = "r";
             t->logIds = {8};
             return t;
         },
         "deleteServiceLog", ZORVA_EC_PEER_ERROR, [&] { EXPECT_EQ("2/1", unreadService()); }},
    };
    // No clock is passed, as no row here expects a timeout.
    runRows(rows);
}

// 230 subscribed devices take three pages from "-1", then the 100th and the 200th devId; the
// manager holds them only after the third reply, a repeated (bindingProjectId, devId) keeping
// its first record.
TEST_F(OperationTaskPeerTest, SubscriptionPages) {
    // Builds count entries with consecutive, zero-padded ids: entries(100, 100) yields d100 to
    // d199.
    auto entries = [](int first, int count) {
        std::vector<std::string> out;
        for (int i = first; i < first + count; ++i) {
            char dev[16];
            std::snprintf(dev, sizeof(dev), "d%03d", i);
            out.push_back(R"({"devId":")" + std::string(dev) +
                          R"(","devName":"cam","bindingProjectId":"p","subscribeTypes":[1,2]})");
        }
        return out;
    };
    std::vector<std::string> third = entries(200, 30);
    // d005 already came on the first page with types 1 and 2. This repeat has an empty type list,
    // so the types read at the end tell which record was kept.
    third.push_back(
        R"({"devId":"d005","devName":"dup","bindingProjectId":"p","subscribeTypes":[]})");
    // This local hides the fixture's `last` for the rest of the test.
    Reply last(kCloudLog + "getAllDeviceSubscriptionInfo", page(third));
    // Holds back the final page, leaving a window in which the third request is recorded but not
    // yet answered. The check for empty rows has to fall within it.
    last.delayMs = 1500;
    signInCloud({Reply(kCloudLog + "getAllDeviceSubscriptionInfo", page(entries(0, 100))),
                 Reply(kCloudLog + "getAllDeviceSubscriptionInfo", page(entries(100, 100))), last});
    // The call below names no project; the one it asks for is the "p" cached here.
    cacheProjects({"p"});
    // The API takes a pointer to the context handle, not the context itself, hence this local
    // whose address is passed.
    ZorvaAppContextInternal* context = &c_.context;
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetMessageSubscriptionType(&context, &id));
    // Waits for the third request to arrive, not for its reply, so two full pages have been
    // delivered by now.
    ASSERT_TRUE(waitUntil([&] { return requests().size() >= 3; }, 20000));
    std::vector<DeviceSubscriptionRow> rows;
    manager->getAllDeviceSubscribeInfo(rows);
    EXPECT_TRUE(rows.empty()) << "nothing before the last page";
    EXPECT_EQ(0, resultOf(id));
    const std::vector<Request> seen = requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("-1", seen[0]["start"]);
    // Ids start at d000, so the 100th is d099: each further page starts from the last devId of the
    // page before.
    EXPECT_EQ("d099", seen[1]["start"]);
    EXPECT_EQ("d199", seen[2]["start"]);
    EXPECT_EQ("p", seen[0]["projectId"]);
    manager->getAllDeviceSubscribeInfo(rows);
    // 100 + 100 + 31 entries were sent; the repeated d005 does not count, which leaves 230.
    EXPECT_EQ(230u, rows.size());
    std::vector<int32_t> types;
    manager->getSubscribeTypesForDevice(types, "p", "d005");
    EXPECT_EQ((std::vector<int32_t>{1, 2}), types);
}

// An empty project-subscription reply stores two empty lists; a cost-details error stores
// nothing and posts the error; a subscription task without a mode ends with -1.
TEST_F(OperationTaskPeerTest, ProjectTypesCostErrorAndNoMode) {
    signInCloud({Reply(kCloudLog + "getProjectSubscriptionInfo", ok("{}")),
                 Reply("/vurn/storageService/v1/getCostDetailById", failed(-80001))});
    // Both lists start non-empty, so the -1 below can only come from the reply having replaced
    // them.
    ProjectSubscriptionTypes before{{1}, {2}};
    manager->setProjectSubscribeTypes(before);
    uint32_t id = 0;
    ASSERT_EQ(0, manager->requestProjectSubscriptionTypes(&id, "p"));
    EXPECT_EQ(0, resultOf(id));
    ProjectSubscriptionTypes types;
    EXPECT_EQ(-1, manager->getProjectSubscribeTypes(types)) << "both lists are empty now";

    ZorvaAppContextInternal* context = &c_.context;
    ASSERT_EQ(0, ZorvaAppRequestCostDetails(&context, &id, "cost-1"));
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, resultOf(id));
    EXPECT_EQ(0u, AlertMessageManagerTestAccess::costDetails(*manager));

    // Only the project is set, no mode, so the task fails by itself before anything is sent.
    auto* task = new AlertMessageSubscriptionTask(&id, &c_.context);
    task->projectId = "p";
    ASSERT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
    EXPECT_EQ(ZORVA_EC_FAILED, resultOf(id));
    // One request for the subscription types and one for the cost details; the task without a mode
    // added none.
    EXPECT_EQ(2u, requests().size());
}

// Every request operation builds its class with its kind: the method each one sends.
TEST_F(OperationTaskPeerTest, RequestRowsCloud) {
    // No replies are scripted, yet each row below expects 0: the peer answers such requests with
    // success.
    signInCloud({});
    ZorvaAppContextInternal* context = &c_.context;
    ZorvaAppContext* h = &context;
    manager->bCloudMode = true;
    const std::vector<std::pair<std::string, std::function<int(uint32_t*)>>> rows = {
        {"setLogRead", [&](uint32_t* id) { return manager->requestSetLogRead(id, "p", "", {1}); }},
        {"batchDeleteSubscriptionInfo",
         [&](uint32_t* id) { return manager->requestDeleteSubscription(id, "p", 0); }},
        {"batchSubscribeMessage",
         [&](uint32_t* id) { return manager->requestSubscribe(id, "p", 0, {1}, {2}); }},
        {"deleteLog",
         [&](uint32_t* id) { return ZorvaAppRequestDeleteLogs(h, id, "p", "d", {1}); }},
        {"deleteLogForDevice",
         [&](uint32_t* id) { return ZorvaAppRequestDeleteLogsForDevices(h, id, "p", {"d"}, 0); }},
        {"setLogReadForDevice",
         [&](uint32_t* id) { return ZorvaAppRequestSetLogReadForDevices(h, id, "p", {"d"}, 0); }},
        {"setServiceLogRead",
         [&](uint32_t* id) { return ZorvaAppRequestSetServiceLogsRead(h, id, "r", {1}); }},
        {"deleteServiceLog",
         [&](uint32_t* id) { return ZorvaAppRequestDeleteServiceLogs(h, id, "r", {1}); }},
        {"deleteSubscriptionInfo",
         [&](uint32_t* id) { return ZorvaAppRequestDeleteDeviceSubscription(h, id, "p", "d"); }},
        {"getSubscriptionInfo",
         [&](uint32_t* id) { return ZorvaAppRequestDeviceSubscriptionTypes(h, id, "p", "d"); }},
        {"subscribeMessage",
         [&](uint32_t* id) { return ZorvaAppAlertMessageSubscription(h, id, "p", "d", {3}); }},
        {"setLogReadForProject",
         [&](uint32_t* id) { return ZorvaAppAlertMessageReadStatus(h, id, "p", 1); }},
    };
    // Each call is followed to its result before the next begins, so the newest recorded request
    // belongs to the row being checked.
    for (const auto& [method, call] : rows) {
        uint32_t id = 0;
        ASSERT_EQ(0, call(&id)) << method;
        EXPECT_EQ(0, resultOf(id)) << method;
        EXPECT_EQ(method, requests().back().method);
    }
    EXPECT_EQ(-1, ZorvaAppRequestDeleteLogs(nullptr, nullptr, "p", "d", {1}));
}

// The private server has no delete methods in this table: deleting by id sends "setLogRead" just
// as marking does, and deleting by device sends "setLogReadForTriggerSource". The project mark
// uses the same method as in the cloud table, here without child projects.
TEST_F(OperationTaskPeerTest, RequestRowsPrivate) {
    signInPrivate({});
    ZorvaAppContextInternal* context = &c_.context;
    ZorvaAppContext* h = &context;
    const std::vector<std::pair<std::string, std::function<int(uint32_t*)>>> rows = {
        {"setLogRead",
         [&](uint32_t* id) { return manager->requestMarkMessagesRead(id, "p", {1}); }},
        {"setLogRead",
         [&](uint32_t* id) { return ZorvaAppRequestDeleteMessages(h, id, "p", "a+t", {1}); }},
        {"setLogReadForTriggerSource",
         [&](uint32_t* id) {
             return ZorvaAppRequestDeleteMessagesForDevices(h, id, "p", {"a+t"});
         }},
        {"setLogReadForTriggerSource",
         [&](uint32_t* id) { return ZorvaAppRequestMarkDevicesRead(h, id, "p", {"a+t"}); }},
        {"setLogReadForProject",
         [&](uint32_t* id) { return ZorvaAppAlertMessageReadStatus(h, id, "p", 0); }},
    };
    for (const auto& [method, call] : rows) {
        uint32_t id = 0;
        ASSERT_EQ(0, call(&id)) << method;
        EXPECT_EQ(0, resultOf(id)) << method;
        EXPECT_EQ(method, requests().back().method);
    }
}

}  // namespace

namespace {

// With every executor slot taken, a request and a start answer the submit code (-3), the
// refused task is deleted (ASan sees any leak) and the manager keeps no pointer to it.
TEST_F(OperationTaskPeerTest, RefusedSubmitDeletesTheTask) {
    signInPrivate({});
    cacheProjects({"p"});
    std::vector<uint32_t> fillers;
    // Fills slots until a submit is refused, so the test does not depend on how many slots the
    // executor has. The refused filler's id is not recorded, as there is nothing to cancel for it.
    for (;;) {
        uint32_t id = 0;
        auto* filler = new coretest::ScriptedTask(&id, &c_.context, ZORVA_NO_COMM_ID);
        if (c_.context.SubmitExecutorTask(filler, 1, 1) != 0) {
            break;
        }
        fillers.push_back(id);
    }
    // With no filler accepted, the refusals below would say nothing about a full executor.
    ASSERT_FALSE(fillers.empty());
    uint32_t id = 0;
    // The refusal comes back from the call itself, so there is no posted result to wait for.
    EXPECT_EQ(ZORVA_EC_BUSY, manager->requestMarkMessagesRead(&id, "p", {1}));
    ZorvaAppContextInternal* context = &c_.context;
    EXPECT_EQ(ZORVA_EC_BUSY, ZorvaAppRequestDeleteMessagesForDevices(&context, &id, "p", {"a+t"}));
    EXPECT_EQ(ZORVA_EC_BUSY, manager->startTask());
    // startTask must not leave the refused task's pointer or id behind, since a later stop would
    // then act on a task that no longer exists.
    EXPECT_EQ(nullptr, manager->pPullAlertMsgTask);
    EXPECT_EQ(0u, manager->uiAlertTaskID);
    // Cancels every filler before waiting for any, so they can wind down together rather than one
    // after another.
    for (uint32_t filler : fillers) {
        c_.context.GetExecutor()->CancelTask(filler, 1);
    }
    // The fillers were built with a pointer to the fixture's context, so they have to be gone
    // before the test ends.
    for (uint32_t filler : fillers) {
        c_.context.GetExecutor()->WaitTaskGone(filler, 1, 1);
    }
    // Checked once the fillers have left: neither they nor the three refused calls reached the
    // peer.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
