// The API's tree loads and their chain rules against the management-server peer: a replace
// cancels the running load and starts the new one after it; a merge hands the node to the
// running load, or starts a load of its own when that load cannot take it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "load_tasks_fixture.h"

namespace {

using loadtest::list;
using loadtest::ok;
using loadtest::paths;
using loadtest::project;
using zorvapeer::Reply;
using zorvapeer::ServerPeer;

const char kRoots[] = "/vurn/resource/v1/getRootProjects";
const char kChildren[] = "/vurn/resource/v1/getProjectChildren";

Reply hang(const std::string& path, const std::string& contains = "") {
    return Reply(path, "", {}, contains, "hang");
}

class TreeLoadApiTest : public loadtest::LoadTaskPeerTest {
protected:
    // The messages of queue 0 for the id (code, value, value64), once `count` have arrived.
    std::vector<coretest::Broadcast> resultsOf(uint32_t id, size_t count) {
        std::vector<coretest::Broadcast> found;
        testenv::eventually(
            [&] {
                found.clear();
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (static_cast<uint32_t>(b.id) == id) {
                        found.push_back(b);
                    }
                }
                return found.size() >= count;
            },
            30000);
        return found;
    }
    // Waits until the peer has seen `count` requests.
    bool peerSaw(const ServerPeer& peer, size_t count) {
        return testenv::eventually([&] { return peer.requests().size() >= count; }, 30000);
    }
    ZorvaAppContext cell_ = &c_.context;
    ZorvaAppContext* handle_ = &cell_;
};

// ZorvaAppLoadProjects with a running id: 0, the old load posts -13, then the new one runs
// under its own id to its end.
TEST_F(TreeLoadApiTest, ReplaceCancelsAndFollows) {
    ServerPeer peer({hang(kRoots), {kRoots, ok(list({project("p1", 1, 0)}))}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    uint32_t first = 0;
    ASSERT_EQ(0, ZorvaAppLoadProjects(handle_, &first, 0));
    ASSERT_TRUE(peerSaw(peer, 1));
    uint32_t second = 0;
    ASSERT_EQ(0, ZorvaAppLoadProjects(handle_, &second, first));
    ASSERT_NE(first, second);
    const std::vector<coretest::Broadcast> old = resultsOf(first, 1);
    ASSERT_EQ(1u, old.size());
    EXPECT_EQ(-13, old[0].code);
    const std::vector<coretest::Broadcast> now = resultsOf(second, 3);
    ASSERT_EQ(3u, now.size());
    EXPECT_EQ(1, now[0].value);   // root
    EXPECT_EQ(8, now[1].value);   // p1
    EXPECT_EQ(16, now[2].value);  // end
    EXPECT_EQ(0, now[2].code);
    EXPECT_NE(nullptr, c_.context.GetProjectListCache()->FindProject("p1", 1));
}

// ZorvaAppLoadUserSpecifiedProjects during a whole-tree run: -3 with the running id in the out
// id, and the node is reported under that id with kind 2. With an ended id: a new task, 0.
TEST_F(TreeLoadApiTest, MergeIntoTheRunningLoad) {
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1), project("p2", 1, 0)}))},
                     hang(kChildren, R"("projectId":"p1")"),
                     {kChildren, ok("[]"), {}, R"("projectId":"p2")"}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ASSERT_EQ(0, c_.context.SetCurrentProjectPath("p1"));
    uint32_t running = 0;
    ASSERT_EQ(0, ZorvaAppLoadProjects(handle_, &running, 0));
    ASSERT_TRUE(peerSaw(peer, 2));  // the roots, then p1 of the saved path, which hangs
    uint32_t out = 0;
    EXPECT_EQ(-3, ZorvaAppLoadUserSpecifiedProjects(handle_, &out, "p2", running));
    EXPECT_EQ(running, out);
    // Cancelled now, the running load ends; the queued node is not served.
    EXPECT_EQ(0, c_.context.CancelExecutorTasks(&running, 1));
    const std::vector<coretest::Broadcast> got = resultsOf(running, 2);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(-13, got.back().code);

    uint32_t fresh = 0;
    EXPECT_EQ(0, ZorvaAppLoadUserSpecifiedProjects(handle_, &fresh, "p2", running));
    EXPECT_NE(running, fresh);
    const std::vector<coretest::Broadcast> single = resultsOf(fresh, 1);
    ASSERT_EQ(1u, single.size());
    EXPECT_EQ(0, single[0].code);
    EXPECT_EQ(16, single[0].value);
}

