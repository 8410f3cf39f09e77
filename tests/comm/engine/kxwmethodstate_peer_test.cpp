#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/engine/exec_fixture.h"
#include "comm/server/zorva_peer_fixture.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "util/container/mbuffersys.h"

using commtest::EngineContext;
using commtest::ResultLog;

namespace {

constexpr int kDeviceHttp = KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP;
constexpr int kDeviceTcp = KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_TCP;
constexpr int kCloudHttps = KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS;
constexpr int kServerHttp = KXWCOMM_PROTOCOL_SERVER | KXWCOMM_PROTOCOL_HTTP;
constexpr char kDomain[] = "*.commpeer.test";

// One request as the peer saw it.
struct SeenRequest {
    std::string path;
    std::string cookie;
    std::string agent;
    std::string connection;
    std::string body;
};

// The JSON service of tests/peers/comm_json_peer.py.
class JsonPeer {
public:
    explicit JsonPeer(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"--lifetime", "240"};
        all.insert(all.end(), args.begin(), args.end());
        started_ = peers::startPythonPeer(&process_, "comm_json_peer.py", all, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string output() const { return process_.output(); }
    // Lines the peer printed that start with the word.
    int count(const std::string& word) const {
        int n = 0;
        const std::string out = "\n" + process_.output();
        for (size_t at = out.find("\n" + word); at != std::string::npos;
             at = out.find("\n" + word, at + 1)) {
            ++n;
        }
        return n;
    }
    std::vector<SeenRequest> requests() const {
        std::vector<SeenRequest> seen;
        const std::string out = process_.output();
        size_t at = 0;
        while ((at = out.find("REQ ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at + 4, end - at - 4);
            cJSON* root = cJSON_Parse(line.c_str());
            auto text = [&](const char* name) {
                const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
                return std::string(cJSON_IsString(item) ? item->valuestring : "");
            };
            seen.push_back(
                {text("path"), text("cookie"), text("agent"), text("connection"), text("body")});
            cJSON_Delete(root);
            at = end;
        }
        return seen;
    }

private:
    peers::Process process_;
    int port_ = 0;
    bool started_ = false;
};

// Certificates made once with the openssl command line: the loopback peers' shared test root,
// registered in the process's certificate store for the test domain too, a server chained to
// it, one chained to another root. The store takes the first entry that matches a host, so a
// root of our own here would lose to the loopback entries that other tests of the process make.
struct Certificates {
    peers::OpensslPki pki{"commpki"};
    peers::CertFiles root, otherRoot, good, unknownCa;
    bool made = false;
    Certificates() {
        root = zorvapeer::certs().root;
        made = zorvapeer::certs().made && pki.makeRoot("otherroot", &otherRoot) &&
               pki.makeLeaf("good", root, "IP:127.0.0.1", &good) &&
               pki.makeLeaf("unknownca", otherRoot, "IP:127.0.0.1", &unknownCa);
        if (made) {
            const std::string pem = testenv::readFile(root.cert);
            made = KXSSLContextStore::Get()->AddDomain(kDomain, pem.c_str()) == 0;
        }
    }
};

const Certificates& certs() {
    static const Certificates made;
    return made;
}

// A context bound to the peer's port.
struct PeerContext {
    PeerContext(const std::vector<std::string>& schema, int protocol, int serial, int port,
                const char* tls = "")
        : ctx(schema, protocol, serial, "127.0.0.1", port) {
        if (tls[0] != '\0') {
            ctx.comm->Init(ctx.comm->GetCommConfig(), "127.0.0.1", port, tls);
        }
    }
    // A "do" of the system comm with the note, which tells the peer how to answer.
    int note(const char* word, int timeout = 10000) {
        const int id = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(ctx.comm->SetStringValue(id, word, "note", "system"), 0);
        EXPECT_EQ(ctx.comm->CallCommand(5, "note", timeout, nullptr, "system", id), id);
        return id;
    }
    int cloud(const char* comm, const char* descriptor = "", int timeout = 10000) {
        const int id = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(ctx.comm->CallCommand(0, descriptor, timeout, nullptr, comm, id), id);
        return id;
    }
    // Runs passes until the comm ids have their results.
    bool finish(const std::vector<int>& ids, uint64_t limitMs = 60000) {
        return commtest::runPasses(
            {ctx.comm.get()},
            [&] {
                results.drain(&ctx.queue);
                for (int id : ids) {
                    if (results.count(id) == 0) {
                        return false;
                    }
                }
                return true;
            },
            limitMs, 1);
    }
    EngineContext ctx;
    ResultLog results;
};

// A prepared inner request of the device context: a get of the "led" comm's config.
CommMethod* preparedLedGet(KXWCOMMUNICATION* device, KXWMsgQueue* receiver, std::string* text) {
    auto* inner = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
    EXPECT_EQ(device->ParseMethod(inner, "config", "led"), 0);
    inner->iCommID = KXWCOMMUNICATION::GenCommID();
    inner->iKind = 1;
    inner->pReceiver = receiver;
    std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
    EXPECT_EQ(device->BuildRequestText(buffer.data(), inner), 0);
    *text = buffer.data();
    return inner;
}

}  // namespace

// A device login over HTTP: the reply's "stok" becomes the token, the next request goes to
// "/stok=<token>/ds"; the log shows neither the password nor the token.
TEST(MethodExecPeer, DeviceLoginThenTokenUrl) {
    JsonPeer peer;
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::execDeviceSchema(), kDeviceHttp, 1, peer.port());
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    p.ctx.comm->SetLogLevel(4);
    const int login = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(p.ctx.comm->SetStringValue(login, "admin", "username", "login"), 0);
    ASSERT_EQ(p.ctx.comm->SetStringValue(login, "Hunter2secret", "password", "login"), 0);
    ASSERT_EQ(p.ctx.comm->CallCommand(5, "username password", 10000, nullptr, "login", login),
              login);
    ASSERT_TRUE(p.finish({login}));
    EXPECT_EQ(p.results.first(login).iParam0, 0);
    EXPECT_EQ(p.results.first(login).iParam1, 0);
    char token[KXWCOMM_TOKEN_SIZE];
    EXPECT_EQ(p.ctx.comm->GetToken(token), 0);
    EXPECT_STREQ(token, "tok1");
    EXPECT_EQ(p.ctx.comm->IsLoggedIn(), 1);

    const int get = p.note("ok");
    ASSERT_TRUE(p.finish({get}));
    int level = 0;
    EXPECT_EQ(p.ctx.comm->GetIntValue(&level, "level", get, "system"), 0);
    EXPECT_EQ(level, 42);
    char ip[KXWCOMM_PEER_IP_SIZE];
    EXPECT_EQ(p.ctx.comm->GetSuccessMessage(get, nullptr, ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");

    const std::vector<SeenRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/");
    EXPECT_EQ(seen[1].path, "/stok=tok1/ds");
    EXPECT_EQ(seen[0].agent, p.ctx.comm->GetRequestSettings().szUserAgent);
    EXPECT_NE(seen[0].body.find("Hunter2secret"), std::string::npos);
    EXPECT_TRUE(log.contains("[Request]"));
    EXPECT_TRUE(log.contains("[Response]"));
    EXPECT_FALSE(log.contains("Hunter2secret"));
    EXPECT_FALSE(log.contains("tok1"));
    EXPECT_EQ(p.results.total(), 2);
}

// Reply outcomes over HTTP, several methods in flight at once: parsed (0, status), not JSON
// (-1), unauthorised (0, -40401) with the token dropped and the lock info kept, a peer that
// closes (-5), a peer that never answers (-2), a 401 whose body is taken as the reply, no
// listener (-5); exactly one result each.
TEST(MethodExecPeer, HttpReplyOutcomes) {
    JsonPeer peer;
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::execDeviceSchema(), kDeviceHttp, 0, peer.port());
    p.ctx.comm->SetToken("before");
    struct Case {
        const char* note;
        int timeout;
        int error;
        int rval;
    };
    const Case cases[] = {
        {"ok", 10000, 0, 0},     {"notjson", 10000, -1, 0}, {"unauth", 10000, 0, -40401},
        {"close", 10000, -5, 0}, {"hang", 400, -2, 0},      {"deny", 10000, 0, -40210},
    };
    std::vector<int> ids;
    for (const Case& c : cases) {
        ids.push_back(p.note(c.note, c.timeout));
    }
    ASSERT_TRUE(p.finish(ids));
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].note);
        EXPECT_EQ(p.results.count(ids[i]), 1);
        EXPECT_EQ(p.results.first(ids[i]).iParam0, cases[i].error);
        if (cases[i].error == 0 || cases[i].error == -1) {
            EXPECT_EQ(p.results.first(ids[i]).iParam1, cases[i].rval);
        }
    }
    char token[KXWCOMM_TOKEN_SIZE] = "x";
    EXPECT_EQ(p.ctx.comm->GetToken(token), 0);
    EXPECT_STREQ(token, "");
    int code = 0, time = 0, maxTime = 0;
    EXPECT_EQ(p.ctx.comm->GetLockInfo(&code, &time, &maxTime), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(time, 60);
    EXPECT_EQ(maxTime, 300);
    // Extra passes post nothing more.
    for (int i = 0; i < 50; ++i) {
        p.ctx.comm->ExecuteMethods();
    }
    p.results.drain(&p.ctx.queue);
    EXPECT_EQ(p.results.total(), static_cast<int>(ids.size()));

    PeerContext nobody(commtest::execDeviceSchema(), kDeviceHttp, 0, 1);
    const int refused = nobody.note("ok", 3000);
    ASSERT_TRUE(nobody.finish({refused}));
    EXPECT_EQ(nobody.results.first(refused).iParam0, -5);
}

// A cancelled method posts -3 and its connection is closed, in a parallel and in a serial
// context; the serial context then runs the next method.
TEST(MethodExecPeer, CancelClosesConnection) {
    for (const int serial : {0, 1}) {
        SCOPED_TRACE(serial);
        JsonPeer peer;
        ASSERT_TRUE(peer.started());
        PeerContext p(commtest::execDeviceSchema(), kDeviceHttp, serial, peer.port());
        const int hung = p.note("hang", 30000);
        const int after = p.note("ok");
        ASSERT_TRUE(commtest::runPasses(
            {p.ctx.comm.get()}, [&] { return peer.count("REQ") >= 1; }, 60000, 1));
        EXPECT_EQ(p.ctx.comm->CancelMethod(hung), 0);
        ASSERT_TRUE(p.finish({hung, after}));
        EXPECT_EQ(p.results.first(hung).iParam0, -3);
        EXPECT_EQ(p.results.first(after).iParam0, 0);
        EXPECT_TRUE(testenv::eventually([&] { return peer.count("CLOSED") >= 1; }));
        EXPECT_EQ(p.results.total(), 2);
    }
}

// HTTPS with the certificate made by openssl: the cloud login's token goes into the next
// URLs, the pooled client keeps its connection ("Connection: keep-alive") until it has been
// idle for 20 s (injected wall clock), and a server whose certificate chains to an unknown root
// is refused with -5.
TEST(MethodExecPeer, HttpsCloudSession) {
    ASSERT_TRUE(certs().made);
    commtest::FakeClock wallClock;
    JsonPeer peer({"--tls", certs().good.cert, certs().good.key});
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::engineCloudSchema(), kCloudHttps, 0, peer.port(), kDomain);
    const int login = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(p.ctx.comm->SetStringValue(login, "user", "cloudUserName", "login"), 0);
    ASSERT_EQ(p.ctx.comm->SetStringValue(login, "pw", "cloudPassword", "login"), 0);
    ASSERT_EQ(
        p.ctx.comm->CallCommand(0, "cloudUserName cloudPassword", 10000, nullptr, "login", login),
        login);
    ASSERT_TRUE(p.finish({login}));
    EXPECT_EQ(p.results.first(login).iParam0, 0);
    EXPECT_EQ(p.ctx.comm->IsLoggedIn(), 1);
    std::vector<int> lists;
    for (int i = 0; i < 3; ++i) {
        lists.push_back(p.cloud("getDeviceList", "total"));
        ASSERT_TRUE(p.finish({lists.back()}));
        int total = 0;
        EXPECT_EQ(p.ctx.comm->GetIntValue(&total, "total", lists.back(), "getDeviceList"), 0);
        EXPECT_EQ(total, 7);
    }
    const std::vector<SeenRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/");
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].path, "/?token=cloudtok");
        EXPECT_EQ(seen[i].connection, "keep-alive");
    }
    EXPECT_EQ(peer.count("CONN"), 1);
    wallClock.advanceSeconds(19);
    for (int i = 0; i < 50; ++i) {
        p.ctx.comm->ExecuteMethods();
        KXWSleep(1);
    }
    EXPECT_EQ(peer.count("CLOSED"), 0);
    wallClock.advanceSeconds(2);
    p.ctx.comm->ExecuteMethods();
    EXPECT_TRUE(testenv::eventually([&] { return peer.count("CLOSED") == 1; }));

    JsonPeer stranger({"--tls", certs().unknownCa.cert, certs().unknownCa.key});
    ASSERT_TRUE(stranger.started());
    PeerContext refused(commtest::engineCloudSchema(), kCloudHttps, 0, stranger.port(), kDomain);
    const int id = refused.cloud("getDeviceList", "total");
    ASSERT_TRUE(refused.finish({id}));
    EXPECT_EQ(refused.results.first(id).iParam0, -5);
    EXPECT_EQ(stranger.count("REQ"), 0);
}

