#include "util/base/kxwmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/base/kxwclock.h"

namespace {

int waitersOf(KXWCond* cond) {
    KXWMutexGuard guard(&cond->waitersLock);
    return cond->waiters;
}

void waitForWaiters(KXWCond* cond, int count) {
    while (waitersOf(cond) != count) {
        KXWSleep(1);
    }
}

struct CondFixture : testing::Test {
    void SetUp() override {
        ASSERT_NE(KXWMutexCreate(&lock), nullptr);
        ASSERT_EQ(KXWCondCreate(&cond), 0);
    }
    void TearDown() override {
        KXWCondDestroy(&cond);
        KXWMutexDestroy(&lock);
    }
    KXWMutex lock = nullptr;
    KXWCond cond{};
};

TEST(KxwMutexTest, LockIsReleasedByAnotherThread) {
    // A lock is a count-1 semaphore: not recursive, and any thread may release it.
    KXWMutex m = nullptr;
    ASSERT_NE(KXWMutexCreate(&m), nullptr);
    ASSERT_EQ(KXWMutexLock(&m), 0);
    EXPECT_EQ(KXWMutexTryLock(&m), KXW_WAIT_TIMEOUT);
    int unlocked = 0;
    std::thread other([&] { unlocked = KXWMutexUnlock(&m); });
    other.join();
    EXPECT_NE(unlocked, 0);
    EXPECT_EQ(KXWMutexTryLock(&m), 0);
    // Releasing a free lock past its maximum count fails.
    EXPECT_NE(KXWMutexUnlock(&m), 0);
    EXPECT_EQ(KXWMutexUnlock(&m), 0);
    EXPECT_NE(KXWMutexDestroy(&m), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(KXWMutexLock(&m), -1);
}

TEST(KxwMutexTest, GuardGivesMutualExclusion) {
    // Increments of four threads under the lock are all kept.
    KXWMutex m = nullptr;
    KXWMutexCreate(&m);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KXWMutexGuard guard(&m);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000);
    KXWMutexDestroy(&m);
}

TEST_F(CondFixture, TimedWaitWithoutSignalTimesOutHoldingTheLock) {
    // No signal: -2 after at least the time asked, and the caller holds its lock again.
    KXWMutexLock(&lock);
    const uint64_t start = KXWGetTickCount();
    EXPECT_EQ(KXWCondTimedWait(&cond, &lock, 50), -2);
    EXPECT_GE(KXWGetTickCount() - start, 50u);
    EXPECT_EQ(KXWMutexTryLock(&lock), KXW_WAIT_TIMEOUT);
    EXPECT_EQ(waitersOf(&cond), 0);
    KXWMutexUnlock(&lock);
}

TEST_F(CondFixture, SignalWithoutWaiterIsLost) {
    // A signal given while nobody waits has no effect on a later wait.
    KXWCondSignal(&cond);
    KXWCondSignal(&cond);
    KXWMutexLock(&lock);
    EXPECT_EQ(KXWCondTimedWait(&cond, &lock, 30), -2);
    KXWMutexUnlock(&lock);
}

TEST_F(CondFixture, SignalsWhileWaitingAccumulate) {
    // Two signals while one waiter is counted make its next two waits return at once.
    std::atomic<int> results[3] = {{99}, {99}, {99}};
    std::thread waiter([&] {
        KXWMutexLock(&lock);
        results[0] = KXWCondWait(&cond, &lock);
        results[1] = KXWCondTimedWait(&cond, &lock, 10000);
        results[2] = KXWCondTimedWait(&cond, &lock, 30);
        KXWMutexUnlock(&lock);
    });
    waitForWaiters(&cond, 1);
    // The waiter that the first signal wakes uncounts itself on its way out of the wait, and a
    // signal with no waiter counted is lost (SignalWithoutWaiterIsLost): on a busy machine it
    // could leave before the second signal. A second waiter's place in the count, held here
    // across both signals, keeps them both "while a waiter is counted".
    {
        KXWMutexGuard guard(&cond.waitersLock);
        ++cond.waiters;
    }
    KXWCondSignal(&cond);
    KXWCondSignal(&cond);
    {
        KXWMutexGuard guard(&cond.waitersLock);
        --cond.waiters;
    }
    waiter.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], -2);
}

TEST_F(CondFixture, SignalAfterWaiterCountedButBeforeItSleepsIsKept) {
    // The waiter is counted before it releases the lock, so a signal in that gap wakes it.
    KXWMutexLock(&lock);
    std::thread signaller([&] {
        waitForWaiters(&cond, 1);
        KXWCondSignal(&cond);
    });
    EXPECT_EQ(KXWCondTimedWait(&cond, &lock, 10000), 0);
    KXWMutexUnlock(&lock);
    signaller.join();
}

TEST(KxwEventTest, ProducerAndConsumerLoseNoWakeUp) {
    // A consumer that tests its condition under the event lock never misses a locked signal.
    KXWEvent event{};
    KXWEventCreate(&event);
    constexpr int kItems = 2000;
    int produced = 0;  // guarded by the event lock
    int consumed = 0;
    std::thread consumer([&] {
        KXWEventLock(&event);
        while (consumed < kItems) {
            while (consumed == produced) {
                ASSERT_EQ(KXWEventWait(&event), 0);
            }
            consumed = produced;
        }
        KXWEventUnlock(&event);
    });
    for (int i = 0; i < kItems; ++i) {
        KXWEventLock(&event);
        ++produced;
        KXWEventUnlock(&event);
        KXWEventSignalLocked(&event);
    }
    consumer.join();
    EXPECT_EQ(consumed, kItems);
    KXWEventDestroy(&event);
}

TEST(KxwEventTest, TimedWaitAndUnlockedSignal) {
    // The timed wait times out without a signal; KXWEventSignal wakes a counted waiter.
    KXWEvent event{};
    KXWEventCreate(&event);
    KXWEventLock(&event);
    EXPECT_EQ(KXWEventTimedWait(20, &event), -2);
    std::thread signaller([&] {
        waitForWaiters(&event.cond, 1);
        KXWEventSignal(&event);
    });
    EXPECT_EQ(KXWEventTimedWait(10000, &event), 0);
    KXWEventUnlock(&event);
    signaller.join();
    KXWEventDestroy(&event);
}

}  // namespace