// A node the running load cannot take (a single-node load has no queue) gets a load of its
// own: 0 and a new id.
TEST_F(TreeLoadApiTest, NodeTheRunCannotTakeGetsItsOwnLoad) {
    ServerPeer peer(
        {hang(kChildren, R"("projectId":"p1")"), {kChildren, ok("[]"), {}, R"("projectId":"p2")"}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ZorvaProjectListCache* cache = c_.context.GetProjectListCache();
    for (const char* id : {"p1", "p2"}) {
        auto* p = new ZorvaProject();
        std::snprintf(p->ProjectID, sizeof(p->ProjectID), "%s", id);
        ASSERT_EQ(0, cache->AddProject(p, nullptr, 1));
    }
    uint32_t single = 0;
    ASSERT_EQ(0, ZorvaAppLoadUserSpecifiedProjects(handle_, &single, "p1", 0));
    ASSERT_TRUE(peerSaw(peer, 1));
    EXPECT_EQ(-1, ZorvaAppAppendToProjectsTask(handle_, single, "p2"));
    uint32_t own = 0;
    EXPECT_EQ(0, ZorvaAppLoadUserSpecifiedProjects(handle_, &own, "p2", single));
    EXPECT_NE(single, own);
    const std::vector<coretest::Broadcast> got = resultsOf(own, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].code);
    EXPECT_EQ(1, cache->FindProject("p2", 1)->HasLoaded);
    EXPECT_EQ(0, c_.context.CancelExecutorTasks(&single, 1));
    EXPECT_EQ(-13, resultsOf(single, 1).back().code);
}

// The region loads of the API: the current project's tree, then one region's devices gathered
// in mode 2 and put into the tree in one go.
TEST_F(TreeLoadApiTest, RegionLoadsOfTheApi) {
    ServerPeer peer({{"/vurn/regionDevice/v1/getRootRegionsExcludeEmptyWithPermission",
                      ok(list({loadtest::region(1, 1, 0)})),
                      {},
                      R"("permissionType":0)"},
                     {"/vurn/regionDevice/v1/getDeviceInRegionWithPermission",
                      ok(R"([{"devId":"5","devName":"Gate","deviceStatus":1,"parentId":"0",)"
                         R"("permissionList":[0]},{"devId":"6","devName":"Door","deviceStatus":1,)"
                         R"("parentId":"0","permissionList":[0]}])"),
                      {},
                      "",
                      "reply",
                      true}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    auto* p1 = new ZorvaProject();
    std::snprintf(p1->ProjectID, sizeof(p1->ProjectID), "p1");
    ASSERT_EQ(0, c_.context.GetProjectListCache()->AddProject(p1, nullptr, 1));
    ASSERT_EQ(0, c_.context.SetCurrentProjectAndName("p1", "Plant"));
    uint32_t tree = 0;
    ASSERT_EQ(0, ZorvaAppLoadRegions(handle_, &tree));
    EXPECT_EQ(16, resultsOf(tree, 3).back().value);
    ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
    ASSERT_NE(nullptr, devices->FindRegion("1", 1));
    EXPECT_EQ(2, devices->FindRegion("1", 1)->GetDeviceCount());
    // The region is opened again: its devices are replaced by what mode 2 gathered.
    devices->FindRegion("1", 1)->HasLoaded = 0;
    devices->LockTree();
    const ZorvaRegionDevice* before = devices->FindRegionDevice("6", 0);
    devices->UnlockTree();

    uint32_t one = 0;
    ASSERT_EQ(0, ZorvaAppLoadRegionDevices(handle_, &one, "1"));
    const std::vector<coretest::Broadcast> got = resultsOf(one, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].code);
    EXPECT_EQ(16, got[0].value);
    EXPECT_EQ(2, devices->FindRegion("1", 1)->GetDeviceCount());
    devices->LockTree();
    const ZorvaRegionDevice* after = devices->FindRegionDevice("6", 0);
    EXPECT_NE(nullptr, after);
    EXPECT_NE(before, after);
    devices->UnlockTree();
    EXPECT_EQ(1, devices->FindRegion("1", 1)->HasLoaded);
}

}  // namespace
