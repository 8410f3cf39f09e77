#include "player/engine/kxplayermsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<KXPlayerMsg> gDropped;
void recordDrop(const KXPlayerMsg* msg) {
    gDropped.push_back(*msg);
}

class KxPlayerMsgQueueTest : public testing::Test {
protected:
    void SetUp() override {
        gDropped.clear();
        ASSERT_EQ(queue_.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax), 0);
        queue_.SetDropCallback(recordDrop);
    }
    KXPlayerMsgQueue queue_;
};

KXPlayerMsg message(uint32_t id, uint32_t arg, int32_t length, uint8_t fill) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, arg, static_cast<int32_t>(arg) * 2, -static_cast<int32_t>(arg),
                    static_cast<int64_t>(arg) << 40);
    msg.length = length;
    std::memset(msg.payload, fill, static_cast<size_t>(length));
    return msg;
}

TEST_F(KxPlayerMsgQueueTest, ThirtyThirdPutFailsAndFirstThirtyTwoArriveInOrder) {
    // An undrained queue holds 32 messages; the 33rd is refused with -2 and lost.
    for (uint32_t i = 0; i < 32; ++i) {
        KXPlayerMsg msg = message(100 + i, i, static_cast<int32_t>(i), static_cast<uint8_t>(i));
        ASSERT_EQ(queue_.Put(&msg), 0) << i;
    }
    KXPlayerMsg extra = message(999, 99, 0, 0);
    EXPECT_EQ(queue_.Put(&extra), -2);
    EXPECT_EQ(queue_.Count(), 32);
    for (uint32_t i = 0; i < 32; ++i) {
        KXPlayerMsg out;
        std::memset(&out, 0xEE, sizeof(out));
        ASSERT_EQ(queue_.Take(&out), 0) << i;
        EXPECT_EQ(out.id, 100 + i);
        EXPECT_EQ(out.arg, i);
        EXPECT_EQ(out.param, static_cast<int32_t>(i) * 2);
        EXPECT_EQ(out.type, -static_cast<int32_t>(i));
        EXPECT_EQ(out.value, static_cast<int64_t>(i) << 40);
        EXPECT_EQ(out.consumed, 0u);
        ASSERT_EQ(out.length, static_cast<int32_t>(i));
        for (uint32_t b = 0; b < i; ++b) {
            EXPECT_EQ(out.payload[b], static_cast<uint8_t>(i));
        }
        // Past the counted bytes the taken message reads as its zero-filled poster built it,
        // whatever the destination held (a text's zero stands there uncounted).
        EXPECT_EQ(std::count(out.payload + i, out.payload + kKXPlayerMsgPayloadMax, 0),
                  kKXPlayerMsgPayloadMax - static_cast<int>(i));
    }
    KXPlayerMsg out;
    EXPECT_EQ(queue_.Take(&out), -3);
    EXPECT_TRUE(gDropped.empty());
}

TEST_F(KxPlayerMsgQueueTest, PayloadOfMaximumIsTakenOneMoreIsRefused) {
    // A 512-byte payload is accepted; 513 or a negative length fails with nothing changed.
    KXPlayerMsg full = message(1, 1, 512, 0xA5);
    ASSERT_EQ(queue_.Put(&full), 0);
    KXPlayerMsg tooLong = message(2, 2, 512, 0x11);
    tooLong.length = 513;
    EXPECT_EQ(queue_.Put(&tooLong), -1);
    KXPlayerMsg negative = message(3, 3, 0, 0);
    negative.length = -1;
    EXPECT_EQ(queue_.Put(&negative), -1);
    EXPECT_EQ(queue_.Count(), 1);
    KXPlayerMsg out;
    ASSERT_EQ(queue_.Take(&out), 0);
    EXPECT_EQ(out.id, 1u);
    ASSERT_EQ(out.length, 512);
    EXPECT_EQ(out.payload[0], 0xA5);
    EXPECT_EQ(out.payload[511], 0xA5);
    EXPECT_EQ(queue_.IsEmpty(), 1);
}

