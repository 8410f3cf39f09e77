#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "util/base/kxwmutex.h"

struct MBUFFER;

// The byte ring of the system: receive and send buffer of the network clients, the request,
// reply and push rings of the stream-service link, and the byte source of the demuxers. It never
// blocks and never grows: an operation that does not fit returns -1. One byte always stays free,
// so the ring holds at most size - 1 bytes and is empty exactly when the two offsets are equal.
//
// Threads: one producer (moves `writeOffset` and `totalWritten`) and one consumer (moves
// `readOffset` and `totalRead`) may share a ring without a lock. The offsets are atomics: the
// producer publishes bytes with a release store of `writeOffset` after copying them, the consumer
// gives room back by a compare-and-swap of `readOffset` after reading. Besides them the producer
// (or one other thread) may empty the ring with MBUFFERSYSBufferDiscard while the consumer reads:
// the consumer pins the offset it copies from (`readBusy`), and the producer's room ends at that
// pin. Calls that hand out pointers into the area (ReadPointer, PointerAt, LinearAt's direct
// case) are not covered: their caller must not read through them across a discard. The events
// are signalled after the offset has moved.
//
// Bounds: no operation reads or writes outside the area or hands out bytes that are not
// readable, whatever counts and offsets it is given; those that would return -1 and do nothing.
//
// Functions take the ring last and return 0 on success and -1 on failure unless a comment says
// otherwise.

constexpr int MBUFFERSYS_SCRATCH_SIZE = 376;  // two 188-byte transport-stream packets

struct MBUFFERSYS {
    uint8_t* data;                             // the area
    uint8_t scratch[MBUFFERSYS_SCRATCH_SIZE];  // linear copy of bytes that cross the wrap
    uint8_t* linear;                           // where the last gather put its bytes
    int32_t size;                              // size of the area
    std::atomic<int32_t> readOffset;           // first readable byte
    std::atomic<int32_t> writeOffset;          // where the next byte is written
    std::atomic<uint32_t> totalWritten;        // bytes committed since Init or Reset
    std::atomic<uint32_t> totalRead;           // bytes consumed since Init or Reset
    KXWEvent* writeEvent;                      // signalled after each write; may be null
    KXWEvent* readEvent;                       // signalled after each consumption; may be null
    int32_t ownsData;                          // 1 when MBUFFERSYSBufferInit allocated `data`
    // The read offset the consumer is copying from (-1: none): the producer's room ends there,
    // so a discard never lets the producer overwrite bytes that are being read.
    mutable std::atomic<int32_t> readBusy;
};

// ---- Set-up and state ----

// With data: adopts it with the given offsets (-1 unless both lie in 0..size-1). Without:
// offsets 0 and a new area of size bytes (-1, logged, when that fails). -1 for size < 1.
int MBUFFERSYSBufferInit(uint8_t* data, int32_t readOffset, int32_t writeOffset, int32_t size,
                         MBUFFERSYS* ring);
// With the flag lets the area go (freed when Init allocated it): data null, size 0. Always both
// offsets and both totals 0.
int MBUFFERSYSBufferReset(int freeData, MBUFFERSYS* ring);
int MBUFFERSYSBufferSetWriteEvent(KXWEvent* event, MBUFFERSYS* ring);
int MBUFFERSYSBufferSetReadEvent(KXWEvent* event, MBUFFERSYS* ring);
// Readable bytes; 0 for a null ring.
int32_t MBUFFERSYSBufferDataSize(const MBUFFERSYS* ring);
// Readable bytes before the end of the area.
int32_t MBUFFERSYSBufferContiguousData(const MBUFFERSYS* ring);
// Readable bytes from (readOffset + offset) up to writeOffset or the end of the area; 0 when that
// position is not readable.
int32_t MBUFFERSYSBufferIsInData(int32_t offset, const MBUFFERSYS* ring);
// Distance of an absolute offset from readOffset, or -1 when it exceeds the readable bytes.
int32_t MBUFFERSYSBufferOffsetOf(int32_t absoluteOffset, const MBUFFERSYS* ring);
int32_t MBUFFERSYSBufferFreeSize(const MBUFFERSYS* ring);
// Free bytes before the end of the area (one byte stays free).
int32_t MBUFFERSYSBufferContiguousFree(const MBUFFERSYS* ring);
uint32_t MBUFFERSYSBufferTotal(const MBUFFERSYS* ring);
uint32_t MBUFFERSYSBufferTotalRead(const MBUFFERSYS* ring);
// data + readOffset; null when empty.
uint8_t* MBUFFERSYSBufferReadPointer(const MBUFFERSYS* ring);
uint8_t* MBUFFERSYSBufferWritePointer(const MBUFFERSYS* ring);
// data + (readOffset + offset) mod size.
uint8_t* MBUFFERSYSBufferPointerAt(int32_t offset, const MBUFFERSYS* ring);
// data + (writeOffset - n) mod size.
uint8_t* MBUFFERSYSBufferPointerBack(int32_t n, const MBUFFERSYS* ring);
// The byte at (readOffset + offset) mod size.
uint8_t MBUFFERSYSBufferByteAt(int32_t offset, const MBUFFERSYS* ring);

