// The project walker against the management-server peer: stored copies, the saved path, the
// queue of requested nodes, single-node loads, failures, and what it writes to dev.db.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/store/store_test_util.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/tasks/zorvaloadprojectstask.h"
#include "load_tasks_fixture.h"

namespace {

using loadtest::list;
using loadtest::ok;
using loadtest::paths;
using loadtest::project;
using loadtest::summary;
using zorvapeer::Reply;
using zorvapeer::ServerPeer;

const char kRoots[] = "/vurn/resource/v1/getRootProjects";
const char kChildren[] = "/vurn/resource/v1/getProjectChildren";

Reply children(const std::string& of, const std::vector<std::string>& items) {
    return Reply(kChildren, ok(list(items)), {}, R"("projectId":")" + of + "\"");
}

ZorvaProject* node(const char* id, int level, int64_t update) {
    auto* p = new ZorvaProject();
    std::strcpy(p->ProjectID, id);
    std::snprintf(p->ProjectName, sizeof(p->ProjectName), "P %s", id);
    p->ProjectLv = level;
    p->UpdateTime = update;
    return p;
}

class ProjectWalkerTest : public loadtest::LoadTaskPeerTest {
protected:
    ZorvaProjectListCache* cache() { return c_.context.GetProjectListCache(); }
    ZorvaLoadProjectsTask* makeTask(int mode = 0, const char* nodeId = "") {
        auto* task = new ZorvaLoadProjectsTask(nullptr, &c_.context);
        task->iMode = mode;
        std::snprintf(task->pcNodeID, sizeof(task->pcNodeID), "%s", nodeId);
        task->pProjectListCache = cache();
        return task;
    }
};

// The first root's stored copy is current and there is no saved path: its stored subtree comes
// back without a child request, the root is reported with kind 8 and the load ends with 0.
TEST_F(ProjectWalkerTest, CurrentStoredRootLoadsFromTheStore) {
    ZorvaProject* p1 = node("p1", 1, 17);
    ASSERT_EQ(0, cache()->AddProject(p1, nullptr, 1));
    ASSERT_EQ(0, cache()->AddProject(node("p2", 2, 17), p1, 1));
    ASSERT_EQ(0, cache()->AddProject(node("p3", 3, 17), cache()->FindProject("p2", 1), 1));
    ASSERT_EQ(0, cache()->SavePrivateProjectList());
    ASSERT_EQ(0, cache()->ClearProjects(1));
    cache()->SetReloadFlag(0);

    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1)}))}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:p1", "16:"}), summary(messagesUntilEnd(id)));
    EXPECT_EQ((std::vector<std::string>{"getRootProjects"}), paths(peer));
    ZorvaProject* p3 = cache()->FindProject("p3", 1);
    ASSERT_NE(nullptr, p3);
    EXPECT_EQ(cache()->FindProject("p2", 1), p3->GetParent());
    EXPECT_EQ(1, cache()->FindProject("p1", 1)->HasLoaded);
}

// A saved path of three ids loads them in order with kind 4 before the level walk; the walk
// then finds nothing left to open.
TEST_F(ProjectWalkerTest, SavedPathComesFirst) {
    ASSERT_EQ(0, c_.context.SetCurrentProjectPath("p1,p2,p3"));
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1), project("q1", 1, 0)}))},
                     children("p1", {project("p2", 2, 1)}),
                     children("p2", {project("p3", 3, 0)}),
                     children("p3", {}),
                     children("q1", {})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "4:p1", "4:p2", "4:p3", "8:q1", "16:"}),
              summary(messagesUntilEnd(id)));
    const std::vector<zorvapeer::Seen> seen = peer.requests();
    ASSERT_EQ(5u, seen.size());
    EXPECT_NE(std::string::npos, seen[1].body.find("\"p1\""));
    EXPECT_NE(std::string::npos, seen[2].body.find("\"p2\""));
    EXPECT_NE(std::string::npos, seen[3].body.find("\"p3\""));
    EXPECT_NE(std::string::npos, seen[4].body.find("\"q1\""));
}

