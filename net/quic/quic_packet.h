#pragma once

#include <cstddef>
#include <cstdint>

#include "net/tls/tls_client.h"
#include "net/tls/tls_crypto.h"

// What the QUIC transport puts on the wire, version 0xff000012 (draft-18): packet headers, their
// decoding, packet and header protection with the keys of the TLS backend, and the Initial keys.
// The backend's suite has no tag and its header protection is a fixed complement, so packets are
// not authenticated (net/tls/README.md).

constexpr uint32_t QUICLY_PROTOCOL_VERSION = 0xff000012;

constexpr uint8_t QUICLY_LONG_HEADER_BIT = 0x80;
constexpr uint8_t QUICLY_QUIC_BIT = 0x40;
constexpr uint8_t QUICLY_KEY_PHASE_BIT = 0x04;
constexpr uint8_t QUICLY_LONG_HEADER_RESERVED_BITS = 0x0C;
constexpr uint8_t QUICLY_SHORT_HEADER_RESERVED_BITS = 0x18;
constexpr uint8_t QUICLY_PACKET_TYPE_INITIAL = 0xC0;
constexpr uint8_t QUICLY_PACKET_TYPE_0RTT = 0xD0;
constexpr uint8_t QUICLY_PACKET_TYPE_HANDSHAKE = 0xE0;
constexpr uint8_t QUICLY_PACKET_TYPE_RETRY = 0xF0;
constexpr uint8_t QUICLY_PACKET_TYPE_BITMASK = 0xF0;

constexpr size_t QUICLY_MAX_CID_LEN = 18;
constexpr size_t QUICLY_SEND_PN_SIZE = 2;
// The client's first Initial datagram: 1280 less a 16-byte tag the suite does not add.
constexpr size_t QUICLY_MIN_INITIAL_DATAGRAM = 1264;
constexpr size_t QUICLY_MAX_PACKET_SIZE = 1280;

// Epochs, which are also the indexes of the keys a TLS connection hands over.
constexpr size_t QUICLY_EPOCH_INITIAL = 0;
constexpr size_t QUICLY_EPOCH_0RTT = 1;
constexpr size_t QUICLY_EPOCH_HANDSHAKE = 2;
constexpr size_t QUICLY_EPOCH_1RTT = 3;

inline bool quicly_is_long_header(uint8_t first_byte) {
    return (first_byte & QUICLY_LONG_HEADER_BIT) != 0;
}

// The 16 bytes a connection-id encryptor encodes into a connection id.
struct quicly_cid_plaintext_t {
    uint32_t master_id;
    uint32_t path_id : 8;
    uint32_t thread_id : 24;
    uint64_t node_id;
};

struct quicly_cid_t {
    const uint8_t* base;
    size_t len;
};

// Turns connection ids into plaintexts and back. The default context has none.
struct quicly_cid_encryptor_t {
    void (*encrypt_cid)(quicly_cid_encryptor_t* self, uint8_t* encrypted,
                        const quicly_cid_plaintext_t* plaintext);
    // The id's length, or SIZE_MAX when the bytes are not one of ours. For a short header len is
    // 0 and the encryptor knows the length.
    size_t (*decrypt_cid)(quicly_cid_encryptor_t* self, quicly_cid_plaintext_t* plaintext,
                          const void* encrypted, size_t len);
};

// One packet of a possibly coalesced datagram (quicly_decode_packet fills it; clear it first).
struct quicly_decoded_packet_t {
    struct {
        uint8_t* base;
        size_t len;
    } octets;
    struct {
        quicly_cid_t encrypted;
        quicly_cid_plaintext_t plaintext;
        int might_be_client_generated;  // Initial and 0-RTT
    } cid_dest;
    quicly_cid_t cid_src;
    uint32_t version;  // 0 for a short header
    quicly_cid_t token;
    size_t encrypted_off;  // of the packet-number field
    size_t datagram_size;
    enum { QUICLY_RESET_UNKNOWN = 0, QUICLY_RESET_YES, QUICLY_RESET_NO } is_stateless_reset;
};

// A sending or receiving pair of keys.
struct quicly_cipher_pair_t {
    tls_cipher_context* header_protection;
    tls_aead_context* aead;
};

void quicly_dispose_cipher(quicly_cipher_pair_t* pair);

// The size of the packet at the front of the datagram, or SIZE_MAX when it does not decode (the
// rest of the datagram is then dropped). Call again at the returned offset for the next packet.
size_t quicly_decode_packet(quicly_cid_encryptor_t* cid_encryptor, quicly_decoded_packet_t* packet,
                            uint8_t* datagram, size_t len);

// Removes header protection and opens the payload in place. aead holds the two slots of the
// space (long headers and key phase 1 use [0], key phase 0 of a short header uses [1]). Returns
// the payload, or {nullptr, 0} when the packet is dropped; *pn gets the full packet number and
// *next_expected_pn advances past it.
tls_iovec decrypt_packet(tls_cipher_context* header_protection, tls_aead_context** aead,
                         uint64_t* next_expected_pn, quicly_decoded_packet_t* packet, uint64_t* pn);

// Recovers a full packet number from its truncated bits (draft-18 algorithm).
uint64_t quicly_decode_packet_number(uint32_t truncated, size_t bits, uint64_t expected);

// Finishes a packet in place on send: pads the payload to 2 bytes after the packet number (and
// with zeros up to pad_until when given: the client's first Initial datagram, which the caller
// pads to QUICLY_MIN_INITIAL_DATAGRAM when that packet opens the datagram in the first flight),
// fills a long header's Length (2-byte form, covering packet number, payload and tag), writes
// the 2-byte packet number, seals the payload and applies header protection. packet points at
// the first byte, pn_off at the packet-number field, end past the payload; the room after end
// must hold the padding and the tag. Returns the packet's end (after the tag).
uint8_t* quicly_finalize_packet(quicly_cipher_pair_t* egress, uint8_t* packet, size_t pn_off,
                                uint8_t* end, uint64_t pn, uint8_t* pad_until = nullptr);

// Header protection and AEAD from a traffic secret. 0, 513 or the expansion's error.
int setup_cipher(tls_cipher_context** hp_ctx, tls_aead_context** aead_ctx,
                 const tls_cipher_suite* cs, int is_enc, const void* secret);
// One direction's keys from the Initial secret and a label ("client in" or "server in").
int setup_initial_key(quicly_cipher_pair_t* pair, const tls_cipher_suite* cs,
                      const void* master_secret, const char* label, int is_enc);
// Both directions' Initial keys for the destination id the client chose.
int setup_initial_encryption(quicly_cipher_pair_t* ingress, quicly_cipher_pair_t* egress,
                             const tls_cipher_suite* const* cipher_suites, tls_iovec cid,
                             int is_client);
