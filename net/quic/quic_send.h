#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_conn.h"

// The packet builder of one quicly_send call (the frame writers reach it through
// reserve_frame_room, whose context it extends).

struct quicly_send_builder_t : quicly_send_context_t {
    quicly_datagram_t** packets;
    size_t max_packets;
    size_t num_packets;
    quicly_datagram_t* target;  // the open datagram
    uint8_t* packet_start;      // null: no open packet
    uint8_t* pn_at;             // the packet-number field
    int ack_eliciting;
    uint8_t first_byte;  // of the packets the frame writers want now
    uint8_t open_type;   // of the open packet
    uint8_t datagram_first_byte;
    quicly_cipher_pair_t* open_egress;
    uint8_t ack_epoch;
    quicly_cipher_pair_t* egress;
    uint8_t* pad_until;  // the first Initial datagram of a client
    int64_t send_window;
    size_t num_probes;
};

// Writes a frame record of the open packet after asking for room. 0, SENDBUF_FULL or 513.
int allocate_ack_eliciting_frame(quicly_conn_t* conn, quicly_send_context_t* s, size_t min_space,
                                 quicly_sent_t** sent, quicly_sent_acked_cb acked);