TEST(KxPlayerMsgQueueInitTest, SizesAndRefusals) {
    // Slot sizes, and refusals of bad sizes, the overwrite mode, a second Init and a missing ring.
    struct Row {
        int locked;
        int overwrite;
        int capacity;
        int payload;
        int result;
        int32_t slotSize;
    };
    const Row rows[] = {
        {0, 0, 32, 512, 0, 544}, {1, 0, 32, 512, 0, 544}, {0, 0, 4, 13, 0, 48},
        {0, 0, 0, 0, 0, 32},     {0, 0, -1, 512, -1, 0},  {0, 0, 32, -1, -1, 0},
        {0, 0, 32, 513, -1, 0},  {1, 1, 32, 512, -1, 0},  {0, 1, 32, 512, -1, 0},
    };
    for (const Row& row : rows) {
        KXPlayerMsgQueue queue;
        EXPECT_EQ(queue.Init(row.locked, row.overwrite, row.capacity, row.payload), row.result)
            << row.capacity << "/" << row.payload;
        if (row.result == 0) {
            EXPECT_EQ(queue.GetSlotSize(), row.slotSize);
            EXPECT_EQ(queue.IsLocked(), row.locked);
            EXPECT_EQ(queue.Init(0, 0, 1, 1), -1);
        }
    }
    KXPlayerMsgQueue zero;
    ASSERT_EQ(zero.Init(0, 0, 0, 0), 0);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 1, 0, 0, 0, 0);
    EXPECT_EQ(zero.Put(&msg), -2);  // capacity 0 refuses every put
    KXPlayerMsgQueue none;
    EXPECT_EQ(none.Put(&msg), -1);  // no storage
    EXPECT_EQ(none.Take(&msg), -1);
    EXPECT_EQ(none.Destroy(), -1);
}

TEST_F(KxPlayerMsgQueueTest, GetPeeksAndPeekAtSkips) {
    // Get peeks without taking; PeekAt skips n messages, also past an out-of-order hole.
    for (uint32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(queue_.Post(i, i, 0, 0, 0), 0);
    }
    KXPlayerMsg out;
    ASSERT_EQ(queue_.Get(&out, 0), 0);
    EXPECT_EQ(out.id, 1u);
    ASSERT_EQ(queue_.PeekAt(&out, 2, 0), 0);
    EXPECT_EQ(out.id, 3u);
    ASSERT_EQ(queue_.PeekAt(&out, 1, 1), 0);  // takes message 2 out of order
    EXPECT_EQ(out.id, 2u);
    ASSERT_EQ(queue_.PeekAt(&out, 1, 0), 0);
    EXPECT_EQ(out.id, 3u);
    EXPECT_EQ(queue_.PeekAt(&out, 3, 0), -3);
    EXPECT_EQ(queue_.Count(), 3);
    ASSERT_EQ(queue_.Take(&out), 0);
    EXPECT_EQ(out.id, 1u);
    ASSERT_EQ(queue_.Take(&out), 0);
    EXPECT_EQ(out.id, 3u);  // the hole is skipped
    ASSERT_EQ(queue_.Get(nullptr, 1), 0);
    EXPECT_EQ(queue_.Get(&out, 0), -3);
    EXPECT_TRUE(gDropped.empty());
}

TEST_F(KxPlayerMsgQueueTest, FindByIdDiscardsOlderThroughTheDropCallback) {
    // FindById takes out of order and discards older messages through the drop callback.
    const uint32_t ids[] = {8, 2, 9, 4, 5};
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(queue_.Post(ids[i], i, 0, 0, 0), 0);
    }
    KXPlayerMsg out;
    EXPECT_EQ(queue_.FindById(7, &out, 1), -3);
    ASSERT_EQ(queue_.FindById(4, &out, 0), 0);
    EXPECT_EQ(queue_.Count(), 5);
    EXPECT_TRUE(gDropped.empty());
    ASSERT_EQ(queue_.FindById(4, &out, 1), 0);
    EXPECT_EQ(out.arg, 3u);
    ASSERT_EQ(gDropped.size(), 3u);
    EXPECT_EQ(gDropped[0].id, 8u);
    EXPECT_EQ(gDropped[1].id, 2u);
    EXPECT_EQ(gDropped[2].id, 9u);
    ASSERT_EQ(queue_.Take(&out), 0);
    EXPECT_EQ(out.id, 5u);
    EXPECT_EQ(queue_.IsEmpty(), 1);
}

