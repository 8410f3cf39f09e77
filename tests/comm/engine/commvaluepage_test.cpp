#include "comm/engine/commvaluepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "comm/engine/schema_records.h"
#include "util/base/kxwclock.h"

namespace {
CommTag tagOf(int key, int instance = -1) {
    return CommTag{0, key, -1, instance, -1, 5, 6};
}
}  // namespace

// Texts up to 287 characters stay in the slot, longer ones are held outside; a value reads once.
TEST(CommValuePageTest, SlotTextLimitAndReadOnce) {
    CommValuePage page;
    const std::string inSlot(287, 'a');
    const std::string outside(288, 'b');
    const CommTag t1 = tagOf(1);
    const CommTag t2 = tagOf(2);
    page.SetString(7, inSlot.c_str(), &t1);
    page.SetString(7, outside.c_str(), &t2);
    page.Lock();
    CommValueIter iter = page.IterInit();
    EXPECT_EQ(CommValuePage::IterCurrent(&iter)->bHeldOutside, 0);
    CommValuePage::IterNext(&iter);
    EXPECT_EQ(CommValuePage::IterCurrent(&iter)->bHeldOutside, 1);
    page.Unlock();
    std::string out(400, '\0');
    EXPECT_EQ(page.GetString(7, out.data(), 300, &t2), 0);
    EXPECT_STREQ(out.c_str(), outside.c_str());
    EXPECT_EQ(page.GetString(7, out.data(), 300, &t2), -1);
    EXPECT_EQ(page.GetString(7, out.data(), 10, &t1), -1);
    EXPECT_EQ(page.GetString(7, out.data(), 300, &t1), -1);
    int32_t suffix = 0;
    page.SetInt(8, 42, &t1);
    EXPECT_EQ(page.GetInstanceSuffix(8, &suffix, &t1), 0);
    EXPECT_EQ(suffix, 5);
    EXPECT_EQ(page.GetSubkeyInstanceIdx(8, &suffix, &t1), 0);
    EXPECT_EQ(suffix, 6);
    EXPECT_EQ(page.GetCommIndex(8), 0);
    int32_t value = 0;
    EXPECT_EQ(page.GetInt(8, &value, &t1), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(page.GetInt(8, &value, &t1), -1);
    EXPECT_EQ(page.GetCommIndex(8), -1);
}

// 257 values open a second page; RemoveComm frees them all; expired pages go, the first stays.
TEST(CommValuePageTest, SecondPageAndExpiry) {
    commtest::FakeClock clock;
    CommValuePage page;
    for (int i = 0; i < 257; ++i) {
        const CommTag t = tagOf(i);
        page.SetLong(9, i * 1000000000LL, &t);
    }
    EXPECT_EQ(page.GetPageCount(), 2);
    page.Lock();
    CommValueIter iter = page.IterInit();
    for (int i = 0; i < 256; ++i) {
        CommValuePage::IterNext(&iter);
    }
    EXPECT_EQ(CommValuePage::IterCurrent(&iter)->aiTag[1], 256);
    page.Unlock();
    int64_t value = 0;
    const CommTag last = tagOf(256);
    EXPECT_EQ(page.GetLong(9, &value, &last), 0);
    EXPECT_EQ(value, 256000000000LL);
    clock.advanceSeconds(60);
    page.ExpirePages();
    EXPECT_EQ(page.GetPageCount(), 2);
    clock.advanceSeconds(1);
    page.ExpirePages();
    EXPECT_EQ(page.GetPageCount(), 1);
    const CommTag first = tagOf(0);
    EXPECT_EQ(page.GetLong(9, &value, &first), 0);
    page.RemoveComm(9);
    const CommTag second = tagOf(1);
    EXPECT_EQ(page.GetLong(9, &value, &second), -1);
}

// A value unread for more than 180 seconds may be overwritten when no slot is free.
TEST(CommValuePageTest, ExpiredSlotIsTakenAgain) {
    commtest::FakeClock clock;
    CommValuePage page;
    const CommTag old = tagOf(1);
    page.SetString(1, std::string(300, 'x').c_str(), &old);
    for (int i = 2; i < 257; ++i) {
        const CommTag t = tagOf(i);
        page.SetInt(1, i, &t);
    }
    clock.advanceSeconds(180);
    const CommTag fresh = tagOf(999);
    page.SetInt(2, 1, &fresh);
    EXPECT_EQ(page.GetPageCount(), 2);
    clock.advanceSeconds(1);
    CommValuePage other;
    for (int i = 0; i < 256; ++i) {
        const CommTag t = tagOf(i);
        other.SetString(1, std::string(300, 'y').c_str(), &t);
    }
    clock.advanceSeconds(181);
    const CommTag fresher = tagOf(1000);
    other.SetInt(3, 1, &fresher);
    EXPECT_EQ(other.GetPageCount(), 1);
    char out[400];
    const CommTag first = tagOf(0);
    EXPECT_EQ(other.GetString(1, out, 399, &first), -1);
    int32_t value = 0;
    EXPECT_EQ(other.GetInt(3, &value, &fresher), 0);
    EXPECT_EQ(value, 1);
}

// Values stored under a clock hold carry the reading taken when the outer hold began; once the
// hold ends the clock is read again.
TEST(CommValuePageTest, ClockHoldKeepsOneReading) {
    commtest::FakeClock clock;
    CommValuePage page;
    const int64_t start = KXWTime();
    {
        CommValuePage::ClockHold hold(&page);
        clock.advanceSeconds(5);
        {
            CommValuePage::ClockHold nested(&page);
            clock.advanceSeconds(5);
            const CommTag t = tagOf(0);
            page.SetInt(1, 0, &t);
        }
        const CommTag t = tagOf(1);
        page.SetInt(1, 1, &t);
    }
    const CommTag t = tagOf(2);
    page.SetInt(1, 2, &t);
    const int64_t expiries[] = {start + COMM_VALUE_SLOT_SECONDS, start + COMM_VALUE_SLOT_SECONDS,
                                start + 10 + COMM_VALUE_SLOT_SECONDS};
    page.Lock();
    CommValueIter iter = page.IterInit();
    for (int64_t expiry : expiries) {
        EXPECT_EQ(CommValuePage::IterCurrent(&iter)->iExpiry, expiry);
        CommValuePage::IterNext(&iter);
    }
    page.Unlock();
}

// A clock hold keeps the store's lock: the holding thread stores, reads and walks inside it,
// while another thread's store waits until the hold ends.
TEST(CommValuePageTest, ClockHoldKeepsTheLock) {
    CommValuePage page;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<bool> storedAfterRelease{false};
    std::thread other;
    {
        CommValuePage::ClockHold hold(&page);
        const CommTag t = tagOf(0);
        ASSERT_EQ(page.SetInt(1, 7, &t), 0);
        other = std::thread([&]() {
            holding.store(true);
            const CommTag o = tagOf(1);
            page.SetInt(2, 8, &o);
            storedAfterRelease.store(released.load());
        });
        while (!holding.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int32_t value = 0;
        EXPECT_EQ(page.GetInt(1, &value, &t), 0);
        EXPECT_EQ(value, 7);
        page.Lock();
        CommValueIter iter = page.IterInit();
        EXPECT_NE(CommValuePage::IterCurrent(&iter), nullptr);
        page.Unlock();
        released.store(true);
    }
    other.join();
    EXPECT_TRUE(storedAfterRelease.load());
    int32_t value = 0;
    const CommTag o = tagOf(1);
    EXPECT_EQ(page.GetInt(2, &value, &o), 0);
    EXPECT_EQ(value, 8);
}

namespace {
// The two kinds of arrays: the entries of a key differ in their instance (top-level and group
// arrays), or in their element inside one group instance.
bool g_byElement = false;
CommTag elementOf(int key, int entry) {
    return g_byElement ? CommTag{0, key, 2, 3, entry, 0, 0} : CommTag{0, key, -1, entry, -1, 0, 0};
}

class CommValuePageArrayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { g_byElement = GetParam(); }
};
}  // namespace

// A list reply read element by element across several arrays: every element once, in any order,
// and what changes the store between reads (a new value, a walker's release) is seen at once.
TEST_P(CommValuePageArrayTest, InterleavedArrayReads) {
    CommValuePage page;
    constexpr int kElements = 300;  // two pages per array
    for (int key = 1; key <= 3; ++key) {
        for (int e = 0; e < kElements; ++e) {
            const CommTag t = elementOf(key, e);
            page.SetInt(4, key * 1000 + e, &t);
        }
    }
    // Another comm id's array with the same tags is a different array.
    const CommTag shared = elementOf(1, 7);
    page.SetInt(5, -7, &shared);
    int32_t value = 0;
    for (int e = kElements - 1; e >= 150; --e) {
        for (int key = 3; key >= 1; --key) {
            const CommTag t = elementOf(key, e);
            ASSERT_EQ(page.GetInt(4, &value, &t), 0) << key << " " << e;
            EXPECT_EQ(value, key * 1000 + e);
            EXPECT_EQ(page.GetInt(4, &value, &t), -1) << key << " " << e;
        }
    }
    // A value stored after the reads began is found, and so is the element it was given.
    const CommTag late = elementOf(2, kElements);
    page.SetInt(4, 99, &late);
    EXPECT_EQ(page.GetInt(4, &value, &late), 0);
    EXPECT_EQ(value, 99);
    const CommTag again = elementOf(1, 200);
    page.SetInt(4, 77, &again);
    EXPECT_EQ(page.GetInt(4, &value, &again), 0);
    EXPECT_EQ(value, 77);
    // A walker that releases a slot under the lock leaves nothing to read for that element.
    page.Lock();
    CommValueIter iter = page.IterInit();
    for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
         CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
        if (slot->iCommID == 4 && slot->aiTag[1] == 3 && slot->aiTag[g_byElement ? 4 : 3] == 10) {
            CommValuePage::ReleaseSlot(slot);
        }
    }
    page.Unlock();
    const CommTag released = elementOf(3, 10);
    EXPECT_EQ(page.GetInt(4, &value, &released), -1);
    for (int e = 0; e < 150; ++e) {
        for (int key = 1; key <= 3; ++key) {
            const CommTag t = elementOf(key, e);
            EXPECT_EQ(page.GetInt(4, &value, &t), key == 3 && e == 10 ? -1 : 0) << key << " " << e;
            if (!(key == 3 && e == 10)) {
                EXPECT_EQ(value, key * 1000 + e);
            }
        }
    }
    EXPECT_EQ(page.GetInt(5, &value, &shared), 0);
    EXPECT_EQ(value, -7);
    const CommTag beyond = elementOf(1, kElements + 5);
    EXPECT_EQ(page.GetInt(4, &value, &beyond), -1);
}

