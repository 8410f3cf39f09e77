#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_frame.h"

// Loss recovery and congestion control after the draft-18 recovery draft (TLP and RTO): the
// sent-packet map, RTT estimates, time-based loss detection, the alarm, NewReno and the
// connection's own ACK frames. Times are milliseconds of the connection's clock.

struct quicly_conn_t;
struct quicly_pn_space_t;
struct quicly_send_context_t;

constexpr int64_t QUICLY_TIME_INFINITY = INT64_MAX;
constexpr uint32_t QUICLY_CC_PACKET_SIZE = 1280;

// ---- Sent-packet map ----

enum quicly_sentmap_event_t {
    QUICLY_SENTMAP_EVENT_ACKED = 0,
    QUICLY_SENTMAP_EVENT_LOST = 1,
    QUICLY_SENTMAP_EVENT_EXPIRED = 2,
};

struct quicly_sent_packet_t {
    uint64_t packet_number;
    int64_t sent_at;
    uint8_t ack_epoch;  // 0 Initial, 2 Handshake, 3 0-RTT and 1-RTT
    uint16_t bytes_in_flight;
};

struct quicly_sent_t;
// A frame's event handler: 0, or an error that stops the update.
using quicly_sent_acked_cb = int (*)(quicly_conn_t* conn, const quicly_sent_packet_t* packet,
                                     quicly_sent_t* sent, quicly_sentmap_event_t event);

// One 32-byte entry: a packet (its handler is the packet marker), or a frame it carried with
// up to 24 bytes of data.
struct quicly_sent_t {
    quicly_sent_acked_cb acked;
    union {
        quicly_sent_packet_t packet;
        struct {
            uint64_t start;
            uint64_t end;
        } ack;
        struct {
            uint64_t stream_id;
            uint64_t start;
            uint64_t end;
        } stream;
        uint64_t value;
        uint8_t raw[24];
    } data;
};
static_assert(sizeof(quicly_sent_t) == 32, "sent-map entries are 32 bytes");

constexpr size_t QUICLY_SENTMAP_BLOCK_ENTRIES = 16;

struct quicly_sent_block_t {
    quicly_sent_block_t* next;
    size_t num_entries;   // used
    size_t num_occupied;  // still live
    quicly_sent_t entries[QUICLY_SENTMAP_BLOCK_ENTRIES];
};

struct quicly_sentmap_t {
    quicly_sent_block_t* head;
    quicly_sent_block_t* tail;
    size_t bytes_in_flight;
    quicly_sent_t* pending_packet;  // the packet being built
};

// Walks the packet entries in sending order. ref is the link that points at the current block,
// so that a block emptied during the walk can be unlinked and freed.
struct quicly_sentmap_iter_t {
    quicly_sent_block_t** ref;
    size_t index;
};

void quicly_sentmap_init(quicly_sentmap_t* map);
// Frees every entry without events.
void quicly_sentmap_dispose(quicly_sentmap_t* map);
inline bool quicly_sentmap_is_open(const quicly_sentmap_t* map) {
    return map->pending_packet != nullptr;
}
// Opens a packet entry. 0 or 513.
int sent_map_prepare(quicly_sentmap_t* map, uint64_t packet_number, int64_t now, uint8_t ack_epoch);
// A frame entry of the open packet, or null when memory runs out.
quicly_sent_t* sent_map_add_frame(quicly_sentmap_t* map, quicly_sent_acked_cb acked);
// Closes the open packet with its in-flight size (its full size when ack-eliciting, else 0).
void quicly_sentmap_commit(quicly_sentmap_t* map, uint16_t bytes_in_flight);

void quicly_sentmap_init_iter(quicly_sentmap_t* map, quicly_sentmap_iter_t* iter);
// The current packet; the sentinel's number is UINT64_MAX at the end.
const quicly_sent_packet_t* quicly_sentmap_get(const quicly_sentmap_iter_t* iter);
void quicly_sentmap_skip(quicly_sentmap_iter_t* iter);
// Delivers the event to the current packet's frames and moves to the next packet.
int quicly_sentmap_update(quicly_sentmap_t* map, quicly_sentmap_iter_t* iter,
                          quicly_sentmap_event_t event, quicly_conn_t* conn);

