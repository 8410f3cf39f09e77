#include "util/queue/kxwmsgqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "util/base/kxwclock.h"

namespace {

constexpr int kDeadlineMs = 10000;

// Waits until pred() holds or the deadline passes; the result is pred()'s last value.
template <typename Pred>
bool waitFor(Pred pred) {
    const uint64_t end = KXWGetTickCount() + kDeadlineMs;
    while (!pred()) {
        if (KXWGetTickCount() > end) {
            return pred();
        }
        KXWSleep(1);
    }
    return true;
}

int waitersOf(KXWEvent* event) {
    KXWMutexGuard guard(&event->cond.waitersLock);
    return event->cond.waiters;
}

// A thread blocked in KXWEventWait on one event; tells whether a signal woke it.
class EventWaiter {
public:
    explicit EventWaiter(KXWEvent* event) : event_(event) {
        thread_ = std::thread([this] {
            KXWEventLock(event_);
            KXWEventWait(event_);
            KXWEventUnlock(event_);
            woken_ = true;
        });
        waitFor([this] { return waitersOf(event_) == 1; });
    }
    ~EventWaiter() {
        if (!woken_) {
            KXWEventSignalLocked(event_);
        }
        thread_.join();
    }
    bool wokenBySignal() {
        return waitFor([this] { return woken_.load(); });
    }

private:
    KXWEvent* event_;
    std::atomic<bool> woken_{false};
    std::thread thread_;
};

// Runs a put on another thread while this one holds the event's lock: a put that signals the
// event blocks on the lock until it is released, one that does not signal returns at once.
int putWithoutSignal(const KXWMsg* msg, KXWMsgQueue* queue, KXWEvent* event, bool* signalled) {
    std::atomic<bool> done{false};
    int result = 0;
    KXWEventLock(event);
    std::thread putter([&] {
        result = KXWMsgQueuePut(msg, queue);
        done = true;
    });
    *signalled = !waitFor([&] { return done.load(); });
    KXWEventUnlock(event);
    putter.join();
    return result;
}

std::vector<int32_t> gDropped;
void recordDrop(KXWMsg* msg) {
    gDropped.push_back(msg->iID);
}

class MsgQueueTest : public testing::Test {
protected:
    void SetUp() override { gDropped.clear(); }
    void TearDown() override { KXWMsgQueueDestroy(&queue_); }

    int put(int32_t id) { return KXWMsgQueuePost(id, 0, 0, 0, 0, &queue_); }
    int32_t take() {
        KXWMsgRecord record{};
        return KXWMsgQueueTake(&record.msg, &queue_) == 0 ? record.msg.iID : -1;
    }
    std::vector<int32_t> takeAll() {
        std::vector<int32_t> ids;
        for (int32_t id = take(); id != -1; id = take()) {
            ids.push_back(id);
        }
        return ids;
    }

    KXWMsgQueue queue_{};
};

TEST_F(MsgQueueTest, InitSizesSlotsAndRingFromCapacityAndPayload) {
    // Slot = payload rounded up to 8 plus the 32-byte header; the ring keeps one spare slot.
    const struct {
        int capacity;
        int maxPayload;
        int slotSize;
        int ringBytes;
    } rows[] = {
        {3, 0, 32, 128},   {3, 1, 40, 160},       {3, 8, 40, 160},
        {3, 9, 48, 192},   {0, 0, 32, 32},        {256, 512, 544, 544 * 257},
        {64, 0, 32, 2080}, {32, 512, 544, 17952},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(KXWMsgQueueInit(1, 0, row.capacity, row.maxPayload, &queue_), 0);
        EXPECT_EQ(queue_.slotSize, row.slotSize) << row.capacity << "/" << row.maxPayload;
        EXPECT_EQ(queue_.ringBytes, row.ringBytes) << row.capacity << "/" << row.maxPayload;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(queue_.ring) % 8, 0u);
        EXPECT_EQ(queue_.capacity, row.capacity);
        EXPECT_EQ(KXWMsgQueueDestroy(&queue_), 0);
    }
}

