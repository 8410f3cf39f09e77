// Every client against a peer that accepts TCP and never answers a byte (the scripted HTTP peer
// of tests/peers in its silent mode): the request ends with the client's timeout code, on the
// wall clock no earlier than its timeout and within seconds after it, with nothing left running.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/engine/exec_fixture.h"
#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/relay/relay_conn.h"
#include "net/relay/relay_peer_harness.h"
#include "net/rtsp/kxrtspclient.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "util/base/kxwclock.h"
#include "util/net/kxhttpclient.h"

namespace {

// Margin past a timeout before a request counts as late: the wait is stepped by the caller's
// loop and the machine is shared with other builds, so it is generous; it stays below the
// clients' default timeouts (20 s), so a timeout set but not used still shows, and a request
// that ignored its timeout altogether runs into the test's own bound.
constexpr int64_t kLateMs = 10000;

class SilentPeer {
public:
    SilentPeer() {
        started_ = peers::startPythonPeer(&process_, "http_peer.py",
                                          {"--silent", "--lifetime", "120"}, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    peers::Process process_;
    int port_ = 0;
    bool started_ = false;
};

class Stopwatch {
public:
    int64_t elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Checks one outcome: the code, and that it came after the timeout but not long after.
void expectEndedAtTimeout(int result, int expected, int64_t elapsedMs, int64_t timeoutMs) {
    EXPECT_EQ(result, expected);
    EXPECT_GE(elapsedMs, timeoutMs - 50) << "ended before its timeout";
    EXPECT_LE(elapsedMs, timeoutMs + kLateMs) << "ended long after its timeout";
}

TEST(SilentPeerFault, HttpClientEndsAtItsReceiveTimeout) {
    SilentPeer peer;
    ASSERT_TRUE(peer.started());
    constexpr int kTimeoutMs = 2000;
    KX_HTTPCLIENT client;
    ASSERT_EQ(client.Init("127.0.0.1", peer.port()), 0);
    client.SetRecvTimeout(kTimeoutMs, kTimeoutMs);
    ASSERT_EQ(client.SetRequest(KXHTTP_METHOD_GET, "/status", nullptr, 0), 0);
    const Stopwatch watch;
    int rc = KXNET_IN_PROGRESS;
    while (rc == KXNET_IN_PROGRESS && watch.elapsedMs() < 60000) {
        rc = client.Execute();
        KXWSleep(5);
    }
    expectEndedAtTimeout(rc, KXNET_TIMEOUT, watch.elapsedMs(), kTimeoutMs);
    client.Close();
}

TEST(SilentPeerFault, CommEngineMethodEndsAtItsTimeout) {
    SilentPeer peer;
    ASSERT_TRUE(peer.started());
    constexpr int kTimeoutMs = 2000;
    commtest::EngineContext ctx(commtest::execDeviceSchema(),
                                KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP, 0, "127.0.0.1",
                                peer.port());
    commtest::ResultLog results;
    const int id = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(ctx.comm->SetStringValue(id, "ok", "note", "system"), 0);
    const Stopwatch watch;
    ASSERT_EQ(ctx.comm->CallCommand(5, "note", kTimeoutMs, nullptr, "system", id), id);
    ASSERT_TRUE(commtest::runPasses(
        {ctx.comm.get()},
        [&] {
            results.drain(&ctx.queue);
            return results.count(id) > 0;
        },
        60000, 1));
    const int64_t elapsed = watch.elapsedMs();
    EXPECT_EQ(results.count(id), 1);
    expectEndedAtTimeout(results.first(id).iParam0, KXNET_TIMEOUT, elapsed, kTimeoutMs);
}

TEST(SilentPeerFault, RtspClientEndsAtItsResponseTimeout) {
    SilentPeer peer;
    ASSERT_TRUE(peer.started());
    const std::string url = peer.url("rtsp", "/live");
    KX_RTSPCLIENT client(url.c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    const Stopwatch watch;
    int rc = 0;
    while (rc >= 0 && watch.elapsedMs() < 60000) {
        rc = client.ExecuteStateMachine();
        KXWSleep(5);
    }
    expectEndedAtTimeout(rc, kRtspResultTimeout, watch.elapsedMs(), kRtspResponseTimeoutMs);
    EXPECT_EQ(client.IsIdle(), 1);
}

// The relay's control host is the silent peer (its address trusted, as a real one would be):
// the connection's TLS handshake never ends, and the open gives up once the caller's open
// timeout has passed.
TEST(SilentPeerFault, RelayOpenEndsAtItsOpenTimeout) {
    ASSERT_TRUE(relaytest::pki().made);
    SilentPeer peer;
    ASSERT_TRUE(peer.started());
    p2p_mw_reset_config();
    ASSERT_EQ(p2p_mw_init("uuid-1"), 0);
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    p2p_mw_set_control_host_for_test(host.c_str());
    constexpr int kTimeoutMs = 3000;
    p2p_mw_connect_info info{};
    std::strcpy(info.clientType, "app/1.0");
    std::strcpy(info.accountToken, "ACCOUNT");
    std::strcpy(info.streamToken, "STREAM");
    std::strcpy(info.userName, "user@example");
    std::strcpy(info.deviceId, "1001");
    std::strcpy(info.channels, "1");
    info.relayFlag = 1;
    info.relayVersion = 3;
    info.channelId = 1;
    info.openTimeout = kTimeoutMs;
    info.clientUuid = "uuid-1";
    info.clientModel = "Linux";
    info.boundary = "--client-stream-boundary--";
    info.fileId = "";
    p2p_mw_handle handle{};
    ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
    const Stopwatch watch;
    const int rc = p2p_mw_connect(&info, &handle);
    const int64_t elapsed = watch.elapsedMs();
    // The step the open had reached when its time ran out: the control host's TLS handshake.
    expectEndedAtTimeout(rc, -static_cast<int>(static_cast<uint32_t>(-kRelayStepControlTls) << 20),
                         elapsed, kTimeoutMs);
    EXPECT_EQ(p2p_mw_is_connected(&handle), 0);
    p2p_mw_set_control_host_for_test(nullptr);
    EXPECT_EQ(p2p_mw_cleanup(), 0);
}

}  // namespace
