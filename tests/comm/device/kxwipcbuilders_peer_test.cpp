/*
 * Drives the request builders against a live peer and compares what the peer received with
 * hand-written JSON. The fixture owns the peer and a result log; waitResult runs the client's
 * communication contexts until the result for a given id has arrived. The first test sends a table
 * of requests through one logged-in session, the second takes a password change through the relay,
 * and the third looks for secrets in the captured log. Requests are waited for one at a time, so
 * the newest entry in the peer's list belongs to the call just made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/device/device_peer.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using commtest::sameJson;
using devicepeer::DevicePeer;
using devicepeer::kCloudDeviceId;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// Request builders against the python device, recorder and relay: what the peer received, and
// the result each request reported.
class IpcBuilderPeerTest : public ::testing::Test {
protected:
    // The peer is told to answer "add" requests with -40203, which the "add an existing tour" row
    // expects as its status.
    IpcBuilderPeerTest() : peer_({"--add-error", "-40203"}) {}
    // A fatal failure in SetUp keeps the test body from running, so no test tries to talk to a
    // peer that did not start.
    void SetUp() override { ASSERT_TRUE(peer_.started()) << "the device peer did not start"; }

    // Nothing arrives unless the contexts are run, so this both drives the traffic and waits for
    // it. With a relay client the forward context has to run as well.
    KXWMsg waitResult(IpcClient& ipc, int commId) {
        std::vector<KXWCOMMUNICATION*> contexts = {ipc.client->GetComm()};
        if (ipc.forward) {
            contexts.push_back(ipc.forward.get());
        }
        // A fatal assertion cannot be used in a function that returns a value, hence EXPECT_TRUE
        // around the run.
        EXPECT_TRUE(commtest::runPasses(
            contexts,
            [&] {
                // Each pass moves the queued messages into log_, including those for other ids,
                // and the test then looks only for commId.
                log_.drain(&ipc.queue);
                return log_.count(commId) > 0;
            },
            60000, 1));
        return log_.first(commId);
    }
    void login(IpcClient& ipc) {
        const int id = ipc.client->LoginNoPassword("admin", 1, &ipc.queue, KXWDirectRoute());
        ASSERT_GE(id, 0);
        // A successful login gives the session the token that later shows up in the request path
        // as stok1.
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    }

    DevicePeer peer_;
    commtest::ResultLog log_;
};

TEST_F(IpcBuilderPeerTest, RequestsReachTheDeviceAsBuilt) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    // One request per row: the call that makes it, the body the peer must have seen and the code
    // it must answer with.
    struct Row {
        const char* name;
        std::function<int(IpcClient&)> call;
        const char* body;  // what the peer received
        int status;        // the device's error code
    };
    // Order matters: the password change must stay last because it ends the session, and rows
    // after it would no longer go out under the token. The routes also show two ways to address a
    // channel. channelRoute(3, 0) puts it into the body or a section name, as in
    // chn3_msg_alarm_info, while channelRoute(3, 1) wraps the request in a forward to "ipc" with
    // channel "3".
    const Row rows[] = {
        {"motor move on channel 3",
         [](IpcClient& c) {
             return c.client->MotorMove(10, -5, &c.queue, channelRoute(3, 0), nullptr);
         },
         R"({"method":"do","motor":{"move":{"x_coord":"10","y_coord":"-5","channel":"3"}}})", 0},
        {"home position",
         [](IpcClient& c) {
             // Speeds are written with six decimals, so 0.5 becomes "0.500000". The -1 in the
             // middle leaves its speed out of the body altogether.
             return c.client->GotoHomePosition(0.5f, -1, 0.25f, &c.queue, channelRoute(-1, 0));
         },
         R"({"method":"do","ptz":{"goto_home_position":{"speed_pan":"0.500000",
             "speed_zoom":"0.250000"}}})",
         0},
        {"clear presets through the recorder",
         [](IpcClient& c) { return c.client->ClearPreset(&c.queue, channelRoute(3, 1)); },
         R"({"method":"forward","destination":"ipc","channel":"3",
             "content":{"method":"do","preset":{"clear_preset":"null"}}})",
         0},
        {"modify tour",
         [](IpcClient& c) {
             // The two arrays run in parallel: spot 3 is held for 10 and spot 5 for 20, and the
             // body keeps them as two lists in the same order.
             const int stays[] = {10, 20};
             const int spots[] = {3, 5};
             return c.client->ModifyTour(stays, spots, 2, 1, &c.queue, channelRoute(-1, 0), 1,
                                         nullptr, nullptr, nullptr);
         },
         R"({"method":"do","tour":{"modify_tour":{"id":"1",
             "spot":{"id":["3","5"],"stay_time":["10","20"]}}}})",
         0},
        {"format USB disk",
         [](IpcClient& c) { return c.client->FormatUsbDisk(2, &c.queue, channelRoute(-1, 0)); },
         R"({"method":"do","harddisk_manage":{"stg_format_usb_disk":{"ud_id":"2"}}})", 0},
        {"add an existing tour",
         [](IpcClient& c) { return c.client->AddTour(3, &c.queue, channelRoute(-1, 0), 2); },
         R"({"method":"add","tour":{"table":"chn3_tour","name":"chn3_tour_2",
             "para":{"name":"tour_name_1"}}})",
         -40203},
        {"manual alarm through the recorder",
         [](IpcClient& c) { return c.client->ManualMsgAlarm(0, &c.queue, channelRoute(3, 1)); },
         R"({"method":"forward","destination":"ipc","channel":"3",
             "content":{"method":"do","msg_alarm":{"manual_msg_alarm":{"action":"start"}}}})",
         0},
        {"alarm switch of channel 3",
         [](IpcClient& c) { return c.client->GetMsgAlarmInfo(&c.queue, channelRoute(3, 0)); },
         R"({"method":"get","msg_alarm":{"name":["chn3_msg_alarm_info"]}})", 0},
        {"speaker and microphone",
         [](IpcClient& c) { return c.client->GetAudioConfig(1, 1, &c.queue, channelRoute(-1, 0)); },
         R"({"method":"get","audio_config":{"name":["microphone","speaker"]}})", 0},
        {"strangers to family",
         [](IpcClient& c) {
             // The ids are sent as strings, but force_add is a bare number and the last flag
             // becomes the string "true".
             static const int32_t ids[] = {5, 7};
             return c.client->StrangeToFamily(ids, 2, 1, 1, &c.queue, channelRoute(-1, 0));
         },
         R"({"method":"do","face_gallery":{"strange_to_family":{"stranger_face_id":["5","7"],
             "force_add":1,"support_family_face_max_num":"true"}}})",
         0},
        {"delete no library music",
         [](IpcClient& c) { return c.client->DelLibraryMusic({}, &c.queue, channelRoute(-1, 0)); },
         R"({"method":"do","music_player":{"del_library_music":{"music_id":[]}}})", 0},
        {"AI plan entry",
         [](IpcClient& c) {
             // The first field goes into the key, ai_plan_2. The times are padded to two digits,
             // so 8:05 to 17:30 becomes 0805-1730, and the final 1 follows an escaped comma, %2c.
             const KXWPlan_s plan = {2, 8, 5, 17, 30, 1};
             return c.client->ModifyAiPlan(&plan, &c.queue, channelRoute(-1, 0));
         },
         R"({"method":"set","msg_push_plan":{"ai_plan_2":{"time":"0805-1730%2c1"}}})", 0},
        {"ROI regions on a camera",
         [](IpcClient& c) {
             // Each count must match its array: two main regions and one minor region, each
             // written out as a JSON object with string values.
             const KXWRegion_s main[] = {{1, 2, 30, 40}, {5, 6, 70, 80}};
             const KXWRegion_s minor[] = {{9, 9, 100, 100}};
             return c.client->AddRoiRegions(2, main, 1, minor, &c.queue, channelRoute(-1, 0));
         },
         R"({"method":"do","ROI":{"add_ROI_regions":{"main_roi":[{"x_coor":"1","y_coor":"2",
             "width":"30","height":"40"},{"x_coor":"5","y_coor":"6","width":"70","height":"80"}],
             "minor_roi":[{"x_coor":"9","y_coor":"9","width":"100","height":"100"}]}}})",
         0},
        {"motion regions on channel 2",
         [](IpcClient& c) {
             // On a channel route the list's key carries the channel, here chn2_region_info.
             const KXWRegion_s regions[] = {{0, 0, 10000, 10000}};
             return c.client->AddMdRegions(1, regions, &c.queue, channelRoute(2, 0));
         },
         R"({"method":"do","motion_detection":{"add_md_regions":{"chn2_region_info":[
             {"x_coor":"0","y_coor":"0","width":"10000","height":"10000"}]}}})",
         0},
        {"change user info",
         [](IpcClient& c) {
             // Passwords are percent-encoded before they go into the JSON: + becomes %2b, /
             // becomes %2f and = becomes %3d, so "o+/=" is sent as "o%2b%2f%3d". The body also
             // carries secname "root", although no argument supplies it.
             return c.client->ChangeUserInfo("admin", "o+/=", "n+/=", nullptr, nullptr, nullptr,
                                             nullptr, 2, 0, 0, "", &c.queue, channelRoute(-1, 0));
         },
         R"({"method":"do","user_management":{"change_user_info":{"username":"admin",
             "old_passwd":"o%2b%2f%3d","passwd":"n%2b%2f%3d","secname":"root","comment":"",
             "encrypt_type":"2"}}})",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int id = row.call(ipc);
        ASSERT_GE(id, 0);
        // Waiting here keeps the requests in step, so requests().back() below is this row's own
        // request.
        const KXWMsg result = waitResult(ipc, id);
        // iParam0 stays 0 even for the refused tour, because the exchange itself worked; the
        // device's own code comes in iParam1.
        EXPECT_EQ(result.iParam0, 0);
        EXPECT_EQ(result.iParam1, row.status);
        const auto request = peer_.requests().back();
        // The path carries the token from the login, which shows that the row went out inside the
        // session.
        EXPECT_EQ(request.first, "/stok=stok1/ds");
        EXPECT_TRUE(sameJson(request.second, row.body)) << request.second;
        if (row.status != 0) {
            char text[KXWCOMM_MESSAGE_SIZE] = {};
            EXPECT_EQ(ipc.client->GetErrorMessage(row.status, text, nullptr), 0);
            EXPECT_STREQ(text, "条目已存在");
        }
    }
    // The changed password ended the session: the next request goes out without the token.
    const int after = ipc.client->GetMotorStatus(&ipc.queue, channelRoute(-1, 0));
    ASSERT_GE(after, 0);
    // Without a token the request goes to "/" and the peer refuses it with -40401.
    EXPECT_EQ(waitResult(ipc, after).iParam1, -40401);
    EXPECT_EQ(peer_.requests().back().first, "/");
}

// The same ChangeUserInfo call, now with a verification code and a relay route, must leave in the
// relay's special envelope rather than as a plain device request.
TEST_F(IpcBuilderPeerTest, VerificationCodeGoesThroughTheRelay) {
    // A code sends "passthroughForSpecDevConf" with "veriCode" and an inner "verification".
    IpcClient ipc(peer_.port(), true);
    ipc.forward->SetToken("cloudtok");
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID(kCloudDeviceId);
    ipc.client->SetTrustee(1);
    const int id =
        ipc.client->ChangeUserInfo("admin", "old", "new", nullptr, nullptr, nullptr, nullptr, 2, 1,
                                   1, "123456", &ipc.queue, channelRoute(-1, 0, 1));
    ASSERT_GE(id, 0);
    const KXWMsg result = waitResult(ipc, id);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    const auto request = peer_.requests().back();
    EXPECT_NE(request.first.find("vurn/devConfig/v1"), std::string::npos) << request.first;
    EXPECT_EQ(member(request.second, {"method"}), "\"passthroughForSpecDevConf\"");
    // The code itself travels in the outer params, next to requestData; the inner change_user_info
    // only holds the flag "1" checked below.
    EXPECT_EQ(member(request.second, {"params", "veriCode"}), "\"123456\"");
    EXPECT_EQ(member(request.second, {"params", "requestData", "user_management",
                                      "change_user_info", "verification"}),
              "\"1\"");
    // Once the result has been delivered, the relay context must have no request left in progress.
    EXPECT_TRUE(ipc.forward->IsIdle());
}

// Passwords and ciphertexts never reach the log at its most detailed level, while the user
// requests are set, sent and answered.
TEST_F(IpcBuilderPeerTest, SecretsNeverLogged) {
    // The capture starts before the client exists, so the login and everything after it is
    // covered.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc(peer_.port(), false);
    ipc.client->GetComm()->SetLogLevel(4);
    login(ipc);
    const int check = ipc.client->CheckUserInfo("admin", "CHECK-PASS-5", 2, &ipc.queue,
                                                channelRoute(-1, 0), nullptr);
    ASSERT_GE(check, 0);
    // The outcome is not checked, since only the log matters here, but waiting makes sure that the
    // reply has been handled while the log is captured.
    waitResult(ipc, check);
    // This call fills the ciphertext and nonce arguments as well as both passwords, and its
    // recorder route makes the secrets pass through the forward wrapping too.
    const int change = ipc.client->ChangeUserInfo("admin", "OLD-PASS-1", "NEW-PASS-2", nullptr,
                                                  nullptr, "CIPHER-TEXT-3", "NONCE-4", 2, 0, 0, "",
                                                  &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(change, 0);
    waitResult(ipc, change);
    // The ciphertext must be in the body the peer received, otherwise its absence from the log
    // would prove nothing.
    EXPECT_NE(peer_.requests().back().second.find("CIPHER-TEXT-3"), std::string::npos);
    // The request name has to appear, so an empty capture cannot pass the search that follows.
    EXPECT_TRUE(log.contains("change_user_info")) << log.text();
    for (const char* secret :
         {"OLD-PASS-1", "NEW-PASS-2", "CIPHER-TEXT-3", "NONCE-4", "CHECK-PASS-5"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}

}  // namespace
