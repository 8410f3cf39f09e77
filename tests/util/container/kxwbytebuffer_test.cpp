/*
 * Drives a cursor-based byte buffer through its reads, writes, searches and file transfers,
 * checking return values together with the raw fields data, pos, end and size. Reads move pos
 * towards end and writes move it towards size, so a test that writes and then reads calls Flip in
 * between, which makes the written length the new end and puts pos back to 0. Wrapped borrows an
 * array of exact size, while Allocated has the buffer own zeroed storage and release it again.
 * Failing calls are checked for what they leave alone as well: the cursor, the destination, and
 * how the sticky flag behind Overrun behaves.
 */
#include "util/container/kxwbytebuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// A buffer over a copy of `text` in a heap array of exactly its size (no terminating NUL), so
// that AddressSanitizer reports any access past it.
struct Wrapped {
    // A negative capacity stands for the text's own length. The length also becomes end, so the
    // text can be read at once without a Flip, while a writing test first has to lower end itself.
    // A capacity above the length would let the buffer claim bytes that the array does not have.
    explicit Wrapped(const std::string& text, int32_t capacity = -1)
        : bytes(new uint8_t[text.size() > 0 ? text.size() : 1]) {
        // Copies by length, so NUL bytes inside the text survive and none is added after it.
        std::memcpy(bytes.get(), text.data(), text.size());
        const int32_t n = static_cast<int32_t>(text.size());
        KXWByteBufferInit(bytes.get(), 0, n, capacity < 0 ? n : capacity, &b);
    }
    // Owns the array; the buffer merely points into it, which is why this struct needs no Reset in
    // a destructor.
    std::unique_ptr<uint8_t[]> bytes;
    KXWByteBuffer b{};
};

// A buffer that owns its storage. It starts with end at 0, so there is nothing to read until a
// test writes and flips, or sets end by hand.
struct Allocated {
    explicit Allocated(int32_t capacity) { KXWByteBufferInit(nullptr, 0, 0, capacity, &b); }
    ~Allocated() { KXWByteBufferReset(1, &b); }
    // Takes the bytes from 0 to pos, so it gives the written text only while pos still marks the
    // end of the writing, before a Flip or Rewind. The explicit length keeps embedded NULs.
    std::string written() const {
        return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.pos));
    }
    KXWByteBuffer b{};
};

