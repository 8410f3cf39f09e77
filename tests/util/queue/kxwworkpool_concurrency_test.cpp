#include "util/queue/kxwworkpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "util/base/kxwthread.h"

namespace {

// The pool record is large and holds atomics: one on the heap per test.
struct PoolHolder {
    PoolHolder() : pool(new KXWWorkPool) {}
    ~PoolHolder() { KXWWorkPoolDestroy(pool.get()); }
    std::unique_ptr<KXWWorkPool> pool;
};

void countUp(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}

void postUntilTaken(int32_t worker, KXWWorkCallback callback, void* arg, KXWWorkPool* pool) {
    int result;
    while ((result = KXWWorkPoolPost(worker, callback, arg, pool)) == -4) {
        std::this_thread::yield();
    }
    ASSERT_EQ(result, 0);
}

// Worker counts outside 1..32 are refused with -6.
TEST(KxwWorkPoolTest, WorkerCountLimits) {
    struct Case {
        int32_t workers;
        int expected;
    };
    const Case cases[] = {{0, -6}, {-1, -6}, {33, -6}, {1, 0}, {32, 0}};
    for (const Case& c : cases) {
        PoolHolder holder;
        EXPECT_EQ(KXWWorkPoolInit(c.workers, holder.pool.get()), c.expected) << c.workers;
    }
    EXPECT_EQ(KXWWorkPoolInit(4, nullptr), -1);
}

// Posting: -5 for a worker outside the pool, -4 once 63 entries wait, -2 once stopping; a
// stopping pool does not start.
TEST(KxwWorkPoolTest, PostLimits) {
    PoolHolder holder;
    KXWWorkPool* pool = holder.pool.get();
    ASSERT_EQ(KXWWorkPoolInit(3, pool), 0);
    std::atomic<int> runs{0};
    EXPECT_EQ(KXWWorkPoolPost(3, countUp, &runs, pool), -5);
    EXPECT_EQ(KXWWorkPoolPost(-2, countUp, &runs, pool), -5);
    EXPECT_EQ(KXWWorkPoolPost(0, nullptr, &runs, pool), -1);
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(KXWWorkPoolPost(i % 4 - 1, countUp, &runs, pool), 0) << i;
    }
    EXPECT_EQ(KXWWorkPoolPost(KXW_WORK_ANY, countUp, &runs, pool), -4);
    EXPECT_EQ(runs.load(), 0);  // nothing runs before the start
    ASSERT_EQ(KXWWorkPoolStop(pool), 0);
    EXPECT_EQ(KXWWorkPoolPost(KXW_WORK_ANY, countUp, &runs, pool), -2);
    ASSERT_EQ(KXWWorkPoolStart(pool), -1);  // a stopping pool does not start
    EXPECT_EQ(runs.load(), 0);
}

// A started pool runs everything queued before its stop, on every worker, then ends with 0.
TEST(KxwWorkPoolTest, StartedPoolRunsQueuedEntriesThenEnds) {
    PoolHolder holder;
    KXWWorkPool* pool = holder.pool.get();
    ASSERT_EQ(KXWWorkPoolInit(3, pool), 0);
    std::atomic<int> runs{0};
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(KXWWorkPoolPost(i % 4 - 1, countUp, &runs, pool), 0);
    }
    ASSERT_EQ(KXWWorkPoolStart(pool), 0);
    EXPECT_EQ(KXWWorkPoolStart(pool), -1);
    ASSERT_EQ(KXWWorkPoolStop(pool), 0);
    ASSERT_EQ(KXWWorkPoolJoin(pool), 0);
    EXPECT_EQ(runs.load(), 63);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(KXWThreadGetResult(&pool->workers[i].thread), 0);
    }
}

// An entry posted for one worker runs on that worker's thread only; entries for any worker may
// run anywhere but each runs once.
struct Recorder {
    std::mutex lock;
    std::vector<std::set<uint32_t>> threadsByTarget{5};  // targets -1..3 at 0..4
    std::atomic<int> runs{0};
};
struct Job {
    Recorder* recorder;
    int32_t target;
};
void recordThread(void* arg) {
    auto* job = static_cast<Job*>(arg);
    std::lock_guard<std::mutex> guard(job->recorder->lock);
    job->recorder->threadsByTarget[job->target + 1].insert(KXWGetCurrentThreadId());
    job->recorder->runs.fetch_add(1);
}

