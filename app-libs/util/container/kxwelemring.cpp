/*
 * Keeps a circular queue of equal-sized elements over one flat byte area, addressed by a read and
 * a write index that wrap at the capacity. Operations take a snapshot of both indices, check the
 * request against it, move bytes in at most two pieces, and only then store the one index that the
 * operation owns. Equal indices mean empty, so one slot stays unused to tell a full ring from an
 * empty one. Reading copies without consuming; a separate skip frees the slots. In-place access
 * works the same way: get a pointer, touch the bytes, then commit or skip.
 */
#include "util/container/kxwelemring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Snapshot of the indices and the counts derived from them. The zero defaults are what an unusable
// ring reports: nothing stored and nothing free.
struct View {
    int32_t r = 0;
    int32_t w = 0;
    int32_t count = 0;
    int32_t free = 0;
};

// Guards the modulo in wrap(), since a reset ring has capacity 0.
bool usable(const KXWElemRing* ring) {
    return ring != nullptr && ring->data != nullptr && ring->capacity > 0 && ring->elemSize > 0;
}

// The remainder takes the sign of the index, so negative results are shifted up: with capacity 8,
// -4 becomes 4. The 64-bit argument keeps index plus or minus n from overflowing.
int32_t wrap(const KXWElemRing* ring, int64_t index) {
    const int64_t m = index % ring->capacity;
    return static_cast<int32_t>(m < 0 ? m + ring->capacity : m);
}

View view(const KXWElemRing* ring) {
    View v;
    if (!usable(ring)) {
        return v;
    }
    // The acquire loads pair with the release stores of the other side, so bytes copied before an
    // index moved are visible here, and slots are reused only after the reader gave them up.
    v.r = ring->readIndex.load(std::memory_order_acquire);
    v.w = ring->writeIndex.load(std::memory_order_acquire);
    // With capacity 8, r = 6 and w = 2, the count is wrap(-4) = 4 and free is 8 - 4 - 1 = 3.
    v.count = wrap(ring, int64_t{v.w} - v.r);
    v.free = ring->capacity - v.count - 1;
    return v;
}

uint8_t* slot(const KXWElemRing* ring, int32_t index) {
    return ring->data + static_cast<size_t>(index) * static_cast<size_t>(ring->elemSize);
}

size_t bytesOf(const KXWElemRing* ring, int32_t n) {
    return static_cast<size_t>(n) * static_cast<size_t>(ring->elemSize);
}

// Copies n elements starting at slot `at`, wrapping at the end of the area.
void copyOut(const KXWElemRing* ring, int32_t at, uint8_t* out, int32_t n) {
    // Also keeps a null pointer passed with a zero count away from memcpy.
    if (n <= 0) {
        return;
    }
    // With capacity 8, at = 6 and n = 5, two elements come from slots 6 and 7 and three from slot
    // 0 on. Callers keep n within the capacity, so two pieces are enough.
    const int32_t first = std::min(n, ring->capacity - at);
    std::memcpy(out, slot(ring, at), bytesOf(ring, first));
    if (n > first) {
        std::memcpy(out + bytesOf(ring, first), ring->data, bytesOf(ring, n - first));
    }
}

void copyIn(KXWElemRing* ring, int32_t at, const uint8_t* in, int32_t n) {
    if (n <= 0) {
        return;
    }
    const int32_t first = std::min(n, ring->capacity - at);
    std::memcpy(slot(ring, at), in, bytesOf(ring, first));
    if (n > first) {
        std::memcpy(ring->data, in + bytesOf(ring, first), bytesOf(ring, n - first));
    }
}

// Free run starting at the write index. When the reader stands at slot 0, the last slot must stay
// empty, because filling it would wrap the write index onto the read index and look empty:
// capacity 8, w = 5 gives 2 for r = 0 but 3 for r = 3.
int32_t contiguousFree(const KXWElemRing* ring, const View& v) {
    if (v.w < v.r) {
        return v.r - v.w - 1;
    }
    return ring->capacity - v.w - (v.r == 0 ? 1 : 0);
}

int writeToStream(const KXWElemRing* ring, const View& v, FILE* stream, int32_t n) {
    const int32_t first = std::min(n, ring->capacity - v.r);
    // Each piece is written as a single item, so any result but 1 means it was cut short. Empty
    // pieces are skipped because fwrite returns 0 for them, which would count as failure.
    if (first > 0 && std::fwrite(slot(ring, v.r), bytesOf(ring, first), 1, stream) != 1) {
        return -1;
    }
    if (n > first && std::fwrite(ring->data, bytesOf(ring, n - first), 1, stream) != 1) {
        return -1;
    }
    return 0;
}

}  // namespace

