// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvaproject.h"

#include "ui/devicetree/zorvaprojecttreemodel.h"

#include <QHash>
#include <QStandardItem>
#include <QVector>
#include <algorithm>
#include <functional>
#include <cstring>

namespace {

QString textOf(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, size)));
}

QString idOf(const ZorvaProject* project) {
    return textOf(project->ProjectID, sizeof(project->ProjectID));
}

ZorvaProject* childAt(ZorvaProject* project, int32_t index) {
    return dynamic_cast<ZorvaProject*>(project->GetChildList()->GetAt(index));
}

// Row `order - 1` when that lies inside the rows already there, else the end.
int placeFor(int order, int rowCount) {
    return order - 1 >= 0 && order < rowCount ? order - 1 : rowCount;
}

}  // namespace

ZorvaProjectTreeModel::ZorvaProjectTreeModel(QObject* parent) : QStandardItemModel(parent) {}

ZorvaProjectTreeModel::~ZorvaProjectTreeModel() = default;

void ZorvaProjectTreeModel::setCurrentPath(const QStringList& path) {
    m_currentPath = path;
}

void ZorvaProjectTreeModel::setProjectItemData(QStandardItem* item, ZorvaProject* project) {
    if (item == nullptr || project == nullptr) {
        return;
    }
    const QString id = idOf(project);
    if (!m_currentPath.isEmpty() && m_currentPath.last() == id) {
        item->setData(true, kProjectTreeSelected);
    }
    if (m_currentPath.contains(id, Qt::CaseSensitive)) {
        item->setData(true, kProjectTreeOnPath);
    }
    item->setData(project->ProjectOrder, kProjectTreeOrder);
    item->setData(project->ProjectLv, kProjectTreeLevel);
    item->setData(project->HasLoaded, kProjectTreeLoaded);
    item->setData(project->HasChildren, kProjectTreeHasChildren);
    item->setData(id, kProjectTreeId);
    item->setData(textOf(project->ProjectName, sizeof(project->ProjectName)), kProjectTreeName);
}

void ZorvaProjectTreeModel::setProjects(KXArrayList<ZorvaProject>* projects) {
    if (projects == nullptr) {
        return;
    }
    for (int32_t i = 0; i < projects->count; ++i) {
        ZorvaProject* project = projects->GetAt(i);
        if (project == nullptr || findProjectIndex(idOf(project)).isValid()) {
            continue;
        }
        auto* item = new QStandardItem();
        setProjectItemData(item, project);
        insertRow(placeFor(project->ProjectOrder, rowCount()), item);
    }
}

void ZorvaProjectTreeModel::updateProjectNode(ZorvaProject* project) {
    if (project == nullptr || project->HasLoaded == 0 || project->HasChildren == 0 ||
        project->GetChildCount() == 0) {
        return;
    }
    const QModelIndex index = findProjectIndex(idOf(project));
    QStandardItem* item = itemFromIndex(index);
    if (item == nullptr) {
        return;
    }
    setProjectItemData(item, project);
    addChildren(item, project);
    emit signalExpandItem(index);
}

void ZorvaProjectTreeModel::addChildren(QStandardItem* parentItem, ZorvaProject* project) {
    for (int32_t i = 0; i < project->GetChildCount(); ++i) {
        ZorvaProject* child = childAt(project, i);
        if (child == nullptr || findProjectIndex(idOf(child)).isValid()) {
            continue;
        }
        auto* item = new QStandardItem();
        setProjectItemData(item, child);
        parentItem->insertRow(placeFor(child->ProjectOrder, parentItem->rowCount()), item);
        // Only a child added now is descended into: the others are as they were.
        updateProjectNode(child);
    }
}

