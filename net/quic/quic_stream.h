#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_conn.h"
#include "net/quic/quic_frame.h"

// Streams, flow control and the stream scheduler as the connection and the sending side use
// them.

constexpr uint32_t QUICLY_CRYPTO_STREAM_WINDOW = 65536;

inline bool quicly_sendstate_is_open(const quicly_sendstate_t* s) {
    return s->final_size == UINT64_MAX;
}
inline bool quicly_recvstate_transfer_complete(const quicly_recvstate_t* s) {
    return s->received.num_ranges == 0;
}

// Opens a stream record of the given id with its windows (no callback, not counted). Null when
// memory runs out.
quicly_stream_t* open_stream(quicly_conn_t* conn, int64_t stream_id, uint32_t recv_window,
                             uint64_t send_window);
void destroy_stream(quicly_stream_t* stream, int err);
void destroy_all_streams(quicly_conn_t* conn, int err);
void update_scheduler(quicly_stream_t* stream);
void schedule_stream_control(quicly_stream_t* stream);
// Finds the stream a peer's frame names, opening the peer's streams up to it. *stream is null
// for a closed stream. 0, STREAM_LIMIT_ERROR or 513.
int get_or_open_stream(quicly_conn_t* conn, uint64_t stream_id, quicly_stream_t** stream);
// Delivers a STREAM or CRYPTO frame's bytes.
int apply_stream_frame(quicly_stream_t* stream, const quicly_stream_frame_t* frame);
// Gives the own streams that waited for credit their place, as far as the limit allows.
void open_blocked_streams(quicly_conn_t* conn, int uni);

int handle_stream_frame(quicly_conn_t* conn, const quicly_stream_frame_t* frame);
int handle_reset_stream_frame(quicly_conn_t* conn, const quicly_reset_stream_frame_t* frame);
int handle_stop_sending_frame(quicly_conn_t* conn, const quicly_stop_sending_frame_t* frame);
int handle_max_data_frame(quicly_conn_t* conn, uint64_t value);
int handle_data_blocked_frame(quicly_conn_t* conn);
int handle_max_stream_data_frame(quicly_conn_t* conn, const quicly_stream_limit_frame_t* frame);
int handle_stream_data_blocked_frame(quicly_conn_t* conn, const quicly_stream_limit_frame_t* frame);
int handle_max_streams_frame(quicly_conn_t* conn, int uni, uint64_t value);
int handle_streams_blocked_frame(quicly_conn_t* conn, int uni);

// Flow-control updates due to the peer.
bool should_send_max_data(const quicly_conn_t* conn);
bool should_send_max_stream_data(const quicly_stream_t* stream);
bool should_send_max_streams(const quicly_conn_t* conn, int uni);
int send_max_data(quicly_conn_t* conn, quicly_send_context_t* s);
int send_max_streams(quicly_conn_t* conn, int uni, quicly_send_context_t* s);
int send_streams_blocked(quicly_conn_t* conn, int uni, quicly_send_context_t* s);
int send_stream_control_frames(quicly_stream_t* stream, quicly_send_context_t* s);
int send_stream_data(quicly_stream_t* stream, quicly_send_context_t* s);

bool scheduler_can_send(const quicly_conn_t* conn);
int scheduler_do_send(quicly_conn_t* conn, quicly_send_context_t* s);
