// The region walker against the management-server peer: the preview and playback passes, the
// devices with their defaults, storage queries in batches, the refusal of storages, the
// project checks and failures, and what it writes to dev.db.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/store/store_test_util.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "core/tasks/zorvaloadregionstask.h"
#include "load_tasks_fixture.h"

namespace {

using loadtest::list;
using loadtest::ok;
using loadtest::paths;
using loadtest::region;
using loadtest::summary;
using zorvapeer::Reply;
using zorvapeer::ServerPeer;

const std::string kBase = "/vurn/regionDevice/v1/";
const char kStorages[] = "/vurn/playback/v1/getStoragesById";

Reply roots(int pass, const std::vector<std::string>& items) {
    return Reply(kBase + "getRootRegionsExcludeEmptyWithPermission", ok(list(items)), {},
                 R"("permissionType":)" + std::to_string(pass));
}
Reply devices(int of, const std::string& body) {
    return Reply(kBase + "getDeviceInRegionWithPermission", body, {},
                 R"({"regionId":)" + std::to_string(of) + ",");
}
std::string device(const std::string& id, const std::string& permissions,
                   const std::string& extra = "") {
    return R"({"devId":")" + id + R"(","devName":"D )" + id +
           R"(","deviceStatus":1,"channel":2,"parentId":"0","permissionList":)" + permissions +
           extra + "}";
}

class RegionWalkerTest : public loadtest::LoadTaskPeerTest {
protected:
    void SetUp() override {
        LoadTaskPeerTest::SetUp();
        auto* p1 = new ZorvaProject();
        std::strcpy(p1->ProjectID, "p1");
        std::strcpy(p1->ProjectName, "Plant");
        p1->ProjectLv = 1;
        ASSERT_EQ(0, c_.context.GetProjectListCache()->AddProject(p1, nullptr, 1));
    }
    ZorvaDeviceListContext* tree() { return c_.context.GetDeviceListContext(); }
    ZorvaLoadRegionsTask* makeTask(const char* project = "p1", int kind = 0) {
        auto* task = new ZorvaLoadRegionsTask(nullptr, &c_.context, kind);
        std::snprintf(task->pcProjectID, sizeof(task->pcProjectID), "%s", project);
        task->pDeviceListContext = tree();
        return task;
    }
    // The number of ids in each storage query the peer saw.
    static std::vector<int> storageBatches(const ServerPeer& peer) {
        std::vector<int> out;
        for (const zorvapeer::Seen& s : peer.requests()) {
            if (s.path == kStorages) {
                out.push_back(static_cast<int>(std::count(s.body.begin(), s.body.end(), ',')) + 1);
            }
        }
        return out;
    }
};

