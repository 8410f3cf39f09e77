// The relay connection end to end through the middleware's API: the python3 relay peer plays
// the cloud control host and the relay over TLS on loopback (a test CA registered with the TLS
// store), and the test reads the stream from the bridge as the stream service would.

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_slot.h"
#include "net/relay/relay_conn.h"
#include "peers/capture.h"
#include "peers/netns.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "relay/relay_peer_harness.h"

namespace {

using namespace relaytest;

class RelayConn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki().made);
        p2p_mw_reset_config();
        ASSERT_EQ(p2p_mw_init("uuid-1"), 0);
    }
    void TearDown() override {
        p2p_mw_set_control_host_for_test(nullptr);
        EXPECT_EQ(p2p_mw_cleanup(), 0);
    }
    p2p_mw_connect_info info(int relayVersion, int streamType = 0) {
        p2p_mw_connect_info i{};
        std::strcpy(i.clientType, "app/1.0");
        std::strcpy(i.accountToken, "ACCOUNT");
        std::strcpy(i.streamToken, "STREAM");
        std::strcpy(i.userName, "user@example");
        std::strcpy(i.deviceId, "1001");
        std::strcpy(i.channels, "1");
        i.relayFlag = 1;
        i.relayVersion = relayVersion;
        i.streamType = streamType;
        i.channelId = 1;
        i.openTimeout = 20000;
        i.clientUuid = "uuid-1";
        i.clientModel = "Linux";
        i.boundary = "--client-stream-boundary--";
        i.fileId = "";
        return i;
    }
    void useControl(int port) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        p2p_mw_set_control_host_for_test(host.c_str());
    }
};

// Opens the relay connection; the bridge port, or the connect result when it failed.
int openRelay(p2p_mw_connect_info* info, p2p_mw_handle* handle) {
    if (p2p_mw_create(info, handle) != 0) {
        return -1;
    }
    const int result = p2p_mw_connect(info, handle);
    return result == 0 ? handle->bridgePort : result;
}

TEST_F(RelayConn, NotReadyUrlPollsThenStreamFlowsByteExact) {
    constexpr long kBytes = 50L * 1024 * 1024;
    const std::string answer = "HTTP/1.1 200 OK\r\nX-Client-Id: cid-1\r\n\r\n";
    RelayPeer peer({
        {"getPreviewUrl", jsonReply(R"({"error_code":-80703,"result":{"sessionId":"s-7"}})")},
        {"getUrlAgain", jsonReply(R"({"error_code":-80703,"result":{"sessionId":"s-7"}})")},
        // Half of the next answer arrives 0.8 s before the rest: no poll meanwhile.
        {"getUrlAgain", urlReply(), 0, "keep", false, 30},
        {"POST /relay/live?channel=3", answer, kBytes},
        {"POST /relaycontrol", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "keep", true},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    EXPECT_EQ(handle.channel, 3);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readExactly(fd, answer.size()), answer);
    const std::string data = readExactly(fd, kBytes);
    EXPECT_EQ(data.size(), static_cast<size_t>(kBytes));
    EXPECT_TRUE(isPattern(data));
    close(fd);
    p2p_mw_close(&handle);

    const auto seen = peer.requests();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].first.substr(0, seen[0].first.find("\r\n")),
              "POST /vurn/relayPreview/v1/getPreviewUrl HTTP/1.1");
    EXPECT_NE(seen[0].first.find("Cookie: ACCOUNT\r\n"), std::string::npos);
    EXPECT_EQ(seen[1].second, R"({"sessionId":"s-7"})");
    // Exactly two polls: none went out while the split answer was incomplete.
    EXPECT_EQ(peer.count("getUrlAgain"), 2);
    const std::string& stream = seen[3].first;
    EXPECT_EQ(stream.substr(0, stream.find("\r\n")), "POST /relay/live?channel=3 HTTP/1.1");
    EXPECT_NE(stream.find("Content-Type: multipart/mixed;boundary=--client-stream-boundary--"),
              std::string::npos);
    EXPECT_NE(stream.find("X-token: STREAM\r\n"), std::string::npos);
    EXPECT_NE(stream.find("Cookie: SC=1\r\n"), std::string::npos);
    // Teardown ends the client on the service connection.
    ASSERT_TRUE(testenv::eventually([&] { return peer.count("\"killclient\"") == 1; }, 5000))
        << [&] {
               std::string all;
               for (const auto& r : peer.requests()) {
                   all += r.first.substr(0, r.first.find("\r\n")) + " | " + r.second + "\n";
               }
               return all;
           }();
    EXPECT_EQ(peer.count(R"({"service":"killclient", "command":{"X-Client-Id":"cid-1"}})"), 1);
}

