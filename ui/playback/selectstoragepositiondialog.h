#pragma once

#include <QModelIndex>
#include <QString>

#include "comm/server/kxwzorvaalarmrecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "ui/kit/kxbasedialog.h"
#include "util/container/kxarraylist.h"

class QLabel;
class QListWidget;
class QListWidgetItem;

// The pop-up list from which the user picks where a device's recordings play from: the device
// itself or one of the storages that record it (the alarm player also picks a linked device
// with it). Every entry carries its storage id in role 274, its possibly elided name as text and
// the whole name as tooltip. It reports a change of the current entry as (device id, storage id)
// and stores nothing else. GUI thread only.
class SelectStoragePositionDialog : public KXBaseDialog {
    Q_OBJECT

public:
    explicit SelectStoragePositionDialog(QWidget* parent);

    // Device-row mode: the entries of a device tree row (names 275, ids 274), the current
    // storage (273) selected, and the row's device id (270) kept for the signal.
    void setDeviceIndex(const QModelIndex& index);
    // Compact mode: one entry per record, nothing selected; returns the number of entries.
    int setStorageList(const KXArrayList<KXWZorvaChannel_s>& list);
    int setStorageList(const KXArrayList<KXWZorvaRecordUnionDevice_s>& list);
    void clearStorageList();
    // Selects or deselects the entry at the row, without making it current; no such row, nothing.
    void setItemSelected(int row, bool selected);

    // The device id sent with every choice.
    QString deviceId() const { return m_deviceId; }

signals:
    void signalCurrentStorageChanged(QString strDeviceID, QString strStorageID);

public slots:
    void slotCurrentItemChanged(QListWidgetItem* pCurrent, QListWidgetItem* pPrevious);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        QString id;
        QString name;
    };
    int showCompactEntries(const QList<Entry>& entries);

    QLabel* m_labelTitle = nullptr;
    QListWidget* m_listWidget = nullptr;
    QString m_deviceId;
};