// An HTTPS context has 10 clients: of 12 methods 10 are in flight and 2 stay submitted until
// clients come back; each method posts once.
TEST(MethodExecPeer, HttpsTenInFlight) {
    ASSERT_TRUE(certs().made);
    JsonPeer peer({"--tls", certs().good.cert, certs().good.key});
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::engineCloudSchema(), kCloudHttps, 0, peer.port(), kDomain);
    std::vector<int> ids;
    for (int i = 0; i < 12; ++i) {
        const int id = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(p.ctx.comm->SetStringValue(id, "hang", "timespan", "getDeviceList"), 0);
        ASSERT_EQ(p.ctx.comm->CallCommand(0, "timespan", 30000, nullptr, "getDeviceList", id), id);
        ids.push_back(id);
    }
    ASSERT_TRUE(commtest::runPasses(
        {p.ctx.comm.get()}, [&] { return peer.count("REQ") >= 10; }, 60000, 1));
    for (int i = 0; i < 200; ++i) {
        p.ctx.comm->ExecuteMethods();
        KXWSleep(1);
    }
    EXPECT_EQ(peer.count("REQ"), 10);
    int waiting = 0;
    for (int id : ids) {
        CommMethod* method = p.ctx.method(id);
        ASSERT_NE(method, nullptr);
        waiting += method->iStatus == KXWCOMM_METHOD_STATUS_SUBMITTED ? 1 : 0;
    }
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(p.ctx.comm->m_clientPool.HasFree(), 0);
    for (int i = 0; i < 10; ++i) {
        p.ctx.comm->CancelMethod(ids[i]);
    }
    ASSERT_TRUE(commtest::runPasses(
        {p.ctx.comm.get()}, [&] { return peer.count("REQ") >= 12; }, 60000, 1));
    p.ctx.comm->CancelMethod(ids[10]);
    p.ctx.comm->CancelMethod(ids[11]);
    ASSERT_TRUE(p.finish(ids));
    for (int id : ids) {
        EXPECT_EQ(p.results.count(id), 1);
        EXPECT_EQ(p.results.first(id).iParam0, -3);
    }
    EXPECT_TRUE(testenv::eventually([&] { return peer.count("CLOSED") >= 12; }));
}

