#include "player/engine/kxplayerpacketqueue.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstring>

namespace {

// Fills an entry's packet with `size` bytes of `value` in a buffer of its own, as a producer
// that references a demultiplexed packet would.
void fill(KXPlayerPacketEntry* entry, int size, uint8_t value) {
    ASSERT_EQ(av_new_packet(entry->packet, size), 0);
    std::memset(entry->packet->data, value, static_cast<size_t>(size));
}

// Counts: a queue of n entries holds n - 1 packets; the requested count is clamped to 10 and a
// count of 0 or less gives a queue that takes nothing.
TEST(KXPlayerPacketQueueTest, CapacityAndClamping) {
    struct Case {
        int32_t requested;
        int32_t slots;
    };
    const Case cases[] = {{1, 1}, {4, 4}, {10, 10}, {30, 10}, {0, 0}, {-3, 0}};
    for (const Case& c : cases) {
        KXPlayerPacketQueue queue(c.requested);
        EXPECT_EQ(queue.SlotCount(), c.slots) << c.requested;
        int32_t committed = 0;
        while (KXPlayerPacketEntry* entry = queue.Reserve()) {
            ASSERT_NE(entry->packet, nullptr);
            entry->meta[0] = committed;
            ASSERT_EQ(queue.Commit(), 0);
            ++committed;
            ASSERT_LE(committed, 10);
        }
        EXPECT_EQ(committed, c.slots > 0 ? c.slots - 1 : 0) << c.requested;
        EXPECT_EQ(queue.Count(), committed);
        EXPECT_EQ(queue.FreeCount(), 0);
    }
}

// Packets come out in order with their metadata; a pop drops the packet's data so the entry
// is empty when the producer reaches it again, and the ring wraps many times without loss.
TEST(KXPlayerPacketQueueTest, OrderMetadataAndWrap) {
    KXPlayerPacketQueue queue(4);
    int64_t next = 0;
    int64_t expected = 0;
    for (int round = 0; round < 50; ++round) {
        while (KXPlayerPacketEntry* entry = queue.Reserve()) {
            ASSERT_EQ(entry->packet->size, 0);  // nothing left from the entry's previous use
            ASSERT_EQ(entry->packet->buf, nullptr);
            fill(entry, 10 + static_cast<int>(next % 7), static_cast<uint8_t>(next));
            entry->meta[0] = next;
            entry->meta[3] = -next;
            ASSERT_EQ(queue.Commit(), 0);
            ++next;
        }
        EXPECT_EQ(queue.FreeCount(), 0);
        // Take two of three each round, so the indexes wrap at every position.
        for (int i = 0; i < 2; ++i) {
            KXPlayerPacketEntry* front = queue.Front();
            ASSERT_NE(front, nullptr);
            EXPECT_EQ(front->meta[0], expected);
            EXPECT_EQ(front->meta[3], -expected);
            EXPECT_EQ(front->packet->size, 10 + static_cast<int>(expected % 7));
            EXPECT_EQ(front->packet->data[0], static_cast<uint8_t>(expected));
            ASSERT_EQ(queue.PopFront(), 0);
            ++expected;
        }
        EXPECT_EQ(queue.FreeCount(), 2);
        EXPECT_EQ(queue.Count(), 1);
    }
    while (queue.Front() != nullptr) {
        EXPECT_EQ(queue.Front()->meta[0], expected++);
        ASSERT_EQ(queue.PopFront(), 0);
    }
    EXPECT_EQ(expected, next);
    EXPECT_EQ(queue.PopFront(), -1);
    EXPECT_EQ(queue.Front(), nullptr);
}

// Release frees the packets with the data they still hold (ASan sees any leak) and leaves a
// queue that takes nothing more; calling it twice is harmless.
TEST(KXPlayerPacketQueueTest, ReleaseFreesHeldPackets) {
    KXPlayerPacketQueue queue(3);
    for (int i = 0; i < 2; ++i) {
        KXPlayerPacketEntry* entry = queue.Reserve();
        ASSERT_NE(entry, nullptr);
        fill(entry, 1000, 1);
        queue.Commit();
    }
    queue.Release();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Front(), nullptr);
    EXPECT_EQ(queue.Reserve(), nullptr);
    queue.Release();
}

}  // namespace
