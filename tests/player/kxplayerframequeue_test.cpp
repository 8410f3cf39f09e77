#include "player/engine/kxplayerframequeue.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts its releases so a test can see that the queue ended it.
class CountingObject : public KXPlayerFrameObject {
public:
    explicit CountingObject(int* released) : released_(released) {}
    void Release() override {
        ++*released_;
        delete this;
    }

private:
    int* released_;
};

void fill(KXPlayerFrameQueue& queue, int frames) {
    for (int i = 0; i < frames; ++i) {
        KXPlayerFrameSlot* slot = queue.Reserve(0);
        ASSERT_NE(slot, nullptr);
        slot->pts = i;
        queue.Commit();
    }
}

TEST(KXPlayerFrameQueue, SlotCountIsClampedAndOneSlotStaysFree) {
    // Requests above 20 give 20 slots; a ring of 20 holds 19 frames and refuses the 20th.
    const struct {
        int requested;
        int slots;
    } cases[] = {{30, 20}, {20, 20}, {5, 5}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        KXPlayerFrameQueue queue(c.requested, 0);
        EXPECT_EQ(queue.SlotCount(), c.slots) << c.requested;
    }
    KXPlayerFrameQueue queue(20, 0);
    fill(queue, 19);
    EXPECT_EQ(queue.Count(), 19);
    EXPECT_EQ(queue.FreeCount(), 0);
    EXPECT_EQ(queue.Reserve(0), nullptr);
    KXPlayerFrameQueue empty(0, 0);
    EXPECT_EQ(empty.Reserve(0), nullptr);
    EXPECT_EQ(empty.PopFront(), -1);
}

TEST(KXPlayerFrameQueue, FrontBackPopKeepOrder) {
    // Frames come out in commit order; Back is the newest; popping an empty queue gives -1.
    KXPlayerFrameQueue queue(4, 0);
    EXPECT_EQ(queue.Front(), nullptr);
    EXPECT_EQ(queue.Back(), nullptr);
    EXPECT_EQ(queue.PopFront(), -1);
    fill(queue, 3);
    EXPECT_EQ(queue.Front()->pts, 0);
    EXPECT_EQ(queue.Back()->pts, 2);
    EXPECT_EQ(queue.NextSlot(queue.Front())->pts, 1);
    EXPECT_EQ(queue.NextSlot(queue.Back()), nullptr);
    EXPECT_EQ(queue.PopFront(), 0);
    EXPECT_EQ(queue.Front()->pts, 1);
    EXPECT_EQ(queue.PopUntil(queue.Back()), 0);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.PopUntil(queue.SlotAt(0)), -1);
    EXPECT_EQ(queue.SlotAt(4), nullptr);
}

TEST(KXPlayerFrameQueue, DeferredReleaseHoldsThePoppedSlotUntilTheNextPop) {
    // With deferred release the popped slot stays held (OldestHeld) and FreeCount is unchanged
    // until the next pop recycles it; turning it off frees the held slot at once.
    KXPlayerFrameQueue queue(5, 0);
    queue.SetDeferredRelease(1);
    fill(queue, 3);
    const int freeBefore = queue.FreeCount();
    ASSERT_EQ(queue.PopFront(), 0);
    EXPECT_EQ(queue.FreeCount(), freeBefore);
    ASSERT_NE(queue.OldestHeld(), nullptr);
    EXPECT_EQ(queue.OldestHeld()->pts, 0);
    ASSERT_EQ(queue.PopFront(), 0);
    EXPECT_EQ(queue.FreeCount(), freeBefore + 1);
    EXPECT_EQ(queue.OldestHeld()->pts, 1);
    queue.SetDeferredRelease(0);
    EXPECT_EQ(queue.FreeCount(), freeBefore + 2);
}

// Commits gray pictures of their own buffers, each filled with its number.
void fillPictures(KXPlayerFrameQueue& queue, int frames) {
    for (int i = 0; i < frames; ++i) {
        KXPlayerFrameSlot* slot = queue.Reserve(0);
        ASSERT_NE(slot, nullptr);
        slot->frame->format = AV_PIX_FMT_GRAY8;
        slot->frame->width = 16;
        slot->frame->height = 1;
        ASSERT_EQ(av_frame_get_buffer(slot->frame, 0), 0);
        slot->frame->data[0][0] = static_cast<uint8_t>(i);
        slot->pts = i;
        queue.Commit();
    }
}

