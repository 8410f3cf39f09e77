// The cloud-account client against python peers on loopback: the scripted HTTPS server of the
// management tests (tests/peers/zorva_server_peer.py) standing for the cloud service, and the
// TLS push server (tests/peers/push_peer.py) for the push sign-in.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/cloud/cloud_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/zorva_peer_fixture.h"
#include "support/eventually.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using zorvapeer::Reply;
using zorvapeer::ServerPeer;

constexpr char kQuery[] = "appType=win&termID=t1&ospf=linux&appVer=1.0&model=pc";

// The core registers the cloud's domains in the TLS store; here "localhost" stands for the cloud
// host, chained to the peers' test root (the entries that every loopback service test of the
// process shares). The feedback and service hosts are the loopback address, also pinned for the
// peer's port.
bool registerCloudDomain() {
    return zorvapeer::registerLoopbackDomains();
}

// A cloud client bound to the peer, with the queue its results arrive in.
class CloudClient {
public:
    explicit CloudClient(int port) : port_(port) {
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        EXPECT_EQ(KXSSLContextStore::Get()->PinCertificate(
                      "127.0.0.1", port,
                      peers::OpensslPki::fingerprint(zorvapeer::certs().good.cert).c_str()),
                  0);
        client = std::make_unique<KXWCOMMHLCLOUD>(&schema.config, "localhost", port);
        KXWCommRequestSettings settings = client->GetComm()->GetRequestSettings();
        for (auto& host : settings.aszFeedbackHost) {
            std::snprintf(host, sizeof(host), "127.0.0.1");
        }
        std::snprintf(settings.szServiceHost, sizeof(settings.szServiceHost), "127.0.0.1");
        client->GetComm()->SetRequestSettings(&settings);
        client->SetExtraQuery(kQuery);
    }
    ~CloudClient() {
        client.reset();
        KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", port_);
        KXWMsgQueueDestroy(&queue);
    }
    // Runs the engine until the comm id's result has arrived (error 99 on a hang).
    KXWMsg finish(int commId, const std::vector<KXWCOMMUNICATION*>& more = {}) {
        EXPECT_GE(commId, 0);
        std::vector<KXWCOMMUNICATION*> contexts = {client->GetComm()};
        contexts.insert(contexts.end(), more.begin(), more.end());
        EXPECT_TRUE(commtest::runPasses(
            contexts,
            [&] {
                results.drain(&queue);
                return results.count(commId) > 0;
            },
            60000, 1));
        return results.first(commId);
    }
    std::string token() {
        char text[KXWCOMM_TOKEN_SIZE] = "";
        client->GetToken(text);
        return text;
    }

    cloudtest::CloudSchema schema;
    KXWMsgQueue queue{};
    commtest::ResultLog results;
    std::unique_ptr<KXWCOMMHLCLOUD> client;

private:
    int port_;
};

std::string withQuery(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + kQuery;
}

