// The cloud event grid's model: its silent growth, the column-only index check, clear, and
// removing a tile within its hour group.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/ui/playback/cloudstorage_support.h"

namespace {

using cloudtest::Model;

using Grid = QList<QStringList>;

// Fills rows of tiles named like "5a": the digits are the hour.
void fill(Model& model, const Grid& grid) {
    for (int row = 0; row < grid.size(); ++row) {
        for (int column = 0; column < grid[row].size(); ++column) {
            const QString& name = grid[row][column];
            // The name is stored as the thumbnail and as the start time text, so read() can get it
            // back from the text; "5a" gives hour 5.
            cloudtest::putTile(model, row, column, name.left(name.size() - 1).toInt(), name, name);
        }
    }
}

// Turns the table back into names for comparison. A row that was emptied but not dropped would
// come back as an empty list and show as "[]".
Grid read(const Model& model) {
    Grid grid;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList names;
        // The row ends at the first cell without an event value, not at the column count, so a
        // tile behind a gap is not read and the comparison fails.
        for (int column = 0; model.itemData(row, column, Model::kHasEventRole).isValid();
             ++column) {
            names.append(model.itemData(row, column, Model::kStartTimeTextRole).toString());
        }
        grid.append(names);
    }
    return grid;
}

// One string per grid keeps a failed comparison readable: {{"5a", "5b"}, {"6a"}} becomes "[5a
// 5b][6a]".
std::string show(const Grid& grid) {
    QString text;
    for (const QStringList& row : grid) {
        text += QLatin1Char('[') + row.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    return text.toStdString();
}

// The row and column address the tile to remove in the grid before the removal.
struct RemoveCase {
    const char* what;
    Grid before;
    int row;
    int column;
    Grid after;
};

TEST(CloudStorageModelTest, RemoveClosesTheGapWithinTheHour) {
    // Each removal pulls the later tiles of the hour up, drops a row left empty, and resets once.
    const Grid start = {{"5a", "5b", "5c"}, {"5d", "5e", "5f"}, {"5g"}, {"6a", "6b"}};
    // In the first case "5b" leaves (0, 1): "5c" moves there, "5d" comes up from row 1 to (0, 2),
    // "5e" and "5f" move left and "5g" fills (1, 2). Row 2 is then empty and goes, so hour 6 moves
    // up from row 3 to row 2. Hour 0 has its own case because a missing hour also reads as 0
    // through toInt().
    const RemoveCase cases[] = {
        {"middle of a full row",
         start,
         0,
         1,
         {{"5a", "5c", "5d"}, {"5e", "5f", "5g"}, {"6a", "6b"}}},
        {"only tile of a row", start, 2, 0, {{"5a", "5b", "5c"}, {"5d", "5e", "5f"}, {"6a", "6b"}}},
        {"first tile of a full row",
         start,
         1,
         0,
         {{"5a", "5b", "5c"}, {"5e", "5f", "5g"}, {"6a", "6b"}}},
        {"tile of the other hour",
         start,
         3,
         0,
         {{"5a", "5b", "5c"}, {"5d", "5e", "5f"}, {"5g"}, {"6b"}}},
        {"last row of hour 0 ends at the table's end",
         {{"0a", "0b", "0c"}, {"0d", "0e"}},
         1,
         0,
         {{"0a", "0b", "0c"}, {"0e"}}},
        {"pull up stops at the next hour",
         {{"1a", "1b"}, {"2a", "2b"}},
         0,
         0,
         {{"1b"}, {"2a", "2b"}}},
    };
    for (const RemoveCase& c : cases) {
        Model model;
        model.setColumnCount(3);
        fill(model, c.before);
        // The spies are attached after the fill, so they count only what the removal emits.
        QSignalSpy resets(&model, &Model::modelReset);
        QSignalSpy aboutToReset(&model, &Model::modelAboutToBeReset);
        model.removeItem(model.index(c.row, c.column));
        EXPECT_EQ(show(read(model)), show(c.after)) << c.what;
        EXPECT_EQ(resets.count(), 1) << c.what;
        EXPECT_EQ(aboutToReset.count(), 1) << c.what;
    }
}

TEST(CloudStorageModelTest, RemoveOfAnAbsentCellChangesNothing) {
    // An index beyond the table removes nothing.
    Model model;
    // With three columns set, (0, 2) is a valid index although the row has only two tiles.
    model.setColumnCount(3);
    fill(model, {{"5a", "5b"}});
    // Row 4 still gives a valid index, since index() doesn't look at the row count; removeItem
    // itself has to find that the cell is absent.
    model.removeItem(model.index(4, 0));
    model.removeItem(model.index(0, 2));
    model.removeItem(QModelIndex());
    EXPECT_EQ(show(read(model)), show({{"5a", "5b"}}));
}

TEST(CloudStorageModelTest, SetItemDataGrowsSilently) {
    // Row 5 of an empty table makes rows 0..5 with empty cells before it, without signals.
    Model model;
    QSignalSpy resets(&model, &Model::modelReset);
    QSignalSpy inserted(&model, &Model::rowsInserted);
    QSignalSpy changed(&model, &Model::dataChanged);
    // No column count was set: storing by row and column doesn't depend on it.
    EXPECT_TRUE(model.setItemData(5, 2, Model::kHourRole, 7));
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.itemData(5, 2, Model::kHourRole).toInt(), 7);
    EXPECT_FALSE(model.itemData(5, 1, Model::kHourRole).isValid());
    EXPECT_FALSE(model.itemData(0, 0, Model::kHourRole).isValid());
    EXPECT_FALSE(model.itemData(5, 3, Model::kHourRole).isValid());
    EXPECT_FALSE(model.itemData(5, 2, Model::kThumbnailRole).isValid());
    EXPECT_FALSE(model.setItemData(-1, 0, Model::kHourRole, 1));
    EXPECT_FALSE(model.setItemData(0, -1, Model::kHourRole, 1));
    // Since the growth is silent, an attached view learns of new cells only if the caller resets
    // or updates it.
    EXPECT_EQ(resets.count() + inserted.count() + changed.count(), 0);
}

