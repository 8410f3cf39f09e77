#pragma once

// The management server of the peer tests (tests/peers/zorva_server_peer.py) on loopback over
// HTTPS, and a management client bound to it.

#include <cjson/cJSON.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/engine/engine_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace zorvapeer {

inline constexpr char kDomain[] = "*.zorvapeer.test";

// One scripted answer of the peer (tests/peers/zorva_server_peer.py).
struct Reply {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    Reply(std::string path_, std::string body_ = R"({"error_code":0,"result":{}})",
          Headers headers_ = {}, std::string contains_ = {}, std::string action_ = "reply",
          bool repeat_ = false)
        : path(std::move(path_)),
          body(std::move(body_)),
          headers(std::move(headers_)),
          contains(std::move(contains_)),
          action(std::move(action_)),
          repeat(repeat_) {}
    std::string path;
    std::string body;
    Headers headers;
    std::string contains;  // the reply answers only requests whose body holds this text
    std::string action;    // "reply"; "close": the connection ends without a reply; "hang": no
                           // reply until the client closes the connection
    bool repeat;           // answers every matching request, not only the first
    int delayMs = 0;       // the reply is held this long before it is sent
    int status = 200;      // the reply's HTTP status
};

// One request as the peer saw it; a header the client did not send is empty.
struct Seen {
    std::string path;
    std::string body;
    std::optional<std::string> cookie;
    std::string agent;
    std::string contentType;
    std::string connection;
    std::string referer;
    std::string host;
    int inflight = 0;  // requests the peer was answering when this one came, itself included
};

// Certificates made once with the openssl command line: a root registered for the test domain
// with a server chained to it, and a self-signed server that only a pin can make trusted.
struct Certificates {
    peers::OpensslPki pki{"zorvapki"};
    peers::CertFiles root, good, selfSigned;
    bool made = false;
    Certificates() {
        made = pki.makeRoot("root", &root) &&
               pki.makeLeaf("good", root, "DNS:localhost,IP:127.0.0.1", &good) &&
               pki.makeSelfSigned("self", "IP:127.0.0.1", &selfSigned);
        if (made) {
            const std::string pem = testenv::readFile(root.cert);
            made = KXSSLContextStore::Get()->AddDomain(kDomain, pem.c_str()) == 0;
        }
    }
};

inline const Certificates& certs() {
    static const Certificates made;
    return made;
}

// "localhost" as a service domain, chained to the test root. Domain entries live as long as the
// process, a name can be registered once and the store takes the first entry that matches a
// host, so every test of a program that reaches a service as "localhost" shares this one: the
// cases then pass in any order within one process. The loopback address gets no entry: tests
// reach it through the test domain's hint or a pin, and some check what happens with neither.
inline bool registerLoopbackDomains() {
    static const bool registered = [] {
        if (!certs().made) {
            return false;
        }
        const std::string pem = testenv::readFile(certs().root.cert);
        return KXSSLContextStore::Get()->AddDomain("*localhost", pem.c_str()) == 0;
    }();
    return registered;
}

