// The network clients against real programs on loopback: Python's HTTP server, a Python UDP
// echo and a Python TCP client. Every peer runs on a free port and is stopped by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "peers/process.h"
#include "support/test_env.h"
#include "net_test_util.h"
#include "util/net/kxtcpclient.h"
#include "util/net/kxtcpserver.h"
#include "util/net/kxudpclient.h"
#include "util/container/kxwbytebuffer.h"

namespace {

// A port nothing listens on right now, found by binding port 0 of the loopback.
int freePort(int type) {
    const int fd = platform::openSocket(platform::kFamilyInet, type);
    platform::SocketAddress bound;
    int port = -1;
    if (fd >= 0 &&
        platform::bindSocket(fd, platform::makeInet4Address(nettest::kLoopback1, 0)) == 0 &&
        platform::localAddress(fd, &bound) == 0) {
        port = bound.port;
    }
    if (fd >= 0) {
        platform::closeSocket(fd);
    }
    return port;
}

// Waits (at most 15 s) until something accepts connections on the loopback port.
bool waitListening(int port, peers::Process* peer) {
    for (int i = 0; i < 300; ++i) {
        nettest::TestSocket probe;
        if (probe.connect(nettest::kLoopback1, static_cast<uint16_t>(port), 50)) {
            return true;
        }
        if (!peer->running()) {
            return false;
        }
        KXWSleep(50);
    }
    return false;
}

// Sends a whole request and reads until the server closes (HTTP/1.0), within 15 s.
int exchange(KX_TCPCLIENT* client, const std::string& request, std::string* response) {
    size_t sent = 0;
    for (int i = 0; i < 15000 && sent < request.size(); ++i) {
        const int rc =
            client->SendWithTimeout(request.data() + sent, static_cast<int>(request.size() - sent));
        if (rc > 0) {
            sent += static_cast<size_t>(rc);
        } else if (rc != KXNET_IN_PROGRESS) {
            return rc;
        } else {
            KXWSleep(1);
        }
    }
    char buf[4096];
    for (int i = 0; i < 15000; ++i) {
        const int rc = client->RecvWithTimeout(buf, sizeof(buf));
        if (rc > 0) {
            response->append(buf, static_cast<size_t>(rc));
        } else if (rc != KXNET_IN_PROGRESS) {
            return rc;
        } else {
            KXWSleep(1);
        }
    }
    return KXNET_TIMEOUT;
}

TEST(KxNetPeerTest, HttpServerAnswersAndTheClientReconnectsAfterItsClose) {
    // Python's HTTP server serves a file to the client, closes, and a second request on the
    // same client connects again; "localhost" resolves through the system resolver.
    const std::string dir = testenv::makeTempDir("httppeer");
    {
        std::ofstream file(dir + "/hello.txt");
        file << "hello from the peer\n";
    }
    const int port = freePort(platform::kSocketStream);
    ASSERT_GT(port, 0);
    peers::Process server;
    ASSERT_TRUE(server.start({peers::python(), "-m", "http.server", std::to_string(port), "--bind",
                              "127.0.0.1", "--directory", dir}));
    ASSERT_TRUE(waitListening(port, &server));

    KX_TCPCLIENT client;
    client.SetRecvTimeout(15000, 15000);
    ASSERT_EQ(client.Init("http://localhost", port), 0);
    std::string response;
    EXPECT_EQ(exchange(&client, "GET /hello.txt HTTP/1.0\r\nHost: localhost\r\n\r\n", &response),
              KXNET_PEER_CLOSED);
    EXPECT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << response;
    EXPECT_NE(response.find("\r\n\r\nhello from the peer\n"), std::string::npos) << response;
    EXPECT_EQ(client.GetState(), KXTCP_STATE_NAME);

    response.clear();
    EXPECT_EQ(exchange(&client, "GET /missing.txt HTTP/1.0\r\n\r\n", &response), KXNET_PEER_CLOSED);
    EXPECT_EQ(response.rfind("HTTP/1.0 404", 0), 0u) << response;
}

TEST(KxNetPeerTest, UdpEchoPeerAnswersTheClient) {
    // A Python UDP peer echoes datagrams reversed; the client sends until one comes back.
    const int port = freePort(platform::kSocketDatagram);
    ASSERT_GT(port, 0);
    peers::Process echo;
    ASSERT_TRUE(echo.start({peers::python(), "-c",
                            "import socket,sys\n"
                            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                            "s.bind(('127.0.0.1',int(sys.argv[1])))\n"
                            "while True:\n"
                            "    d,a=s.recvfrom(65535)\n"
                            "    s.sendto(d[::-1],a)\n",
                            std::to_string(port)}));
    KX_UDPCLIENT client;
    ASSERT_EQ(client.Create(0, nettest::kLoopback1), 0);
    ASSERT_EQ(client.SetPeer(port, "127.0.0.1"), 0);
    uint8_t in[64] = {};
    KXWByteBuffer buffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &buffer);
    int rc = -3;
    // The peer may not be bound yet: datagrams sent before that are lost, so send again.
    for (int i = 0; i < 300 && rc <= 0; ++i) {
        ASSERT_EQ(client.SendTo("datagram", 8), 8);
        if (platform::pollSocket(client.GetSocket(), platform::kPollRead, 50) > 0) {
            rc = client.RecvByteBuffer(&buffer);
        }
        ASSERT_TRUE(echo.running());
    }
    ASSERT_EQ(rc, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 8), "margatad");
}

// Keeps the one accepted socket for the test.
class OneShotServer : public KXTCPSERVER {
public:
    OneShotServer() : KXTCPSERVER(0, 1) { SetAddress(0, nettest::kLoopback1); }
    ~OneShotServer() override {
        if (IsRunning() != 0) {
            StopThread();
        }
    }
    int OnAccept(int socket, const char*) override {
        int expected = -1;
        return accepted_.compare_exchange_strong(expected, socket) ? 0 : -1;
    }
    int accepted() const { return accepted_.load(); }

private:
    std::atomic<int> accepted_{-1};
};

TEST(KxNetPeerTest, PythonClientTalksToTheServer) {
    // A Python client connects to the server, sends "ping" and exits 0 once "pong" comes back.
    OneShotServer server;
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(server.Start(), 0);
    peers::Process client;
    ASSERT_TRUE(client.start({peers::python(), "-c",
                              "import socket,sys\n"
                              "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),10)\n"
                              "s.sendall(b'ping')\n"
                              "sys.exit(0 if s.recv(16)==b'pong' else 3)\n",
                              std::to_string(server.GetListenPort())}));
    for (int i = 0; i < 15000 && server.accepted() < 0; ++i) {
        KXWSleep(1);
    }
    ASSERT_GE(server.accepted(), 0);
    EXPECT_EQ(server.StopThread(), 0);
    KXTCPSERVERCLIENT session(server.accepted());
    char buf[8] = {};
    int rc = -3;
    for (int i = 0; i < 15000 && rc == -3; ++i) {
        rc = session.Recv(buf, sizeof(buf));
        if (rc == -3) {
            KXWSleep(1);
        }
    }
    ASSERT_EQ(rc, 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(session.Send("pong", 4), 4);
    EXPECT_EQ(client.wait(15000), 0);
}

}  // namespace
