/*
 * Builds RTP and RTCP packets byte by byte and checks which ones the parser accepts, what it reads
 * from them and what the writers put on the wire. Parsing runs in a fixed order: Attach binds the
 * bytes and their length, ParseHeader locates the payload, and ParseExtension or
 * ParseFragmentHeader then works on what ParseHeader found. Writing runs the other way: Attach
 * with a null pointer and a size provides the buffer, setters fill the fields, and Write returns
 * the byte count, after which a second RTPPACKET reads the bytes back. The RTCP writers append at
 * the buffer's position, so their tests check both the bytes and how far pos moved. Parsers and
 * writers report a refusal with -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/rtp/kxrtcp.h"
#include "net/rtp/kxrtppacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out the 12 fixed RTP header bytes in network order. The first two bytes are passed raw so
// that a case can set invalid bits: b0 holds version, padding, extension and CSRC count (0x82 is
// version 2 with two CSRCs), b1 holds marker and payload type.
Bytes header(uint8_t b0, uint8_t b1, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    return {b0,
            b1,
            static_cast<uint8_t>(seq >> 8),
            static_cast<uint8_t>(seq),
            static_cast<uint8_t>(ts >> 24),
            static_cast<uint8_t>(ts >> 16),
            static_cast<uint8_t>(ts >> 8),
            static_cast<uint8_t>(ts),
            static_cast<uint8_t>(ssrc >> 24),
            static_cast<uint8_t>(ssrc >> 16),
            static_cast<uint8_t>(ssrc >> 8),
            static_cast<uint8_t>(ssrc)};
}

void append(Bytes* to, const Bytes& more) {
    to->insert(to->end(), more.begin(), more.end());
}

struct HeaderCase {
    const char* name;
    Bytes packet;
    int result;
};

// Fixed-header acceptance: no payload, wrong versions, CSRC lists longer than the packet.
TEST(RtpPacket, ParseHeaderTable) {
    // 0xE0 is the marker bit 0x80 plus payload type 96 (0x60), the two values expected from this
    // packet below.
    Bytes ok = header(0x80, 0xE0, 1000, 90000, 0x11223344);
    ok.push_back(0x65);
    Bytes padded = header(0xA0, 0x60, 7, 1, 2);
    append(&padded, {1, 2, 3});
    // Count 2 takes 8 CSRC bytes after the fixed 12, so the header length is 20 and the byte 9 is
    // the whole payload.
    Bytes csrcFits = header(0x82, 0x60, 7, 1, 2);
    append(&csrcFits, {0, 0, 0, 1, 0, 0, 0, 2, 9});
    // Count 15 would need 12 + 60 = 72 bytes, but only 16 are there.
    Bytes csrcTooLong = header(0x8F, 0x60, 7, 1, 2);
    append(&csrcTooLong, {1, 2, 3, 4});
    const HeaderCase cases[] = {
        {"one payload byte", ok, 0},
        {"12 header bytes and no payload", header(0x80, 0x60, 1, 1, 1), -1},
        {"version 1",
         [] {
             Bytes b = header(0x40, 0x60, 1, 1, 1);
             b.push_back(1);
             return b;
         }(),
         -1},
        {"version 3",
         [] {
             Bytes b = header(0xC0, 0x60, 1, 1, 1);
             b.push_back(1);
             return b;
         }(),
         -1},
        {"padding bit does not change the payload length", padded, 0},
        {"two CSRCs and a payload byte", csrcFits, 0},
        {"15 CSRCs in a 16-byte packet", csrcTooLong, -1},
        {"one byte", {0x80}, -1},
        {"empty", {}, -1},
    };
    for (const HeaderCase& c : cases) {
        Bytes bytes = c.packet;
        RTPPACKET packet;
        // data() of an empty vector may or may not be null, so the empty case passes nullptr
        // explicitly. Attach has to succeed for malformed input too, as the refusal is expected
        // from ParseHeader.
        ASSERT_EQ(packet.Attach(bytes.empty() ? nullptr : bytes.data(),
                                static_cast<int32_t>(bytes.size())),
                  0);
        EXPECT_EQ(packet.ParseHeader(), c.result) << c.name;
    }
    RTPPACKET packet;
    packet.Attach(ok.data(), static_cast<int32_t>(ok.size()));
    ASSERT_EQ(packet.ParseHeader(), 0);
    EXPECT_EQ(packet.version, 2);
    EXPECT_EQ(packet.marker, 1);
    EXPECT_EQ(packet.payloadType, 96);
    EXPECT_EQ(packet.sequence, 1000);
    EXPECT_EQ(packet.timestamp, 90000u);
    EXPECT_EQ(packet.ssrc, 0x11223344u);
    EXPECT_EQ(packet.GetPayloadLength(), 1);
    EXPECT_EQ(packet.GetPayload()[0], 0x65);

    // The same object is attached again without a reset, so ParseHeader has to replace the results
    // of the packet before. Padding is not stripped: the last byte, 3, is not taken as a pad count
    // and the length stays 3.
    packet.Attach(padded.data(), static_cast<int32_t>(padded.size()));
    ASSERT_EQ(packet.ParseHeader(), 0);
    EXPECT_EQ(packet.GetPayloadLength(), 3);

    packet.Attach(csrcFits.data(), static_cast<int32_t>(csrcFits.size()));
    ASSERT_EQ(packet.ParseHeader(), 0);
    EXPECT_EQ(packet.csrcCount, 2);
    EXPECT_EQ(packet.csrc[1], 2u);
    EXPECT_EQ(packet.GetHeaderLength(), 20);
    EXPECT_EQ(packet.GetPayload()[0], 9);
}

// Builds a version 2 packet with the extension bit set (0x90). The word count is separate from the
// data so that a case can claim a length the packet does not have; a truthful count is data.size()
// / 4.
Bytes withExtension(uint16_t profile, const Bytes& data, uint16_t words, const Bytes& payload) {
    Bytes p = header(0x90, 0x60, 1, 1, 1);
    append(&p, {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
    append(&p, data);
    append(&p, payload);
    return p;
}

// Expected outcome of one extension. A utc of -1 and flags of 0 are the values the test puts in
// before the call, so they mean that the parser left that output alone.
struct ExtensionCase {
    const char* name;
    Bytes packet;
    int result;
    int64_t utc;
    int32_t flagA;
    int32_t flagB;
    int32_t payloadLength;
};

// UTC second and marker flags from both extension profiles; lengths that cross the packet.
TEST(RtpPacket, ParseExtensionTable) {
    // One microsecond short of the next second: dividing by 1000000 must truncate to 1700000000,
    // not round up to 1700000001.
    const uint64_t micros = 1700000000999999ULL;
    Bytes micro;
    // Eight bytes, highest first, which make up the two words counted in the profile 0x0001 case.
    for (int i = 7; i >= 0; --i) {
        micro.push_back(static_cast<uint8_t>(micros >> (8 * i)));
    }
    // element 3 (flag 1) + element 4 (UTC 1700000123) = 3 words
    const Bytes flagAndUtc = {3, 0, 0, 1, 4, 0, 0, 0, 0x65, 0x53, 0xF1, 0x7B};
    // element 2 (7 bytes) + padding byte = 2 words, then element 3 (flag 2) = 1 word
    const Bytes audioThenFlagB = {2, 0, 0, 1, 8, 0, 0, 0, 3, 0, 0, 2};
    // element 4 cut by the end of the extension: the walk stops without reading it
    const Bytes cut = {0, 0, 0, 0, 4, 0, 0, 0};
    // In the last case 40 words claim 160 bytes where 5 remain. Its data holds a valid flag
    // element, yet flag A is expected to stay 0, so the length has to be checked before any
    // element is applied.
    const ExtensionCase cases[] = {
        {"profile 0x0001", withExtension(0x0001, micro, 2, {0x41}), 0, 1700000000, 0, 0, 1},
        {"flag A and UTC", withExtension(0x0100, flagAndUtc, 3, {0x41, 0x42}), 0, 1700000123, 1, 0,
         2},
        {"type 2 then flag B", withExtension(0x0100, audioThenFlagB, 3, {0x41}), 0, -1, 0, 1, 1},
        {"element crossing the end", withExtension(0x0100, cut, 2, {0x41}), 0, -1, 0, 0, 1},
        {"words counted beyond the elements", withExtension(0x0100, {3, 0, 0, 1}, 1, {}), 0, -1, 1,
         0, 0},
        {"unknown profile honours the length", withExtension(0x1234, {9, 9, 9, 9}, 1, {0x41}), 0,
         -1, 0, 0, 1},
        {"length crossing the packet", withExtension(0x0100, {3, 0, 0, 1}, 40, {0x41}), -1, -1, 0,
         0, 1},
    };
    for (const ExtensionCase& c : cases) {
        Bytes bytes = c.packet;
        RTPPACKET packet;
        packet.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(packet.ParseHeader(), 0) << c.name;
        int64_t utc = -1;
        int32_t flagA = 0;
        int32_t flagB = 0;
        // Flag B comes before flag A in the argument list, the reverse of the table's columns.
        // Element 3 with value 1 sets flag A, with value 2 flag B.
        EXPECT_EQ(packet.ParseExtension(&utc, &flagB, &flagA), c.result) << c.name;
        EXPECT_EQ(utc, c.utc) << c.name;
        EXPECT_EQ(flagA, c.flagA) << c.name;
        EXPECT_EQ(flagB, c.flagB) << c.name;
        // A refused extension leaves the payload position unspecified here, so the length in that
        // row is not compared.
        if (c.result == 0) {
            EXPECT_EQ(packet.GetPayloadLength(), c.payloadLength) << c.name;
        }
    }
}

// An extension header cut by the end of the packet is malformed.
TEST(RtpPacket, ExtensionHeaderPastPacketEnd) {
    // Two bytes follow the fixed header where an extension header needs four. ParseHeader still
    // succeeds because it does not look into the extension; the refusal comes one call later, here
    // with null outputs.
    Bytes bytes = header(0x90, 0x60, 1, 1, 1);
    append(&bytes, {0x01, 0x00});
    RTPPACKET packet;
    packet.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(packet.ParseHeader(), 0);
    EXPECT_EQ(packet.ParseExtension(nullptr, nullptr, nullptr), -1);
}

struct FragmentCase {
    const char* name;
    int32_t codec;
    Bytes payload;
    int result;
    int32_t start;
    int32_t end;
};

// Fragmentation headers of H.264 and H.265 and the other codecs.
TEST(RtpPacket, ParseFragmentHeaderTable) {
    // H.264 keeps the NAL type in the low 5 bits: 0x7C gives 28 (FU-A), and the next byte carries
    // start (0x80) and end (0x40), so 0x85 is a start and 0x45 an end. H.265 keeps it in bits 1 to
    // 6 of the first byte: 0x62 gives 49 (FU), and the same two bits sit in the third byte, which
    // is why two bytes are too few. Whole units report both start and end.
    const FragmentCase cases[] = {
        {"h264 IDR single NAL", 100, {0x65, 0x88}, 0, 1, 1},
        {"h264 FU-A start", 100, {0x7C, 0x85, 0x00}, 0, 1, 0},
        {"h264 FU-A middle", 100, {0x7C, 0x05, 0x00}, 0, 0, 0},
        {"h264 FU-A end", 100, {0x7C, 0x45, 0x00}, 0, 0, 1},
        {"h264 STAP-A", 100, {0x78, 0x00, 0x05}, -1, 0, 0},
        {"h264 FU-B", 100, {0x7D, 0x85}, -1, 0, 0},
        {"h264 one byte", 100, {0x65}, -1, 0, 0},
        {"h265 IDR single NAL", 101, {0x26, 0x01, 0xAF}, 0, 1, 1},
        {"h265 aggregation packet 48", 101, {0x60, 0x01, 0x00}, 0, 1, 1},
        {"h265 FU start", 101, {0x62, 0x01, 0x93}, 0, 1, 0},
        {"h265 FU end", 101, {0x62, 0x01, 0x53}, 0, 0, 1},
        {"h265 type 50", 101, {0x64, 0x01, 0x00}, -1, 0, 0},
        {"h265 two bytes", 101, {0x26, 0x01}, -1, 0, 0},
        {"aac", 200, {0x00}, 0, 1, 1},
        {"no codec", -1, {0x00, 0x00, 0x00}, -1, 0, 0},
    };
    for (const FragmentCase& c : cases) {
        Bytes bytes = header(0x80, 0x60, 1, 1, 1);
        append(&bytes, c.payload);
        RTPPACKET packet;
        packet.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(packet.ParseHeader(), 0) << c.name;
        // Both flags begin at 0, so an expected 1 can only have been set by ParseFragmentHeader.
        packet.startFlag = packet.endFlag = 0;
        EXPECT_EQ(packet.ParseFragmentHeader(c.codec), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(packet.startFlag, c.start) << c.name;
            EXPECT_EQ(packet.endFlag, c.end) << c.name;
        }
    }
}

// Input for one written packet. A non-zero h265Header selects the three-byte H.265 form even if
// fuIndicator is set too, and with fragmented at 0 neither of them reaches the wire.
struct WriteCase {
    const char* name;
    int32_t fragmented;
    uint8_t fuIndicator;
    uint16_t h265Header;
    Bytes expectedFragmentBytes;
};

// Written packets read back with the same fields; the fragmentation header rules.
TEST(RtpPacket, WriteReadsBack) {
    const WriteCase cases[] = {
        {"unfragmented", 0, 0x7C, 0, {}},
        {"h264 FU-A", 1, 0x7C, 0, {0x7C, 0x85}},
        {"h265 FU", 1, 0, 0x6201, {0x62, 0x01, 0x85}},
        {"h265 header wins over the indicator", 1, 0x7C, 0x6201, {0x62, 0x01, 0x85}},
    };
    const Bytes payload = {0xDE, 0xAD, 0xBE, 0xEF};
    const uint8_t prefix[4] = {0x24, 0x02, 0x00, 0x00};
    for (const WriteCase& c : cases) {
        RTPPACKET writer;
        ASSERT_EQ(writer.Attach(nullptr, 1500), 0);
        writer.SetMarker(1);
        writer.SetPayloadType(96);
        // The sequence and timestamp have their top bits set, so a sign extension or a narrowed
        // type would show when they are read back.
        writer.SetSequence(65535);
        writer.SetTimestamp(0xFEDCBA98);
        writer.SetSsrc(0x01020304);
        writer.SetCsrcCount(1);
        writer.SetCsrc(0, 0xAABBCCDD);
        writer.SetFragmented(c.fragmented);
        writer.SetFuIndicator(c.fuIndicator);
        writer.SetH265PayloadHeader(c.h265Header);
        writer.SetFuHeader(0x05);
        // Start without end adds 0x80 to the FU header: 0x05 goes out as the 0x85 in the expected
        // bytes.
        writer.SetFragmentBits(1, 0);
        const int n = writer.Write(prefix, 4, payload.data(), 4);
        // Prefix, fixed header, one CSRC, fragmentation bytes and payload: 24 bytes unfragmented,
        // 26 for FU-A and 27 for H.265.
        const int expectedLength =
            4 + 12 + 4 + static_cast<int>(c.expectedFragmentBytes.size()) + 4;
        ASSERT_EQ(n, expectedLength) << c.name;

        // The prefix is included in the count returned by Write but is not part of the RTP packet,
        // so reading back starts after it.
        Bytes wire(writer.GetData() + 4, writer.GetData() + n);
        RTPPACKET reader;
        reader.Attach(wire.data(), static_cast<int32_t>(wire.size()));
        ASSERT_EQ(reader.ParseHeader(), 0) << c.name;
        EXPECT_EQ(reader.marker, 1);
        EXPECT_EQ(reader.payloadType, 96);
        EXPECT_EQ(reader.sequence, 65535);
        EXPECT_EQ(reader.timestamp, 0xFEDCBA98u);
        EXPECT_EQ(reader.ssrc, 0x01020304u);
        EXPECT_EQ(reader.csrcCount, 1);
        EXPECT_EQ(reader.csrc[0], 0xAABBCCDDu);
        EXPECT_EQ(reader.extension, 0);
        // ParseHeader does not interpret fragmentation, so the payload seen here still begins with
        // the fragmentation bytes.
        Bytes body(reader.GetPayload(), reader.GetPayload() + reader.GetPayloadLength());
        Bytes expected = c.expectedFragmentBytes;
        append(&expected, payload);
        EXPECT_EQ(body, expected) << c.name;
    }
}

// The extension flag sets the X bit; a packet larger than its buffer is refused.
TEST(RtpPacket, WriteExtensionFlagAndOverflow) {
    RTPPACKET writer;
    ASSERT_EQ(writer.Attach(nullptr, 16), 0);
    writer.SetExtensionFlag(1);
    const uint8_t payload[8] = {};
    // 12 + 4 bytes fill the 16 exactly, and one more payload byte is refused. The flag only sets
    // the bit: the count leaves no space for an extension header of Write's own.
    EXPECT_EQ(writer.Write(nullptr, 0, payload, 4), 16);
    EXPECT_EQ(writer.GetData()[0], 0x90);
    EXPECT_EQ(writer.Write(nullptr, 0, payload, 5), -1);
}

// The FEC marker byte.
TEST(RtpPacket, IsFecPacket) {
    Bytes fec = {0xFE, 0, 0};
    Bytes rtp = {0x80, 0, 0};
    RTPPACKET packet;
    packet.Attach(fec.data(), 3);
    // The result is a status, not a truth value: 0 means FEC and -1 means not FEC.
    EXPECT_EQ(packet.IsFecPacket(), 0);
    packet.Attach(rtp.data(), 3);
    EXPECT_EQ(packet.IsFecPacket(), -1);
}

// Sequence distance and ordering across the wrap and with the missing value -1.
TEST(RtpSequence, DistanceAndOrderTable) {
    struct Case {
        int32_t a, b, distance, before;
    };
    // The distance is a - b folded into a signed 16-bit range: 0 - 65535 = -65535 becomes 1. With
    // -1 as the missing value, 5 lies 6 ahead.
    const Case cases[] = {
        {0, 65535, 1, 0}, {65535, 0, -1, 1}, {5, -1, 6, 0},        {10, 10, 0, 0},
        {100, 90, 10, 0}, {90, 100, -10, 1}, {32767, 0, 32767, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtpSequenceDistance(c.a, c.b), c.distance) << c.a << "," << c.b;
        EXPECT_EQ(RtpSequenceBefore(c.a, c.b), c.before) << c.a << "," << c.b;
    }
    // 40000 - (-1) = 40001 is more than half of the 65536 range and folds to a negative value, so
    // a missing value does not precede every sequence number.
    EXPECT_LT(RtpSequenceDistance(40000, -1), 0);
    EXPECT_EQ(RtpTimestampBefore(1, 2), 1);
    // 5 is 21 ticks after 0xFFFFFFF0 once the 32-bit counter wraps.
    EXPECT_EQ(RtpTimestampBefore(0xFFFFFFF0u, 5), 1);
    EXPECT_EQ(RtpTimestampBefore(5, 0xFFFFFFF0u), 0);
    EXPECT_EQ(RtpTimestampBefore(7, 7), 0);
}

// Reads four bytes, highest first; all four must be readable. They are widened before the shift
// because a uint8_t promotes to int, where a top byte of 0x80 or more would reach the sign bit.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Receiver and sender reports: header, length, and every block field read back.
TEST(Rtcp, ReportsReadBack) {
    RTCPBUFFER rtcp;
    ASSERT_EQ(rtcp.Init(nullptr, 256), 0);
    RTCPREPORTBLOCK blocks[2];
    blocks[0] = {0x11111111, 0x40, 0x123456, 70000, 33, 0xABCD0000, 655};
    // The loss count has 24 bits on the wire, so only the low 24 bits of 0xFFFFFFFF can be read
    // back.
    blocks[1] = {0x22222222, 0, 0xFFFFFFFF, 1, 2, 3, 4};
    ASSERT_EQ(RtcpWriteReceiverReport(0xCAFEBABE, 2, blocks, &rtcp), 0);
    // For a report, size counts 32-bit words: (8 + 2 * 24) / 4 = 14. The SDES test expects bytes
    // in the same field. The length field on the wire is one less than the word count, 13.
    EXPECT_EQ(rtcp.size, 14);
    const uint8_t* p = rtcp.buffer.data;
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(p[1], 201);
    EXPECT_EQ((p[2] << 8) | p[3], 13);
    EXPECT_EQ(be32(p + 4), 0xCAFEBABEu);
    EXPECT_EQ(be32(p + 8), 0x11111111u);
    EXPECT_EQ(p[12], 0x40);
    EXPECT_EQ(be32(p + 12) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(be32(p + 16), 70000u);
    EXPECT_EQ(be32(p + 20), 33u);
    EXPECT_EQ(be32(p + 24), 0xABCD0000u);
    EXPECT_EQ(be32(p + 28), 655u);
    // The second block starts at 8 + 24 = 32, and its loss word is 4 bytes further on.
    EXPECT_EQ(be32(p + 36) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(rtcp.buffer.pos, 56);

    // A sender report appended after it forms a compound packet.
    RTCPSENDERINFO info{0x0A0B0C0D, 3900000000u, 0x80000000u, 90000, 10, 12345};
    // Nothing is reset between the two calls, so this report starts at pos 56. It takes 8 + 20 +
    // 24 = 52 bytes, which is 13 words and a length field of 12.
    ASSERT_EQ(RtcpWriteSenderReport(&info, 1, blocks, &rtcp), 0);
    p = rtcp.buffer.data + 56;
    EXPECT_EQ(p[0], 0x81);
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ((p[2] << 8) | p[3], 12);
    EXPECT_EQ(be32(p + 4), 0x0A0B0C0Du);
    EXPECT_EQ(be32(p + 8), 3900000000u);
    EXPECT_EQ(be32(p + 12), 0x80000000u);
    EXPECT_EQ(be32(p + 16), 90000u);
    EXPECT_EQ(be32(p + 20), 10u);
    EXPECT_EQ(be32(p + 24), 12345u);
    EXPECT_EQ(be32(p + 28), 0x11111111u);
    EXPECT_EQ(rtcp.buffer.pos, 56 + 52);
    EXPECT_EQ(rtcp.buffer.end, 56 + 52);
}

// SDES with a 14-character name is 28 bytes with length field 6, zero END and padding.
TEST(Rtcp, SdesLayout) {
    RTCPBUFFER rtcp;
    ASSERT_EQ(rtcp.Init(nullptr, 64), 0);
    const char* name = "KX RTSP Client";
    ASSERT_EQ(std::strlen(name), 14u);
    ASSERT_EQ(RtcpWriteSdes(0x01020304, 1, name, 14, &rtcp), 0);
    // 4 header, 4 SSRC, 2 item and 14 name bytes end at 24, already a word boundary. The END byte
    // is still needed, so a whole zero word follows.
    EXPECT_EQ(rtcp.buffer.pos, 28);
    EXPECT_EQ(rtcp.size, 28);
    const uint8_t* p = rtcp.buffer.data;
    EXPECT_EQ(p[0], 0x81);
    EXPECT_EQ(p[1], 202);
    EXPECT_EQ((p[2] << 8) | p[3], 6);
    EXPECT_EQ(be32(p + 4), 0x01020304u);
    EXPECT_EQ(p[8], 1);
    EXPECT_EQ(p[9], 14);
    EXPECT_EQ(std::memcmp(p + 10, name, 14), 0);
    for (int i = 24; i < 28; ++i) {
        EXPECT_EQ(p[i], 0) << i;
    }
}

// ACK packets: length field n / 4 + 1, unpadded bitmap, bounds of the bitmap.
TEST(Rtcp, AckLayoutTable) {
    struct Case {
        int32_t bitmapLength;
        int result;
        int lengthField;
    };
    // For 5 bytes the field is 5 / 4 + 1 = 2, although the packet is 13 bytes long, so a reader
    // cannot get the exact bitmap length from the field. 64 is the largest length accepted.
    const Case cases[] = {{5, 0, 2}, {0, 0, 1}, {4, 0, 2}, {64, 0, 17}, {65, -1, 0}, {-1, -1, 0}};
    for (const Case& c : cases) {
        RTCPBUFFER rtcp;
        ASSERT_EQ(rtcp.Init(nullptr, 256), 0);
        // Larger than the longest length tried, so the refused 65 still describes real memory.
        uint8_t bitmap[70] = {};
        // Marks the last byte so that the comparison notices a lost tail; lengths 0 and -1 would
        // index before the array.
        if (c.bitmapLength > 0) {
            bitmap[c.bitmapLength - 1] = 0x01;
        }
        bitmap[0] |= 0x80;
        EXPECT_EQ(RtcpWriteAck(0xBEEF, bitmap, c.bitmapLength, &rtcp), c.result) << c.bitmapLength;
        if (c.result != 0) {
            EXPECT_EQ(rtcp.buffer.pos, 0);
            continue;
        }
        const uint8_t* p = rtcp.buffer.data;
        EXPECT_EQ(rtcp.buffer.pos, 8 + c.bitmapLength);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], 204);
        EXPECT_EQ((p[2] << 8) | p[3], c.lengthField);
        EXPECT_EQ(be32(p + 4), 0xBEEFu);
        EXPECT_EQ(std::memcmp(p + 8, bitmap, static_cast<size_t>(c.bitmapLength)), 0);
    }
}

// Writers that would not fit write nothing.
TEST(Rtcp, NoRoomWritesNothing) {
    RTCPBUFFER rtcp;
    ASSERT_EQ(rtcp.Init(nullptr, 40), 0);
    RTCPREPORTBLOCK block;
    // One block makes 8 + 24 = 32 bytes. A second report would end at 64, past the 40 available,
    // and must leave pos at 32.
    EXPECT_EQ(RtcpWriteReceiverReport(1, 1, &block, &rtcp), 0);
    EXPECT_EQ(RtcpWriteReceiverReport(1, 1, &block, &rtcp), -1);
    EXPECT_EQ(rtcp.buffer.pos, 32);
    // The count field has 5 bits, so 31 is its limit. Only one block exists here, so the refusal
    // has to come before the blocks are read.
    EXPECT_EQ(RtcpWriteReceiverReport(1, 32, &block, &rtcp), -1);
    RTCPBUFFER small;
    // One byte less than the 28 that this SDES packet takes.
    ASSERT_EQ(small.Init(nullptr, 27), 0);
    EXPECT_EQ(RtcpWriteSdes(1, 1, "KX RTSP Client", 14, &small), -1);
    EXPECT_EQ(small.buffer.pos, 0);
}

}  // namespace