// Wrappers post under the inner comm id: a cloud passthrough's inner reply lands in the device
// context, a recorder forward's in its own context; the wrapper itself posts nothing.
TEST(MethodExecPeer, PassthroughAndForward) {
    ASSERT_TRUE(certs().made);
    JsonPeer cloudPeer({"--tls", certs().good.cert, certs().good.key});
    JsonPeer devicePeer;
    ASSERT_TRUE(cloudPeer.started());
    ASSERT_TRUE(devicePeer.started());
    PeerContext cloud(commtest::engineCloudSchema(), kCloudHttps, 0, cloudPeer.port(), kDomain);
    PeerContext device(commtest::execDeviceSchema(), kDeviceHttp, 1, devicePeer.port());

    std::string innerText;
    CommMethod* inner = preparedLedGet(device.ctx.comm.get(), &device.ctx.queue, &innerText);
    const int innerId = inner->iCommID;
    const int outer = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(cloud.ctx.comm->SetStringValue(outer, "dev1", "deviceId", "passthrough"), 0);
    ASSERT_EQ(
        cloud.ctx.comm->SetStringValue(outer, innerText.c_str(), "requestData", "passthrough"), 0);
    ASSERT_EQ(
        cloud.ctx.comm->CallPassthroughMethod(device.ctx.comm.get(), inner, "deviceId requestData",
                                              10000, nullptr, "passthrough", outer),
        outer);
    ASSERT_TRUE(commtest::runPasses(
        {cloud.ctx.comm.get()},
        [&] {
            device.results.drain(&device.ctx.queue);
            return device.results.count(innerId) > 0;
        },
        60000, 1));
    cloud.results.drain(&cloud.ctx.queue);
    EXPECT_EQ(cloud.results.total(), 0);
    EXPECT_EQ(device.results.first(innerId).iParam0, 0);
    int enabled = -1;
    EXPECT_EQ(device.ctx.comm->GetIntValueInGroup(&enabled, "enabled", "config", innerId, "led"),
              0);
    EXPECT_EQ(enabled, 1);
    const std::vector<SeenRequest> seen = cloudPeer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].body.find("\"method\":\"passthrough\""), std::string::npos);

    // A forward of a recorder channel.
    std::string forwardText;
    CommMethod* channel = preparedLedGet(device.ctx.comm.get(), &device.ctx.queue, &forwardText);
    const int channelId = channel->iCommID;
    const int wrapper = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(device.ctx.comm->SetStringValue(wrapper, forwardText.c_str(), "content", "forward"),
              0);
    ASSERT_EQ(device.ctx.comm->CallPreparedMethod(nullptr, channel, 6, "content", 10000, nullptr,
                                                  "forward", wrapper),
              wrapper);
    ASSERT_TRUE(device.finish({channelId}));
    EXPECT_EQ(device.results.count(wrapper), 0);
    EXPECT_EQ(device.results.first(channelId).iParam0, 0);
    enabled = -1;
    EXPECT_EQ(device.ctx.comm->GetIntValueInGroup(&enabled, "enabled", "config", channelId, "led"),
              0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(device.results.total(), 2);
}

