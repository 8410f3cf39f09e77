/*
 * Implements the engine's message record helpers and the bounded ring that carries messages
 * between threads. Put copies a message into the tail slot under the queue's lock and signals the
 * attached events after releasing it. Readers copy a message out and then mark its slot taken, and
 * the head moves on only over taken slots, so messages can be removed out of order without
 * shifting others. Discarded messages are copied aside under the lock and given to the drop
 * callback once it is released. Init must succeed before a queue carries messages; Destroy empties
 * it and frees the ring.
 */
#include "player/engine/kxplayermsg.h"

#include <cstring>

#include "util/base/kxwidgenerator.h"

namespace {

// Equals the payload's offset in KXPlayerMsg, so a copy of this many bytes takes the header words
// and stops just before the payload.
constexpr int32_t kHeaderSize = 32;

// The consumed flag sits at byte 12 of the stored header.
constexpr size_t kConsumedOffset = offsetof(KXPlayerMsg, consumed);

struct SequenceGenerator {
    SequenceGenerator() { KXWIdGeneratorCreate(&generator, 0); }
    ~SequenceGenerator() { KXWIdGeneratorDestroy(&generator); }
    KXWIdGenerator generator{};
};

}  // namespace

void KXPlayerMsgInit(KXPlayerMsg* msg, uint32_t id, uint32_t arg, int32_t param, int32_t type,
                     int64_t value) {
    std::memset(msg, 0, sizeof(*msg));
    msg->id = id;
    msg->arg = arg;
    msg->param = param;
    msg->type = type;
    msg->value = value;
}

void KXPlayerMsgBeginPayload(KXPlayerMsg* msg, KXWByteBuffer* buffer) {
    KXWByteBufferInit(msg->payload, 0, 0, kKXPlayerMsgPayloadMax, buffer);
}

int KXPlayerMsgEndPayload(KXPlayerMsg* msg, const KXWByteBuffer* buffer) {
    // On an overrun the length stays as it was, 0 after KXPlayerMsgInit, so a poster that ignores
    // the result would send the message without its payload.
    if (KXWByteBufferOverrun(buffer)) {
        return -1;
    }
    msg->length = KXWByteBufferGetPos(buffer);
    return 0;
}

// The larger of the two lengths wins, then it is clamped to 0-512: length 40 with readLength 512
// reads 512 bytes, and length 600 is cut to 512. Bytes past the message's own length read as 0 in
// a message that came out of a queue, because CopyOut clears them.
void KXPlayerMsgReadPayload(KXPlayerMsg* msg, KXWByteBuffer* buffer, int32_t readLength) {
    int32_t length = msg->length;
    if (readLength > length) {
        length = readLength;
    }
    if (length < 0) {
        length = 0;
    }
    if (length > kKXPlayerMsgPayloadMax) {
        length = kKXPlayerMsgPayloadMax;
    }
    KXWByteBufferInit(msg->payload, 0, length, length, buffer);
}

int32_t KXPlayerNextSequence() {
    // Made on first use, so posters running during static initialisation find it ready.
    static SequenceGenerator sequence;
    return KXWIdGeneratorNext(&sequence.generator);
}

KXPlayerMsgQueue::KXPlayerMsgQueue() = default;

KXPlayerMsgQueue::~KXPlayerMsgQueue() {
    Destroy();
}

int KXPlayerMsgQueue::Init(int locked, int overwrite, int capacity, int maxPayload) {
    // A lock that already exists marks a queue that is already made; a second Init would otherwise
    // wipe its waiting messages.
    if (capacity < 0 || maxPayload < 0 || maxPayload > kKXPlayerMsgPayloadMax || overwrite != 0 ||
        m_lock != nullptr) {
        return -1;
    }
    if (KXWMutexCreate(&m_lock) == nullptr) {
        return -1;
    }
    m_locked = locked != 0 ? 1 : 0;
    m_capacity = capacity;
    m_maxPayload = maxPayload;
    // A maximum payload of 10 rounds up to 16 and gives 48-byte slots; 512 gives 544.
    m_slotSize = ((maxPayload + 7) & ~7) + kHeaderSize;
    // The spare slot tells full from empty: head equal to tail means empty, and a tail one step
    // behind the head means full. With capacity 0 the single slot is its own successor, so each
    // put is refused with -2.
    m_slots = capacity + 1;
    m_head = 0;
    m_tail = 0;
    m_ring.assign(static_cast<size_t>(m_slots) * static_cast<size_t>(m_slotSize), 0);
    return 0;
}

