#pragma once

// The alert-message tasks against the management-server peer (tests/peers/zorva_server_peer.py)
// through the real comm engine: a context with its stores open, the private or the cloud
// management comm bound to the peer, the process-wide alert manager serving the context, and
// readers of what the peer received and what the tasks posted.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/alert/alertmessagemanager.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/context_fixture.h"
#include "core/app/core_fakes.h"
#include "core/app/zorvapushmanager.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "support/eventually.h"
#include "util/queue/kxwexecutor.h"

namespace alerttasks {

using zorvapeer::Reply;

const std::string kPrivateLog = "/vurn/logManager/v1/";
const std::string kCloudLog = "/vurn/logManager/v1/app/";
const std::string kDevices = "/vurn/deviceManager/v1/getAllDeviceInfoWithPermission";

inline std::string ok(const std::string& result) {
    return R"({"error_code":0,"result":)" + result + "}";
}
inline std::string failed(int code) {
    return R"({"error_code":)" + std::to_string(code) + R"(,"result":{}})";
}
inline std::string page(const std::vector<std::string>& items) {
    std::string text = R"({"list":[)";
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i ? "," : "") + items[i];
    }
    return ok(text + "]}");
}

// `count` alarms of a private server: ids from `firstId`, times from `firstTime`, one apart.
inline std::vector<std::string> alarms(const std::string& project, int64_t firstId,
                                       int64_t firstTime, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(R"({"iconId":1,"logId":)" + std::to_string(firstId + i) + R"(,"logTime":)" +
                      std::to_string(firstTime + i) +
                      R"(,"screenWarningMark":0,"readMark":0,"videoMark":0,"projectId":")" +
                      project +
                      R"(","sourceId":"src","alarmObj":"cam","alarmName":"motion",)"
                      R"("alarmSourceType":"ipc","systemType":"video","triggerSourceType":"t"})");
    }
    return out;
}

// `count` device logs of a cloud device.
inline std::vector<std::string> deviceLogs(const std::string& project, const std::string& device,
                                           int64_t firstId, int64_t firstTime, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(R"({"logId":)" + std::to_string(firstId + i) + R"(,"logTime":)" +
                      std::to_string(firstTime + i) + R"(,"msgTime":1,"projectId":")" + project +
                      R"(","devId":")" + device +
                      R"(","devName":"Gate","devType":"ipc","msgType":2,"msgSubType":3,)"
                      R"("screenWarningMark":0,"readMark":0,"videoMark":0})");
    }
    return out;
}

// `count` service logs filed under a root project.
inline std::vector<std::string> serviceLogs(const std::string& root, int64_t firstId,
                                            int64_t firstTime, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(R"({"logId":)" + std::to_string(firstId + i) + R"(,"logTime":)" +
                      std::to_string(firstTime + i) +
                      R"(,"alarmName":"bill","msgType":"cost",)"
                      R"("rootProjectId":")" +
                      root + R"(","logContent":"text","readMark":0,"subType":1})");
    }
    return out;
}

// The value of the first member named `key` anywhere in the JSON text, as text (strings without
// their quotes); "" when absent.
inline std::string field(const std::string& json, const std::string& key) {
    cJSON* root = cJSON_Parse(json.c_str());
    std::string out;
    std::vector<cJSON*> open{root};
    while (!open.empty() && out.empty()) {
        cJSON* node = open.back();
        open.pop_back();
        for (cJSON* child = node != nullptr ? node->child : nullptr; child != nullptr;
             child = child->next) {
            if (child->string != nullptr && key == child->string) {
                if (cJSON_IsString(child)) {
                    out = child->valuestring;
                } else {
                    char* printed = cJSON_PrintUnformatted(child);
                    out = printed;
                    cJSON_free(printed);
                }
                break;
            }
            open.push_back(child);
        }
    }
    cJSON_Delete(root);
    return out;
}

// One request the peer received: the method (last path word) and the body.
struct Request {
    std::string method;
    std::string body;
    std::string operator[](const std::string& key) const { return field(body, key); }
};

