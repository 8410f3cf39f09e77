#pragma once

#include <cstddef>
#include <cstdint>

#include "util/base/kxwmutex.h"

// Bounded queues of fixed-size messages, copied in and out by value. Threads hand work and
// results to each other through them; a table of 64 queues lets code address a queue by id.
//
// Results: 0 success, -1 bad state or argument, -2 full, -3 empty or not found, -5 no queue at
// that table index. Every function but the iterator operations takes its queue (or table) last.
//
// A queue initialised with locked = 1 may be used from any number of threads: each operation
// holds the queue's lock for its duration and signals the attached events only after releasing
// it. An unlocked queue is for one thread, or for callers that serialise themselves.

// Header of every message: 32 bytes with no gap, the payload follows directly.
struct KXWMsg {
    int32_t iID;        // identifier matched by the find operations (request, task or record id)
    int32_t iArg;       // first argument
    int32_t iDataLen;   // payload bytes behind the header, 0 to the queue's maximum payload
    int32_t iConsumed;  // owned by the queue: 1 once removed out of order
    int32_t iParam0;    // second argument (owned flag of task messages, result codes)
    int32_t iParam1;    // third argument or a kind chosen by the producer
    union {
        int64_t llParam;  // a pointer or a 64-bit number
        int64_t lParam;   // the same field under the name some callers use
    };
};
static_assert(sizeof(KXWMsg) == 32, "the message header is 32 bytes");
static_assert(offsetof(KXWMsg, iParam0) == 16 && offsetof(KXWMsg, llParam) == 24,
              "callers address the header fields by offset");

constexpr int KXW_MSG_HEADER_SIZE = 32;
// The largest maximum payload of any queue of the system.
constexpr int KXW_MSG_MAX_PAYLOAD = 512;

// A message with room for the largest payload: how callers hold messages (544 bytes). A reader's
// buffer must hold 32 bytes plus the queue's maximum payload, which this always does for the
// queues of the system.
struct KXWMsgRecord {
    KXWMsg msg;
    char data[KXW_MSG_MAX_PAYLOAD];
};
static_assert(sizeof(KXWMsgRecord) == 544, "message records are 544 bytes");

// The payload that follows a header.
inline char* KXWMsgData(KXWMsg* msg) {
    return reinterpret_cast<char*>(msg) + KXW_MSG_HEADER_SIZE;
}
inline const char* KXWMsgData(const KXWMsg* msg) {
    return reinterpret_cast<const char*>(msg) + KXW_MSG_HEADER_SIZE;
}

// Called, with the queue's lock held, for each message that Clear, Destroy or an out-of-order
// removal discards.
typedef void (*KXWMsgDropCallback)(KXWMsg* msg);

struct KXWMsgQueue {
    int32_t head;         // byte offset of the oldest slot
    int32_t tail;         // byte offset of the next free slot
    int32_t locked;       // 1: every operation takes the lock
    int32_t overwrite;    // 1: a put into a full queue drops the oldest message
    int32_t capacity;     // most messages held
    int32_t maxPayload;   // largest payload length accepted
    int32_t slotSize;     // maxPayload rounded up to a multiple of 8, plus the header
    KXWMutex lock;        // created only when locked
    int32_t ringBytes;    // slotSize * (capacity + 1): one slot stays free, head == tail is empty
    void* storage;        // allocation of ringBytes + 8
    unsigned char* ring;  // storage rounded up to 8 bytes; slot k starts at k * slotSize
    KXWMsgDropCallback dropCallback;
    KXWEvent* events[2];  // signalled after every put; null when not attached
};

// Queues addressed by id (0 to 63); a null entry means no queue.
constexpr int KXW_MSG_QUEUE_TABLE_SIZE = 64;
struct KXWMsgQueueTable {
    KXWMsgQueue* queues[KXW_MSG_QUEUE_TABLE_SIZE];
};

// Walks a locked queue; holds the queue's lock from IterBegin to IterEnd.
struct KXWMsgQueueIter {
    KXWMsgQueue* queue;
    int32_t position;  // byte offset of the current slot
};

// Match flags of KXWMsgQueueFind; they may be combined, none matches any message.
constexpr int KXW_MSG_MATCH_ID = 1;
constexpr int KXW_MSG_MATCH_ARG = 2;
constexpr int KXW_MSG_MATCH_PARAM = 4;

