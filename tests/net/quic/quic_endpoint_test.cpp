// The tunnel's QUIC endpoint on loopback UDP against the tests' server, with a fake clock:
// keep-alive, silence cutoff, batches surviving a full socket (datagram by datagram and in
// segmented writes), queued sends, peer address changes and destruction after a failed connect.

#include "net/quic/quic_endpoint.h"

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quic_test_peer.h"

namespace {

// The socket writes of the endpoint under test can be made to report a full buffer.
int g_blockFd = -1;
int g_blockAfter = -1;  // sends allowed before would-block; -1 never blocks
int g_sendsToBlockFd = 0;
bool g_refuseSegments = false;  // segmented writes on that socket fail as without offload

}  // namespace

// Every sendto of this program comes here first: a would-block on the chosen socket once its
// allowance is used, else the system call.
extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                          socklen_t tolen) {
    if (fd == g_blockFd) {
        if (g_blockAfter >= 0 && g_sendsToBlockFd >= g_blockAfter) {
            errno = EAGAIN;
            return -1;
        }
        ++g_sendsToBlockFd;
    }
    return syscall(SYS_sendto, fd, buf, len, flags, to, tolen);
}

// The same for the endpoint's segmented writes (one write counts as one send), which can also
// be refused the way a route without checksum offload refuses them.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    if (fd == g_blockFd) {
        if (g_refuseSegments) {
            errno = EIO;
            return -1;
        }
        if (g_blockAfter >= 0 && g_sendsToBlockFd >= g_blockAfter) {
            errno = EAGAIN;
            return -1;
        }
        ++g_sendsToBlockFd;
    }
    return syscall(SYS_sendmsg, fd, message, flags);
}

namespace {

using quictest::FakeClock;
using quictest::UdpServer;

int collect(void* user, const uint8_t* bytes, uint32_t len) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), len);
    return 0;
}

class QuicEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_blockFd = -1;
        g_blockAfter = -1;
        g_sendsToBlockFd = 0;
        g_refuseSegments = false;
        fd = quictest::udpSocket(nullptr);
        ep = quic_endpoint_create(fd, &received, collect);
        ASSERT_NE(nullptr, ep);
        ep->ctx.now = &clock;
        quic_endpoint_set_peer(&server.addr, ep);
    }
    void TearDown() override {
        quic_endpoint_destroy(&ep);
        EXPECT_EQ(nullptr, ep);
        ::close(fd);
    }

    // Steps both sides until the endpoint reports the connection.
    bool connect() {
        if (quic_endpoint_connect("quicly_host", ep) != 0) {
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            if (quic_endpoint_step(ep) != 0 || server.step() != 0) {
                return false;
            }
            if (quic_endpoint_is_connected(ep) && server.tls.complete) {
                settle();
                return true;
            }
            usleep(200);
        }
        return false;
    }

    // Lets delayed ACKs and probes go until nothing is in flight on either side.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            clock.t += 30;
            for (int i = 0; i < 10; ++i) {
                ASSERT_EQ(0, quic_endpoint_step(ep));
                usleep(200);
                ASSERT_EQ(0, server.step());
                usleep(200);
            }
            if (ep->conn->egress.sentmap.bytes_in_flight == 0 &&
                server.conn->egress.sentmap.bytes_in_flight == 0 &&
                ep->conn->egress.send_ack_at == QUICLY_TIME_INFINITY &&
                server.conn->egress.send_ack_at == QUICLY_TIME_INFINITY) {
                return;
            }
        }
        FAIL() << "the connection does not settle";
    }

    FakeClock clock;
    UdpServer server{&clock};
    int fd = -1;
    quic_endpoint* ep = nullptr;
    std::string received;
};

TEST_F(QuicEndpointTest, IdleStepSendsTheOneByteKeepAliveAfter1000Ms) {
    ASSERT_TRUE(connect());
    const int64_t quiet = ep->last_send;
    clock.t = quiet + 1000;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    usleep(1000);
    server.step();
    EXPECT_EQ(0u, server.oneByteDatagrams);
    clock.t = quiet + 1001;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    usleep(1000);
    server.step();
    EXPECT_EQ(1u, server.oneByteDatagrams);
    EXPECT_EQ(clock.t, ep->last_send);
}