TEST_F(MsgQueueTest, InitRefusesBadArguments) {
    // Negative sizes, overwrite without a lock and rings past 31 bits are refused with -1.
    const struct {
        int locked;
        int overwrite;
        int capacity;
        int maxPayload;
    } rows[] = {
        {1, 0, -1, 0}, {1, 0, 3, -1}, {0, 1, 3, 0}, {1, 0, 0x7FFFFFFF, 512}, {1, 0, 4, 0x7FFFFFF8},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KXWMsgQueueInit(row.locked, row.overwrite, row.capacity, row.maxPayload, &queue_),
                  -1)
            << row.locked << row.overwrite << " " << row.capacity << " " << row.maxPayload;
        EXPECT_EQ(queue_.ring, nullptr);
        EXPECT_EQ(queue_.lock, nullptr);
        EXPECT_EQ(queue_.locked, 0);
    }
    // Only a locked queue gets a lock.
    ASSERT_EQ(KXWMsgQueueInit(0, 0, 3, 0, &queue_), 0);
    EXPECT_EQ(queue_.lock, nullptr);
    EXPECT_EQ(KXWMsgQueueLock(&queue_), -1);
    EXPECT_EQ(KXWMsgQueueUnlock(&queue_), -1);
    KXWMsgQueueDestroy(&queue_);
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 3, 0, &queue_), 0);
    EXPECT_NE(queue_.lock, nullptr);
}

TEST_F(MsgQueueTest, UninitialisedQueueRefusesEveryOperation) {
    // No ring: puts, gets and finds give -1; the queue reads as empty and full.
    KXWMsg msg{};
    EXPECT_EQ(KXWMsgQueuePut(&msg, &queue_), -1);
    EXPECT_EQ(KXWMsgQueueGet(&msg, 1, &queue_), -1);
    EXPECT_EQ(KXWMsgQueuePeekAt(&msg, 0, 0, &queue_), -1);
    EXPECT_EQ(KXWMsgQueueFindById(1, &msg, 1, &queue_), -1);
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue_), 1);
    EXPECT_EQ(KXWMsgQueueIsFull(1, &queue_), 1);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 0);
    EXPECT_EQ(KXWMsgQueueDestroy(nullptr), -1);
}

TEST_F(MsgQueueTest, FullQueueFailsOrDropsOldestAndAlwaysSignals) {
    // Capacity 3: the 4th put gives -2 without overwrite, drops the oldest (no drop callback)
    // with it; either way both events are signalled. Capacity 0 refuses every put.
    const struct {
        int overwrite;
        int capacity;
        std::vector<int> results;  // of puts with ids 1, 2, ...
        std::vector<int32_t> left;
    } rows[] = {
        {0, 3, {0, 0, 0, -2}, {1, 2, 3}},
        {1, 3, {0, 0, 0, 0}, {2, 3, 4}},
        {0, 0, {-2, -2, -2}, {}},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(KXWMsgQueueInit(1, row.overwrite, row.capacity, 0, &queue_), 0);
        KXWMsgQueueSetDropCallback(recordDrop, &queue_);
        KXWEvent first{};
        KXWEvent second{};
        KXWEventCreate(&first);
        KXWEventCreate(&second);
        KXWMsgQueueSetEvents(&first, &second, &queue_);
        const int count = static_cast<int>(row.results.size());
        for (int i = 0; i < count - 1; ++i) {
            EXPECT_EQ(put(i + 1), row.results[i]) << "put " << i + 1;
        }
        {
            EventWaiter onFirst(&first);
            EventWaiter onSecond(&second);
            EXPECT_EQ(put(count), row.results.back());
            EXPECT_TRUE(onFirst.wokenBySignal()) << "overwrite " << row.overwrite;
            EXPECT_TRUE(onSecond.wokenBySignal()) << "overwrite " << row.overwrite;
        }
        EXPECT_EQ(KXWMsgQueueIsFull(1, &queue_), 1);
        EXPECT_EQ(KXWMsgQueueCount(&queue_), row.capacity);
        EXPECT_EQ(takeAll(), row.left);
        EXPECT_TRUE(gDropped.empty());
        KXWMsgQueueDestroy(&queue_);
        KXWEventDestroy(&first);
        KXWEventDestroy(&second);
    }
}

