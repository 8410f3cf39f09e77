/*
 * Passes frames from a producer to a consumer through a ring of slots. The producer fills the slot
 * at the write index and then advances that index; the consumer reads the slot at the read index
 * and advances that one, with release stores and acquire loads ordering the slot contents. In copy
 * mode the bytes lie in one data area and the slots hold offsets, while in external mode the slots
 * hold the caller's pointers. Records keep raw timestamps, which become continuous when a record
 * is copied out, using state shared by the whole queue. The queue must be initialised before
 * anything else.
 */
#include "util/container/mbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Masking replaces a modulo, which requires MBUFFER_SLOTS to be a power of two.
constexpr int32_t kSlotMask = MBUFFER_SLOTS - 1;
// The frame type fills the top three bits of the flags, 29 to 31, above the single-bit flags.
constexpr uint32_t kTypeShift = 29;
constexpr uint32_t kTypeMarker = 2;

// Negative indexes wrap as well: -1 gives the last slot, which the callers rely on when they step
// back from slot 0.
int32_t slotOf(int64_t index) {
    return static_cast<int32_t>(index & kSlotMask);
}

// The mask also corrects a write index that has wrapped: with the read index on the last slot and
// the write index at 1, the result is 2.
int32_t countOf(int32_t r, int32_t w) {
    return (w - r) & kSlotMask;
}

uint32_t typeOf(const MBUFFERFrameInfo* info) {
    return info->flags >> kTypeShift;
}

// Two's-complement arithmetic on timestamps: values come from peers, so no sum may overflow.
int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

void signal(KXWEvent* event) {
    if (event != nullptr) {
        KXWEventSignalLocked(event);
    }
}

int32_t reserveOf(const MBUFFER* q) {
    return std::max(q->reserve, 0);
}

// Length of the frame in the slot (copy mode: end - start; external: its length).
int32_t frameLength(const MBUFFER* q, int32_t slot) {
    if (q->external) {
        return q->extLen[slot];
    }
    return q->end[slot].load(std::memory_order_acquire) -
           q->start[slot].load(std::memory_order_acquire);
}

// Gives the longest piece a write could place in one run. One byte is held back, so that a wrapped
// queue never ends exactly where its oldest frame starts; equal offsets would look like an
// unwrapped queue.
int32_t freeSpaceAt(const MBUFFER* q, int newFrame, int32_t r, int32_t w) {
    const int32_t reserve = reserveOf(q);
    if (r == w) {
        return std::max(0, q->areaSize - reserve - 1);
    }
    const int32_t newest = slotOf(w - 1);
    const int32_t s = q->start[r].load(std::memory_order_acquire);
    const int32_t e = q->end[newest].load(std::memory_order_acquire);
    // The queued bytes wrap around, so the only free room is the gap between the newest end and
    // the oldest start.
    if (e < s) {
        return std::max(0, s - e - reserve - 1);
    }
    // Frames must be contiguous, so the larger of the two free runs counts, not their sum. With an
    // area of 100, no reserve, the oldest start at 30 and the newest end at 80, a new frame can
    // take max(20, 30) - 1 = 29 bytes.
    const int32_t tail = q->areaSize - e;
    int32_t head = s;
    if (!newFrame) {
        // An append that goes to the area's start has to take the whole newest frame along, so
        // that length is no longer available there.
        head -= frameLength(q, newest);
    }
    return std::max(0, std::max(tail, head) - reserve - 1);
}

void startUnwrap(const MBUFFERFrameInfo* info, MBUFFER* q) {
    // The first timestamp that isn't from a marker seeds both segments with equal input and
    // output, so the mapping starts with an offset of 0. An unknown timestamp stores -1 again and
    // leaves the seeding to a later record.
    if (q->lastIn.load(std::memory_order_relaxed) == -1 && typeOf(info) != kTypeMarker) {
        q->lastIn.store(info->timestamp, std::memory_order_relaxed);
        q->lastOut.store(info->timestamp, std::memory_order_relaxed);
        q->prevIn.store(info->timestamp, std::memory_order_relaxed);
        q->prevOut.store(info->timestamp, std::memory_order_relaxed);
    }
}

// Publishes the write slot as the newest frame.
void publish(MBUFFER* q, int32_t w, bool signalCommit) {
    // The release store makes the slot's earlier stores visible to a consumer that loads the new
    // index, so everything about the frame must be written before this.
    q->writeIndex.store(slotOf(w + 1), std::memory_order_release);
    if (signalCommit) {
        signal(q->commitEvent);
    }
}

// After a copy-mode frame in slot w, the next write slot starts empty at the frame's end, as
// MBUFFERCommit leaves it, so that a commit without bytes placed in it publishes an empty frame.
// (A write needs a free slot after w, so the next slot is never a queued frame's.)
void prepareNextSlot(MBUFFER* q, int32_t w) {
    const int32_t next = slotOf(w + 1);
    const int32_t e = q->end[w].load(std::memory_order_relaxed);
    q->start[next].store(e, std::memory_order_relaxed);
    q->end[next].store(e, std::memory_order_relaxed);
}

