#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/range_set.h"

// The frames of draft-18 as this side writes and reads them. Decoders take the cursor just past
// the type byte and advance it; they return 0 or FRAME_ENCODING_ERROR. Encoders write at dst,
// which the caller has made room for (the *_capacity helpers give the worst case), and return
// the position after the frame. Error codes of RESET_STREAM, STOP_SENDING and CONNECTION_CLOSE
// are 2-byte big-endian integers, as in draft-18.

enum : uint8_t {
    QUICLY_FRAME_TYPE_PADDING = 0x00,
    QUICLY_FRAME_TYPE_PING = 0x01,
    QUICLY_FRAME_TYPE_ACK = 0x02,
    QUICLY_FRAME_TYPE_ACK_ECN = 0x03,
    QUICLY_FRAME_TYPE_RESET_STREAM = 0x04,
    QUICLY_FRAME_TYPE_STOP_SENDING = 0x05,
    QUICLY_FRAME_TYPE_CRYPTO = 0x06,
    QUICLY_FRAME_TYPE_NEW_TOKEN = 0x07,
    QUICLY_FRAME_TYPE_STREAM_BASE = 0x08,
    QUICLY_FRAME_TYPE_STREAM_BITS = 0x07,
    QUICLY_FRAME_TYPE_STREAM_BIT_OFF = 0x04,
    QUICLY_FRAME_TYPE_STREAM_BIT_LEN = 0x02,
    QUICLY_FRAME_TYPE_STREAM_BIT_FIN = 0x01,
    QUICLY_FRAME_TYPE_MAX_DATA = 0x10,
    QUICLY_FRAME_TYPE_MAX_STREAM_DATA = 0x11,
    QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI = 0x12,
    QUICLY_FRAME_TYPE_MAX_STREAMS_UNI = 0x13,
    QUICLY_FRAME_TYPE_DATA_BLOCKED = 0x14,
    QUICLY_FRAME_TYPE_STREAM_DATA_BLOCKED = 0x15,
    QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI = 0x16,
    QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI = 0x17,
    QUICLY_FRAME_TYPE_NEW_CONNECTION_ID = 0x18,
    QUICLY_FRAME_TYPE_RETIRE_CONNECTION_ID = 0x19,
    QUICLY_FRAME_TYPE_PATH_CHALLENGE = 0x1a,
    QUICLY_FRAME_TYPE_PATH_RESPONSE = 0x1b,
    QUICLY_FRAME_TYPE_TRANSPORT_CLOSE = 0x1c,
    QUICLY_FRAME_TYPE_APPLICATION_CLOSE = 0x1d,
};

constexpr size_t QUICLY_PATH_CHALLENGE_DATA_LEN = 8;
constexpr size_t QUICLY_ACK_MAX_GAPS = 255;
// The room send_ack_frame asks for before encoding.
constexpr size_t QUICLY_ACK_FRAME_CAPACITY = 26;

// ---- ACK ----

struct quicly_ack_frame_t {
    uint64_t largest_acknowledged;
    uint64_t smallest_acknowledged;
    uint64_t ack_delay;  // raw, in units of 2^exponent µs
    uint64_t num_gaps;
    // From the highest range down: lengths of the acknowledged ranges, and of the unacknowledged
    // runs between them.
    uint64_t ack_block_lengths[QUICLY_ACK_MAX_GAPS + 1];
    uint64_t gaps[QUICLY_ACK_MAX_GAPS];
};

// ACK or ACK_ECN (whose three counts are read and ignored). More than 255 gaps, truncation or a
// range reaching below 0 is FRAME_ENCODING_ERROR.
int decode_ack_frame(const uint8_t** src, const uint8_t* end, quicly_ack_frame_t* frame,
                     int is_ack_ecn);
// An ACK of every range of the set, highest first, with the delay already in the frame's unit.
// Null when it does not fit between dst and dst_end (the sender then retries in a new packet).
uint8_t* encode_ack_frame(uint8_t* dst, uint8_t* dst_end, const range_set* ranges,
                          uint64_t ack_delay);
// The ACK delay of a frame sent now: the milliseconds since the largest number arrived, as the
// 2^10 µs units of the exponent this side announces.
inline uint64_t quicly_encode_ack_delay(int64_t elapsed_ms) {
    return elapsed_ms <= 0 ? 0 : (static_cast<uint64_t>(elapsed_ms) * 1000) >> 10;
}

