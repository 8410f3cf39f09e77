// The kit's flat check-box table model: cell writes and their notices, the select-all state it
// derives from the check roles, header values, the stable sort, the lenient index, select-all
// over a view that hides rows, and the helpers over checked rows.
#include <QColor>
#include <QSignalSpy>
#include <QStyle>
#include <QTreeView>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/kxbasetreemodel.h"

namespace {

const int kCheckable = KXBaseTreeModel::kRoleCheckable;
const int kChecked = KXBaseTreeModel::kRoleChecked;
const int kCountsShown = KXBaseTreeModel::kRoleCountsShown;

int lastState(const QSignalSpy& spy) {
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

TEST(KitBaseTreeModelTest, NewModelIsEmptyAndTheFirstWritesNotify) {
    // 0 rows and 0 columns; a write outside column 0 emits only the data notice, a write into
    // column 0 also the header state.
    KXBaseTreeModel model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_TRUE(model.isEmpty());
    QSignalSpy data(&model, &KXBaseTreeModel::signalDataChanged);
    QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
    QSignalSpy qtData(&model, &QAbstractItemModel::dataChanged);

    EXPECT_TRUE(model.setCellData(0, 1, Qt::DisplayRole, QStringLiteral("x")));
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data.at(0).at(0).toInt(), 0);
    EXPECT_EQ(data.at(0).at(1).toInt(), 1);
    EXPECT_EQ(header.count(), 0);

    EXPECT_TRUE(model.setCellData(0, 0, Qt::ToolTipRole, QStringLiteral("tip")));
    EXPECT_EQ(data.count(), 2);
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(lastState(header), static_cast<int>(QStyle::State_Off));
    // The model's own notice is its only one.
    EXPECT_EQ(qtData.count(), 0);
    // Negative cells are refused without a notice.
    EXPECT_FALSE(model.setCellData(-1, 0, Qt::DisplayRole, 1));
    EXPECT_FALSE(model.setCellData(0, -1, Qt::DisplayRole, 1));
    EXPECT_EQ(data.count(), 2);
}

TEST(KitBaseTreeModelTest, WritingFarCellGrowsRowsWithoutFillingThem) {
    // (5, 2) into an empty model: 6 rows, only row 5 column 2 holds a value.
    KXBaseTreeModel model;
    model.setColumnCount(3);
    EXPECT_TRUE(model.setCellData(5, 2, Qt::DisplayRole, 42));
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.cellData(5, 2, Qt::DisplayRole).toInt(), 42);
    EXPECT_FALSE(model.cellData(5, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(5, 1, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(0, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(5, 2, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.cellData(6, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(5, 3, Qt::DisplayRole).isValid());
    // A cell beyond the column count is stored, but no index reaches it.
    EXPECT_TRUE(model.setCellData(1, 7, Qt::DisplayRole, 7));
    EXPECT_EQ(model.cellData(1, 7, Qt::DisplayRole).toInt(), 7);
    EXPECT_FALSE(model.index(1, 7).isValid());
}

TEST(KitBaseTreeModelTest, SameValueTwiceNotifiesOnce) {
    // An unchanged value emits nothing; a changed one emits again.
    KXBaseTreeModel model;
    QSignalSpy data(&model, &KXBaseTreeModel::signalDataChanged);
    QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
    model.setCellText(0, 0, QStringLiteral("a"));
    model.setCellText(0, 0, QStringLiteral("a"));
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(header.count(), 1);
    model.setCellText(0, 0, QStringLiteral("b"));
    EXPECT_EQ(data.count(), 2);
    model.setCellAlignment(0, 1, Qt::AlignCenter);
    model.setCellAlignment(0, 1, Qt::AlignCenter);
    EXPECT_EQ(data.count(), 3);
    EXPECT_EQ(model.cellData(0, 1, Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignCenter));
    model.setCellToolTip(0, 1, QStringLiteral("tip"));
    EXPECT_EQ(model.cellData(0, 1, Qt::ToolTipRole).toString(), QStringLiteral("tip"));
}

TEST(KitBaseTreeModelTest, HeaderStateFollowsCheckedRowsAgainstAllRows) {
    // Checking rows one by one: 16 while some are checked, 32 only when every row is; a row that
    // cannot be checked keeps the best at 16.
    struct Case {
        std::vector<bool> checkable;
        std::vector<int> statesAfterEachCheck;
    };
    const std::vector<Case> cases = {
        {{true, true, true}, {16, 16, 32}},
        {{true, false, true}, {16, 16}},
        {{true}, {32}},
    };
    for (const Case& c : cases) {
        KXBaseTreeModel model;
        for (int row = 0; row < static_cast<int>(c.checkable.size()); ++row) {
            model.setCellData(row, 0, kCheckable, bool(c.checkable[row]));
            model.setCellData(row, 0, kChecked, false);
        }
        QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
        std::vector<int> seen;
        for (int row = 0; row < static_cast<int>(c.checkable.size()); ++row) {
            if (c.checkable[row]) {
                model.setCellData(row, 0, kChecked, true);
                seen.push_back(lastState(header));
            }
        }
        EXPECT_EQ(seen, c.statesAfterEachCheck);
    }
}

TEST(KitBaseTreeModelTest, HeaderStateIsEmittedOnEveryRecount) {
    // The state goes out even when it did not change, and clear() reports 8 after "all".
    KXBaseTreeModel model;
    model.setColumnCount(2);
    model.setHeaderData(1, Qt::Horizontal, QStringLiteral("Name"), Qt::DisplayRole);
    for (int row = 0; row < 2; ++row) {
        model.setCellData(row, 0, kCheckable, true);
        model.setCellData(row, 0, kChecked, true);
    }
    QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.updateHeaderCheckState();
    model.updateHeaderCheckState();
    ASSERT_EQ(header.count(), 2);
    EXPECT_EQ(lastState(header), static_cast<int>(QStyle::State_On));

    model.clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(lastState(header), static_cast<int>(QStyle::State_Off));
    EXPECT_EQ(model.rowCount(), 0);
    // The header values and the column count stay for the next page.
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
}

TEST(KitBaseTreeModelTest, HeaderDataGivesDefaultsAndOnlyThreeRoles) {
    // Display: an empty string; alignment 129; foreground black; nothing for other roles even
    // when stored; a negative section is refused.
    qRegisterMetaType<Qt::Orientation>();
    KXBaseTreeModel model;
    const QVariant display = model.headerData(0, Qt::Horizontal, Qt::DisplayRole);
    EXPECT_TRUE(display.isValid());
    EXPECT_EQ(display.userType(), static_cast<int>(QMetaType::QString));
    EXPECT_TRUE(display.toString().isEmpty());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::black));

    QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
    EXPECT_TRUE(model.setHeaderData(3, Qt::Horizontal, QColor(Qt::red), Qt::DecorationRole));
    EXPECT_FALSE(model.headerData(3, Qt::Horizontal, Qt::DecorationRole).isValid());
    EXPECT_TRUE(model.setHeaderData(3, Qt::Vertical, 42, Qt::DisplayRole));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("42"));
    EXPECT_TRUE(model.setHeaderData(3, Qt::Horizontal, int(Qt::AlignRight), Qt::TextAlignmentRole));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignRight));
    EXPECT_TRUE(model.setHeaderData(3, Qt::Horizontal, QColor(Qt::blue), Qt::ForegroundRole));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::blue));
    // Sections below 3 were grown empty and still give the defaults.
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_FALSE(model.setHeaderData(-1, Qt::Horizontal, 1, Qt::DisplayRole));
    EXPECT_EQ(changed.count(), 0);
}

