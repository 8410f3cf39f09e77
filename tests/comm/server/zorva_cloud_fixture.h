#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"

namespace zorvacloudtest {

// The hosted schema as compiled in, loaded once per test.
struct CloudSchema {
    CommConfig config;
    int result = -1;
    CloudSchema() {
        result = CommConfigLoadFromText(&config, commschema::zorvaCloudSchema(),
                                        commschema::zorvaCloudMessages());
        EXPECT_EQ(result, 0);
    }
};

// A hosted-service client over the compiled-in schema, driven without a transport: requests are
// read back from its method queue, replies fed to the engine's parser.
class OfflineCloudClient {
public:
    explicit OfflineCloudClient(const char* rootProjectId = "root-1")
        : client(std::make_unique<KXWCOMMHLZORVACLOUD>(&schema.config, "10.1.2.3", 443)) {
        client->GetComm()->SetLogLevel(1);
        if (rootProjectId != nullptr) {
            EXPECT_EQ(client->SetRootProjectId(rootProjectId), 0);
        }
    }

    KXWCOMMUNICATION* comm() { return client->GetComm(); }
    CommMethod* method(int commId) {
        comm()->Lock();
        CommMethod* found = comm()->FindMethodLocked(commId);
        comm()->Unlock();
        return found;
    }
    // The wire text of a queued method (its values are used up by the build).
    std::string body(int commId) {
        std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
        CommMethod* m = method(commId);
        if (m == nullptr || comm()->BuildRequestText(buffer.data(), m) != 0) {
            return "<no body>";
        }
        return buffer.data();
    }
    // The URL (path and query) a queued method goes to.
    std::string url(int commId) {
        KXWRequestHead head{};
        CommMethod* m = method(commId);
        if (m == nullptr || comm()->BuildRequestHead(m, &head) != 0) {
            return "<no url>";
        }
        return head.szURL;
    }
    int queued() {
        int count = 0;
        comm()->Lock();
        for (MethodQueueBlock* block = &comm()->m_methodQueue; block != nullptr;
             block = block->pNext) {
            for (const CommMethod& m : block->methods) {
                count += m.iCommID >= 0 ? 1 : 0;
            }
        }
        comm()->Unlock();
        return count;
    }
    // Parses a reply into the queued method's comm id, as the executor would.
    int reply(int commId, const std::string& json) {
        CommMethod* m = method(commId);
        if (m == nullptr) {
            return -100;
        }
        const int rc = comm()->ParseResponse(json.c_str(), m);
        comm()->HandleSignInResponse(m);
        return rc;
    }
    // Stores a pushed message as the push channel does; the comm id it is stored under.
    int push(const std::string& json) {
        auto* m = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
        m->iCommID = KXWCOMMUNICATION::GenCommID();
        m->iMainCommIdx = -1;
        m->iPush = 1;
        const int commId = m->iCommID;
        EXPECT_EQ(comm()->ParseMethod(m, "", "push"), 0);
        EXPECT_EQ(comm()->ParseResponse(json.c_str(), m), 0);
        KXWCOMMUNICATION::FreePreparedChain(m);
        return commId;
    }

    CloudSchema schema;
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;
};

// A member of a JSON object text as compact JSON text ("" when absent).
inline std::string member(const std::string& json, const std::vector<std::string>& path) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* item = root;
    for (const std::string& name : path) {
        item = item != nullptr ? cJSON_GetObjectItemCaseSensitive(item, name.c_str()) : nullptr;
    }
    std::string out;
    if (item != nullptr) {
        char* text = cJSON_PrintUnformatted(item);
        out = text;
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return out;
}

// The top-level member names of a JSON object text, in their order.
inline std::vector<std::string> keysOf(const std::string& json) {
    std::vector<std::string> keys;
    cJSON* root = cJSON_Parse(json.c_str());
    for (const cJSON* item = root != nullptr ? root->child : nullptr; item != nullptr;
         item = item->next) {
        keys.emplace_back(item->string);
    }
    cJSON_Delete(root);
    return keys;
}

}  // namespace zorvacloudtest
