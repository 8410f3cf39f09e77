/*
 * Carries QUIC stream data between application buffers and packets, and keeps the stream,
 * connection and stream-count limits. Frames from the peer find or open a stream, pass the limit
 * checks and reach the buffer through the stream's callbacks. On the way out, update_scheduler
 * queues a stream with pending bytes, and the send functions write frames and leave a record whose
 * callback later handles acknowledgement or loss. The stream map and the raw-pointer queues in
 * quicly_conn_t are shared, so destroy_stream must clear a stream from them before freeing it. The
 * end of a send side takes one extra byte after the data.
 */
#include "net/quic/quic_stream.h"

#include <algorithm>
#include <cstring>

#include "net/quic/quic_result.h"
#include "net/quic/quic_send.h"
#include "net/quic/quic_varint.h"
#include "net/tls/tls_alloc.h"

namespace {

// Keeps the order of the other streams, and does nothing when the stream is not queued, so callers
// need not check first.
void removeFrom(std::vector<quicly_stream_t*>* queue, quicly_stream_t* stream) {
    queue->erase(std::remove(queue->begin(), queue->end(), stream), queue->end());
}

// Entering a queue puts the stream first (the back).
void putFirst(std::vector<quicly_stream_t*>* queue, quicly_stream_t* stream) {
    // Removing before the push keeps one entry per stream and moves a queued stream to the back,
    // where scheduler_do_send picks.
    removeFrom(queue, stream);
    queue->push_back(stream);
}

// An id is this side's own when its initiator bit matches the role: a client-initiated id is own
// on a client and the peer's on a server.
quicly_stream_group_t* groupOf(quicly_conn_t* conn, int64_t stream_id) {
    const bool own = quicly_stream_is_client_initiated(stream_id) == !conn->is_server;
    const bool uni = quicly_stream_is_unidirectional(stream_id);
    if (own) {
        return uni ? &conn->host_streams.uni : &conn->host_streams.bidi;
    }
    return uni ? &conn->peer_streams.uni : &conn->peer_streams.bidi;
}

// True once both directions have ended and a reset, if one was started, is acknowledged. The end
// of stream is tracked as a byte at final_size, so after 10 bytes of data the acknowledged set
// must be the single range [0, 11); [0, 10) means the FIN is still unconfirmed.
bool isFinished(const quicly_stream_t* stream) {
    const quicly_sendstate_t& s = stream->sendstate;
    const bool send_done = !quicly_sendstate_is_open(&s) && s.acked.num_ranges == 1 &&
                           s.acked.ranges[0].start == 0 &&
                           s.acked.ranges[0].end == s.final_size + 1;
    return quicly_recvstate_transfer_complete(&stream->recvstate) && send_done &&
           (stream->send_aux.rst.sender_state == QUICLY_SENDER_STATE_NONE ||
            stream->send_aux.rst.sender_state == QUICLY_SENDER_STATE_ACKED);
}

// The stream may be freed on return, so callers must not use it afterwards. Crypto streams, with
// negative ids, are left alone.
void destroyIfFinished(quicly_stream_t* stream) {
    if (stream->stream_id >= 0 && isFinished(stream)) {
        destroy_stream(stream, 0);
    }
}

// ---- Limit senders ----

void maxsenderRecord(quicly_maxsender_t* m, uint64_t value, quicly_sent_t* sent) {
    // The value is kept in the sent record as well, because the acknowledgement callback needs the
    // limit that this frame carried, which may be older than max_sent.
    m->max_sent = static_cast<int64_t>(value);
    ++m->num_inflight;
    sent->data.stream.start = value;
}

// Follows one limit frame to its end. With max_acked 100 and a lone frame for 200 in flight, an
// acknowledgement raises max_acked to 200, while a loss takes max_sent back to 100, so that the
// should_send checks ask for a new frame. A loss with other frames still in flight changes only
// the count.
void maxsenderEvent(quicly_maxsender_t* m, uint64_t value, quicly_sentmap_event_t event) {
    if (event == QUICLY_SENTMAP_EVENT_EXPIRED) {
        return;
    }
    // Keeps the counter from dropping below zero.
    if (m->num_inflight != 0) {
        --m->num_inflight;
    }
    if (event == QUICLY_SENTMAP_EVENT_ACKED) {
        m->max_acked = std::max<int64_t>(m->max_acked, static_cast<int64_t>(value));
    } else if (m->num_inflight == 0) {
        // Lost with nothing else in flight: advertise again.
        m->max_sent = m->max_acked;
    }
}

// Here and in the other limit callbacks, data.stream.start holds the advertised limit put there by
// maxsenderRecord, not a stream offset.
int onAckMaxData(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                 quicly_sentmap_event_t event) {
    maxsenderEvent(&conn->ingress.max_data, sent->data.stream.start, event);
    return 0;
}
int onAckMaxStreamsUni(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                       quicly_sentmap_event_t event) {
    maxsenderEvent(&conn->ingress.max_streams_uni, sent->data.stream.start, event);
    return 0;
}
int onAckMaxStreamsBidi(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                        quicly_sentmap_event_t event) {
    maxsenderEvent(&conn->ingress.max_streams_bidi, sent->data.stream.start, event);
    return 0;
}
// After a loss with nothing else in flight, max_sent falls back to max_acked, which lets
// send_streams_blocked report the limit again if it is still below the current one.
int onAckStreamsBlockedUni(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                           quicly_sentmap_event_t event) {
    maxsenderEvent(&conn->egress.streams_blocked_uni, sent->data.stream.start, event);
    return 0;
}
int onAckStreamsBlockedBidi(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                            quicly_sentmap_event_t event) {
    maxsenderEvent(&conn->egress.streams_blocked_bidi, sent->data.stream.start, event);
    return 0;
}
int onAckMaxStreamData(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                       quicly_sentmap_event_t event) {
    // The record holds an id rather than a pointer, since the stream may have been destroyed while
    // the packet was in flight.
    quicly_stream_t* stream =
        quicly_get_stream(conn, static_cast<int64_t>(sent->data.stream.stream_id));
    if (stream == nullptr) {
        return 0;
    }
    maxsenderEvent(&stream->send_aux.max_stream_data_sender, sent->data.stream.start, event);
    // The loss may have lowered max_sent just above, so the check has to come after
    // maxsenderEvent.
    if (event == QUICLY_SENTMAP_EVENT_LOST && should_send_max_stream_data(stream)) {
        schedule_stream_control(stream);
    }
    return 0;
}

// Moves the reset on from UNACKED: to ACKED when confirmed, or back to SEND when lost, so that
// send_stream_control_frames writes it again.
int onAckRstStream(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                   quicly_sentmap_event_t event) {
    quicly_stream_t* stream =
        quicly_get_stream(conn, static_cast<int64_t>(sent->data.stream.stream_id));
    if (stream == nullptr || event == QUICLY_SENTMAP_EVENT_EXPIRED) {
        return 0;
    }
    if (event == QUICLY_SENTMAP_EVENT_ACKED) {
        stream->send_aux.rst.sender_state = QUICLY_SENDER_STATE_ACKED;
        // The unconfirmed reset may have been the last thing that kept the stream alive, so the
        // stream must not be touched after this call.
        destroyIfFinished(stream);
    } else {
        stream->send_aux.rst.sender_state = QUICLY_SENDER_STATE_SEND;
        schedule_stream_control(stream);
    }
    return 0;
}

// Works like onAckRstStream, but does not try to destroy the stream, because isFinished does not
// depend on the STOP_SENDING state.
int onAckStopSending(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                     quicly_sentmap_event_t event) {
    quicly_stream_t* stream =
        quicly_get_stream(conn, static_cast<int64_t>(sent->data.stream.stream_id));
    if (stream == nullptr || event == QUICLY_SENTMAP_EVENT_EXPIRED) {
        return 0;
    }
    if (event == QUICLY_SENTMAP_EVENT_ACKED) {
        stream->send_aux.stop_sending.sender_state = QUICLY_SENDER_STATE_ACKED;
    } else {
        stream->send_aux.stop_sending.sender_state = QUICLY_SENDER_STATE_SEND;
        schedule_stream_control(stream);
    }
    return 0;
}

// Stream data: acknowledged ranges leave the send buffer, lost ones become pending again.
int onAckStream(quicly_conn_t* conn, const quicly_sent_packet_t*, quicly_sent_t* sent,
                quicly_sentmap_event_t event) {
    quicly_stream_t* stream =
        quicly_get_stream(conn, static_cast<int64_t>(sent->data.stream.stream_id));
    if (stream == nullptr || event == QUICLY_SENTMAP_EVENT_EXPIRED) {
        return 0;
    }
    const uint64_t start = sent->data.stream.start;
    const uint64_t end = sent->data.stream.end;
    quicly_sendstate_t* ss = &stream->sendstate;
    if (event == QUICLY_SENTMAP_EVENT_ACKED) {
        // The first acknowledged range starts at 0, and its end is the stream offset of the first
        // byte still in the send buffer. The old end is needed to tell how far the buffer may
        // move.
        const uint64_t prev = ss->acked.ranges[0].end;
        if (int ret = range_set_add(&ss->acked, start, end); ret != 0) {
            return ret;
        }
        // Acknowledged bytes are never sent again, even when an earlier loss put them back.
        if (int ret = range_set_subtract(&ss->pending, start, end); ret != 0) {
            return ret;
        }
        if (isFinished(stream)) {
            destroy_stream(stream, 0);
            return 0;
        }
        // The buffer shifts only by the growth of the contiguous front. With final_size 10 and a
        // front going from 4 to 11, upto is cut to 10 and the shift is 6. If the front goes from
        // 10 to 11, only the FIN was confirmed and nothing is shifted.
        uint64_t upto = ss->acked.ranges[0].end;
        if (upto != prev) {
            if (upto > ss->final_size) {
                --upto;  // the final-size byte is not in the buffer
            }
            if (upto > prev) {
                if (int ret = stream->callbacks->on_send_shift(stream, upto - prev); ret != 0) {
                    return ret;
                }
            }
        }
        return 0;
    }
    // Lost: what is not acknowledged yet is pending again.
    uint64_t at = start;
    // Walks the acknowledged ranges and puts the gaps between them back into pending. For a lost
    // [0, 10) with [0, 3) and [5, 7) acknowledged, the loop adds [3, 5) and moves on to 7, and the
    // step after it adds [7, 10).
    for (size_t i = 0; i < ss->acked.num_ranges && at < end; ++i) {
        const quicly_range_t r = ss->acked.ranges[i];
        if (r.end <= at) {
            continue;
        }
        if (r.start >= end) {
            break;
        }
        if (r.start > at) {
            if (int ret = range_set_add(&ss->pending, at, r.start); ret != 0) {
                return ret;
            }
        }
        at = std::max(at, r.end);
    }
    if (at < end) {
        if (int ret = range_set_add(&ss->pending, at, end); ret != 0) {
            return ret;
        }
    }
    // Once a reset has been started, lost data does not bring the stream back to the data queues.
    if (stream->send_aux.rst.sender_state == QUICLY_SENDER_STATE_NONE) {
        update_scheduler(stream);
    }
    return 0;
}

// The acknowledged and received sets start with the empty range [0, 0) instead of no range, so
// ranges[0].end can be read as 0 from the start. UINT64_MAX in final_size and eos means that the
// end is not known yet.
void initStreamState(quicly_stream_t* stream) {
    range_set_init(&stream->sendstate.acked, 0, 0);
    range_set_init_empty(&stream->sendstate.pending);
    stream->sendstate.size_inflight = 0;
    stream->sendstate.final_size = UINT64_MAX;
    range_set_init(&stream->recvstate.received, 0, 0);
    stream->recvstate.data_off = 0;
    stream->recvstate.eos = UINT64_MAX;
}

// A send side closed from the start: everything, the final-size byte included, acknowledged.
void closeSendSide(quicly_stream_t* stream) {
    // With final_size 0, isFinished looks for the single range [0, 1), which is exactly what is
    // set here.
    stream->sendstate.final_size = 0;
    range_set_clear(&stream->sendstate.acked);
    range_set_init(&stream->sendstate.acked, 0, 1);
}

// An emptied received set is the mark of a finished receive side, the same state that
// apply_stream_frame leaves behind after the last byte.
void closeRecvSide(quicly_stream_t* stream) {
    range_set_clear(&stream->recvstate.received);
    stream->recvstate.eos = 0;
}

// The limit the peer was given. A BLOCKED frame sets the sender's value back to 0 to make it
// send again, which must not shrink what was already granted.
uint64_t advertised(const quicly_maxsender_t& m) {
    return static_cast<uint64_t>(std::max(m.max_sent, m.max_acked));
}

// The ranges are in ascending order, so the last one ends at the furthest byte seen; a new stream
// gives 0 from its [0, 0) range. After completion the set is empty and eos takes its place.
uint64_t highestReceived(const quicly_stream_t* stream) {
    const range_set& r = stream->recvstate.received;
    return r.num_ranges == 0 ? stream->recvstate.eos : r.ranges[r.num_ranges - 1].end;
}

}  // namespace

