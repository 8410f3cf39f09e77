#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "util/base/kxwmutex.h"

// The frame queue of the media path: a ring of 128 slots, each holding one frame (a run of
// bytes) and its record. In copy mode the bytes live in one data area of the queue; in external
// mode a slot keeps a caller's pointer and length. The queue never grows and never blocks: a
// write that does not fit fails at once, and a waiting thread sleeps on the commit and pop
// events.
//
// Threads: one producer (moves `writeIndex`, fills the write slot and the newest frame) and one
// consumer (moves `readIndex` and, in copy mode, the oldest frame's `start`) may share a queue
// without a lock. The indices and offsets are atomics: the producer publishes a frame with a
// release store of `writeIndex` after its bytes and record are in place, and the consumer gives
// a slot back with a release store of `readIndex` after it has read it. A record set after the
// frame was published (MBUFFERSetBackInfo) may already be seen by the consumer without it, so a
// producer that shares the queue writes frames with their record through MBUFFERWriteFrame or
// MBUFFERWriteWithInfo.
//
// Functions take the queue last and return 0 on success and -1 on failure unless a comment says
// otherwise.

constexpr int MBUFFER_SLOTS = 128;

// Media type in flag bits 29-31; type 2 marks marker records that take no part in timestamp
// unwrapping. Bits 20-28 are single flags: bit 20 marks a frame that is decoded but never shown,
// bit 24 says that `extra` holds a 32-bit value, bit 25 a 64-bit value.
struct MBUFFERFrameInfo {
    int32_t dataLen;     // a length the writer may record (MBUFFERWriteFrame: the frame's)
    uint32_t flags;      // bits 29-31 media type, 20-28 single flags
    int64_t timestamp;   // in the queue's time base; -1 when unknown
    int64_t timestamp2;  // -1 when absent
    int64_t extra;       // the value announced by flag bit 24 or 25
};

struct MBUFFER {
    uint32_t external;                          // 1 external mode, 0 copy mode
    uint8_t* extData[MBUFFER_SLOTS];            // external: the caller's pointer per slot
    int32_t extLen[MBUFFER_SLOTS];              // external: the length per slot
    int32_t extConsumed;                        // external: bytes of the oldest frame consumed
    uint8_t* data;                              // copy mode: the data area
    std::atomic<int32_t> start[MBUFFER_SLOTS];  // copy: first unconsumed byte of the frame
    std::atomic<int32_t> end[MBUFFER_SLOTS];    // copy: just past the frame
    int32_t areaSize;                           // bytes of the data area (0 in external mode)
    MBUFFERFrameInfo info[MBUFFER_SLOTS];
    int32_t timeBase;                      // ticks per second, 90 000 after initialisation
    std::atomic<int64_t> lastIn, lastOut;  // unwrap state of the current segment
    std::atomic<int64_t> prevIn, prevOut;  // unwrap state of the previous segment
    std::atomic<int32_t> readIndex;        // slot of the oldest frame
    std::atomic<int32_t> writeIndex;       // slot the next committed frame takes
    int32_t reserve;                       // head room left in front of each new frame's bytes
    int32_t mark;                          // set and read by callers (MBUFFERCheckFrontFlag)
    KXWEvent* commitEvent;                 // signalled when a frame is committed; may be null
    KXWEvent* popEvent;                    // signalled when a frame is popped; may be null
    int32_t ownsData;                      // 1 when MBUFFERInit allocated the area
};

