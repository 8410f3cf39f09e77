#include "ui/kit/kxbasetreemodel.h"

#include <QColor>
#include <QStyle>
#include <QTreeView>
#include <initializer_list>
#include <utility>

#include "ui/kit/kxvariantorder.h"

namespace {

// Whether the row holding `upper` moves below the row holding `lower`, in QVariant's own
// ordering (numbers, texts and dates compare as the screens expect).
bool keysOutOfOrder(const QVariant& upper, const QVariant& lower, Qt::SortOrder order) {
    return order == Qt::AscendingOrder ? kxVariantGreater(upper, lower)
                                       : kxVariantLess(upper, lower);
}

}  // namespace

KXBaseTreeModel::KXBaseTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex KXBaseTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Rows are not compared with the row count: a screen may address a row it fills next.
    if (row < 0 || column < 0 || column >= columnCount(parent)) {
        return {};
    }
    return createIndex(row, column, nullptr);
}

QModelIndex KXBaseTreeModel::parent(const QModelIndex& index) const {
    (void)index;
    return {};
}

int KXBaseTreeModel::rowCount(const QModelIndex& parent) const {
    // Rows hang only under the root: a view that asks a row for its children (the tree's
    // expand-all, for one) must find none, or it walks the table again under every row.
    return parent.isValid() ? 0 : m_rows.size();
}

int KXBaseTreeModel::columnCount(const QModelIndex& parent) const {
    (void)parent;
    return m_columnCount;
}

QVariant KXBaseTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    return cellData(index.row(), index.column(), role);
}

bool KXBaseTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    return setCellData(index.row(), index.column(), role, value);
}

QVariant KXBaseTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    (void)orientation;
    const Cell empty;
    const Cell& stored = section >= 0 && section < m_header.size() ? m_header.at(section) : empty;
    switch (role) {
        case Qt::DisplayRole:
            return stored.value(Qt::DisplayRole).toString();
        case Qt::TextAlignmentRole:
            return stored.value(Qt::TextAlignmentRole,
                                static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::ForegroundRole:
            return stored.value(Qt::ForegroundRole, QColor(Qt::black));
        default:
            return {};
    }
}

bool KXBaseTreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                    int role) {
    (void)orientation;
    if (section < 0) {
        return false;
    }
    if (section >= m_header.size()) {
        m_header.resize(section + 1);
    }
    m_header[section].insert(role, value);
    return true;
}

Qt::ItemFlags KXBaseTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return QAbstractItemModel::flags(index);
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void KXBaseTreeModel::sort(int column, Qt::SortOrder order) {
    if (order != Qt::AscendingOrder && order != Qt::DescendingOrder) {
        return;
    }
    beginResetModel();
    // A bubble sort over whole rows: equal keys never swap, so the order is stable. A first
    // pass without a swap ends it; otherwise every pass runs.
    const int count = m_rows.size();
    bool swapped = false;
    for (int pass = 0; pass < count; ++pass) {
        for (int j = 0; j + 1 < count - pass; ++j) {
            const QVariant upper = cellData(j, column, m_sortRole);
            const QVariant lower = cellData(j + 1, column, m_sortRole);
            if (keysOutOfOrder(upper, lower, order)) {
                std::swap(m_rows[j], m_rows[j + 1]);
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
    endResetModel();
}

void KXBaseTreeModel::setColumnCount(int n) {
    if (n >= 0) {
        m_columnCount = n;
    }
}

QVariant KXBaseTreeModel::cellData(int row, int column, int role) const {
    if (row < 0 || row >= m_rows.size()) {
        return {};
    }
    const Row& cells = m_rows.at(row);
    if (column < 0 || column >= cells.size()) {
        return {};
    }
    return cells.at(column).value(role);
}

bool KXBaseTreeModel::setCellData(int row, int column, int role, const QVariant& value) {
    if (row < 0 || column < 0) {
        return false;
    }
    if (row >= m_rows.size()) {
        m_rows.resize(row + 1);
    }
    Row& cells = m_rows[row];
    if (column >= cells.size()) {
        cells.resize(column + 1);
    }
    Cell& cell = cells[column];
    const auto found = cell.constFind(role);
    if (found != cell.constEnd() && found.value() == value) {
        return true;
    }
    cell.insert(role, value);
    if (column == 0) {
        updateHeaderCheckState();
    }
    emit signalDataChanged(row, column);
    return true;
}

void KXBaseTreeModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
    updateHeaderCheckState();
}

void KXBaseTreeModel::setCellText(int row, int column, const QString& text) {
    setCellData(row, column, Qt::DisplayRole, text);
}

void KXBaseTreeModel::setCellAlignment(int row, int column, int alignment) {
    setCellData(row, column, Qt::TextAlignmentRole, alignment);
}

void KXBaseTreeModel::setCellToolTip(int row, int column, const QString& text) {
    setCellData(row, column, Qt::ToolTipRole, text);
}

void KXBaseTreeModel::setSortRole(int role) {
    m_sortRole = role;
}

void KXBaseTreeModel::setAllRowsChecked(bool checked) {
    const auto* view = qobject_cast<const QTreeView*>(QObject::parent());
    // The row count is read on every pass: a receiver of the change notices may refill rows.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (view != nullptr && isRowHiddenInView(row) &&
            !cellData(row, 0, kRoleCountsShown).toBool()) {
            continue;
        }
        if (cellData(row, 0, kRoleCheckable).toBool()) {
            setCellData(row, 0, kRoleChecked, checked);
        }
    }
}

