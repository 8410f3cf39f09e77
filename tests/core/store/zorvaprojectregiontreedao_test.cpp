#include "core/store/zorvaprojectregiontreedao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store_test_util.h"

namespace {

ZorvaProject* project(const std::string& id, int level, const std::string& name = "P") {
    auto* p = new ZorvaProject();
    std::strncpy(p->ProjectID, id.c_str(), sizeof(p->ProjectID) - 1);
    std::strncpy(p->ProjectName, name.c_str(), sizeof(p->ProjectName) - 1);
    p->ProjectLv = level;
    p->ProjectOrder = 5;
    p->HasLoaded = 1;
    p->HasChildren = 1;
    p->DevNum = 10;
    p->OfflineNum = 2;
    p->AbnormalNum = 1;
    p->UpdateTime = 1700000000123LL;
    return p;
}

ZorvaRegion* region(const std::string& id, const std::string& name = "R", int devices = 0) {
    auto* r = new ZorvaRegion();
    std::strncpy(r->RegionID, id.c_str(), sizeof(r->RegionID) - 1);
    std::strncpy(r->RegionName, name.c_str(), sizeof(r->RegionName) - 1);
    std::strcpy(r->ProjectID, "owner");
    r->RegionOrder = 1;
    r->RegionLv = 2;
    r->SysType = 3;
    r->Permission = 7;
    r->TotalMonitorNum = devices;
    r->OnlineMonitorNum = devices / 2;
    r->UpdateTime = 1700000000456LL;
    for (int i = 0; i < devices; ++i) {
        auto* d = new ZorvaRegionDevice();
        std::snprintf(d->pcDeviceID, sizeof(d->pcDeviceID), "%s-dev%d", id.c_str(), i);
        std::strcpy(d->pcDeviceName, "Cam 'yard'");
        std::strcpy(d->pcPassword, "never-stored");
        d->iChannelID = i;
        EXPECT_EQ(0, r->AddDevice(d));
    }
    return r;
}

class TreeDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("treedao") + "/dev.db";
        ASSERT_EQ(0, dao_.CreateTables(path_.c_str(), 0));
        ASSERT_EQ(0, dao_.Upgrade(0, 1));
    }
    std::vector<std::string> rows(const std::string& sql) { return storetest::query(path_, sql); }
    // Saves projects and regions given as plain pointers (nodes of a tree the test owns).
    void saveProjects(std::vector<const ZorvaProject*> projects, int loadAll = 0) {
        ASSERT_EQ(0, dao_.SaveProjects(projects.data(), static_cast<int32_t>(projects.size()), 0,
                                       loadAll));
    }
    void saveRegions(std::vector<const ZorvaRegion*> regions, int loadAll = 0) {
        ASSERT_EQ(0,
                  dao_.SaveRegions(regions.data(), static_cast<int32_t>(regions.size()), loadAll));
    }
    std::string path_;
    ZorvaProjectRegionTreeDAO dao_;
};

// Private mode makes only the private table, cloud mode only the four cloud tables.
TEST(TreeDaoTablesTest, EachModeMakesItsTables) {
    const std::string dir = testenv::makeTempDir("treetables");
    ZorvaProjectRegionTreeDAO priv;
    ASSERT_EQ(0, priv.CreateTables((dir + "/private.db").c_str(), 1));
    EXPECT_EQ(std::vector<std::string>{"ZORVAPROJECTLISTPRIVATE"},
              storetest::tables(dir + "/private.db"));
    ZorvaProjectRegionTreeDAO cloud;
    ASSERT_EQ(0, cloud.CreateTables((dir + "/cloud.db").c_str(), 0));
    EXPECT_EQ((std::vector<std::string>{"ZORVAPROJECTLIST", "ZORVAPROJECTLISTLOADALL",
                                        "ZORVAREGIONLIST", "ZORVAREGIONLISTLOADALL"}),
              storetest::tables(dir + "/cloud.db"));
    // Walks by parent seek through an index instead of scanning every row's device list.
    EXPECT_EQ(
        (std::vector<std::string>{"ZORVAPROJECTLISTLOADALL|ParentID", "ZORVAPROJECTLIST|ParentID",
                                  "ZORVAREGIONLISTLOADALL|ParentID,ParentType",
                                  "ZORVAREGIONLIST|ParentID,ParentType"}),
        storetest::query(dir + "/cloud.db",
                         "SELECT m.tbl_name, group_concat(i.name) FROM sqlite_master m, "
                         "pragma_index_info(m.name) i WHERE m.type = 'index' AND m.sql IS "
                         "NOT NULL GROUP BY m.name ORDER BY m.name"));
    // An open DAO is not opened again; a folder that does not exist fails.
    EXPECT_EQ(-1, cloud.CreateTables((dir + "/cloud.db").c_str(), 0));
    ZorvaProjectRegionTreeDAO nowhere;
    EXPECT_EQ(-1, nowhere.CreateTables((dir + "/missing/dev.db").c_str(), 0));
}

