/*
 * Hands out elements of a fixed array by index, with one bitmap bit per element to mark those in
 * use. Init builds the bitmap and either borrows or allocates the array, Alloc and Free set and
 * clear bits, and At turns an index into an address. A pool that failed to initialise or was
 * destroyed has a null bitmap, which the other calls take as empty.
 */
#include "util/container/kxwblockpool.h"

#include <cstdlib>
#include <cstring>

namespace {

// Element 10 is bit 0x80 >> 2 = 0x20 of bitmap byte 1.
uint8_t bitOf(int32_t index) {
    return static_cast<uint8_t>(0x80u >> (index & 7));
}

bool inRange(int32_t index, const KXWBlockPool* pool) {
    return pool != nullptr && pool->bitmap != nullptr && index >= 0 && index < pool->count;
}

}  // namespace

int KXWBlockPoolInit(void* storage, int32_t count, int32_t elementSize, KXWBlockPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    *pool = KXWBlockPool{};
    // The product is formed in 64 bits so that it cannot wrap before it is compared with the
    // limit.
    if (count <= 0 || elementSize <= 0 ||
        static_cast<int64_t>(count) * elementSize > static_cast<int64_t>(INT32_MAX)) {
        return -1;
    }
    auto* bitmap = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count + 7) / 8, 1));
    if (bitmap == nullptr) {
        return -1;
    }
    uint8_t* area = static_cast<uint8_t*>(storage);
    if (area == nullptr) {
        area = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), elementSize));
        if (area == nullptr) {
            std::free(bitmap);
            return -1;
        }
        // Set once the allocation has succeeded, so that Destroy frees this area but leaves a
        // caller's storage alone.
        pool->ownsStorage = 1;
    }
    pool->storage = area;
    pool->bitmap = bitmap;
    pool->count = count;
    pool->elementSize = elementSize;
    return 0;
}

void KXWBlockPoolDestroy(KXWBlockPool* pool) {
    if (pool == nullptr) {
        return;
    }
    if (pool->ownsStorage) {
        std::free(pool->storage);
    }
    // Clearing the fields afterwards makes a second Destroy harmless, since it then frees null.
    std::free(pool->bitmap);
    *pool = KXWBlockPool{};
}

int32_t KXWBlockPoolAlloc(KXWBlockPool* pool) {
    if (pool == nullptr || pool->bitmap == nullptr) {
        return -1;
    }
    const int32_t bytes = (pool->count + 7) / 8;
    for (int32_t byte = 0; byte < bytes; ++byte) {
        if (pool->bitmap[byte] == 0xFF) {
            continue;
        }
        for (int32_t bit = 0; bit < 8; ++bit) {
            const int32_t index = byte * 8 + bit;
            // With count = 10 there are two bitmap bytes, and index 10 in the second one ends the
            // search.
            if (index >= pool->count) {
                return -1;  // the spare bits of the last byte are not elements
            }
            if ((pool->bitmap[byte] & bitOf(index)) == 0) {
                pool->bitmap[byte] |= bitOf(index);
                return index;
            }
        }
    }
    return -1;
}

int KXWBlockPoolFree(int32_t index, KXWBlockPool* pool) {
    if (!inRange(index, pool)) {
        return -1;
    }
    // Freeing an element that is already free also returns 0. The contents stay, so the next taker
    // finds the old bytes.
    pool->bitmap[index / 8] &= static_cast<uint8_t>(~bitOf(index));
    return 0;
}

// The range is checked but not the bitmap, so a free element has an address too.
void* KXWBlockPoolAt(int32_t index, const KXWBlockPool* pool) {
    if (!inRange(index, pool)) {
        return nullptr;
    }
    return pool->storage + static_cast<int64_t>(index) * pool->elementSize;
}