TEST_F(MsgQueueTest, PutNoDropRefusesAFullOverwritingQueue) {
    // The no-drop put keeps every earlier message of an overwriting queue and still signals.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 2, 0, &queue_), 0);
    KXWEvent event{};
    KXWEventCreate(&event);
    KXWMsgQueueSetEvents(&event, nullptr, &queue_);
    KXWMsg msg{};
    msg.iID = 1;
    EXPECT_EQ(KXWMsgQueuePutNoDrop(&msg, &queue_), 0);
    msg.iID = 2;
    EXPECT_EQ(KXWMsgQueuePutNoDrop(&msg, &queue_), 0);
    {
        EventWaiter waiter(&event);
        msg.iID = 3;
        EXPECT_EQ(KXWMsgQueuePutNoDrop(&msg, &queue_), -2);
        EXPECT_TRUE(waiter.wokenBySignal());
    }
    EXPECT_EQ(takeAll(), (std::vector<int32_t>{1, 2}));
    KXWMsgQueueDestroy(&queue_);
    KXWEventDestroy(&event);
}

TEST_F(MsgQueueTest, PayloadUpToTheMaximumIsCopiedBothWays) {
    // Exactly the maximum is stored and read back; one byte more or a negative length gives -1
    // with nothing written and no event signalled.
    constexpr int kMax = 100;
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, kMax, &queue_), 0);
    KXWEvent event{};
    KXWEventCreate(&event);
    KXWMsgQueueSetEvents(&event, nullptr, &queue_);

    KXWMsgRecord in{};
    in.msg.iID = 7;
    in.msg.iArg = 8;
    in.msg.iParam0 = 9;
    in.msg.iParam1 = 10;
    in.msg.llParam = 0x123456789ABCDEF0LL;
    in.msg.iConsumed = 5;  // the queue owns this field
    for (int i = 0; i < kMax + 1; ++i) {
        in.data[i] = static_cast<char>('a' + i % 26);
    }
    in.msg.iDataLen = kMax;
    {
        EventWaiter waiter(&event);
        ASSERT_EQ(KXWMsgQueuePut(&in.msg, &queue_), 0);
        EXPECT_TRUE(waiter.wokenBySignal());
    }
    bool signalled = false;

    const int32_t tailBefore = queue_.tail;
    for (int length : {kMax + 1, -1, 0x7FFFFFFF}) {
        in.msg.iDataLen = length;
        EXPECT_EQ(putWithoutSignal(&in.msg, &queue_, &event, &signalled), -1) << length;
        EXPECT_FALSE(signalled) << length;
        EXPECT_EQ(queue_.tail, tailBefore) << length;
    }
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 1);

    KXWMsgRecord out;
    std::memset(&out, 0x55, sizeof(out));
    ASSERT_EQ(KXWMsgQueueTake(&out.msg, &queue_), 0);
    EXPECT_EQ(out.msg.iID, 7);
    EXPECT_EQ(out.msg.iArg, 8);
    EXPECT_EQ(out.msg.iDataLen, kMax);
    EXPECT_EQ(out.msg.iConsumed, 0);
    EXPECT_EQ(out.msg.iParam0, 9);
    EXPECT_EQ(out.msg.iParam1, 10);
    EXPECT_EQ(out.msg.llParam, 0x123456789ABCDEF0LL);
    EXPECT_EQ(out.msg.lParam, out.msg.llParam);
    EXPECT_EQ(std::memcmp(out.data, in.data, kMax), 0);
    // Only header and payload are copied out: the rest of the reader's buffer is untouched.
    EXPECT_EQ(out.data[kMax], 0x55);
    EXPECT_EQ(KXWMsgQueueTake(&out.msg, &queue_), -3);
    KXWMsgQueueDestroy(&queue_);
    KXWEventDestroy(&event);
}

