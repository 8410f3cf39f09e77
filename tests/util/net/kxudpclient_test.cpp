#include "util/net/kxudpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "net_test_util.h"
#include "util/net/kxudpsocket.h"
#include "util/container/kxwbytebuffer.h"

namespace {

using nettest::advanceTicks;
using nettest::countLines;

// Waits until a datagram is waiting on the socket (real time, bounded).
bool waitReadable(int socket) {
    return platform::pollSocket(socket, platform::kPollRead, 5000) > 0;
}

class KxUdpClientTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{true};
};

// The largest receive buffer an unprivileged request can get here, as Linux reports it
// (twice the size asked for, capped by rmem_max).
int expectedGrantedSize() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    long rmemMax = 0;
    if (!(file >> rmemMax)) {
        return -1;
    }
    return static_cast<int>(2 * std::min<long>(KXUDP_RECV_BUFFER_SIZE, rmemMax));
}

TEST_F(KxUdpClientTest, CreateAsksForTenMebibyteReceiveBuffer) {
    // The socket is bound, non-blocking, and its receive buffer is what a 10 MiB request gets.
    KX_UDPCLIENT client;
    EXPECT_EQ(client.GetSocket(), -1);
    ASSERT_EQ(client.Create(0, nettest::kLoopback1), 0);
    EXPECT_GE(client.GetSocket(), 0);
    EXPECT_EQ(platform::isNonBlocking(client.GetSocket()), 1);
    const int expected = expectedGrantedSize();
    if (expected > 0) {
        EXPECT_EQ(client.GetRecvBufferSize(), expected);
    } else {
        EXPECT_GT(client.GetRecvBufferSize(), 0);
    }
    char ip[KXW_IP_TEXT_SIZE];
    int port = 0;
    EXPECT_EQ(client.GetLocalAddress(ip, sizeof(ip), &port), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_GT(port, 0);
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(client.GetSocket(), -1);
    EXPECT_EQ(client.Close(), 0);
}

TEST_F(KxUdpClientTest, CreateFailureClosesTheSocket) {
    // A port already bound fails with -1 and the printed line, leaving no socket.
    KX_UDPCLIENT first;
    ASSERT_EQ(first.Create(0, nettest::kLoopback1), 0);
    int port = 0;
    ASSERT_EQ(first.GetLocalAddress(nullptr, 0, &port), 0);
    const int before = nettest::countOpenDescriptors();
    KX_UDPCLIENT second;
    testing::internal::CaptureStdout();
    EXPECT_EQ(second.Create(port, nettest::kLoopback1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error haapen when construct udp client");
    EXPECT_EQ(second.GetSocket(), -1);
    EXPECT_EQ(nettest::countOpenDescriptors(), before);
}

TEST_F(KxUdpClientTest, SendAndReceiveDatagrams) {
    // Datagrams go to the peer and come back with their sender; byte buffers are rewound first.
    KX_UDPCLIENT a;
    KX_UDPCLIENT b;
    ASSERT_EQ(a.Create(0, nettest::kLoopback1), 0);
    ASSERT_EQ(b.Create(0, nettest::kLoopback1), 0);
    int aPort = 0;
    int bPort = 0;
    ASSERT_EQ(a.GetLocalAddress(nullptr, 0, &aPort), 0);
    ASSERT_EQ(b.GetLocalAddress(nullptr, 0, &bPort), 0);
    ASSERT_EQ(a.SetPeer(bPort, "127.0.0.1"), 0);
    EXPECT_EQ(a.SetPeer(bPort, "localhost"), -1);
    char peer[KXW_IP_TEXT_SIZE];
    int peerPort = 0;
    EXPECT_EQ(a.GetPeer(peer, sizeof(peer), &peerPort), 0);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_EQ(peerPort, bPort);

    EXPECT_EQ(a.SendTo("first", 5), 5);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    char buf[32] = {};
    char from[KXW_IP_TEXT_SIZE] = {};
    int fromPort = 0;
    EXPECT_EQ(b.RecvWithSender(buf, sizeof(buf), from, sizeof(from), &fromPort), 5);
    EXPECT_STREQ(buf, "first");
    EXPECT_STREQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, aPort);

    EXPECT_EQ(b.SendToAddress("back", 4, "127.0.0.1", aPort), 4);
    EXPECT_EQ(b.SendToAddress("back", 4, "no-address", aPort), -1);
    ASSERT_TRUE(waitReadable(a.GetSocket()));
    EXPECT_EQ(a.Recv(buf, sizeof(buf)), 4);

    uint8_t out[16];
    std::memcpy(out, "xxpayload", 9);
    KXWByteBuffer sendBuffer{};
    KXWByteBufferInit(out, 0, 9, sizeof(out), &sendBuffer);
    KXWByteBufferSkip(2, &sendBuffer);
    EXPECT_EQ(a.SendByteBuffer(&sendBuffer), 0);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    uint8_t in[16] = {};
    KXWByteBuffer recvBuffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &recvBuffer);
    KXWByteBufferAdvance(5, &recvBuffer);  // rewound before the receive
    EXPECT_EQ(b.RecvByteBuffer(&recvBuffer), 7);
    EXPECT_EQ(KXWByteBufferGetPos(&recvBuffer), 7);
    EXPECT_EQ(std::memcmp(in, "payload", 7), 0);
}

TEST_F(KxUdpClientTest, EmptyDatagramGivesMinusOneFromByteBufferReceive) {
    // An empty datagram is no data: the byte-buffer receive answers -1 (a plain receive 0).
    KX_UDPCLIENT a;
    KX_UDPCLIENT b;
    ASSERT_EQ(a.Create(0, nettest::kLoopback1), 0);
    ASSERT_EQ(b.Create(0, nettest::kLoopback1), 0);
    int bPort = 0;
    ASSERT_EQ(b.GetLocalAddress(nullptr, 0, &bPort), 0);
    ASSERT_EQ(a.SetPeer(bPort, "127.0.0.1"), 0);
    EXPECT_EQ(a.SendTo("", 0), 0);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    uint8_t in[8];
    KXWByteBuffer buffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &buffer);
    EXPECT_EQ(b.RecvByteBuffer(&buffer), -1);
    EXPECT_EQ(KXWByteBufferGetPos(&buffer), 0);
    EXPECT_EQ(a.SendTo("", 0), 0);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    EXPECT_EQ(b.Recv(in, sizeof(in)), 0);
}

