/*
 * Moves bytes from one producer to one consumer through a fixed circular area, with atomic offsets
 * in place of a lock. A write takes a view(), copies at the write offset and publishes through
 * advanceWrite(); a read holds a ReaderView, copies from the pinned offset and, if it consumes,
 * commits through advanceRead(). Equal offsets mean an empty ring, so one byte of the area stays
 * unfilled. A discard may run beside a read, which is why read commits compare-and-swap and the
 * producer respects the pin in `readBusy`. MBUFFERSYSBufferInit has to run before the other calls,
 * as it gives the area, offsets and pin their starting values.
 */
#include "util/container/mbuffersys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/base/kxwlog.h"
#include "util/container/mbuffer.h"

namespace {

// One consistent view of the two offsets.
struct View {
    int32_t r = 0;
    int32_t rFree = 0;  // where the producer's room ends (see view())
    int32_t w = 0;
    int32_t readable = 0;
    int32_t free = 0;
};

// False for a null ring and for one without an area, as after a failed init or a freeing reset.
// wrap() divides by `size`, so this has to hold before it is called.
bool usable(const MBUFFERSYS* ring) {
    return ring != nullptr && ring->data != nullptr && ring->size > 0;
}

// Takes 64 bits so that adding two 32-bit offsets cannot overflow. C++ gives a remainder the sign
// of the dividend, hence the correction: with size 8, offset -3 leaves -3 and becomes 5, and
// offset 10 becomes 2.
int32_t wrap(const MBUFFERSYS* ring, int64_t offset) {
    const int64_t m = offset % ring->size;
    return static_cast<int32_t>(m < 0 ? m + ring->size : m);
}

// The snapshot for the producer and for the size queries; it sets no pin. An unusable ring gives
// all zeros, so nothing is readable and nothing is free. With size 8, r 6 and w 2, readable is
// wrap(-4) = 4 and free is 8 - 4 - 1 = 3.
View view(const MBUFFERSYS* ring) {
    View v;
    if (!usable(ring)) {
        return v;
    }
    // The read offset must be loaded before `readBusy`. If a discard has already moved it, a
    // reader holding the old offset published its pin before that move, so the later load sees the
    // pin. In the other order both could be missed and the bytes being read would count as free.
    v.r = ring->readOffset.load(std::memory_order_seq_cst);
    // Acquire pairs with the release store in advanceWrite(): whoever sees the new offset also
    // sees the bytes copied before it.
    v.w = ring->writeOffset.load(std::memory_order_acquire);
    v.readable = wrap(ring, int64_t{v.w} - v.r);
    // While the consumer copies bytes from the offset it pinned, the room ends there even when
    // a discard has moved the read offset past it: the producer never writes over bytes that are
    // being read.
    const int32_t pinned = ring->readBusy.load(std::memory_order_seq_cst);
    v.rFree = pinned >= 0 && pinned < ring->size ? pinned : v.r;
    // One byte is held back, because a completely full area would make both offsets equal and look
    // empty.
    v.free = ring->size - wrap(ring, int64_t{v.w} - v.rFree) - 1;
    return v;
}

// The consumer's view for one read: the read offset it reads from is pinned in `readBusy`
// (re-checked after publishing, so a discard either happened before, and is seen, or after,
// and sees the pin) until the read has committed. A read inside another read of the same
// thread keeps the outer pin.
class ReaderView {
public:
    // For an unusable ring the view stays all zeros and no pin is set, so a request for one byte
    // or more fails its range check.
    explicit ReaderView(const MBUFFERSYS* ring) : m_ring(ring) {
        if (!usable(ring)) {
            return;
        }
        int32_t r = ring->readBusy.load(std::memory_order_seq_cst);
        // A pin of 0 or more belongs to an enclosing read. The inner view starts at that same
        // byte, even if the read offset has moved since, so offsets mean the same in both.
        if (r >= 0) {
            m_nested = true;
        } else {
            for (;;) {
                r = ring->readOffset.load(std::memory_order_seq_cst);
                ring->readBusy.store(r, std::memory_order_seq_cst);
                // If a discard moved the offset between the load and the store, the pin names a
                // stale position, so it is taken again from the new offset.
                if (ring->readOffset.load(std::memory_order_seq_cst) == r) {
                    break;
                }
            }
        }
        // Everything is measured from the pinned offset and not from a fresh load, so the bytes
        // checked, the bytes copied and the commit share one starting point.
        v.r = r;
        v.rFree = r;
        v.w = ring->writeOffset.load(std::memory_order_acquire);
        v.readable = wrap(ring, int64_t{v.w} - v.r);
        v.free = ring->size - v.readable - 1;
    }
    // Runs when the reading function returns, thus after its advanceRead(). Only the outermost
    // reader clears the pin; an inner one doing so would let the producer into bytes the outer
    // read is still copying.
    ~ReaderView() {
        if (usable(m_ring) && !m_nested) {
            m_ring->readBusy.store(-1, std::memory_order_seq_cst);
        }
    }
    // A copy would clear the pin in its own destructor while the first reader is still at work.
    ReaderView(const ReaderView&) = delete;
    ReaderView& operator=(const ReaderView&) = delete;

