// The hosted-service client against the python HTTPS management peer
// (tests/peers/zorva_server_peer.py) and the python push peer (tests/peers/push_peer.py), on
// loopback with certificates made by the openssl command line.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/exec_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_cloud_fixture.h"
#include "comm/server/zorva_peer_fixture.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using commtest::sameJson;
using zorvacloudtest::member;
using zorvapeer::Reply;
using zorvapeer::Seen;
using zorvapeer::ServerPeer;

// The test root, registered in the TLS store for hosts that match "localhost", the service's
// certificate, chained to it, for "localhost" only, and one chained to it for another name.
struct CloudCertificates {
    peers::OpensslPki pki{"cloudpki"};
    peers::CertFiles service, elsewhere;
    bool made = false;
    CloudCertificates() {
        // The && chain stops at the first failure, so made is true only if the domains were
        // registered and both leaves were issued. Both leaves share one root, which leaves the
        // host name as the difference that matters between them.
        made = zorvapeer::registerLoopbackDomains() &&
               pki.makeLeaf("service", zorvapeer::certs().root, "DNS:localhost", &service) &&
               pki.makeLeaf("elsewhere", zorvapeer::certs().root, "DNS:elsewhere.test",
                            &elsewhere);
    }
};

const CloudCertificates& cloudCerts() {
    // A function-local static, so the openssl work is done at the first call and its result is
    // shared for the rest of the process. A failure is kept as well, which is why tests that need
    // the certificates check made first.
    static const CloudCertificates made;
    return made;
}

// A hosted client bound to the peer by the host name given, with the queue of its results.
class CloudClient {
public:
    // The schema is loaded before the client is built, because the client receives a pointer to
    // it. Failures are recorded with EXPECT, since the ASSERT macros return from the function and
    // cannot be used in a constructor. The host given here is also the name that the peer's
    // certificate has to match.
    CloudClient(const char* host, int port) {
        EXPECT_EQ(CommConfigLoadFromText(&schema_, commschema::zorvaCloudSchema(),
                                         commschema::zorvaCloudMessages()),
                  0);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        client = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema_, host, port);
        client->SetRootProjectId("root-1");
    }
    // The client was handed pointers to the queue and to schema_, so it has to go first. Without
    // the explicit reset, the body would destroy the queue while the client still existed.
    ~CloudClient() {
        client.reset();
        KXWMsgQueueDestroy(&queue);
    }
    // Runs the engine until the comm id's result has arrived; that result.
    KXWMsg finish(int commId, std::vector<KXWCOMMUNICATION*> more = {}) {
        // Drives the engines from the calling thread until the result is there. The caller names
        // further engines in more, and the client's own engine is added to them. Results for other
        // ids that turn up meanwhile are collected in results too, so they are not lost to a later
        // call.
        EXPECT_GE(commId, 0);
        more.push_back(client->GetComm());
        EXPECT_TRUE(commtest::runPasses(
            more,
            [&] {
                results.drain(&queue);
                return results.count(commId) > 0;
            },
            60000, 1));
        return results.first(commId);
    }

    KXWMsgQueue queue{};
    commtest::ResultLog results;
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;

private:
    // Declared last, so it is destroyed first among the members. The reset in the destructor body
    // is therefore what ends the client before the schema it points to.
    CommConfig schema_;
};

}  // namespace

// The service is reached by the name its certificate carries; a service whose certificate,
// chained to the same root, names another host is refused by the name check before anything is
// sent.
TEST(ZorvaCloudPeer, CertificateNameIsChecked) {
    ASSERT_TRUE(cloudCerts().made);
    const std::vector<Reply> stunUrl{
        Reply("/vurn/stun/v1/getStunUrl", R"({"error_code":0,"result":{"ip":"stun.test:3478"}})",
              {}, "", "reply", true)};
    ServerPeer peer(stunUrl, cloudCerts().service);
    ASSERT_TRUE(peer.started());

    // Both halves of the test connect to "localhost" with the same scripted reply. The certificate
    // is what changes, so a different outcome can be put down to the name in it.
    CloudClient byName("localhost", peer.port());
    const int named = byName.client->GetStunUrl(&byName.queue);
    const KXWMsg ok = byName.finish(named);
    EXPECT_EQ(ok.iParam0, 0);
    EXPECT_EQ(ok.iParam1, 0);
    char stun[KXWZORVACLOUD_STUN_SIZE] = {};
    // GetStunUrl only starts the request. The address is read afterwards from the reply kept under
    // the same comm id, out of the key "ip" in "result".
    EXPECT_EQ(byName.client->OnGetStunUrl(named, stun), 0);
    EXPECT_STREQ(stun, "stun.test:3478");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].path, "/vurn/stun/v1/getStunUrl");

    ServerPeer stranger(stunUrl, cloudCerts().elsewhere);
    ASSERT_TRUE(stranger.started());
    CloudClient misnamed("localhost", stranger.port());
    const int refused = misnamed.client->GetStunUrl(&misnamed.queue);
    const KXWMsg failed = misnamed.finish(refused);
    // A failed name check still produces a result message for the id, with -5 in iParam0, so a
    // caller waiting on the queue is not left hanging.
    EXPECT_EQ(failed.iParam0, -5);
    // The first peer's count stays at 1, so the second request did not go to the wrong server, and
    // the stranger has seen no request at all.
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(stranger.requests().empty());
}

