// The QUIC connection, its streams and its sending side against the tests' own server in
// memory (quic_test_peer.h), with a fake clock.

#include "net/quic/quic_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/quic/quic_frame.h"
#include "net/quic/quic_result.h"
#include "net/quic/quic_send.h"
#include "net/quic/quic_stream.h"
#include "net/quic/quic_varint.h"
#include "quic_test_peer.h"

namespace {

using quictest::Bytes;
using quictest::drain;
using quictest::Pair;
using quictest::streamFrame;

// Opens a client Initial datagram with the server-side Initial keys of its destination id.
Bytes openInitial(Bytes datagram) {
    quicly_decoded_packet_t packet{};
    EXPECT_NE(SIZE_MAX, quicly_decode_packet(nullptr, &packet, datagram.data(), datagram.size()));
    quicly_cipher_pair_t ingress{}, egress{};
    EXPECT_EQ(
        0, setup_initial_encryption(&ingress, &egress, tls_backend_cipher_suites,
                                    tls_iovec{const_cast<uint8_t*>(packet.cid_dest.encrypted.base),
                                              packet.cid_dest.encrypted.len},
                                    0));
    uint64_t next = 0, pn = 0;
    const tls_iovec payload =
        decrypt_packet(ingress.header_protection, &ingress.aead, &next, &packet, &pn);
    Bytes out;
    if (payload.base != nullptr) {
        out.assign(payload.base, payload.base + payload.len);
    }
    quicly_dispose_cipher(&ingress);
    quicly_dispose_cipher(&egress);
    return out;
}

Bytes closeFrame(uint16_t code) {
    Bytes f(quicly_close_frame_capacity(0));
    f.resize(static_cast<size_t>(quicly_encode_close_frame(f.data(), code, 0, "", 0) - f.data()));
    return f;
}

Bytes ackFrame(uint64_t pn) {
    range_set r;
    range_set_init(&r, pn, pn + 1);
    Bytes f(64);
    f.resize(
        static_cast<size_t>(encode_ack_frame(f.data(), f.data() + f.size(), &r, 0) - f.data()));
    range_set_clear(&r);
    return f;
}

// ---- Sending ----

TEST(QuicSendTest, FirstFlightIsOneInitialOf1264BytesWithTheClientHello) {
    // The first call builds one padded Initial; a call before the first timeout builds nothing.
    Pair p;
    ASSERT_EQ(0, p.connect());
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(1264u, out[0].size());
    EXPECT_EQ(QUICLY_PACKET_TYPE_INITIAL, out[0][0] & QUICLY_PACKET_TYPE_BITMASK);
    EXPECT_EQ(Bytes({0xff, 0x00, 0x00, 0x12}), Bytes(out[0].begin() + 1, out[0].begin() + 5));
    const Bytes payload = openInitial(out[0]);
    ASSERT_GT(payload.size(), 10u);
    EXPECT_EQ(QUICLY_FRAME_TYPE_CRYPTO, payload[0]);
    EXPECT_EQ(0, payload[1]);  // offset 0
    EXPECT_EQ(1, payload[4]);  // a ClientHello after the 2-byte length
    std::vector<Bytes> again;
    ASSERT_EQ(0, drain(p.client, &again));
    EXPECT_TRUE(again.empty());
}

TEST(QuicSendTest, HandshakeCompletesAndBytesFlowBothWays) {
    // The client and the test server reach the connected state and carry a stream each way.
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(QUICLY_STATE_CONNECTED, quicly_get_state(p.client));
    EXPECT_EQ(1u, p.serverTls.tls.clientHellos.size());
    const std::string msg(5000, 'q');
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, msg.data(), msg.size()));
    ASSERT_TRUE(p.pump());
    quicly_stream_t* s = quicly_get_stream(p.server, 0);
    ASSERT_NE(nullptr, s);
    const tls_iovec got = quicly_streambuf_ingress_get(s);
    EXPECT_EQ(msg, std::string(reinterpret_cast<const char*>(got.base), got.len));
    ASSERT_EQ(0, quicly_streambuf_egress_write(s, "reply", 5));
    ASSERT_TRUE(p.pump());
    EXPECT_EQ("reply", p.clientReceived());
    // The handshake space goes once its removal expires.
    p.clock.t += 1000;
    ASSERT_TRUE(p.pump());
    EXPECT_EQ(nullptr, p.client->handshake);
    EXPECT_EQ(nullptr, p.client->initial);
}

