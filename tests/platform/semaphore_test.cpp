#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace {

TEST(PlatformSemaphoreTest, CountsAndMaximum) {
    // Releases add up to the maximum; waits take one each and time out when empty.
    platform::Semaphore sem(0, 2);
    EXPECT_EQ(sem.wait(0), platform::Semaphore::WaitResult::Timeout);
    EXPECT_TRUE(sem.release());
    EXPECT_TRUE(sem.release());
    EXPECT_FALSE(sem.release());
    EXPECT_FALSE(sem.release(0));
    EXPECT_EQ(sem.wait(0), platform::Semaphore::WaitResult::Signaled);
    EXPECT_EQ(sem.wait(0), platform::Semaphore::WaitResult::Signaled);
    EXPECT_EQ(sem.wait(10), platform::Semaphore::WaitResult::Timeout);
    EXPECT_TRUE(sem.release(2));
    EXPECT_FALSE(sem.release(1));
}

TEST(PlatformSemaphoreTest, ReleaseFromAnotherThreadWakesWaiter) {
    // A waiter without time-out wakes when another thread releases.
    platform::Semaphore sem(0, 1);
    std::thread releaser([&] { sem.release(); });
    EXPECT_EQ(sem.wait(), platform::Semaphore::WaitResult::Signaled);
    releaser.join();
}

TEST(PlatformSemaphoreTest, CountOneGivesMutualExclusionUnderContention) {
    // Used as a lock by six threads at once (polling and sleeping waiters both), it lets no
    // increment of a plain counter be lost.
    platform::Semaphore lock(1, 1);
    long counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(lock.wait(), platform::Semaphore::WaitResult::Signaled);
                ++counter;
                ASSERT_TRUE(lock.release());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(lock.release()) << "the count is back at its maximum";
}

TEST(PlatformSemaphoreTest, TimedWaitsWakeOnReleaseAndLeaveCleanlyOnTimeout) {
    // A waiter asleep with a time-out wakes on a release long before it; one that times out
    // leaves no trace, so the next release and take work as on a fresh semaphore.
    platform::Semaphore sem(0, 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sem.release();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem.wait(10000), platform::Semaphore::WaitResult::Signaled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    releaser.join();

    EXPECT_EQ(sem.wait(20), platform::Semaphore::WaitResult::Timeout);
    EXPECT_TRUE(sem.release());
    EXPECT_FALSE(sem.release());
    EXPECT_EQ(sem.wait(0), platform::Semaphore::WaitResult::Signaled);
    EXPECT_EQ(sem.wait(0), platform::Semaphore::WaitResult::Timeout);
}

TEST(PlatformSemaphoreTest, WaiterMayDestroyTheSemaphoreAsSoonAsItIsWoken) {
    // A thread start hands a semaphore over this way: the waiter frees it right after its wait
    // returns, while the releasing thread may still be inside release (ASan sees any access to
    // the freed semaphore).
    for (int round = 0; round < 300; ++round) {
        auto sem = std::make_unique<platform::Semaphore>(0, 1);
        platform::Semaphore* raw = sem.get();
        std::thread releaser([raw] { raw->release(); });
        ASSERT_EQ(sem->wait(), platform::Semaphore::WaitResult::Signaled);
        sem.reset();
        releaser.join();
    }
}

TEST(PlatformCodePageTest, ConvertsAndRejectsInvalidInput) {
    // UTF-8 to UTF-16 and back is lossless; a broken sequence is refused with an empty result.
    const std::string text = "端口 ok";
    std::string wide;
    ASSERT_TRUE(platform::convertEncoding(platform::kUtf8, platform::kUtf16, text.data(),
                                          text.size(), wide));
    EXPECT_EQ(wide.size(), 5u * 2u);
    std::string back;
    ASSERT_TRUE(platform::convertEncoding(platform::kUtf16, platform::kUtf8, wide.data(),
                                          wide.size(), back));
    EXPECT_EQ(back, text);
    const char broken[] = {'a', static_cast<char>(0xE7), 'b'};
    EXPECT_FALSE(
        platform::convertEncoding(platform::kUtf8, platform::kUtf16, broken, sizeof(broken), wide));
    EXPECT_TRUE(wide.empty());
    const char cut[] = {'a', static_cast<char>(0xE7), static_cast<char>(0xAB)};
    EXPECT_FALSE(
        platform::convertEncoding(platform::kUtf8, platform::kUtf16, cut, sizeof(cut), wide));
}

}  // namespace
