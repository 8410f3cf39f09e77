#pragma once

#include <QAbstractItemModel>
#include <QMap>
#include <QVariant>
#include <QVector>

// The rows of one list of the downloads popup: a flat table of cells, each a map role -> value.
// The model changes its data silently; its owner announces changes to the view itself
// (dataChanged) or rebuilds the model after clear().
class ZorvaVideoDownloadModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // Roles of a row, all in column 0.
    enum Role {
        kThumbnailRole = 257,
        kStatusRole = 259,
        kNameRole = 260,
        kStartTimeRole = 262,
        kProgressRole = 263,
        kSizeTextRole = 264,
        kInitialSizeTextRole = 265,
        kErrorTextRole = 266,
        kFilePathRole = 267,
        kTotalSizeRole = 268,
    };

    explicit ZorvaVideoDownloadModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Negative counts are ignored.
    virtual void setColumnCount(int count);
    // Invalid when the row, the column or the role is absent.
    virtual QVariant cellData(int row, int column, int role) const;
    // Grows the table to hold the cell; false only for a negative row or column.
    virtual bool setCellData(int row, int column, int role, const QVariant& value);

    // Empties the table inside a model reset; the column count stays.
    void clear();

private:
    using Cell = QMap<int, QVariant>;
    QVector<QVector<Cell>> m_rows;
    int m_columnCount = 0;
};