TEST(KxwWorkPoolTest, TargetedEntriesRunOnTheirWorker) {
    PoolHolder holder;
    KXWWorkPool* pool = holder.pool.get();
    ASSERT_EQ(KXWWorkPoolInit(4, pool), 0);
    ASSERT_EQ(KXWWorkPoolStart(pool), 0);
    Recorder recorder;
    std::vector<Job> jobs;
    for (int i = 0; i < 400; ++i) {
        jobs.push_back(Job{&recorder, i % 5 - 1});
    }
    for (Job& job : jobs) {
        postUntilTaken(job.target, recordThread, &job, pool);
    }
    ASSERT_EQ(KXWWorkPoolStop(pool), 0);
    ASSERT_EQ(KXWWorkPoolJoin(pool), 0);
    EXPECT_EQ(recorder.runs.load(), 400);
    std::set<uint32_t> workerThreads;
    for (int32_t target = 0; target < 4; ++target) {
        const std::set<uint32_t>& threads = recorder.threadsByTarget[target + 1];
        ASSERT_EQ(threads.size(), 1u) << "worker " << target;
        workerThreads.insert(*threads.begin());
    }
    EXPECT_EQ(workerThreads.size(), 4u);  // four workers, four threads
    for (uint32_t thread : recorder.threadsByTarget[0]) {
        EXPECT_EQ(workerThreads.count(thread), 1u);
    }
}

// Stopping the workers ends each after the callback it runs, with the stop code as its result;
// what is still queued does not run.
struct Gate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
};
void waitAtGate(void* arg) {
    auto* gate = static_cast<Gate*>(arg);
    gate->entered.fetch_add(1);
    while (!gate->open.load()) {
        std::this_thread::yield();
    }
}

TEST(KxwWorkPoolTest, StopWorkersEndsAfterTheRunningCallback) {
    PoolHolder holder;
    KXWWorkPool* pool = holder.pool.get();
    ASSERT_EQ(KXWWorkPoolInit(2, pool), 0);
    Gate gate;
    std::atomic<int> later{0};
    ASSERT_EQ(KXWWorkPoolPost(0, waitAtGate, &gate, pool), 0);
    ASSERT_EQ(KXWWorkPoolPost(1, waitAtGate, &gate, pool), 0);
    ASSERT_EQ(KXWWorkPoolPost(KXW_WORK_ANY, countUp, &later, pool), 0);
    ASSERT_EQ(KXWWorkPoolStart(pool), 0);
    while (gate.entered.load() < 2) {
        std::this_thread::yield();
    }
    ASSERT_EQ(KXWWorkPoolStopWorkers(7, pool), 0);
    gate.open = true;
    ASSERT_EQ(KXWWorkPoolJoin(pool), 0);
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(KXWThreadGetResult(&pool->workers[0].thread), 7);
    EXPECT_EQ(KXWThreadGetResult(&pool->workers[1].thread), 7);
}

// Many posting threads and many workers: every accepted entry runs exactly once.
TEST(KxwWorkPoolTest, ManyProducersManyWorkers) {
    PoolHolder holder;
    KXWWorkPool* pool = holder.pool.get();
    ASSERT_EQ(KXWWorkPoolInit(6, pool), 0);
    ASSERT_EQ(KXWWorkPoolStart(pool), 0);
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    std::vector<std::atomic<int>> counts(kProducers * kPerProducer);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const int32_t target = (p + i) % 7 - 1;
                postUntilTaken(target, countUp, &counts[p * kPerProducer + i], pool);
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    ASSERT_EQ(KXWWorkPoolStop(pool), 0);
    ASSERT_EQ(KXWWorkPoolJoin(pool), 0);
    for (size_t i = 0; i < counts.size(); ++i) {
        ASSERT_EQ(counts[i].load(), 1) << i;
    }
}

}  // namespace