TEST(KxwByteBufferTest, InitWrapsOrAllocatesAndResetFreesOnlyItsOwn) {
    // Init over caller bytes uses data + offset and length - offset; without data it allocates
    // zeroed room; Reset(1) frees only that (ASan reports a bad free of the wrapped array).
    uint8_t raw[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    KXWByteBuffer b{};
    // Set before Init to show that Init leaves the terminator setting as it was.
    b.terminatorLen = 2;
    // Offset 3 and length 8 give end = 8 - 3 = 5, while the capacity 5 is taken as it is and
    // already counts from the offset. The first byte read is therefore raw[3], which is 6.
    KXWByteBufferInit(raw, 3, 8, 5, &b);
    EXPECT_EQ(b.data, raw + 3);
    EXPECT_EQ(b.end, 5);
    EXPECT_EQ(b.size, 5);
    EXPECT_EQ(b.pos, 0);
    EXPECT_EQ(b.terminatorLen, 2);
    EXPECT_EQ(KXWByteBufferGetU8(&b), 6);
    KXWByteBufferReset(1, &b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(raw[3], 6);

    Allocated a(16);
    EXPECT_EQ(a.b.end, 0);
    EXPECT_EQ(a.b.size, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a.b.data[i], 0);
    }
    EXPECT_EQ(KXWByteBufferFreeSpace(&a.b), 16);
    // Sets both marks by hand to tell their fates apart: Reset(0) returns pos to 0 but keeps end
    // at 9 and the storage, so the same bytes can be read again.
    a.b.pos = 5;
    a.b.end = 9;
    KXWByteBufferReset(0, &a.b);
    EXPECT_EQ(a.b.pos, 0);
    EXPECT_EQ(a.b.end, 9);
    EXPECT_NE(a.b.data, nullptr);
}

TEST(KxwByteBufferTest, BigEndianWriteReadsBackSwappedAsLittleEndian) {
    // 0x01020304 put big-endian lies as 01 02 03 04 and reads little-endian as 0x04030201.
    Allocated a(8);
    EXPECT_EQ(KXWByteBufferPutU32BE(0x01020304u, &a.b), 0);
    EXPECT_EQ(KXWByteBufferFlip(&a.b), 0);
    EXPECT_EQ(a.b.end, 4);
    // Looks at the stored bytes directly, since a writer and a reader with the same mistake would
    // still agree with each other.
    EXPECT_EQ(std::memcmp(a.b.data, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(KXWByteBufferGetU32LE(&a.b), 0x04030201u);
    EXPECT_EQ(KXWByteBufferRemaining(&a.b), 0);
}

TEST(KxwByteBufferTest, TypedValuesRoundTripInBothByteOrders) {
    // Every fixed-width writer lays out its bytes as expected and its reader gets the value back.
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. The getters
        // widen to uint64_t, which lets one table hold readers of every width.
        int (*put)(KXWByteBuffer*);
        uint64_t (*get)(KXWByteBuffer*);
        std::vector<uint8_t> bytes;
        // What the reader must return, which can differ from what was put: PutU8(0x1AB) keeps the
        // low byte AB, and PutU24BE(0xFF123456) drops the FF.
        uint64_t value;
    };
    // In the rows wider than one byte the expected bytes are not symmetric, so a swapped byte
    // order cannot pass unnoticed.
    const Case cases[] = {
        {"U8",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU8(0x1AB, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU8(b); },
         {0xAB},
         0xAB},
        {"WriteU8",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU8(0x7F, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU8(b); },
         {0x7F},
         0x7F},
        {"U16BE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU16BE(0xBEEF, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU16BE(b); },
         {0xBE, 0xEF},
         0xBEEF},
        {"StoreU16BE",
         [](KXWByteBuffer* b) { return KXWByteBufferStoreU16BE(0x1234, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU16BE(b); },
         {0x12, 0x34},
         0x1234},
        {"WriteU16BE",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU16BE(0x0102, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU16BE(b); },
         {0x01, 0x02},
         0x0102},
        {"U16LE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU16LE(0xBEEF, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU16LE(b); },
         {0xEF, 0xBE},
         0xBEEF},
        {"WriteU16LE",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU16LE(0x0102, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU16LE(b); },
         {0x02, 0x01},
         0x0102},
        {"U24BE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU24BE(0xFF123456, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU24BE(b); },
         {0x12, 0x34, 0x56},
         0x123456},
        {"U24LE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU24LE(0x123456, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU24LE(b); },
         {0x56, 0x34, 0x12},
         0x123456},
        {"U32BE",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU32BE(0xDEADBEEF, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU32BE(b); },
         {0xDE, 0xAD, 0xBE, 0xEF},
         0xDEADBEEF},
        {"U32LE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU32LE(0xDEADBEEF, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU32LE(b); },
         {0xEF, 0xBE, 0xAD, 0xDE},
         0xDEADBEEF},
        {"WriteU32LE",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU32LE(7, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU32LE(b); },
         {7, 0, 0, 0},
         7},
        {"U64BE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU64BE(0x0102030405060708, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU64BE(b); },
         {1, 2, 3, 4, 5, 6, 7, 8},
         0x0102030405060708},
        {"WriteU64BE",
         [](KXWByteBuffer* b) { return KXWByteBufferWriteU64BE(0xFF, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferReadU64BE(b); },
         {0, 0, 0, 0, 0, 0, 0, 0xFF},
         0xFF},
        {"U64LE",
         [](KXWByteBuffer* b) { return KXWByteBufferPutU64LE(0x0102030405060708, b); },
         [](KXWByteBuffer* b) -> uint64_t { return KXWByteBufferGetU64LE(b); },
         {8, 7, 6, 5, 4, 3, 2, 1},
         0x0102030405060708},
    };
    for (const Case& c : cases) {
        Allocated a(16);
        EXPECT_EQ(c.put(&a.b), 0) << c.name;
        EXPECT_EQ(a.b.pos, static_cast<int32_t>(c.bytes.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(a.b.data, a.b.data + a.b.pos), c.bytes) << c.name;
        // After the flip end equals the width of the value, so the read has to use up exactly what
        // was written. Reaching end that way must not count as an overrun.
        KXWByteBufferFlip(&a.b);
        EXPECT_EQ(c.get(&a.b), c.value) << c.name;
        EXPECT_EQ(KXWByteBufferRemaining(&a.b), 0) << c.name;
        EXPECT_EQ(KXWByteBufferOverrun(&a.b), 0) << c.name;
    }
    Allocated d(8);
    EXPECT_EQ(KXWByteBufferPutDouble(-2.75, &d.b), 0);
    KXWByteBufferFlip(&d.b);
    EXPECT_EQ(KXWByteBufferGetDouble(&d.b), -2.75);
}

TEST(KxwByteBufferTest, FixedWidthReadsPastTheEndFailWithoutReading) {
    // On an exact-size heap array a read wider than what remains returns 0, keeps pos and sets
    // the sticky flag; the bytes that are there can still be read.
    Wrapped w("\x11\x22\x33");
    EXPECT_EQ(KXWByteBufferGetU32BE(&w.b), 0u);
    EXPECT_EQ(w.b.pos, 0);
    EXPECT_EQ(KXWByteBufferOverrun(&w.b), 1);
    EXPECT_EQ(KXWByteBufferGetU64LE(&w.b), 0u);
    EXPECT_EQ(KXWByteBufferGetDouble(&w.b), 0.0);
    // Filled beforehand so that a partial copy by the failing read would show.
    char fourcc[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(KXWByteBufferGetFourCC(fourcc, &w.b), -1);
    EXPECT_EQ(std::memcmp(fourcc, "keep", 4), 0);
    // The flag is already set here, yet a read of the three bytes that exist succeeds: the flag
    // records a failure and does not block later calls.
    EXPECT_EQ(KXWByteBufferGetU24BE(&w.b), 0x112233u);
    EXPECT_EQ(KXWByteBufferGetU8(&w.b), 0u);
    EXPECT_EQ(w.b.pos, 3);
    uint32_t pairs[4] = {};
    // One pair is two 32-bit values, so this asks for 8 bytes with none left.
    EXPECT_EQ(KXWByteBufferGetU32BEPairs(pairs, 1, &w.b), -1);
    EXPECT_EQ(KXWByteBufferCopyOut(pairs, 1, &w.b), -1);
    // A cursor moved out of the data by Seek reads nothing either.
    for (int32_t at : {-4, 2, 3, 100}) {
        // Seek stores the position unclamped, so the bounds check rests with the reader. The
        // positions lie before the data, one byte short of a 16-bit value, exactly at the end, and
        // far past it.
        KXWByteBufferSeek(at, &w.b);
        EXPECT_EQ(KXWByteBufferGetU16LE(&w.b), 0u) << at;
        EXPECT_EQ(w.b.pos, at);
    }
    KXWByteBufferReset(0, &w.b);
    EXPECT_EQ(KXWByteBufferOverrun(&w.b), 0);
}

TEST(KxwByteBufferTest, ReadsStopAtTheStorageEvenWhenEndClaimsMore) {
    // A wrapped buffer whose end exceeds its capacity reads only up to the capacity.
    Wrapped w("\x01\x02", 2);
    // With end at 64 and size at 2 the smaller bound has to win: the first two bytes are read and
    // the third is refused.
    w.b.end = 64;
    EXPECT_EQ(KXWByteBufferGetU16BE(&w.b), 0x0102u);
    EXPECT_EQ(KXWByteBufferGetU8(&w.b), 0u);
    EXPECT_EQ(KXWByteBufferOverrun(&w.b), 1);
}

TEST(KxwByteBufferTest, WritesPastTheCapacityFailWithoutWriting) {
    // Every writer refuses bytes that would cross size, stores nothing and keeps pos.
    Wrapped w("abc");
    // Marks the array as empty but leaves size at 3, the limit that the writers must obey.
    w.b.end = 0;
    EXPECT_EQ(KXWByteBufferPutU32BE(1, &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutU64LE(1, &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutDouble(1.0, &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutFourCC("moov", &w.b), -1);
    // Three letters and their NUL need 4 bytes, one more than there is.
    EXPECT_EQ(KXWByteBufferPutCString("abc", &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutBytes("abcd", 4, &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutBytesReversed("abcd", 4, &w.b), -1);
    // Even an empty text needs room for its 4-byte length.
    EXPECT_EQ(KXWByteBufferPutLengthPrefixed("", 0, &w.b), -1);
    EXPECT_EQ(KXWByteBufferFill(0, 4, &w.b), -1);
    EXPECT_EQ(KXWByteBufferFill(0, -1, &w.b), -1);
    EXPECT_EQ(KXWByteBufferPutBytesChecked("abcd", 4, &w.b), -1);
    EXPECT_EQ(w.b.pos, 0);
    EXPECT_EQ(std::memcmp(w.bytes.get(), "abc", 3), 0);
    EXPECT_EQ(KXWByteBufferOverrun(&w.b), 1);
    // Exactly three bytes fit, and the flag set by the earlier failures does not stop the write.
    EXPECT_EQ(KXWByteBufferPutU24BE(0x414243, &w.b), 0);
    EXPECT_EQ(KXWByteBufferPutU8(1, &w.b), -1);
    // pos is now 3, equal to size, so there is no byte left for the NUL. This failure has its own
    // code, -3.
    EXPECT_EQ(KXWByteBufferFlipTerminated(&w.b), -3);
    KXWByteBufferSeek(-1, &w.b);
    EXPECT_EQ(KXWByteBufferPutU8(1, &w.b), -1);
    w.b.end = 3;
    EXPECT_EQ(KXWByteBufferAppendNul(&w.b), -1);
}

TEST(KxwByteBufferTest, BulkWritersLayOutTheirBytes) {
    // FourCC, C string, reversed and length-prefixed bytes, fill and NUL append.
    Allocated a(64);
    // The return values differ between the writers: this one gives the bytes written, PutCString
    // counts its NUL too, and PutBytes-style calls such as PutBytesReversed give 0.
    EXPECT_EQ(KXWByteBufferPutFourCC("moov", &a.b), 4);
    EXPECT_EQ(KXWByteBufferPutFourCC("ab", &a.b), 4);
    EXPECT_EQ(KXWByteBufferPutCString("hi", &a.b), 3);
    EXPECT_EQ(KXWByteBufferPutBytesReversed("xyz", 3, &a.b), 0);
    EXPECT_EQ(KXWByteBufferPutLengthPrefixed("ok", 2, &a.b), 0);
    EXPECT_EQ(KXWByteBufferFill('-', 3, &a.b), 0);
    EXPECT_EQ(KXWByteBufferCopyIn("!", 1, &a.b), 0);
    EXPECT_EQ(KXWByteBufferPutBytesChecked("?", 1, &a.b), 1);
    // 4 + 4 + 3 + 3 + 6 + 3 + 1 + 1 = 25 bytes. The length is spelled out because the text has
    // NULs inside: the padding of "ab", the end of "hi" and the big-endian length 0 0 0 2.
    EXPECT_EQ(a.written(), std::string("moovab\0\0hi\0zyx\0\0\0\2ok---!?", 25));
    KXWByteBufferFlip(&a.b);
    // The storage started zeroed, so the byte at end is dirtied first; otherwise a missing NUL
    // would go unnoticed.
    a.b.data[25] = 'z';
    EXPECT_EQ(KXWByteBufferAppendNul(&a.b), 0);
    EXPECT_EQ(a.b.end, 26);
    EXPECT_EQ(a.b.pos, 0);
    EXPECT_EQ(a.b.data[25], 0);
}

TEST(KxwByteBufferTest, PositionalPutsReserveAndPatch) {
    // PutU32BEAt(-1) at pos 8 returns 8 and moves to 12; PutU32BEAt(36, 8) stores 00 00 00 24
    // there, returns 4 and keeps pos; a position outside the buffer fails.
    Allocated a(16);
    KXWByteBufferSeek(8, &a.b);
    // The value -1 asks for a reservation at the cursor, not at the position 0 passed along with
    // it. The result is the offset to hand back later, once the real value is known.
    EXPECT_EQ(KXWByteBufferPutU32BEAt(-1, 0, &a.b), 8);
    EXPECT_EQ(a.b.pos, 12);
    EXPECT_EQ(KXWByteBufferPutU32BEAt(36, 8, &a.b), 4);
    EXPECT_EQ(a.b.pos, 12);
    EXPECT_EQ(std::memcmp(a.b.data + 8, "\x00\x00\x00\x24", 4), 0);
    // 13 + 4 = 17 crosses the size of 16, while position 12 just below ends exactly at 16 and is
    // accepted.
    EXPECT_EQ(KXWByteBufferPutU32BEAt(1, 13, &a.b), -1);
    EXPECT_EQ(KXWByteBufferPutU32BEAt(1, -1, &a.b), -1);
    EXPECT_EQ(KXWByteBufferPutU32BEAt(1, 12, &a.b), 4);
    KXWByteBufferSeek(13, &a.b);
    // A reservation needs its four bytes as well, and when it fails the cursor stays where it was.
    EXPECT_EQ(KXWByteBufferPutU32BEAt(-1, 0, &a.b), -1);
    EXPECT_EQ(a.b.pos, 13);
}

TEST(KxwByteBufferTest, CursorMovesAreClamped) {
    // Skip clamps to 0..end, Advance to size, Seek and SeekEnd set pos, Rewind clears it.
    Allocated a(32);
    // Keeps end (10) apart from size (32), so that a move clamped to the wrong one of the two
    // shows.
    a.b.end = 10;
    struct Case {
        int32_t from;
        int32_t skip;
        int32_t expected;
    };
    const Case cases[] = {{3, -5, 0}, {3, 100, 10}, {3, 4, 7}, {10, 0, 10}, {0, INT32_MIN, 0}};
    for (const Case& c : cases) {
        a.b.pos = c.from;
        KXWByteBufferSkip(c.skip, &a.b);
        EXPECT_EQ(a.b.pos, c.expected) << c.from << " + " << c.skip;
    }
    // Starts beyond end on purpose: 30 + 5 is cut to the size 32, and the next move, 32 - 40, is
    // cut to 0.
    a.b.pos = 30;
    KXWByteBufferAdvance(5, &a.b);
    EXPECT_EQ(a.b.pos, 32);
    KXWByteBufferAdvance(-40, &a.b);
    EXPECT_EQ(a.b.pos, 0);
    KXWByteBufferSeekEnd(&a.b);
    EXPECT_EQ(KXWByteBufferGetPos(&a.b), 10);
    EXPECT_EQ(KXWByteBufferCurrent(&a.b), a.b.data + 10);
    KXWByteBufferRewind(&a.b);
    EXPECT_EQ(a.b.pos, 0);
    a.b.pos = 4;
    KXWByteBufferRewindAlt(&a.b);
    EXPECT_EQ(a.b.pos, 0);
}

TEST(KxwByteBufferTest, FlipCompactAndCutMoveTheValidBytes) {
    // FlipTerminated stores a NUL; Compact drops the read part; Cut closes a gap.
    Allocated a(16);
    KXWByteBufferPutBytes("abcdef", 6, &a.b);
    EXPECT_EQ(KXWByteBufferFlipTerminated(&a.b), 0);
    EXPECT_EQ(a.b.end, 6);
    EXPECT_EQ(a.b.data[6], 0);
    KXWByteBufferSkip(2, &a.b);
    // Two of the six bytes have been read, so "cdef" moves to the front and end becomes 6 - 2 = 4.
    EXPECT_EQ(KXWByteBufferCompact(&a.b), 0);
    EXPECT_EQ(a.b.end, 4);
    EXPECT_EQ(a.b.pos, 0);
    EXPECT_EQ(std::memcmp(a.b.data, "cdef", 4), 0);
    a.b.pos = 3;
    // Removes the bytes from 1 up to but not including 3, turning "cdef" into "cf". The cursor
    // stood on 'f' at 3 and moves back by the two removed bytes, so it is still on 'f' at 1.
    EXPECT_EQ(KXWByteBufferCut(1, 3, &a.b), 0);
    EXPECT_EQ(a.b.end, 2);
    EXPECT_EQ(a.b.pos, 1);
    EXPECT_EQ(std::memcmp(a.b.data, "cf", 2), 0);
    EXPECT_EQ(KXWByteBufferCut(2, 1, &a.b), -1);
    EXPECT_EQ(KXWByteBufferCut(0, 9, &a.b), -1);
}

TEST(KxwByteBufferTest, CStringReadsAreBoundedAndKeepPosOnFailure) {
    // A text of max characters or more gives -3 without moving; an empty buffer gives -1; a
    // text without a NUL before the end is taken up to the end.
    struct Case {
        std::string data;
        int32_t max;
        int expectedResult;
        std::string expectedText;
        int32_t expectedPos;
    };
    // The limit counts the NUL: "abc" fits in 4 but not in 3, and "abcd" does not fit in 4. A NUL
    // found in the data is consumed, giving pos 4 for "abc", whereas text that runs to the end
    // leaves pos at 3.
    const Case cases[] = {
        {std::string("abcd\0x", 6), 4, -3, "", 0},
        {std::string("abc\0x", 5), 4, 0, "abc", 4},
        {std::string("\0x", 2), 1, 0, "", 1},
        {"abc", 8, 0, "abc", 3},
        {"abc", 3, -3, "", 0},
        {"", 8, -1, "", 0},
    };
    for (const Case& c : cases) {
        Wrapped w(c.data);
        char out[16] = "unchanged";
        EXPECT_EQ(KXWByteBufferGetCString(out, c.max, &w.b), c.expectedResult) << c.data;
        if (c.expectedResult == 0) {
            EXPECT_EQ(std::string(out), c.expectedText) << c.data;
        } else {
            EXPECT_STREQ(out, "unchanged");
        }
        EXPECT_EQ(w.b.pos, c.expectedPos) << c.data;
    }
    Wrapped after(std::string("id: name\0rest", 13));
    char out[16];
    // The space after the colon is dropped because it is a skip character, so the copy starts at
    // 'n'.
    KXWByteBufferSetSkipChars(" ", 1, &after.b);
    EXPECT_EQ(KXWByteBufferGetCStringAfter(out, 16, ":", &after.b), 0);
    EXPECT_STREQ(out, "name");
    // The cursor now stands after the NUL, and the remaining "rest" holds no colon.
    EXPECT_EQ(KXWByteBufferGetCStringAfter(out, 16, ":", &after.b), -1);
}

TEST(KxwByteBufferTest, GetUntilCopiesOneLine) {
    // With CR as delimiter a header line is copied without its ending and pos lands on the LF;
    // the copy is cut at max - 1; nothing before the delimiter gives -1 and keeps pos.
    Wrapped w("CSeq: 2\r\nNext");
    char out[32];
    EXPECT_EQ(KXWByteBufferGetUntil(out, 32, '\r', &w.b), 0);
    EXPECT_STREQ(out, "CSeq: 2");
    EXPECT_EQ(w.b.data[w.b.pos], '\n');
    // The cursor is already on the delimiter, so the line is empty and the call fails without
    // stepping over it. A caller that splits at CR has to pass the LF by other means.
    EXPECT_EQ(KXWByteBufferGetUntil(out, 32, '\n', &w.b), -1);
    EXPECT_EQ(w.b.data[w.b.pos], '\n');
    Wrapped cut("abcdef");
    EXPECT_EQ(KXWByteBufferGetUntil(out, 4, ';', &cut.b), 0);
    EXPECT_STREQ(out, "abc");
    // The cut copy holds three characters but pos moves by four: 'd' is consumed without being
    // stored, and the next call starts at 'e'.
    EXPECT_EQ(cut.b.pos, 4);
    EXPECT_EQ(KXWByteBufferGetUntil(out, 8, ';', &cut.b), 0);
    EXPECT_STREQ(out, "ef");
    EXPECT_EQ(cut.b.pos, 6);
    EXPECT_EQ(KXWByteBufferGetUntil(out, 8, ';', &cut.b), -1);
}

TEST(KxwByteBufferTest, NumberParsingTakesDigitRunsWithoutSign) {
    // Integers, hexadecimal and decimal fractions after the skip characters, with trailing text.
    struct Case {
        const char* text;
        int expectedResult;
        int expectedValue;
        int32_t expectedPos;
    };
    // Skip characters stay consumed even when no digit follows, as the two spaces show with pos 2.
    // The 17-digit text yields the largest int and stops at pos 15, leaving its last two digits
    // unread.
    const Case ints[] = {{"  42abc", 0, 42, 4},
                         {"-7", -1, 0, 0},
                         {"  ", -1, 0, 2},
                         {"0", 0, 0, 1},
                         {"\t9 8", 0, 9, 2},
                         {"x1", -1, 0, 0},
                         {"12345678901234567", 0, 2147483647, 15}};
    for (const Case& c : ints) {
        Wrapped w(c.text);
        KXWByteBufferSetSkipChars(" \t", 2, &w.b);
        // A value that no row produces, so a failing parse that writes to its output is noticed.
        int value = -99;
        EXPECT_EQ(KXWByteBufferParseInt(&value, &w.b), c.expectedResult) << c.text;
        if (c.expectedResult == 0) {
            EXPECT_EQ(value, c.expectedValue) << c.text;
        } else {
            EXPECT_EQ(value, -99) << c.text;
        }
        EXPECT_EQ(w.b.pos, c.expectedPos) << c.text;
    }
    Wrapped hex(" 1aF;");
    KXWByteBufferSetSkipChars(" ", 1, &hex.b);
    unsigned int h = 0;
    EXPECT_EQ(KXWByteBufferParseHex(&h, &hex.b), 0);
    // Upper and lower case digits mix: 1 * 256 + 10 * 16 + 15 = 431, which is 0x1AF.
    EXPECT_EQ(h, 0x1AFu);
    EXPECT_EQ(hex.b.pos, 4);
    EXPECT_EQ(KXWByteBufferParseHex(&h, &hex.b), -1);

    Wrapped f("12.5-");
    float value = 0;
    EXPECT_EQ(KXWByteBufferParseFloat(&value, &f.b), 0);
    EXPECT_FLOAT_EQ(value, 12.5f);
    EXPECT_EQ(f.b.data[f.b.pos], '-');
    // A point without any digit is not a number, and the cursor stays on it.
    Wrapped dot(".;");
    EXPECT_EQ(KXWByteBufferParseFloat(&value, &dot.b), -1);
    EXPECT_EQ(dot.b.pos, 0);

    Wrapped find("Content-Length: 120\r\n");
    KXWByteBufferSetSkipChars(" ", 1, &find.b);
    int length = 0;
    // Works in three steps: find the text, pass the skip characters after it, then parse the
    // digits.
    EXPECT_EQ(KXWByteBufferFindAndParseInt(&length, "Content-Length:", &find.b), 0);
    EXPECT_EQ(length, 120);
    EXPECT_EQ(KXWByteBufferFindAndParseInt(&length, "Session:", &find.b), -1);
}

TEST(KxwByteBufferTest, SkipCharactersKeepAtMostEight) {
    // Twelve skip characters keep the first eight.
    Wrapped w("ijklmnop");
    // The data begins with 'i', the ninth character of the list. It falls outside the eight that
    // are kept, so SkipChars must not move.
    KXWByteBufferSetSkipChars("abcdefghijkl", 12, &w.b);
    EXPECT_EQ(w.b.skipCount, 8);
    EXPECT_EQ(std::memcmp(w.b.skipChars, "abcdefgh", 8), 0);
    KXWByteBufferSkipChars(&w.b);
    EXPECT_EQ(w.b.pos, 0);
    Wrapped all("hhh");
    KXWByteBufferSetSkipChars("h", 1, &all.b);
    // Each byte is a skip character and no NUL follows, so the loop has to stop at end by itself.
    KXWByteBufferSkipChars(&all.b);
    EXPECT_EQ(all.b.pos, 3);
}

TEST(KxwByteBufferTest, PrefixMatchIgnoresCaseAndNeedsMoreThanThePrefix) {
    // "RTSP/1.0" matches "rtsp/1.0 200" but not exactly "RTSP/1.0"; mismatches keep pos.
    struct Case {
        const char* data;
        int expected;
        int32_t expectedPos;
    };
    // At least one byte must follow the prefix, hence the failure of the bare "RTSP/1.0". Leading
    // spaces are passed before the comparison and stay passed when it fails, which gives pos 2 in
    // the last row.
    const Case cases[] = {{"rtsp/1.0 200", 0, 8},  {"RTSP/1.0", -1, 0}, {"  RtSp/1.0 ", 0, 10},
                          {"HTTP/1.1 200", -1, 0}, {"RTSP", -1, 0},     {"  RTSP/1.0", -1, 2}};
    for (const Case& c : cases) {
        Wrapped w(c.data);
        KXWByteBufferSetSkipChars(" ", 1, &w.b);
        EXPECT_EQ(KXWByteBufferMatchPrefix("RTSP/1.0", &w.b), c.expected) << c.data;
        EXPECT_EQ(w.b.pos, c.expectedPos) << c.data;
    }
}

TEST(KxwByteBufferTest, SearchesStayInsideTheValidBytes) {
    // Find and SkipPast see only pos..end of an unterminated array; Find also stops at a NUL.
    Wrapped w("xxSETUP yy");
    EXPECT_EQ(KXWByteBufferFind("SETUP", &w.b), 2);
    // "yy" matches the last two bytes, and the third letter would have to come from beyond the
    // array.
    EXPECT_EQ(KXWByteBufferFind("yyz", &w.b), -1);
    EXPECT_EQ(KXWByteBufferSkipPast("UP", &w.b), 0);
    EXPECT_EQ(w.b.pos, 7);
    EXPECT_EQ(KXWByteBufferSkipPast("UP", &w.b), -1);
    EXPECT_EQ(KXWByteBufferSkipPast("yy", &w.b), 0);
    EXPECT_EQ(w.b.pos, 10);
    EXPECT_EQ(KXWByteBufferSkipPast("", &w.b), -1);
    EXPECT_EQ(KXWByteBufferFind("", &w.b), -1);
    Wrapped nul(std::string("ab\0cd", 5));
    // The NUL at index 2 hides "cd" from Find, while SkipPast below crosses it and ends at 5.
    EXPECT_EQ(KXWByteBufferFind("cd", &nul.b), -1);
    EXPECT_EQ(KXWByteBufferSkipPast("cd", &nul.b), 0);
    EXPECT_EQ(nul.b.pos, 5);
}

TEST(KxwByteBufferTest, TerminatorOperationsFindTheEndOfAHead) {
    // The terminator is found as an absolute offset; a text counts only before its end.
    Wrapped w("RTSP/1.0 200\r\nCSeq: 1\r\n\r\nbody");
    const uint8_t crlfcrlf[4] = {'\r', '\n', '\r', '\n'};
    KXWByteBufferSetTerminator(crlfcrlf, 4, &w.b);
    EXPECT_EQ(w.b.terminatorLen, 4);
    // The status line takes offsets 0 to 13 and the CSeq text 14 to 20, so the blank line starts
    // at 21. Skipping its four bytes puts the cursor on the body at 25.
    EXPECT_EQ(KXWByteBufferFindTerminator(&w.b), 21);
    EXPECT_EQ(KXWByteBufferFindBeforeTerminator("CSeq", &w.b), 14);
    EXPECT_EQ(KXWByteBufferFindBeforeTerminator("body", &w.b), -1);
    EXPECT_EQ(KXWByteBufferFindBeforeTerminator("Session", &w.b), -1);
    EXPECT_EQ(KXWByteBufferSkipTerminator(&w.b), 0);
    EXPECT_EQ(w.b.pos, 25);
    EXPECT_EQ(KXWByteBufferFindTerminator(&w.b), -1);
    EXPECT_EQ(KXWByteBufferSkipTerminator(&w.b), -1);
    EXPECT_EQ(w.b.pos, 25);
    // "body" lies right at the cursor, but no terminator follows it any more, so nothing counts as
    // being before one.
    EXPECT_EQ(KXWByteBufferFindBeforeTerminator("body", &w.b), -1);
    // A length of 9 is refused and the earlier terminator of 4 bytes stays in place.
    KXWByteBufferSetTerminator(crlfcrlf, 9, &w.b);
    EXPECT_EQ(w.b.terminatorLen, 4);
    KXWByteBufferSetTerminator(crlfcrlf, 0, &w.b);
    // An empty terminator matches at the cursor itself. The answer 25 also shows that the offset
    // counts from the start of the data, not from pos.
    EXPECT_EQ(KXWByteBufferFindTerminator(&w.b), 25);
}

TEST(KxwByteBufferTest, ArrayAndLengthPrefixedReadsCheckEveryLength) {
    // Arrays read all their values or nothing; a peer length larger than the destination or the
    // data fails without moving.
    Allocated a(64);
    for (uint32_t v : {1u, 2u, 3u, 4u}) {
        KXWByteBufferPutU32BE(v, &a.b);
    }
    KXWByteBufferPutLengthPrefixed("abcdef", 6, &a.b);
    KXWByteBufferPutU32BE(1000, &a.b);
    KXWByteBufferFlip(&a.b);
    uint32_t pairs[4] = {};
    EXPECT_EQ(KXWByteBufferGetU32BEPairs(pairs, 2, &a.b), 0);
    EXPECT_EQ(pairs[0], 1u);
    EXPECT_EQ(pairs[3], 4u);
    char small[4];
    // The stored length 6 exceeds the room of 4. The cursor returns to 16, in front of the length,
    // so the same item can be read again with a larger destination.
    EXPECT_EQ(KXWByteBufferGetLengthPrefixed(small, 4, &a.b), -1);
    EXPECT_EQ(a.b.pos, 16);
    char out[8] = {};
    EXPECT_EQ(KXWByteBufferGetLengthPrefixed(out, 8, &a.b), 6);
    EXPECT_EQ(std::string(out, 6), "abcdef");
    std::vector<char> big(2000);
    EXPECT_EQ(KXWByteBufferGetLengthPrefixed(big.data(), 2000, &a.b), -1);  // 1000 claimed, 0 left
    EXPECT_EQ(a.b.pos, 26);
    uint16_t halves[2];
    // Reads the refused length again as two halves: 1000 is 00 00 03 E8, giving 0 and 1000. That
    // ends at 30, the end of the data.
    EXPECT_EQ(KXWByteBufferGetU16BEArray(halves, 2, &a.b), 0);
    EXPECT_EQ(halves[0], 0);
    EXPECT_EQ(halves[1], 1000);
    EXPECT_EQ(KXWByteBufferGetU16LEArray(halves, 1, &a.b), -1);
    EXPECT_EQ(KXWByteBufferGetU32LEArray(pairs, -1, &a.b), -1);
    KXWByteBufferRewind(&a.b);
    // The first value was stored as 00 00 00 01, which read in the other byte order is 0x01000000.
    EXPECT_EQ(KXWByteBufferGetU32LEArray(pairs, 1, &a.b), 0);
    EXPECT_EQ(pairs[0], 0x01000000u);
    EXPECT_EQ(KXWByteBufferGetU32LEPairs(pairs, 1, &a.b), 0);
    EXPECT_EQ(pairs[1], 0x03000000u);
    // 100 values need 400 bytes and 18 remain (30 - 12), so nothing is read and pos stays at 12.
    EXPECT_EQ(KXWByteBufferGetU32BEArray(pairs, 100, &a.b), -1);
    EXPECT_EQ(a.b.pos, 12);
    char bytes[3];
    EXPECT_EQ(KXWByteBufferGetBytes(bytes, 3, &a.b), 3);
    EXPECT_EQ(KXWByteBufferGetBytes(bytes, 100, &a.b), -1);
    EXPECT_EQ(KXWByteBufferGetBytes(bytes, -1, &a.b), -1);
    EXPECT_EQ(a.b.pos, 15);
}

TEST(KxwByteBufferTest, PrintfCutsButReportsTheWholeLength) {
    // With 5 bytes left a 9-character text stores 4 characters and a NUL, returns 9 and keeps
    // pos; a text that fits advances pos.
    Allocated a(12);
    KXWByteBufferSeek(7, &a.b);
    EXPECT_EQ(KXWByteBufferPrintf(&a.b, "%s", "123456789"), 9);
    EXPECT_STREQ(reinterpret_cast<char*>(a.b.data + 7), "1234");
    EXPECT_EQ(a.b.pos, 7);
    KXWByteBufferRewind(&a.b);
    EXPECT_EQ(KXWByteBufferAppendInt(-42, &a.b), 3);
    EXPECT_EQ(KXWByteBufferPrintf(&a.b, "/%c", 'x'), 2);
    // Five bytes are used and seven remain. The result is still 7, so the return value alone does
    // not reveal the cut; the unmoved pos does.
    EXPECT_EQ(KXWByteBufferAppendInt64(1234567, &a.b), 7);
    EXPECT_EQ(a.written(), "-42/x")
        << "the 64-bit number needs 8 bytes with its NUL and only 7 are left";
    EXPECT_EQ(KXWByteBufferAppendInt64(123456, &a.b), 6);
    EXPECT_EQ(a.written(), "-42/x123456");
    // The text "1.500000" has 8 characters and one byte is left, so the number is reported in full
    // but does not advance pos.
    EXPECT_EQ(KXWByteBufferAppendFloat(1.5, &a.b), 8);
    KXWByteBufferSeek(40, &a.b);
    EXPECT_EQ(KXWByteBufferPrintf(&a.b, "%d", 5), 1);
    EXPECT_EQ(a.b.pos, 40);
}

TEST(KxwByteBufferTest, FilesCarryTheWrittenBytes) {
    // WriteToFile stores 0..pos; ReadFromFile appends at end and reports a short read.
    const std::string path = testenv::makeTempDir("bytebuffer") + "/out";
    Allocated a(16);
    KXWByteBufferPutBytes("hello", 5, &a.b);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The range written is 0 to pos, so the buffer must not be flipped first: that would put pos
    // at 0.
    EXPECT_EQ(KXWByteBufferWriteToFile(f, &a.b), 0);
    std::fclose(f);
    EXPECT_EQ(testenv::readFile(path), "hello");

    Allocated in(8);
    // One byte is already valid, so the file's bytes have to land behind it instead of at the
    // start.
    in.b.end = 1;
    in.b.data[0] = '>';
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(KXWByteBufferReadFromFile(f, 3, &in.b), 0);
    EXPECT_EQ(in.b.end, 4);
    // This request is refused before the file is touched, since the next read still finds "lo".
    EXPECT_EQ(KXWByteBufferReadFromFile(f, 5, &in.b), -1);  // 4 + 5 does not fit in 8
    EXPECT_EQ(KXWByteBufferReadFromFile(f, 4, &in.b), -1);  // only "lo" is left
    // The short read returned -1 but kept its two bytes, so end went from 4 to 6.
    EXPECT_EQ(in.b.end, 6);
    std::fclose(f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.b.data), 6), ">hello");
}

}  // namespace