    View v;

private:
    const MBUFFERSYS* m_ring;
    bool m_nested = false;
};

// Whether the n bytes that start `offset` after the read offset are all readable.
bool readableRange(const View& v, int64_t offset, int64_t n) {
    // The sum is formed in 64 bits, so large arguments cannot wrap round and pass. Zero bytes at
    // the very end are accepted: with 4 readable, offset 4 and n 0 pass, offset 3 and n 2 do not.
    return offset >= 0 && n >= 0 && offset + n <= v.readable;
}

// Copies n bytes from area position `at`, wrapping at the end of the area.
void copyFromArea(const MBUFFERSYS* ring, int32_t at, uint8_t* out, int32_t n) {
    if (n <= 0) {
        return;
    }
    // `at` must lie inside the area and n must not exceed its size, as there is at most one wrap.
    // With size 8, at 6 and n 5, two bytes come from the end and three from the start.
    const int32_t first = std::min(n, ring->size - at);
    std::memcpy(out, ring->data + at, static_cast<size_t>(first));
    if (n > first) {
        std::memcpy(out + first, ring->data, static_cast<size_t>(n - first));
    }
}

// The mirror of copyFromArea(). It moves no offset, so the consumer does not see the bytes until
// advanceWrite() publishes them.
void copyIntoArea(MBUFFERSYS* ring, int32_t at, const uint8_t* in, int32_t n) {
    if (n <= 0) {
        return;
    }
    const int32_t first = std::min(n, ring->size - at);
    std::memcpy(ring->data + at, in, static_cast<size_t>(first));
    if (n > first) {
        std::memcpy(ring->data, in + first, static_cast<size_t>(n - first));
    }
}

// Events are optional; a ring has none until one of the Set...Event calls installs it.
void signal(KXWEvent* event) {
    if (event != nullptr) {
        KXWEventSignalLocked(event);
    }
}

// Publishes n bytes written at the write offset.
void advanceWrite(MBUFFERSYS* ring, const View& v, int32_t n) {
    // The caller has checked n against v.free; a larger step would carry the write offset past the
    // read offset. The bytes must be in place before this release store, as the consumer may read
    // them right after it.
    ring->writeOffset.store(wrap(ring, int64_t{v.w} + n), std::memory_order_release);
    // The total is an unsigned 32-bit counter and starts again from 0 after 2^32 bytes.
    ring->totalWritten.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    signal(ring->writeEvent);
}

// Gives n read bytes back to the producer, by compare-and-swap against the offset the bytes
// were read from. A discard (MBUFFERSYSBufferDiscard) that ran between the read and this commit
// has moved the offset on: moving it from the old offset would undo the discard and hand its
// bytes out again. The offset then moves only when the read reached past where the discard
// left it (bytes written after the discard), and only to the end of the read. Distances are
// taken from the reader's pinned offset, which the producer never writes past.
void advanceRead(MBUFFERSYS* ring, const View& v, int32_t n) {
    // With size 16, a read of 6 from offset 2 aims at 8. If a discard has moved the offset to 5,
    // `passed` is 3 and the offset goes from 5 to 8; if it has moved to 10, `passed` is 8 and the
    // offset stays.
    const int32_t target = wrap(ring, int64_t{v.r} + n);
    int32_t current = v.r;
    for (;;) {
        const int32_t passed = wrap(ring, int64_t{current} - v.r);
        if (current != v.r && n <= passed) {
            break;  // the discard passed everything this read took
        }
        // A failed exchange loads the present offset into `current`, so the next round measures
        // `passed` from it.
        if (ring->readOffset.compare_exchange_strong(current, target, std::memory_order_seq_cst)) {
            // The discard has already counted the `passed` bytes in `totalRead`, so only the
            // remainder is added here.
            ring->totalRead.fetch_add(static_cast<uint32_t>(n - passed), std::memory_order_relaxed);
            break;
        }
    }
    signal(ring->readEvent);
}

// Contiguous free bytes at the write offset.
int32_t contiguousFree(const MBUFFERSYS* ring, const View& v) {
    if (!usable(ring)) {
        return 0;
    }
    // The room lies between the two offsets and stops one byte short of the read side, to keep the
    // offsets apart.
    if (v.w < v.rFree) {
        return v.rFree - v.w - 1;
    }
    // The room runs to the end of the area. If the read side is at 0, the last byte must stay
    // free, since filling it would wrap the write offset onto 0 and make the ring look empty. With
    // size 8 and w 5 this gives 3, or 2 when rFree is 0.
    return ring->size - v.w - (v.rFree == 0 ? 1 : 0);
}

// Takes the most significant byte first, from the front for big-endian and from the back for
// little-endian. Bytes 12 34 (hex) give 0x1234 or 0x3412, whatever the byte order of the machine.
uint64_t assemble(const uint8_t* p, int width, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | p[bigEndian ? i : width - 1 - i];
    }
    return value;
}

