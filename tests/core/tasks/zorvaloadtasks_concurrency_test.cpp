// The tree loaders take the nodes the user opens from the GUI thread while they load on the
// executor: the walker's queue (ZorvaAppAppendToProjectsTask) and the multi-link loader's
// request list (ZorvaAppAppendToLoadTask), against the management-server peer whose delayed
// replies keep the load running. This program also runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/tasks/zorvaloadprojectregiontask.h"
#include "core/tasks/zorvaloadprojectstask.h"
#include "load_tasks_fixture.h"

namespace {

using loadtest::list;
using loadtest::ok;
using loadtest::project;
using loadtest::region;
using zorvapeer::Reply;
using zorvapeer::ServerPeer;

constexpr int kNodes = 8;

// Appends node ids from its own thread, as the device tree does when the user opens nodes,
// until the load refuses one after it took others (it is ending), or the rounds are done: it
// is still appending while the load ends.
class Opener {
public:
    // `append` answers 0 when the running load took the id.
    template <typename Append>
    Opener(Append append, const std::vector<std::string>& ids, int rounds)
        : thread_([this, append, ids, rounds] {
              for (int round = 0; round < rounds; ++round) {
                  const std::string& id = ids[static_cast<size_t>(round) % ids.size()];
                  if (append(id) == 0) {
                      std::lock_guard<std::mutex> guard(lock_);
                      ++accepted_[id];
                  } else if (!accepted_.empty()) {
                      break;  // the load is ending
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Opener() { join(); }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // How often each id was taken (after join).
    std::map<std::string, int> accepted() {
        std::lock_guard<std::mutex> guard(lock_);
        return accepted_;
    }

private:
    std::mutex lock_;
    std::map<std::string, int> accepted_;
    std::thread thread_;
};

class LoadConcurrencyTest : public loadtest::LoadTaskPeerTest {
protected:
    ZorvaAppContext cell_ = &c_.context;
    ZorvaAppContext* handle_ = &cell_;

    // Runs a whole-tree load of project "p1" against the peer: the task's id.
    uint32_t runRegionLoad(int port) {
        connect(port);
        auto* task = new ZorvaLoadProjectRegionTask(nullptr, &c_.context);
        std::strcpy(task->pcProjectID, "p1");
        task->pDeviceListContext = c_.context.GetDeviceListContext();
        return run(task);
    }
};

// A walk over eight roots whose child requests are slow, with the same roots queued again and
// again from the GUI thread: every entry the walk took is answered once with kind 2 (the node
// loaded for it, or found already loaded), and the walk ends with 16.
TEST_F(LoadConcurrencyTest, WalkerAnswersEveryNodeQueuedFromAnotherThread) {
    std::vector<std::string> roots;
    std::vector<std::string> ids;
    std::vector<Reply> script;
    for (int i = 1; i <= kNodes; ++i) {
        const std::string id = "p" + std::to_string(i);
        ids.push_back(id);
        roots.push_back(project(id, 1, 1));
        Reply children("/vurn/resource/v1/getProjectChildren", ok(list({})), {},
                       R"("projectId":")" + id + "\"", "reply", true);
        children.delayMs = 60;
        script.push_back(children);
    }
    script.insert(script.begin(), Reply("/vurn/resource/v1/getRootProjects", ok(list(roots))));
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    auto* task = new ZorvaLoadProjectsTask(nullptr, &c_.context);
    task->pProjectListCache = c_.context.GetProjectListCache();
    task->bFollowSavedPath = 0;
    const uint32_t id = run(task);
    // The roots are in the tree once the first child request went out.
    ASSERT_TRUE(testenv::eventually([&] { return peer.requests().size() >= 2; }, 30000));
    // Last root first: the walk reaches it last, so the queue serves it.
    std::vector<std::string> order(ids.rbegin(), ids.rend());
    Opener opener(
        [&](const std::string& node) {
            return ZorvaAppAppendToProjectsTask(handle_, id, node.c_str());
        },
        order, 20000);
    const std::vector<loadtest::Posted> got = messagesUntilEnd(id);
    opener.join();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(0, got.back().code);
    EXPECT_EQ(16, got.back().value);
    std::map<std::string, int> queued;
    std::set<std::string> reported;
    for (const loadtest::Posted& m : got) {
        if (m.value == 2) {
            EXPECT_EQ(0, m.code) << m.text;
            ++queued[m.text];
        }
        if (m.value == 2 || m.value == 8) {
            reported.insert(m.text);
        }
    }
    const std::map<std::string, int> accepted = opener.accepted();
    EXPECT_FALSE(accepted.empty());
    EXPECT_EQ(accepted, queued);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), reported);
}

// The multi-link loader over eight regions with slow device replies, with the regions asked for
// again and again from the GUI thread: the load ends with 0, each region is reported, and no
// region is reported as requested (514) more often than it was asked for.
TEST_F(LoadConcurrencyTest, LoaderTakesRegionsRequestedFromAnotherThread) {
    auto* p1 = new ZorvaProject();
    std::strcpy(p1->ProjectID, "p1");
    std::strcpy(p1->ProjectName, "Plant");
    p1->ProjectLv = 1;
    ASSERT_EQ(0, c_.context.GetProjectListCache()->AddProject(p1, nullptr, 1));
    const std::string base = "/vurn/regionDevice/v1/";
    std::vector<std::string> regions;
    std::vector<std::string> ids;
    for (int i = 1; i <= kNodes; ++i) {
        regions.push_back(region(i, 1, 0));
        ids.push_back(std::to_string(i));
    }
    std::vector<Reply> script{Reply(base + "getRootRegionsExcludeEmptyWithPermission",
                                    ok(list(regions)), {}, R"("permissionType":0)")};
    for (int i = 1; i <= kNodes; ++i) {
        Reply devices(base + "getDeviceInRegionWithPermission", ok("[]"), {},
                      R"({"regionId":)" + std::to_string(i) + ",", "reply", true);
        devices.delayMs = 150;
        script.push_back(devices);
    }
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    const uint32_t id = runRegionLoad(peer.port());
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
    std::vector<std::string> order(ids.rbegin(), ids.rend());
    Opener opener(
        [&](const std::string& node) {
            return ZorvaAppAppendToLoadTask(handle_, id, node.c_str(), ZORVA_NODE_REGION);
        },
        order, 20000);
    // The final message of a whole-tree load: no text, 0 with the value -1, or a failure.
    bool ended = false;
    testenv::eventually(
        [&] {
            drain();
            for (const auto& [rid, m] : seen_) {
                ended = ended || (rid == id && m.text.empty() && (m.code != 0 || m.value == -1));
            }
            return ended;
        },
        60000);
    opener.join();
    ASSERT_TRUE(ended);
    std::map<std::string, int> requested;
    std::set<std::string> reported;
    int finalCode = 1;
    for (const auto& [rid, m] : seen_) {
        if (rid != id) {
            continue;
        }
        if (m.text.empty()) {
            finalCode = m.code;
        } else if (m.value == (ZORVA_NODE_REGION | 2)) {
            ++requested[m.text];
            reported.insert(m.text);
        } else if (m.value == (ZORVA_NODE_REGION | 8)) {
            reported.insert(m.text);
        }
    }
    EXPECT_EQ(0, finalCode);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), reported);
    const std::map<std::string, int> accepted = opener.accepted();
    EXPECT_FALSE(accepted.empty());
    for (const auto& [node, count] : requested) {
        const auto asked = accepted.find(node);
        ASSERT_NE(accepted.end(), asked) << node << " reported as requested but never asked for";
        EXPECT_LE(count, asked->second) << node;
    }
}

