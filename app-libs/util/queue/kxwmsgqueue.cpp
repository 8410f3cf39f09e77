/*
 * Message queues built as rings of equal-sized slots, with an optional lock each, and a table that
 * finds queues by index. A put copies the message into the slot at tail, moves tail on and then
 * signals up to two events; readers copy messages out from head onward and mark the removed ones
 * consumed. A message removed from the middle stays behind as a consumed hole, which readers skip
 * until head passes it. Between calls head rests on an unconsumed slot or equals tail, so a get
 * and the empty test need to look only at the indexes. After a failed init or a destroy the ring
 * is null, and puts and reads refuse the queue.
 */
#include "util/queue/kxwmsgqueue.h"

#include <cstdlib>
#include <cstring>

namespace {

// head and tail are written under the queue's lock but may be read without it (IsEmpty and
// IsFull with takeLock 0), so every access to them is atomic.
int32_t loadIndex(const int32_t* index) {
    return __atomic_load_n(index, __ATOMIC_ACQUIRE);
}
void storeIndex(int32_t* index, int32_t value) {
    __atomic_store_n(index, value, __ATOMIC_RELEASE);
}

void lockQueue(KXWMsgQueue* queue) {
    if (queue->locked) {
        KXWMutexLock(&queue->lock);
    }
}
void unlockQueue(KXWMsgQueue* queue) {
    if (queue->locked) {
        KXWMutexUnlock(&queue->lock);
    }
}

// Holds the queue's lock (when the queue has one and the caller asks) for a scope.
class QueueGuard {
public:
    // A null queue_ means that nothing was locked, so the destructor releases exactly what the
    // constructor took, on early returns too.
    explicit QueueGuard(KXWMsgQueue* queue, bool take = true)
        : queue_(take && queue->locked ? queue : nullptr) {
        if (queue_ != nullptr) {
            lockQueue(queue_);
        }
    }
    ~QueueGuard() {
        if (queue_ != nullptr) {
            unlockQueue(queue_);
        }
    }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;

private:
    KXWMsgQueue* queue_;
};

KXWMsg* slotAt(const KXWMsgQueue* queue, int32_t offset) {
    return reinterpret_cast<KXWMsg*>(queue->ring + offset);
}

int32_t advance(const KXWMsgQueue* queue, int32_t offset) {
    // The ring holds a whole number of slots, so the offset after the last slot wraps to exactly
    // 0: with 4 slots, slot 3 is followed by slot 0.
    return (offset + queue->slotSize) % queue->ringBytes;
}

bool isFullUnlocked(const KXWMsgQueue* queue) {
    // One slot stays unused, because head equal to tail already means empty. With capacity 3 the
    // ring has 4 slots: head at slot 0 and tail at slot 3 is full with three messages.
    return advance(queue, loadIndex(&queue->tail)) == loadIndex(&queue->head);
}

// Moves head past consumed slots, stopping at tail.
void skipConsumedHead(KXWMsgQueue* queue) {
    // Restores the rule that head is unconsumed or equals tail. If the slots from head are
    // consumed, consumed, unconsumed, head moves by two; if all are consumed it ends at tail and
    // the queue is empty.
    int32_t head = loadIndex(&queue->head);
    const int32_t tail = loadIndex(&queue->tail);
    while (head != tail && slotAt(queue, head)->iConsumed != 0) {
        head = advance(queue, head);
    }
    storeIndex(&queue->head, head);
}

// The next unconsumed slot from `offset` (inclusive), or tail.
int32_t nextUnconsumed(const KXWMsgQueue* queue, int32_t offset) {
    const int32_t tail = loadIndex(&queue->tail);
    while (offset != tail && slotAt(queue, offset)->iConsumed != 0) {
        offset = advance(queue, offset);
    }
    return offset;
}

void copyOut(const KXWMsg* slot, KXWMsg* dest) {
    // A null dest lets a caller remove or test for a message without receiving it. Otherwise dest
    // needs room for the header and the message's payload; bytes beyond iDataLen are left as they
    // were.
    if (dest != nullptr) {
        // The length was checked against the maximum payload when the message was put.
        std::memcpy(dest, slot, KXW_MSG_HEADER_SIZE + static_cast<size_t>(slot->iDataLen));
    }
}

void signalEvents(KXWEvent* event1, KXWEvent* event2) {
    if (event1 != nullptr) {
        KXWEventSignalLocked(event1);
    }
    if (event2 != nullptr) {
        KXWEventSignalLocked(event2);
    }
}

// Shared by both puts: mayDrop false makes a full overwriting queue refuse the message as a plain
// queue does. The order of the tests matters to callers, since a full queue reports -2 even for a
// message whose length is invalid.
int putMessage(const KXWMsg* msg, bool mayDrop, KXWMsgQueue* queue) {
    if (msg == nullptr || queue == nullptr || queue->ring == nullptr) {
        return -1;
    }
    KXWEvent* event1 = nullptr;
    KXWEvent* event2 = nullptr;
    int result = 0;
    {
        QueueGuard guard(queue);
        // The events are copied under the lock because they may be replaced or detached by another
        // thread, and they are signalled only after it is released.
        event1 = queue->events[0];
        event2 = queue->events[1];
        if ((!queue->overwrite || !mayDrop) && isFullUnlocked(queue)) {
            // This path goes on to the signal below, so a put refused for lack of room still wakes
            // whoever waits on the events.
            result = -2;
        } else if (msg->iDataLen < 0 || msg->iDataLen > queue->maxPayload) {
            // Refused before anything is written and without waking a reader.
            return -1;
        } else {
            const int32_t tail = loadIndex(&queue->tail);
            KXWMsg* slot = slotAt(queue, tail);
            std::memcpy(slot, msg, KXW_MSG_HEADER_SIZE + static_cast<size_t>(msg->iDataLen));
            // Clears whatever the caller's header or the slot's previous use left here; a nonzero
            // value would make readers skip the new message.
            slot->iConsumed = 0;
            const int32_t next = advance(queue, tail);
            // Tail moves only after the slot is complete. The release store pairs with the acquire
            // load in a reader, so a reader without the lock that sees the new tail also sees the
            // message's bytes.
            storeIndex(&queue->tail, next);
            // The message went into the spare slot, so a spare has to be made again. With 4 slots,
            // head at 0 and tail at 3, the new message fills slot 3, tail wraps to 0 and meets
            // head, and head moves to 1: slots 1, 2 and 3 remain. Slot 1 may be a hole, hence the
            // skip afterwards.
            if (next == loadIndex(&queue->head)) {
                // Only with overwrite: the oldest message is dropped, without the callback.
                storeIndex(&queue->head, advance(queue, next));
                skipConsumedHead(queue);
            }
        }
    }
    // Signalled after the queue's lock is released, so a woken reader never waits for it.
    signalEvents(event1, event2);
    return result;
}

}  // namespace

