#include "util/queue/kxwexecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kDeadlineMs = 10000;

template <typename Pred>
bool waitFor(Pred pred) {
    const uint64_t end = KXWGetTickCount() + kDeadlineMs;
    while (!pred()) {
        if (KXWGetTickCount() > end) {
            return pred();
        }
        KXWSleep(1);
    }
    return true;
}

// Log lines reach the debugger sink from every worker thread.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* text) {
    std::lock_guard<std::mutex> guard(gLinesMutex);
    gLines.emplace_back(text);
}
int linesEqualTo(const std::string& text) {
    std::lock_guard<std::mutex> guard(gLinesMutex);
    return static_cast<int>(std::count(gLines.begin(), gLines.end(), text));
}
void clearLines() {
    std::lock_guard<std::mutex> guard(gLinesMutex);
    gLines.clear();
}

// What happened to the tasks of one test.
struct Journal {
    std::mutex mutex;
    std::vector<uint32_t> executed;  // ids, in call order
    std::atomic<int> executeCalls{0};
    std::atomic<int> cancelCalls{0};
    std::atomic<int> destroyed{0};

    void noteExecute(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex);
        executed.push_back(id);
        executeCalls.fetch_add(1);
    }
    std::vector<uint32_t> executedIds() {
        std::lock_guard<std::mutex> guard(mutex);
        return executed;
    }
};

// A task that reports its calls; Execute returns `result` until `finishAfter` calls were made
// (then -1), and may block on a gate until it is opened.
class ProbeTask : public KXTHREADTASK {
public:
    ProbeTask(uint32_t id, Journal* journal, int finishAfter = -1)
        : KXTHREADTASK(id), journal_(journal), finishAfter_(finishAfter) {}
    ~ProbeTask() override { journal_->destroyed.fetch_add(1); }

    int Execute() override {
        journal_->noteExecute(uiRequestID);
        ++calls_;
        if (gate_ != nullptr) {
            entered_ = true;
            while (!gate_->load()) {
                KXWSleep(1);
            }
        }
        if (finish_ || (finishAfter_ >= 0 && calls_ >= finishAfter_)) {
            return -1;
        }
        return 0;
    }
    int Cancel() override {
        journal_->cancelCalls.fetch_add(1);
        return 0;
    }

    void blockOn(std::atomic<bool>* gate) { gate_ = gate; }
    void finish() { finish_ = true; }
    bool entered() const { return entered_; }

private:
    Journal* journal_;
    int finishAfter_;
    int calls_ = 0;
    std::atomic<bool>* gate_ = nullptr;
    std::atomic<bool> entered_{false};
    std::atomic<bool> finish_{false};
};

class ExecutorTest : public testing::Test {
protected:
    void SetUp() override {
        KXWLogReset();
        KXWLogSetDebuggerOutput();
        KXWLogSetModule(1, 0);
        KXWLogSetLevel(3);
        clearLines();
        platform::setDebugOutputHandler(captureLine);
    }
    void TearDown() override {
        KXWLogReset();
        platform::setDebugOutputHandler(nullptr);
    }

    std::unique_ptr<KXEXECUTORTHREAD> startedExecutor(int slots = 256) {
        auto executor = std::make_unique<KXEXECUTORTHREAD>();
        EXPECT_EQ(executor->Init(slots, 1, 1), 0);
        EXPECT_EQ(executor->Start(), 0);
        return executor;
    }

    Journal journal_;
};

// ---------------------------------------------------------------------------------------------
// Executor thread

TEST_F(ExecutorTest, SubmitBeforeInitOrWhileStoppedIsRefused) {
    // Before Init: -1 (submit and start); initialised but not running, or stopped: -2.
    ProbeTask task(1, &journal_);
    KXEXECUTORTHREAD executor;
    EXPECT_EQ(executor.SubmitTask(&task, 0, 1), -1);
    EXPECT_EQ(executor.Start(), -1);
    EXPECT_EQ(linesEqualTo("#ERROR# Task executor is not properly initialized\n"), 2);
    EXPECT_EQ(executor.CancelTask(1, 1), -1);

    ASSERT_EQ(executor.Init(4, 1, 1), 0);
    EXPECT_EQ(executor.SubmitTask(&task, 0, 1), -2);
    ASSERT_EQ(executor.Start(), 0);
    EXPECT_EQ(executor.Stop(), 0);
    EXPECT_EQ(executor.SubmitTask(&task, 0, 1), -2);
    EXPECT_EQ(linesEqualTo("#ERROR# Task executor is stopped\n"), 2);
    EXPECT_EQ(executor.Join(), 0);
    EXPECT_EQ(journal_.executeCalls.load(), 0);
}

class NeverRunTask : public KXTHREADTASK {
public:
    int Execute() override {
        ADD_FAILURE() << "this task must not run";
        return -1;
    }
};