class ServerPeer {
public:
    explicit ServerPeer(const std::vector<Reply>& script, bool selfSigned = false)
        : ServerPeer(script, selfSigned ? certs().selfSigned : certs().good) {}
    // A peer presenting a certificate of the test's own.
    ServerPeer(const std::vector<Reply>& script, const peers::CertFiles& cert)
        : ServerPeer(WithArgs{}, script, cert, {}) {}
    // The tag of the constructor with further options: a braced list of replies never makes it.
    struct WithArgs {};
    // `extra`: further options of the peer (e.g. "--forward", path, URL).
    ServerPeer(WithArgs, const std::vector<Reply>& script, const peers::CertFiles& cert,
               const std::vector<std::string>& extra) {
        dir_ = testenv::makeTempDir("zorvapeer");
        const std::string scriptPath = dir_ + "/script";
        cJSON* list = cJSON_CreateArray();
        for (const Reply& reply : script) {
            cJSON* entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "path", reply.path.c_str());
            cJSON_AddStringToObject(entry, "body", reply.body.c_str());
            cJSON_AddStringToObject(entry, "contains", reply.contains.c_str());
            cJSON_AddStringToObject(entry, "action", reply.action.c_str());
            cJSON_AddBoolToObject(entry, "repeat", reply.repeat);
            cJSON_AddNumberToObject(entry, "delay_ms", reply.delayMs);
            cJSON_AddNumberToObject(entry, "status", reply.status);
            cJSON* headers = cJSON_AddArrayToObject(entry, "headers");
            for (const auto& [name, value] : reply.headers) {
                cJSON* pair = cJSON_CreateArray();
                cJSON_AddItemToArray(pair, cJSON_CreateString(name.c_str()));
                cJSON_AddItemToArray(pair, cJSON_CreateString(value.c_str()));
                cJSON_AddItemToArray(headers, pair);
            }
            cJSON_AddItemToArray(list, entry);
        }
        char* text = cJSON_PrintUnformatted(list);
        std::ofstream(scriptPath) << text;
        cJSON_free(text);
        cJSON_Delete(list);
        std::vector<std::string> args = {"--tls",    cert.cert,    cert.key, "--script",
                                         scriptPath, "--lifetime", "240"};
        args.insert(args.end(), extra.begin(), extra.end());
        started_ = peers::startPythonPeer(&process_, "zorva_server_peer.py", args, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    // Kills the peer outright (SIGKILL to its process group), as a crashed server ends: no
    // reply, its connections closed by the system under any request in flight. True once it
    // has gone.
    bool kill() {
        const pid_t pid = process_.pid();
        if (pid <= 0 || ::kill(-pid, SIGKILL) != 0) {
            return false;
        }
        process_.wait(5000);
        return !process_.running();
    }
    std::vector<Seen> requests() const {
        std::vector<Seen> seen;
        const std::string out = process_.output();
        size_t at = 0;
        while ((at = out.find("REQ ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            cJSON* root = cJSON_Parse(out.substr(at + 4, end - at - 4).c_str());
            auto text = [&](const char* name) -> std::optional<std::string> {
                const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
                if (!cJSON_IsString(item)) {
                    return std::nullopt;
                }
                return std::string(item->valuestring);
            };
            seen.push_back({text("path").value_or(""), text("body").value_or(""), text("Cookie"),
                            text("User-Agent").value_or(""), text("Content-Type").value_or(""),
                            text("Connection").value_or(""), text("Referer").value_or(""),
                            text("Host").value_or("")});
            const cJSON* inflight = cJSON_GetObjectItemCaseSensitive(root, "inflight");
            seen.back().inflight = cJSON_IsNumber(inflight) ? inflight->valueint : 0;
            cJSON_Delete(root);
            at = end;
        }
        return seen;
    }

private:
    peers::Process process_;
    std::string dir_;
    int port_ = 0;
    bool started_ = false;
};

// The compiled-in schema, with a few more methods when a test needs their URL forms.
inline std::string schemaWith(const std::vector<std::string>& extraComms) {
    std::string text(commschema::zorvaServerSchema());
    const std::string anchor = "getEnterpriseList 6 4\n";
    std::string added;
    std::string sections;
    for (const std::string& comm : extraComms) {
        added += comm + " 6\n";
        sections += "start comm " + comm + "\nend comm\n";
    }
    text.insert(text.find(anchor) + anchor.size(), added);
    return text + sections;
}

// A management client bound to the peer, with the queue its results arrive in.
class Client {
public:
    Client(int port, const std::vector<std::string>& extraComms = {}) {
        EXPECT_EQ(CommConfigLoadFromText(&schema_, schemaWith(extraComms),
                                         commschema::zorvaServerMessages()),
                  0);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        client = std::make_unique<KXWCOMMHLZORVA>(&schema_, "127.0.0.1", port, kDomain);
    }
    ~Client() {
        client.reset();
        KXWMsgQueueDestroy(&queue);
    }
    // Runs the engine until the comm id's result has arrived; that result (error 99 on a hang).
    KXWMsg finish(int commId) {
        EXPECT_GE(commId, 0);
        EXPECT_TRUE(commtest::runPasses(
            {client->GetComm()},
            [&] {
                results.drain(&queue);
                return results.count(commId) > 0;
            },
            60000, 1));
        return results.first(commId);
    }
    int timeoutOf(int commId) {
        KXWCOMMUNICATION* comm = client->GetComm();
        comm->Lock();
        CommMethod* method = comm->FindMethodLocked(commId);
        const int timeout = method != nullptr ? method->iTimeout : -1;
        comm->Unlock();
        return timeout;
    }
    std::string token() {
        char text[KXWCOMM_TOKEN_SIZE] = "";
        client->GetToken(text);
        return text;
    }

    KXWMsgQueue queue{};
    commtest::ResultLog results;
    std::unique_ptr<KXWCOMMHLZORVA> client;

private:
    CommConfig schema_;
};

}  // namespace zorvapeer
