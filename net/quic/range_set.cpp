/*
 * Edits the sorted range list in place and moves it between the inline slot and heap blocks as the
 * count changes. The public calls find the affected positions with a linear scan, and insertAt and
 * removeRanges shift the tail. A set has to go through range_set_init or range_set_init_empty
 * first, because the ranges pointer is compared with the address of the set's own singleton to
 * tell whether there is a block to free. For the same reason a record must not be copied bytewise:
 * the copy would point at the source's slot or share its block.
 */
#include "net/quic/range_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/quic/quic_result.h"

namespace {

constexpr size_t kFirstGrowth = 4;

int reserve(range_set* set, size_t need) {
    if (need <= set->capacity) {
        return 0;
    }
    size_t capacity = set->capacity < kFirstGrowth ? kFirstGrowth : set->capacity * 2;
    while (capacity < need) {
        capacity *= 2;
    }
    auto* ranges = static_cast<quicly_range_t*>(std::malloc(capacity * sizeof(quicly_range_t)));
    if (ranges == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    // The old array stays in use until the new block exists, so a failed allocation leaves the set
    // unchanged.
    std::memcpy(ranges, set->ranges, set->num_ranges * sizeof(quicly_range_t));
    if (set->ranges != &set->singleton) {
        std::free(set->ranges);
    }
    set->ranges = ranges;
    set->capacity = capacity;
    return 0;
}

void shrink(range_set* set) {
    // With room for 8, a count of 2 moves to room for 4 (6 is at most 8), while a count of 3 stays
    // (9 is more than 8).
    if (set->ranges == &set->singleton || set->capacity <= kFirstGrowth ||
        set->num_ranges * 3 > set->capacity) {
        return;
    }
    // A failed smaller allocation keeps the larger room, which is still correct.
    const size_t capacity = set->capacity / 2;
    auto* ranges = static_cast<quicly_range_t*>(std::malloc(capacity * sizeof(quicly_range_t)));
    if (ranges == nullptr) {
        return;
    }
    std::memcpy(ranges, set->ranges, set->num_ranges * sizeof(quicly_range_t));
    std::free(set->ranges);
    set->ranges = ranges;
    set->capacity = capacity;
}

int insertAt(range_set* set, size_t i, uint64_t start, uint64_t end) {
    if (int ret = reserve(set, set->num_ranges + 1); ret != 0) {
        return ret;
    }
    std::memmove(set->ranges + i + 1, set->ranges + i,
                 (set->num_ranges - i) * sizeof(quicly_range_t));
    set->ranges[i] = {start, end};
    ++set->num_ranges;
    return 0;
}

void removeRanges(range_set* set, size_t begin, size_t end) {
    if (begin >= end) {
        return;
    }
    std::memmove(set->ranges + begin, set->ranges + end,
                 (set->num_ranges - end) * sizeof(quicly_range_t));
    set->num_ranges -= end - begin;
}

}  // namespace

void range_set_init_empty(range_set* set) {
    set->ranges = &set->singleton;
    set->num_ranges = 0;
    set->capacity = 1;
    set->singleton = {0, 0};
}

void range_set_init(range_set* set, uint64_t start, uint64_t end) {
    range_set_init_empty(set);
    set->singleton = {start, end};
    // The count is 1 even for [0, 0), so a later add of [0, 5) extends that range instead of
    // inserting one.
    set->num_ranges = 1;
}

void range_set_clear(range_set* set) {
    if (set->ranges != nullptr && set->ranges != &set->singleton) {
        std::free(set->ranges);
    }
    range_set_init_empty(set);
}

int range_set_add(range_set* set, uint64_t start, uint64_t end) {
    if (start >= end) {
        return 0;
    }
    // The first range that ends at or after start touches or follows the new one.
    size_t i = 0;
    // The comparison is strict so that touching ranges join: [0, 5) stops the scan for a new [5,
    // 8) and becomes [0, 8).
    while (i < set->num_ranges && set->ranges[i].end < start) {
        ++i;
    }
    if (i == set->num_ranges || set->ranges[i].start > end) {
        return insertAt(set, i, start, end);
    }
    quicly_range_t& merged = set->ranges[i];
    merged.start = std::min(merged.start, start);
    merged.end = std::max(merged.end, end);
    size_t j = i + 1;
    // The grown end can reach later ranges: adding [1, 4) to [0, 2) [4, 6) [8, 9) gives [0, 6) [8,
    // 9).
    while (j < set->num_ranges && set->ranges[j].start <= merged.end) {
        merged.end = std::max(merged.end, set->ranges[j].end);
        ++j;
    }
    if (j > i + 1) {
        removeRanges(set, i + 1, j);
        shrink(set);
    }
    return 0;
}

int range_set_subtract(range_set* set, uint64_t start, uint64_t end) {
    if (start >= end) {
        return 0;
    }
    size_t i = 0;
    while (i < set->num_ranges && set->ranges[i].end <= start) {
        ++i;
    }
    if (i == set->num_ranges || set->ranges[i].start >= end) {
        return 0;
    }
    quicly_range_t& first = set->ranges[i];
    if (first.start < start && first.end > end) {
        // Inside one range: split it.
        const uint64_t tail = first.end;
        first.end = start;
        // Taking [3, 5) out of [0, 10) leaves [0, 3) and [5, 10). The insertion may move the
        // array, so first must not be used after it.
        return insertAt(set, i + 1, end, tail);
    }
    size_t removeFrom = i;
    if (first.start < start) {
        first.end = start;
        removeFrom = i + 1;
    }
    size_t j = removeFrom;
    // Wholly covered ranges go, and the next one may lose its front: [0, 4) [6, 8) [9, 12) minus
    // [2, 10) leaves [0, 2) [10, 12).
    while (j < set->num_ranges && set->ranges[j].end <= end) {
        ++j;
    }
    if (j < set->num_ranges && set->ranges[j].start < end) {
        set->ranges[j].start = end;
    }
    if (j > removeFrom) {
        removeRanges(set, removeFrom, j);
        shrink(set);
    }
    return 0;
}

void range_set_drop(range_set* set, size_t begin, size_t end) {
    end = std::min(end, set->num_ranges);
    if (begin >= end) {
        return;
    }
    removeRanges(set, begin, end);
    shrink(set);
}