// Requests of the hosted client as the service receives them, signed in: the sign-in, the
// account request with the root project, the wrapped password recovery, the business reset,
// a token upload to the log path and the synchronisation state without it. At log level 4 no
// password, code or token of them reaches the log.
TEST(ZorvaCloudPeer, RequestsOnTheWireKeepTheirSecretsOutOfTheLog) {
    ASSERT_TRUE(cloudCerts().made);
    // The core's query text goes with every request, the wrapped and the log ones included.
    const std::string query =
        "appType=Zorva_Windows&termID=GUID-1&ospf=Linux&appVer=1.2.3&model=PC";
    // The query becomes part of the request target, so the scripted replies have to be registered
    // under path, question mark and query together. The bare path would not match.
    const auto at = [&](const char* path) { return std::string(path) + "?" + query; };
    // Several paths used below, such as the logout one, have no row here, and their requests are
    // still expected to end with iParam0 0.
    ServerPeer peer(
        {
            Reply(at("/vurn/account/v1/app/login"),
                  R"({"error_code":0,"result":{"remainInputTimes":5,"remainLockTime":0,
                      "statusCode":0,"clientLimit":3}})",
                  {{"Set-Cookie", "SESSION=cookie-5150-abcdef; Path=/; HttpOnly"}}),
            Reply(at("/vurn/account/v1/getBizToken"),
                  R"({"error_code":0,"result":"biz-4417-token"})"),
            Reply(at("/vurn/account/v1/passthrough"),
                  R"({"error_code":0,"result":{"errorCode":0,"responseData":{}}})", {}, "", "reply",
                  true),
        },
        cloudCerts().service);
    ASSERT_TRUE(peer.started());
    CloudClient c("localhost", peer.port());
    // Set before the sign-in, because the first request is already expected to carry the query.
    c.client->SetExtraQuery(query.c_str());
    // The capture starts and the levels are raised before the sign-in, so the password sent and
    // the cookie received are covered as well. The engine has a log level of its own beside the
    // global one, so both are set to 4.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    c.client->GetComm()->SetLogLevel(4);

    // The version argument is 2, yet the path expected below has v1.
    const int login = c.client->Login("ann@example.com", "Pass#8812", "ENT42", "Zorva_Windows",
                                      "GUID-1", 2, &c.queue);
    // Each request is finished before the next one starts. This gives the peer's list a fixed
    // order, which the table below relies on, and it lets the cookie from the sign-in be stored
    // before the second request needs it.
    EXPECT_EQ(c.finish(login).iParam0, 0);
    EXPECT_EQ(c.client->IsLoggedIn(), 1);
    const int user = c.client->GetCurrentUser(&c.queue);
    EXPECT_EQ(c.finish(user).iParam0, 0);
    const int code =
        c.client->GetResetPasswordVeriCode("13912345678", "Zorva_Windows", "GUID-1", &c.queue);
    EXPECT_EQ(c.finish(code).iParam0, 0);
    const int check = c.client->CheckResetPasswordVeriCode("13912345678", "482913", &c.queue);
    EXPECT_EQ(c.finish(check).iParam0, 0);
    const int reset =
        c.client->ResetBusinessAccountPassword("ann", "Newp#4471", 1, "739105", &c.queue);
    // Kind 1 is expected on the wire as the number 0 in "accountType". The wrapped request above
    // carries a text there instead, "1" for the phone number.
    EXPECT_EQ(c.finish(reset).iParam0, 0);
    const int upload =
        c.client->UploadAndroidPushToken("GUID-1", "app-1", "pushtok-5511", &c.queue);
    EXPECT_EQ(c.finish(upload).iParam0, 0);
    const int sync = c.client->SyncDevInfoStatus(&c.queue);
    EXPECT_EQ(c.finish(sync).iParam0, 0);
    const int biz = c.client->GetBizToken("vurn.relays", &c.queue);
    EXPECT_EQ(c.finish(biz).iParam0, 0);
    char token[KXWZORVACLOUD_BIZ_TOKEN_SIZE] = {};
    // The token is read while level 4 is still on, so a reader that logged its value would be
    // caught too.
    EXPECT_EQ(c.client->OnGetBizToken(biz, token), 0);
    EXPECT_STREQ(token, "biz-4417-token");
    const int logout = c.client->Logout(&c.queue);
    EXPECT_EQ(c.finish(logout).iParam0, 0);
    // The level is a global setting, so it is put back to 2 rather than left at 4 for the tests
    // that follow.
    KXWLogSetLevel(2);

    const std::vector<Seen> seen = peer.requests();
    // An ASSERT, because the loop below uses the index of a seen request in the table of nine
    // rows. A tenth request would read past its end.
    ASSERT_EQ(seen.size(), 9u);
    // The cookie flag tells whether the request has to carry the session. It is false for the
    // sign-in alone, which is sent before the service has issued one.
    const struct {
        const char* path;
        const char* body;
        bool cookie;
    } expected[] = {
        {"/vurn/account/v1/app/login",
         R"({"username":"ann@example.com","password":"Pass#8812","appType":"Zorva_Windows",
             "terminalUUID":"GUID-1","enterpriseCode":"ENT42"})",
         false},
        {"/vurn/account/v1/getCurrentUser", R"({"projectId":"root-1"})", true},
        {"/vurn/account/v1/passthrough",
         R"({"method":"getResetPasswordVeriCode","requestData":{"cloudUserName":"13912345678",
             "accountType":"1","appType":"Zorva_Windows","terminalUUID":"GUID-1"}})",
         true},
        {"/vurn/account/v1/passthrough",
         R"({"method":"checkResetPasswordVeriCode","requestData":{"cloudUserName":"13912345678",
             "veriCode":"482913"}})",
         true},
        {"/vurn/account/v1/resetBusinessAccountPassword",
         R"({"username":"ann","accountType":0,"password":"Newp#4471","veriCode":"739105"})", true},
        {"/vurn/logManager/v1/app/uploadAndroidPushToken",
         R"({"termId":"GUID-1","appId":"app-1","pushToken":"pushtok-5511"})", true},
        {"/vurn/deviceManager/v1/getSyncDevStatus", "{}", true},
        {"/vurn/account/v1/getBizToken", R"({"serviceId":"vurn.relays"})", true},
        {"/vurn/account/v1/logout", "{}", true},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(seen[i].path, std::string(expected[i].path) + "?" + query);
        EXPECT_TRUE(sameJson(seen[i].body, expected[i].body));
        EXPECT_EQ(seen[i].cookie.has_value(), expected[i].cookie);
        if (expected[i].cookie) {
            // Just the name and value pair comes back. The Path and HttpOnly parts of Set-Cookie
            // are instructions to the client and are not returned to the service.
            EXPECT_EQ(seen[i].cookie.value_or(""), "SESSION=cookie-5150-abcdef");
        }
    }
    const std::string text = log.text();
    // Shows that the requests were logged at all. Without this check an empty log would pass the
    // search for secrets below.
    EXPECT_TRUE(log.contains("getResetPasswordVeriCode")) << text;
    // For the cookie the search uses the start of its value, so a log line that cut the cookie
    // short after those characters would still be found.
    for (const char* secret : {"Pass#8812", "Newp#4471", "482913", "739105", "pushtok-5511",
                               "biz-4417-token", "cookie-5150"}) {
        const size_t at = text.find(secret);
        // On a failure the message shows up to 400 characters of the log, starting 300 before the
        // hit. A hit at 1000 prints from 700, and a hit at 120 prints from 0, because subtracting
        // 300 from it would wrap around in an unsigned type.
        EXPECT_EQ(at, std::string::npos)
            << secret
            << " in: " << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 400);
    }
}

