#pragma once

#include <QAbstractItemModel>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

// The flat table behind the add-device panel's lists (added devices, scanned devices, device
// IDs). Every cell maps any role to a value; rows and cells come into being when something is
// stored in them. The header's check box follows the rows: it is on only when at least one row
// takes clicks in column 0 and every such row is checked. The model emits no dataChanged: the
// panel repaints its views itself. GUI thread only.
class SettingDeviceTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // Roles of the cells.
    enum Role {
        kRoleRowKey = Qt::UserRole + 1,      // 257, column 0: MAC address or typed ID
        kRoleTypeText = Qt::UserRole + 2,    // 258, columns 0, 5, 6
        kRoleChecked = Qt::UserRole + 3,     // 259, column 0
        kRoleEnabled = Qt::UserRole + 4,     // 260, columns 0, 5, 6
        kRoleResultText = Qt::UserRole + 6,  // 262, column 5: failure text of the last bind
    };

    explicit SettingDeviceTreeModel(QObject* parent = nullptr);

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

    virtual void setColumnCount(int count);
    virtual QVariant cellData(int row, int column, int role) const;
    virtual bool setCellData(int row, int column, int role, const QVariant& value);

    void clear();
    void setAllChecked(bool checked);
    void updateHeaderCheckState();
    void setCellText(int row, int column, const QString& text);
    void setCellToolTip(int row, int column, const QString& text);
    void setCellAlignment(int row, int column, int alignment);

signals:
    void signalHeaderCheckboxChanged(bool);

private:
    using Cell = QMap<int, QVariant>;
    using Row = QVector<Cell>;

    QVector<Row> m_rows;
    QVector<Cell> m_header;
    int m_columnCount = 0;
};