// An element stored twice is read twice, the first stored first (the walk from the start).
TEST_P(CommValuePageArrayTest, ElementStoredTwiceReadsInOrder) {
    CommValuePage page;
    const struct {
        int element;
        int32_t value;
    } stores[] = {{0, 1}, {5, 10}, {1, 2}, {5, 20}, {2, 3}};
    for (const auto& store : stores) {
        const CommTag t = elementOf(1, store.element);
        page.SetInt(6, store.value, &t);
    }
    const struct {
        int element;
        int result;
        int32_t value;
    } reads[] = {{5, 0, 10}, {1, 0, 2}, {5, 0, 20}, {5, -1, 0}, {0, 0, 1}, {2, 0, 3}, {3, -1, 0}};
    for (const auto& read : reads) {
        const CommTag t = elementOf(1, read.element);
        int32_t value = 0;
        EXPECT_EQ(page.GetInt(6, &value, &t), read.result) << read.element;
        if (read.result == 0) {
            EXPECT_EQ(value, read.value) << read.element;
        }
    }
}

// A page freed while its array is being read: its elements are gone, the first page's stay.
TEST_P(CommValuePageArrayTest, ArrayReadAcrossExpiredPage) {
    commtest::FakeClock clock;
    CommValuePage page;
    for (int e = 0; e < 300; ++e) {
        const CommTag t = elementOf(1, e);
        page.SetInt(7, e, &t);
    }
    int32_t value = 0;
    const CommTag first = elementOf(1, 0);
    EXPECT_EQ(page.GetInt(7, &value, &first), 0);
    clock.advanceSeconds(61);
    page.ExpirePages();
    EXPECT_EQ(page.GetPageCount(), 1);
    const CommTag onSecond = elementOf(1, 299);
    EXPECT_EQ(page.GetInt(7, &value, &onSecond), -1);
    const CommTag onFirst = elementOf(1, 255);
    EXPECT_EQ(page.GetInt(7, &value, &onFirst), 0);
    EXPECT_EQ(value, 255);
}