TEST(QuicSendTest, BudgetOf16ReturnsSixteenAndTheNextCallContinues) {
    // More than 16 packets' worth of data: 16 datagrams, then the rest on the next call.
    Pair p;
    ASSERT_TRUE(p.handshake());
    const std::string data(64 * 1024, 'b');
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, data.data(), data.size()));
    p.client->egress.cc.cwnd = 1 << 20;
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out, 16));
    EXPECT_EQ(16u, out.size());
    for (const Bytes& d : out) {
        EXPECT_EQ(1280u, d.size());
    }
    std::vector<Bytes> more;
    ASSERT_EQ(0, drain(p.client, &more, 16));
    EXPECT_EQ(16u, more.size());
}

TEST(QuicSendTest, SixtyThreeBytesOfRoomStopDataButNotAnAck) {
    // A congestion room below 64 bytes starts no datagram for data, but one for an ACK.
    Pair p;
    ASSERT_TRUE(p.handshake());
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, "data", 4));
    p.client->egress.cc.cwnd = static_cast<uint32_t>(p.client->egress.sentmap.bytes_in_flight + 63);
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
    // Two ack-eliciting packets make an ACK due at once.
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING})));
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING})));
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_EQ(1u, out.size());
    EXPECT_EQ(0u, p.client->application->super.unacked_count);
}

TEST(QuicSendTest, HandshakeRtoSendsTwoProbesStartingWithEmptyCrypto) {
    // With the Initial lost twice, the RTO asks for two probes, each opening with CRYPTO(0, 0).
    Pair p;
    ASSERT_EQ(0, p.connect());
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    for (int alarms = 0; alarms < 2; ++alarms) {
        p.clock.t = quicly_get_first_timeout(p.client);
        out.clear();
        ASSERT_EQ(0, drain(p.client, &out));
        ASSERT_EQ(1u, out.size()) << "tail probe " << alarms;
    }
    p.clock.t = quicly_get_first_timeout(p.client);
    out.clear();
    ASSERT_EQ(0, drain(p.client, &out));
    ASSERT_GE(out.size(), 2u);
    bool hello = false;
    for (const Bytes& d : out) {
        const Bytes payload = openInitial(d);
        ASSERT_GE(payload.size(), 3u);
        EXPECT_EQ(Bytes({QUICLY_FRAME_TYPE_CRYPTO, 0, 0}),
                  Bytes(payload.begin(), payload.begin() + 3));
        hello = hello || (payload.size() > 8 && payload[3] == QUICLY_FRAME_TYPE_CRYPTO);
    }
    EXPECT_TRUE(hello);  // the lost ClientHello goes out in them
}

// ---- Connection ----

TEST(QuicConnectionTest, UnknownFrameTypeIgnoresTheRestAndRecordsNoAck) {
    // PING then 0x30: the packet is ignored and not acknowledged.
    Pair p;
    ASSERT_TRUE(p.handshake());
    const uint32_t unacked = p.client->application->super.unacked_count;
    const size_t ranges = p.client->application->super.ack_queue.num_ranges;
    EXPECT_EQ(QUIC_ERROR_PACKET_IGNORED,
              quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING, 0x30})));
    EXPECT_EQ(unacked, p.client->application->super.unacked_count);
    EXPECT_EQ(ranges, p.client->application->super.ack_queue.num_ranges);
    EXPECT_EQ(QUICLY_STATE_CONNECTED, quicly_get_state(p.client));
}

TEST(QuicConnectionTest, StreamFrameInHandshakePacketIsProtocolViolation) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    ASSERT_NE(nullptr, p.client->handshake);
    EXPECT_EQ(-1, quictest::deliver(p.client, p.serverHandshake(streamFrame(1, 0, 4, false))));
    EXPECT_EQ(QUICLY_STATE_CLOSING, quicly_get_state(p.client));
    EXPECT_EQ(0xA, p.client->egress.close.error_code);
}

TEST(QuicConnectionTest, VersionNegotiationListingOnlyTheCurrentVersionFails) {
    Pair p;
    ASSERT_EQ(0, p.connect());
    Bytes vn = {0x80, 0, 0, 0, 0, 0x00, 0xff, 0x00, 0x00, 0x12};
    EXPECT_EQ(-1, quictest::deliver(p.client, vn));
    EXPECT_EQ(QUICLY_STATE_CLOSING, quicly_get_state(p.client));
    EXPECT_EQ(0x9, p.client->egress.close.error_code);
}

