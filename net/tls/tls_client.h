#pragma once

#include <cstddef>
#include <cstdint>

#include "net/tls/tls_crypto.h"
#include "net/tls/tls_primitives.h"

// The TLS 1.3 client of the QUIC tunnel: handshake messages go in and out as raw bytes per
// epoch (never as records), and every new traffic secret goes to the QUIC transport through the
// context's hook; the transport owns packet protection. This side is always the client.
// Results: 0 done, 514 more input expected, 513 no memory, 515 library failure, or the alert
// this side detected (10, 40, 47, 50, 109). No alert is written: the transport ends the
// connection.

struct tls_connection;
struct tls_context;
struct tls_handshake_properties;

struct tls_raw_extension {
    uint16_t type;  // 0xFFFF ends a list
    tls_iovec data;
};

// Writes one handshake message into the send buffer and assigns it to an epoch: the bytes of
// epoch e lie between epoch_offsets[e] and epoch_offsets[e + 1].
struct tls_message_emitter {
    tls_buffer* buf;
    tls_traffic_protection* enc;  // whose epoch a message takes
    size_t mess_start;
    size_t* epoch_offsets;  // 5 entries
    int (*begin_message)(tls_message_emitter* self);
    int (*commit_message)(tls_message_emitter* self);
};

// Checks a CertificateVerify signature (installed by verify_certificate); called once with
// empty arguments to release itself.
using tls_verify_signature_function = int (*)(void* verify_ctx, uint16_t algorithm, tls_iovec data,
                                              tls_iovec signature);

struct tls_context {
    int (*random_bytes)(void* buf, size_t len);              // 0 or an error
    uint64_t (*get_time)();                                  // milliseconds
    const tls_key_exchange_algorithm* const* key_exchanges;  // null-terminated
    const tls_cipher_suite* const* cipher_suites;            // null-terminated
    struct {
        tls_iovec* list;
        size_t count;
    } certificates;
    // Writes the client's Certificate for a request (null: the built-in writer).
    int (*emit_certificate)(tls_connection* tls, tls_message_emitter* emitter,
                            tls_key_schedule* sched, tls_iovec context);
    // Signs the client's CertificateVerify (null: none is written).
    int (*sign_certificate)(tls_connection* tls, uint16_t* selected_algorithm, tls_buffer* output,
                            tls_iovec input, const uint16_t* algorithms, size_t num_algorithms);
    // Checks the server's chain and installs a signature checker (null: nothing is checked).
    int (*verify_certificate)(tls_connection* tls, tls_verify_signature_function* verifier,
                              void** verify_data, tls_iovec* certs, size_t num_certs);
    uint32_t max_early_data_size;
    const char* hkdf_label_prefix;  // null: "tls13 "
    unsigned send_change_cipher_spec : 1;
    unsigned omit_end_of_early_data : 1;
    // Stores a received session ticket (null: tickets are only checked).
    int (*save_ticket)(tls_connection* tls, tls_iovec ticket);
    // Told +1 when a connection is created and -1 when it is freed.
    void (*update_open_count)(tls_context* ctx, int delta);
    // A new traffic secret (digest size bytes) for the epoch; a non-zero result aborts the call.
    int (*update_traffic_key)(tls_context* ctx, tls_connection* tls, int is_enc, size_t epoch,
                              const void* secret);
    // Turns a CompressedCertificate into the Certificate message body (null: refused with 10).
    int (*decompress_certificate)(tls_connection* tls, tls_buffer* output, uint16_t algorithm,
                                  uint32_t uncompressed_size, tls_iovec compressed);
};

constexpr size_t TLS_MAX_COLLECTED_EXTENSIONS = 16;

// What the server did with the early data offered: decided by its ServerHello (a full
// handshake or a retry request rejects it) or its EncryptedExtensions.
enum tls_early_data_acceptance : int {
    TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN = 0,
    TLS_EARLY_DATA_REJECTED = 1,
    TLS_EARLY_DATA_ACCEPTED = 2,
};

struct tls_handshake_properties {
    tls_raw_extension* additional_extensions;  // sent in the ClientHello; may be null
    // Non-zero when an unknown EncryptedExtensions entry of the type is to be collected.
    int (*collect_extension)(tls_connection* tls, tls_handshake_properties* properties,
                             uint16_t type);
    // Called once with up to 16 collected entries, ended by type 0xFFFF.
    int (*collected_extensions)(tls_connection* tls, tls_handshake_properties* properties,
                                tls_raw_extension* extensions);
    // Resuming a session. With a ticket the ClientHello offers its key (psk_dhe_ke); with a
    // ticket that allows early data and max_early_data_size set, it offers early data too, and
    // the early traffic secret reaches the hook (epoch 1) as soon as the ClientHello is written.
    struct {
        tls_iovec session_ticket;     // from tls_encode_resumption_ticket; empty: none
        size_t* max_early_data_size;  // set to the ticket's limit when early data went out, else 0
        tls_early_data_acceptance early_data_acceptance;  // the server's answer to early data
    } client;
};