// size > 0: copy mode over the caller's area, or over a new allocation of size bytes when data
// is null; size 0: external mode. Both indices 0, time base 90 000, unwrap state -1, no reserve,
// no events, every record zeroed. -1 for a negative size or when the allocation fails.
int MBUFFERInit(uint8_t* data, int32_t size, MBUFFER* q);
// Empties the queue (indices 0, unwrap state -1). With the flag, in copy mode, lets the area go
// (freeing it when MBUFFERInit allocated it): data null, areaSize 0.
int MBUFFERReset(int freeData, MBUFFER* q);
int MBUFFERSetCommitEvent(KXWEvent* event, MBUFFER* q);
int MBUFFERSetPopEvent(KXWEvent* event, MBUFFER* q);
int MBUFFERSetReserve(int32_t bytes, MBUFFER* q);
int MBUFFERSetTimeBase(int32_t ticksPerSecond, MBUFFER* q);
int32_t MBUFFERGetTimeBase(const MBUFFER* q);
int MBUFFERSetFrontMark(int32_t value, MBUFFER* q);

// ---- Producer side ----

// Writes `length` bytes as a new frame (newFrame 1: committed at once, the commit event
// signalled) or appends them to the newest frame (newFrame 0). Copy mode: -1 when
// MBUFFERFreeSpace(newFrame) < length, when a new frame finds the queue full, or when an append
// finds no frame. External mode: stores the pointer as a new frame whatever the flag (signalled
// only with the flag); -1 when the queue is full.
int MBUFFERWrite(const uint8_t* source, int32_t length, int newFrame, MBUFFER* q);
// A new frame with the record {dataLen = length, type 1, timestamps -1, extra 0}, in place
// before the frame is published.
int MBUFFERWriteFrame(const uint8_t* source, int32_t length, MBUFFER* q);
// A new frame with the caller's record, in place before the frame is published; the unwrap
// state starts as with MBUFFERSetBackInfo.
int MBUFFERWriteWithInfo(const uint8_t* source, int32_t length, const MBUFFERFrameInfo* info,
                         MBUFFER* q);
// Reads `length` bytes from the stream as one new frame (copy mode: placed as MBUFFERWrite
// places a new frame, its start after the reserve; external mode: into the caller pointer of the
// write slot). -1 when it does not fit or the stream gives fewer bytes (nothing committed).
int MBUFFERWriteFromFile(FILE* stream, int32_t length, MBUFFER* q);
// Turns the write slot, with the offsets it holds, into the newest frame; -1 when full.
int MBUFFERCommit(MBUFFER* q);
// Splits the newest frame after min(n, its length) bytes; the rest becomes a new newest frame
// (its record is whatever the slot held). On an empty queue adds an empty frame. -1 when full.
int MBUFFERShrinkBack(int32_t n, MBUFFER* q);
// Empties the newest frame; with the flag also gives its slot back. -1 when empty.
int MBUFFERDropBack(int removeSlot, MBUFFER* q);
// Drops n bytes at the head of the newest frame (never past its end).
int MBUFFERBackSkipHead(int32_t n, MBUFFER* q);
// Copies the record into the newest slot; the first record that is not of type 2 starts the
// unwrap state at its timestamp.
int MBUFFERSetBackInfo(const MBUFFERFrameInfo* info, MBUFFER* q);
int MBUFFERSetBackBit28(int value, MBUFFER* q);

// ---- Consumer side ----

// Gives the oldest slot back and signals the pop event; -1 when empty.
int MBUFFERPop(MBUFFER* q);
// Consumes n bytes of the oldest frame (never past its end) and pops it once it is used up
// (external mode: when exactly its length is consumed). -1 when empty.
int MBUFFERConsume(int32_t n, MBUFFER* q);
int MBUFFERResetRead(MBUFFER* q);
// Copies the source's oldest frame and its record into the destination (timestamps rescaled to
// its time base); the source is not consumed. -1 for a missing queue, an empty source, a full
// destination or too little room.
int MBUFFERCopyFront(MBUFFER* destination, int newFrame, MBUFFER* source);

// ---- Queries ----

