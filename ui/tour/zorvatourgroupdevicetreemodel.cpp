/*
 * Device tree model that compares each appended device with the group chosen in setTourGroup. The
 * group's device ids are copied from the store under the tour-group lock and then used without it.
 * The comparison happens at the moment of appending, so setTourGroup has to run before the tree is
 * filled; it also empties the model and restarts the count.
 */
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"

#include "ui/tour/zorvatourgroupdevicetreemodel.h"

#include "ui/app/zorvaappglobals.h"
#include "ui/tour/zorvatourgrouplock.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kTypeDevice = 3;

}  // namespace

ZorvaTourGroupDeviceTreeModel::ZorvaTourGroupDeviceTreeModel(QObject* parent)
    : ZorvaDeviceTreeModel(parent) {}

void ZorvaTourGroupDeviceTreeModel::setTourGroup(int groupId) {
    clear();
    m_deviceCount = 0;
    // The id is kept even when the group is not found; the id set is then empty and no row is
    // announced.
    m_groupId = groupId;
    m_deviceIds.clear();
    if (groupId < 0) {
        return;
    }
    ZorvaDeviceListContext* context =
        ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
    bool found = false;
    {
        ZorvaTourGroupLock lock(context);
        if (lock.locked()) {
            if (KXWZorvaTourGroup_s* group = context->FindTourGroup(groupId)) {
                found = true;
                for (int i = 0; i < group->devices.count; ++i) {
                    if (const KXWZorvaTourGroupDevice_s* device = group->devices.Get(i)) {
                        m_deviceIds.insert(QString::fromUtf8(device->devId));
                    }
                }
            }
        }
    }
    if (!found) {
        KXWLogPrint(kLogModule, 2,
                    "ZorvaTourGroupDetailModel:: can not find current KXWZorvaTourGroup.\n");
    }
}

void ZorvaTourGroupDeviceTreeModel::appendChildItem(QStandardItem* parent, QStandardItem* item) {
    ZorvaDeviceTreeModel::appendChildItem(parent, item);
    if (item == nullptr || item->data(kDeviceTreeType).toInt() != kTypeDevice) {
        return;
    }
    ++m_deviceCount;
    // The signal follows the base call, since an item has an index only once it is in the model.
    // Devices of the group are counted as well.
    if (m_deviceIds.contains(item->data(kDeviceTreeDeviceId).toString())) {
        emit signalHideItem(item->index(), parent != nullptr ? parent->index() : QModelIndex());
    }
}

void ZorvaTourGroupDeviceTreeModel::appendChildItems(QStandardItem* parent,
                                                     const QList<QStandardItem*>& items) {
    for (QStandardItem* item : items) {
        appendChildItem(parent, item);
    }
}