// 250 devices with playback permission give storage queries of 100, 100 and 50 ids; the
// storages land on the devices. A region only the playback pass lists gets Permission 2. Of
// its devices, [2] is not listed and [1] is, with iPermission 2, the ways 6 and the default
// version lists; its password comes from the configuration.
TEST_F(RegionWalkerTest, DevicesAndStoragesOfTheTree) {
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) {
        many.push_back(device(std::to_string(1000 + i), "[0,1]",
                              R"(,"previewCapabilityVo":{"preview":["local"],)"
                              R"("playback":["p2p"],"download":["video"],)"
                              R"("p2pSupportVersions":["2.0"]})"));
    }
    ServerPeer peer(
        {roots(0, {region(1, 1, 0)}), roots(1, {region(1, 1, 0), region(2, 1, 0)}),
         Reply(kBase + "getRegionChildrenExcludeEmptyWithPermission", ok(list({region(3, 2, 0)})),
               {}, R"({"regionId":1,)"),
         devices(1, ok(list(many))),
         devices(2, ok(list({device("77", "[2]"), device("78", "[1]")}))),
         Reply(kStorages, ok(R"([{"devId":1000,"storages":[{"storageType":1,"storageDevId":900,)"
                             R"("storageDevName":"NVR","protocol":"multitrans"}]}])"))});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ASSERT_EQ(0, c_.context.SetDevicePassword("78", "secret78"));
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:1", "8:2", "8:3", "16:"}),
              summary(messagesUntilEnd(id)));
    EXPECT_EQ((std::vector<int>{100, 100, 50, 1}), storageBatches(peer));

    ZorvaRegion* r1 = tree()->FindRegion("1", 1);
    ZorvaRegion* r2 = tree()->FindRegion("2", 1);
    ASSERT_NE(nullptr, r1);
    ASSERT_NE(nullptr, r2);
    EXPECT_EQ(3, r1->Permission);
    EXPECT_EQ(2, r2->Permission);
    EXPECT_EQ(1, r1->HasLoaded);
    EXPECT_EQ(250, r1->GetDeviceCount());
    ASSERT_EQ(1, r2->GetDeviceCount());
    tree()->LockTree();
    const ZorvaRegionDevice* first = tree()->FindRegionDevice("1000", 0);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1, first->storageList.Count());
    EXPECT_STREQ("900", first->storageList.Get(0)->pcStorageId);
    EXPECT_STREQ("multitrans", first->storageList.Get(0)->pcProtocol);
    EXPECT_EQ(1, first->iChannelID);
    EXPECT_STREQ("2.0", first->ppcP2PSupportVersion[0]);
    const ZorvaRegionDevice* d78 = r2->GetDeviceList()->Get(0);
    EXPECT_STREQ("78", d78->pcDeviceID);
    EXPECT_EQ(2, d78->iPermission);
    EXPECT_EQ(6, d78->iPlayback);
    EXPECT_EQ(6, d78->iPreview);
    EXPECT_STREQ("1.1", d78->ppcP2PSupportVersion[0]);
    EXPECT_STREQ("1.3", d78->ppcRelaySupportVersion[0]);
    EXPECT_STREQ("1.0", d78->ppcStreamSupportVersion[0]);
    EXPECT_EQ(1, d78->iP2PSupportVersionNum);
    EXPECT_STREQ("secret78", d78->pcPassword);
    EXPECT_STREQ("admin", d78->pcUsername);
    EXPECT_STREQ("p1", d78->projectId);
    EXPECT_STREQ("2", d78->regionId);
    tree()->UnlockTree();
    EXPECT_EQ(nullptr, tree()->FindRegionDevice("77", 1));

    // The region tables hold the root regions under their project, the sub-region under its
    // parent, and the completion flag is set.
    EXPECT_EQ("1|p1|256|p1\n2|p1|256|p1\n3|1|512|p1\n",
              storetest::sqliteCli(c_.devPath,
                                   "SELECT RegionID, ParentID, ParentType, ProjectID FROM "
                                   "ZORVAREGIONLIST ORDER BY RegionID"));
    EXPECT_EQ("1\n", storetest::sqliteCli(c_.devPath,
                                          "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                                          "'IfSaveProjectRegionTreeComplete'"));
}

// A second walk in the same run finds the first root's stored copy current and stops there
// (the store serves it): the root keeps its own devices and its sub-region with its devices.
// The store then holds the project's whole tree again, and the root the walk left unloaded is
// stored as not current, so a later load asks the server for it.
TEST_F(RegionWalkerTest, SecondWalkServesTheStoredRoot) {
    // Every reply answers both walks.
    auto again = [](Reply reply) {
        reply.repeat = true;
        return reply;
    };
    const std::string children = kBase + "getRegionChildrenExcludeEmptyWithPermission";
    ServerPeer peer({again(roots(0, {region(1, 1, 1), region(2, 1, 1)})),
                     again(Reply(children, ok(list({region(3, 2, 0)})), {}, R"({"regionId":1,)")),
                     again(Reply(children, ok(list({region(4, 2, 0)})), {}, R"({"regionId":2,)")),
                     again(devices(1, ok(list({device("11", "[0]")})))),
                     again(devices(2, ok(list({device("21", "[0]")})))),
                     again(devices(3, ok(list({device("31", "[0]")})))),
                     again(devices(4, ok(list({device("41", "[0]")}))))});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const char* kRows =
        "SELECT RegionID, ParentID, ParentType, UpdateTime, length(DeviceList) > 2 FROM "
        "ZORVAREGIONLIST ORDER BY RegionID";
    uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:1", "8:2", "8:3", "8:4", "16:"}),
              summary(messagesUntilEnd(id)));
    EXPECT_EQ("1|p1|256|17|1\n2|p1|256|17|1\n3|1|512|17|1\n4|2|512|17|1\n",
              storetest::sqliteCli(c_.devPath, kRows));

    id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:1", "16:"}), summary(messagesUntilEnd(id)));
    ZorvaRegion* r1 = tree()->FindRegion("1", 1);
    ASSERT_NE(nullptr, r1);
    ASSERT_EQ(1, r1->GetDeviceCount());
    EXPECT_STREQ("11", r1->GetDeviceList()->Get(0)->pcDeviceID);
    EXPECT_EQ(r1->GetDeviceList()->Get(0), tree()->FindRegionDevice("11", 1));
    ZorvaRegion* r3 = tree()->FindRegion("3", 1);
    ASSERT_NE(nullptr, r3);
    EXPECT_EQ(1, r3->GetDeviceCount());
    EXPECT_EQ(0, tree()->FindRegion("2", 1)->HasLoaded);
    EXPECT_EQ("1|p1|256|17|1\n2|p1|256|0|0\n3|1|512|17|1\n",
              storetest::sqliteCli(c_.devPath, kRows));
}