int KXWMsgQueueInit(int locked, int overwrite, int capacity, int maxPayload, KXWMsgQueue* queue) {
    if (queue == nullptr) {
        return -1;
    }
    // Clears the event pointers and the drop callback as well, so both have to be set after this
    // call. It comes before the argument checks so that a refused queue is left with a null ring.
    std::memset(queue, 0, sizeof(*queue));
    // Overwrite needs the lock because such a put moves head, which the reader moves too. Without
    // overwrite a put writes only tail and a get writes only head.
    if (capacity < 0 || maxPayload < 0 || (overwrite && !locked)) {
        return -1;
    }
    // The payload is rounded up to a multiple of 8: 10 bytes take 16, and 0 take none, which
    // leaves a header-only slot. The arithmetic is in 64 bits so that the range test below sees
    // the true size.
    const int64_t slotSize = ((static_cast<int64_t>(maxPayload) + 7) / 8) * 8 + KXW_MSG_HEADER_SIZE;
    const int64_t ringBytes = slotSize * (static_cast<int64_t>(capacity) + 1);
    // Offsets are int32: a ring that does not fit would wrap them.
    if (ringBytes > INT32_MAX - 8) {
        return -1;
    }
    queue->locked = locked ? 1 : 0;
    queue->overwrite = overwrite ? 1 : 0;
    queue->capacity = capacity;
    queue->maxPayload = maxPayload;
    queue->slotSize = static_cast<int32_t>(slotSize);
    queue->ringBytes = static_cast<int32_t>(ringBytes);
    if (queue->locked) {
        KXWMutexCreate(&queue->lock);
    }
    // The 8 extra bytes leave room to move the start of the ring up to an 8-byte boundary.
    queue->storage = std::calloc(1, static_cast<size_t>(ringBytes) + 8);
    if (queue->storage == nullptr) {
        if (queue->locked) {
            KXWMutexDestroy(&queue->lock);
        }
        std::memset(queue, 0, sizeof(*queue));
        return -1;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(queue->storage);
    // Rounds up by at most 7 bytes: an address ending in hex 4 becomes one ending in 8. The
    // unrounded pointer stays in storage, as that is the one to free.
    queue->ring = reinterpret_cast<unsigned char*>((address + 7) & ~static_cast<uintptr_t>(7));
    return 0;
}

int KXWMsgQueueDestroy(KXWMsgQueue* queue) {
    if (queue == nullptr) {
        return -1;
    }
    // Hands the remaining messages to the drop callback while the ring and the lock still exist.
    // Clear releases the lock before it is destroyed below, so no other thread may still be using
    // the queue.
    KXWMsgQueueClear(queue);
    if (queue->storage != nullptr) {
        if (queue->locked) {
            KXWMutexDestroy(&queue->lock);
        }
        std::free(queue->storage);
    }
    // The event pointers survive the reset, so they can still be detached from a destroyed queue.
    // Everything else becomes zero, and a second destroy finds no storage to free.
    KXWEvent* events[2] = {queue->events[0], queue->events[1]};
    std::memset(queue, 0, sizeof(*queue));
    queue->events[0] = events[0];
    queue->events[1] = events[1];
    return 0;
}

int KXWMsgQueueClear(KXWMsgQueue* queue) {
    if (queue == nullptr) {
        return -1;
    }
    if (queue->ring == nullptr) {
        return 0;
    }
    QueueGuard guard(queue);
    // The callback runs with the queue's lock held and gets the slot in the ring itself, not a
    // copy. Consumed slots are passed over, since a reader or an earlier discard has already dealt
    // with them.
    if (queue->dropCallback != nullptr) {
        const int32_t tail = loadIndex(&queue->tail);
        for (int32_t at = loadIndex(&queue->head); at != tail; at = advance(queue, at)) {
            KXWMsg* slot = slotAt(queue, at);
            if (slot->iConsumed == 0) {
                queue->dropCallback(slot);
            }
        }
    }
    storeIndex(&queue->head, 0);
    storeIndex(&queue->tail, 0);
    return 0;
}

int KXWMsgQueueSetDropCallback(KXWMsgDropCallback callback, KXWMsgQueue* queue) {
    if (queue == nullptr) {
        return -1;
    }
    // The lock exists only while the ring does, so on a queue without a ring the field is set
    // without locking.
    QueueGuard guard(queue, queue->ring != nullptr);
    queue->dropCallback = callback;
    return 0;
}

int KXWMsgQueueSetEvents(KXWEvent* event1, KXWEvent* event2, KXWMsgQueue* queue) {
    if (queue == nullptr) {
        return -1;
    }
    // Producers read the events under the lock, so they may be attached while puts go on.
    QueueGuard guard(queue, queue->ring != nullptr);
    queue->events[0] = event1;
    queue->events[1] = event2;
    return 0;
}

int KXWMsgQueueDetachEvent(KXWEvent* event, KXWMsgQueue* queue) {
    if (queue == nullptr || event == nullptr) {
        return -1;
    }
    QueueGuard guard(queue, queue->ring != nullptr);
    int result = -3;
    // Both entries are checked, so an event attached twice is removed from both; -3 means it was
    // in neither.
    for (KXWEvent*& attached : queue->events) {
        if (attached == event) {
            attached = nullptr;
            result = 0;
        }
    }
    return result;
}

int KXWMsgQueuePut(const KXWMsg* msg, KXWMsgQueue* queue) {
    return putMessage(msg, true, queue);
}

int KXWMsgQueuePutNoDrop(const KXWMsg* msg, KXWMsgQueue* queue) {
    return putMessage(msg, false, queue);
}

int KXWMsgQueuePost(int32_t id, int32_t arg, int32_t param, int32_t type, int64_t value,
                    KXWMsgQueue* queue) {
    // The zeroed message has iDataLen 0, so only the header is stored and this works even for a
    // queue with a maximum payload of 0.
    KXWMsg msg{};
    msg.iID = id;
    msg.iArg = arg;
    msg.iParam0 = param;
    msg.iParam1 = type;
    msg.llParam = value;
    return KXWMsgQueuePut(&msg, queue);
}

int KXWMsgQueueGet(KXWMsg* dest, int remove, KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr) {
        return -1;
    }
    QueueGuard guard(queue);
    const int32_t head = loadIndex(&queue->head);
    if (head == loadIndex(&queue->tail)) {
        return -3;
    }
    // No test for a consumed slot is needed, because head never rests on one while messages
    // remain.
    KXWMsg* slot = slotAt(queue, head);
    // Copied before the slot is given up: once head has moved on, a put may reuse the slot.
    copyOut(slot, dest);
    if (remove) {
        slot->iConsumed = 1;
        skipConsumedHead(queue);
    }
    return 0;
}

