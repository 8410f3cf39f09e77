/*
 * Builds the datagrams a connection has to send now, from acknowledgements, handshake bytes,
 * control frames, stream data, probes or a close. quicly_send drives it: the send helpers pick a
 * space with setSpace, ask reserve_frame_room for room and have frames written at dst, while
 * reserve_frame_room opens, joins or closes packets as needed. The builder carries that state and
 * keeps the wanted space apart from that of the open packet. commit_send_packet seals the open
 * packet, and a datagram has no valid length until it has run.
 */
#include "net/quic/quic_send.h"

#include <algorithm>
#include <cstring>

#include "net/quic/quic_result.h"
#include "net/quic/quic_stream.h"
#include "net/quic/quic_varint.h"

namespace {

constexpr uint8_t kShortHeaderType = QUICLY_QUIC_BIT;

// Must agree with what startPacket writes. With an 8-byte peer id and an empty host id it is 1 + 4
// + 1 + 8 + 0 + 2 + 2 = 18, and an Initial without a token takes one more byte for the zero token
// length.
size_t longHeaderSize(const quicly_conn_t* conn, uint8_t first_byte) {
    size_t n = 1 + 4 + 1 + conn->peer.cid.len + conn->host_cid.len + 2 + QUICLY_SEND_PN_SIZE;
    if (first_byte == QUICLY_PACKET_TYPE_INITIAL) {
        n += quicly_encodev_capacity(conn->retry.token.size()) + conn->retry.token.size();
    }
    return n;
}

// The inverse of cidLength in quic_packet.cpp: 8 becomes 5 and 18 becomes 15. Lengths 1 to 3 have
// no code, so ids must be empty or 4 to 18 bytes long.
uint8_t cidNibble(size_t len) {
    return len == 0 ? 0 : static_cast<uint8_t>(len - 3);
}

// Writes the header of a new packet at dst and opens its sent-packet entry.
int startPacket(quicly_conn_t* conn, quicly_send_builder_t* b) {
    uint8_t* p = b->dst;
    b->packet_start = p;
    if (quicly_is_long_header(b->first_byte)) {
        *p++ = static_cast<uint8_t>(b->first_byte | (QUICLY_SEND_PN_SIZE - 1));
        p = quicly_encode32(p, conn->version);
        *p++ = static_cast<uint8_t>((cidNibble(conn->peer.cid.len) << 4) |
                                    cidNibble(conn->host_cid.len));
        std::memcpy(p, conn->peer.cid.cid, conn->peer.cid.len);
        p += conn->peer.cid.len;
        std::memcpy(p, conn->host_cid.cid, conn->host_cid.len);
        p += conn->host_cid.len;
        if (b->first_byte == QUICLY_PACKET_TYPE_INITIAL) {
            p = quicly_encodev(p, conn->retry.token.size());
            if (!conn->retry.token.empty()) {
                std::memcpy(p, conn->retry.token.data(), conn->retry.token.size());
                p += conn->retry.token.size();
            }
        }
        p += 2;  // Length, filled when the packet is finished
    } else {
        *p++ = static_cast<uint8_t>(kShortHeaderType | (QUICLY_SEND_PN_SIZE - 1));
        std::memcpy(p, conn->peer.cid.cid, conn->peer.cid.len);
        p += conn->peer.cid.len;
    }
    // quicly_finalize_packet finds Length in the two bytes before this point, so nothing may come
    // between them.
    b->pn_at = p;
    p += QUICLY_SEND_PN_SIZE;
    b->dst = p;
    b->ack_eliciting = 0;
    // setSpace may switch first_byte and egress while this packet is still open, so its own type
    // and keys are kept for sealing it later.
    b->open_type = b->first_byte;
    b->open_egress = b->egress;
    // The entry gets the current number, which moves on only in commit_send_packet. One counter
    // serves all the spaces.
    return sent_map_prepare(&conn->egress.sentmap, conn->egress.packet_number, quicly_now(conn),
                            b->ack_epoch);
}

void freeBuilt(quicly_conn_t* conn, quicly_send_builder_t* b) {
    for (size_t i = 0; i < b->num_packets; ++i) {
        conn->ctx->packet_allocator->free_packet(conn->ctx->packet_allocator, b->packets[i]);
        b->packets[i] = nullptr;
    }
    b->num_packets = 0;
    b->target = nullptr;
}

void setSpace(quicly_send_builder_t* b, uint8_t first_byte, quicly_cipher_pair_t* egress,
              uint8_t ack_epoch) {
    b->first_byte = first_byte;
    b->egress = egress;
    b->ack_epoch = ack_epoch;
}

quicly_stream_t* cryptoStream(quicly_conn_t* conn, size_t epoch) {
    return quicly_get_stream(conn, -1 - static_cast<int64_t>(epoch));
}

int sendHandshakeFlight(quicly_conn_t* conn, quicly_send_builder_t* b,
                        quicly_handshake_space_t* space, uint8_t first_byte, size_t epoch) {
    if (space == nullptr || space->cipher.egress.aead == nullptr) {
        return 0;
    }
    setSpace(b, first_byte, &space->cipher.egress, static_cast<uint8_t>(epoch));
    if (space->super.unacked_count != 0) {
        if (int ret = send_ack_frame(conn, &space->super, b); ret != 0) {
            return ret;
        }
    }
    // Nothing here clears the bit, so the loop ends only if send_stream_data does so or returns
    // non-zero, or the stream is gone.
    while ((conn->pending.crypto_bits & (1u << epoch)) != 0) {
        quicly_stream_t* stream = cryptoStream(conn, epoch);
        if (stream == nullptr) {
            break;
        }
        if (int ret = send_stream_data(stream, b); ret != 0) {
            return ret;
        }
    }
    return 0;
}

// The control frames of the streams that have some, then the scheduler's stream data.
int sendStreams(quicly_conn_t* conn, quicly_send_builder_t* b) {
    // A stream leaves the list only after its frames were written, so one stopped by a full buffer
    // is still queued for the next call. Erasing by value also drops duplicates and does not rely
    // on the stream still being in front.
    while (!conn->pending.control.empty()) {
        quicly_stream_t* stream = conn->pending.control.front();
        if (int ret = send_stream_control_frames(stream, b); ret != 0) {
            return ret;
        }
        auto& q = conn->pending.control;
        q.erase(std::remove(q.begin(), q.end(), stream), q.end());
    }
    return scheduler_do_send(conn, b);
}

// A client holding the 0-RTT key and no 1-RTT key yet.
bool hasEarlyDataKey(const quicly_conn_t* conn) {
    // The application space keeps the 0-RTT and 1-RTT sending keys in the same slot, so
    // one_rtt_writable is what tells them apart.
    return !conn->is_server && conn->application != nullptr &&
           !conn->application->one_rtt_writable && conn->application->cipher.egress.aead != nullptr;
}

// With only the 0-RTT key, stream frames alone go, in 0-RTT packets of the Application space
// (so that the server's 1-RTT acknowledgements cover them).
int sendEarlyData(quicly_conn_t* conn, quicly_send_builder_t* b) {
    setSpace(b, QUICLY_PACKET_TYPE_0RTT, &conn->application->cipher.egress, QUICLY_EPOCH_1RTT);
    return sendStreams(conn, b);
}

int sendApplication(quicly_conn_t* conn, quicly_send_builder_t* b) {
    quicly_application_space_t* app = conn->application;
    setSpace(b, kShortHeaderType, &app->cipher.egress, QUICLY_EPOCH_1RTT);
    if (app->super.unacked_count != 0) {
        if (int ret = send_ack_frame(conn, &app->super, b); ret != 0) {
            return ret;
        }
    }
    // Each entry is erased only after it is written, so those that find no room stay queued for
    // the next call.
    while (!conn->egress.path_challenges.empty()) {
        if (int ret = reserve_frame_room(conn, b, 1 + QUICLY_PATH_CHALLENGE_DATA_LEN, 1);
            ret != 0) {
            return ret;
        }
        b->dst = quicly_encode_path_challenge_frame(b->dst, 1,
                                                    conn->egress.path_challenges.front().data());
        conn->egress.path_challenges.erase(conn->egress.path_challenges.begin());
    }
    for (int uni = 1; uni >= 0; --uni) {
        if (should_send_max_streams(conn, uni)) {
            if (int ret = send_max_streams(conn, uni, b); ret != 0) {
                return ret;
            }
        }
    }
    if (should_send_max_data(conn)) {
        if (int ret = send_max_data(conn, b); ret != 0) {
            return ret;
        }
    }
    for (int uni = 1; uni >= 0; --uni) {
        if (int ret = send_streams_blocked(conn, uni, b); ret != 0) {
            return ret;
        }
    }
    return sendStreams(conn, b);
}

int sendProbes(quicly_conn_t* conn, quicly_send_builder_t* b) {
    // Each pass closes the open packet and opens a new datagram, and reserve_frame_room writes the
    // probe frame itself while num_packets is within num_probes. Datagrams already built in this
    // round count, so with 2 probes asked for and 1 built only one is added.
    while (b->num_packets < b->num_probes) {
        const bool last_long = b->num_packets != 0 && quicly_is_long_header(b->open_type);
        if (last_long && conn->handshake != nullptr &&
            conn->handshake->cipher.egress.aead != nullptr) {
            setSpace(b, QUICLY_PACKET_TYPE_HANDSHAKE, &conn->handshake->cipher.egress,
                     QUICLY_EPOCH_HANDSHAKE);
        } else if (quicly_is_connected(conn)) {
            setSpace(b, kShortHeaderType, &conn->application->cipher.egress, QUICLY_EPOCH_1RTT);
        } else if (conn->handshake != nullptr && conn->handshake->cipher.egress.aead != nullptr) {
            setSpace(b, QUICLY_PACKET_TYPE_HANDSHAKE, &conn->handshake->cipher.egress,
                     QUICLY_EPOCH_HANDSHAKE);
        } else if (conn->initial != nullptr) {
            setSpace(b, QUICLY_PACKET_TYPE_INITIAL, &conn->initial->cipher.egress,
                     QUICLY_EPOCH_INITIAL);
        } else {
            return 0;
        }
        // A fresh datagram: the probe frame opens it.
        if (int ret = commit_send_packet(conn, b, 0); ret != 0) {
            return ret;
        }
        if (int ret = reserve_frame_room(conn, b, 1, 1); ret != 0) {
            return ret;
        }
    }
    return 0;
}

// Uses the most advanced space that can send; without one it sends nothing and reports success.
// The frame is reserved as not ack-eliciting, so the congestion window does not hold it back.
int sendClose(quicly_conn_t* conn, quicly_send_builder_t* b) {
    if (quicly_is_connected(conn)) {
        setSpace(b, kShortHeaderType, &conn->application->cipher.egress, QUICLY_EPOCH_1RTT);
    } else if (conn->handshake != nullptr && conn->handshake->cipher.egress.aead != nullptr) {
        setSpace(b, QUICLY_PACKET_TYPE_HANDSHAKE, &conn->handshake->cipher.egress,
                 QUICLY_EPOCH_HANDSHAKE);
    } else if (conn->initial != nullptr && conn->initial->cipher.egress.aead != nullptr) {
        setSpace(b, QUICLY_PACKET_TYPE_INITIAL, &conn->initial->cipher.egress,
                 QUICLY_EPOCH_INITIAL);
    } else {
        return 0;
    }
    const auto& close = conn->egress.close;
    if (int ret = reserve_frame_room(conn, b, quicly_close_frame_capacity(close.reason.size()), 0);
        ret != 0) {
        return ret;
    }
    b->dst = quicly_encode_close_frame(b->dst, close.error_code, close.frame_type,
                                       close.reason.data(), close.reason.size());
    return commit_send_packet(conn, b, 0);
}

bool sentmapEmpty(quicly_conn_t* conn) {
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    return quicly_sentmap_get(&iter)->packet_number == UINT64_MAX;
}

int64_t oldestSentAt(quicly_conn_t* conn) {
    quicly_sentmap_iter_t iter;
    quicly_sentmap_init_iter(&conn->egress.sentmap, &iter);
    return quicly_sentmap_get(&iter)->sent_at;
}

}  // namespace