// Zero-fills the queue, then sets it up: -1 when capacity or maxPayload is negative, when
// overwrite is asked without locked, when the ring would not fit in 31 bits, or when the ring
// cannot be allocated.
int KXWMsgQueueInit(int locked, int overwrite, int capacity, int maxPayload, KXWMsgQueue* queue);
// Clears (drop callback for each waiting message), closes the lock, frees the ring and zeroes
// every field but the attached events; -1 for a null queue.
int KXWMsgQueueDestroy(KXWMsgQueue* queue);
int KXWMsgQueueClear(KXWMsgQueue* queue);
int KXWMsgQueueSetDropCallback(KXWMsgDropCallback callback, KXWMsgQueue* queue);
// Either event may be null.
int KXWMsgQueueSetEvents(KXWEvent* event1, KXWEvent* event2, KXWMsgQueue* queue);
// Clears whichever of the two entries holds `event`, leaving the other; for an event's owner
// that goes away before the queue. 0, or -3 when the event is not attached.
int KXWMsgQueueDetachEvent(KXWEvent* event, KXWMsgQueue* queue);

// Copies the header and msg->iDataLen payload bytes in. -2 when full without overwrite (the
// events are signalled all the same); -1 for a payload outside 0..maxPayload (nothing stored,
// no event) or a queue without ring. With overwrite a full queue drops its oldest message
// without the drop callback.
int KXWMsgQueuePut(const KXWMsg* msg, KXWMsgQueue* queue);
// As Put, but a full queue refuses the message with -2 even when it overwrites: for producers
// whose earlier messages must never be pushed out, on queues that overwrite only so that an
// out-of-order removal leaves older messages in place.
int KXWMsgQueuePutNoDrop(const KXWMsg* msg, KXWMsgQueue* queue);
// Puts a header-only message.
int KXWMsgQueuePost(int32_t id, int32_t arg, int32_t param, int32_t type, int64_t value,
                    KXWMsgQueue* queue);
// Copies the oldest message (header and payload) into dest when given; removes it when asked.
int KXWMsgQueueGet(KXWMsg* dest, int remove, KXWMsgQueue* queue);
int KXWMsgQueueTake(KXWMsg* dest, KXWMsgQueue* queue);
// The (n+1)-th waiting message from the head; with remove it is marked consumed, and only for
// n = 0 does the head move past it.
int KXWMsgQueuePeekAt(KXWMsg* dest, int n, int remove, KXWMsgQueue* queue);
// The first waiting message whose selected fields equal the key's. With remove on a queue
// without overwrite, every older message is discarded through the drop callback too.
int KXWMsgQueueFind(const KXWMsg* key, int matchFlags, KXWMsg* dest, int remove, int takeLock,
                    KXWMsgQueue* queue);
int KXWMsgQueueFindById(int32_t id, KXWMsg* dest, int remove, KXWMsgQueue* queue);
int KXWMsgQueueFindByArg(int32_t arg, KXWMsg* dest, int remove, KXWMsgQueue* queue);
int KXWMsgQueueFindByParam(int32_t param, KXWMsg* dest, int remove, KXWMsgQueue* queue);
// 1 when empty / full. Without takeLock the indexes are read atomically but unlocked.
int KXWMsgQueueIsEmpty(int takeLock, KXWMsgQueue* queue);
int KXWMsgQueueIsFull(int takeLock, KXWMsgQueue* queue);
// Slots between head and tail, out-of-order holes included.
int KXWMsgQueueCount(KXWMsgQueue* queue);
// -1 for an unlocked queue.
int KXWMsgQueueLock(KXWMsgQueue* queue);
int KXWMsgQueueUnlock(KXWMsgQueue* queue);

// -1 (iterator cleared) for an unlocked queue; else takes the lock until IterEnd.
int KXWMsgQueueIterBegin(KXWMsgQueue* queue, KXWMsgQueueIter* iter);
int KXWMsgQueueIterValid(KXWMsgQueueIter* iter);
// -3 at the tail.
int KXWMsgQueueIterGet(KXWMsg* dest, KXWMsgQueueIter* iter);
int KXWMsgQueueIterNext(KXWMsgQueueIter* iter);
// Removes the first waiting message whose id equals the id of the message at the position.
int KXWMsgQueueIterRemove(KXWMsgQueueIter* iter);
// 0 when already ended; -1 for an unlocked queue.
int KXWMsgQueueIterEnd(KXWMsgQueueIter* iter);

// The queue at an index; null outside 0..63.
KXWMsgQueue* KXWMsgQueueTableGet(int index, KXWMsgQueueTable* table);
// -1 when the entry is taken (or the index is outside the table); else the index.
int KXWMsgQueueTableSet(KXWMsgQueue* queue, int index, KXWMsgQueueTable* table);
// The first free entry's index, -1 when all 64 are taken.
int KXWMsgQueueTableAdd(KXWMsgQueue* queue, KXWMsgQueueTable* table);
// The queue operations on a table entry: -5 when there is no queue at the index.
int KXWMsgQueuePutToTable(const KXWMsg* msg, int index, KXWMsgQueueTable* table);
int KXWMsgQueueGetFromTable(KXWMsg* dest, int remove, int index, KXWMsgQueueTable* table);
int KXWMsgQueueTakeFromTable(KXWMsg* dest, int index, KXWMsgQueueTable* table);
