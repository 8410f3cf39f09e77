#include "util/net/kxtcpclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using nettest::advanceTicks;
using nettest::countLines;
using nettest::Listener;

class KxTcpClientTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{true};

    // Steps Connect until it stops answering -3 (resolver threads run on real time).
    static int connectUntilDone(KX_TCPCLIENT* client, int maxSteps = 20000) {
        int rc = KXNET_IN_PROGRESS;
        for (int i = 0; i < maxSteps && rc == KXNET_IN_PROGRESS; ++i) {
            rc = client->Connect();
            if (rc == KXNET_IN_PROGRESS) {
                KXWSleep(1);
            }
        }
        return rc;
    }

    // Steps Connect while the name resolves: returns the first result that is not -3 or the
    // first -3 after the resolution finished (the client then waits on a connect).
    static int connectPastResolution(KX_TCPCLIENT* client) {
        int rc = KXNET_IN_PROGRESS;
        for (int i = 0; i < 20000; ++i) {
            rc = client->Connect();
            if (rc != KXNET_IN_PROGRESS || client->GetState() >= KXTCP_STATE_CONNECTING) {
                return rc;
            }
            KXWSleep(1);
        }
        return rc;
    }

    // Receives with the client until something other than -3 comes, within a real bound.
    static int recvUntilDone(KX_TCPCLIENT* client, char* buf, int size) {
        int rc = KXNET_IN_PROGRESS;
        for (int i = 0; i < 5000 && rc == KXNET_IN_PROGRESS; ++i) {
            rc = client->RecvWithTimeout(buf, size);
            if (rc == KXNET_IN_PROGRESS) {
                KXWSleep(1);
            }
        }
        return rc;
    }
};

TEST_F(KxTcpClientTest, InitTargetsAndDefaultPorts) {
    // Scheme prefixes supply the port, literals go straight to the address state, bad hosts fail.
    struct Row {
        const char* host;
        int port;
        int rc;
        int state;
        int wantPort;
        const char* name;
    };
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    const Row rows[] = {
        {"http://h", 0, 0, KXTCP_STATE_NAME, 80, "h"},
        {"HTTP://h", -5, 0, KXTCP_STATE_NAME, 80, "h"},
        {"https://h", 0, 0, KXTCP_STATE_NAME, 443, "h"},
        {"rtsp://h", 0, 0, KXTCP_STATE_NAME, 443, "h"},
        {"http://h", 8080, 0, KXTCP_STATE_NAME, 8080, "h"},
        {"h", 81, 0, KXTCP_STATE_NAME, 81, "h"},
        {"10.0.0.1", 0, 0, KXTCP_STATE_ADDRESS, 80, "10.0.0.1"},
        {"10.0.0.1", 554, 0, KXTCP_STATE_ADDRESS, 554, "10.0.0.1"},
        {"::1", 0, 0, KXTCP_STATE_ADDRESS, 80, "::1"},
        {longest.c_str(), 1, 0, KXTCP_STATE_NAME, 1, longest.c_str()},
        {"h", 0, -1, KXTCP_STATE_NONE, -1, ""},
        {"", 80, -1, KXTCP_STATE_NONE, -1, ""},
        {nullptr, 80, -1, KXTCP_STATE_NONE, -1, ""},
        {tooLong.c_str(), 1, -1, KXTCP_STATE_NONE, 1, ""},
    };
    for (const Row& row : rows) {
        KX_TCPCLIENT client;
        EXPECT_EQ(client.Init(row.host, row.port), row.rc) << (row.host ? row.host : "null");
        EXPECT_EQ(client.GetState(), row.state) << (row.host ? row.host : "null");
        EXPECT_EQ(client.GetPort(), row.wantPort) << (row.host ? row.host : "null");
        EXPECT_STREQ(client.GetHostName(), row.name);
        EXPECT_EQ(client.IsConnectStarted(), 0);
        EXPECT_EQ(client.GetIoInterest(), 0);
    }
    EXPECT_EQ(countLines("[h] cound not get the default port without prefix(http/https) and "
                         "port:0"),
              1);
    EXPECT_EQ(countLines("ip or domain not valid"), 2);
    EXPECT_EQ(countLines("domain too long"), 1);
}

