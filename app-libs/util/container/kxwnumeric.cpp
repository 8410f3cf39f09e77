/*
 * Offers small stateless calculations: extremes of an array, a bit count, a lookup in a two-level
 * table and the direction of a vector. The functions are independent of each other and can be
 * called in any order.
 */
#include "util/container/kxwnumeric.h"

#include <cstdlib>

namespace {

// Whole degrees of atan(k / 128) for k = 0..128, rounded.
constexpr uint8_t kArcTanDegrees[129] = {
    0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,  9,
    10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 17, 17, 17, 18, 18, 19,
    19, 19, 20, 20, 21, 21, 21, 22, 22, 22, 23, 23, 24, 24, 24, 25, 25, 25, 26, 26, 27, 27,
    27, 28, 28, 28, 29, 29, 29, 30, 30, 30, 31, 31, 31, 32, 32, 32, 33, 33, 33, 34, 34, 34,
    35, 35, 35, 35, 36, 36, 36, 37, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39, 40, 40, 40, 40,
    41, 41, 41, 41, 42, 42, 42, 42, 43, 43, 43, 43, 44, 44, 44, 44, 45, 45, 45,
};

template <typename T, bool kLarger>
T extreme(const T* values, int32_t count) {
    if (values == nullptr || count <= 0) {
        return T{};
    }
    // Starting from the first element instead of 0 gives the right result for arrays of only
    // negative values.
    T best = values[0];
    for (int32_t i = 1; i < count; ++i) {
        if (kLarger ? values[i] > best : values[i] < best) {
            best = values[i];
        }
    }
    return best;
}

}  // namespace

float KXWMaxFloat(const float* values, int32_t count) {
    return extreme<float, true>(values, count);
}

float KXWMinFloat(const float* values, int32_t count) {
    return extreme<float, false>(values, count);
}

int32_t KXWMaxInt(const int32_t* values, int32_t count) {
    return extreme<int32_t, true>(values, count);
}

int32_t KXWMinInt(const int32_t* values, int32_t count) {
    return extreme<int32_t, false>(values, count);
}

int32_t KXWPopCount32(uint32_t value) {
    // Counts are summed in pairs, then nibbles, then bytes, and the multiplication adds the four
    // bytes into the top one. For 0xF0F0 the bytes become 0x0404 and the top byte 8.
    value = value - ((value >> 1) & 0x55555555u);
    value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
    value = (value + (value >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int32_t>((value * 0x01010101u) >> 24);
}

int32_t KXWLookup16(int32_t index, const KXWLookup16Table* table) {
    if (table == nullptr || index < 0 || index >= KXW_LOOKUP16_LIMIT) {
        return -1;
    }
    if (index < KXW_LOOKUP16_BLOCK) {
        return table->direct != nullptr ? table->direct[index] : -1;
    }
    if (table->blocks == nullptr) {
        return -1;
    }
    // Index 1030 reads entry 6 of block 1.
    const uint16_t* block = table->blocks[index / KXW_LOOKUP16_BLOCK];
    return block != nullptr ? block[index % KXW_LOOKUP16_BLOCK] : -1;
}

int32_t KXWAngleDegrees(int16_t x, int16_t y) {
    // Widening before the absolute value lets -32768 become 32768.
    const int32_t ax = std::abs(static_cast<int32_t>(x));
    const int32_t ay = std::abs(static_cast<int32_t>(y));
    if (ax == 0 && ay == 0) {
        return 0;
    }
    // The angle within the first octant from the ratio of the smaller to the larger side,
    // rounded to the nearest table step, then mirrored into its quadrant.
    const int32_t small = ax < ay ? ax : ay;
    const int32_t large = ax < ay ? ay : ax;
    // As the smaller side never exceeds the larger, k stays within 0..128. For (-3, 4), k is (384
    // + 2) / 4 = 96 and the table gives 37; the steps below turn that into 53 and then 127.
    const int32_t k = (small * 128 + large / 2) / large;
    int32_t angle = kArcTanDegrees[k];
    if (ay > ax) {
        angle = 90 - angle;
    }
    if (x < 0) {
        angle = 180 - angle;
    }
    if (y < 0) {
        angle = 360 - angle;
    }
    // A tiny negative y can round to 360, which must become 0: (32767, -1) does.
    return angle % 360;
}
