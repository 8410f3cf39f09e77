// The private server's alarm pull task and the manager's task lifecycle against the
// management-server peer, through the real comm engine, with the monotonic clock stepped by hand.

#include "core/alert/pullalertmessagestask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alert_tasks_fixture.h"
#include "core/store/store_test_util.h"
#include "core/store/zorvaalertmessagedao.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwexecutor.h"

// Reads and sets what only the task itself changes.
class PullAlertMessagesTaskTestAccess {
public:
    static void markFinished(PullAlertMessagesTask& t, const std::string& project) {
        t.mapFinishedProjects[project] = true;
    }
};

namespace {

using alerttasks::alarms;
using alerttasks::failed;
using alerttasks::kPrivateLog;
using alerttasks::page;
using alerttasks::Reply;
using alerttasks::Request;

class PullTaskPeerTest : public alerttasks::AlertTaskPeerTest {
protected:
    // A pull task over the projects, configured as the manager configures it.
    PullAlertMessagesTask* makeTask(const std::vector<std::string>& projects, uint32_t* id) {
        auto* task = new PullAlertMessagesTask(id, &c_.context);
        task->setProjectList(projects);
        task->iStart = 0;
        task->iLimit = 100;
        task->mapSortParams["logTime"] = "asc";
        return task;
    }
    // "<project>@<start>/<logTimeGe>" of each request.
    static std::vector<std::string> asked(const std::vector<Request>& seen) {
        std::vector<std::string> out;
        for (const Request& r : seen) {
            out.push_back(r["projectId"] + "@" + r["start"] + "/" + r["logTimeGe"]);
        }
        return out;
    }
    // The task tells each change of its state in the log.
    PullTaskPeerTest() {
        KXWLogSetLevel(3);
        KXWLogSetModule(1, ZORVA_ALERT_LOG_MODULE);
    }
    // Once the task has had a whole turn with the clock where the test has put it.
    bool turned() { return coretest::executorTurned(c_.context.GetExecutor()); }
    // Once the task has begun its rest `times` times since the test began.
    bool rested(size_t times) {
        return alerttasks::waitUntil([&] { return log_.count(kResting) >= times; }, 30000);
    }

    static constexpr const char* kResting = "Changed state to VACATION";
    testenv::LogCapture log_;
};

// A cycle over A, B (already finished) and C: A page by page (a full page asks for start 100
// with the same logTimeGe; the empty page ends A), then C, then one event 3 with the cycle's
// count, smallest time and newest id; the rest ends 60 000 ms after it began, and the next
// cycle asks A from the unchanged time and C from its newest stored MessageTime.
TEST_F(PullTaskPeerTest, CycleOrderPagingEventAndRest) {
    coretest::FakeMonotonicClock clock;
    signInPrivate({
        Reply(kPrivateLog + "queryAlarmLog", page(alarms("A", 1, 1000, 100)), {}, "\"A\""),
        Reply(kPrivateLog + "queryAlarmLog", page({}), {}, "\"A\""),
        Reply(kPrivateLog + "queryAlarmLog", page(alarms("C", 500, 3000, 3)), {}, "\"C\""),
    });
    uint32_t id = 0;
    PullAlertMessagesTask* task = makeTask({"A", "B", "C"}, &id);
    PullAlertMessagesTaskTestAccess::markFinished(*task, "B");
    submit(task);

    ASSERT_TRUE(alerttasks::waitUntil([&] { return !events(3).empty(); }, 30000));
    EXPECT_EQ((std::vector<std::string>{"A@0/1", "A@100/1", "C@0/1"}), asked(requests()));
    const std::vector<coretest::Broadcast> stored = events(2);
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(0, stored[0].value);
    EXPECT_EQ(INT64_MAX, stored[0].value64);
    const coretest::Broadcast news = events(3)[0];
    EXPECT_EQ(0xFFu, static_cast<uint32_t>(news.id) >> 24);
    EXPECT_EQ(103, news.value);
    EXPECT_EQ(1000, news.value64);
    EXPECT_EQ(502, newestIdOf(news));
    EXPECT_EQ(103, manager->getUnreadMsgCount(false));
    EXPECT_EQ("103\n",
              storetest::sqliteCli(dbPath, "SELECT count(*) FROM alert_message_data_table;"));

    clock.advanceMs(PullAlertMessagesTask::kVacationMs - 1);
    ASSERT_TRUE(turned());
    EXPECT_FALSE(log_.contains("Changed state from VACATION")) << "the rest ended 1 ms early";
    EXPECT_EQ(3u, requests().size());
    clock.advanceMs(1);
    const std::vector<Request> next = requestsAtLeast(6);
    EXPECT_EQ((std::vector<std::string>{"A@0/1", "A@100/1", "C@0/1", "A@0/1", "B@0/1", "C@0/3003"}),
              asked(next));
    // The second cycle has ended, and the turn that began its rest (and would have sent its
    // event) is over.
    ASSERT_TRUE(rested(2)) << log_.text();
    ASSERT_TRUE(turned());
    EXPECT_EQ(1u, events(3).size()) << "a cycle without messages sends no event 3";
    for (const coretest::Broadcast& b : seen(0)) {
        EXPECT_NE(id, static_cast<uint32_t>(b.id)) << "a running pull task posts nothing";
    }
}

// A refused send, an error reply and 15 s without a reply each end the cycle quietly: the task
// rests and starts over at the first project. A cancel posts -13 and the executor lets the task
// go.
TEST_F(PullTaskPeerTest, FailuresRestAndCancelPostsCanceled) {
    coretest::FakeMonotonicClock clock;
    signInPrivate({
        Reply(kPrivateLog + "queryAlarmLog", failed(-80001), {}, "\"A\""),
        Reply(kPrivateLog + "queryAlarmLog", "", {}, "\"A\"", "hang"),
    });
    uint32_t id = 0;
    PullAlertMessagesTask* task = makeTask({"A", "B"}, &id);
    task->iLimit = 0;  // the builder refuses the first send
    submit(task);
    ASSERT_TRUE(alerttasks::waitUntil([&] { return !events(2).empty(); }, 30000));
    // Each rest is measured from its start: the clock moves on only once the task rests.
    ASSERT_TRUE(rested(1)) << log_.text();  // the refused send
    EXPECT_TRUE(requests().empty());

    clock.advanceMs(PullAlertMessagesTask::kVacationMs);
    requestsAtLeast(1);  // the error reply
    ASSERT_TRUE(rested(2)) << log_.text();
    clock.advanceMs(PullAlertMessagesTask::kVacationMs);
    requestsAtLeast(2);  // unanswered
    // The reply's time is counted from the turn that sent the request.
    ASSERT_TRUE(turned());
    clock.advanceMs(ZORVA_DEFAULT_TASK_TIMEOUT * 1000 + 1);
    ASSERT_TRUE(rested(3)) << log_.text();
    clock.advanceMs(PullAlertMessagesTask::kVacationMs);
    const std::vector<Request> seen4 = requestsAtLeast(4);
    EXPECT_EQ((std::vector<std::string>{"A@0/1", "A@0/1", "A@0/1", "B@0/1"}), asked(seen4));
    EXPECT_TRUE(events(3).empty());
    EXPECT_EQ(-999, resultOf(id, 200)) << "failures post nothing";

    ASSERT_EQ(0, c_.context.GetExecutor()->CancelTaskObject(task, 1));
    EXPECT_EQ(ZORVA_EC_CANCELED, resultOf(id));
    EXPECT_EQ(0, c_.context.GetExecutor()->WaitTaskGone(id, 1, 1));
}

// startTaskForLoginKind twice makes one task; stopTask cancels it (-13), forgets it and empties
// the alarms, and a later start makes a new task with a new id.
TEST_F(PullTaskPeerTest, ManagerStartsOnceStopsAndStartsAgain) {
    signInPrivate({});
    cacheProjects({"p1", "p2"});
    ASSERT_EQ(0, manager->startTaskForLoginKind());
    PullAlertMessagesTask* first = manager->pPullAlertMsgTask;
    const uint32_t firstId = manager->uiAlertTaskID;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0, manager->startTaskForLoginKind());
    EXPECT_EQ(first, manager->pPullAlertMsgTask);
    EXPECT_TRUE(manager->isTaskRunning());
    requestsAtLeast(2);
    manager->mergeAlertMessages(
        {AlertMessage(1, 9, 9, false, false, false, "p1", "s", "o", "n", "t", "y", "g", "c")});

