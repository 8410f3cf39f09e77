// The media peer of a stream-service session closing it mid-stream (the scripted device peer of
// tests/peers drops the multitrans connection while media flows), or falling silent while it
// keeps the connection open: the player's data source ends with the session's network error
// (at once for a close, after the link's idle timeout for silence), and the player's stop chain
// then completes at once, the session released in the service context. A paused session on a
// silent link is left alone: a paused device sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "streamservice/zorvanetservicelink.h"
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

// Handshake, the start reply, a few frames of interleaved id 2, then the given last step.
std::string deviceScript(const std::string& lastStep) {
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
    return script + lastStep + "]";
}

std::string closingDevice() {
    return deviceScript(R"({"sleep":500},{"close":true})");
}

// Falls silent with the connection open, far longer than any bound below.
constexpr char kSilence[] = R"({"sleep":120000})";

std::string silentDevice() {
    return deviceScript(kSilence);
}

// Accepts the connection and never answers the handshake.
std::string muteDevice() {
    return std::string("[") + kSilence + "]";
}

// A service context, its delegate and pipes answering with one scripted device on loopback,
// and a download player streaming from it.
struct DeviceRig {
    explicit DeviceRig(const char* rigName) : name(rigName), pipes(PIPE_SOURCE_P2P) {
        std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
        delegate.pIdentity = &identity;
        delegate.pPipeManager = &pipes;
        delegate.makeVersion2();
        std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
        std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
    }
    ~DeviceRig() { finish(); }
    // Stops the player and the context; the context thread's result.
    int finish() {
        player.reset();
        if (!started) {
            return 0;
        }
        started = false;
        context.Stop();
        const int joined = context.Join();
        context.Release();
        return joined;
    }
    // Starts the context, the peer with its script and the player; true when all started.
    bool start(const std::string& script) {
        if (context.LoadServiceConfig(&delegate) != 0 || context.Start() != 0) {
            return false;
        }
        started = true;
        const std::string scriptPath = homeDir() + "/" + name + "_script.json";
        writeFile(scriptPath, script);
        int port = 0;
        if (!peers::startPythonPeer(
                &peer, "stream_device_peer.py",
                {"--script", scriptPath, "--record", homeDir() + "/" + name + "_record.bin"},
                &port)) {
            return false;
        }
        pipes.port.store(static_cast<uint32_t>(port));
        player = std::make_unique<EndingPlayer>(&context, kDevice, PIPE_SOURCE_P2P);
        return player->StartDownload("1", "", nullptr, 0, 1700000000, 1700000600, "", 1) == 0;
    }
    bool mediaFlows() {
        MBUFFERSYS* received = player->source()->GetReceiveBuffer();
        return testenv::eventually([&] { return MBUFFERSYSBufferDataSize(received) > 4; }, 20000);
    }
    // Deletes the player (its stop chain) and gives how long that took.
    std::chrono::milliseconds stopPlayer() {
        const auto stopping = std::chrono::steady_clock::now();
        player.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - stopping);
    }

    std::string name;
    ZorvaAppIdentity identity{};
    TestDelegate delegate;
    AnsweringPipes pipes;
    NetServiceContext context;
    bool started = false;
    peers::Process peer;
    std::unique_ptr<EndingPlayer> player;
};

long long msSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 from)
        .count();
}

TEST(StreamServiceFault, SessionClosedMidStreamEndsTheSourceAndTheStopCompletes) {
    DeviceRig closing("closing");
    ASSERT_TRUE(closing.start(closingDevice())) << closing.peer.output();
    // Media flows; the peer's last frame follows within a quarter of a second.
    ASSERT_TRUE(closing.mediaFlows()) << closing.peer.output();
    const auto flowing = std::chrono::steady_clock::now();
    EXPECT_TRUE(testenv::eventually([&] { return closing.player->inputEnded.load(); }, kReportMs))
        << "the source did not end";
    std::printf("source ended with %d, %lld ms after media began to flow\n",
                closing.player->inputResult.load(), msSince(flowing));
    // The session's network error: a closed session is a failure, not an end.
    EXPECT_EQ(-15, closing.player->inputResult.load());
    EXPECT_LT(closing.stopPlayer(), std::chrono::milliseconds(kStopMs));
    EXPECT_EQ(closing.finish(), 0);
}

// Two devices fall silent after a few frames with their connections open, one session is
// paused at once; a third device never answers the handshake. They run side by side, so the
// whole case takes about one idle timeout.
TEST(StreamServiceFault, SilentDeviceEndsTheSourceAfterTheIdleTimeoutButNotWhilePaused) {
    // The silence is noticed after the link's idle timeout; the margin is for a loaded machine.
    constexpr int kIdleMs = NETSERVICE_LINK_IDLE_TIMEOUT;
    constexpr int kSilentReportMs = kIdleMs + 10000;
    // How long past the idle timeout the paused session must still be running.
    constexpr int kPausedMarginMs = 3000;

    DeviceRig silent("silent");
    DeviceRig paused("paused");
    DeviceRig mute("mute");
    ASSERT_TRUE(mute.start(muteDevice())) << mute.peer.output();
    const auto muteFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.start(silentDevice())) << silent.peer.output();
    ASSERT_TRUE(paused.start(silentDevice())) << paused.peer.output();
    ASSERT_TRUE(paused.mediaFlows()) << paused.peer.output();
    // As the data source pauses its session: the device is told nothing more.
    ASSERT_EQ(0, ZorvaNetServicePostCommand(paused.player->source()->GetCommandQueue(), "test",
                                            &paused, NETSERVICE_CMD_PAUSE, 0, 0, 0, nullptr, 0));
    const auto pausedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.mediaFlows()) << silent.peer.output();
    const auto flowing = std::chrono::steady_clock::now();

    EXPECT_TRUE(
        testenv::eventually([&] { return silent.player->inputEnded.load(); }, kSilentReportMs))
        << "the source of the silent device did not end";
    const long long endedMs = msSince(flowing);
    std::printf("silent source ended with %d, %lld ms after media began to flow\n",
                silent.player->inputResult.load(), endedMs);
    // The link's receive time-out (-2 without a status) reaches the engine as a failure.
    EXPECT_EQ(kKXSourceFailed, silent.player->inputResult.load());
    // Not before the device had been silent for a good part of the idle timeout: the silence,
    // not anything else, ended the session.
    EXPECT_GE(endedMs, kIdleMs / 2);
    EXPECT_LT(silent.stopPlayer(), std::chrono::milliseconds(kStopMs));

    EXPECT_TRUE(testenv::eventually(
        [&] { return mute.player->inputEnded.load(); },
        static_cast<uint64_t>(std::max(0LL, kSilentReportMs - msSince(muteFrom)))))
        << "the source of the mute device did not end";
    EXPECT_EQ(kKXSourceFailed, mute.player->inputResult.load());
    EXPECT_LT(mute.stopPlayer(), std::chrono::milliseconds(kStopMs));

    const long long pausedFor = msSince(pausedAt);
    if (pausedFor < kIdleMs + kPausedMarginMs) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(kIdleMs + kPausedMarginMs - pausedFor));
    }
    EXPECT_FALSE(paused.player->inputEnded.load())
        << "the paused session ended with " << paused.player->inputResult.load();
    EXPECT_LT(paused.stopPlayer(), std::chrono::milliseconds(kStopMs));
    EXPECT_EQ(silent.finish(), 0);
    EXPECT_EQ(paused.finish(), 0);
    EXPECT_EQ(mute.finish(), 0);
}

}  // namespace
}  // namespace streamtest
