/*
 * Answers the video wall's grid questions from one constant table. Callers pass a layout index,
 * which the lookups by index check through layout() before reading an entry. Cells are numbered
 * row by row, so dividing by the column count gives the row and the remainder gives the column.
 * Nothing here changes state, so calls may come in any order.
 */
#include "ui/videowall/videopagelayouttable.h"

namespace {

// One 3 × 3 window at the top left with seven small ones on its right and bottom.
constexpr int kSpans8[][2] = {{0, 10},  {3, 3},   {7, 7},   {11, 11},
                              {12, 12}, {13, 13}, {14, 14}, {15, 15}};
// One 2 × 2 window in the middle of twelve small ones.
constexpr int kSpans13[][2] = {{0, 0}, {1, 1},   {2, 2},   {3, 3},   {4, 4},   {8, 8},  {5, 10},
                               {7, 7}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}};
// Three 2 × 2 windows and one 3 × 3 window among 28 small ones on a 7 × 7 grid; slots 16 to 31
// fill the cells 33 to 48 in order.
constexpr int kSpans32[][2] = {{0, 8},   {2, 10},  {4, 4},   {5, 5},   {6, 6},   {11, 11}, {12, 12},
                               {13, 13}, {14, 22}, {28, 28}, {29, 29}, {16, 32}, {19, 19}, {20, 20},
                               {26, 26}, {27, 27}, {33, 33}, {34, 34}, {35, 35}, {36, 36}, {37, 37},
                               {38, 38}, {39, 39}, {40, 40}, {41, 41}, {42, 42}, {43, 43}, {44, 44},
                               {45, 45}, {46, 46}, {47, 47}, {48, 48}};

// An entry's position is its layout index, so reordering changes what callers select. A null span
// list requires windowCount to equal rows × columns.
constexpr VideoPageLayout kLayouts[VideoPageLayoutTable::kLayoutCount] = {
    {1, 1, 1, nullptr},   {4, 2, 2, nullptr},  {8, 4, 4, kSpans8},  {9, 3, 3, nullptr},
    {13, 4, 4, kSpans13}, {16, 4, 4, nullptr}, {25, 5, 5, nullptr}, {32, 7, 7, kSpans32},
    {36, 6, 6, nullptr},  {48, 6, 8, nullptr}, {64, 8, 8, nullptr}};

// slotRect and slotAtCell index the spans up to windowCount − 1; a shorter list would be read past
// its end.
static_assert(sizeof(kSpans8) / sizeof(kSpans8[0]) == 8, "one span per slot");
static_assert(sizeof(kSpans13) / sizeof(kSpans13[0]) == 13, "one span per slot");
static_assert(sizeof(kSpans32) / sizeof(kSpans32[0]) == 32, "one span per slot");

}  // namespace

const VideoPageLayout* VideoPageLayoutTable::layout(int index) {
    if (index < 0 || index >= kLayoutCount) {
        return nullptr;
    }
    return &kLayouts[index];
}

int VideoPageLayoutTable::pageCount(int index) {
    const VideoPageLayout* l = layout(index);
    // Rounds up: 13 windows give 76 / 13 = 5 pages, the last holding 12.
    return l == nullptr ? 0 : (l->windowCount + kWindowCount - 1) / l->windowCount;
}

bool VideoPageLayoutTable::slotRect(int index, int slot, VideoPageSlotRect* rect) {
    const VideoPageLayout* l = layout(index);
    if (l == nullptr || rect == nullptr || slot < 0 || slot >= l->windowCount) {
        return false;
    }
    if (l->spans == nullptr) {
        rect->row = slot / l->columns;
        rect->column = slot % l->columns;
        rect->rowSpan = 1;
        rect->columnSpan = 1;
        return true;
    }
    const int first = l->spans[slot][0];
    const int last = l->spans[slot][1];
    rect->row = first / l->columns;
    rect->column = first % l->columns;
    // Both corners are inclusive, hence the + 1: {14, 22} on 7 columns starts at row 2, column 0
    // and spans 2 × 2.
    rect->rowSpan = last / l->columns - rect->row + 1;
    rect->columnSpan = last % l->columns - rect->column + 1;
    return true;
}

int VideoPageLayoutTable::slotAtCell(int index, int cell) {
    const VideoPageLayout* l = layout(index);
    if (l == nullptr) {
        return -1;
    }
    if (l->spans == nullptr) {
        return cell;
    }
    for (int slot = 0; slot < l->windowCount; ++slot) {
        const int first = l->spans[slot][0];
        const int last = l->spans[slot][1];
        // The column test is needed too: with kSpans8, cell 7 lies between 0 and 10, but its
        // column 3 is outside slot 0.
        if (first <= cell && cell <= last && first % l->columns <= cell % l->columns &&
            cell % l->columns <= last % l->columns) {
            return slot;
        }
    }
    // The span lists cover their grids completely, so only a cell outside the grid gets here.
    return 0;
}

int VideoPageLayoutTable::layoutForWindowCount(int windowCount) {
    for (int i = 0; i < kLayoutCount; ++i) {
        if (kLayouts[i].windowCount == windowCount) {
            return i;
        }
    }
    // Rounding up to a square can ask for 49, which no layout has.
    return -1;
}