TEST(QuicConnectionTest, RetryTokenOf512BytesIsIgnoredAndAValidOneIsFollowed) {
    Pair p;
    ASSERT_EQ(0, p.connect());
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    const Bytes odcid(p.client->peer.cid.cid, p.client->peer.cid.cid + p.client->peer.cid.len);
    auto retry = [&](size_t token_len) {
        Bytes d = {static_cast<uint8_t>(QUICLY_PACKET_TYPE_RETRY | (odcid.size() - 3)),
                   0xff,
                   0x00,
                   0x00,
                   0x12,
                   0x05};  // no destination id, an 8-byte source id
        const Bytes scid = {1, 2, 3, 4, 5, 6, 7, 8};
        d.insert(d.end(), scid.begin(), scid.end());
        d.insert(d.end(), odcid.begin(), odcid.end());
        d.insert(d.end(), token_len, 't');
        return d;
    };
    EXPECT_EQ(QUIC_ERROR_PACKET_IGNORED, quictest::deliver(p.client, retry(512)));
    EXPECT_TRUE(p.client->retry.token.empty());
    EXPECT_EQ(0, quictest::deliver(p.client, retry(20)));
    out.clear();
    ASSERT_EQ(0, drain(p.client, &out));
    ASSERT_EQ(1u, out.size());
    quicly_decoded_packet_t packet{};
    ASSERT_NE(SIZE_MAX, quicly_decode_packet(nullptr, &packet, out[0].data(), out[0].size()));
    EXPECT_EQ(std::string(20, 't'),
              std::string(reinterpret_cast<const char*>(packet.token.base), packet.token.len));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}),
              Bytes(packet.cid_dest.encrypted.base, packet.cid_dest.encrypted.base + 8));
    EXPECT_EQ(1264u, out[0].size());
}

TEST(QuicConnectionTest, OneAckElicitingPacketIsAcknowledgedAfter25MsTwoAtOnce) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    std::vector<Bytes> out;
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING})));
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
    p.clock.t += 24;
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
    p.clock.t += 1;
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_EQ(1u, out.size());

    out.clear();
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING})));
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort({QUICLY_FRAME_TYPE_PING})));
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_EQ(1u, out.size());
}

TEST(QuicConnectionTest, PeerCloseWithCodeZeroDrainsThenFrees) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(closeFrame(0))));
    ASSERT_EQ(1u, p.clientSide.closes.errors.size());
    EXPECT_EQ(0x20000, p.clientSide.closes.errors[0]);
    EXPECT_EQ(QUICLY_STATE_DRAINING, quicly_get_state(p.client));
    EXPECT_TRUE(p.client->streams.empty());
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
    p.clock.t += quicly_sentmap_expiry_period(&p.client->egress.loss);
    EXPECT_EQ(QUIC_ERROR_FREE_CONNECTION, drain(p.client, &out));
}

TEST(QuicConnectionTest, StatelessResetNeedsTheTokenThePeerGave) {
    // A short packet ending in 16 zero bytes: no reset without a token; with one, the token's
    // bytes reset the connection.
    for (bool withToken : {false, true}) {
        SCOPED_TRACE(withToken);
        Pair p;
        static const uint8_t kToken[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7};
        if (withToken) {
            p.serverTls.resetToken = kToken;
        }
        ASSERT_TRUE(p.handshake());
        Bytes d(48, 0x33);
        d[0] = QUICLY_QUIC_BIT | 0x01;
        std::fill(d.end() - 16, d.end(), 0);
        quictest::deliver(p.client, d);
        EXPECT_TRUE(p.clientSide.closes.errors.empty());
        EXPECT_NE(QUICLY_STATE_DRAINING, quicly_get_state(p.client));
        if (withToken) {
            std::memcpy(d.data() + d.size() - 16, kToken, 16);
            quicly_free(p.client);
            p.client = nullptr;
            Pair q;
            q.serverTls.resetToken = kToken;
            ASSERT_TRUE(q.handshake());
            EXPECT_EQ(0, quictest::deliver(q.client, d));
            ASSERT_EQ(1u, q.clientSide.closes.errors.size());
            EXPECT_EQ(QUIC_ERROR_STATELESS_RESET, q.clientSide.closes.errors[0]);
            EXPECT_EQ(QUICLY_STATE_DRAINING, quicly_get_state(q.client));
        }
    }
}