// The management-server form: the login's "Set-Cookie" value up to its ";" becomes the token,
// sent back as "Cookie" with the next request to "<path>/<comm>".
TEST(MethodExecPeer, ServerCookieToken) {
    JsonPeer peer;
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::engineCloudSchema(), kServerHttp, 0, peer.port());
    const int login = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(p.ctx.comm->SetStringValue(login, "user", "cloudUserName", "login"), 0);
    ASSERT_EQ(p.ctx.comm->CallCommand(0, "cloudUserName", 10000, nullptr, "login", login), login);
    ASSERT_TRUE(p.finish({login}));
    char token[KXWCOMM_TOKEN_SIZE];
    EXPECT_EQ(p.ctx.comm->GetToken(token), 0);
    EXPECT_STREQ(token, "SID=cookie42");
    const int list = p.cloud("getDeviceList", "total");
    ASSERT_TRUE(p.finish({list}));
    const std::vector<SeenRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].cookie, "SID=cookie42");
    EXPECT_EQ(seen[1].path, "/getDeviceList");
}

// The TCP command transport: replies split over several reads are assembled, a peer that
// closes gives -5, silence -2 (and the connection is dropped so that a late reply is not taken
// for the next request), a cancelled request -3 with its connection closed.
TEST(MethodExecPeer, TcpCommandTransport) {
    JsonPeer peer({"--tcp"});
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::execDeviceSchema(), kDeviceTcp, 1, peer.port());
    struct Case {
        const char* note;
        int timeout;
        int error;
        int rval;
    };
    const Case cases[] = {
        {"ok", 10000, 0, 0},     {"split", 10000, 0, 0}, {"unauth", 10000, 0, -40401},
        {"close", 10000, -5, 0}, {"hang", 400, -2, 0},   {"ok", 10000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const int id = p.note(c.note, c.timeout);
        ASSERT_TRUE(p.finish({id}));
        EXPECT_EQ(p.results.first(id).iParam0, c.error);
        EXPECT_EQ(p.results.first(id).iParam1, c.rval);
        if (c.error == 0 && c.rval == 0) {
            int level = 0;
            EXPECT_EQ(p.ctx.comm->GetIntValue(&level, "level", id, "system"), 0);
            EXPECT_EQ(level, 42);
        }
    }
    const int closedBefore = peer.count("CLOSED");
    const int hung = p.note("hang", 30000);
    ASSERT_TRUE(commtest::runPasses(
        {p.ctx.comm.get()}, [&] { return peer.count("REQ") >= 7; }, 60000, 1));
    p.ctx.comm->CancelMethod(hung);
    const int after = p.note("ok");
    ASSERT_TRUE(p.finish({hung, after}));
    EXPECT_EQ(p.results.first(hung).iParam0, -3);
    EXPECT_EQ(p.results.first(after).iParam0, 0);
    EXPECT_TRUE(testenv::eventually([&] { return peer.count("CLOSED") > closedBefore; }));
    EXPECT_EQ(p.results.total(), static_cast<int>(std::size(cases)) + 2);
}

