// The stream-service player's media-encryption check with the core's own four callbacks, end to
// end: the switch and the user check go through the core's tasks to the management peer, which
// passes them on to the device peer, while the preview runs through a service context to the
// scripted stream device (tests/peers/stream_device_peer.py). An accepted check lets the stream
// through and keeps the device's password; a refused one fails the preview with -1039 and marks
// the device's authentication as not completed.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/tasks/device_tasks_fixture.h"
#include "tests/streamservice/link_fixture.h"
#include "tests/streamservice/log_capture.h"
#include "streamservice/netservicecontext.h"
#include "streamservice/zorvanetserviceplayer.h"
#include "records/zorvaregiondevice.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

class PlayerCheckPeerTest : public DeviceTaskPeerTest {
protected:
    // The device in the tree, with the credentials the core's user check sends.
    void addTreeDevice(const std::string& id, const char* password) {
        auto* region = new ZorvaRegion();
        std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
        ASSERT_EQ(0, devices()->AddRegion(region, nullptr, 1));
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", id.c_str());
        std::snprintf(entry->pcParentID, sizeof(entry->pcParentID), "0");
        std::snprintf(entry->pcUsername, sizeof(entry->pcUsername), "admin");
        std::snprintf(entry->pcPassword, sizeof(entry->pcPassword), "%s", password);
        ASSERT_EQ(0, devices()->AddDevice(entry, region, 1));
        addDevice(id);
    }

    // A preview of the device whose tree entry holds `password`, checked with the core's four
    // callbacks: the switch is read first, then the user check; the log holds no password.
    void previewWithCheck(const char* password, bool accepted) {
        // The device reports media encryption on.
        start(R"({"cet":{"media_encrypt":{"enabled":"on"}}})");
        const std::string id = std::to_string(streamtest::kDevice);
        addTreeDevice(id, password);
        // The user authenticated the device earlier: the check goes on to the user check.
        ASSERT_EQ(0, c_.context.SetAuthenticationCompleted(id.c_str(), 1));
        const std::string name =
            streamtest::homeDir() + "/player_check_" + (accepted ? "accepted" : "refused");
        auto log = std::make_unique<streamtest::LogCapture>(name + ".log");

        ZorvaAppIdentity identity{};
        std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
        streamtest::TestDelegate delegate;
        streamtest::AnsweringPipes pipes(PIPE_SOURCE_P2P);
        delegate.pIdentity = &identity;
        delegate.pPipeManager = &pipes;
        delegate.makeVersion2();
        std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
        std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
        NetServiceContext service;
        ASSERT_EQ(service.LoadServiceConfig(&delegate), 0);
        ASSERT_EQ(service.Start(), 0);
        const std::string scriptPath = name + "_script.json";
        const std::string recordPath = name + "_record.bin";
        // The device's preview of channel 2: media for about two seconds.
        streamtest::writeFile(scriptPath, streamtest::mediaSessionScript(43, true, 0, 80));
        peers::Process streamDevice;
        int port = 0;
        ASSERT_TRUE(peers::startPythonPeer(&streamDevice, "stream_device_peer.py",
                                           {"--script", scriptPath, "--record", recordPath},
                                           &port));
        pipes.port.store(static_cast<uint32_t>(port));

        KXWMsgQueue owner{};
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 16, 0, &owner));
        struct OwnerGuard {
            KXWMsgQueue* q;
            ~OwnerGuard() { KXWMsgQueueDestroy(q); }
        } ownerGuard{&owner};
        auto player = std::make_unique<ZorvaNetServicePlayer>(&service, &owner, id.c_str(), "0", 2,
                                                              PIPE_SOURCE_P2P, 1, 1);
        // The core's own functions, as the wall and the download jobs pass them.
        ASSERT_EQ(0, player->SetCallbacks(&ZorvaOnGetMediaEncryptSwitch,
                                          &ZorvaOnCheckAuthentication, &ZorvaOnCheckUserInfo,
                                          &ZorvaOnAuthenticationResult, &c_.context));
        ASSERT_EQ(0, player->StartPreview(1));
        EXPECT_EQ(1, player->IsChecking());

        // The check ends: with the stream's media at the engine, or with the player failed.
        ZorvaPlayInfo info{};
        const bool ended = testenv::eventually(
            [&] {
                info = ZorvaPlayInfo{};
                player->GetPlayInfo(&info);
                return player->IsChecking() == 0 &&
                       (accepted ? info.traffic[0] > 0 : info.state == 5);
            },
            40000);
        ASSERT_TRUE(ended) << "state " << info.state << ", check stage " << player->GetCheckStage()
                           << "\n"
                           << streamDevice.output();
        // The switch was read first, then the tree entry's credentials were checked.
        const std::vector<std::string> inner = innerRequests();
        size_t switchAt = inner.size();
        size_t checkAt = inner.size();
        for (size_t i = 0; i < inner.size(); ++i) {
            if (switchAt == inner.size() && inner[i].find("media_encrypt") != std::string::npos) {
                switchAt = i;
            }
            if (checkAt == inner.size() && inner[i].find("check_user_info") != std::string::npos) {
                checkAt = i;
            }
        }
        ASSERT_LT(checkAt, inner.size()) << "no user check reached the device";
        EXPECT_LT(switchAt, checkAt);
        EXPECT_NE(std::string::npos, inner[checkAt].find("\"admin\"")) << inner[checkAt];
        int32_t enabled = 0;
        EXPECT_EQ(0, c_.context.GetAuthenticationEnabled(id.c_str(), &enabled));
        EXPECT_EQ(1, enabled);
        int32_t completed = -1;
        EXPECT_EQ(0, c_.context.GetAuthenticationCompleted(id.c_str(), &completed));
        EXPECT_EQ(accepted ? 1 : 0, completed);
        if (accepted) {
            EXPECT_EQ(ZORVA_CHECK_STAGE_NONE, player->GetCheckStage());
            EXPECT_EQ(0, player->GetCheckError());
            EXPECT_NE(5, info.state);
            // The password that passed is kept for the device.
            char stored[128] = {};
            EXPECT_EQ(0, c_.context.GetDevicePassword(id.c_str(), stored, sizeof(stored)));
            EXPECT_STREQ(devicepeer::kPassword, stored);
        } else {
            EXPECT_EQ(ZORVA_ERROR_CREDENTIALS_REFUSED, info.errorCode);
            EXPECT_EQ(31, info.errorIndex);
        }
        // The device got the preview request of the channel in both cases: the stream opens at
        // the start and is held back from the screen during the check.
        EXPECT_NE(std::string::npos, streamtest::readFile(recordPath).find("\"channels\":[2]"));

        player.reset();
        EXPECT_TRUE(testenv::eventually(
            [&] { return streamtest::readFile(recordPath).find("TEARDOWN") != std::string::npos; },
            20000))
            << streamDevice.output();
        service.Stop();
        EXPECT_EQ(service.Join(), 0);
        service.Release();
        const std::string logged = log->text();
        EXPECT_EQ(std::string::npos, logged.find(password)) << "a password in the log";
    }
};

TEST_F(PlayerCheckPeerTest, AcceptedCheckLetsTheStreamThrough) {
    previewWithCheck(devicepeer::kPassword, true);
}

TEST_F(PlayerCheckPeerTest, RefusedCheckFailsThePreview) {
    previewWithCheck("not-the-pass9", false);
}

}  // namespace