TEST_F(KxUdpClientTest, ReceiveTimeoutAndRefresh) {
    // -3 while silent up to the timeout, -2 after it (the clock then restarts); a datagram
    // restarts it when refresh is on.
    KX_UDPCLIENT a;
    KX_UDPCLIENT b;
    ASSERT_EQ(a.Create(0, nettest::kLoopback1), 0);
    ASSERT_EQ(b.Create(0, nettest::kLoopback1), 0);
    int bPort = 0;
    ASSERT_EQ(b.GetLocalAddress(nullptr, 0, &bPort), 0);
    ASSERT_EQ(a.SetPeer(bPort, "127.0.0.1"), 0);
    char buf[8];
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -3);
    advanceTicks(10000);
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -3);
    advanceTicks(1);
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -2);
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -3);  // restarted

    advanceTicks(9000);
    EXPECT_EQ(a.SendTo("d", 1), 1);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), 1);
    advanceTicks(10000);
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -3);

    // Without refresh a datagram does not restart the clock.
    b.SetTimeout(100, 0);
    advanceTicks(50);
    EXPECT_EQ(a.SendTo("d", 1), 1);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), 1);
    advanceTicks(51);
    EXPECT_EQ(b.Recv(buf, sizeof(buf)), -2);

    uint8_t in[8];
    KXWByteBuffer buffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &buffer);
    EXPECT_EQ(b.RecvByteBuffer(&buffer), -3);
    advanceTicks(101);
    EXPECT_EQ(b.RecvByteBuffer(&buffer), -2);
}

TEST_F(KxUdpClientTest, ErrorsOfAClosedSocket) {
    // Sends and receives on a closed client fail with -1 and their log lines.
    KX_UDPCLIENT client;
    char buf[4];
    EXPECT_EQ(client.SetPeer(9, "127.0.0.1"), 0);
    EXPECT_EQ(client.SendTo("x", 1), -1);
    EXPECT_EQ(client.Recv(buf, sizeof(buf)), -1);
    EXPECT_EQ(countLines("UDPCLIENT sendto() failed with error ("), 1);
    EXPECT_EQ(countLines("UDPCLIENT OnRecv() failed with error ("), 1);
    uint8_t in[4];
    KXWByteBuffer buffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &buffer);
    EXPECT_EQ(client.SendByteBuffer(&buffer), 0);
    EXPECT_EQ(client.RecvByteBuffer(&buffer), -1);
    EXPECT_EQ(client.RecvByteBuffer(nullptr), -1);
    EXPECT_EQ(client.EnableBroadcast(), -1);
    EXPECT_EQ(client.IsBroadcastEnabled(), 0);
}