// The inverse of assemble(): it peels off the lowest byte first and puts it last for big-endian.
// 0x1234 at width 2 becomes 12 34, or 34 12 for little-endian.
void spread(uint64_t value, int width, bool bigEndian, uint8_t* p) {
    for (int i = 0; i < width; ++i) {
        p[bigEndian ? width - 1 - i : i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Goes through MBUFFERSYSBufferWrite in one call, so a value enters the ring whole or not at all.
// Width may be at most 8, the size of the local buffer.
int writeValue(uint64_t value, int width, bool bigEndian, MBUFFERSYS* ring) {
    uint8_t bytes[8];
    spread(value, width, bigEndian, bytes);
    return MBUFFERSYSBufferWrite(bytes, width, ring);
}

// The value of `width` bytes at `offset` after the read offset of the view; 0 and -1 when they
// are not all readable.
template <typename T>
int peekValue(T* out, int width, bool bigEndian, int32_t offset, const MBUFFERSYS* ring,
              const View& v) {
    // This also stops an unusable ring, whose view has no readable bytes, before wrap() divides by
    // its size.
    if (!readableRange(v, offset, width)) {
        *out = 0;
        return -1;
    }
    uint8_t bytes[8];
    copyFromArea(ring, wrap(ring, int64_t{v.r} + offset), bytes, width);
    *out = static_cast<T>(assemble(bytes, width, bigEndian));
    return 0;
}

// Consumes a value whole or not at all: when too few bytes are readable, `out` becomes 0 and the
// read offset stays, so the caller can try again after more data has arrived.
template <typename T>
int readValue(T* out, int width, bool bigEndian, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (peekValue(out, width, bigEndian, 0, ring, v) != 0) {
        return -1;
    }
    advanceRead(ring, v, width);
    return 0;
}

template <typename T>
int readArray(T* array, int32_t entries, int width, bool bigEndian, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    // The byte count is checked in 64 bits. Once it passes, entries * width is no more than the
    // readable size, so the 32-bit products below cannot overflow. On failure the array is left
    // untouched.
    if (entries < 0 || (entries > 0 && array == nullptr) ||
        !readableRange(v, 0, int64_t{entries} * width)) {
        return -1;
    }
    // One view and one commit for the whole array: a read nested in this one would keep its pin.
    for (int32_t i = 0; i < entries; ++i) {
        peekValue(&array[i], width, bigEndian, i * width, ring, v);
    }
    advanceRead(ring, v, entries * width);
    return 0;
}

int writeToStream(const MBUFFERSYS* ring, const View& v, FILE* stream, int32_t n) {
    // The first piece ends at the end of the area, the second starts again at its beginning.
    const int32_t first = std::min(n, ring->size - v.r);
    // The piece is passed as a single element, so fwrite returns 1 only if all of it was written.
    if (first > 0 && std::fwrite(ring->data + v.r, static_cast<size_t>(first), 1, stream) != 1) {
        return -1;
    }
    if (n > first && std::fwrite(ring->data, static_cast<size_t>(n - first), 1, stream) != 1) {
        return -1;
    }
    return 0;
}

int copyToScratch(int32_t offset, int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!usable(ring) || offset < 0 || offset > v.readable || n < 0) {
        return -1;
    }
    // A request beyond the readable bytes or the scratch size is cut silently and still returns 0.
    // Callers that need exactly n bytes have to check first, as MBUFFERSYSBufferLinearAt does.
    const int32_t take = std::min({n, v.readable - offset, MBUFFERSYS_SCRATCH_SIZE});
    copyFromArea(ring, wrap(ring, int64_t{v.r} + offset), ring->scratch, take);
    ring->linear = ring->scratch;
    return 0;
}

}  // namespace

// ---- Set-up and state ----

int MBUFFERSYSBufferInit(uint8_t* data, int32_t readOffset, int32_t writeOffset, int32_t size,
                         MBUFFERSYS* ring) {
    // The ring is made empty and unusable first, so each failing return below leaves a ring that
    // other calls refuse and that has nothing to free. An earlier area is not released here.
    ring->data = nullptr;
    ring->size = 0;
    ring->ownsData = 0;
    ring->linear = ring->scratch;
    ring->totalWritten.store(0, std::memory_order_relaxed);
    ring->totalRead.store(0, std::memory_order_relaxed);
    ring->writeEvent = nullptr;
    ring->readEvent = nullptr;
    ring->readOffset.store(0, std::memory_order_relaxed);
    ring->readBusy.store(-1, std::memory_order_relaxed);
    ring->writeOffset.store(0, std::memory_order_release);
    if (size < 1) {
        return -1;
    }
    if (data != nullptr) {
        // A caller's area may already hold data between the two offsets; equal offsets mean it is
        // empty. Without an area the offsets passed in are ignored and both start at 0.
        if (readOffset < 0 || readOffset >= size || writeOffset < 0 || writeOffset >= size) {
            return -1;
        }
        ring->readOffset.store(readOffset, std::memory_order_relaxed);
        ring->writeOffset.store(writeOffset, std::memory_order_release);
    } else {
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (data == nullptr) {
            KXWLogPrint(0, 2, "OutOfMemoryError: MBUFFERSYSBufferInit malloc %d bytes error!\n",
                        size);
            return -1;
        }
        // Marks the area as the ring's own, so that a reset frees it. An area handed in by the
        // caller stays the caller's to release.
        ring->ownsData = 1;
    }
    ring->data = data;
    ring->size = size;
    return 0;
}

// Empties the ring and clears the totals but keeps the events. With freeData the area is let go
// too, and the ring refuses work until the next init. The offsets and the pin are reset one by
// one, so neither side may be using the ring meanwhile.
int MBUFFERSYSBufferReset(int freeData, MBUFFERSYS* ring) {
    if (freeData) {
        if (ring->ownsData) {
            std::free(ring->data);
        }
        ring->data = nullptr;
        ring->size = 0;
        ring->ownsData = 0;
    }
    ring->readOffset.store(0, std::memory_order_release);
    ring->readBusy.store(-1, std::memory_order_release);
    ring->writeOffset.store(0, std::memory_order_release);
    ring->totalWritten.store(0, std::memory_order_relaxed);
    ring->totalRead.store(0, std::memory_order_relaxed);
    return 0;
}

// advanceWrite() signals this event after each commit, even one of 0 bytes. Null turns it off.
int MBUFFERSYSBufferSetWriteEvent(KXWEvent* event, MBUFFERSYS* ring) {
    ring->writeEvent = event;
    return 0;
}

// Signalled by read commits and by discards, the two ways in which room is given back.
int MBUFFERSYSBufferSetReadEvent(KXWEvent* event, MBUFFERSYS* ring) {
    ring->readEvent = event;
    return 0;
}

int32_t MBUFFERSYSBufferDataSize(const MBUFFERSYS* ring) {
    return view(ring).readable;
}

// The part of the readable bytes that can be taken without wrapping. With size 8, r 6 and w 2 it
// is 2, although 4 bytes are readable.
int32_t MBUFFERSYSBufferContiguousData(const MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring)) {
        return 0;
    }
    return (v.w < v.r ? ring->size : v.w) - v.r;
}

