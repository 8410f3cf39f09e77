#pragma once

#include <QModelIndex>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

#include "util/container/kxarraylist.h"

class ZorvaProject;

// The item data of a project tree's rows. The device tree has a table of its own with other
// meanings under the same numbers: the two never share constants.
enum ZorvaProjectTreeRole : int {
    kProjectTreeOrder = 257,        // int: position among its siblings, 1-based
    kProjectTreeLevel = 258,        // int: 1 for a root project
    kProjectTreeLoaded = 259,       // int: its children are in the cache
    kProjectTreeHasChildren = 260,  // int or bool: it has children (search: search children)
    kProjectTreeId = 261,           // string
    kProjectTreeName = 262,         // string
    kProjectTreeSelected = 263,     // bool: the selected project (check mark)
    kProjectTreeOnPath = 264,       // bool: on the path down to the selected project (blue)
    kProjectTreeKeyword = 265,      // string: the search keyword (search model only)
    kProjectTreeLoading = 266,      // bool: its children are being loaded (spinner)
    kProjectTreeLastRole = 267,     // the last role a search item copies; never set
};

// The project items of a project tree panel, one column, filled from the core's project cache.
// The caller holds the cache's lock while an operation reads project records; the model takes
// none itself. New items are marked from the current path (the ids from the root down to the
// selected project). GUI thread only.
class ZorvaProjectTreeModel : public QStandardItemModel {
    Q_OBJECT

public:
    explicit ZorvaProjectTreeModel(QObject* parent = nullptr);
    ~ZorvaProjectTreeModel() override;

    // Adds the root projects of the list that the model does not hold yet: at row
    // ProjectOrder - 1 when that is below the number of top rows, else at the end.
    void setProjects(KXArrayList<ZorvaProject>* projects);
    // Adds the missing children of a loaded project under its item, descending into the children
    // it added, then emits signalExpandItem for the project.
    void updateProjectNode(ZorvaProject* project);
    // The item's roles from the record; the marks are only ever set here, never cleared.
    void setProjectItemData(QStandardItem* item, ZorvaProject* project);
    // Moves the check mark to the project and the blue path to it and its ancestors, then takes
    // the marked path as the current path.
    void markSelectedProject(const QString& projectId);
    // The ids of the items on the path, root first, joined by ",".
    QString projectPath() const;
    // The first item, at any depth, with that id; invalid when none has it.
    QModelIndex findProjectIndex(const QString& projectId) const;
    // Rebuilds the search model: the tree's items whose name holds the keyword (in any case)
    // with their ancestors, in the tree's shape.
    static void fillSearchModel(ZorvaProjectTreeModel* searchModel,
                                ZorvaProjectTreeModel* treeModel, const QString& keyword);
    void setCurrentPath(const QStringList& path);
    const QStringList& currentPath() const { return m_currentPath; }

signals:
    void signalExpandItem(QModelIndex index);

private:
    void addChildren(QStandardItem* parentItem, ZorvaProject* project);
    QModelIndexList itemsWith(int role) const;

    QStringList m_currentPath;
};
