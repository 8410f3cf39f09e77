// Packets of the QUIC transport: varints, header decoding of single and coalesced datagrams,
// packet and header protection with the backend's Initial keys, packet-number recovery.

#include "net/quic/quic_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/quic/quic_result.h"
#include "net/quic/quic_varint.h"
#include "support/crypto_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& h) {
    const std::string s = testenv::fromHex(h);
    return Bytes(s.begin(), s.end());
}

const Bytes kDcid = hex("8394c8f03e515708");

tls_iovec cidIov() {
    return tls_iovec{const_cast<uint8_t*>(kDcid.data()), kDcid.size()};
}

// A long header up to and including a 2-byte Length placeholder; returns the packet-number
// offset.
size_t longHeader(Bytes& out, uint8_t first, uint32_t version, const Bytes& dcid,
                  const Bytes* token) {
    out.push_back(first);
    uint8_t v[4];
    quicly_encode32(v, version);
    out.insert(out.end(), v, v + 4);
    out.push_back(static_cast<uint8_t>((dcid.empty() ? 0 : (dcid.size() - 3)) << 4));
    out.insert(out.end(), dcid.begin(), dcid.end());
    if (token != nullptr) {
        out.push_back(static_cast<uint8_t>(token->size()));
        out.insert(out.end(), token->begin(), token->end());
    }
    out.push_back(0x40);
    out.push_back(0x00);
    return out.size();
}

// Both sides' Initial keys for kDcid.
struct InitialKeys {
    quicly_cipher_pair_t clientIn{}, clientOut{}, serverIn{}, serverOut{};
    InitialKeys() {
        EXPECT_EQ(0, setup_initial_encryption(&clientIn, &clientOut, tls_backend_cipher_suites,
                                              cidIov(), 1));
        EXPECT_EQ(0, setup_initial_encryption(&serverIn, &serverOut, tls_backend_cipher_suites,
                                              cidIov(), 0));
    }
    ~InitialKeys() {
        for (auto* p : {&clientIn, &clientOut, &serverIn, &serverOut}) {
            quicly_dispose_cipher(p);
        }
    }
};

// Seals a packet built in `packet` whose payload follows pn_off + 2 and returns its bytes.
Bytes seal(quicly_cipher_pair_t* egress, Bytes packet, size_t pn_off, uint64_t pn) {
    const size_t payload_len = packet.size() - pn_off - QUICLY_SEND_PN_SIZE;
    packet.resize(packet.size() + 16);
    uint8_t* end = quicly_finalize_packet(egress, packet.data(), pn_off,
                                          packet.data() + pn_off + 2 + payload_len, pn);
    packet.resize(end - packet.data());
    return packet;
}

// Decodes and opens a packet held in an exact-size heap block; the payload, or "<dropped>".
std::string open(quicly_cipher_pair_t* ingress, const Bytes& wire, uint64_t* next_pn,
                 uint64_t* pn) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[wire.size()]);
    std::memcpy(block.get(), wire.data(), wire.size());
    quicly_decoded_packet_t packet{};
    if (quicly_decode_packet(nullptr, &packet, block.get(), wire.size()) == SIZE_MAX) {
        return "<undecodable>";
    }
    tls_aead_context* slots[2] = {ingress->aead, ingress->aead};
    const tls_iovec payload =
        decrypt_packet(ingress->header_protection, slots, next_pn, &packet, pn);
    if (payload.base == nullptr) {
        return "<dropped>";
    }
    return std::string(reinterpret_cast<char*>(payload.base), payload.len);
}

}  // namespace