// Client states and their read epochs.
enum tls_client_state : int {
    TLS_STATE_CLIENT_START = 0,                                      // epoch 0
    TLS_STATE_CLIENT_EXPECT_SERVER_HELLO = 1,                        // 0
    TLS_STATE_CLIENT_EXPECT_SECOND_SERVER_HELLO = 2,                 // 0
    TLS_STATE_CLIENT_EXPECT_ENCRYPTED_EXTENSIONS = 3,                // 2
    TLS_STATE_CLIENT_EXPECT_CERTIFICATE_REQUEST_OR_CERTIFICATE = 4,  // 2
    TLS_STATE_CLIENT_EXPECT_CERTIFICATE = 5,                         // 2
    TLS_STATE_CLIENT_EXPECT_CERTIFICATE_VERIFY = 6,                  // 2
    TLS_STATE_CLIENT_EXPECT_FINISHED = 7,                            // 2
    TLS_STATE_CLIENT_POST_HANDSHAKE = 14,                            // 3
};

constexpr size_t TLS_MAX_SIGNATURE_ALGORITHMS = 16;

struct tls_connection {
    tls_context* ctx;
    tls_client_state state;
    tls_buffer recvbuf;  // a handshake message split across calls
    tls_key_schedule* key_schedule;
    struct {
        tls_traffic_protection dec;
        tls_traffic_protection enc;
    } traffic_protection;
    char* server_name;  // heap, or null
    const tls_key_exchange_algorithm* key_share;
    const tls_cipher_suite* cipher_suite;
    uint8_t client_random[32];
    unsigned is_server : 1;
    unsigned is_psk_handshake : 1;
    unsigned send_change_cipher_spec : 1;
    unsigned offered_psk : 1;         // the ClientHello carried a resumption key
    unsigned offered_early_data : 1;  // and early data, still undecided by the server
    uint8_t legacy_session_id[32];
    tls_key_exchange_context* key_share_ctx;
    struct {
        tls_iovec context;  // base null: no request came
        uint16_t signature_algorithms[TLS_MAX_SIGNATURE_ALGORITHMS];
        size_t num_signature_algorithms;
    } certificate_request;
    tls_verify_signature_function certificate_verify_cb;
    void* certificate_verify_data;
    char* negotiated_protocol;                       // from EncryptedExtensions, heap or null
    uint8_t client_ap_secret[TLS_MAX_SECRET_SIZE];   // held until the client's Finished is out
    uint8_t resumption_secret[TLS_MAX_SECRET_SIZE];  // "res master", once the handshake is done
    void* data_ptr;                                  // the caller's slot
};

// The context the QUIC transport starts from: the backend's random bytes, suite and group, the
// millisecond clock; no certificates, no verifier, no hook (the transport sets its own).
tls_context tls_default_context();

// A new client connection, or null (also when random bytes cannot be had).
tls_connection* tls_new(tls_context* ctx, int is_server);
void tls_free(tls_connection* tls);
// Keeps a copy of the name (len 0: the text's full length). 0 or 513.
int tls_set_server_name(tls_connection* tls, const char* server_name, size_t len);
// Without input writes the ClientHello; otherwise reads handshake messages of the read epoch.
// New messages are appended to sendbuf with epoch_offsets[5] updated.
int tls_handle_message(tls_connection* tls, tls_buffer* sendbuf, size_t epoch_offsets[5],
                       size_t in_epoch, const void* input, size_t inlen,
                       tls_handshake_properties* properties);
// Turns a NewSessionTicket message (as save_ticket receives it) into the session ticket the
// properties take: the ticket's identity, age values and early-data limit with the resumption
// key derived from this connection. 0, 50 for a malformed message or before the handshake ends,
// 513 or 515.
int tls_encode_resumption_ticket(tls_connection* tls, tls_iovec new_session_ticket,
                                 tls_buffer* out);
size_t tls_get_read_epoch(const tls_connection* tls);
int tls_handshake_is_complete(const tls_connection* tls);
int tls_is_server(const tls_connection* tls);
const tls_cipher_suite* tls_get_cipher_suite(const tls_connection* tls);
tls_context* tls_get_context(tls_connection* tls);
void** tls_get_data_slot(tls_connection* tls);