TEST_F(MsgQueueTest, OutOfOrderRemovalOnOverwritingQueueLeavesAHole) {
    // Overwrite: removing id 2 keeps 1 and 3; Count includes the hole until head passes it.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 3, 0, &queue_), 0);
    KXWMsgQueueSetDropCallback(recordDrop, &queue_);
    put(1);
    put(2);
    put(3);
    KXWMsg found{};
    ASSERT_EQ(KXWMsgQueueFindById(2, &found, 1, &queue_), 0);
    EXPECT_EQ(found.iID, 2);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 3);
    EXPECT_EQ(KXWMsgQueueFindById(2, nullptr, 0, &queue_), -3);
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 1);
    EXPECT_EQ(take(), 3);
    EXPECT_EQ(take(), -1);
    EXPECT_TRUE(gDropped.empty());
}

TEST_F(MsgQueueTest, OutOfOrderRemovalWithoutOverwriteDiscardsOlderMessages) {
    // No overwrite: removing id 3 discards 1 and 2 through the drop callback, in order.
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 3, 0, &queue_), 0);
    KXWMsgQueueSetDropCallback(recordDrop, &queue_);
    put(1);
    put(2);
    put(3);
    ASSERT_EQ(KXWMsgQueueFindById(3, nullptr, 1, &queue_), 0);
    EXPECT_EQ(gDropped, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue_), 1);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 0);
}

TEST_F(MsgQueueTest, OverwriteDropsTheOldestAndTheHolesBehindIt) {
    // A full overwriting queue with a hole after its oldest message drops both on the next put.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 3, 0, &queue_), 0);
    KXWMsgQueueSetDropCallback(recordDrop, &queue_);
    put(1);
    put(2);
    put(3);
    ASSERT_EQ(KXWMsgQueueFindById(2, nullptr, 1, &queue_), 0);
    EXPECT_EQ(put(4), 0);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 2);
    EXPECT_EQ(takeAll(), (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(gDropped.empty());
}

TEST_F(MsgQueueTest, PeekAtSkipsConsumedHoles) {
    // PeekAt counts only waiting messages; removing at n > 0 leaves head where it is.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 4, 0, &queue_), 0);
    put(1);
    put(2);
    put(3);
    ASSERT_EQ(KXWMsgQueueFindById(2, nullptr, 1, &queue_), 0);
    KXWMsg msg{};
    ASSERT_EQ(KXWMsgQueuePeekAt(&msg, 1, 0, &queue_), 0);
    EXPECT_EQ(msg.iID, 3);
    ASSERT_EQ(KXWMsgQueuePeekAt(&msg, 0, 0, &queue_), 0);
    EXPECT_EQ(msg.iID, 1);
    EXPECT_EQ(KXWMsgQueuePeekAt(&msg, 2, 0, &queue_), -3);
    EXPECT_EQ(KXWMsgQueuePeekAt(&msg, -1, 0, &queue_), -1);

    ASSERT_EQ(KXWMsgQueuePeekAt(&msg, 1, 1, &queue_), 0);  // removes 3, head stays on 1
    EXPECT_EQ(msg.iID, 3);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 3);
    ASSERT_EQ(KXWMsgQueuePeekAt(&msg, 0, 1, &queue_), 0);  // removes 1, head passes the holes
    EXPECT_EQ(msg.iID, 1);
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue_), 1);
    EXPECT_EQ(KXWMsgQueueCount(&queue_), 0);
}

TEST_F(MsgQueueTest, GetWithoutRemoveLeavesTheMessage) {
    // Get with remove 0 copies the oldest; a null destination only removes.
    ASSERT_EQ(KXWMsgQueueInit(0, 0, 2, 0, &queue_), 0);
    put(5);
    put(6);
    KXWMsg msg{};
    ASSERT_EQ(KXWMsgQueueGet(&msg, 0, &queue_), 0);
    EXPECT_EQ(msg.iID, 5);
    ASSERT_EQ(KXWMsgQueueGet(nullptr, 1, &queue_), 0);
    EXPECT_EQ(take(), 6);
    EXPECT_EQ(KXWMsgQueueGet(&msg, 0, &queue_), -3);
}

