/*
 * Stores a table as rows of cells, each cell a map from role to value, and serves it to a view as
 * a flat list. The view's calls to data and setData end in cellData and setCellData: the first
 * reads without creating anything, the second grows the table to fit the write. A changed value in
 * column 0 leads to a recount of the rows and a signal with the new state of the header's check
 * box. Cell writes announce nothing to the view, so whoever writes must also reset or repaint it;
 * clear is wrapped in a model reset.
 */
#include "ui/setting/settingdevicetreemodel.h"

#include <QColor>

SettingDeviceTreeModel::SettingDeviceTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex SettingDeviceTreeModel::index(int row, int column, const QModelIndex&) const {
    // Only the column is bounded: the panel repaints up to the row count itself, so an index
    // one past the last row must be valid (its data is empty).
    if (row < 0 || column < 0 || column >= m_columnCount) {
        return QModelIndex();
    }
    // The index holds row and column but no pointer into m_rows, so it does not dangle when the
    // vectors grow or are cleared.
    return createIndex(row, column);
}

QModelIndex SettingDeviceTreeModel::parent(const QModelIndex&) const {
    return QModelIndex();
}

int SettingDeviceTreeModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a row has no children, or the tree's expand-all walks it for ever.
    return parent.isValid() ? 0 : m_rows.size();
}

int SettingDeviceTreeModel::columnCount(const QModelIndex&) const {
    return m_columnCount;
}

QVariant SettingDeviceTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    return cellData(index.row(), index.column(), role);
}

bool SettingDeviceTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    return setCellData(index.row(), index.column(), role, value);
}

// Orientation is ignored. A section with nothing stored falls back to empty text, left alignment
// and black; a role outside these three gives an invalid value even if setHeaderData stored one.
QVariant SettingDeviceTreeModel::headerData(int section, Qt::Orientation, int role) const {
    const Cell* cell = (section >= 0 && section < m_header.size()) ? &m_header[section] : nullptr;
    auto stored = [cell](int r) { return cell != nullptr ? cell->value(r) : QVariant(); };
    switch (role) {
        case Qt::DisplayRole: {
            const QVariant value = stored(Qt::DisplayRole);
            return value.isValid() ? value : QVariant(QString());
        }
        case Qt::TextAlignmentRole: {
            const QVariant value = stored(Qt::TextAlignmentRole);
            return value.isValid() ? value : QVariant(int(Qt::AlignLeft));
        }
        case Qt::ForegroundRole: {
            const QVariant value = stored(Qt::ForegroundRole);
            return value.isValid() ? value : QVariant(QColor(Qt::black));
        }
        default:
            return QVariant();
    }
}

// Emits no headerDataChanged, so the caller has to reset the header afterwards.
bool SettingDeviceTreeModel::setHeaderData(int section, Qt::Orientation, const QVariant& value,
                                           int role) {
    if (section < 0) {
        return false;
    }
    if (m_header.size() <= section) {
        m_header.resize(section + 1);
    }
    m_header[section].insert(role, value);
    return true;
}

// kRoleEnabled is not consulted here: a row stored as not enabled still counts as enabled for the
// view.
Qt::ItemFlags SettingDeviceTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return QAbstractItemModel::flags(index);
    }
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == 0) {
        result |= Qt::ItemIsUserCheckable;
    }
    return result;
}

// Bounds index() but not the stored cells: with a count of 6, setCellData still accepts column 6,
// while index() gives no valid index for it.
void SettingDeviceTreeModel::setColumnCount(int count) {
    if (count >= 0) {
        m_columnCount = count;
    }
}

// Each row grows on its own, so the column is checked against that row's own length.
QVariant SettingDeviceTreeModel::cellData(int row, int column, int role) const {
    if (row < 0 || column < 0 || row >= m_rows.size() || column >= m_rows[row].size()) {
        return QVariant();
    }
    return m_rows[row][column].value(role);
}

// Writing to row 2 of an empty table also creates rows 0 and 1 without cells; rowCount counts
// them, and they read as not enabled.
bool SettingDeviceTreeModel::setCellData(int row, int column, int role, const QVariant& value) {
    if (row < 0 || column < 0) {
        return false;
    }
    if (m_rows.size() <= row) {
        m_rows.resize(row + 1);
    }
    Row& cells = m_rows[row];
    if (cells.size() <= column) {
        cells.resize(column + 1);
    }
    Cell& cell = cells[column];
    auto found = cell.constFind(role);
    // An unchanged value counts as success but skips the recount, and so the header signal.
    if (found != cell.constEnd() && found.value() == value) {
        return true;
    }
    cell.insert(role, value);
    if (column == 0) {
        updateHeaderCheckState();
    }
    return true;
}

void SettingDeviceTreeModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
    updateHeaderCheckState();
}

// Each changed row triggers its own recount: with two enabled, unchecked rows, passing true emits
// false after the first and true after the second.
void SettingDeviceTreeModel::setAllChecked(bool checked) {
    for (int row = 0; row < m_rows.size(); ++row) {
        if (cellData(row, 0, kRoleEnabled).toBool()) {
            setCellData(row, 0, kRoleChecked, checked);
        }
    }
}

// Emits on every call, even when the result is unchanged. allChecked starts out true, so
// anyEnabled is what keeps the box off for an empty table or one with no enabled row.
void SettingDeviceTreeModel::updateHeaderCheckState() {
    // Rows already bound (not enabled) keep their state and must not hold the box on or off.
    bool anyEnabled = false;
    bool allChecked = true;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!cellData(row, 0, kRoleEnabled).toBool()) {
            continue;
        }
        anyEnabled = true;
        if (!cellData(row, 0, kRoleChecked).toBool()) {
            allChecked = false;
        }
    }
    emit signalHeaderCheckboxChanged(anyEnabled && allChecked);
}

void SettingDeviceTreeModel::setCellText(int row, int column, const QString& text) {
    setCellData(row, column, Qt::DisplayRole, text);
}

void SettingDeviceTreeModel::setCellToolTip(int row, int column, const QString& text) {
    setCellData(row, column, Qt::ToolTipRole, text);
}

void SettingDeviceTreeModel::setCellAlignment(int row, int column, int alignment) {
    setCellData(row, column, Qt::TextAlignmentRole, alignment);
}