TEST(QuicConnectionTest, ClosingResentEveryPeriodEndsWithinThreePeriods) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    const int64_t began = p.clock.t;
    // A Handshake packet with a STREAM frame: a local error, so the connection closes.
    EXPECT_EQ(-1, quictest::deliver(p.client, p.serverHandshake(streamFrame(1, 0, 1, false))));
    ASSERT_EQ(QUICLY_STATE_CLOSING, quicly_get_state(p.client));
    const int64_t period = quicly_sentmap_expiry_period(&p.client->egress.loss);
    // The close leaves later than closing began, so every close keeps the map from emptying.
    p.clock.t += 5;
    int closes = 0;
    int ret = 0;
    for (int i = 0; i < 100 && ret == 0; ++i) {
        std::vector<Bytes> out;
        ret = drain(p.client, &out);
        closes += static_cast<int>(out.size());
        p.clock.t = std::max(p.clock.t + 1, quicly_get_first_timeout(p.client));
    }
    EXPECT_EQ(QUIC_ERROR_FREE_CONNECTION, ret);
    EXPECT_GE(closes, 2);
    EXPECT_LE(p.clock.t, began + 3 * period + 5 + 2);
}

// Payloads the fuzzer found, and what the client answers to each.
struct PayloadCase {
    const char* name;
    Bytes payload;
    int result;
    uint16_t closeCode;  // when the result is -1
};

TEST(QuicConnectionTest, FuzzFindingsCloseCleanly) {
    const std::vector<PayloadCase> cases = {
        // Sealing pads an empty payload with two PADDING frames.
        {"empty payload", {}, 0, 0},
        // A CRYPTO frame at an offset near 2^62: beyond the crypto stream's 64 KiB window, so
        // nothing is allocated for it.
        {"crypto far beyond its window",
         {0x01, 0x06, 0xff, 0xff, 0x60, 0xa0, 0x00, 0x4a, 0x1b, 0x1b, 0x01, 0x00},
         -1,
         0x3},
        {"crypto one past its window", {0x06, 0x80, 0x01, 0x00, 0x00, 0x01, 0x00}, -1, 0x3},
        {"crypto at the window's edge", {0x06, 0x80, 0x00, 0xff, 0xff, 0x01, 0x00}, 0, 0},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.handshake());
        EXPECT_EQ(c.result, quictest::deliver(p.client, p.serverShort(c.payload)));
        if (c.result == -1) {
            EXPECT_EQ(c.closeCode, p.client->egress.close.error_code);
        }
        std::vector<Bytes> out;
        EXPECT_EQ(0, drain(p.client, &out));
    }
}

// ---- Streams ----

struct FlowCase {
    uint64_t offset;
    int result;
};

TEST(QuicStreamTest, ReceiveWindowOfAFreshPeerStream) {
    for (const FlowCase& c : {FlowCase{1048575, 0}, FlowCase{1048576, -1}}) {
        SCOPED_TRACE(c.offset);
        Pair p;
        ASSERT_TRUE(p.handshake());
        EXPECT_EQ(c.result,
                  quictest::deliver(p.client, p.serverShort(streamFrame(1, c.offset, 1, false))));
        if (c.result != 0) {
            EXPECT_EQ(0x3, p.client->egress.close.error_code);
        }
    }
}

TEST(QuicStreamTest, BlockedFramesDoNotShrinkWhatWasGranted) {
    // DATA_BLOCKED and STREAMS_BLOCKED make this side advertise again; data and streams within
    // the limits already granted stay welcome meanwhile, and the new values go out at once.
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(0, quictest::deliver(p.client,
                                   p.serverShort({QUICLY_FRAME_TYPE_DATA_BLOCKED, 0x00,
                                                  QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI, 0x00})));
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(5, 0, 100, false))));
    EXPECT_EQ(QUICLY_STATE_CONNECTED, quicly_get_state(p.client));
    EXPECT_NE(nullptr, quicly_get_stream(p.client, 5));
    ASSERT_TRUE(p.pump());
    EXPECT_EQ(16777216u + 100u, p.server->egress.max_data_permitted);
}

TEST(QuicStreamTest, FinBelowReceivedDataIsFinalSizeError) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(1, 0, 150, false))));
    EXPECT_EQ(-1, quictest::deliver(p.client, p.serverShort(streamFrame(1, 100, 0, true))));
    EXPECT_EQ(0x6, p.client->egress.close.error_code);
}

TEST(QuicStreamTest, RepeatedBytesDeliverNothingAndCountOnce) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(1, 0, 100, false, 'a'))));
    const uint64_t received = p.client->ingress.max_stream_data_received;
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(1, 0, 100, false, 'b'))));
    EXPECT_EQ(received, p.client->ingress.max_stream_data_received);
    quicly_stream_t* s = quicly_get_stream(p.client, 1);
    ASSERT_NE(nullptr, s);
    const tls_iovec in = quicly_streambuf_ingress_get(s);
    EXPECT_EQ(std::string(100, 'a'), std::string(reinterpret_cast<const char*>(in.base), in.len));
}

