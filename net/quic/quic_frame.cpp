/*
 * Translates QUIC frames between packet bytes and plain structs. Decoders share one cursor, moved
 * by three small readers that check the remaining bytes, so a frame that decodes leaves the cursor
 * on the next one. After an error the cursor and the struct may be half advanced and half filled,
 * and neither should be used. Decoded data, ids, tokens and reasons point into the packet buffer
 * and live only as long as it does. Of the encoders only the ACK one checks for room; the others
 * trust the caller to have reserved it.
 */
#include "net/quic/quic_frame.h"

#include <cstring>

#include "net/quic/quic_result.h"
#include "net/quic/quic_varint.h"

namespace {

constexpr int kFrameError = QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;
// Room the ACK encoder wants before each varint it writes: the longest varint.
constexpr ptrdiff_t kAckVarintRoom = 8;

// On truncated input the value becomes the invalid marker, so callers must look at the result
// before using it.
bool readVarint(uint64_t* value, const uint8_t** src, const uint8_t* end) {
    *value = quicly_decodev(src, end);
    return *value != QUICLY_VARINT_INVALID;
}

bool read16(uint16_t* value, const uint8_t** src, const uint8_t* end) {
    // Checks both bytes before moving the cursor. The bytes 0x01 0x0a give 266.
    if (end - *src < 2) {
        return false;
    }
    *value = static_cast<uint16_t>(((*src)[0] << 8) | (*src)[1]);
    *src += 2;
    return true;
}

// A length-prefixed run of bytes that must fit.
bool readBytes(const uint8_t** data, size_t* len, const uint8_t** src, const uint8_t* end) {
    uint64_t n = 0;
    // The length is compared with what remains after its own varint, instead of being added to the
    // pointer, so a huge length cannot overflow the address.
    if (!readVarint(&n, src, end) || n > static_cast<uint64_t>(end - *src)) {
        return false;
    }
    *data = *src;
    *len = static_cast<size_t>(n);
    *src += n;
    return true;
}

}  // namespace

int decode_ack_frame(const uint8_t** src, const uint8_t* end, quicly_ack_frame_t* frame,
                     int is_ack_ecn) {
    uint64_t first_block = 0;
    if (!readVarint(&frame->largest_acknowledged, src, end) ||
        !readVarint(&frame->ack_delay, src, end) || !readVarint(&frame->num_gaps, src, end) ||
        !readVarint(&first_block, src, end)) {
        return kFrameError;
    }
    // Must come before the loop: the gap count indexes the fixed arrays, and a first block larger
    // than the largest number would reach below 0.
    if (frame->num_gaps > QUICLY_ACK_MAX_GAPS || first_block > frame->largest_acknowledged) {
        return kFrameError;
    }
    // The wire carries each block's length less one, so a first block of 0 still acknowledges one
    // packet.
    frame->ack_block_lengths[0] = first_block + 1;
    uint64_t smallest = frame->largest_acknowledged - first_block;
    for (uint64_t i = 0; i < frame->num_gaps; ++i) {
        uint64_t gap = 0;
        uint64_t block = 0;
        if (!readVarint(&gap, src, end) || !readVarint(&block, src, end)) {
            return kFrameError;
        }
        // The next range's largest is smallest - gap - 2, and its smallest that less block.
        if (smallest < gap + 2 || smallest - (gap + 2) < block) {
            return kFrameError;
        }
        // Largest 10 and first block 2 cover 8 to 10. Then gap 1 and block 3 store a gap of 2
        // (packets 6 and 7) and a length of 4 (packets 2 to 5), and smallest goes from 8 to 2. The
        // check above ran before this subtraction, so it cannot wrap.
        frame->gaps[i] = gap + 1;
        frame->ack_block_lengths[i + 1] = block + 1;
        smallest -= gap + 2 + block;
    }
    frame->smallest_acknowledged = smallest;
    // The counts are still parsed so that the cursor ends on the next frame.
    if (is_ack_ecn) {
        for (int i = 0; i < 3; ++i) {
            uint64_t ignored = 0;
            if (!readVarint(&ignored, src, end)) {
                return kFrameError;
            }
        }
    }
    return 0;
}

