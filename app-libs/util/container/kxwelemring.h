#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// A ring of fixed-size elements, the byte ring's design in elements: one slot always stays
// free, nothing blocks or grows, and one producer (writeIndex) and one consumer (readIndex) may
// share it without a lock. No operation touches memory outside the area.
//
// Functions take the ring last and return 0 on success and -1 on failure unless a comment says
// otherwise.

// Element types read by KXWElemRingValueAt.
enum KXWElemRingType : int32_t {
    KXW_ELEM_U8 = 0,
    KXW_ELEM_S8 = 1,
    KXW_ELEM_U16 = 2,
    KXW_ELEM_S16 = 3,
    KXW_ELEM_32 = 4,
    KXW_ELEM_32_ALT = 5,
};

struct KXWElemRing {
    int32_t type;      // a KXWElemRingType
    int32_t elemSize;  // bytes per element
    uint8_t* data;
    int32_t capacity;  // elements
    std::atomic<int32_t> readIndex;
    std::atomic<int32_t> writeIndex;
    int32_t readMode;  // what KXWElemRingRead does when fewer elements are stored than asked
    int32_t ownsData;  // 1 when KXWElemRingInit allocated `data`
};

// Stores type, element size and capacity; with data adopts it and the indices (-1 unless they
// lie in 0..capacity-1), without allocates capacity * elemSize zeroed bytes and sets both
// indices 0. -1 for a null ring, a size or capacity below 1, or a failed allocation.
int KXWElemRingInit(uint8_t* data, int32_t type, int32_t elemSize, int32_t readIndex,
                    int32_t writeIndex, int32_t capacity, KXWElemRing* ring);
// With the flag lets the data go (freed when Init allocated it); clears type, size, capacity
// and both indices.
int KXWElemRingReset(int freeData, KXWElemRing* ring);
int KXWElemRingSetReadMode(int32_t mode, KXWElemRing* ring);
// -1 when fewer than n slots are free; else copies n elements.
int KXWElemRingWrite(const void* source, int32_t n, KXWElemRing* ring);
// writeIndex + n after writing in place; -1 when fewer than n slots are free.
int KXWElemRingCommitWrite(int32_t n, KXWElemRing* ring);
// writeIndex - n; -1 when fewer than n elements are stored.
int KXWElemRingUnwrite(int32_t n, KXWElemRing* ring);
// Copies n elements from readIndex without consuming them. When fewer are stored: read mode 0
// returns -1, mode 1 copies what is stored, any other mode copies n anyway (-1 when n exceeds
// the capacity). The count copied, or -1.
int32_t KXWElemRingRead(void* destination, int32_t n, KXWElemRing* ring);
// readIndex + n; -1 when fewer are stored.
int KXWElemRingSkip(int32_t n, KXWElemRing* ring);
int32_t KXWElemRingCount(const KXWElemRing* ring);
int32_t KXWElemRingFreeCount(const KXWElemRing* ring);
// Stored / free elements before the end of the area.
int32_t KXWElemRingContiguousCount(const KXWElemRing* ring);
int32_t KXWElemRingContiguousFree(const KXWElemRing* ring);
// Stored elements from readIndex + i to the write index or the end of the area; 0 when that
// slot holds nothing.
int32_t KXWElemRingContiguousFrom(int32_t i, const KXWElemRing* ring);
// The element at readIndex; null when empty.
void* KXWElemRingReadPointer(const KXWElemRing* ring);
void* KXWElemRingWritePointer(const KXWElemRing* ring);
// The element at readIndex + i (modulo the capacity).
void* KXWElemRingPointerAt(int32_t i, const KXWElemRing* ring);
void* KXWElemRingElementAt(int32_t i, const KXWElemRing* ring);
// The element n slots before writeIndex.
void* KXWElemRingPointerBack(int32_t n, const KXWElemRing* ring);
// The element at readIndex + i read by type; 0 for another type or an element too small for it.
int32_t KXWElemRingValueAt(int32_t i, const KXWElemRing* ring);
// 0 at end of file or when fewer than n slots are free; else reads up to n elements in up to
// two pieces and returns the count read.
int32_t KXWElemRingFillFromFile(FILE* stream, int32_t n, KXWElemRing* ring);
// Writes the next n elements (up to two pieces); ToFile consumes them, CopyToFile does not. n,
// or -1 when fewer are stored or the write fails.
int32_t KXWElemRingToFile(FILE* stream, int32_t n, KXWElemRing* ring);
int32_t KXWElemRingCopyToFile(FILE* stream, int32_t n, const KXWElemRing* ring);