TEST_F(QuicEndpointTest, SilenceOver20000MsGivesUpButThePeersKeepAlivesHoldItOff) {
    ASSERT_TRUE(connect());
    const int64_t heard = ep->last_receive;
    // The peer's one-byte datagram does not decode but still counts as life.
    clock.t = heard + 15000;
    const uint8_t one = 0;
    ASSERT_EQ(1, sendto(server.fd, &one, 1, 0, reinterpret_cast<const sockaddr*>(&server.client),
                        sizeof(server.client)));
    usleep(1000);
    ASSERT_EQ(0, quic_endpoint_step(ep));
    clock.t = heard + 20001;
    EXPECT_EQ(0, quic_endpoint_step(ep));
    clock.t = heard + 15000 + 20001;
    EXPECT_EQ(-1, quic_endpoint_step(ep));
}

TEST_F(QuicEndpointTest, WouldBlockOnDatagramTwoOfFiveKeepsFourForTheNextStep) {
    ASSERT_TRUE(connect());
    ep->conn->egress.cc.cwnd = 1 << 20;
    const std::string data(5 * 1200, 'd');
    ASSERT_EQ(static_cast<int>(data.size()), quic_endpoint_send(data.data(), data.size(), ep));
    // Datagram by datagram: the kernel refuses the segmented write, once and for good.
    g_blockFd = fd;
    g_refuseSegments = true;
    g_blockAfter = 1;
    g_sendsToBlockFd = 0;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    ASSERT_EQ(5u, ep->batch.count);
    EXPECT_EQ(1u, ep->batch.next);
    EXPECT_EQ(1, g_sendsToBlockFd);
    EXPECT_TRUE(ep->segmentation_refused);
    // More data now: the four waiting datagrams still go first, and no new batch is built.
    ASSERT_EQ(static_cast<int>(data.size()), quic_endpoint_send(data.data(), data.size(), ep));
    const uint64_t sentPackets = ep->conn->num_packets.sent;
    g_blockAfter = -1;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    EXPECT_EQ(sentPackets, ep->conn->num_packets.sent);
    EXPECT_EQ(ep->batch.count, ep->batch.next);
    for (int i = 0; i < 100 && server.receivedCount < 2 * data.size(); ++i) {
        usleep(500);
        server.step();
        clock.t += 1;
        ASSERT_EQ(0, quic_endpoint_step(ep));
    }
    EXPECT_EQ(data + data, server.received);
}

TEST_F(QuicEndpointTest, SegmentedWriteThatWouldBlockKeepsTheWholeRunThenSendsItInOneWrite) {
    ASSERT_TRUE(connect());
    ep->conn->egress.cc.cwnd = 1 << 20;
    std::string data(5 * 1200, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 11 + (i >> 8));
    }
    ASSERT_EQ(static_cast<int>(data.size()), quic_endpoint_send(data.data(), data.size(), ep));
    g_blockFd = fd;
    g_blockAfter = 0;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    ASSERT_EQ(5u, ep->batch.count);
    EXPECT_EQ(0u, ep->batch.next);
    const uint64_t sentPackets = ep->conn->num_packets.sent;
    g_blockAfter = -1;
    ASSERT_EQ(0, quic_endpoint_step(ep));
    EXPECT_EQ(5u, ep->batch.next);
    EXPECT_EQ(sentPackets, ep->conn->num_packets.sent);
    EXPECT_FALSE(ep->segmentation_refused);
    // Four full datagrams and the shorter last one in one write.
    EXPECT_EQ(1, g_sendsToBlockFd);
    for (int i = 0; i < 100 && server.receivedCount < data.size(); ++i) {
        usleep(500);
        ASSERT_EQ(0, server.step());
        clock.t += 1;
        ASSERT_EQ(0, quic_endpoint_step(ep));
    }
    EXPECT_TRUE(server.received == data);
}

