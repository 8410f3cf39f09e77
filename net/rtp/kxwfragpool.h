#pragma once

#include <cstdint>
#include <memory>

// Fragments of RTP frames held in one contiguous data area, and the ring of the frames they
// belong to (one frame per RTP timestamp). Each fragment is copied once into the area; nothing
// is allocated per packet. Used by one thread (the track's receive thread); no lock.

constexpr int32_t KXW_FRAGPOOL_ENTRIES = 1024;
constexpr int32_t KXW_FRAGPOOL_FRAMES = 64;  // one slot stays free: at most 63 frames

// Results of KXWFragPoolAdd besides an entry index.
constexpr int32_t KXW_FRAGPOOL_DUPLICATE = -1;  // the same fragment is stored already
constexpr int32_t KXW_FRAGPOOL_NO_ROOM = -2;    // no gap large enough or no free entry
constexpr int32_t KXW_FRAGPOOL_TOO_LARGE = -3;  // larger than the whole area

struct KXWFragPool {
    std::unique_ptr<uint8_t[]> data;
    // Entries as columns; sequence -1 marks a free entry. An entry with the FEC mark holds an
    // FEC block: its frame id is then the group id and its sequence number the block index.
    int32_t frameId[KXW_FRAGPOOL_ENTRIES];
    int32_t sequence[KXW_FRAGPOOL_ENTRIES];
    int32_t startOffset[KXW_FRAGPOOL_ENTRIES];
    int32_t endOffset[KXW_FRAGPOOL_ENTRIES];
    int32_t startFlag[KXW_FRAGPOOL_ENTRIES];
    int32_t endFlag[KXW_FRAGPOOL_ENTRIES];
    int32_t fecMark[KXW_FRAGPOOL_ENTRIES];
    // Frame ring: ids grow by one from head (oldest) to tail (next free); RTP timestamp per slot.
    int32_t ringFrameId[KXW_FRAGPOOL_FRAMES];
    uint32_t ringTimestamp[KXW_FRAGPOOL_FRAMES];
    int32_t head;
    int32_t tail;
    int32_t size;  // bytes of the data area
};

// Every entry free, the ring empty; the data area is kept.
void KXWFragPoolInit(KXWFragPool* pool);
// A data area of `size` bytes: 0, or -1 without memory.
int KXWFragPoolAlloc(int32_t size, KXWFragPool* pool);
void KXWFragPoolFree(KXWFragPool* pool);
int32_t KXWFragPoolFrameCount(const KXWFragPool* pool);
// Frame ids of the oldest and newest frames, -1 when the ring is empty.
int32_t KXWFragPoolOldestFrame(const KXWFragPool* pool);
int32_t KXWFragPoolNewestFrame(const KXWFragPool* pool);
// Copies the bytes into the area (lowest offset that fits, after the highest range, or the first
// gap) as a new entry: its index, or one of the results above.
int32_t KXWFragPoolAdd(const uint8_t* bytes, int32_t n, int32_t frameId, int32_t sequence,
                       int32_t startFlag, int32_t endFlag, int32_t fecMark, KXWFragPool* pool);
// Frees one entry.
void KXWFragPoolRemove(int32_t entry, KXWFragPool* pool);
// Frees the fragments (not the FEC blocks) of the oldest frame and advances the head.
void KXWFragPoolDropOldest(KXWFragPool* pool);
