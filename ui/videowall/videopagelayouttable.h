#pragma once

// The eleven layouts of the video wall: how many windows a page shows and which rectangle of the
// page's grid each window slot covers. Plain data and arithmetic, without widgets, so that the
// grid and its tests read one table.

struct VideoPageLayout {
    int windowCount;
    int rows;
    int columns;
    // For each slot of a page its first and last grid cell (row × columns + column); null when
    // slot s covers the single grid cell s.
    const int (*spans)[2];
};

// The rectangle of one slot in grid rows and columns.
struct VideoPageSlotRect {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
};

class VideoPageLayoutTable {
public:
    static constexpr int kLayoutCount = 11;
    // Windows of a wall: 0 to 63, and 64 means none.
    static constexpr int kWindowCount = 64;

    // Null outside 0..10.
    static const VideoPageLayout* layout(int index);
    // (windows + 63) div windows; 0 outside 0..10.
    static int pageCount(int index);
    // The rectangle of `slot` (0 .. windows − 1); false outside the table.
    static bool slotRect(int index, int slot, VideoPageSlotRect* rect);
    // The slot whose rectangle holds grid cell `cell`: the first one that does, 0 when none does.
    // Without a span list the slot is the cell itself. −1 outside the table.
    static int slotAtCell(int index, int cell);
    // The layout showing exactly `windowCount` windows a page; −1 when none does.
    static int layoutForWindowCount(int windowCount);
};