TEST(KitBaseTreeModelTest, SortIsStableAndKeepsQVariantOrder) {
    // Keys 3, 1, 2, 1 (rows tagged a..d) sort to 1b, 1d, 2c, 3a ascending and 3a, 2c, 1b, 1d
    // descending; an order that is neither changes nothing and does not reset.
    struct Case {
        int order;
        QString tags;
        int resets;
    };
    const std::vector<Case> cases = {
        {Qt::AscendingOrder, QStringLiteral("bdca"), 1},
        {Qt::DescendingOrder, QStringLiteral("acbd"), 1},
        {2, QStringLiteral("abcd"), 0},
    };
    for (const Case& c : cases) {
        KXBaseTreeModel model;
        model.setColumnCount(2);
        const int keys[] = {3, 1, 2, 1};
        for (int row = 0; row < 4; ++row) {
            model.setCellData(row, 1, Qt::DisplayRole, keys[row]);
            model.setCellText(row, 0, QString(QChar('a' + row)));
        }
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy data(&model, &KXBaseTreeModel::signalDataChanged);
        QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
        model.sort(1, static_cast<Qt::SortOrder>(c.order));
        QString tags;
        for (int row = 0; row < 4; ++row) {
            tags += model.cellData(row, 0, Qt::DisplayRole).toString();
        }
        EXPECT_EQ(tags, c.tags) << "order " << c.order;
        EXPECT_EQ(reset.count(), c.resets);
        EXPECT_EQ(data.count(), 0);
        EXPECT_EQ(header.count(), 0);
    }
}