// The encoder picks the shortest form; the decoder reads back each value.
TEST(QuicPacketTest, VarintsTakeTheShortestForm) {
    struct Row {
        uint64_t value;
        const char* wire;
    };
    const Row rows[] = {
        {0, "00"},
        {63, "3f"},
        {64, "4040"},
        {16383, "7fff"},
        {16384, "80004000"},
        {(uint64_t{1} << 30) - 1, "bfffffff"},
        {uint64_t{1} << 30, "c000000040000000"},
        {(uint64_t{1} << 62) - 1, "ffffffffffffffff"},
    };
    for (const Row& row : rows) {
        uint8_t buf[8];
        const size_t n = quicly_encodev(buf, row.value) - buf;
        EXPECT_EQ(row.wire, testenv::toHex(std::string(reinterpret_cast<char*>(buf), n)))
            << row.value;
        EXPECT_EQ(n, quicly_encodev_capacity(row.value));
        const uint8_t* p = buf;
        EXPECT_EQ(row.value, quicly_decodev(&p, buf + n));
        EXPECT_EQ(buf + n, p);
        // One byte short does not decode and leaves the cursor.
        p = buf;
        EXPECT_EQ(QUICLY_VARINT_INVALID, quicly_decodev(&p, buf + n - 1));
        EXPECT_EQ(buf, p);
    }
}

// An Initial then a Handshake in one datagram are two packets; the first ends at its Length.
TEST(QuicPacketTest, CoalescedInitialAndHandshakeDecodeAsTwoPackets) {
    Bytes dgram;
    const Bytes token = hex("aabb");
    size_t pn_off = longHeader(dgram, 0xC1, QUICLY_PROTOCOL_VERSION, kDcid, &token);
    dgram[pn_off - 1] = 5;
    dgram.insert(dgram.end(), {0, 1, 6, 7, 8});
    const size_t first_size = dgram.size();
    pn_off = longHeader(dgram, 0xE1, QUICLY_PROTOCOL_VERSION, kDcid, nullptr);
    dgram[pn_off - 1] = 4;
    dgram.insert(dgram.end(), {0, 2, 9, 9});

    quicly_decoded_packet_t p{};
    ASSERT_EQ(first_size, quicly_decode_packet(nullptr, &p, dgram.data(), dgram.size()));
    EXPECT_EQ(QUICLY_PROTOCOL_VERSION, p.version);
    EXPECT_EQ(8u, p.cid_dest.encrypted.len);
    EXPECT_EQ(0u, p.cid_src.len);
    EXPECT_EQ(2u, p.token.len);
    EXPECT_EQ(0xaa, p.token.base[0]);
    EXPECT_EQ(first_size - 5, p.encrypted_off);
    EXPECT_TRUE(p.cid_dest.might_be_client_generated);
    EXPECT_EQ(quicly_decoded_packet_t::QUICLY_RESET_NO, p.is_stateless_reset);

    quicly_decoded_packet_t q{};
    const size_t rest = dgram.size() - first_size;
    ASSERT_EQ(rest, quicly_decode_packet(nullptr, &q, dgram.data() + first_size, rest));
    EXPECT_EQ(QUICLY_PACKET_TYPE_HANDSHAKE, q.octets.base[0] & QUICLY_PACKET_TYPE_BITMASK);
    EXPECT_FALSE(q.cid_dest.might_be_client_generated);
    EXPECT_EQ(rest - 4, q.encrypted_off);
}