// Submits into its executor from inside Execute, once the executor's destructor has begun.
class ResubmitTask : public KXTHREADTASK {
public:
    ResubmitTask(KXEXECUTORTHREAD* executor, std::atomic<bool>* inside, std::atomic<bool>* go,
                 std::atomic<int>* result)
        : KXTHREADTASK(9), executor_(executor), inside_(inside), go_(go), result_(result) {}
    int Execute() override {
        *inside_ = true;
        while (!go_->load()) {
            KXWSleep(1);
        }
        NeverRunTask extra;
        *result_ = executor_->SubmitTask(&extra, 0, 1);
        return -1;
    }

private:
    KXEXECUTORTHREAD* executor_;
    std::atomic<bool>* inside_;
    std::atomic<bool>* go_;
    std::atomic<int>* result_;
};

TEST_F(ExecutorTest, SubmitAfterTheDestructorBeganIsRefused) {
    // A task running while the executor is being destroyed cannot submit any more: -2.
    std::atomic<bool> inside{false};
    std::atomic<bool> go{false};
    std::atomic<int> result{1};
    auto* executor = new KXEXECUTORTHREAD;
    ASSERT_EQ(executor->Init(4, 1, 1), 0);
    ASSERT_EQ(executor->Start(), 0);
    ASSERT_EQ(executor->SubmitTask(new ResubmitTask(executor, &inside, &go, &result), 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    std::thread destroyer([executor] { delete executor; });
    ASSERT_TRUE(waitFor([&] { return executor->IsRunning() == 0; }));
    go = true;
    destroyer.join();
    EXPECT_EQ(result.load(), -2);
}

TEST_F(ExecutorTest, SubmitIntoAFullTableIsBusyAndChangesNoSlot) {
    // With 256 tasks running, the 257th gives -3 and the busy line; every slot stays as it was.
    auto executor = startedExecutor(256);
    std::vector<ProbeTask*> tasks;
    for (uint32_t id = 1; id <= 256; ++id) {
        tasks.push_back(new ProbeTask(id, &journal_));
        ASSERT_EQ(executor->SubmitTask(tasks.back(), 1, 1), 0);
    }
    auto extra = std::make_unique<ProbeTask>(999, &journal_);
    EXPECT_EQ(executor->SubmitTask(extra.get(), 1, 1), -3);
    EXPECT_EQ(linesEqualTo("#ERROR# Task executor busy\n"), 1);

    executor->LockTasks();
    KXTHREADTASK** table = executor->GetTaskTable();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i], tasks[i]) << "slot " << i;
    }
    EXPECT_EQ(executor->FindTask(999), nullptr);
    EXPECT_EQ(executor->FindTask(17), tasks[16]);
    executor->UnlockTasks();
    EXPECT_EQ(executor->GetSlotCount(), 256);

    // Every task is run; the owned ones left in slots are deleted when the executor goes.
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() >= 256 * 3; }));
    executor.reset();
    EXPECT_EQ(journal_.destroyed.load(), 256);
    EXPECT_EQ(linesEqualTo("Task executor thread exit\n"), 1);
}

TEST_F(ExecutorTest, FinishedTaskIsDeletedOnlyWhenOwned) {
    // A task whose Execute returns below 0 gets exactly one call; owned it is deleted, not
    // owned it is only released.
    for (int owned : {1, 0}) {
        Journal journal;
        auto executor = startedExecutor(8);
        auto* task = new ProbeTask(5, &journal, 1);
        ASSERT_EQ(executor->SubmitTask(task, owned, 1), 0);
        ASSERT_EQ(executor->WaitTaskGone(5, 1, 1), 0);
        if (owned) {
            EXPECT_TRUE(waitFor([&] { return journal.destroyed.load() == 1; }));
        }
        // A later task that needs three passes proves the first is not called again.
        auto* probe = new ProbeTask(6, &journal, 3);
        ASSERT_EQ(executor->SubmitTask(probe, 1, 1), 0);
        ASSERT_EQ(executor->WaitTaskGone(6, 1, 1), 0);
        executor.reset();
        const std::vector<uint32_t> calls = journal.executedIds();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 5u), 1) << "owned " << owned;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 6u), 3) << "owned " << owned;
        EXPECT_EQ(journal.destroyed.load(), owned ? 2 : 1) << "owned " << owned;
        if (!owned) {
            delete task;
        }
    }
}

TEST_F(ExecutorTest, CancellingTwiceBeforeAPassCallsCancelOnce) {
    // Both requests succeed; on the next pass Cancel runs once instead of Execute.
    auto executor = startedExecutor(8);
    executor->LockTasks();  // no pass can start while the lock is held
    ASSERT_EQ(executor->SubmitTask(new ProbeTask(7, &journal_), 1, 0), 0);
    EXPECT_EQ(executor->CancelTask(7, 0), 0);
    EXPECT_EQ(executor->CancelTask(7, 0), 0);
    executor->UnlockTasks();
    ASSERT_EQ(executor->WaitTaskGone(7, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return journal_.destroyed.load() == 1; }));
    EXPECT_EQ(journal_.cancelCalls.load(), 1);
    EXPECT_EQ(journal_.executeCalls.load(), 0);

    EXPECT_EQ(executor->CancelTask(7, 1), -1);
    EXPECT_EQ(linesEqualTo("#ERROR# task not found.\n"), 1);
    ProbeTask absent(8, &journal_);
    EXPECT_EQ(executor->CancelTaskObject(&absent, 1), -1);
    EXPECT_EQ(linesEqualTo("#ERROR# task not found.\n"), 1);
}