// Streams with negative ids carry the handshake and count as own on both sides.
bool quicly_stream_is_self_initiated(const quicly_stream_t* stream) {
    if (stream->stream_id < 0) {
        return true;
    }
    return quicly_stream_is_client_initiated(stream->stream_id) == !stream->conn->is_server;
}

// Builds the stream and enters it into conn->streams, or returns null when memory runs out. The
// caller still has to count it in its group, advance next_stream_id and run the stream_open
// callback.
quicly_stream_t* open_stream(quicly_conn_t* conn, int64_t stream_id, uint32_t recv_window,
                             uint64_t send_window) {
    auto* stream = new (std::nothrow) quicly_stream_t{};
    if (stream == nullptr) {
        return nullptr;
    }
    stream->conn = conn;
    stream->stream_id = stream_id;
    initStreamState(stream);
    stream->send_aux.max_stream_data = send_window;
    // The first window counts as both sent and acknowledged, so no MAX_STREAM_DATA is due until
    // about half of it is used, and a later loss cannot take max_sent below it.
    stream->send_aux.max_stream_data_sender.max_sent = recv_window;
    stream->send_aux.max_stream_data_sender.max_acked = recv_window;
    stream->recv_window = recv_window;
    // The map may throw when it cannot allocate. The stream is not reachable from anywhere else
    // yet, so it is taken apart here by hand.
    try {
        conn->streams.emplace(stream_id, stream);
    } catch (...) {
        range_set_clear(&stream->sendstate.acked);
        range_set_clear(&stream->recvstate.received);
        delete stream;
        return nullptr;
    }
    return stream;
}

