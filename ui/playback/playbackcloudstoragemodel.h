#pragma once

#include <QAbstractItemModel>
#include <QMap>
#include <QVariant>
#include <QVector>

// The cloud events of one day as a grid of tiles: rows of cells, each cell a map role -> value.
// Every hour starts a new row, so an hour's last row may be shorter. The model changes its
// data silently; its owner tells the view (dataChanged) or refills it after clear().
class PlaybackCloudStorageModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // Roles of a cell.
    enum Role {
        kThumbnailRole = 257,
        kCheckedRole = 258,
        kCheckBoxShownRole = 259,
        kHasEventRole = 260,
        kPlayStateRole = 261,
        kDownloadStateRole = 262,
        kStartTextRole = 263,
        kStartTimeTextRole = 264,
        kDurationTextRole = 265,
        kDurationRole = 266,
        kHourRole = 267,
        kStartMsRole = 268,
        kThumbnailSettledRole = 269,
        kEventIndexRole = 270,
        kHoveredRole = 271,
        kSizeRole = 273,
        kDownloadErrorRole = 275,
        kDownloadPathRole = 276,
        kEventTypeRole = 277,
    };

    explicit PlaybackCloudStorageModel(QObject* parent = nullptr);

    // Negative counts are ignored; no model signal.
    virtual void setColumnCount(int count);
    // Invalid when the row, the column or the role is absent.
    virtual QVariant itemData(int row, int column, int role) const;
    // Grows the table to hold the cell; false only for a negative row or column. No model
    // signal.
    virtual bool setItemData(int row, int column, int role, const QVariant& value);

    // Empties the table inside a model reset; the column count stays.
    void clear();
    // Removes one tile and pulls the later tiles of its hour one place up, inside one reset.
    void removeItem(const QModelIndex& index);

    // Checks only the column: rows beyond the table give indexes without data.
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    using Cell = QMap<int, QVariant>;
    using Row = QVector<Cell>;

    static bool holdsEventAtStart(const Row& row);

    QVector<Row> m_rows;
    int m_columnCount = 0;
};