TEST(QuicStreamTest, ConsumingHalfTheWindowSendsMaxStreamData) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, "x", 1));
    ASSERT_TRUE(p.pump());
    quicly_stream_t* s = quicly_get_stream(p.server, 0);
    ASSERT_NE(nullptr, s);
    const std::string data(524288, 'm');
    ASSERT_EQ(0, quicly_streambuf_egress_write(s, data.data(), data.size()));
    for (int i = 0; i < 50 && p.clientReceived().size() < data.size(); ++i) {
        ASSERT_TRUE(p.pump(2000));
        p.clock.t += 30;
    }
    ASSERT_EQ(data.size(), p.clientReceived().size());
    EXPECT_EQ(1048576u, s->send_aux.max_stream_data);
    quicly_streambuf_ingress_shift(p.stream, data.size());
    ASSERT_TRUE(p.pump());
    EXPECT_EQ(1572864u, s->send_aux.max_stream_data);
}

// The send buffer against a plain string of the bytes written and not yet acknowledged: the
// queued count, every byte that emit copies, and storage that stays bounded while the acknowledged
// front leaves by moving the window (small and large writes, partial, whole and oversized shifts).
TEST(QuicStreamTest, SendBufferKeepsExactlyTheUnacknowledgedBytesInBoundedStorage) {
    struct Step {
        size_t write;
        size_t shift;
    };
    const struct {
        const char* name;
        std::vector<Step> pattern;  // repeated until `total` bytes were written
        size_t total;
        size_t keepQueued;  // shifts wait while fewer bytes are queued
    } cases[] = {
        {"piece in, piece out", {{4096, 4096}}, 4u << 20, 0},
        {"acks trail a full queue", {{4096, 1500}, {4096, 2500}, {4096, 4096}}, 16u << 20, 1 << 20},
        {"odd sizes", {{1, 0}, {1000, 999}, {17, 3}, {65536, 70000}}, 2u << 20, 5000},
        {"everything acknowledged at once", {{3000, 0}, {3000, 0}, {0, 1u << 30}}, 1u << 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_EQ(0, p.connect());
        auto* sb = static_cast<quicly_streambuf_t*>(p.stream->data);
        std::string model;
        size_t maxQueued = 0;
        size_t maxWrite = 0;
        uint64_t written = 0;
        std::vector<uint8_t> chunk;
        for (size_t i = 0; written < c.total; ++i) {
            const Step& step = c.pattern[i % c.pattern.size()];
            chunk.resize(step.write);
            for (size_t k = 0; k < step.write; ++k) {
                chunk[k] = static_cast<uint8_t>((written + k) * 131 + ((written + k) >> 9));
            }
            ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, chunk.data(), chunk.size()));
            model.append(chunk.begin(), chunk.end());
            written += step.write;
            maxWrite = std::max(maxWrite, step.write);
            maxQueued = std::max(maxQueued, model.size());
            if (model.size() > c.keepQueued) {
                const size_t delta = std::min(step.shift, model.size());
                ASSERT_EQ(0, quicly_streambuf_egress_shift(p.stream, step.shift));
                model.erase(0, delta);
            }
            ASSERT_EQ(model.size(), sb->egress.off);
            ASSERT_LE(sb->egress_head + sb->egress.capacity, 4 * maxQueued + 2 * maxWrite + 1024);
            if (i % 97 == 0 || written >= c.total) {
                // The whole queue, and a piece from the middle as a packet would take it.
                std::string all(model.size() + 8, '\0');
                size_t len = all.size();
                int wroteAll = 0;
                ASSERT_EQ(0,
                          quicly_streambuf_egress_emit(p.stream, 0, all.data(), &len, &wroteAll));
                ASSERT_EQ(1, wroteAll);
                all.resize(len);
                ASSERT_TRUE(all == model);
                const size_t from = model.size() / 3;
                char piece[1200];
                len = sizeof(piece);
                ASSERT_EQ(0, quicly_streambuf_egress_emit(p.stream, from, piece, &len, &wroteAll));
                ASSERT_EQ(std::min(sizeof(piece), model.size() - from), len);
                ASSERT_EQ(0, std::memcmp(piece, model.data() + from, len));
            }
        }
    }
}