TEST_F(KxPlayerMsgQueueTest, ClearAndDestroyPassUnconsumedMessagesToTheCallback) {
    // Clear drops what is waiting and keeps the queue usable; Destroy drops the rest and frees.
    queue_.Post(1, 0, 0, 0, 0);
    queue_.Post(2, 0, 0, 0, 0);
    KXPlayerMsg out;
    queue_.Take(&out);
    ASSERT_EQ(queue_.Clear(), 0);
    ASSERT_EQ(gDropped.size(), 1u);
    EXPECT_EQ(gDropped[0].id, 2u);
    EXPECT_EQ(queue_.IsEmpty(), 1);
    ASSERT_EQ(queue_.Post(3, 0, 0, 0, 0), 0);
    ASSERT_EQ(queue_.Post(4, 0, 0, 0, 0), 0);
    ASSERT_EQ(queue_.Destroy(), 0);
    ASSERT_EQ(gDropped.size(), 3u);
    EXPECT_EQ(gDropped[1].id, 3u);
    EXPECT_EQ(gDropped[2].id, 4u);
    EXPECT_EQ(queue_.Post(5, 0, 0, 0, 0), -1);
}

TEST_F(KxPlayerMsgQueueTest, FullQueueWrapsAfterDraining) {
    // Head and tail wrap round the 33 slots many times without losing order.
    uint32_t next = 0;
    uint32_t expected = 0;
    for (int round = 0; round < 10; ++round) {
        while (queue_.Post(next, next, 0, 0, 0) == 0) {
            ++next;
        }
        for (int i = 0; i < 20; ++i) {
            KXPlayerMsg out;
            ASSERT_EQ(queue_.Take(&out), 0);
            ASSERT_EQ(out.id, expected);
            ++expected;
        }
    }
    EXPECT_EQ(queue_.Count(), 12);  // each round filled to 32 and took 20
}

TEST(KxPlayerMsgTest, PayloadHelpersRecordLengthAndRefuseOverruns) {
    // The payload length is the bytes written; a write past 512 bytes leaves the length unset.
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 3, 7, 1, 2, 3);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(0x01020304, &buffer);
    KXWByteBufferPutU64BE(0x1122334455667788ull, &buffer);
    ASSERT_EQ(KXPlayerMsgEndPayload(&msg, &buffer), 0);
    EXPECT_EQ(msg.length, 12);
    EXPECT_EQ(msg.payload[0], 0x01);
    EXPECT_EQ(msg.payload[4], 0x11);

    KXWByteBuffer reader;
    KXPlayerMsgReadPayload(&msg, &reader);
    EXPECT_EQ(KXWByteBufferGetU32BE(&reader), 0x01020304u);
    EXPECT_EQ(KXWByteBufferGetU64BE(&reader), 0x1122334455667788ull);
    EXPECT_EQ(KXWByteBufferGetU32BE(&reader), 0u);  // past the length: nothing read
    EXPECT_TRUE(KXWByteBufferOverrun(&reader));

    KXPlayerMsg big;
    KXPlayerMsgInit(&big, 1, 0, 0, 0, 0);
    KXPlayerMsgBeginPayload(&big, &buffer);
    for (int i = 0; i < 128; ++i) {
        KXWByteBufferPutU32BE(1, &buffer);
    }
    KXWByteBufferPutU32BE(2, &buffer);
    EXPECT_EQ(KXPlayerMsgEndPayload(&big, &buffer), -1);
    EXPECT_EQ(big.length, 0);
}

TEST(KxPlayerMsgTest, SequenceNumbersFollowEachOther) {
    // The media sequence generator hands out consecutive 24-bit numbers with prefix 0.
    const int32_t first = KXPlayerNextSequence();
    const int32_t second = KXPlayerNextSequence();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 0xFFFFFF);
    EXPECT_EQ(second, (first + 1) & 0xFFFFFF);
}

}  // namespace
