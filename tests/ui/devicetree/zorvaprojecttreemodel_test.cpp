// The project tree's model over fixture caches of the core's own project cache: placing root
// projects and children, the selection marks and the path they give, and the search fill.
#include "devicetree/projecttree_fixture.h"

#include <QSignalSpy>

namespace {

using projecttreetest::childIds;
using projecttreetest::idsWith;
using projecttreetest::ProjectTreeBuilder;

QModelIndex indexOf(const ZorvaProjectTreeModel& model, const QString& id) {
    return model.findProjectIndex(id);
}

QStringList expandedIds(const QSignalSpy& spy) {
    QStringList ids;
    for (const QList<QVariant>& call : spy) {
        ids << call.at(0).value<QModelIndex>().data(kProjectTreeId).toString();
    }
    return ids;
}

TEST(ProjectTreeModelTest, RootsGoAtTheirOrderOrAtTheEndAndStayAsTheyAre) {
    // Order 1 is inserted at row 0 once a row exists; orders past the rows append; a known id is
    // left as it is, even when its record changed.
    ProjectTreeBuilder tree;
    tree.root("x", 1);
    tree.root("y", 2);
    tree.root("z", 1);
    tree.root("w", 9);
    ZorvaProjectTreeModel model;
    tree.cache.Lock();
    model.setProjects(tree.cache.GetProjects());
    tree.cache.Unlock();
    EXPECT_EQ(childIds(model), QStringList({"z", "x", "y", "w"}));

    QStandardItem* x = model.itemFromIndex(indexOf(model, "x"));
    ASSERT_NE(x, nullptr);
    x->setData(QStringLiteral("kept"), Qt::UserRole + 40);
    ZorvaProject* record = tree.cache.FindProject("x", 1);
    std::snprintf(record->ProjectName, sizeof(record->ProjectName), "%s", "renamed");
    tree.root("v", 2);
    tree.cache.Lock();
    model.setProjects(tree.cache.GetProjects());
    tree.cache.Unlock();
    EXPECT_EQ(childIds(model), QStringList({"z", "v", "x", "y", "w"}));
    EXPECT_EQ(model.itemFromIndex(indexOf(model, "x")), x);
    EXPECT_EQ(x->data(kProjectTreeName).toString(), QStringLiteral("x"));
    EXPECT_EQ(x->data(Qt::UserRole + 40).toString(), QStringLiteral("kept"));
}

TEST(ProjectTreeModelTest, ItemRolesFromTheRecordAndThePath) {
    // The roles 257-262 come from the record; 263 and 264 from the current path.
    ProjectTreeBuilder tree;
    ZorvaProject* r = tree.root("r", 3, "Site \xE4\xB8\x80");
    ZorvaProject* c = tree.add("c", r, 2, false, false, "Child");
    ZorvaProjectTreeModel model;
    model.setCurrentPath({"r", "c"});
    QStandardItem item;
    model.setProjectItemData(&item, r);
    EXPECT_EQ(item.data(kProjectTreeOrder).toInt(), 3);
    EXPECT_EQ(item.data(kProjectTreeLevel).toInt(), 1);
    EXPECT_EQ(item.data(kProjectTreeLoaded).toInt(), 1);
    EXPECT_EQ(item.data(kProjectTreeHasChildren).toInt(), 1);
    EXPECT_EQ(item.data(kProjectTreeId).toString(), QStringLiteral("r"));
    EXPECT_EQ(item.data(kProjectTreeName).toString(), QString::fromUtf8("Site \xE4\xB8\x80"));
    EXPECT_TRUE(item.data(kProjectTreeOnPath).toBool());
    EXPECT_FALSE(item.data(kProjectTreeSelected).isValid());
    QStandardItem child;
    model.setProjectItemData(&child, c);
    EXPECT_EQ(child.data(kProjectTreeLevel).toInt(), 2);
    EXPECT_TRUE(child.data(kProjectTreeSelected).toBool());
    EXPECT_TRUE(child.data(kProjectTreeOnPath).toBool());
    // The marks are only ever set by a fill, never cleared.
    model.setCurrentPath({});
    model.setProjectItemData(&child, c);
    EXPECT_TRUE(child.data(kProjectTreeSelected).toBool());
}

TEST(ProjectTreeModelTest, UpdateDescendsOnlyIntoNewChildren) {
    // A loaded project's missing children are added in their order, loaded new children are
    // descended into, each update announces its project; existing children are not revisited.
    ProjectTreeBuilder tree;
    ZorvaProject* r = tree.root("r", 1);
    ZorvaProject* a = tree.add("a", r, 2, true, true);
    tree.add("a1", a, 1, false, true);
    ZorvaProject* b = tree.add("b", r, 1, true, false);
    tree.add("b1", b, 1, false, true);
    ZorvaProjectTreeModel model;
    QSignalSpy expand(&model, &ZorvaProjectTreeModel::signalExpandItem);
    tree.cache.Lock();
    model.setProjects(tree.cache.GetProjects());
    model.updateProjectNode(r);
    tree.cache.Unlock();
    const QModelIndex rIndex = indexOf(model, "r");
    // "a" came first with nothing before it; "b" (order 1) was not below the one row there.
    EXPECT_EQ(childIds(model, rIndex), QStringList({"a", "b"}));
    EXPECT_EQ(childIds(model, indexOf(model, "a")), QStringList({"a1"}));
    // "b" is not loaded: its child stays out.
    EXPECT_FALSE(indexOf(model, "b1").isValid());
    EXPECT_EQ(expandedIds(expand), QStringList({"a", "r"}));

    expand.clear();
    tree.add("c", r, 9, false, true);
    tree.add("d", r, 1, false, true);
    tree.add("a2", a, 2, false, true);
    tree.cache.Lock();
    model.updateProjectNode(r);
    tree.cache.Unlock();
    EXPECT_EQ(childIds(model, rIndex), QStringList({"d", "a", "b", "c"}));
    EXPECT_FALSE(indexOf(model, "a2").isValid());
    EXPECT_EQ(expandedIds(expand), QStringList({"r"}));
}

TEST(ProjectTreeModelTest, UpdateDoesNothingWithoutLoadedChildren) {
    // Null, not loaded, no children flag, no child nodes, no item: nothing added, no signal.
    struct Case {
        const char* name;
        bool loaded;
        bool hasChildren;
        bool childNodes;
        bool inModel;
    };
    const Case cases[] = {{"not loaded", false, true, true, true},
                          {"no children flag", true, false, true, true},
                          {"no child nodes", true, true, false, true},
                          {"no item", true, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectTreeBuilder tree;
        ZorvaProject* r = tree.root("r", 1, "r", c.hasChildren, c.loaded);
        if (c.childNodes) {
            tree.add("k", r, 1, false, true);
        }
        ZorvaProjectTreeModel model;
        QSignalSpy expand(&model, &ZorvaProjectTreeModel::signalExpandItem);
        if (c.inModel) {
            model.setProjects(tree.cache.GetProjects());
        }
        const int rows = model.rowCount();
        model.updateProjectNode(r);
        model.updateProjectNode(nullptr);
        EXPECT_FALSE(indexOf(model, "k").isValid());
        EXPECT_EQ(model.rowCount(), rows);
        EXPECT_EQ(expand.count(), 0);
    }
}

// A model holding every project of the cache, as the panel's loads leave it.
void fillAll(ProjectTreeBuilder& tree, ZorvaProjectTreeModel& model) {
    tree.cache.Lock();
    model.setProjects(tree.cache.GetProjects());
    std::vector<std::string> ids;
    tree.cache.Unlock();
    tree.cache.GetAllProjectIDs(&ids);
    tree.cache.Lock();
    for (int pass = 0; pass < 8; ++pass) {
        for (const std::string& id : ids) {
            model.updateProjectNode(tree.cache.FindProject(id.c_str(), 0));
        }
    }
    tree.cache.Unlock();
}

TEST(ProjectTreeModelTest, MarksOfALevelThreeProject) {
    // The project gets the check mark, it and its two ancestors the blue path.
    ProjectTreeBuilder tree;
    ZorvaProject* root = tree.root("root", 1);
    ZorvaProject* mid = tree.add("mid", root, 1, true, true);
    tree.add("leaf", mid, 1, false, true);
    tree.add("other", root, 2, false, true);
    ZorvaProjectTreeModel model;
    fillAll(tree, model);
    model.markSelectedProject("leaf");
    EXPECT_EQ(idsWith(model, kProjectTreeOnPath), QStringList({"root", "mid", "leaf"}));
    EXPECT_EQ(idsWith(model, kProjectTreeSelected), QStringList({"leaf"}));
    EXPECT_EQ(model.projectPath(), QStringLiteral("root,mid,leaf"));
    EXPECT_EQ(model.currentPath(), QStringList({"root", "mid", "leaf"}));
    // An unknown id changes nothing.
    model.markSelectedProject("nowhere");
    EXPECT_EQ(model.projectPath(), QStringLiteral("root,mid,leaf"));
}

TEST(ProjectTreeModelTest, MarksOfALevelSixProjectGiveTheWholePath) {
    // Deeper than four levels: the path holds all six ids and ends with the project.
    ProjectTreeBuilder tree;
    tree.root("first", 1, "first", false);
    tree.chain("p", 6, 2);
    ZorvaProjectTreeModel model;
    fillAll(tree, model);
    model.markSelectedProject("p6");
    EXPECT_EQ(model.projectPath(), QStringLiteral("p1,p2,p3,p4,p5,p6"));
    EXPECT_EQ(idsWith(model, kProjectTreeOnPath).size(), 6);
    EXPECT_EQ(idsWith(model, kProjectTreeSelected), QStringList({"p6"}));
}

TEST(ProjectTreeModelTest, ASecondMarkLeavesNoStaleMarks) {
    // Moving the selection from a level-6 project to another root clears all six old marks.
    ProjectTreeBuilder tree;
    tree.chain("p", 6);
    tree.root("q", 2, "q", false);
    ZorvaProjectTreeModel model;
    fillAll(tree, model);
    model.markSelectedProject("p6");
    model.markSelectedProject("q");
    EXPECT_EQ(idsWith(model, kProjectTreeOnPath), QStringList({"q"}));
    EXPECT_EQ(idsWith(model, kProjectTreeSelected), QStringList({"q"}));
    EXPECT_EQ(model.projectPath(), QStringLiteral("q"));
    model.markSelectedProject("p4");
    EXPECT_EQ(idsWith(model, kProjectTreeOnPath), QStringList({"p1", "p2", "p3", "p4"}));
    EXPECT_EQ(model.projectPath(), QStringLiteral("p1,p2,p3,p4"));
}

TEST(ProjectTreeModelTest, EmptyModelGivesAnEmptyPath) {
    // No items: no path, no index, and a mark changes nothing.
    ZorvaProjectTreeModel model;
    model.markSelectedProject("a");
    EXPECT_EQ(model.projectPath(), QString());
    EXPECT_FALSE(model.findProjectIndex("a").isValid());
    EXPECT_TRUE(model.currentPath().isEmpty());
}

TEST(ProjectTreeModelTest, SearchListsMatchesWithTheirAncestors) {
    // "ab" finds "Cab" and "ABC" in any case; their ancestors come along, in the tree's shape,
    // with the keyword and the search children flag; other projects stay out.
    ProjectTreeBuilder tree;
    ZorvaProject* site = tree.root("s", 1, "Site");
    tree.add("cab", site, 1, false, true, "Cab");
    tree.add("zz", site, 2, false, true, "Zed");
    ZorvaProject* other = tree.root("o", 2, "Other");
    ZorvaProject* mid = tree.add("m", other, 1, true, true, "Middle");
    tree.add("abc", mid, 1, false, true, "ABC");
    tree.root("n", 3, "None", false);
    ZorvaProjectTreeModel model;
    fillAll(tree, model);
    model.markSelectedProject("abc");
    ZorvaProjectTreeModel search;
    search.setCurrentPath({"x"});
    ZorvaProjectTreeModel::fillSearchModel(&search, &model, QStringLiteral("ab"));
    EXPECT_EQ(childIds(search), QStringList({"s", "o"}));
    EXPECT_EQ(childIds(search, indexOf(search, "s")), QStringList({"cab"}));
    EXPECT_EQ(childIds(search, indexOf(search, "o")), QStringList({"m"}));
    EXPECT_EQ(childIds(search, indexOf(search, "m")), QStringList({"abc"}));
    for (const char* id : {"s", "o", "m"}) {
        EXPECT_TRUE(indexOf(search, id).data(kProjectTreeHasChildren).toBool()) << id;
    }
    for (const char* id : {"cab", "abc"}) {
        EXPECT_FALSE(indexOf(search, id).data(kProjectTreeHasChildren).toBool()) << id;
    }
    for (const char* id : {"s", "cab", "o", "m", "abc"}) {
        EXPECT_EQ(indexOf(search, id).data(kProjectTreeKeyword).toString(), QStringLiteral("ab"))
            << id;
    }
    // The marks and the other roles are copied from the tree.
    EXPECT_EQ(idsWith(search, kProjectTreeOnPath), QStringList({"o", "m", "abc"}));
    EXPECT_EQ(idsWith(search, kProjectTreeSelected), QStringList({"abc"}));
    EXPECT_EQ(indexOf(search, "abc").data(kProjectTreeLevel).toInt(), 3);
    EXPECT_EQ(indexOf(search, "abc").data(kProjectTreeName).toString(), QStringLiteral("ABC"));

    // A new keyword replaces the result; an empty one leaves it empty.
    ZorvaProjectTreeModel::fillSearchModel(&search, &model, QStringLiteral("none"));
    EXPECT_EQ(childIds(search), QStringList({"n"}));
    ZorvaProjectTreeModel::fillSearchModel(&search, &model, QString());
    EXPECT_EQ(search.rowCount(), 0);
}

TEST(ProjectTreeModelTest, SearchHitUnderAnUnnamedParentIsATopRow) {
    // The chain stops at a parent without an id: the hit becomes a top row at its own level,
    // and a second hit under it lands under it.
    ZorvaProjectTreeModel model;
    auto* holder = new QStandardItem();
    holder->setData(1, kProjectTreeLevel);
    holder->setData(QStringLiteral("Folder"), kProjectTreeName);
    model.appendRow(holder);
    auto* hit = new QStandardItem();
    hit->setData(2, kProjectTreeLevel);
    hit->setData(QStringLiteral("h"), kProjectTreeId);
    hit->setData(QStringLiteral("Hab"), kProjectTreeName);
    holder->appendRow(hit);
    auto* deeper = new QStandardItem();
    deeper->setData(3, kProjectTreeLevel);
    deeper->setData(QStringLiteral("d"), kProjectTreeId);
    deeper->setData(QStringLiteral("Dab"), kProjectTreeName);
    hit->appendRow(deeper);
    ZorvaProjectTreeModel search;
    ZorvaProjectTreeModel::fillSearchModel(&search, &model, QStringLiteral("ab"));
    EXPECT_EQ(childIds(search), QStringList({"h"}));
    EXPECT_EQ(childIds(search, indexOf(search, "h")), QStringList({"d"}));
}

}  // namespace