TEST(QuicStreamTest, PeerStreamIdsOpenInOrderUpToTheLimit) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    p.clientSide.streams.opened.clear();
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(9, 0, 1, false))));
    EXPECT_EQ(std::vector<int64_t>({1, 5, 9}), p.clientSide.streams.opened);
    // An own id never opened belongs to a closed stream.
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(streamFrame(8, 0, 1, false))));
    EXPECT_EQ(nullptr, quicly_get_stream(p.client, 8));
    EXPECT_EQ(3u, p.clientSide.streams.opened.size());
    // The limit advertised is 100 bidirectional streams: id 4 * 100 + 1 is beyond it.
    EXPECT_EQ(-1, quictest::deliver(p.client, p.serverShort(streamFrame(401, 0, 1, false))));
    EXPECT_EQ(0x4, p.client->egress.close.error_code);
    EXPECT_EQ(3u, p.clientSide.streams.opened.size());
}

TEST(QuicStreamTest, SendWindowOf1000Sends1000AndWaits) {
    Pair p;
    p.serverSide.ctx.transport_params.max_stream_data.bidi_remote = 1000;
    ASSERT_TRUE(p.handshake());
    const std::string data(3000, 'w');
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, data.data(), data.size()));
    ASSERT_TRUE(p.pump());
    p.clock.t += 30;
    ASSERT_TRUE(p.pump());
    quicly_stream_t* s = quicly_get_stream(p.server, 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1000u, quicly_streambuf_ingress_get(s).len);
    EXPECT_EQ(1000u, p.stream->sendstate.size_inflight);
    EXPECT_TRUE(p.client->scheduler.new_data.empty());
    EXPECT_TRUE(p.client->scheduler.retransmit.empty());
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
}

TEST(QuicStreamTest, RangeAcknowledgedAfterLossIsNotSentAgain) {
    Pair p;
    ASSERT_TRUE(p.handshake());
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, std::string(100, 'l').data(), 100));
    std::vector<Bytes> out;
    ASSERT_EQ(0, drain(p.client, &out));
    ASSERT_EQ(1u, out.size());
    const uint64_t pn = p.client->egress.packet_number - 1;
    ASSERT_EQ(0, mark_packets_lost(p.client, SIZE_MAX));
    ASSERT_EQ(1u, p.stream->sendstate.pending.num_ranges);
    EXPECT_EQ(0, quictest::deliver(p.client, p.serverShort(ackFrame(pn))));
    EXPECT_EQ(0u, p.stream->sendstate.pending.num_ranges);
    out.clear();
    ASSERT_EQ(0, drain(p.client, &out));
    EXPECT_TRUE(out.empty());
}

}  // namespace

// ---- Resumption and 0-RTT ----

namespace {

// What a first connection leaves for the next one: the session ticket the client saved, the key
// the server knows that ticket by, and the server's transport parameters.
struct Session {
    std::string ticket;
    std::string key;
    quicly_transport_parameters_t params{};
};

std::string& savedTicket() {
    static std::string ticket;
    return ticket;
}

// The client's save-ticket operation: the NewSessionTicket becomes a session ticket.
int saveTicket(tls_connection* tls, tls_iovec newSessionTicket) {
    tls_buffer buf;
    tls_buffer_init(&buf, nullptr, 0);
    const int ret = tls_encode_resumption_ticket(tls, newSessionTicket, &buf);
    if (ret == 0) {
        savedTicket().assign(reinterpret_cast<const char*>(buf.base), buf.off);
    }
    tls_buffer_dispose(&buf);
    return ret;
}

// A full handshake, then the server's NewSessionTicket (early data allowed) in a 1-RTT CRYPTO
// frame.
void firstSession(Session* out) {
    Pair p;
    p.clientSide.tls.save_ticket = saveTicket;
    savedTicket().clear();
    ASSERT_TRUE(p.handshake());
    const std::string nst =
        tlstest::ScriptedServer::newSessionTicket(3600, 0x01020304, "n1", "ticket-1", 0xFFFFFFFF);
    Bytes payload(16 + nst.size());
    uint8_t* q = quicly_encode_crypto_frame_header(payload.data(), 0, nst.size());
    std::memcpy(q, nst.data(), nst.size());
    payload.resize(static_cast<size_t>(q - payload.data()) + nst.size());
    ASSERT_EQ(0, quictest::deliver(p.client, p.serverShort(payload)));
    ASSERT_FALSE(savedTicket().empty());
    out->ticket = savedTicket();
    out->key = p.serverTls.tls.ticketKey("n1");
    out->params = p.client->peer_params;
}

// The long-header types of the packets of a datagram, in order (0 for a short header).
std::vector<uint8_t> packetTypes(Bytes datagram) {
    std::vector<uint8_t> types;
    for (size_t off = 0; off < datagram.size();) {
        quicly_decoded_packet_t packet{};
        const size_t n =
            quicly_decode_packet(nullptr, &packet, datagram.data() + off, datagram.size() - off);
        if (n == SIZE_MAX || n == 0) {
            break;
        }
        const uint8_t first = datagram[off];
        types.push_back(quicly_is_long_header(first) ? first & QUICLY_PACKET_TYPE_BITMASK : 0);
        off += n;
    }
    return types;
}

std::string serverReceived(Pair& p) {
    quicly_stream_t* s = p.server == nullptr ? nullptr : quicly_get_stream(p.server, 0);
    if (s == nullptr || s->data == nullptr) {
        return {};
    }
    const tls_iovec in = quicly_streambuf_ingress_get(s);
    return std::string(reinterpret_cast<const char*>(in.base), in.len);
}

}  // namespace