// Needs the lock held by the caller, as do the other private helpers that touch the ring. The flag
// is read with memcpy because the ring is plain bytes, not KXPlayerMsg objects.
bool KXPlayerMsgQueue::IsTaken(int index) const {
    uint32_t consumed = 0;
    std::memcpy(&consumed, Slot(index) + kConsumedOffset, sizeof(consumed));
    return consumed != 0;
}

void KXPlayerMsgQueue::MarkTaken(int index) {
    const uint32_t consumed = 1;
    std::memcpy(Slot(index) + kConsumedOffset, &consumed, sizeof(consumed));
}

void KXPlayerMsgQueue::CopyOut(int index, KXPlayerMsg* destination) const {
    const uint8_t* slot = Slot(index);
    std::memcpy(destination, slot, kHeaderSize);
    // Put has already limited the stored length to m_maxPayload, which is at most 512, so this
    // copy stays inside both the slot and the destination.
    int32_t length = destination->length;
    if (length > 0) {
        std::memcpy(destination->payload, slot + kHeaderSize, static_cast<size_t>(length));
    } else {
        length = 0;
    }
    // Posters build messages zero-filled and a text's zero may stand just past the counted
    // bytes; a reused destination must not show the previous message's bytes there.
    if (length < kKXPlayerMsgPayloadMax) {
        std::memset(destination->payload + length, 0,
                    static_cast<size_t>(kKXPlayerMsgPayloadMax - length));
    }
}

// Stops at the first slot still waiting. If slot 3 is taken while slot 2 waits, the head stays at
// 2; once 2 is taken it jumps to 4. Until then slot 3 still uses up room, so a put can be refused
// while Count is below the capacity.
void KXPlayerMsgQueue::AdvanceHead() {
    while (m_head != m_tail && IsTaken(m_head)) {
        m_head = Next(m_head);
    }
}

void KXPlayerMsgQueue::Signal(KXWEvent* first, KXWEvent* second) const {
    if (first != nullptr) {
        KXWEventSignalLocked(first);
    }
    if (second != nullptr) {
        KXWEventSignalLocked(second);
    }
}

int KXPlayerMsgQueue::Put(const KXPlayerMsg* msg) {
    if (msg == nullptr || msg->length < 0 || msg->length > m_maxPayload) {
        return -1;
    }
    KXWEvent* first = nullptr;
    KXWEvent* second = nullptr;
    int result = 0;
    {
        KXWMutexGuard guard(&m_lock);
        // The ring has no bytes before Init and after Destroy, which is how the calls on this
        // queue recognise missing storage.
        if (m_ring.empty()) {
            return -1;
        }
        first = m_events[0];
        second = m_events[1];
        if (Next(m_tail) == m_head) {
            result = -2;
        } else {
            uint8_t* slot = Slot(m_tail);
            std::memcpy(slot, msg, kHeaderSize);
            const uint32_t consumed = 0;
            // Overrides whatever the poster left in this word; a nonzero value would make readers
            // skip the message as already taken.
            std::memcpy(slot + kConsumedOffset, &consumed, sizeof(consumed));
            if (msg->length > 0) {
                std::memcpy(slot + kHeaderSize, msg->payload, static_cast<size_t>(msg->length));
            }
            m_tail = Next(m_tail);
        }
    }
    // The consumer re-checks its queues under its event lock before it waits, so a signal after
    // the data is in place is never lost; a refused put signals too, to hurry a slow consumer.
    Signal(first, second);
    return result;
}

int KXPlayerMsgQueue::Post(uint32_t id, uint32_t arg, int32_t param, int32_t type, int64_t value) {
    KXPlayerMsg msg;
    // Clearing the header alone is enough: length stays 0, so Put never reads the uninitialised
    // payload.
    std::memset(&msg, 0, kHeaderSize);
    msg.id = id;
    msg.arg = arg;
    msg.param = param;
    msg.type = type;
    msg.value = value;
    return Put(&msg);
}

int KXPlayerMsgQueue::Take(KXPlayerMsg* destination) {
    return Get(destination, 1);
}

int KXPlayerMsgQueue::Get(KXPlayerMsg* destination, int remove) {
    KXWMutexGuard guard(&m_lock);
    if (m_ring.empty()) {
        return -1;
    }
    AdvanceHead();
    if (m_head == m_tail) {
        return -3;
    }
    if (destination != nullptr) {
        // Copied before the slot is marked, so the receiver sees consumed as 0.
        CopyOut(m_head, destination);
    }
    if (remove) {
        MarkTaken(m_head);
        AdvanceHead();
    }
    return 0;
}

