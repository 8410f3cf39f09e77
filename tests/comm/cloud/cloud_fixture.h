#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "util/store/kxwjsonnumber.h"

namespace cloudtest {

// The cloud-account schema as compiled in.
struct CloudSchema {
    CommConfig config;
    int loaded = -1;
    CloudSchema() {
        loaded = CommConfigLoadFromText(&config, commschema::cloudAccountSchema(),
                                        commschema::cloudAccountMessages());
        EXPECT_EQ(loaded, 0);
    }
};

// A cloud-account client over the compiled-in schema, driven without a transport: requests are
// read back from its method queue, replies fed to the engine's parser.
class OfflineClient {
public:
    explicit OfflineClient(const char* address = "cloud.example.test", int port = 443)
        : client(std::make_unique<KXWCOMMHLCLOUD>(&schema.config, address, port)) {
        comm()->SetLogLevel(1);
    }

    KXWCOMMUNICATION* comm() { return client->GetComm(); }
    CommMethod* method(int commId) {
        comm()->Lock();
        CommMethod* found = comm()->FindMethodLocked(commId);
        comm()->Unlock();
        return found;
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
    std::string body(int commId) {
        std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
        CommMethod* m = method(commId);
        if (m == nullptr || comm()->BuildRequestText(buffer.data(), m) != 0) {
            return "<no body>";
        }
        return buffer.data();
    }
    KXWRequestHead head(int commId) {
        KXWRequestHead h{};
        CommMethod* m = method(commId);
        EXPECT_NE(m, nullptr);
        if (m != nullptr) {
            EXPECT_EQ(comm()->BuildRequestHead(m, &h), 0);
        }
        return h;
    }
    // Whether the queued method was analysed from exactly this descriptor.
    bool hasDescriptor(int commId, const char* commName, const char* descriptor) {
        CommMethod* queuedMethod = method(commId);
        if (queuedMethod == nullptr || queuedMethod->pParse == nullptr) {
            return false;
        }
        CommMethod expected{};
        expected.iCommID = -1;
        if (comm()->ParseMethod(&expected, descriptor, commName) != 0 ||
            expected.pParse == nullptr) {
            CommMethodRelease(&expected);
            return false;
        }
        const MethodParse& a = queuedMethod->pParse[0];
        const MethodParse& b = expected.pParse[0];
        bool same = a.iEntryCount == b.iEntryCount && a.iSubkeyCount == b.iSubkeyCount;
        for (int i = 0; same && i < a.iEntryCount; ++i) {
            same = a.aiEntry[i] == b.aiEntry[i] && a.aiFirstSubkey[i] == b.aiFirstSubkey[i] &&
                   a.aiLastSubkey[i] == b.aiLastSubkey[i];
        }
        for (int i = 0; same && i < a.iSubkeyCount; ++i) {
            same = a.aiSubkey[i] == b.aiSubkey[i];
        }
        CommMethodRelease(&expected);
        return same;
    }
    // Parses a reply into the method's comm id as the executor would (sign-in rules included).
    int reply(int commId, const std::string& json) {
        CommMethod* m = method(commId);
        if (m == nullptr) {
            return -100;
        }
        const int rc = comm()->ParseResponse(json.c_str(), m);
        comm()->HandleSignInResponse(m);
        return rc;
    }
    // Queues a request of `commName` with no values and files `reply` as its answer: the reply
    // values then wait under the returned comm id for the reader.
    int replied(const char* commName, const std::string& json) {
        const int id = KXWCOMMUNICATION::GenCommID();
        if (comm()->CallPlainMethod("", KXWCLOUD_TIMEOUT_MS, nullptr, commName, id) != id) {
            return -1;
        }
        return reply(id, json) == 0 ? id : -1;
    }
    // Files a message of the push channel as the push sweep does: parsed as comm "push" under a
    // fresh comm id, which is returned.
    int pushed(const std::string& json) {
        CommMethod m{};
        m.iCommID = KXWCOMMUNICATION::GenCommID();
        m.iPush = 1;
        const int parsed =
            comm()->ParseMethod(&m, "", "push") == 0 && comm()->ParseResponse(json.c_str(), &m) == 0
                ? m.iCommID
                : -1;
        CommMethodRelease(&m);
        return parsed;
    }
    std::string token() {
        char text[KXWCOMM_TOKEN_SIZE] = "";
        client->GetToken(text);
        return text;
    }

    CloudSchema schema;
    std::unique_ptr<KXWCOMMHLCLOUD> client;
};

// Two JSON texts are equal as values (member order aside).
inline bool sameJson(const std::string& a, const std::string& b) {
    cJSON* x = KXWJsonParse(a.c_str());
    cJSON* y = KXWJsonParse(b.c_str());
    const bool same = x != nullptr && y != nullptr && cJSON_Compare(x, y, 1);
    cJSON_Delete(x);
    cJSON_Delete(y);
    return same;
}

inline std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

}  // namespace cloudtest