// Returns a length, not just a yes or no: the bytes that follow `offset` without a wrap. With size
// 8, r 6 and w 2, offset 1 is position 7 and gives 1, offset 2 is position 0 and gives 2, and
// offset 4 gives 0.
int32_t MBUFFERSYSBufferIsInData(int32_t offset, const MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring) || offset < 0 || offset >= v.readable) {
        return 0;
    }
    const int32_t p = wrap(ring, int64_t{v.r} + offset);
    return (v.w > p ? v.w : ring->size) - p;
}

// Turns an area position into a distance from the read offset. The write offset itself is
// accepted, as the end of the data. With size 8, r 6 and w 2, position 1 gives 3, position 2 gives
// 4, and position 4 gives -1.
int32_t MBUFFERSYSBufferOffsetOf(int32_t absoluteOffset, const MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring)) {
        return -1;
    }
    const int32_t distance = wrap(ring, int64_t{absoluteOffset} - v.r);
    return distance > v.readable ? -1 : distance;
}

// Room counts from the pin while a read is running, so it may stay small after a discard until
// that read has ended.
int32_t MBUFFERSYSBufferFreeSize(const MBUFFERSYS* ring) {
    return view(ring).free;
}

int32_t MBUFFERSYSBufferContiguousFree(const MBUFFERSYS* ring) {
    return contiguousFree(ring, view(ring));
}

// Counts committed bytes; MBUFFERSYSBufferUnwrite does not lower it.
uint32_t MBUFFERSYSBufferTotal(const MBUFFERSYS* ring) {
    return ring->totalWritten.load(std::memory_order_relaxed);
}

// Includes discarded and skipped bytes, not just those copied out.
uint32_t MBUFFERSYSBufferTotalRead(const MBUFFERSYS* ring) {
    return ring->totalRead.load(std::memory_order_relaxed);
}

// Null when nothing is readable. The pointer covers MBUFFERSYSBufferContiguousData bytes and holds
// no pin after the return, so it is good only until those bytes are given back.
uint8_t* MBUFFERSYSBufferReadPointer(const MBUFFERSYS* ring) {
    const View v = view(ring);
    return v.readable == 0 ? nullptr : ring->data + v.r;
}

// For filling the area directly: write at most MBUFFERSYSBufferContiguousFree bytes here, then
// publish them with MBUFFERSYSBufferCommitWrite.
uint8_t* MBUFFERSYSBufferWritePointer(const MBUFFERSYS* ring) {
    if (!usable(ring)) {
        return nullptr;
    }
    return ring->data + view(ring).w;
}

// The offset is wrapped but not compared with the readable size, so the result lies in the area
// yet need not point at unread data.
uint8_t* MBUFFERSYSBufferPointerAt(int32_t offset, const MBUFFERSYS* ring) {
    if (!usable(ring)) {
        return nullptr;
    }
    return ring->data + wrap(ring, int64_t{view(ring).r} + offset);
}

// Counts back from the write offset, so n = 1 is the byte written last. With size 8, w 2 and n 3
// the position is 7.
uint8_t* MBUFFERSYSBufferPointerBack(int32_t n, const MBUFFERSYS* ring) {
    if (!usable(ring)) {
        return nullptr;
    }
    return ring->data + wrap(ring, int64_t{view(ring).w} - n);
}

// Returns 0 for an unusable ring, which a stored 0 byte also gives. The offset is not checked
// against the readable size.
uint8_t MBUFFERSYSBufferByteAt(int32_t offset, const MBUFFERSYS* ring) {
    if (!usable(ring)) {
        return 0;
    }
    const ReaderView reader(ring);
    return ring->data[wrap(ring, int64_t{reader.v.r} + offset)];
}

// ---- Writing ----