// A device client whose forwarding context is this client's, signed in, sends its request as a
// plain "passthrough" to the device configuration path, with the device's parent when the route
// has one; the service's "responseData" is the device's reply, read under the inner id.
TEST(ZorvaCloudPeer, DevicePassthroughThroughTheService) {
    ASSERT_TRUE(cloudCerts().made);
    // Two replies are nested here. The outer "error_code" and "result" belong to the service,
    // while "responseData" holds a whole device reply with an "error_code" of its own, and that
    // inner part is what the device client reads.
    const std::string reply =
        R"({"error_code":0,"result":{"errorCode":0,"responseData":{"error_code":0,
            "function":{"module_spec":{"app_version":"2.1","motor":"1"}}}}})";
    ServerPeer peer({Reply("/vurn/devConfig/v1/passthrough", reply, {}, "", "reply", true)},
                    cloudCerts().service);
    ASSERT_TRUE(peer.started());
    CloudClient cloud("localhost", peer.port());
    // The session is set by hand, so no sign-in request reaches the peer and the request counts
    // below start from zero.
    cloud.client->SetToken("SESSION=s-1");
    cloud.client->SetLoggedIn(1);

    // The rows differ in the parent alone: an empty one must leave "parentId" out of the body, not
    // send it empty.
    const struct {
        const char* name;
        const char* parent;
        const char* body;
    } cases[] = {
        {"direct", "", R"({"devId":"dev-7","param":{"method":"get",
             "function":{"name":["module_spec"]}}})"},
        {"behind a recorder", "nvr-1", R"({"parentId":"nvr-1","devId":"dev-7",
             "param":{"method":"get","function":{"name":["module_spec"]}}})"},
    };
    size_t sent = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        KXWMsgQueue queue{};
        ASSERT_EQ(KXWMsgQueueInit(1, 0, 64, 0, &queue), 0);
        {
            // The inner scope destroys the device client before the queue it posts to. The
            // loopback address and port 80 given here play no part in the expected exchange, since
            // the request has to show up at the service peer.
            KXWCOMMHLIPC device(cloud.client->GetComm(), &ipctest::deviceSchema(), "127.0.0.1", 80,
                                KXWIPC_PROTOCOL);
            device.GetComm()->SetLogLevel(1);
            device.SetDeviceID("dev-7");
            // The route leaves the choice to the forwarding context's signed-in flag.
            KXWIPCRoute_s route = ipctest::channelRoute(-1, 0, -1);
            // snprintf cuts the text to the field's size and terminates it. An empty parent gives
            // an empty field, the case that must send no "parentId".
            std::snprintf(route.szParentId, sizeof(route.szParentId), "%s", row.parent);
            const int spec = device.GetModuleSpec(&queue, route);
            ASSERT_GE(spec, 0);
            commtest::ResultLog results;
            // Both engines have to run, because the device's request travels through the hosted
            // client's engine. The wait is for spec, the id the device client returned, not for an
            // id of the envelope.
            EXPECT_TRUE(commtest::runPasses(
                {device.GetComm(), cloud.client->GetComm()},
                [&] {
                    results.drain(&queue);
                    return results.count(spec) > 0;
                },
                60000, 1));
            const KXWMsg got = results.first(spec);
            EXPECT_EQ(got.iParam0, 0);
            EXPECT_EQ(got.iParam1, 0);
            KXWModuleSpec_s record{};
            EXPECT_EQ(device.OnGetModuleSpec(spec, &record, "module_spec", -1, 1), 0);
            EXPECT_STREQ(record.app_version, "2.1");
            // The reply has "motor" as the text "1", and the record receives the number 1.
            EXPECT_EQ(record.motor, 1);
        }
        KXWMsgQueueDestroy(&queue);
        const std::vector<Seen> seen = peer.requests();
        // The increment gives the total expected after this row, 1 and then 2, so each row must
        // cost exactly one request.
        ASSERT_EQ(seen.size(), ++sent);
        EXPECT_EQ(seen.back().path, "/vurn/devConfig/v1/passthrough");
        EXPECT_TRUE(sameJson(seen.back().body, row.body));
        EXPECT_EQ(seen.back().cookie.value_or(""), "SESSION=s-1");
    }
}