// Frees the stream and everything that points to it. The order matters: the callback first, then
// the map, the counters and the queues, and the memory last.
void destroy_stream(quicly_stream_t* stream, int err) {
    quicly_conn_t* conn = stream->conn;
    // Runs while the stream is still complete and registered, so the callback can release what
    // hangs on stream->data.
    if (stream->callbacks != nullptr && stream->callbacks->on_destroy != nullptr) {
        stream->callbacks->on_destroy(stream, err);
    }
    conn->streams.erase(stream->stream_id);
    if (stream->stream_id < 0) {
        // Crypto ids map to epochs downwards from -1: id -1 is epoch 0 and id -4 is epoch 3.
        // Clearing the bit stops the epoch from being reported as having crypto data to send.
        const size_t epoch = static_cast<size_t>(-(1 + stream->stream_id));
        conn->pending.crypto_bits &= static_cast<uint8_t>(~(1u << epoch));
    } else {
        quicly_stream_group_t* group = groupOf(conn, stream->stream_id);
        // Only the count of open streams goes down. next_stream_id stays, which is how
        // get_or_open_stream later recognises the id as used.
        --group->num_streams;
    }
    range_set_clear(&stream->sendstate.acked);
    range_set_clear(&stream->sendstate.pending);
    range_set_clear(&stream->recvstate.received);
    // These queues hold plain pointers, so an entry left behind would dangle after the delete
    // below.
    removeFrom(&conn->pending.control, stream);
    removeFrom(&conn->pending.streams_blocked_uni, stream);
    removeFrom(&conn->pending.streams_blocked_bidi, stream);
    removeFrom(&conn->scheduler.new_data, stream);
    removeFrom(&conn->scheduler.retransmit, stream);
    // Copied because the stream is gone when the check below needs its id.
    const int64_t id = stream->stream_id;
    delete stream;
    // The check must run after num_streams was lowered above, as it reads that count. Setting
    // send_ack_at to the current time makes a send due at once.
    if (id >= 0 && should_send_max_streams(conn, quicly_stream_is_unidirectional(id))) {
        conn->egress.send_ack_at = quicly_now(conn);
    }
}

void destroy_all_streams(quicly_conn_t* conn, int err) {
    // Each call erases its own map entry, which would invalidate a running iterator, so the loop
    // starts again from begin() until the map is empty.
    while (!conn->streams.empty()) {
        destroy_stream(conn->streams.begin()->second, err);
    }
}

quicly_stream_t* quicly_get_stream(quicly_conn_t* conn, int64_t stream_id) {
    auto it = conn->streams.find(stream_id);
    return it == conn->streams.end() ? nullptr : it->second;
}

// Derives the queue of a stream from its pending ranges, and has to be called after each change to
// them, to size_inflight or to the stream's credit. A stream ends up in at most one of new_data
// and retransmit; a crypto stream uses its epoch's bit instead.
void update_scheduler(quicly_stream_t* stream) {
    quicly_conn_t* conn = stream->conn;
    const quicly_sendstate_t& ss = stream->sendstate;
    if (stream->stream_id < 0) {
        const size_t epoch = static_cast<size_t>(-(1 + stream->stream_id));
        if (ss.pending.num_ranges != 0) {
            conn->pending.crypto_bits |= static_cast<uint8_t>(1u << epoch);
        } else {
            conn->pending.crypto_bits &= static_cast<uint8_t>(~(1u << epoch));
        }
        return;
    }
    // Streams above the peer's stream limit stay off the data queues until open_blocked_streams
    // clears the flag.
    if (stream->streams_blocked) {
        return;
    }
    if (ss.pending.num_ranges != 0) {
        const uint64_t start = ss.pending.ranges[0].start;
        // Only the FIN is left. It uses no flow-control credit, so it goes on the retransmit
        // queue, which is served even when the connection's credit is used up.
        if (!quicly_sendstate_is_open(&ss) && start >= ss.final_size) {
            removeFrom(&conn->scheduler.new_data, stream);
            putFirst(&conn->scheduler.retransmit, stream);
            return;
        }
        if (start < stream->send_aux.max_stream_data) {
            // A first pending byte at size_inflight has never been sent and needs connection
            // credit; one below it was already charged. With size_inflight 100 and pending [40,
            // 60) and [100, 200), the stream goes to retransmit first, and to new_data once [40,
            // 60) has been sent.
            if (start == ss.size_inflight) {
                removeFrom(&conn->scheduler.retransmit, stream);
                putFirst(&conn->scheduler.new_data, stream);
            } else {
                removeFrom(&conn->scheduler.new_data, stream);
                putFirst(&conn->scheduler.retransmit, stream);
            }
            return;
        }
    }
    // Reached when nothing is pending or when the first pending byte lies at or past the stream's
    // credit. In the second case a MAX_STREAM_DATA frame puts the stream back.
    removeFrom(&conn->scheduler.new_data, stream);
    removeFrom(&conn->scheduler.retransmit, stream);
}

// Appends at most one entry per stream and leaves an existing entry at its place.
void schedule_stream_control(quicly_stream_t* stream) {
    std::vector<quicly_stream_t*>& q = stream->conn->pending.control;
    if (std::find(q.begin(), q.end(), stream) == q.end()) {
        q.push_back(stream);
    }
}

