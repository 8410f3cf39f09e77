#pragma once

#include <QSet>
#include <QString>

#include "ui/devicetree/zorvadevicetreemodel.h"

// The tour-group editor's region tree: counts the device rows it appends and signals those that
// already belong to the group being edited, so that the editor hides them. GUI thread only.
class ZorvaTourGroupDeviceTreeModel : public ZorvaDeviceTreeModel {
    Q_OBJECT

public:
    explicit ZorvaTourGroupDeviceTreeModel(QObject* parent = nullptr);

    // Empties the model and takes the device ids of that group from the store (none for a
    // negative id).
    void setTourGroup(int groupId);
    int tourGroupId() const { return m_groupId; }
    int deviceCount() const { return m_deviceCount; }
    bool containsDevice(const QString& devId) const { return m_deviceIds.contains(devId); }

    void appendChildItem(QStandardItem* parent, QStandardItem* item) override;
    // One at a time: each device row is counted, and announced with its index when the group
    // holds it.
    void appendChildItems(QStandardItem* parent, const QList<QStandardItem*>& items) override;

signals:
    void signalHideItem(QModelIndex itemIndex, QModelIndex parentIndex);

private:
    int m_groupId = -1;
    QSet<QString> m_deviceIds;
    int m_deviceCount = 0;
};