int KXWMsgQueueTake(KXWMsg* dest, KXWMsgQueue* queue) {
    return KXWMsgQueueGet(dest, 1, queue);
}

int KXWMsgQueuePeekAt(KXWMsg* dest, int n, int remove, KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr || n < 0) {
        return -1;
    }
    QueueGuard guard(queue);
    const int32_t tail = loadIndex(&queue->tail);
    // Here n counts unconsumed messages, not slots. With message A, a hole and message B from head
    // onward, n = 0 gives A and n = 1 gives B.
    int32_t at = nextUnconsumed(queue, loadIndex(&queue->head));
    for (int skipped = 0; at != tail && skipped < n; ++skipped) {
        at = nextUnconsumed(queue, advance(queue, at));
    }
    if (at == tail) {
        return -3;
    }
    KXWMsg* slot = slotAt(queue, at);
    copyOut(slot, dest);
    if (remove) {
        slot->iConsumed = 1;
        // Only removing message 0 consumes the slot at head. For a larger n the slot becomes a
        // hole and head stays on an older message that is still waiting.
        if (n == 0) {
            skipConsumedHead(queue);
        }
    }
    return 0;
}

int KXWMsgQueueFind(const KXWMsg* key, int matchFlags, KXWMsg* dest, int remove, int takeLock,
                    KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr || key == nullptr) {
        return -1;
    }
    // With takeLock 0 the caller must already hold the queue's lock, as an iterator does.
    QueueGuard guard(queue, takeLock != 0);
    const int32_t head = loadIndex(&queue->head);
    const int32_t tail = loadIndex(&queue->tail);
    int32_t at = head;
    KXWMsg* match = nullptr;
    for (; at != tail; at = advance(queue, at)) {
        KXWMsg* slot = slotAt(queue, at);
        if (slot->iConsumed != 0) {
            continue;
        }
        // The chosen fields must all match, and with no flag set the oldest unconsumed message is
        // taken. The search runs from head, so among equal messages the oldest wins.
        if ((matchFlags & KXW_MSG_MATCH_ID) && slot->iID != key->iID) {
            continue;
        }
        if ((matchFlags & KXW_MSG_MATCH_ARG) && slot->iArg != key->iArg) {
            continue;
        }
        if ((matchFlags & KXW_MSG_MATCH_PARAM) && slot->iParam0 != key->iParam0) {
            continue;
        }
        match = slot;
        break;
    }
    if (match == nullptr) {
        return -3;
    }
    copyOut(match, dest);
    if (remove) {
        match->iConsumed = 1;
        // Example with ids 1, 2, 3 and a removal of 2: without overwrite 1 goes to the drop
        // callback and head moves to 3; with overwrite 1 stays at head and 2 becomes a hole. The
        // match itself is never given to the callback.
        if (!queue->overwrite) {
            // Without overwrite a removal discards everything older than the match. Holes left
            // by an earlier removal are already gone and are not handed to the callback again.
            for (int32_t older = head; older != at; older = advance(queue, older)) {
                KXWMsg* slot = slotAt(queue, older);
                if (slot->iConsumed == 0) {
                    slot->iConsumed = 1;
                    if (queue->dropCallback != nullptr) {
                        queue->dropCallback(slot);
                    }
                }
            }
        }
        // Moves only when the slot at head is now consumed: the match was at head, or
        // everything up to it was discarded.
        skipConsumedHead(queue);
    }
    return 0;
}