TEST_F(ExecutorTest, CancelDuringExecuteTakesEffectOnTheNextPass) {
    // A cancel request made while the task's Execute runs is honoured by the next pass.
    auto executor = startedExecutor(8);
    std::atomic<bool> gate{false};
    auto* task = new ProbeTask(11, &journal_);
    task->blockOn(&gate);
    ASSERT_EQ(executor->SubmitTask(task, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return task->entered(); }));
    EXPECT_EQ(executor->CancelTaskObject(task, 1), 0);
    gate = true;
    ASSERT_EQ(executor->WaitTaskGone(11, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return journal_.destroyed.load() == 1; }));
    EXPECT_EQ(journal_.executeCalls.load(), 1);
    EXPECT_EQ(journal_.cancelCalls.load(), 1);
}

TEST_F(ExecutorTest, WaitTaskGoneReportsStillPresentThenSuccess) {
    // Without wait: -4 while a slot holds the id, 0 once it is gone; with wait it polls.
    auto executor = startedExecutor(8);
    auto* task = new ProbeTask(12, &journal_);
    ASSERT_EQ(executor->SubmitTask(task, 1, 1), 0);
    EXPECT_EQ(executor->WaitTaskGone(12, 1, 0), -4);
    EXPECT_EQ(executor->WaitTaskGone(13, 1, 0), 0);
    task->finish();
    EXPECT_EQ(executor->WaitTaskGone(12, 1, 1), 0);
    EXPECT_EQ(executor->WaitTaskGone(12, 1, 0), 0);
}

// A probe whose destructor takes a while, as one that closes what it holds.
class SlowEndingTask : public ProbeTask {
public:
    using ProbeTask::ProbeTask;
    ~SlowEndingTask() override { KXWSleep(20); }
};

TEST_F(ExecutorTest, CancelAllTasksReturnsOnceEveryTaskIsGone) {
    // Every task gets its Cancel and has been deleted, slow destructor included, by the time the
    // call returns; submits are refused (-2) until AcceptTasks, then taken and run again.
    auto executor = startedExecutor(8);
    for (uint32_t id = 1; id <= 4; ++id) {
        ASSERT_EQ(executor->SubmitTask(new SlowEndingTask(id, &journal_), 1, 1), 0);
    }
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() >= 4; }));
    EXPECT_EQ(executor->CancelAllTasks(kDeadlineMs), 0);
    EXPECT_EQ(journal_.cancelCalls.load(), 4);
    EXPECT_EQ(journal_.destroyed.load(), 4);

    auto refused = std::make_unique<ProbeTask>(5, &journal_);
    EXPECT_EQ(executor->SubmitTask(refused.get(), 1, 1), -2);
    EXPECT_EQ(executor->CancelAllTasks(kDeadlineMs), 0);  // nothing left: at once
    executor->AcceptTasks();
    ASSERT_EQ(executor->SubmitTask(refused.release(), 1, 1), 0);
    EXPECT_EQ(executor->WaitTaskGone(5, 1, 0), -4);
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() >= 5; }));
}

TEST_F(ExecutorTest, CancelAllTasksWaitIsBounded) {
    // A task stuck in Execute holds the wait to its bound (-4); once it returns, its Cancel runs
    // and a second call finds the table empty.
    auto executor = startedExecutor(8);
    std::atomic<bool> gate{false};
    auto* task = new ProbeTask(21, &journal_);
    task->blockOn(&gate);
    ASSERT_EQ(executor->SubmitTask(task, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return task->entered(); }));
    EXPECT_EQ(executor->CancelAllTasks(50), -4);
    EXPECT_EQ(linesEqualTo("#ERROR# Tasks still running after cancel\n"), 1);
    EXPECT_EQ(journal_.destroyed.load(), 0);
    gate = true;
    EXPECT_EQ(executor->CancelAllTasks(kDeadlineMs), 0);
    EXPECT_EQ(journal_.cancelCalls.load(), 1);
    EXPECT_EQ(journal_.destroyed.load(), 1);
}

