// The management server killed (SIGKILL) while a task's request is in flight, during a tree
// load and during a sign-in: the task ends with the network error (not the timeout it would
// reach if the close went unnoticed), within seconds, and the executor goes on to the next
// task.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/tasks/load_tasks_fixture.h"
#include "core/tasks/zorvaloadprojectstask.h"

namespace {

using zorvapeer::Reply;
using zorvapeer::ServerPeer;

const char kRoots[] = "/vurn/resource/v1/getRootProjects";
const char kLogin[] = "/vurn/account/v2/app/login";

// How long a task may take to report the killed server: far more than noticing a closed
// connection needs on a loaded machine; a task that missed the close would end with the timeout
// code instead.
constexpr int kReportMs = 15000;

class ServerKilledFault : public loadtest::LoadTaskPeerTest {
protected:
    ZorvaLoadProjectsTask* loadProjects() {
        auto* task = new ZorvaLoadProjectsTask(nullptr, &c_.context);
        task->pProjectListCache = c_.context.GetProjectListCache();
        return task;
    }
    // The final code of a tree load, or 1 when none came within the wait.
    int loadResult(uint32_t id) {
        const std::vector<loadtest::Posted> messages = messagesUntilEnd(id, "", kReportMs);
        return messages.empty() || (messages.back().code == 0 && messages.back().value != 16)
                   ? 1
                   : messages.back().code;
    }
    // Signs in through the API, as the sign-in screen does.
    void signIn(uint32_t* id) {
        EXPECT_EQ(0, ZorvaAppLoginPrivate(&handle_, id, "alice", "Passw0rd9", 0, 0));
    }
    // The code of the sign-in's result, or 1 when none came within the wait.
    int signInResult(uint32_t id) {
        int code = 1;
        testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.queue == ZORVA_QUEUE_APP && b.id == static_cast<int32_t>(id)) {
                        code = b.code;
                        return true;
                    }
                }
                return false;
            },
            kReportMs);
        return code;
    }
    bool peerSaw(const ServerPeer& peer, const std::string& path) {
        return testenv::eventually(
            [&] {
                for (const zorvapeer::Seen& s : peer.requests()) {
                    if (s.path == path) {
                        return true;
                    }
                }
                return false;
            },
            30000);
    }
    static int64_t msSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

    ZorvaAppContext handle_ = &c_.context;
};

TEST_F(ServerKilledFault, DuringATreeLoad) {
    ServerPeer peer({Reply(kRoots, "", {}, "", "hang")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    const uint32_t load = run(loadProjects());
    ASSERT_TRUE(peerSaw(peer, kRoots));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.kill());
    EXPECT_EQ(ZORVA_EC_NETWORK, loadResult(load));
    EXPECT_LT(msSince(killed), kReportMs);

    // The executor is free: the next load runs, and fails at once against the gone server.
    const uint32_t next = run(loadProjects());
    EXPECT_EQ(ZORVA_EC_NETWORK, loadResult(next));
}

TEST_F(ServerKilledFault, DuringASignIn) {
    ServerPeer peer({Reply("/vurn/protocol/v1/getModuleSpec",
                           R"({"error_code":0,"result":{"account":{"version":"2",)"
                           R"("clientPermissions":[1],"app/login":[1,2]}}})",
                           {}, "", "reply", true),
                     Reply("/vurn/systemConfig/v1/getSystemVersion",
                           R"({"error_code":0,"result":{"systemVersion":"3.1.0",)"
                           R"("systemFunctionalVersion":"310","appMinimumVersion":"2.0.0"}})",
                           {}, "", "reply", true),
                     Reply(kLogin, "", {}, "", "hang")});
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    uint32_t first = 0;
    signIn(&first);
    ASSERT_TRUE(peerSaw(peer, kLogin));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.kill());
    EXPECT_EQ(ZORVA_EC_NETWORK, signInResult(first));
    EXPECT_LT(msSince(killed), kReportMs);
    EXPECT_EQ(0, c_.account()->IsPrivateLoggedIn());

    uint32_t next = 0;
    signIn(&next);
    EXPECT_EQ(ZORVA_EC_NETWORK, signInResult(next));
}

}  // namespace