TEST(KitBaseTreeModelTest, SortUsesTheSortRoleAndPutsMissingKeysFirst) {
    // Texts under the sort role, a row without the cell sorting as an invalid key (first).
    KXBaseTreeModel model;
    model.setColumnCount(2);
    model.setSortRole(Qt::UserRole + 9);
    model.setCellData(0, 1, Qt::UserRole + 9, QStringLiteral("pear"));
    model.setCellData(1, 1, Qt::UserRole + 9, QStringLiteral("apple"));
    model.setCellText(2, 0, QStringLiteral("no key"));
    model.setCellData(0, 1, Qt::DisplayRole, QStringLiteral("z"));
    model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(model.cellData(0, 0, Qt::DisplayRole).toString(), QStringLiteral("no key"));
    EXPECT_EQ(model.cellData(1, 1, Qt::UserRole + 9).toString(), QStringLiteral("apple"));
    EXPECT_EQ(model.cellData(2, 1, Qt::UserRole + 9).toString(), QStringLiteral("pear"));
}

TEST(KitBaseTreeModelTest, IndexAcceptsRowsPastTheEndButNotColumns) {
    // index(7, 0) with 2 rows is valid and reads nothing; columns are checked; flags 161;
    // the model is flat: a row has no rows below it.
    KXBaseTreeModel model;
    model.setColumnCount(1);
    model.setCellText(0, 0, QStringLiteral("a"));
    model.setCellText(1, 0, QStringLiteral("b"));
    const QModelIndex far = model.index(7, 0);
    ASSERT_TRUE(far.isValid());
    EXPECT_EQ(far.row(), 7);
    EXPECT_EQ(far.internalPointer(), nullptr);
    EXPECT_FALSE(model.data(far, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(0, -1).isValid());
    EXPECT_FALSE(model.parent(model.index(1, 0)).isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 1);
    EXPECT_EQ(static_cast<int>(model.flags(model.index(1, 0))), 161);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemFlags());
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("b"));
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    // setData goes through the cell write.
    EXPECT_TRUE(model.setData(model.index(1, 0), QStringLiteral("c"), Qt::DisplayRole));
    EXPECT_EQ(model.cellData(1, 0, Qt::DisplayRole).toString(), QStringLiteral("c"));
    EXPECT_FALSE(model.setData(QModelIndex(), 1, Qt::DisplayRole));
    // A negative column count is ignored.
    model.setColumnCount(-3);
    EXPECT_EQ(model.columnCount(), 1);
}

