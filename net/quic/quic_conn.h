#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/quic/quic_loss.h"
#include "net/quic/quic_packet.h"
#include "net/quic/quic_transport_params.h"
#include "net/quic/range_set.h"
#include "net/tls/tls_client.h"

// The QUIC connection (draft-18): its context, the connection record with its packet-number
// spaces, streams and flow control, and the operations that drive it. A connection and its
// context are used from one thread; nothing here takes a lock.

struct quicly_conn_t;
struct quicly_stream_t;
struct quicly_context_t;

// ---- Datagrams ----

// One datagram to send: the bytes (built in place), and the peer's address.
struct quicly_datagram_t {
    size_t len;
    uint8_t dest_addr[32];
    size_t dest_addr_len;
    uint8_t bytes[QUICLY_MAX_PACKET_SIZE];
};

struct quicly_packet_allocator_t {
    quicly_datagram_t* (*alloc_packet)(quicly_packet_allocator_t* self, size_t payload_size);
    void (*free_packet)(quicly_packet_allocator_t* self, quicly_datagram_t* packet);
};
extern quicly_packet_allocator_t quicly_default_packet_allocator;

// ---- Streams ----

struct quicly_stream_callbacks_t {
    void (*on_destroy)(quicly_stream_t* stream, int err);
    int (*on_send_shift)(quicly_stream_t* stream, size_t delta);
    int (*on_send_emit)(quicly_stream_t* stream, size_t off, void* dst, size_t* len,
                        int* wrote_all);
    int (*on_send_stop)(quicly_stream_t* stream, int err);
    int (*on_receive)(quicly_stream_t* stream, size_t off, const void* src, size_t len);
    int (*on_receive_reset)(quicly_stream_t* stream, int err);
};

struct quicly_sendstate_t {
    range_set acked;         // starts as [0, 0)
    range_set pending;       // starts empty
    uint64_t size_inflight;  // the highest offset sent so far
    uint64_t final_size;     // UINT64_MAX while unknown
};

struct quicly_recvstate_t {
    range_set received;  // starts as [0, 0); empty once complete
    uint64_t data_off;   // handed to the user and consumed
    uint64_t eos;        // UINT64_MAX while unknown
};

// How a limit is advertised: the highest value sent and acknowledged, and frames in flight.
struct quicly_maxsender_t {
    int64_t max_sent;
    int64_t max_acked;
    size_t num_inflight;
};

enum quicly_sender_state_t {
    QUICLY_SENDER_STATE_NONE = 0,
    QUICLY_SENDER_STATE_SEND = 1,
    QUICLY_SENDER_STATE_UNACKED = 2,
    QUICLY_SENDER_STATE_ACKED = 3,
};

struct quicly_stream_t {
    quicly_conn_t* conn;
    int64_t stream_id;
    const quicly_stream_callbacks_t* callbacks;
    quicly_sendstate_t sendstate;
    quicly_recvstate_t recvstate;
    void* data;           // the stream buffer
    int streams_blocked;  // waiting for stream-id credit
    struct {
        uint64_t max_stream_data;  // the send window
        struct {
            quicly_sender_state_t sender_state;
            uint16_t error_code;
        } stop_sending, rst;
        quicly_maxsender_t max_stream_data_sender;
    } send_aux;
    uint32_t recv_window;  // the initial MAX_STREAM_DATA this side grants
};

constexpr bool quicly_stream_is_client_initiated(int64_t id) {
    return id < 0 ? true : (id & 1) == 0;
}
constexpr bool quicly_stream_is_unidirectional(int64_t id) {
    return id < 0 ? false : (id & 2) != 0;
}
bool quicly_stream_is_self_initiated(const quicly_stream_t* stream);

// The stream buffer every stream of this system carries as its user data.
// egress holds exactly the bytes written and not yet acknowledged (egress.off of them); it is a
// window egress_head bytes into its storage, because acknowledged bytes leave the front by moving
// the window, not the bytes: moving up to a whole send queue on every ACK cost more than the
// sending itself.
struct quicly_streambuf_t {
    tls_buffer egress;
    uint64_t egress_total;  // bytes ever written
    tls_buffer ingress;
    size_t egress_head;  // acknowledged bytes before egress.base in its storage
};