namespace {

// This certificate is self-signed and does not chain to the test root, so the caller has to pin
// its fingerprint before connecting. The statics create it once, in the order pki, cert, made. The
// EXPECT stands outside the initialiser, so a failed creation is reported to every test that asks.
const peers::CertFiles& pushCertificate() {
    static peers::OpensslPki pki("cloudpushpki");
    static peers::CertFiles cert;
    static const bool made = pki.makeSelfSigned("push", "IP:127.0.0.1", &cert);
    EXPECT_TRUE(made);
    return cert;
}

// One frame as the push peer printed it. The length is held twice, as the peer's number and as the
// first four digits of hex, so the two can be compared.
struct Frame {
    int length = 0;
    std::string hex;   // the whole frame, its length included
    std::string text;  // what follows the length
};

// Reads lines of the form "FRAME length hex text" and skips the peer's other output. For example
// "FRAME 2 00027b7d {}" gives length 2, hex "00027b7d" and text "{}".
std::vector<Frame> framesOf(const std::string& output) {
    std::vector<Frame> frames;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("FRAME ", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(6));
        Frame f;
        fields >> f.length >> f.hex;
        // Taking the rest of the line keeps blanks inside the JSON. The extraction before it
        // stopped at the separating blank, so that one blank is removed below and any further ones
        // stay.
        std::getline(fields, f.text);
        if (!f.text.empty() && f.text[0] == ' ') {
            f.text.erase(0, 1);
        }
        frames.push_back(f);
    }
    return frames;
}

}  // namespace