TEST_F(KxTcpClientTest, ConnectBeforeInitFails) {
    // Without a target Connect, send and receive fail with -1 and say why.
    KX_TCPCLIENT client;
    char buf[4];
    EXPECT_EQ(client.Connect(), KXNET_FAILURE);
    EXPECT_EQ(client.SendWithTimeout("x", 1), KXNET_FAILURE);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_FAILURE);
    EXPECT_EQ(client.RecvWithTimeout(buf, 0), KXNET_NO_BUFFER);
    EXPECT_EQ(countLines("before connect you need to init the client"), 3);
    EXPECT_EQ(countLines("no availiable buffer, size:0"), 1);
    // Every line of the client carries its address.
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "NetClient(0x%p): ", static_cast<void*>(&client));
    EXPECT_EQ(countLines(prefix), 4);
}

TEST_F(KxTcpClientTest, ConnectsToNameAndReusesIt) {
    // A name connects through the cache; Init with the same name and port keeps the connection
    // and logs the reuse line; another port connects anew.
    Listener listener;
    ASSERT_TRUE(listener.open(nettest::kLoopback1, 0));
    nettest::setAddresses("reuse.test", {"127.0.0.1"});
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("http://reuse.test", listener.port()), 0);
    ASSERT_EQ(connectUntilDone(&client), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    ASSERT_GE(listener.accept(), 0);
    char peer[KXW_IP_TEXT_SIZE];
    EXPECT_EQ(client.GetPeerAddress(peer, sizeof(peer)), 0);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_EQ(client.GetPeerAddress(peer, 4), -1);
    EXPECT_EQ(client.GetPeerAddress(nullptr, 4), -1);
    char local[KXW_IP_TEXT_SIZE];
    int localPort = 0;
    EXPECT_EQ(client.GetLocalAddress(local, sizeof(local), &localPort), 0);
    EXPECT_STREQ(local, "127.0.0.1");
    EXPECT_GT(localPort, 0);
    EXPECT_EQ(client.IsConnectStarted(), 1);
    EXPECT_EQ(client.IsWritable(), 1);
    EXPECT_EQ(client.IsReadable(), 0);

    const int socket = client.GetSocket();
    ASSERT_EQ(client.Init("reuse.test", listener.port()), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    EXPECT_EQ(client.GetSocket(), socket);
    const std::string reuseLine = "reuse.test:" + std::to_string(listener.port()) +
                                  " domain is the same and not close, reuse the client";
    EXPECT_EQ(countLines(reuseLine), 1);

    Listener other;
    ASSERT_TRUE(other.open(nettest::kLoopback1, 0));
    ASSERT_EQ(client.Init("reuse.test", other.port()), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_NAME);
    EXPECT_EQ(client.GetSocket(), -1);
    ASSERT_EQ(connectUntilDone(&client), 0);
    EXPECT_GE(other.accept(), 0);
    EXPECT_EQ(countLines(reuseLine), 1);
}

TEST_F(KxTcpClientTest, AddressTargetKeepsItsConnection) {
    // Init with the same address and port keeps the open connection: the peer accepts one
    // connection for two requests; another port closes it and connects anew.
    Listener listener;
    ASSERT_TRUE(listener.open(nettest::kLoopback1, 0));
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("127.0.0.1", listener.port()), 0);
    ASSERT_EQ(connectUntilDone(&client), 0);
    const int first = listener.accept();
    ASSERT_GE(first, 0);
    const int socket = client.GetSocket();

    ASSERT_EQ(client.Init("127.0.0.1", listener.port()), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    EXPECT_EQ(client.GetSocket(), socket);
    ASSERT_EQ(connectUntilDone(&client), 0);
    ASSERT_EQ(client.SendWithTimeout("again", 5), 5);
    char got[8] = {};
    ASSERT_EQ(platform::pollSocket(first, platform::kPollRead, 5000), platform::kPollRead);
    EXPECT_EQ(platform::recvSocket(first, got, sizeof(got)), 5);
    EXPECT_STREQ(got, "again");
    EXPECT_EQ(listener.accept(200), -1);
    const std::string reuseLine = "127.0.0.1:" + std::to_string(listener.port()) +
                                  " domain is the same and not close, reuse the client";
    EXPECT_EQ(countLines(reuseLine), 1);

    Listener other;
    ASSERT_TRUE(other.open(nettest::kLoopback1, 0));
    ASSERT_EQ(client.Init("127.0.0.1", other.port()), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_ADDRESS);
    EXPECT_EQ(client.GetSocket(), -1);
    ASSERT_EQ(connectUntilDone(&client), 0);
    EXPECT_GE(other.accept(), 0);
    EXPECT_EQ(listener.accept(200), -1);
}

TEST_F(KxTcpClientTest, RefusedAddressIsNeverConnectedAndFailsOverAtOnce) {
    // A refused connect moves on to the next address without waiting out the connect timeout
    // (the tick clock stands still), and is never reported as connected.
    Listener good;
    ASSERT_TRUE(good.open(nettest::kLoopback2, 0));
    // Nothing listens on 127.0.0.1 at that port.
    nettest::setAddresses("refused.test", {"127.0.0.1", "127.0.0.2"});
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("refused.test", good.port()), 0);
    int rc = KXNET_IN_PROGRESS;
    for (int i = 0; i < 20000 && rc == KXNET_IN_PROGRESS; ++i) {
        rc = client.Connect();
        char peer[KXW_IP_TEXT_SIZE];
        client.GetPeerAddress(peer, sizeof(peer));
        EXPECT_STRNE(peer, "127.0.0.1");
        if (rc == KXNET_IN_PROGRESS) {
            KXWSleep(1);
        }
    }
    ASSERT_EQ(rc, 0);
    char peer[KXW_IP_TEXT_SIZE];
    ASSERT_EQ(client.GetPeerAddress(peer, sizeof(peer)), 0);
    EXPECT_STREQ(peer, "127.0.0.2");
    EXPECT_GE(good.accept(), 0);
    EXPECT_EQ(countLines("connect error try to connect with next valid ip, [127.0.0.2]"), 1);
    EXPECT_EQ(countLines("socket connect timeout"), 0);
}