// -82401 on a storage query turns storages off for the rest of the load: the region counts as
// loaded and keeps its devices, and the next region's playback devices get no query.
TEST_F(RegionWalkerTest, RefusedStoragesStopStorageQueries) {
    ServerPeer peer(
        {roots(0, {region(1, 1, 0), region(2, 1, 0)}), devices(1, ok(list({device("11", "[1]")}))),
         devices(2, ok(list({device("21", "[1]")}))), Reply(kStorages, loadtest::failed(-82401))});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:1", "8:2", "16:"}),
              summary(messagesUntilEnd(id)));
    EXPECT_EQ((std::vector<int>{1}), storageBatches(peer));
    ZorvaRegion* r1 = tree()->FindRegion("1", 1);
    ASSERT_NE(nullptr, r1);
    EXPECT_EQ(1, r1->HasLoaded);
    EXPECT_EQ(1, r1->GetDeviceCount());
    EXPECT_EQ(1, tree()->FindRegion("2", 1)->GetDeviceCount());
}

// One failing children request: that region's failure message, the later region still loads,
// the final result is -11.
TEST_F(RegionWalkerTest, FailedRegionGivesPartialFailure) {
    ServerPeer peer({roots(0, {region(1, 1, 1), region(2, 1, 0)}),
                     Reply(kBase + "getRegionChildrenExcludeEmptyWithPermission",
                           loadtest::failed(-80010), {}, R"({"regionId":1,)")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "E-10:1", "8:2", "E-11:"}),
              summary(messagesUntilEnd(id)));
    EXPECT_EQ(0, tree()->FindRegion("1", 1)->HasLoaded);
}

// The project checks: empty or unknown -> -27 without a request; a failed selection empties
// the tree and ends the load with its code.
TEST_F(RegionWalkerTest, ProjectChecksAndFailedSelection) {
    ServerPeer peer({Reply("/vurn/resource/v1/setCurrentProject", loadtest::failed(-80020))});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    for (const char* project : {"", "nowhere"}) {
        const uint32_t id = run(makeTask(project));
        EXPECT_EQ((std::vector<std::string>{"E-27:"}), summary(messagesUntilEnd(id))) << project;
    }
    EXPECT_TRUE(paths(peer).empty());

    auto* stale = new ZorvaRegion();
    std::strcpy(stale->RegionID, "99");
    ASSERT_EQ(0, tree()->AddRegion(stale, nullptr, 1));
    const uint32_t id = run(makeTask());
    const std::vector<loadtest::Posted> got = messagesUntilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"E-10:"}), summary(got));
    EXPECT_EQ(-80020, got.back().value64);
    EXPECT_EQ(nullptr, tree()->FindRegion("99", 1));
    EXPECT_STREQ("p1", tree()->GetCurrentProject()->projectId);
}

// A cloud account's region load writes nothing to the region tables.
TEST_F(RegionWalkerTest, CloudLoadWritesNothing) {
    ServerPeer peer({roots(0, {region(1, 1, 0)})});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    // The cloud comm is the platform comm of a cloud account; it is bound to the same peer.
    auto schema = std::make_unique<CommConfig>();
    ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    c_.context.SetZorvaCloudComm(std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1",
                                                                  peer.port(), zorvapeer::kDomain));
    c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
    c_.account()->SetCloudLogin(1, "bob", 0);
    const uint32_t id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"1:root", "8:1", "16:"}), summary(messagesUntilEnd(id)));
    EXPECT_EQ("0\n", storetest::sqliteCli(c_.devPath, "SELECT count(*) FROM ZORVAREGIONLIST"));
}

}  // namespace