// Places `length` bytes (plus the reserve for a new frame) in the data area and returns the
// offset of the frame's first byte (the reserve included), or -1 when they do not fit. An
// append that has to wrap first moves the newest frame to the area's start.
int32_t placeCopy(MBUFFER* q, int32_t length, bool newFrame, int32_t r, int32_t w) {
    if (q->data == nullptr || length < 0 || freeSpaceAt(q, newFrame, r, w) < length) {
        return -1;
    }
    const int32_t reserve = newFrame ? reserveOf(q) : 0;
    int32_t n = 0;
    if (r != w) {
        const int32_t newest = slotOf(w - 1);
        const int32_t s = q->start[r].load(std::memory_order_acquire);
        n = q->end[newest].load(std::memory_order_relaxed);
        // When the newest end isn't before the oldest start, the queue is unwrapped and the tail
        // may be too short. A new frame then simply starts at 0, and the rest of the tail stays
        // unused for now.
        if (n >= s && q->areaSize - n - reserve < length) {
            if (newFrame) {
                n = 0;
            } else {
                const int32_t from = q->start[newest].load(std::memory_order_relaxed);
                const int32_t len = n - from;
                // The old and new places of the frame may overlap, which memmove allows.
                std::memmove(q->data, q->data + from, static_cast<size_t>(len));
                q->start[newest].store(0, std::memory_order_release);
                q->end[newest].store(len, std::memory_order_release);
                n = len;
            }
        }
    }
    if (static_cast<int64_t>(n) + reserve + length > q->areaSize) {
        return -1;
    }
    return n;
}

// A write of MBUFFERWrite; for a new frame the record (when given) is in place before the frame
// is published.
int writeImpl(const uint8_t* source, int32_t length, int newFrame, const MBUFFERFrameInfo* info,
              MBUFFER* q) {
    if (length < 0 || (length > 0 && source == nullptr)) {
        return -1;
    }
    // The acquire load pairs with the consumer's release store, so room is reused only after the
    // consumer has given it up. The write index belongs to the producer's side and needs no
    // ordering here.
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    // One slot stays empty, because equal indexes already mean an empty queue.
    const bool full = slotOf(w + 1) == r;
    if (q->external) {
        if (full) {
            return -1;
        }
        // Only the pointer is stored, so the caller's bytes must stay valid until the frame has
        // been consumed.
        q->extData[w] = const_cast<uint8_t*>(source);
        q->extLen[w] = length;
        if (info != nullptr) {
            q->info[w] = *info;
            startUnwrap(info, q);
        }
        // In external mode a slot is used up whatever `newFrame` says; the flag decides just
        // whether the commit event is signalled.
        publish(q, w, newFrame != 0);
        return 0;
    }
    // An append needs no free slot, but it does need a queued frame to extend.
    if ((newFrame && full) || (!newFrame && r == w)) {
        return -1;
    }
    const int32_t n = placeCopy(q, length, newFrame != 0, r, w);
    if (n < 0) {
        return -1;
    }
    const int32_t reserve = newFrame ? reserveOf(q) : 0;
    if (length > 0) {
        std::memcpy(q->data + n + reserve, source, static_cast<size_t>(length));
    }
    // An append changes the newest slot's end and leaves its start and the write index alone, so
    // no event is signalled for it.
    const int32_t slot = newFrame ? w : slotOf(w - 1);
    q->end[slot].store(n + reserve + length, std::memory_order_release);
    if (newFrame) {
        q->start[slot].store(n, std::memory_order_release);
    }
    if (info != nullptr) {
        q->info[slot] = *info;
        startUnwrap(info, q);
    }
    if (newFrame) {
        prepareNextSlot(q, w);
        publish(q, w, true);
    }
    return 0;
}

// Consumer-side snapshot: the oldest slot, or -1 when empty.
int32_t oldestSlot(const MBUFFER* q) {
    const int32_t w = q->writeIndex.load(std::memory_order_acquire);
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    return r == w ? -1 : r;
}

// The newest slot, or -1 when empty.
int32_t newestSlot(const MBUFFER* q) {
    const int32_t w = q->writeIndex.load(std::memory_order_acquire);
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    return r == w ? -1 : slotOf(w - 1);
}

int writeRange(const uint8_t* p, int32_t n, FILE* stream) {
    // Zero bytes count as success without calling fwrite, which would return 0 for them and look
    // like a failure.
    if (n <= 0) {
        return 0;
    }
    return std::fwrite(p, static_cast<size_t>(n), 1, stream) == 1 ? 0 : -1;
}

int getBit(const MBUFFERFrameInfo* info, int bit) {
    return static_cast<int>((info->flags >> bit) & 1u);
}

int setBit(int value, MBUFFERFrameInfo* info, int bit) {
    // Any nonzero value sets the bit.
    info->flags = (info->flags & ~(1u << bit)) | (static_cast<uint32_t>(value != 0) << bit);
    return 0;
}

}  // namespace