TEST_F(QuicEndpointTest, OneMebibyteSendIsTakenAtOnceAndArrives) {
    ASSERT_TRUE(connect());
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + (i >> 11));
    }
    EXPECT_EQ(1048576, quic_endpoint_send(data.data(), data.size(), ep));
    for (int i = 0; i < 20000 && server.receivedCount < data.size(); ++i) {
        ASSERT_EQ(0, quic_endpoint_step(ep));
        ASSERT_EQ(0, server.step());
        clock.t += 1;
    }
    EXPECT_TRUE(server.received == data);
    // And back: the endpoint hands the stream's bytes to its callback in order.
    quicly_stream_t* s = server.stream();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(0, quicly_streambuf_egress_write(s, "pong", 4));
    for (int i = 0; i < 200 && received.size() < 4; ++i) {
        ASSERT_EQ(0, server.step());
        usleep(200);
        ASSERT_EQ(0, quic_endpoint_step(ep));
    }
    EXPECT_EQ("pong", received);
}

TEST_F(QuicEndpointTest, StrangersDatagramNeitherMovesThePeerNorCountsAsLife) {
    ASSERT_TRUE(connect());
    sockaddr_in strangerAddr{};
    const int stranger = quictest::udpSocket(&strangerAddr);
    const int64_t heard = ep->last_receive;
    const sockaddr_in peer = ep->peer;
    clock.t = heard + 10000;
    sockaddr_in to{};
    socklen_t len = sizeof(to);
    getsockname(fd, reinterpret_cast<sockaddr*>(&to), &len);
    for (const std::vector<uint8_t>& d :
         {std::vector<uint8_t>{0}, std::vector<uint8_t>{0xC1, 0xff, 0x00, 0x00, 0x12, 0x55}}) {
        ASSERT_EQ(
            static_cast<ssize_t>(d.size()),
            sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
        usleep(1000);
        ASSERT_EQ(0, quic_endpoint_step(ep));
        EXPECT_EQ(peer.sin_port, ep->peer.sin_port);
        EXPECT_EQ(heard, ep->last_receive);
    }
    clock.t = heard + 20001;
    EXPECT_EQ(-1, quic_endpoint_step(ep));
    ::close(stranger);
}

TEST_F(QuicEndpointTest, PacketAcceptedFromANewAddressMovesThePeer) {
    ASSERT_TRUE(connect());
    sockaddr_in movedAddr{};
    int moved = quictest::udpSocket(&movedAddr);
    ASSERT_EQ(2, quic_endpoint_send("hi", 2, ep));
    for (int i = 0; i < 100 && server.receivedCount < 2; ++i) {
        ASSERT_EQ(0, quic_endpoint_step(ep));
        usleep(500);
        ASSERT_EQ(0, server.step());
    }
    ASSERT_NE(nullptr, server.stream());
    // The server's next packets leave from another port (a NAT rebinding).
    std::swap(server.fd, moved);
    ASSERT_EQ(0, quicly_streambuf_egress_write(server.stream(), "moved", 5));
    ASSERT_EQ(0, server.step());
    usleep(1000);
    ASSERT_EQ(0, quic_endpoint_step(ep));
    EXPECT_EQ("moved", received);
    EXPECT_EQ(movedAddr.sin_port, ep->peer.sin_port);
    std::swap(server.fd, moved);
    ::close(moved);
}

TEST(QuicEndpointLifecycle, DestroyAfterFailedConnectTouchesNoConnection) {
    // Without the Initial suite the connect fails and leaves no connection behind.
    FakeClock clock;
    quic_endpoint* ep = quic_endpoint_create(-1, nullptr, collect);
    ASSERT_NE(nullptr, ep);
    tls_context noSuite = *ep->ctx.tls;
    static const tls_cipher_suite* const kNone[] = {nullptr};
    noSuite.cipher_suites = kNone;
    ep->ctx.tls = &noSuite;
    ep->ctx.now = &clock;
    EXPECT_EQ(-1, quic_endpoint_connect("quicly_host", ep));
    EXPECT_EQ(nullptr, ep->conn);
    EXPECT_EQ(-1, ep->stream_id);
    EXPECT_EQ(-1, quic_endpoint_send("x", 1, ep));
    quic_endpoint_destroy(&ep);
    EXPECT_EQ(nullptr, ep);
    quic_endpoint_destroy(&ep);
    quic_endpoint_destroy(nullptr);
}

}  // namespace