int MBUFFERSYSBufferWrite(const void* source, int32_t n, MBUFFERSYS* ring) {
    const View v = view(ring);
    // A write is taken whole or refused with -1; MBUFFERSYSBufferWriteSome is the form that
    // accepts a part.
    if (!usable(ring) || n < 0 || n > v.free || (n > 0 && source == nullptr)) {
        return -1;
    }
    copyIntoArea(ring, v.w, static_cast<const uint8_t*>(source), n);
    advanceWrite(ring, v, n);
    return 0;
}

// Returns the number of bytes taken. A negative n counts as 0, and a refusal by the inner write,
// which takes its own view, also gives 0.
int32_t MBUFFERSYSBufferWriteSome(const void* source, int32_t n, MBUFFERSYS* ring) {
    const int32_t take = std::min(std::max(n, 0), view(ring).free);
    return MBUFFERSYSBufferWrite(source, take, ring) == 0 ? take : 0;
}

// Publishes bytes already placed at the write pointer. n is checked against the whole free size,
// not the contiguous part.
int MBUFFERSYSBufferCommitWrite(int32_t n, MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.free) {
        return -1;
    }
    advanceWrite(ring, v, n);
    return 0;
}

// Takes back the last n bytes written, for instance from w 1 to 6 with size 8 and n 3. The offset
// moves backwards, so the consumer must not be taking those bytes at the same time. No event is
// signalled.
int MBUFFERSYSBufferUnwrite(int32_t n, MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.readable) {
        return -1;
    }
    ring->writeOffset.store(wrap(ring, int64_t{v.w} - n), std::memory_order_release);
    return 0;
}

// The typed writers differ only in width and byte order; for a single byte the order has no
// effect.
int MBUFFERSYSBufferWriteU8(uint8_t value, MBUFFERSYS* ring) {
    return writeValue(value, 1, true, ring);
}
int MBUFFERSYSBufferPutU8(uint8_t value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferWriteU8(value, ring);
}
int MBUFFERSYSBufferWriteU16BE(uint16_t value, MBUFFERSYS* ring) {
    return writeValue(value, 2, true, ring);
}
int MBUFFERSYSBufferPutU16BE(uint16_t value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferWriteU16BE(value, ring);
}
int MBUFFERSYSBufferWriteU16LE(uint16_t value, MBUFFERSYS* ring) {
    return writeValue(value, 2, false, ring);
}
int MBUFFERSYSBufferPutU16LE(uint16_t value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferWriteU16LE(value, ring);
}
int MBUFFERSYSBufferWriteU32BE(uint32_t value, MBUFFERSYS* ring) {
    return writeValue(value, 4, true, ring);
}
int MBUFFERSYSBufferPutU32BE(uint32_t value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferWriteU32BE(value, ring);
}
int MBUFFERSYSBufferWriteU32LE(uint32_t value, MBUFFERSYS* ring) {
    return writeValue(value, 4, false, ring);
}
int MBUFFERSYSBufferPutU32LE(uint32_t value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferWriteU32LE(value, ring);
}
int MBUFFERSYSBufferWriteU64BE(uint64_t value, MBUFFERSYS* ring) {
    return writeValue(value, 8, true, ring);
}
int MBUFFERSYSBufferWriteU64LE(uint64_t value, MBUFFERSYS* ring) {
    return writeValue(value, 8, false, ring);
}

// Returns n on success, not 0 as MBUFFERSYSBufferWrite does. The source is pinned while it is
// copied, but its bytes are not consumed.
int MBUFFERSYSBufferCopyFrom(const MBUFFERSYS* source, int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(source);
    const View& from = reader.v;
    const View to = view(ring);
    if (!usable(ring) || !usable(source) || n < 0 || n > to.free || n > from.readable) {
        return -1;
    }
    int32_t done = 0;
    while (done < n) {
        const int32_t at = wrap(source, int64_t{from.r} + done);
        // Each piece stops at the end of the source area, and copyIntoArea() handles the wrap on
        // the other side. With a source of size 8, r 6 and n 5 the pieces are 2 and 3 bytes.
        const int32_t piece = std::min(n - done, source->size - at);
        copyIntoArea(ring, wrap(ring, int64_t{to.w} + done), source->data + at, piece);
        done += piece;
    }
    // One commit after the loop, so the consumer sees all n bytes at once or none.
    advanceWrite(ring, to, n);
    return n;
}

int MBUFFERSYSBufferCopyRange(int32_t offsetBack, int32_t n, MBUFFERSYS* ring,
                              const MBUFFERSYS* source) {
    if (!usable(ring) || !usable(source) || n <= 0) {
        return 0;
    }
    // The start is counted back from the source's write offset, so bytes already read there can be
    // copied again while they remain in the area. With size 8, w 3 and offsetBack 5 it is position
    // 6.
    int32_t at = wrap(source, int64_t{view(source).w} - offsetBack);
    int32_t left = n;
    while (left > 0) {
        const View to = view(ring);
        const int32_t room = contiguousFree(ring, to);
        // Stops when the ring is full; the result is 0 whether or not all n bytes were copied.
        if (room <= 0) {
            break;
        }
        // Limited by what is left, the straight room in the ring and the straight run in the
        // source, so a single memcpy suffices. Each piece is published on its own.
        const int32_t piece = std::min({left, room, source->size - at});
        std::memcpy(ring->data + to.w, source->data + at, static_cast<size_t>(piece));
        advanceWrite(ring, to, piece);
        at = wrap(source, int64_t{at} + piece);
        left -= piece;
    }
    return 0;
}