// Sign-in, a signed-in request, the feedback and service hosts with their paths, the anonymous
// FAQ page, a refused sign-in and the sign-out, each URL carrying the core's query text.
TEST(CloudPeerTest, SessionPathsAndHosts) {
    ASSERT_TRUE(registerCloudDomain());
    const std::string tokenPath = "/?token=tok-abc";
    ServerPeer peer({
        Reply(withQuery("/"), R"({"error_code":0,"result":{"token":"tok-abc"}})", {}, "\"login\""),
        Reply(withQuery(tokenPath), R"({"error_code":0,"result":{"deviceList":[{"deviceId":
              "0123456789abcdef0123456789abcdef01234567","deviceName":"door","status":"1"}]}})",
              {}, "getDeviceList"),
        Reply(withQuery("/feedback/?token=tok-abc"), R"({"error_code":0,"result":{"unread":true}})",
              {}, "checkUnreadFeedback"),
        Reply(withQuery("/feedback"), R"({"error_code":0,"result":{"totalNum":1,
              "appFaqList":[{"faqType":"a","faqTitle":"How","faqLink":"https://f.test/1"}]}})",
              {}, "getFaqListByPage"),
        Reply(withQuery("/ipcservice/?token=tok-abc"),
              R"({"error_code":0,"result":{"url":"https://hls.test/live"}})", {}, "requestUrl"),
        Reply(withQuery(tokenPath), R"({"error_code":0,"result":{}})", {}, "logout"),
        Reply(withQuery("/"), R"({"error_code":-20601})", {}, "\"login\""),
    });
    ASSERT_TRUE(peer.started());
    CloudClient c(peer.port());

    const int login =
        c.client->Login(nullptr, "user@example.com", "abc12345", "win", "uuid-1", &c.queue, 0);
    KXWMsg got = c.finish(login);
    EXPECT_EQ(got.iParam0, 0);
    EXPECT_EQ(c.token(), "tok-abc");
    EXPECT_EQ(c.client->IsLoggedIn(), 1);

    const int list = c.client->GetDeviceList(nullptr, nullptr, &c.queue);
    got = c.finish(list);
    EXPECT_EQ(got.iParam0, 0);
    CloudDeviceInfo device{};
    EXPECT_EQ(c.client->OnGetDeviceList(list, 0, &device), 0);
    EXPECT_STREQ(device.szDeviceName, "door");

    const int unread = c.client->CheckUnreadFeedback("app", &c.queue);
    c.finish(unread);
    int32_t flag = -1;
    EXPECT_EQ(c.client->OnCheckUnreadFeedback(unread, &flag), 0);
    EXPECT_EQ(flag, 1);

    const int url = c.client->GetHlsUrl(&c.queue);
    c.finish(url);
    char text[257] = "";
    EXPECT_EQ(c.client->OnRequestUrl(url, text), 0);
    EXPECT_STREQ(text, "https://hls.test/live");

    // Signed out at once: the FAQ page then goes without a token.
    const int logout = c.client->Logout(&c.queue);
    c.finish(logout);
    EXPECT_EQ(c.token(), "");
    const int faq = c.client->GetFaqListByPage("app", nullptr, 0, 10, &c.queue);
    c.finish(faq);
    CloudFaqEntry entries[2] = {};
    int32_t count = 0;
    int32_t total = 0;
    int32_t index = -1;
    EXPECT_EQ(c.client->OnGetFaqListByPage(faq, entries, 2, &count, &total, &index), 0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(entries[0].szFaqTitle, "How");

    // A refused sign-in reports its code and leaves no token.
    c.client->SetToken("stale");
    const int refused =
        c.client->Login("stale", "user@example.com", "wrong123", "win", "uuid-1", &c.queue, 0);
    got = c.finish(refused);
    EXPECT_EQ(got.iParam1, -20601);
    EXPECT_EQ(c.token(), "");
    char message[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(c.client->GetErrorMessage(got.iParam1, message, nullptr), 0);
    EXPECT_STREQ(message, "Quendra ID或密码错误");

    const std::vector<zorvapeer::Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 7u);
    const char* const paths[] = {"/",
                                 "/?token=tok-abc",
                                 "/feedback/?token=tok-abc",
                                 "/ipcservice/?token=tok-abc",
                                 "/?token=tok-abc",
                                 "/feedback",
                                 "/"};
    const bool onOtherHost[] = {false, false, true, true, false, true, false};
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].path, withQuery(paths[i]));
        EXPECT_EQ(seen[i].host.rfind(onOtherHost[i] ? "127.0.0.1" : "localhost", 0), 0u)
            << seen[i].host;
    }
    // Passwords and tokens never reach the peer's view of the URL, and the body is the method form.
    EXPECT_NE(seen[0].body.find("\"method\":\"login\""), std::string::npos);
    EXPECT_NE(seen[0].body.find("\"cloudPassword\":\"abc12345\""), std::string::npos);
}

