#pragma once

#include <QList>
#include <QStandardItemModel>

// The added list of the tour-group editor: one top-level row per device, its data on column 0
// (role 260 the check state, 2 checked). It keeps the header's check-all box in step with the
// rows. GUI thread only.
class ZorvaTourGroupDetailModel : public QStandardItemModel {
    Q_OBJECT

public:
    explicit ZorvaTourGroupDetailModel(QObject* parent = nullptr);

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QList<QStandardItem*> checkedItems() const;
    void updateHeaderCheckState();
    // Moves one top-level row so that it lands before the row that destinationRow names,
    // counted before the move. Refuses rows outside the model and moves onto itself.
    bool moveRow(const QModelIndex& sourceParent, int sourceRow,
                 const QModelIndex& destinationParent, int destinationChild);
    void setAllChecked(bool on);

signals:
    void signalHeaderCheckboxChanged(int);
};