// The device schema of the engine tests with the media-data request: the size to announce
// goes out, the announced size comes back.
std::vector<std::string> mediaDataSchema() {
    std::vector<std::string> lines = commtest::execDeviceSchema();
    lines[0] = "start comm 6 12 6 8";
    lines.insert(lines.begin() + 1, "getmediadata 2");
    lines.insert(lines.end(), {"start comm getmediadata", "size 1 i 0 10000000", "rem_size 2 l - -",
                               "end comm"});
    return lines;
}

// The port the peer's data listener printed, or 0.
int dataPortOf(const std::string& output) {
    const size_t at = output.find("MEDIA ");
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 6);
}

// The media-data download: after a "getmediadata" reply (result 0) the announced bytes arrive
// on the data connection into the data ring (result 1 once they are all there); a ring too small
// for them reports -4 and the download goes on once the owner has read it; a connection that
// ends before the announced size gives -2.
TEST(MethodExecPeer, MediaDataDownload) {
    JsonPeer peer({"--tcp"});
    ASSERT_TRUE(peer.started());
    const int dataPort = dataPortOf(peer.output());
    ASSERT_GT(dataPort, 0);
    constexpr int kDataSize = 300000;
    struct Case {
        const char* name;
        int ringSize;
        int announced;
        int last;  // the final result's error code
    };
    const Case cases[] = {
        {"whole", 1 << 20, kDataSize, 1},
        {"small ring", 64 * 1024, kDataSize, 1},
        {"short data", 1 << 20, kDataSize + 1000, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerContext p(mediaDataSchema(), kDeviceTcp, 1, peer.port());
        MBUFFERSYS ring{};
        ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, c.ringSize, &ring), 0);
        ASSERT_EQ(p.ctx.comm->SetDataBuffer(&ring), 0);
        ASSERT_EQ(p.ctx.comm->SetDataPort(dataPort), 0);
        const int id = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(p.ctx.comm->SetIntValue(id, c.announced, "size", "getmediadata"), 0);
        ASSERT_EQ(p.ctx.comm->CallCommand(5, "size", 10000, nullptr, "getmediadata", id), id);

        std::vector<uint8_t> got;
        int fulls = 0;
        auto readRing = [&] {
            std::vector<uint8_t> chunk(static_cast<size_t>(MBUFFERSYSBufferDataSize(&ring)));
            if (!chunk.empty()) {
                ASSERT_EQ(
                    MBUFFERSYSBufferRead(chunk.data(), static_cast<int32_t>(chunk.size()), &ring),
                    0);
                got.insert(got.end(), chunk.begin(), chunk.end());
            }
        };
        bool ended = commtest::runPasses(
            {p.ctx.comm.get()},
            [&] {
                const size_t before = p.results.all(id).size();
                p.results.drain(&p.ctx.queue);
                const std::vector<KXWMsg> all = p.results.all(id);
                for (size_t i = before; i < all.size(); ++i) {
                    if (all[i].iParam0 == -4) {
                        ++fulls;
                        readRing();
                    }
                }
                return !all.empty() && (all.back().iParam0 == 1 || all.back().iParam0 == -2);
            },
            60000, 1);
        ASSERT_TRUE(ended);
        readRing();
        const std::vector<KXWMsg> all = p.results.all(id);
        EXPECT_EQ(all.front().iParam0, 0);  // the reply itself
        EXPECT_EQ(all.back().iParam0, c.last);
        EXPECT_EQ(fulls > 0, c.ringSize < kDataSize);
        ASSERT_EQ(got.size(), static_cast<size_t>(kDataSize));
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            wrong += got[i] != static_cast<uint8_t>((i * 7 + 3) % 251) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

// A request whose JSON reaches 64 KiB fails with (id, -1, 0) and nothing reaches the peer.
TEST(MethodExecPeer, OversizedRequestNotSent) {
    JsonPeer peer;
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::execDeviceSchema(), kDeviceHttp, 1, peer.port());
    const int first = p.note("ok");
    ASSERT_TRUE(p.finish({first}));
    const int big = KXWCOMMUNICATION::GenCommID();
    const std::string element(16, 'y');
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(p.ctx.comm->SetStringArrayValue(big, element.c_str(), i, "tags", "system"), 0);
    }
    ASSERT_EQ(p.ctx.comm->CallCommand(5, "tags", 10000, nullptr, "system", big), big);
    ASSERT_TRUE(p.finish({big}));
    EXPECT_EQ(p.results.first(big).iParam0, -1);
    EXPECT_EQ(p.results.first(big).iParam1, 0);
    for (int i = 0; i < 50; ++i) {
        p.ctx.comm->ExecuteMethods();
        KXWSleep(1);
    }
    EXPECT_EQ(peer.count("REQ"), 1);
}