QModelIndex ZorvaProjectTreeModel::findProjectIndex(const QString& projectId) const {
    if (rowCount() == 0) {
        return QModelIndex();
    }
    const QModelIndexList found =
        match(index(0, 0), kProjectTreeId, projectId, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

QModelIndexList ZorvaProjectTreeModel::itemsWith(int role) const {
    if (rowCount() == 0) {
        return {};
    }
    // Every hit: a tree deeper than a few levels has as many marks as levels.
    return match(index(0, 0), role, true, -1, Qt::MatchExactly | Qt::MatchRecursive);
}

void ZorvaProjectTreeModel::markSelectedProject(const QString& projectId) {
    const QModelIndex target = findProjectIndex(projectId);
    QStandardItem* item = itemFromIndex(target);
    if (item == nullptr) {
        return;
    }
    const int level = item->data(kProjectTreeLevel).toInt();
    if (level <= 0) {
        return;
    }
    for (const QModelIndex& marked : itemsWith(kProjectTreeOnPath)) {
        setData(marked, false, kProjectTreeOnPath);
    }
    for (const QModelIndex& marked : itemsWith(kProjectTreeSelected)) {
        setData(marked, false, kProjectTreeSelected);
    }
    item->setData(true, kProjectTreeSelected);
    QStandardItem* onPath = item;
    for (int n = 0; n < level && onPath != nullptr; ++n) {
        onPath->setData(true, kProjectTreeOnPath);
        onPath = onPath->parent();
    }
    const QString path = projectPath();
    m_currentPath = path.isEmpty() ? QStringList() : path.split(QLatin1Char(','));
}

QString ZorvaProjectTreeModel::projectPath() const {
    QModelIndexList marked = itemsWith(kProjectTreeOnPath);
    std::stable_sort(marked.begin(), marked.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.data(kProjectTreeLevel).toInt() < b.data(kProjectTreeLevel).toInt();
    });
    QStringList ids;
    for (const QModelIndex& index : marked) {
        ids << index.data(kProjectTreeId).toString();
    }
    return ids.join(QLatin1Char(','));
}

void ZorvaProjectTreeModel::fillSearchModel(ZorvaProjectTreeModel* searchModel,
                                            ZorvaProjectTreeModel* treeModel,
                                            const QString& keyword) {
    if (searchModel == nullptr || treeModel == nullptr) {
        return;
    }
    searchModel->clear();
    if (keyword.isEmpty() || treeModel->rowCount() == 0) {
        return;
    }
    // Every item whose name holds the keyword in any case, in the tree's order (each item
    // before its children), read from the items themselves.
    QVector<QStandardItem*> hits;
    std::function<void(QStandardItem*)> collect = [&](QStandardItem* parent) {
        for (int row = 0; row < parent->rowCount(); ++row) {
            QStandardItem* item = parent->child(row);
            if (item == nullptr) {
                continue;
            }
            if (item->data(kProjectTreeName).toString().contains(keyword, Qt::CaseInsensitive)) {
                hits.push_back(item);
            }
            collect(item);
        }
    };
    collect(treeModel->invisibleRootItem());
    // The search items by id: ids are unique in the core's tree, so this answers what a
    // recursive look-up in the search model would, without a walk of it per chain element.
    QHash<QString, QStandardItem*> added;
    // The same copies by their tree item, for the look-up of a parent's copy.
    QHash<const QStandardItem*, QStandardItem*> copies;
    // The tree items already walked, with the level of the top of their chain: a later hit
    // below one of them stops its walk up there, as everything above was done then.
    QHash<const QStandardItem*, int> walked;
    // The result is built apart from the model and handed over in one insertion: a model that
    // announces every added row costs more than the building itself.
    QList<QStandardItem*> topRows;
    for (QStandardItem* hit : hits) {
        QVector<QStandardItem*> chain;
        int top = 0;
        bool topKnown = false;
        for (QStandardItem* item = hit; item != nullptr;) {
            const auto done = walked.constFind(item);
            if (done != walked.constEnd()) {
                top = done.value();
                topKnown = true;
                break;
            }
            chain.push_back(item);
            QStandardItem* parent = item->parent();
            if (parent == nullptr || parent->data(kProjectTreeId).toString().isEmpty()) {
                break;
            }
            item = parent;
        }
        if (chain.isEmpty()) {
            continue;
        }
        if (!topKnown) {
            top = chain.last()->data(kProjectTreeLevel).toInt();
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            QStandardItem* source = *it;
            walked.insert(source, top);
            const QString id = source->data(kProjectTreeId).toString();
            if (added.contains(id)) {
                continue;
            }
            // A tree item carries only the project roles (257-267): its clone is their copy.
            QStandardItem* copy = source->clone();
            copy->setData(false, kProjectTreeHasChildren);
            copy->setData(keyword, kProjectTreeKeyword);
            if (source->data(kProjectTreeLevel).toInt() == top) {
                topRows.append(copy);
                added.insert(id, copy);
                copies.insert(source, copy);
                continue;
            }
            QStandardItem* sourceParent = source->parent();
            QStandardItem* parent = nullptr;
            if (sourceParent != nullptr) {
                parent = copies.value(sourceParent, nullptr);
                if (parent == nullptr) {
                    parent = added.value(sourceParent->data(kProjectTreeId).toString(), nullptr);
                }
            }
            if (parent == nullptr) {
                delete copy;
                continue;
            }
            parent->appendRow(copy);
            parent->setData(true, kProjectTreeHasChildren);
            added.insert(id, copy);
            copies.insert(source, copy);
        }
    }
    if (!topRows.isEmpty()) {
        // A list of rows leaves the column count as it is, and the clear left none.
        searchModel->setColumnCount(1);
        searchModel->invisibleRootItem()->appendRows(topRows);
    }
}