int quicly_streambuf_create(quicly_stream_t* stream);
void quicly_streambuf_destroy(quicly_stream_t* stream, int err);
int quicly_streambuf_egress_write(quicly_stream_t* stream, const void* src, size_t len);
int quicly_streambuf_egress_emit(quicly_stream_t* stream, size_t off, void* dst, size_t* len,
                                 int* wrote_all);
int quicly_streambuf_egress_shift(quicly_stream_t* stream, size_t delta);
int quicly_streambuf_ingress_receive(quicly_stream_t* stream, size_t off, const void* src,
                                     size_t len);
// The contiguous bytes the user may take.
tls_iovec quicly_streambuf_ingress_get(quicly_stream_t* stream);
void quicly_streambuf_ingress_shift(quicly_stream_t* stream, size_t delta);

// ---- Context ----

struct quicly_stream_open_t {
    int (*cb)(quicly_stream_open_t* self, quicly_stream_t* stream);
};
struct quicly_closed_by_peer_t {
    void (*cb)(quicly_closed_by_peer_t* self, quicly_conn_t* conn, int err, uint64_t frame_type,
               const char* reason, size_t reason_len);
};
struct quicly_now_t {
    int64_t (*cb)(quicly_now_t* self);
};

constexpr unsigned QUICLY_CONTEXT_FLAG_ENFORCE_VERSION_NEGOTIATION = 1;

struct quicly_context_t {
    tls_context* tls;
    uint16_t max_packet_size;
    quicly_loss_conf_t loss;
    quicly_transport_parameters_t transport_params;
    unsigned flags;
    quicly_packet_allocator_t* packet_allocator;
    quicly_cid_encryptor_t* cid_encryptor;
    quicly_stream_open_t* stream_open;
    quicly_closed_by_peer_t* closed_by_peer;
    quicly_now_t* now;
    int64_t* clock_cache;  // where every reading of the clock is stored
};

// The default context: copy it, then set the TLS context, the stream-open callback and the
// clock cache. Its clock is the monotonic millisecond tick.
extern const quicly_context_t quicly_default_context;

// ---- The handshake ----

// Who speaks TLS for the connection. A client connection uses its TLS object (the default);
// the tests' own server plugs a scripted one in here, since the TLS stack is a client only.
struct quicly_handshake_driver_t {
    // Handshake bytes of the epoch: append the reply to sendbuf, per epoch in epoch_offsets.
    // 0, 514 (more input wanted) or an error.
    int (*handle)(quicly_handshake_driver_t* self, quicly_conn_t* conn, size_t epoch,
                  const uint8_t* src, size_t len, tls_buffer* sendbuf, size_t epoch_offsets[5]);
    int (*is_complete)(quicly_handshake_driver_t* self, quicly_conn_t* conn);
};

// ---- Connection ----