int KXWMsgQueueFindById(int32_t id, KXWMsg* dest, int remove, KXWMsgQueue* queue) {
    // The other key fields stay zero and are not compared, because only the id flag is passed.
    KXWMsg key{};
    key.iID = id;
    return KXWMsgQueueFind(&key, KXW_MSG_MATCH_ID, dest, remove, 1, queue);
}

int KXWMsgQueueFindByArg(int32_t arg, KXWMsg* dest, int remove, KXWMsgQueue* queue) {
    KXWMsg key{};
    key.iArg = arg;
    return KXWMsgQueueFind(&key, KXW_MSG_MATCH_ARG, dest, remove, 1, queue);
}

int KXWMsgQueueFindByParam(int32_t param, KXWMsg* dest, int remove, KXWMsgQueue* queue) {
    KXWMsg key{};
    key.iParam0 = param;
    return KXWMsgQueueFind(&key, KXW_MSG_MATCH_PARAM, dest, remove, 1, queue);
}

int KXWMsgQueueIsEmpty(int takeLock, KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr) {
        return 1;
    }
    QueueGuard guard(queue, takeLock != 0);
    // Consumed holes do not make an empty queue look filled, since head moves past them to tail.
    // Without the lock the answer may be outdated by the time the caller uses it.
    return loadIndex(&queue->head) == loadIndex(&queue->tail) ? 1 : 0;
}

