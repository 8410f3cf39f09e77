#pragma once

// The platform's key service for the download jobs' peer tests: the python management peer
// (tests/peers/zorva_server_peer.py) over HTTPS answering "getDecryptKey", a hosted management
// client bound to it installed as the context's platform comm (the private one: no account is
// signed in; the context's comm executor steps it), and files encrypted with "openssl enc".

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "support/test_env.h"

namespace keyservice {

// The AES-128 key and IV the service hands out, as hex texts.
inline constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr char kIvHex[] = "f0e0d0c0b0a090807060504030201000";

// The peer's certificate for "localhost", chained to the peers' test root, made once. The root
// is the one "localhost" entry that every loopback service test of the process shares: a root of
// our own for the name would be refused once another test had registered it.
struct Certs {
    peers::OpensslPki pki{"keypki"};
    peers::CertFiles service;
    bool made = false;
    Certs() {
        made = zorvapeer::registerLoopbackDomains() &&
               pki.makeLeaf("service", zorvapeer::certs().root, "DNS:localhost", &service);
    }
};

inline const Certs& certs() {
    static const Certs made;
    return made;
}

// "openssl enc -aes-128-cbc" of `in` into `out` with the service's key; true on success.
inline bool encrypt(const std::string& in, const std::string& out) {
    const std::string command = std::string("openssl enc -aes-128-cbc -K ") + kKeyHex + " -iv " +
                                kIvHex + " -in " + in + " -out " + out;
    return std::system(command.c_str()) == 0;
}

// The peer with one repeated key reply (with or without key text), and a client bound to it
// installed as the context's platform comm: the private comm, or with `cloudAccount` the cloud
// comm of a signed-in cloud account.
class KeyService {
public:
    KeyService(ZorvaAppContextInternal* context, bool withKey, bool cloudAccount = false)
        : m_context(context),
          m_cloud(cloudAccount),
          m_peer({zorvapeer::Reply("/vurn/skm/v1/getDecryptKey",
                                   withKey ? std::string(R"({"error_code":0,"result":{"type":1,)") +
                                                 R"("decryptKey":")" + kKeyHex +
                                                 R"(","extraParams":{"iv":")" + kIvHex + R"("}}})"
                                           : R"({"error_code":0,"result":{"type":1}})",
                                   {}, "", "reply", true)},
                 certs().service) {
        EXPECT_EQ(0, CommConfigLoadFromText(&m_schema, commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        auto client = std::make_unique<KXWCOMMHLZORVACLOUD>(&m_schema, "localhost", m_peer.port());
        if (cloudAccount) {
            auto account = std::make_unique<ZorvaAccountContext>();
            account->SetCloudLogin(1, "viewer@cloud", 1);
            context->SetAccountContext(std::move(account));
            context->SetZorvaCloudComm(std::move(client));
        } else {
            context->SetPrivateComm(std::move(client));
        }
    }
    // The client reads the schema: it goes first.
    ~KeyService() {
        if (m_cloud) {
            m_context->SetZorvaCloudComm(nullptr);
        } else {
            m_context->SetPrivateComm(nullptr);
        }
    }
    KeyService(const KeyService&) = delete;
    KeyService& operator=(const KeyService&) = delete;
    bool started() const { return certs().made && m_peer.started(); }
    // The "getDecryptKey" bodies the service received.
    std::vector<std::string> keyRequests() const {
        std::vector<std::string> out;
        for (const auto& seen : m_peer.requests()) {
            if (seen.path == "/vurn/skm/v1/getDecryptKey") {
                out.push_back(seen.body);
            }
        }
        return out;
    }

private:
    ZorvaAppContextInternal* m_context;
    bool m_cloud;
    CommConfig m_schema;
    zorvapeer::ServerPeer m_peer;
};

}  // namespace keyservice