TEST_F(KxUdpClientTest, OptionsBroadcastAttachAndSelectTimeout) {
    // Broadcast reads back on; options pass through; attach and detach hand the socket over.
    KX_UDPCLIENT client;
    ASSERT_EQ(client.Create(0, 0), 0);
    EXPECT_EQ(client.IsBroadcastEnabled(), 0);
    EXPECT_EQ(client.EnableBroadcast(), 0);
    EXPECT_EQ(client.IsBroadcastEnabled(), 1);
    int value = 65536;
    EXPECT_EQ(client.SetOption(platform::kLevelSocket, platform::kOptionSendBuffer, &value,
                               sizeof(value)),
              0);
    int length = sizeof(value);
    value = 0;
    EXPECT_EQ(
        client.GetOption(platform::kLevelSocket, platform::kOptionSendBuffer, &value, &length), 0);
    EXPECT_GE(value, 65536);
    EXPECT_EQ(client.SetNonBlocking(0), 0);
    EXPECT_EQ(platform::isNonBlocking(client.GetSocket()), 0);

    client.SetSelectTimeout(2500000);
    int64_t seconds = 0;
    int64_t microseconds = 0;
    client.GetSelectTimeout(&seconds, &microseconds);
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(microseconds, 500000);

    const int socket = client.Detach();
    EXPECT_EQ(client.GetSocket(), -1);
    KX_UDPCLIENT other;
    other.Attach(socket);
    EXPECT_EQ(other.GetSocket(), socket);
    int port = 0;
    EXPECT_EQ(other.GetLocalAddress(nullptr, 0, &port), 0);
    EXPECT_GT(port, 0);
}

class KxUdpSocketTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{true};
};

TEST_F(KxUdpSocketTest, OpenSendAndLearnThePeer) {
    // The socket binds any:0, sends to its peer, and takes a sender as its new peer.
    KXUDPPEER a(0);
    KXUDPSOCKET b(0);
    ASSERT_EQ(a.Open(), 0);
    ASSERT_EQ(b.Open(), 0);
    EXPECT_GT(a.GetLocalPort(), 0);
    EXPECT_EQ(platform::isNonBlocking(a.GetSocket()), 1);
    ASSERT_EQ(a.SetPeer(b.GetLocalPort(), "127.0.0.1"), 0);
    EXPECT_EQ(a.SetPeer(1, "bad"), -1);
    EXPECT_EQ(a.Send("rtp", 3), 0);
    ASSERT_TRUE(waitReadable(b.GetSocket()));
    uint8_t in[16] = {};
    KXWByteBuffer buffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &buffer);
    EXPECT_EQ(b.RecvByteBuffer(&buffer), 3);
    EXPECT_EQ(KXWByteBufferGetPos(&buffer), 3);
    char peer[KXW_IP_TEXT_SIZE];
    int peerPort = 0;
    ASSERT_EQ(b.GetPeer(peer, sizeof(peer), &peerPort), 0);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_EQ(peerPort, a.GetLocalPort());

    // b answers its learnt peer.
    uint8_t out[8];
    std::memcpy(out, "rtcp", 4);
    KXWByteBuffer outBuffer{};
    KXWByteBufferInit(out, 0, 4, sizeof(out), &outBuffer);
    EXPECT_EQ(b.SendByteBuffer(&outBuffer), 0);
    ASSERT_TRUE(waitReadable(a.GetSocket()));
    char buf[8] = {};
    EXPECT_EQ(a.Recv(buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "rtcp");
    // Without the timeout a silent socket answers -3 however long it waits.
    advanceTicks(1000000);
    EXPECT_EQ(a.Recv(buf, sizeof(buf)), -3);
}

TEST_F(KxUdpSocketTest, TimeoutAndShiftTimer) {
    // With the timeout enabled silence ends in -2 after 30000 ms; ShiftTimer moves the start.
    KXUDPSOCKET socket(1);
    ASSERT_EQ(socket.Open(), 0);
    char buf[4];
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -3);
    advanceTicks(30000);
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -3);
    socket.ShiftTimer(10, 0);  // the timer started 10 ms later
    advanceTicks(10);
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -3);
    advanceTicks(1);
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -2);
    socket.SetTimeout(5);
    advanceTicks(5);
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -3);
    advanceTicks(1);
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -2);
}

TEST_F(KxUdpSocketTest, InitClosesAndErrorsAreLogged) {
    // Init returns to the constructed state; a receive without a socket logs its error.
    KXUDPSOCKET socket(0);
    ASSERT_EQ(socket.Open(), 0);
    const int before = nettest::countOpenDescriptors();
    socket.Init(1);
    EXPECT_EQ(socket.GetSocket(), -1);
    EXPECT_EQ(nettest::countOpenDescriptors(), before - 1);
    char buf[4];
    EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -1);
    EXPECT_EQ(countLines("UDP Recv() failed with error ("), 1);
    EXPECT_EQ(socket.RecvByteBuffer(nullptr), -1);
    EXPECT_EQ(socket.SendBytes("x", 1), 0);
    EXPECT_EQ(socket.Close(), 0);
}

}  // namespace