int KXWMsgQueueIsFull(int takeLock, KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr) {
        return 1;  // a queue without ring takes nothing
    }
    QueueGuard guard(queue, takeLock != 0);
    return isFullUnlocked(queue) ? 1 : 0;
}

int KXWMsgQueueCount(KXWMsgQueue* queue) {
    if (queue == nullptr || queue->ring == nullptr) {
        return 0;
    }
    QueueGuard guard(queue);
    // The difference is negative once tail has wrapped, and adding the ring size corrects it: with
    // 4 slots, head at 3 and tail at 1, (1 - 3 + 4) % 4 gives 2. Holes between head and tail are
    // included in the count.
    const int32_t bytes = loadIndex(&queue->tail) - loadIndex(&queue->head);
    return ((bytes + queue->ringBytes) % queue->ringBytes) / queue->slotSize;
}

int KXWMsgQueueLock(KXWMsgQueue* queue) {
    // Meant for spanning several calls made with takeLock 0; a queue created without a lock gives
    // -1.
    if (queue == nullptr || !queue->locked) {
        return -1;
    }
    return KXWMutexLock(&queue->lock);
}

int KXWMsgQueueUnlock(KXWMsgQueue* queue) {
    if (queue == nullptr || !queue->locked) {
        return -1;
    }
    KXWMutexUnlock(&queue->lock);
    return 0;
}

int KXWMsgQueueIterBegin(KXWMsgQueue* queue, KXWMsgQueueIter* iter) {
    if (iter == nullptr) {
        return -1;
    }
    // Set first so that a failed begin leaves an iterator that is never valid and whose end
    // unlocks nothing.
    iter->queue = nullptr;
    iter->position = 0;
    if (queue == nullptr || !queue->locked || queue->ring == nullptr) {
        return -1;
    }
    // The lock stays held until KXWMsgQueueIterEnd, so each successful begin needs its end; puts
    // from other threads wait meanwhile.
    KXWMutexLock(&queue->lock);
    iter->queue = queue;
    iter->position = loadIndex(&queue->head);
    return 0;
}

int KXWMsgQueueIterValid(KXWMsgQueueIter* iter) {
    if (iter == nullptr || iter->queue == nullptr) {
        return 0;
    }
    return iter->position != loadIndex(&iter->queue->tail) ? 1 : 0;
}

