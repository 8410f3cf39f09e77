// The download record's defaults and the rows' model: a flat table of role maps that changes
// silently.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ui/playback/zorvavideodownloaditem.h"
#include "ui/playback/zorvavideodownloadmodel.h"

namespace {

TEST(ZorvaVideoDownloadItemTest, DefaultsAreUnsetMarkers) {
    // A default record is (0, "", -1, "", -1, "", -1, "", -1, "", -1) in field order.
    const ZorvaVideoDownloadItem item;
    EXPECT_EQ(item.iTaskID, 0);
    EXPECT_TRUE(item.strFilePath.isEmpty());
    EXPECT_EQ(item.llStartTime, -1);
    EXPECT_TRUE(item.strName.isEmpty());
    EXPECT_EQ(item.iProgress, -1);
    EXPECT_TRUE(item.strSizeText.isEmpty());
    EXPECT_EQ(item.llDownloadedSize, -1);
    EXPECT_TRUE(item.strInitialSizeText.isEmpty());
    EXPECT_EQ(item.iStatus, -1);
    EXPECT_TRUE(item.strErrorText.isEmpty());
    EXPECT_EQ(item.llTotalSize, -1);
}

TEST(ZorvaVideoDownloadModelTest, IndexAndCounts) {
    // Indexes need a non-negative row and a column below the count; rows past the table are
    // valid indexes whose data is absent; parent is always invalid.
    ZorvaVideoDownloadModel model;
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
    model.setColumnCount(1);
    model.setColumnCount(-4);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_TRUE(model.index(7, 0).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_FALSE(model.index(0, -1).isValid());
    EXPECT_FALSE(model.parent(model.index(0, 0)).isValid());
    EXPECT_FALSE(model.index(7, 0).data(259).isValid());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ZorvaVideoDownloadModelTest, SetCellDataGrowsSilently) {
    // Row 5 of an empty table creates rows 0-5 with empty cells; no change is announced, and an
    // equal value is accepted without a change.
    ZorvaVideoDownloadModel model;
    model.setColumnCount(1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_FALSE(model.setCellData(-1, 0, 260, QStringLiteral("x")));
    EXPECT_FALSE(model.setCellData(0, -1, 260, QStringLiteral("x")));
    EXPECT_TRUE(model.setCellData(5, 0, 260, QStringLiteral("name")));
    EXPECT_EQ(model.rowCount(), 6);
    for (int row = 0; row < 5; ++row) {
        EXPECT_FALSE(model.cellData(row, 0, 260).isValid()) << row;
    }
    EXPECT_EQ(model.cellData(5, 0, 260).toString(), QStringLiteral("name"));
    EXPECT_FALSE(model.cellData(5, 0, 259).isValid());
    EXPECT_FALSE(model.cellData(5, 3, 260).isValid());
    EXPECT_TRUE(model.setCellData(5, 0, 260, QStringLiteral("name")));
    EXPECT_TRUE(model.setData(model.index(5, 0), 3, 259));
    EXPECT_EQ(model.data(model.index(5, 0), 259).toInt(), 3);
    EXPECT_FALSE(model.setData(QModelIndex(), 3, 259));
    EXPECT_FALSE(model.data(QModelIndex(), 259).isValid());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
}

TEST(ZorvaVideoDownloadModelTest, ClearResetsRowsAndKeepsColumns) {
    // clear() empties the table inside a reset; the column count stays.
    ZorvaVideoDownloadModel model;
    model.setColumnCount(1);
    model.setCellData(2, 0, 267, QStringLiteral("/a"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
}

}  // namespace
