// The manager's stop of its message task from the executor's own thread: the task cannot leave
// while that thread is busy with the caller, so the stop goes on without waiting for it. The
// scenario runs in a child process, so that a stop waiting on itself fails at the parent's
// deadline instead of hanging the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/alert/alertmessagemanager.h"
#include "core/alert/pullalertmessagestask.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaalertmessagedao.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxthreadtask.h"

namespace {

constexpr char kChildVariable[] = "ZORVA_ALERT_STOP_CHILD";
constexpr char kChildDone[] = "alert stop child done";
constexpr uint32_t kCallerId = 24302;

// Runs the manager's stop on the executor thread, once the message task sits in its slot.
class StopFromExecutor : public KXTHREADTASK {
public:
    StopFromExecutor(AlertMessageManager* manager, std::atomic<bool>* submitted)
        : KXTHREADTASK(kCallerId), manager_(manager), submitted_(submitted) {}
    int Execute() override {
        if (!submitted_->load()) {
            return 0;
        }
        result = manager_->stopTask();
        stopped = true;
        return -1;
    }
    std::atomic<bool> stopped{false};
    std::atomic<int> result{0};

private:
    AlertMessageManager* manager_;
    std::atomic<bool>* submitted_;
};

void runScenario() {
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_ALERT_LOG_MODULE);
    KXWLogSetLevel(3);
    const std::string dir = testenv::makeTempDir("alertstop");
    ZorvaAppContext cell = nullptr;
    ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
    AlertMessageManager* manager = AlertMessageManager::getInstance();
    ASSERT_NE(nullptr, manager);
    manager->setContext(cell);

    std::atomic<bool> submitted{false};
    auto* caller = new StopFromExecutor(manager, &submitted);
    ASSERT_EQ(0, cell->SubmitExecutorTask(caller, 0, 1));
    uint32_t taskId = 0;
    auto* task = new PullAlertMessagesTask(&taskId, cell);
    manager->pPullAlertMsgTask = task;
    manager->uiAlertTaskID = taskId;
    ASSERT_EQ(0, cell->SubmitExecutorTask(task, 0, 1));
    submitted = true;

    ASSERT_TRUE(testenv::eventually([caller] { return caller->stopped.load(); }, 20000))
        << "the stop waited for a task that its own thread keeps from leaving\n"
        << log.text();
    EXPECT_EQ(0, caller->result.load());
    EXPECT_EQ(nullptr, manager->pPullAlertMsgTask);
    EXPECT_TRUE(log.contains("task " + std::to_string(taskId) +
                             " cancelled from the executor thread, not waited for"))
        << log.text();
    // The cancelled task leaves on the next pass, now that the thread is free again.
    EXPECT_TRUE(testenv::eventually(
        [&] { return cell->GetExecutor()->WaitTaskGone(taskId, 1, 0) == 0; }, 20000));
}

// The scenario itself; runs only as the child of the case below.
TEST(AlertStopChild, Run) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "runs only as a child of AlertStopOnExecutor";
    }
    runScenario();
    std::printf("%s: %s\n", kChildDone, ::testing::Test::HasFailure() ? "failed" : "passed");
    std::fflush(stdout);
    // A failed run leaves the executor thread waiting on itself: the process ends without the
    // exit handlers that would wait for it.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// stopTask called on the executor thread while its task sits in a slot returns, cancels the
// task without waiting for it, and logs that it did not wait.
TEST(AlertStopOnExecutor, DoesNotWaitForItself) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const testenv::ProcessResult child = testenv::runProcess(
        {"env", "ASAN_OPTIONS=detect_leaks=0", std::string(kChildVariable) + "=1", self,
         "--gtest_filter=AlertStopChild.Run"},
        {}, 60000);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.timedOut) << "the stop did not return\n" << child.out << child.err;
    EXPECT_EQ(0, child.exitCode) << child.out << child.err;
    EXPECT_NE(std::string::npos, child.out.find(std::string(kChildDone) + ": passed"))
        << child.out << child.err;
}

}  // namespace
