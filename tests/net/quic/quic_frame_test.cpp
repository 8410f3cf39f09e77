// Frames: every frame this side both writes and reads round-trips; the ones it only reads parse
// as the table says; the ACK frame's encoding, limits and malformed forms.

#include "net/quic/quic_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/quic/quic_result.h"
#include "support/crypto_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The string from fromHex is rebuilt as unsigned bytes, the type the decoders read.
Bytes hex(const std::string& h) {
    const std::string s = testenv::fromHex(h);
    return Bytes(s.begin(), s.end());
}

// `e` is one past the last byte, which is what the encoders return, so the length is the plain
// difference of the two pointers.
std::string toHex(const uint8_t* b, const uint8_t* e) {
    return testenv::toHex(std::string(reinterpret_cast<const char*>(b), e - b));
}

constexpr int kErr = QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;

// A decoder run over an exact-size copy: the result and the bytes it left.
template <typename F>
int decodeExact(const Bytes& wire, F&& decode, size_t* left = nullptr) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[wire.size() + 1]);
    std::memcpy(block.get(), wire.data(), wire.size());
    // The caller's wire must hold at least the type byte; with an empty one, src would start
    // beyond end.
    const uint8_t* src = block.get() + 1;  // past the type byte
    const uint8_t* end = block.get() + wire.size();
    const int ret = decode(&src, end);
    // What is left is measured from where the decoder moved src, and it is stored on failure as
    // well as on success.
    if (left != nullptr) {
        *left = end - src;
    }
    return ret;
}

}  // namespace

// Frames with fixed fields: written, then read back with the same values; error codes are
// 2 bytes.
TEST(QuicFrameTest, ControlFramesRoundTrip) {
    // One buffer serves all the frames in turn, so each `end` is valid just until the next encode
    // overwrites the bytes.
    uint8_t buf[128];
    // 70000 is 0x11170, too big for a 2-byte varint (at most 16383), so it takes 4 bytes with the
    // prefix bits 10: 80011170. The error code abcd stays a plain 2-byte number.
    uint8_t* end = quicly_encode_reset_stream_frame(buf, 4, 0xABCD, 70000);
    EXPECT_EQ("0404abcd80011170", toHex(buf, end));
    quicly_reset_stream_frame_t rs{};
    // Decoders expect src after the type byte, because the caller has already read that byte to
    // pick the decoder.
    const uint8_t* src = buf + 1;
    ASSERT_EQ(0, quicly_decode_reset_stream_frame(&src, end, &rs));
    EXPECT_EQ(4u, rs.stream_id);
    EXPECT_EQ(0xABCD, rs.app_error_code);
    EXPECT_EQ(70000u, rs.final_size);
    // Equal pointers show that the decoder consumed the whole frame; a field read too short would
    // otherwise pass unnoticed.
    EXPECT_EQ(end, src);

    // 0x0102 tells a fixed 2-byte code from a varint: as a varint, 258 would be written 4102.
    end = quicly_encode_stop_sending_frame(buf, 8, 0x0102);
    EXPECT_EQ("05080102", toHex(buf, end));
    quicly_stop_sending_frame_t ss{};
    src = buf + 1;
    ASSERT_EQ(0, quicly_decode_stop_sending_frame(&src, end, &ss));
    EXPECT_EQ(8u, ss.stream_id);
    EXPECT_EQ(0x0102, ss.app_error_code);

    for (uint8_t type :
         {QUICLY_FRAME_TYPE_MAX_DATA, QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI,
          QUICLY_FRAME_TYPE_MAX_STREAMS_UNI, QUICLY_FRAME_TYPE_DATA_BLOCKED,
          QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI, QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI}) {
        // These frames differ in the type byte alone, so one encoder takes the type as an
        // argument. 16777216 is 2^24, which needs a 4-byte varint.
        end = quicly_encode_limit_frame(buf, type, 16777216);
        EXPECT_EQ(type, buf[0]);
        uint64_t v = 0;
        src = buf + 1;
        ASSERT_EQ(0, quicly_decode_limit_frame(&src, end, &v));
        EXPECT_EQ(16777216u, v);
        EXPECT_EQ(end, src);
    }
    for (uint8_t type :
         {QUICLY_FRAME_TYPE_MAX_STREAM_DATA, QUICLY_FRAME_TYPE_STREAM_DATA_BLOCKED}) {
        // The same sharing for frames that name a stream as well: a stream id and then the limit,
        // both varints.
        end = quicly_encode_stream_limit_frame(buf, type, 5, 1048576);
        quicly_stream_limit_frame_t f{};
        src = buf + 1;
        ASSERT_EQ(0, quicly_decode_stream_limit_frame(&src, end, &f));
        EXPECT_EQ(5u, f.stream_id);
        EXPECT_EQ(1048576u, f.value);
    }

    const uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    end = quicly_encode_path_challenge_frame(buf, 0, challenge);
    EXPECT_EQ("1a0102030405060708", toHex(buf, end));
    // The decoder sets a pointer rather than filling an array, and returns no length, since the
    // data is a fixed 8 bytes.
    const uint8_t* data = nullptr;
    src = buf + 1;
    ASSERT_EQ(0, quicly_decode_path_challenge_frame(&src, end, &data));
    EXPECT_EQ(0, std::memcmp(data, challenge, 8));
    // The second argument picks the type: 0 wrote 1a above, 1 writes PATH_RESPONSE.
    end = quicly_encode_path_challenge_frame(buf, 1, challenge);
    EXPECT_EQ(QUICLY_FRAME_TYPE_PATH_RESPONSE, buf[0]);
}

