// A packet payload as the QUIC connection walks it: each frame's decoder in packet order, ACK
// and ACK_ECN included, until the payload ends, a frame is malformed or a frame type is not
// decoded. Decoded lengths must stay inside the payload and ACK records inside their bounds.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/quic/quic_frame.h"

namespace {

// Traps unless the bytes at p lie wholly inside the payload. An empty range passes whatever its
// pointer is. In a 10-byte payload, 2 bytes at offset 8 end exactly at the end and pass; 3 bytes
// there trap.
void within(const uint8_t* p, size_t len, const uint8_t* begin, const uint8_t* end) {
    if (len != 0 && (p < begin || p + len > end || len > static_cast<size_t>(end - p))) {
        __builtin_trap();
    }
}

}  // namespace

// Decoders take src by address and move it past what they read, so each frame starts where the
// last one stopped. A rejected frame is a normal outcome and still returns 0; only a broken bound
// traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = zorvafuzz::exactCopy(data, size);
    const uint8_t* const begin = bytes.get();
    const uint8_t* const end = begin + size;
    const uint8_t* src = begin;
    int ret = 0;
    // Each pass takes at least the type byte. An empty input never enters the loop.
    while (ret == 0 && src < end) {
        const uint8_t type = *src++;
        // The low bits of a STREAM type are flags, so the type is a range rather than one value
        // and goes to the decoder as well. With 0x0a a length field is present; with 0x08 the data
        // runs to the end of the payload.
        if (type >= QUICLY_FRAME_TYPE_STREAM_BASE && type <= 0x0f) {
            quicly_stream_frame_t f;
            if ((ret = quicly_decode_stream_frame(type, &src, end, &f)) == 0) {
                within(f.data, f.len, begin, end);
            }
            continue;
        }
        switch (type) {
            // Neither has a body, so the type byte was the whole frame and a run of 20 padding
            // bytes takes 20 passes.
            case QUICLY_FRAME_TYPE_PADDING:
            case QUICLY_FRAME_TYPE_PING:
                break;
            case QUICLY_FRAME_TYPE_ACK:
            case QUICLY_FRAME_TYPE_ACK_ECN: {
                quicly_ack_frame_t f;
                // The record is looked at only after a successful decode. An ACK of a single
                // packet has equal smallest and largest numbers, which passes.
                if ((ret = decode_ack_frame(&src, end, &f, type == QUICLY_FRAME_TYPE_ACK_ECN)) ==
                        0 &&
                    (f.num_gaps > QUICLY_ACK_MAX_GAPS ||
                     f.smallest_acknowledged > f.largest_acknowledged)) {
                    __builtin_trap();
                }
                break;
            }
            case QUICLY_FRAME_TYPE_RESET_STREAM: {
                quicly_reset_stream_frame_t f;
                ret = quicly_decode_reset_stream_frame(&src, end, &f);
                break;
            }
            case QUICLY_FRAME_TYPE_STOP_SENDING: {
                quicly_stop_sending_frame_t f;
                ret = quicly_decode_stop_sending_frame(&src, end, &f);
                break;
            }
            case QUICLY_FRAME_TYPE_CRYPTO: {
                quicly_crypto_frame_t f;
                if ((ret = quicly_decode_crypto_frame(&src, end, &f)) == 0) {
                    within(f.data, f.len, begin, end);
                }
                break;
            }
            case QUICLY_FRAME_TYPE_NEW_TOKEN:
                ret = quicly_skip_new_token_frame(&src, end);
                break;
            case QUICLY_FRAME_TYPE_MAX_DATA:
            case QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI:
            case QUICLY_FRAME_TYPE_MAX_STREAMS_UNI:
            case QUICLY_FRAME_TYPE_DATA_BLOCKED:
            case QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI:
            // These six carry one integer each, so they share a decoder; any value is accepted.
            case QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI: {
                uint64_t v;
                ret = quicly_decode_limit_frame(&src, end, &v);
                break;
            }
            case QUICLY_FRAME_TYPE_MAX_STREAM_DATA:
            case QUICLY_FRAME_TYPE_STREAM_DATA_BLOCKED: {
                quicly_stream_limit_frame_t f;
                ret = quicly_decode_stream_limit_frame(&src, end, &f);
                break;
            }
            case QUICLY_FRAME_TYPE_NEW_CONNECTION_ID: {
                quicly_new_connection_id_frame_t f;
                if ((ret = quicly_decode_new_connection_id_frame(&src, end, &f)) == 0) {
                    within(f.cid, f.cid_len, begin, end);
                    // The token has no length field: it is always 16 bytes, unlike the id before
                    // it.
                    within(f.stateless_reset_token, 16, begin, end);
                }
                break;
            }
            case QUICLY_FRAME_TYPE_PATH_CHALLENGE: {
                const uint8_t* d;
                if ((ret = quicly_decode_path_challenge_frame(&src, end, &d)) == 0) {
                    within(d, QUICLY_PATH_CHALLENGE_DATA_LEN, begin, end);
                }
                break;
            }
            case QUICLY_FRAME_TYPE_TRANSPORT_CLOSE:
            case QUICLY_FRAME_TYPE_APPLICATION_CLOSE: {
                quicly_close_frame_t f;
                // The two closes differ in layout: the transport one also names the frame type
                // that caused the error.
                ret = type == QUICLY_FRAME_TYPE_TRANSPORT_CLOSE
                          ? quicly_decode_transport_close_frame(&src, end, &f)
                          : quicly_decode_application_close_frame(&src, end, &f);
                if (ret == 0) {
                    within(f.reason, f.reason_len, begin, end);
                }
                break;
            }
            // The break leaves only the switch; the nonzero ret is what stops the loop.
            default:
                // RETIRE_CONNECTION_ID, PATH_RESPONSE and unknown types end the packet.
                ret = -1;
                break;
        }
        // Equality is fine: the last frame may end exactly at the payload's end.
        if (src > end) {
            __builtin_trap();
        }
    }
    return 0;
}
