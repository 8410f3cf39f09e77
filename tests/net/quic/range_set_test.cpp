// The range set: tables of operations checked against a plain set of offsets, with the
// invariants (sorted, disjoint, non-adjacent) and the growth and shrink rule.

#include "net/quic/range_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Op {
    char kind;  // '+' add, '-' subtract, 'd' drop ranges [a, b), 'c' clear
    uint64_t a;
    uint64_t b;
};

// The plain model: every offset the set holds.
void apply(std::set<uint64_t>& model, const range_set& before, const Op& op) {
    switch (op.kind) {
        case '+':
            for (uint64_t x = op.a; x < op.b; ++x) {
                model.insert(x);
            }
            break;
        case '-':
            for (uint64_t x = op.a; x < op.b; ++x) {
                model.erase(x);
            }
            break;
        case 'd':
            for (size_t i = op.a; i < op.b && i < before.num_ranges; ++i) {
                for (uint64_t x = before.ranges[i].start; x < before.ranges[i].end; ++x) {
                    model.erase(x);
                }
            }
            break;
        case 'c':
            model.clear();
            break;
    }
}

std::set<uint64_t> contents(const range_set& set) {
    std::set<uint64_t> out;
    for (size_t i = 0; i < set.num_ranges; ++i) {
        for (uint64_t x = set.ranges[i].start; x < set.ranges[i].end; ++x) {
            out.insert(x);
        }
    }
    return out;
}

void checkInvariants(const range_set& set, const std::string& where) {
    for (size_t i = 0; i < set.num_ranges; ++i) {
        EXPECT_LT(set.ranges[i].start, set.ranges[i].end) << where << " range " << i;
        if (i > 0) {
            // Disjoint and not touching: a gap of at least one offset.
            EXPECT_LT(set.ranges[i - 1].end, set.ranges[i].start) << where << " range " << i;
        }
    }
    EXPECT_LE(set.num_ranges, set.capacity) << where;
}

}  // namespace

// Tables of operations agree with the model after every step.
TEST(RangeSetTest, OperationsMatchAPlainSet) {
    const std::vector<std::vector<Op>> tables = {
        // touching ranges merge, from either side
        {{'+', 10, 20}, {'+', 20, 30}, {'+', 5, 10}},
        // overlapping ranges merge, one swallowing several
        {{'+', 0, 5}, {'+', 10, 15}, {'+', 20, 25}, {'+', 30, 35}, {'+', 3, 31}},
        // subtracting inside a range splits it, at the edges trims it
        {{'+', 0, 100}, {'-', 40, 60}, {'-', 0, 1}, {'-', 99, 100}, {'-', 40, 60}},
        // subtracting across several ranges
        {{'+', 0, 5}, {'+', 10, 15}, {'+', 20, 25}, {'-', 3, 22}},
        // dropping ranges in the middle and past the end
        {{'+', 0, 2}, {'+', 4, 6}, {'+', 8, 10}, {'+', 12, 14}, {'d', 1, 3}, {'d', 1, 9}},
        // clearing, then using the set again
        {{'+', 0, 2}, {'+', 4, 6}, {'c', 0, 0}, {'+', 7, 9}, {'-', 7, 8}},
        // empty operations change nothing
        {{'+', 5, 5}, {'-', 3, 3}, {'+', 1, 4}, {'-', 10, 20}, {'d', 3, 2}},
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        range_set set;
        range_set_init_empty(&set);
        std::set<uint64_t> model;
        for (size_t s = 0; s < tables[t].size(); ++s) {
            const Op& op = tables[t][s];
            apply(model, set, op);
            switch (op.kind) {
                case '+':
                    ASSERT_EQ(0, range_set_add(&set, op.a, op.b));
                    break;
                case '-':
                    ASSERT_EQ(0, range_set_subtract(&set, op.a, op.b));
                    break;
                case 'd':
                    range_set_drop(&set, op.a, op.b);
                    break;
                case 'c':
                    range_set_clear(&set);
                    break;
            }
            const std::string where = "table " + std::to_string(t) + " step " + std::to_string(s);
            EXPECT_EQ(model, contents(set)) << where;
            checkInvariants(set, where);
        }
        range_set_clear(&set);
    }
}

// A pseudo-random mix of adds and subtracts over a small span keeps agreeing with the model.
TEST(RangeSetTest, RandomMixMatchesAPlainSet) {
    range_set set;
    range_set_init_empty(&set);
    std::set<uint64_t> model;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 2000; ++i) {
        const uint64_t a = next() % 200;
        const uint64_t b = a + next() % 12;
        const Op op{next() % 3 == 0 ? '-' : '+', a, b};
        apply(model, set, op);
        ASSERT_EQ(0, op.kind == '+' ? range_set_add(&set, a, b) : range_set_subtract(&set, a, b));
        ASSERT_EQ(model, contents(set)) << "step " << i;
        checkInvariants(set, "step " + std::to_string(i));
    }
    range_set_clear(&set);
}

// The room: one range inline, then 4, then doubling; halved after removals while above 4 and
// the count × 3 is at most the room. Initialising with one range keeps it inline, [0, 0) too.
TEST(RangeSetTest, GrowthAndShrink) {
    range_set set;
    range_set_init(&set, 0, 0);
    EXPECT_EQ(1u, set.num_ranges);
    EXPECT_EQ(&set.singleton, set.ranges);
    ASSERT_EQ(0, range_set_add(&set, 0, 10));
    EXPECT_EQ(1u, set.num_ranges);
    EXPECT_EQ(10u, set.ranges[0].end);
    EXPECT_EQ(1u, set.capacity);

    const size_t expected_capacity[] = {4, 4, 4, 8, 8, 8, 8, 16};
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(0, range_set_add(&set, 20 + 10 * i, 25 + 10 * i));
        EXPECT_EQ(expected_capacity[i], set.capacity) << "after " << i + 2 << " ranges";
    }
    EXPECT_EQ(9u, set.num_ranges);
    // 9 ranges in 16: dropping to 5 (15 ≤ 16) halves to 8; to 2 (6 ≤ 8) halves to 4; never
    // below 4.
    range_set_drop(&set, 0, 4);
    EXPECT_EQ(5u, set.num_ranges);
    EXPECT_EQ(8u, set.capacity);
    range_set_drop(&set, 0, 3);
    EXPECT_EQ(2u, set.num_ranges);
    EXPECT_EQ(4u, set.capacity);
    range_set_drop(&set, 0, 2);
    EXPECT_EQ(4u, set.capacity);
    range_set_clear(&set);
    EXPECT_EQ(0u, set.num_ranges);
    EXPECT_EQ(&set.singleton, set.ranges);
}