// ---- Writing ----

// -1 when fewer than n bytes are free; else copies them (in two pieces across the end).
int MBUFFERSYSBufferWrite(const void* source, int32_t n, MBUFFERSYS* ring);
// Writes min(n, free) bytes; returns the count written.
int32_t MBUFFERSYSBufferWriteSome(const void* source, int32_t n, MBUFFERSYS* ring);
// After the caller wrote n bytes in place at the write pointer: publishes them. -1 when n
// exceeds the free bytes.
int MBUFFERSYSBufferCommitWrite(int32_t n, MBUFFERSYS* ring);
// Takes back the last n written bytes (no event, totals unchanged); -1 when fewer are readable.
int MBUFFERSYSBufferUnwrite(int32_t n, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU8(uint8_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferPutU8(uint8_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU16BE(uint16_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferPutU16BE(uint16_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU16LE(uint16_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferPutU16LE(uint16_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU32BE(uint32_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferPutU32BE(uint32_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU32LE(uint32_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferPutU32LE(uint32_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU64BE(uint64_t value, MBUFFERSYS* ring);
int MBUFFERSYSBufferWriteU64LE(uint64_t value, MBUFFERSYS* ring);
// Writes the source's first n readable bytes (not consumed) into this ring: n, or -1 when this
// ring has too little room or the source too few bytes.
int MBUFFERSYSBufferCopyFrom(const MBUFFERSYS* source, int32_t n, MBUFFERSYS* ring);
// Copies n bytes of the source starting offsetBack bytes before its write position (wrapping at
// the end of its area) into this ring piece by piece, committing each piece; stops early when
// this ring has no contiguous room left. 0.
int MBUFFERSYSBufferCopyRange(int32_t offsetBack, int32_t n, MBUFFERSYS* ring,
                              const MBUFFERSYS* source);
// 0 at end of file or when fewer than n bytes are free; else reads up to n bytes in up to two
// pieces, committing each; returns the count read.
int32_t MBUFFERSYSBufferFillFromFile(FILE* stream, int32_t n, MBUFFERSYS* ring);

// ---- Reading (consuming operations signal the read event) ----
//
// A consuming call commits its new read offset by compare-and-swap against the offset it read
// from. When a discard moved the offset in between, the offset stays where the discard left it
// (the bytes were read once and the discard passed them), unless the read went on past that
// point into bytes written after the discard: then it moves to the end of the read. A discard
// is never undone and no byte is handed out twice.

// Drops every readable byte by moving the read offset to the write offset, from any thread while
// the consumer reads (the producer's thread or the consumer's own; never two discarding threads
// besides). Counts the dropped bytes as read and signals the read event. The bytes dropped, or -1
// for a ring without area.
int32_t MBUFFERSYSBufferDiscard(MBUFFERSYS* ring);

// Consumes n bytes; -1 when fewer are readable (a null ring counts as empty).
int MBUFFERSYSBufferSkip(int32_t n, MBUFFERSYS* ring);
// Copies and consumes n bytes; -1 (nothing copied or consumed) when fewer are readable.
int MBUFFERSYSBufferRead(void* destination, int32_t n, MBUFFERSYS* ring);
// Copies n bytes without consuming them; -1 when fewer are readable.
int MBUFFERSYSBufferPeek(void* destination, int32_t n, const MBUFFERSYS* ring);
int MBUFFERSYSBufferCopyOut(void* destination, int32_t n, const MBUFFERSYS* ring);
int MBUFFERSYSBufferCopyByte(uint8_t* destination, const MBUFFERSYS* ring);
int MBUFFERSYSBufferCopyFirstByte(uint8_t* destination, const MBUFFERSYS* ring);
// Copies the n readable bytes that start `offset` bytes after readOffset; -1 when they are not
// all readable.
int MBUFFERSYSBufferPeekAt(void* destination, int32_t n, int32_t offset, const MBUFFERSYS* ring);
int MBUFFERSYSBufferCopyByteAt(uint8_t* destination, int32_t offset, const MBUFFERSYS* ring);
int MBUFFERSYSBufferCopyRangeOut(int32_t offset, int32_t n, void* destination,
                                 const MBUFFERSYS* ring);
// Copies the readable bytes up to and including the first 0 byte (all of them when there is
// none) and returns the count. The destination holds at least size - 1 bytes.
int32_t MBUFFERSYSBufferCopyAll(void* destination, const MBUFFERSYS* ring);
// CopyAll, then consumes that many bytes.
int MBUFFERSYSBufferReadAll(void* destination, MBUFFERSYS* ring);
// The typed readers assemble the value from the next bytes across the wrap in their byte order,
// store it and consume the bytes. With fewer bytes readable than the width they store 0, consume
// nothing and return -1.
int MBUFFERSYSBufferReadU8(uint8_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU8(uint8_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU16BE(uint16_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU16BE(uint16_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU16LE(uint16_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU16LE(uint16_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU32BE(uint32_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32BE(uint32_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU32LE(uint32_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32LE(uint32_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU64BE(uint64_t* value, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU64LE(uint64_t* value, MBUFFERSYS* ring);
// count values; -1 (nothing read) when they are not all readable.
int MBUFFERSYSBufferReadU32BEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32BEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU32LEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32LEArray(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU16BEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU16BEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU16LEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU16LEArray(uint16_t* array, int32_t count, MBUFFERSYS* ring);
// 2 * count 32-bit values.
int MBUFFERSYSBufferReadU32BEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32BEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferReadU32LEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring);
int MBUFFERSYSBufferGetU32LEPairs(uint32_t* array, int32_t count, MBUFFERSYS* ring);
// As the readers, nothing consumed.
int MBUFFERSYSBufferPeekU32BE(uint32_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU32BEAlt(uint32_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU32LE(uint32_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU32LEAlt(uint32_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU16BE(uint16_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU16BEAlt(uint16_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU16LE(uint16_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU16LEAlt(uint16_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU64BE(uint64_t* value, const MBUFFERSYS* ring);
int MBUFFERSYSBufferPeekU64LE(uint64_t* value, const MBUFFERSYS* ring);
// The big-endian value at readOffset + offset; -1 (0 stored) when not all four are readable.
int MBUFFERSYSBufferPeekU32BEAt(uint32_t* value, int32_t offset, const MBUFFERSYS* ring);
// Copies the next min(n, readable, 376) bytes into the scratch area and points `linear` at it.
int MBUFFERSYSBufferGather(int32_t n, MBUFFERSYS* ring);
// The same for the bytes that start `offset` bytes after readOffset.
int MBUFFERSYSBufferCopyRangeToScratch(int32_t offset, int32_t n, MBUFFERSYS* ring);
// The n bytes at readOffset + offset as one run: a pointer into the area when they lie before its
// end, else a copy in the scratch area. Null when they are not all readable or do not fit the
// scratch area.
uint8_t* MBUFFERSYSBufferLinearAt(int32_t offset, int32_t n, MBUFFERSYS* ring);
// Writes n readable bytes (up to two pieces) and consumes them: n, or -1 when fewer are
// readable or the write fails (nothing consumed).
int32_t MBUFFERSYSBufferToFile(FILE* stream, int32_t n, MBUFFERSYS* ring);
// The same without consuming.
int32_t MBUFFERSYSBufferCopyToFile(FILE* stream, int32_t n, const MBUFFERSYS* ring);
// Moves n readable bytes into the frame queue: the part before the end of the area with the
// flag, the rest appended to that frame. The bytes are consumed whatever the queue answers: n,
// or -1 when fewer are readable (nothing moved) or the queue refused them.
int32_t MBUFFERSYSBufferToFrames(MBUFFERSYS* ring, MBUFFER* queue, int newFrame, int32_t n);

// ---- Searching (offsets counted from readOffset) ----

// First occurrence of the text in the readable bytes, or -1.
int32_t MBUFFERSYSBufferFind(const char* text, const MBUFFERSYS* ring);
// The same for a byte string; -1 also for a null ring.
int32_t MBUFFERSYSBufferFindBytes(const void* bytes, int32_t length, const MBUFFERSYS* ring);
// First occurrence within the first `count` readable bytes, or -1 (also when count < length).
int32_t MBUFFERSYSBufferSearch(const void* bytes, int32_t length, const MBUFFERSYS* ring,
                               int32_t count);
int32_t MBUFFERSYSBufferFindText(const char* text, const MBUFFERSYS* ring, int32_t count);
// Length of the longest beginning of the text with which the first `count` readable bytes end
// (the whole length for the text ending exactly at count), 0 when none.
int32_t MBUFFERSYSBufferFindIn(const char* text, const MBUFFERSYS* ring, int32_t count);