// Version Negotiation fills the datagram, an older draft decodes like 18, a Retry's token runs
// to the end, a short header runs to the end, and truncations fail.
TEST(QuicPacketTest, DecodingTable) {
    struct Row {
        const char* name;
        std::string wire;
        size_t size;  // SIZE_MAX: fails
        size_t encrypted_off;
        size_t token_len;
    };
    const std::string dcid = "8394c8f03e515708";
    const Row rows[] = {
        {"version negotiation",
         "80"
         "00000000"
         "50" +
             dcid + "ff000012ff000011",
         22, 14, 0},
        {"draft 17 initial",
         "c1"
         "ff000011"
         "50" +
             dcid +
             "00"
             "4003"
             "000102"
             "ff",
         20, 17, 0},
        {"retry",
         "f5"
         "ff000012"
         "50" +
             dcid +
             "0102030405060708"
             "aabbcc",
         25, 22, 3},
        {"short header",
         "41"
         "0001020304",
         6, 1, 0},
        {"too short", "c1", SIZE_MAX, 0, 0},
        {"truncated version", "c1ff0000", SIZE_MAX, 0, 0},
        {"truncated dcid",
         "c1"
         "ff000012"
         "50"
         "8394c8",
         SIZE_MAX, 0, 0},
        {"truncated scid",
         "c1"
         "ff000012"
         "55" +
             dcid + "0102",
         SIZE_MAX, 0, 0},
        {"truncated token",
         "c1"
         "ff000012"
         "50" +
             dcid +
             "05"
             "aabb",
         SIZE_MAX, 0, 0},
        {"missing token length",
         "c1"
         "ff000012"
         "50" +
             dcid,
         SIZE_MAX, 0, 0},
        {"truncated length",
         "c1"
         "ff000012"
         "50" +
             dcid +
             "00"
             "40",
         SIZE_MAX, 0, 0},
        {"zero length",
         "c1"
         "ff000012"
         "50" +
             dcid +
             "00"
             "4000"
             "00",
         SIZE_MAX, 0, 0},
        {"length past the end",
         "c1"
         "ff000012"
         "50" +
             dcid +
             "00"
             "4005"
             "0001",
         SIZE_MAX, 0, 0},
        {"truncated odcid",
         "f5"
         "ff000012"
         "50" +
             dcid + "010203",
         SIZE_MAX, 0, 0},
        {"handshake without length",
         "e1"
         "ff000012"
         "00",
         SIZE_MAX, 0, 0},
    };
    for (const Row& row : rows) {
        Bytes wire = hex(row.wire);
        std::unique_ptr<uint8_t[]> block(new uint8_t[wire.size()]);
        std::memcpy(block.get(), wire.data(), wire.size());
        quicly_decoded_packet_t p{};
        const size_t size = quicly_decode_packet(nullptr, &p, block.get(), wire.size());
        EXPECT_EQ(row.size, size) << row.name;
        if (row.size != SIZE_MAX && size == row.size) {
            EXPECT_EQ(row.encrypted_off, p.encrypted_off) << row.name;
            EXPECT_EQ(row.token_len, p.token.len) << row.name;
        }
    }
}

// Sealing a long-header Initial turns 0xC1 into 0xCE and packet number 5 into FF FA, and the
// server opens it back to the same payload and number.
TEST(QuicPacketTest, LongHeaderProtectionRoundTrip) {
    InitialKeys keys;
    Bytes packet;
    const Bytes token;
    const size_t pn_off = longHeader(packet, 0xC1, QUICLY_PROTOCOL_VERSION, kDcid, &token);
    packet.insert(packet.end(), {0, 0});
    const std::string payload =
        "\x06\x01\x05"
        "hello, ACK and CRYPTO frames of a flight";
    packet.insert(packet.end(), payload.begin(), payload.end());
    const Bytes wire = seal(&keys.clientOut, packet, pn_off, 5);

    EXPECT_EQ(0xCE, wire[0]);
    EXPECT_EQ(0xFF, wire[pn_off]);
    EXPECT_EQ(0xFA, wire[pn_off + 1]);
    // The Length covers packet number and payload (the suite has no tag), in the 2-byte form.
    EXPECT_EQ(0x40, wire[pn_off - 2]);
    EXPECT_EQ(2 + payload.size(), wire[pn_off - 1]);
    EXPECT_NE(payload, std::string(wire.begin() + pn_off + 2, wire.end()));

    uint64_t next = 0;
    uint64_t pn = 0;
    EXPECT_EQ(payload, open(&keys.serverIn, wire, &next, &pn));
    EXPECT_EQ(5u, pn);
    EXPECT_EQ(6u, next);
    // The client's own ingress keys are the other direction's: the payload does not come back.
    next = 0;
    EXPECT_NE(payload, open(&keys.clientIn, wire, &next, &pn));
}

