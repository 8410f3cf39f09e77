// The multi-link loader against the management-server peer: the order of a small load, a
// current stored tree, at most five requests in flight, requested nodes, forced reloads, the
// device counts and statistics, the time-out, and the region tables it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app/core_fakes.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappbroadcasttask.h"
#include "core/store/store_test_util.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "core/tasks/zorvaloadprojectregiontask.h"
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
const char kSelect[] = "/vurn/resource/v1/setCurrentProject";

Reply rootRegions(int pass, const std::vector<std::string>& items) {
    return Reply(kBase + "getRootRegionsExcludeEmptyWithPermission", ok(list(items)), {},
                 R"("permissionType":)" + std::to_string(pass));
}
Reply devicesOf(int region, const std::string& devices, int delayMs = 0) {
    Reply r(kBase + "getDeviceInRegionWithPermission", ok(devices), {},
            R"({"regionId":)" + std::to_string(region) + ",");
    r.delayMs = delayMs;
    return r;
}

class LoaderTest : public loadtest::LoadTaskPeerTest {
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
    ZorvaLoadProjectRegionTask* makeTask() {
        auto* task = new ZorvaLoadProjectRegionTask(nullptr, &c_.context);
        std::strcpy(task->pcProjectID, "p1");
        task->pDeviceListContext = tree();
        return task;
    }
    // The final message of a whole-tree load carries the value -1 on success.
    std::vector<loadtest::Posted> untilEnd(uint32_t id) {
        std::vector<loadtest::Posted> got;
        testenv::eventually(
            [&] {
                drain();
                got.clear();
                bool ended = false;
                for (const auto& [rid, m] : seen_) {
                    if (rid == id) {
                        got.push_back(m);
                        ended = ended || (m.text.empty() && (m.code != 0 || m.value == -1));
                    }
                }
                return ended;
            },
            60000);
        return got;
    }
    ZorvaAppContext cell_ = &c_.context;
    ZorvaAppContext* handle_ = &cell_;
};

// A project without regions: "root" (257), its children and its root regions in the preview and
// the playback pass, the project (264), then the final message with 0 and the value -1.
TEST_F(LoaderTest, ProjectWithoutRegions) {
    ServerPeer peer({});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    const std::vector<loadtest::Posted> got = untilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"257:root", "264:p1", "-1:"}), summary(got));
    EXPECT_EQ((std::vector<std::string>{"setCurrentProject", "getProjectChildren",
                                        "getRootRegionsExcludeEmptyWithPermission",
                                        "getRootRegionsExcludeEmptyWithPermission"}),
              paths(peer));
    const std::vector<zorvapeer::Seen> seen = peer.requests();
    ASSERT_EQ(4u, seen.size());
    EXPECT_NE(std::string::npos, seen[2].body.find(R"("permissionType":0)"));
    EXPECT_NE(std::string::npos, seen[3].body.find(R"("permissionType":1)"));
}