// Refuses with 0 unless all n bytes would fit. Otherwise it returns the bytes read, which may be
// fewer than n at the end of the file or on a read error.
int32_t MBUFFERSYSBufferFillFromFile(FILE* stream, int32_t n, MBUFFERSYS* ring) {
    const View v = view(ring);
    if (!usable(ring) || n <= 0 || std::feof(stream) || v.free < n) {
        return 0;
    }
    int32_t done = 0;
    while (done < n) {
        // A new view for each round, as the commit below has moved the write offset.
        const View now = view(ring);
        const int32_t piece = std::min(n - done, contiguousFree(ring, now));
        if (piece <= 0) {
            break;
        }
        const size_t got = std::fread(ring->data + now.w, 1, static_cast<size_t>(piece), stream);
        if (got > 0) {
            // Committed even when the read came up short, so the bytes that did arrive are kept.
            advanceWrite(ring, now, static_cast<int32_t>(got));
            done += static_cast<int32_t>(got);
        }
        if (got < static_cast<size_t>(piece)) {
            break;
        }
    }
    return done;
}

// ---- Reading ----

int32_t MBUFFERSYSBufferDiscard(MBUFFERSYS* ring) {
    // Drops all unread bytes by moving the read offset up to the write offset. A running read
    // keeps its pin, so its bytes are not overwritten, and its advanceRead() notices the move.
    if (!usable(ring)) {
        return -1;
    }
    int32_t r = ring->readOffset.load(std::memory_order_acquire);
    int32_t dropped = 0;
    for (;;) {
        const int32_t w = ring->writeOffset.load(std::memory_order_acquire);
        dropped = wrap(ring, int64_t{w} - r);
        // On failure `r` holds the offset a reader just committed; the bytes before the write
        // offset are dropped from there.
        if (ring->readOffset.compare_exchange_weak(r, w, std::memory_order_seq_cst)) {
            break;
        }
    }
    ring->totalRead.fetch_add(static_cast<uint32_t>(dropped), std::memory_order_relaxed);
    signal(ring->readEvent);
    return dropped;
}

// Consumes n bytes without copying them. If fewer are readable, nothing moves.
int MBUFFERSYSBufferSkip(int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, 0, n)) {
        return -1;
    }
    advanceRead(ring, v, n);
    return 0;
}

int MBUFFERSYSBufferRead(void* destination, int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, 0, n)) {
        return -1;
    }
    if (n > 0) {
        copyFromArea(ring, v.r, static_cast<uint8_t*>(destination), n);
    }
    advanceRead(ring, v, n);
    return 0;
}

// The peek and copy-out forms lead to MBUFFERSYSBufferPeekAt, which never commits, so repeating
// the call gives the same bytes until something consumes them.
int MBUFFERSYSBufferPeek(void* destination, int32_t n, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekAt(destination, n, 0, ring);
}

int MBUFFERSYSBufferCopyOut(void* destination, int32_t n, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekAt(destination, n, 0, ring);
}

int MBUFFERSYSBufferCopyByte(uint8_t* destination, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekAt(destination, 1, 0, ring);
}

int MBUFFERSYSBufferCopyFirstByte(uint8_t* destination, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferCopyByte(destination, ring);
}

int MBUFFERSYSBufferPeekAt(void* destination, int32_t n, int32_t offset, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, offset, n)) {
        return -1;
    }
    if (n > 0) {
        copyFromArea(ring, wrap(ring, int64_t{v.r} + offset), static_cast<uint8_t*>(destination),
                     n);
    }
    return 0;
}

int MBUFFERSYSBufferCopyByteAt(uint8_t* destination, int32_t offset, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekAt(destination, 1, offset, ring);
}

// Takes the offset and length before the destination, unlike MBUFFERSYSBufferPeekAt.
int MBUFFERSYSBufferCopyRangeOut(int32_t offset, int32_t n, void* destination,
                                 const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekAt(destination, n, offset, ring);
}

namespace {

// The readable bytes of the view up to and including the first 0 byte.
int32_t copyAll(void* destination, const MBUFFERSYS* ring, const View& v) {
    // The 0 byte is copied and counted: for a b 0 c the result is 3. If there is none, every
    // readable byte is copied and no terminator is added, so the destination needs room for the
    // whole readable size.
    uint8_t* out = static_cast<uint8_t*>(destination);
    int32_t n = 0;
    while (n < v.readable) {
        const uint8_t byte = ring->data[wrap(ring, int64_t{v.r} + n)];
        out[n++] = byte;
        if (byte == 0) {
            break;
        }
    }
    return n;
}

}  // namespace

int32_t MBUFFERSYSBufferCopyAll(void* destination, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return copyAll(destination, ring, reader.v);
}

// Consumes up to and including the first 0 byte and leaves the rest for the next call. The result
// is 0 even if nothing was readable.
int MBUFFERSYSBufferReadAll(void* destination, MBUFFERSYS* ring) {
    // One view for the copy and the commit: the commit must compare against the offset the
    // bytes were read from.
    const ReaderView reader(ring);
    const View& v = reader.v;
    const int32_t n = copyAll(destination, ring, v);
    if (n > 0) {
        advanceRead(ring, v, n);
    }
    return 0;
}