// Closed as soon as it opened, the stream's service connection (the peer's third: control,
// stream, service) is still in its handshake, which the peer holds back for 1.5 s: the relay
// must hear that the client ended all the same.
TEST_F(RelayConn, ClosedWhileTheServiceHandshakeRunsStillEndsTheClient) {
    RelayPeer peer(
        {
            {"getPreviewUrl", urlReply()},
            {"POST /relay/live", "HTTP/1.1 200 OK\r\nX-Client-Id: cid-5\r\n\r\n", 1024},
        },
        nullptr, {"--slow-tls", "3"});
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    ASSERT_GT(openRelay(&i, &handle), 0);
    ASSERT_TRUE(testenv::eventually([&] { return peer.lines("SLOW") == 1; }, 5000));
    p2p_mw_close(&handle);
    EXPECT_TRUE(testenv::eventually(
        [&] {
            return peer.count(R"({"service":"killclient", "command":{"X-Client-Id":"cid-5"}})") ==
                   1;
        },
        8000))
        << [&] {
               std::string all;
               for (const auto& r : peer.requests()) {
                   all += r.first.substr(0, r.first.find("\r\n")) + " | " + r.second + "\n";
               }
               return all + "CONN lines: " + std::to_string(peer.lines("CONN"));
           }();
}