// ---- Streams and flow control ----

struct quicly_stream_frame_t {
    uint64_t stream_id;
    uint64_t offset;
    const uint8_t* data;
    size_t len;
    int is_fin;
};
// type is the frame's type byte (0x08..0x0F); without LEN the data runs to end.
int quicly_decode_stream_frame(uint8_t type, const uint8_t** src, const uint8_t* end,
                               quicly_stream_frame_t* frame);
// Header only: type with OFF (when offset ≠ 0) and the given LEN/FIN, stream id, offset, and
// the length when has_length. The caller appends the data.
uint8_t* quicly_encode_stream_frame_header(uint8_t* dst, uint64_t stream_id, int is_fin,
                                           uint64_t offset, int has_length, size_t len);
size_t quicly_stream_frame_header_capacity();

struct quicly_crypto_frame_t {
    uint64_t offset;
    const uint8_t* data;
    size_t len;
};
int quicly_decode_crypto_frame(const uint8_t** src, const uint8_t* end,
                               quicly_crypto_frame_t* frame);
uint8_t* quicly_encode_crypto_frame_header(uint8_t* dst, uint64_t offset, size_t len);

struct quicly_reset_stream_frame_t {
    uint64_t stream_id;
    uint16_t app_error_code;
    uint64_t final_size;
};
int quicly_decode_reset_stream_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_reset_stream_frame_t* frame);
uint8_t* quicly_encode_reset_stream_frame(uint8_t* dst, uint64_t stream_id, uint16_t app_error_code,
                                          uint64_t final_size);

struct quicly_stop_sending_frame_t {
    uint64_t stream_id;
    uint16_t app_error_code;
};
int quicly_decode_stop_sending_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_stop_sending_frame_t* frame);
uint8_t* quicly_encode_stop_sending_frame(uint8_t* dst, uint64_t stream_id,
                                          uint16_t app_error_code);

// MAX_DATA, DATA_BLOCKED, MAX_STREAMS and STREAMS_BLOCKED: one varint after the type.
int quicly_decode_limit_frame(const uint8_t** src, const uint8_t* end, uint64_t* value);
uint8_t* quicly_encode_limit_frame(uint8_t* dst, uint8_t type, uint64_t value);

// MAX_STREAM_DATA and STREAM_DATA_BLOCKED: a stream id and a varint.
struct quicly_stream_limit_frame_t {
    uint64_t stream_id;
    uint64_t value;
};
int quicly_decode_stream_limit_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_stream_limit_frame_t* frame);
uint8_t* quicly_encode_stream_limit_frame(uint8_t* dst, uint8_t type, uint64_t stream_id,
                                          uint64_t value);

// ---- Connection ----

// NEW_CONNECTION_ID: parsed and ignored.
struct quicly_new_connection_id_frame_t {
    uint64_t sequence;
    const uint8_t* cid;
    uint8_t cid_len;
    const uint8_t* stateless_reset_token;
};
int quicly_decode_new_connection_id_frame(const uint8_t** src, const uint8_t* end,
                                          quicly_new_connection_id_frame_t* frame);

// NEW_TOKEN: skipped.
int quicly_skip_new_token_frame(const uint8_t** src, const uint8_t* end);

int quicly_decode_path_challenge_frame(const uint8_t** src, const uint8_t* end,
                                       const uint8_t** data);
uint8_t* quicly_encode_path_challenge_frame(uint8_t* dst, int is_response, const uint8_t* data);

struct quicly_close_frame_t {
    uint16_t error_code;
    uint64_t frame_type;  // transport close only
    const uint8_t* reason;
    size_t reason_len;
};
int quicly_decode_transport_close_frame(const uint8_t** src, const uint8_t* end,
                                        quicly_close_frame_t* frame);
int quicly_decode_application_close_frame(const uint8_t** src, const uint8_t* end,
                                          quicly_close_frame_t* frame);
// 0x1c with the frame type, or 0x1d without it when frame_type is -1.
uint8_t* quicly_encode_close_frame(uint8_t* dst, uint16_t error_code, int64_t frame_type,
                                   const char* reason, size_t reason_len);
size_t quicly_close_frame_capacity(size_t reason_len);
