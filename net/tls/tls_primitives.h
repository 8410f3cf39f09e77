#pragma once

#include <cstddef>
#include <cstdint>

#include "net/tls/tls_clock.h"
#include "net/tls/tls_crypto.h"

// The generic layer of the TLS stack: the growable buffer and big-endian readers, HMAC and HKDF
// with the TLS 1.3 label expansion, AEAD and cipher objects from a traffic secret, the key
// schedule with its transcript, and the per-direction traffic protection. Algorithms are
// reached only through the records of tls_crypto.h. Results: 0, 513 no memory, 514 in
// progress, 515 library failure, 50 decode error, 40 Finished mismatch.

// ---- Buffer ----

// A growable byte string. It starts on caller storage (tls_buffer_init) or empty; a buffer whose
// storage pointer is null is in the failed state, where every reservation fails with 513.
struct tls_buffer {
    uint8_t* base;
    size_t capacity;
    size_t off;        // bytes used
    int is_allocated;  // the storage is ours to free
};

// Starts on the caller's storage (size bytes), or empty for none.
void tls_buffer_init(tls_buffer* buf, void* storage, size_t size);
// Room for n more bytes. The capacity doubles from max(1024, current) to the first value not
// below the need; the old storage is wiped (and freed when owned). 0 or 513.
int tls_buffer_reserve(tls_buffer* buf, size_t n);
// Appends n bytes (nothing for 0). 0 or 513.
int tls_buffer_push(tls_buffer* buf, const void* bytes, size_t n);
// Wipes the used bytes, frees owned storage and clears every field (the failed state).
void tls_buffer_dispose(tls_buffer* buf);

// ---- Decoding ----
// Big-endian readers: the value and the cursor advanced, or 50 with the cursor unchanged.
int tls_decode8(uint8_t* value, const uint8_t** src, const uint8_t* end);
int tls_decode16(uint16_t* value, const uint8_t** src, const uint8_t* end);
int tls_decode24(uint32_t* value, const uint8_t** src, const uint8_t* end);
int tls_decode32(uint32_t* value, const uint8_t** src, const uint8_t* end);
int tls_decode64(uint64_t* value, const uint8_t** src, const uint8_t* end);

// ---- Memory and text (the clock, tls_clock_ms, is in tls_clock.h) ----
void tls_clear_memory(void* bytes, size_t n);
// 1 when equal; the time does not depend on where the bytes differ.
int tls_mem_equal(const void* a, const void* b, size_t n);
// Two lower-case hex digits a byte and a terminating zero (out holds 2 n + 1). Returns out.
char* tls_hexdump(char* out, const void* bytes, size_t n);

// ---- Keyed hashing ----
// An HMAC context (key length at most the block size), or null. Mode 0 wipes and frees, mode 1
// restarts with the same key, mode 2 gives the MAC so far.
tls_hash_context* tls_hmac_create(const tls_hash_algorithm* algo, const void* key, size_t key_size);
// PRK = HKDF-Extract(salt, ikm); an empty salt stands for digest-size zeros. 0 or 515.
int tls_hkdf_extract(const tls_hash_algorithm* algo, void* output, tls_iovec salt, tls_iovec ikm);
// HKDF-Expand(prk, info, length). 0 or 515.
int tls_hkdf_expand(const tls_hash_algorithm* algo, void* output, size_t outlen, tls_iovec prk,
                    tls_iovec info);
// HKDF-Expand-Label of RFC 8446 with the prefix (null: "tls13 "). 0, 513 or 515.
int tls_hkdf_expand_label(const tls_hash_algorithm* algo, void* output, size_t outlen,
                          tls_iovec secret, const char* label, tls_iovec hash_value,
                          const char* label_prefix);
// One-shot digest. 0, 513 or 515.
int tls_calc_hash(const tls_hash_algorithm* algo, void* output, const void* src, size_t len);

// ---- AEAD and cipher objects ----
tls_aead_context* new_aead(const tls_aead_algorithm* aead, const tls_hash_algorithm* hash,
                           int is_enc, const void* secret, tls_iovec hash_value,
                           const char* label_prefix);
tls_aead_context* tls_aead_new(const tls_aead_algorithm* aead, const tls_hash_algorithm* hash,
                               int is_enc, const void* secret, const char* label_prefix);
void tls_aead_free(tls_aead_context* ctx);
// The static IV with its last 8 bytes XOR-ed with the sequence number (big-endian).
void tls_aead_build_nonce(tls_aead_context* ctx, uint64_t seq, void* nonce);
size_t tls_aead_encrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                        uint64_t seq, const void* aad, size_t aadlen);
size_t tls_aead_decrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                        uint64_t seq, const void* aad, size_t aadlen);
tls_cipher_context* tls_cipher_new(const tls_cipher_algorithm* algo, int is_enc, const void* key);
void tls_cipher_free(tls_cipher_context* ctx);

// ---- Key schedule ----

constexpr size_t TLS_MAX_TRANSCRIPT_HASHES = 4;

struct tls_key_schedule {
    unsigned generation;  // 0 before the early secret, 1 early, 2 handshake, 3 master
    const char* label_prefix;
    uint8_t secret[TLS_MAX_SECRET_SIZE];
    size_t num_hashes;
    struct {
        const tls_hash_algorithm* algo;
        tls_hash_context* ctx;
    } hashes[TLS_MAX_TRANSCRIPT_HASHES];
};

// One transcript hash for the suite's hash and one for each further distinct hash of the null-
// terminated candidates. Null when memory runs out.
tls_key_schedule* tls_key_schedule_new(const tls_cipher_suite* preferred,
                                       const tls_cipher_suite* const* offered,
                                       const char* label_prefix);
void tls_key_schedule_free(tls_key_schedule* sched);
// Derives the next generation's secret with the input (null: digest-size zeros).
int tls_key_schedule_extract(tls_key_schedule* sched, tls_iovec ikm);
int tls_key_schedule_select(tls_key_schedule* sched, const tls_cipher_suite* suite, int reset);
void tls_key_schedule_update_hash(tls_key_schedule* sched, const void* msg, size_t len);
// Replaces the transcript with the message_hash message of the first ClientHello. 0 or 515.
int tls_key_schedule_rewind_for_retry(tls_key_schedule* sched);
int tls_derive_secret(tls_key_schedule* sched, void* secret, const char* label);
// HMAC(finished key of base_secret, transcript so far).
int tls_calc_verify_data(void* output, tls_key_schedule* sched, const void* base_secret);

// ---- Traffic protection ----

struct tls_traffic_protection {
    uint8_t secret[TLS_MAX_SECRET_SIZE];
    size_t epoch;  // 0 initial, 1 early data, 2 handshake, 3 application
    tls_aead_context* aead;
    uint64_t seq;
};

struct tls_connection;
struct tls_message_emitter;

int tls_setup_traffic_protection(tls_connection* tls, int is_enc, const char* label, size_t epoch,
                                 int skip_notify);
int tls_update_traffic_key(tls_connection* tls, int is_enc);
int tls_send_finished(tls_connection* tls, tls_message_emitter* emitter);
// 0, 50 for a wrong length, 40 for a wrong body.
int tls_verify_finished(tls_connection* tls, const uint8_t* message, size_t len);
