/*
 * Sorts and selects in place within arrays owned by the caller. The full sort carries a second
 * array along with the keys, the selection orders just the front of the array, and the sorted
 * insert keeps a fixed-size ascending list.
 */
#include "util/container/kxwsort.h"

#include <utility>

#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 18;

bool before(int32_t a, int32_t b, bool descending) {
    return descending ? a > b : a < b;
}

// Hoare partition around the middle key; recursion only into the smaller side, so the stack
// stays within log2(count) frames whatever the input.
void quickSort(int32_t* keys, int32_t* carried, int32_t low, int32_t high, bool descending) {
    while (low < high) {
        // The pivot is copied out because the swaps may move it. Equal keys are swapped as well,
        // so their original order isn't kept.
        const int32_t pivot = keys[low + (high - low) / 2];
        int32_t i = low;
        int32_t j = high;
        while (i <= j) {
            while (before(keys[i], pivot, descending)) {
                ++i;
            }
            while (before(pivot, keys[j], descending)) {
                --j;
            }
            if (i <= j) {
                std::swap(keys[i], keys[j]);
                std::swap(carried[i], carried[j]);
                ++i;
                --j;
            }
        }
        // The ranges low..j and i..high remain; a key between them equals the pivot. For {3, 1, 2}
        // the pivot 1 gives {1, 3, 2}, and the loop goes on with the last two.
        if (j - low < high - i) {
            quickSort(keys, carried, low, j, descending);
            low = i;
        } else {
            quickSort(keys, carried, i, high, descending);
            high = j;
        }
    }
}

template <typename T>
T selectSmallest(T* values, int32_t count, int32_t k) {
    if (values == nullptr || k < 0 || k >= count) {
        return T{};
    }
    // This takes k + 1 passes over the remaining values, so it suits a small k.
    for (int32_t i = 0; i <= k; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < count; ++j) {
            if (values[j] < values[smallest]) {
                smallest = j;
            }
        }
        std::swap(values[i], values[smallest]);
    }
    return values[k];
}

}  // namespace

int KXWQuickSortInt(int32_t* keys, int32_t* carried, int32_t count, int order) {
    if (order != KXW_SORT_ASCENDING && order != KXW_SORT_DESCENDING) {
        KXWLogPrint(kLogModule, 3, "wrong order.\n");
        return -1;
    }
    if (count <= 1) {
        return 0;
    }
    if (keys == nullptr || carried == nullptr) {
        return -1;
    }
    quickSort(keys, carried, 0, count - 1, order == KXW_SORT_DESCENDING);
    return 0;
}

float KXWSelectFloat(float* values, int32_t count, int32_t k) {
    return selectSmallest(values, count, k);
}

int32_t KXWSelectInt(int32_t* values, int32_t count, int32_t k) {
    return selectSmallest(values, count, k);
}

int32_t KXWSortedInsertFloat(float value, float* values, int32_t size) {
    if (values == nullptr || size <= 0) {
        return -1;
    }
    int32_t position = 0;
    // Inserting 2 into {1, 2, 4} stops at position 2 and gives {1, 2, 2}; the 4 drops out.
    while (position < size && !(value < values[position])) {
        ++position;
    }
    if (position == size) {
        return -1;
    }
    // Moving from the end keeps entries from being overwritten before they are copied.
    for (int32_t i = size - 1; i > position; --i) {
        values[i] = values[i - 1];
    }
    values[position] = value;
    return position;
}
