// The media peer of a stream-service session closing it mid-stream (the scripted device peer of
// tests/peers drops the multitrans connection while media flows): the player's data source ends
// with the session's network error within seconds, and the player's stop chain then completes
// at once, the session released in the service context.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "link_fixture.h"
#include "net/streamservice/netservicecontext.h"
#include "stub_player.h"

namespace streamtest {
namespace {

// How long the source may take to report the closed session, and the stop chain to complete:
// generous beside what noticing a closed connection takes; a source that missed the close
// would wait on forever.
constexpr int kReportMs = 15000;
constexpr int kStopMs = 5000;

// A download player that notes how its input ended.
class EndingPlayer : public SessionPlayer {
public:
    using SessionPlayer::SessionPlayer;
    ~EndingPlayer() override { StopAndDestroyEngine(); }
    void OnProgramEvent(int32_t input, int32_t output, int32_t flags, int32_t program) override {
        if ((flags & kKXPartInput) != 0) {
            inputResult = input;
            inputEnded = true;
        }
        SessionPlayer::OnProgramEvent(input, output, flags, program);
    }
    std::atomic<bool> inputEnded{false};
    std::atomic<int32_t> inputResult{1};
};

// Handshake, the start reply, a few frames of interleaved id 2, then the connection closed.
std::string closingDevice() {
    std::string frame = "24020100";
    for (int i = 0; i < 256; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", (i * 7) & 0xFF);
        frame += hex;
    }
    std::string script = std::string("[") + R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)" +
                         R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},{"expect":"}}"},)" +
                         R"({"rtsp_json":{"error_code":0,"session_id":41,"interleaved":[)" +
                         R"({"channel":2,"interleaved_id":"2-3"}]}},)";
    for (int i = 0; i < 8; ++i) {
        script += R"({"send_hex":")" + frame + R"("},{"sleep":25},)";
    }
    return script + R"({"sleep":500},{"close":true}])";
}

TEST(StreamServiceFault, SessionClosedMidStreamEndsTheSourceAndTheStopCompletes) {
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

    const std::string scriptPath = homeDir() + "/closing_script.json";
    const std::string recordPath = homeDir() + "/closing_record.bin";
    writeFile(scriptPath, closingDevice());
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "stream_device_peer.py",
                                       {"--script", scriptPath, "--record", recordPath}, &port));
    pipes.port.store(static_cast<uint32_t>(port));

    auto player = std::make_unique<EndingPlayer>(&context, kDevice, PIPE_SOURCE_P2P);
    ASSERT_EQ(player->StartDownload("1", "", nullptr, 0, 1700000000, 1700000600, "", 1), 0);
    MBUFFERSYS* received = player->source()->GetReceiveBuffer();
    // Media flows; the peer's last frame follows within a quarter of a second.
    ASSERT_TRUE(testenv::eventually([&] { return MBUFFERSYSBufferDataSize(received) > 4; }, 20000))
        << peer.output();
    const auto flowing = std::chrono::steady_clock::now();
    EXPECT_TRUE(testenv::eventually([&] { return player->inputEnded.load(); }, kReportMs))
        << "the source did not end";
    const long long endedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - flowing)
                                  .count();
    std::printf("source ended with %d, %lld ms after media began to flow\n",
                player->inputResult.load(), endedMs);
    // The session's network error: a closed session is a failure, not an end.
    EXPECT_EQ(-15, player->inputResult.load());

    const auto stopping = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(kStopMs));
    context.Stop();
    EXPECT_EQ(context.Join(), 0);
    context.Release();
}

}  // namespace
}  // namespace streamtest
