/*
 * Keeps rows of role-to-value cells and serves them to a tree view through Qt's model interface.
 * data() and setData() only unpack the index and forward to the virtual cellData() and
 * setCellData(), which the owner can also call directly without an index. The declared column
 * count limits index() alone, while storage grows with each write.
 */
#include "ui/playback/zorvavideodownloadmodel.h"

ZorvaVideoDownloadModel::ZorvaVideoDownloadModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex ZorvaVideoDownloadModel::index(int row, int column, const QModelIndex& parent) const {
    (void)parent;
    // The column count starts at 0, so until setColumnCount() raises it every request ends here.
    if (row < 0 || column < 0 || column >= m_columnCount) {
        return QModelIndex();
    }
    // Rows beyond the table are not refused: their data is simply absent.
    return createIndex(row, column);
}

QModelIndex ZorvaVideoDownloadModel::parent(const QModelIndex& index) const {
    (void)index;
    return QModelIndex();
}

int ZorvaVideoDownloadModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a row has no children, or the tree's expand-all walks it for ever.
    return parent.isValid() ? 0 : m_rows.size();
}

int ZorvaVideoDownloadModel::columnCount(const QModelIndex& parent) const {
    (void)parent;
    return m_columnCount;
}

QVariant ZorvaVideoDownloadModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    return cellData(index.row(), index.column(), role);
}

bool ZorvaVideoDownloadModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    return setCellData(index.row(), index.column(), role, value);
}

void ZorvaVideoDownloadModel::setColumnCount(int count) {
    if (count >= 0) {
        m_columnCount = count;
    }
}

QVariant ZorvaVideoDownloadModel::cellData(int row, int column, int role) const {
    // Rows can differ in length, so the column is checked against this row's own cells, once the
    // row is known to exist.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].size()) {
        return QVariant();
    }
    return m_rows[row][column].value(role);
}

bool ZorvaVideoDownloadModel::setCellData(int row, int column, int role, const QVariant& value) {
    if (row < 0 || column < 0) {
        return false;
    }
    if (row >= m_rows.size()) {
        // Writing row 4 of a two-row table makes five rows; rows 2 and 3 hold no cells and read as
        // invalid.
        m_rows.resize(row + 1);
    }
    QVector<Cell>& cells = m_rows[row];
    if (column >= cells.size()) {
        cells.resize(column + 1);
    }
    Cell& cell = cells[column];
    const auto found = cell.constFind(role);
    // An equal value counts as success and is not stored again.
    if (found != cell.constEnd() && found.value() == value) {
        return true;
    }
    cell.insert(role, value);
    return true;
}

void ZorvaVideoDownloadModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