TEST(CloudStorageModelTest, IndexChecksOnlyTheColumn) {
    // Any row from 0 and columns below the count give indexes; data needs an existing cell.
    Model model;
    EXPECT_FALSE(model.index(0, 0).isValid());
    model.setColumnCount(4);
    // A negative count is ignored and the earlier 4 stays.
    model.setColumnCount(-2);
    EXPECT_EQ(model.columnCount(), 4);
    // The table has no rows yet, so a valid index doesn't prove that there is a cell behind it.
    EXPECT_TRUE(model.index(99, 3).isValid());
    EXPECT_FALSE(model.index(0, 4).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.parent(model.index(0, 0)).isValid());
    EXPECT_FALSE(model.data(model.index(99, 3), Model::kHourRole).isValid());
    // Writing through such an index creates the cell, as setItemData does.
    EXPECT_TRUE(model.setData(model.index(1, 1), 3, Model::kPlayStateRole));
    EXPECT_EQ(model.data(model.index(1, 1), Model::kPlayStateRole).toInt(), 3);
    EXPECT_FALSE(model.setData(QModelIndex(), 3, Model::kPlayStateRole));
    // The table is flat: a cell has no child rows even when the table itself has rows.
    EXPECT_EQ(model.rowCount(model.index(1, 1)), 0);
}

TEST(CloudStorageModelTest, ClearEmptiesInsideAResetAndKeepsColumns) {
    // clear() resets once, drops every row and keeps the column count.
    Model model;
    model.setColumnCount(3);
    fill(model, {{"1a", "1b"}, {"2a"}});
    QSignalSpy resets(&model, &Model::modelReset);
    model.clear();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3);
}

}  // namespace
