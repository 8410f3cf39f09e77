/*
 * Writes and reads the length-prefixed list of transport parameters that QUIC endpoints exchange
 * in the TLS handshake, and checks a server's answer on the client. Each entry is a 16-bit id, a
 * 16-bit length and a value, and the list sits behind its own 16-bit length. The encoder and
 * decoder share this layout, and the two extension functions add the version fields that precede
 * it. Parsing failures and rule violations come back as non-zero codes, which callers pass on
 * unchanged.
 */
#include "net/quic/quic_transport_params.h"

#include <cstring>

#include "net/quic/quic_result.h"
#include "net/quic/quic_varint.h"

namespace {

constexpr int kParamError = QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER;

// Writes the four header bytes and then the value. A failed second push leaves the header in the
// buffer, so after an error the contents are not a usable list.
int pushEntry(tls_buffer* buf, uint16_t id, const void* value, size_t len) {
    uint8_t head[4];
    quicly_encode16(head, id);
    quicly_encode16(head + 2, static_cast<uint16_t>(len));
    if (int ret = tls_buffer_push(buf, head, sizeof(head)); ret != 0) {
        return ret;
    }
    return tls_buffer_push(buf, value, len);
}

// A zero is expressed by leaving the entry out, so the reader keeps whatever
// quicly_default_transport_parameters gave that field.
int pushVarint(tls_buffer* buf, uint16_t id, uint64_t value) {
    if (value == 0) {
        return 0;
    }
    // A QUIC variable-length integer takes at most 8 bytes, and the entry's length is however many
    // the encoder used.
    uint8_t v[8];
    const size_t n = quicly_encodev(v, value) - v;
    return pushEntry(buf, id, v, n);
}

// A numeric value that fills its entry exactly.
int readNumber(uint64_t* value, const uint8_t* src, const uint8_t* end) {
    *value = quicly_decodev(&src, end);
    // Leftover bytes are as bad as a truncated number: a 2-byte integer inside a 3-byte entry
    // leaves src one short of end and is refused.
    return *value == QUICLY_VARINT_INVALID || src != end ? kParamError : 0;
}

}  // namespace

// The starting point for decoding: the ack delay fields have defaults of their own, which stay in
// force when the peer omits those entries.
quicly_transport_parameters_t quicly_default_transport_parameters() {
    quicly_transport_parameters_t params{};
    params.ack_delay_exponent = QUICLY_DEFAULT_ACK_DELAY_EXPONENT;
    params.max_ack_delay = QUICLY_DEFAULT_MAX_ACK_DELAY;
    return params;
}

// Here is_client is the role of the writer, whereas in decode_transport_parameters it is the role
// of the reader. A null odcid or token leaves that entry out.
int encode_transport_parameters(tls_buffer* buf, int is_client,
                                const quicly_transport_parameters_t* params,
                                const quicly_cid_storage_t* odcid,
                                const void* stateless_reset_token) {
    int ret = tls_buffer_reserve(buf, 2);
    if (ret != 0) {
        return ret;
    }
    // The list's length is unknown until the entries are written, so two bytes are skipped and
    // filled in at the end. The position is kept as an offset because later pushes may grow the
    // buffer and move base.
    const size_t length_at = buf->off;
    buf->off += 2;
    if ((ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_LOCAL,
                          params->max_stream_data.bidi_local)) != 0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_REMOTE,
                          params->max_stream_data.bidi_remote)) != 0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_UNI,
                          params->max_stream_data.uni)) != 0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_DATA, params->max_data)) !=
            0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_IDLE_TIMEOUT, params->idle_timeout)) !=
            0) {
        return ret;
    }
    // The original connection id and the reset token are server-only entries; the decoder refuses
    // them unless the reader is a client.
    if (!is_client && odcid != nullptr &&
        (ret = pushEntry(buf, QUICLY_TRANSPORT_PARAMETER_ID_ORIGINAL_CONNECTION_ID, odcid->cid,
                         odcid->len)) != 0) {
        return ret;
    }
    if (!is_client && stateless_reset_token != nullptr &&
        (ret = pushEntry(buf, QUICLY_TRANSPORT_PARAMETER_ID_STATELESS_RESET_TOKEN,
                         stateless_reset_token, QUICLY_STATELESS_RESET_TOKEN_LEN)) != 0) {
        return ret;
    }
    // The ack delay exponent written is this endpoint's own constant, not
    // params->ack_delay_exponent.
    if ((ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_BIDI,
                          params->max_streams_bidi)) != 0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_UNI,
                          params->max_streams_uni)) != 0 ||
        (ret = pushVarint(buf, QUICLY_TRANSPORT_PARAMETER_ID_ACK_DELAY_EXPONENT,
                          QUICLY_LOCAL_ACK_DELAY_EXPONENT)) != 0) {
        return ret;
    }
    // The two length bytes do not count themselves: with length_at 4 and 30 bytes of entries, off
    // is 36 and 30 is stored.
    quicly_encode16(buf->base + length_at, static_cast<uint16_t>(buf->off - length_at - 2));
    return 0;
}

