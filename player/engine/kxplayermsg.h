#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwmutex.h"

// Engine messages and the bounded queues that carry them between the player, the engine, its
// workers and the render component.

constexpr int32_t kKXPlayerMsgPayloadMax = 512;
// Every queue of the engine holds this many messages; a put into a full queue fails.
constexpr int32_t kKXPlayerMsgQueueCapacity = 32;

// One engine message: a 32-byte header followed by the payload. Posters build it on the stack,
// zero-filled (KXPlayerMsgInit), so unwritten payload bytes read as 0.
struct KXPlayerMsg {
    uint32_t id;        // message type; the high bits also route it (see kxplayerengine.h)
    uint32_t arg;       // sequence number, 0 when nobody matches a reply to it
    int32_t length;     // payload bytes that follow (0-512)
    uint32_t consumed;  // written by the queue: 0 when put, 1 once taken
    int32_t param;      // program id, sub-command, part flags; result code in a reply
    int32_t type;       // a 32-bit value
    int64_t value;      // a 64-bit value: a time, a program id or the address of an object
    uint8_t payload[kKXPlayerMsgPayloadMax];
};
static_assert(sizeof(KXPlayerMsg) == 544, "an engine message is a 544-byte record");
static_assert(offsetof(KXPlayerMsg, param) == 16 && offsetof(KXPlayerMsg, type) == 20 &&
                  offsetof(KXPlayerMsg, value) == 24 && offsetof(KXPlayerMsg, payload) == 32,
              "header layout shared with every reader");

// Zero-fills the record and sets the header words (length 0).
void KXPlayerMsgInit(KXPlayerMsg* msg, uint32_t id, uint32_t arg, int32_t param, int32_t type,
                     int64_t value);
// Wraps a byte buffer around the payload for writing (capacity 512, position 0).
void KXPlayerMsgBeginPayload(KXPlayerMsg* msg, KXWByteBuffer* buffer);
// Sets the payload length to the bytes written; -1 (length untouched) when the writes overran.
int KXPlayerMsgEndPayload(KXPlayerMsg* msg, const KXWByteBuffer* buffer);
// Wraps a byte buffer around the payload for reading: `length` bytes, or `readLength` when that
// is larger (a few readers read a fixed 512 bytes whatever the length says).
void KXPlayerMsgReadPayload(KXPlayerMsg* msg, KXWByteBuffer* buffer, int32_t readLength = 0);

// The media sequence generator: 0, 1, 2, ... wrapping to 0 after 0xFFFFFF; any thread may draw.
int32_t KXPlayerNextSequence();

// A bounded ring of engine messages. Every queue guards its ring with its own lock, whatever the
// `locked` flag says: the engine clears queues it only produces into and several threads post
// into the command queue, and an uncontended lock costs less than a message copy. Events are
// signalled after the lock is released.
class KXPlayerMsgQueue {
public:
    // Called once for every unconsumed message that Clear, Destroy or an out-of-order take
    // discards; owns nothing. It runs without the queue's lock and must not use the queue.
    using DropCallback = void (*)(const KXPlayerMsg* msg);

    KXPlayerMsgQueue();
    ~KXPlayerMsgQueue();
    KXPlayerMsgQueue(const KXPlayerMsgQueue&) = delete;
    KXPlayerMsgQueue& operator=(const KXPlayerMsgQueue&) = delete;

    // Allocates capacity + 1 slots of (payload rounded up to 8) + 32 bytes. 0, or -1 for negative
    // sizes, a payload above 512, the overwrite mode (engine queues never overwrite) or when the
    // queue is already made.
    int Init(int locked, int overwrite, int capacity, int maxPayload);
    // Copies header and payload in. 0; -2 when full (the message is lost); -1 when the payload
    // is longer than the maximum or the queue has no storage (no event then). The attached events
    // are signalled after a put and after a put refused because the queue is full.
    int Put(const KXPlayerMsg* msg);
    // A header-only message; results as Put.
    int Post(uint32_t id, uint32_t arg, int32_t param, int32_t type, int64_t value);
    // Takes the oldest unconsumed message: 0, -3 when empty, -1 without storage.
    int Take(KXPlayerMsg* destination);
    // Copies the oldest unconsumed message when a destination is given; with remove set it is
    // taken. 0, -3 when empty, -1 without storage.
    int Get(KXPlayerMsg* destination, int remove);
    // Skips n unconsumed messages and copies the next; with take set marks it taken. 0, or -3.
    int PeekAt(KXPlayerMsg* destination, int n, int take);
    // The first unconsumed message of that type; with remove it is taken and every older
    // unconsumed message is discarded through the drop callback. 0, or -3 when none matches.
    int FindById(uint32_t id, KXPlayerMsg* destination, int remove);
    int IsEmpty() const;
    // Unconsumed messages waiting.
    int Count() const;
    void SetEvents(KXWEvent* first, KXWEvent* second);
    void SetDropCallback(DropCallback callback);
    // Discards every unconsumed message through the drop callback and empties the ring.
    int Clear();
    // Clear, then frees the storage. The destructor does the same.
    int Destroy();

    int IsLocked() const { return m_locked; }
    int GetCapacity() const { return m_capacity; }
    int GetMaxPayload() const { return m_maxPayload; }
    int32_t GetSlotSize() const { return m_slotSize; }

private:
    uint8_t* Slot(int index) { return m_ring.data() + static_cast<size_t>(index) * m_slotSize; }
    const uint8_t* Slot(int index) const {
        return m_ring.data() + static_cast<size_t>(index) * m_slotSize;
    }
    int Next(int index) const { return index + 1 == m_slots ? 0 : index + 1; }
    bool IsTaken(int index) const;
    void MarkTaken(int index);
    void CopyOut(int index, KXPlayerMsg* destination) const;
    void AdvanceHead();
    void Signal(KXWEvent* first, KXWEvent* second) const;
    void CollectUnconsumed(std::vector<KXPlayerMsg>* dropped);

    mutable KXWMutex m_lock = nullptr;
    int m_locked = 0;
    int m_capacity = 0;
    int m_maxPayload = 0;
    int32_t m_slotSize = 0;
    int m_slots = 0;  // capacity + 1: one slot always stays free
    int m_head = 0;
    int m_tail = 0;
    std::vector<uint8_t> m_ring;
    KXWEvent* m_events[2] = {nullptr, nullptr};
    DropCallback m_drop = nullptr;
};