TEST_F(RelayConn, RedirectMovesToTheNamedHostWithItsCount) {
    RelayPeer peer({
        {"getPreviewUrl", urlReply()},
        {"POST /relay/live",
         "HTTP/1.1 301 Moved\r\nX-Domain: 127.0.0.1:{port}\r\n"
         "X-Redirect-Cookie: RC=9\r\n\r\n",
         0, "close"},
        {"X-Redirect-Times: 1", "HTTP/1.1 200 OK\r\n\r\n", 4096},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    ASSERT_GT(openRelay(&i, &handle), 0);
    p2p_mw_close(&handle);
    EXPECT_EQ(peer.count("X-Redirect-Times: 0"), 1);
    EXPECT_EQ(peer.count("X-Redirect-Times: 1"), 1);
}

TEST_F(RelayConn, FourNotFoundAnswersRetryThenTheControlHostAgain) {
    RelayPeer peer({
        {"getPreviewUrl", urlReply(), 0, "keep", true},
        {"POST /relay/live", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "close"},
        {"POST /relay/live", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "close"},
        {"POST /relay/live", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "close"},
        {"POST /relay/live", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "close"},
        {"POST /relay/live", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "close"},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\n\r\n", 1024},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GT(openRelay(&i, &handle), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    p2p_mw_close(&handle);
    EXPECT_GE(took, std::chrono::seconds(4));  // four waits of 1 s
    EXPECT_EQ(peer.count("POST /relay/live"), 6);
    EXPECT_EQ(peer.count("getPreviewUrl"), 2);  // the fifth 404 went back to the control host
}

TEST_F(RelayConn, WebsocketUpgradeHeadIsStripped) {
    RelayPeer peer({
        {"getPreviewUrl", urlReply("/ws/live")},
        {"Upgrade: websocket", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
         100000},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(4);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    const std::string data = readExactly(fd, 100000);
    EXPECT_TRUE(isPattern(data));
    // A second local client is closed at once.
    const int second = connectBridge(port);
    ASSERT_GE(second, 0);
    char byte;
    EXPECT_EQ(recv(second, &byte, 1, 0), 0);
    close(second);
    close(fd);
    p2p_mw_close(&handle);
    const auto seen = peer.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].first.substr(0, seen[1].first.find("\r\n")), "GET /ws/live HTTP/1.1");
    EXPECT_NE(seen[1].first.find("Sec-Websocket-Protocol: rtsp-rtp\r\n"), std::string::npos);
}

TEST_F(RelayConn, Failures) {
    RelayPeer peer({
        {"getPreviewUrl", jsonReply(R"({"error_code":-5,"result":{}})"), 0, "keep", true},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    {
        SCOPED_TRACE("refused stream URL");
        p2p_mw_connect_info i = info(3);
        p2p_mw_handle handle{};
        EXPECT_EQ(openRelay(&i, &handle), -static_cast<int>((2016u << 20) | 5u));
    }
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        p2p_mw_connect_info i = info(version);
        p2p_mw_handle handle{};
        // -2048 shifted does not fit an int: the connect result saturates.
        EXPECT_EQ(openRelay(&i, &handle), std::numeric_limits<int>::min());
    }
}

TEST_F(RelayConn, SlowLocalClientLosesNothing) {
    constexpr long kBytes = 16L * 1024 * 1024;
    RelayPeer peer({
        {"getPreviewUrl", urlReply()},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\n\r\n", kBytes},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    // Not reading until the stream has run more than the bridge's output limit ahead of this
    // client, so the client is one that fell behind.
    const long limit = static_cast<long>(kRelayLocalOutputLimit);
    ASSERT_TRUE(testenv::eventually([&] { return peer.streamed() > limit; }))
        << peer.streamed() << " bytes streamed";
    EXPECT_EQ(readExactly(fd, 19), "HTTP/1.1 200 OK\r\n\r\n");
    const std::string data = readExactly(fd, kBytes);
    EXPECT_EQ(data.size(), static_cast<size_t>(kBytes));
    EXPECT_TRUE(isPattern(data));
    close(fd);
    p2p_mw_close(&handle);
}

// A local client that does not read holds the relay back: once the bridge's output passes
// 1,048,576 bytes the relay is read no more, so the peer's stream stops where that output and the
// sockets' buffers are full instead of running into the client's memory. Once the client reads,
// the rest follows, byte-exact.
TEST_F(RelayConn, RelayIsHeldWhileTheLocalClientDoesNotRead) {
    constexpr long kBytes = 64L * 1024 * 1024;
    // The output limit plus the kernel buffers of the bridge's and the relay's loopback
    // connections at their largest; without the hold the whole stream goes out at once.
    constexpr long kHeldBound = 24L * 1024 * 1024;
    RelayPeer peer({
        {"getPreviewUrl", urlReply()},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\n\r\n", kBytes},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    // Not reading: the stream settles when the same count stands for a whole second.
    long last = -1;
    long now = peer.streamed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((now != last || now <= 1048576L) && std::chrono::steady_clock::now() < deadline) {
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        now = peer.streamed();
    }
    std::printf("held after the peer had sent %ld bytes\n", now);
    EXPECT_EQ(now, last) << "the stream never settled";
    EXPECT_GT(now, 1048576L);
    EXPECT_LT(now, kHeldBound);
    EXPECT_EQ(readExactly(fd, 19), "HTTP/1.1 200 OK\r\n\r\n");
    const std::string data = readExactly(fd, kBytes);
    EXPECT_EQ(data.size(), static_cast<size_t>(kBytes));
    EXPECT_TRUE(isPattern(data));
    EXPECT_EQ(peer.streamed(), kBytes);
    close(fd);
    p2p_mw_close(&handle);
}

// The relay ends its stream while the local client is behind: every byte still reaches the
// client, and the client sees the end right after the last one, before anyone closes the handle.
TEST_F(RelayConn, StreamEndReachesTheLocalClientWholeAndAtOnce) {
    constexpr long kBytes = 8L * 1024 * 1024;
    RelayPeer peer({
        {"getPreviewUrl", urlReply()},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\n\r\n", kBytes, "close"},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    // Not reading until the relay has run more than the bridge's output limit ahead, where it
    // is held: its end comes while the client is behind.
    const long limit = static_cast<long>(kRelayLocalOutputLimit);
    ASSERT_TRUE(testenv::eventually([&] { return peer.streamed() > limit; }))
        << peer.streamed() << " bytes streamed";
    // A missed end would never come while the handle is open: the bound only keeps that
    // failure short, and leaves a loaded machine the time it needs for each read.
    const timeval bound{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    std::string data;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        data.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0) << "no end of stream: " << std::strerror(errno);
    ASSERT_EQ(data.size(), 19 + static_cast<size_t>(kBytes));
    EXPECT_EQ(data.substr(0, 19), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(isPattern(data.substr(19)));
    close(fd);
    p2p_mw_close(&handle);
}

// The service connection is closed by the relay right after its TLS came up, and every new
// connection after that is refused: it reconnects six times in a row and then stays closed,
// while the stream goes on.
TEST_F(RelayConn, ServiceConnectionStopsAfterSixFailedReconnections) {
    // Connections: 1 the control host, 2 the relay, 3 the service connection, then reconnects.
    RelayPeer peer(
        {
            {"getPreviewUrl", urlReply()},
            {"POST /relay/live", "HTTP/1.1 200 OK\r\nX-Client-Id: cid-6\r\n\r\n", 4096},
        },
        nullptr, {"--hangup", "3", "--drop-from", "4"});
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(testenv::eventually([&] { return peer.lines("DROP") >= 6; }, 10000))
        << peer.lines("HANGUP") << " hangups, " << peer.lines("DROP") << " drops";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(peer.lines("HANGUP"), 1);
    EXPECT_EQ(peer.lines("DROP"), 6);
    // The stream is untouched by the services' failures.
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readExactly(fd, 39), "HTTP/1.1 200 OK\r\nX-Client-Id: cid-6\r\n\r\n");
    EXPECT_TRUE(isPattern(readExactly(fd, 4096)));
    close(fd);
    p2p_mw_close(&handle);
    EXPECT_EQ(peer.lines("DROP"), 6);
}

// A pre-post connection is ready once the relay's TLS is up; a 410 to its lifetime query
// starts over at the control host, and the stream then flows to the local client.
TEST_F(RelayConn, PrePostLifetimeGoneStartsOverAtTheControlHost) {
    RelayPeer peer({
        {"getPreviewUrl", urlReply(), 0, "keep", true},
        {"POST /relaycontrol",
         "HTTP/1.1 410 Gone\r\nX-Request-Type: relaycontrol;getPrePostConnectLifetime\r\n\r\n"},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\n\r\n", 4096},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    i.prePostFlag = 1;
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readExactly(fd, 19), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(isPattern(readExactly(fd, 4096)));
    close(fd);
    p2p_mw_close(&handle);
    EXPECT_EQ(peer.count("getPreviewUrl"), 2);
    EXPECT_EQ(peer.count(R"("service":"getPrePostConnectLifetime")"), 1);
    EXPECT_EQ(peer.count("POST /relay/live"), 1);  // one stream request, after the restart
}

TEST_F(RelayConn, UntrustedRelayGetsNoRequestByte) {
    for (const peers::CertFiles* cert : {&pki().otherName, &pki().unknownCa}) {
        SCOPED_TRACE(cert->cert);
        RelayPeer relay(std::vector<Entry>{{"POST", "HTTP/1.1 200 OK\r\n\r\n", 1024}}, cert);
        ASSERT_TRUE(relay.started());
        RelayPeer control(std::vector<Entry>{
            {"getPreviewUrl",
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
             R"({"error_code":0,"result":{"cookie":"SC=1","url":"https://127.0.0.1:)" +
                 std::to_string(relay.port()) + R"(/relay/live"}})"}});
        ASSERT_TRUE(control.started());
        useControl(control.port());
        p2p_mw_connect_info i = info(3);
        p2p_mw_handle handle{};
        EXPECT_EQ(openRelay(&i, &handle), -static_cast<int>(2012u << 20));
        EXPECT_TRUE(relay.requests().empty());
    }
}

TEST_F(RelayConn, ServiceConnectionSendsAHeartbeatAfterSilence) {
    RelayPeer peer({
        {"getPreviewUrl", urlReply()},
        {"POST /relay/live", "HTTP/1.1 200 OK\r\nX-Client-Id: cid-9\r\n\r\n", 1024},
    });
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    i.openTimeout = 5000;
    p2p_mw_handle handle{};
    ASSERT_GT(openRelay(&i, &handle), 0);
    std::this_thread::sleep_for(std::chrono::seconds(24));
    EXPECT_EQ(peer.count("heartbeat"), 0);
    ASSERT_TRUE(testenv::eventually([&] { return peer.count("heartbeat") == 1; }, 6000));
    EXPECT_EQ(peer.count(R"({"service":"heartbeat", "command":{"X-Client-Id":"cid-9"}})"), 1);
    p2p_mw_close(&handle);
}

// The request heads as they go over the wire, read by tshark from a capture on the loopback of
// a network namespace of the test's own, decrypted with the key log the relay peer writes.
TEST_F(RelayConn, TsharkReadsTheRequestHeadsWithThePeersKeyLog) {
    if (peers::enterNetworkNamespace().empty()) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    const std::string dir = testenv::makeTempDir("relaycapture");
    const std::string capture = dir + "/capture.pcapng";
    const std::string keys = dir + "/keys";
    peers::PacketCapture wire(nullptr, "", "127.0.0.1");
    if (!wire.start("lo", "tcp", capture)) {
        if (wire.refused()) {
            GTEST_SKIP() << "tshark cannot capture as this user: " << wire.output();
        }
        FAIL() << "the capture never caught its first mark: " << wire.output();
    }
    RelayPeer peer(
        {
            {"getPreviewUrl", urlReply()},
            {"POST /relay/live", "HTTP/1.1 200 OK\r\nX-Client-Id: cid-7\r\n\r\n", 4096},
            {"POST /relaycontrol", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        },
        nullptr, {"--keylog", keys});
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    const int port = openRelay(&i, &handle);
    ASSERT_GT(port, 0);
    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isPattern(readExactly(fd, 39 + 4096).substr(39)));
    close(fd);
    p2p_mw_close(&handle);
    ASSERT_TRUE(testenv::eventually([&] { return peer.count("\"killclient\"") == 1; }, 30000));
    ASSERT_TRUE(wire.stop()) << wire.output();

    // The peer's port carries TLS, and what TLS carries is HTTP; bodies are not waited for (the
    // stream request announces a body that never ends).
    const std::string p = std::to_string(peer.port());
    const testenv::ProcessResult result =
        testenv::runProcess({"tshark", "-n",
                             "-r",     capture,
                             "-o",     "tls.keylog_file:" + keys,
                             "-o",     "http.desegment_body:FALSE",
                             "-d",     "tcp.port==" + p + ",tls",
                             "-d",     "tls.port==" + p + ",http",
                             "-Y",     "http.request",
                             "-T",     "fields",
                             "-E",     "aggregator=|",
                             "-e",     "http.request.method",
                             "-e",     "http.request.uri",
                             "-e",     "http.request.line"},
                            {}, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // One line per request: method, URI and the header lines, as tshark decrypted them.
    std::vector<std::string> heads;
    for (size_t at = 0; at < result.out.size();) {
        const size_t end = result.out.find('\n', at);
        // tshark shows each header line's end as the text "\r\n".
        std::string line = result.out.substr(at, end - at);
        for (size_t cr = 0; (cr = line.find("\\r\\n", cr)) != std::string::npos; cr += 2) {
            line.replace(cr, 4, "\r\n");
        }
        heads.push_back(line);
        at = end == std::string::npos ? result.out.size() : end + 1;
    }
    auto head = [&](const std::string& start) {
        for (const std::string& line : heads) {
            if (line.compare(0, start.size(), start) == 0) {
                return line;
            }
        }
        return std::string();
    };
    // The header lines of a head, in their order; the first one missing or out of order, or
    // empty when all are there.
    auto missing = [](const std::string& text, const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const std::string& line : lines) {
            at = text.find(line, at);
            if (at == std::string::npos) {
                return line;
            }
            at += line.size();
        }
        return std::string();
    };
    const std::string url = head("POST\t/vurn/relayPreview/v1/getPreviewUrl\t");
    EXPECT_EQ(missing(url, {"Host: 127.0.0.1:", "Content-Type: application/json; charset=UTF-8\r\n",
                            "Content-Length: ", "Connection: keep-alive\r\n", "Cookie: ACCOUNT\r\n",
                            "User-Agent: app/1.0\r\n"}),
              "")
        << url << "\n"
        << result.out;
    const std::string stream = head("POST\t/relay/live?channel=3\t");
    EXPECT_EQ(missing(stream,
                      {"User-Agent: Client=app/1.0/1.3\r\n", "Connection: keep-alive\r\n",
                       "Accept: */*\r\n", "Host: 127.0.0.1:" + p + "\r\n",
                       "Content-Type: multipart/mixed;boundary=--client-stream-boundary--\r\n",
                       "Content-Length: 9223372036854775807\r\n", "X-token: STREAM\r\n",
                       "X-Client-UUID: uuid-1\r\n", "X-Redirect-Times: 0\r\n", "Cookie: SC=1\r\n"}),
              "")
        << stream << "\n"
        << result.out;
    // The kill at teardown, on the service connection.
    const std::string kill = head("POST\t/relaycontrol?deviceid=1001\t");
    EXPECT_EQ(
        missing(kill,
                {"User-Agent: app/1.0\r\n", "Host: 127.0.0.1:" + p + "\r\n", "Accept: */*\r\n",
                 "Content-Length: 59\r\n", "Content-Type: application/json; charset=utf-8\r\n",
                 "X-Debug-Info: video\r\n", "X-token: ACCOUNT\r\n", "Cookie: SC=1\r\n"}),
        "")
        << kill << "\n"
        << result.out;
    // Nothing else went out as a request.
    EXPECT_EQ(heads.size(), 3u) << result.out;
}

// In a namespace of the test's own, with no route out: the relay host cannot resolve, and no
// lookup leaves the machine.
TEST_F(RelayConn, UnresolvableRelayHostEnds2008) {
    ASSERT_FALSE(peers::enterNetworkNamespace().empty());
    RelayPeer peer(std::vector<Entry>{
        {"getPreviewUrl",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
         R"({"error_code":0,"result":{"cookie":"c","url":"https://relay.invalid/x"}})"}});
    ASSERT_TRUE(peer.started());
    useControl(peer.port());
    p2p_mw_connect_info i = info(3);
    p2p_mw_handle handle{};
    EXPECT_EQ(openRelay(&i, &handle), -static_cast<int>(2008u << 20));
}

}  // namespace
