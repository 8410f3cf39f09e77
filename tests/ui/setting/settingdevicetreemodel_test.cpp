// The add-device lists' table model: index bounds, stored roles, header defaults and the header
// check box that follows the enabled rows.
#include "ui/setting/settingdevicetreemodel.h"

#include <QColor>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Model = SettingDeviceTreeModel;

// The last header state the model announced; -1 when it announced none.
int lastHeaderState(const QSignalSpy& spy) {
    return spy.isEmpty() ? -1 : (spy.last().at(0).toBool() ? 1 : 0);
}

// index() bounds the column only; a row one past the end is valid and holds nothing.
TEST(SettingDeviceTreeModelTest, IndexBoundsOnlyTheColumn) {
    Model model;
    model.setColumnCount(6);
    model.setCellText(0, 1, "1");
    EXPECT_TRUE(model.index(model.rowCount(), 0).isValid());
    EXPECT_FALSE(model.index(model.rowCount(), 0).data().isValid());
    EXPECT_FALSE(model.index(0, 6).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(0, -1).isValid());
    EXPECT_FALSE(model.parent(model.index(0, 0)).isValid());
    model.setColumnCount(-1);
    EXPECT_EQ(model.columnCount(), 6);
    // Cells beyond the column count are stored but not reachable through index().
    EXPECT_TRUE(model.setCellData(0, 6, Model::kRoleEnabled, true));
    EXPECT_TRUE(model.cellData(0, 6, Model::kRoleEnabled).toBool());
    EXPECT_FALSE(model.setCellData(-1, 0, Qt::DisplayRole, "x"));
    EXPECT_FALSE(model.setData(QModelIndex(), "x", Qt::DisplayRole));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "1");
}

// Header data: "" text, left alignment and black unless stored; other roles invalid.
TEST(SettingDeviceTreeModelTest, HeaderDefaultsAndStoredValues) {
    Model model;
    model.setColumnCount(3);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "");
    EXPECT_TRUE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignLeft));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::black));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_TRUE(model.setHeaderData(2, Qt::Horizontal, "序号", Qt::DisplayRole));
    EXPECT_TRUE(model.setHeaderData(2, Qt::Vertical, int(Qt::AlignRight), Qt::TextAlignmentRole));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "序号");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight));
}

// Column 0 is user-checkable, the others are not; an invalid index has the base's flags.
TEST(SettingDeviceTreeModelTest, Flags) {
    Model model;
    model.setColumnCount(2);
    const Qt::ItemFlags common =
        Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    EXPECT_EQ(model.flags(model.index(0, 0)), common | Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.flags(model.index(0, 1)), common);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemFlags(Qt::NoItemFlags));
}

struct HeaderCase {
    const char* name;
    // Per row: enabled, checked.
    std::vector<std::pair<bool, bool>> rows;
    bool expected;
};

// The header box is on only when some row is enabled and every enabled row is checked.
TEST(SettingDeviceTreeModelTest, HeaderFollowsEnabledRows) {
    const HeaderCase cases[] = {
        {"empty", {}, false},
        {"all disabled but checked", {{false, true}, {false, true}}, false},
        {"one enabled checked", {{true, true}}, true},
        {"enabled unchecked", {{true, true}, {true, false}}, false},
        {"disabled rows do not count", {{true, true}, {false, false}}, true},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        model.setColumnCount(6);
        QSignalSpy spy(&model, &Model::signalHeaderCheckboxChanged);
        for (int row = 0; row < int(c.rows.size()); ++row) {
            model.setCellData(row, 0, Model::kRoleChecked, c.rows[row].second);
            model.setCellData(row, 0, Model::kRoleEnabled, c.rows[row].first);
        }
        model.updateHeaderCheckState();
        EXPECT_EQ(lastHeaderState(spy), c.expected ? 1 : 0);
    }
}

// An equal value stores nothing new and does not recompute; column-0 changes do; clear() turns
// the header off.
TEST(SettingDeviceTreeModelTest, RecomputesOnlyOnColumnZeroChanges) {
    Model model;
    model.setColumnCount(6);
    QSignalSpy spy(&model, &Model::signalHeaderCheckboxChanged);
    model.setCellData(0, 0, Model::kRoleEnabled, true);
    ASSERT_EQ(spy.count(), 1);
    model.setCellData(0, 0, Model::kRoleChecked, true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(lastHeaderState(spy), 1);
    model.setCellData(0, 0, Model::kRoleChecked, true);
    EXPECT_EQ(spy.count(), 2);
    model.setCellData(0, 5, Model::kRoleEnabled, false);
    EXPECT_EQ(spy.count(), 2);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(lastHeaderState(spy), 0);
}

// setAllChecked touches only enabled rows; the helpers store under their roles.
TEST(SettingDeviceTreeModelTest, SetAllCheckedSkipsDisabledRowsAndHelpersStore) {
    Model model;
    model.setColumnCount(6);
    model.setCellData(0, 0, Model::kRoleEnabled, true);
    model.setCellData(1, 0, Model::kRoleEnabled, false);
    model.setCellData(1, 0, Model::kRoleChecked, false);
    model.setCellData(2, 0, Model::kRoleEnabled, true);
    QSignalSpy spy(&model, &Model::signalHeaderCheckboxChanged);
    model.setAllChecked(true);
    EXPECT_TRUE(model.cellData(0, 0, Model::kRoleChecked).toBool());
    EXPECT_FALSE(model.cellData(1, 0, Model::kRoleChecked).toBool());
    EXPECT_TRUE(model.cellData(2, 0, Model::kRoleChecked).toBool());
    EXPECT_EQ(lastHeaderState(spy), 1);
    model.setAllChecked(false);
    EXPECT_FALSE(model.cellData(0, 0, Model::kRoleChecked).toBool());
    EXPECT_EQ(lastHeaderState(spy), 0);

    model.setCellText(3, 2, "cam");
    model.setCellToolTip(3, 2, "tip");
    model.setCellAlignment(3, 2, Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(model.cellData(3, 2, Qt::DisplayRole).toString(), "cam");
    EXPECT_EQ(model.cellData(3, 2, Qt::ToolTipRole).toString(), "tip");
    EXPECT_EQ(model.cellData(3, 2, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_FALSE(model.cellData(3, 2, Qt::UserRole).isValid());
    EXPECT_FALSE(model.cellData(9, 2, Qt::DisplayRole).isValid());
}

}  // namespace
