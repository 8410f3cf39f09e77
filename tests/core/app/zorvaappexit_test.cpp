// The end of the core with a task stuck inside a call: the stop and the context's destruction
// return within their bounds, the log names the thread and the task that did not end, and a new
// core starts afterwards. The scenario runs in a child process, so that a destruction that never
// returns fails at the parent's deadline instead of hanging the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvautils.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxthreadtask.h"

namespace {

constexpr char kChildVariable[] = "ZORVA_EXIT_CHILD";
constexpr char kChildDone[] = "exit child done";
constexpr uint32_t kHeldTaskId = 24301;
// The parent's deadline for the whole child: its stop, two ends and a second start, each well
// inside this on a loaded sanitizer build.
constexpr int kChildDeadlineMs = 90000;

// An executor task that stays inside its first call far longer than any exit may wait; nothing
// in the scenario releases it.
class HeldTask : public KXTHREADTASK {
public:
    HeldTask() : KXTHREADTASK(kHeldTaskId) {}
    int Execute() override {
        std::unique_lock<std::mutex> guard(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::minutes(10), [this] { return released_; });
        return -1;
    }
    bool entered() {
        std::lock_guard<std::mutex> guard(lock_);
        return entered_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

void runScenario(const std::string& dir) {
    testenv::LogCapture log;
    KXWLogSetModule(1, ZORVA_LOG_MODULE);
    KXWLogSetLevel(3);

    ZorvaAppContext cell = nullptr;
    ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, (dir + "/first").c_str()));
    ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1));
    // Never freed: the stuck executor thread is still inside it when the process ends.
    auto* held = new HeldTask();
    ASSERT_EQ(0, cell->SubmitExecutorTask(held, 0, 1));
    ASSERT_TRUE(testenv::eventually([held] { return held->entered(); }));

    auto start = std::chrono::steady_clock::now();
    ZorvaAppStop(&cell, nullptr, 1);
    EXPECT_LE(msSince(start), ZorvaAppContextInternal::kCleanupWaitMs + 5000);

    start = std::chrono::steady_clock::now();
    ZorvaAppDestroyContext(&cell);
    EXPECT_LE(msSince(start), 4 * ZorvaAppContextInternal::kThreadEndWaitMs + 5000);
    EXPECT_EQ(nullptr, cell);
    EXPECT_TRUE(log.contains("executor thread still running")) << log.text();
    EXPECT_TRUE(log.contains("executor task " + std::to_string(kHeldTaskId) + " still in its call"))
        << log.text();
    EXPECT_TRUE(log.contains("App context kept")) << log.text();
    // Kept whole: the context the stuck task still reaches was not destroyed.
    EXPECT_FALSE(log.contains("App context internal destroyed")) << log.text();

    // The next start finds nothing of the old core in its way, and ends in full.
    ZorvaAppContext next = nullptr;
    ASSERT_EQ(&next, ZorvaAppCreateContext(&next));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&next, (dir + "/second").c_str()));
    EXPECT_EQ(0, ZorvaAppStart(&next, nullptr, 1));
    EXPECT_EQ(0, ZorvaAppIsStopped(&next));
    EXPECT_EQ(0, ZorvaAppStop(&next, nullptr, 1));
    ZorvaAppDestroyContext(&next);
    EXPECT_TRUE(log.contains("App context internal destroyed")) << log.text();
}

// The scenario itself; runs only as the child of the case below.
TEST(ZorvaAppExitChild, Run) {
    const char* dir = std::getenv(kChildVariable);
    if (dir == nullptr) {
        GTEST_SKIP() << "runs only as a child of ZorvaAppExit";
    }
    runScenario(dir);
    std::printf("%s: %s\n", kChildDone, ::testing::Test::HasFailure() ? "failed" : "passed");
    std::fflush(stdout);
    // The held task's thread is still inside its call: the process ends without running the
    // exit handlers that the kept core's threads could still race with.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A task stuck inside a call at exit: the stop and the destruction return in their time, the log
// names what was waited for, and a new core starts and ends afterwards.
TEST(ZorvaAppExit, StuckTaskDoesNotHoldTheExit) {
    const std::string dir = testenv::makeTempDir("exitstuck");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const testenv::ProcessResult child = testenv::runProcess(
        {"env", "ASAN_OPTIONS=detect_leaks=0", std::string(kChildVariable) + "=" + dir, self,
         "--gtest_filter=ZorvaAppExitChild.Run"},
        {}, kChildDeadlineMs);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.timedOut) << "the exit did not end\n" << child.out << child.err;
    EXPECT_EQ(0, child.exitCode) << child.out << child.err;
    EXPECT_NE(std::string::npos, child.out.find(std::string(kChildDone) + ": passed"))
        << child.out << child.err;
}

}  // namespace
