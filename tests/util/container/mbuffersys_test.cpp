/*
 * Drives the byte ring from a single thread and checks return codes, stored bytes and offsets
 * against values worked out by hand. A small fixture gives a test its own ring, often with both
 * offsets placed near the end of the area, so that even a short write wraps. Data usually goes in
 * through a checked helper, is inspected with calls that consume nothing, and is then read,
 * skipped or copied to another ring, a file or a frame queue. The rings share no state between
 * tests, but within a test the steps build on each other: the offsets and contents left by one
 * call decide what the next must return.
 */
#include "util/container/mbuffersys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "util/container/mbuffer.h"

namespace {

// A ring over its own exact-size area (AddressSanitizer reports any access outside it).
struct Ring {
    // A null area makes the ring provide its own memory, which the destructor gives back. The
    // member initializer of `r` has run before this body, so `r.get()` is valid here.
    explicit Ring(int32_t size) {
        EXPECT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, size, r.get()), 0);
    }
    // Places the empty ring's offsets at `at`.
    Ring(int32_t size, int32_t at) : Ring(size) {
        // Equal offsets mean an empty ring, so both must move together; moving one alone would
        // make up readable bytes. `at` has to stay below `size`. The byte totals are not touched
        // and still start at 0.
        r->readOffset = at;
        r->writeOffset = at;
    }
    // The body of a destructor runs before the members are destroyed, so the MBUFFERSYS still
    // exists while its area is released.
    ~Ring() { MBUFFERSYSBufferReset(1, r.get()); }
    // ASSERT_EQ leaves only this helper when it fails; the calling test is marked failed but
    // carries on with its next line. It also needs a function returning void, which is why the
    // helpers that return something, and the constructor, use EXPECT_EQ.
    void put(const std::string& s) {
        ASSERT_EQ(MBUFFERSYSBufferWrite(s.data(), static_cast<int32_t>(s.size()), r.get()), 0);
    }
    // Peeks, so the ring is unchanged and a test can call this between steps. The length is taken
    // from the ring and not from a terminator, so NUL bytes in the data survive into the string.
    std::string peekAll() const {
        std::string s(static_cast<size_t>(MBUFFERSYSBufferDataSize(r.get())), '\0');
        EXPECT_EQ(MBUFFERSYSBufferPeek(s.data(), static_cast<int32_t>(s.size()), r.get()), 0);
        return s;
    }
    // On the heap, and with a default initializer, so that both constructors find it ready.
    std::unique_ptr<MBUFFERSYS> r = std::make_unique<MBUFFERSYS>();
};

TEST(MbufferSysTest, OneByteAlwaysStaysFree) {
    // A ring of size 8 accepts 7 bytes and refuses an eighth.
    Ring ring(8);
    MBUFFERSYS* r = ring.r.get();
    // An eighth byte would bring the write offset round to the read offset, which is how an empty
    // ring looks. That is why a size of 8 gives a capacity of 7.
    EXPECT_EQ(MBUFFERSYSBufferFreeSize(r), 7);
    ring.put("abcdefg");
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 7);
    EXPECT_EQ(MBUFFERSYSBufferFreeSize(r), 0);
    EXPECT_EQ(MBUFFERSYSBufferWriteU8('h', r), -1);
    EXPECT_EQ(MBUFFERSYSBufferWrite("h", 1, r), -1);
    // WriteSome reports how many bytes it took, so a full ring gives 0, while the all-or-nothing
    // writers above give -1.
    EXPECT_EQ(MBUFFERSYSBufferWriteSome("hij", 3, r), 0);
    // Refused writes leave the total alone: only the 7 accepted bytes are counted.
    EXPECT_EQ(MBUFFERSYSBufferTotal(r), 7u);
    EXPECT_EQ(ring.peekAll(), "abcdefg");
    // A negative length is an error in its own right, not a write of nothing.
    EXPECT_EQ(MBUFFERSYSBufferWrite("x", -1, r), -1);
}