uint8_t* encode_ack_frame(uint8_t* dst, uint8_t* dst_end, const range_set* ranges,
                          uint64_t ack_delay) {
    // An empty set has no largest number, and i below would wrap. The room covers the type and the
    // next three varints, 25 bytes.
    if (ranges->num_ranges == 0 || dst_end - dst < 1 + 3 * kAckVarintRoom) {
        return nullptr;
    }
    size_t i = ranges->num_ranges - 1;
    *dst++ = QUICLY_FRAME_TYPE_ACK;
    // Ranges are half-open and ascending, so the last one holds the largest number, at end - 1.
    dst = quicly_encodev(dst, ranges->ranges[i].end - 1);
    dst = quicly_encodev(dst, ack_delay);
    dst = quicly_encodev(dst, i);
    // Blocks outnumber gaps by one, so the loop leaves in the middle, after the lowest range's
    // block. Room is checked at the longest varint, so null can come back although a shorter
    // encoding would have fitted; bytes already written are then to be discarded.
    for (;;) {
        if (dst_end - dst < kAckVarintRoom) {
            return nullptr;
        }
        dst = quicly_encodev(dst, ranges->ranges[i].end - ranges->ranges[i].start - 1);
        if (i == 0) {
            break;
        }
        --i;
        if (dst_end - dst < kAckVarintRoom) {
            return nullptr;
        }
        // Ranges [2,6) and [8,11) give largest 10, count 1, block 2, gap 8 - 6 - 1 = 1 and block
        // 3, which decode_ack_frame reads back as the same ranges. Neighbouring ranges must not
        // touch, or this subtraction would wrap.
        dst = quicly_encodev(dst, ranges->ranges[i + 1].start - ranges->ranges[i].end - 1);
    }
    return dst;
}

int quicly_decode_stream_frame(uint8_t type, const uint8_t** src, const uint8_t* end,
                               quicly_stream_frame_t* frame) {
    if (!readVarint(&frame->stream_id, src, end)) {
        return kFrameError;
    }
    // A frame without the OFF bit starts at the beginning of the stream.
    frame->offset = 0;
    if ((type & QUICLY_FRAME_TYPE_STREAM_BIT_OFF) != 0 && !readVarint(&frame->offset, src, end)) {
        return kFrameError;
    }
    if ((type & QUICLY_FRAME_TYPE_STREAM_BIT_LEN) != 0) {
        if (!readBytes(&frame->data, &frame->len, src, end)) {
            return kFrameError;
        }
    } else {
        // Without a length the data takes the rest of the packet, so no other frame can follow.
        frame->data = *src;
        frame->len = static_cast<size_t>(end - *src);
        *src = end;
    }
    // The sum cannot wrap: the offset came from a varint, which is below 2^62, and the length is
    // bounded by the buffer.
    if (frame->offset + frame->len > QUICLY_VARINT_MAX) {
        return kFrameError;
    }
    frame->is_fin = (type & QUICLY_FRAME_TYPE_STREAM_BIT_FIN) != 0;
    return 0;
}

uint8_t* quicly_encode_stream_frame_header(uint8_t* dst, uint64_t stream_id, int is_fin,
                                           uint64_t offset, int has_length, size_t len) {
    // Keeps the place of the type byte, since its bits are added as the optional fields are
    // written. Stream 4, offset 0, FIN and length 100 give 0b 04 40 64.
    uint8_t* const type = dst++;
    *type = QUICLY_FRAME_TYPE_STREAM_BASE;
    if (is_fin) {
        *type |= QUICLY_FRAME_TYPE_STREAM_BIT_FIN;
    }
    dst = quicly_encodev(dst, stream_id);
    if (offset != 0) {
        *type |= QUICLY_FRAME_TYPE_STREAM_BIT_OFF;
        dst = quicly_encodev(dst, offset);
    }
    // A caller that leaves the length out must let the data run to the end of the packet, as the
    // decoder assumes.
    if (has_length) {
        *type |= QUICLY_FRAME_TYPE_STREAM_BIT_LEN;
        dst = quicly_encodev(dst, len);
    }
    return dst;
}

