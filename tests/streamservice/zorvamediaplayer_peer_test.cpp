// The application player against the scripted device peer (tests/peers/stream_device_peer.py)
// through a running service context: a window closed mid-stream deletes its player while the
// device still sends.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"
#include "stub_player.h"

namespace streamtest {
namespace {

// Twelve times: a download plays from the device, and its player is deleted while media still
// arrives, without a stop first, as a window closed mid-stream deletes its player. Each deletion
// leaves nothing the session still writes into or reads from (under AddressSanitizer a freed ring
// or queue would be reported), and the session's stop reaches the device, then its TEARDOWN. Each
// round uses a device of its own, so no instance of an earlier round is shared.
TEST(ZorvaMediaPlayerPeer, PlayingPlayerDeletedMidStream) {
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

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "deleted_" + std::to_string(round);
        const std::string scriptPath = homeDir() + "/" + name + "_script.json";
        const std::string recordPath = homeDir() + "/" + name + "_record.bin";
        writeFile(scriptPath, mediaSessionScript(41, false, round, 40));
        peers::Process peer;
        int port = 0;
        ASSERT_TRUE(peers::startPythonPeer(&peer, "stream_device_peer.py",
                                           {"--script", scriptPath, "--record", recordPath},
                                           &port));
        pipes.port.store(static_cast<uint32_t>(port));

        auto player = std::make_unique<SessionPlayer>(&context, kDevice + round, PIPE_SOURCE_P2P);
        ASSERT_EQ(player->StartDownload("1", "", nullptr, 0, 1700000000, 1700000600, "", 1), 0);
        // Playing: the device's media has reached the source's receive buffer.
        MBUFFERSYS* received = player->source()->GetReceiveBuffer();
        ASSERT_TRUE(
            testenv::eventually([&] { return MBUFFERSYSBufferDataSize(received) > 4; }, 20000))
            << peer.output();
        player.reset();

        ASSERT_TRUE(testenv::eventually(
            [&] { return readFile(recordPath).find("TEARDOWN") != std::string::npos; }, 20000))
            << peer.output();
        const std::string wire = readFile(recordPath);
        const size_t stop = wire.find("\"stop\"");
        ASSERT_NE(stop, std::string::npos) << wire.substr(0, 400);
        EXPECT_LT(stop, wire.find("TEARDOWN"));
    }
    context.Stop();
    EXPECT_EQ(context.Join(), 0);
    context.Release();
}

}  // namespace
}  // namespace streamtest
