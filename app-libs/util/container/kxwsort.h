#pragma once

#include <cstdint>

// Sorting helpers over plain arrays. Nothing here allocates or locks.

constexpr int KXW_SORT_ASCENDING = 0;
constexpr int KXW_SORT_DESCENDING = 1;

// Quicksorts `keys` into the order (KXW_SORT_ASCENDING or KXW_SORT_DESCENDING), moving the entry
// of `carried` at the same index along with each key. 0; -1 for null arrays with count > 1, or
// for any other order (logged as "wrong order.").
int KXWQuickSortInt(int32_t* keys, int32_t* carried, int32_t count, int order);

// Orders positions 0..k of the array ascending with the smallest values of the whole array (a
// partial selection sort; the rest is left in some order) and returns the value now at k, the
// (k+1)-th smallest. 0 and nothing moved for a null array or k outside 0..count-1.
float KXWSelectFloat(float* values, int32_t count, int32_t k);
int32_t KXWSelectInt(int32_t* values, int32_t count, int32_t k);

// Inserts the value into an ascending array of `size` entries, after the entries equal to it,
// moving the later entries one place on and dropping the last. Returns the position taken, or
// -1 (nothing changes) when the value would fall beyond the last position or for a bad argument.
int32_t KXWSortedInsertFloat(float value, float* values, int32_t size);
