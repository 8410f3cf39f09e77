#pragma once

#include <cstddef>
#include <cstdint>

// A sorted list of disjoint, non-adjacent half-open ranges [start, end) of 64-bit offsets. The
// one range that most sets hold lives inside the record, so nothing is allocated until data
// arrives out of order or is lost. Growth: 1 (inline) → 4 → doubling; after a removal the room
// halves while it exceeds 4 and the count × 3 is at most the room.

struct quicly_range_t {
    uint64_t start;
    uint64_t end;
};

struct range_set {
    quicly_range_t* ranges;  // points at singleton until the first growth
    size_t num_ranges;
    size_t capacity;
    quicly_range_t singleton;
};

// An empty set without allocation.
void range_set_init_empty(range_set* set);
// Starts a fresh record (nothing to free) as the one range [start, end), which may be empty,
// as [0, 0).
void range_set_init(range_set* set, uint64_t start, uint64_t end);
// Frees any heap room and leaves the set empty.
void range_set_clear(range_set* set);
// Adds [start, end), merging with overlapping and touching ranges. 0 or 513.
int range_set_add(range_set* set, uint64_t start, uint64_t end);
// Removes [start, end), splitting a range when it falls inside one. 0 or 513.
int range_set_subtract(range_set* set, uint64_t start, uint64_t end);
// Removes ranges begin .. end - 1.
void range_set_drop(range_set* set, size_t begin, size_t end);
