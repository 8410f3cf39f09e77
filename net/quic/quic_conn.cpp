/*
 * Runs one QUIC connection: creating it as a client or as a test server, taking in decoded
 * packets, closing it and freeing it. quicly_receive picks the packet number space and keys from
 * the packet's header, decrypts, applies the frames through handleFrames, records the receipt and
 * then does the epoch's follow-up work. CRYPTO frames feed one stream per epoch, whose receive
 * callback drives TLS through handshakeStep; the output goes back into those streams, and new
 * secrets come in through on_update_traffic_key, which creates spaces on demand. Spaces can
 * therefore appear or go while a packet is being handled, so pointers to them must be fetched
 * again afterwards. Sending happens elsewhere: this code only fills streams and queues and sets
 * send_ack_at and the loss alarm.
 */
#include "net/quic/quic_conn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/quic/quic_frame.h"
#include "net/quic/quic_result.h"
#include "net/quic/quic_stream.h"
#include "net/quic/quic_varint.h"
#include "util/base/kxwclock.h"

namespace {

// recordReceipt drops the lowest range as soon as the queue reaches this count, so at most 62
// ranges stay between packets.
constexpr size_t kMaxAckRanges = 63;
// A Retry whose token has this length or more is ignored; 511 bytes is the longest one kept.
constexpr size_t kMaxRetryTokenLen = 512;
constexpr size_t kStatelessResetMinLen = 39;  // more than 38 bytes

// Ignores the requested size: only the zeroed datagram record is allocated here, and the payload
// bytes are not part of it.
quicly_datagram_t* allocPacket(quicly_packet_allocator_t*, size_t) {
    return static_cast<quicly_datagram_t*>(std::calloc(1, sizeof(quicly_datagram_t)));
}
void freePacket(quicly_packet_allocator_t*, quicly_datagram_t* packet) {
    std::free(packet);
}

int64_t tickClock(quicly_now_t*) {
    return static_cast<int64_t>(KXWGetTickCount());
}
quicly_now_t tickNow = {tickClock};

// Leaves tls unset, and quicly_connect reads it at once, so a caller works with its own copy that
// names a TLS context.
quicly_context_t makeDefaultContext() {
    quicly_context_t ctx{};
    ctx.max_packet_size = QUICLY_MAX_PACKET_SIZE;
    ctx.loss = quicly_loss_default_conf;
    ctx.transport_params.max_stream_data.bidi_local = 1048576;
    ctx.transport_params.max_stream_data.bidi_remote = 1048576;
    ctx.transport_params.max_stream_data.uni = 1048576;
    // 16 MiB for the connection against 1 MiB for a stream: sixteen streams with full windows use
    // up the connection's credit.
    ctx.transport_params.max_data = 16777216;
    ctx.transport_params.idle_timeout = 600;
    ctx.transport_params.max_streams_bidi = 100;
    // Zero makes createConnection leave has_max_streams_uni unset, so the peer is given no credit
    // for unidirectional streams.
    ctx.transport_params.max_streams_uni = 0;
    ctx.packet_allocator = &quicly_default_packet_allocator;
    ctx.now = &tickNow;
    return ctx;
}

// ---- Crypto streams ----

int cryptoStreamReceive(quicly_stream_t* stream, size_t off, const void* src, size_t len);

// The two null slots are the stop and reset handlers; those events concern application streams, as
// crypto data cannot be stopped or reset in QUIC.
const quicly_stream_callbacks_t kCryptoStreamCallbacks = {
    quicly_streambuf_destroy,     quicly_streambuf_egress_shift,
    quicly_streambuf_egress_emit, nullptr,
    cryptoStreamReceive,          nullptr};

// Crypto streams live in the ordinary stream table under negative ids, which cannot clash with
// application streams: epoch 0 gets -1, epoch 2 (Handshake) gets -3.
int createCryptoStream(quicly_conn_t* conn, size_t epoch) {
    quicly_stream_t* stream = open_stream(conn, -1 - static_cast<int64_t>(epoch),
                                          QUICLY_CRYPTO_STREAM_WINDOW, QUICLY_CRYPTO_STREAM_WINDOW);
    if (stream == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    if (int ret = quicly_streambuf_create(stream); ret != 0) {
        destroy_stream(stream, ret);
        return ret;
    }
    // Set only once the stream buffer exists, because the callbacks in the table work on that
    // buffer.
    stream->callbacks = &kCryptoStreamCallbacks;
    return 0;
}

// Null when the epoch has no stream yet or its space has been discarded, so callers test the
// result.
quicly_stream_t* cryptoStream(quicly_conn_t* conn, size_t epoch) {
    return quicly_get_stream(conn, -1 - static_cast<int64_t>(epoch));
}

// Writes the handshake bytes the stack produced into each epoch's crypto stream.
int writeCryptoData(quicly_conn_t* conn, tls_buffer* sendbuf, const size_t epoch_offsets[5]) {
    // Five offsets bound four epochs, epoch e owning the bytes from offset e up to offset e + 1.
    // With {0, 90, 90, 700, 700}, epoch 0 gets 90 bytes, epoch 1 none, epoch 2 gets 610 and epoch
    // 3 none.
    for (size_t epoch = 0; epoch < 4; ++epoch) {
        const size_t len = epoch_offsets[epoch + 1] - epoch_offsets[epoch];
        if (len == 0) {
            continue;
        }
        quicly_stream_t* stream = cryptoStream(conn, epoch);
        if (stream == nullptr) {
            return QUICLY_TRANSPORT_ERROR_INTERNAL;
        }
        if (int ret =
                quicly_streambuf_egress_write(stream, sendbuf->base + epoch_offsets[epoch], len);
            ret != 0) {
            return ret;
        }
    }
    return 0;
}

// Gives one piece of handshake input to TLS, or to the driver when one is set, and queues the
// answer. A null src with length 0 starts the client's handshake.
// QUICLY_ERROR_HANDSHAKE_IN_PROGRESS is a normal result that callers must not treat as a failure.
int handshakeStep(quicly_conn_t* conn, size_t epoch, const uint8_t* src, size_t len) {
    tls_buffer sendbuf;
    tls_buffer_init(&sendbuf, nullptr, 0);
    size_t epoch_offsets[5] = {};
    int ret = 0;
    if (conn->handshake_driver != nullptr) {
        ret = conn->handshake_driver->handle(conn->handshake_driver, conn, epoch, src, len,
                                             &sendbuf, epoch_offsets);
    } else {
        ret = tls_handle_message(conn->tls, &sendbuf, epoch_offsets, epoch, src, len,
                                 &conn->handshake_properties);
    }
    // An unfinished handshake has output to send too. After any other error the output is dropped,
    // and a failed write takes the place of the handshake's own result.
    if (ret == 0 || ret == QUICLY_ERROR_HANDSHAKE_IN_PROGRESS) {
        const int wret = writeCryptoData(conn, &sendbuf, epoch_offsets);
        if (wret != 0) {
            ret = wret;
        }
    }
    tls_buffer_dispose(&sendbuf);
    return ret;
}

// A server that did not take the early data never read those packets: the 0-RTT key goes, and
// what they carried is declared lost, so that it leaves again under the 1-RTT key as soon as
// that is there (the Application space holds nothing else before it).
int dropRejectedEarlyData(quicly_conn_t* conn) {
    quicly_application_space_t* app = conn->application;
    // These tests make repeated calls harmless: once the early key is gone there is no egress key,
    // and once one_rtt_writable is set the egress key is the 1-RTT one, which must stay.
    if (conn->is_server ||
        conn->handshake_properties.client.early_data_acceptance != TLS_EARLY_DATA_REJECTED ||
        app == nullptr || app->one_rtt_writable || app->cipher.egress.aead == nullptr) {
        return 0;
    }
    quicly_dispose_cipher(&app->cipher.egress);
    // 0-RTT and 1-RTT packets share the Application space, so the 1-RTT bit selects the early
    // packets.
    return discard_sent_packets(conn, 1u << QUICLY_EPOCH_1RTT);
}

// The receive callback of each crypto stream: buffers the data, then passes whatever is contiguous
// to the handshake. A frame that arrives ahead of a gap only waits in the buffer.
int cryptoStreamReceive(quicly_stream_t* stream, size_t off, const void* src, size_t len) {
    if (int ret = quicly_streambuf_ingress_receive(stream, off, src, len); ret != 0) {
        return ret;
    }
    quicly_conn_t* conn = stream->conn;
    // The inverse of the id rule in createCryptoStream: id -3 gives -(1 - 3) = 2, the Handshake
    // epoch.
    const size_t epoch = static_cast<size_t>(-(1 + stream->stream_id));
    for (;;) {
        const tls_iovec input = quicly_streambuf_ingress_get(stream);
        if (input.len == 0) {
            return 0;
        }
        const int ret = handshakeStep(conn, epoch, input.base, input.len);
        // The input points into the stream's buffer, so it is removed only after the step; it is
        // removed before the result is tested, so bytes TLS has seen are not fed to it twice.
        quicly_streambuf_ingress_shift(stream, input.len);
        if (ret != 0 && ret != QUICLY_ERROR_HANDSHAKE_IN_PROGRESS) {
            return ret;
        }
        // Whether the server took the early data becomes known while TLS reads its reply, hence
        // the test after each step.
        if (int dret = dropRejectedEarlyData(conn); dret != 0) {
            return dret;
        }
    }
}

// ---- Spaces ----

void initSpace(quicly_pn_space_t* space) {
    range_set_init_empty(&space->ack_queue);
    // Infinity stands for no packet received yet.
    space->largest_pn_received_at = QUICLY_TIME_INFINITY;
    space->next_expected_packet_number = 0;
    space->unacked_count = 0;
}

// Serves both the Initial and the Handshake space. If the crypto stream cannot be made, the space
// stays in place and quicly_free releases it with the connection.
int setupHandshakeSpace(quicly_conn_t* conn, size_t epoch, quicly_handshake_space_t** space) {
    *space = new (std::nothrow) quicly_handshake_space_t{};
    if (*space == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    initSpace(&(*space)->super);
    return createCryptoStream(conn, epoch);
}

// Sets the caller's pointer to null, since the rest of the code tells a discarded space by that.
// The crypto stream is not touched; whoever discards a space destroys its stream as well.
void freeHandshakeSpace(quicly_handshake_space_t** space) {
    if (*space == nullptr) {
        return;
    }
    range_set_clear(&(*space)->super.ack_queue);
    quicly_dispose_cipher(&(*space)->cipher.ingress);
    quicly_dispose_cipher(&(*space)->cipher.egress);
    delete *space;
    *space = nullptr;
}

// Runs for whichever Application key arrives first, 0-RTT or 1-RTT. The crypto stream belongs to
// the 1-RTT epoch, where TLS sends its messages after the handshake.
int setupApplicationSpace(quicly_conn_t* conn) {
    conn->application = new (std::nothrow) quicly_application_space_t{};
    if (conn->application == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    initSpace(&conn->application->super);
    return createCryptoStream(conn, QUICLY_EPOCH_1RTT);
}

void freeApplicationSpace(quicly_conn_t* conn) {
    quicly_application_space_t* app = conn->application;
    if (app == nullptr) {
        return;
    }
    range_set_clear(&app->super.ack_queue);
    // Slot 0 holds the 0-RTT read keys and slot 1 the 1-RTT ones. They are installed at different
    // times, so either may be missing.
    for (int i = 0; i < 2; ++i) {
        if (app->cipher.ingress.header_protection[i] != nullptr) {
            tls_cipher_free(app->cipher.ingress.header_protection[i]);
        }
        if (app->cipher.ingress.aead[i] != nullptr) {
            tls_aead_free(app->cipher.ingress.aead[i]);
        }
    }
    quicly_dispose_cipher(&app->cipher.egress);
    delete app;
    conn->application = nullptr;
}

// Gives up the Initial packets first, then the stream they carried data for, then the keys and the
// acknowledgement state. A second call finds no space and returns 0.
int discardInitialSpace(quicly_conn_t* conn) {
    if (conn->initial == nullptr) {
        return 0;
    }
    if (int ret = discard_sent_packets(conn, 1u << QUICLY_EPOCH_INITIAL); ret != 0) {
        return ret;
    }
    if (quicly_stream_t* s = cryptoStream(conn, QUICLY_EPOCH_INITIAL); s != nullptr) {
        destroy_stream(s, 0);
    }
    freeHandshakeSpace(&conn->initial);
    // The discarded packets no longer count as in flight, so the alarm is computed again from what
    // is left; otherwise it could fire for packets that are gone.
    update_loss_alarm(&conn->egress.loss, quicly_now(conn),
                      conn->egress.last_retransmittable_sent_at,
                      conn->egress.sentmap.bytes_in_flight != 0);
    return 0;
}

// The scheduled removal of the Handshake space: an entry that is never sent nor acknowledged;
// when it expires, the space goes.
int onHandshakeDiscardExpired(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t*,
                              quicly_sentmap_event_t event) {
    if (event != QUICLY_SENTMAP_EVENT_EXPIRED) {
        return 0;
    }
    if (quicly_stream_t* s = cryptoStream(conn, QUICLY_EPOCH_HANDSHAKE); s != nullptr) {
        destroy_stream(s, 0);
    }
    freeHandshakeSpace(&conn->handshake);
    return 0;
}

// Delays the removal by hanging it on a sent-packet entry, so that the Handshake keys stay usable
// while late or repeated packets may still come. The entry uses up a packet number that is never
// sent, which QUIC allows.
int scheduleHandshakeDiscard(quicly_conn_t* conn) {
    // Set before anything can fail, so the discard is attempted only once.
    conn->pending.handshake_discard_scheduled = 1;
    if (int ret = sent_map_prepare(&conn->egress.sentmap, conn->egress.packet_number++,
                                   quicly_now(conn), QUICLY_EPOCH_HANDSHAKE);
        ret != 0) {
        return ret;
    }
    if (sent_map_add_frame(&conn->egress.sentmap, onHandshakeDiscardExpired) == nullptr) {
        // sent_map_prepare has opened an entry, which must be closed on this path too. The size 0
        // keeps it out of the bytes in flight.
        quicly_sentmap_commit(&conn->egress.sentmap, 0);
        return QUICLY_ERROR_NO_MEMORY;
    }
    quicly_sentmap_commit(&conn->egress.sentmap, 0);
    return 0;
}

// ---- Transport parameters ----

int collectExtension(tls_connection*, tls_handshake_properties*, uint16_t type) {
    // Lets only the transport parameters through to collectedExtensions.
    return type == QUICLY_TLS_EXTENSION_TYPE_TRANSPORT_PARAMETERS;
}

int collectedExtensions(tls_connection* tls, tls_handshake_properties*,
                        tls_raw_extension* extensions) {
    // createConnection stored the connection in this slot; TLS itself knows nothing of it.
    auto* conn = static_cast<quicly_conn_t*>(*tls_get_data_slot(tls));
    // Type 0xFFFF ends the list, so finding it first means the server sent no transport
    // parameters, and QUIC cannot go on without them.
    if (extensions[0].type == 0xFFFF) {
        return 109;  // missing_extension
    }
    const uint8_t* src = extensions[0].data.base;
    const uint8_t* end = src + extensions[0].data.len;
    // Decoded into a local, so that a failed decode leaves peer_params, which may hold the
    // remembered values, as they were. After a Retry the original destination id goes along,
    // because the server has to repeat it in its parameters.
    quicly_transport_parameters_t params{};
    const int ret = quicly_client_collect_transport_parameters(
        src, end, conn->retry.done ? &conn->retry.original_dcid : nullptr, &conn->peer_params,
        &params, conn->peer.stateless_reset_token);
    if (ret != 0) {
        return ret;
    }
    conn->peer_params = params;
    // The decoder leaves the token zero when the server gave none.
    static const uint8_t zero[QUICLY_STATELESS_RESET_TOKEN_LEN] = {};
    conn->peer.has_stateless_reset_token =
        std::memcmp(conn->peer.stateless_reset_token, zero, sizeof(zero)) != 0;
    return 0;
}

// ---- Closing ----

void enterClose(quicly_conn_t* conn, bool host_initiated, bool wait_draining) {
    // Every close goes through here, whichever side began it. What was sent in all epochs is given
    // up, so nothing is retransmitted from now on.
    const int64_t now = quicly_now(conn);
    discard_sent_packets(conn, (1u << QUICLY_EPOCH_INITIAL) | (1u << QUICLY_EPOCH_HANDSHAKE) |
                                   (1u << QUICLY_EPOCH_1RTT));
    // One entry of a fresh number, so that the map is not empty while closing.
    if (sent_map_prepare(&conn->egress.sentmap, conn->egress.packet_number++, now,
                         QUICLY_EPOCH_1RTT) == 0) {
        quicly_sentmap_commit(&conn->egress.sentmap, 0);
    }
    conn->pending.closing_since = now;
    if (host_initiated) {
        conn->state = QUICLY_STATE_CLOSING;
        // Due at once, so that the next send carries the close frame.
        conn->egress.send_ack_at = now;
    } else {
        // A draining connection sends nothing more and only waits. With wait_draining the wait
        // lasts one expiry period, so that late packets still find the connection; without it the
        // deadline 0 has already passed.
        conn->state = QUICLY_STATE_DRAINING;
        conn->egress.send_ack_at =
            wait_draining ? now + quicly_sentmap_expiry_period(&conn->egress.loss) : 0;
    }
    update_loss_alarm(&conn->egress.loss, now, conn->egress.last_retransmittable_sent_at,
                      conn->egress.sentmap.bytes_in_flight != 0);
}

// Turns an internal error into the code and frame type of the close frame, then enters the closing
// state. A frame type of -1 marks an application close, which carries no frame type in QUIC.
void initiateClose(quicly_conn_t* conn, int err, uint64_t frame_type) {
    auto& close = conn->egress.close;
    // Transport errors are kept with a base added; the wire code is what remains, so the base plus
    // 10 is sent as 10.
    if (err >= QUICLY_TRANSPORT_ERROR_BASE && err < QUICLY_APPLICATION_ERROR_BASE) {
        close.error_code = static_cast<uint16_t>(err - QUICLY_TRANSPORT_ERROR_BASE);
        close.frame_type = static_cast<int64_t>(frame_type);
    } else if (err > 0 && err < 256) {
        // TLS alerts travel in the range QUIC reserves for them, 0x100 plus the alert: 109 (0x6D)
        // becomes 0x16D.
        close.error_code = static_cast<uint16_t>(0x100 + err);
        close.frame_type = static_cast<int64_t>(frame_type);
    } else if (err >= QUICLY_APPLICATION_ERROR_BASE &&
               err < QUICLY_APPLICATION_ERROR_BASE + 0x10000) {
        close.error_code = static_cast<uint16_t>(err - QUICLY_APPLICATION_ERROR_BASE);
        close.frame_type = -1;
    } else {
        // A value outside the three ranges has no wire code of its own, so the peer gets the plain
        // code 1.
        close.error_code = 1;
        close.frame_type = -1;
    }
    close.reason.clear();
    enterClose(conn, true, false);
}

// Tells the application first and destroys the streams afterwards, so the callback still finds
// them. The connection is used again after the callback returns, so the callback must not free it.
void closedByPeer(quicly_conn_t* conn, int err, uint64_t frame_type, const char* reason,
                  size_t reason_len) {
    if (conn->ctx->closed_by_peer != nullptr) {
        conn->ctx->closed_by_peer->cb(conn->ctx->closed_by_peer, conn, err, frame_type, reason,
                                      reason_len);
    }
    destroy_all_streams(conn, err);
}

// ---- Frames ----

bool permittedOutsideApplication(uint8_t type) {
    switch (type) {
        case QUICLY_FRAME_TYPE_PADDING:
        case QUICLY_FRAME_TYPE_ACK:
        case QUICLY_FRAME_TYPE_ACK_ECN:
        case QUICLY_FRAME_TYPE_CRYPTO:
        case QUICLY_FRAME_TYPE_TRANSPORT_CLOSE:
        case QUICLY_FRAME_TYPE_APPLICATION_CLOSE:
            return true;
        default:
            return false;
    }
}

// Applies the frames of one decrypted payload in order and stops at the first error; what earlier
// frames did stays done. offending_type follows the current frame, so that a close can name it.
// The caller has already refused an empty payload, which would otherwise count as acknowledgement
// only.
int handleFrames(quicly_conn_t* conn, size_t epoch, const uint8_t* src, const uint8_t* end,
                 bool* is_ack_only, uint64_t* offending_type) {
    *is_ack_only = true;
    while (src != end) {
        const uint8_t type = *src++;
        *offending_type = type;
        // Types past the last known one skip the permission test and end in the default branch,
        // which drops the packet without closing the connection.
        const bool known = type <= QUICLY_FRAME_TYPE_APPLICATION_CLOSE;
        if (known && (epoch == QUICLY_EPOCH_INITIAL || epoch == QUICLY_EPOCH_HANDSHAKE) &&
            !permittedOutsideApplication(type)) {
            return QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION;
        }
        // Early data flows only from client to server before the handshake is done, so it can
        // carry neither acknowledgements nor handshake bytes.
        if (epoch == QUICLY_EPOCH_0RTT &&
            (type == QUICLY_FRAME_TYPE_ACK || type == QUICLY_FRAME_TYPE_ACK_ECN ||
             type == QUICLY_FRAME_TYPE_CRYPTO)) {
            return QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION;
        }
        // Padding, acknowledgements and closes ask for no acknowledgement themselves. One frame of
        // another type makes the whole packet count for recordReceipt.
        if (type != QUICLY_FRAME_TYPE_PADDING && type != QUICLY_FRAME_TYPE_ACK &&
            type != QUICLY_FRAME_TYPE_ACK_ECN && type != QUICLY_FRAME_TYPE_TRANSPORT_CLOSE &&
            type != QUICLY_FRAME_TYPE_APPLICATION_CLOSE) {
            *is_ack_only = false;
        }
        int ret = 0;
        // The low bits of a STREAM type are flags, so a range of types is one frame kind and is
        // tested before the switch.
        if (type >= QUICLY_FRAME_TYPE_STREAM_BASE &&
            type <= (QUICLY_FRAME_TYPE_STREAM_BASE | QUICLY_FRAME_TYPE_STREAM_BITS)) {
            quicly_stream_frame_t f{};
            if ((ret = quicly_decode_stream_frame(type, &src, end, &f)) == 0) {
                ret = handle_stream_frame(conn, &f);
            }
        } else {
            switch (type) {
                case QUICLY_FRAME_TYPE_PADDING:
                case QUICLY_FRAME_TYPE_PING:
                    break;
                case QUICLY_FRAME_TYPE_ACK:
                case QUICLY_FRAME_TYPE_ACK_ECN: {
                    auto* f = new (std::nothrow) quicly_ack_frame_t;
                    if (f == nullptr) {
                        return QUICLY_ERROR_NO_MEMORY;
                    }
                    if ((ret = decode_ack_frame(&src, end, f, type == QUICLY_FRAME_TYPE_ACK_ECN)) ==
                        0) {
                        ret = handle_ack_frame(conn, epoch == QUICLY_EPOCH_0RTT ? 1 : epoch, f);
                    }
                    delete f;
                    break;
                }
                case QUICLY_FRAME_TYPE_RESET_STREAM: {
                    quicly_reset_stream_frame_t f{};
                    if ((ret = quicly_decode_reset_stream_frame(&src, end, &f)) == 0) {
                        ret = handle_reset_stream_frame(conn, &f);
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_STOP_SENDING: {
                    quicly_stop_sending_frame_t f{};
                    if ((ret = quicly_decode_stop_sending_frame(&src, end, &f)) == 0) {
                        ret = handle_stop_sending_frame(conn, &f);
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_CRYPTO: {
                    quicly_crypto_frame_t f{};
                    if ((ret = quicly_decode_crypto_frame(&src, end, &f)) == 0) {
                        // The packet's epoch chooses the stream, as a CRYPTO frame carries no
                        // stream id. Applying the data can run TLS, install keys and create spaces
                        // before the next frame is read. Without a stream the data is dropped and
                        // parsing goes on.
                        quicly_stream_t* stream = cryptoStream(conn, epoch);
                        if (stream != nullptr) {
                            // The negative id wraps in the cast, but apply_stream_frame gets the
                            // stream itself. The closing 0 says that the data does not end the
                            // stream, as crypto streams have no end.
                            const quicly_stream_frame_t sf{static_cast<uint64_t>(stream->stream_id),
                                                           f.offset, f.data, f.len, 0};
                            ret = apply_stream_frame(stream, &sf);
                        }
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_NEW_TOKEN:
                    // The token is stepped over, not stored, so a later connection cannot present
                    // it.
                    ret = quicly_skip_new_token_frame(&src, end);
                    break;
                case QUICLY_FRAME_TYPE_MAX_DATA:
                case QUICLY_FRAME_TYPE_DATA_BLOCKED:
                case QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI:
                case QUICLY_FRAME_TYPE_MAX_STREAMS_UNI:
                case QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI:
                case QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI: {
                    // These six frames share one layout, a single integer, so it is decoded once
                    // and then handed on by type.
                    uint64_t value = 0;
                    if ((ret = quicly_decode_limit_frame(&src, end, &value)) != 0) {
                        break;
                    }
                    if (type == QUICLY_FRAME_TYPE_MAX_DATA) {
                        ret = handle_max_data_frame(conn, value);
                    } else if (type == QUICLY_FRAME_TYPE_DATA_BLOCKED) {
                        ret = handle_data_blocked_frame(conn);
                    } else if (type == QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI ||
                               type == QUICLY_FRAME_TYPE_MAX_STREAMS_UNI) {
                        ret = handle_max_streams_frame(
                            conn, type == QUICLY_FRAME_TYPE_MAX_STREAMS_UNI, value);
                    } else {
                        ret = handle_streams_blocked_frame(
                            conn, type == QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI);
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_MAX_STREAM_DATA:
                case QUICLY_FRAME_TYPE_STREAM_DATA_BLOCKED: {
                    quicly_stream_limit_frame_t f{};
                    if ((ret = quicly_decode_stream_limit_frame(&src, end, &f)) == 0) {
                        ret = type == QUICLY_FRAME_TYPE_MAX_STREAM_DATA
                                  ? handle_max_stream_data_frame(conn, &f)
                                  : handle_stream_data_blocked_frame(conn, &f);
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_NEW_CONNECTION_ID: {
                    quicly_new_connection_id_frame_t f{};
                    // Decoded only to move past it and to catch malformed input; the offered id is
                    // not stored, and peer.cid stays in use.
                    ret = quicly_decode_new_connection_id_frame(&src, end, &f);
                    break;
                }
                case QUICLY_FRAME_TYPE_PATH_CHALLENGE: {
                    const uint8_t* data = nullptr;
                    if ((ret = quicly_decode_path_challenge_frame(&src, end, &data)) == 0) {
                        try {
                            // Copied, because the payload does not outlive this call, and queued
                            // for the sending side to answer.
                            conn->egress.path_challenges.emplace_back(
                                data, data + QUICLY_PATH_CHALLENGE_DATA_LEN);
                        } catch (...) {
                            ret = QUICLY_ERROR_NO_MEMORY;
                        }
                    }
                    break;
                }
                case QUICLY_FRAME_TYPE_TRANSPORT_CLOSE:
                case QUICLY_FRAME_TYPE_APPLICATION_CLOSE: {
                    quicly_close_frame_t f{};
                    const bool transport = type == QUICLY_FRAME_TYPE_TRANSPORT_CLOSE;
                    ret = transport ? quicly_decode_transport_close_frame(&src, end, &f)
                                    : quicly_decode_application_close_frame(&src, end, &f);
                    // Only the first close counts: enterClose moves the state past CONNECTED, so
                    // another close frame in the same payload is decoded and then ignored.
                    if (ret == 0 && conn->state <= QUICLY_STATE_CONNECTED) {
                        // Comes before closedByPeer, so the application's callback already sees a
                        // draining connection.
                        enterClose(conn, false, true);
                        const int err = (transport ? QUICLY_TRANSPORT_ERROR_BASE
                                                   : QUICLY_APPLICATION_ERROR_BASE) +
                                        f.error_code;
                        // UINT64_MAX stands for no frame type, which an application close does not
                        // have.
                        closedByPeer(conn, err, transport ? f.frame_type : UINT64_MAX,
                                     reinterpret_cast<const char*>(f.reason), f.reason_len);
                    }
                    break;
                }
                default:
                    // An unknown frame has no known length, so the frames behind it cannot be
                    // found. The error keeps the packet out of recordReceipt, so it is not
                    // acknowledged, while the connection stays open.
                    QUIC_LOG("ignoring frame type:%02x\n", static_cast<unsigned>(type));
                    return QUIC_ERROR_PACKET_IGNORED;
            }
        }
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

// Adds a packet to its space's acknowledgement queue and decides when the acknowledgement is due.
int recordReceipt(quicly_conn_t* conn, quicly_pn_space_t* space, uint64_t pn, bool is_ack_only,
                  size_t epoch) {
    // Ranges are half-open: with [0, 3) queued, packet 3 makes it [0, 4), while packet 5 instead
    // starts a second range [5, 6).
    if (int ret = range_set_add(&space->ack_queue, pn, pn + 1); ret != 0) {
        return ret;
    }
    // Ranges ascend, so index 0 is the oldest; packets in it are no longer reported to the peer.
    if (space->ack_queue.num_ranges >= kMaxAckRanges) {
        range_set_drop(&space->ack_queue, 0, 1);
    }
    // True only when this packet is the largest so far. A late packet must not move the time,
    // since the acknowledgement delay is measured from the largest one.
    if (space->ack_queue.num_ranges != 0 &&
        space->ack_queue.ranges[space->ack_queue.num_ranges - 1].end == pn + 1) {
        space->largest_pn_received_at = quicly_now(conn);
    }
    if (!is_ack_only) {
        ++space->unacked_count;
        const int64_t now = quicly_now(conn);
        // The second packet that needs an acknowledgement makes it due at once, as does any
        // Initial or Handshake packet, since the handshake waits on them. A first 1-RTT packet
        // starts the delay, and a deadline already set is not pushed back.
        if (space->unacked_count >= 2 || epoch == QUICLY_EPOCH_INITIAL ||
            epoch == QUICLY_EPOCH_HANDSHAKE) {
            conn->egress.send_ack_at = now;
        } else if (conn->egress.send_ack_at == QUICLY_TIME_INFINITY) {
            conn->egress.send_ack_at = now + QUICLY_DEFAULT_MAX_ACK_DELAY;
        }
    }
    return 0;
}

// The decoder may already have settled the question; only the unknown case goes on to compare the
// packet's tail with the peer's token.
bool isStatelessReset(const quicly_conn_t* conn, const quicly_decoded_packet_t* packet) {
    if (packet->is_stateless_reset == quicly_decoded_packet_t::QUICLY_RESET_YES) {
        return true;
    }
    if (packet->is_stateless_reset != quicly_decoded_packet_t::QUICLY_RESET_UNKNOWN) {
        return false;
    }
    // Only a token the peer gave can identify a reset: a packet ending in zeros is no reset.
    if (conn->application == nullptr || !conn->peer.has_stateless_reset_token) {
        return false;
    }
    const uint8_t first = packet->octets.base[0];
    // A reset is made to look like a short-header packet. The length test also keeps the tail
    // pointer below from running in front of the packet.
    if (quicly_is_long_header(first) || (first & QUICLY_QUIC_BIT) == 0 ||
        packet->octets.len < kStatelessResetMinLen) {
        return false;
    }
    return std::memcmp(packet->octets.base + packet->octets.len - QUICLY_STATELESS_RESET_TOKEN_LEN,
                       conn->peer.stateless_reset_token, QUICLY_STATELESS_RESET_TOKEN_LEN) == 0;
}

// Runs only for a client that has not decrypted anything yet. Returning an error here makes
// quicly_receive close the connection.
int handleVersionNegotiation(quicly_conn_t* conn, const quicly_decoded_packet_t* packet) {
    const uint8_t* src = packet->octets.base + packet->encrypted_off;
    const uint8_t* end = packet->octets.base + packet->octets.len;
    // The payload is a list of 32-bit big-endian versions; an empty list or a broken last entry is
    // malformed.
    if (src == end || (end - src) % 4 != 0) {
        return QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION;
    }
    bool listed = false;
    for (; src != end; src += 4) {
        const uint32_t v =
            (uint32_t{src[0]} << 24) | (uint32_t{src[1]} << 16) | (uint32_t{src[2]} << 8) | src[3];
        listed = listed || v == QUICLY_PROTOCOL_VERSION;
    }
    // Switching makes sense only from another version, as when createConnection picked a reserved
    // one. A connection already on QUICLY_PROTOCOL_VERSION has nothing to change to, whatever the
    // list says.
    if (!listed || conn->version == QUICLY_PROTOCOL_VERSION) {
        return QUICLY_TRANSPORT_ERROR_VERSION_NEGOTIATION;
    }
    conn->version = QUICLY_PROTOCOL_VERSION;
    // SIZE_MAX covers every packet sent so far, so the first flight leaves again under the new
    // version.
    return mark_packets_lost(conn, SIZE_MAX);
}

// The server asks the client to start over with a token and a new id. A client follows only one
// Retry; a second one, or one that fails the tests below, is ignored and leaves the connection as
// it was.
int handleRetry(quicly_conn_t* conn, const quicly_decoded_packet_t* packet) {
    if (conn->is_server || conn->retry.done) {
        return QUIC_ERROR_PACKET_IGNORED;
    }
    // The low four bits encode the id's length, 0 for none and otherwise the value plus 3: 5 means
    // 8 bytes. The id lies directly in front of the token.
    const size_t odcid_len =
        (packet->octets.base[0] & 0x0F) == 0 ? 0 : (packet->octets.base[0] & 0x0F) + 3u;
    const uint8_t* odcid = packet->token.base - odcid_len;
    // The Retry must repeat the destination id this client sent, which ties it to this attempt,
    // and must bring a different source id, as the keys below are derived from it.
    if (packet->token.len >= kMaxRetryTokenLen || odcid_len != conn->peer.cid.len ||
        std::memcmp(odcid, conn->peer.cid.cid, odcid_len) != 0 ||
        (packet->cid_src.len == conn->peer.cid.len &&
         std::memcmp(packet->cid_src.base, conn->peer.cid.cid, packet->cid_src.len) == 0) ||
        packet->cid_src.len > QUICLY_MAX_CID_LEN) {
        return QUIC_ERROR_PACKET_IGNORED;
    }
    try {
        conn->retry.token.assign(packet->token.base, packet->token.base + packet->token.len);
    } catch (...) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    // Saved before the next lines overwrite it; collectedExtensions later needs it to check the
    // server's parameters.
    conn->retry.original_dcid = conn->peer.cid;
    conn->retry.done = 1;
    std::memcpy(conn->peer.cid.cid, packet->cid_src.base, packet->cid_src.len);
    conn->peer.cid.len = static_cast<uint8_t>(packet->cid_src.len);
    // Initial keys come from the destination id, so the old pair is useless once the id changes
    // and must be freed before the new one is set up.
    quicly_dispose_cipher(&conn->initial->cipher.ingress);
    quicly_dispose_cipher(&conn->initial->cipher.egress);
    if (int ret = setup_initial_encryption(
            &conn->initial->cipher.ingress, &conn->initial->cipher.egress,
            conn->ctx->tls->cipher_suites, tls_iovec{conn->peer.cid.cid, conn->peer.cid.len}, 1);
        ret != 0) {
        return ret;
    }
    // Everything sent so far used the old id and carried no token, so all of it is sent again.
    return mark_packets_lost(conn, SIZE_MAX);
}

// Creates the connection record. Nothing is left allocated on failure.
int createConnection(quicly_conn_t** out, const quicly_context_t* ctx, const char* server_name,
                     const void* sa, size_t salen, const quicly_cid_plaintext_t* new_cid,
                     tls_handshake_properties* props, int is_server) {
    *out = nullptr;
    auto* conn = new (std::nothrow) quicly_conn_t{};
    if (conn == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    // A server gets no TLS object; quicly_accept_for_test gives it a handshake driver instead.
    if (!is_server) {
        conn->tls = tls_new(ctx->tls, 0);
        if (conn->tls == nullptr ||
            (server_name != nullptr && tls_set_server_name(conn->tls, server_name, 0) != 0)) {
            if (conn->tls != nullptr) {
                tls_free(conn->tls);
            }
            delete conn;
            return QUICLY_ERROR_NO_MEMORY;
        }
        *tls_get_data_slot(conn->tls) = conn;
    }
    conn->ctx = ctx;
    // Points at the context's shared cache, so the connection sees the time of the last
    // quicly_update_clock and not the clock itself.
    conn->now = ctx->clock_cache;
    conn->is_server = is_server;
    conn->state = QUICLY_STATE_FIRSTFLIGHT;
    if (new_cid != nullptr) {
        conn->master_id = *new_cid;
    }
    // Without an encryptor the host id keeps length 0, and the peer then addresses this connection
    // without an id.
    if (ctx->cid_encryptor != nullptr) {
        ctx->cid_encryptor->encrypt_cid(ctx->cid_encryptor, conn->host_cid.cid, &conn->master_id);
        conn->host_cid.len = 8;
    }
    // The low two bits of a stream id tell who opened it and its direction: the client's
    // bidirectional streams start at 0, the server's at 1, then unidirectional ones at 2 and 3.
    conn->host_streams.bidi.next_stream_id = is_server ? 1 : 0;
    conn->host_streams.uni.next_stream_id = is_server ? 3 : 2;
    conn->peer_streams.bidi.next_stream_id = is_server ? 0 : 1;
    conn->peer_streams.uni.next_stream_id = is_server ? 2 : 3;
    conn->peer_params = quicly_default_transport_parameters();
    conn->version = QUICLY_PROTOCOL_VERSION;
    if (!is_server && (ctx->flags & QUICLY_CONTEXT_FLAG_ENFORCE_VERSION_NEGOTIATION) != 0) {
        uint32_t r = 0;
        ctx->tls->random_bytes(&r, sizeof(r));
        // Builds a reserved version, in which the low half of every byte is 0xa and which no
        // server speaks, so negotiation must follow. 0x12345678 masks to 0x12305278 and ends as
        // 0x1a3a5a7a.
        conn->version = (r & 0xfafafafa) | 0x0a0a0a0a;
    }
    // The first limit travels in the transport parameters, so it counts as both sent and
    // acknowledged and no MAX_DATA frame is due yet.
    conn->ingress.max_data.max_sent = static_cast<int64_t>(ctx->transport_params.max_data);
    conn->ingress.max_data.max_acked = conn->ingress.max_data.max_sent;
    if (ctx->transport_params.max_streams_uni != 0) {
        conn->ingress.has_max_streams_uni = true;
        conn->ingress.max_streams_uni.max_sent =
            static_cast<int64_t>(ctx->transport_params.max_streams_uni);
        conn->ingress.max_streams_uni.max_acked = conn->ingress.max_streams_uni.max_sent;
    }
    if (ctx->transport_params.max_streams_bidi != 0) {
        conn->ingress.has_max_streams_bidi = true;
        conn->ingress.max_streams_bidi.max_sent =
            static_cast<int64_t>(ctx->transport_params.max_streams_bidi);
        conn->ingress.max_streams_bidi.max_acked = conn->ingress.max_streams_bidi.max_sent;
    }
    conn->egress.send_ack_at = QUICLY_TIME_INFINITY;
    quicly_recovery_init(conn);
    if (props != nullptr) {
        conn->handshake_properties = *props;
    }
    // Set after the caller's properties are copied, so these hooks replace any the caller had
    // there.
    conn->handshake_properties.collect_extension = collectExtension;
    conn->handshake_properties.collected_extensions = collectedExtensions;
    tls_buffer_init(&conn->transport_params_buf, nullptr, 0);
    try {
        conn->peer.address.assign(static_cast<const uint8_t*>(sa),
                                  static_cast<const uint8_t*>(sa) + salen);
    } catch (...) {
        // From here on the buffer and the recovery state are initialised, so quicly_free can take
        // the whole record down.
        quicly_free(conn);
        return QUICLY_ERROR_NO_MEMORY;
    }
    *out = conn;
    return 0;
}

// The peer's parameters take effect: connection and stream limits.
void applyPeerTransportParams(quicly_conn_t* conn) {
    // Runs twice on a connection with early data: first with the remembered parameters, then with
    // the server's own. The stream counts only grow, because streams opened under the earlier
    // limits already exist.
    conn->egress.max_data_permitted = conn->peer_params.max_data;
    conn->egress.max_streams_uni =
        std::max(conn->egress.max_streams_uni, conn->peer_params.max_streams_uni);
    conn->egress.max_streams_bidi =
        std::max(conn->egress.max_streams_bidi, conn->peer_params.max_streams_bidi);
}

}  // namespace

quicly_packet_allocator_t quicly_default_packet_allocator = {allocPacket, freePacket};
const quicly_context_t quicly_default_context = makeDefaultContext();

// quicly_connect, quicly_accept_for_test and quicly_receive call this on entry, so all the work
// within one call sees the same time.
int64_t quicly_update_clock(const quicly_context_t* ctx) {
    const int64_t now = ctx->now->cb(ctx->now);
    *ctx->clock_cache = now;
    return now;
}

// Must run on a TLS context before connections use it: without the hook no secret would reach
// quicly_install_traffic_key. QUIC has no end-of-early-data message and limits early data by flow
// control, hence the first two settings.
void quicly_prepare_tls_context(tls_context* tls) {
    tls->omit_end_of_early_data = 1;
    tls->max_early_data_size = 0xFFFFFFFF;
    tls->update_traffic_key = on_update_traffic_key;
}

// Installs one direction's key for an epoch, creating the space if this is its first key. The
// Initial epoch is refused, as its keys come from the connection id and not from TLS.
int quicly_install_traffic_key(quicly_conn_t* conn, const tls_cipher_suite* cs, int is_enc,
                               size_t epoch, const void* secret) {
    switch (epoch) {
        case QUICLY_EPOCH_0RTT: {
            if (conn->application == nullptr) {
                if (int ret = setupApplicationSpace(conn); ret != 0) {
                    return ret;
                }
            }
            quicly_application_space_t* app = conn->application;
            if (is_enc) {
                // The slot may still own an earlier key, which would leak if it were overwritten.
                quicly_dispose_cipher(&app->cipher.egress);
                return setup_cipher(&app->cipher.egress.header_protection, &app->cipher.egress.aead,
                                    cs, 1, secret);
            }
            return setup_cipher(&app->cipher.ingress.header_protection[0],
                                &app->cipher.ingress.aead[0], cs, 0, secret);
        }
        case QUICLY_EPOCH_HANDSHAKE: {
            if (conn->handshake == nullptr) {
                if (int ret = setupHandshakeSpace(conn, QUICLY_EPOCH_HANDSHAKE, &conn->handshake);
                    ret != 0) {
                    return ret;
                }
            }
            quicly_cipher_pair_t* pair =
                is_enc ? &conn->handshake->cipher.egress : &conn->handshake->cipher.ingress;
            quicly_dispose_cipher(pair);
            return setup_cipher(&pair->header_protection, &pair->aead, cs, is_enc, secret);
        }
        case QUICLY_EPOCH_1RTT: {
            if (conn->application == nullptr) {
                if (int ret = setupApplicationSpace(conn); ret != 0) {
                    return ret;
                }
            }
            quicly_application_space_t* app = conn->application;
            if (!is_enc) {
                // Slot 1, so the 0-RTT key in slot 0 stays usable for early packets that arrive
                // late.
                return setup_cipher(&app->cipher.ingress.header_protection[1],
                                    &app->cipher.ingress.aead[1], cs, 0, secret);
            }
            // The server's reply to early data can come in the same flight as its Finished.
            if (int ret = dropRejectedEarlyData(conn); ret != 0) {
                return ret;
            }
            // Comes after the early data is dropped and before the blocked streams are opened,
            // which need the server's limits.
            applyPeerTransportParams(conn);
            // When the early data was accepted, the 0-RTT key is still in this slot and now gives
            // way to the 1-RTT one.
            quicly_dispose_cipher(&app->cipher.egress);
            if (int ret = setup_cipher(&app->cipher.egress.header_protection,
                                       &app->cipher.egress.aead, cs, 1, secret);
                ret != 0) {
                return ret;
            }
            // Set only once the key is in place. Streams the application created beyond the
            // earlier limits can then be opened, one call for each direction.
            app->one_rtt_writable = 1;
            open_blocked_streams(conn, 1);
            open_blocked_streams(conn, 0);
            return 0;
        }
        default:
            return QUICLY_TRANSPORT_ERROR_INTERNAL;
    }
}

// TLS calls this while it handles a message, so the new epoch's crypto stream exists by the time
// handshakeStep writes that epoch's output.
int on_update_traffic_key(tls_context*, tls_connection* tls, int is_enc, size_t epoch,
                          const void* secret) {
    auto* conn = static_cast<quicly_conn_t*>(*tls_get_data_slot(tls));
    return quicly_install_traffic_key(conn, tls_get_cipher_suite(tls), is_enc, epoch, secret);
}

// Creates a client connection and queues its first handshake message. On success the caller owns
// the result and releases it with quicly_free; on failure *out stays null.
int quicly_connect(quicly_conn_t** out, const quicly_context_t* ctx, const char* server_name,
                   const void* sa, size_t salen, const quicly_cid_plaintext_t* new_cid,
                   tls_handshake_properties* props,
                   const quicly_transport_parameters_t* resumed_transport_params) {
    *out = nullptr;
    quicly_update_clock(ctx);
    quicly_conn_t* conn = nullptr;
    int ret = createConnection(&conn, ctx, server_name, sa, salen, new_cid, props, 0);
    if (ret != 0) {
        return ret;
    }
    // The client addresses the server by a random id until the server's first Initial packet
    // brings its own. The first Initial keys depend on it, so it must be filled before they are
    // derived.
    conn->peer.cid.len = 8;
    if ((ret = ctx->tls->random_bytes(conn->peer.cid.cid, 8)) != 0 ||
        (ret = setupHandshakeSpace(conn, QUICLY_EPOCH_INITIAL, &conn->initial)) != 0 ||
        (ret = setup_initial_encryption(
             &conn->initial->cipher.ingress, &conn->initial->cipher.egress, ctx->tls->cipher_suites,
             tls_iovec{conn->peer.cid.cid, conn->peer.cid.len}, 1)) != 0 ||
        (ret = quicly_encode_client_transport_parameters_extension(&conn->transport_params_buf,
                                                                   &ctx->transport_params)) != 0) {
        quicly_free(conn);
        return ret;
    }
    // The extension points into transport_params_buf, which therefore has to live in the
    // connection and must not be written to again.
    conn->transport_params_ext[0] = {
        QUICLY_TLS_EXTENSION_TYPE_TRANSPORT_PARAMETERS,
        tls_iovec{conn->transport_params_buf.base, conn->transport_params_buf.off}};
    conn->transport_params_ext[1] = {0xFFFF, tls_iovec{nullptr, 0}};
    conn->handshake_properties.additional_extensions = conn->transport_params_ext;
    // 0-RTT needs both a ticket and the parameters the server gave with it: the stream data
    // sent early must keep within the limits the server will hold the client to.
    size_t max_early_data_size = 0;
    conn->handshake_properties.client.early_data_acceptance = TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN;
    // A non-null pointer asks TLS to try early data, and TLS reports the allowed size through it.
    conn->handshake_properties.client.max_early_data_size =
        resumed_transport_params != nullptr ? &max_early_data_size : nullptr;
    ret = handshakeStep(conn, 0, nullptr, 0);
    // The pointer refers to a local variable, so it must be cleared before this function returns.
    conn->handshake_properties.client.max_early_data_size = nullptr;
    // A client cannot finish before it hears from the server, so even a result of 0 is an error
    // here.
    if (ret != QUICLY_ERROR_HANDSHAKE_IN_PROGRESS) {
        quicly_free(conn);
        return ret == 0 ? QUICLY_TRANSPORT_ERROR_INTERNAL : ret;
    }
    if (resumed_transport_params != nullptr) {
        // Until the server's own parameters arrive the remembered ones stand for them; with
        // 0-RTT they also open the flow-control and stream limits for the early data.
        conn->peer_params = *resumed_transport_params;
        if (max_early_data_size != 0) {
            applyPeerTransportParams(conn);
        }
    }
    *out = conn;
    return 0;
}

// Builds a server connection from a client's first Initial packet, with a driver in place of TLS.
// The driver is not freed by quicly_free, so it has to outlive the connection.
int quicly_accept_for_test(quicly_conn_t** out, const quicly_context_t* ctx, const void* sa,
                           size_t salen, quicly_decoded_packet_t* packet,
                           quicly_handshake_driver_t* driver) {
    *out = nullptr;
    quicly_update_clock(ctx);
    if ((packet->octets.base[0] & QUICLY_PACKET_TYPE_BITMASK) != QUICLY_PACKET_TYPE_INITIAL ||
        packet->cid_src.len > QUICLY_MAX_CID_LEN) {
        return QUIC_ERROR_PACKET_IGNORED;
    }
    quicly_conn_t* conn = nullptr;
    int ret = createConnection(&conn, ctx, nullptr, sa, salen, nullptr, nullptr, 1);
    if (ret != 0) {
        return ret;
    }
    conn->handshake_driver = driver;
    std::memcpy(conn->peer.cid.cid, packet->cid_src.base, packet->cid_src.len);
    conn->peer.cid.len = static_cast<uint8_t>(packet->cid_src.len);
    // The server derives the Initial keys from the destination id the client chose, as the client
    // did itself; the last argument marks the server's side.
    if ((ret = setupHandshakeSpace(conn, QUICLY_EPOCH_INITIAL, &conn->initial)) != 0 ||
        (ret = setup_initial_encryption(
             &conn->initial->cipher.ingress, &conn->initial->cipher.egress, ctx->tls->cipher_suites,
             tls_iovec{const_cast<uint8_t*>(packet->cid_dest.encrypted.base),
                       packet->cid_dest.encrypted.len},
             0)) != 0) {
        quicly_free(conn);
        return ret;
    }
    // The same packet is now processed like any other. Any result but 0, an ignored packet
    // included, undoes the connection.
    if ((ret = quicly_receive(conn, packet)) != 0) {
        quicly_free(conn);
        return ret;
    }
    *out = conn;
    return 0;
}

// Returns 0 when the packet was handled, QUIC_ERROR_PACKET_IGNORED when it was dropped without
// harm to the connection, and -1 when it caused an error, in which case the connection is closing.
int quicly_receive(quicly_conn_t* conn, quicly_decoded_packet_t* packet) {
    quicly_update_clock(conn->ctx);

    // Tested before anything else, because a reset cannot be decrypted and would otherwise be
    // dropped as a damaged packet.
    if (isStatelessReset(conn, packet)) {
        if (conn->state <= QUICLY_STATE_CONNECTED) {
            enterClose(conn, false, false);
            closedByPeer(conn, QUIC_ERROR_STATELESS_RESET, UINT64_MAX, "", 0);
        }
        return 0;
    }
    // A packet that arrives after our close is not read; it makes a send due at once and moves the
    // connection to draining, where further packets have no effect.
    if (conn->state == QUICLY_STATE_CLOSING) {
        conn->state = QUICLY_STATE_DRAINING;
        conn->egress.send_ack_at = quicly_now(conn);
        return 0;
    }
    if (conn->state == QUICLY_STATE_DRAINING) {
        return 0;
    }

    int ret = 0;
    uint64_t offending_type = 0;
    size_t epoch = 0;
    quicly_pn_space_t* space = nullptr;
    tls_cipher_context* hp = nullptr;
    tls_aead_context** aead = nullptr;
    const uint8_t first = packet->octets.base[0];

    if (quicly_is_long_header(first)) {
        // Version 0 marks a version negotiation packet, which only a client takes, and only before
        // its first decrypted packet.
        if (packet->version == 0) {
            if (conn->state != QUICLY_STATE_FIRSTFLIGHT || conn->is_server) {
                return QUIC_ERROR_PACKET_IGNORED;
            }
            ret = handleVersionNegotiation(conn, packet);
            goto Exit;
        }
        if (packet->version != conn->version) {
            return QUIC_ERROR_PACKET_IGNORED;
        }
        switch (first & QUICLY_PACKET_TYPE_BITMASK) {
            case QUICLY_PACKET_TYPE_INITIAL:
                // The space is gone once the handshake has moved on; late Initial packets end
                // here.
                if (conn->initial == nullptr || conn->initial->cipher.ingress.aead == nullptr) {
                    return QUIC_ERROR_PACKET_IGNORED;
                }
                if (conn->state == QUICLY_STATE_FIRSTFLIGHT && !conn->is_server) {
                    if (packet->cid_src.len > QUICLY_MAX_CID_LEN) {
                        return QUIC_ERROR_PACKET_IGNORED;
                    }
                    // The server's own id replaces the random one from quicly_connect. Once a
                    // packet has been decrypted the state is CONNECTED, and the id stays fixed.
                    std::memcpy(conn->peer.cid.cid, packet->cid_src.base, packet->cid_src.len);
                    conn->peer.cid.len = static_cast<uint8_t>(packet->cid_src.len);
                }
                space = &conn->initial->super;
                hp = conn->initial->cipher.ingress.header_protection;
                aead = &conn->initial->cipher.ingress.aead;
                epoch = QUICLY_EPOCH_INITIAL;
                break;
            case QUICLY_PACKET_TYPE_HANDSHAKE:
                if (conn->handshake == nullptr || conn->handshake->cipher.ingress.aead == nullptr) {
                    return QUIC_ERROR_PACKET_IGNORED;
                }
                space = &conn->handshake->super;
                hp = conn->handshake->cipher.ingress.header_protection;
                aead = &conn->handshake->cipher.ingress.aead;
                epoch = QUICLY_EPOCH_HANDSHAKE;
                break;
            case QUICLY_PACKET_TYPE_RETRY:
                if (conn->state != QUICLY_STATE_FIRSTFLIGHT) {
                    return QUIC_ERROR_PACKET_IGNORED;
                }
                ret = handleRetry(conn, packet);
                goto Exit;
            case QUICLY_PACKET_TYPE_0RTT:
                // Only a server reads early data (the tests' one); it shares the Application
                // space with 1-RTT.
                if (!conn->is_server || conn->application == nullptr ||
                    conn->application->cipher.ingress.aead[0] == nullptr) {
                    return QUIC_ERROR_PACKET_IGNORED;
                }
                space = &conn->application->super;
                hp = conn->application->cipher.ingress.header_protection[0];
                aead = &conn->application->cipher.ingress.aead[0];
                epoch = QUICLY_EPOCH_0RTT;
                break;
            default:
                return QUIC_ERROR_PACKET_IGNORED;
        }
    } else {
        if (conn->application == nullptr || conn->application->cipher.ingress.aead[1] == nullptr) {
            return QUIC_ERROR_PACKET_IGNORED;
        }
        space = &conn->application->super;
        hp = conn->application->cipher.ingress.header_protection[1];
        // Passes the start of the key array, where the long-header cases pass the address of one
        // key, so the choice of slot is left to decrypt_packet.
        aead = conn->application->cipher.ingress.aead;
        epoch = QUICLY_EPOCH_1RTT;
    }

    {
        uint64_t pn = 0;
        const tls_iovec payload =
            decrypt_packet(hp, aead, &space->next_expected_packet_number, packet, &pn);
        // A packet that does not decrypt may be damaged or foreign, so it is dropped and must not
        // close the connection.
        if (payload.base == nullptr) {
            return QUIC_ERROR_PACKET_IGNORED;
        }
        // QUIC requires at least one frame in every packet.
        if (payload.len == 0) {
            ret = QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION;
            goto Exit;
        }
        if (conn->state == QUICLY_STATE_FIRSTFLIGHT) {
            conn->state = QUICLY_STATE_CONNECTED;
        }
        ++conn->num_packets.received;
        bool is_ack_only = true;
        if ((ret = handleFrames(conn, epoch, payload.base, payload.base + payload.len, &is_ack_only,
                                &offending_type)) != 0) {
            goto Exit;
        }
        // A close frame was among the frames: the streams are gone and nothing is left to
        // acknowledge.
        if (conn->state >= QUICLY_STATE_CLOSING) {
            return 0;
        }
        // The frames may have freed the space (the Initial one, by the handshake).
        space = quicly_space_of_epoch(
            conn, static_cast<uint8_t>(epoch == QUICLY_EPOCH_0RTT ? QUICLY_EPOCH_1RTT : epoch));
        if (space != nullptr && (ret = recordReceipt(conn, space, pn, is_ack_only, epoch)) != 0) {
            goto Exit;
        }
        switch (epoch) {
            case QUICLY_EPOCH_INITIAL:
                // With a Handshake key to send under, the client needs the Initial space no more.
                // The server waits for the first Handshake packet, which proves that the client
                // has the keys.
                if (!conn->is_server && conn->handshake != nullptr &&
                    conn->handshake->cipher.egress.aead != nullptr) {
                    ret = discardInitialSpace(conn);
                }
                break;
            case QUICLY_EPOCH_HANDSHAKE: {
                if (conn->is_server && conn->initial != nullptr) {
                    if ((ret = discardInitialSpace(conn)) != 0) {
                        break;
                    }
                }
                const int complete =
                    conn->handshake_driver != nullptr
                        ? conn->handshake_driver->is_complete(conn->handshake_driver, conn)
                        : tls_handshake_is_complete(conn->tls);
                quicly_stream_t* hs = cryptoStream(conn, QUICLY_EPOCH_HANDSHAKE);
                // The space may go only when the handshake is complete and all its data has been
                // delivered: an egress offset of 0 means no bytes are left in the buffer, and no
                // pending range means none wait to be sent.
                if (complete && !conn->pending.handshake_discard_scheduled && hs != nullptr &&
                    static_cast<quicly_streambuf_t*>(hs->data)->egress.off == 0 &&
                    hs->sendstate.pending.num_ranges == 0) {
                    ret = scheduleHandshakeDiscard(conn);
                }
                break;
            }
            case QUICLY_EPOCH_1RTT:
                // Received data may have used up enough of the connection window to need a
                // MAX_DATA frame, so the send is made due now and not at the delayed
                // acknowledgement. A packet of acknowledgements alone uses no window.
                if (!is_ack_only && should_send_max_data(conn)) {
                    conn->egress.send_ack_at = quicly_now(conn);
                }
                break;
            default:
                break;
        }
    }

// Errors from every stage meet here. Success and ignored packets pass through unchanged; another
// error starts a close, unless a close is already under way, which must not be replaced.
Exit:
    if (ret == 0 || ret == QUIC_ERROR_PACKET_IGNORED) {
        return ret;
    }
    if (conn->state >= QUICLY_STATE_CLOSING) {
        return -1;
    }
    initiateClose(conn, ret, offending_type);
    return -1;
}

// Also takes down connections that were only partly set up, since each part tolerates being
// absent. The streams go first, while the spaces and TLS still exist. The context and the
// handshake driver belong to the caller and are left alone.
void quicly_free(quicly_conn_t* conn) {
    if (conn == nullptr) {
        return;
    }
    destroy_all_streams(conn, 0);
    quicly_sentmap_dispose(&conn->egress.sentmap);
    tls_buffer_dispose(&conn->transport_params_buf);
    if (conn->tls != nullptr) {
        tls_free(conn->tls);
    }
    freeHandshakeSpace(&conn->initial);
    freeHandshakeSpace(&conn->handshake);
    freeApplicationSpace(conn);
    delete conn;
}