// An id of the saved path that the tree does not hold clears the current project's stored
// region name and path, and the level walk starts.
TEST_F(ProjectWalkerTest, UnknownPathIdClearsTheStoredRegion) {
    ASSERT_EQ(0, c_.context.SetCurrentProjectAndName("p1", "P p1"));
    ASSERT_EQ(0, c_.context.SetCurrentRegion("Hall", "4,5"));
    ASSERT_EQ(0, c_.context.SetCurrentProjectPath("p1,gone,p3"));
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1)}))},
                     children("p1", {project("p2", 2, 0)}),
                     children("p2", {})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "4:p1", "8:p2", "16:"}),
              summary(messagesUntilEnd(id)));
    char name[ZORVA_CONFIG_PATH_SIZE] = "x";
    char path[ZORVA_CONFIG_PATH_SIZE] = "x";
    EXPECT_EQ(0, c_.context.GetCurrentRegionName(name));
    EXPECT_EQ(0, c_.context.GetCurrentRegionPath(path));
    EXPECT_STREQ("", name);
    EXPECT_STREQ("", path);
}

// Queued nodes are served before the walk: a node queued twice is asked for once and reported
// once per entry with kind 2; an id the tree does not hold is reported with kind 2 and -1.
TEST_F(ProjectWalkerTest, QueuedNodesAreServedFirst) {
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 0), project("p2", 1, 0)}))},
                     children("p2", {}),
                     children("p1", {})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ZorvaLoadProjectsTask* task = makeTask();
    task->bFollowSavedPath = 0;
    EXPECT_EQ(-1, task->QueueNode(""));
    EXPECT_EQ(0, task->QueueNode("p2"));
    EXPECT_EQ(0, task->QueueNode("p2"));
    EXPECT_EQ(0, task->QueueNode("ghost"));
    const uint32_t id = run(task);
    const std::vector<loadtest::Posted> got = messagesUntilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"1:root", "2:p2", "2:p2", "E-1:ghost", "8:p1", "16:"}),
              summary(got));
    EXPECT_EQ(
        (std::vector<std::string>{"getRootProjects", "getProjectChildren", "getProjectChildren"}),
        paths(peer));
}

// Mode 1 on a loaded node ends at once with 0 and a kind-16 message carrying its id; an
// unknown node ends with -1.
TEST_F(ProjectWalkerTest, SingleNodeLoads) {
    ZorvaProject* p1 = node("p1", 1, 17);
    p1->HasLoaded = 1;
    ASSERT_EQ(0, cache()->AddProject(p1, nullptr, 1));
    ServerPeer peer({});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    uint32_t id = run(makeTask(1, "p1"));
    EXPECT_EQ((std::vector<std::string>{"16:p1"}), summary(messagesUntilEnd(id, "p1")));
    id = run(makeTask(1, "nowhere"));
    EXPECT_EQ((std::vector<std::string>{"E-1:nowhere"}), summary(messagesUntilEnd(id, "nowhere")));
    EXPECT_TRUE(paths(peer).empty());
}

// One failing child request: that node's failure message with the peer's code, the later
// nodes still load, and the final result is -11. The failed node keeps no children.
TEST_F(ProjectWalkerTest, FailedNodeGivesPartialFailure) {
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1), project("p2", 1, 0)}))},
                     Reply(kChildren, loadtest::failed(-80001), {}, R"("projectId":"p1")"),
                     children("p2", {})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    const std::vector<loadtest::Posted> got = messagesUntilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"1:root", "E-10:p1", "8:p2", "E-11:"}), summary(got));
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(-80001, got[1].value64);
    EXPECT_EQ(0, cache()->FindProject("p1", 1)->HasLoaded);
}

// A failed root request empties the project list and ends the load with its code.
TEST_F(ProjectWalkerTest, FailedRootsEndTheLoad) {
    ASSERT_EQ(0, cache()->AddProject(node("old", 1, 1), nullptr, 1));
    ServerPeer peer({{kRoots, loadtest::failed(-80002)}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"E-10:"}), summary(messagesUntilEnd(id)));
    EXPECT_EQ(0, cache()->GetProjects()->Count());
}

// A private load writes the project table and sets "IfSavePrivateProjectListComplete" to 1.
TEST_F(ProjectWalkerTest, PrivateLoadIsStored) {
    ServerPeer peer({{kRoots, ok(list({project("p1", 1, 1)}))},
                     children("p1", {project("p2", 2, 0)}),
                     children("p2", {})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ("16:", summary(messagesUntilEnd(id)).back());
    EXPECT_EQ("p1\np2\n", storetest::sqliteCli(c_.devPath,
                                               "SELECT ProjectID FROM "
                                               "ZORVAPROJECTLISTPRIVATE ORDER BY "
                                               "ProjectID"));
    EXPECT_EQ("1\n", storetest::sqliteCli(c_.devPath,
                                          "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                                          "'IfSavePrivateProjectListComplete'"));
}

}  // namespace