TEST_F(KxTcpClientTest, RefusedOnlyAddressFailsWithoutTimeout) {
    // A lone refused address ends in -2103 with the clock standing still; the target stays, so
    // the next call tries again.
    uint16_t port = 0;
    {
        Listener probe;
        ASSERT_TRUE(probe.open(nettest::kLoopback1, 0));
        port = probe.port();
    }
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("127.0.0.1", port), 0);
    EXPECT_EQ(connectUntilDone(&client), KXNET_CONNECT_FAILED);
    EXPECT_NE(client.GetState(), KXTCP_STATE_CONNECTED);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_ADDRESS);
    EXPECT_EQ(client.GetSocket(), -1);
    char buf[4];
    EXPECT_EQ(recvUntilDone(&client, buf, sizeof(buf)), KXNET_CONNECT_FAILED);
    EXPECT_EQ(countLines("socket connect timeout"), 0);
}

TEST_F(KxTcpClientTest, AddressRetriesResolveOnceMore) {
    // With one address retry a name whose only address fails is resolved again before the
    // failure is returned.
    uint16_t port = 0;
    {
        Listener probe;
        ASSERT_TRUE(probe.open(nettest::kLoopback1, 0));
        port = probe.port();
    }
    nettest::setAddresses("retry.test", {"127.0.0.1"});
    KX_TCPCLIENT client;
    client.SetAddressRetries(1);
    ASSERT_EQ(client.Init("retry.test", port), 0);
    EXPECT_EQ(connectUntilDone(&client), KXNET_CONNECT_FAILED);
    EXPECT_EQ(nettest::callsOf("retry.test"), 2);
}

TEST_F(KxTcpClientTest, UnresolvedNameGives2102) {
    // A name the resolver does not know gives -2102, and its password never reaches the log.
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("http://admin:s3cret@unknown.test", 0), 0);
    EXPECT_EQ(connectUntilDone(&client), KXNET_NOT_RESOLVED);
    EXPECT_EQ(countLines("gethostbyname error in async, [admin:***@unknown.test]"), 1);
    EXPECT_EQ(nettest::allLines().find("s3cret"), std::string::npos);

    KX_TCPCLIENT blocking;
    blocking.SetNonBlocking(0);
    ASSERT_EQ(blocking.Init("unknown2.test", 80), 0);
    EXPECT_EQ(blocking.Connect(), KXNET_NOT_RESOLVED);
    EXPECT_EQ(countLines("gethostbyname error, [unknown2.test]"), 1);
}

// Three listeners on 127.0.0.1-3 at one port with their one-connection queue filled by the
// test, so that further connection attempts are dropped and stay pending.
class BlackHoles {
public:
    bool open() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (tryOpen()) {
                return true;
            }
        }
        return false;
    }
    uint16_t port() const { return listeners_[0].port(); }

