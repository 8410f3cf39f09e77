#pragma once

#include <cstdint>

// The cursor buffer of every wire and file format. It never grows and never locks: the caller
// checks the room (KXWByteBufferRemaining / KXWByteBufferFreeSpace) before fixed-width access.
struct KXWByteBuffer {
    uint8_t* data;  // adopted from the caller, or allocated by KXWByteBufferInit
    int32_t pos;    // the one cursor of reads and writes
    int32_t end;    // number of valid bytes
    int32_t size;   // capacity of `data`
    uint8_t terminator[4];
    int32_t terminatorLen;
    int32_t skipCount;
    uint8_t skipChars[8];
};

// With data: wraps data + offset, end = length - offset. Without (null): allocates capacity
// zeroed bytes, end = 0. Both: size = capacity, pos = 0, no skip characters.
int KXWByteBufferInit(uint8_t* data, int32_t offset, int32_t length, int32_t capacity,
                      KXWByteBuffer* buffer);
// With the free flag releases storage that Init allocated (size 0); always pos = 0.
int KXWByteBufferReset(int freeData, KXWByteBuffer* buffer);
// end = pos, pos = 0.
int KXWByteBufferFlip(KXWByteBuffer* buffer);
int32_t KXWByteBufferRemaining(const KXWByteBuffer* buffer);
int32_t KXWByteBufferFreeSpace(const KXWByteBuffer* buffer);

int KXWByteBufferPutU32BE(uint32_t value, KXWByteBuffer* buffer);
uint32_t KXWByteBufferGetU32BE(KXWByteBuffer* buffer);