TEST_F(ExecutorTest, DeferredReleaseWaitsUntilTheHeldTaskHasLeft) {
    // Given while a task is stuck in Execute past the cancel's wait, a release runs on the
    // executor's thread only after that task's Cancel and deletion; a task taken after it does
    // not hold it back. Without a running loop it runs at once.
    auto executor = startedExecutor(8);
    std::atomic<bool> gate{false};
    auto* held = new ProbeTask(31, &journal_);
    held->blockOn(&gate);
    ASSERT_EQ(executor->SubmitTask(held, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return held->entered(); }));
    EXPECT_EQ(executor->CancelAllTasks(50), -4);
    std::atomic<int> destroyedAtRelease{-1};
    std::atomic<bool> onLoopThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    executor->DeferRelease([&] {
        destroyedAtRelease = journal_.destroyed.load();
        onLoopThread = std::this_thread::get_id() != caller;
    });
    executor->AcceptTasks();
    auto* later = new ProbeTask(32, &journal_);
    ASSERT_EQ(executor->SubmitTask(later, 1, 1), 0);
    KXWSleep(50);
    EXPECT_EQ(destroyedAtRelease.load(), -1) << "released while the task was still in its call";
    gate = true;
    ASSERT_TRUE(waitFor([&] { return destroyedAtRelease.load() != -1; }));
    EXPECT_EQ(destroyedAtRelease.load(), 1);
    EXPECT_TRUE(onLoopThread.load());
    EXPECT_EQ(journal_.cancelCalls.load(), 1);
    later->finish();
    ASSERT_EQ(executor->WaitTaskGone(32, 1, 1), 0);

    KXEXECUTORTHREAD idle;
    bool ran = false;
    idle.DeferRelease([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(ExecutorTest, DeferredReleaseRunsWhenTheLoopEnds) {
    // A release still waiting when the executor stops runs as its loop ends.
    auto executor = startedExecutor(8);
    std::atomic<bool> gate{false};
    auto* held = new ProbeTask(41, &journal_);
    held->blockOn(&gate);
    ASSERT_EQ(executor->SubmitTask(held, 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return held->entered(); }));
    std::atomic<bool> ran{false};
    executor->DeferRelease([&] { ran = true; });
    executor->Stop();
    EXPECT_FALSE(ran.load());
    gate = true;
    ASSERT_EQ(executor->Join(), 0);
    EXPECT_TRUE(ran.load());
}

// Calls CancelAllTasks from inside Execute, on the executor's own thread.
class CancelAllFromInsideTask : public KXTHREADTASK {
public:
    CancelAllFromInsideTask(KXEXECUTORTHREAD* executor, std::atomic<int>* result)
        : KXTHREADTASK(31), executor_(executor), result_(result) {}
    int Execute() override {
        *result_ = executor_->CancelAllTasks(kDeadlineMs);
        return -1;
    }

private:
    KXEXECUTORTHREAD* executor_;
    std::atomic<int>* result_;
};

TEST_F(ExecutorTest, CancelAllTasksFromTheExecutorDoesNotWaitForItself) {
    // The executor's own thread cannot wait for its tasks: -4 at once, the others are cancelled
    // on the next pass all the same.
    auto executor = startedExecutor(8);
    std::atomic<int> result{1};
    ASSERT_EQ(executor->SubmitTask(new ProbeTask(30, &journal_), 1, 1), 0);
    ASSERT_EQ(executor->SubmitTask(new CancelAllFromInsideTask(executor.get(), &result), 1, 1), 0);
    ASSERT_TRUE(waitFor([&] { return result.load() != 1; }));
    EXPECT_EQ(result.load(), -4);
    ASSERT_EQ(executor->WaitTaskGone(30, 1, 1), 0);
    EXPECT_EQ(journal_.cancelCalls.load(), 1);
}

// A worker that only counts its calls.
class CountingExecutor : public KXTASKEXECUTOR {
public:
    ~CountingExecutor() override {
        KXTASKEXECUTOR::Stop();
        KXTASKEXECUTOR::Join();
    }
    int IsIdle() override { return work.load() == 0; }
    int OnThreadEnter() override { return 0; }
    int Process() override {
        if (work.load() > 0) {
            work.fetch_sub(1);
            processed.fetch_add(1);
        }
        return 0;
    }
    int OnTimer() override {
        timers.fetch_add(1);
        return 0;
    }
    int OnThreadExit() override { return 0; }
    const char* GetName() override { return "counting"; }
    KXWCond* wakeCond() { return &m_wakeCond; }

    std::atomic<int> work{0};
    std::atomic<int> processed{0};
    std::atomic<int> timers{0};
};

int waitersOf(KXWCond* cond) {
    KXWMutexGuard guard(&cond->waitersLock);
    return cond->waiters;
}

TEST_F(ExecutorTest, AttachedWorkersSleepUntilTheExecutorWakesThem) {
    // Five workers attach, a sixth does not; an idle attached worker waits on its condition
    // and the executor thread wakes it once it has work.
    auto executor = startedExecutor(4);
    CountingExecutor workers[6];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(executor->AttachExecutor(&workers[i]), 0);
        EXPECT_EQ(workers[i].IsAttached(), 1);
    }
    EXPECT_EQ(executor->AttachExecutor(&workers[5]), -1);
    EXPECT_EQ(workers[5].IsAttached(), 0);
    EXPECT_EQ(executor->DetachExecutor(&workers[5]), -1);

    CountingExecutor& worker = workers[0];
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(waitFor([&] { return waitersOf(worker.wakeCond()) == 1; }));
    worker.work = 3;
    EXPECT_TRUE(waitFor([&] { return worker.processed.load() == 3; }));
    ASSERT_TRUE(waitFor([&] { return waitersOf(worker.wakeCond()) == 1; }));

    // Detached, the flag stays; Stop wakes the waiting worker and Join ends it.
    EXPECT_EQ(executor->DetachExecutor(&worker), 0);
    EXPECT_EQ(worker.IsAttached(), 1);
    EXPECT_EQ(worker.Stop(), 0);
    EXPECT_EQ(worker.Join(), 0);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(executor->DetachExecutor(&workers[i]), 0);
    }
}