private:
    bool tryOpen() {
        const uint32_t addresses[3] = {nettest::kLoopback1, nettest::kLoopback2,
                                       nettest::kLoopback3};
        if (!listeners_[0].open(addresses[0], 0, 0)) {
            return false;
        }
        for (int i = 1; i < 3; ++i) {
            if (!listeners_[i].open(addresses[i], listeners_[0].port(), 0)) {
                return false;
            }
        }
        for (int i = 0; i < 3; ++i) {
            fillers_[i] = std::make_unique<nettest::TestSocket>();
            if (!fillers_[i]->connect(addresses[i], port())) {
                return false;
            }
        }
        return true;
    }
    Listener listeners_[3];
    std::unique_ptr<nettest::TestSocket> fillers_[3];
};

TEST_F(KxTcpClientTest, ThreeUnreachableAddressesEachGetAFreshConnectTimeout) {
    // -3 until the first connect timeout, then the second and third address each with a fresh
    // timeout, and only then -2.
    BlackHoles holes;
    ASSERT_TRUE(holes.open());
    nettest::setAddresses("blackhole.test", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    KX_TCPCLIENT client;
    client.SetConnectTimeout(1000);
    ASSERT_EQ(client.Init("blackhole.test", holes.port()), 0);
    ASSERT_EQ(connectPastResolution(&client), KXNET_IN_PROGRESS);
    const char* next[] = {"127.0.0.2", "127.0.0.3"};
    for (int address = 0; address < 3; ++address) {
        EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTING) << address;
        EXPECT_EQ(client.GetIoInterest(), 4);
        EXPECT_EQ(client.Connect(), KXNET_IN_PROGRESS) << address;
        advanceTicks(1000);
        EXPECT_EQ(client.Connect(), KXNET_IN_PROGRESS) << address;
        EXPECT_EQ(countLines("socket connect timeout"), address);
        advanceTicks(1);
        if (address < 2) {
            EXPECT_EQ(client.Connect(), KXNET_IN_PROGRESS) << address;
            EXPECT_EQ(countLines(std::string("connect error try to connect with next valid ip, [") +
                                 next[address] + "]"),
                      1);
            EXPECT_EQ(client.GetState(), KXTCP_STATE_ADDRESS);
            // The next step issues the connect to the next address and starts its timeout.
            EXPECT_EQ(client.Connect(), KXNET_IN_PROGRESS) << address;
        } else {
            EXPECT_EQ(client.Connect(), KXNET_TIMEOUT);
        }
    }
    EXPECT_EQ(countLines("socket connect timeout"), 3);
    EXPECT_NE(client.GetState(), KXTCP_STATE_CONNECTED);
}

// A connected client and the test's end of the connection.
class ConnectedPair {
public:
    bool open(KX_TCPCLIENT* client, const char* host) {
        if (!listener_.open(nettest::kLoopback1, 0) || client->Init(host, listener_.port()) != 0) {
            return false;
        }
        for (int i = 0; i < 20000; ++i) {
            const int rc = client->Connect();
            if (rc == 0) {
                peer_ = listener_.accept();
                return peer_ >= 0;
            }
            if (rc != KXNET_IN_PROGRESS) {
                return false;
            }
            KXWSleep(1);
        }
        return false;
    }
    int peer() const { return peer_; }
    void closePeer() {
        listener_.closeAccepted(peer_);
        peer_ = -1;
    }
    Listener& listener() { return listener_; }
    bool send(const char* text) {
        return platform::sendSocket(peer_, text, static_cast<int>(std::strlen(text))) ==
               static_cast<int>(std::strlen(text));
    }

private:
    Listener listener_;
    int peer_ = -1;
};

TEST_F(KxTcpClientTest, ReceiveTimeoutCountsFromFirstAttempt) {
    // With a 20000 ms receive timeout, data after 15 s does not restart it: 20 s after the
    // first attempt the receive times out.
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "127.0.0.1"));
    client.SetRecvTimeout(20000, 20000);
    char buf[16] = {};
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
    advanceTicks(15000);
    ASSERT_TRUE(pair.send("abc"));
    EXPECT_EQ(recvUntilDone(&client, buf, sizeof(buf)), 3);
    advanceTicks(5000);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
    advanceTicks(1);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_TIMEOUT);
    EXPECT_EQ(countLines("socket recv timeout"), 1);
    // A timeout leaves the connection open and the next receive starts a new phase.
    EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
}

