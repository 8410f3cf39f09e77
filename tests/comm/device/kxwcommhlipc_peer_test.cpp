/*
 * These tests run the device client against a live in-process device peer, so login, wrapping and
 * reply decoding are checked over a real exchange. A request made on an IpcClient returns a comm
 * id, waitResult then runs the contexts until that id reports, and the test reads the decoded
 * reply and what the peer recorded. In the result message iParam0 is expected to be 0 and iParam1
 * carries the device's status. Order matters: a reply can be decoded under its id once waitResult
 * has returned, and a token exists once a login has finished.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/exec_fixture.h"
#include "comm/device/device_peer.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/crypto/kxwpassword.h"
#include "util/crypto/kxwrsa.h"

namespace {

using commtest::sameJson;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

using devicepeer::DevicePeer;
using devicepeer::kCloudDeviceId;
using devicepeer::kPassword;
using devicepeer::scrambled;

// Fixture for the peer tests. GoogleTest builds a new one for each test, so the peer's recorded
// requests, its decrypted texts and the result log start afresh, while the clients made inside one
// test share them.
class IpcPeerTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test goes on to wait
    // for replies from a peer that did not start.
    void SetUp() override { ASSERT_TRUE(peer_.started()) << "the device peer did not start"; }

    // Runs the contexts until the comm id has its result; the result message.
    KXWMsg waitResult(IpcClient& ipc, int commId) {
        // A passthrough sits on the forwarding context while its reply fills the device context,
        // so both must be run. Leaving out the forwarding context would let such a request wait
        // until the limit runs out.
        std::vector<KXWCOMMUNICATION*> contexts = {ipc.client->GetComm()};
        if (ipc.forward) {
            contexts.push_back(ipc.forward.get());
        }
        // EXPECT is used because GoogleTest's fatal assertions need a function returning void. If
        // the wait runs out, the failure is recorded and the function still goes on to its return.
        EXPECT_TRUE(commtest::runPasses(
            contexts,
            [&] {
                // The queue is drained before the count is taken, so a result posted during the
                // last pass ends the wait at once. Results for other ids are collected in the same
                // log and do not end it.
                log_.drain(&ipc.queue);
                return log_.count(commId) > 0;
            },
            60000, 1));
        return log_.first(commId);
    }
    // The RSA login text: Base64 of "<scrambled>:<nonce>" under the device's key.
    static std::string rsaLoginText(const char* key, const char* nonce) {
        const std::string plain = scrambled(kPassword) + ":" + nonce;
        // Zero-filled, so the string built from it is empty if the encryption fails and writes
        // nothing. The EXPECT below reports that failure without stopping the test.
        char out[kKXWRsaMaxCipherText] = {};
        EXPECT_GT(KXWRsaPublicEncrypt(key, plain.data(), static_cast<int>(plain.size()), out), 0);
        return out;
    }
    // Logs the client in without a password; the token it got.
    std::string loginWithoutPassword(IpcClient& ipc) {
        // The result must be awaited before the token is read, because the context receives the
        // token from the device's reply and not from the call that queues the login.
        const int id = ipc.client->LoginNoPassword("admin", 1, &ipc.queue, KXWDirectRoute());
        EXPECT_GE(id, 0);
        const KXWMsg result = waitResult(ipc, id);
        EXPECT_EQ(result.iParam0, 0);
        EXPECT_EQ(result.iParam1, 0);
        char token[KXWCOMM_TOKEN_SIZE] = {};
        ipc.client->GetComm()->GetToken(token);
        return token;
    }

    // The log is searched by comm id alone, so this relies on ids not repeating between the
    // clients of one test.
    DevicePeer peer_;
    commtest::ResultLog log_;
};

TEST_F(IpcPeerTest, RsaLoginThenRequestsCarryTheToken) {
    // The empty login learns the key and nonce; the RSA text decrypts on the device to
    // "<scrambled>:<nonce>"; the token it returns addresses the next request.
    IpcClient ipc(peer_.port(), false);
    // This login is meant to fail: the refusal with -40401 is what brings the key and nonce that
    // the RSA login needs.
    const int probe = ipc.client->LoginNull(&ipc.queue, KXWDirectRoute());
    ASSERT_GE(probe, 0);
    const KXWMsg refused = waitResult(ipc, probe);
    EXPECT_EQ(refused.iParam0, 0);
    EXPECT_EQ(refused.iParam1, -40401);
    char text[KXWCOMM_MESSAGE_SIZE];
    EXPECT_EQ(ipc.client->GetErrorMessage(refused.iParam1, text, nullptr), 0);
    EXPECT_STREQ(text, "认证失败");

    char key[KXWIPC_LOGIN_KEY_SIZE] = {};
    char nonce[KXWIPC_LOGIN_NONCE_SIZE] = {};
    int type = 0;
    // OnLogin reads the reply stored under the probe's id, so it has to follow waitResult. The
    // type it reports, 2, is the type passed to the second login below.
    EXPECT_EQ(ipc.client->OnLogin(probe, nullptr, &type, key, nonce), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(std::string(key).rfind("-----BEGIN PUBLIC KEY-----", 0), 0u) << key;
    EXPECT_EQ(std::strlen(nonce), 16u);

    const std::string password = rsaLoginText(key, nonce);
    // Base64 turns every 3 bytes into 4 characters, rounded up: a 128-byte RSA block gives 43
    // groups, so 172 characters.
    EXPECT_EQ(password.size(), 172u);
    // The reversible form is no longer offered to this device.
    EXPECT_EQ(ipc.client->LoginWithPassword("admin", scrambled(kPassword).c_str(), 1, &ipc.queue,
                                            KXWDirectRoute()),
              -1);
    const int login =
        ipc.client->LoginWithPassword("admin", password.c_str(), 2, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(login, 0);
    const KXWMsg accepted = waitResult(ipc, login);
    EXPECT_EQ(accepted.iParam0, 0);
    EXPECT_EQ(accepted.iParam1, 0);
    // The size is asserted first because element 0 is read next. A count of one also shows that
    // neither the empty login nor the refused type-1 login reached the peer's decryption.
    ASSERT_EQ(peer_.decrypted().size(), 1u);
    EXPECT_EQ(peer_.decrypted()[0], scrambled(kPassword) + ":" + nonce);
    char token[KXWCOMM_TOKEN_SIZE] = {};
    ipc.client->GetComm()->GetToken(token);
    EXPECT_STREQ(token, "stok1");
    EXPECT_EQ(ipc.client->IsLoggedIn(), 1);

    const int spec = ipc.client->GetModuleSpec(&ipc.queue, KXWDirectRoute());
    ASSERT_GE(spec, 0);
    const KXWMsg got = waitResult(ipc, spec);
    EXPECT_EQ(got.iParam0, 0);
    EXPECT_EQ(got.iParam1, 0);
    // Each recorded request is a pair of path and body, and back() is the latest one. The token
    // stok1 from the login has become part of the path.
    EXPECT_EQ(peer_.requests().back().first, "/stok=stok1/ds");
    KXWModuleSpec_s record{};
    EXPECT_EQ(ipc.client->OnGetModuleSpec(spec, &record, "module_spec", -1, 1), 0);
    EXPECT_STREQ(record.app_version, "1.5");
    EXPECT_EQ(record.motor, 1);
    EXPECT_EQ(record.network, 3);
    EXPECT_EQ(record.audio, 1);
    EXPECT_EQ(record.exstream_count, 1);
    EXPECT_EQ(record.exstreams[0], 2);
}

TEST_F(IpcPeerTest, LoginForms) {
    // The scrambled type-1 form and the no-password word log in; a wrong password gets
    // -40401, "认证失败" and loses the old token; a 5-character password is never sent.
    struct Case {
        const char* name;
        const char* password;  // null: the no-password form
        int status;
    };
    // The table below keeps type1.c_str(), so this string has to live, unchanged, as long as the
    // cases do.
    const std::string type1 = scrambled(kPassword);
    const Case cases[] = {
        {"scrambled", type1.c_str(), 0},
        {"no password", nullptr, 0},
        {"wrong password", "wrong-password", -40401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcClient ipc(peer_.port(), false);
        // A token is planted first so that both outcomes show: success replaces "old" with one
        // starting with "stok", and a refusal leaves an empty string. Without it, a client that
        // failed to clear its token would pass unnoticed.
        ipc.client->GetComm()->SetToken("old");
        const int id = c.password != nullptr
                           ? ipc.client->LoginWithPassword("admin", c.password, 1, &ipc.queue,
                                                           KXWDirectRoute())
                           : ipc.client->LoginNoPassword("admin", 1, &ipc.queue, KXWDirectRoute());
        ASSERT_GE(id, 0);
        const KXWMsg result = waitResult(ipc, id);
        EXPECT_EQ(result.iParam0, 0);
        EXPECT_EQ(result.iParam1, c.status);
        const std::string body = peer_.requests().back().second;
        EXPECT_EQ(member(body, {"login", "username"}), "\"admin\"");
        // The no-password word must not appear in the request body as readable text. The check
        // runs for all three forms.
        EXPECT_EQ(body.find("passwordNoCheck"), std::string::npos);
        char token[KXWCOMM_TOKEN_SIZE] = {};
        ipc.client->GetComm()->GetToken(token);
        if (c.status == 0) {
            EXPECT_EQ(std::string(token).rfind("stok", 0), 0u) << token;
            EXPECT_EQ(ipc.client->IsLoggedIn(), 1);
        } else {
            EXPECT_STREQ(token, "");
            EXPECT_EQ(ipc.client->IsLoggedIn(), 0);
            char text[KXWCOMM_MESSAGE_SIZE];
            ipc.client->GetErrorMessage(result.iParam1, text, nullptr);
            EXPECT_STREQ(text, "认证失败");
        }
    }
    IpcClient ipc(peer_.port(), false);
    // Counted before the short password is tried, since the three logins above have already left
    // requests on the peer. A negative id, an idle context and an unchanged count together show
    // that nothing was queued or sent.
    const size_t before = peer_.requests().size();
    EXPECT_LT(ipc.client->LoginWithPassword("admin", "12345", 1, &ipc.queue, KXWDirectRoute()), 0);
    EXPECT_TRUE(ipc.client->GetComm()->IsIdle());
    EXPECT_EQ(peer_.requests().size(), before);
}

TEST_F(IpcPeerTest, RecorderUnwrapsForwardForItsChannelAndCpe) {
    // A channel request travels inside "forward" on the recorder's session; the reply comes
    // back in "content" and is read under the inner request's id.
    IpcClient ipc(peer_.port(), false);
    // The token is kept because the forwarded request must go to the recorder's own session path,
    // even though its content is meant for channel 3.
    const std::string token = loginWithoutPassword(ipc);
    const int spec = ipc.client->GetModuleSpec(&ipc.queue, channelRoute(3, 1));
    ASSERT_GE(spec, 0);
    const KXWMsg got = waitResult(ipc, spec);
    EXPECT_EQ(got.iParam0, 0);
    EXPECT_EQ(got.iParam1, 0);
    const auto request = peer_.requests().back();
    EXPECT_EQ(request.first, "/stok=" + token + "/ds");
    EXPECT_TRUE(sameJson(request.second, R"({"method":"forward","destination":"ipc","channel":"3",
        "content":{"method":"get","function":{"name":["module_spec"]}}})"));
    KXWModuleSpec_s record{};
    EXPECT_EQ(ipc.client->OnGetModuleSpec(spec, &record, "module_spec", -1, 1), 0);
    EXPECT_EQ(record.ptz, 1);

    // The 1 just before the last argument sends the request to the CPE. The wrapper then has
    // destination "cpe" and no channel member, unlike the recorder wrapper above.
    const int cpe =
        ipc.client->SendRequest(1, "basic_info", 5000, "device_info", &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 1, nullptr);
    ASSERT_GE(cpe, 0);
    EXPECT_EQ(waitResult(ipc, cpe).iParam1, 0);
    EXPECT_TRUE(sameJson(peer_.requests().back().second, R"({"method":"forward",
        "destination":"cpe","content":{"method":"get","device_info":{"name":["basic_info"]}}})"));
    KXWDeviceBasicInfo_s info{};
    EXPECT_EQ(ipc.client->OnGetDeviceBasicInfo(cpe, &info), 0);
    EXPECT_STREQ(info.device_model, "C9");
}

TEST_F(IpcPeerTest, PassthroughThroughASignedInServer) {
    // With the forwarding context signed in, requests go to the relay's path as passthrough
    // methods; the nested reply fills the device context and reports under the inner id.
    struct Case {
        const char* name;
        const char* deviceId;
        int trustee;
        KXWIPCRoute_s route;
        const char* method;
        const char* inner;  // the request the device (or recorder) receives
    };
    // A third route argument of -1 leaves the choice to the forwarding context, and 1 asks for
    // passthrough outright. The recorder case nests twice: get inside forward inside passthrough.
    const Case cases[] = {
        {"plain", "dev-7", 0, channelRoute(-1, 0, -1), "passthrough",
         R"({"method":"get","function":{"name":["module_spec"]}})"},
        {"trustee", kCloudDeviceId, 1, channelRoute(-1, 0, 1), "passthrough4Trustee",
         R"({"method":"get","function":{"name":["module_spec"]}})"},
        {"recorder channel", "nvr-2", 0, channelRoute(3, 1, 1), "passthrough",
         R"({"method":"forward","destination":"ipc","channel":"3",
             "content":{"method":"get","function":{"name":["module_spec"]}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcClient ipc(peer_.port(), true);
        // The session is set by hand, so no server login is sent. The first case depends on the
        // signed-in flag, because its route leaves the decision to this context.
        ipc.forward->SetToken("cloudtok");
        ipc.forward->SetLoggedIn(1);
        ipc.client->SetDeviceID(c.deviceId);
        ipc.client->SetTrustee(c.trustee);
        const int spec = ipc.client->GetModuleSpec(&ipc.queue, c.route);
        ASSERT_GE(spec, 0);
        const KXWMsg got = waitResult(ipc, spec);
        EXPECT_EQ(got.iParam0, 0);
        EXPECT_EQ(got.iParam1, 0);
        const auto request = peer_.requests().back();
        EXPECT_NE(request.first.find("vurn/devConfig/v1"), std::string::npos) << request.first;
        EXPECT_EQ(member(request.second, {"method"}), std::string("\"") + c.method + "\"");
        // The wrapper's member name differs by form: the trustee form holds the inner request in
        // "requestData", the plain form in "param".
        const std::string inner =
            member(request.second, {"params", c.trustee ? "requestData" : "param"});
        EXPECT_TRUE(sameJson(inner, c.inner));
        KXWModuleSpec_s record{};
        EXPECT_EQ(ipc.client->OnGetModuleSpec(spec, &record, "module_spec", -1, 1), 0);
        EXPECT_EQ(record.motor, 1);
        EXPECT_TRUE(ipc.forward->IsIdle());
    }
}

TEST_F(IpcPeerTest, DestroyedClientLeavesItsPassthroughDetached) {
    // A passthrough still queued when its client goes is sent and finished without touching
    // the client's context.
    IpcClient ipc(peer_.port(), true);
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID("dev-7");
    int wrapper = -1;
    const int spec = ipc.client->GetMediaEncrypt(&ipc.queue, channelRoute(-1, 0, 1), &wrapper);
    ASSERT_GE(spec, 0);
    ASSERT_GE(wrapper, 0);
    // No pass has run yet, so the passthrough is still queued here and the count is the one before
    // it is sent.
    const size_t before = peer_.requests().size();
    ipc.client.reset();
    // Only the forwarding context is left to run, as the device context went with the client.
    // Becoming idle means the queued wrapper was finished, and one more recorded request shows it
    // was really sent.
    ASSERT_TRUE(commtest::runPasses(
        {ipc.forward.get()}, [&] { return ipc.forward->IsIdle() != 0; }, 60000, 1));
    EXPECT_EQ(peer_.requests().size(), before + 1);
}

}  // namespace