// With a ticket and the parameters remembered from a first connection, the client offers 0-RTT
// and sends its stream data at once in 0-RTT packets, the first coalesced with the Initial. A
// server that takes it has every byte before the handshake ends; one that does not (it refuses
// early data, or does not know the ticket) gets the same bytes again under the 1-RTT key as
// soon as the client has it, without waiting for a loss timer. Either way byte-exact.
TEST(QuicEarlyDataTest, OfferedWithRememberedParametersAcceptedOrResentAsOneRtt) {
    struct Row {
        const char* name;
        bool serverKnowsTicket;
        bool serverTakesEarlyData;
        tls_early_data_acceptance acceptance;
    };
    const Row rows[] = {
        {"accepted", true, true, TLS_EARLY_DATA_ACCEPTED},
        {"early data refused, session resumed", true, false, TLS_EARLY_DATA_REJECTED},
        {"ticket unknown, full handshake", false, true, TLS_EARLY_DATA_REJECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session;
        ASSERT_NO_FATAL_FAILURE(firstSession(&session));

        Pair p;
        p.serverTls.tls.psk = row.serverKnowsTicket ? session.key : "";
        p.serverTls.tls.acceptEarlyData = row.serverTakesEarlyData;
        tls_handshake_properties props{};
        props.client.session_ticket =
            tls_iovec{reinterpret_cast<uint8_t*>(&session.ticket[0]), session.ticket.size()};
        ASSERT_EQ(0, p.connect(&props, &session.params));
        std::string data(6000, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>(i * 7 + i / 251);
        }
        ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, data.data(), data.size()));

        std::vector<Bytes> first;
        ASSERT_EQ(0, drain(p.client, &first));
        ASSERT_GE(first.size(), 2u);
        EXPECT_EQ((std::vector<uint8_t>{QUICLY_PACKET_TYPE_INITIAL, QUICLY_PACKET_TYPE_0RTT}),
                  packetTypes(first[0]));
        for (size_t i = 1; i < first.size(); ++i) {
            EXPECT_EQ(std::vector<uint8_t>{QUICLY_PACKET_TYPE_0RTT}, packetTypes(first[i]));
        }
        for (const Bytes& d : first) {
            p.toServer(d);
        }
        EXPECT_FALSE(p.serverTls.complete);
        EXPECT_EQ(row.serverKnowsTicket, p.serverTls.tls.resumed);
        if (row.acceptance == TLS_EARLY_DATA_ACCEPTED) {
            EXPECT_TRUE(serverReceived(p) == data) << "the first flight carried it all";
        } else {
            EXPECT_TRUE(serverReceived(p).empty());
        }

        // The clock stands still: nothing may wait for a loss timer.
        ASSERT_TRUE(p.pump());
        EXPECT_TRUE(quicly_is_connected(p.client));
        EXPECT_TRUE(p.serverTls.complete);
        EXPECT_EQ(row.acceptance, p.client->handshake_properties.client.early_data_acceptance);
        EXPECT_EQ(data.size(), serverReceived(p).size());
        EXPECT_TRUE(serverReceived(p) == data);
        // Everything sent early was acknowledged or declared lost: nothing stays in flight.
        p.clock.t += 30;
        ASSERT_TRUE(p.pump());
        EXPECT_EQ(0u, p.client->egress.sentmap.bytes_in_flight);
        EXPECT_TRUE(serverReceived(p) == data);
    }
}

