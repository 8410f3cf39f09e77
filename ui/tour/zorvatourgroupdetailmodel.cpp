/*
 * Item model whose check states drive a header box and whose rows can change places. Check changes
 * made through setData are followed by a recount that emits signalHeaderCheckboxChanged; rows
 * added, removed or changed directly on their items bring no recount, so callers then use
 * updateHeaderCheckState. checkedItems lists the rows from top to bottom, and callers build on
 * that order.
 */
#include "ui/tour/zorvatourgroupdetailmodel.h"

namespace {

constexpr int kRoleCheck = 260;

}  // namespace

ZorvaTourGroupDetailModel::ZorvaTourGroupDetailModel(QObject* parent)
    : QStandardItemModel(parent) {}

bool ZorvaTourGroupDetailModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const bool result = QStandardItemModel::setData(index, value, role);
    if (role == kRoleCheck) {
        updateHeaderCheckState();
    }
    return result;
}

void ZorvaTourGroupDetailModel::updateHeaderCheckState() {
    const int rows = rowCount();
    int checked = 0;
    int marked = 0;
    for (int row = 0; row < rows; ++row) {
        const int state = index(row, 0).data(kRoleCheck).toInt();
        if (state != 0) {
            ++marked;
        }
        if (state == 2) {
            ++checked;
        }
    }
    // With three rows in states 2, 0 and 0, marked and checked are both 1, so the state stays 1.
    // Three rows in state 2 give 2, and an empty list gives 0.
    int state = 1;
    if (rows == 0 || marked == 0) {
        state = 0;
    } else if (checked == rows) {
        state = 2;
    }
    emit signalHeaderCheckboxChanged(state);
}

QList<QStandardItem*> ZorvaTourGroupDetailModel::checkedItems() const {
    QList<QStandardItem*> items;
    for (int row = 0; row < rowCount(); ++row) {
        QStandardItem* it = item(row, 0);
        if (it != nullptr && it->data(kRoleCheck).toInt() == 2) {
            items.append(it);
        }
    }
    return items;
}

bool ZorvaTourGroupDetailModel::moveRow(const QModelIndex& sourceParent, int sourceRow,
                                        const QModelIndex& destinationParent,
                                        int destinationChild) {
    const int rows = rowCount();
    if (sourceParent.isValid() || destinationParent.isValid()) {
        return false;
    }
    if (sourceRow < 0 || sourceRow >= rows || destinationChild < 0 || destinationChild > rows) {
        return false;
    }
    // Landing before itself or before its own successor leaves the row where it is; the item
    // model's move notification refuses both as well.
    if (destinationChild == sourceRow || destinationChild == sourceRow + 1) {
        return false;
    }
    if (!beginMoveRows(QModelIndex(), sourceRow, sourceRow, QModelIndex(), destinationChild)) {
        return false;
    }
    // The items change places without removing or inserting rows, so that only the move
    // notifications above reach the views and the persistent indexes.
    const int target = destinationChild > sourceRow ? destinationChild - 1 : destinationChild;
    // destinationChild counts rows before the move, target after it: moving row 1 before row 3
    // gives target 2, and just rows 1 and 2 are rebuilt.
    const int first = qMin(sourceRow, target);
    const int last = qMax(sourceRow, target);
    const int columns = columnCount();
    // takeItem and setItem would otherwise announce changes for cells half way through the move.
    const bool blocked = blockSignals(true);
    QList<QList<QStandardItem*>> taken;
    for (int row = first; row <= last; ++row) {
        QList<QStandardItem*> items;
        for (int column = 0; column < columns; ++column) {
            items.append(takeItem(row, column));
        }
        taken.append(items);
    }
    taken.move(sourceRow - first, target - first);
    for (int row = first; row <= last; ++row) {
        for (int column = 0; column < columns; ++column) {
            setItem(row, column, taken[row - first][column]);
        }
    }
    // Signals return before endMoveRows, whose rowsMoved the views must hear.
    blockSignals(blocked);
    endMoveRows();
    return true;
}

void ZorvaTourGroupDetailModel::setAllChecked(bool on) {
    for (int row = 0; row < rowCount(); ++row) {
        // Goes through the override, so the header is recounted after every row and ends on the
        // final state.
        setData(index(row, 0), on ? 2 : 0, kRoleCheck);
    }
}