// Opens a stream of this side even when the peer's stream limit is reached; it is then marked
// blocked and waits in a queue until the limit rises.
int quicly_open_stream(quicly_conn_t* conn, quicly_stream_t** out, int uni) {
    quicly_stream_group_t* group = uni ? &conn->host_streams.uni : &conn->host_streams.bidi;
    // Each side names the windows from its own point of view. For a stream opened here, the own
    // window is bidi_local and the peer's is bidi_remote. A unidirectional stream of this side
    // receives nothing, so its window is 0.
    const uint32_t recv_window =
        uni ? 0 : static_cast<uint32_t>(conn->ctx->transport_params.max_stream_data.bidi_local);
    const uint64_t send_window =
        uni ? conn->peer_params.max_stream_data.uni : conn->peer_params.max_stream_data.bidi_remote;
    quicly_stream_t* stream = open_stream(conn, group->next_stream_id, recv_window, send_window);
    if (stream == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    if (uni) {
        closeRecvSide(stream);
    }
    ++group->num_streams;
    // The two lowest bits of an id carry initiator and direction, so ids of one kind are 4 apart.
    group->next_stream_id += 4;
    const uint64_t limit = uni ? conn->egress.max_streams_uni : conn->egress.max_streams_bidi;
    // Dividing by 4 gives the stream's ordinal within its kind, counted from 0. With a limit of 2,
    // ids 0 and 4 may be used, and id 8 has ordinal 2 and is blocked.
    if (static_cast<uint64_t>(stream->stream_id) / 4 >= limit) {
        stream->streams_blocked = 1;
        (uni ? conn->pending.streams_blocked_uni : conn->pending.streams_blocked_bidi)
            .push_back(stream);
    }
    // Runs after the counters and the blocked state are settled. On failure the caller gets null
    // and the error, while the stream stays registered in conn.
    if (int ret = conn->ctx->stream_open->cb(conn->ctx->stream_open, stream); ret != 0) {
        *out = nullptr;
        return ret;
    }
    *out = stream;
    return 0;
}

// A result of 0 with a null stream tells the caller to ignore the frame, because its stream no
// longer exists. Other failures are returned as errors.
int get_or_open_stream(quicly_conn_t* conn, uint64_t raw_id, quicly_stream_t** out) {
    *out = nullptr;
    // Larger values would turn negative in the cast below, and negative ids belong to the crypto
    // streams.
    if (raw_id > static_cast<uint64_t>(INT64_MAX)) {
        return QUICLY_TRANSPORT_ERROR_STREAM_LIMIT;
    }
    const int64_t stream_id = static_cast<int64_t>(raw_id);
    if ((*out = quicly_get_stream(conn, stream_id)) != nullptr) {
        return 0;
    }
    if (quicly_stream_is_client_initiated(stream_id) == !conn->is_server) {
        return 0;  // an own stream that is closed
    }
    const bool uni = quicly_stream_is_unidirectional(stream_id);
    quicly_stream_group_t* group = uni ? &conn->peer_streams.uni : &conn->peer_streams.bidi;
    // Ids of one kind are opened in order, so an id below the next one that is missing from the
    // map was opened and closed before. Late frames for it are dropped without an error.
    if (stream_id < group->next_stream_id) {
        return 0;
    }
    // The limit this side advertised: a peer may not open streams beyond it.
    const quicly_maxsender_t& limit =
        uni ? conn->ingress.max_streams_uni : conn->ingress.max_streams_bidi;
    const bool has_limit =
        uni ? conn->ingress.has_max_streams_uni : conn->ingress.has_max_streams_bidi;
    // The ordinal counts from 0, so a limit of 10 allows ordinals 0 to 9.
    if (!has_limit || static_cast<uint64_t>(stream_id) / 4 >= advertised(limit)) {
        return QUICLY_TRANSPORT_ERROR_STREAM_LIMIT;
    }
    const quicly_transport_parameters_t& own = conn->ctx->transport_params;
    quicly_stream_t* stream = nullptr;
    // Opening an id also opens the lower unused ids of the same kind. With next_stream_id 0 and a
    // frame for id 8, streams 0, 4 and 8 are opened in that order, each with its own callback.
    do {
        const uint32_t recv_window =
            static_cast<uint32_t>(uni ? own.max_stream_data.uni : own.max_stream_data.bidi_remote);
        // The peer opened this stream, so the peer's own bidi_local window applies to what is sent
        // back on it. On a unidirectional stream nothing can be sent back.
        const uint64_t send_window = uni ? 0 : conn->peer_params.max_stream_data.bidi_local;
        stream = open_stream(conn, group->next_stream_id, recv_window, send_window);
        if (stream == nullptr) {
            return QUICLY_ERROR_NO_MEMORY;
        }
        if (uni) {
            closeSendSide(stream);
        }
        ++group->num_streams;
        group->next_stream_id += 4;
        if (int ret = conn->ctx->stream_open->cb(conn->ctx->stream_open, stream); ret != 0) {
            return ret;
        }
    } while (stream_id != stream->stream_id);
    *out = stream;
    return 0;
}

// Checks a frame against the limits and the final size, records its range and hands the new bytes
// to on_receive. Crypto streams take the same path, but without the connection limit, window
// updates and destruction.
int apply_stream_frame(quicly_stream_t* stream, const quicly_stream_frame_t* frame) {
    quicly_conn_t* conn = stream->conn;
    quicly_recvstate_t* rs = &stream->recvstate;
    // Retransmitted frames may still arrive after the last byte; they have nothing to add.
    if (quicly_recvstate_transfer_complete(rs)) {
        return 0;
    }
    // The second test subtracts instead of adding, so it cannot overflow. It also guarantees that
    // the sum below stays within the varint range.
    if (frame->offset > QUICLY_VARINT_MAX || frame->len > QUICLY_VARINT_MAX - frame->offset) {
        return QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;
    }
    const uint64_t end = frame->offset + frame->len;
    // The window holds for crypto streams too: their buffer grows to the furthest byte.
    if (end > rs->data_off && end - rs->data_off > stream->recv_window) {
        return QUICLY_TRANSPORT_ERROR_FLOW_CONTROL;
    }
    // Only growth of the furthest byte counts against the connection. With 100 as the highest
    // offset so far, a frame for [50, 130) costs 30, and a repeated frame costs nothing. Nothing
    // is added yet, as the final-size checks below may still refuse the frame.
    if (stream->stream_id >= 0) {
        const uint64_t highest = highestReceived(stream);
        if (end > highest) {
            const uint64_t total = conn->ingress.max_stream_data_received + (end - highest);
            if (total > advertised(conn->ingress.max_data)) {
                return QUICLY_TRANSPORT_ERROR_FLOW_CONTROL;
            }
        }
    }

    // The end of stream.
    if (rs->eos == UINT64_MAX) {
        if (frame->is_fin) {
            // A FIN cannot place the end before bytes that have already arrived.
            if (end < highestReceived(stream)) {
                return QUICLY_TRANSPORT_ERROR_FINAL_SIZE;
            }
            rs->eos = end;
        }
    } else if (end > rs->eos || (frame->is_fin && end != rs->eos)) {
        // Once the end is known, no frame may reach past it, and a repeated FIN must name the same
        // end.
        return QUICLY_TRANSPORT_ERROR_FINAL_SIZE;
    }
    if (stream->stream_id >= 0) {
        const uint64_t highest = highestReceived(stream);
        if (end > highest) {
            conn->ingress.max_stream_data_received += end - highest;
        }
    }

    // Cut what was already received in order, then record the rest.
    uint64_t off = frame->offset;
    size_t apply_len = frame->len;
    // The set has at least one range here, because the receive side is not complete. The end of
    // that range is the first byte still missing.
    const uint64_t contiguous = rs->received.ranges[0].end;
    bool complete = false;
    // No new bytes, but the frame can still finish the stream: with [0, 10) received, an empty FIN
    // frame at offset 10 sets eos to 10 and completes it.
    if (end <= contiguous) {
        apply_len = 0;
        complete = contiguous == rs->eos;
    } else {
        // Drops the part in front that was received before. With contiguous 10 and a frame for [4,
        // 16), apply_len goes from 12 to 6 and off becomes 10. Overlap with a later out-of-order
        // range is not cut, so those bytes are passed on again.
        if (off < contiguous) {
            apply_len -= static_cast<size_t>(contiguous - off);
            off = contiguous;
        }
        if (apply_len != 0) {
            if (int ret = range_set_add(&rs->received, off, end); ret != 0) {
                return ret;
            }
        }
        complete = rs->received.num_ranges == 1 && rs->received.ranges[0].start == 0 &&
                   rs->received.ranges[0].end == rs->eos;
    }
    if (complete) {
        // Has to happen before the callback, which may call quicly_streambuf_ingress_get and must
        // see the transfer as complete there.
        range_set_clear(&rs->received);
    }
    if (apply_len != 0 || complete) {
        // The receiver's buffer starts at data_off, the first byte not yet consumed, so the stream
        // offset is made relative to it.
        const uint64_t buf_off = off - rs->data_off;
        // What was cut lies at the front, so the remaining bytes are the last apply_len of the
        // frame.
        const uint8_t* src = frame->data + (frame->len - apply_len);
        if (int ret =
                stream->callbacks->on_receive(stream, static_cast<size_t>(buf_off), src, apply_len);
            ret != 0) {
            return ret;
        }
    }
    if (quicly_get_stream(conn, stream->stream_id) != stream) {
        return 0;  // the callback let go of the stream
    }
    if (stream->stream_id >= 0) {
        if (should_send_max_stream_data(stream)) {
            schedule_stream_control(stream);
        }
        destroyIfFinished(stream);
    }
    return 0;
}

// Streams enter the queue in the order of their ids, so the loop can stop at the first one that is
// still at or above the limit.
void open_blocked_streams(quicly_conn_t* conn, int uni) {
    std::vector<quicly_stream_t*>& q =
        uni ? conn->pending.streams_blocked_uni : conn->pending.streams_blocked_bidi;
    const uint64_t limit = uni ? conn->egress.max_streams_uni : conn->egress.max_streams_bidi;
    while (!q.empty() && static_cast<uint64_t>(q.front()->stream_id) / 4 < limit) {
        quicly_stream_t* stream = q.front();
        q.erase(q.begin());
        // Must be cleared before update_scheduler, which returns early for a blocked stream.
        stream->streams_blocked = 0;
        // Replaces the credit set when the stream was opened with what peer_params hold now.
        stream->send_aux.max_stream_data = uni ? conn->peer_params.max_stream_data.uni
                                               : conn->peer_params.max_stream_data.bidi_remote;
        schedule_stream_control(stream);
        update_scheduler(stream);
    }
}

// ---- Frames from the peer ----

int handle_stream_frame(quicly_conn_t* conn, const quicly_stream_frame_t* frame) {
    quicly_stream_t* stream = nullptr;
    if (int ret = get_or_open_stream(conn, frame->stream_id, &stream);
        ret != 0 || stream == nullptr) {
        // Also taken with ret 0 when the stream is already closed; the frame is then ignored.
        return ret;
    }
    return apply_stream_frame(stream, frame);
}

int handle_reset_stream_frame(quicly_conn_t* conn, const quicly_reset_stream_frame_t* frame) {
    quicly_stream_t* stream = nullptr;
    if (int ret = get_or_open_stream(conn, frame->stream_id, &stream);
        ret != 0 || stream == nullptr) {
        return ret;
    }
    // A reset ends the receive side at once. Bytes that had not arrived yet are no longer
    // expected.
    quicly_recvstate_t* rs = &stream->recvstate;
    if (quicly_recvstate_transfer_complete(rs)) {
        return 0;
    }
    const uint64_t highest = highestReceived(stream);
    // The final size may neither contradict an end that is already known nor lie below a byte that
    // has arrived.
    if ((rs->eos != UINT64_MAX && frame->final_size != rs->eos) || frame->final_size < highest) {
        return QUICLY_TRANSPORT_ERROR_FINAL_SIZE;
    }
    // Bytes that will not arrive any more still count against the connection limit, so that both
    // ends reach the same total. With 100 as the highest offset and a final size of 150, another
    // 50 are charged.
    const uint64_t total = conn->ingress.max_stream_data_received + (frame->final_size - highest);
    if (total > advertised(conn->ingress.max_data)) {
        return QUICLY_TRANSPORT_ERROR_FLOW_CONTROL;
    }
    conn->ingress.max_stream_data_received = total;
    // Set together with the emptied range set: highestReceived falls back to eos when there are no
    // ranges.
    rs->eos = frame->final_size;
    range_set_clear(&rs->received);
    if (int ret = stream->callbacks->on_receive_reset(
            stream, QUICLY_APPLICATION_ERROR_BASE + frame->app_error_code);
        ret != 0) {
        return ret;
    }
    if (quicly_get_stream(conn, stream->stream_id) == stream) {
        destroyIfFinished(stream);
    }
    return 0;
}

int handle_stop_sending_frame(quicly_conn_t* conn, const quicly_stop_sending_frame_t* frame) {
    quicly_stream_t* stream = nullptr;
    if (int ret = get_or_open_stream(conn, frame->stream_id, &stream);
        ret != 0 || stream == nullptr) {
        return ret;
    }
    quicly_sendstate_t* ss = &stream->sendstate;
    // The send side has already been given its end, so there is nothing to stop.
    if (!quicly_sendstate_is_open(ss)) {
        return 0;
    }
    // Gives up what was not sent and treats what was sent as acknowledged. After 300 sent bytes,
    // final_size is 300 and acked is [0, 301). Later losses of stream frames then add nothing to
    // pending, and the stream waits just for the reset's acknowledgement and its receive side.
    range_set_clear(&ss->pending);
    ss->final_size = ss->size_inflight;
    range_set_clear(&ss->acked);
    range_set_init(&ss->acked, 0, ss->final_size + 1);
    stream->send_aux.rst.sender_state = QUICLY_SENDER_STATE_SEND;
    stream->send_aux.rst.error_code = frame->app_error_code;
    schedule_stream_control(stream);
    // With nothing pending any more, this takes the stream off both data queues.
    update_scheduler(stream);
    return stream->callbacks->on_send_stop(stream,
                                           QUICLY_APPLICATION_ERROR_BASE + frame->app_error_code);
}

int handle_max_data_frame(quicly_conn_t* conn, uint64_t value) {
    // Packets can arrive out of order, so a smaller value from an older frame is ignored.
    conn->egress.max_data_permitted = std::max(conn->egress.max_data_permitted, value);
    return 0;
}

int handle_data_blocked_frame(quicly_conn_t* conn) {
    // With max_sent at 0, should_send_max_data becomes true, and the changed send_ack_at makes a
    // send due now.
    conn->ingress.max_data.max_sent = 0;
    conn->egress.send_ack_at = quicly_now(conn);
    return 0;
}

int handle_max_stream_data_frame(quicly_conn_t* conn, const quicly_stream_limit_frame_t* frame) {
    if (frame->stream_id > static_cast<uint64_t>(INT64_MAX)) {
        return QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;
    }
    const int64_t id = static_cast<int64_t>(frame->stream_id);
    if (quicly_stream_is_unidirectional(id) &&
        quicly_stream_is_client_initiated(id) == static_cast<bool>(conn->is_server)) {
        return QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;  // the peer's send-only stream
    }
    quicly_stream_t* stream = quicly_get_stream(conn, id);
    if (stream == nullptr) {
        return 0;
    }
    // An older frame that arrives late must not take back credit.
    if (frame->value < stream->send_aux.max_stream_data) {
        return 0;
    }
    stream->send_aux.max_stream_data = frame->value;
    // A stream whose send side was reset has no data to schedule.
    if (stream->send_aux.rst.sender_state == QUICLY_SENDER_STATE_NONE) {
        update_scheduler(stream);
    }
    return 0;
}

int handle_stream_data_blocked_frame(quicly_conn_t* conn,
                                     const quicly_stream_limit_frame_t* frame) {
    if (frame->stream_id > static_cast<uint64_t>(INT64_MAX)) {
        return QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;
    }
    const int64_t id = static_cast<int64_t>(frame->stream_id);
    if (quicly_stream_is_unidirectional(id) &&
        quicly_stream_is_client_initiated(id) == !conn->is_server) {
        return QUICLY_TRANSPORT_ERROR_FRAME_ENCODING;  // an own send-only stream
    }
    quicly_stream_t* stream = quicly_get_stream(conn, id);
    if (stream == nullptr) {
        return 0;
    }
    // Makes should_send_max_stream_data true as long as the end of the stream is unknown. If the
    // end is known, the queued stream sends no new window.
    stream->send_aux.max_stream_data_sender.max_sent = 0;
    schedule_stream_control(stream);
    return 0;
}

int handle_max_streams_frame(quicly_conn_t* conn, int uni, uint64_t value) {
    uint64_t& limit = uni ? conn->egress.max_streams_uni : conn->egress.max_streams_bidi;
    // A limit that does not rise cannot free a waiting stream, so repeated and older frames stop
    // here.
    if (value > limit) {
        limit = value;
        open_blocked_streams(conn, uni);
    }
    return 0;
}

int handle_streams_blocked_frame(quicly_conn_t* conn, int uni) {
    const bool has = uni ? conn->ingress.has_max_streams_uni : conn->ingress.has_max_streams_bidi;
    if (!has) {
        return 0;
    }
    (uni ? conn->ingress.max_streams_uni : conn->ingress.max_streams_bidi).max_sent = 0;
    if (should_send_max_streams(conn, uni)) {
        conn->egress.send_ack_at = quicly_now(conn);
    }
    return 0;
}

// ---- Flow-control updates ----

bool should_send_max_data(const quicly_conn_t* conn) {
    // True once at most half of max_data is left of the advertised limit. With max_data 1000 and
    // max_sent 1000, it turns true at 500 received bytes. The base is bytes received, not bytes
    // read by the application.
    return conn->ingress.max_stream_data_received + conn->ctx->transport_params.max_data / 2 >=
           static_cast<uint64_t>(conn->ingress.max_data.max_sent);
}

bool should_send_max_stream_data(const quicly_stream_t* stream) {
    // With the end known, the peer needs no more credit on this stream.
    if (stream->recvstate.eos != UINT64_MAX) {
        return false;
    }
    // Unlike the connection limit, this follows data_off, the bytes the application has consumed.
    // With a window of 1000 and max_sent 1000, the update is due when 500 bytes have been read.
    return stream->recvstate.data_off + stream->recv_window / 2 >=
           static_cast<uint64_t>(stream->send_aux.max_stream_data_sender.max_sent);
}

bool should_send_max_streams(const quicly_conn_t* conn, int uni) {
    const bool has = uni ? conn->ingress.has_max_streams_uni : conn->ingress.has_max_streams_bidi;
    if (!has) {
        return false;
    }
    const quicly_stream_group_t& g = uni ? conn->peer_streams.uni : conn->peer_streams.bidi;
    const quicly_maxsender_t& m =
        uni ? conn->ingress.max_streams_uni : conn->ingress.max_streams_bidi;
    // Compares the streams opened so far plus three quarters of those still open with the last
    // limit sent. With 8 open and next_stream_id 40, that is 6 + 10 = 16, so a frame is due when
    // max_sent is 16 or less.
    return (uint64_t{g.num_streams} * 768) / 1024 + static_cast<uint64_t>(g.next_stream_id) / 4 >=
           static_cast<uint64_t>(m.max_sent);
}

int send_max_data(quicly_conn_t* conn, quicly_send_context_t* s) {
    quicly_sent_t* sent = nullptr;
    // Room is requested before anything is changed, so an error leaves the sender's state as it
    // was. The 9 bytes hold a one-byte type and a varint at its widest 8 bytes. s->dst must be
    // read after this call.
    if (int ret = allocate_ack_eliciting_frame(conn, s, 9, &sent, onAckMaxData); ret != 0) {
        return ret;
    }
    const uint64_t value =
        conn->ingress.max_stream_data_received + conn->ctx->transport_params.max_data;
    s->dst = quicly_encode_limit_frame(s->dst, QUICLY_FRAME_TYPE_MAX_DATA, value);
    maxsenderRecord(&conn->ingress.max_data, value, sent);
    return 0;
}

int send_max_streams(quicly_conn_t* conn, int uni, quicly_send_context_t* s) {
    quicly_sent_t* sent = nullptr;
    if (int ret = allocate_ack_eliciting_frame(conn, s, 9, &sent,
                                               uni ? onAckMaxStreamsUni : onAckMaxStreamsBidi);
        ret != 0) {
        return ret;
    }
    const quicly_stream_group_t& g = uni ? conn->peer_streams.uni : conn->peer_streams.bidi;
    const uint64_t own = uni ? conn->ctx->transport_params.max_streams_uni
                             : conn->ctx->transport_params.max_streams_bidi;
    // The number of streams opened so far plus the free places. With 10 opened, 3 still open and
    // an own maximum of 100, the value is 107, so that 100 can be open at once.
    const uint64_t value = static_cast<uint64_t>(g.next_stream_id) / 4 + own - g.num_streams;
    s->dst = quicly_encode_limit_frame(
        s->dst, uni ? QUICLY_FRAME_TYPE_MAX_STREAMS_UNI : QUICLY_FRAME_TYPE_MAX_STREAMS_BIDI,
        value);
    maxsenderRecord(uni ? &conn->ingress.max_streams_uni : &conn->ingress.max_streams_bidi, value,
                    sent);
    return 0;
}

int send_streams_blocked(quicly_conn_t* conn, int uni, quicly_send_context_t* s) {
    const std::vector<quicly_stream_t*>& q =
        uni ? conn->pending.streams_blocked_uni : conn->pending.streams_blocked_bidi;
    quicly_maxsender_t* m =
        uni ? &conn->egress.streams_blocked_uni : &conn->egress.streams_blocked_bidi;
    const uint64_t limit = uni ? conn->egress.max_streams_uni : conn->egress.max_streams_bidi;
    // Writes nothing when no stream waits or when the current limit has already been reported. A
    // max_sent of 0 stands for not reported.
    if (q.empty() || (m->max_sent != 0 && static_cast<uint64_t>(m->max_sent) >= limit)) {
        return 0;
    }
    quicly_sent_t* sent = nullptr;
    if (int ret = allocate_ack_eliciting_frame(
            conn, s, 9, &sent, uni ? onAckStreamsBlockedUni : onAckStreamsBlockedBidi);
        ret != 0) {
        return ret;
    }
    s->dst = quicly_encode_limit_frame(
        s->dst,
        uni ? QUICLY_FRAME_TYPE_STREAMS_BLOCKED_UNI : QUICLY_FRAME_TYPE_STREAMS_BLOCKED_BIDI,
        limit);
    maxsenderRecord(m, limit, sent);
    // Without this, a limit of 0 would look unreported, and the frame would be written on each
    // call.
    if (m->max_sent == 0) {
        m->max_sent = 1;  // a limit of 0 is reported too
    }
    return 0;
}

// Writes whichever control frames are due. A state changes only after its frame has been written,
// so when the room runs out midway, a later call goes on with the frames that are still missing.
int send_stream_control_frames(quicly_stream_t* stream, quicly_send_context_t* s) {
    quicly_conn_t* conn = stream->conn;
    quicly_sent_t* sent = nullptr;
    if (stream->send_aux.stop_sending.sender_state == QUICLY_SENDER_STATE_SEND) {
        if (int ret = allocate_ack_eliciting_frame(conn, s, 11, &sent, onAckStopSending);
            ret != 0) {
            return ret;
        }
        s->dst = quicly_encode_stop_sending_frame(s->dst, stream->stream_id,
                                                  stream->send_aux.stop_sending.error_code);
        sent->data.stream.stream_id = static_cast<uint64_t>(stream->stream_id);
        stream->send_aux.stop_sending.sender_state = QUICLY_SENDER_STATE_UNACKED;
    }
    if (should_send_max_stream_data(stream)) {
        if (int ret = allocate_ack_eliciting_frame(conn, s, 17, &sent, onAckMaxStreamData);
            ret != 0) {
            return ret;
        }
        // The window is counted from the first unconsumed byte, which keeps the buffered amount
        // within recv_window.
        const uint64_t value = stream->recvstate.data_off + stream->recv_window;
        s->dst = quicly_encode_stream_limit_frame(s->dst, QUICLY_FRAME_TYPE_MAX_STREAM_DATA,
                                                  stream->stream_id, value);
        sent->data.stream.stream_id = static_cast<uint64_t>(stream->stream_id);
        maxsenderRecord(&stream->send_aux.max_stream_data_sender, value, sent);
    }
    if (stream->send_aux.rst.sender_state == QUICLY_SENDER_STATE_SEND) {
        if (int ret = allocate_ack_eliciting_frame(conn, s, 19, &sent, onAckRstStream); ret != 0) {
            return ret;
        }
        // The final size is size_inflight, the end of what was sent, which matches what this
        // stream has added to max_data_sent.
        s->dst = quicly_encode_reset_stream_frame(s->dst, stream->stream_id,
                                                  stream->send_aux.rst.error_code,
                                                  stream->sendstate.size_inflight);
        sent->data.stream.stream_id = static_cast<uint64_t>(stream->stream_id);
        stream->send_aux.rst.sender_state = QUICLY_SENDER_STATE_UNACKED;
    }
    return 0;
}

// Writes one CRYPTO or STREAM frame from the first pending range, which the caller guarantees to
// exist. Room is reserved first, the callback fills in the data, the frame is recorded, and then
// the pending set, the counters and the queue are brought up to date.
int send_stream_data(quicly_stream_t* stream, quicly_send_context_t* s) {
    quicly_conn_t* conn = stream->conn;
    quicly_sendstate_t* ss = &stream->sendstate;
    const uint64_t off = ss->pending.ranges[0].start;
    quicly_sent_t* sent = nullptr;
    uint64_t end_off = off;
    int wrote_all = 0;
    int is_fin = 0;

    if (stream->stream_id < 0) {
        if (int ret = reserve_frame_room(conn, s, 1 + quicly_encodev_capacity(off) + 2 + 1, 1);
            ret != 0) {
            return ret;
        }
        uint8_t* p = s->dst;
        *p++ = QUICLY_FRAME_TYPE_CRYPTO;
        p = quicly_encodev(p, off);
        const size_t avail = static_cast<size_t>(s->dst_end - p);
        const size_t range =
            static_cast<size_t>(std::min<uint64_t>(avail, ss->pending.ranges[0].end - off));
        // The length is written in front of the data: leave room for its widest form here.
        const size_t len_of_len = quicly_encodev_capacity(range);
        // The final length is known only after the callback has run, so space for its widest
        // possible form is held back.
        size_t len = std::min(range, avail - len_of_len);
        // The send buffer starts at the first unacknowledged byte, so the stream offset is reduced
        // by the end of the acknowledged front.
        if (int ret = stream->callbacks->on_send_emit(
                stream, static_cast<size_t>(off - ss->acked.ranges[0].end), p + len_of_len, &len,
                &wrote_all);
            ret != 0) {
            return ret;
        }
        const size_t actual_lol = quicly_encodev_capacity(len);
        // A varint takes one byte up to 63 and two from 64 on. If 100 bytes were allowed but the
        // callback gave 50, the data moves one byte forward to close the gap.
        if (actual_lol != len_of_len) {
            std::memmove(p + actual_lol, p + len_of_len, len);
        }
        p = quicly_encodev(p, len);
        s->dst = p + len;
        end_off = off + len;
        // The bytes are already in the packet and the room was reserved above, so this call asks
        // for 0 and just adds the record.
        if (int ret = allocate_ack_eliciting_frame(conn, s, 0, &sent, onAckStream); ret != 0) {
            return ret;
        }
    } else {
        uint8_t header[24];
        uint8_t* hp = header + 1;
        hp = quicly_encodev(hp, static_cast<uint64_t>(stream->stream_id));
        header[0] = QUICLY_FRAME_TYPE_STREAM_BASE;
        // A STREAM frame without the OFF bit starts at offset 0, so the field can be left out
        // there.
        if (off != 0) {
            header[0] |= QUICLY_FRAME_TYPE_STREAM_BIT_OFF;
            hp = quicly_encodev(hp, off);
        }
        const size_t header_len = static_cast<size_t>(hp - header);
        if (!quicly_sendstate_is_open(ss) && off == ss->final_size) {
            // Only the FIN is left.
            if (int ret = allocate_ack_eliciting_frame(conn, s, header_len + 1, &sent, onAckStream);
                ret != 0) {
                return ret;
            }
            header[0] |= QUICLY_FRAME_TYPE_STREAM_BIT_FIN;
            // A STREAM frame without a length runs to the end of its packet. Unless the header
            // ends exactly there, a length of 0 is needed so that the following bytes are not
            // taken as data.
            const bool fills = static_cast<size_t>(s->dst_end - s->dst) == header_len;
            std::memcpy(s->dst, header, header_len);
            if (!fills) {
                *s->dst |= QUICLY_FRAME_TYPE_STREAM_BIT_LEN;
                s->dst[header_len] = 0;
                s->dst += header_len + 1;
            } else {
                s->dst += header_len;
            }
            is_fin = 1;
            wrote_all = 1;
        } else {
            // How much may go: the packet's room, the stream's and the connection's credit.
            if (int ret = reserve_frame_room(conn, s, header_len + 1, 1); ret != 0) {
                return ret;
            }
            uint64_t capacity = static_cast<uint64_t>(s->dst_end - s->dst) - header_len;
            // First limit after the room: the credit the peer gave to this stream.
            if (off + capacity > stream->send_aux.max_stream_data) {
                capacity = stream->send_aux.max_stream_data > off
                               ? stream->send_aux.max_stream_data - off
                               : 0;
            }
            // Only bytes past size_inflight cost connection credit. With size_inflight 100, off
            // 80, capacity 50 and a credit of 10, the frame would need 30 new bytes, so capacity
            // becomes 100 + 10 - 80 = 30: 20 resent bytes and 10 new ones.
            if (off + capacity > ss->size_inflight) {
                const uint64_t credit =
                    conn->egress.max_data_permitted > conn->egress.max_data_sent
                        ? conn->egress.max_data_permitted - conn->egress.max_data_sent
                        : 0;
                if (off + capacity - ss->size_inflight > credit) {
                    capacity =
                        ss->size_inflight + credit > off ? ss->size_inflight + credit - off : 0;
                }
            }
            uint64_t range = ss->pending.ranges[0].end - off;
            if (!quicly_sendstate_is_open(ss) && ss->pending.num_ranges == 1) {
                range -= 1;  // the FIN's byte
            }
            capacity = std::min(capacity, range);
            if (capacity == 0) {
                // Nothing may go now: the stream waits off the queues for credit.
                conn->scheduler.new_data.erase(std::remove(conn->scheduler.new_data.begin(),
                                                           conn->scheduler.new_data.end(), stream),
                                               conn->scheduler.new_data.end());
                conn->scheduler.retransmit.erase(
                    std::remove(conn->scheduler.retransmit.begin(),
                                conn->scheduler.retransmit.end(), stream),
                    conn->scheduler.retransmit.end());
                // Nothing was written, yet the result is 0. The loops in scheduler_do_send still
                // end, because the stream has left their queues.
                return 0;
            }
            uint8_t* const frame_at = s->dst;
            std::memcpy(s->dst, header, header_len);
            uint8_t* data_at = s->dst + header_len;
            size_t len = static_cast<size_t>(capacity);
            if (int ret = stream->callbacks->on_send_emit(
                    stream, static_cast<size_t>(off - ss->acked.ranges[0].end), data_at, &len,
                    &wrote_all);
                ret != 0) {
                return ret;
            }
            const size_t room = static_cast<size_t>(s->dst_end - data_at);
            // Data that fills the packet exactly needs no length field. Otherwise the data is
            // moved back to make place for one.
            if (len < room) {
                // Not the rest of the packet: a length goes in front of the data.
                const size_t lol = quicly_encodev_capacity(len);
                // The length field can push the data past the end. With a room of 100 and 99 bytes
                // emitted, the length takes 2 bytes, so len drops to 98 and wrote_all is cleared
                // for the byte left out.
                if (lol + len > room) {
                    len = room - lol;
                    wrote_all = 0;
                }
                std::memmove(data_at + lol, data_at, len);
                data_at = quicly_encodev(data_at, len);
                *frame_at |= QUICLY_FRAME_TYPE_STREAM_BIT_LEN;
            }
            s->dst = data_at + len;
            end_off = off + len;
            // The frame reaches the end of the data, so it can carry the FIN as well.
            if (!quicly_sendstate_is_open(ss) && end_off == ss->final_size) {
                is_fin = 1;
                *frame_at |= QUICLY_FRAME_TYPE_STREAM_BIT_FIN;
            }
            if (int ret = allocate_ack_eliciting_frame(conn, s, 0, &sent, onAckStream); ret != 0) {
                return ret;
            }
        }
    }

    // size_inflight is the furthest byte ever sent. Only growth is charged to the connection, so
    // resent data is free, and crypto data is not charged at all.
    if (ss->size_inflight < end_off) {
        if (stream->stream_id >= 0) {
            conn->egress.max_data_sent += end_off - ss->size_inflight;
        }
        ss->size_inflight = end_off;
    }
    // With the FIN, the extra byte at final_size leaves the pending set too.
    if (int ret = range_set_subtract(&ss->pending, off, end_off + is_fin); ret != 0) {
        return ret;
    }
    // The buffer holds nothing beyond this frame, so a pending range that reaches further has no
    // bytes behind it and is cut off at size_inflight.
    if (wrote_all) {
        if (int ret = range_set_subtract(&ss->pending, ss->size_inflight, UINT64_MAX); ret != 0) {
            return ret;
        }
    }
    // onAckStream works from these fields. The end includes the FIN's byte, so its acknowledgement
    // or loss is tracked along with the data.
    sent->data.stream.stream_id = static_cast<uint64_t>(stream->stream_id);
    sent->data.stream.start = off;
    sent->data.stream.end = end_off + is_fin;
    // Comes last, because it reads the pending set and size_inflight as changed above.
    update_scheduler(stream);
    return 0;
}

// Resent data and a lone FIN may go without connection credit; new data may not.
bool scheduler_can_send(const quicly_conn_t* conn) {
    const bool credit = conn->egress.max_data_sent < conn->egress.max_data_permitted;
    return !conn->scheduler.retransmit.empty() || (!conn->scheduler.new_data.empty() && credit);
}

// Serves resends before new data, taking streams from the back. Each successful call shrinks the
// pending set or takes the stream off its queue, so the loops make progress. A full packet buffer
// ends them through the nonzero result.
int scheduler_do_send(quicly_conn_t* conn, quicly_send_context_t* s) {
    while (!conn->scheduler.retransmit.empty()) {
        if (int ret = send_stream_data(conn->scheduler.retransmit.back(), s); ret != 0) {
            return ret;
        }
    }
    while (!conn->scheduler.new_data.empty() &&
           conn->egress.max_data_sent < conn->egress.max_data_permitted) {
        if (int ret = send_stream_data(conn->scheduler.new_data.back(), s); ret != 0) {
            return ret;
        }
    }
    return 0;
}

// ---- Stream buffer ----

namespace {

// The egress window back at the start of its storage, all of it usable again.
void rewindEgress(quicly_streambuf_t* sb) {
    // Undoes the offset that quicly_streambuf_egress_shift put on base and capacity. It moves no
    // bytes, so the caller has to move a window that is not empty.
    tls_buffer& b = sb->egress;
    b.base -= sb->egress_head;
    b.capacity += sb->egress_head;
    sb->egress_head = 0;
}

// Room for len more bytes after the egress window. The acknowledged front is moved out only when
// it is at least as long as the bytes that remain, so each byte is moved a bounded number of
// times; otherwise the storage at least doubles, which the same rule keeps within four times the
// most bytes ever queued. 0 or 513.
int reserveEgress(quicly_streambuf_t* sb, size_t len) {
    // Example with 64 bytes of storage and 20 more wanted: with a front of 40 and a window of 16,
    // moving the window leaves 48 free and suffices. With a front of 16 and a window of 40, the
    // window is moved and room for another 64 is requested.
    tls_buffer& b = sb->egress;
    if (b.capacity - b.off >= len) {
        return 0;
    }
    const size_t head = sb->egress_head;
    const size_t total = b.capacity + head;
    if (head != 0) {
        // Saved before the rewind changes base. The old and new places can overlap, hence memmove.
        const uint8_t* const window = b.base;
        rewindEgress(sb);
        std::memmove(b.base, window, b.off);
    }
    // A front shorter than the window is not worth its move alone: the storage grows as well.
    return tls_buffer_reserve(&b, head != 0 && head < b.off ? std::max(len, total) : len);
}

}  // namespace

// Both buffers start without storage. When memory runs out, stream->data is left as it was.
int quicly_streambuf_create(quicly_stream_t* stream) {
    auto* sb = new (std::nothrow) quicly_streambuf_t{};
    if (sb == nullptr) {
        return QUICLY_ERROR_NO_MEMORY;
    }
    tls_buffer_init(&sb->egress, nullptr, 0);
    tls_buffer_init(&sb->ingress, nullptr, 0);
    stream->data = sb;
    return 0;
}

void quicly_streambuf_destroy(quicly_stream_t* stream, int) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    if (sb == nullptr) {
        return;
    }
    // The buffer must point at the start of its storage again before it is disposed of.
    rewindEgress(sb);
    tls_buffer_dispose(&sb->egress);
    tls_buffer_dispose(&sb->ingress);
    delete sb;
    stream->data = nullptr;
}