int MBUFFERInit(uint8_t* data, int32_t size, MBUFFER* q) {
    if (size < 0) {
        return -1;
    }
    // A size of 0 selects external mode; a positive size selects copy mode, with an area allocated
    // here if none is passed.
    q->external = size == 0 ? 1 : 0;
    q->extConsumed = 0;
    q->ownsData = 0;
    q->data = nullptr;
    for (int i = 0; i < MBUFFER_SLOTS; ++i) {
        q->extData[i] = nullptr;
        q->extLen[i] = 0;
        q->start[i].store(0, std::memory_order_relaxed);
        q->end[i].store(0, std::memory_order_relaxed);
        q->info[i] = MBUFFERFrameInfo{};
    }
    q->areaSize = 0;
    if (size > 0) {
        if (data == nullptr) {
            data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
            if (data == nullptr) {
                // This return comes before the indexes and timestamps are set, so the queue must
                // not be used after a failed initialisation.
                return -1;
            }
            // Ownership is recorded so that a reset frees an area allocated here and leaves one
            // supplied by the caller alone.
            q->ownsData = 1;
        }
        q->data = data;
        q->areaSize = size;
    }
    q->timeBase = 90000;
    // -1 means that no timestamp has been seen yet.
    q->lastIn.store(-1, std::memory_order_relaxed);
    q->lastOut.store(-1, std::memory_order_relaxed);
    q->prevIn.store(-1, std::memory_order_relaxed);
    q->prevOut.store(-1, std::memory_order_relaxed);
    q->reserve = 0;
    q->mark = 0;
    q->commitEvent = nullptr;
    q->popEvent = nullptr;
    q->readIndex.store(0, std::memory_order_relaxed);
    q->writeIndex.store(0, std::memory_order_release);
    return 0;
}

int MBUFFERReset(int freeData, MBUFFER* q) {
    // Once the data area is given up, writes by copy fail until the queue is initialised again.
    if (freeData && !q->external) {
        if (q->ownsData) {
            std::free(q->data);
        }
        q->data = nullptr;
        q->areaSize = 0;
        q->ownsData = 0;
    }
    // Queued frames are dropped, but the events, reserve, time base and mark are kept. As both
    // indexes are rewritten, neither side may be using the queue meanwhile.
    q->extConsumed = 0;
    q->start[0].store(0, std::memory_order_relaxed);
    q->end[0].store(0, std::memory_order_relaxed);
    q->readIndex.store(0, std::memory_order_release);
    q->writeIndex.store(0, std::memory_order_release);
    q->lastIn.store(-1, std::memory_order_relaxed);
    q->lastOut.store(-1, std::memory_order_relaxed);
    q->prevIn.store(-1, std::memory_order_relaxed);
    q->prevOut.store(-1, std::memory_order_relaxed);
    return 0;
}

int MBUFFERSetCommitEvent(KXWEvent* event, MBUFFER* q) {
    q->commitEvent = event;
    return 0;
}

int MBUFFERSetPopEvent(KXWEvent* event, MBUFFER* q) {
    q->popEvent = event;
    return 0;
}

int MBUFFERSetReserve(int32_t bytes, MBUFFER* q) {
    q->reserve = std::max(bytes, 0);
    return 0;
}

int MBUFFERSetTimeBase(int32_t ticksPerSecond, MBUFFER* q) {
    // The time base also sets the window for timestamp unwrapping, which is 16 seconds of these
    // ticks.
    q->timeBase = ticksPerSecond;
    return 0;
}

int32_t MBUFFERGetTimeBase(const MBUFFER* q) {
    return q->timeBase;
}

int MBUFFERSetFrontMark(int32_t value, MBUFFER* q) {
    // MBUFFERCheckFrontFlag overwrites this value when it finds a flagged front frame.
    q->mark = value;
    return 0;
}

// ---- Producer side ----

int MBUFFERWrite(const uint8_t* source, int32_t length, int newFrame, MBUFFER* q) {
    // Without a record, the slot keeps the one left from its previous use until the producer sets
    // another.
    return writeImpl(source, length, newFrame, nullptr, q);
}

int MBUFFERWriteFrame(const uint8_t* source, int32_t length, MBUFFER* q) {
    MBUFFERFrameInfo info{};
    // The default record has type 1 and unknown timestamps, which also leave the unwrap state
    // unseeded.
    info.dataLen = length;
    info.flags = 1u << kTypeShift;
    info.timestamp = -1;
    info.timestamp2 = -1;
    return writeImpl(source, length, 1, &info, q);
}

int MBUFFERWriteWithInfo(const uint8_t* source, int32_t length, const MBUFFERFrameInfo* info,
                         MBUFFER* q) {
    if (info == nullptr) {
        return -1;
    }
    return writeImpl(source, length, 1, info, q);
}

