#include "util/container/kxwsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <utility>
#include <vector>

#include "support/log_capture.h"

namespace {

// Keys come out sorted both ways and each carried value still sits beside its own key, for
// random inputs with many duplicates, sorted and reversed inputs.
TEST(KxwSortTest, QuickSortCarriesTheParallelArray) {
    std::mt19937 random(3);
    std::vector<std::vector<int32_t>> inputs;
    std::vector<int32_t> shuffled(2000);
    for (int32_t& k : shuffled) {
        k = static_cast<int32_t>(random() % 50) - 25;
    }
    inputs.push_back(shuffled);
    std::vector<int32_t> ascending(3000);
    for (int32_t i = 0; i < 3000; ++i) {
        ascending[i] = i;
    }
    inputs.push_back(ascending);
    inputs.emplace_back(ascending.rbegin(), ascending.rend());
    inputs.push_back({INT32_MIN, INT32_MAX, 0, INT32_MIN});
    for (const std::vector<int32_t>& input : inputs) {
        for (int order : {KXW_SORT_ASCENDING, KXW_SORT_DESCENDING}) {
            std::vector<int32_t> keys = input;
            // The carried value names the key's original position.
            std::vector<int32_t> carried(keys.size());
            for (size_t i = 0; i < carried.size(); ++i) {
                carried[i] = static_cast<int32_t>(i);
            }
            ASSERT_EQ(KXWQuickSortInt(keys.data(), carried.data(),
                                      static_cast<int32_t>(keys.size()), order),
                      0);
            for (size_t i = 0; i < keys.size(); ++i) {
                ASSERT_EQ(keys[i], input[carried[i]]);
                if (i > 0) {
                    ASSERT_TRUE(order == KXW_SORT_ASCENDING ? keys[i - 1] <= keys[i]
                                                            : keys[i - 1] >= keys[i]);
                }
            }
            std::vector<int32_t> positions = carried;
            std::sort(positions.begin(), positions.end());
            for (size_t i = 0; i < positions.size(); ++i) {
                ASSERT_EQ(positions[i], static_cast<int32_t>(i));  // a permutation
            }
        }
    }
}

// Any other order is refused and logged at module 18; nothing moves.
TEST(KxwSortTest, WrongOrderIsLoggedAndRefused) {
    testenv::LogCapture log;
    KXWLogSetModule(1, 18);
    KXWLogSetLevel(3);
    int32_t keys[] = {3, 1, 2};
    int32_t carried[] = {0, 1, 2};
    EXPECT_EQ(KXWQuickSortInt(keys, carried, 3, 2), -1);
    EXPECT_EQ(log.text(), "wrong order.\n");
    EXPECT_EQ(keys[0], 3);
    EXPECT_EQ(KXWQuickSortInt(nullptr, nullptr, 5, KXW_SORT_ASCENDING), -1);
    EXPECT_EQ(KXWQuickSortInt(nullptr, nullptr, 1, KXW_SORT_ASCENDING), 0);
}

// The selection returns the (k+1)-th smallest with positions 0..k in order, for int and float.
TEST(KxwSortTest, PartialSelectionOrdersTheFirstPositions) {
    const std::vector<int32_t> input = {9, -4, 7, 7, 0, 12, -4, 3};
    std::vector<int32_t> sorted = input;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 0; k < static_cast<int32_t>(input.size()); ++k) {
        std::vector<int32_t> ints = input;
        EXPECT_EQ(KXWSelectInt(ints.data(), static_cast<int32_t>(ints.size()), k), sorted[k]);
        EXPECT_TRUE(std::equal(ints.begin(), ints.begin() + k + 1, sorted.begin()));
        std::vector<float> floats(input.begin(), input.end());
        EXPECT_EQ(KXWSelectFloat(floats.data(), static_cast<int32_t>(floats.size()), k),
                  static_cast<float>(sorted[k]));
    }
    std::vector<int32_t> ints = input;
    EXPECT_EQ(KXWSelectInt(ints.data(), 8, 8), 0);  // k past the end: nothing read or moved
    EXPECT_EQ(ints, input);
    EXPECT_EQ(KXWSelectInt(ints.data(), 8, -1), 0);
}

// A sorted insert into a bounded array keeps the smallest values, places ties after equal
// values, and reports a value beyond the last position with -1 without changing anything.
TEST(KxwSortTest, SortedInsertIntoBoundedArray) {
    std::vector<float> best(4, FLT_MAX);
    struct Step {
        float value;
        int32_t position;
        std::vector<float> after;
    };
    const Step steps[] = {
        {5.0f, 0, {5, FLT_MAX, FLT_MAX, FLT_MAX}},
        {2.0f, 0, {2, 5, FLT_MAX, FLT_MAX}},
        {5.0f, 2, {2, 5, 5, FLT_MAX}},
        {9.0f, 3, {2, 5, 5, 9}},
        {3.0f, 1, {2, 3, 5, 5}},
        {5.0f, -1, {2, 3, 5, 5}},
        {7.5f, -1, {2, 3, 5, 5}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(KXWSortedInsertFloat(step.value, best.data(), 4), step.position) << step.value;
        EXPECT_EQ(best, step.after) << step.value;
    }
    EXPECT_EQ(KXWSortedInsertFloat(1.0f, best.data(), 0), -1);
    EXPECT_EQ(KXWSortedInsertFloat(1.0f, nullptr, 4), -1);
}

}  // namespace