// The client's first Initial datagram is padded to exactly 1264 bytes (the suite adds no tag),
// and the padding comes back as PADDING frames.
TEST(QuicPacketTest, FirstInitialIsPaddedTo1264) {
    InitialKeys keys;
    Bytes packet;
    const Bytes token;
    const size_t pn_off = longHeader(packet, 0xC1, QUICLY_PROTOCOL_VERSION, kDcid, &token);
    packet.insert(packet.end(), {0, 0, 0x06, 0x00, 0x01, 0x16});
    const size_t used = packet.size();
    packet.resize(QUICLY_MAX_PACKET_SIZE);
    uint8_t* end =
        quicly_finalize_packet(&keys.clientOut, packet.data(), pn_off, packet.data() + used, 0,
                               packet.data() + QUICLY_MIN_INITIAL_DATAGRAM);
    ASSERT_EQ(QUICLY_MIN_INITIAL_DATAGRAM, static_cast<size_t>(end - packet.data()));
    packet.resize(QUICLY_MIN_INITIAL_DATAGRAM);
    // The Length covers everything after it: 1264 − the packet-number offset.
    EXPECT_EQ(QUICLY_MIN_INITIAL_DATAGRAM - pn_off,
              static_cast<size_t>(((packet[pn_off - 2] & 0x3F) << 8) | packet[pn_off - 1]));
    uint64_t next = 0;
    uint64_t pn = 9;
    const std::string payload = open(&keys.serverIn, packet, &next, &pn);
    ASSERT_EQ(QUICLY_MIN_INITIAL_DATAGRAM - pn_off - 2, payload.size());
    EXPECT_EQ(std::string("\x06\x00\x01\x16", 4), payload.substr(0, 4));
    EXPECT_EQ(std::string(payload.size() - 4, '\0'), payload.substr(4));
    EXPECT_EQ(0u, pn);
}

// A short header 0x41 goes out as 0x5E; an ACK-only packet with 7 bytes after its packet
// number, whose sample would reach past it, still opens from an exact-size block.
TEST(QuicPacketTest, ShortAndTinyPacketsRoundTrip) {
    InitialKeys keys;
    Bytes packet = {0x41, 0, 0};
    const std::string ack = std::string("\x02\x05\x00\x00\x00", 5);
    packet.insert(packet.end(), ack.begin(), ack.end());
    const Bytes wire = seal(&keys.clientOut, packet, 1, 0x1234);
    ASSERT_EQ(8u, wire.size());
    EXPECT_EQ(0x5E, wire[0]);
    uint64_t next = 0x1200;
    uint64_t pn = 0;
    EXPECT_EQ(ack, open(&keys.serverIn, wire, &next, &pn));
    EXPECT_EQ(0x1234u, pn);

    // An empty payload is padded so that 2 bytes follow the packet number.
    const Bytes padded = seal(&keys.clientOut, Bytes{0x41, 0, 0}, 1, 1);
    EXPECT_EQ(5u, padded.size());
    next = 0;
    EXPECT_EQ(std::string(2, '\0'), open(&keys.serverIn, padded, &next, &pn));

    // Three bytes after the packet-number offset are too few to remove protection.
    next = 0;
    EXPECT_EQ("<dropped>", open(&keys.serverIn, Bytes{0x5E, 1, 2, 3}, &next, &pn));
}