TEST(MbufferSysTest, ContiguousFreeKeepsTheLastByteWhenReadIsAtZero) {
    // read 0, write 5 of 8: two bytes free and both before the end.
    std::vector<uint8_t> area(8);
    MBUFFERSYS r{};
    // Init accepts offsets that already enclose data: 0 and 5 make the first five bytes of the
    // lent area readable at once.
    ASSERT_EQ(MBUFFERSYSBufferInit(area.data(), 0, 5, 8, &r), 0);
    // Offsets 5, 6 and 7 lie before the end, but filling all three would wrap the write offset to
    // 0, onto the read offset. So 3 - 1 = 2 can be used.
    EXPECT_EQ(MBUFFERSYSBufferContiguousFree(&r), 2);
    EXPECT_EQ(MBUFFERSYSBufferFreeSize(&r), 2);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&r), 5);
    EXPECT_EQ(MBUFFERSYSBufferWritePointer(&r), area.data() + 5);
    EXPECT_EQ(MBUFFERSYSBufferReset(1, &r), 0);  // a lent area is let go, not freed
    EXPECT_EQ(r.data, nullptr);
    // Offsets run from 0 to size - 1, so 8 is out of range for a size of 8.
    EXPECT_EQ(MBUFFERSYSBufferInit(area.data(), 0, 8, 8, &r), -1);
    EXPECT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 0, &r), -1);
    // With no area in place the ring acts as empty and refuses writes, so callers get an error
    // code and no access through a null pointer.
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&r), 0);
    EXPECT_EQ(MBUFFERSYSBufferWrite("a", 1, &r), -1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(nullptr), 0);
}

TEST(MbufferSysTest, WritesAndReadsWrapAroundTheEnd) {
    // From offset 6 of 8, four bytes go to 6-7 and 0-1; the write offset becomes 2 and two
    // bytes lie before the end; reading them back crosses the wrap.
    Ring ring(8, 6);
    MBUFFERSYS* r = ring.r.get();
    ring.put("wxyz");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->data) + 6, 2), "wx");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->data), 2), "yz");
    EXPECT_EQ(r->writeOffset.load(), 2);
    EXPECT_EQ(MBUFFERSYSBufferContiguousData(r), 2);
    // The free run goes from the write offset 2 up to the read offset 6, four bytes, less the one
    // that stays free: 3.
    EXPECT_EQ(MBUFFERSYSBufferContiguousFree(r), 3);
    EXPECT_EQ(MBUFFERSYSBufferReadPointer(r), r->data + 6);
    char out[4];
    // `out` holds only four bytes, so this also depends on the length being checked before
    // anything is copied.
    EXPECT_EQ(MBUFFERSYSBufferRead(out, 5, r), -1);  // only four readable: nothing taken
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 4);
    EXPECT_EQ(MBUFFERSYSBufferRead(out, 4, r), 0);
    EXPECT_EQ(std::string(out, 4), "wxyz");
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 0);
    // An empty ring gives a null read pointer and not the address at the read offset, so callers
    // must check it before use.
    EXPECT_EQ(MBUFFERSYSBufferReadPointer(r), nullptr);
    EXPECT_EQ(MBUFFERSYSBufferTotalRead(r), 4u);
    EXPECT_EQ(MBUFFERSYSBufferTotal(r), 4u);
}