enum quicly_state_t {
    QUICLY_STATE_FIRSTFLIGHT = 0,
    QUICLY_STATE_CONNECTED = 1,
    QUICLY_STATE_CLOSING = 2,
    QUICLY_STATE_DRAINING = 3,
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

struct quicly_stream_group_t {
    uint32_t num_streams;
    int64_t next_stream_id;
};

struct quicly_conn_t {
    const quicly_context_t* ctx;
    // The clock cache every reading of the connection's clock goes through (milliseconds).
    const int64_t* now;
    int is_server;
    quicly_state_t state;
    uint32_t version;
    quicly_cid_plaintext_t master_id;
    quicly_cid_storage_t host_cid;  // empty without an encryptor
    uint8_t host_stateless_reset_token[QUICLY_STATELESS_RESET_TOKEN_LEN];
    struct {
        quicly_cid_storage_t cid;
        uint8_t stateless_reset_token[QUICLY_STATELESS_RESET_TOKEN_LEN];
        int has_stateless_reset_token;  // only a token the peer gave identifies a reset
        std::vector<uint8_t> address;
    } peer;
    struct {
        quicly_stream_group_t uni, bidi;
    } host_streams, peer_streams;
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
    std::unordered_map<int64_t, quicly_stream_t*> streams;
    struct {
        uint64_t max_stream_data_received;  // bytes received, over the streams
        quicly_maxsender_t max_data;
        bool has_max_streams_uni, has_max_streams_bidi;
        quicly_maxsender_t max_streams_uni, max_streams_bidi;
    } ingress;
    struct {
        quicly_sentmap_t sentmap;
        quicly_loss_t loss;
        quicly_cc_t cc;
        uint64_t packet_number;  // the next one to send
        uint64_t max_lost_pn;    // packets below it were already declared lost
        int64_t last_retransmittable_sent_at;
        uint64_t max_data_permitted;                 // the peer's MAX_DATA
        uint64_t max_data_sent;                      // bytes sent over the streams
        uint64_t max_streams_uni, max_streams_bidi;  // the peer's stream limits
        quicly_maxsender_t streams_blocked_uni, streams_blocked_bidi;
        int64_t send_ack_at;  // the send timer
        struct {
            uint16_t error_code;
            int64_t frame_type;  // -1: an application close
            std::string reason;
        } close;
        std::vector<std::vector<uint8_t>> path_challenges;
    } egress;
    struct {
        std::vector<quicly_stream_t*> streams_blocked_uni, streams_blocked_bidi;
        std::vector<quicly_stream_t*> control;  // streams with control frames to send
        uint8_t crypto_bits;                    // 1 << epoch per crypto stream with data
        int handshake_discard_scheduled;
        int64_t closing_since;  // when closing began, for its bound
    } pending;
    // The scheduler's queues: the back is first.
    struct {
        std::vector<quicly_stream_t*> new_data, retransmit;
    } scheduler;
    tls_connection* tls;
    quicly_handshake_driver_t* handshake_driver;
    tls_handshake_properties handshake_properties;
    tls_raw_extension transport_params_ext[2];
    tls_buffer transport_params_buf;
    struct {
        std::vector<uint8_t> token;
        quicly_cid_storage_t original_dcid;
        int done;
    } retry;
};

inline int64_t quicly_now(const quicly_conn_t* conn) {
    return *conn->now;
}

// The space whose ACK epoch is given (0 Initial, 2 Handshake, 3 Application), or null.
quicly_pn_space_t* quicly_space_of_epoch(quicly_conn_t* conn, uint8_t ack_epoch);

// ---- Operations ----

// Prepares the TLS context for QUIC: no EndOfEarlyData, the early-data size and the hook.
void quicly_prepare_tls_context(tls_context* tls);

int quicly_connect(quicly_conn_t** conn, const quicly_context_t* ctx, const char* server_name,
                   const void* sa, size_t salen, const quicly_cid_plaintext_t* new_cid,
                   tls_handshake_properties* handshake_properties,
                   const quicly_transport_parameters_t* resumed_transport_params);
// 0, QUIC_ERROR_PACKET_IGNORED, or -1 once a fatal error has started the close.
int quicly_receive(quicly_conn_t* conn, quicly_decoded_packet_t* packet);
// Fills up to *num_packets datagrams. 0 with *num_packets built, QUIC_ERROR_FREE_CONNECTION, or
// an error.
int quicly_send(quicly_conn_t* conn, quicly_datagram_t** packets, size_t* num_packets);
int64_t quicly_get_first_timeout(quicly_conn_t* conn);
void quicly_free(quicly_conn_t* conn);

int quicly_open_stream(quicly_conn_t* conn, quicly_stream_t** stream, int unidirectional);
quicly_stream_t* quicly_get_stream(quicly_conn_t* conn, int64_t stream_id);

inline quicly_state_t quicly_get_state(const quicly_conn_t* conn) {
    return conn->state;
}
inline bool quicly_is_connected(const quicly_conn_t* conn) {
    return conn->application != nullptr && conn->application->one_rtt_writable;
}
// Reads the context's clock into its cache.
int64_t quicly_update_clock(const quicly_context_t* ctx);

// The TLS stack's hook: installs a traffic secret of an epoch.
int on_update_traffic_key(tls_context* ctx, tls_connection* tls, int is_enc, size_t epoch,
                          const void* secret);
// The same for a connection whose handshake a driver runs.
int quicly_install_traffic_key(quicly_conn_t* conn, const tls_cipher_suite* cs, int is_enc,
                               size_t epoch, const void* secret);

// ---- The server side, for the tests' peer only ----

// A server connection for a client's first Initial packet: its Initial keys come from the
// packet's destination id, and the driver speaks TLS. 0 or an error.
int quicly_accept_for_test(quicly_conn_t** conn, const quicly_context_t* ctx, const void* sa,
                           size_t salen, quicly_decoded_packet_t* packet,
                           quicly_handshake_driver_t* driver);
