#pragma once

// The cloud-storage, version and platform tasks against the management-server peer: a context
// with its stores and its cloud-storage index cache, bound either to a private server or (as a
// signed-in cloud account) to the hosted service, and the messages a task posts collected from a
// queue of the test's own, extra texts included.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/context_fixture.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvabasetask.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "support/eventually.h"

namespace platformtest {

using zorvapeer::Reply;

// One message of a task: code, value (or stash id), peer code (or value64), extra text.
struct Posted {
    int32_t code;
    int32_t value;
    int64_t value64;
    std::string extra;
};

inline std::string ok(const std::string& result = "{}") {
    return R"({"error_code":0,"result":)" + result + "}";
}
inline std::string failed(int code) {
    return R"({"error_code":)" + std::to_string(code) + R"(,"result":{}})";
}

// The value of a top-level member of a request body as text ("" when absent).
inline std::string member(const std::string& body, const char* name) {
    cJSON* root = cJSON_Parse(body.c_str());
    std::string out;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    if (cJSON_IsString(item)) {
        out = item->valuestring;
    } else if (cJSON_IsNumber(item)) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.0f", item->valuedouble);
        out = text;
    } else if (item != nullptr) {
        char* printed = cJSON_PrintUnformatted(item);
        out = printed;
        cJSON_free(printed);
    }
    cJSON_Delete(root);
    return out;
}

class PlatformTaskPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        ASSERT_TRUE(coretest::cloudCerts().made);
        ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 2048, KXW_MSG_MAX_PAYLOAD, &out_));
        ASSERT_EQ(0, c_.context.SetupCloudStorageContext());
        handle_ = &c_.context;
    }
    void TearDown() override { KXWMsgQueueDestroy(&out_); }

    // The private comm bound to a peer with the script.
    void privateServer(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            schema.get(), "127.0.0.1", peer_->port(), zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
    }
    // A signed-in cloud account whose management comm is bound to a peer with the script.
    void cloudServer(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script, coretest::cloudCerts().service);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        c_.context.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(schema.get(), "localhost", peer_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
        c_.account()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);
    }

    // Submits the task with the test's queue as its out-queue; its request id.
    uint32_t run(ZorvaBaseTask* task) {
        task->SetOutQueue(&out_);
        const uint32_t id = task->uiRequestID;
        EXPECT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
        return id;
    }

    // The messages of the request once `count` have arrived (or the wait ran out).
    std::vector<Posted> messages(uint32_t id, size_t count = 1, int timeoutMs = 60000) {
        std::vector<Posted> mine;
        testenv::eventually(
            [&] {
                drain();
                mine.clear();
                for (const auto& [rid, m] : seen_) {
                    if (rid == id) {
                        mine.push_back(m);
                    }
                }
                return mine.size() >= count;
            },
            timeoutMs);
        EXPECT_GE(mine.size(), count) << "request " << id;
        return mine;
    }
    Posted result(uint32_t id, int timeoutMs = 60000) {
        std::vector<Posted> got = messages(id, 1, timeoutMs);
        return got.empty() ? Posted{1, 0, 0, ""} : got.back();
    }
    // The result of a request submitted through the API, as the context broadcast it, once it
    // has come.
    coretest::Broadcast broadcastOf(uint32_t id) { return c_.broadcastOf(id); }

    void drain() {
        ZorvaResultMessage m{};
        while (KXWMsgQueueGet(&m.msg, 1, &out_) == 0) {
            char text[KXW_MSG_MAX_PAYLOAD + 1] = {};
            m.GetExtraText(c_.context.GetErrorMessageStash(), text, sizeof(text));
            seen_.push_back({static_cast<uint32_t>(m.msg.iID),
                             {m.msg.iParam0, m.msg.iParam1, m.msg.llParam, text}});
            m = ZorvaResultMessage{};
        }
    }

    // The stash text of a message's id (iParam1 of a plain result).
    std::string stashText(int32_t id) {
        char text[ZORVA_RESULT_TEXT_SIZE] = {};
        int code = 0;
        int type = 0;
        c_.context.GetErrorMessageStash()->GetMessage(&code, &type, text, id);
        return text;
    }

    // The requests the peer saw whose path ends with the method.
    std::vector<zorvapeer::Seen> requestsOf(const std::string& method) {
        std::vector<zorvapeer::Seen> out;
        for (const zorvapeer::Seen& s : peer_->requests()) {
            if (s.path.size() >= method.size() + 1 &&
                s.path.compare(s.path.size() - method.size() - 1, std::string::npos,
                               "/" + method) == 0) {
                out.push_back(s);
            }
        }
        return out;
    }

    // A device of region `regionId` of project `projectId` in the tree.
    ZorvaRegionDevice* addTreeDevice(const char* deviceId, const char* regionId,
                                     const char* projectId) {
        ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
        ZorvaRegion* region = tree->FindRegion(regionId, 1);
        if (region == nullptr) {
            region = new ZorvaRegion();
            std::snprintf(region->RegionID, sizeof(region->RegionID), "%s", regionId);
            EXPECT_EQ(0, tree->AddRegion(region, nullptr, 1));
        }
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", deviceId);
        std::snprintf(entry->regionId, sizeof(entry->regionId), "%s", regionId);
        std::snprintf(entry->projectId, sizeof(entry->projectId), "%s", projectId);
        EXPECT_EQ(0, tree->AddDevice(entry, region, 1));
        return entry;
    }

    ZorvaAppContext* handle() { return &handle_; }

    coretest::ContextWithStores c_;
    ZorvaAppContext handle_ = nullptr;
    KXWMsgQueue out_{};
    std::vector<std::pair<uint32_t, Posted>> seen_;
    std::unique_ptr<zorvapeer::ServerPeer> peer_;
};

}  // namespace platformtest