// Upgrade(0, 1) adds UpdateTime BIGINT DEFAULT 0 to the four cloud tables, once; stored version
// 1 runs nothing; a private file is left as it is.
TEST(TreeDaoTablesTest, UpgradeAddsUpdateTimeOnce) {
    const std::string dir = testenv::makeTempDir("treeupgrade");
    const std::string path = dir + "/dev.db";
    const char* tables[] = {"ZORVAPROJECTLIST", "ZORVAREGIONLIST", "ZORVAPROJECTLISTLOADALL",
                            "ZORVAREGIONLISTLOADALL"};
    auto updateTime = [&](const char* table) {
        return storetest::query(
            path, std::string("SELECT type, dflt_value FROM pragma_table_info('") + table +
                      "') WHERE name = 'UpdateTime'");
    };
    ZorvaProjectRegionTreeDAO dao;
    ASSERT_EQ(0, dao.CreateTables(path.c_str(), 0));
    EXPECT_EQ(0, dao.Upgrade(1, 1));
    for (const char* table : tables) {
        EXPECT_TRUE(updateTime(table).empty()) << table;
    }
    EXPECT_EQ(0, dao.Upgrade(0, 1));
    std::vector<std::vector<std::string>> before;
    for (const char* table : tables) {
        EXPECT_EQ(std::vector<std::string>{"BIGINT|0"}, updateTime(table)) << table;
        before.push_back(storetest::columns(path, table));
    }
    EXPECT_EQ(0, dao.Upgrade(-1, 1));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(before[i], storetest::columns(path, tables[i]));
    }

    ZorvaProjectRegionTreeDAO priv;
    const std::string privatePath = dir + "/private.db";
    ASSERT_EQ(0, priv.CreateTables(privatePath.c_str(), 1));
    const auto columns = storetest::columns(privatePath, "ZORVAPROJECTLISTPRIVATE");
    EXPECT_EQ(0, priv.Upgrade(0, 1));
    EXPECT_EQ(columns, storetest::columns(privatePath, "ZORVAPROJECTLISTPRIVATE"));
    EXPECT_EQ(std::vector<std::string>{"ZORVAPROJECTLISTPRIVATE"}, storetest::tables(privatePath));
}

// ParentID of a saved project: 'root' at level 1, the parent node's id under a parent, else the
// node's own parent id; every column is stored; the flags choose the table.
TEST_F(TreeDaoTest, ProjectParentIdsAndTables) {
    ZorvaProject* top = project("top", 1);
    ZorvaProject* child = project("child", 2);
    ASSERT_EQ(0, top->AddChild(child));
    ZorvaProject* loose = project("loose", 3);
    std::strcpy(loose->parentId, "elsewhere");
    saveProjects({top, child, loose});
    EXPECT_EQ((std::vector<std::string>{"top|root", "child|top", "loose|elsewhere"}),
              rows("SELECT ProjectID, ParentID FROM ZORVAPROJECTLIST ORDER BY rowid"));
    EXPECT_EQ(std::vector<std::string>{"child|5|2|1|1|P|10|2|1|top|1700000000123"},
              rows("SELECT * FROM ZORVAPROJECTLIST WHERE ProjectID = 'child'"));

    saveProjects({child}, 1);
    EXPECT_EQ(std::vector<std::string>{"child|top"},
              rows("SELECT ProjectID, ParentID FROM ZORVAPROJECTLISTLOADALL"));
    ASSERT_EQ(0, dao_.SaveProject(loose));
    EXPECT_EQ(std::vector<std::string>{"3"}, rows("SELECT COUNT(*) FROM ZORVAPROJECTLIST"));
    // The private table is absent from a cloud file: the save fails.
    const ZorvaProject* one = top;
    EXPECT_EQ(-1, dao_.SaveProjects(&one, 1, 1, 0));
    delete top;
    delete loose;
}

