#pragma once

#include <cstdint>

// A fixed pool of `count` elements of one size with a bitmap of the elements in use. The
// storage is the caller's or allocated zeroed by the pool; the pool never grows and never locks.

struct KXWBlockPool {
    uint8_t* storage;
    uint8_t* bitmap;  // (count + 7) / 8 bytes; bit 7 of byte 0 is element 0
    int32_t count;
    int32_t elementSize;
    int32_t ownsStorage;  // 1 when the pool allocated the storage
};

// Sets up a pool over `storage` (the caller's, count * elementSize bytes, kept by the caller),
// or over a zeroed area of its own when storage is null. 0, or -1 for a count or size below 1,
// an area too large, or when memory runs out (the pool is then empty).
int KXWBlockPoolInit(void* storage, int32_t count, int32_t elementSize, KXWBlockPool* pool);
// Frees what the pool allocated and empties it.
void KXWBlockPoolDestroy(KXWBlockPool* pool);
// Takes the first free element (lowest index; within a bitmap byte the most significant bit
// first) and returns its index, or -1 when none is free.
int32_t KXWBlockPoolAlloc(KXWBlockPool* pool);
// Gives the element back: 0, or -1 for an index outside 0..count-1.
int KXWBlockPoolFree(int32_t index, KXWBlockPool* pool);
// storage + index * elementSize, or null out of range.
void* KXWBlockPoolAt(int32_t index, const KXWBlockPool* pool);
