/*
 * Checks small numeric helpers: array extremes, a bit count, a two-level 16-bit table lookup and a
 * whole-degree angle. Fixed cases pin the edges, while the bit count and the angle are also
 * compared with the standard library over pseudo-random input. The generators have constant seeds,
 * so a failure repeats on the next run.
 */
#include "util/container/kxwnumeric.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Extremes of arrays with negatives; an empty or null array gives 0.
TEST(KxwNumericTest, MaximumAndMinimum) {
    const float floats[] = {-3.5f, 2.25f, -7.0f, 2.0f};
    const int32_t ints[] = {-3, INT32_MAX, INT32_MIN, 4};
    EXPECT_EQ(KXWMaxFloat(floats, 4), 2.25f);
    EXPECT_EQ(KXWMinFloat(floats, 4), -7.0f);
    // A lone negative element must come back as it is; a search starting from 0 would return 0
    // here.
    EXPECT_EQ(KXWMaxFloat(floats, 1), -3.5f);
    EXPECT_EQ(KXWMaxInt(ints, 4), INT32_MAX);
    EXPECT_EQ(KXWMinInt(ints, 4), INT32_MIN);
    // INT32_MIN sits at index 2, so this also shows that the count limits the search.
    EXPECT_EQ(KXWMinInt(ints, 2), -3);
    EXPECT_EQ(KXWMaxInt(nullptr, 4), 0);
    EXPECT_EQ(KXWMinFloat(floats, 0), 0.0f);
}

// The population count agrees with std::bitset over edge values and random words.
TEST(KxwNumericTest, PopulationCount) {
    std::vector<uint32_t> words = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xF0F00F0Fu};
    std::mt19937 random(11);
    for (int i = 0; i < 1000; ++i) {
        words.push_back(static_cast<uint32_t>(random()));
    }
    for (uint32_t word : words) {
        ASSERT_EQ(KXWPopCount32(word), static_cast<int32_t>(std::bitset<32>(word).count()))
            << std::hex << word;
    }
}

// The two-level table serves the first 1024 indexes directly and the rest from their blocks;
// missing blocks and indexes outside 0..262 143 give -1.
TEST(KxwNumericTest, TwoLevelLookup) {
    std::vector<uint16_t> direct(1024);
    for (int i = 0; i < 1024; ++i) {
        direct[i] = static_cast<uint16_t>(i * 7);
    }
    std::vector<uint16_t> block5(1024);
    std::vector<uint16_t> block255(1024);
    for (int i = 0; i < 1024; ++i) {
        block5[i] = static_cast<uint16_t>(50000 + i);
        // Slot 0 holds 65535, which must come back as a positive value and not be confused with
        // the -1 for a missing entry.
        block255[i] = static_cast<uint16_t>(65535 - i);
    }
    std::vector<const uint16_t*> blocks(256, nullptr);
    blocks[5] = block5.data();
    blocks[255] = block255.data();
    const KXWLookup16Table table{direct.data(), blocks.data()};
    struct Case {
        int32_t index;
        int32_t value;
    };
    // An index splits into block and slot by 1024: 262143 is block 255, slot 1023, giving 65535 -
    // 1023 = 64512. Block 0 is null, so indexes 0 and 1023 can only be answered from the direct
    // table.
    const Case cases[] = {
        {0, 0},
        {1023, 1023 * 7},
        {5 * 1024, 50000},
        {5 * 1024 + 1023, 51023},
        {262143, 64512},
        {255 * 1024, 65535},
        {1024, -1},
        {6 * 1024, -1},
        {262144, -1},
        {-1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXWLookup16(c.index, &table), c.value) << c.index;
    }
    EXPECT_EQ(KXWLookup16(3, nullptr), -1);
}

// The table angle stays within a degree of the exact direction over the whole circle, lands in
// 0..359, and gives the axis directions exactly.
TEST(KxwNumericTest, AngleInWholeDegrees) {
    struct Case {
        int16_t x;
        int16_t y;
        int32_t degrees;
    };
    // (32767, -1) lies just below 360 degrees and must wrap to 0, not give 360. -32768 has no
    // positive counterpart in 16 bits, so that pair covers taking its magnitude.
    const Case cases[] = {
        {0, 0, 0},      {100, 0, 0},    {0, 100, 90},          {-100, 0, 180},
        {0, -100, 270}, {50, 50, 45},   {-50, 50, 135},        {-50, -50, 225},
        {50, -50, 315}, {32767, -1, 0}, {-32768, -32768, 225},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXWAngleDegrees(c.x, c.y), c.degrees) << c.x << "," << c.y;
    }
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        const auto x = static_cast<int16_t>(random());
        const auto y = static_cast<int16_t>(random());
        if (x == 0 && y == 0) {
            continue;
        }
        const int32_t angle = KXWAngleDegrees(x, y);
        ASSERT_GE(angle, 0);
        ASSERT_LE(angle, 359);
        double exact = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / M_PI;
        // atan2 gives -180 to 180 degrees, so negative results move up a full turn to match
        // 0..359.
        if (exact < 0) {
            exact += 360.0;
        }
        double difference = std::fabs(exact - angle);
        // Distance is measured the short way round: exact 359.6 against a result of 0 differs by
        // 0.4, not 359.6.
        difference = std::fmin(difference, 360.0 - difference);
        ASSERT_LE(difference, 1.0) << x << "," << y << " exact " << exact << " got " << angle;
    }
}

}  // namespace