// A region without a parent node writes no row; the parent gives ParentID and ParentType (256
// project, 512 region, '' and 0 for any other node); a region without devices stores "[]".
TEST_F(TreeDaoTest, RegionParentsAndEmptyDeviceList) {
    ZorvaProject* p = project("p1", 1);
    ZorvaRegion* top = region("10");
    ZorvaRegion* sub = region("11", "R", 2);
    ZorvaRegion* orphan = region("12");
    KXTreeNode other;
    ZorvaRegion* odd = region("13");
    ASSERT_EQ(0, p->AddChild(top));
    ASSERT_EQ(0, top->AddChild(sub));
    ASSERT_EQ(0, other.AddChild(odd));
    saveRegions({top, sub, orphan, odd});
    EXPECT_EQ((std::vector<std::string>{"10|p1|256|[]", "11|10|512|", "13||0|[]"}),
              rows("SELECT RegionID, ParentID, ParentType, CASE WHEN RegionID = '11' THEN '' "
                   "ELSE DeviceList END FROM ZORVAREGIONLIST ORDER BY RegionID"));
    EXPECT_EQ(std::vector<std::string>{"11|3|7|owner|R|2|1|10|512|1700000000456"},
              rows("SELECT RegionID, SysType, Permission, ProjectID, RegionName, "
                   "TotalMonitorNum, OnlineMonitorNum, ParentID, ParentType, UpdateTime FROM "
                   "ZORVAREGIONLIST WHERE RegionID = '11'"));
    // The stored device list holds no password.
    EXPECT_EQ(std::vector<std::string>{"0"},
              rows("SELECT COUNT(*) FROM ZORVAREGIONLIST WHERE DeviceList LIKE '%never-stored%'"));
    ASSERT_EQ(0, dao_.SaveRegion(sub));
    ZorvaRegion* alone = region("14");
    EXPECT_EQ(0, dao_.SaveRegion(alone));
    EXPECT_EQ(std::vector<std::string>{"3"}, rows("SELECT COUNT(*) FROM ZORVAREGIONLIST"));
    delete alone;
    delete orphan;
    delete p;
}

// The store of one project's walked tree names the project of its root regions: a region
// without a parent node is written under it (256), and DeleteTree of the project finds it and
// its sub-regions again. A region whose content is not loaded is written with UpdateTime 0.
TEST_F(TreeDaoTest, RootRegionsOfAProjectTree) {
    ZorvaRegion* root = region("20");
    ZorvaRegion* sub = region("21");
    ZorvaRegion* unloaded = region("22");
    ASSERT_EQ(0, root->AddChild(sub));
    root->HasLoaded = 1;
    sub->HasLoaded = 1;
    unloaded->HasLoaded = 0;
    const ZorvaRegion* all[] = {root, sub, unloaded};
    ASSERT_EQ(0, dao_.SaveRegions(all, 3, 0, "p9"));
    EXPECT_EQ((std::vector<std::string>{"20|p9|256|1700000000456", "21|20|512|1700000000456",
                                        "22|p9|256|0"}),
              rows("SELECT RegionID, ParentID, ParentType, UpdateTime FROM ZORVAREGIONLIST "
                   "ORDER BY RegionID"));
    ASSERT_EQ(0, dao_.DeleteTree("p9", 0, 0));
    EXPECT_EQ(std::vector<std::string>{"0"}, rows("SELECT COUNT(*) FROM ZORVAREGIONLIST"));
    delete unloaded;
    delete root;
}

// Names holding quotes and SQL round-trip unchanged and change no table; 64-character ids are
// kept whole, so two ids that share their first 63 characters stay two rows.
TEST_F(TreeDaoTest, QuotesAndLongIdsRoundTrip) {
    const std::string evil = "'); DROP TABLE ZORVAREGIONLIST;--";
    const std::string id64(64, '7');
    const std::string id64b = std::string(63, '7') + "8";
    ZorvaProject* a = project(id64, 1, "it's");
    ZorvaProject* b = project(id64b, 1, evil);
    ZorvaRegion* r = region(id64, evil, 1);
    std::strcpy(r->deviceList.Get(0)->pcDeviceName, evil.c_str());
    ASSERT_EQ(0, a->AddChild(r));
    saveProjects({a, b});
    saveRegions({r});
    EXPECT_EQ((std::vector<std::string>{"ZORVAPROJECTLIST", "ZORVAPROJECTLISTLOADALL",
                                        "ZORVAREGIONLIST", "ZORVAREGIONLISTLOADALL"}),
              storetest::tables(path_));

    KXArrayList<ZorvaProject> projects;
    ASSERT_EQ(0, dao_.SelectProjectByID(&projects, id64b.c_str(), 0, 0));
    ASSERT_EQ(1, projects.Count());
    EXPECT_EQ(id64b, projects.Get(0)->ProjectID);
    EXPECT_EQ(evil, projects.Get(0)->ProjectName);
    KXArrayList<ZorvaProject> tree;
    ASSERT_EQ(0, dao_.LoadProjectTree(&tree, id64.c_str(), 0));
    ASSERT_EQ(1, tree.Count());
    EXPECT_EQ("it's", std::string(tree.Get(0)->ProjectName));
    ASSERT_EQ(1, tree.Get(0)->GetChildCount());
    auto* back = dynamic_cast<ZorvaRegion*>(tree.Get(0)->children.Get(0));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(id64, back->RegionID);
    EXPECT_EQ(evil, back->RegionName);
    ASSERT_EQ(1, back->GetDeviceCount());
    EXPECT_EQ(evil, back->deviceList.Get(0)->pcDeviceName);
    EXPECT_STREQ("", back->deviceList.Get(0)->pcPassword);
    delete a;
    delete b;
}