int KXWElemRingInit(uint8_t* data, int32_t type, int32_t elemSize, int32_t readIndex,
                    int32_t writeIndex, int32_t capacity, KXWElemRing* ring) {
    if (ring == nullptr) {
        return -1;
    }
    // The product is formed in 64 bits, so the whole area is known to fit an int32_t byte count.
    // Capacity 1 is accepted but leaves no room for an element.
    if (elemSize < 1 || capacity < 1 ||
        static_cast<int64_t>(elemSize) * capacity > static_cast<int64_t>(INT32_MAX)) {
        return -1;
    }
    ring->capacity = capacity;
    ring->type = type;
    ring->elemSize = elemSize;
    ring->ownsData = 0;
    if (data != nullptr) {
        if (readIndex < 0 || readIndex >= capacity || writeIndex < 0 || writeIndex >= capacity) {
            // Null data makes usable() reject the ring after a failed adoption.
            ring->data = nullptr;
            return -1;
        }
        ring->data = data;
        ring->readIndex.store(readIndex, std::memory_order_relaxed);
        ring->writeIndex.store(writeIndex, std::memory_order_release);
        return 0;
    }
    ring->data = static_cast<uint8_t*>(
        std::calloc(static_cast<size_t>(capacity), static_cast<size_t>(elemSize)));
    ring->readIndex.store(0, std::memory_order_relaxed);
    ring->writeIndex.store(0, std::memory_order_release);
    if (ring->data == nullptr) {
        return -1;
    }
    ring->ownsData = 1;
    return 0;
}

// Without the flag, data and ownsData survive, so a later call with the flag can still free the
// storage; capacity 0 makes the ring unusable until then. Neither side may be using the ring
// during the call.
int KXWElemRingReset(int freeData, KXWElemRing* ring) {
    if (freeData) {
        if (ring->ownsData) {
            std::free(ring->data);
        }
        ring->data = nullptr;
        ring->ownsData = 0;
    }
    ring->type = 0;
    ring->elemSize = 0;
    ring->capacity = 0;
    ring->readIndex.store(0, std::memory_order_release);
    ring->writeIndex.store(0, std::memory_order_release);
    return 0;
}

// Init and Reset leave this mode alone, so it outlasts both.
int KXWElemRingSetReadMode(int32_t mode, KXWElemRing* ring) {
    ring->readMode = mode;
    return 0;
}

int KXWElemRingWrite(const void* source, int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.free || (n > 0 && source == nullptr)) {
        return -1;
    }
    copyIn(ring, v.w, static_cast<const uint8_t*>(source), n);
    // Stored after the copy, so a consumer that sees the new index also sees the elements.
    ring->writeIndex.store(wrap(ring, int64_t{v.w} + n), std::memory_order_release);
    return 0;
}

// The elements must already be in place, since this store hands them to the consumer.
int KXWElemRingCommitWrite(int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.free) {
        return -1;
    }
    ring->writeIndex.store(wrap(ring, int64_t{v.w} + n), std::memory_order_release);
    return 0;
}

int KXWElemRingUnwrite(int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.count) {
        return -1;
    }
    ring->writeIndex.store(wrap(ring, int64_t{v.w} - n), std::memory_order_release);
    return 0;
}

int32_t KXWElemRingRead(void* destination, int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0) {
        return -1;
    }
    int32_t take = n;
    if (n > v.count) {
        if (ring->readMode == 0) {
            return -1;
        }
        // Mode 1 shortens the copy. Other modes go past the write index and return whatever those
        // slots hold, limited to one full turn of the ring.
        if (ring->readMode == 1) {
            take = v.count;
        } else if (n > ring->capacity) {
            return -1;
        }
    }
    copyOut(ring, v.r, static_cast<uint8_t*>(destination), take);
    return take;
}

int KXWElemRingSkip(int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.count) {
        return -1;
    }
    ring->readIndex.store(wrap(ring, int64_t{v.r} + n), std::memory_order_release);
    return 0;
}

int32_t KXWElemRingCount(const KXWElemRing* ring) {
    return view(ring).count;
}

int32_t KXWElemRingFreeCount(const KXWElemRing* ring) {
    return view(ring).free;
}

int32_t KXWElemRingContiguousCount(const KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring)) {
        return 0;
    }
    return (v.w < v.r ? ring->capacity : v.w) - v.r;
}