// Appends the bytes and marks them pending. The buffer grows before the counters change, so a
// failed reservation leaves the stream as it was.
int quicly_streambuf_egress_write(quicly_stream_t* stream, const void* src, size_t len) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    if (len != 0) {
        if (int ret = reserveEgress(sb, len); ret != 0) {
            return ret;
        }
        std::memcpy(sb->egress.base + sb->egress.off, src, len);
        sb->egress.off += len;
    }
    // egress_total counts all bytes ever written, so it is the stream offset at which the new
    // bytes start, whatever has been acknowledged and shifted out.
    const uint64_t from = sb->egress_total;
    sb->egress_total += len;
    if (len != 0) {
        if (int ret = range_set_add(&stream->sendstate.pending, from, sb->egress_total); ret != 0) {
            return ret;
        }
    }
    update_scheduler(stream);
    return 0;
}

// Copies without removing, since the bytes may have to be sent again; only
// quicly_streambuf_egress_shift drops them. With 100 bytes buffered, off 40 and *len 80, it gives
// 60 bytes and sets wrote_all.
int quicly_streambuf_egress_emit(quicly_stream_t* stream, size_t off, void* dst, size_t* len,
                                 int* wrote_all) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    const size_t have = off < sb->egress.off ? sb->egress.off - off : 0;
    if (*len >= have) {
        *len = have;
        *wrote_all = 1;
    } else {
        *wrote_all = 0;
    }
    if (*len != 0) {
        std::memcpy(dst, sb->egress.base + off, *len);
    }
    return 0;
}

