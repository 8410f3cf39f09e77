#include "comm/engine/commvaluepage.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/engine/schema_records.h"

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