size_t quicly_stream_frame_header_capacity() {
    // The type byte and three varints at their longest: stream id, offset and length.
    return 1 + 8 + 8 + 8;
}

int quicly_decode_crypto_frame(const uint8_t** src, const uint8_t* end,
                               quicly_crypto_frame_t* frame) {
    // Unlike a stream frame there are no flag bits, so offset and length are both read
    // unconditionally.
    if (!readVarint(&frame->offset, src, end) || !readBytes(&frame->data, &frame->len, src, end) ||
        frame->offset + frame->len > QUICLY_VARINT_MAX) {
        return kFrameError;
    }
    return 0;
}

uint8_t* quicly_encode_crypto_frame_header(uint8_t* dst, uint64_t offset, size_t len) {
    *dst++ = QUICLY_FRAME_TYPE_CRYPTO;
    dst = quicly_encodev(dst, offset);
    return quicly_encodev(dst, len);
}

int quicly_decode_reset_stream_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_reset_stream_frame_t* frame) {
    // The error code between the two varints is a fixed two bytes; reading it as a varint would
    // shift the final size.
    if (!readVarint(&frame->stream_id, src, end) || !read16(&frame->app_error_code, src, end) ||
        !readVarint(&frame->final_size, src, end)) {
        return kFrameError;
    }
    return 0;
}

uint8_t* quicly_encode_reset_stream_frame(uint8_t* dst, uint64_t stream_id, uint16_t app_error_code,
                                          uint64_t final_size) {
    *dst++ = QUICLY_FRAME_TYPE_RESET_STREAM;
    dst = quicly_encodev(dst, stream_id);
    dst = quicly_encode16(dst, app_error_code);
    return quicly_encodev(dst, final_size);
}

int quicly_decode_stop_sending_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_stop_sending_frame_t* frame) {
    if (!readVarint(&frame->stream_id, src, end) || !read16(&frame->app_error_code, src, end)) {
        return kFrameError;
    }
    return 0;
}

uint8_t* quicly_encode_stop_sending_frame(uint8_t* dst, uint64_t stream_id,
                                          uint16_t app_error_code) {
    *dst++ = QUICLY_FRAME_TYPE_STOP_SENDING;
    dst = quicly_encodev(dst, stream_id);
    return quicly_encode16(dst, app_error_code);
}

int quicly_decode_limit_frame(const uint8_t** src, const uint8_t* end, uint64_t* value) {
    return readVarint(value, src, end) ? 0 : kFrameError;
}

// The type is written as given, so the caller picks which of the limit frames this becomes.
uint8_t* quicly_encode_limit_frame(uint8_t* dst, uint8_t type, uint64_t value) {
    *dst++ = type;
    return quicly_encodev(dst, value);
}

int quicly_decode_stream_limit_frame(const uint8_t** src, const uint8_t* end,
                                     quicly_stream_limit_frame_t* frame) {
    if (!readVarint(&frame->stream_id, src, end) || !readVarint(&frame->value, src, end)) {
        return kFrameError;
    }
    return 0;
}

uint8_t* quicly_encode_stream_limit_frame(uint8_t* dst, uint8_t type, uint64_t stream_id,
                                          uint64_t value) {
    *dst++ = type;
    dst = quicly_encodev(dst, stream_id);
    return quicly_encodev(dst, value);
}