// STREAM, CRYPTO and both CONNECTION_CLOSE forms round-trip with their data.
TEST(QuicFrameTest, DataAndCloseFramesRoundTrip) {
    uint8_t buf[128];
    struct StreamRow {
        uint64_t stream_id;
        uint64_t offset;
        int fin;
        int has_length;
        const char* header;
    };
    // The low bits of the type byte say which fields follow: 4 for an offset, 2 for a length, 1
    // for fin, on a base of 08. So offset 1000 with a length and fin gives 0f, and offset 0 is
    // left out, as in 0a and 09. Offset 64 is the smallest value needing a 2-byte varint, 4040.
    const StreamRow rows[] = {
        {0, 0, 0, 1, "0a0005"},
        {4, 1000, 1, 1, "0f0443e805"},
        {2, 64, 0, 0, "0c024040"},
        {1, 0, 1, 0, "0901"},
    };
    for (const StreamRow& row : rows) {
        // The encoder writes the header alone; the 5 is the length it announces, and the caller
        // must put exactly that much data after it.
        uint8_t* end = quicly_encode_stream_frame_header(buf, row.stream_id, row.fin, row.offset,
                                                         row.has_length, 5);
        EXPECT_EQ(row.header, toHex(buf, end));
        std::memcpy(end, "hello", 5);
        end += 5;
        quicly_stream_frame_t f{};
        const uint8_t* src = buf + 1;
        // The type byte goes in separately because src is already past it and the decoder needs
        // its flag bits to know which fields to read.
        ASSERT_EQ(0, quicly_decode_stream_frame(buf[0], &src, end, &f));
        EXPECT_EQ(row.stream_id, f.stream_id);
        EXPECT_EQ(row.offset, f.offset);
        EXPECT_EQ(row.fin, f.is_fin);
        // In the two rows without a length field the data runs up to `end`, so the 5 bytes come
        // from the buffer's bounds instead of from the header.
        EXPECT_EQ("hello", std::string(reinterpret_cast<const char*>(f.data), f.len));
        EXPECT_EQ(end, src);
    }

    // Offset 300 is 0x12c and becomes 412c; the length 03 follows it.
    uint8_t* end = quicly_encode_crypto_frame_header(buf, 300, 3);
    std::memcpy(end, "abc", 3);
    end += 3;
    EXPECT_EQ("06412c03616263", toHex(buf, end));
    quicly_crypto_frame_t c{};
    const uint8_t* src = buf + 1;
    ASSERT_EQ(0, quicly_decode_crypto_frame(&src, end, &c));
    EXPECT_EQ(300u, c.offset);
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(c.data), c.len));

    // The reason is preceded by its length, 03, and the type of the offending frame, 06, stands
    // between the code and that length.
    end = quicly_encode_close_frame(buf, 0x000A, 0x06, "bad", 3);
    EXPECT_EQ("1c000a0603626164", toHex(buf, end));
    quicly_close_frame_t close{};
    src = buf + 1;
    ASSERT_EQ(0, quicly_decode_transport_close_frame(&src, end, &close));
    EXPECT_EQ(0x000A, close.error_code);
    EXPECT_EQ(6u, close.frame_type);
    EXPECT_EQ("bad", std::string(reinterpret_cast<const char*>(close.reason), close.reason_len));

    // A frame type of -1 selects the application form, 1d, which has no frame type field. The null
    // reason goes with length 0.
    end = quicly_encode_close_frame(buf, 0x1234, -1, nullptr, 0);
    EXPECT_EQ("1d123400", toHex(buf, end));
    src = buf + 1;
    ASSERT_EQ(0, quicly_decode_application_close_frame(&src, end, &close));
    EXPECT_EQ(0x1234, close.error_code);
    // The record still held a reason length of 3 from the transport close, so 0 proves that this
    // decoder sets the field itself.
    EXPECT_EQ(0u, close.reason_len);
    // The capacity is an upper bound for sizing a buffer, hence "at most" and not "equal"; this
    // frame takes 4 bytes.
    EXPECT_LE(static_cast<size_t>(end - buf), quicly_close_frame_capacity(0));
}