int KXWMsgQueueIterGet(KXWMsg* dest, KXWMsgQueueIter* iter) {
    if (iter == nullptr || iter->queue == nullptr) {
        return -1;
    }
    if (iter->position == loadIndex(&iter->queue->tail)) {
        return -3;
    }
    copyOut(slotAt(iter->queue, iter->position), dest);
    return 0;
}

int KXWMsgQueueIterNext(KXWMsgQueueIter* iter) {
    if (iter == nullptr || iter->queue == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = iter->queue;
    if (iter->position != loadIndex(&queue->tail)) {
        // Steps off the current slot first and then over any holes, so the position lands on an
        // unconsumed message or on tail, where the iteration ends.
        iter->position = nextUnconsumed(queue, advance(queue, iter->position));
    }
    return 0;
}

int KXWMsgQueueIterRemove(KXWMsgQueueIter* iter) {
    if (iter == nullptr || iter->queue == nullptr) {
        return -1;
    }
    if (iter->position == loadIndex(&iter->queue->tail)) {
        return -3;
    }
    KXWMsg key{};
    key.iID = slotAt(iter->queue, iter->position)->iID;
    // Passes takeLock 0 because the iterator already holds the lock. On a queue without overwrite
    // the removal also discards the older messages, as in any find. The position is not moved;
    // KXWMsgQueueIterNext goes on from it.
    return KXWMsgQueueFind(&key, KXW_MSG_MATCH_ID, nullptr, 1, 0, iter->queue);
}

int KXWMsgQueueIterEnd(KXWMsgQueueIter* iter) {
    if (iter == nullptr || iter->queue == nullptr) {
        return 0;
    }
    if (!iter->queue->locked) {
        return -1;
    }
    KXWMutexUnlock(&iter->queue->lock);
    // Forgetting the queue makes a second end return 0 instead of unlocking again.
    iter->queue = nullptr;
    return 0;
}

KXWMsgQueue* KXWMsgQueueTableGet(int index, KXWMsgQueueTable* table) {
    // Ids come from callers' constants and messages: an id outside the table reads nothing.
    if (table == nullptr || index < 0 || index >= KXW_MSG_QUEUE_TABLE_SIZE) {
        return nullptr;
    }
    return table->queues[index];
}

int KXWMsgQueueTableSet(KXWMsgQueue* queue, int index, KXWMsgQueueTable* table) {
    // An occupied entry is refused rather than replaced, so a queue cannot silently take over
    // another's index.
    if (table == nullptr || index < 0 || index >= KXW_MSG_QUEUE_TABLE_SIZE ||
        table->queues[index] != nullptr) {
        return -1;
    }
    table->queues[index] = queue;
    return index;
}

int KXWMsgQueueTableAdd(KXWMsgQueue* queue, KXWMsgQueueTable* table) {
    if (table == nullptr) {
        return -1;
    }
    // Takes the lowest free index, which becomes the queue's id for the calls below. No lock
    // guards the table, so two threads must not add at the same time.
    for (int index = 0; index < KXW_MSG_QUEUE_TABLE_SIZE; ++index) {
        if (table->queues[index] == nullptr) {
            table->queues[index] = queue;
            return index;
        }
    }
    return -1;
}

int KXWMsgQueuePutToTable(const KXWMsg* msg, int index, KXWMsgQueueTable* table) {
    KXWMsgQueue* queue = KXWMsgQueueTableGet(index, table);
    // The -5 tells a missing table entry apart from the codes of the put itself, such as -2 for a
    // full queue.
    return queue == nullptr ? -5 : KXWMsgQueuePut(msg, queue);
}

int KXWMsgQueueGetFromTable(KXWMsg* dest, int remove, int index, KXWMsgQueueTable* table) {
    KXWMsgQueue* queue = KXWMsgQueueTableGet(index, table);
    return queue == nullptr ? -5 : KXWMsgQueueGet(dest, remove, queue);
}

int KXWMsgQueueTakeFromTable(KXWMsg* dest, int index, KXWMsgQueueTable* table) {
    KXWMsgQueue* queue = KXWMsgQueueTableGet(index, table);
    return queue == nullptr ? -5 : KXWMsgQueueTake(dest, queue);
}