// The typed reads give -1 and set the value to 0 when too few bytes are readable; the Get forms
// just forward to them.
int MBUFFERSYSBufferReadU8(uint8_t* value, MBUFFERSYS* ring) {
    return readValue(value, 1, true, ring);
}
int MBUFFERSYSBufferGetU8(uint8_t* value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU8(value, ring);
}
int MBUFFERSYSBufferReadU16BE(uint16_t* value, MBUFFERSYS* ring) {
    return readValue(value, 2, true, ring);
}
int MBUFFERSYSBufferGetU16BE(uint16_t* value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU16BE(value, ring);
}
int MBUFFERSYSBufferReadU16LE(uint16_t* value, MBUFFERSYS* ring) {
    return readValue(value, 2, false, ring);
}
int MBUFFERSYSBufferGetU16LE(uint16_t* value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU16LE(value, ring);
}
int MBUFFERSYSBufferReadU32BE(uint32_t* value, MBUFFERSYS* ring) {
    return readValue(value, 4, true, ring);
}
int MBUFFERSYSBufferGetU32BE(uint32_t* value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32BE(value, ring);
}
int MBUFFERSYSBufferReadU32LE(uint32_t* value, MBUFFERSYS* ring) {
    return readValue(value, 4, false, ring);
}
int MBUFFERSYSBufferGetU32LE(uint32_t* value, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32LE(value, ring);
}
int MBUFFERSYSBufferReadU64BE(uint64_t* value, MBUFFERSYS* ring) {
    return readValue(value, 8, true, ring);
}
int MBUFFERSYSBufferReadU64LE(uint64_t* value, MBUFFERSYS* ring) {
    return readValue(value, 8, false, ring);
}

// `count` is in entries, not bytes: 3 entries need 12 readable bytes, otherwise nothing is
// consumed.
int MBUFFERSYSBufferReadU32BEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return readArray(array, count, 4, true, ring);
}
int MBUFFERSYSBufferGetU32BEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32BEArray(array, count, ring);
}
int MBUFFERSYSBufferReadU32LEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return readArray(array, count, 4, false, ring);
}
int MBUFFERSYSBufferGetU32LEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32LEArray(array, count, ring);
}
int MBUFFERSYSBufferReadU16BEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring) {
    return readArray(array, count, 2, true, ring);
}
int MBUFFERSYSBufferGetU16BEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU16BEArray(array, count, ring);
}
int MBUFFERSYSBufferReadU16LEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring) {
    return readArray(array, count, 2, false, ring);
}
int MBUFFERSYSBufferGetU16LEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU16LEArray(array, count, ring);
}
// `count` is in pairs, so the array needs twice as many entries: 3 pairs fill 6 values from 24
// bytes.
int MBUFFERSYSBufferReadU32BEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return count < 0 ? -1 : readArray(array, count * 2, 4, true, ring);
}
int MBUFFERSYSBufferGetU32BEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32BEPairs(array, count, ring);
}
int MBUFFERSYSBufferReadU32LEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return count < 0 ? -1 : readArray(array, count * 2, 4, false, ring);
}
int MBUFFERSYSBufferGetU32LEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring) {
    return MBUFFERSYSBufferReadU32LEPairs(array, count, ring);
}

int MBUFFERSYSBufferPeekU32BE(uint32_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 4, true, 0, ring, reader.v);
}
int MBUFFERSYSBufferPeekU32BEAlt(uint32_t* value, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekU32BE(value, ring);
}
int MBUFFERSYSBufferPeekU32LE(uint32_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 4, false, 0, ring, reader.v);
}
int MBUFFERSYSBufferPeekU32LEAlt(uint32_t* value, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekU32LE(value, ring);
}
int MBUFFERSYSBufferPeekU16BE(uint16_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 2, true, 0, ring, reader.v);
}
int MBUFFERSYSBufferPeekU16BEAlt(uint16_t* value, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekU16BE(value, ring);
}
int MBUFFERSYSBufferPeekU16LE(uint16_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 2, false, 0, ring, reader.v);
}
int MBUFFERSYSBufferPeekU16LEAlt(uint16_t* value, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferPeekU16LE(value, ring);
}
int MBUFFERSYSBufferPeekU64BE(uint64_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 8, true, 0, ring, reader.v);
}
int MBUFFERSYSBufferPeekU64LE(uint64_t* value, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 8, false, 0, ring, reader.v);
}

int MBUFFERSYSBufferPeekU32BEAt(uint32_t* value, int32_t offset, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    return peekValue(value, 4, true, offset, ring, reader.v);
}

// Leaves the first n bytes in one piece at `linear`, for use when they wrap in the area. The next
// call that uses the scratch buffer overwrites them.
int MBUFFERSYSBufferGather(int32_t n, MBUFFERSYS* ring) {
    return copyToScratch(0, n, ring);
}

int MBUFFERSYSBufferCopyRangeToScratch(int32_t offset, int32_t n, MBUFFERSYS* ring) {
    return copyToScratch(offset, n, ring);
}