// Frames only read: NEW_CONNECTION_ID is parsed (and ignored by the caller), NEW_TOKEN
// skipped; malformed and truncated forms of every decoder fail with FRAME_ENCODING_ERROR.
TEST(QuicFrameTest, ReadOnlyAndMalformedFrames) {
    quicly_new_connection_id_frame_t ncid{};
    // Starts at a value no decode here can leave, so the checks for 1 below cannot pass by
    // accident.
    size_t left = 99;
    uint8_t tokenLast = 0;
    // The final 01 belongs to whatever follows the frame, and the decoder must leave it unread.
    const Bytes ncidWire =
        hex("18"
            "07"
            "04"
            "01020304"
            "000102030405060708090a0b0c0d0e0f"
            "01");
    ASSERT_EQ(0, decodeExact(
                     ncidWire,
                     [&](const uint8_t** s, const uint8_t* e) {
                         const int ret = quicly_decode_new_connection_id_frame(s, e, &ncid);
                         // Read inside the callback, because decodeExact frees its copy of the
                         // wire on return and a pointer into that copy would then dangle.
                         tokenLast = ncid.stateless_reset_token[15];
                         return ret;
                     },
                     &left));
    EXPECT_EQ(7u, ncid.sequence);
    EXPECT_EQ(4, ncid.cid_len);
    // The token runs from 00 to 0f, so 15 at index 15 shows that it starts right after the 4-byte
    // id.
    EXPECT_EQ(15, tokenLast);
    EXPECT_EQ(1u, left);
    ASSERT_EQ(0, decodeExact(
                     hex("07"
                         "03"
                         "aabbcc"
                         "01"),
                     [](const uint8_t** s, const uint8_t* e) {
                         return quicly_skip_new_token_frame(s, e);
                     },
                     &left));
    EXPECT_EQ(1u, left);

    struct Row {
        const char* name;
        Bytes wire;
        // A plain function pointer, so the lambdas below cannot capture; each decodes into a
        // record of its own that is then dropped.
        int (*decode)(const uint8_t**, const uint8_t*);
    };
    const Row rows[] = {
        {"new cid length 3",
         hex("18"
             "00"
             "03"
             "010203"
             "000102030405060708090a0b0c0d0e0f"),
         [](const uint8_t** s, const uint8_t* e) {
             // Id and token are complete here, so the length value itself has to be what is
             // refused.
             quicly_new_connection_id_frame_t f;
             return quicly_decode_new_connection_id_frame(s, e, &f);
         }},
        {"new cid length 19",
         hex("18"
             "00"
             "13"
             "00000000000000000000000000000000000000"
             "000102030405060708090a0b0c0d0e0f"),
         [](const uint8_t** s, const uint8_t* e) {
             // 0x13 is 19, the other side of the accepted lengths.
             quicly_new_connection_id_frame_t f;
             return quicly_decode_new_connection_id_frame(s, e, &f);
         }},
        {"new cid short token",
         hex("18"
             "00"
             "00"
             "0001020304"),
         [](const uint8_t** s, const uint8_t* e) {
             // Five bytes follow the empty id where a token needs 16.
             quicly_new_connection_id_frame_t f;
             return quicly_decode_new_connection_id_frame(s, e, &f);
         }},
        {"new token past the end",
         hex("07"
             "05"
             "aabb"),
         [](const uint8_t** s, const uint8_t* e) { return quicly_skip_new_token_frame(s, e); }},
        {"reset stream without final size",
         hex("04"
             "04"
             "abcd"),
         [](const uint8_t** s, const uint8_t* e) {
             // The input ends after the 2-byte code, leaving no byte for the final size varint.
             quicly_reset_stream_frame_t f;
             return quicly_decode_reset_stream_frame(s, e, &f);
         }},
        {"stop sending with a 1-byte code",
         hex("05"
             "04"
             "ab"),
         [](const uint8_t** s, const uint8_t* e) {
             quicly_stop_sending_frame_t f;
             return quicly_decode_stop_sending_frame(s, e, &f);
         }},
        {"crypto data past the end",
         hex("06"
             "00"
             "05"
             "6162"),
         [](const uint8_t** s, const uint8_t* e) {
             quicly_crypto_frame_t f;
             return quicly_decode_crypto_frame(s, e, &f);
         }},
        {"stream length past the end",
         hex("0a"
             "00"
             "09"
             "6162"),
         [](const uint8_t** s, const uint8_t* e) {
             // The announced 9 bytes must not be cut down to the 2 present. The type argument has
             // to repeat the wire's first byte, which decodeExact skips.
             quicly_stream_frame_t f;
             return quicly_decode_stream_frame(0x0a, s, e, &f);
         }},
        {"stream end past 2^62",
         hex("0e"
             "00"
             "ffffffffffffffff"
             "01"
             "61"),
         [](const uint8_t** s, const uint8_t* e) {
             // Eight ff bytes are the varint 2^62 − 1, a legal offset by itself; one byte of data
             // moves the end to 2^62, beyond what a varint can express.
             quicly_stream_frame_t f;
             return quicly_decode_stream_frame(0x0e, s, e, &f);
         }},
        {"path challenge of 7 bytes",
         hex("1a"
             "01020304050607"),
         [](const uint8_t** s, const uint8_t* e) {
             const uint8_t* d;
             return quicly_decode_path_challenge_frame(s, e, &d);
         }},
        {"close reason past the end",
         hex("1c"
             "000a"
             "06"
             "09"
             "6261"),
         [](const uint8_t** s, const uint8_t* e) {
             // The reason claims 9 bytes and 2 are there.
             quicly_close_frame_t f;
             return quicly_decode_transport_close_frame(s, e, &f);
         }},
        {"application close without reason length",
         hex("1d"
             "000a"),
         [](const uint8_t** s, const uint8_t* e) {
             quicly_close_frame_t f;
             return quicly_decode_application_close_frame(s, e, &f);
         }},
        {"max data truncated",
         hex("10"
             "80"),
         [](const uint8_t** s, const uint8_t* e) {
             // The top bits of 80 announce a 4-byte varint, but the other three bytes are absent.
             uint64_t v;
             return quicly_decode_limit_frame(s, e, &v);
         }},
        {"max stream data without maximum",
         hex("11"
             "04"),
         [](const uint8_t** s, const uint8_t* e) {
             quicly_stream_limit_frame_t f;
             return quicly_decode_stream_limit_frame(s, e, &f);
         }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kErr, decodeExact(row.wire, row.decode)) << row.name;
    }
}