TEST_F(ExecutorTest, IdleAttachedWorkerIsWokenEveryWakeInterval) {
    // With a wake interval the executor thread wakes an idle worker anyway, so its timer runs.
    auto executor = startedExecutor(4);
    CountingExecutor worker;
    worker.SetWakeInterval(20);
    ASSERT_EQ(executor->AttachExecutor(&worker), 0);
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_TRUE(waitFor([&] { return worker.timers.load() >= 5; }));
    EXPECT_EQ(worker.processed.load(), 0);
    worker.Stop();
    worker.Join();
    EXPECT_EQ(executor->DetachExecutor(&worker), 0);
}

TEST_F(ExecutorTest, DetachingAWorkerWithoutSleepMakesItPoll) {
    // SetAttached(0) turns a sleep of 0 into 1 so that a detached worker does not spin.
    CountingExecutor worker;
    worker.SetSleep(0);
    worker.SetAttached(1);
    EXPECT_EQ(worker.GetSleep(), 0);
    worker.SetAttached(0);
    EXPECT_EQ(worker.GetSleep(), 1);
    worker.SetSleep(5);
    worker.SetAttached(0);
    EXPECT_EQ(worker.GetSleep(), 5);
}

// ---------------------------------------------------------------------------------------------
// Handler thread

class HandlerTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        executor_ = startedExecutor(8);
        handler_ = std::make_unique<KXHANDLERTHREAD>();
        ASSERT_EQ(handler_->InitQueue(64), 0);
        ASSERT_EQ(executor_->AttachExecutor(handler_.get()), 0);
    }
    void TearDown() override {
        gate_ = true;
        if (handler_) {
            executor_->DetachExecutor(handler_.get());
            handler_.reset();
        }
        executor_.reset();
        ExecutorTest::TearDown();
    }

    // Starts the handler and keeps its thread inside a task until gate_ opens.
    ProbeTask* startBlocked() {
        EXPECT_EQ(handler_->Start(), 0);
        auto* blocker = new ProbeTask(1000, &journal_);
        blocker->blockOn(&gate_);
        EXPECT_EQ(handler_->PostTask(blocker, 1), 0);
        EXPECT_TRUE(waitFor([&] { return blocker->entered(); }));
        return blocker;
    }

    std::unique_ptr<KXEXECUTORTHREAD> executor_;
    std::unique_ptr<KXHANDLERTHREAD> handler_;
    std::atomic<bool> gate_{false};
};

TEST_F(HandlerTest, WakesEvery2000MsWithoutPausingBetweenTasks) {
    // The handler's timer interval is 2000 ms and it drains its queue without sleeping.
    EXPECT_EQ(handler_->GetWakeInterval(), 2000);
    EXPECT_EQ(handler_->GetSleep(), 0);
    EXPECT_STREQ(handler_->GetName(), "handler");
    KXWMsgQueue* queue = handler_->GetQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity, 64);
    EXPECT_EQ(queue->locked, 1);
    EXPECT_EQ(queue->overwrite, 1);
    EXPECT_EQ(queue->maxPayload, 0);
}

TEST_F(HandlerTest, PostBeforeStartIsRefused) {
    // Not running: -2 and the stopped line; without a queue Start fails.
    ProbeTask task(1, &journal_);
    EXPECT_EQ(handler_->PostTask(&task, 0), -2);
    EXPECT_EQ(linesEqualTo("#ERROR# Handler thread is stopped\n"), 1);
    KXHANDLERTHREAD bare;
    EXPECT_EQ(bare.Start(), -1);
    EXPECT_EQ(linesEqualTo("#ERROR# Failed to start handler. Message queue not initialized\n"), 1);
    EXPECT_EQ(handler_->InitQueue(64), -1);
}

TEST_F(HandlerTest, RunsEachTaskOnceInOrderAndDeletesOwnedOnes) {
    // Tasks run once each in post order; owned tasks are deleted, others are left to the caller.
    ASSERT_EQ(handler_->Start(), 0);
    ProbeTask notOwned(3, &journal_);
    ASSERT_EQ(handler_->PostTask(new ProbeTask(1, &journal_), 1), 0);
    ASSERT_EQ(handler_->PostTask(new ProbeTask(2, &journal_), 1), 0);
    ASSERT_EQ(handler_->PostTask(&notOwned, 0), 0);
    ASSERT_EQ(handler_->Post(new ProbeTask(4, &journal_), 40, 1), 0);
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() == 4; }));
    ASSERT_TRUE(waitFor([&] { return journal_.destroyed.load() == 3; }));
    EXPECT_EQ(journal_.executedIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(waitFor([&] { return handler_->IsIdle() == 1; }));
    EXPECT_EQ(linesEqualTo("Handler thread enter\n"), 1);
}

