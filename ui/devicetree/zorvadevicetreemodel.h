#pragma once

#include <QList>
#include <QModelIndex>
#include <QStandardItemModel>
#include <QString>
#include <vector>

#include "util/container/kxarraylist.h"

class KXTreeNode;
class QStandardItem;
class ZorvaProject;
class ZorvaRegion;
struct ZorvaRegionDevice;

// The item data of the device tree's rows. The project tree has a table of its own with other
// meanings on the same numbers; the two never share these constants.
enum ZorvaDeviceTreeRole : int {
    kDeviceTreeType = 257,             // 1 project, 2 region, 3 device
    kDeviceTreeProjectOrder = 258,     // first sort key
    kDeviceTreeRegionOrder = 259,      // second sort key (0 for devices)
    kDeviceTreeDepth = 260,            // display depth, 1 for the top rows
    kDeviceTreeProjectLevel = 261,     //
    kDeviceTreeSysType = 262,          // the region's system type
    kDeviceTreeLoaded = 263,           //
    kDeviceTreeHasChildren = 264,      // bool on projects, int on regions
    kDeviceTreeRegionId = 265,         // "-1" on projects
    kDeviceTreeProjectId = 266,        // "-1" on regions
    kDeviceTreeName = 267,             //
    kDeviceTreeDeviceRowCount = 268,   // device rows directly under a region
    kDeviceTreeDeviceId = 270,         //
    kDeviceTreeCheckState = 271,       // 1 unchecked, 2 partly, 3 checked
    kDeviceTreeOpened = 272,           // shown in a preview window
    kDeviceTreeCurrentStorage = 273,   //
    kDeviceTreeStorageIds = 274,       // string list
    kDeviceTreeStorageNames = 275,     // string list
    kDeviceTreeLoading = 276,          // written by the panel
    kDeviceTreeDeviceStatus = 277,     // 1 online
    kDeviceTreeOnline = 278,           //
    kDeviceTreeTotal = 279,            //
    kDeviceTreeTourMark = 280,         // the tour-group editor's
    kDeviceTreeCloudStorage = 281,     //
    kDeviceTreeHasStorageType4 = 282,  //
    kDeviceTreeCloudOnline = 283,      // 283-286 written by the panel
    kDeviceTreeCloudTotal = 284,
    kDeviceTreeType4Online = 285,
    kDeviceTreeType4Total = 286,
};

// The rows of a device tree, brought in line with the core's project/region/device tree one
// loaded node at a time and filtered by the tree mode (0 device-storage playback, 1 preview,
// 2 region picker, 3 cloud-storage playback). It loads nothing and takes no lock: the caller
// holds the device list context's tree lock around setTopNodes and updateNode and passes nodes
// of that tree. GUI thread only.
class ZorvaDeviceTreeModel : public QStandardItemModel {
    Q_OBJECT

public:
    explicit ZorvaDeviceTreeModel(QObject* parent = nullptr);

    void setTreeMode(int mode) { m_treeMode = mode; }
    int treeMode() const { return m_treeMode; }

    void setTopNodes(KXArrayList<ZorvaProject>* projects, bool recurse);
    // Rows under the node's item; signalExpandItem when it has child nodes or devices.
    void updateNode(KXTreeNode* node, bool recurse);
    void updateDeviceCounts();

    QModelIndex findDeviceIndex(const QString& id) const;
    QModelIndex findProjectIndex(const QString& id) const;
    QModelIndex findRegionIndex(const QString& id) const;
    QList<QStandardItem*> getDeviceItems(const QModelIndex& index, bool nested) const;
    void setItemCheckState(const QModelIndex& index, int state);

    // Appends the new item as the parent's last row (the tour-group editor adds its own marks).
    virtual void appendChildItem(QStandardItem* parent, QStandardItem* item);
    // Appends new device rows (without rows of their own) as the parent's last rows, in order.
    virtual void appendChildItems(QStandardItem* parent, const QList<QStandardItem*>& items);

    void setNodeItemData(QStandardItem* item, KXTreeNode* node);
    void setDeviceItemData(QStandardItem* item, const ZorvaRegionDevice* device);
    bool isItemOfNode(QStandardItem* item, KXTreeNode* node) const;
    bool countDevices(const QModelIndex& index, int& online, int& total);
    int topLevel() const;
    void resetCurrentStorage(QStandardItem* item);
    void setChildrenCheckState(QStandardItem* item, int state);
    void updateParentCheckState(QStandardItem* item);

signals:
    void signalExpandItem(QModelIndex index);

private:
    bool passesFilter(int permission) const;
    // setDeviceItemData with the entry's id already made a text.
    void fillDeviceItem(QStandardItem* item, const ZorvaRegionDevice* device, const QString& id);
    // The fill with the item's future parent known: ids are unique in the core's tree, so the
    // owning project of a region is first looked for among that parent's ancestors.
    void fillNodeItem(QStandardItem* item, KXTreeNode* node, QStandardItem* parentHint);
    QStandardItem* findProjectItem(const QString& id, QStandardItem* parentHint) const;
    // The sync of a node whose item is known.
    void syncNode(KXTreeNode* node, QStandardItem* item, bool recurse);
    // Stable sort of the rows on 258, then 259, an item without the key before one with it.
    void sortChildren(QStandardItem* parent);
    // The same at every level below, except below the rows listed, whose subtrees are sorted.
    void sortChildrenDeep(QStandardItem* parent, const std::vector<QStandardItem*>& sortedBelow);
    void setCheckOfAll(int state, bool devicesOnly);

    int m_treeMode = 1;
};
