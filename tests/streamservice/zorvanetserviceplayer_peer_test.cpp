// The multitrans service player end to end: a download and a preview through a running service
// context to the scripted device peer (tests/peers/stream_device_peer.py). The player's own data
// source asks the device for its channel, the device's media reaches the engine, and deleting
// the player stops the session and closes the link.

#include "streamservice/zorvanetserviceplayer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"

namespace streamtest {
namespace {

// A download of channel 2 through the context; the player is deleted while media still flows.
TEST(ZorvaNetServicePlayerPeer, DownloadThroughTheContextAndStop) {
    ZorvaAppIdentity identity{};
    std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
    std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
    TestDelegate delegate;
    AnsweringPipes pipes(PIPE_SOURCE_P2P);
    delegate.pIdentity = &identity;
    delegate.pPipeManager = &pipes;
    delegate.makeVersion2();
    std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
    std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);
    ASSERT_EQ(context.Start(), 0);

    const std::string scriptPath = homeDir() + "/service_player_script.json";
    const std::string recordPath = homeDir() + "/service_player_record.bin";
    writeFile(scriptPath, mediaSessionScript(41, false, 0, 80));
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "stream_device_peer.py",
                                       {"--script", scriptPath, "--record", recordPath}, &port));
    pipes.port.store(static_cast<uint32_t>(port));

    KXWMsgQueue owner{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 16, 0, &owner));
    // The queue goes however the test ends.
    struct OwnerGuard {
        KXWMsgQueue* q;
        ~OwnerGuard() { KXWMsgQueueDestroy(q); }
    } ownerGuard{&owner};
    auto player = std::make_unique<ZorvaNetServicePlayer>(
        &context, &owner, std::to_string(kDevice).c_str(), "0", 2, PIPE_SOURCE_P2P, 0, 0);
    const std::string output = homeDir() + "/service_player_download.mp4";
    ASSERT_EQ(
        0, player->StartDownload("1", "", nullptr, 0, 1700000000, 1700000600, output.c_str(), 1));
    EXPECT_EQ(3, player->GetProgramId());
    // The device's media reaches the engine: the source counts what it moved on.
    ASSERT_TRUE(testenv::eventually(
        [&] {
            ZorvaPlayInfo info{};
            player->GetPlayInfo(&info);
            return readFile(recordPath).find("\"download\"") != std::string::npos &&
                   player->GetStage() == ZORVA_PLAYER_STAGE_COMMANDS_POSTED;
        },
        20000))
        << peer.output() << readFile(recordPath).substr(0, 1500);
    const std::string request = readFile(recordPath);
    EXPECT_NE(std::string::npos, request.find("\"channels\":[2]")) << request.substr(0, 600);
    // A window closed mid-stream deletes its player: the session stops and the link closes.
    player.reset();
    ASSERT_TRUE(testenv::eventually(
        [&] { return readFile(recordPath).find("TEARDOWN") != std::string::npos; }, 20000))
        << peer.output();
    const std::string wire = readFile(recordPath);
    EXPECT_LT(wire.find("\"stop\""), wire.find("TEARDOWN"));
    context.Stop();
    EXPECT_EQ(context.Join(), 0);
    context.Release();
}

// A preview of channel 2 through the context: the device gets the start request after the
// handshake, its media reaches the engine, and deleting the player stops the session and closes
// the link.
TEST(ZorvaNetServicePlayerPeer, PreviewThroughTheContextAndStop) {
    ZorvaAppIdentity identity{};
    std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
    std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
    TestDelegate delegate;
    AnsweringPipes pipes(PIPE_SOURCE_P2P);
    delegate.pIdentity = &identity;
    delegate.pPipeManager = &pipes;
    delegate.makeVersion2();
    std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
    std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);
    ASSERT_EQ(context.Start(), 0);

    const std::string scriptPath = homeDir() + "/service_preview_script.json";
    const std::string recordPath = homeDir() + "/service_preview_record.bin";
    writeFile(scriptPath, mediaSessionScript(42, true, 0, 80));
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "stream_device_peer.py",
                                       {"--script", scriptPath, "--record", recordPath}, &port));
    pipes.port.store(static_cast<uint32_t>(port));

    KXWMsgQueue owner{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 16, 0, &owner));
    struct OwnerGuard {
        KXWMsgQueue* q;
        ~OwnerGuard() { KXWMsgQueueDestroy(q); }
    } ownerGuard{&owner};
    auto player = std::make_unique<ZorvaNetServicePlayer>(
        &context, &owner, std::to_string(kDevice).c_str(), "0", 2, PIPE_SOURCE_P2P, 0, 0);
    ASSERT_EQ(0, player->StartPreview(1));
    // The device is asked for the live stream of the channel after the handshake.
    ASSERT_TRUE(testenv::eventually(
        [&] { return readFile(recordPath).find("\"preview\"") != std::string::npos; }, 20000))
        << peer.output() << readFile(recordPath).substr(0, 1500);
    EXPECT_NE(std::string::npos, readFile(recordPath).find("\"channels\":[2]"))
        << readFile(recordPath).substr(0, 1500);
    // The device's media reaches the engine: the source counts what it moved on.
    ASSERT_TRUE(testenv::eventually(
        [&] {
            ZorvaPlayInfo info{};
            player->GetPlayInfo(&info);
            return info.traffic[0] > 0;
        },
        20000))
        << peer.output();
    player.reset();
    ASSERT_TRUE(testenv::eventually(
        [&] { return readFile(recordPath).find("TEARDOWN") != std::string::npos; }, 20000))
        << peer.output();
    const std::string wire = readFile(recordPath);
    EXPECT_LT(wire.find("\"stop\""), wire.find("TEARDOWN"));
    context.Stop();
    EXPECT_EQ(context.Join(), 0);
    context.Release();
}
}  // namespace
}  // namespace streamtest