// Reserved bits that are set once the mask is removed drop the packet.
TEST(QuicPacketTest, ReservedBitsDropThePacket) {
    InitialKeys keys;
    Bytes longPacket;
    const Bytes token;
    const size_t pn_off = longHeader(longPacket, 0xC1, QUICLY_PROTOCOL_VERSION, kDcid, &token);
    longPacket.insert(longPacket.end(), {0, 0, 1, 1, 1, 1});
    Bytes wire = seal(&keys.clientOut, longPacket, pn_off, 3);
    for (uint8_t bit : {0x04, 0x08}) {
        Bytes bad = wire;
        bad[0] ^= bit;
        uint64_t next = 0;
        uint64_t pn = 0;
        EXPECT_EQ("<dropped>", open(&keys.serverIn, bad, &next, &pn)) << int(bit);
        EXPECT_EQ(0u, next);
    }
    Bytes shortWire = seal(&keys.clientOut, Bytes{0x41, 0, 0, 1, 1, 1}, 1, 3);
    for (uint8_t bit : {0x08, 0x10}) {
        Bytes bad = shortWire;
        bad[0] ^= bit;
        uint64_t next = 0;
        uint64_t pn = 0;
        EXPECT_EQ("<dropped>", open(&keys.serverIn, bad, &next, &pn)) << int(bit);
    }
    // A short header with key phase 1 needs a slot this side never fills.
    Bytes phase1 = shortWire;
    phase1[0] ^= QUICLY_KEY_PHASE_BIT;
    std::unique_ptr<uint8_t[]> block(new uint8_t[phase1.size()]);
    std::memcpy(block.get(), phase1.data(), phase1.size());
    quicly_decoded_packet_t p{};
    ASSERT_EQ(phase1.size(), quicly_decode_packet(nullptr, &p, block.get(), phase1.size()));
    tls_aead_context* slots[2] = {nullptr, keys.serverIn.aead};
    uint64_t next = 0;
    uint64_t pn = 0;
    EXPECT_EQ(nullptr, decrypt_packet(keys.serverIn.header_protection, slots, &next, &p, &pn).base);
}

// The full number is recovered from 16 bits around the next expected number, across a wrap.
TEST(QuicPacketTest, PacketNumberRecovery) {
    struct Row {
        uint32_t truncated;
        uint64_t expected;
        uint64_t full;
    };
    const Row rows[] = {
        {0x0001, 0x1FFFF, 0x20001},  // just after the wrap
        {0xFFFF, 0x20001, 0x1FFFF},  // a late packet from before it
        {0x0005, 0, 5},
        {0x8000, 0, 0x8000},  // not lowered below zero
        {0x9b32, 0xa82f30eb, 0xa82f9b32},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.full, quicly_decode_packet_number(row.truncated, 16, row.expected))
            << std::hex << row.truncated << " " << row.expected;
    }
    // Through the whole receive path: 0x10002 travels as 0x0002.
    InitialKeys keys;
    const Bytes wire = seal(&keys.clientOut, Bytes{0x41, 0, 0, 1, 1, 1}, 1, 0x10002);
    uint64_t next = 0xFFFF;
    uint64_t pn = 0;
    EXPECT_EQ(std::string("\x01\x01\x01"), open(&keys.serverIn, wire, &next, &pn));
    EXPECT_EQ(0x10002u, pn);
    EXPECT_EQ(0x10003u, next);
    // An older number does not move the next expected one back.
    const Bytes old = seal(&keys.clientOut, Bytes{0x41, 0, 0, 1, 1, 1}, 1, 0xFFF0);
    EXPECT_EQ(std::string("\x01\x01\x01"), open(&keys.serverIn, old, &next, &pn));
    EXPECT_EQ(0xFFF0u, pn);
    EXPECT_EQ(0x10003u, next);
}

// Without suite 0x003D in the list the Initial keys cannot be made: an internal error, and
// nothing is left allocated.
TEST(QuicPacketTest, InitialKeysNeedTheDevicesSuite) {
    const tls_cipher_suite other = {0x1301, tls_aes256cbc_sha256.aead, tls_aes256cbc_sha256.hash};
    const tls_cipher_suite* const suites[] = {&other, nullptr};
    quicly_cipher_pair_t in{}, out{};
    EXPECT_EQ(QUICLY_TRANSPORT_ERROR_INTERNAL,
              setup_initial_encryption(&in, &out, suites, cidIov(), 1));
    EXPECT_EQ(nullptr, in.aead);
    EXPECT_EQ(nullptr, out.header_protection);
}