TEST_F(KxTcpClientTest, IdleTimeoutCountsSilence) {
    // With the receive timeout off, only 5000 ms without data expire the idle timeout.
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "127.0.0.1"));
    client.SetRecvTimeout(-1, 5000);
    char buf[16] = {};
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
    advanceTicks(4000);
    ASSERT_TRUE(pair.send("x"));
    EXPECT_EQ(recvUntilDone(&client, buf, sizeof(buf)), 1);
    advanceTicks(5000);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
    advanceTicks(1);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_TIMEOUT);

    // With receiving without timeout set, nothing ever times out.
    client.SetRecvTimeoutDisabled(1);
    advanceTicks(100000);
    EXPECT_EQ(client.RecvWithTimeout(buf, sizeof(buf)), KXNET_IN_PROGRESS);
}

TEST_F(KxTcpClientTest, PeerCloseGives2107AndTheNextCallReconnects) {
    // A peer close closes the socket with -2107; the next receive connects again to the same
    // name without a new Init.
    nettest::setAddresses("again.test", {"127.0.0.1"});
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "again.test"));
    char buf[16];
    std::memcpy(buf, "stok=SECRET", 12);
    pair.closePeer();
    EXPECT_EQ(recvUntilDone(&client, buf, sizeof(buf)), KXNET_PEER_CLOSED);
    EXPECT_EQ(client.GetSocket(), -1);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_NAME);
    EXPECT_STREQ(client.GetHostName(), "again.test");
    EXPECT_EQ(countLines("client recv socket closed buffer:0x"), 1);
    // The stale buffer content is never logged.
    EXPECT_EQ(nettest::allLines().find("SECRET"), std::string::npos);

    int rc = KXNET_IN_PROGRESS;
    for (int i = 0; i < 20000 && client.GetState() != KXTCP_STATE_CONNECTED; ++i) {
        rc = client.RecvWithTimeout(buf, sizeof(buf));
        ASSERT_EQ(rc, KXNET_IN_PROGRESS);
        KXWSleep(1);
    }
    ASSERT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    const int again = pair.listener().accept();
    ASSERT_GE(again, 0);
    ASSERT_EQ(platform::sendSocket(again, "hi", 2), 2);
    EXPECT_EQ(recvUntilDone(&client, buf, sizeof(buf)), 2);
}

TEST_F(KxTcpClientTest, SendToClosedPeerFailsWithoutKillingTheProcess) {
    // Writing on after the peer has gone gives an error code, never SIGPIPE.
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "127.0.0.1"));
    pair.closePeer();
    std::vector<char> chunk(65536, 'z');
    int rc = 0;
    for (int i = 0; i < 200; ++i) {
        rc = client.SendWithTimeout(chunk.data(), static_cast<int>(chunk.size()));
        if (rc < 0 && rc != KXNET_IN_PROGRESS) {
            break;
        }
        KXWSleep(1);
    }
    EXPECT_EQ(rc, KXNET_SEND_FAILED);
    EXPECT_EQ(client.GetSocket(), -1);
    EXPECT_EQ(countLines("client send failed with error"), 1);
    // The target stays: the next send connects again.
    EXPECT_EQ(client.GetState(), KXTCP_STATE_ADDRESS);
}

