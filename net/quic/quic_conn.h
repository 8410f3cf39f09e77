#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_loss.h"
#include "net/quic/quic_packet.h"
#include "net/quic/quic_transport_params.h"
#include "net/quic/range_set.h"

// The connection record as far as the packet layer and loss recovery use it: the context's
// loss configuration and clock, the packet-number spaces with their keys and ACK queues, the
// sent-packet map, the loss state and the congestion controller. The connection logic adds the
// rest (TLS object, streams, close record...).

struct quicly_context_t {
    tls_context* tls;
    uint16_t max_packet_size;
    quicly_loss_conf_t loss;
    quicly_transport_parameters_t transport_params;
    quicly_cid_encryptor_t* cid_encryptor;
};

// One packet-number space.
struct quicly_pn_space_t {
    range_set ack_queue;             // packet numbers still to acknowledge
    int64_t largest_pn_received_at;  // QUICLY_TIME_INFINITY when none
    uint64_t next_expected_packet_number;
    uint32_t unacked_count;  // ack-eliciting packets not yet acknowledged
};

// Initial and Handshake.
struct quicly_handshake_space_t {
    quicly_pn_space_t super;
    struct {
        quicly_cipher_pair_t ingress;
        quicly_cipher_pair_t egress;
    } cipher;
};

struct quicly_application_space_t {
    quicly_pn_space_t super;
    struct {
        struct {
            tls_cipher_context* header_protection[2];  // 0-RTT, 1-RTT
            tls_aead_context* aead[2];                 // 0-RTT, 1-RTT key phase 0
        } ingress;
        quicly_cipher_pair_t egress;  // 0-RTT keys until the 1-RTT keys replace them
    } cipher;
    int one_rtt_writable;
};

struct quicly_conn_t {
    const quicly_context_t* ctx;
    // The clock cache every reading of the connection's clock goes through (milliseconds).
    const int64_t* now;
    quicly_transport_parameters_t peer_params;
    struct {
        uint64_t received;
        uint64_t sent;
        uint64_t lost;
        uint64_t ack_received;
    } num_packets;
    quicly_handshake_space_t* initial;
    quicly_handshake_space_t* handshake;
    quicly_application_space_t* application;
    struct {
        quicly_sentmap_t sentmap;
        quicly_loss_t loss;
        quicly_cc_t cc;
        uint64_t packet_number;  // the next one to send
        uint64_t max_lost_pn;    // packets below it were already declared lost
        int64_t last_retransmittable_sent_at;
    } egress;
};

inline int64_t quicly_now(const quicly_conn_t* conn) {
    return *conn->now;
}

// The space whose ACK epoch is given (0 Initial, 2 Handshake, 3 Application), or null.
quicly_pn_space_t* quicly_space_of_epoch(quicly_conn_t* conn, uint8_t ack_epoch);
