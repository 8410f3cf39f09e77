#pragma once

#include <QStandardItem>
#include <QVariant>
#include <array>

// A row of the device tree. The tree's own roles (kDeviceTreeType ... kDeviceTreeType4Total)
// sit in a fixed array indexed by role: a row carries about a dozen of them and the tree has
// tens of thousands of rows, and QStandardItem keeps its roles in a list that every read and
// write searches (and every write allocates for). Other roles are QStandardItem's as before.
// A change of a role of the tree emits the item's change as QStandardItem does, for all roles.
class ZorvaDeviceTreeItem : public QStandardItem {
public:
    ZorvaDeviceTreeItem() = default;

    QVariant data(int role = Qt::UserRole + 1) const override;
    void setData(const QVariant& value, int role = Qt::UserRole + 1) override;
    QStandardItem* clone() const override;

protected:
    ZorvaDeviceTreeItem(const ZorvaDeviceTreeItem& other) = default;

private:
    static constexpr int kFirstRole = 257;
    static constexpr int kLastRole = 286;
    std::array<QVariant, kLastRole - kFirstRole + 1> m_roles;
};