TEST_F(MsgQueueTest, FindMatchesTheSelectedFields) {
    // Flags select id, arg and param; combined flags need all of them; no flag takes the first.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 8, 0, &queue_), 0);
    KXWMsgQueuePost(1, 10, 100, 0, 0, &queue_);
    KXWMsgQueuePost(2, 20, 100, 0, 0, &queue_);
    KXWMsgQueuePost(3, 20, 300, 0, 0, &queue_);
    const struct {
        int flags;
        int32_t id;
        int32_t arg;
        int32_t param;
        int result;
        int32_t foundId;
    } rows[] = {
        {KXW_MSG_MATCH_ID, 3, 0, 0, 0, 3},
        {KXW_MSG_MATCH_ARG, 0, 20, 0, 0, 2},
        {KXW_MSG_MATCH_PARAM, 0, 0, 300, 0, 3},
        {KXW_MSG_MATCH_ARG | KXW_MSG_MATCH_PARAM, 0, 20, 300, 0, 3},
        {KXW_MSG_MATCH_ID | KXW_MSG_MATCH_ARG, 1, 20, 0, -3, 0},
        {0, 9, 9, 9, 0, 1},
        {KXW_MSG_MATCH_ID, 4, 0, 0, -3, 0},
    };
    for (const auto& row : rows) {
        KXWMsg key{};
        key.iID = row.id;
        key.iArg = row.arg;
        key.iParam0 = row.param;
        KXWMsg found{};
        EXPECT_EQ(KXWMsgQueueFind(&key, row.flags, &found, 0, 1, &queue_), row.result)
            << "flags " << row.flags;
        if (row.result == 0) {
            EXPECT_EQ(found.iID, row.foundId) << "flags " << row.flags;
        }
    }
    KXWMsg found{};
    ASSERT_EQ(KXWMsgQueueFindByArg(20, &found, 1, &queue_), 0);
    EXPECT_EQ(found.iID, 2);
    ASSERT_EQ(KXWMsgQueueFindByParam(100, &found, 1, &queue_), 0);
    EXPECT_EQ(found.iID, 1);
    EXPECT_EQ(takeAll(), (std::vector<int32_t>{3}));
}

TEST_F(MsgQueueTest, IteratorHoldsTheLockAndSkipsHoles) {
    // Begin takes the lock until End; Next skips holes; Remove takes out the current id.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 8, 0, &queue_), 0);
    for (int32_t id = 1; id <= 5; ++id) {
        put(id);
    }
    ASSERT_EQ(KXWMsgQueueFindById(2, nullptr, 1, &queue_), 0);

    KXWMsgQueueIter iter{};
    ASSERT_EQ(KXWMsgQueueIterBegin(&queue_, &iter), 0);
    EXPECT_EQ(KXWMutexTryLock(&queue_.lock), KXW_WAIT_TIMEOUT);
    std::vector<int32_t> seen;
    for (; KXWMsgQueueIterValid(&iter); KXWMsgQueueIterNext(&iter)) {
        KXWMsg msg{};
        ASSERT_EQ(KXWMsgQueueIterGet(&msg, &iter), 0);
        seen.push_back(msg.iID);
        if (msg.iID == 4) {
            EXPECT_EQ(KXWMsgQueueIterRemove(&iter), 0);
        }
    }
    KXWMsg msg{};
    EXPECT_EQ(KXWMsgQueueIterGet(&msg, &iter), -3);
    EXPECT_EQ(KXWMsgQueueIterEnd(&iter), 0);
    EXPECT_EQ(KXWMsgQueueIterEnd(&iter), 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4, 5}));
    ASSERT_EQ(KXWMutexTryLock(&queue_.lock), 0);
    KXWMutexUnlock(&queue_.lock);
    EXPECT_EQ(takeAll(), (std::vector<int32_t>{1, 3, 5}));

    KXWMsgQueue plain{};
    ASSERT_EQ(KXWMsgQueueInit(0, 0, 2, 0, &plain), 0);
    iter.queue = &queue_;
    EXPECT_EQ(KXWMsgQueueIterBegin(&plain, &iter), -1);
    EXPECT_EQ(iter.queue, nullptr);
    KXWMsgQueueDestroy(&plain);
}

