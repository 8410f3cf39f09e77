#include "core/store/zorvaprojectlistcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store_test_util.h"
#include "util/store/kxnvram.h"

namespace {

ZorvaProject* project(const std::string& id, int level) {
    auto* p = new ZorvaProject();
    std::strncpy(p->ProjectID, id.c_str(), sizeof(p->ProjectID) - 1);
    std::strcpy(p->ProjectName, "name");
    p->ProjectLv = level;
    p->UpdateTime = 42;
    return p;
}

ZorvaRegion* region(const std::string& id) {
    auto* r = new ZorvaRegion();
    std::strncpy(r->RegionID, id.c_str(), sizeof(r->RegionID) - 1);
    return r;
}

class ProjectListCacheTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("projectcache") + "/dev.db";
        ASSERT_EQ(0, cache_.Open(path_.c_str()));
    }
    // The stored completion flag, or "" when absent.
    std::string completeFlag() {
        const auto rows = storetest::query(
            path_, "SELECT IntValue FROM KXNVRAM WHERE KXKEY = 'IfSavePrivateProjectListComplete'");
        return rows.empty() ? "" : rows[0];
    }
    std::string path_;
    ZorvaProjectListCache cache_;
};

// Projects: a duplicate add changes nothing and returns 0 (the caller keeps its object);
// child projects are found; ForgetProject leaves the node where it hangs; ids come back in
// id order; an empty cache gives -1 and an empty list.
TEST_F(ProjectListCacheTest, ProjectsAndTheirMap) {
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(-1, cache_.GetAllProjectIDs(&ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(-1, cache_.AddProject(nullptr, nullptr, 1));

    ZorvaProject* b = project("b", 1);
    ZorvaProject* a = project("a", 1);
    ZorvaProject* child = project("a-child", 2);
    ASSERT_EQ(0, cache_.AddProject(b, nullptr, 1));
    ASSERT_EQ(0, cache_.AddProject(a, nullptr, 1));
    ASSERT_EQ(0, cache_.AddProject(child, a, 1));
    ZorvaProject* duplicate = project("a", 1);
    EXPECT_EQ(0, cache_.AddProject(duplicate, nullptr, 1));
    EXPECT_EQ(a, cache_.FindProject("a", 1));
    EXPECT_EQ(2, cache_.GetProjects()->Count());
    delete duplicate;

    EXPECT_EQ(child, cache_.FindProject("a-child", 1));
    EXPECT_EQ(a, child->GetParent());
    ASSERT_EQ(0, cache_.GetAllProjectIDs(&ids));
    EXPECT_EQ((std::vector<std::string>{"a", "a-child", "b"}), ids);

    ASSERT_EQ(0, cache_.ForgetProject("a-child", 1));
    EXPECT_EQ(nullptr, cache_.FindProject("a-child", 1));
    EXPECT_EQ(1, a->GetChildCount());
    EXPECT_EQ(0, cache_.ForgetProject("", 1));
    ASSERT_EQ(0, cache_.Lock());
    EXPECT_EQ(b, cache_.FindProject("b", 0));
    ASSERT_EQ(0, cache_.Unlock());

    ASSERT_EQ(0, cache_.ClearProjects(1));
    EXPECT_EQ(0, cache_.GetProjects()->Count());
    EXPECT_EQ(-1, cache_.GetAllProjectIDs(&ids));
}

// Regions: an unknown project gives -6; a region added twice is recorded once; sub-regions
// hang under their parent; clearing a project's regions empties its maps.
TEST_F(ProjectListCacheTest, RegionsOfAProject) {
    ZorvaRegion* stray = region("1");
    EXPECT_EQ(-6, cache_.AddRegion("nobody", stray, nullptr, 1));
    delete stray;
    ZorvaProject* p = project("p", 1);
    ASSERT_EQ(0, cache_.AddProject(p, nullptr, 1));
    EXPECT_EQ(-1, cache_.AddRegion("p", nullptr, nullptr, 1));
    ZorvaRegion* top = region("10");
    ZorvaRegion* sub = region("11");
    ASSERT_EQ(0, cache_.AddRegion("p", top, nullptr, 1));
    ASSERT_EQ(0, cache_.AddRegion("p", top, nullptr, 1));
    ZorvaRegion* again = region("10");
    EXPECT_EQ(0, cache_.AddRegion("p", again, nullptr, 1));
    delete again;
    ASSERT_EQ(0, cache_.AddRegion("p", sub, top, 1));
    KXArrayList<ZorvaRegion>* roots = cache_.GetProjectRegions("p");
    ASSERT_NE(nullptr, roots);
    EXPECT_EQ(1, roots->Count());
    EXPECT_EQ(top, sub->GetParent());
    EXPECT_EQ(sub, p->regionTree.FindRegion("11"));
    EXPECT_EQ(2u, p->regionTree.regionMap.size());
    EXPECT_EQ(nullptr, cache_.GetProjectRegions("nobody"));

    ASSERT_EQ(0, cache_.ClearProjectRegions("p", 1));
    EXPECT_EQ(0, roots->Count());
    EXPECT_TRUE(p->regionTree.regionMap.empty());
    EXPECT_EQ(0, cache_.ClearProjectRegions("nobody", 1));
}

// Device lists per key: a list stored again under its key replaces (and deletes) the old one,
// storing the same list twice keeps it, a new key gives null.
TEST_F(ProjectListCacheTest, DeviceListsPerKey) {
    EXPECT_EQ(nullptr, cache_.GetDeviceList("k"));
    auto* first = new KXArrayList<ZorvaRegionDevice>();
    first->Insert(-1, new ZorvaRegionDevice());
    ASSERT_EQ(0, cache_.SetDeviceList("k", first, 1));
    ASSERT_EQ(0, cache_.SetDeviceList("k", first, 1));
    EXPECT_EQ(first, cache_.GetDeviceList("k"));
    auto* second = new KXArrayList<ZorvaRegionDevice>();
    ASSERT_EQ(0, cache_.SetDeviceList("k", second, 1));
    EXPECT_EQ(second, cache_.GetDeviceList("k"));
    ASSERT_EQ(0, cache_.ClearDeviceLists(1));
    EXPECT_EQ(nullptr, cache_.GetDeviceList("k"));
}

// NeedsReload: true on a fresh dev.db even with the reload flag cleared; a save whose table was
// dropped leaves the completion flag 0; a good save stores every project and sets it to 1; the
// stored rows read back; clearing the saved list resets the flag.
TEST_F(ProjectListCacheTest, CompletionFlagFollowsTheSave) {
    EXPECT_TRUE(cache_.NeedsReload());
    cache_.SetReloadFlag(0);
    EXPECT_TRUE(cache_.NeedsReload());

    ZorvaProject* root = project("r", 1);
    ZorvaProject* child = project("c", 2);
    ASSERT_EQ(0, cache_.AddProject(root, nullptr, 1));
    ASSERT_EQ(0, cache_.AddProject(child, root, 1));

    ASSERT_TRUE(storetest::exec(path_, "DROP TABLE ZORVAPROJECTLISTPRIVATE"));
    EXPECT_EQ(-1, cache_.SavePrivateProjectList());
    EXPECT_EQ("0", completeFlag());
    EXPECT_TRUE(cache_.NeedsReload());
    ASSERT_TRUE(storetest::exec(
        path_,
        "CREATE TABLE ZORVAPROJECTLISTPRIVATE (ProjectID TEXT, ProjectOrder INTEGER, "
        "ProjectLv INTEGER, HasLoaded INTEGER, HasChildren INTEGER, ProjectName TEXT, "
        "DevNum INTEGER, OfflineNum INTEGER, AbnormalNum INTEGER, ParentID TEXT, "
        "UpdateTime BIGINT, PRIMARY KEY(ProjectID));"
        "INSERT INTO ZORVAPROJECTLISTPRIVATE (ProjectID) VALUES ('left-over');"));

    cache_.SetReloadFlag(1);
    ASSERT_EQ(0, cache_.SavePrivateProjectList());
    EXPECT_EQ("1", completeFlag());
    EXPECT_FALSE(cache_.NeedsReload());
    EXPECT_EQ((std::vector<std::string>{"c|c|2|r|42", "r|r|1|root|42"}),
              storetest::query(path_,
                               "SELECT ProjectID, ProjectID, ProjectLv, ParentID, "
                               "UpdateTime FROM ZORVAPROJECTLISTPRIVATE ORDER BY ProjectID"));

    KXArrayList<ZorvaProject> stored;
    ASSERT_EQ(0, cache_.LoadStoredProject(&stored, "c"));
    ASSERT_EQ(1, stored.Count());
    EXPECT_EQ(42, stored.Get(0)->UpdateTime);
    KXArrayList<ZorvaProject> children;
    ASSERT_EQ(0, cache_.LoadStoredChildProjects(&children, "r"));
    ASSERT_EQ(1, children.Count());
    EXPECT_STREQ("c", children.Get(0)->ProjectID);

    // An unreadable flag counts as a reload too.
    ASSERT_TRUE(storetest::exec(path_,
                                "UPDATE KXNVRAM SET IntValue = 'junk' WHERE KXKEY = "
                                "'IfSavePrivateProjectListComplete'"));
    EXPECT_TRUE(cache_.NeedsReload());

    ASSERT_EQ(0, cache_.ClearSavedPrivateProjectList());
    EXPECT_EQ("0", completeFlag());
    EXPECT_TRUE(storetest::query(path_, "SELECT * FROM ZORVAPROJECTLISTPRIVATE").empty());
    EXPECT_TRUE(cache_.NeedsReload());
}

// A cache whose file cannot be opened reports it and fails its stored operations.
TEST(ProjectListCacheOpenTest, UnopenableFileFails) {
    ZorvaProjectListCache cache;
    const std::string path = testenv::makeTempDir("projectcachebad") + "/missing/dev.db";
    EXPECT_EQ(-1, cache.Open(path.c_str()));
    EXPECT_EQ(-1, cache.SavePrivateProjectList());
    EXPECT_EQ(-1, cache.ClearSavedPrivateProjectList());
    EXPECT_TRUE(cache.NeedsReload());
}

}  // namespace