// Drops acknowledged bytes by moving the start of the window instead of the data. egress_head
// remembers the distance for rewindEgress.
int quicly_streambuf_egress_shift(quicly_stream_t* stream, size_t delta) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    delta = std::min(delta, sb->egress.off);
    sb->egress.base += delta;
    sb->egress.capacity -= delta;
    sb->egress.off -= delta;
    sb->egress_head += delta;
    // An empty window has nothing to move, so the whole storage can be used again at no cost.
    if (sb->egress.off == 0) {
        rewindEgress(sb);
    }
    update_scheduler(stream);
    return 0;
}

int quicly_streambuf_ingress_receive(quicly_stream_t* stream, size_t off, const void* src,
                                     size_t len) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    if (len == 0) {
        return 0;
    }
    // Data can arrive out of order, so the buffer grows to the furthest byte and the gap is
    // zeroed. With 4 bytes held, off 10 and len 5, 11 bytes are added and ingress.off becomes 15.
    // It therefore marks the furthest byte, not the amount that is ready to read.
    if (off + len > sb->ingress.off) {
        if (int ret = tls_buffer_reserve(&sb->ingress, off + len - sb->ingress.off); ret != 0) {
            return ret;
        }
        std::memset(sb->ingress.base + sb->ingress.off, 0, off + len - sb->ingress.off);
        sb->ingress.off = off + len;
    }
    std::memcpy(sb->ingress.base + off, src, len);
    return 0;
}