// The push sign-in is one frame on the push channel (no HTTPS request): a 2-byte big-endian
// length equal to its JSON text, which carries the token and the seven identity values. A token
// the schema refuses sends nothing.
TEST(ZorvaCloudPeer, PushLoginIsOneFrameOnThePushChannel) {
    const peers::CertFiles& cert = pushCertificate();
    peers::Process pushPeer;
    int pushPort = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &pushPeer, "push_peer.py",
        {"--cert", cert.cert, "--key", cert.key, "--scenario", "silent", "--login-status", "0"},
        &pushPort));
    // Pinned before EnablePush connects, as nothing else vouches for the self-signed certificate.
    // The pin is stored by host and port in a store shared by the process, so the end of the test
    // removes it.
    KXSSLContextStore::Get()->PinCertificate("127.0.0.1", pushPort,
                                             peers::OpensslPki::fingerprint(cert.cert).c_str());
    // This peer has no scripted replies. It stands in as the HTTPS service so that its request
    // list can be shown to stay empty.
    ServerPeer service({}, cloudCerts().service);
    ASSERT_TRUE(service.started());
    CloudClient c("localhost", service.port());
    KXWMsgQueue pushOut{};
    KXWMsgQueue initOut{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 64, 0, &pushOut), 0);
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 8, 0, &initOut), 0);
    // Here the executor runs the engine in the background instead of finish() driving it by
    // passes, so the test polls its queues with eventually().
    KXWCOMMEXECUTOR executor;
    executor.Init(4);
    executor.RegisterComm(c.client->GetComm());
    executor.Start();

    ASSERT_GT(c.client->GetComm()->EnablePush("127.0.0.1", pushPort, &pushOut, &initOut, 60000), 0);
    KXWMsgRecord init{};
    // EnablePush only starts the connection. Its outcome arrives on initOut, and the test waits
    // for it before signing in over the channel.
    ASSERT_TRUE(testenv::eventually([&] { return KXWMsgQueueTake(&init.msg, &initOut) == 0; }));
    EXPECT_EQ(init.msg.iParam0, 0);

    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    c.client->GetComm()->SetLogLevel(4);
    // The values are positional. The expected "params" below show their order: termId, appId,
    // appVer, appVersionCode, osType, osVer, protocolVersion.
    KXWPushAppInfo_s info{
        "GUID-1", "0b5a2d0e-8c1f-4d3e-9a77-2f6c1e0d4b11", "1.2.3", "11", "Windows", "10.0", "1.0"};
    const std::string overlong(300, 't');
    // The refused call comes first, so the single frame counted at the end also proves that this
    // one sent nothing.
    EXPECT_LT(c.client->PushLogin(&info, overlong.c_str(), &c.queue), 0);
    const int login = c.client->PushLogin(&info, "push-token-77", &c.queue);
    ASSERT_GE(login, 0);
    // The queue is drained on the test's own thread inside the condition, so results is not shared
    // with the executor.
    ASSERT_TRUE(testenv::eventually([&] {
        c.results.drain(&c.queue);
        return c.results.count(login) > 0;
    }));
    EXPECT_EQ(c.results.first(login).iParam0, 0);
    EXPECT_EQ(c.results.first(login).iParam1, 0);
    EXPECT_EQ(c.client->GetComm()->IsPushInited(), 1);

    // The engine leaves the executor, and the executor is stopped and joined, before the peer's
    // output is judged and the queues are destroyed.
    executor.UnregisterComm(c.client->GetComm());
    executor.Stop();
    executor.Join();
    const std::vector<Frame> frames = framesOf(pushPeer.output());
    ASSERT_EQ(frames.size(), 1u) << pushPeer.output();
    const Frame& f = frames[0];
    EXPECT_EQ(static_cast<size_t>(f.length), f.text.size());
    ASSERT_GE(f.hex.size(), 4u);
    // The two length bytes are four hex digits with the high byte first, so "0102" would mean 258.
    EXPECT_EQ(std::stoi(f.hex.substr(0, 4), nullptr, 16), f.length);
    // member() gives the value as JSON text, so the quotes belong to the expected string.
    EXPECT_EQ(member(f.text, {"method"}), "\"loginPushServer\"");
    EXPECT_TRUE(sameJson(member(f.text, {"params"}),
                         R"({"pushToken":"push-token-77","termId":"GUID-1",
                             "appId":"0b5a2d0e-8c1f-4d3e-9a77-2f6c1e0d4b11","appVer":"1.2.3",
                             "appVersionCode":"11","osType":"Windows","osVer":"10.0",
                             "protocolVersion":"1.0"})"))
        << f.text;
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(log.contains("PushLogin")) << log.text();
    EXPECT_FALSE(log.contains("push-token-77")) << log.text();
    KXWLogSetLevel(2);
    // The push channel was given pointers to pushOut and initOut, so it is shut down before they
    // are destroyed.
    c.client->GetComm()->DisablePush();
    KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", pushPort);
    KXWMsgQueueDestroy(&pushOut);
    KXWMsgQueueDestroy(&initOut);
}

