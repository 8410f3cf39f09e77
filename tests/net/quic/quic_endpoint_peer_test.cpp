// The tunnel's QUIC endpoint moving patterned bytes both ways against the tests' server on the
// real clock: plain loopback, and through the user-space UDP relay with loss, delay and
// reordering from a fixed seed.

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "net/quic/quic_endpoint.h"
#include "peers/process.h"
#include "quic_test_peer.h"

namespace {

// Offsets are grouped in eights: i / 8 + 1 and the seed make one 64-bit word, and i % 8 picks its
// byte, lowest first. Offset 10 takes the word for 2 and shifts it by 16. The value depends on
// offset and seed alone, so sender and checker agree without sharing a buffer.
uint8_t patternByte(uint64_t i, uint64_t seed) {
    uint64_t x = (i / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    return static_cast<uint8_t>(x >> (8 * (i % 8)));
}

// Checks arriving bytes against the pattern as they come.
struct Checker {
    uint64_t seed;
    // Doubles as the stream offset of the next expected byte, so take() must be given the bytes in
    // stream order.
    uint64_t count = 0;
    uint64_t bad = 0;
    void take(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != patternByte(count + i, seed)) {
                ++bad;
            }
        }
        count += n;
    }
};

int endpointReceive(void* user, const uint8_t* bytes, uint32_t len) {
    static_cast<Checker*>(user)->take(bytes, len);
    return 0;
}

constexpr size_t kChunk = 16 * 1024;
constexpr size_t kQueued = 128 * 1024;  // kept queued on each side

size_t queued(quicly_stream_t* s) {
    return static_cast<quicly_streambuf_t*>(s->data)->egress.off;
}

// With an endpoint the blocks go through quic_endpoint_send, otherwise straight into the stream's
// egress buffer. *sent is also the pattern offset, so a later call resumes where this one stopped.
void fill(quicly_stream_t* s, uint64_t* sent, uint64_t total, uint64_t seed,
          quic_endpoint* ep = nullptr) {
    uint8_t block[kChunk];
    // The limit is tested before each block, so the queue can pass it by almost one block: at
    // 131071 bytes another 16384 may still be added.
    while (*sent < total && queued(s) < kQueued) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, total - *sent));
        for (size_t i = 0; i < n; ++i) {
            block[i] = patternByte(*sent + i, seed);
        }
        if (ep != nullptr) {
            ASSERT_EQ(static_cast<int>(n), quic_endpoint_send(block, n, ep));
        } else {
            ASSERT_EQ(0, quicly_streambuf_egress_write(s, block, n));
        }
        *sent += n;
    }
}

// Moves `total` bytes each way between an endpoint aimed at `peer` and the server.
void transfer(quictest::UdpServer* server, int fd, const sockaddr_in& peer, uint64_t total,
              int seconds) {
    // Each direction has its own seed, matching the fill() calls below, so bytes sent back to
    // their own sender would count as bad.
    Checker atClient{2};
    Checker atServer{1};
    server->keepReceived = false;
    // The sink refers to a local of this function, so the server must not deliver bytes once
    // transfer() has returned.
    server->sink = [&atServer](const uint8_t* p, size_t n) { atServer.take(p, n); };
    quic_endpoint* ep = quic_endpoint_create(fd, &atClient, endpointReceive);
    ASSERT_NE(nullptr, ep);
    quic_endpoint_set_peer(&peer, ep);
    ASSERT_EQ(0, quic_endpoint_connect("quicly_host", ep));
    uint64_t clientSent = 0;
    uint64_t serverSent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[2] = {{fd, POLLIN, 0}, {server->fd, POLLIN, 0}};
    while ((atClient.count < total || atServer.count < total) &&
           std::chrono::steady_clock::now() < deadline) {
        if (quic_endpoint_is_connected(ep)) {
            fill(ep->stream, &clientSent, total, 1, ep);
        }
        if (quicly_stream_t* s = server->stream(); s != nullptr) {
            fill(s, &serverSent, total, 2);
        }
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(0, quic_endpoint_step(ep));
        }
        ASSERT_EQ(0, server->step(256));
        // Arriving datagrams end the wait early; the 1 ms timeout keeps both sides stepping when
        // nothing arrives, so time-driven work such as retransmission still runs.
        poll(fds, 2, 1);
    }
    // A run stopped by the deadline shows up here as a short count, separately from corrupted
    // bytes below.
    EXPECT_EQ(total, atClient.count);
    EXPECT_EQ(total, atServer.count);
    EXPECT_EQ(0u, atClient.bad);
    EXPECT_EQ(0u, atServer.bad);
    quic_endpoint_destroy(&ep);
}

TEST(QuicEndpointTransfer, HundredMegabytesEachWayOverLoopback) {
    quictest::UdpServer server(quicly_default_context.now);
    const int fd = quictest::udpSocket(nullptr);
    transfer(&server, fd, server.addr, 100ull << 20, 240);
    ::close(fd);
}

TEST(QuicEndpointTransfer, ThroughRelayWithLossDelayAndReorderingStaysByteExact) {
    quictest::UdpServer server(quicly_default_context.now);
    sockaddr_in clientAddr{};
    const int fd = quictest::udpSocket(&clientAddr);
    peers::Process relay;
    // The relay is told both ports on its command line, so both sockets must be bound before it
    // starts.
    ASSERT_TRUE(relay.start({peers::python(), peers::scriptDir() + "/udp_relay_peer.py", "--a-peer",
                             "127.0.0.1:" + std::to_string(ntohs(clientAddr.sin_port)), "--b-peer",
                             "127.0.0.1:" + std::to_string(ntohs(server.addr.sin_port)), "--loss",
                             "0.02", "--delay", "0.04", "--jitter", "0.01", "--seed", "7"}));
    ASSERT_TRUE(relay.waitForOutput("PORTS ", 10000)) << relay.output();
    const std::string out = relay.output();
    const size_t at = out.find("PORTS ") + 6;
    // Only the port differs from the server's address; atoi stops at the first non-digit, so the
    // first number after the marker is used.
    sockaddr_in relayA = server.addr;
    relayA.sin_port = htons(static_cast<uint16_t>(std::atoi(out.c_str() + at)));
    transfer(&server, fd, relayA, 2ull << 20, 90);
    ::close(fd);
}

}  // namespace