int MBUFFERWriteFromFile(FILE* stream, int32_t length, MBUFFER* q) {
    if (length < 0) {
        return -1;
    }
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    if (slotOf(w + 1) == r) {
        return -1;
    }
    const size_t want = static_cast<size_t>(length);
    if (q->external) {
        // In external mode the bytes are read into the memory the write slot already points to, so
        // an earlier use of the slot must have left a pointer there.
        if (q->extData[w] == nullptr && length > 0) {
            return -1;
        }
        if (length > 0 && std::fread(q->extData[w], 1, want, stream) != want) {
            return -1;
        }
        q->extLen[w] = length;
    } else {
        const int32_t n = placeCopy(q, length, true, r, w);
        if (n < 0) {
            return -1;
        }
        const int32_t first = n + reserveOf(q);
        // The file is read straight into free room. A short read returns before publishing, so no
        // partial frame becomes visible, though the stream has moved on.
        if (length > 0 && std::fread(q->data + first, 1, want, stream) != want) {
            return -1;
        }
        q->start[w].store(first, std::memory_order_release);
        q->end[w].store(first + length, std::memory_order_release);
        prepareNextSlot(q, w);
    }
    publish(q, w, true);
    return 0;
}

namespace {

// Whether the write slot of a copy-mode queue holds a frame placed in free space the way a
// write would place it: right after the newest (or last published) frame, or at the area's
// start when that frame ends after the oldest one.
bool holdsPlacedFrame(const MBUFFER* q, int32_t r, int32_t w) {
    const int32_t a = q->start[w].load(std::memory_order_relaxed);
    const int32_t b = q->end[w].load(std::memory_order_relaxed);
    // This is meaningful even for an empty queue, since the slot before the write index still
    // holds the last published end.
    const int32_t e = q->end[slotOf(w - 1)].load(std::memory_order_relaxed);
    if (a < 0 || b < a || b > q->areaSize) {
        return false;
    }
    if (r == w) {
        return a == e || a == 0;
    }
    const int32_t s = q->start[r].load(std::memory_order_acquire);
    if (a == e) {
        // Directly behind the newest frame, an unwrapped queue has free room up to the area's end,
        // while a wrapped one must stop a byte short of the oldest frame.
        return e >= s ? true : b <= s - 1;
    }
    // With an area of 100, the oldest start at 30 and the newest end at 80, a frame at 0..29 is
    // accepted, while one at 0..30 would use up the spare byte and is refused.
    return a == 0 && e >= s && b <= s - 1;
}

}  // namespace

int MBUFFERCommit(MBUFFER* q) {
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    const int32_t next = slotOf(w + 1);
    if (next == r) {
        return -1;
    }
    // In external mode the write slot's pointer and length go out as they stand; just the offsets
    // of copy mode are checked.
    if (!q->external && !holdsPlacedFrame(q, r, w)) {
        // Writes by copy never touch the write slot, so it may hold the offsets of a frame long
        // gone; published as they are they would show stale bytes and make the next write land
        // on live frames. An empty frame after the newest one is published instead.
        const int32_t after = q->end[slotOf(w - 1)].load(std::memory_order_relaxed);
        q->start[w].store(after, std::memory_order_relaxed);
        q->end[w].store(after, std::memory_order_relaxed);
    }
    const int32_t e = q->end[w].load(std::memory_order_relaxed);
    // The following slot starts out empty at this frame's end, which is also what the placement
    // check expects of an untouched slot.
    q->start[next].store(e, std::memory_order_relaxed);
    q->end[next].store(e, std::memory_order_relaxed);
    publish(q, w, true);
    return 0;
}