void KXBaseTreeModel::updateHeaderCheckState() {
    // Compared with all rows, not with the checkable ones: a list holding a row that cannot be
    // checked never reaches "all".
    int checked = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        checked += isRowChecked(row) ? 1 : 0;
    }
    int state = QStyle::State_Off;
    if (checked > 0) {
        state = checked < m_rows.size() ? QStyle::State_NoChange : QStyle::State_On;
    }
    emit signalHeaderCheckboxChanged(state);
}

bool KXBaseTreeModel::isEmpty() const {
    return m_rows.isEmpty();
}

QList<int> KXBaseTreeModel::checkedRows() const {
    QList<int> rows;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (isRowChecked(row)) {
            rows.append(row);
        }
    }
    return rows;
}

int KXBaseTreeModel::checkedRowCount() const {
    return checkedRows().size();
}

QList<int> KXBaseTreeModel::shownCheckedRows() const {
    QList<int> rows;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (isRowCheckedAndShown(row)) {
            rows.append(row);
        }
    }
    return rows;
}

int KXBaseTreeModel::shownCheckedRowCount() const {
    return shownCheckedRows().size();
}

bool KXBaseTreeModel::isRowCheckedAndShown(int row) const {
    if (!isRowChecked(row)) {
        return false;
    }
    return cellData(row, 0, kRoleCountsShown).toBool() || !isRowHiddenInView(row);
}

bool KXBaseTreeModel::swapRows(int a, int b, int firstColumn, int lastColumn) {
    const int count = m_rows.size();
    if (a < 0 || b < 0 || a >= count || b >= count) {
        return false;
    }
    if (a == b) {
        return true;
    }
    if (firstColumn < 0) {
        return false;
    }
    // A row holds only the cells written into it: a missing cell is exchanged as an empty one
    // instead of being read past the row's end.
    for (int column = firstColumn; column <= lastColumn; ++column) {
        for (Row* cells : {&m_rows[a], &m_rows[b]}) {
            if (column >= cells->size()) {
                cells->resize(column + 1);
            }
        }
        std::swap(m_rows[a][column], m_rows[b][column]);
    }
    return true;
}

bool KXBaseTreeModel::isRowChecked(int row) const {
    return cellData(row, 0, kRoleCheckable).toBool() && cellData(row, 0, kRoleChecked).toBool();
}

bool KXBaseTreeModel::isRowHiddenInView(int row) const {
    const auto* view = qobject_cast<const QTreeView*>(QObject::parent());
    return view != nullptr && view->isRowHidden(row, index(row, 0).parent());
}