TEST(MbufferSysTest, TypedValuesCrossTheWrap) {
    // 00 00 01 2C split over the wrap reads as 300 and is consumed; with only three bytes the
    // reader stores 0 and consumes nothing.
    Ring ring(8, 6);
    MBUFFERSYS* r = ring.r.get();
    // 300 is 0x0000012C, so the two zero bytes land at offsets 6-7 and 01 2C at 0-1.
    ASSERT_EQ(MBUFFERSYSBufferWriteU32BE(300, r), 0);
    EXPECT_EQ(std::memcmp(r->data + 6, "\x00\x00", 2), 0);
    EXPECT_EQ(std::memcmp(r->data, "\x01\x2C", 2), 0);
    uint32_t v = 7;
    EXPECT_EQ(MBUFFERSYSBufferPeekU32BE(&v, r), 0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(MBUFFERSYSBufferReadU32BE(&v, r), 0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 0);
    ring.put("abc");
    EXPECT_EQ(MBUFFERSYSBufferReadU32BE(&v, r), -1);
    // `v` still held 300 from the read before, so the 0 shows that a failed read overwrites its
    // output.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 3);
}

TEST(MbufferSysTest, EveryTypedWriterHasAMatchingReader) {
    // Each width and byte order round-trips across the wrap and lays out the expected bytes.
    struct Case {
        // One row of the table. The lambdas capture nothing, so they convert to plain function
        // pointers, and each reader widens its result to 64 bits so that one loop can check all
        // widths. `peek` is null where a row has no peek to test.
        const char* name;
        int (*write)(MBUFFERSYS*);
        int (*read)(MBUFFERSYS*, uint64_t*);
        int (*peek)(const MBUFFERSYS*, uint64_t*);
        std::string bytes;
        uint64_t value;
    };
    // The rows mix the Write and Put, Read and Get, and Peek and PeekAlt names. For U32LE, one row
    // goes through Write, Get and PeekAlt and the next through Put, Read and Peek, so both sets of
    // names are held to the same layout.
    const Case cases[] = {
        {"U8", [](MBUFFERSYS* r) { return MBUFFERSYSBufferWriteU8(0xAB, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint8_t x;
             const int rc = MBUFFERSYSBufferReadU8(&x, r);
             *v = x;
             return rc;
         },
         nullptr, "\xAB", 0xAB},
        {"PutU8/GetU8", [](MBUFFERSYS* r) { return MBUFFERSYSBufferPutU8(0x01, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint8_t x;
             const int rc = MBUFFERSYSBufferGetU8(&x, r);
             *v = x;
             return rc;
         },
         nullptr, "\x01", 0x01},
        {"U16BE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferWriteU16BE(0x1234, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint16_t x;
             const int rc = MBUFFERSYSBufferGetU16BE(&x, r);
             *v = x;
             return rc;
         },
         [](const MBUFFERSYS* r, uint64_t* v) {
             uint16_t x;
             const int rc = MBUFFERSYSBufferPeekU16BEAlt(&x, r);
             *v = x;
             return rc;
         },
         "\x12\x34", 0x1234},
        {"U16LE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferPutU16LE(0x1234, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint16_t x;
             const int rc = MBUFFERSYSBufferReadU16LE(&x, r);
             *v = x;
             return rc;
         },
         [](const MBUFFERSYS* r, uint64_t* v) {
             uint16_t x;
             const int rc = MBUFFERSYSBufferPeekU16LE(&x, r);
             *v = x;
             return rc;
         },
         "\x34\x12", 0x1234},
        {"U32BE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferPutU32BE(0xDEADBEEF, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferGetU32BE(&x, r);
             *v = x;
             return rc;
         },
         [](const MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferPeekU32BEAlt(&x, r);
             *v = x;
             return rc;
         },
         "\xDE\xAD\xBE\xEF", 0xDEADBEEF},
        {"U32LE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferWriteU32LE(0xDEADBEEF, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferGetU32LE(&x, r);
             *v = x;
             return rc;
         },
         [](const MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferPeekU32LEAlt(&x, r);
             *v = x;
             return rc;
         },
         "\xEF\xBE\xAD\xDE", 0xDEADBEEF},
        {"PutU32LE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferPutU32LE(5, r); },
         [](MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferReadU32LE(&x, r);
             *v = x;
             return rc;
         },
         [](const MBUFFERSYS* r, uint64_t* v) {
             uint32_t x;
             const int rc = MBUFFERSYSBufferPeekU32LE(&x, r);
             *v = x;
             return rc;
         },
         std::string("\x05\0\0\0", 4), 5},
        {"U64BE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferWriteU64BE(0x0102030405060708, r); },
         [](MBUFFERSYS* r, uint64_t* v) { return MBUFFERSYSBufferReadU64BE(v, r); },
         [](const MBUFFERSYS* r, uint64_t* v) { return MBUFFERSYSBufferPeekU64BE(v, r); },
         "\x01\x02\x03\x04\x05\x06\x07\x08", 0x0102030405060708},
        {"U64LE", [](MBUFFERSYS* r) { return MBUFFERSYSBufferWriteU64LE(0x0102030405060708, r); },
         [](MBUFFERSYS* r, uint64_t* v) { return MBUFFERSYSBufferReadU64LE(v, r); },
         [](const MBUFFERSYS* r, uint64_t* v) { return MBUFFERSYSBufferPeekU64LE(v, r); },
         "\x08\x07\x06\x05\x04\x03\x02\x01", 0x0102030405060708},
    };
    for (const Case& c : cases) {
        // Twelve start offsets put the end of the area at each possible place in the value. For
        // eight bytes, a start of 4 ends exactly at the end and moves the write offset to 0, and
        // starts 5 to 11 split the value.
        for (int32_t at = 0; at < 12; ++at) {
            Ring ring(12, at);
            MBUFFERSYS* r = ring.r.get();
            ASSERT_EQ(c.write(r), 0) << c.name;
            EXPECT_EQ(ring.peekAll(), c.bytes) << c.name << " at " << at;
            uint64_t v = 0;
            if (c.peek != nullptr) {
                EXPECT_EQ(c.peek(r, &v), 0);
                EXPECT_EQ(v, c.value) << c.name << " at " << at;
            }
            // Cleared so that a reader that stores nothing cannot pass on the value left by the
            // peek.
            v = 0;
            EXPECT_EQ(c.read(r, &v), 0);
            EXPECT_EQ(v, c.value) << c.name << " at " << at;
            EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 0);
            // The value was the only content, so a second read must fail; this proves that the
            // first one consumed all of its bytes.
            EXPECT_EQ(c.read(r, &v), -1);
        }
    }
}

