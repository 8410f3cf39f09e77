#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

// The kit's flat table model for check-box lists shown in a QTreeView. Every cell is a map from
// item-data role to value; column 0 of a row carries the check roles below, from which the model
// derives the select-all state of the header (8 none, 16 some, 32 all rows checked) and reports
// it through signalHeaderCheckboxChanged.
//
// The model is deliberately flat and lenient: rows exist only under the root (a row has no
// children) and index() accepts rows past the end (their data is empty), because the screens
// address rows they are about to fill. It is built with the QTreeView that shows it as its parent;
// select-all asks that view which rows it hides. GUI thread only.
class KXBaseTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // Roles read in column 0 of a row.
    enum CheckRole {
        kRoleCheckable = Qt::UserRole + 1,    // the row's check box is enabled
        kRoleChecked = Qt::UserRole + 2,      // the row is checked
        kRoleCountsShown = Qt::UserRole + 3,  // takes part in select-all even while hidden
    };

    explicit KXBaseTreeModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    virtual void setColumnCount(int n);
    virtual QVariant cellData(int row, int column, int role) const;
    virtual bool setCellData(int row, int column, int role, const QVariant& value);

    void clear();
    void setCellText(int row, int column, const QString& text);
    void setCellAlignment(int row, int column, int alignment);
    void setCellToolTip(int row, int column, const QString& text);
    void setSortRole(int role);
    void setAllRowsChecked(bool checked);
    void updateHeaderCheckState();

    bool isEmpty() const;
    QList<int> checkedRows() const;
    int checkedRowCount() const;
    QList<int> shownCheckedRows() const;
    int shownCheckedRowCount() const;
    bool isRowCheckedAndShown(int row) const;
    bool swapRows(int a, int b, int firstColumn, int lastColumn);

signals:
    void signalHeaderCheckboxChanged(int);
    void signalDataChanged(int iRow, int iCol);

private:
    using Cell = QMap<int, QVariant>;
    using Row = QVector<Cell>;

    bool isRowChecked(int row) const;
    bool isRowHiddenInView(int row) const;

    QVector<Row> m_rows;
    QVector<Cell> m_header;
    int m_columnCount = 0;
    int m_sortRole = Qt::DisplayRole;
};