// The stored tree of two root projects: each comes back with its child projects (first), its
// regions, their sub-regions and their device lists; an unknown id gives nothing and 0.
TEST_F(TreeDaoTest, LoadProjectTreeRebuildsRootProjects) {
    std::vector<ZorvaProject*> roots;
    std::vector<const ZorvaProject*> allProjects;
    std::vector<const ZorvaRegion*> allRegions;
    for (const char* id : {"A", "B"}) {
        ZorvaProject* root = project(id, 1);
        ZorvaProject* child = project(std::string(id) + "-child", 2);
        ZorvaProject* grandChild = project(std::string(id) + "-grand", 3);
        ZorvaRegion* r = region(std::string(id) + "1", "R", 2);
        ZorvaRegion* sub = region(std::string(id) + "11", "S", 3);
        ZorvaRegion* childRegion = region(std::string(id) + "2", "C", 1);
        root->AddChild(child);
        child->AddChild(grandChild);
        root->AddChild(r);
        r->AddChild(sub);
        child->AddChild(childRegion);
        roots.push_back(root);
        allProjects.insert(allProjects.end(), {root, child, grandChild});
        allRegions.insert(allRegions.end(), {r, sub, childRegion});
    }
    saveProjects(allProjects);
    saveRegions(allRegions);

    KXArrayList<ZorvaProject> tree;
    ASSERT_EQ(0, dao_.LoadProjectTree(&tree, "root", 0));
    ASSERT_EQ(2, tree.Count());
    for (int i = 0; i < 2; ++i) {
        const std::string id = i == 0 ? "A" : "B";
        ZorvaProject* root = tree.Get(i);
        EXPECT_EQ(id, root->ProjectID);
        EXPECT_EQ(1700000000123LL, root->UpdateTime);
        ASSERT_EQ(2, root->GetChildCount());
        auto* child = dynamic_cast<ZorvaProject*>(root->children.Get(0));
        auto* r = dynamic_cast<ZorvaRegion*>(root->children.Get(1));
        ASSERT_NE(nullptr, child);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(id + "-child", child->ProjectID);
        EXPECT_EQ(root, child->GetParent());
        ASSERT_EQ(2, child->GetChildCount());
        EXPECT_EQ(id + "-grand", dynamic_cast<ZorvaProject*>(child->children.Get(0))->ProjectID);
        auto* childRegion = dynamic_cast<ZorvaRegion*>(child->children.Get(1));
        ASSERT_NE(nullptr, childRegion);
        EXPECT_EQ(1, childRegion->GetDeviceCount());
        EXPECT_EQ(id + "1", r->RegionID);
        EXPECT_EQ(2, r->GetDeviceCount());
        EXPECT_EQ(1, r->HasDevice((id + "1-dev1").c_str()));
        ASSERT_EQ(1, r->GetChildCount());
        auto* sub = dynamic_cast<ZorvaRegion*>(r->children.Get(0));
        ASSERT_NE(nullptr, sub);
        EXPECT_EQ(id + "11", sub->RegionID);
        EXPECT_EQ(3, sub->GetDeviceCount());
        EXPECT_EQ(3, sub->SysType);
    }

    KXArrayList<ZorvaProject> none;
    EXPECT_EQ(0, dao_.LoadProjectTree(&none, "unknown", 0));
    EXPECT_EQ(0, none.Count());
    // Nothing of this tree is in the load-all tables.
    EXPECT_EQ(0, dao_.LoadProjectTree(&none, "root", 1));
    EXPECT_EQ(0, none.Count());
    for (ZorvaProject* root : roots) {
        delete root;
    }
}

