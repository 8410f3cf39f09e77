#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/engine/kxwcommunication.h"
#include "util/net/kxhttpclient.h"

namespace zorvatest {

// The management schema as compiled in, loaded once per test.
struct ServerSchema {
    CommConfig config;
    ServerSchema() {
        EXPECT_EQ(CommConfigLoadFromText(&config, commschema::zorvaServerSchema(),
                                         commschema::zorvaServerMessages()),
                  0);
    }
};

// A management client over the compiled-in schema, driven without a transport: requests are
// read back from its method queue, replies fed to the engine's parser.
class OfflineClient {
public:
    explicit OfflineClient(const char* address = "10.1.2.3", int port = 8443)
        : client(std::make_unique<KXWCOMMHLZORVA>(&schema.config, address, port, "*.test")) {}

    KXWCOMMUNICATION* comm() { return client->GetComm(); }
    CommMethod* method(int commId) {
        comm()->Lock();
        CommMethod* found = comm()->FindMethodLocked(commId);
        comm()->Unlock();
        return found;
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

    ServerSchema schema;
    std::unique_ptr<KXWCOMMHLZORVA> client;
};

inline std::string headerOf(const KXWRequestHead& head, int index) {
    for (int i = 0; i < head.iHeaderCount; ++i) {
        if (head.aiHeader[i] == index) {
            return head.aszHeader[i];
        }
    }
    return "<none>";
}

}  // namespace zorvatest
