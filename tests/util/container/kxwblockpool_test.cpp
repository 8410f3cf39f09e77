#include "util/container/kxwblockpool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Allocation takes the lowest free index, most significant bit of each bitmap byte first, up to
// the count (the spare bits of the last byte are never handed out); a freed index is reused.
TEST(KxwBlockPoolTest, AllocatesInOrderUpToTheCountAndReusesFreed) {
    KXWBlockPool pool{};
    ASSERT_EQ(KXWBlockPoolInit(nullptr, 11, 6, &pool), 0);
    EXPECT_EQ(pool.bitmap[0], 0);
    for (int32_t i = 0; i < 11; ++i) {
        ASSERT_EQ(KXWBlockPoolAlloc(&pool), i);
    }
    EXPECT_EQ(pool.bitmap[0], 0xFF);
    EXPECT_EQ(pool.bitmap[1], 0xE0);  // indexes 8, 9, 10: the top three bits
    EXPECT_EQ(KXWBlockPoolAlloc(&pool), -1);
    EXPECT_EQ(KXWBlockPoolFree(9, &pool), 0);
    EXPECT_EQ(KXWBlockPoolFree(3, &pool), 0);
    EXPECT_EQ(KXWBlockPoolAlloc(&pool), 3);
    EXPECT_EQ(KXWBlockPoolAlloc(&pool), 9);
    EXPECT_EQ(KXWBlockPoolAlloc(&pool), -1);
    KXWBlockPoolDestroy(&pool);
    EXPECT_EQ(KXWBlockPoolAlloc(&pool), -1);
}

// Indexes map to storage + index * size inside the caller's area and never outside it.
TEST(KxwBlockPoolTest, MapsIndexesIntoCallerStorage) {
    std::vector<uint8_t> area(5 * 24, 0);
    KXWBlockPool pool{};
    ASSERT_EQ(KXWBlockPoolInit(area.data(), 5, 24, &pool), 0);
    EXPECT_EQ(KXWBlockPoolAt(0, &pool), area.data());
    EXPECT_EQ(KXWBlockPoolAt(4, &pool), area.data() + 96);
    const int32_t outside[] = {5, -1, 1000};
    for (int32_t index : outside) {
        EXPECT_EQ(KXWBlockPoolAt(index, &pool), nullptr) << index;
        EXPECT_EQ(KXWBlockPoolFree(index, &pool), -1) << index;
    }
    KXWBlockPoolDestroy(&pool);  // the caller's storage stays the caller's (ASan: no free)
    area[0] = 1;
}

// A pool of its own starts zeroed; bad sizes are refused.
TEST(KxwBlockPoolTest, OwnStorageIsZeroedAndBadSizesRefused) {
    KXWBlockPool pool{};
    ASSERT_EQ(KXWBlockPoolInit(nullptr, 3, 16, &pool), 0);
    const auto* bytes = static_cast<const uint8_t*>(KXWBlockPoolAt(0, &pool));
    for (int i = 0; i < 48; ++i) {
        ASSERT_EQ(bytes[i], 0);
    }
    KXWBlockPoolDestroy(&pool);
    EXPECT_EQ(KXWBlockPoolInit(nullptr, 0, 16, &pool), -1);
    EXPECT_EQ(KXWBlockPoolInit(nullptr, 4, 0, &pool), -1);
    EXPECT_EQ(KXWBlockPoolInit(nullptr, 1 << 20, 1 << 12, &pool), -1);
}

}  // namespace