// Returns just the bytes received without a gap. The view points into the buffer, so a later
// receive or shift can make it stale.
tls_iovec quicly_streambuf_ingress_get(quicly_stream_t* stream) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    size_t avail = sb->ingress.off;
    // A complete transfer has no range left to read, and the buffer has no gaps. Before that, with
    // [0, 300) received and data_off 100, 200 bytes are ready.
    if (!quicly_recvstate_transfer_complete(&stream->recvstate)) {
        const uint64_t end = stream->recvstate.received.ranges[0].end;
        avail = end > stream->recvstate.data_off
                    ? static_cast<size_t>(end - stream->recvstate.data_off)
                    : 0;
        avail = std::min(avail, sb->ingress.off);
    }
    return tls_iovec{sb->ingress.base, avail};
}

// Removes bytes the application has read. The rest moves to the front, so a view from
// quicly_streambuf_ingress_get has to be fetched again.
void quicly_streambuf_ingress_shift(quicly_stream_t* stream, size_t delta) {
    auto* sb = static_cast<quicly_streambuf_t*>(stream->data);
    delta = std::min(delta, sb->ingress.off);
    std::memmove(sb->ingress.base, sb->ingress.base + delta, sb->ingress.off - delta);
    sb->ingress.off -= delta;
    // Must advance with the buffer, as base always stands for the stream offset data_off. The
    // advance also opens the receive window, so an update may be due right after it.
    stream->recvstate.data_off += delta;
    if (stream->stream_id >= 0 && should_send_max_stream_data(stream)) {
        schedule_stream_control(stream);
    }
}