TEST(KXPlayerFrameQueue, AConsumersPopWaitsWhileAnotherThreadLooksAtTheHeldSlot) {
    // A snapshot on the engine's thread reads the slot a display thread holds; the display's
    // next pop releases it. The pop must wait until the look has taken its reference.
    KXPlayerFrameQueue queue(4, -1);
    queue.SetDeferredRelease(1);
    fillPictures(queue, 2);
    ASSERT_EQ(queue.PopFront(), 0);
    std::atomic<bool> popped{false};
    std::thread consumer;
    bool keptDuringTheLook = false;
    const int looked = queue.WithOldestHeld([&](const KXPlayerFrameSlot* slot) {
        if (slot == nullptr || slot->pts != 0) {
            return -1;
        }
        consumer = std::thread([&] {
            queue.PopFront();
            popped = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        keptDuringTheLook = !popped && slot->frame->buf[0] != nullptr && slot->frame->data[0][0] == 0;
        return 0;
    });
    consumer.join();
    EXPECT_EQ(looked, 0);
    EXPECT_TRUE(keptDuringTheLook) << "the pop released the held slot while it was looked at";
    ASSERT_NE(queue.OldestHeld(), nullptr);
    EXPECT_EQ(queue.OldestHeld()->pts, 1);
    EXPECT_EQ(queue.WithOldestHeld([](const KXPlayerFrameSlot* slot) { return slot->pts; }), 1);
    queue.Clear();
    EXPECT_EQ(queue.WithOldestHeld([](const KXPlayerFrameSlot* slot) { return slot == nullptr; }),
              true);
}

TEST(KXPlayerFrameQueue, PoolReservesCommitsAndWraps) {
    // Pool of 1000: 600 then 500 fails (no wrap room); after the first is popped the 500 goes
    // to offset 0; a wrapped pool only places what fits before the front's data.
    KXPlayerFrameQueue queue(8, 0);
    ASSERT_EQ(queue.SetPool(1000, nullptr), 0);
    KXPlayerFrameSlot* first = queue.Reserve(600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, KX_PLAYER_SLOT_KIND_POOL);
    EXPECT_EQ(queue.PoolStart(0), 0);
    EXPECT_EQ(first->frame->linesize[0], 600);
    queue.Commit();
    EXPECT_EQ(queue.Reserve(500), nullptr);
    ASSERT_NE(queue.Reserve(300), nullptr);
    EXPECT_EQ(queue.PoolStart(1), 600);
    queue.Commit();
    ASSERT_EQ(queue.PopFront(), 0);
    // Front data now at 600..900: the region wraps to 0 and must end before 600.
    KXPlayerFrameSlot* wrapped = queue.Reserve(500);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(queue.PoolStart(2), 0);
    queue.Commit();
    EXPECT_EQ(queue.Reserve(100), nullptr);  // 500..600 leaves 99 usable bytes
    ASSERT_NE(queue.Reserve(99), nullptr);
    EXPECT_EQ(queue.PoolStart(3), 500);
    KXPlayerFrameQueue tooBig(4, 0);
    ASSERT_EQ(tooBig.SetPool(1000, nullptr), 0);
    EXPECT_EQ(tooBig.Reserve(1000), nullptr);
    EXPECT_EQ(tooBig.SetPool(0, nullptr), -1);
}

TEST(KXPlayerFrameQueue, PoolKeepsDataOfTheHeldSlot) {
    // With deferred release the popped slot's bytes stay in use, so new data may not overlap
    // them even though the queue itself is empty.
    KXPlayerFrameQueue queue(4, 0);
    uint8_t memory[100];
    ASSERT_EQ(queue.SetPool(100, memory), 0);
    queue.SetDeferredRelease(1);
    ASSERT_NE(queue.Reserve(60), nullptr);
    queue.Commit();
    ASSERT_EQ(queue.PopFront(), 0);
    EXPECT_EQ(queue.Reserve(60), nullptr);
    KXPlayerFrameSlot* slot = queue.Reserve(30);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(queue.PoolStart(1), 60);
    EXPECT_EQ(slot->frame->data[0], memory + 60);
}

TEST(KXPlayerFrameQueue, ClearAndPopReleaseAttachedObjects) {
    // Clear releases every attached object and zeroes marks; a deferred pop releases the held
    // slot's object on the next pop; the queue's own release ends what is left.
    int released = 0;
    {
        KXPlayerFrameQueue queue(6, 0);
        for (int i = 0; i < 3; ++i) {
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            slot->kind = KX_PLAYER_SLOT_KIND_OBJECT;
            slot->object = new CountingObject(&released);
            slot->mark = 1;
            queue.Commit();
        }
        EXPECT_EQ(queue.FrontReady(), queue.Front());
        EXPECT_EQ(queue.LastMarked(), queue.Back());
        EXPECT_EQ(queue.FirstUnmarked(), nullptr);
        queue.Clear();
        EXPECT_EQ(released, 3);
        EXPECT_EQ(queue.Count(), 0);
        for (int i = 0; i < queue.SlotCount(); ++i) {
            EXPECT_EQ(queue.SlotAt(i)->mark, 0);
            EXPECT_EQ(queue.SlotAt(i)->object, nullptr);
        }
        queue.SetDeferredRelease(1);
        for (int i = 0; i < 2; ++i) {
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            slot->kind = KX_PLAYER_SLOT_KIND_OBJECT;
            slot->object = new CountingObject(&released);
            queue.Commit();
        }
        queue.PopFront();
        EXPECT_EQ(released, 3);
        queue.PopFront();
        EXPECT_EQ(released, 4);
    }
    EXPECT_EQ(released, 5);
}

TEST(KXPlayerFrameQueue, MarksMoveToFrontAndSortFront) {
    // The marked walk, moving a slot to the front and picking the smallest pts.
    KXPlayerFrameQueue queue(6, 0);
    fill(queue, 4);
    KXPlayerFrameSlot* second = queue.NextSlot(queue.Front());
    queue.Front()->mark = 1;
    EXPECT_EQ(queue.FirstUnmarked(), second);
    EXPECT_EQ(queue.LastMarked(), queue.Front());
    queue.Front()->mark = 0;
    EXPECT_EQ(queue.FrontReady(), nullptr);
    EXPECT_EQ(queue.LastMarked(), nullptr);
    queue.MoveToFront(queue.Back());
    int64_t order[4];
    KXPlayerFrameSlot* slot = queue.Front();
    for (int i = 0; i < 4; ++i, slot = queue.NextSlot(slot)) {
        order[i] = slot->pts;
    }
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[3], 2);
    queue.SortFront();
    EXPECT_EQ(queue.Front()->pts, 0);
}

// A slot moved to the front passes only unmarked slots: marked ones may be in a consumer's
// hands (FrontReady) and keep their places. Rows: which of the four queued frames are marked
// before the newest (pts 4, marked as the silence is) moves, and the order that results.
TEST(KXPlayerFrameQueue, MoveToFrontPassesOnlyUnmarkedSlots) {
    const struct {
        int marked;  // leading frames marked
        int64_t order[5];
    } cases[] = {
        {0, {4, 0, 1, 2, 3}}, {1, {0, 4, 1, 2, 3}}, {2, {0, 1, 4, 2, 3}}, {4, {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marked);
        KXPlayerFrameQueue queue(8, 0);
        fill(queue, 5);
        KXPlayerFrameSlot* slot = queue.Front();
        for (int i = 0; i < c.marked; ++i, slot = queue.NextSlot(slot)) {
            slot->mark = 1;
        }
        queue.Back()->mark = 1;
        queue.MoveToFront(queue.Back());
        slot = queue.Front();
        for (int i = 0; i < 5; ++i, slot = queue.NextSlot(slot)) {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->pts, c.order[i]) << "position " << i;
        }
    }
}

TEST(KXPlayerFrameQueue, BuffersAndBytes) {
    // Preallocated frame buffers, audio buffers and TotalBytes over committed frames.
    KXPlayerFrameQueue queue(3, 4096);
    ASSERT_NE(queue.SlotAt(0)->frame->data[0], nullptr);
    ASSERT_EQ(queue.AllocAudioBuffers(AV_SAMPLE_FMT_S16, 160, 2), 0);
    EXPECT_EQ(queue.FrameBufferSize(), 640);
    EXPECT_EQ(queue.SlotAt(1)->frame->nb_samples, 160);
    KXPlayerFrameSlot* slot = queue.Reserve(0);
    slot->frame->linesize[0] = 640;
    queue.Commit();
    EXPECT_EQ(queue.TotalBytes(), 640);
    ASSERT_EQ(queue.ResizeBuffers(2048), 0);
    EXPECT_EQ(queue.FrameBufferSize(), 2048);
    EXPECT_EQ(queue.SlotAt(2)->frame->buf[0]->size, 2048u);
}

}  // namespace