// A load-all tree is read from the load-all tables at every level.
TEST_F(TreeDaoTest, LoadAllReadsTheLoadAllTablesAtEveryLevel) {
    ZorvaProject* root = project("L", 1);
    ZorvaProject* child = project("L-child", 2);
    ZorvaRegion* r = region("L1", "R", 1);
    ZorvaRegion* sub = region("L11");
    root->AddChild(child);
    child->AddChild(r);
    r->AddChild(sub);
    saveProjects({root, child}, 1);
    saveRegions({r, sub}, 1);
    KXArrayList<ZorvaProject> tree;
    ASSERT_EQ(0, dao_.LoadProjectTree(&tree, "root", 1));
    ASSERT_EQ(1, tree.Count());
    ASSERT_EQ(1, tree.Get(0)->GetChildCount());
    KXTreeNode* c = tree.Get(0)->children.Get(0);
    ASSERT_EQ(1, c->GetChildCount());
    ASSERT_EQ(1, c->children.Get(0)->GetChildCount());
    EXPECT_EQ(1, dynamic_cast<ZorvaRegion*>(c->children.Get(0))->GetDeviceCount());
    delete root;
}

// Stored cycles (A under B and B under A; a project or region that is its own parent; regions
// in a ring) load each node once and delete without a crash.
TEST_F(TreeDaoTest, CyclesStopAtTheNodeAlreadyLoaded) {
    ASSERT_TRUE(storetest::exec(
        path_,
        "INSERT INTO ZORVAPROJECTLIST (ProjectID, ProjectLv, ParentID) VALUES ('A', 2, 'B'), "
        "('B', 2, 'A'), ('S', 2, 'S');"
        "INSERT INTO ZORVAREGIONLIST (RegionID, ParentID, ParentType, DeviceList) VALUES "
        "('r1', 'A', 256, '[]'), ('r2', 'r1', 512, '[]'), ('r3', 'r2', 512, '[]'), "
        "('r4', 'r4', 512, '[]'), ('r5', 'S', 256, '[]'), ('r6', 'r5', 512, '[]'), "
        "('r7', 'r7', 512, '[]'), ('r8', 'r6', 512, '[]');"));
    // A holds B (whose child A is already loaded) and r1 > r2 > r3.
    KXArrayList<ZorvaProject> tree;
    ASSERT_EQ(0, dao_.LoadProjectTree(&tree, "A", 0));
    ASSERT_EQ(1, tree.Count());
    ZorvaProject* a = tree.Get(0);
    ASSERT_EQ(2, a->GetChildCount());  // B, then r1
    KXTreeNode* b = a->children.Get(0);
    EXPECT_EQ("B", std::string(dynamic_cast<ZorvaProject*>(b)->ProjectID));
    EXPECT_EQ(0, b->GetChildCount());
    KXTreeNode* r1 = a->children.Get(1);
    ASSERT_EQ(1, r1->GetChildCount());
    ASSERT_EQ(1, r1->children.Get(0)->GetChildCount());
    EXPECT_EQ(0, r1->children.Get(0)->children.Get(0)->GetChildCount());

    KXArrayList<ZorvaProject> self;
    ASSERT_EQ(0, dao_.LoadProjectTree(&self, "S", 0));
    ASSERT_EQ(1, self.Count());
    ASSERT_EQ(1, self.Get(0)->GetChildCount());  // r5 only, not S again

    EXPECT_EQ(0, dao_.DeleteTree("A", 1, 0));
    EXPECT_EQ((std::vector<std::string>{"S"}), rows("SELECT ProjectID FROM ZORVAPROJECTLIST"));
    EXPECT_EQ((std::vector<std::string>{"r4", "r5", "r6", "r7", "r8"}),
              rows("SELECT RegionID FROM ZORVAREGIONLIST ORDER BY RegionID"));
    EXPECT_EQ(0, dao_.DeleteTree("S", 0, 0));
    EXPECT_EQ((std::vector<std::string>{"S"}), rows("SELECT ProjectID FROM ZORVAPROJECTLIST"));
    EXPECT_EQ((std::vector<std::string>{"r4", "r7"}),
              rows("SELECT RegionID FROM ZORVAREGIONLIST ORDER BY RegionID"));
    EXPECT_EQ(0, dao_.DeleteTree("S", 1, 0));
    EXPECT_TRUE(rows("SELECT ProjectID FROM ZORVAPROJECTLIST").empty());
}