// Waits on real time (the tests step the monotonic clock by hand, which the shared wait helper
// reads): true once the condition holds, false after `limitMs`.
template <typename Condition>
bool waitUntil(Condition condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class AlertTaskPeerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zorvapeer::certs().made); }
    void TearDown() override {
        // The tasks a test submitted itself end first, then the manager stops its own, while the
        // context's executor still runs.
        for (uint32_t id : submitted_) {
            c_.context.GetExecutor()->CancelTask(id, 1);
            c_.context.GetExecutor()->WaitTaskGone(id, 1, 1);
        }
        AlertMessageManager::releaseInstance();
        ZorvaPushManager::ReleaseInstance();
    }

    // Submits a task the test made (owned); its request id. The fixture cancels it at the end.
    uint32_t submit(KXTHREADTASK* task) {
        const uint32_t id = task->uiRequestID;
        EXPECT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
        submitted_.push_back(id);
        return id;
    }

    void startPeer(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script);
        ASSERT_TRUE(peer_->started());
    }
    void startCloudPeer(const std::vector<Reply>& script) {
        ASSERT_TRUE(coretest::cloudCerts().made);
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script, coretest::cloudCerts().service);
        ASSERT_TRUE(peer_->started());
    }

    // A private-server account on the peer, with the manager's tables made.
    void signInPrivate(const std::vector<Reply>& script) {
        startPeer(script);
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            schema.get(), "127.0.0.1", peer_->port(), zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        c_.account()->SetPrivateLogin(1, "user");
        makeManager();
    }

    // A cloud account on the peer.
    void signInCloud(const std::vector<Reply>& script) {
        startCloudPeer(script);
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        c_.context.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(schema.get(), "localhost", peer_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
        c_.account()->SetCloudLogin(1, "user", ZORVA_LOGIN_KIND_CLOUD);
        makeManager();
    }

    void makeManager() {
        ASSERT_EQ(0, c_.context.SetupAlertMessageManager());
        manager = AlertMessageManager::currentInstance();
        ASSERT_NE(nullptr, manager);
        ASSERT_EQ(0, manager->createTablesForUser("user"));
        dbPath = c_.dir + "/database/alertmessage.db";
    }

    // Root projects of the project list cache, in the order given.
    void cacheProjects(const std::vector<std::string>& ids) {
        ZorvaProjectListCache* cache = c_.context.GetProjectListCache();
        for (const std::string& id : ids) {
            auto* project = new ZorvaProject();
            std::snprintf(project->ProjectID, sizeof(project->ProjectID), "%s", id.c_str());
            project->ProjectLv = 1;
            ASSERT_EQ(0, cache->AddProject(project, nullptr, 1));
        }
    }

    // Every request the peer received so far.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        for (const zorvapeer::Seen& s : peer_->requests()) {
            out.push_back({s.path.substr(s.path.rfind('/') + 1), s.body});
        }
        return out;
    }
    // Waits until the peer received `count` requests; those requests.
    std::vector<Request> requestsAtLeast(size_t count, int timeoutMs = 30000) {
        waitUntil([&] { return peer_->requests().size() >= count; }, timeoutMs);
        std::vector<Request> seen = requests();
        EXPECT_GE(seen.size(), count);
        return seen;
    }

    // The messages of the app queue (0) and the alert queue (7) as the flinger saw them.
    std::vector<coretest::Broadcast> seen(int queue) {
        std::lock_guard<std::mutex> guard(c_.lock);
        std::vector<coretest::Broadcast> out;
        for (const coretest::Broadcast& b : c_.seen) {
            if (b.queue == queue) {
                out.push_back(b);
            }
        }
        return out;
    }
    // The broadcasts of one event on the alert queue.
    std::vector<coretest::Broadcast> events(int32_t event) {
        std::vector<coretest::Broadcast> out;
        for (const coretest::Broadcast& b : seen(7)) {
            if (b.code == event) {
                out.push_back(b);
            }
        }
        return out;
    }
    // The result of a request on the app queue, once it arrived; code -999 when none did.
    int32_t resultOf(uint32_t requestId, int timeoutMs = 30000) {
        int32_t code = -999;
        waitUntil(
            [&] {
                for (const coretest::Broadcast& b : seen(0)) {
                    if (static_cast<uint32_t>(b.id) == requestId) {
                        code = b.code;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return code;
    }
    // The newest-id payload of a broadcast, read big-endian.
    static int64_t newestIdOf(const coretest::Broadcast& b) {
        if (b.data.size() != 8) {
            return -1;
        }
        uint64_t v = 0;
        for (unsigned char c : b.data) {
            v = (v << 8) | c;
        }
        return static_cast<int64_t>(v);
    }

    coretest::ContextWithStores c_;
    std::unique_ptr<zorvapeer::ServerPeer> peer_;
    AlertMessageManager* manager = nullptr;
    std::string dbPath;

private:
    std::vector<uint32_t> submitted_;
};

}  // namespace alerttasks