TEST(KitBaseTreeModelTest, SelectAllSkipsHiddenRowsUnlessTheyCountAndUncheckableRows) {
    // In a view hiding rows 1 and 2, only row 2 carries 259; row 3 is not checkable.
    QTreeView view;
    auto* model = new KXBaseTreeModel(&view);
    model->setColumnCount(1);
    view.setModel(model);
    for (int row = 0; row < 4; ++row) {
        model->setCellData(row, 0, kCheckable, row != 3);
        model->setCellData(row, 0, kChecked, false);
    }
    model->setCellData(2, 0, kCountsShown, true);
    view.setRowHidden(1, QModelIndex(), true);
    view.setRowHidden(2, QModelIndex(), true);

    QSignalSpy data(model, &KXBaseTreeModel::signalDataChanged);
    model->setAllRowsChecked(true);
    EXPECT_TRUE(model->cellData(0, 0, kChecked).toBool());
    EXPECT_FALSE(model->cellData(1, 0, kChecked).toBool());
    EXPECT_TRUE(model->cellData(2, 0, kChecked).toBool());
    EXPECT_FALSE(model->cellData(3, 0, kChecked).toBool());
    EXPECT_EQ(data.count(), 2);
    EXPECT_EQ(model->checkedRows(), QList<int>({0, 2}));
    EXPECT_EQ(model->checkedRowCount(), 2);

    // Row 1 checked while hidden counts as checked but not as shown.
    model->setCellData(1, 0, kChecked, true);
    EXPECT_EQ(model->checkedRows(), QList<int>({0, 1, 2}));
    EXPECT_EQ(model->shownCheckedRows(), QList<int>({0, 2}));
    EXPECT_EQ(model->shownCheckedRowCount(), 2);
    EXPECT_FALSE(model->isRowCheckedAndShown(1));
    EXPECT_TRUE(model->isRowCheckedAndShown(2));
    EXPECT_FALSE(model->isRowCheckedAndShown(3));

    model->setAllRowsChecked(false);
    EXPECT_EQ(model->checkedRows(), QList<int>({1}));
}

TEST(KitBaseTreeModelTest, SelectAllWithoutAViewChecksEveryCheckableRow) {
    // Without a view nothing is hidden.
    KXBaseTreeModel model;
    for (int row = 0; row < 3; ++row) {
        model.setCellData(row, 0, kCheckable, row != 1);
    }
    QSignalSpy header(&model, &KXBaseTreeModel::signalHeaderCheckboxChanged);
    model.setAllRowsChecked(true);
    EXPECT_EQ(model.checkedRows(), QList<int>({0, 2}));
    EXPECT_EQ(model.shownCheckedRows(), QList<int>({0, 2}));
    EXPECT_EQ(lastState(header), static_cast<int>(QStyle::State_NoChange));
}

TEST(KitBaseTreeModelTest, SwapRowsExchangesTheGivenColumns) {
    // Columns 1..2 move between rows 0 and 2; column 0 stays; bad rows are refused.
    KXBaseTreeModel model;
    model.setColumnCount(3);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            model.setCellText(row, column, QStringLiteral("%1%2").arg(row).arg(column));
        }
    }
    EXPECT_TRUE(model.swapRows(0, 2, 1, 2));
    EXPECT_EQ(model.cellData(0, 0, Qt::DisplayRole).toString(), QStringLiteral("00"));
    EXPECT_EQ(model.cellData(0, 1, Qt::DisplayRole).toString(), QStringLiteral("21"));
    EXPECT_EQ(model.cellData(0, 2, Qt::DisplayRole).toString(), QStringLiteral("22"));
    EXPECT_EQ(model.cellData(2, 1, Qt::DisplayRole).toString(), QStringLiteral("01"));
    EXPECT_EQ(model.cellData(2, 0, Qt::DisplayRole).toString(), QStringLiteral("20"));
    EXPECT_TRUE(model.swapRows(1, 1, 0, 2));
    EXPECT_FALSE(model.swapRows(0, 3, 0, 2));
    EXPECT_FALSE(model.swapRows(-1, 0, 0, 2));
    // A cell that a row lacks moves as an empty cell.
    model.setCellText(3, 0, QStringLiteral("30"));
    EXPECT_TRUE(model.swapRows(0, 3, 2, 2));
    EXPECT_EQ(model.cellData(3, 2, Qt::DisplayRole).toString(), QStringLiteral("22"));
    EXPECT_FALSE(model.cellData(0, 2, Qt::DisplayRole).isValid());
}

}  // namespace
