/*
 * Exercises a fixed-capacity ring of equally sized elements, both with storage the ring gets for
 * itself (a null area) and with a lent array whose slots can be inspected. Data goes in by write,
 * commit or file and comes out by read, skip or file. The wrap and file tests carry one ring
 * through many steps, so each expected count or pointer depends on the calls before it and their
 * order matters.
 */
#include "util/container/kxwelemring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// The destructor body runs before r is destroyed, so the reset still sees a live ring.
struct Ring16 {
    Ring16(int32_t capacity, int32_t type = KXW_ELEM_S16) {
        // EXPECT_EQ, not ASSERT_EQ, because the fatal macros return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(KXWElemRingInit(nullptr, type, 2, 0, 0, capacity, r.get()), 0);
    }
    ~Ring16() { KXWElemRingReset(1, r.get()); }
    std::unique_ptr<KXWElemRing> r = std::make_unique<KXWElemRing>();
};

std::vector<int16_t> samples(int n, int first) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[static_cast<size_t>(i)] = static_cast<int16_t>(first + i);
    }
    return v;
}

TEST(KxwElemRingTest, ShortReadsFollowTheReadMode) {
    // Reading 256 of 200 stored elements gives -1 in mode 0, 200 in mode 1 and 256 otherwise.
    Ring16 ring(300);
    KXWElemRing* r = ring.r.get();
    const auto in = samples(200, -100);
    ASSERT_EQ(KXWElemRingWrite(in.data(), 200, r), 0);
    std::vector<int16_t> out(256, 0);
    EXPECT_EQ(KXWElemRingRead(out.data(), 256, r), -1);
    KXWElemRingSetReadMode(1, r);
    EXPECT_EQ(KXWElemRingRead(out.data(), 256, r), 200);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 200), in);
    EXPECT_EQ(out[200], 0);
    KXWElemRingSetReadMode(2, r);
    EXPECT_EQ(KXWElemRingRead(out.data(), 256, r), 256);
    // out has room for only 256 elements, so this request must be refused before anything is
    // copied.
    EXPECT_EQ(KXWElemRingRead(out.data(), 301, r), -1);  // more than the area holds
    EXPECT_EQ(KXWElemRingCount(r), 200);                 // reads do not consume
}

TEST(KxwElemRingTest, WritesAndReadsWrapAndKeepOneSlotFree) {
    // Capacity 8 holds 7 elements; writes and reads cross the end in two pieces.
    std::vector<int16_t> area(8);
    KXWElemRing r{};
    // Both indices start at slot 6 of 8, so the values 10 to 14 land in slots 6, 7, 0, 1 and 2 and
    // the next write goes to slot 3.
    ASSERT_EQ(
        KXWElemRingInit(reinterpret_cast<uint8_t*>(area.data()), KXW_ELEM_S16, 2, 6, 6, 8, &r), 0);
    EXPECT_EQ(KXWElemRingFreeCount(&r), 7);
    const auto in = samples(5, 10);
    ASSERT_EQ(KXWElemRingWrite(in.data(), 5, &r), 0);
    EXPECT_EQ(area[6], 10);
    EXPECT_EQ(area[0], 12);
    EXPECT_EQ(KXWElemRingCount(&r), 5);
    EXPECT_EQ(KXWElemRingContiguousCount(&r), 2);
    // Slots 3 to 5 are empty, but one of them has to stay free, so only 2 can be written.
    EXPECT_EQ(KXWElemRingContiguousFree(&r), 2);
    EXPECT_EQ(KXWElemRingContiguousFrom(1, &r), 1);
    EXPECT_EQ(KXWElemRingContiguousFrom(2, &r), 3);
    EXPECT_EQ(KXWElemRingContiguousFrom(5, &r), 0);
    EXPECT_EQ(KXWElemRingWrite(in.data(), 3, &r), -1);
    std::vector<int16_t> out(5);
    EXPECT_EQ(KXWElemRingRead(out.data(), 5, &r), 5);
    EXPECT_EQ(out, in);
    // Offsets count from the read index: 6 + 3 wraps to slot 1, which holds 13. PointerBack counts
    // down from write slot 3, so 4 back wraps to slot 7.
    EXPECT_EQ(KXWElemRingValueAt(3, &r), 13);
    EXPECT_EQ(KXWElemRingReadPointer(&r), area.data() + 6);
    EXPECT_EQ(KXWElemRingPointerAt(2, &r), area.data() + 0);
    EXPECT_EQ(KXWElemRingElementAt(4, &r), area.data() + 2);
    EXPECT_EQ(KXWElemRingWritePointer(&r), area.data() + 3);
    EXPECT_EQ(KXWElemRingPointerBack(4, &r), area.data() + 7);
    EXPECT_EQ(KXWElemRingSkip(6, &r), -1);
    EXPECT_EQ(KXWElemRingSkip(4, &r), 0);
    EXPECT_EQ(KXWElemRingCount(&r), 1);
    // One element is left, so 6 slots are free and 7 is refused. Committing 2 makes the count 3,
    // which is also the most that can be unwritten.
    EXPECT_EQ(KXWElemRingCommitWrite(7, &r), -1);
    EXPECT_EQ(KXWElemRingCommitWrite(2, &r), 0);
    EXPECT_EQ(KXWElemRingUnwrite(4, &r), -1);
    EXPECT_EQ(KXWElemRingUnwrite(3, &r), 0);
    EXPECT_EQ(KXWElemRingCount(&r), 0);
    EXPECT_EQ(KXWElemRingReadPointer(&r), nullptr);
    KXWElemRingReset(1, &r);  // a lent area is let go, not freed
    EXPECT_EQ(r.capacity, 0);
    EXPECT_EQ(KXWElemRingWrite(in.data(), 1, &r), -1);
}

