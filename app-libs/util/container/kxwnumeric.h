#pragma once

#include <cstdint>

// Small numeric helpers over plain arrays and values. Nothing here allocates or locks.

// The largest (smallest) element of the first `count` elements; 0 for a null array or a count
// below 1.
float KXWMaxFloat(const float* values, int32_t count);
float KXWMinFloat(const float* values, int32_t count);
int32_t KXWMaxInt(const int32_t* values, int32_t count);
int32_t KXWMinInt(const int32_t* values, int32_t count);

// The number of set bits.
int32_t KXWPopCount32(uint32_t value);

// A table of 16-bit values for indexes 0..262 143: the first 1024 held directly, the others in
// blocks of 1024 (block b serves indexes b * 1024 .. b * 1024 + 1023; block 0 is never read).
constexpr int32_t KXW_LOOKUP16_BLOCK = 1024;
constexpr int32_t KXW_LOOKUP16_LIMIT = 262144;
struct KXWLookup16Table {
    const uint16_t* direct;         // 1024 values
    const uint16_t* const* blocks;  // 256 block pointers; a null block holds no values
};
// The value of the index (0..65 535), or -1 for an index outside 0..262 143, a missing table or
// a missing block.
int32_t KXWLookup16(int32_t index, const KXWLookup16Table* table);

// The direction of (x, y) in whole degrees, 0 to 359, counter-clockwise from the positive x
// axis; 0 for (0, 0). Exact to about one degree (an arctangent table of k / 128).
int32_t KXWAngleDegrees(int16_t x, int16_t y);