uint8_t* MBUFFERSYSBufferLinearAt(int32_t offset, int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, offset, n)) {
        return nullptr;
    }
    // The comparison is strict: a request that ends exactly at the end of the straight run is
    // copied. With a run of 4, n 3 gives a pointer into the area and n 4 one into the scratch
    // buffer.
    if (n < MBUFFERSYSBufferIsInData(offset, ring)) {
        return ring->data + wrap(ring, int64_t{v.r} + offset);
    }
    // The size is tested first because copyToScratch() would shorten a larger request without
    // saying so.
    if (n > MBUFFERSYS_SCRATCH_SIZE || copyToScratch(offset, n, ring) != 0) {
        return nullptr;
    }
    return ring->linear;
}

int32_t MBUFFERSYSBufferToFile(FILE* stream, int32_t n, MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    // The bytes are consumed only after both pieces have been written, so a failed write leaves
    // them in the ring, though the stream may already have received a part.
    if (!readableRange(v, 0, n) || writeToStream(ring, v, stream, n) != 0) {
        return -1;
    }
    advanceRead(ring, v, n);
    return n;
}

int32_t MBUFFERSYSBufferCopyToFile(FILE* stream, int32_t n, const MBUFFERSYS* ring) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, 0, n) || writeToStream(ring, v, stream, n) != 0) {
        return -1;
    }
    return n;
}

int32_t MBUFFERSYSBufferToFrames(MBUFFERSYS* ring, MBUFFER* queue, int newFrame, int32_t n) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!readableRange(v, 0, n)) {
        return -1;
    }
    const int32_t contiguous = (v.w < v.r ? ring->size : v.w) - v.r;
    bool refused = false;
    // The run wraps, so the frame is handed over in two parts. With size 8, r 6, w 3 and n 5, the
    // first has 2 bytes and the second 3.
    if (contiguous < n) {
        refused = MBUFFERWrite(ring->data + v.r, contiguous, newFrame, queue) != 0;
        // The rest belongs to the frame just written; without it there is nothing to append to.
        if (!refused) {
            refused = MBUFFERWrite(ring->data, n - contiguous, 0, queue) != 0;
        }
    } else {
        refused = MBUFFERWrite(ring->data + v.r, n, newFrame, queue) != 0;
    }
    // One commit against the offset the bytes were taken from (a discard in between wins).
    advanceRead(ring, v, n);
    // A refusal by the queue returns -1 with the bytes already consumed, whereas a failed range
    // check above returns -1 and leaves them.
    return refused ? -1 : n;
}

// ---- Searching ----

int32_t MBUFFERSYSBufferFind(const char* text, const MBUFFERSYS* ring) {
    return MBUFFERSYSBufferFindText(text, ring, MBUFFERSYSBufferDataSize(ring));
}

int32_t MBUFFERSYSBufferFindBytes(const void* bytes, int32_t length, const MBUFFERSYS* ring) {
    if (!usable(ring)) {
        return -1;
    }
    return MBUFFERSYSBufferSearch(bytes, length, ring, MBUFFERSYSBufferDataSize(ring));
}

// Compares at each start in turn and returns the first match as a distance from the read offset,
// or -1. Each index is wrapped, so a match across the end of the area is found. Searching a a b
// for a b gives 1.
int32_t MBUFFERSYSBufferSearch(const void* bytes, int32_t length, const MBUFFERSYS* ring,
                               int32_t count) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!usable(ring) || length < 0 || (length > 0 && bytes == nullptr)) {
        return -1;
    }
    count = std::min(count, v.readable);
    // A pattern longer than the searched bytes cannot match. One of length 0 matches at once, at
    // offset 0.
    if (count < length) {
        return -1;
    }
    const uint8_t* needle = static_cast<const uint8_t*>(bytes);
    for (int32_t n = 0; n + length <= count; ++n) {
        int32_t k = 0;
        while (k < length && ring->data[wrap(ring, int64_t{v.r} + n + k)] == needle[k]) {
            ++k;
        }
        if (k == length) {
            return n;
        }
    }
    return -1;
}

// The length comes from strlen, so the terminating 0 is not part of the match and `text` must not
// be null.
int32_t MBUFFERSYSBufferFindText(const char* text, const MBUFFERSYS* ring, int32_t count) {
    return MBUFFERSYSBufferSearch(text, static_cast<int32_t>(std::strlen(text)), ring, count);
}

// Returns how many bytes at the end of the searched range form a beginning of `text`, or 0. For
// data x x a b and text a b c it is 2: a match may have begun that later bytes will complete.
int32_t MBUFFERSYSBufferFindIn(const char* text, const MBUFFERSYS* ring, int32_t count) {
    const ReaderView reader(ring);
    const View& v = reader.v;
    if (!usable(ring)) {
        return 0;
    }
    count = std::min(count, v.readable);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    // Starts with the longest tail that can fit, so the longest match wins. It also keeps k below
    // `length`, so the text is not read past its end.
    for (int32_t i = std::max(count - length, 0); i < count; ++i) {
        int32_t k = 0;
        while (i + k < count &&
               ring->data[wrap(ring, int64_t{v.r} + i + k)] == static_cast<uint8_t>(text[k])) {
            ++k;
        }
        if (i + k == count) {
            return count - i;
        }
    }
    return 0;
}