// Taking from the middle leaves older messages waiting, unlike FindById. With A, B and C queued, n
// = 1 and take set, B is taken, A and C remain, and the head stays on A.
int KXPlayerMsgQueue::PeekAt(KXPlayerMsg* destination, int n, int take) {
    KXWMutexGuard guard(&m_lock);
    if (m_ring.empty()) {
        return -1;
    }
    int skip = n < 0 ? 0 : n;
    for (int index = m_head; index != m_tail; index = Next(index)) {
        if (IsTaken(index)) {
            continue;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        if (destination != nullptr) {
            CopyOut(index, destination);
        }
        if (take) {
            MarkTaken(index);
            AdvanceHead();
        }
        return 0;
    }
    return -3;
}

int KXPlayerMsgQueue::FindById(uint32_t id, KXPlayerMsg* destination, int remove) {
    std::vector<KXPlayerMsg> dropped;
    DropCallback drop = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        if (m_ring.empty()) {
            return -1;
        }
        int found = -1;
        for (int index = m_head; index != m_tail; index = Next(index)) {
            // Only the header is copied for the comparison, so the payload of this local is never
            // set and must not be read.
            KXPlayerMsg header;
            std::memcpy(&header, Slot(index), kHeaderSize);
            if (header.consumed == 0 && header.id == id) {
                found = index;
                break;
            }
        }
        if (found < 0) {
            return -3;
        }
        if (destination != nullptr) {
            CopyOut(found, destination);
        }
        if (!remove) {
            return 0;
        }
        drop = m_drop;
        // Without overwrite an out-of-order take discards everything queued before it, so a
        // stop cancels the commands it overtakes.
        for (int index = m_head; index != found; index = Next(index)) {
            if (!IsTaken(index)) {
                if (drop != nullptr) {
                    dropped.emplace_back();
                    CopyOut(index, &dropped.back());
                }
                MarkTaken(index);
            }
        }
        MarkTaken(found);
        AdvanceHead();
    }
    // The callback runs outside the lock, on copies, since the slots may be refilled by then.
    // Without a callback nothing was collected, so a null drop is never called.
    for (const KXPlayerMsg& msg : dropped) {
        drop(&msg);
    }
    return 0;
}

int KXPlayerMsgQueue::IsEmpty() const {
    // Every take moves the head past taken slots, so the head slot is never a taken one.
    KXWMutexGuard guard(&m_lock);
    return m_head == m_tail ? 1 : 0;
}

// Counts by walking the ring, because taken slots can lie between waiting ones and the distance
// from head to tail would include them.
int KXPlayerMsgQueue::Count() const {
    KXWMutexGuard guard(&m_lock);
    int count = 0;
    for (int index = m_head; index != m_tail; index = Next(index)) {
        if (!IsTaken(index)) {
            ++count;
        }
    }
    return count;
}

void KXPlayerMsgQueue::SetEvents(KXWEvent* first, KXWEvent* second) {
    KXWMutexGuard guard(&m_lock);
    m_events[0] = first;
    m_events[1] = second;
}

void KXPlayerMsgQueue::SetDropCallback(DropCallback callback) {
    KXWMutexGuard guard(&m_lock);
    m_drop = callback;
}

// Resetting both indexes empties the ring without touching its bytes; Put rewrites the header and
// flag of a slot before readers can reach it.
void KXPlayerMsgQueue::CollectUnconsumed(std::vector<KXPlayerMsg>* dropped) {
    for (int index = m_head; index != m_tail; index = Next(index)) {
        if (!IsTaken(index)) {
            dropped->emplace_back();
            CopyOut(index, &dropped->back());
        }
    }
    m_head = 0;
    m_tail = 0;
}

int KXPlayerMsgQueue::Clear() {
    std::vector<KXPlayerMsg> dropped;
    DropCallback drop = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        if (m_ring.empty()) {
            return -1;
        }
        drop = m_drop;
        CollectUnconsumed(&dropped);
    }
    if (drop != nullptr) {
        for (const KXPlayerMsg& msg : dropped) {
            drop(&msg);
        }
    }
    return 0;
}

int KXPlayerMsgQueue::Destroy() {
    if (m_lock == nullptr) {
        return -1;
    }
    // Runs while the ring and lock still exist, so waiting messages reach the drop callback before
    // the storage goes.
    Clear();
    {
        KXWMutexGuard guard(&m_lock);
        // Swapping with an empty vector gives the memory back, which clear() need not do. The
        // guard's scope ends before the lock itself is destroyed.
        std::vector<uint8_t>().swap(m_ring);
        m_events[0] = nullptr;
        m_events[1] = nullptr;
    }
    KXWMutexDestroy(&m_lock);
    return 0;
}
