#pragma once

#include <cstdint>
#include <cstdio>

// The cursor buffer of every wire and file format. It never grows and never locks. One cursor
// (`pos`) serves reads and writes; reads take bytes up to `end`, writes store up to `size`.
//
// Bounds: these buffers are fed by network input, so no operation touches memory outside
// `data[0, size)` (reads also stop at `end`), whatever lengths a caller or a peer supplies.
// The fixed-width reads and writes have no error result of their own: one that would cross the
// end does nothing (a read returns 0, a write returns -1), leaves `pos` where it was and sets the
// sticky `overrun` flag (KXWByteBufferOverrun). A parser reads a whole message and then checks
// the flag once. KXWByteBufferInit and KXWByteBufferReset clear it.
//
// Every function takes the buffer last (KXWByteBufferPrintf first, being variadic) and returns
// 0 on success and a negative value on failure unless its comment says otherwise.
struct KXWByteBuffer {
    uint8_t* data;  // adopted from the caller, or allocated by KXWByteBufferInit
    int32_t pos;    // the one cursor of reads and writes
    int32_t end;    // number of valid bytes
    int32_t size;   // capacity of `data`
    uint8_t terminator[4];
    int32_t terminatorLen;
    int32_t skipCount;
    uint8_t skipChars[8];
    int32_t overrun;   // 1 once an access would have crossed the end
    int32_t ownsData;  // 1 when KXWByteBufferInit allocated `data`
};

// ---- Initialisation, cursor and housekeeping ----

// With data: wraps data + offset, end = length - offset. Without (null): allocates capacity
// zeroed bytes, end = 0. Both: size = capacity, pos = 0, no skip characters, no overrun; the
// terminator is not touched.
int KXWByteBufferInit(uint8_t* data, int32_t offset, int32_t length, int32_t capacity,
                      KXWByteBuffer* buffer);
// With the free flag releases storage that Init allocated (a wrapped array is only let go);
// data null, size 0. Always pos = 0 (end keeps its value) and the overrun flag cleared.
int KXWByteBufferReset(int freeData, KXWByteBuffer* buffer);
int KXWByteBufferRewind(KXWByteBuffer* buffer);
int KXWByteBufferRewindAlt(KXWByteBuffer* buffer);
// pos = n, unchecked (every access checks pos itself).
int KXWByteBufferSeek(int32_t n, KXWByteBuffer* buffer);
int KXWByteBufferSeekEnd(KXWByteBuffer* buffer);
// pos += n, clamped to 0..end.
int KXWByteBufferSkip(int32_t n, KXWByteBuffer* buffer);
// pos += min(n, size - pos), never below 0.
int KXWByteBufferAdvance(int32_t n, KXWByteBuffer* buffer);
// end = pos, pos = 0.
int KXWByteBufferFlip(KXWByteBuffer* buffer);
// -3 when no byte is left for the terminating 0; else end = pos, data[pos] = 0, pos = 0.
int KXWByteBufferFlipTerminated(KXWByteBuffer* buffer);
// Moves the bytes pos..end to the start; end -= pos, pos = 0.
int KXWByteBufferCompact(KXWByteBuffer* buffer);
// Moves the bytes from offset `from` up to end down to offset `to`; end and pos change by
// to - from (pos not below 0). -1 unless 0 <= to <= from <= end.
int KXWByteBufferCut(int32_t to, int32_t from, KXWByteBuffer* buffer);
int32_t KXWByteBufferGetPos(const KXWByteBuffer* buffer);
uint8_t* KXWByteBufferCurrent(const KXWByteBuffer* buffer);
int32_t KXWByteBufferRemaining(const KXWByteBuffer* buffer);
int32_t KXWByteBufferFreeSpace(const KXWByteBuffer* buffer);
// 1 once a fixed-width access would have crossed the end since Init or Reset, else 0.
int KXWByteBufferOverrun(const KXWByteBuffer* buffer);
// Copies n bytes (n clamped to 0..4) into the terminator.
int KXWByteBufferSetTerminator(const uint8_t* bytes, int32_t n, KXWByteBuffer* buffer);
// Keeps at most 8 characters.
int KXWByteBufferSetSkipChars(const char* chars, int32_t n, KXWByteBuffer* buffer);
// Moves pos over the skip characters.
int KXWByteBufferSkipChars(KXWByteBuffer* buffer);

