#pragma once

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_packet.h"
#include "net/tls/tls_primitives.h"

// The transport parameters, carried in the TLS extension 0xffa5: the client's body is its
// initial version then the list; the server's is the negotiated version, a one-byte-length list
// of supported versions, then the list. The list is a 2-byte total length and entries of a 2-byte
// id, a 2-byte length and the value (varints for numbers).

constexpr uint16_t QUICLY_TLS_EXTENSION_TYPE_TRANSPORT_PARAMETERS = 0xffa5;

enum : uint16_t {
    QUICLY_TRANSPORT_PARAMETER_ID_ORIGINAL_CONNECTION_ID = 0,
    QUICLY_TRANSPORT_PARAMETER_ID_IDLE_TIMEOUT = 1,
    QUICLY_TRANSPORT_PARAMETER_ID_STATELESS_RESET_TOKEN = 2,
    QUICLY_TRANSPORT_PARAMETER_ID_MAX_PACKET_SIZE = 3,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_DATA = 4,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_LOCAL = 5,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_BIDI_REMOTE = 6,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAM_DATA_UNI = 7,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_BIDI = 8,
    QUICLY_TRANSPORT_PARAMETER_ID_INITIAL_MAX_STREAMS_UNI = 9,
    QUICLY_TRANSPORT_PARAMETER_ID_ACK_DELAY_EXPONENT = 10,
    QUICLY_TRANSPORT_PARAMETER_ID_MAX_ACK_DELAY = 11,
};

constexpr size_t QUICLY_STATELESS_RESET_TOKEN_LEN = 16;
constexpr uint8_t QUICLY_LOCAL_ACK_DELAY_EXPONENT = 10;
constexpr uint8_t QUICLY_DEFAULT_ACK_DELAY_EXPONENT = 3;
constexpr uint16_t QUICLY_DEFAULT_MAX_ACK_DELAY = 25;
constexpr uint16_t QUICLY_MAX_ACK_DELAY_CAP = 255;
constexpr uint8_t QUICLY_MAX_ACK_DELAY_EXPONENT = 20;

struct quicly_transport_parameters_t {
    struct {
        uint64_t bidi_local;
        uint64_t bidi_remote;
        uint64_t uni;
    } max_stream_data;
    uint64_t max_data;
    uint16_t idle_timeout;
    uint64_t max_streams_bidi;
    uint64_t max_streams_uni;
    uint8_t ack_delay_exponent;
    uint16_t max_ack_delay;  // ms
};

// The defaults a decoding starts from (and a peer's parameters until its extension arrives).
quicly_transport_parameters_t quicly_default_transport_parameters();

// A connection id of up to 18 bytes with its length (the Retry's saved original id).
struct quicly_cid_storage_t {
    uint8_t cid[QUICLY_MAX_CID_LEN];
    uint8_t len;
};

// Appends the parameter list (entries 5, 6, 7, 4, 1, 0, 2, 8, 9, 10; each numeric one only when
// non-zero, 10 always as QUICLY_LOCAL_ACK_DELAY_EXPONENT). 0 or 513.
int encode_transport_parameters(tls_buffer* buf, int is_client,
                                const quicly_transport_parameters_t* params,
                                const quicly_cid_storage_t* odcid,
                                const void* stateless_reset_token);
// Reads a parameter list: 0 or TRANSPORT_PARAMETER_ERROR. A client accepts original_connection_id
// (into *odcid, whose len is UINT8_MAX when none came) and stateless_reset_token.
int decode_transport_parameters(quicly_transport_parameters_t* params, quicly_cid_storage_t* odcid,
                                void* stateless_reset_token, int is_client, const uint8_t* src,
                                const uint8_t* end);

// The client's extension body: its initial version then the list. 0 or 513.
int quicly_encode_client_transport_parameters_extension(
    tls_buffer* buf, const quicly_transport_parameters_t* params);

// The client's checks of the server's extension body (EncryptedExtensions). saved_odcid is the
// original id kept after a Retry (null without one); current holds the values the connection
// already has. On success *out gets the decoded parameters and the stateless-reset token is
// stored. 0, VERSION_NEGOTIATION_ERROR, TRANSPORT_PARAMETER_ERROR, 50 or 47.
int quicly_client_collect_transport_parameters(const uint8_t* src, const uint8_t* end,
                                               const quicly_cid_storage_t* saved_odcid,
                                               const quicly_transport_parameters_t* current,
                                               quicly_transport_parameters_t* out,
                                               uint8_t* stateless_reset_token);
