#include "util/queue/kxqueue.h"

#include <gtest/gtest.h>

namespace {

TEST(KxQueueTest, HoldsTheRequestedNumberOfValues) {
    // A queue made for 3 takes three values, refuses the fourth and counts 3.
    KXQueue<int> q(3);
    EXPECT_EQ(q.capacity, 4);
    EXPECT_EQ(q.Push(10), 0);
    EXPECT_EQ(q.Push(20), 0);
    EXPECT_EQ(q.Push(30), 0);
    EXPECT_EQ(q.Push(40), -1);
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Size(), 3);
    EXPECT_EQ(q.At(0), 10);
    EXPECT_EQ(q.Front(), 10);
    EXPECT_EQ(q.At(2), 30);
    EXPECT_EQ(q.Back(), 30);
}

TEST(KxQueueTest, PopAndPushWrapAround) {
    // Values pushed after pops wrap around the array and keep their order.
    KXQueue<int> q(3);
    EXPECT_EQ(q.Pop(), -1);
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(q.Push(round), 0);
        EXPECT_EQ(q.Push(round + 100), 0);
        EXPECT_EQ(q.Back(), round + 100);
        EXPECT_EQ(q.At(0), round);
        EXPECT_EQ(q.Pop(), 0);
        EXPECT_EQ(q.At(0), round + 100);
        EXPECT_EQ(q.Pop(), 0);
        EXPECT_EQ(q.Count(), 0);
    }
    q.Push(1);
    q.Push(2);
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.Pop(), -1);
}

TEST(KxQueueTest, StoresRecordsByValue) {
    // A pushed record is a copy: changing the original does not change the queue.
    struct Sample {
        long long time;
        float angle;
    };
    KXQueue<Sample> q(4);
    Sample s{5, 1.5f};
    q.Push(s);
    s.time = 9;
    EXPECT_EQ(q.Front().time, 5);
    EXPECT_FLOAT_EQ(q.Back().angle, 1.5f);
}

}  // namespace