// A region the user opens as soon as its parent's first children pass put it in the tree, while
// the parent's second pass is still asked and the other four links wait for slow replies: that
// pass fails, and the parent loses the children it got. The opened region is answered (as gone,
// with a failure) under the running id, and the load ends with the partial failure, touching
// nothing the failure freed.
TEST_F(LoadConcurrencyTest, RequestedRegionWhoseParentFailsIsAnsweredAsGone) {
    auto* p1 = new ZorvaProject();
    std::strcpy(p1->ProjectID, "p1");
    std::strcpy(p1->ProjectName, "Plant");
    p1->ProjectLv = 1;
    ASSERT_EQ(0, c_.context.GetProjectListCache()->AddProject(p1, nullptr, 1));
    const std::string base = "/vurn/regionDevice/v1/";
    std::vector<std::string> roots{region(1, 1, 1)};
    for (int i = 2; i <= 5; ++i) {
        roots.push_back(region(i, 1, 0));
    }
    std::vector<Reply> script{Reply(base + "getRootRegionsExcludeEmptyWithPermission",
                                    ok(list(roots)), {}, R"("permissionType":0)"),
                              Reply(base + "getRegionChildrenExcludeEmptyWithPermission",
                                    ok(list({region(11, 2, 0)})), {}, R"({"regionId":1,)")};
    Reply playbackPass(base + "getRegionChildrenExcludeEmptyWithPermission", loadtest::failed(-1),
                       {}, R"({"regionId":1,)");
    playbackPass.delayMs = 1500;
    script.push_back(playbackPass);
    for (int i = 2; i <= 5; ++i) {
        Reply devices(base + "getDeviceInRegionWithPermission", ok("[]"), {},
                      R"({"regionId":)" + std::to_string(i) + ",");
        devices.delayMs = 3000;
        script.push_back(devices);
    }
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    const uint32_t id = runRegionLoad(peer.port());
    ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
    ASSERT_TRUE(testenv::eventually([&] { return tree->FindRegion("11", 1) != nullptr; }, 30000));
    int appended = -1;
    std::thread([&] {
        appended = ZorvaAppAppendToLoadTask(handle_, id, "11", ZORVA_NODE_REGION);
    }).join();
    ASSERT_EQ(0, appended);
    bool ended = false;
    testenv::eventually(
        [&] {
            drain();
            for (const auto& [rid, m] : seen_) {
                ended = ended || (rid == id && m.text.empty() && (m.code != 0 || m.value == -1));
            }
            return ended;
        },
        60000);
    ASSERT_TRUE(ended);
    std::vector<std::string> ofParent;
    std::vector<std::string> ofOpened;
    int finalCode = 0;
    for (const auto& [rid, m] : seen_) {
        if (rid != id) {
            continue;
        }
        const std::string text = m.code == 0 ? std::to_string(m.value) + ":" + m.text
                                             : "E" + std::to_string(m.code) + ":" + m.text;
        if (m.text == "1") {
            ofParent.push_back(text);
        } else if (m.text == "11") {
            ofOpened.push_back(text);
        } else if (m.text.empty()) {
            finalCode = m.code;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"E-10:1"}), ofParent);
    EXPECT_EQ((std::vector<std::string>{"E-1:11"}), ofOpened);
    EXPECT_EQ(-11, finalCode);
    EXPECT_EQ(nullptr, tree->FindRegion("11", 1));
}

}  // namespace