int32_t KXWElemRingContiguousFree(const KXWElemRing* ring) {
    return usable(ring) ? contiguousFree(ring, view(ring)) : 0;
}

int32_t KXWElemRingContiguousFrom(int32_t i, const KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || i < 0 || i >= v.count) {
        return 0;
    }
    const int32_t p = wrap(ring, int64_t{v.r} + i);
    // With capacity 8, r = 6 and w = 2, i = 1 is slot 7 and gives 1, while i = 2 is slot 0 and
    // gives 2.
    return (v.w > p ? v.w : ring->capacity) - p;
}

void* KXWElemRingReadPointer(const KXWElemRing* ring) {
    const View v = view(ring);
    return v.count == 0 ? nullptr : slot(ring, v.r);
}

// Not null when the ring is full, so the room must be checked with KXWElemRingContiguousFree
// before writing here.
void* KXWElemRingWritePointer(const KXWElemRing* ring) {
    return usable(ring) ? slot(ring, view(ring).w) : nullptr;
}

// The offset is not compared with the stored count, so the slot may hold no current element.
void* KXWElemRingPointerAt(int32_t i, const KXWElemRing* ring) {
    return usable(ring) ? slot(ring, wrap(ring, int64_t{view(ring).r} + i)) : nullptr;
}

void* KXWElemRingElementAt(int32_t i, const KXWElemRing* ring) {
    return KXWElemRingPointerAt(i, ring);
}

// n = 1 is the newest element; with capacity 8 and the write index at 0 that is slot 7.
void* KXWElemRingPointerBack(int32_t n, const KXWElemRing* ring) {
    return usable(ring) ? slot(ring, wrap(ring, int64_t{view(ring).w} - n)) : nullptr;
}

int32_t KXWElemRingValueAt(int32_t i, const KXWElemRing* ring) {
    const uint8_t* p = static_cast<const uint8_t*>(KXWElemRingPointerAt(i, ring));
    if (p == nullptr) {
        return 0;
    }
    switch (ring->type) {
        case KXW_ELEM_U8:
            return p[0];
        case KXW_ELEM_S8:
            return static_cast<int8_t>(p[0]);
        case KXW_ELEM_U16:
        case KXW_ELEM_S16: {
            if (ring->elemSize < 2) {
                return 0;
            }
            uint16_t v;
            // memcpy avoids an alignment requirement on the element; the bytes are taken in the
            // machine's order.
            std::memcpy(&v, p, sizeof v);
            return ring->type == KXW_ELEM_U16 ? int32_t{v} : int32_t{static_cast<int16_t>(v)};
        }
        case KXW_ELEM_32:
        case KXW_ELEM_32_ALT: {
            if (ring->elemSize < 4) {
                return 0;
            }
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        default:
            return 0;
    }
}

int32_t KXWElemRingFillFromFile(FILE* stream, int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n <= 0 || std::feof(stream) || v.free < n) {
        return 0;
    }
    int32_t done = 0;
    while (done < n) {
        // Taken again each round because the previous piece moved the write index. With capacity
        // 8, r = 3, w = 6 and n = 4, the first round reads 2 elements up to the end and the second
        // reads 2 from slot 0.
        const View now = view(ring);
        const int32_t piece = std::min(n - done, contiguousFree(ring, now));
        if (piece <= 0) {
            break;
        }
        const size_t got = std::fread(slot(ring, now.w), static_cast<size_t>(ring->elemSize),
                                      static_cast<size_t>(piece), stream);
        if (got > 0) {
            ring->writeIndex.store(wrap(ring, int64_t{now.w} + static_cast<int64_t>(got)),
                                   std::memory_order_release);
            done += static_cast<int32_t>(got);
        }
        // A short read means end of file or an error; the whole elements that arrived are already
        // published.
        if (got < static_cast<size_t>(piece)) {
            break;
        }
    }
    return done;
}

int32_t KXWElemRingToFile(FILE* stream, int32_t n, KXWElemRing* ring) {
    const View v = view(ring);
    // On a failed write the read index stays put, although part of the elements may have reached
    // the stream.
    if (!usable(ring) || n < 0 || n > v.count || writeToStream(ring, v, stream, n) != 0) {
        return -1;
    }
    ring->readIndex.store(wrap(ring, int64_t{v.r} + n), std::memory_order_release);
    return n;
}

int32_t KXWElemRingCopyToFile(FILE* stream, int32_t n, const KXWElemRing* ring) {
    const View v = view(ring);
    if (!usable(ring) || n < 0 || n > v.count || writeToStream(ring, v, stream, n) != 0) {
        return -1;
    }
    return n;
}
