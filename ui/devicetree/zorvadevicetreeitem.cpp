/*
 * Roles 257 to 286 are read and written in the item's own array at position role minus 257, so
 * role 260 sits at 3, and the others go to QStandardItem; a write that changes nothing returns
 * before the change notice.
 */
#include "ui/devicetree/zorvadevicetreeitem.h"

#include "ui/devicetree/zorvadevicetreemodel.h"

static_assert(kDeviceTreeType == 257 && kDeviceTreeType4Total == 286,
              "the item's array covers the tree's roles");

QVariant ZorvaDeviceTreeItem::data(int role) const {
    if (role < kFirstRole || role > kLastRole) {
        return QStandardItem::data(role);
    }
    return m_roles[static_cast<size_t>(role - kFirstRole)];
}

void ZorvaDeviceTreeItem::setData(const QVariant& value, int role) {
    if (role < kFirstRole || role > kLastRole) {
        QStandardItem::setData(value, role);
        return;
    }
    QVariant& slot = m_roles[static_cast<size_t>(role - kFirstRole)];
    // As QStandardItem: an equal value of the same type is no change.
    if (slot.isValid() == value.isValid() &&
        (!value.isValid() || (slot.userType() == value.userType() && slot == value))) {
        return;
    }
    slot = value;
    emitDataChanged();
}

QStandardItem* ZorvaDeviceTreeItem::clone() const {
    // QStandardItem's copy takes neither children nor model, so the clone is a single detached
    // row.
    return new ZorvaDeviceTreeItem(*this);
}