// Resets params to the defaults and then overwrites them entry by entry, so an error can leave
// params partly filled. Both odcid and stateless_reset_token may be null; their entries are still
// validated, then dropped.
int decode_transport_parameters(quicly_transport_parameters_t* params, quicly_cid_storage_t* odcid,
                                void* stateless_reset_token, int is_client, const uint8_t* src,
                                const uint8_t* end) {
    *params = quicly_default_transport_parameters();
    if (odcid != nullptr) {
        // UINT8_MAX marks "not received", which callers test after decoding.
        odcid->len = UINT8_MAX;
    }
    uint64_t seen = 0;
    uint16_t total = 0;
    if (tls_decode16(&total, &src, end) != 0 || total > end - src) {
        return kParamError;
    }
    // Narrowing end to the declared length keeps an entry from reading past the list.
    end = src + total;
    while (src != end) {
        uint16_t id = 0;
        uint16_t len = 0;
        if (tls_decode16(&id, &src, end) != 0 || tls_decode16(&len, &src, end) != 0 ||
            len > end - src) {
            return kParamError;
        }
        // One bit per id catches repeats: id 3 sets bit 3, and a second id 3 finds it set and
        // fails. Ids from 64 up do not fit the bitmap, and shifting by them would be undefined, so
        // they are not tracked.
        if (id < 64) {
            if ((seen & (uint64_t{1} << id)) != 0) {
                return kParamError;
            }
            seen |= uint64_t{1} << id;
        }
        const uint8_t* const value_end = src + len;
        uint64_t v = 0;
        int ret = 0;
        switch (id) {
            case QUICLY_TRANSPORT_PARAMETER_ID_ORIGINAL_CONNECTION_ID:
                // The length is bounded before the copy into the cid array and the narrowing to
                // uint8_t.
                if (!is_client || len < 4 || len > QUICLY_MAX_CID_LEN) {
                    return kParamError;
                }
                if (odcid != nullptr) {
                    std::memcpy(odcid->cid, src, len);
                    odcid->len = static_cast<uint8_t>(len);
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_IDLE_TIMEOUT:
                if ((ret = readNumber(&v, src, value_end)) != 0) {
                    return ret;
                }
                params->idle_timeout = static_cast<uint16_t>(v);
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_STATELESS_RESET_TOKEN:
                if (!is_client || len != QUICLY_STATELESS_RESET_TOKEN_LEN) {
                    return kParamError;
                }
                if (stateless_reset_token != nullptr) {
                    std::memcpy(stateless_reset_token, src, len);
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_DATA:
                if ((ret = readNumber(&params->max_data, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_LOCAL:
                if ((ret = readNumber(&params->max_stream_data.bidi_local, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_REMOTE:
                if ((ret = readNumber(&params->max_stream_data.bidi_remote, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_UNI:
                if ((ret = readNumber(&params->max_stream_data.uni, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_BIDI:
                if ((ret = readNumber(&params->max_streams_bidi, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_UNI:
                if ((ret = readNumber(&params->max_streams_uni, src, value_end)) != 0) {
                    return ret;
                }
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_ACK_DELAY_EXPONENT:
                if ((ret = readNumber(&v, src, value_end)) != 0) {
                    return ret;
                }
                // An exponent above the maximum fails the whole decode, unlike an overlong
                // max_ack_delay below, which is merely lowered to its cap.
                if (v > QUICLY_MAX_ACK_DELAY_EXPONENT) {
                    return kParamError;
                }
                params->ack_delay_exponent = static_cast<uint8_t>(v);
                break;
            case QUICLY_TRANSPORT_PARAMETER_ID_MAX_ACK_DELAY:
                if ((ret = readNumber(&v, src, value_end)) != 0) {
                    return ret;
                }
                // The cap is applied to the 64-bit value, before narrowing, so a huge number
                // cannot wrap to a small delay.
                params->max_ack_delay = static_cast<uint16_t>(
                    v > QUICLY_MAX_ACK_DELAY_CAP ? QUICLY_MAX_ACK_DELAY_CAP : v);
                break;
            default:
                // max_packet_size and unknown ids are skipped.
                break;
        }
        // readNumber works on its own copy of src, so the step to the next entry happens here, for
        // skipped ids as well.
        src = value_end;
    }
    return 0;
}

// The client's form puts the protocol version ahead of the list and, as a client, sends neither a
// connection id nor a token.
int quicly_encode_client_transport_parameters_extension(
    tls_buffer* buf, const quicly_transport_parameters_t* params) {
    uint8_t version[4];
    quicly_encode32(version, QUICLY_PROTOCOL_VERSION);
    if (int ret = tls_buffer_push(buf, version, sizeof(version)); ret != 0) {
        return ret;
    }
    return encode_transport_parameters(buf, 1, params, nullptr, nullptr);
}

// Reads the negotiated version, the server's version list and then the parameters, in that order.
// Results are gathered in locals, so out and stateless_reset_token stay untouched unless all
// checks pass. The token pointer may be null.
int quicly_client_collect_transport_parameters(const uint8_t* src, const uint8_t* end,
                                               const quicly_cid_storage_t* saved_odcid,
                                               const quicly_transport_parameters_t* current,
                                               quicly_transport_parameters_t* out,
                                               uint8_t* stateless_reset_token) {
    uint32_t negotiated = 0;
    if (tls_decode32(&negotiated, &src, end) != 0) {
        return TLS_ALERT_DECODE_ERROR;
    }
    if (negotiated != QUICLY_PROTOCOL_VERSION) {
        QUIC_LOG("unexpected negotiated version\n");
        return QUICLY_TRANSPORT_ERROR_VERSION_NEGOTIATION;
    }
    uint8_t list_len = 0;
    // The list length counts bytes, four per version: 8 means two versions, while 6 is refused.
    if (tls_decode8(&list_len, &src, end) != 0 || list_len % 4 != 0 || list_len > end - src) {
        return TLS_ALERT_DECODE_ERROR;
    }
    bool listed = false;
    for (const uint8_t* const list_end = src + list_len; src != list_end;) {
        uint32_t v = 0;
        // The result can be ignored because the checks above guarantee whole 4-byte items, which
        // also makes src land exactly on list_end.
        tls_decode32(&v, &src, list_end);
        listed = listed || v == negotiated;
    }
    // The chosen version must also appear in the server's list, so an empty list fails here.
    if (!listed) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    quicly_transport_parameters_t params{};
    quicly_cid_storage_t odcid{};
    uint8_t token[QUICLY_STATELESS_RESET_TOKEN_LEN] = {};
    if (int ret = decode_transport_parameters(&params, &odcid, token, 1, src, end); ret != 0) {
        return ret;
    }
    const bool has_odcid = odcid.len != UINT8_MAX;
    // Presence must match on both sides: a saved id has to come back with the same length and
    // bytes, and without one the server may not send any. Comparing lengths first keeps memcmp
    // within what both hold.
    if (saved_odcid != nullptr) {
        if (!has_odcid || odcid.len != saved_odcid->len ||
            std::memcmp(odcid.cid, saved_odcid->cid, odcid.len) != 0) {
            return kParamError;
        }
    } else if (has_odcid) {
        return kParamError;
    }
    // The server may keep or raise the limits in current but not lower them: with a current
    // max_data of 1000, 1000 passes and 999 fails. A limit the server omits decodes to its default
    // and is compared the same way.
    if (params.max_data < current->max_data ||
        params.max_stream_data.bidi_local < current->max_stream_data.bidi_local ||
        params.max_stream_data.bidi_remote < current->max_stream_data.bidi_remote ||
        params.max_stream_data.uni < current->max_stream_data.uni ||
        params.max_streams_bidi < current->max_streams_bidi ||
        params.max_streams_uni < current->max_streams_uni) {
        return kParamError;
    }
    *out = params;
    if (stateless_reset_token != nullptr) {
        std::memcpy(stateless_reset_token, token, sizeof(token));
    }
    return 0;
}