// DeleteTree removes exactly the subtree from the tables of its flag; DeleteRegions,
// DeleteProjects and Clear remove their rows.
TEST_F(TreeDaoTest, DeletesRemoveTheirRows) {
    ZorvaProject* keep = project("keep", 1);
    ZorvaProject* gone = project("gone", 1);
    ZorvaProject* goneChild = project("gone-child", 2);
    ZorvaRegion* r = region("g1");
    ZorvaRegion* k = region("k1");
    gone->AddChild(goneChild);
    goneChild->AddChild(r);
    keep->AddChild(k);
    for (int loadAll : {0, 1}) {
        saveProjects({keep, gone, goneChild}, loadAll);
        saveRegions({r, k}, loadAll);
    }
    ASSERT_EQ(0, dao_.DeleteTree("gone", 1, 1));
    EXPECT_EQ(std::vector<std::string>{"keep"},
              rows("SELECT ProjectID FROM ZORVAPROJECTLISTLOADALL"));
    EXPECT_EQ(std::vector<std::string>{"k1"}, rows("SELECT RegionID FROM ZORVAREGIONLISTLOADALL"));
    EXPECT_EQ(std::vector<std::string>{"3"}, rows("SELECT COUNT(*) FROM ZORVAPROJECTLIST"));

    ASSERT_EQ(0, dao_.DeleteTree("root", 1, 0));
    EXPECT_TRUE(rows("SELECT * FROM ZORVAPROJECTLIST").empty());
    EXPECT_TRUE(rows("SELECT * FROM ZORVAREGIONLIST").empty());

    saveProjects({keep, gone});
    saveRegions({r, k});
    KXArrayList<ZorvaRegion> regions;
    regions.Insert(-1, region("k1"));
    ASSERT_EQ(0, dao_.DeleteRegions(&regions, 0));
    EXPECT_EQ(std::vector<std::string>{"g1"}, rows("SELECT RegionID FROM ZORVAREGIONLIST"));
    KXArrayList<ZorvaProject> projects;
    projects.Insert(-1, project("gone", 1));
    ASSERT_EQ(0, dao_.DeleteProjects(&projects, 0, 0));
    EXPECT_EQ(std::vector<std::string>{"keep"}, rows("SELECT ProjectID FROM ZORVAPROJECTLIST"));
    ASSERT_EQ(0, dao_.Clear(0));
    for (const char* table : {"ZORVAPROJECTLIST", "ZORVAREGIONLIST", "ZORVAPROJECTLISTLOADALL",
                              "ZORVAREGIONLISTLOADALL"}) {
        EXPECT_TRUE(rows(std::string("SELECT * FROM ") + table).empty()) << table;
    }
    // The private table is not in a cloud file.
    EXPECT_EQ(-1, dao_.Clear(1));
    delete keep;
    delete gone;
}

// Stored device lists that are not arrays of objects give no devices; a null column leaves the
// constructed value.
TEST_F(TreeDaoTest, OddStoredValuesReadSafely) {
    ASSERT_TRUE(storetest::exec(
        path_,
        "INSERT INTO ZORVAREGIONLIST (RegionID, ParentID, ParentType, DeviceList) VALUES "
        "('a', 'p', 256, 'not json'), ('b', 'p', 256, '{\"pcDeviceID\":\"x\"}'), "
        "('c', 'p', 256, '[1, {\"pcDeviceID\":\"y\"}, \"z\"]'), ('d', 'p', 256, NULL);"));
    KXArrayList<ZorvaRegion> list;
    ASSERT_EQ(0, dao_.SelectRegionsByParent(&list, "p", 256, 0));
    ASSERT_EQ(4, list.Count());
    EXPECT_EQ(0, list.Get(0)->GetDeviceCount());
    EXPECT_EQ(0, list.Get(1)->GetDeviceCount());
    ASSERT_EQ(1, list.Get(2)->GetDeviceCount());
    EXPECT_STREQ("y", list.Get(2)->deviceList.Get(0)->pcDeviceID);
    EXPECT_EQ(0, list.Get(3)->GetDeviceCount());
    EXPECT_EQ(0, list.Get(3)->UpdateTime);
    KXArrayList<ZorvaRegion> none;
    EXPECT_EQ(0, dao_.SelectRegionsByParent(&none, "p", 512, 0));
    EXPECT_EQ(0, none.Count());
}

}  // namespace
