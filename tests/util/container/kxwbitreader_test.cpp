#include "util/container/kxwbitreader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The bytes in a heap array of exactly their size, so that AddressSanitizer reports any read
// past them.
struct Data {
    explicit Data(std::vector<uint8_t> bytes) : n(static_cast<int32_t>(bytes.size())) {
        p.reset(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), p.get());
    }
    std::unique_ptr<uint8_t[]> p;
    int32_t n;
};

TEST(KxwBitReaderTest, ReadsFieldsMostSignificantBitFirst) {
    // 12 and 20 bits of AB CD EF 01 23 are ABC and DEF01; the second read empties the cache, so
    // the refill follows and bitsLeft is 32 with 8 data bits left.
    Data d({0xAB, 0xCD, 0xEF, 0x01, 0x23});
    KXWBitReader r;
    KXWBitReaderInit(d.p.get(), d.n, &r);
    EXPECT_EQ(r.bitsLeft, 32);
    EXPECT_EQ(KXWBitReaderBitsLeft(&r), 40);
    EXPECT_EQ(KXWBitReaderReadBits(12, &r), 0xABCu);
    EXPECT_EQ(KXWBitReaderReadBits(20, &r), 0xDEF01u);
    EXPECT_EQ(r.bitsLeft, 32);
    EXPECT_EQ(KXWBitReaderBitsLeft(&r), 8);
    EXPECT_EQ(KXWBitReaderReadBits(8, &r), 0x23u);
    EXPECT_EQ(KXWBitReaderBitsLeft(&r), 0);
    EXPECT_EQ(KXWBitReaderOverrun(&r), 0);
    EXPECT_EQ(KXWBitReaderReadBits(0, &r), 0u);
    EXPECT_EQ(KXWBitReaderOverrun(&r), 0);
}

TEST(KxwBitReaderTest, ReadsAcrossTheCacheBoundary) {
    // Reads of every width from 1 to 32 bits, in sequence, give back the bits of a known stream.
    std::vector<uint8_t> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    auto bitAt = [&](int64_t k) { return (bytes[k / 8] >> (7 - k % 8)) & 1u; };
    Data d(bytes);
    KXWBitReader r;
    KXWBitReaderInit(d.p.get(), d.n, &r);
    int64_t k = 0;
    for (int n = 1; n <= 32; ++n) {
        uint32_t expected = 0;
        for (int i = 0; i < n; ++i) {
            expected = (expected << 1) | bitAt(k + i);
        }
        EXPECT_EQ(KXWBitReaderPeekBits(n, &r), expected) << n;
        EXPECT_EQ(KXWBitReaderReadBits(n, &r), expected) << n;
        k += n;
        EXPECT_EQ(KXWBitReaderBitsLeft(&r), 640 - k);
    }
    for (int i = 0; i < 50; ++i, ++k) {
        EXPECT_EQ(KXWBitReaderReadBit(&r), bitAt(k));
    }
    EXPECT_EQ(KXWBitReaderOverrun(&r), 0);
}

TEST(KxwBitReaderTest, SkipAndByteAlignMoveTheReader) {
    // Skipping and aligning land on the expected bits.
    Data d({0xF0, 0x0F, 0xAA, 0x55, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22});
    KXWBitReader r;
    KXWBitReaderInit(d.p.get(), d.n, &r);
    KXWBitReaderSkipBits(3, &r);
    EXPECT_EQ(KXWBitReaderReadBits(2, &r), 0x2u);  // bits 3-4 of F0: 1 0
    KXWBitReaderByteAlign(&r);
    EXPECT_EQ(KXWBitReaderReadBits(8, &r), 0x0Fu);
    KXWBitReaderByteAlign(&r);  // already aligned: nothing dropped
    EXPECT_EQ(KXWBitReaderReadBits(4, &r), 0xAu);
    KXWBitReaderSkipBits(12, &r);
    EXPECT_EQ(r.bitsLeft, 32);
    EXPECT_EQ(KXWBitReaderReadBits(8, &r), 0x12u);
    KXWBitReaderSkipBits(40, &r);  // more than a cache: taken in steps
    EXPECT_EQ(KXWBitReaderBitsLeft(&r), 32);
    EXPECT_EQ(KXWBitReaderReadBits(8, &r), 0xDEu);
    EXPECT_EQ(KXWBitReaderOverrun(&r), 0);
}