TEST_F(HandlerTest, FullQueueRefusesThePostAndKeepsOlderTasks) {
    // With 64 tasks waiting the next post gives -3 and the full line; none of the 64 is lost.
    ProbeTask* blocker = startBlocked();
    (void)blocker;
    for (uint32_t id = 1; id <= 64; ++id) {
        ASSERT_EQ(handler_->PostTask(new ProbeTask(id, &journal_), 1), 0) << id;
    }
    auto refused = std::make_unique<ProbeTask>(65, &journal_);
    EXPECT_EQ(handler_->PostTask(refused.get(), 1), -3);
    EXPECT_EQ(linesEqualTo("#ERROR# Queue is full\n"), 1);
    EXPECT_EQ(KXWMsgQueueCount(handler_->GetQueue()), 64);

    gate_ = true;
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() == 65; }));
    std::vector<uint32_t> expected{1000};
    for (uint32_t id = 1; id <= 64; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(journal_.executedIds(), expected);
    EXPECT_TRUE(waitFor([&] { return journal_.destroyed.load() == 65; }));
}

TEST_F(HandlerTest, ConcurrentPostsNeverOverfillTheQueue) {
    // Eight threads post 16 tasks each into 64 free places: exactly 64 are accepted, the rest
    // refused, and exactly the accepted ones run.
    startBlocked();
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 16; ++i) {
                auto* task = new ProbeTask(static_cast<uint32_t>(t * 100 + i + 1), &journal_);
                const int result = handler_->PostTask(task, 1);
                if (result == 0) {
                    accepted.fetch_add(1);
                } else {
                    EXPECT_EQ(result, -3);
                    refused.fetch_add(1);
                    delete task;
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(accepted.load(), 64);
    EXPECT_EQ(refused.load(), 64);
    gate_ = true;
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() == 65; }));
    ASSERT_TRUE(waitFor([&] { return journal_.destroyed.load() == 129; }));
    const std::vector<uint32_t> ids = journal_.executedIds();
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 65u);
}

TEST_F(HandlerTest, CancelRemovesOneQueuedTaskAndKeepsTheOthers) {
    // Cancelling id 2 deletes it unrun (no Cancel call); ids 1 and 3 still run afterwards.
    startBlocked();
    for (uint32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(handler_->PostTask(new ProbeTask(id, &journal_), 1), 0);
    }
    EXPECT_EQ(handler_->CancelTask(2), 0);
    EXPECT_EQ(journal_.destroyed.load(), 1);
    EXPECT_EQ(linesEqualTo("##Try to cancel the task[uiRequestID]:2\n"), 1);
    EXPECT_EQ(linesEqualTo("##Find and cancel tag success\n"), 1);
    EXPECT_EQ(handler_->CancelTask(2), -3);
    EXPECT_EQ(linesEqualTo("##Find and cancel tag error\n"), 1);

    gate_ = true;
    ASSERT_TRUE(waitFor([&] { return journal_.executeCalls.load() == 3; }));
    EXPECT_EQ(journal_.executedIds(), (std::vector<uint32_t>{1000, 1, 3}));
    EXPECT_EQ(journal_.cancelCalls.load(), 0);
}

TEST_F(HandlerTest, QueuedTasksRunOnExitOnlyWhenAsked) {
    // A plain stop deletes queued owned tasks unrun; StopAndRunQueued runs them first.
    for (int runQueued : {0, 1}) {
        Journal journal;
        auto handler = std::make_unique<KXHANDLERTHREAD>();
        ASSERT_EQ(handler->InitQueue(8), 0);
        ASSERT_EQ(executor_->AttachExecutor(handler.get()), 0);
        ASSERT_EQ(handler->Start(), 0);
        std::atomic<bool> gate{false};
        auto* blocker = new ProbeTask(1000, &journal);
        blocker->blockOn(&gate);
        ASSERT_EQ(handler->PostTask(blocker, 1), 0);
        ASSERT_TRUE(waitFor([&] { return blocker->entered(); }));
        ProbeTask notOwned(3, &journal);
        ASSERT_EQ(handler->PostTask(new ProbeTask(1, &journal), 1), 0);
        ASSERT_EQ(handler->PostTask(new ProbeTask(2, &journal), 1), 0);
        ASSERT_EQ(handler->PostTask(&notOwned, 0), 0);
        if (runQueued) {
            handler->StopAndRunQueued();
        } else {
            handler->Stop();
        }
        gate = true;
        handler->Join();
        EXPECT_EQ(journal.executedIds(),
                  runQueued ? (std::vector<uint32_t>{1000, 1, 2, 3}) : std::vector<uint32_t>{1000})
            << "run queued " << runQueued;
        EXPECT_EQ(journal.destroyed.load(), 3) << "run queued " << runQueued;
        EXPECT_EQ(KXWMsgQueueIsEmpty(1, handler->GetQueue()), 1);
        executor_->DetachExecutor(handler.get());
    }
    EXPECT_EQ(linesEqualTo("Handler thread exit\n"), 2);
}

