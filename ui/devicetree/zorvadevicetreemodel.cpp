/*
 * Mirrors the core's tree of projects, regions and devices as rows of a Qt item model. setTopNodes
 * starts from the list of top projects, updateNode from one node whose row is looked up by id;
 * both reach syncNode for loaded nodes, which matches rows to nodes by id, so that a row whose
 * node still exists stays the same item. m_treeMode steers both halves of the class: which
 * permissions get a row and how a check spreads. Counting and checking work on the rows alone and
 * do not go back to the core's nodes.
 */
#include "ui/devicetree/zorvadevicetreemodel.h"

#include <QSet>
#include <QStandardItem>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaregion.h"
#include "records/zorvaregiondevice.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicetreeitem.h"

namespace {

constexpr int kTypeProject = 1;
constexpr int kTypeRegion = 2;
constexpr int kTypeDevice = 3;
constexpr int kUnchecked = 1;
constexpr int kPartlyChecked = 2;
constexpr int kChecked = 3;
// The preview wall's window count: an index below it is a window showing the device.
constexpr int kPreviewWindows = 64;
// The cloud storage of the private server: never a storage the user picks.
constexpr int kStorageTypeServerCloud = 4;
// Fills the id role that does not apply to a row: regions hold it as their project id, projects as
// their region id.
const QString kNoId = QStringLiteral("-1");

// The core's texts are UTF-8 and fill their arrays at most up to the terminator.
template <size_t N>
QString text(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// A row whose type was never set, the invisible root included, gives 0, which is none of the three
// kinds.
int typeOf(const QStandardItem* item) {
    return item->data(kDeviceTreeType).toInt();
}

// A row's sort keys, read once: the region order (259), then the project order (258); an
// absent key sorts before any value, values compare as numbers.
struct SortKey {
    bool hasRegionOrder;
    int regionOrder;
    bool hasProjectOrder;
    int projectOrder;
};

SortKey sortKeyOf(const QStandardItem* item) {
    const QVariant region = item->data(kDeviceTreeRegionOrder);
    const QVariant project = item->data(kDeviceTreeProjectOrder);
    // The flags are kept because a missing key also reads as 0 and would otherwise equal the real
    // 0 that device rows carry.
    return {region.isValid(), region.isValid() ? region.toInt() : 0, project.isValid(),
            project.isValid() ? project.toInt() : 0};
}

// Sorting on 258 and then, stably, on 259 orders by 259 first and keeps the 258 order among
// equal 259 keys: one stable sort on the pair does the same.
bool sortsBefore(const SortKey& left, const SortKey& right) {
    // Example: a project row has no 259 key and comes first, a device row with 0 follows, then a
    // region row with 3. Two project rows both lack the key, compare equal here and are decided by
    // their 258 values.
    if (left.hasRegionOrder != right.hasRegionOrder) {
        return right.hasRegionOrder;
    }
    if (left.regionOrder != right.regionOrder) {
        return left.regionOrder < right.regionOrder;
    }
    if (left.hasProjectOrder != right.hasProjectOrder) {
        return right.hasProjectOrder;
    }
    return left.projectOrder < right.projectOrder;
}

// The first item at or below the children of `parent`, in the order of a recursive match, whose
// role equals the id. `onlyProjects` descends into project rows only: projects hang only under
// projects.
QStandardItem* findItem(const QStandardItem* parent, int role, const QString& id,
                        bool onlyProjects) {
    const int rows = parent->rowCount();
    for (int row = 0; row < rows; ++row) {
        QStandardItem* child = parent->child(row);
        if (child == nullptr) {
            continue;
        }
        if (onlyProjects && typeOf(child) != kTypeProject) {
            continue;
        }
        const QVariant value = child->data(role);
        // An invalid value turns into an empty string, so without the validity check an empty id
        // would match the first row that lacks the role.
        if (value.isValid() && value.toString() == id) {
            return child;
        }
        if (child->hasChildren()) {
            if (QStandardItem* found = findItem(child, role, id, onlyProjects)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Appends in row order. Without nested only the direct children are looked at; with it, each row
// that is not a device is walked into at its place among its siblings.
void collectDevices(const QStandardItem* item, bool nested, QList<QStandardItem*>* out) {
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child == nullptr) {
            continue;
        }
        if (typeOf(child) == kTypeDevice) {
            out->append(child);
        } else if (nested) {
            collectDevices(child, nested, out);
        }
    }
}

// Compares UTF-8 bytes. strnlen stops at the terminator or at size, so an id that fills its whole
// array is not read past the end.
bool sameId(const QVariant& rowId, const char* nodeId, size_t size) {
    return rowId.toString().toUtf8() == QByteArray(nodeId, static_cast<int>(strnlen(nodeId, size)));
}

}  // namespace

ZorvaDeviceTreeModel::ZorvaDeviceTreeModel(QObject* parent) : QStandardItemModel(parent) {}

// Mode 0 needs the bit of value 2, mode 1 the bit of value 1, and other modes let everything pass.
// Example: permission 1 fails in mode 0 and passes in mode 1; permission 3 passes in both.
bool ZorvaDeviceTreeModel::passesFilter(int permission) const {
    return !((m_treeMode == 0 && (permission & 2) == 0) ||
             (m_treeMode == 1 && (permission & 1) == 0));
}

// The base that fillNodeItem subtracts when it computes depths; 1 while the model has no rows.
int ZorvaDeviceTreeModel::topLevel() const {
    QStandardItem* first = item(0);
    return first != nullptr ? first->data(kDeviceTreeProjectLevel).toInt() : 1;
}

// The parent owns the item from here on. When either pointer is null nothing happens and the item
// stays with the caller.
void ZorvaDeviceTreeModel::appendChildItem(QStandardItem* parent, QStandardItem* item) {
    if (parent != nullptr && item != nullptr) {
        parent->appendRow(item);
    }
}

// syncNode passes device rows here, which have no children of their own at that point;
// sortChildren tells why the list form does not suit rows with subtrees.
void ZorvaDeviceTreeModel::appendChildItems(QStandardItem* parent,
                                            const QList<QStandardItem*>& items) {
    if (parent != nullptr) {
        parent->appendRows(items);
    }
}

// The walk up starts at the hint itself and usually ends after a few steps, as a region sits below
// its project; the search through the tree is the fallback for a null hint or one without that
// project above it.
QStandardItem* ZorvaDeviceTreeModel::findProjectItem(const QString& id,
                                                     QStandardItem* parentHint) const {
    for (QStandardItem* up = parentHint; up != nullptr; up = up->parent()) {
        if (typeOf(up) == kTypeProject && up->data(kDeviceTreeProjectId).toString() == id) {
            return up;
        }
    }
    // Regions carry "-1" as their project id: only then can a region be the first hit.
    return findItem(invisibleRootItem(), kDeviceTreeProjectId, id, id != kNoId);
}

// Takes the hint from the item's own parent, which suits rows already in the tree. A new row has
// no parent yet, so the syncs call fillNodeItem with the parent it is about to join.
void ZorvaDeviceTreeModel::setNodeItemData(QStandardItem* item, KXTreeNode* node) {
    fillNodeItem(item, node, item != nullptr ? item->parent() : nullptr);
}

// Writes the values of a region or a project; a node of another kind leaves the row untouched. It
// runs for new rows and for kept ones alike, so each sync also sets the check state back to
// unchecked and the opened mark to false.
void ZorvaDeviceTreeModel::fillNodeItem(QStandardItem* item, KXTreeNode* node,
                                        QStandardItem* parentHint) {
    if (item == nullptr || node == nullptr) {
        return;
    }
    const int top = topLevel();
    if (auto* region = dynamic_cast<ZorvaRegion*>(node)) {
        QStandardItem* owner = findProjectItem(text(region->ProjectID), parentHint);
        const int owningLevel =
            owner != nullptr ? owner->data(kDeviceTreeProjectLevel).toInt() : top;
        item->setData(kTypeRegion, kDeviceTreeType);
        item->setData(region->RegionOrder, kDeviceTreeRegionOrder);
        // A region's level counts from its project. Example: top level 1, project at level 2,
        // region level 1 gives 2 + 1 - 1 + 1 = 3, one below the project's own depth of 2 - 1 + 1 =
        // 2. Without an owning project row the top level stands in.
        item->setData(owningLevel + region->RegionLv - top + 1, kDeviceTreeDepth);
        item->setData(region->SysType, kDeviceTreeSysType);
        item->setData(region->HasLoaded, kDeviceTreeLoaded);
        item->setData(region->HasChildren, kDeviceTreeHasChildren);
        item->setData(text(region->RegionID), kDeviceTreeRegionId);
        item->setData(text(region->RegionName), kDeviceTreeName);
        item->setData(region->OnlineMonitorNum, kDeviceTreeOnline);
        item->setData(region->TotalMonitorNum, kDeviceTreeTotal);
        item->setData(kUnchecked, kDeviceTreeCheckState);
        item->setData(false, kDeviceTreeOpened);
        item->setData(kNoId, kDeviceTreeProjectId);
    } else if (auto* project = dynamic_cast<ZorvaProject*>(node)) {
        item->setData(kTypeProject, kDeviceTreeType);
        item->setData(project->ProjectOrder, kDeviceTreeProjectOrder);
        item->setData(project->ProjectLv - top + 1, kDeviceTreeDepth);
        item->setData(project->ProjectLv, kDeviceTreeProjectLevel);
        item->setData(project->HasLoaded, kDeviceTreeLoaded);
        // Children already present in the core's tree count even when the node's flag is 0.
        item->setData(project->HasChildren != 0 || project->GetChildCount() > 0,
                      kDeviceTreeHasChildren);
        item->setData(text(project->ProjectID), kDeviceTreeProjectId);
        item->setData(text(project->ProjectName), kDeviceTreeName);
        item->setData(kUnchecked, kDeviceTreeCheckState);
        // The core gives the offline number, so 10 devices with 3 offline show 7 online.
        // countDevices later replaces both numbers with sums over the rows, until the next fill.
        item->setData(project->DevNum - project->OfflineNum, kDeviceTreeOnline);
        item->setData(project->DevNum, kDeviceTreeTotal);
        item->setData(false, kDeviceTreeOpened);
        item->setData(kNoId, kDeviceTreeRegionId);
    }
}

// Converts the id itself. syncNode already has the converted id from its check for duplicates when
// it adds a row, and calls fillDeviceItem directly.
void ZorvaDeviceTreeModel::setDeviceItemData(QStandardItem* item, const ZorvaRegionDevice* device) {
    if (device != nullptr) {
        fillDeviceItem(item, device, text(device->pcDeviceID));
    }
}

void ZorvaDeviceTreeModel::fillDeviceItem(QStandardItem* item, const ZorvaRegionDevice* device,
                                          const QString& id) {
    if (item == nullptr || device == nullptr) {
        return;
    }
    // One pass over the storages gives both the type-4 mark and the storages a user picks.
    bool hasType4 = false;
    // Filled in pairs: the same position in both lists belongs to the same storage.
    QStringList ids;
    QStringList names;
    const KXArrayList<ZorvaStorage_s>& storages = device->storageList;
    for (int32_t i = 0; i < storages.count; ++i) {
        const ZorvaStorage_s* storage = storages.GetAt(i);
        if (storage == nullptr) {
            continue;
        }
        if (storage->iStorageType == kStorageTypeServerCloud) {
            hasType4 = true;
            continue;
        }
        ids.append(text(storage->pcStorageId));
        names.append(text(storage->pcStorageName));
    }
    item->setData(kTypeDevice, kDeviceTreeType);
    // A fixed 0 gives all devices of a region the same key, and since they carry no project order
    // either, the stable sort leaves them in the order in which they were added.
    item->setData(0, kDeviceTreeRegionOrder);
    item->setData(id, kDeviceTreeDeviceId);
    item->setData(text(device->pcDeviceName), kDeviceTreeName);
    item->setData(device->iDeviceStatus, kDeviceTreeDeviceStatus);
    item->setData(kUnchecked, kDeviceTreeCheckState);
    item->setData(hasType4, kDeviceTreeHasStorageType4);
    item->setData(1, kDeviceTreeCloudStorage);
    ZorvaWindowControllerBase* wall =
        ZorvaAppGetPreviewWindowController(ZorvaAppGlobals::instance()->appContext());
    // Without a wall the value is 64, which is outside the window range, so the device counts as
    // not opened; a negative answer does the same.
    const int window =
        wall != nullptr ? wall->FindWindowByDeviceID(device->pcDeviceID) : kPreviewWindows;
    item->setData(window >= 0 && window < kPreviewWindows, kDeviceTreeOpened);
    if (!ids.isEmpty()) {
        // The first storage becomes the current one on each fill, so a sync replaces a choice made
        // on the row before.
        item->setData(ids.first(), kDeviceTreeCurrentStorage);
        item->setData(ids, kDeviceTreeStorageIds);
        item->setData(names, kDeviceTreeStorageNames);
    }
}

// The filter is part of the match for regions: when a region's permission no longer passes,
// syncNode finds no node for its row and removes it. Projects are matched on their id alone.
bool ZorvaDeviceTreeModel::isItemOfNode(QStandardItem* item, KXTreeNode* node) const {
    if (item == nullptr || node == nullptr) {
        return false;
    }
    if (auto* region = dynamic_cast<ZorvaRegion*>(node)) {
        return item->data(kDeviceTreeRegionId).toString() == text(region->RegionID) &&
               passesFilter(region->Permission);
    }
    if (auto* project = dynamic_cast<ZorvaProject*>(node)) {
        return item->data(kDeviceTreeProjectId).toString() == text(project->ProjectID);
    }
    return false;
}

// The three index lookups give the first match, a row before its descendants and those before its
// next sibling, or an invalid index when there is none.
QModelIndex ZorvaDeviceTreeModel::findDeviceIndex(const QString& id) const {
    QStandardItem* found = findItem(invisibleRootItem(), kDeviceTreeDeviceId, id, false);
    return found != nullptr ? found->index() : QModelIndex();
}

QModelIndex ZorvaDeviceTreeModel::findProjectIndex(const QString& id) const {
    QStandardItem* found = findItem(invisibleRootItem(), kDeviceTreeProjectId, id, id != kNoId);
    return found != nullptr ? found->index() : QModelIndex();
}

QModelIndex ZorvaDeviceTreeModel::findRegionIndex(const QString& id) const {
    QStandardItem* found = findItem(invisibleRootItem(), kDeviceTreeRegionId, id, false);
    return found != nullptr ? found->index() : QModelIndex();
}

// Needs a row for the node already; a node without one, a null node and other kinds are ignored.
// Nodes not loaded yet are left alone because syncNode takes each child missing from the node as
// gone and removes its row.
void ZorvaDeviceTreeModel::updateNode(KXTreeNode* node, bool recurse) {
    QModelIndex index;
    if (auto* region = dynamic_cast<ZorvaRegion*>(node)) {
        if (region->HasLoaded == 0) {
            return;
        }
        index = findRegionIndex(text(region->RegionID));
    } else if (auto* project = dynamic_cast<ZorvaProject*>(node)) {
        if (project->HasLoaded == 0) {
            return;
        }
        index = findProjectIndex(text(project->ProjectID));
    } else {
        return;
    }
    QStandardItem* item = itemFromIndex(index);
    if (item != nullptr) {
        syncNode(node, item, recurse);
    }
}

// Brings the rows below item in line with node: refill or remove the standing rows, collect their
// ids, add what is missing, sort. node must not be null. recurse reaches only the rows added here;
// a kept row gets its own values again but its children are not synced. No lock is taken here, the
// screens hold ZorvaDeviceTreeLock around the sync.
void ZorvaDeviceTreeModel::syncNode(KXTreeNode* node, QStandardItem* item, bool recurse) {
    auto* region = dynamic_cast<ZorvaRegion*>(node);
    KXArrayList<KXTreeNode>* children = node->GetChildList();
    int nodes = children->count;
    if (region != nullptr) {
        nodes += region->GetDeviceCount();
    }

    fillNodeItem(item, node, item->parent());
    // With nothing below the node all rows go in one removal, and neither the sort nor
    // signalExpandItem follows.
    if (nodes <= 0) {
        item->removeRows(0, item->rowCount());
        return;
    }

    // Existing rows: refilled from their node or entry, or removed; the next row then moves
    // into the same place.
    int row = 0;
    while (row < item->rowCount()) {
        QStandardItem* child = item->child(row);
        bool kept = false;
        if (child != nullptr && region != nullptr && typeOf(child) == kTypeDevice) {
            const QVariant rowId = child->data(kDeviceTreeDeviceId);
            KXArrayList<ZorvaRegionDevice>* devices = region->GetDeviceList();
            for (int32_t i = 0; i < devices->count && !kept; ++i) {
                const ZorvaRegionDevice* device = devices->GetAt(i);
                // An entry that fails the filter is no match, so a device whose permission was
                // withdrawn loses its row below.
                if (device != nullptr && passesFilter(device->iPermission) &&
                    sameId(rowId, device->pcDeviceID, sizeof(device->pcDeviceID))) {
                    setDeviceItemData(child, device);
                    kept = true;
                }
            }
        } else if (child != nullptr) {
            for (int32_t i = 0; i < children->count && !kept; ++i) {
                KXTreeNode* childNode = children->GetAt(i);
                if (isItemOfNode(child, childNode)) {
                    fillNodeItem(child, childNode, item);
                    kept = true;
                }
            }
        }
        if (kept) {
            ++row;
        } else {
            item->removeRow(row);
        }
    }

    // Ids of the rows that stand, to tell the new entries and nodes from the known ones.
    QSet<QString> deviceIds;
    QSet<QString> regionIds;
    QSet<QString> projectIds;
    if (region != nullptr) {
        deviceIds.reserve(region->GetDeviceCount());
    }
    for (int i = 0; i < item->rowCount(); ++i) {
        QStandardItem* child = item->child(i);
        if (typeOf(child) == kTypeDevice) {
            deviceIds.insert(child->data(kDeviceTreeDeviceId).toString());
        } else {
            regionIds.insert(child->data(kDeviceTreeRegionId).toString());
            projectIds.insert(child->data(kDeviceTreeProjectId).toString());
        }
    }

    // Mode 2 gets no device rows, and the count of device rows is not written either.
    if (region != nullptr && m_treeMode != 2) {
        KXArrayList<ZorvaRegionDevice>* devices = region->GetDeviceList();
        // The new rows go in together: one insertion for the views, not one per device.
        QList<QStandardItem*> added;
        for (int32_t i = 0; i < devices->count; ++i) {
            const ZorvaRegionDevice* device = devices->GetAt(i);
            if (device == nullptr || !passesFilter(device->iPermission)) {
                continue;
            }
            const QString id = text(device->pcDeviceID);
            // The set grows only for an id it did not hold, so one insert both tests and records
            // it. An id that has a row, or that comes a second time in the list, adds none.
            const int known = deviceIds.size();
            deviceIds.insert(id);
            if (deviceIds.size() == known) {
                continue;
            }
            auto* row = new ZorvaDeviceTreeItem;
            fillDeviceItem(row, device, id);
            added.append(row);
        }
        if (!added.isEmpty()) {
            appendChildItems(item, added);
        }
        // Counted after the insertion so that kept and new rows are both in it.
        // setChildrenCheckState relies on this number for nodes whose children flag is false.
        int deviceRows = 0;
        for (int i = 0; i < item->rowCount(); ++i) {
            deviceRows += typeOf(item->child(i)) == kTypeDevice ? 1 : 0;
        }
        item->setData(deviceRows, kDeviceTreeDeviceRowCount);
    }

    // Rows synced below have sorted their own subtrees already.
    std::vector<QStandardItem*> synced;
    for (int32_t i = 0; i < children->count; ++i) {
        KXTreeNode* childNode = children->GetAt(i);
        bool known = false;
        bool loaded = false;
        if (auto* childRegion = dynamic_cast<ZorvaRegion*>(childNode)) {
            if (!passesFilter(childRegion->Permission)) {
                continue;
            }
            known = regionIds.contains(text(childRegion->RegionID));
            loaded = childRegion->HasLoaded != 0;
        } else if (auto* childProject = dynamic_cast<ZorvaProject*>(childNode)) {
            known = projectIds.contains(text(childProject->ProjectID));
            loaded = childProject->HasLoaded != 0;
        } else {
            continue;
        }
        if (known) {
            continue;
        }
        auto* added = new ZorvaDeviceTreeItem;
        // Filled before it joins the tree, so the views see one insertion with complete data; item
        // serves as the hint because the row has no parent yet.
        fillNodeItem(added, childNode, item);
        appendChildItem(item, added);
        // Recorded at once, so the same node later in the list is seen as known.
        regionIds.insert(added->data(kDeviceTreeRegionId).toString());
        projectIds.insert(added->data(kDeviceTreeProjectId).toString());
        // A row gets its model when it is appended below an item of that model. Without one its
        // index would be invalid, and the nested sync could not announce it.
        if (recurse && loaded && added->model() == this) {
            syncNode(childNode, added, recurse);
            synced.push_back(added);
        }
    }

    sortChildrenDeep(item, synced);
    // Only the role for a later sort of the model is set; the order of the rows comes from
    // sortChildren.
    setSortRole(kDeviceTreeRegionOrder);
    // Nested syncs finish first, so the signal for an inner row comes before the one for the node
    // above it.
    emit signalExpandItem(item->index());
}

// Top rows that stay only get their own values again; subtrees are synced just for projects added
// here, when recurse is set and they are loaded. A null or empty list empties the model.
void ZorvaDeviceTreeModel::setTopNodes(KXArrayList<ZorvaProject>* projects, bool recurse) {
    if (projects == nullptr || projects->count <= 0) {
        // Deletes every item, so item pointers taken earlier are no longer valid.
        clear();
        return;
    }
    QStandardItem* root = invisibleRootItem();
    int row = 0;
    while (row < root->rowCount()) {
        QStandardItem* child = root->child(row);
        const QString id =
            child != nullptr ? child->data(kDeviceTreeProjectId).toString() : QString();
        bool kept = false;
        for (int32_t i = 0; i < projects->count && !kept; ++i) {
            ZorvaProject* project = projects->GetAt(i);
            if (project != nullptr && child != nullptr && id == text(project->ProjectID)) {
                // No hint is needed, as only regions look for an owning project.
                fillNodeItem(child, project, nullptr);
                kept = true;
            }
        }
        if (kept) {
            ++row;
        } else {
            root->removeRow(row);
        }
    }

    QSet<QString> known;
    for (int i = 0; i < root->rowCount(); ++i) {
        known.insert(root->child(i)->data(kDeviceTreeProjectId).toString());
    }
    // Rows synced below have sorted their own subtrees already.
    std::vector<QStandardItem*> synced;
    for (int32_t i = 0; i < projects->count; ++i) {
        ZorvaProject* project = projects->GetAt(i);
        if (project == nullptr) {
            continue;
        }
        const QString id = text(project->ProjectID);
        if (known.contains(id)) {
            continue;
        }
        auto* added = new ZorvaDeviceTreeItem;
        fillNodeItem(added, project, nullptr);
        // Appended before its sync, because syncNode emits the row's index, and an item outside a
        // model has only an invalid one.
        root->appendRow(added);
        known.insert(id);
        if (recurse && project->HasLoaded != 0) {
            syncNode(project, added, recurse);
            synced.push_back(added);
        }
    }

    sortChildrenDeep(root, synced);
    setSortRole(kDeviceTreeRegionOrder);
}

// Orders the direct children of one parent and keeps the given order among equal keys.
void ZorvaDeviceTreeModel::sortChildren(QStandardItem* parent) {
    const int rows = parent->rowCount();
    if (rows < 2) {
        return;
    }
    // Rows mostly come in order already: that is checked without building anything.
    SortKey previous = sortKeyOf(parent->child(0));
    int row = 1;
    for (; row < rows; ++row) {
        const SortKey key = sortKeyOf(parent->child(row));
        // Only a strictly smaller key breaks the order: region orders 1, 2, 2, 5 pass, while 1, 3,
        // 2 stops at the last row.
        if (sortsBefore(key, previous)) {
            break;
        }
        previous = key;
    }
    // Reached with row == rows only when no break occurred. Leaving here also spares the views:
    // taking rows out invalidates their persistent indexes, and the expansion and selection of
    // those rows go with them.
    if (row == rows) {
        return;
    }
    std::vector<std::pair<SortKey, QStandardItem*>> order;
    order.reserve(static_cast<size_t>(rows));
    for (row = 0; row < rows; ++row) {
        QStandardItem* child = parent->child(row);
        order.emplace_back(sortKeyOf(child), child);
    }
    std::stable_sort(
        order.begin(), order.end(),
        [](const std::pair<SortKey, QStandardItem*>& l,
           const std::pair<SortKey, QStandardItem*>& r) { return sortsBefore(l.first, r.first); });
    // Rows move as whole items (with their subtrees): take them all, put them back sorted, one
    // at a time. The list form of insertRows hands the model to the rows only, not to their
    // descendants, whose indexes would then be invalid.
    for (row = rows - 1; row >= 0; --row) {
        // takeRow releases the item without deleting it, and order holds the pointers until
        // appendRow hands them back. Going from the last row up keeps the numbers of the rows
        // still to be taken.
        parent->takeRow(row);
    }
    for (const auto& entry : order) {
        parent->appendRow(entry.second);
    }
}

// sortedBelow names direct children of parent whose subtrees are in order already. They still take
// part in the sort at this level, which moves the items but keeps their pointers, so the
// comparison after it works.
void ZorvaDeviceTreeModel::sortChildrenDeep(QStandardItem* parent,
                                            const std::vector<QStandardItem*>& sortedBelow) {
    sortChildren(parent);
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        if (child != nullptr &&
            std::find(sortedBelow.begin(), sortedBelow.end(), child) == sortedBelow.end()) {
            // The list concerns this level only, so deeper levels start with an empty one and are
            // sorted in full.
            sortChildrenDeep(child, {});
        }
    }
}

// Sums from the leaves up and writes the result into each node passed. Example: a region with
// devices of status 1 and 0 and a subregion with 3 of 3 online gets 4 of 5. An invalid index, a
// device or a node without rows returns false and leaves both outputs alone; such a node keeps the
// numbers from its fill and adds nothing to its parent's sum.
bool ZorvaDeviceTreeModel::countDevices(const QModelIndex& index, int& online, int& total) {
    QStandardItem* item = itemFromIndex(index);
    if (item == nullptr || item->rowCount() == 0 || typeOf(item) == kTypeDevice) {
        return false;
    }
    int up = 0;
    int all = 0;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child == nullptr) {
            continue;
        }
        const int type = typeOf(child);
        if (type == kTypeProject || type == kTypeRegion) {
            int childOnline = 0;
            int childTotal = 0;
            if (countDevices(child->index(), childOnline, childTotal)) {
                up += childOnline;
                all += childTotal;
            }
        } else if (type == kTypeDevice) {
            ++all;
            up += child->data(kDeviceTreeDeviceStatus).toInt() == 1 ? 1 : 0;
        }
    }
    item->setData(up, kDeviceTreeOnline);
    item->setData(all, kDeviceTreeTotal);
    online = up;
    total = all;
    return true;
}

