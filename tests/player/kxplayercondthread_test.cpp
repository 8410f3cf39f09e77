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
    // Throttled workers yield every pass; unthrottled long steps yield only every 20 ms.
    struct Row {
        int unthrottled;
        int64_t stepMs;
        uint64_t now;
        uint64_t mark;
        bool yields;
        uint64_t markAfter;
    };
    const Row rows[] = {
        {0, 0, 100, 0, true, 0},       {0, 50, 100, 0, true, 0},     {1, 15, 115, 100, false, 100},
        {1, 15, 120, 100, false, 100}, {1, 15, 121, 100, true, 121}, {1, 10, 200, 100, true, 200},
        {1, 9, 105, 100, true, 105},   {1, 0, 100, 100, true, 100},
    };
    for (const Row& row : rows) {
        uint64_t mark = row.mark;
        EXPECT_EQ(KXPlayerCondThread::ShouldYield(row.unthrottled, row.stepMs, row.now, &mark),
                  row.yields)
            << row.unthrottled << "/" << row.stepMs << "/" << row.now;
        EXPECT_EQ(mark, row.markAfter);
    }
    // A run of 15 ms steps: one yield per stretch of more than 20 ms.
    uint64_t mark = 0;
    int yields = 0;
    for (uint64_t now = 15; now <= 15 * 40; now += 15) {
        yields += KXPlayerCondThread::ShouldYield(1, 15, now, &mark) ? 1 : 0;
    }
    EXPECT_EQ(yields, 20);  // every second step at 15 ms each
    mark = 0;
    yields = 0;
    for (uint64_t now = 5; now <= 5 * 40; now += 5) {
        yields += KXPlayerCondThread::ShouldYield(1, 5, now, &mark) ? 1 : 0;
    }
    EXPECT_EQ(yields, 40);
}

}  // namespace