int allocate_ack_eliciting_frame(quicly_conn_t* conn, quicly_send_context_t* s, size_t min_space,
                                 quicly_sent_t** sent, quicly_sent_acked_cb acked) {
    // Room comes first because reserving it may close the open packet and begin another, and the
    // entry must belong to the packet that will carry the frame.
    if (int ret = reserve_frame_room(conn, s, min_space, 1); ret != 0) {
        return ret;
    }
    if ((*sent = sent_map_add_frame(&conn->egress.sentmap, acked)) == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    return 0;
}

int reserve_frame_room(quicly_conn_t* conn, quicly_send_context_t* s, size_t min_space,
                       int ack_eliciting) {
    auto* b = static_cast<quicly_send_builder_t*>(s);
    if (b->packet_start != nullptr && b->open_type == b->first_byte &&
        static_cast<size_t>(b->dst_end - b->dst) >= min_space) {
        goto Reserved;
    }
    {
        bool coalesce = false;
        if (b->packet_start != nullptr && quicly_is_long_header(b->open_type)) {
            const size_t tag = b->egress->aead->algo->tag_size;
            const size_t need = (quicly_is_long_header(b->first_byte)
                                     ? longHeaderSize(conn, b->first_byte)
                                     : 1 + conn->peer.cid.len + QUICLY_SEND_PN_SIZE) +
                                tag + std::max<size_t>(min_space, 2);
            // The open packet is padded to 2 bytes after its number when finished.
            const size_t open_pad =
                b->dst - b->pn_at < 4 ? static_cast<size_t>(4 - (b->dst - b->pn_at)) : 0;
            // Joining needs an open long-header packet, whose Length marks its end, and a
            // different type: a full packet of the same type leads to a new datagram. With no tag,
            // a Handshake header of 18 bytes and a 20-byte frame, 38 bytes must be left.
            coalesce = b->first_byte != b->open_type &&
                       static_cast<size_t>(b->dst_end - b->dst) >=
                           need + open_pad + b->open_egress->aead->algo->tag_size;
        }
        if (int ret = commit_send_packet(conn, b, coalesce); ret != 0) {
            return ret;
        }
        if (!coalesce) {
            if (b->num_packets >= b->max_packets) {
                return QUIC_ERROR_SENDBUF_FULL;
            }
            // The congestion room, kept rounded: nothing below 64 bytes, a packet from 64.
            if (b->send_window < 64) {
                b->send_window = 0;
            } else if (b->send_window < 128) {
                // So 63 becomes 0, 64 and 127 become 128, and 200 stays 200.
                b->send_window = 128;
            }
            // Only ack-eliciting frames are held back, so an acknowledgement can go with the
            // window at 0. Packets joined to an open datagram skip this test.
            if (ack_eliciting && b->send_window < static_cast<int64_t>(min_space)) {
                return QUIC_ERROR_SENDBUF_FULL;
            }
            quicly_datagram_t* d = conn->ctx->packet_allocator->alloc_packet(
                conn->ctx->packet_allocator, conn->ctx->max_packet_size);
            if (d == nullptr) {
                return QUICLY_ERROR_NO_MEMORY;
            }
            const size_t addr_len = std::min(conn->peer.address.size(), sizeof(d->dest_addr));
            std::memcpy(d->dest_addr, conn->peer.address.data(), addr_len);
            d->dest_addr_len = addr_len;
            d->len = 0;
            // Recorded at once so that freeBuilt can return it if a later step fails.
            b->packets[b->num_packets++] = d;
            b->target = d;
            b->dst = d->bytes;
            b->dst_end = d->bytes + conn->ctx->max_packet_size - b->egress->aead->algo->tag_size;
            // Kept for the whole datagram, so commit_send_packet still pads it when its last
            // packet is a Handshake one.
            b->datagram_first_byte = b->first_byte;
        }
        if (int ret = startPacket(conn, b); ret != 0) {
            return ret;
        }
        // With 2 probes wanted, packets started in the first two datagrams get this frame and
        // those in a third do not; with none wanted the count, at least 1 here, never qualifies.
        if (b->num_packets <= b->num_probes) {
            // A probe: a PING, or an empty CRYPTO frame in a long-header packet.
            if (quicly_is_long_header(b->first_byte)) {
                *b->dst++ = QUICLY_FRAME_TYPE_CRYPTO;
                *b->dst++ = 0;
                *b->dst++ = 0;
            } else {
                *b->dst++ = QUICLY_FRAME_TYPE_PING;
            }
            b->ack_eliciting = 1;
            conn->egress.last_retransmittable_sent_at = quicly_now(conn);
        }
        // The header and the probe frame may have taken too much. The packet stays open, and
        // quicly_send commits it when it sees this result.
        if (static_cast<size_t>(b->dst_end - b->dst) < min_space) {
            return QUIC_ERROR_SENDBUF_FULL;
        }
    }
Reserved:
    if (ack_eliciting) {
        b->ack_eliciting = 1;
        conn->egress.last_retransmittable_sent_at = quicly_now(conn);
    }
    return 0;
}

int commit_send_packet(quicly_conn_t* conn, quicly_send_context_t* s, int coalesced) {
    auto* b = static_cast<quicly_send_builder_t*>(s);
    if (b->packet_start == nullptr) {
        return 0;
    }
    uint8_t* pad_until = nullptr;
    // Padding waits for the last packet of the datagram: padding one that another follows would
    // use up the room for it.
    if (!conn->is_server && !coalesced && b->datagram_first_byte == QUICLY_PACKET_TYPE_INITIAL) {
        pad_until = b->target->bytes + QUICLY_MIN_INITIAL_DATAGRAM;
    }
    uint8_t* end = quicly_finalize_packet(b->open_egress, b->packet_start,
                                          static_cast<size_t>(b->pn_at - b->packet_start), b->dst,
                                          conn->egress.packet_number, pad_until);
    const size_t size = static_cast<size_t>(end - b->packet_start);
    quicly_sentmap_commit(&conn->egress.sentmap,
                          b->ack_eliciting ? static_cast<uint16_t>(size) : 0);
    if (b->ack_eliciting) {
        b->send_window -= static_cast<int64_t>(size);
    }
    // Advanced only after sealing, which uses the number the packet's sent-map entry was opened
    // with.
    ++conn->egress.packet_number;
    ++conn->num_packets.sent;
    // Measured from the start of the datagram: a 200-byte packet joined by one of 300 sets 200,
    // then 500.
    b->target->len = static_cast<size_t>(end - b->target->bytes);
    b->packet_start = nullptr;
    if (coalesced) {
        b->dst = end;
    } else {
        b->target = nullptr;
        b->dst = b->dst_end = nullptr;
    }
    return 0;
}

// quicly_send compares the result with the clock, so 0 means there is something to send now. While
// closing only send_ack_at counts, and waiting data counts only when congestion control lets it
// go.
int64_t quicly_get_first_timeout(quicly_conn_t* conn) {
    if (conn->state >= QUICLY_STATE_CLOSING) {
        return conn->egress.send_ack_at;
    }
    if (cc_can_send(&conn->egress.cc, conn->egress.sentmap.bytes_in_flight)) {
        if (conn->pending.crypto_bits != 0 || !conn->pending.control.empty()) {
            return 0;
        }
        if ((quicly_is_connected(conn) || hasEarlyDataKey(conn)) && scheduler_can_send(conn)) {
            return 0;
        }
    }
    return std::min(conn->egress.loss.alarm_at, conn->egress.send_ack_at);
}

int quicly_send(quicly_conn_t* conn, quicly_datagram_t** packets, size_t* num_packets) {
    const int64_t now = quicly_update_clock(conn->ctx);
    quicly_send_builder_t b{};
    b.packets = packets;
    // *num_packets is the capacity on entry and the count on return; it is zeroed at once so that
    // early returns and errors report no datagrams.
    b.max_packets = *num_packets;
    *num_packets = 0;
    if (now < quicly_get_first_timeout(conn)) {
        return 0;
    }

    if (conn->state >= QUICLY_STATE_CLOSING) {
        if (int ret = expire_sent_packets(conn); ret != 0) {
            return ret;
        }
        // Closing and draining end after three expiry periods at most, even when the close
        // keeps going out and refilling the map.
        const int64_t bound =
            conn->pending.closing_since + 3 * quicly_sentmap_expiry_period(&conn->egress.loss);
        if (sentmapEmpty(conn) || now >= bound) {
            return QUIC_ERROR_FREE_CONNECTION;
        }
        if (conn->state == QUICLY_STATE_CLOSING && conn->egress.send_ack_at <= now) {
            destroy_all_streams(conn, 0);
            b.send_window = INT64_MAX;
            int ret = sendClose(conn, &b);
            if (ret != 0 && ret != QUIC_ERROR_SENDBUF_FULL) {
                freeBuilt(conn, &b);
                return ret;
            }
        }
        const quicly_loss_t& loss = conn->egress.loss;
        // With a max_ack_delay of 25, a smoothed RTT of 100 and a variance of 10, the next wake-up
        // is 490 after the oldest entry was sent. The clamps keep it at least 1 ahead of now, so
        // that the caller does not spin, but not past bound, so that the connection is freed on
        // time.
        int64_t next = oldestSentAt(conn) + conn->peer_params.max_ack_delay +
                       4 * int64_t{loss.rtt.smoothed} + 4 * int64_t{loss.rtt.variance} + 25;
        conn->egress.send_ack_at = std::min(std::max(next, now + 1), bound);
        *num_packets = b.num_packets;
        return 0;
    }

    // Old entries go first: the Handshake space's removal is one of them.
    if (int ret = expire_sent_packets(conn); ret != 0) {
        return ret;
    }
    if (conn->egress.loss.alarm_at <= now) {
        const int complete = conn->handshake_driver != nullptr
                                 ? conn->handshake_driver->is_complete(conn->handshake_driver, conn)
                                 : tls_handshake_is_complete(conn->tls);
        if (int ret = on_loss_alarm(conn, complete, &b.num_probes); ret != 0) {
            return ret;
        }
    }
    // Signed, because the bytes in flight can exceed a window that has shrunk.
    b.send_window = static_cast<int64_t>(conn->egress.cc.cwnd) -
                    static_cast<int64_t>(conn->egress.sentmap.bytes_in_flight);
    if (b.num_probes != 0) {
        // Probes must go even with the window used up: 2 of them at 1280 bytes raise it to at
        // least 2560.
        b.send_window = std::max<int64_t>(
            b.send_window, static_cast<int64_t>(b.num_probes * conn->ctx->max_packet_size));
    }

    // The order Initial, Handshake, Application lets one datagram carry several spaces: a
    // short-header packet has no Length, so it can only come last.
    int ret = sendHandshakeFlight(conn, &b, conn->initial, QUICLY_PACKET_TYPE_INITIAL,
                                  QUICLY_EPOCH_INITIAL);
    if (ret == 0) {
        ret = sendHandshakeFlight(conn, &b, conn->handshake, QUICLY_PACKET_TYPE_HANDSHAKE,
                                  QUICLY_EPOCH_HANDSHAKE);
    }
    if (ret == 0 && quicly_is_connected(conn)) {
        ret = sendApplication(conn, &b);
    } else if (ret == 0 && hasEarlyDataKey(conn)) {
        ret = sendEarlyData(conn, &b);
    }
    if (ret == 0) {
        ret = commit_send_packet(conn, &b, 0);
    }
    if (ret == 0 && b.num_probes != 0) {
        ret = sendProbes(conn, &b);
        if (ret == 0) {
            ret = commit_send_packet(conn, &b, 0);
        }
    }
    // A full buffer or window is the normal end of a round: the open packet, if there is one, is
    // finished and what was built goes out.
    if (ret == QUIC_ERROR_SENDBUF_FULL) {
        ret = commit_send_packet(conn, &b, 0);
    }
    if (ret != 0) {
        freeBuilt(conn, &b);
        return ret;
    }
    conn->egress.send_ack_at = QUICLY_TIME_INFINITY;
    update_loss_alarm(&conn->egress.loss, now, conn->egress.last_retransmittable_sent_at,
                      conn->egress.sentmap.bytes_in_flight != 0);
    *num_packets = b.num_packets;
    return 0;
}
