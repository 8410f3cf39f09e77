#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <thread>

#include "player/engine/kxplayerframequeue.h"

namespace {

constexpr int kFrames = 20000;

uint8_t patternByte(int frame, int offset) {
    return static_cast<uint8_t>(frame * 31 + offset);
}

int lengthOf(int frame) {
    return 1 + (frame * 37) % 300;
}

// One producer fills pool frames of varying sizes while one consumer reads and pops them: every
// frame arrives once, in order, with its bytes intact although the pool wraps all the time.
// Under ThreadSanitizer this also checks that commit and pop publish the slots they hand over.
TEST(KXPlayerFrameQueueStress, OneProducerOneConsumerOverAPool) {
    KXPlayerFrameQueue queue(8, 0);
    ASSERT_EQ(queue.SetPool(1024, nullptr), 0);
    std::thread producer([&queue] {
        for (int i = 0; i < kFrames;) {
            const int length = lengthOf(i);
            KXPlayerFrameSlot* slot = queue.Reserve(length);
            if (slot == nullptr) {
                std::this_thread::yield();
                continue;
            }
            for (int b = 0; b < length; ++b) {
                slot->frame->data[0][b] = patternByte(i, b);
            }
            slot->pts = i;
            slot->samples = length;
            queue.Commit();
            ++i;
        }
    });
    int received = 0;
    int damaged = 0;
    while (received < kFrames) {
        KXPlayerFrameSlot* slot = queue.Front();
        if (slot == nullptr) {
            std::this_thread::yield();
            continue;
        }
        if (slot->pts != received || slot->samples != lengthOf(received)) {
            ADD_FAILURE() << "frame " << received << " came as " << slot->pts;
            break;
        }
        for (int b = 0; b < slot->samples; ++b) {
            damaged += slot->frame->data[0][b] != patternByte(received, b) ? 1 : 0;
        }
        ASSERT_EQ(queue.PopFront(), 0);
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(queue.Count(), 0);
}

// The same hand-over with frames of the slots' own buffers and deferred release: the consumer's
// popped slot stays held until its next pop, so the producer never refills a slot being read.
TEST(KXPlayerFrameQueueStress, OneProducerOneConsumerWithDeferredRelease) {
    KXPlayerFrameQueue queue(6, 64);
    queue.SetDeferredRelease(1);
    std::thread producer([&queue] {
        for (int i = 0; i < kFrames;) {
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            if (slot == nullptr) {
                std::this_thread::yield();
                continue;
            }
            std::memset(slot->frame->data[0], i & 0xff, 64);
            slot->pts = i;
            queue.Commit();
            ++i;
        }
    });
    int received = 0;
    int damaged = 0;
    while (received < kFrames) {
        KXPlayerFrameSlot* slot = queue.Front();
        if (slot == nullptr) {
            std::this_thread::yield();
            continue;
        }
        if (slot->pts != received) {
            ADD_FAILURE() << "frame " << received << " came as " << slot->pts;
            break;
        }
        for (int b = 0; b < 64; ++b) {
            damaged += slot->frame->data[0][b] != (received & 0xff) ? 1 : 0;
        }
        ASSERT_EQ(queue.PopFront(), 0);
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(damaged, 0);
}

}  // namespace