// More arrays of one comm id than the store indexes at once, read entry by entry across all of
// them, beside another comm id's arrays: every value is found once, and the other's stay.
TEST_P(CommValuePageArrayTest, MoreArraysThanIndexedAtOnce) {
    CommValuePage page;
    constexpr int kArrays = 90;
    constexpr int kEntries = 4;
    for (int key = 1; key <= kArrays; ++key) {
        for (int e = 0; e < kEntries; ++e) {
            const CommTag t = elementOf(key, e);
            page.SetInt(4, key * 100 + e, &t);
            page.SetInt(5, -(key * 100 + e), &t);
        }
    }
    int32_t value = 0;
    for (int e = 0; e < kEntries; ++e) {
        for (int key = 1; key <= kArrays; ++key) {
            const CommTag t = elementOf(key, e);
            ASSERT_EQ(page.GetInt(4, &value, &t), 0) << key << " " << e;
            EXPECT_EQ(value, key * 100 + e);
            EXPECT_EQ(page.GetInt(4, &value, &t), -1) << key << " " << e;
        }
    }
    const CommTag other = elementOf(kArrays, kEntries - 1);
    EXPECT_EQ(page.GetInt(5, &value, &other), 0);
    EXPECT_EQ(value, -(kArrays * 100 + kEntries - 1));
}

INSTANTIATE_TEST_SUITE_P(InstancesAndElements, CommValuePageArrayTest, ::testing::Bool());