// countDevices writes the whole subtree on its way, so one call for each top row is enough and the
// returned sums are not needed.
void ZorvaDeviceTreeModel::updateDeviceCounts() {
    QStandardItem* root = invisibleRootItem();
    for (int row = 0; row < root->rowCount(); ++row) {
        QStandardItem* child = root->child(row);
        if (child != nullptr && child->hasChildren() && typeOf(child) != kTypeDevice) {
            int online = 0;
            int total = 0;
            countDevices(child->index(), online, total);
        }
    }
}

// A device index gives that device itself; a project or region gives the devices below it, the
// direct ones only unless nested is set. The items still belong to the model and a later sync may
// delete them.
QList<QStandardItem*> ZorvaDeviceTreeModel::getDeviceItems(const QModelIndex& index,
                                                           bool nested) const {
    QList<QStandardItem*> out;
    QStandardItem* item = itemFromIndex(index);
    if (item == nullptr) {
        return out;
    }
    const int type = typeOf(item);
    if (type == kTypeDevice) {
        out.append(item);
    } else if (type == kTypeProject || type == kTypeRegion) {
        collectDevices(item, nested, &out);
    }
    return out;
}

// Changes only rows that are fully checked; unchecked and partly checked ones keep their state.
// With devicesOnly the other rows are still walked through to reach the devices below them. The
// order of the visit does not matter, so a plain stack replaces recursion.
void ZorvaDeviceTreeModel::setCheckOfAll(int state, bool devicesOnly) {
    std::vector<QStandardItem*> pending{invisibleRootItem()};
    while (!pending.empty()) {
        QStandardItem* parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < parent->rowCount(); ++row) {
            QStandardItem* child = parent->child(row);
            if (child == nullptr) {
                continue;
            }
            if (child->data(kDeviceTreeCheckState).toInt() == kChecked &&
                (!devicesOnly || typeOf(child) == kTypeDevice)) {
                child->setData(state, kDeviceTreeCheckState);
            }
            if (child->hasChildren()) {
                pending.push_back(child);
            }
        }
    }
}