// ---- Loss state ----

struct quicly_loss_conf_t {
    unsigned max_tlps;
    unsigned time_reordering_percentile;  // of 1024
    uint32_t min_tlp_timeout;
    uint32_t min_rto_timeout;
    uint32_t default_initial_rtt;
};

extern const quicly_loss_conf_t quicly_loss_default_conf;

struct quicly_rtt_t {
    uint32_t minimum;
    uint32_t smoothed;
    uint32_t variance;
    uint32_t latest;
};

struct quicly_loss_t {
    const quicly_loss_conf_t* conf;
    const uint16_t* max_ack_delay;  // the peer's
    uint8_t tlp_count;
    uint8_t rto_count;
    uint64_t largest_sent_before_rto;
    uint64_t largest_acked_packet;
    int64_t loss_time;
    int64_t alarm_at;
    quicly_rtt_t rtt;
};

void quicly_loss_init(quicly_loss_t* loss, const quicly_loss_conf_t* conf,
                      const uint16_t* max_ack_delay);
// sample is UINT32_MAX for none.
void quicly_loss_update_rtt(quicly_loss_t* loss, uint64_t largest_acked, uint32_t sample,
                            uint32_t ack_delay);
void update_loss_alarm(quicly_loss_t* loss, int64_t now, int64_t last_retransmittable_sent_at,
                       int has_outstanding);
// The 9/8 loss delay: ⌈9/8 × max(smoothed, latest)⌉.
uint32_t quicly_loss_delay(const quicly_loss_t* loss);
// The expiry period of the sent-packet map.
int64_t quicly_sentmap_expiry_period(const quicly_loss_t* loss);

// ---- Congestion controller (NewReno) ----

struct quicly_cc_t {
    uint32_t cwnd;
    uint32_t ssthresh;
    uint32_t stash;
    uint64_t recovery_end;
};

void quicly_cc_init(quicly_cc_t* cc);
bool cc_can_send(const quicly_cc_t* cc, size_t bytes_in_flight);
void cc_on_acked(quicly_cc_t* cc, uint32_t bytes, uint64_t largest_acked, size_t inflight);
void cc_on_lost(quicly_cc_t* cc, uint64_t lost_pn, uint64_t next_pn);

// ---- On the connection ----

// Sets up the sent-packet map, loss state and controller of a new connection.
void quicly_recovery_init(quicly_conn_t* conn);
// Gives old entries with nothing in flight the expired event, oldest first.
int expire_sent_packets(quicly_conn_t* conn);
// epoch: of the packet that carried the frame (3 for 1-RTT, 1 for 0-RTT).
int handle_ack_frame(quicly_conn_t* conn, size_t epoch, const quicly_ack_frame_t* frame);
int detect_loss(quicly_conn_t* conn, uint64_t largest_acked, uint32_t delay, int64_t* loss_time);
// Runs a due alarm: *num_probes gets 0, 1 or 2.
int on_loss_alarm(quicly_conn_t* conn, int handshake_complete, size_t* num_probes);
int mark_packets_lost(quicly_conn_t* conn, size_t count);
// ack_epochs: bit 1 << ack epoch for each epoch whose packets are given up.
int discard_sent_packets(quicly_conn_t* conn, unsigned ack_epochs);
// Writes an ACK frame of the space's queue and records its ranges (the sending side's builder).
int send_ack_frame(quicly_conn_t* conn, quicly_pn_space_t* space, quicly_send_context_t* s);

// ---- The sending side's packet assembly, as the frame writers use it ----

// The open packet's room: frames are written at dst, up to dst_end.
struct quicly_send_context_t {
    uint8_t* dst;
    uint8_t* dst_end;
};
// Makes sure the open packet has min_space bytes: 0, QUIC_ERROR_SENDBUF_FULL or 513.
int reserve_frame_room(quicly_conn_t* conn, quicly_send_context_t* s, size_t min_space,
                       int ack_eliciting);
// Finishes the open packet so that the next reservation starts a fresh one.
int commit_send_packet(quicly_conn_t* conn, quicly_send_context_t* s, int coalesced);