// ---- Fixed-width reads: each advances pos by its width and returns the value ----

uint8_t KXWByteBufferGetU8(KXWByteBuffer* buffer);
uint8_t KXWByteBufferReadU8(KXWByteBuffer* buffer);
uint16_t KXWByteBufferGetU16BE(KXWByteBuffer* buffer);
uint16_t KXWByteBufferReadU16BE(KXWByteBuffer* buffer);
uint16_t KXWByteBufferGetU16LE(KXWByteBuffer* buffer);
uint16_t KXWByteBufferReadU16LE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferGetU24BE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferGetU24LE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferGetU32BE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferReadU32BE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferGetU32LE(KXWByteBuffer* buffer);
uint32_t KXWByteBufferReadU32LE(KXWByteBuffer* buffer);
uint64_t KXWByteBufferGetU64BE(KXWByteBuffer* buffer);
uint64_t KXWByteBufferReadU64BE(KXWByteBuffer* buffer);
uint64_t KXWByteBufferGetU64LE(KXWByteBuffer* buffer);
// Eight bytes in the machine's order (little-endian).
double KXWByteBufferGetDouble(KXWByteBuffer* buffer);
// Copies four bytes into fourcc[0..3]: 0, or -1 (fourcc untouched) past the end.
int KXWByteBufferGetFourCC(char* fourcc, KXWByteBuffer* buffer);
// count values (or pairs) into the array: 0, or -1 (nothing read) when they are not all there.
int KXWByteBufferGetU32BEArray(uint32_t* array, int32_t count, KXWByteBuffer* buffer);
int KXWByteBufferGetU32LEArray(uint32_t* array, int32_t count, KXWByteBuffer* buffer);
int KXWByteBufferGetU16BEArray(uint16_t* array, int32_t count, KXWByteBuffer* buffer);
int KXWByteBufferGetU16LEArray(uint16_t* array, int32_t count, KXWByteBuffer* buffer);
// count records of two values, first then second: 2 * count entries of the array.
int KXWByteBufferGetU32BEPairs(uint32_t* array, int32_t count, KXWByteBuffer* buffer);
int KXWByteBufferGetU32LEPairs(uint32_t* array, int32_t count, KXWByteBuffer* buffer);
// Copies n bytes: 0, or -1 when fewer remain.
int KXWByteBufferCopyOut(void* destination, int32_t n, KXWByteBuffer* buffer);
// Reads a big-endian 32-bit length L and then L bytes into the destination: L, or -1 (nothing
// read) when L exceeds the destination's capacity or the bytes that remain. The length comes
// from the peer, so the destination's capacity is always given.
int KXWByteBufferGetLengthPrefixed(void* destination, int32_t capacity, KXWByteBuffer* buffer);

// ---- Bounded and textual reads ----

// n, or -1 when fewer than n bytes remain.
int KXWByteBufferGetBytes(void* destination, int32_t n, KXWByteBuffer* buffer);
// Copies the NUL-terminated text at pos with its NUL and moves past it (not beyond end; a text
// that runs to end without a NUL is taken up to end). -1 when pos = end, -3 (nothing moved) when
// the text has max characters or more.
int KXWByteBufferGetCString(char* destination, int32_t max, KXWByteBuffer* buffer);
// SkipPast(text), SkipChars, then GetCString.
int KXWByteBufferGetCStringAfter(char* destination, int32_t max, const char* text,
                                 KXWByteBuffer* buffer);
// SkipChars, then copies up to the delimiter (not copied), max - 1 characters or end, stores a
// NUL and moves past the copied characters and one more (not beyond end). 0 when at least one
// character was copied; else -1 and pos stays where SkipChars put it.
int KXWByteBufferGetUntil(char* destination, int32_t max, char delimiter, KXWByteBuffer* buffer);
// SkipChars, then the run of decimal digits (no sign, at most 15) at pos: 0, or -1.
int KXWByteBufferParseInt(int* value, KXWByteBuffer* buffer);
// The same over hexadecimal digits.
int KXWByteBufferParseHex(unsigned int* value, KXWByteBuffer* buffer);
// The same over digits and '.', at most 31 characters.
int KXWByteBufferParseFloat(float* value, KXWByteBuffer* buffer);
// SkipPast(text), SkipChars, ParseInt.
int KXWByteBufferFindAndParseInt(int* value, const char* text, KXWByteBuffer* buffer);

