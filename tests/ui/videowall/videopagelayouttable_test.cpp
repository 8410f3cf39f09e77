// The layout table of the video wall: page counts, slot rectangles and the slot under a grid
// cell, against the shapes the wall is drawn in.
#include <vector>

#include <gtest/gtest.h>

#include "ui/videowall/videopagelayouttable.h"

namespace {

TEST(VideoPageLayoutTableTest, WindowsAndPagesOfEveryLayout) {
    // Windows per page and page counts of the eleven layouts; nothing outside them.
    const int windows[] = {1, 4, 8, 9, 13, 16, 25, 32, 36, 48, 64};
    const int pages[] = {64, 16, 8, 8, 5, 4, 3, 2, 2, 2, 1};
    for (int i = 0; i < VideoPageLayoutTable::kLayoutCount; ++i) {
        ASSERT_NE(VideoPageLayoutTable::layout(i), nullptr);
        EXPECT_EQ(VideoPageLayoutTable::layout(i)->windowCount, windows[i]) << i;
        EXPECT_EQ(VideoPageLayoutTable::pageCount(i), pages[i]) << i;
        EXPECT_EQ(VideoPageLayoutTable::layoutForWindowCount(windows[i]), i);
    }
    EXPECT_EQ(VideoPageLayoutTable::layout(-1), nullptr);
    EXPECT_EQ(VideoPageLayoutTable::layout(11), nullptr);
    EXPECT_EQ(VideoPageLayoutTable::pageCount(11), 0);
    EXPECT_EQ(VideoPageLayoutTable::layoutForWindowCount(49), -1);
    EXPECT_EQ(VideoPageLayoutTable::layout(9)->rows, 6);
    EXPECT_EQ(VideoPageLayoutTable::layout(9)->columns, 8);
}

TEST(VideoPageLayoutTableTest, SpannedSlots) {
    // The large windows of layouts 2, 4 and 7, and the small ones that follow them.
    struct Case {
        int layout, slot, row, column, rowSpan, columnSpan;
    };
    const Case cases[] = {
        {2, 0, 0, 0, 3, 3}, {2, 1, 0, 3, 1, 1},  {2, 7, 3, 3, 1, 1}, {4, 6, 1, 1, 2, 2},
        {4, 5, 2, 0, 1, 1}, {4, 7, 1, 3, 1, 1},  {7, 0, 0, 0, 2, 2}, {7, 1, 0, 2, 2, 2},
        {7, 8, 2, 0, 2, 2}, {7, 11, 2, 2, 3, 3}, {7, 9, 4, 0, 1, 1}, {7, 15, 3, 6, 1, 1},
        {5, 6, 1, 2, 1, 1}, {9, 47, 5, 7, 1, 1}, {0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        VideoPageSlotRect r;
        ASSERT_TRUE(VideoPageLayoutTable::slotRect(c.layout, c.slot, &r));
        EXPECT_EQ(r.row, c.row) << c.layout << "/" << c.slot;
        EXPECT_EQ(r.column, c.column) << c.layout << "/" << c.slot;
        EXPECT_EQ(r.rowSpan, c.rowSpan) << c.layout << "/" << c.slot;
        EXPECT_EQ(r.columnSpan, c.columnSpan) << c.layout << "/" << c.slot;
    }
    // Slots 16 to 31 of layout 7 are the grid cells 33 to 48 in order.
    for (int slot = 16; slot < 32; ++slot) {
        VideoPageSlotRect r;
        ASSERT_TRUE(VideoPageLayoutTable::slotRect(7, slot, &r));
        EXPECT_EQ(r.row * 7 + r.column, slot + 17) << slot;
        EXPECT_EQ(r.rowSpan * r.columnSpan, 1) << slot;
    }
    VideoPageSlotRect r;
    EXPECT_FALSE(VideoPageLayoutTable::slotRect(7, 32, &r));
    EXPECT_FALSE(VideoPageLayoutTable::slotRect(1, -1, &r));
}

TEST(VideoPageLayoutTableTest, EveryLayoutCoversItsGridExactlyOnce) {
    // Every grid cell belongs to exactly one slot, and the slot under it is that slot.
    for (int i = 0; i < VideoPageLayoutTable::kLayoutCount; ++i) {
        const VideoPageLayout* layout = VideoPageLayoutTable::layout(i);
        std::vector<int> owner(static_cast<size_t>(layout->rows * layout->columns), -1);
        for (int slot = 0; slot < layout->windowCount; ++slot) {
            VideoPageSlotRect r;
            ASSERT_TRUE(VideoPageLayoutTable::slotRect(i, slot, &r));
            for (int row = r.row; row < r.row + r.rowSpan; ++row) {
                for (int column = r.column; column < r.column + r.columnSpan; ++column) {
                    ASSERT_LT(row, layout->rows);
                    ASSERT_LT(column, layout->columns);
                    int& cell = owner[static_cast<size_t>(row * layout->columns + column)];
                    EXPECT_EQ(cell, -1) << "layout " << i << " cell " << row << "," << column;
                    cell = slot;
                }
            }
        }
        for (size_t cell = 0; cell < owner.size(); ++cell) {
            EXPECT_NE(owner[cell], -1) << "layout " << i << " cell " << cell;
            EXPECT_EQ(VideoPageLayoutTable::slotAtCell(i, static_cast<int>(cell)), owner[cell])
                << "layout " << i << " cell " << cell;
        }
    }
}

}  // namespace