TEST(KxwBitReaderTest, ReadUEReturnsTheZeroPrefixLength) {
    // 0001 1... gives 3 and leaves the reader after the 1; a prefix across bytes and codes with
    // no zeros work too.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t zeros;
        uint32_t nextBits;  // the 4 bits that follow the 1
    };
    const Case cases[] = {
        {{0x18, 0x00}, 3, 0x8},
        {{0x80, 0x00}, 0, 0x0},
        {{0xBF, 0x00}, 0, 0x7},
        {{0x00, 0x00, 0x01, 0xF0, 0x00}, 23, 0xF},
        {{0x00, 0x00, 0x00, 0x00, 0x40}, 33, 0x0},
    };
    for (const Case& c : cases) {
        Data d(c.bytes);
        KXWBitReader r;
        KXWBitReaderInit(d.p.get(), d.n, &r);
        EXPECT_EQ(KXWBitReaderReadUE(&r), c.zeros);
        EXPECT_EQ(KXWBitReaderReadBits(4, &r), c.nextBits);
        EXPECT_EQ(KXWBitReaderOverrun(&r), 0);
    }
}

TEST(KxwBitReaderTest, ReadsPastTheDataFailWithoutTouchingIt) {
    // On exact-size arrays shorter than a cache word, every operation stays inside the data,
    // pads with zeros and sets the flag once a consumed bit lies past it.
    for (int32_t size = 0; size <= 6; ++size) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xFF);
        Data d(bytes);
        KXWBitReader r;
        KXWBitReaderInit(d.p.get(), d.n, &r);
        EXPECT_EQ(KXWBitReaderBitsLeft(&r), 8 * size);
        int64_t read = 0;
        while (read + 7 <= 8 * size) {
            EXPECT_EQ(KXWBitReaderReadBits(7, &r), 0x7Fu) << size;
            read += 7;
        }
        EXPECT_EQ(KXWBitReaderOverrun(&r), 0) << size;
        const int64_t left = 8 * size - read;
        // The next 7 bits are the data's last ones followed by zero padding.
        EXPECT_EQ(KXWBitReaderPeekBits(7, &r), (0x7Fu >> (7 - left)) << (7 - left)) << size;
        EXPECT_EQ(KXWBitReaderOverrun(&r), 0) << size;
        KXWBitReaderReadBits(7, &r);
        EXPECT_EQ(KXWBitReaderOverrun(&r), 1) << size;
        // Sticky, and further reads give zeros.
        EXPECT_EQ(KXWBitReaderReadBits(32, &r), 0u);
        EXPECT_EQ(KXWBitReaderReadBit(&r), 0u);
        KXWBitReaderSkipBits(100, &r);
        KXWBitReaderByteAlign(&r);
        EXPECT_EQ(KXWBitReaderOverrun(&r), 1);
        EXPECT_LT(KXWBitReaderBitsLeft(&r), 0);
    }
}

TEST(KxwBitReaderTest, ReadUEStopsAtTheEndOfAllZeroData) {
    // A run of zeros to the end of the data ends the prefix there with the flag set.
    for (int32_t size : {0, 1, 3, 4, 9}) {
        Data d(std::vector<uint8_t>(static_cast<size_t>(size), 0));
        KXWBitReader r;
        KXWBitReaderInit(d.p.get(), d.n, &r);
        EXPECT_GE(KXWBitReaderReadUE(&r), static_cast<uint32_t>(8 * size));
        EXPECT_EQ(KXWBitReaderOverrun(&r), 1);
    }
    KXWBitReader empty;
    KXWBitReaderInit(nullptr, 5, &empty);
    EXPECT_EQ(KXWBitReaderBitsLeft(&empty), 0);
    EXPECT_EQ(KXWBitReaderReadBit(&empty), 0u);
    EXPECT_EQ(KXWBitReaderOverrun(&empty), 1);
}

TEST(KxwBitReaderTest, BitCountsOutOfRangeDoNothing) {
    // Counts outside what an operation takes set the flag and consume nothing.
    Data d({0x12, 0x34, 0x56, 0x78, 0x9A});
    KXWBitReader r;
    KXWBitReaderInit(d.p.get(), d.n, &r);
    EXPECT_EQ(KXWBitReaderReadBits(33, &r), 0u);
    EXPECT_EQ(KXWBitReaderReadBits(-1, &r), 0u);
    EXPECT_EQ(KXWBitReaderPeekBits(0, &r), 0u);
    KXWBitReaderSkipBits(-8, &r);
    EXPECT_EQ(KXWBitReaderBitsLeft(&r), 40);
    EXPECT_EQ(KXWBitReaderOverrun(&r), 1);
    EXPECT_EQ(KXWBitReaderReadBits(8, &r), 0x12u);
}

}  // namespace