TEST_F(MsgQueueTest, CountFollowsWrapAround) {
    // Head and tail wrap around the ring; Count and the order of messages stay right.
    ASSERT_EQ(KXWMsgQueueInit(0, 0, 3, 0, &queue_), 0);
    int32_t next = 1;
    int32_t expected = 1;
    for (int round = 0; round < 10; ++round) {
        put(next++);
        put(next++);
        EXPECT_EQ(KXWMsgQueueCount(&queue_), 2);
        EXPECT_EQ(take(), expected++);
        EXPECT_EQ(take(), expected++);
        EXPECT_EQ(KXWMsgQueueCount(&queue_), 0);
    }
}

TEST_F(MsgQueueTest, ClearAndDestroyHandWaitingMessagesToTheDropCallback) {
    // Clear and Destroy drop only waiting messages (not holes); Destroy keeps the events.
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 4, 0, &queue_), 0);
    KXWMsgQueueSetDropCallback(recordDrop, &queue_);
    put(1);
    put(2);
    put(3);
    KXWMsgQueueFindById(2, nullptr, 1, &queue_);
    EXPECT_EQ(KXWMsgQueueClear(&queue_), 0);
    EXPECT_EQ(gDropped, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &queue_), 1);

    gDropped.clear();
    put(4);
    KXWEvent event{};
    KXWEventCreate(&event);
    KXWMsgQueueSetEvents(&event, nullptr, &queue_);
    EXPECT_EQ(KXWMsgQueueDestroy(&queue_), 0);
    EXPECT_EQ(gDropped, (std::vector<int32_t>{4}));
    EXPECT_EQ(queue_.ring, nullptr);
    EXPECT_EQ(queue_.capacity, 0);
    EXPECT_EQ(queue_.dropCallback, nullptr);
    EXPECT_EQ(queue_.events[0], &event);
    EXPECT_EQ(KXWMsgQueueDetachEvent(&event, &queue_), 0);
    EXPECT_EQ(queue_.events[0], nullptr);
    EXPECT_EQ(KXWMsgQueueDetachEvent(&event, &queue_), -3);
    KXWEventDestroy(&event);
}

TEST_F(MsgQueueTest, TableAddressesQueuesById) {
    // Missing entries give -5; Set refuses a taken entry; Add fills the first free entry.
    KXWMsgQueueTable table{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 2, 0, &queue_), 0);
    KXWMsgRecord record{};
    const struct { int index; } missing[] = {{0}, {63}, {-1}, {64}, {1000}};
    for (const auto& row : missing) {
        EXPECT_EQ(KXWMsgQueueTakeFromTable(&record.msg, row.index, &table), -5) << row.index;
        EXPECT_EQ(KXWMsgQueueGetFromTable(&record.msg, 0, row.index, &table), -5) << row.index;
        EXPECT_EQ(KXWMsgQueuePutToTable(&record.msg, row.index, &table), -5) << row.index;
        EXPECT_EQ(KXWMsgQueueTableGet(row.index, &table), nullptr) << row.index;
    }
    EXPECT_EQ(KXWMsgQueueTableSet(&queue_, 7, &table), 7);
    EXPECT_EQ(KXWMsgQueueTableSet(&queue_, 7, &table), -1);
    EXPECT_EQ(KXWMsgQueueTableSet(&queue_, 64, &table), -1);
    EXPECT_EQ(KXWMsgQueueTableGet(7, &table), &queue_);

    record.msg.iID = 42;
    EXPECT_EQ(KXWMsgQueuePutToTable(&record.msg, 7, &table), 0);
    record.msg.iID = 0;
    EXPECT_EQ(KXWMsgQueueGetFromTable(&record.msg, 0, 7, &table), 0);
    EXPECT_EQ(record.msg.iID, 42);
    record.msg.iID = 0;
    EXPECT_EQ(KXWMsgQueueTakeFromTable(&record.msg, 7, &table), 0);
    EXPECT_EQ(record.msg.iID, 42);
    EXPECT_EQ(KXWMsgQueueTakeFromTable(&record.msg, 7, &table), -3);

    KXWMsgQueue other{};
    for (int expected = 0; expected < KXW_MSG_QUEUE_TABLE_SIZE; ++expected) {
        if (expected == 7) {
            continue;
        }
        EXPECT_EQ(KXWMsgQueueTableAdd(&other, &table), expected);
    }
    EXPECT_EQ(KXWMsgQueueTableAdd(&other, &table), -1);
}

}  // namespace