int quicly_decode_new_connection_id_frame(const uint8_t** src, const uint8_t* end,
                                          quicly_new_connection_id_frame_t* frame) {
    // The second test guards the single length byte read next.
    if (!readVarint(&frame->sequence, src, end) || *src == end) {
        return kFrameError;
    }
    frame->cid_len = *(*src)++;
    // An id is either empty or 4 to 18 bytes long, and the 16-byte token must follow it: an id of
    // 8 needs 24 more bytes.
    if ((frame->cid_len != 0 && (frame->cid_len < 4 || frame->cid_len > 18)) ||
        static_cast<size_t>(end - *src) < frame->cid_len + size_t{16}) {
        return kFrameError;
    }
    frame->cid = *src;
    *src += frame->cid_len;
    frame->stateless_reset_token = *src;
    *src += 16;
    return 0;
}

int quicly_skip_new_token_frame(const uint8_t** src, const uint8_t* end) {
    const uint8_t* token = nullptr;
    size_t len = 0;
    // The token is dropped, but its length is still checked so that the cursor lands just behind
    // it.
    return readBytes(&token, &len, src, end) ? 0 : kFrameError;
}

int quicly_decode_path_challenge_frame(const uint8_t** src, const uint8_t* end,
                                       const uint8_t** data) {
    // The data has a fixed size and no length prefix. The result points into the packet, so it
    // must be copied if it is to outlive it.
    if (static_cast<size_t>(end - *src) < QUICLY_PATH_CHALLENGE_DATA_LEN) {
        return kFrameError;
    }
    *data = *src;
    *src += QUICLY_PATH_CHALLENGE_DATA_LEN;
    return 0;
}

// Writes 9 bytes. For a response, data must be the bytes of the challenge being answered, since
// the peer matches them.
uint8_t* quicly_encode_path_challenge_frame(uint8_t* dst, int is_response, const uint8_t* data) {
    *dst++ = is_response ? QUICLY_FRAME_TYPE_PATH_RESPONSE : QUICLY_FRAME_TYPE_PATH_CHALLENGE;
    std::memcpy(dst, data, QUICLY_PATH_CHALLENGE_DATA_LEN);
    return dst + QUICLY_PATH_CHALLENGE_DATA_LEN;
}

int quicly_decode_transport_close_frame(const uint8_t** src, const uint8_t* end,
                                        quicly_close_frame_t* frame) {
    // The reason is a pointer with a length and has no terminating zero.
    if (!read16(&frame->error_code, src, end) || !readVarint(&frame->frame_type, src, end) ||
        !readBytes(&frame->reason, &frame->reason_len, src, end)) {
        return kFrameError;
    }
    return 0;
}

int quicly_decode_application_close_frame(const uint8_t** src, const uint8_t* end,
                                          quicly_close_frame_t* frame) {
    // This variant carries no frame type, so the field is cleared instead of keeping an old value.
    frame->frame_type = 0;
    if (!read16(&frame->error_code, src, end) ||
        !readBytes(&frame->reason, &frame->reason_len, src, end)) {
        return kFrameError;
    }
    return 0;
}

uint8_t* quicly_encode_close_frame(uint8_t* dst, uint16_t error_code, int64_t frame_type,
                                   const char* reason, size_t reason_len) {
    *dst++ =
        frame_type == -1 ? QUICLY_FRAME_TYPE_APPLICATION_CLOSE : QUICLY_FRAME_TYPE_TRANSPORT_CLOSE;
    dst = quicly_encode16(dst, error_code);
    // frame_type is signed so that -1 can mean "none"; 0 is a real value and is written.
    if (frame_type != -1) {
        dst = quicly_encodev(dst, static_cast<uint64_t>(frame_type));
    }
    dst = quicly_encodev(dst, reason_len);
    // Lets a caller pass a null reason with length 0, which memcpy does not allow.
    if (reason_len != 0) {
        std::memcpy(dst, reason, reason_len);
    }
    return dst + reason_len;
}

size_t quicly_close_frame_capacity(size_t reason_len) {
    // Type, error code, frame type, reason length and reason, with varints at their longest: a
    // 5-byte reason needs 24. An application close leaves the frame type's 8 bytes unused.
    return 1 + 2 + 8 + 8 + reason_len;
}