// Splits the newest frame in two: it keeps its first n bytes, and the rest becomes a new frame
// without moving any data. A frame of 100 bytes split at 30 becomes frames of 30 and 70 bytes.
int MBUFFERShrinkBack(int32_t n, MBUFFER* q) {
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    if (slotOf(w + 1) == r) {
        return -1;
    }
    // With nothing to split, an empty frame is published.
    if (r == w) {
        if (q->external) {
            q->extLen[w] = 0;
        } else {
            q->end[w].store(q->start[w].load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
    } else {
        const int32_t newest = slotOf(w - 1);
        const int32_t len = frameLength(q, newest);
        // An n beyond the frame's length leaves it whole and adds an empty frame; a negative n
        // moves all its bytes to the new one.
        const int32_t keep = std::clamp(n, 0, len);
        if (q->external) {
            q->extData[w] = q->extData[newest] + keep;
            q->extLen[w] = len - keep;
            q->extLen[newest] = keep;
        } else {
            const int32_t s = q->start[newest].load(std::memory_order_relaxed);
            const int32_t e = q->end[newest].load(std::memory_order_relaxed);
            // The second part is described in the write slot before the newest frame is shortened,
            // and becomes visible with the publish below. Its record isn't filled in here.
            q->start[w].store(s + keep, std::memory_order_relaxed);
            q->end[w].store(e, std::memory_order_relaxed);
            q->end[newest].store(s + keep, std::memory_order_release);
        }
    }
    if (!q->external) {
        prepareNextSlot(q, w);
    }
    publish(q, w, true);
    return 0;
}

int MBUFFERDropBack(int removeSlot, MBUFFER* q) {
    const int32_t newest = newestSlot(q);
    if (newest < 0) {
        return -1;
    }
    if (q->external) {
        q->extLen[newest] = 0;
    } else {
        q->end[newest].store(q->start[newest].load(std::memory_order_relaxed),
                             std::memory_order_release);
    }
    // Without `removeSlot` the frame stays queued with length 0. With it, the write index steps
    // back and the slot is used again, so the consumer must not be working on that frame.
    if (removeSlot) {
        q->writeIndex.store(newest, std::memory_order_release);
    }
    return 0;
}

int MBUFFERBackSkipHead(int32_t n, MBUFFER* q) {
    const int32_t newest = newestSlot(q);
    if (newest < 0) {
        return -1;
    }
    // The skip is limited to the frame's length, so the start can at most reach the end.
    const int32_t skip = std::clamp(n, 0, frameLength(q, newest));
    if (q->external) {
        q->extData[newest] += skip;
        q->extLen[newest] -= skip;
    } else {
        q->start[newest].fetch_add(skip, std::memory_order_acq_rel);
    }
    return 0;
}

int MBUFFERSetBackInfo(const MBUFFERFrameInfo* info, MBUFFER* q) {
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    // The record goes to the slot before the write index without a check for an empty queue, so
    // call this after a frame has been published.
    q->info[slotOf(w - 1)] = *info;
    startUnwrap(info, q);
    return 0;
}

int MBUFFERSetBackBit28(int value, MBUFFER* q) {
    const int32_t w = q->writeIndex.load(std::memory_order_relaxed);
    return setBit(value, &q->info[slotOf(w - 1)], 28);
}

// ---- Consumer side ----

int MBUFFERPop(MBUFFER* q) {
    const int32_t r = oldestSlot(q);
    if (r < 0) {
        return -1;
    }
    if (q->external) {
        // The consumed count belongs to the front frame alone, so the next one must start from 0.
        q->extConsumed = 0;
    }
    // From here on the producer may reuse the slot and its bytes, so pointers into the popped
    // frame are no longer valid.
    q->readIndex.store(slotOf(r + 1), std::memory_order_release);
    // The signal comes after the index store, so a producer woken by it finds the room already
    // free.
    signal(q->popEvent);
    return 0;
}

int MBUFFERConsume(int32_t n, MBUFFER* q) {
    const int32_t r = oldestSlot(q);
    if (r < 0) {
        return -1;
    }
    n = std::max(n, 0);
    if (q->external) {
        q->extConsumed += n;
        // The frame is popped when the running total equals its length exactly, so the amounts
        // passed have to add up to that length.
        return q->extConsumed == q->extLen[r] ? MBUFFERPop(q) : 0;
    }
    const int32_t s = q->start[r].load(std::memory_order_relaxed);
    const int32_t e = q->end[r].load(std::memory_order_acquire);
    // Never past the frame's end: the producer reads this offset to find free room.
    const int32_t moved = static_cast<int32_t>(std::min<int64_t>(int64_t{s} + n, e));
    q->start[r].store(std::max(moved, s), std::memory_order_release);
    // For a frame at 10..50, consuming 15 moves the start to 25, and consuming 25 more reaches the
    // end and pops it. An empty frame is popped even by n = 0.
    return moved >= e ? MBUFFERPop(q) : 0;
}

int MBUFFERResetRead(MBUFFER* q) {
    // All slots from 0 up to the write index count as queued again, whatever they hold by now.
    q->readIndex.store(0, std::memory_order_release);
    return 0;
}

int MBUFFERCopyFront(MBUFFER* destination, int newFrame, MBUFFER* source) {
    if (destination == nullptr || source == nullptr) {
        return -1;
    }
    // Null means an empty source or an external frame without a pointer. The source frame stays
    // queued in either case and also after a successful copy.
    const uint8_t* bytes = MBUFFERFrontData(source);
    if (bytes == nullptr) {
        return -1;
    }
    const int32_t length = MBUFFERFrontSize(source);
    // A new frame needs a free slot, but an append doesn't, so a destination with all its usable
    // slots taken can still be extended.
    if (MBUFFERCount(destination) >= MBUFFER_SLOTS - (newFrame ? 1 : 0) ||
        MBUFFERFreeSpace(newFrame, destination) < length) {
        return -1;
    }
    MBUFFERFrameInfo info = *MBUFFERFrontInfo(source);
    const int64_t to = destination->timeBase;
    const int64_t from = source->timeBase;
    // Going from 1000 to 90000 ticks per second turns 500 into 45000. The product is formed in 128
    // bits because it may not fit in 64; a time base that isn't positive skips the conversion.
    if (to != from && to > 0 && from > 0) {
        // Unknown timestamps stay unknown.
        if (info.timestamp != -1) {
            info.timestamp =
                static_cast<int64_t>(static_cast<__int128>(to) * info.timestamp / from);
        }
        if (info.timestamp2 != -1) {
            info.timestamp2 =
                static_cast<int64_t>(static_cast<__int128>(to) * info.timestamp2 / from);
        }
    }
    return writeImpl(bytes, length, newFrame, &info, destination);
}

// ---- Queries ----

int32_t MBUFFERCount(const MBUFFER* q) {
    // This is a snapshot: the other side can change the count right after the loads.
    return countOf(q->readIndex.load(std::memory_order_acquire),
                   q->writeIndex.load(std::memory_order_acquire));
}

int MBUFFERIsFull(const MBUFFER* q) {
    return MBUFFERCount(q) == MBUFFER_SLOTS - 1 ? 1 : 0;
}

int32_t MBUFFERFreeSpace(int newFrame, const MBUFFER* q) {
    return freeSpaceAt(q, newFrame, q->readIndex.load(std::memory_order_acquire),
                       q->writeIndex.load(std::memory_order_acquire));
}

int32_t MBUFFERCountUntyped(const MBUFFER* q) {
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_acquire);
    int32_t n = 0;
    for (int32_t i = r; i != w; i = slotOf(i + 1)) {
        // Type 0 is what a cleared record has, so this counts frames whose record was never given
        // a type.
        n += typeOf(&q->info[i]) == 0 ? 1 : 0;
    }
    return n;
}

int32_t MBUFFERPrevIndex(int32_t index) {
    // Adding the slot count first turns index 0 into the last slot, and the 64-bit sum can't
    // overflow.
    return slotOf(int64_t{index} + MBUFFER_SLOTS - 1);
}

uint8_t* MBUFFERFrontData(const MBUFFER* q) {
    const int32_t r = oldestSlot(q);
    if (r < 0) {
        return nullptr;
    }
    if (q->external) {
        // External frames keep their pointer and add the consumed count here, whereas in copy mode
        // consuming moves the start offset itself.
        return q->extData[r] + q->extConsumed;
    }
    return q->data + q->start[r].load(std::memory_order_relaxed);
}

int32_t MBUFFERFrontSize(const MBUFFER* q) {
    const int32_t r = oldestSlot(q);
    if (r < 0) {
        return 0;
    }
    if (q->external) {
        // The consumed total can pass the frame's length, so the result is held at 0.
        return std::max(0, q->extLen[r] - q->extConsumed);
    }
    return frameLength(q, r);
}

MBUFFERFrameInfo* MBUFFERFrontInfo(MBUFFER* q) {
    const int32_t r = oldestSlot(q);
    // This points at the live record with its raw timestamp; MBUFFERGetFrontInfo gives a copy with
    // a continuous one.
    return r < 0 ? nullptr : &q->info[r];
}

int MBUFFERGetFrontInfo(MBUFFERFrameInfo* info, MBUFFER* q) {
    const MBUFFERFrameInfo* front = MBUFFERFrontInfo(q);
    if (front == nullptr) {
        return -1;
    }
    *info = *front;
    // Unwrapping updates the queue's timestamp state, so even this query changes the queue, and
    // the order in which records are fetched matters.
    return MBUFFERUnwrapInfo(info, q);
}

uint8_t* MBUFFERBackData(const MBUFFER* q) {
    const int32_t newest = newestSlot(q);
    if (newest < 0) {
        return nullptr;
    }
    if (q->external) {
        // Bytes already consumed aren't skipped here, even when the newest frame is also the front
        // one.
        return q->extData[newest];
    }
    return q->data + q->start[newest].load(std::memory_order_relaxed);
}

int32_t MBUFFERBackSize(const MBUFFER* q) {
    const int32_t newest = newestSlot(q);
    return newest < 0 ? 0 : frameLength(q, newest);
}

int32_t MBUFFERBackIndex(const MBUFFER* q) {
    // An empty queue isn't reported: with the write index at 0 this gives the last slot.
    return slotOf(int64_t{q->writeIndex.load(std::memory_order_acquire)} + MBUFFER_SLOTS - 1);
}

MBUFFERFrameInfo* MBUFFERBackInfo(MBUFFER* q) {
    const int32_t newest = newestSlot(q);
    return newest < 0 ? nullptr : &q->info[newest];
}

MBUFFERFrameInfo* MBUFFERBackPrevInfo(MBUFFER* q) {
    // There must be two queued frames, or the slot two back from the write index would not belong
    // to the queue.
    if (MBUFFERCount(q) < 2) {
        return nullptr;
    }
    return &q->info[slotOf(q->writeIndex.load(std::memory_order_acquire) - 2)];
}

int MBUFFERGetBackInfo(MBUFFERFrameInfo* info, MBUFFER* q) {
    const MBUFFERFrameInfo* back = MBUFFERBackInfo(q);
    if (back == nullptr) {
        return -1;
    }
    *info = *back;
    return MBUFFERUnwrapInfo(info, q);
}

int MBUFFERGetBackPrevInfo(MBUFFERFrameInfo* info, MBUFFER* q) {
    const MBUFFERFrameInfo* prev = MBUFFERBackPrevInfo(q);
    if (prev == nullptr) {
        return -1;
    }
    *info = *prev;
    return MBUFFERUnwrapInfo(info, q);
}

int MBUFFERCheckFrontFlag(MBUFFER* q) {
    const MBUFFERFrameInfo* front = MBUFFERFrontInfo(q);
    if (front == nullptr || !getBit(front, 24)) {
        return -1;
    }
    // The mark takes the low 32 bits of the extra value. Without the flag in bit 24 it keeps its
    // old value and the call returns -1.
    q->mark = static_cast<int32_t>(static_cast<uint32_t>(front->extra));
    return 0;
}

int MBUFFERContainsPointer(const void* pointer, const MBUFFER* q) {
    const int32_t r = q->readIndex.load(std::memory_order_acquire);
    const int32_t w = q->writeIndex.load(std::memory_order_acquire);
    // The front frame is left out of the range, so at least two frames are needed. The result is
    // -1 for a pointer inside and 0 otherwise.
    if (q->external || q->data == nullptr || countOf(r, w) < 2) {
        return 0;
    }
    const int32_t a = q->start[slotOf(r + 1)].load(std::memory_order_relaxed);
    const int32_t b = q->end[slotOf(w - 1)].load(std::memory_order_relaxed);
    // Addresses are compared as integers because the pointer may belong to an unrelated object,
    // for which ordering pointers isn't defined.
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t base = reinterpret_cast<uintptr_t>(q->data);
    bool inside;
    if (a <= b) {
        inside = p >= base + a && p < base + b;
    } else {
        // Wrapped frames cover two runs: with an area of 100, a start of 70 and an end of 20,
        // these are 70..99 and 0..19.
        inside = (p >= base + a && p < base + q->areaSize) || (p >= base && p < base + b);
    }
    return inside ? -1 : 0;
}

// Turns the raw timestamp x into a continuous one. W is 16 seconds of ticks. A raw clock that
// falls back below W from just under a multiple K of 2^27 ticks (the 33-bit 90 kHz clock wraps at
// 2^33) has wrapped at K: the current segment continues across the wrap and the old one is kept
// as the previous segment. A step larger than W is mapped with the previous segment's offset.
// Marker records (type 2) and unknown timestamps (-1) pass unchanged.
int MBUFFERUnwrapInfo(MBUFFERFrameInfo* info, MBUFFER* q) {
    const int64_t x = info->timestamp;
    if (typeOf(info) == kTypeMarker || x == -1) {
        return 0;
    }
    // At 90000 ticks per second the window is 1 440 000 ticks.
    const int64_t window = int64_t{16} * q->timeBase;
    int64_t lastIn = q->lastIn.load(std::memory_order_relaxed);
    int64_t lastOut = q->lastOut.load(std::memory_order_relaxed);
    // Rounds the last timestamp plus the window down to a multiple of 2^27. For a last value of
    // 2^33 - 1000 this gives 2^33; a result of 0 means that no wrap point is near.
    const int64_t k = wrapAdd(lastIn, window) & ~((int64_t{1} << 27) - 1);
    if (x < lastIn && x < window && k != 0 && lastIn < k) {
        q->prevOut.store(lastOut, std::memory_order_relaxed);
        q->prevIn.store(lastIn, std::memory_order_relaxed);
        // The distance left to the wrap point and the new raw value are both added. If the last
        // input and output were 2^33 - 1000, a raw 2000 adds 1000 + 2000 and gives 2^33 + 2000.
        lastOut = wrapAdd(wrapAdd(lastOut, wrapSub(k, lastIn)), x);
        lastIn = x;
        q->lastOut.store(lastOut, std::memory_order_relaxed);
        q->lastIn.store(lastIn, std::memory_order_relaxed);
    }
    // After a wrap was handled above, the step is 0 and the branch for the current segment
    // applies. The 128-bit difference can't overflow even for extreme inputs.
    const __int128 step = static_cast<__int128>(x) - lastIn;
    if (step <= window && step >= -window) {
        const int64_t offset = wrapSub(lastOut, lastIn);
        info->timestamp = wrapAdd(x, offset);
        if (info->timestamp2 != -1) {
            // The second timestamp gets the same offset, so its distance from the first one is
            // kept.
            info->timestamp2 = wrapAdd(info->timestamp2, offset);
        }
        if (x != lastIn) {
            q->lastOut.store(info->timestamp, std::memory_order_relaxed);
            q->lastIn.store(x, std::memory_order_relaxed);
        }
    } else {
        // This serves late frames from before a wrap: following the example above, a raw 2^33 -
        // 500 is far from the last input 2000, takes the old offset 0 and stays 2^33 - 500.
        const int64_t offset = wrapSub(q->prevOut.load(std::memory_order_relaxed),
                                       q->prevIn.load(std::memory_order_relaxed));
        info->timestamp = wrapAdd(x, offset);
        if (info->timestamp2 != -1) {
            info->timestamp2 = wrapAdd(info->timestamp2, offset);
        }
        // The previous segment moves along with its own frames, while the current one is left
        // untouched.
        q->prevOut.store(info->timestamp, std::memory_order_relaxed);
        q->prevIn.store(x, std::memory_order_relaxed);
    }
    return 0;
}

// ---- Files ----

int MBUFFERFrontToFile(int32_t offset, FILE* stream, const MBUFFER* q) {
    const uint8_t* p = MBUFFERFrontData(q);
    const int32_t len = MBUFFERFrontSize(q);
    // An offset equal to the frame's length is allowed and writes nothing.
    if (p == nullptr || offset < 0 || offset > len) {
        return -1;
    }
    return writeRange(p + offset, len - offset, stream);
}

int MBUFFERFrontPartToFile(int32_t offset, int32_t n, FILE* stream, const MBUFFER* q) {
    const uint8_t* p = MBUFFERFrontData(q);
    const int32_t len = MBUFFERFrontSize(q);
    // The 64-bit sum keeps a large offset plus n from wrapping round to a small value.
    if (p == nullptr || offset < 0 || n < 0 || int64_t{offset} + n > len) {
        return -1;
    }
    return writeRange(p + offset, n, stream);
}

int MBUFFERFrontHeadToFile(int32_t n, FILE* stream, const MBUFFER* q) {
    return MBUFFERFrontPartToFile(0, n, stream, q);
}

int MBUFFERPopToFile(FILE* stream, MBUFFER* q) {
    const uint8_t* p = MBUFFERFrontData(q);
    if (p == nullptr) {
        // An empty queue counts as success.
        return 0;
    }
    const int rc = writeRange(p, MBUFFERFrontSize(q), stream);
    // The frame is popped even when writing failed, so a caller that gets -1 can't try it again.
    MBUFFERPop(q);
    return rc;
}

// ---- Record accessors ----

uint32_t MBUFFERFrameGetType(const MBUFFERFrameInfo* info) {
    return typeOf(info);
}

int MBUFFERFrameSetType(uint32_t type, MBUFFERFrameInfo* info) {
    // Three bits of the type are kept, so 9 is stored as 1; the 29 flag bits below stay unchanged.
    info->flags = (info->flags & ((1u << kTypeShift) - 1)) | ((type & 7u) << kTypeShift);
    return 0;
}

int MBUFFERFrameGetBit20(const MBUFFERFrameInfo* info) {
    return getBit(info, 20);
}
int MBUFFERFrameGetBit21(const MBUFFERFrameInfo* info) {
    return getBit(info, 21);
}
int MBUFFERFrameGetBit22(const MBUFFERFrameInfo* info) {
    return getBit(info, 22);
}
int MBUFFERFrameGetBit23(const MBUFFERFrameInfo* info) {
    return getBit(info, 23);
}
int MBUFFERFrameGetBit24(const MBUFFERFrameInfo* info) {
    return getBit(info, 24);
}
int MBUFFERFrameGetBit25(const MBUFFERFrameInfo* info) {
    return getBit(info, 25);
}
int MBUFFERFrameGetBit26(const MBUFFERFrameInfo* info) {
    return getBit(info, 26);
}
int MBUFFERFrameGetBit27(const MBUFFERFrameInfo* info) {
    return getBit(info, 27);
}
int MBUFFERFrameGetBit28(const MBUFFERFrameInfo* info) {
    return getBit(info, 28);
}

int MBUFFERFrameSetBit20(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 20);
}
int MBUFFERFrameSetBit21(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 21);
}
int MBUFFERFrameSetBit22(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 22);
}
int MBUFFERFrameSetBit23(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 23);
}
int MBUFFERFrameSetBit24(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 24);
}
int MBUFFERFrameSetBit25(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 25);
}
int MBUFFERFrameSetBit26(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 26);
}
int MBUFFERFrameSetBit27(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 27);
}
int MBUFFERFrameSetBit28(int value, MBUFFERFrameInfo* info) {
    return setBit(value, info, 28);
}

