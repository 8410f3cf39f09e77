#include "player/engine/kxplayercondthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/thread.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "support/eventually.h"

namespace {

using testenv::eventually;

// A worker that takes one message per pass from its queue and is idle when the queue is empty.
class QueueWorker : public KXPlayerCondThread {
public:
    QueueWorker() {
        queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        queue.SetEvents(GetWakeEvent(), nullptr);
    }
    int Run(int* didWork) override {
        ++passes;
        if (threadName.empty()) {
            std::ifstream comm("/proc/self/task/" + std::to_string(platform::currentThreadId()) +
                               "/comm");
            std::string name;
            std::getline(comm, name);
            std::lock_guard<std::mutex> guard(nameMutex);
            threadName = name;
        }
        KXPlayerMsg msg;
        if (queue.Take(&msg) == 0) {
            lastId.store(msg.id);
            ++taken;
            *didWork = 1;
        }
        return 0;
    }
    int IsIdle() override {
        ++idleChecks;
        return queue.IsEmpty();
    }
    std::string name() {
        std::lock_guard<std::mutex> guard(nameMutex);
        return threadName;
    }

    KXPlayerMsgQueue queue;
    std::atomic<int> passes{0};
    std::atomic<int> taken{0};
    std::atomic<int> idleChecks{0};
    std::atomic<uint32_t> lastId{0};
    std::mutex nameMutex;
    std::string threadName;
};

TEST(KxPlayerCondThreadTest, StartTwiceStopJoinAndJoinAgain) {
    // A second Start fails while running; Stop and Join end the thread; a second Join gives 0.
    QueueWorker worker;
    EXPECT_EQ(worker.Join(), 0);  // never started: at once
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_EQ(worker.Start(), -1);
    EXPECT_EQ(worker.IsRunning(), 1);
    EXPECT_EQ(worker.Stop(), 0);
    EXPECT_EQ(worker.Join(), 0);
    EXPECT_EQ(worker.IsRunning(), 0);
    EXPECT_EQ(worker.Join(), 0);
    // Stopped and joined, it can run again.
    ASSERT_EQ(worker.Start(), 0);
    worker.Stop();
    EXPECT_EQ(worker.Join(), 0);
}

TEST(KxPlayerCondThreadTest, IdleWorkerSleepsUntilAPutWakesIt) {
    // An idle worker waiting without time-out wakes on a put and takes the message in one pass.
    QueueWorker worker;
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(eventually([&] { return worker.idleChecks.load() > 0; }));
    // Idle now: a waiting thread makes no passes while nothing arrives.
    const int passesWhileIdle = worker.passes.load();
    KXWSleep(50);
    EXPECT_EQ(worker.passes.load(), passesWhileIdle);
    for (uint32_t id = 1; id <= 100; ++id) {
        ASSERT_EQ(worker.queue.Post(id, 0, 0, 0, 0), 0);
        ASSERT_TRUE(eventually([&] { return worker.lastId.load() == id; })) << id;
    }
    EXPECT_EQ(worker.taken.load(), 100);
    worker.Stop();
    EXPECT_EQ(worker.Join(), 0);
}

TEST(KxPlayerCondThreadTest, StopWakesAWaitingThread) {
    // Stop wakes a waiting worker at once, also when it comes between the idle test and the wait.
    for (int i = 0; i < 200; ++i) {
        QueueWorker worker;
        ASSERT_EQ(worker.Start(), 0);
        if (i % 2 == 0) {
            ASSERT_TRUE(eventually([&] { return worker.idleChecks.load() > 0; }));
        }
        worker.Stop();
        ASSERT_EQ(worker.Join(), 0);
    }
}

TEST(KxPlayerCondThreadTest, ThreadCarriesItsShortenedName) {
    // The worker's thread is named from GetThreadName, shortened to what Linux keeps.
    QueueWorker worker;
    char full[64];
    ASSERT_EQ(worker.GetThreadName(full, sizeof(full)), 0);
    char expected[platform::kThreadNameMax + 1];
    platform::shortThreadName(full, expected);
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "playerCondThread[%p]", static_cast<void*>(&worker));
    EXPECT_STREQ(full, prefix);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(eventually([&] { return !worker.name().empty(); }));
    EXPECT_EQ(worker.name(), expected);
    worker.Stop();
    worker.Join();
}

TEST(KxPlayerCondThreadTest, PacingOfThrottledAndUnthrottledSteps) {
    // Throttled workers yield every pass; unthrottled long steps, and unthrottled passes that did
    // work, yield only every 20 ms; an unthrottled short pass without work yields.
    struct Row {
        int unthrottled;
        int64_t stepMs;
        int didWork;
        uint64_t now;
        uint64_t mark;
        bool yields;
        uint64_t markAfter;
    };
    const Row rows[] = {
        {0, 0, 0, 100, 0, true, 0},       {0, 50, 0, 100, 0, true, 0},
        {0, 0, 1, 100, 0, true, 0},       {1, 15, 0, 115, 100, false, 100},
        {1, 15, 0, 120, 100, false, 100}, {1, 15, 0, 121, 100, true, 121},
        {1, 10, 0, 200, 100, true, 200},  {1, 9, 0, 105, 100, true, 105},
        {1, 0, 0, 100, 100, true, 100},   {1, 0, 1, 115, 100, false, 100},
        {1, 1, 1, 120, 100, false, 100},  {1, 1, 1, 121, 100, true, 121},
        {1, 15, 1, 121, 100, true, 121},
    };
    for (const Row& row : rows) {
        uint64_t mark = row.mark;
        EXPECT_EQ(KXPlayerCondThread::ShouldYield(row.unthrottled, row.stepMs, row.now, &mark,
                                                  row.didWork),
                  row.yields)
            << row.unthrottled << "/" << row.stepMs << "/" << row.didWork << "/" << row.now;
        EXPECT_EQ(mark, row.markAfter);
    }
    struct Run {
        int64_t stepMs;
        int didWork;
        int yields;  // over 40 passes
    };
    // 15 ms steps: every second one yields; 5 ms steps without work: every one; 1 ms passes
    // with work: one in 21 (a pass each millisecond, a yield after more than 20).
    const Run runs[] = {{15, 0, 20}, {5, 0, 40}, {1, 1, 1}};
    for (const Run& run : runs) {
        uint64_t mark = 0;
        int yields = 0;
        for (uint64_t now = static_cast<uint64_t>(run.stepMs);
             now <= static_cast<uint64_t>(run.stepMs) * 40; now += run.stepMs) {
            yields +=
                KXPlayerCondThread::ShouldYield(1, run.stepMs, now, &mark, run.didWork) ? 1 : 0;
        }
        EXPECT_EQ(yields, run.yields) << run.stepMs << "/" << run.didWork;
    }
}

}  // namespace