// A file POST sends what the ring holds as an octet stream to its URL (with the extra query),
// leaves the ring as it was and posts the parsed reply.
TEST(MethodExecPeer, PostFileFromRing) {
    JsonPeer peer;
    ASSERT_TRUE(peer.started());
    PeerContext p(commtest::execDeviceSchema(), kDeviceHttp, 0, peer.port());
    ASSERT_EQ(p.ctx.comm->SetExtraQuery("lang=en"), 0);
    MBUFFERSYS ring{};
    ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 8192, &ring), 0);
    const std::string data(3000, 'z');
    ASSERT_EQ(MBUFFERSYSBufferWrite(data.data(), static_cast<int32_t>(data.size()), &ring), 0);
    const int id = p.ctx.comm->CallRawMethod(KXWCOMM_METHOD_TYPE_POST_FILE, "/upload/file", &ring,
                                             nullptr, "system", -1);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(p.finish({id}));
    EXPECT_EQ(p.results.first(id).iParam0, 0);
    EXPECT_EQ(p.results.first(id).iParam1, 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), static_cast<int32_t>(data.size()));
    const std::vector<SeenRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/upload/file?lang=en");
    EXPECT_EQ(seen[0].body, data);
    EXPECT_EQ(peer.count("UPLOAD {\"type\": \"application/octet-stream\", \"length\": 3000}"), 1);
    MBUFFERSYSBufferReset(1, &ring);
}
