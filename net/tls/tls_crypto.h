#pragma once

#include <cstddef>
#include <cstdint>

// The algorithm records through which alone the TLS stack and the QUIC packet protection reach
// cryptography, and the one backend this system has: suite 0x003D (AES-256-CBC without a tag,
// SHA-256), key-exchange group 23, the "AES256-CBC" header-protection cipher and random bytes.
// The backend is a contract with the devices, not a secure channel (README.md).

// Result codes shared by the stack.
constexpr int TLS_ERROR_NO_MEMORY = 513;
constexpr int TLS_ERROR_IN_PROGRESS = 514;
constexpr int TLS_ERROR_LIBRARY = 515;
// Alerts of RFC 8446 that this side detects.
constexpr int TLS_ALERT_UNEXPECTED_MESSAGE = 10;
constexpr int TLS_ALERT_HANDSHAKE_FAILURE = 40;
constexpr int TLS_ALERT_ILLEGAL_PARAMETER = 47;
constexpr int TLS_ALERT_DECODE_ERROR = 50;
constexpr int TLS_ALERT_MISSING_EXTENSION = 109;

constexpr size_t TLS_MAX_DIGEST_SIZE = 64;
constexpr size_t TLS_MAX_SECRET_SIZE = 64;
constexpr size_t TLS_MAX_IV_SIZE = 16;

// A byte string and its length. Who creates one owns it and frees it.
struct tls_iovec {
    uint8_t* base;
    size_t len;
};

// ---- Symmetric cipher without authentication ----

struct tls_cipher_context;

struct tls_cipher_algorithm {
    const char* name;
    size_t key_size;
    size_t block_size;  // 1 marks a stream-like cipher
    size_t iv_size;
    size_t context_size;  // of the backend's context, which begins with tls_cipher_context
    int (*setup_crypto)(tls_cipher_context* ctx, int is_enc, const void* key);
};

struct tls_cipher_context {
    const tls_cipher_algorithm* algo;
    void (*do_dispose)(tls_cipher_context* ctx);
    void (*do_init)(tls_cipher_context* ctx, const void* iv);
    void (*do_transform)(tls_cipher_context* ctx, void* output, const void* input, size_t len);
};

// ---- "AEAD" ----

struct tls_aead_context;

struct tls_aead_algorithm {
    const char* name;
    const tls_cipher_algorithm* header_protection_cipher;
    const tls_cipher_algorithm* ecb_cipher;  // or null
    size_t key_size;
    size_t iv_size;
    size_t tag_size;
    size_t context_size;  // of the backend's context, which begins with tls_aead_context
    int (*setup_crypto)(tls_aead_context* ctx, int is_enc, const void* key);
};

struct tls_aead_context {
    const tls_aead_algorithm* algo;
    uint8_t static_iv[TLS_MAX_IV_SIZE];  // derived and wiped by the primitives layer
    void (*dispose_crypto)(tls_aead_context* ctx);
    void (*do_encrypt_init)(tls_aead_context* ctx, const void* nonce, const void* aad,
                            size_t aadlen);
    size_t (*do_encrypt_update)(tls_aead_context* ctx, void* output, const void* input,
                                size_t inlen);
    size_t (*do_encrypt_final)(tls_aead_context* ctx, void* output);
    size_t (*do_decrypt)(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                         const void* nonce, const void* aad, size_t aadlen);
};

// ---- Hash ----

// Final modes: 0 writes the digest and frees the context; 1 writes it and restarts the context
// empty; 2 writes the digest of what was fed so far and leaves the context running.
constexpr int TLS_HASH_FINAL_MODE_FREE = 0;
constexpr int TLS_HASH_FINAL_MODE_RESET = 1;
constexpr int TLS_HASH_FINAL_MODE_SNAPSHOT = 2;

struct tls_hash_context {
    void (*update)(tls_hash_context* ctx, const void* src, size_t len);
    // The output may be null (mode 0 then only frees). Mode 1 and 2 may fail to restart or
    // copy the running state: the result is then 515; otherwise 0.
    int (*final)(tls_hash_context* ctx, void* md, int mode);
    // An independent copy, or null when memory runs out.
    tls_hash_context* (*clone_)(tls_hash_context* ctx);
};