int32_t MBUFFERCount(const MBUFFER* q);
int MBUFFERIsFull(const MBUFFER* q);
// Bytes that a write with that new-frame flag can take.
int32_t MBUFFERFreeSpace(int newFrame, const MBUFFER* q);
// Stored frames whose record has type 0.
int32_t MBUFFERCountUntyped(const MBUFFER* q);
int32_t MBUFFERPrevIndex(int32_t index);
// The oldest frame's first unconsumed byte, its unconsumed length, its record; null/0 when
// empty.
uint8_t* MBUFFERFrontData(const MBUFFER* q);
int32_t MBUFFERFrontSize(const MBUFFER* q);
MBUFFERFrameInfo* MBUFFERFrontInfo(MBUFFER* q);
// Copies the oldest frame's record with its timestamps unwrapped; -1 when empty.
int MBUFFERGetFrontInfo(MBUFFERFrameInfo* info, MBUFFER* q);
uint8_t* MBUFFERBackData(const MBUFFER* q);
int32_t MBUFFERBackSize(const MBUFFER* q);
int32_t MBUFFERBackIndex(const MBUFFER* q);
MBUFFERFrameInfo* MBUFFERBackInfo(MBUFFER* q);
// The record of the frame before the newest; null when the newest is the oldest.
MBUFFERFrameInfo* MBUFFERBackPrevInfo(MBUFFER* q);
int MBUFFERGetBackInfo(MBUFFERFrameInfo* info, MBUFFER* q);
// -1 unless at least two frames are stored.
int MBUFFERGetBackPrevInfo(MBUFFERFrameInfo* info, MBUFFER* q);
// When the oldest frame's record has flag bit 24, copies the low 32 bits of its extra into
// `mark`: 0; -1 when the bit is clear or the queue is empty.
int MBUFFERCheckFrontFlag(MBUFFER* q);
// -1 when the pointer lies in the stored frames after the oldest one (wrap-aware), else 0.
int MBUFFERContainsPointer(const void* pointer, const MBUFFER* q);
// Applies the unwrap state to the record's timestamps and updates it (see mbuffer.cpp).
int MBUFFERUnwrapInfo(MBUFFERFrameInfo* info, MBUFFER* q);

// ---- Files: -1 when the queue is empty or the range lies outside the oldest frame ----

// The oldest frame's unconsumed bytes from the offset to its end.
int MBUFFERFrontToFile(int32_t offset, FILE* stream, const MBUFFER* q);
int MBUFFERFrontPartToFile(int32_t offset, int32_t n, FILE* stream, const MBUFFER* q);
int MBUFFERFrontHeadToFile(int32_t n, FILE* stream, const MBUFFER* q);
// Writes the oldest frame's unconsumed bytes and pops it; 0 (nothing when empty).
int MBUFFERPopToFile(FILE* stream, MBUFFER* q);

// ---- Record accessors (the record last, after the value for the setters) ----

uint32_t MBUFFERFrameGetType(const MBUFFERFrameInfo* info);
int MBUFFERFrameSetType(uint32_t type, MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit20(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit21(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit22(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit23(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit24(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit25(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit26(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit27(const MBUFFERFrameInfo* info);
int MBUFFERFrameGetBit28(const MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit20(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit21(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit22(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit23(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit24(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit25(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit26(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit27(int value, MBUFFERFrameInfo* info);
int MBUFFERFrameSetBit28(int value, MBUFFERFrameInfo* info);
// The low 32 bits of extra when bit 24 is set, else -1.
int32_t MBUFFERFrameGetExtra32(const MBUFFERFrameInfo* info);
// extra = the value sign-extended (bit 24 is set separately).
int MBUFFERFrameSetExtra32(int32_t value, MBUFFERFrameInfo* info);
// extra when bit 25 is set, else -1.
int64_t MBUFFERFrameGetExtra64(const MBUFFERFrameInfo* info);
int MBUFFERFrameSetExtra64(int64_t value, MBUFFERFrameInfo* info);

// Writes the value as four big-endian bytes: 4, or -1 when the write fails.
int KXWWriteU32BEToFile(uint32_t value, FILE* stream);
