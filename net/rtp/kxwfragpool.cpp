/*
 * Stores packet fragments of several frames in one byte buffer, with parallel arrays giving each
 * entry's frame, number, byte range and marks. Adding a fragment copies its bytes into a free
 * range and yields the entry index; removing one only resets its bookkeeping, so bytes never move.
 * A separate ring of frame ids, oldest at head, decides which frame is dropped first. Adding does
 * not touch that ring, and nothing here takes a lock.
 */
#include "net/rtp/kxwfragpool.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

int32_t nextSlot(int32_t slot) {
    return (slot + 1) % KXW_FRAGPOOL_FRAMES;
}

}  // namespace

// Forgets all fragments and frames but keeps an existing buffer and its size, so a pool can be
// reused without allocating again.
void KXWFragPoolInit(KXWFragPool* pool) {
    for (int32_t i = 0; i < KXW_FRAGPOOL_ENTRIES; ++i) {
        pool->frameId[i] = pool->sequence[i] = pool->startOffset[i] = pool->endOffset[i] = -1;
        pool->startFlag[i] = pool->endFlag[i] = pool->fecMark[i] = 0;
    }
    std::fill(std::begin(pool->ringFrameId), std::end(pool->ringFrameId), -1);
    std::fill(std::begin(pool->ringTimestamp), std::end(pool->ringTimestamp), 0u);
    pool->head = pool->tail = 0;
    if (!pool->data) {
        pool->size = 0;
    }
}

int KXWFragPoolAlloc(int32_t size, KXWFragPool* pool) {
    if (size <= 0) {
        return -1;
    }
    // The old buffer is released even when the new allocation fails; entries and ring stay as they
    // were.
    pool->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!pool->data) {
        pool->size = 0;
        return -1;
    }
    pool->size = size;
    return 0;
}

void KXWFragPoolFree(KXWFragPool* pool) {
    pool->data.reset();
    pool->size = 0;
}

int32_t KXWFragPoolFrameCount(const KXWFragPool* pool) {
    // Adding the ring length keeps the difference non-negative after tail wraps: with 8 slots,
    // head 6 and tail 1 give 3. Equal indices mean empty, so the ring can represent at most one
    // frame less than its length.
    return (pool->tail - pool->head + KXW_FRAGPOOL_FRAMES) % KXW_FRAGPOOL_FRAMES;
}

int32_t KXWFragPoolOldestFrame(const KXWFragPool* pool) {
    return pool->head == pool->tail ? -1 : pool->ringFrameId[pool->head];
}

int32_t KXWFragPoolNewestFrame(const KXWFragPool* pool) {
    if (pool->head == pool->tail) {
        return -1;
    }
    return pool->ringFrameId[(pool->tail + KXW_FRAGPOOL_FRAMES - 1) % KXW_FRAGPOOL_FRAMES];
}

int32_t KXWFragPoolAdd(const uint8_t* bytes, int32_t n, int32_t frameId, int32_t sequence,
                       int32_t startFlag, int32_t endFlag, int32_t fecMark, KXWFragPool* pool) {
    if (n < 0 || n > pool->size || !pool->data || (n > 0 && bytes == nullptr)) {
        return KXW_FRAGPOOL_TOO_LARGE;
    }
    int32_t freeEntry = -1;
    // Used ranges by start offset.
    int32_t order[KXW_FRAGPOOL_ENTRIES];
    int32_t used = 0;
    for (int32_t i = 0; i < KXW_FRAGPOOL_ENTRIES; ++i) {
        // Sequence -1 is the free mark, so a stored fragment must never carry that number.
        if (pool->sequence[i] == -1) {
            if (freeEntry < 0) {
                freeEntry = i;
            }
            continue;
        }
        // A FEC block and a fragment may share frame id and number; the mark tells them apart.
        if (pool->frameId[i] == frameId && pool->sequence[i] == sequence &&
            pool->fecMark[i] == fecMark) {
            return KXW_FRAGPOOL_DUPLICATE;
        }
        order[used++] = i;
    }
    if (freeEntry < 0) {
        return KXW_FRAGPOOL_NO_ROOM;
    }
    std::sort(order, order + used,
              [pool](int32_t a, int32_t b) { return pool->startOffset[a] < pool->startOffset[b]; });
    int32_t place = -1;
    // Placement tries the room before the first range, then the room after the last, then the gaps
    // between.
    if (used == 0 || pool->startOffset[order[0]] >= n) {
        place = 0;
    } else {
        int32_t highestEnd = 0;
        for (int32_t j = 0; j < used; ++j) {
            highestEnd = std::max(highestEnd, pool->endOffset[order[j]]);
        }
        if (pool->size - highestEnd >= n) {
            place = highestEnd;
        } else {
            // With size 100, ranges 10-40 and 70-90 and n = 25, front (10) and end (10) are too
            // small, but the gap of 30 gives place 40.
            int32_t reach = pool->endOffset[order[0]];
            for (int32_t j = 1; j < used && place < 0; ++j) {
                if (pool->startOffset[order[j]] - reach >= n) {
                    place = reach;
                }
                // An empty fragment can share its start with a longer one, in either sort order;
                // the maximum keeps reach from moving back into used bytes.
                reach = std::max(reach, pool->endOffset[order[j]]);
            }
        }
    }
    if (place < 0) {
        return KXW_FRAGPOOL_NO_ROOM;
    }
    pool->frameId[freeEntry] = frameId;
    pool->sequence[freeEntry] = sequence;
    pool->startOffset[freeEntry] = place;
    pool->endOffset[freeEntry] = place + n;
    pool->startFlag[freeEntry] = startFlag;
    pool->endFlag[freeEntry] = endFlag;
    pool->fecMark[freeEntry] = fecMark;
    if (n > 0) {
        std::memcpy(pool->data.get() + place, bytes, static_cast<size_t>(n));
    }
    return freeEntry;
}

void KXWFragPoolRemove(int32_t entry, KXWFragPool* pool) {
    if (entry < 0 || entry >= KXW_FRAGPOOL_ENTRIES) {
        return;
    }
    pool->frameId[entry] = pool->sequence[entry] = -1;
    pool->startOffset[entry] = pool->endOffset[entry] = -1;
    pool->startFlag[entry] = pool->endFlag[entry] = pool->fecMark[entry] = 0;
}

void KXWFragPoolDropOldest(KXWFragPool* pool) {
    if (pool->head == pool->tail) {
        return;
    }
    // Read before the slot is cleared, since the id selects the fragments to remove.
    const int32_t id = pool->ringFrameId[pool->head];
    for (int32_t i = 0; i < KXW_FRAGPOOL_ENTRIES; ++i) {
        // FEC blocks are keyed by group id, which may equal a frame id: they leave with their
        // group.
        if (pool->sequence[i] != -1 && pool->frameId[i] == id && !pool->fecMark[i]) {
            KXWFragPoolRemove(i, pool);
        }
    }
    pool->ringFrameId[pool->head] = -1;
    pool->head = nextSlot(pool->head);
}
