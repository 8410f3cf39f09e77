// The version-4 tunnel (QUIC) on loopback against the QUIC transport's test server: the server
// answers the punch, takes the client's connection, and what it receives on stream 0 is checked.

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "net/p2p/p2p_tunnel.h"
#include "quic/quic_test_peer.h"

namespace {

const std::string kSid = "sid-quic-4e1d";

// The server's clock: the real monotonic milliseconds, like the client's.
struct SteadyClock : quicly_now_t {
    SteadyClock() {
        cb = [](quicly_now_t*) {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        };
    }
};

struct Client {
    p2p_tunnel_record rec;
    int connected = 0;
    int failed = 0;
    std::string received;
};

bool pendingDatagram(int fd) {
    char byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

class P2pTunnelQuic : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = event_base_new();
        ASSERT_NE(m_base, nullptr);
        m_server.onOther = [this](const uint8_t* bytes, size_t len, const sockaddr_in& from) {
            switch (p2p_punch_classify(bytes, len, kSid)) {
                case P2pPunchKind::Request: {
                    const std::string answer = p2p_punch_datagram(kSid, true);
                    sendto(m_server.fd, answer.data(), answer.size(), 0,
                           reinterpret_cast<const sockaddr*>(&from), sizeof(from));
                    return true;
                }
                case P2pPunchKind::Answer:
                    return true;
                default:
                    return false;
            }
        };
        sockaddr_in clientAddr{};
        const int socket = quictest::udpSocket(&clientAddr);
        ASSERT_GE(socket, 0);
        m_client.rec.base = m_base;
        m_client.rec.owner = &m_client;
        m_client.rec.onConnected = [](void* owner, const sockaddr_in*) {
            static_cast<Client*>(owner)->connected++;
            return 0;
        };
        m_client.rec.onFailed = [](void* owner) { static_cast<Client*>(owner)->failed++; };
        m_client.rec.onData = [](void* owner, const uint8_t* data, int length) {
            static_cast<Client*>(owner)->received.append(reinterpret_cast<const char*>(data),
                                                         static_cast<size_t>(length));
            return 0;
        };
        m_client.rec.sid = kSid;
        m_client.rec.peerPublic = m_server.addr;
        m_client.rec.peerPrivate = m_server.addr;
        m_client.rec.primarySocket = socket;
        m_client.rec.punchTimeout = 5000;
        m_client.rec.version4 = 1;
    }
    void TearDown() override {
        p2p_tunnel_stop(&m_client.rec);
        event_base_free(m_base);
    }

    // Runs the client's loop and the server until the condition holds or the time is up.
    bool runUntil(const std::function<bool()>& done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            event_base_loop(m_base, EVLOOP_NONBLOCK);
            m_server.step();
            usleep(200);
        }
        return true;
    }

    SteadyClock m_clock;
    quictest::UdpServer m_server{&m_clock};
    event_base* m_base = nullptr;
    Client m_client;
};

// Bytes handed to a connected tunnel leave in the same pass of its loop: the endpoint is stepped
// at once instead of on the next 10 ms poll. Before each send the client's socket is left
// empty and the server silent, so only that step can carry the bytes; the 10 ms poll alone
// would rarely fall into the one pass.
TEST_F(P2pTunnelQuic, QueuedBytesLeaveInTheSameLoopPass) {
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_TRUE(runUntil([&] { return m_client.connected == 1; }, 15000));
    ASSERT_TRUE(runUntil([&] { return m_server.tls.complete; }, 5000));

    constexpr int kMessages = 20;
    std::string sent;
    int leftAtOnce = 0;
    for (int i = 0; i < kMessages; ++i) {
        // Quiet: whatever the server had to say is read, and nothing more comes from it.
        m_server.step();
        for (int pass = 0; pass < 1000 && pendingDatagram(m_client.rec.primarySocket); ++pass) {
            event_base_loop(m_base, EVLOOP_NONBLOCK);
        }
        ASSERT_FALSE(pendingDatagram(m_client.rec.primarySocket));
        const uint64_t before = m_server.receivedCount;

        std::string message(64, static_cast<char>('a' + i));
        message[0] = static_cast<char>(i);
        ASSERT_EQ(0,
                  p2p_tunnel_send(&m_client.rec, reinterpret_cast<const uint8_t*>(message.data()),
                                  message.size()));
        sent += message;
        event_base_loop(m_base, EVLOOP_NONBLOCK);
        m_server.step();
        if (m_server.receivedCount == before + message.size()) {
            ++leftAtOnce;
        }
    }
    EXPECT_EQ(kMessages, leftAtOnce);
    ASSERT_TRUE(runUntil([&] { return m_server.receivedCount >= sent.size(); }, 5000));
    EXPECT_TRUE(m_server.received == sent);
    EXPECT_EQ(0, m_client.failed);
}

// A writer faster than the stream: the tunnel hands the endpoint at most about 1 MiB that is not
// yet acknowledged and keeps the rest, returning how much it keeps. Writes made while bytes are
// held go behind them, writes made after the queue emptied go straight on; either way the server
// receives every byte once and in order, and the count of bytes handed over ends at the total.
TEST_F(P2pTunnelQuic, BytesBeyondTheQueueLimitWaitAndArriveInOrder) {
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_TRUE(runUntil([&] { return m_client.connected == 1; }, 15000));
    ASSERT_TRUE(runUntil([&] { return m_server.tls.complete; }, 5000));

    // Distinct bytes at every offset (a period prime to the piece size), so that a lost,
    // doubled or swapped piece shows.
    auto pattern = [](size_t from, size_t length) {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>((from + i) % 251);
        }
        return bytes;
    };
    std::string sent;
    auto write = [&](size_t length) {
        const std::string bytes = pattern(sent.size(), length);
        sent += bytes;
        return p2p_tunnel_send(&m_client.rec, reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size());
    };
    constexpr size_t kBig = 3u << 20;
    const int kept = write(kBig);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<int>(kBig - (1u << 20)) + 1);
    // More while the first write is still held back: it queues behind it.
    EXPECT_EQ(write(5000), kept + 5000);
    ASSERT_TRUE(runUntil([&] { return p2p_tunnel_send(&m_client.rec, nullptr, 0) == 0; }, 15000));
    // The queue is empty again: small and odd-sized writes, then another large one, each taken
    // whole or partly kept, never refused.
    for (const size_t length : {1u, 4095u, 4096u, 4097u, 70000u}) {
        EXPECT_GE(write(length), 0) << length;
    }
    EXPECT_GT(write(kBig), 0);
    ASSERT_TRUE(runUntil(
        [&] {
            p2p_tunnel_send(&m_client.rec, nullptr, 0);
            return m_server.receivedCount >= sent.size();
        },
        30000));
    EXPECT_EQ(m_server.received.size(), sent.size());
    EXPECT_TRUE(m_server.received == sent);
    EXPECT_EQ(m_client.rec.counters[1], sent.size());
    EXPECT_EQ(0, m_client.failed);
}

}  // namespace