// Twelve regions with slow device replies: the five links keep several requests in flight and
// never more than five; every region is loaded and reported once; the tree is stored with its
// completion flag. A second load of the same (current) tree asks for nothing after the
// selection and brings the stored tree back; a forced reload asks for every node again.
TEST_F(LoaderTest, FiveLinksStoredTreeAndForcedReload) {
    std::vector<std::string> regions;
    for (int i = 1; i <= 12; ++i) {
        regions.push_back(region(i, 1, 0));
    }
    std::vector<Reply> script{
        {kSelect,
         ok(R"({"projectId":"p1","projectName":"Plant","order":1,"projectLvl":1,"parentId":"0",)"
            R"("hasChildren":0,"createTime":1,"isEditable":1,"updateTime":"17"})"),
         {},
         "",
         "reply",
         true},
        rootRegions(0, regions),
        rootRegions(0, regions),
        rootRegions(0, regions),
    };
    for (int i = 1; i <= 12; ++i) {
        Reply r = devicesOf(i,
                            R"([{"devId":")" + std::to_string(100 + i) +
                                R"(","devName":"D","deviceStatus":1,"parentId":"0",)"
                                R"("permissionList":[0]}])",
                            300);
        r.repeat = true;
        script.push_back(r);
    }
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    tree()->SetJustCreated(0);

    uint32_t id = run(makeTask());
    std::vector<loadtest::Posted> got = untilEnd(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    std::vector<std::string> reported;
    for (const loadtest::Posted& m : got) {
        if (m.value == 520) {
            reported.push_back(m.text);
        }
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(12u, reported.size());
    EXPECT_EQ(reported.end(), std::unique(reported.begin(), reported.end()));
    int most = 0;
    for (const zorvapeer::Seen& s : peer.requests()) {
        most = std::max(most, s.inflight);
    }
    EXPECT_LE(most, 5);
    EXPECT_GE(most, 3);
    EXPECT_EQ("12\n", storetest::sqliteCli(c_.devPath,
                                           "SELECT count(*) FROM ZORVAREGIONLIST "
                                           "WHERE ParentID = 'p1' AND ParentType = "
                                           "256"));
    EXPECT_EQ("1\n", storetest::sqliteCli(c_.devPath,
                                          "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                                          "'IfSaveProjectRegionTreeComplete'"));

    const size_t before = peer.requests().size();
    id = run(makeTask());
    EXPECT_EQ((std::vector<std::string>{"257:root", "-1:"}), summary(untilEnd(id)));
    EXPECT_EQ(before + 1, peer.requests().size());
    ASSERT_NE(nullptr, tree()->FindRegion("7", 1));
    EXPECT_EQ(1, tree()->FindRegion("7", 1)->GetDeviceCount());
    EXPECT_NE(nullptr, tree()->FindRegionDevice("107", 1));

    ZorvaLoadProjectRegionTask* forced = makeTask();
    forced->bForceServerLoad = 1;
    id = run(forced);
    got = untilEnd(id);
    EXPECT_EQ("264:p1", summary(got)[1]);
    EXPECT_EQ(0, got.back().code);
    // The selection, the children, two root passes, and per region two children passes, the
    // devices and nothing for storages (no playback permission).
    EXPECT_EQ(before + 1 + 4 + 12 * 3, peer.requests().size());
}

// A region the user opens during the run is served first and reported under the running id
// with 514; asked for twice, it is served once. A node the run cannot take is refused.
TEST_F(LoaderTest, RequestedRegionsDuringTheRun) {
    std::vector<std::string> regions;
    for (int i = 1; i <= 8; ++i) {
        regions.push_back(region(i, 1, 0));
    }
    std::vector<Reply> script{rootRegions(0, regions)};
    for (int i = 1; i <= 8; ++i) {
        Reply r = devicesOf(i, "[]", 400);
        script.push_back(r);
    }
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    ASSERT_TRUE(testenv::eventually(
        [&] {
            for (const zorvapeer::Seen& s : peer.requests()) {
                if (s.path.find("getDeviceInRegion") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        30000));
    EXPECT_EQ(-1, ZorvaAppAppendToLoadTask(handle_, id, "nowhere", 512));
    EXPECT_EQ(0, ZorvaAppAppendToLoadTask(handle_, id, "8", 512));
    uint32_t out = 0;
    EXPECT_EQ(-3, ZorvaAppLoadUserSpecifiedRegions(handle_, &out, "8", 512, id));
    EXPECT_EQ(id, out);
    const std::vector<loadtest::Posted> got = untilEnd(id);
    int served = 0;
    int requested = 0;
    for (const loadtest::Posted& m : got) {
        if (m.text == "8") {
            (m.value == 514 ? requested : served) += 1;
        }
    }
    EXPECT_EQ(1, requested);
    EXPECT_EQ(0, served);
    EXPECT_EQ(0, got.back().code);
    int deviceRequests = 0;
    for (const zorvapeer::Seen& s : peer.requests()) {
        deviceRequests += s.body.find(R"({"regionId":8,"permissionList")") == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, deviceRequests);
}

// The statistics and the resource-info passes fill the counts of the regions and the project.
TEST_F(LoaderTest, StatisticsAndDeviceCounts) {
    ServerPeer peer({rootRegions(0, {region(1, 1, 0)}),
                     {"/vurn/statistics/v1/getAllResourceInfo",
                      ok(R"({"devNum":9,"offlineNum":2,"abnormalNum":1})")},
                     {"/zorva/resource/v1/getRegionStatistics",
                      ok(R"({"totalMonitorNum":7,"onlineMonitorNum":5})")}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ZorvaLoadProjectRegionTask* task = makeTask();
    task->bResourceInfo = 1;
    task->bRegionStatistics = 1;
    const uint32_t id = run(task);
    EXPECT_EQ(0, untilEnd(id).back().code);
    ZorvaProject* p1 = tree()->FindProject("p1", 1);
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(9, p1->DevNum);
    EXPECT_EQ(2, p1->OfflineNum);
    EXPECT_EQ(1, p1->AbnormalNum);
    ZorvaRegion* r1 = tree()->FindRegion("1", 1);
    ASSERT_NE(nullptr, r1);
    EXPECT_EQ(7, r1->TotalMonitorNum);
    EXPECT_EQ(5, r1->OnlineMonitorNum);
}

// No reply for more than 60 s on the monotonic clock ends the load with -2.
TEST_F(LoaderTest, HangTimesOut) {
    coretest::FakeMonotonicClock clock;
    ServerPeer peer(
        {Reply(kBase + "getRootRegionsExcludeEmptyWithPermission", "", {}, "", "hang")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t id = run(makeTask());
    ASSERT_TRUE(testenv::eventually([&] { return peer.requests().size() >= 3; }, 30000));
    // The wait for the reply is counted from the turn that sent the request.
    ASSERT_TRUE(coretest::executorTurned(c_.context.GetExecutor()));
    clock.advanceMs(61000);
    const std::vector<loadtest::Posted> got = untilEnd(id);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(-2, got.back().code);
}

}  // namespace

namespace {

// A node's reply with the peer's session code while someone is signed in reaches the session
// check, which ends the session with broadcast 1; the load itself goes on and ends with -11.
TEST_F(LoaderTest, SessionCodeOfANodeReachesTheSessionCheck) {
    ZorvaAppSessionCheck check(&c_.context);
    c_.context.SetSessionDelegate(&check);
    ZorvaAppLoginHistory_s* entry = coretest::historyRecord("alice", 0);
    ASSERT_EQ(0, c_.account()->SaveLoginHistory(entry, 0));
    c_.account()->SetPrivateLogin(1, "alice");
    ServerPeer peer({rootRegions(0, {region(1, 1, 0)}), devicesOf(1, "[]"),
                     Reply(kBase + "getRegionChildrenExcludeEmptyWithPermission",
                           loadtest::failed(-82402), {}, R"({"regionId":1,)")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    c_.context.GetPrivateComm()->SetUserName("alice");
    const uint32_t id = run(makeTask());
    const std::vector<loadtest::Posted> got = untilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"257:root", "264:p1", "E-10:1", "E-11:"}), summary(got));
    const std::vector<coretest::Broadcast> seen = c_.broadcasts(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1, seen[0].code);
    EXPECT_EQ(0, c_.account()->IsLoggedIn());
    c_.context.SetSessionDelegate(nullptr);
}

}  // namespace

namespace {

// ZorvaAppLoadProjectRegion with the id of a running load: 0, the old load posts -13, then the
// new one runs to its end under its own id. A merge into a load that has ended builds a
// single-node load of its own.
TEST_F(LoaderTest, ReplaceAndMergeOfTheApi) {
    ServerPeer peer({Reply(kSelect, "", {}, "", "hang")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    uint32_t first = 0;
    ASSERT_EQ(0, ZorvaAppLoadProjectRegion(handle_, &first, "p1", 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(testenv::eventually([&] { return !peer.requests().empty(); }, 30000));
    uint32_t second = 0;
    ASSERT_EQ(0, ZorvaAppLoadRegionsOfCurrentProject(handle_, &second, first, 0));
    ASSERT_NE(first, second);
    std::vector<coretest::Broadcast> old;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            old.clear();
            std::lock_guard<std::mutex> guard(c_.lock);
            for (const coretest::Broadcast& b : c_.seen) {
                if (static_cast<uint32_t>(b.id) == first) {
                    old.push_back(b);
                }
            }
            return !old.empty();
        },
        30000));
    EXPECT_EQ(-13, old.back().code);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(c_.lock);
            for (const coretest::Broadcast& b : c_.seen) {
                if (static_cast<uint32_t>(b.id) == second && b.code == 0 && b.value == -1) {
                    return true;
                }
            }
            return false;
        },
        30000));
    ASSERT_NE(nullptr, tree()->FindProject("p1", 1));

    uint32_t single = 0;
    EXPECT_EQ(0, ZorvaAppLoadUserSpecifiedRegions(handle_, &single, "p1", 256, second));
    EXPECT_NE(second, single);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(c_.lock);
            for (const coretest::Broadcast& b : c_.seen) {
                if (static_cast<uint32_t>(b.id) == single) {
                    return b.code == 0 && b.value == (256 | 16);
                }
            }
            return false;
        },
        30000));
}

}  // namespace

namespace {

// A load-all load asks for every region (pass 4) and writes the load-all tables; a storage
// query refused with -82401 stops storage queries on that link, the region counts as loaded and
// keeps its devices, nothing counts as failed and the load ends with 0.
TEST_F(LoaderTest, LoadAllTablesAndRefusedStorages) {
    ServerPeer peer(
        {{"/vurn/resource/v1/getRootRegions", ok(list({region(1, 1, 1)}))},
         {"/vurn/resource/v1/getRegionChildren",
          ok(list({region(2, 2, 0)})),
          {},
          R"({"regionId":1})"},
         devicesOf(1, R"([{"devId":"11","devName":"D","deviceStatus":1,)"
                      R"("parentId":"0","permissionList":[1]}])"),
         devicesOf(2, R"([{"devId":"21","devName":"D","deviceStatus":1,)"
                      R"("parentId":"0","permissionList":[1]}])"),
         {"/vurn/playback/v1/getStoragesById", loadtest::failed(-82401), {}, "", "reply", true}});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    ZorvaLoadProjectRegionTask* task = makeTask();
    task->bLoadAll = 1;
    const uint32_t id = run(task);
    const std::vector<loadtest::Posted> got = untilEnd(id);
    EXPECT_EQ((std::vector<std::string>{"257:root", "264:p1", "520:1", "520:2", "-1:"}),
              summary(got));
    int storageQueries = 0;
    for (const zorvapeer::Seen& s : peer.requests()) {
        storageQueries += s.path.find("getStoragesById") != std::string::npos ? 1 : 0;
    }
    // One refusal per link at most: the link that took the refusal asks no more.
    EXPECT_GE(storageQueries, 1);
    EXPECT_LE(storageQueries, 2);
    EXPECT_EQ(1, tree()->FindRegion("2", 1)->HasLoaded);
    EXPECT_EQ(1, tree()->FindRegion("2", 1)->GetDeviceCount());
    ZorvaRegion* r1 = tree()->FindRegion("1", 1);
    ASSERT_NE(nullptr, r1);
    EXPECT_EQ(7, r1->Permission);
    EXPECT_EQ(1, r1->HasLoaded);
    EXPECT_EQ(1, r1->GetDeviceCount());
    EXPECT_EQ("1\n2\n", storetest::sqliteCli(c_.devPath,
                                             "SELECT RegionID FROM "
                                             "ZORVAREGIONLISTLOADALL ORDER BY "
                                             "RegionID"));
    EXPECT_EQ("0\n", storetest::sqliteCli(c_.devPath, "SELECT count(*) FROM ZORVAREGIONLIST"));
}

}  // namespace