TEST_F(KxTcpClientTest, SendTimeoutWhileThePeerDoesNotRead) {
    // A send blocked for longer than the send timeout gives -2 and keeps the connection.
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "127.0.0.1"));
    // Small fixed buffers: the connection fills up quickly and stays full.
    platform::setIntOption(client.GetSocket(), platform::kLevelSocket, platform::kOptionSendBuffer,
                           4096);
    platform::setIntOption(pair.peer(), platform::kLevelSocket, platform::kOptionReceiveBuffer,
                           4096);
    client.SetSendTimeout(3000);
    std::vector<char> chunk(65536, 'q');
    const int size = static_cast<int>(chunk.size());
    // The kernel may still free room after a send blocked (late acknowledgements); a send that
    // goes through then only means filling again.
    bool timedOut = false;
    for (int attempt = 0; attempt < 100 && !timedOut; ++attempt) {
        int rc = 0;
        do {
            rc = client.SendWithTimeout(chunk.data(), size);
        } while (rc > 0);
        ASSERT_EQ(rc, KXNET_IN_PROGRESS);
        advanceTicks(3000);
        rc = client.SendWithTimeout(chunk.data(), 1);
        if (rc > 0) {
            continue;
        }
        ASSERT_EQ(rc, KXNET_IN_PROGRESS);
        advanceTicks(1);
        rc = client.SendWithTimeout(chunk.data(), 1);
        if (rc > 0) {
            continue;
        }
        EXPECT_EQ(rc, KXNET_TIMEOUT);
        timedOut = true;
    }
    ASSERT_TRUE(timedOut);
    EXPECT_GE(countLines("Not SENT yet, (int)send() iNumBytes= -1, iError ="), 1);
    EXPECT_EQ(countLines("socket send timeout"), 1);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_CONNECTED);
    // Sending without timeout, or with a negative one, never times out however long it blocks.
    client.SetSendTimeoutDisabled(1);
    for (int i = 0; i < 3; ++i) {
        advanceTicks(100000);
        const int rc = client.SendWithTimeout(chunk.data(), 1);
        EXPECT_TRUE(rc == KXNET_IN_PROGRESS || rc == 1) << rc;
    }
    client.SetSendTimeoutDisabled(0);
    client.SetSendTimeout(-1);
    for (int i = 0; i < 3; ++i) {
        advanceTicks(100000);
        const int rc = client.SendWithTimeout(chunk.data(), 1);
        EXPECT_TRUE(rc == KXNET_IN_PROGRESS || rc == 1) << rc;
    }
    EXPECT_EQ(countLines("socket send timeout"), 1);
}

TEST_F(KxTcpClientTest, ByteBufferSendAndReceive) {
    // The unread part of a buffer goes out and its position moves; received bytes land in the
    // free space of a buffer and of a ring.
    KX_TCPCLIENT client;
    ConnectedPair pair;
    ASSERT_TRUE(pair.open(&client, "127.0.0.1"));
    uint8_t out[16];
    std::memcpy(out, "0123456789", 10);
    KXWByteBuffer sendBuffer{};
    KXWByteBufferInit(out, 0, 10, sizeof(out), &sendBuffer);
    KXWByteBufferSkip(2, &sendBuffer);
    EXPECT_EQ(client.SendByteBuffer(&sendBuffer), 0);
    EXPECT_EQ(KXWByteBufferRemaining(&sendBuffer), 0);
    EXPECT_EQ(client.SendByteBuffer(&sendBuffer), 0);  // nothing left: nothing sent
    char got[16] = {};
    ASSERT_GT(platform::pollSocket(pair.peer(), platform::kPollRead, 5000), 0);
    EXPECT_EQ(platform::recvSocket(pair.peer(), got, sizeof(got)), 8);
    EXPECT_STREQ(got, "23456789");

    uint8_t in[8] = {};
    KXWByteBuffer recvBuffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &recvBuffer);
    ASSERT_TRUE(pair.send("abcdefghij"));
    int rc = KXNET_IN_PROGRESS;
    for (int i = 0; i < 5000 && rc == KXNET_IN_PROGRESS; ++i) {
        rc = client.RecvByteBuffer(&recvBuffer);
        if (rc == KXNET_IN_PROGRESS) {
            KXWSleep(1);
        }
    }
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(KXWByteBufferGetPos(&recvBuffer), 8);
    EXPECT_EQ(std::memcmp(in, "abcdefgh", 8), 0);
    EXPECT_EQ(client.RecvByteBuffer(&recvBuffer), KXNET_NO_BUFFER);

    MBUFFERSYS ring{};
    ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 4, &ring), 0);
    rc = KXNET_IN_PROGRESS;
    for (int i = 0; i < 5000 && rc == KXNET_IN_PROGRESS; ++i) {
        rc = client.RecvToBuffer(&ring);
        if (rc == KXNET_IN_PROGRESS) {
            KXWSleep(1);
        }
    }
    EXPECT_EQ(rc, 2);  // "ij", the rest of what was sent
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), 2);
    ASSERT_TRUE(pair.send("kl"));
    rc = KXNET_IN_PROGRESS;
    for (int i = 0; i < 5000 && rc == KXNET_IN_PROGRESS; ++i) {
        rc = client.RecvToBuffer(&ring);
        if (rc == KXNET_IN_PROGRESS) {
            KXWSleep(1);
        }
    }
    EXPECT_EQ(rc, 1);  // one byte of a 4-byte ring always stays free
    EXPECT_EQ(client.RecvToBuffer(&ring), KXNET_NO_BUFFER);
    EXPECT_EQ(client.SendByteBuffer(nullptr), KXNET_FAILURE);
    EXPECT_EQ(client.RecvByteBuffer(nullptr), KXNET_FAILURE);
    EXPECT_EQ(client.RecvToBuffer(nullptr), KXNET_FAILURE);
    MBUFFERSYSBufferReset(1, &ring);
}