    EXPECT_EQ(0, manager->stopTask());
    EXPECT_EQ(nullptr, manager->pPullAlertMsgTask);
    EXPECT_EQ(0u, manager->uiAlertTaskID);
    EXPECT_EQ(ZORVA_EC_CANCELED, resultOf(firstId));
    EXPECT_EQ(0, manager->getUnreadMsgCount(false));
    EXPECT_EQ(-1, manager->stopTask()) << "no task left to cancel";

    ASSERT_EQ(0, manager->startTaskForLoginKind());
    EXPECT_NE(0u, manager->uiAlertTaskID);
    EXPECT_NE(firstId, manager->uiAlertTaskID);
}

// With an empty project list cache startTask makes nothing, says why and answers -1.
TEST_F(PullTaskPeerTest, StartWithEmptyProjectCache) {
    signInPrivate({});
    EXPECT_EQ(-1, manager->startTask());
    EXPECT_TRUE(log_.contains("GetAllProjectIDs(listOfProjIDs) FAILED ! ")) << log_.text();
    EXPECT_EQ(nullptr, manager->pPullAlertMsgTask);
    EXPECT_FALSE(manager->isTaskRunning());
}

// A project handed over while a cycle runs is pulled right after the current one, from time 0;
// naming the current project or the one after it changes nothing.
TEST_F(PullTaskPeerTest, AddProjectIsPulledNext) {
    coretest::FakeMonotonicClock clock;
    signInPrivate({Reply(kPrivateLog + "queryAlarmLog", "", {}, "\"A\"", "hang")});
    cacheProjects({"A", "B", "C"});
    ASSERT_EQ(0, manager->startTask());
    requestsAtLeast(1);
    EXPECT_EQ(0, manager->addProjectToPull("A"));
    EXPECT_EQ(0, manager->addProjectToPull("B"));
    EXPECT_EQ(0, manager->addProjectToPull("N"));
    // A hangs: its 15 s end the cycle; the next cycle runs A, N, B, C.
    // The reply's time is counted from the turn that sent the request.
    ASSERT_TRUE(turned());
    clock.advanceMs(ZORVA_DEFAULT_TASK_TIMEOUT * 1000 + 1);
    ASSERT_TRUE(rested(1)) << log_.text();
    clock.advanceMs(PullAlertMessagesTask::kVacationMs);
    const std::vector<Request> seen = requestsAtLeast(5);
    EXPECT_EQ((std::vector<std::string>{"A@0/1", "A@0/1", "N@0/1", "B@0/1", "C@0/1"}), asked(seen));
}

}  // namespace
