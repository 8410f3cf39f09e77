#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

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