TEST_F(KxTcpClientTest, BlockingModeConnectsInOneCall) {
    // In blocking mode the name resolves on the caller's thread and Connect completes at once.
    Listener listener;
    ASSERT_TRUE(listener.open(nettest::kLoopback1, 0));
    nettest::setAddresses("blocking.test", {"127.0.0.1"});
    KX_TCPCLIENT client;
    client.SetNonBlocking(0);
    ASSERT_EQ(client.Init("blocking.test", listener.port()), 0);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_GE(listener.accept(), 0);
    EXPECT_EQ(client.SendWithTimeout("ok", 2), 2);
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(client.GetState(), KXTCP_STATE_NONE);
    EXPECT_EQ(client.GetPort(), -1);
    EXPECT_STREQ(client.GetHostName(), "");
}

TEST_F(KxTcpClientTest, ConnectsToAnIPv6Literal) {
    // An IPv6 literal makes an IPv6 socket; peer and local addresses read back as "::1".
    const int listener = platform::openSocket(platform::kFamilyInet6, platform::kSocketStream);
    platform::SocketAddress loopback6;
    loopback6.family = platform::kFamilyInet6;
    loopback6.address[15] = 1;
    platform::SocketAddress bound;
    if (listener < 0 || platform::bindSocket(listener, loopback6) != 0 ||
        platform::listenSocket(listener, 4) != 0 || platform::localAddress(listener, &bound) != 0) {
        if (listener >= 0) {
            platform::closeSocket(listener);
        }
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    KX_TCPCLIENT client;
    ASSERT_EQ(client.Init("::1", bound.port), 0);
    EXPECT_EQ(connectUntilDone(&client), 0);
    char peer[KXW_IP_TEXT_SIZE];
    EXPECT_EQ(client.GetPeerAddress(peer, sizeof(peer)), 0);
    EXPECT_STREQ(peer, "::1");
    char local[KXW_IP_TEXT_SIZE];
    EXPECT_EQ(client.GetLocalAddress(local, sizeof(local), nullptr), 0);
    EXPECT_STREQ(local, "::1");
    client.Close();
    platform::closeSocket(listener);
}

TEST_F(KxTcpClientTest, ConnectedAddressBecomesTheLastValidOne) {
    // After a connect the cache answers a failed re-resolution with the address that worked.
    Listener listener;
    ASSERT_TRUE(listener.open(nettest::kLoopback2, 0));
    nettest::setAddresses("valid.test", {"127.0.0.2"});
    {
        KX_TCPCLIENT client;
        ASSERT_EQ(client.Init("valid.test", listener.port()), 0);
        ASSERT_EQ(connectUntilDone(&client), 0);
    }
    nettest::forget("valid.test");
    nettest::wallMs() += 301 * 1000;
    char ip[KXW_IP_TEXT_SIZE];
    EXPECT_EQ(KXHostInfo::GetHostInfo("valid.test", nullptr, ip, nullptr), 0);
    EXPECT_STREQ(ip, "127.0.0.2");
}

TEST_F(KxTcpClientTest, ClientsLeaveNoDescriptorBehind) {
    // Connecting, failing over, reconnecting and closing leave the descriptor count as it was.
    const int before = nettest::countOpenDescriptors();
    {
        Listener listener;
        ASSERT_TRUE(listener.open(nettest::kLoopback1, 0));
        for (int i = 0; i < 3; ++i) {
            KX_TCPCLIENT client;
            ASSERT_EQ(client.Init("127.0.0.1", listener.port()), 0);
            ASSERT_EQ(connectUntilDone(&client), 0);
            // Init with the same address again closes the old socket first.
            ASSERT_EQ(client.Init("127.0.0.1", listener.port()), 0);
            ASSERT_EQ(connectUntilDone(&client), 0);
        }
    }
    EXPECT_EQ(nettest::countOpenDescriptors(), before);
}

}  // namespace
