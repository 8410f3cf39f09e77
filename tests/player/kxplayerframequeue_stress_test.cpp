#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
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

// Decoded pictures (buffers of their own, unreferenced as they are released) pass to a display
// thread while a third thread keeps looking at the held picture as a snapshot does: every
// picture it reads is whole and is the one its slot named, although the display pops all the
// time.
TEST(KXPlayerFrameQueueStress, SnapshotsOfTheHeldPictureWhileTheConsumerPops) {
    constexpr int kPictures = 5000;
    constexpr int kBytes = 256;
    KXPlayerFrameQueue queue(6, -1);
    queue.SetDeferredRelease(1);
    std::atomic<bool> done{false};
    std::thread producer([&queue, &done] {
        for (int i = 0; i < kPictures && !done;) {
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            if (slot == nullptr) {
                std::this_thread::yield();
                continue;
            }
            av_frame_unref(slot->frame);
            slot->frame->format = AV_PIX_FMT_GRAY8;
            slot->frame->width = kBytes;
            slot->frame->height = 1;
            if (av_frame_get_buffer(slot->frame, 0) != 0) {
                ADD_FAILURE() << "no buffer for picture " << i;
                return;
            }
            std::memset(slot->frame->data[0], i & 0xff, kBytes);
            slot->pts = i;
            queue.Commit();
            ++i;
        }
    });
    int taken = 0;
    int damaged = 0;
    // The look copies the picture's bytes: a reference kept past the lock would be released
    // through libavutil's own atomics, which ThreadSanitizer does not see.
    std::thread snapshots([&] {
        uint8_t copy[kBytes];
        while (!done) {
            int64_t pts = -1;
            const int result = queue.WithOldestHeld([&](const KXPlayerFrameSlot* slot) {
                if (slot == nullptr || slot->frame->buf[0] == nullptr) {
                    return -1;
                }
                pts = slot->pts;
                std::memcpy(copy, slot->frame->data[0], kBytes);
                return 0;
            });
            if (result != 0) {
                std::this_thread::yield();
                continue;
            }
            ++taken;
            for (int b = 0; b < kBytes; ++b) {
                damaged += copy[b] != (pts & 0xff) ? 1 : 0;
            }
        }
    });
    int received = 0;
    while (received < kPictures) {
        KXPlayerFrameSlot* slot = queue.Front();
        if (slot == nullptr) {
            std::this_thread::yield();
            continue;
        }
        if (slot->pts != received || queue.PopFront() != 0) {
            ADD_FAILURE() << "picture " << received << " came as " << slot->pts;
            break;
        }
        ++received;
    }
    done = true;
    producer.join();
    snapshots.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(damaged, 0);
}

}  // namespace
