#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QListWidgetItem;

// The popup list of a device's storages: the device tree panel fills it from a device row,
// shows it at the cursor and learns the storage the user picks.
class SelectStoragePositionDialog : public QWidget {
    Q_OBJECT

public:
    explicit SelectStoragePositionDialog(QWidget* parent = nullptr);

    // Lists the row's storages (names 275, ids 274) for its device (270) and selects the
    // current one (273).
    void setDeviceIndex(const QModelIndex& index);

    QString deviceId() const { return m_deviceId; }
    QListWidget* list() const { return m_list; }

signals:
    void signalCurrentStorageChanged(const QString& deviceId, const QString& storageId);

private slots:
    void slotRowChanged(int row);

private:
    QListWidget* m_list = nullptr;
    QString m_deviceId;
    QStringList m_storageIds;
    int m_selected = -1;
    bool m_filling = false;
};