struct tls_hash_algorithm {
    size_t block_size;
    size_t digest_size;
    // A started context, or null when memory runs out.
    tls_hash_context* (*create)();
    uint8_t empty_digest[TLS_MAX_DIGEST_SIZE];
    // The digest's name for the TLS library's HMAC and HKDF ("SHA256").
    const char* library_name;
};

// ---- Key exchange ----

struct tls_key_exchange_context;

struct tls_key_exchange_algorithm {
    uint16_t id;
    int (*create)(const tls_key_exchange_algorithm* algo, tls_key_exchange_context** ctx);
    // The one-shot server side: own public key and the shared secret from the peer's key.
    int (*exchange)(const tls_key_exchange_algorithm* algo, tls_iovec* pubkey, tls_iovec* secret,
                    tls_iovec peerkey);
    intptr_t data;  // group 23: the prime modulus
};

struct tls_key_exchange_context {
    const tls_key_exchange_algorithm* algo;
    tls_iovec pubkey;
    // With a secret to fill: the shared secret from the peer's key. With the release flag the
    // context is freed and *ctx cleared.
    int (*on_exchange)(tls_key_exchange_context** ctx, int release, tls_iovec* secret,
                       tls_iovec peerkey);
    uint32_t private_exponent;
};

struct tls_cipher_suite {
    uint16_t id;
    const tls_aead_algorithm* aead;
    const tls_hash_algorithm* hash;
};

// ---- The backend ----

extern const tls_cipher_algorithm tls_aes256cbc_cipher;
extern const tls_aead_algorithm tls_aes256cbc_aead;
extern const tls_hash_algorithm tls_sha256;
extern const tls_cipher_suite tls_aes256cbc_sha256;
extern const tls_key_exchange_algorithm tls_group23;

// Null-terminated: only 0x003D, and only group 23.
extern const tls_cipher_suite* const tls_backend_cipher_suites[];
extern const tls_key_exchange_algorithm* const tls_backend_key_exchanges[];

int aead_aes256_setup_crypto(tls_aead_context* ctx, int is_enc, const void* key);
void aead_aes256_do_encrypt_init(tls_aead_context* ctx, const void* nonce, const void* aad,
                                 size_t aadlen);
size_t aead_aes256_do_encrypt_update(tls_aead_context* ctx, void* output, const void* input,
                                     size_t inlen);
size_t aead_aes256_do_encrypt_final(tls_aead_context* ctx, void* output);
size_t aead_aes256_do_decrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                              const void* nonce, const void* aad, size_t aadlen);
int cipher_setup_crypto(tls_cipher_context* ctx, int is_enc, const void* key);
void cipher_do_init(tls_cipher_context* ctx, const void* iv);
void cipher_encrypt(tls_cipher_context* ctx, void* output, const void* input, size_t len);

// Group 23. The public key and the secret are 9 bytes: the value little-endian and a zero.
// create: 0 or 513. exchange: 0, 50 for a peer key shorter than 8 bytes, 513.
// on_exchange: 0, 50 for a peer key shorter than 8 bytes, 513.
int x9_62_create_key_exchange(const tls_key_exchange_algorithm* algo,
                              tls_key_exchange_context** ctx);
int x9_62_key_exchange(const tls_key_exchange_algorithm* algo, tls_iovec* pubkey, tls_iovec* secret,
                       tls_iovec peerkey);
int x9_62_on_exchange(tls_key_exchange_context** ctx, int release, tls_iovec* secret,
                      tls_iovec peerkey);
// The power rule of group 23: base^exponent in double precision, truncated toward zero (2^63
// for 2^64 and above), then reduced modulo p.
uint64_t tls_group23_power(uint64_t base, uint32_t exponent, uint64_t p);

// Fills the buffer from the TLS library's generator: 0, or 515 when it fails.
int ptls_cyassl_random_bytes(void* buf, size_t len);