int32_t MBUFFERFrameGetExtra32(const MBUFFERFrameInfo* info) {
    // The extra value counts as present when bit 24 is set; -1 is returned for an absent value and
    // for a stored -1 alike.
    return getBit(info, 24) ? static_cast<int32_t>(static_cast<uint32_t>(info->extra)) : -1;
}

int MBUFFERFrameSetExtra32(int32_t value, MBUFFERFrameInfo* info) {
    // The flag in bit 24 isn't set here, so the caller sets it separately. The 64-bit value uses
    // the same field, and storing one replaces the other.
    info->extra = value;
    return 0;
}

int64_t MBUFFERFrameGetExtra64(const MBUFFERFrameInfo* info) {
    // Bit 25 marks the 64-bit form, just as bit 24 marks the 32-bit one.
    return getBit(info, 25) ? info->extra : -1;
}

int MBUFFERFrameSetExtra64(int64_t value, MBUFFERFrameInfo* info) {
    info->extra = value;
    return 0;
}

int KXWWriteU32BEToFile(uint32_t value, FILE* stream) {
    // Shifting fixes the byte order whatever the machine's own is: 0x01020304 is written as 01 02
    // 03 04.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // Success returns the 4 bytes written, not 0 as the other file functions here do.
    return std::fwrite(bytes, 4, 1, stream) == 1 ? 4 : -1;
}
