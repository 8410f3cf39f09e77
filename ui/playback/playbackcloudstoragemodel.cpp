/*
 * Stores the grid as rows of unequal length and serves it through the Qt model interface. data()
 * and setData() check the index and pass on to itemData() and setItemData(), where a read outside
 * the stored cells gives an invalid value and a write creates the missing cells. The column count
 * is set separately and does not follow the stored rows. Only clear() and removeItem() announce a
 * change, each as a full reset.
 */
#include "ui/playback/playbackcloudstoragemodel.h"

PlaybackCloudStorageModel::PlaybackCloudStorageModel(QObject* parent)
    : QAbstractItemModel(parent) {}

void PlaybackCloudStorageModel::setColumnCount(int count) {
    if (count >= 0) {
        m_columnCount = count;
    }
}

QVariant PlaybackCloudStorageModel::itemData(int row, int column, int role) const {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].size()) {
        return QVariant();
    }
    return m_rows[row][column].value(role);
}

bool PlaybackCloudStorageModel::setItemData(int row, int column, int role, const QVariant& value) {
    if (row < 0 || column < 0) {
        return false;
    }
    // Writing row 5, column 2 into an empty table makes six rows: 0 to 4 without cells, and row 5
    // with three, of which the first two are empty maps.
    if (row >= m_rows.size()) {
        m_rows.resize(row + 1);
    }
    Row& cells = m_rows[row];
    if (column >= cells.size()) {
        cells.resize(column + 1);
    }
    Cell& cell = cells[column];
    const auto found = cell.constFind(role);
    if (found == cell.cend() || found.value() != value) {
        cell.insert(role, value);
    }
    return true;
}

void PlaybackCloudStorageModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

bool PlaybackCloudStorageModel::holdsEventAtStart(const Row& row) {
    return !row.isEmpty() && row.first().value(kHasEventRole).toBool();
}

void PlaybackCloudStorageModel::removeItem(const QModelIndex& index) {
    const int r = index.row();
    const int c = index.column();
    // A cell that is not in the table has nothing to remove.
    if (!index.isValid() || r >= m_rows.size() || c >= m_rows[r].size()) {
        return;
    }
    // Read before the removal, since the cell may be the last one that tells the row's hour.
    const QVariant hour = m_rows[r][c].value(kHourRole);
    beginResetModel();
    m_rows[r].remove(c);
    // True as long as the row still has a cell, before or after the gap.
    if (c > 0 || c < m_rows[r].size()) {
        // Keep every row of the hour but its last one full: each following row of the same
        // hour gives its first tile to the row before it.
        int next = r + 1;
        // With rows abcd, efgh and i in one hour, removing b gives acde and fghi. The row of i is
        // then empty and goes, and next already points at the row that followed it. Comparing
        // first cells is enough because a row never mixes hours.
        while (next < m_rows.size() && !m_rows[next].isEmpty() &&
               m_rows[next].first().value(kHourRole) == hour) {
            m_rows[next - 1].append(m_rows[next].takeFirst());
            if (!holdsEventAtStart(m_rows[next])) {
                m_rows.remove(next);
            } else {
                ++next;
            }
        }
    } else {
        m_rows.remove(r);
    }
    endResetModel();
}

QModelIndex PlaybackCloudStorageModel::index(int row, int column, const QModelIndex& parent) const {
    (void)parent;
    if (row < 0 || column < 0 || column >= m_columnCount) {
        return QModelIndex();
    }
    // No internal pointer is set, so indexes of the same row and column compare equal. The
    // delegate relies on this to find, on a mouse event, the rectangles stored while painting.
    return createIndex(row, column);
}

QModelIndex PlaybackCloudStorageModel::parent(const QModelIndex& index) const {
    (void)index;
    return QModelIndex();
}

int PlaybackCloudStorageModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a row has no children, or the tree's expand-all walks it for ever.
    return parent.isValid() ? 0 : m_rows.size();
}

int PlaybackCloudStorageModel::columnCount(const QModelIndex& parent) const {
    (void)parent;
    return m_columnCount;
}

QVariant PlaybackCloudStorageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    // Standard Qt roles are looked up in the cell's map too, so the base delegate finds text only
    // if Qt::DisplayRole was stored.
    return itemData(index.row(), index.column(), role);
}

bool PlaybackCloudStorageModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    return setItemData(index.row(), index.column(), role, value);
}