TEST_F(HandlerTest, TimerHandlerRunsOnThePassesAndIsDeletedWhenOwned) {
    // The timer handler's Execute is called by the loop; it can only be replaced from the
    // handler thread once running, and an owned one is deleted when the thread exits.
    Journal timerJournal;
    ASSERT_EQ(handler_->SetTimerHandler(new ProbeTask(77, &timerJournal), 1), 0);
    ASSERT_EQ(handler_->SetTimerHandler(new ProbeTask(78, &timerJournal), 1), 0);
    EXPECT_EQ(timerJournal.destroyed.load(), 1);
    ASSERT_EQ(handler_->Start(), 0);
    ASSERT_EQ(handler_->PostTask(new ProbeTask(1, &journal_), 1), 0);
    ASSERT_TRUE(waitFor([&] { return timerJournal.executeCalls.load() >= 1; }));
    ProbeTask other(79, &timerJournal);
    EXPECT_EQ(handler_->SetTimerHandler(&other, 0), -1);
    handler_->Stop();
    handler_->Join();
    EXPECT_EQ(timerJournal.destroyed.load(), 2);
    const std::vector<uint32_t> ids = timerJournal.executedIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 78u), static_cast<long>(ids.size()));
}

// ---------------------------------------------------------------------------------------------
// Event flinger

struct Delivery {
    int queueId;
    int32_t msgId;
    std::string text;
    bool operator==(const Delivery& other) const {
        return queueId == other.queueId && msgId == other.msgId && text == other.text;
    }
};

struct FlingerLog {
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    std::atomic<int> enters{0};
    std::atomic<int> exits{0};
    std::atomic<int> loops{0};

    size_t size() {
        std::lock_guard<std::mutex> guard(mutex);
        return deliveries.size();
    }
    std::vector<Delivery> copy() {
        std::lock_guard<std::mutex> guard(mutex);
        return deliveries;
    }
};

void onMessage(int queueId, KXWMsg* msg, void* user) {
    auto* log = static_cast<FlingerLog*>(user);
    std::lock_guard<std::mutex> guard(log->mutex);
    log->deliveries.push_back({queueId, msg->iID, std::string(KXWMsgData(msg))});
}
void onEnter(void* user) {
    static_cast<FlingerLog*>(user)->enters.fetch_add(1);
}
void onExit(void* user) {
    static_cast<FlingerLog*>(user)->exits.fetch_add(1);
}

class FlingerTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(KXWMsgQueueInit(1, 1, 32, i == 2 ? 512 : 32, &queues_[i]), 0);
            ASSERT_EQ(KXWMsgQueueTableSet(&queues_[i], ids_[i], &table_), ids_[i]);
        }
    }
    void TearDown() override {
        for (KXWMsgQueue& queue : queues_) {
            KXWMsgQueueDestroy(&queue);
        }
        ExecutorTest::TearDown();
    }

    std::unique_ptr<KXEventFlinger> makeFlinger() {
        auto flinger = std::make_unique<KXEventFlinger>();
        flinger->SetQueueTable(&table_);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(flinger->AddQueue(ids_[i]), i + 1);
        }
        flinger->SetCallbacks(onMessage, onEnter, onExit, &log_);
        return flinger;
    }

    int putText(int index, int32_t id, const char* text) {
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iDataLen = static_cast<int32_t>(std::strlen(text)) + 1;
        std::memcpy(record.data, text, record.msg.iDataLen);
        return KXWMsgQueuePut(&record.msg, &queues_[index]);
    }

    KXWMsgQueueTable table_{};
    KXWMsgQueue queues_[3]{};
    const int ids_[3] = {0, 1, 7};
    FlingerLog log_;
};

TEST_F(FlingerTest, RegistersAtMost64QueueIds) {
    // The 65th id is refused and the 64 registered ids and the count stay as they were.
    KXEventFlinger flinger;
    EXPECT_EQ(flinger.AddQueue(0), -1);  // no table yet
    flinger.SetQueueTable(&table_);
    EXPECT_EQ(flinger.AddQueue(64), -1);
    EXPECT_EQ(flinger.AddQueue(-1), -1);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(flinger.AddQueue(63 - i), i + 1);
    }
    EXPECT_EQ(flinger.AddQueue(5), -1);
    EXPECT_EQ(flinger.GetQueueCount(), 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(flinger.GetQueueId(i), 63 - i);
    }
    // Registration attaches the flinger's event as the queue's first event.
    EXPECT_EQ(queues_[0].events[0], flinger.GetEvent());
    EXPECT_EQ(queues_[0].events[1], nullptr);
    EXPECT_STREQ(flinger.GetName(), "event flinger");
}