// Mode 3 holds one checked device and mode 2 one checked row. The old check is cleared before the
// new one is set, or the clearing would take the new one too. In mode 2 this happens for an
// uncheck as well, and in both modes also when the index turns out invalid. Modes 0 and 1 allow
// several checks and spread each one down and up the tree.
void ZorvaDeviceTreeModel::setItemCheckState(const QModelIndex& index, int state) {
    if (m_treeMode == 3 && state == kChecked) {
        setCheckOfAll(kUnchecked, true);
    }
    if (m_treeMode == 2) {
        setCheckOfAll(kUnchecked, false);
    }
    QStandardItem* item = itemFromIndex(index);
    if (item == nullptr) {
        return;
    }
    item->setData(state, kDeviceTreeCheckState);
    // Runs after the state is written, because it reads the state to see whether the device was
    // unchecked.
    resetCurrentStorage(item);
    if (m_treeMode == 0 || m_treeMode == 1) {
        setChildrenCheckState(item, state);
        updateParentCheckState(item);
    }
}

void ZorvaDeviceTreeModel::resetCurrentStorage(QStandardItem* item) {
    if (item == nullptr || typeOf(item) != kTypeDevice ||
        item->data(kDeviceTreeCheckState).toInt() != kUnchecked) {
        return;
    }
    const QStringList ids = item->data(kDeviceTreeStorageIds).toStringList();
    // With a single storage there was no other to choose, so there is nothing to put back.
    if (ids.size() > 1) {
        item->setData(ids.first(), kDeviceTreeCurrentStorage);
    }
}