// ACK frames: the ranges of a set are written from the highest down and read back into the
// record; the delay is ms × 1000 >> 10; malformed frames fail.
TEST(QuicFrameTest, AckFrames) {
    range_set set;
    // The set must be initialised before the first add and cleared at the end; ranges are added
    // with an exclusive end.
    range_set_init_empty(&set);
    ASSERT_EQ(0, range_set_add(&set, 0, 3));    // 0..2
    ASSERT_EQ(0, range_set_add(&set, 5, 6));    // 5
    ASSERT_EQ(0, range_set_add(&set, 10, 14));  // 10..13
    uint8_t buf[64];
    uint8_t* end = encode_ack_frame(buf, buf + sizeof(buf), &set, quicly_encode_ack_delay(25));
    // largest 13, delay 24, 2 more ranges, first 4 − 1, gap 6..9 (4) − 1, range 1 − 1, gap 3..4
    // (2) − 1, range 3 − 1.
    EXPECT_EQ(
        "020d1802"
        "03"
        "03"
        "00"
        "01"
        "02",
        toHex(buf, end));
    // 25 × 1000 >> 10 is 24.4 cut to 24: the unit is 1024 µs and the division rounds down.
    EXPECT_EQ(24u, quicly_encode_ack_delay(25));
    EXPECT_EQ(0u, quicly_encode_ack_delay(0));
    EXPECT_EQ(976u, quicly_encode_ack_delay(1000));

    quicly_ack_frame_t frame{};
    const uint8_t* src = buf + 1;
    ASSERT_EQ(0, decode_ack_frame(&src, end, &frame, 0));
    EXPECT_EQ(13u, frame.largest_acknowledged);
    // The decoder derives this by walking down from 13: 4 packets reach 10, a gap of 4 reaches 6,
    // then packet 5, a gap of 2 reaches 3, and 3 packets end at 0.
    EXPECT_EQ(0u, frame.smallest_acknowledged);
    EXPECT_EQ(24u, frame.ack_delay);
    EXPECT_EQ(2u, frame.num_gaps);
    // The record holds real counts, one more than the wire values, and one more block than there
    // are gaps.
    EXPECT_EQ(4u, frame.ack_block_lengths[0]);
    EXPECT_EQ(4u, frame.gaps[0]);
    EXPECT_EQ(1u, frame.ack_block_lengths[1]);
    EXPECT_EQ(2u, frame.gaps[1]);
    EXPECT_EQ(3u, frame.ack_block_lengths[2]);

    // Too little room for the last pair: the encoder says so rather than write a partial frame.
    EXPECT_EQ(nullptr, encode_ack_frame(buf, buf + 24, &set, 0));
    range_set_clear(&set);

    // ACK_ECN's three counts are read and ignored.
    const Bytes ecn =
        hex("03"
            "05"
            "00"
            "00"
            "02"
            "010203");
    // Ending at 0 from this start value shows that the three counts were consumed, not left to be
    // read as frames.
    size_t left = 9;
    EXPECT_EQ(0, decodeExact(
                     ecn,
                     [&](const uint8_t** s, const uint8_t* e) {
                         // The final argument says that counts follow, since the type byte 03 is
                         // already behind src.
                         return decode_ack_frame(s, e, &frame, 1);
                     },
                     &left));
    EXPECT_EQ(0u, left);
    // Largest 5 with a first range byte of 02 means three packets, 5 to 3.
    EXPECT_EQ(3u, frame.smallest_acknowledged);

    struct Row {
        const char* name;
        // Kept as hex text because the long frames are built by appending to a string; the loop
        // converts it.
        std::string wire;
        int ecn;
        int result;
    };
    std::string manyGaps =
        "02"
        "4400"
        "00"
        "4100";  // largest 1024, 256 gaps
    for (int i = 0; i < 256; ++i) {
        manyGaps += "0000";
    }
    std::string maxGaps =
        "02"
        "4400"
        "00"
        "40ff"
        "00";  // 255 gaps of 1 fit below 1024
    // Each 0000 is a gap of 1 and a range of 1, so a pair moves down by 2; 255 pairs go from 1024
    // to 514.
    for (int i = 0; i < 255; ++i) {
        maxGaps += "0000";
    }
    // With largest 5, a first range byte of 05 covers 5 to 0 and 06 would need a packet −1. After
    // a first byte of 01 (5 and 4), a gap byte of 03 uses up 3 to 0 and leaves nothing for the
    // range that must follow. A gap byte of 00 skips 3 alone, so a range byte of 02 covers 2 to 0,
    // while 03 falls below zero.
    const Row rows[] = {
        {"first range reaches exactly 0",
         "02"
         "05"
         "00"
         "00"
         "05",
         0, 0},
        {"first range longer than largest + 1",
         "02"
         "05"
         "00"
         "00"
         "06",
         0, kErr},
        {"gap below zero",
         "02"
         "05"
         "00"
         "01"
         "01"
         "03"
         "00",
         0, kErr},
        {"range below zero",
         "02"
         "05"
         "00"
         "01"
         "01"
         "00"
         "03",
         0, kErr},
        {"range reaching 0 after a gap",
         "02"
         "05"
         "00"
         "01"
         "01"
         "00"
         "02",
         0, 0},
        {"truncated range count",
         "02"
         "05"
         "00",
         0, kErr},
        {"truncated pair",
         "02"
         "05"
         "00"
         "01"
         "00"
         "00",
         0, kErr},
        {"missing ecn counts",
         "03"
         "05"
         "00"
         "00"
         "00"
         "0101",
         1, kErr},
        {"256 gaps", manyGaps, 0, kErr},
        {"255 gaps", maxGaps, 0, 0},
    };
    for (const Row& row : rows) {
        // A fresh record for each row, so nothing carries over from the frame decoded before it.
        quicly_ack_frame_t f{};
        EXPECT_EQ(row.result, decodeExact(hex(row.wire),
                                          [&](const uint8_t** s, const uint8_t* e) {
                                              return decode_ack_frame(s, e, &f, row.ecn);
                                          }))
            << row.name;
    }
}