TEST_F(FlingerTest, TakesOneMessagePerQueuePerPass) {
    // Messages waiting at start are served one per queue per pass, in registration order.
    auto flinger = makeFlinger();
    putText(0, 1, "a1");
    putText(0, 2, "a2");
    putText(0, 3, "a3");
    putText(2, 4, "c1");
    putText(1, 5, "b1");
    ASSERT_EQ(flinger->Start(), 0);
    ASSERT_TRUE(waitFor([&] { return log_.size() == 5; }));
    const std::vector<Delivery> expected{
        {0, 1, "a1"}, {1, 5, "b1"}, {7, 4, "c1"}, {0, 2, "a2"}, {0, 3, "a3"},
    };
    EXPECT_EQ(log_.copy(), expected);
    EXPECT_EQ(log_.enters.load(), 1);
    flinger.reset();
    EXPECT_EQ(log_.exits.load(), 1);
    EXPECT_EQ(linesEqualTo("(KXEventFlinger) thread enter\n"), 1);
    EXPECT_EQ(linesEqualTo("(KXEventFlinger) thread exit\n"), 1);
}

TEST_F(FlingerTest, APutWakesTheWaitingFlinger) {
    // The flinger waits on its event without time-out; each put into a registered queue wakes
    // it and the message reaches the callback.
    auto flinger = makeFlinger();
    ASSERT_EQ(flinger->Start(), 0);
    KXWCond* cond = &flinger->GetEvent()->cond;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(waitFor([&] { return waitersOf(cond) == 1; })) << round;
        const int index = round % 3;
        ASSERT_EQ(putText(index, round, "x"), 0);
        ASSERT_TRUE(waitFor([&] { return log_.size() == static_cast<size_t>(round + 1); }))
            << round;
        EXPECT_EQ(log_.copy().back(), (Delivery{ids_[index], round, "x"}));
    }
}

TEST_F(FlingerTest, StopWakesAWaitingFlingerEveryTime) {
    // Stop ends the thread whether it is already waiting or still between its idle test and
    // its wait; a deadline catches a missed wake-up.
    for (int round = 0; round < 1000; ++round) {
        FlingerLog log;
        KXEventFlinger flinger;
        flinger.SetQueueTable(&table_);
        flinger.AddQueue(0);
        flinger.SetCallbacks(onMessage, onEnter, onExit, &log);
        ASSERT_EQ(flinger.Start(), 0);
        if (round % 2 == 0) {
            ASSERT_TRUE(waitFor([&] { return waitersOf(&flinger.GetEvent()->cond) == 1; }));
        }
        flinger.Stop();
        const bool ended = waitFor([&] { return log.exits.load() == 1; });
        EXPECT_TRUE(ended) << "round " << round;
        if (!ended) {
            KXWEventSignalLocked(flinger.GetEvent());  // rescue the thread to end the test
        }
        flinger.Join();
        EXPECT_EQ(flinger.IsStarted(), 0);
        if (!ended) {
            break;
        }
    }
}

TEST_F(FlingerTest, DestroyingTheFlingerDetachesItsEvent) {
    // After the flinger is gone, puts into its queues no longer reach its event.
    auto flinger = makeFlinger();
    ASSERT_EQ(flinger->Start(), 0);
    EXPECT_EQ(flinger->IsStarted(), 1);
    flinger.reset();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queues_[i].events[0], nullptr);
        EXPECT_EQ(putText(i, 1, "late"), 0);
    }
}

void drainAll(KXWMsgQueueTable* table, void* user) {
    auto* log = static_cast<FlingerLog*>(user);
    log->loops.fetch_add(1);
    KXWMsgRecord record{};
    for (int id : {0, 1, 7}) {
        while (KXWMsgQueueTakeFromTable(&record.msg, id, table) == 0) {
            onMessage(id, &record.msg, user);
        }
    }
}

TEST_F(FlingerTest, LoopCallbackReplacesTheDispatch) {
    // With a loop callback the flinger takes nothing itself; the callback drains the table.
    auto flinger = makeFlinger();
    flinger->SetLoopCallback(drainAll, onEnter, onExit, &log_);
    putText(0, 1, "a");
    putText(0, 2, "b");
    putText(2, 3, "c");
    ASSERT_EQ(flinger->Start(), 0);
    ASSERT_TRUE(waitFor([&] { return log_.size() == 3; }));
    EXPECT_EQ(log_.copy(), (std::vector<Delivery>{{0, 1, "a"}, {0, 2, "b"}, {7, 3, "c"}}));
    EXPECT_GE(log_.loops.load(), 1);
    ASSERT_TRUE(waitFor([&] { return waitersOf(&flinger->GetEvent()->cond) == 1; }));
    EXPECT_EQ(flinger->IsIdle(), 1);
}

}  // namespace