// The message centre, subscriptions, cloud-storage events and binding over HTTPS as the service
// receives them, with their replies read back; at log level 4 no device password or media key
// reaches the log.
TEST(ZorvaCloudPeer, MessageCentreStorageAndBindingOnTheWire) {
    ASSERT_TRUE(cloudCerts().made);
    ServerPeer peer(
        {
            Reply("/vurn/logManager/v1/app/queryAlarmLog",
                  R"({"error_code":0,"result":{"list":[{"logId":8,"logTime":1700000000000,
                      "msgTime":1,"projectId":"p-1","devId":"d-1","devName":"Gate",
                      "devType":"ipc","msgType":2,"msgSubType":3,"screenWarningMark":0,
                      "readMark":0,"videoMark":1,"resources":["r1",""]}]}})"),
            Reply("/vurn/logManager/v1/app/batchSubscribeMessage"),
            Reply("/vurn/index/v1/getEventListByPage",
                  R"({"error_code":0,"result":{"nextTimestamp":"1704067200123","eventList":[
                      {"timestamp":"1704067100000","fileSize":"12345678901","duration":5,
                      "eventType":[5,32],"baseUrl":"https://b/1","snapshotUrl":"https://s/1",
                      "encryptionKey":"EVKEY-3391"}]}})"),
            Reply("/vurn/index/v1/deleteEvents",
                  R"({"error_code":0,"result":{"failedTimestampList":["2"]}})"),
            Reply("/vurn/skm/v1/getDecryptKey",
                  R"({"error_code":0,"result":{"type":1,"decryptKey":"DKEY-7781",
                      "extraParams":{"iv":"IV-5527"}}})"),
            Reply("/vurn/deviceManager/v1/bindByQRCode",
                  R"({"error_code":0,"result":{"devId":"dev-9"}})"),
        },
        cloudCerts().service);
    ASSERT_TRUE(peer.started());
    CloudClient c("localhost", peer.port());
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    c.client->GetComm()->SetLogLevel(4);

    // The 100 travels as "limit" and the time as "logTimeGe". The ascending sort by log time is
    // added by the call, as no argument asks for it.
    const int alarms = c.client->GetAlertMessagePB("p-1", "d-1", 100, 0, 1700000000000LL, &c.queue);
    EXPECT_EQ(c.finish(alarms).iParam0, 0);
    std::vector<KXWAlarmLogEntry_s> entries;
    EXPECT_EQ(c.client->OnQueryAlarmLog(alarms, &entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    // An empty resource keeps its place in this list. The reader of push notices drops empty ones,
    // so the two readers must not be swapped or merged without care.
    EXPECT_EQ(entries[0].resources, (std::vector<std::string>{"r1", ""}));
    // The empty first list still travels, as an empty "ipcSubscribeTypes" array, and {2, 3} goes
    // into "nvrSubscribeTypes".
    const int batch = c.client->BatchSubscribeMessage("p-1", 0, {}, {2, 3}, &c.queue);
    EXPECT_EQ(c.finish(batch).iParam0, 0);
    const int events = c.client->GetEventListByPage("d-1", 1704067000000LL, -1, 10, &c.queue);
    EXPECT_EQ(c.finish(events).iParam0, 0);
    KXWCloudStorageEvent_s event{};
    int64_t next = 0;
    EXPECT_EQ(c.client->OnGetEventListByPage(&event, 1, &next, events), 0);
    // The service sends this timestamp and the file size as texts, and both exceed 32 bits, so the
    // reader has to convert them to 64-bit numbers.
    EXPECT_EQ(next, 1704067200123LL);
    EXPECT_EQ(event.lFileSize, 12345678901LL);
    // Event types become bits of a mask: 5 sets bit 5, which gives 32. The listed type 32 adds no
    // bit; had it wrapped round to bit 0, the value would be 33.
    EXPECT_EQ(event.uEventType, 1u << 5);
    const int64_t stamps[] = {1, 2, 3};
    // The 1 and 2 select stamps[1] and stamps[2], so the body carries "2" and "3", as texts, and
    // leaves the first stamp out.
    const int del = c.client->DeleteEvents("d-1", stamps, 1, 2, &c.queue);
    EXPECT_EQ(c.finish(del).iParam0, 0);
    char failed[24] = {};
    EXPECT_EQ(c.client->OnDeleteEvents(failed, sizeof(failed), 0, del), 0);
    EXPECT_STREQ(failed, "2");
    const int key = c.client->GetDecryptKey("sk-1", &c.queue);
    EXPECT_EQ(c.finish(key).iParam0, 0);
    KXWCloudStorageMediaKey_s media{};
    // Read before the log level goes back down, so the search below also covers what the reader
    // logs.
    EXPECT_EQ(c.client->OnGetDecryptKey(&media, key), 0);
    EXPECT_STREQ(media.szIv, "IV-5527");
    const int bind = c.client->BindByQRCode("p-1", "QR-1", "admin", "DevPw#6614", &c.queue);
    EXPECT_EQ(c.finish(bind).iParam0, 0);
    char devId[33] = {};
    EXPECT_EQ(c.client->OnBindByQRCode(bind, devId, sizeof(devId)), 0);
    EXPECT_STREQ(devId, "dev-9");
    KXWLogSetLevel(2);

    const std::vector<Seen> seen = peer.requests();
    // The six bodies are checked by index, which works because each call was finished before the
    // next was made.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(sameJson(seen[0].body, R"({"start":0,"limit":100,"filterAnd":{"projectId":"p-1",
        "readMark":0,"devId":"d-1","containChildProject":0,"logTimeGe":1700000000000},
        "sort":{"logTime":"asc"}})"))
        << seen[0].body;
    EXPECT_TRUE(sameJson(seen[1].body, R"({"projectId":"p-1","containChildProject":0,
        "ipcSubscribeTypes":[],"nvrSubscribeTypes":[2,3]})"))
        << seen[1].body;
    EXPECT_TRUE(sameJson(seen[2].body, R"({"devId":"d-1","startTimestamp":"1704067000000",
        "endTimestamp":"-1","limit":10})"))
        << seen[2].body;
    EXPECT_TRUE(sameJson(seen[3].body, R"({"devId":"d-1","timestampList":["2","3"]})"))
        << seen[3].body;
    EXPECT_EQ(seen[4].path, "/vurn/skm/v1/getDecryptKey");
    EXPECT_TRUE(sameJson(seen[5].body, R"({"projectId":"p-1","qrCode":"QR-1",
        "devUserName":"admin","devPassword":"DevPw#6614"})"))
        << seen[5].body;
    const std::string text = log.text();
    // The device password leaves in a request and the other three values arrive in replies, so
    // logging is checked in both directions.
    for (const char* secret : {"DevPw#6614", "DKEY-7781", "IV-5527", "EVKEY-3391"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}