// Writes the state to all rows below item, from the top down. A node is entered when its children
// flag is set or it has device rows, which covers a region that holds devices but no subregions.
void ZorvaDeviceTreeModel::setChildrenCheckState(QStandardItem* item, int state) {
    if (item == nullptr || item->rowCount() == 0) {
        return;
    }
    if (!item->data(kDeviceTreeHasChildren).toBool() &&
        item->data(kDeviceTreeDeviceRowCount).toInt() <= 0) {
        return;
    }
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child == nullptr) {
            continue;
        }
        child->setData(state, kDeviceTreeCheckState);
        resetCurrentStorage(child);
        setChildrenCheckState(child, state);
    }
}

// Climbs from the item to its top row, recomputing each ancestor from its direct children. Upward
// order matters, since each level reads the state just written below it. Example: one checked and
// one unchecked device make their region partly checked; a project whose only child is that region
// then becomes partly checked too.
void ZorvaDeviceTreeModel::updateParentCheckState(QStandardItem* item) {
    for (QStandardItem* up = item != nullptr ? item->parent() : nullptr; up != nullptr;
         up = up->parent()) {
        // Starting at true cannot mark an empty node as checked: up has at least the child the
        // climb came from.
        bool all = true;
        bool any = false;
        for (int row = 0; row < up->rowCount(); ++row) {
            QStandardItem* child = up->child(row);
            // A missing child counts as 0, neither checked nor partly checked, so its parent
            // cannot become fully checked.
            const int state = child != nullptr ? child->data(kDeviceTreeCheckState).toInt() : 0;
            all = all && state == kChecked;
            any = any || state == kChecked || state == kPartlyChecked;
        }
        up->setData(all ? kChecked : (any ? kPartlyChecked : kUnchecked), kDeviceTreeCheckState);
    }
}