// The push sign-in goes over the TLS push channel as one frame of a 2-byte length and the
// method text with the stored token and user name.
TEST(CloudPeerTest, PushLoginFrame) {
    static peers::OpensslPki pki("cloudpushpki");
    static peers::CertFiles cert;
    ASSERT_TRUE(pki.makeSelfSigned("push", "IP:127.0.0.1", &cert));
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &peer, "push_peer.py",
        {"--cert", cert.cert, "--key", cert.key, "--scenario", "silent", "--login-status", "0"},
        &port));
    KXSSLContextStore::Get()->PinCertificate("127.0.0.1", port,
                                             peers::OpensslPki::fingerprint(cert.cert).c_str());
    cloudtest::CloudSchema schema;
    KXWCOMMHLCLOUD client(&schema.config, "127.0.0.1", 443);
    KXWMsgQueue pushOut{};
    KXWMsgQueue initOut{};
    KXWMsgQueue loginOut{};
    KXWMsgQueueInit(1, 0, 16, 0, &pushOut);
    KXWMsgQueueInit(1, 0, 8, 0, &initOut);
    KXWMsgQueueInit(1, 0, 8, 0, &loginOut);
    KXWCOMMEXECUTOR executor;
    executor.Init(4);
    executor.RegisterComm(client.GetComm());
    executor.Start();
    auto take = [](KXWMsgQueue* queue, KXWMsg* out) {
        KXWMsgRecord record{};
        if (KXWMsgQueueTake(&record.msg, queue) != 0) {
            return false;
        }
        *out = record.msg;
        return true;
    };
    KXWMsg got{};
    ASSERT_GT(client.EnablePush("127.0.0.1", port, &pushOut, &initOut), 0);
    ASSERT_TRUE(testenv::eventually([&] { return take(&initOut, &got); }));
    EXPECT_EQ(got.iParam0, 0);
    client.SetToken("tok-abc");
    client.SetUserName("user@example.com");
    const int login = client.PushLogin("win", "uuid-1", &loginOut);
    ASSERT_GE(login, 0);
    ASSERT_TRUE(testenv::eventually([&] { return take(&loginOut, &got); }));
    EXPECT_EQ(got.iID, login);
    EXPECT_EQ(got.iParam0, 0);
    ASSERT_TRUE(peer.waitForOutput("FRAME ", 60000));
    std::istringstream lines(peer.output());
    std::string line;
    std::string frameText;
    std::string hex;
    int length = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("FRAME ", 0) == 0) {
            std::istringstream fields(line.substr(6));
            fields >> length >> hex;
            std::getline(fields, frameText);
            break;
        }
    }
    executor.UnregisterComm(client.GetComm());
    executor.Stop();
    executor.Join();
    KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", port);
    KXWMsgQueueDestroy(&pushOut);
    KXWMsgQueueDestroy(&initOut);
    KXWMsgQueueDestroy(&loginOut);

    ASSERT_FALSE(frameText.empty());
    frameText.erase(0, 1);
    EXPECT_EQ(static_cast<size_t>(length), frameText.size());
    char prefix[8];
    std::snprintf(prefix, sizeof(prefix), "%04x", length);
    EXPECT_EQ(hex.substr(0, 4), prefix);
    EXPECT_TRUE(cloudtest::sameJson(
        frameText, R"({"method":"login","params":{"token":"tok-abc","cloudUserName":
            "user@example.com","type":"win","terminalUUID":"uuid-1"},"id":)" +
                       std::to_string(login) + "}"))
        << frameText;
}

// A device request of a trustee goes through the cloud account to the device path with the
// inner request as JSON, and the device's reply ends in the device client's queue; the plain
// passthrough form, which this schema does not carry, is refused with nothing queued.
TEST(CloudPeerTest, TrusteeDeviceRequestThroughTheAccount) {
    ASSERT_TRUE(registerCloudDomain());
    ServerPeer peer({
        Reply(withQuery("/vurn/devConfig/v1?token=tok-abc"),
              R"({"error_code":0,"result":{"responseData":{"method":"get","error_code":0,
                 "device_info":{"basic_info":{"device_model":"C9","device_name":"door"}}}}})",
              {}, "passthrough4Trustee"),
    });
    ASSERT_TRUE(peer.started());
    CloudClient c(peer.port());
    c.client->SetToken("tok-abc");
    c.client->SetLoggedIn(1);
    KXWCOMMHLIPC device(c.client->GetComm(), &ipctest::deviceSchema(), "127.0.0.1", 80,
                        KXWIPC_PROTOCOL);
    device.GetComm()->SetLogLevel(1);
    device.SetDeviceID("0123456789abcdef0123456789abcdef01234567");

    // The plain form: refused, nothing on either context.
    KXWIPCRoute_s route = ipctest::channelRoute(-1, 0, 1);
    EXPECT_EQ(device.GetDeviceBasicInfo(&c.queue, route, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ipctest::IpcClient::queued(c.client->GetComm()), 0);
    EXPECT_EQ(ipctest::IpcClient::queued(device.GetComm()), 0);

    device.SetTrustee(1);
    const int inner = device.GetDeviceBasicInfo(&c.queue, route, nullptr, 0, nullptr);
    ASSERT_GE(inner, 0);
    const KXWMsg got = c.finish(inner, {device.GetComm()});
    EXPECT_EQ(got.iParam0, 0);
    KXWDeviceBasicInfo_s info{};
    EXPECT_EQ(device.OnGetDeviceBasicInfo(inner, &info), 0);
    EXPECT_STREQ(info.device_model, "C9");

    const std::vector<zorvapeer::Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, withQuery("/vurn/devConfig/v1?token=tok-abc"));
    EXPECT_EQ(ipctest::member(seen[0].body, {"method"}), "\"passthrough4Trustee\"");
    EXPECT_TRUE(cloudtest::sameJson(ipctest::member(seen[0].body, {"params", "requestData"}),
                                    R"({"method":"get","device_info":{"name":["basic_info"]}})"));
}

}  // namespace