TEST(KxwElemRingTest, ValueAtReadsByType) {
    // The same bytes read as unsigned or signed 8- and 16-bit values and as 32-bit values;
    // other types give 0.
    struct Case {
        int32_t type;
        int32_t elemSize;
        int32_t expected;
    };
    const Case cases[] = {{KXW_ELEM_U8, 1, 0xFE},
                          {KXW_ELEM_S8, 1, -2},
                          {KXW_ELEM_U16, 2, 0xFFFE},
                          {KXW_ELEM_S16, 2, -2},
                          {KXW_ELEM_32, 4, -2},
                          {KXW_ELEM_32_ALT, 4, -2},
                          {9, 4, 0},
                          {KXW_ELEM_32, 2, 0}};
    for (const Case& c : cases) {
        KXWElemRing r{};
        ASSERT_EQ(KXWElemRingInit(nullptr, c.type, c.elemSize, 0, 0, 4, &r), 0);
        // Expected values assume the low byte comes first: U16 sees 0xFFFE, S16 sees -2. One
        // element is written, so only elemSize of these bytes are used. The last case gives 0
        // because a 32-bit type does not match 2-byte elements.
        const uint8_t bytes[4] = {0xFE, 0xFF, 0xFF, 0xFF};
        ASSERT_EQ(KXWElemRingWrite(bytes, 1, &r), 0);
        EXPECT_EQ(KXWElemRingValueAt(0, &r), c.expected) << c.type << "/" << c.elemSize;
        KXWElemRingReset(1, &r);
    }
}

TEST(KxwElemRingTest, InitChecksItsArguments) {
    // Null ring, sizes below 1 and indices outside the capacity are refused.
    KXWElemRing r{};
    uint8_t area[8];
    EXPECT_EQ(KXWElemRingInit(nullptr, 0, 1, 0, 0, 8, nullptr), -1);
    EXPECT_EQ(KXWElemRingInit(nullptr, 0, 0, 0, 0, 8, &r), -1);
    EXPECT_EQ(KXWElemRingInit(nullptr, 0, 1, 0, 0, 0, &r), -1);
    EXPECT_EQ(KXWElemRingInit(area, 0, 1, 8, 0, 8, &r), -1);
    EXPECT_EQ(KXWElemRingInit(area, 0, 1, 0, -1, 8, &r), -1);
    // This area would take 65536 * 65536 = 2^32 bytes, more than a 32-bit size can express.
    EXPECT_EQ(KXWElemRingInit(nullptr, 0, 1 << 16, 0, 0, 1 << 16, &r), -1);
    EXPECT_EQ(KXWElemRingCount(&r), 0);
}

TEST(KxwElemRingTest, FilesFillAndDrainTheRing) {
    // Elements come from a file in two pieces across the end and go back out.
    const std::string dir = testenv::makeTempDir("elemring");
    const std::string in = dir + "/in";
    FILE* f = std::fopen(in.c_str(), "wb");
    const auto data = samples(6, 1000);
    std::fwrite(data.data(), 2, 6, f);
    std::fclose(f);
    Ring16 ring(8);
    KXWElemRing* r = ring.r.get();
    // Committing and skipping 5 leaves the ring empty with both indices at slot 5, so the fill of
    // 4 below uses slots 5, 6, 7 and 0.
    KXWElemRingCommitWrite(5, r);
    KXWElemRingSkip(5, r);
    f = std::fopen(in.c_str(), "rb");
    // Only 7 slots are free, so 8 is refused without consuming file data; the later fills still
    // get all six elements.
    EXPECT_EQ(KXWElemRingFillFromFile(f, 8, r), 0);
    EXPECT_EQ(KXWElemRingFillFromFile(f, 4, r), 4);
    EXPECT_EQ(KXWElemRingFillFromFile(f, 3, r), 2);  // the file ends
    std::fclose(f);
    EXPECT_EQ(KXWElemRingCount(r), 6);
    const std::string out = dir + "/out";
    f = std::fopen(out.c_str(), "wb");
    // The copy leaves its 2 elements in the ring, so the next call can still drain all 6 and the
    // file ends up with 8 elements, or 16 bytes.
    EXPECT_EQ(KXWElemRingCopyToFile(f, 2, r), 2);
    EXPECT_EQ(KXWElemRingToFile(f, 6, r), 6);
    EXPECT_EQ(KXWElemRingToFile(f, 1, r), -1);
    std::fclose(f);
    const std::string written = testenv::readFile(out);
    ASSERT_EQ(written.size(), 16u);
    std::vector<int16_t> back(8);
    std::memcpy(back.data(), written.data(), 16);
    std::vector<int16_t> expected = samples(2, 1000);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(back, expected);
}

}  // namespace