TEST(MbufferSysTest, ArraysAndPairsReadAllOrNothing) {
    // Arrays read every value when all are there and nothing otherwise.
    Ring ring(64, 50);
    MBUFFERSYS* r = ring.r.get();
    for (uint32_t v : {1u, 2u, 3u, 4u}) {
        MBUFFERSYSBufferWriteU32BE(v, r);
    }
    MBUFFERSYSBufferWriteU16LE(0x0102, r);
    MBUFFERSYSBufferWriteU16BE(0x0304, r);
    uint32_t pairs[4] = {};
    // Three pairs need 24 bytes and only 20 are there: four 32-bit values and two 16-bit ones. The
    // count is in pairs, so each one takes two values.
    EXPECT_EQ(MBUFFERSYSBufferReadU32BEPairs(pairs, 3, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferReadU32BEPairs(pairs, -1, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferGetU32BEPairs(pairs, 1, r), 0);
    EXPECT_EQ(pairs[1], 2u);
    // Still finds 3 and 4, which shows that the refused calls consumed nothing. The value 4 lies
    // at offsets 62-63 and 0-1, across the wrap.
    EXPECT_EQ(MBUFFERSYSBufferReadU32BEArray(pairs, 2, r), 0);
    EXPECT_EQ(pairs[1], 4u);
    uint16_t halves[2];
    EXPECT_EQ(MBUFFERSYSBufferGetU16LEArray(halves, 1, r), 0);
    EXPECT_EQ(halves[0], 0x0102);
    // Two values need four bytes and only two are left, so the last value stays for the call
    // below.
    EXPECT_EQ(MBUFFERSYSBufferReadU16BEArray(halves, 2, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferGetU16BEArray(halves, 1, r), 0);
    EXPECT_EQ(halves[0], 0x0304);
    MBUFFERSYSBufferWriteU32LE(9, r);
    MBUFFERSYSBufferWriteU32LE(10, r);
    EXPECT_EQ(MBUFFERSYSBufferGetU32LEArray(pairs, 1, r), 0);
    EXPECT_EQ(pairs[0], 9u);
    EXPECT_EQ(MBUFFERSYSBufferReadU32LEArray(pairs, 1, r), 0);
    EXPECT_EQ(pairs[0], 10u);
    MBUFFERSYSBufferWriteU32LE(11, r);
    MBUFFERSYSBufferWriteU32LE(12, r);
    EXPECT_EQ(MBUFFERSYSBufferReadU32LEPairs(pairs, 1, r), 0);
    EXPECT_EQ(pairs[0], 11u);
    EXPECT_EQ(pairs[1], 12u);
    MBUFFERSYSBufferWriteU16LE(1, r);
    EXPECT_EQ(MBUFFERSYSBufferReadU16LEArray(halves, 1, r), 0);
    // The ring is empty by now, so even one value or one pair is refused.
    EXPECT_EQ(MBUFFERSYSBufferGetU32BEArray(pairs, 1, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferGetU32LEPairs(pairs, 1, r), -1);
}

TEST(MbufferSysTest, SearchesFindTextAcrossTheWrap) {
    // The CRLFCRLF of a response head is found where it crosses the end of the area.
    Ring ring(16, 10);
    MBUFFERSYS* r = ring.r.get();
    // The area ends after the first CR LF: "RTSP" and CR LF fill 10-15, the second CR LF and
    // "body" go to 0-5. Results count from the read offset, not from the start of the area.
    ring.put("RTSP\r\n\r\nbody");
    EXPECT_EQ(MBUFFERSYSBufferFind("\r\n\r\n", r), 4);
    EXPECT_EQ(MBUFFERSYSBufferFindBytes("\r\n\r\n", 4, r), 4);
    // The last argument limits how many readable bytes are searched, and the match must lie wholly
    // inside them. It covers bytes 4 to 7, so a limit of 8 finds it and 7 does not.
    EXPECT_EQ(MBUFFERSYSBufferSearch("\r\n\r\n", 4, r, 8), 4);
    EXPECT_EQ(MBUFFERSYSBufferSearch("\r\n\r\n", 4, r, 7), -1);
    EXPECT_EQ(MBUFFERSYSBufferSearch("\r\n\r\n", 4, r, 3), -1);
    EXPECT_EQ(MBUFFERSYSBufferFindText("body", r, 12), 8);
    EXPECT_EQ(MBUFFERSYSBufferFindText("body", r, 100), 8);  // never past the readable bytes
    EXPECT_EQ(MBUFFERSYSBufferFind("bodyx", r), -1);
    // An empty pattern matches at once, at position 0.
    EXPECT_EQ(MBUFFERSYSBufferFind("", r), 0);
    EXPECT_EQ(MBUFFERSYSBufferFindBytes("x", 1, nullptr), -1);
}

TEST(MbufferSysTest, FindInMeasuresAPartialTerminatorAtTheEnd) {
    // With count 10: CR LF as bytes 9-10 gives 2, the whole CRLFCRLF as bytes 7-10 gives 4, a
    // letter as byte 10 gives 0.
    struct Case {
        std::string data;
        int32_t expected;
    };
    // The result is the length of the longest start of the pattern that ends exactly at the count.
    // In the last row CR LF CR ends there and gives 3, although the final CR alone would also
    // match with 1. In the third row the CR is followed by x, so nothing counts.
    const Case cases[] = {
        {"abcdefgh\r\nzz", 2}, {"abcdef\r\n\r\nzz", 4}, {"abcdefgh\rx", 0},
        {"abcdefghi\r", 1},    {"abcdefg\r\n\r", 3},
    };
    for (const Case& c : cases) {
        // Only four bytes fit before the end, so the part being measured lies beyond the wrap.
        Ring ring(16, 12);
        ring.put(c.data);
        EXPECT_EQ(MBUFFERSYSBufferFindIn("\r\n\r\n", ring.r.get(), 10), c.expected) << c.data;
    }
    Ring small(16);
    // Here the count is shorter than the pattern, so only a partial match is possible.
    small.put("\r\n");
    EXPECT_EQ(MBUFFERSYSBufferFindIn("\r\n\r\n", small.r.get(), 2), 2);
    EXPECT_EQ(MBUFFERSYSBufferFindIn("\r\n\r\n", small.r.get(), 0), 0);
}

TEST(MbufferSysTest, CopyAllStopsAfterTheFirstNul) {
    // Readable a, b, 0, c copies three bytes; ReadAll consumes them; no NUL copies everything.
    Ring ring(8, 6);
    MBUFFERSYS* r = ring.r.get();
    // The explicit length keeps the NUL and the c; a plain literal would end at the NUL.
    ring.put(std::string("ab\0c", 4));
    char out[8] = {};
    EXPECT_EQ(MBUFFERSYSBufferCopyAll(out, r), 3);
    EXPECT_EQ(std::string(out, 3), std::string("ab\0", 3));
    // ReadAll returns a status, not a count as CopyAll does; the amount taken shows in the data
    // size, which drops from 4 to 1.
    EXPECT_EQ(MBUFFERSYSBufferReadAll(out, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 1);
    EXPECT_EQ(MBUFFERSYSBufferCopyAll(out, r), 1);
    EXPECT_EQ(out[0], 'c');
}

TEST(MbufferSysTest, PeeksAndPositionsStayInsideTheData) {
    // Peeks at offsets, pointers and the data-position queries follow the wrap; ranges that
    // reach past the readable bytes fail.
    Ring ring(10, 7);
    MBUFFERSYS* r = ring.r.get();
    ring.put("0123456");  // 7-9 then 0-3
    char out[8] = {};
    // PeekAt takes the count first and then the position, while CopyRangeOut below takes the
    // position first. Both accept a range only if position + count is at most the 7 readable
    // bytes: 2 + 3 passes, 5 + 3 fails.
    EXPECT_EQ(MBUFFERSYSBufferPeekAt(out, 3, 2, r), 0);
    EXPECT_EQ(std::string(out, 3), "234");
    EXPECT_EQ(MBUFFERSYSBufferPeekAt(out, 3, 5, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferPeekAt(out, 1, -1, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferCopyRangeOut(4, 3, out, r), 0);
    EXPECT_EQ(std::string(out, 3), "456");
    EXPECT_EQ(MBUFFERSYSBufferCopyRangeOut(6, 2, out, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferCopyOut(out, 8, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferCopyOut(out, 2, r), 0);
    uint8_t byte = 0;
    EXPECT_EQ(MBUFFERSYSBufferCopyByte(&byte, r), 0);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(MBUFFERSYSBufferCopyFirstByte(&byte, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferCopyByteAt(&byte, 6, r), 0);
    EXPECT_EQ(byte, '6');
    EXPECT_EQ(MBUFFERSYSBufferCopyByteAt(&byte, 7, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferByteAt(4, r), '4');
    // Position 3 is (7 + 3) mod 10 = 0, the first byte of the area.
    EXPECT_EQ(MBUFFERSYSBufferPointerAt(3, r), r->data);
    // PointerBack counts back from the write offset, 4: one back is 3, and five back is -1, which
    // wraps to 9.
    EXPECT_EQ(MBUFFERSYSBufferPointerBack(1, r), r->data + 3);
    EXPECT_EQ(MBUFFERSYSBufferPointerBack(5, r), r->data + 9);
    // Takes a position in the data and returns how many readable bytes follow it without a break,
    // not just yes or no. Position 0 has the three bytes at 7-9, position 3 starts again at offset
    // 0 with four, and position 7 is past the data.
    EXPECT_EQ(MBUFFERSYSBufferIsInData(0, r), 3);
    EXPECT_EQ(MBUFFERSYSBufferIsInData(2, r), 1);
    EXPECT_EQ(MBUFFERSYSBufferIsInData(3, r), 4);
    EXPECT_EQ(MBUFFERSYSBufferIsInData(6, r), 1);
    EXPECT_EQ(MBUFFERSYSBufferIsInData(7, r), 0);
    // The reverse mapping, from an area offset to a data position: offset 1 gives 1 - 7 + 10 = 4.
    // The write offset itself is accepted and gives 7, the data size; offset 5 lies in the free
    // gap and gives -1.
    EXPECT_EQ(MBUFFERSYSBufferOffsetOf(7, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferOffsetOf(1, r), 4);
    EXPECT_EQ(MBUFFERSYSBufferOffsetOf(4, r), 7);
    EXPECT_EQ(MBUFFERSYSBufferOffsetOf(5, r), -1);
    uint32_t v = 0;
    EXPECT_EQ(MBUFFERSYSBufferPeekU32BEAt(&v, 1, r), 0);
    EXPECT_EQ(v, 0x31323334u);
    EXPECT_EQ(MBUFFERSYSBufferPeekU32BEAt(&v, 4, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 7);
}

TEST(MbufferSysTest, LinearViewsUseTheScratchAcrossTheWrap) {
    // Bytes before the end come as a pointer into the area, bytes across it as a scratch copy;
    // gathers take at most what is readable and what the scratch holds.
    Ring ring(400, 390);
    MBUFFERSYS* r = ring.r.get();
    std::string data(380, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    ring.put(data);
    // Ten bytes lie before the end, at 390-399, and the other 370 at 0-369.
    EXPECT_EQ(MBUFFERSYSBufferLinearAt(0, 5, r), r->data + 390);
    uint8_t* across = MBUFFERSYSBufferLinearAt(8, 10, r);
    EXPECT_EQ(across, r->scratch);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(across), 10), data.substr(8, 10));
    EXPECT_EQ(MBUFFERSYSBufferLinearAt(0, 10, r), r->scratch);  // 10 is not fewer than 10
    // All 377 bytes are readable, but they cross the end and are more than the scratch takes.
    EXPECT_EQ(MBUFFERSYSBufferLinearAt(0, 377, r), nullptr);
    // 370 + 11 = 381, one byte more than is readable.
    EXPECT_EQ(MBUFFERSYSBufferLinearAt(370, 11, r), nullptr);
    // Position 20 is offset 10, already past the wrap, so a long run can be handed out in place;
    // the scratch limit matters only for copies.
    EXPECT_EQ(MBUFFERSYSBufferLinearAt(20, 300, r), r->data + 10);
    // Returns a status; the view itself is left in `linear`. The request for 1000 is cut down
    // instead of refused, unlike LinearAt.
    EXPECT_EQ(MBUFFERSYSBufferGather(1000, r), 0);
    EXPECT_EQ(r->linear, r->scratch);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->scratch), 376), data.substr(0, 376));
    // Only 10 bytes follow position 370, so the count is cut to 10. A start beyond the data, as in
    // 381, is refused.
    EXPECT_EQ(MBUFFERSYSBufferCopyRangeToScratch(370, 100, r), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->scratch), 10), data.substr(370, 10));
    EXPECT_EQ(MBUFFERSYSBufferCopyRangeToScratch(381, 1, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 380);
}

TEST(MbufferSysTest, InPlaceWritesAreCommittedAndCanBeTakenBack) {
    // CommitWrite publishes bytes written at the write pointer; Unwrite takes bytes back; both
    // refuse counts the ring cannot hold.
    Ring ring(8);
    MBUFFERSYS* r = ring.r.get();
    // Bytes written here stay invisible to readers until the commit moves the write offset. The
    // copy must fit the contiguous room, which is 7 in a fresh ring of 8.
    std::memcpy(MBUFFERSYSBufferWritePointer(r), "abc", 3);
    EXPECT_EQ(MBUFFERSYSBufferCommitWrite(3, r), 0);
    EXPECT_EQ(ring.peekAll(), "abc");
    // Three of the 7 usable bytes are taken, so 4 are free and 5 are too many.
    EXPECT_EQ(MBUFFERSYSBufferCommitWrite(5, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferCommitWrite(-1, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferUnwrite(1, r), 0);
    EXPECT_EQ(ring.peekAll(), "ab");
    // Unwrite does not lower the total: it still counts the byte that was taken back.
    EXPECT_EQ(MBUFFERSYSBufferTotal(r), 3u);
    EXPECT_EQ(MBUFFERSYSBufferUnwrite(3, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferSkip(3, r), -1);
    EXPECT_EQ(MBUFFERSYSBufferSkip(2, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferSkip(1, nullptr), -1);
    EXPECT_EQ(MBUFFERSYSBufferWriteSome("abcdefghij", 10, r), 7);
    // Reset with 0 empties the ring and clears its totals; the fixture still makes its own Reset
    // call with 1 at the end.
    EXPECT_EQ(MBUFFERSYSBufferReset(0, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(r), 0);
    EXPECT_EQ(MBUFFERSYSBufferTotal(r), 0u);
}

TEST(MbufferSysTest, RingsCopyBetweenEachOther) {
    // CopyFrom takes the source's first bytes without consuming them; CopyRange copies bytes
    // before the source's write position until this ring's contiguous room runs out.
    Ring src(10, 8);
    src.put("abcdef");
    Ring dst(10, 9);
    EXPECT_EQ(MBUFFERSYSBufferCopyFrom(src.r.get(), 4, dst.r.get()), 4);
    EXPECT_EQ(dst.peekAll(), "abcd");
    EXPECT_EQ(src.peekAll(), "abcdef");
    EXPECT_EQ(MBUFFERSYSBufferCopyFrom(src.r.get(), 7, dst.r.get()), -1);
    // The source has all six bytes, but the destination already holds four of its nine; nothing is
    // copied in part.
    EXPECT_EQ(MBUFFERSYSBufferCopyFrom(src.r.get(), 6, dst.r.get()), -1);  // 5 free
    Ring range(6);
    // The first argument counts back from the source's write offset, 4. Four back is offset 0,
    // where "cdef" starts, and three bytes of it are taken.
    EXPECT_EQ(MBUFFERSYSBufferCopyRange(4, 3, range.r.get(), src.r.get()), 0);
    EXPECT_EQ(range.peekAll(), "cde");
    // Six back is 4 - 6 + 10 = 8, the "a". This ring has only offsets 3 and 4 left to fill, so two
    // of the six bytes are copied, and the result is still 0: callers cannot tell a short copy
    // from the return value.
    EXPECT_EQ(MBUFFERSYSBufferCopyRange(6, 6, range.r.get(), src.r.get()), 0);
    EXPECT_EQ(range.peekAll(), "cdeab");  // stops when the room is used up
}

TEST(MbufferSysTest, FilesFillAndDrainTheRing) {
    // FillFromFile reads in two pieces across the wrap; ToFile consumes, CopyToFile does not.
    const std::string dir = testenv::makeTempDir("mbuffersys");
    const std::string in = dir + "/in";
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fputs("0123456789", f);
    std::fclose(f);
    Ring ring(8, 5);
    MBUFFERSYS* r = ring.r.get();
    f = std::fopen(in.c_str(), "rb");
    // A request that does not fit reads nothing from the file, so the next call still starts at
    // "0".
    EXPECT_EQ(MBUFFERSYSBufferFillFromFile(f, 8, r), 0);  // more than the 7 free
    EXPECT_EQ(MBUFFERSYSBufferFillFromFile(f, 6, r), 6);
    EXPECT_EQ(ring.peekAll(), "012345");
    // Leaves only the "5" and makes 6 bytes free, so the short fill that follows is due to the
    // file and not to lack of room.
    EXPECT_EQ(MBUFFERSYSBufferSkip(5, r), 0);
    EXPECT_EQ(MBUFFERSYSBufferFillFromFile(f, 6, r), 4);  // the file ends
    // 0 is returned at the end of the file as well as for lack of room, so the value alone does
    // not tell the two apart.
    EXPECT_EQ(MBUFFERSYSBufferFillFromFile(f, 1, r), 0);
    std::fclose(f);
    EXPECT_EQ(ring.peekAll(), "56789");

    const std::string out = dir + "/out";
    f = std::fopen(out.c_str(), "wb");
    // Writes "567" and leaves it in the ring, so ToFile below starts with the same bytes and the
    // file holds "567" followed by "5678".
    EXPECT_EQ(MBUFFERSYSBufferCopyToFile(f, 3, r), 3);
    EXPECT_EQ(MBUFFERSYSBufferToFile(f, 4, r), 4);
    EXPECT_EQ(MBUFFERSYSBufferToFile(f, 2, r), -1);
    // Closing flushes the stream's buffer; the file has to be complete before it is read back.
    std::fclose(f);
    EXPECT_EQ(testenv::readFile(out), "5675678");
    EXPECT_EQ(ring.peekAll(), "9");
}

TEST(MbufferSysTest, ToFramesMovesBytesIntoTheFrameQueue) {
    // Bytes across the wrap become one frame; bytes the queue refuses are still consumed.
    Ring ring(16, 12);
    MBUFFERSYS* r = ring.r.get();
    ring.put("abcdefgh");
    auto q = std::make_unique<MBUFFER>();
    MBUFFERInit(nullptr, 32, q.get());
    // With 1 the bytes start a new frame; with 0, as below, they are added to the existing one,
    // which grows from 6 to 8.
    EXPECT_EQ(MBUFFERSYSBufferToFrames(r, q.get(), 1, 6), 6);
    ASSERT_EQ(MBUFFERCount(q.get()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(MBUFFERFrontData(q.get())), 6), "abcdef");
    EXPECT_EQ(MBUFFERSYSBufferToFrames(r, q.get(), 0, 2), 2);
    EXPECT_EQ(MBUFFERFrontSize(q.get()), 8);
    // The ring is empty here, so this -1 means too few bytes to read.
    EXPECT_EQ(MBUFFERSYSBufferToFrames(r, q.get(), 1, 1), -1);
    ring.put("0123456789ABCDE");
    EXPECT_EQ(MBUFFERSYSBufferToFrames(r, q.get(), 1, 15), 15);
    EXPECT_EQ(MBUFFERCount(q.get()), 2);
    EXPECT_EQ(MBUFFERBackSize(q.get()), 15);
    ring.put("0123456789abcde");
    // The same -1 now means that the queue had no room, and the ten bytes are gone from the ring.
    // A caller that tried again would send the following bytes instead.
    EXPECT_EQ(MBUFFERSYSBufferToFrames(r, q.get(), 1, 10), -1);  // 8 bytes of room left
    EXPECT_EQ(MBUFFERCount(q.get()), 2);
    EXPECT_EQ(ring.peekAll(), "abcde");
    MBUFFERReset(1, q.get());
}

}  // namespace