// Without the parameters remembered with the ticket the client offers the ticket only: no 0-RTT
// packet leaves, and the data waits for the 1-RTT key.
TEST(QuicEarlyDataTest, NotOfferedWithoutRememberedParameters) {
    Session session;
    ASSERT_NO_FATAL_FAILURE(firstSession(&session));
    Pair p;
    p.serverTls.tls.psk = session.key;
    p.serverTls.tls.acceptEarlyData = true;
    tls_handshake_properties props{};
    props.client.session_ticket =
        tls_iovec{reinterpret_cast<uint8_t*>(&session.ticket[0]), session.ticket.size()};
    ASSERT_EQ(0, p.connect(&props, nullptr));
    ASSERT_EQ(0, quicly_streambuf_egress_write(p.stream, "early?", 6));
    std::vector<Bytes> first;
    ASSERT_EQ(0, drain(p.client, &first));
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(std::vector<uint8_t>{QUICLY_PACKET_TYPE_INITIAL}, packetTypes(first[0]));
    p.toServer(first[0]);
    EXPECT_TRUE(p.serverTls.tls.resumed);
    EXPECT_FALSE(p.serverTls.tls.earlyDataAccepted);
    ASSERT_TRUE(p.pump());
    EXPECT_EQ(TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN,
              p.client->handshake_properties.client.early_data_acceptance);
    EXPECT_EQ("early?", serverReceived(p));
}

// The same over loopback UDP: the client's datagrams go through a socket to the test server,
// which accepts the Initial and reads the 0-RTT packets coalesced after it; the early data is
// taken, or refused and then carried under the 1-RTT key, byte-exact either way.
TEST(QuicEarlyDataTest, OverLoopbackUdpAcceptedOrResent) {
    struct Row {
        const char* name;
        bool serverKnowsTicket;
        bool serverTakesEarlyData;
        tls_early_data_acceptance acceptance;
    };
    const Row rows[] = {
        {"accepted", true, true, TLS_EARLY_DATA_ACCEPTED},
        {"early data refused", true, false, TLS_EARLY_DATA_REJECTED},
        {"ticket unknown", false, true, TLS_EARLY_DATA_REJECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session;
        ASSERT_NO_FATAL_FAILURE(firstSession(&session));

        quictest::FakeClock clock;
        quictest::UdpServer server(&clock);
        server.tls.tls.psk = row.serverKnowsTicket ? session.key : "";
        server.tls.tls.acceptEarlyData = row.serverTakesEarlyData;
        quictest::Side side(&clock);
        const int fd = quictest::udpSocket(nullptr);
        ASSERT_GE(fd, 0);
        tls_handshake_properties props{};
        props.client.session_ticket =
            tls_iovec{reinterpret_cast<uint8_t*>(&session.ticket[0]), session.ticket.size()};
        quicly_conn_t* client = nullptr;
        quicly_cid_plaintext_t cid{};
        ASSERT_EQ(0, quicly_connect(&client, &side.ctx, "quicly_host", &server.addr,
                                    sizeof(server.addr), &cid, &props, &session.params));
        quicly_stream_t* stream = nullptr;
        ASSERT_EQ(0, quicly_open_stream(client, &stream, 0));
        std::string data(9000, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>(i * 13 + i / 509);
        }
        ASSERT_EQ(0, quicly_streambuf_egress_write(stream, data.data(), data.size()));

        auto flush = [&] {
            std::vector<Bytes> out;
            EXPECT_EQ(0, drain(client, &out));
            for (const Bytes& d : out) {
                sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&server.addr),
                       sizeof(server.addr));
            }
            return out;
        };
        auto receive = [&] {
            uint8_t buf[2048];
            ssize_t n = 0;
            while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
                quictest::deliver(client, Bytes(buf, buf + n));
            }
        };
        const std::vector<Bytes> first = flush();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(QUICLY_PACKET_TYPE_0RTT, packetTypes(first[0]).back());
        ASSERT_EQ(0, server.step());
        EXPECT_FALSE(server.tls.complete);
        if (row.acceptance == TLS_EARLY_DATA_ACCEPTED) {
            EXPECT_TRUE(server.received == data) << "the first flight carried it all";
        } else {
            EXPECT_TRUE(server.received.empty());
        }
        // The clock stands still: nothing may wait for a loss timer.
        for (int i = 0; i < 200 && (server.received.size() < data.size() || !server.tls.complete);
             ++i) {
            receive();
            flush();
            ASSERT_EQ(0, server.step());
        }
        EXPECT_TRUE(server.tls.complete);
        EXPECT_TRUE(quicly_is_connected(client));
        EXPECT_EQ(row.acceptance, client->handshake_properties.client.early_data_acceptance);
        EXPECT_EQ(data.size(), server.received.size());
        EXPECT_TRUE(server.received == data);
        quicly_free(client);
        ::close(fd);
    }
}