// ---- Searches ----

// Offset from pos of the text within the valid bytes (up to the first NUL or end), or -1.
int KXWByteBufferFind(const char* text, KXWByteBuffer* buffer);
// Moves pos just past the text found in pos..end (binary-safe): 0, or -1.
int KXWByteBufferSkipPast(const char* text, KXWByteBuffer* buffer);
// SkipChars, then consumes the text when the remaining bytes start with it (ASCII case ignored)
// and more bytes than the text remain: 0, or -1.
int KXWByteBufferMatchPrefix(const char* text, KXWByteBuffer* buffer);
// Absolute offset of the first terminator at or after pos, or -1; pos with no terminator set.
int KXWByteBufferFindTerminator(KXWByteBuffer* buffer);
// pos = just past the next terminator: 0, or -1 (pos unchanged) when none follows.
int KXWByteBufferSkipTerminator(KXWByteBuffer* buffer);
// The text's offset from pos when it begins before the end of the next terminator; -1 when the
// text is absent or no terminator follows pos.
int KXWByteBufferFindBeforeTerminator(const char* text, KXWByteBuffer* buffer);

// ---- Fixed-width writes: each stores at pos and advances pos by its width ----
// 0 (or the count noted) on success; -1 when the bytes would cross size (nothing stored).

int KXWByteBufferPutU8(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU8(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU16BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU16BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferStoreU16BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU16LE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU16LE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU24BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU24LE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU32BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU32BE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU32LE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU32LE(uint32_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU64BE(uint64_t value, KXWByteBuffer* buffer);
int KXWByteBufferWriteU64BE(uint64_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutU64LE(uint64_t value, KXWByteBuffer* buffer);
int KXWByteBufferPutDouble(double value, KXWByteBuffer* buffer);
// The first four characters of the text (zeros after a shorter one): 4.
int KXWByteBufferPutFourCC(const char* text, KXWByteBuffer* buffer);
// The text with its NUL: length + 1.
int KXWByteBufferPutCString(const char* text, KXWByteBuffer* buffer);
int KXWByteBufferPutBytes(const void* source, int32_t n, KXWByteBuffer* buffer);
int KXWByteBufferCopyIn(const void* source, int32_t n, KXWByteBuffer* buffer);
// The n bytes in reverse order (source byte 0 lands last).
int KXWByteBufferPutBytesReversed(const void* source, int32_t n, KXWByteBuffer* buffer);
// Big-endian 32-bit n, then the bytes.
int KXWByteBufferPutLengthPrefixed(const void* source, int32_t n, KXWByteBuffer* buffer);
// n copies of the byte.
int KXWByteBufferFill(uint8_t byte, int32_t n, KXWByteBuffer* buffer);
// Stores a 0 byte at offset end and increments end; pos unchanged.
int KXWByteBufferAppendNul(KXWByteBuffer* buffer);

// ---- Bounded and positional writes ----

// n, or -1 when pos + n > size.
int KXWByteBufferPutBytesChecked(const void* source, int32_t n, KXWByteBuffer* buffer);
// value -1: reserves four bytes at pos and returns their position. Else stores the value
// big-endian at the absolute position (pos unchanged) and returns 4. -1 when the four bytes
// do not lie inside the buffer.
int KXWByteBufferPutU32BEAt(int32_t value, int32_t position, KXWByteBuffer* buffer);
// Formats at pos into the size - pos bytes left, by vsnprintf's rule (cut and terminated); pos
// advances only when the whole text fits. The length of the whole text, or -1 when formatting
// fails.
int KXWByteBufferPrintf(KXWByteBuffer* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int KXWByteBufferAppendInt(int value, KXWByteBuffer* buffer);
int KXWByteBufferAppendInt64(long long value, KXWByteBuffer* buffer);
int KXWByteBufferAppendFloat(double value, KXWByteBuffer* buffer);

// ---- Files ----

// Writes the bytes 0..pos: 0, or -1 when the write fails.
int KXWByteBufferWriteToFile(FILE* stream, KXWByteBuffer* buffer);
// Reads n bytes to data + end; end grows by the bytes actually read. 0 when all n arrived; -1
// when they would not fit or fewer arrived.
int KXWByteBufferReadFromFile(FILE* stream, int32_t n, KXWByteBuffer* buffer);
