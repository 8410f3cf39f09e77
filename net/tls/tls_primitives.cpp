/*
 * Supplies the building blocks of the TLS stack: a growing byte buffer, big-endian decoding,
 * wiping and comparing, HMAC and HKDF over the OpenSSL 3 interfaces, and the objects that protect
 * records. The parts build on one another: the labelled expansion assembles its input in a buffer,
 * new_aead uses it to turn a traffic secret into a key and a static IV, and the record functions
 * mix the sequence number into that IV. Buffers and contexts that may hold secrets are wiped
 * before their memory is given back.
 */
#include "net/tls/tls_primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_log.h"

namespace {

constexpr size_t kFirstHeapCapacity = 1024;
// Keeps the usual label input on the stack. For the prefix "tls13 ", the label "derived" and a
// 32-byte hash it takes 2 + 1 + 13 + 1 + 32 = 49 bytes; a longer input would move to the heap.
constexpr size_t kLabelBufferSize = 512;
const char kDefaultLabelPrefix[] = "tls13 ";
// Gives a buffer without storage a non-null base, because a null base marks a disposed buffer. Its
// capacity is recorded as 0, so nothing is written here.
uint8_t gEmptyStorage[1];

// ---- HMAC over the TLS library's MAC ----

struct HmacContext {
    // Must stay first: callers hold a tls_hash_context pointer, and the functions below cast it
    // back to HmacContext.
    tls_hash_context super;
    EVP_MAC_CTX* mac;
    size_t digest_size;
};

// Fetched once on first use and kept for the life of the process, which spares a lookup per HMAC.
// A failed fetch is remembered too, so callers must check for null.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

void hmacUpdate(tls_hash_context* ctx, const void* src, size_t len) {
    EVP_MAC_update(reinterpret_cast<HmacContext*>(ctx)->mac, static_cast<const uint8_t*>(src), len);
}

void hmacRelease(HmacContext* self) {
    EVP_MAC_CTX_free(self->mac);  // the library wipes the key and the state
    tls_clear_memory(self, sizeof(*self));
    tls_release(self);
}

bool hmacOut(EVP_MAC_CTX* mac, void* md, size_t size) {
    size_t written = 0;
    // A result of another length than the hash's digest counts as a failure.
    return EVP_MAC_final(mac, static_cast<uint8_t*>(md), &written, size) == 1 && written == size;
}

// Finishes in one of three ways, which differ in what happens to the object: it is released,
// restarted with the same key, or left running. Finalizing ends an OpenSSL MAC context, which is
// why the last two need extra work.
int hmacFinal(tls_hash_context* ctx, void* md, int mode) {
    auto* self = reinterpret_cast<HmacContext*>(ctx);
    int ret = 0;
    switch (mode) {
        case TLS_HASH_FINAL_MODE_FREE:
            // A null md skips the result and just releases. The object is gone after this case
            // even when an error is returned, so the caller must not use it again.
            if (md != nullptr && !hmacOut(self->mac, md, self->digest_size)) {
                ret = TLS_ERROR_LIBRARY;
            }
            hmacRelease(self);
            return ret;
        case TLS_HASH_FINAL_MODE_RESET:
            // A null key restarts with the key already set.
            if (!hmacOut(self->mac, md, self->digest_size) ||
                EVP_MAC_init(self->mac, nullptr, 0, nullptr) != 1) {
                return TLS_ERROR_LIBRARY;
            }
            return 0;
        case TLS_HASH_FINAL_MODE_SNAPSHOT: {
            // The result is taken from a duplicate, so the original can go on receiving data.
            EVP_MAC_CTX* copy = EVP_MAC_CTX_dup(self->mac);
            if (copy == nullptr || !hmacOut(copy, md, self->digest_size)) {
                ret = TLS_ERROR_LIBRARY;
            }
            // OpenSSL accepts null here, so a failed duplication needs no branch of its own.
            EVP_MAC_CTX_free(copy);
            return ret;
        }
        default:
            return TLS_ERROR_LIBRARY;
    }
}

tls_hash_context* hmacClone(tls_hash_context* ctx) {
    auto* self = reinterpret_cast<HmacContext*>(ctx);
    auto* copy = static_cast<HmacContext*>(tls_alloc(sizeof(HmacContext)));
    if (copy == nullptr) {
        return nullptr;
    }
    *copy = *self;
    // The struct copy above has put the original's MAC pointer into the clone; it must be
    // replaced, or both objects would free the same context. If duplication fails the pointer is
    // null, so releasing the clone's memory is enough.
    copy->mac = EVP_MAC_CTX_dup(self->mac);
    if (copy->mac == nullptr) {
        tls_release(copy);
        return nullptr;
    }
    return &copy->super;
}

// A length-prefixed block of 1 or 2 length bytes, or false when it does not fit.
bool pushBlock(tls_buffer* buf, size_t lengthBytes, const void* bytes, size_t n) {
    // With one length byte, 255 passes and 256 is refused, because 256 shifted right by 8 leaves
    // 1.
    if (n >> (8 * lengthBytes) != 0) {
        return false;
    }
    uint8_t length[2];
    for (size_t i = 0; i < lengthBytes; ++i) {
        // The high byte goes first: a length of 300 in two bytes becomes 01 2C.
        length[i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    }
    // If the second push fails, the length bytes stay in the buffer, so the caller should give up
    // the whole buffer on false.
    return tls_buffer_push(buf, length, lengthBytes) == 0 && tls_buffer_push(buf, bytes, n) == 0;
}

// Reads size bytes, high byte first, so 00 01 2C read as three bytes gives 300. The cursor and the
// value change only on success, so after an error src still points at the field that was cut
// short.
template <typename T>
int decodeBigEndian(T* value, size_t size, const uint8_t** src, const uint8_t* end) {
    if (end - *src < static_cast<ptrdiff_t>(size)) {
        return TLS_ALERT_DECODE_ERROR;
    }
    T v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = static_cast<T>((v << 8) | (*src)[i]);
    }
    *value = v;
    *src += size;
    return 0;
}

}  // namespace

// ---- Buffer ----

void tls_buffer_init(tls_buffer* buf, void* storage, size_t size) {
    // Storage passed in remains the caller's and must outlive its use here; is_allocated stays 0
    // so that it is not released.
    buf->base = storage != nullptr ? static_cast<uint8_t*>(storage) : gEmptyStorage;
    buf->capacity = storage != nullptr ? size : 0;
    buf->off = 0;
    buf->is_allocated = 0;
}

// Makes room for n more bytes and may move the contents, so pointers into the old storage must not
// be kept across a call. Errors leave the buffer as it was.
int tls_buffer_reserve(tls_buffer* buf, size_t n) {
    if (buf->base == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    // Written as a subtraction because off does not exceed the capacity, while off + n could wrap
    // around.
    if (buf->capacity - buf->off >= n) {
        return 0;
    }
    const size_t need = buf->off + n;
    if (need < buf->off) {
        return TLS_ERROR_NO_MEMORY;
    }
    // Growth starts at 1024 bytes or the present capacity and doubles: with capacity 512, 500
    // bytes used and 600 more wanted, 1100 are needed, and 1024 becomes 2048. The check inside the
    // loop stops before the doubling could overflow.
    size_t capacity = buf->capacity < kFirstHeapCapacity ? kFirstHeapCapacity : buf->capacity;
    while (capacity < need) {
        if (capacity > SIZE_MAX / 2) {
            return TLS_ERROR_NO_MEMORY;
        }
        capacity *= 2;
    }
    auto* storage = static_cast<uint8_t*>(tls_alloc(capacity));
    if (storage == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    std::memcpy(storage, buf->base, buf->off);
    // The old storage is wiped to its full capacity even when it is the caller's, since it may
    // have held secrets. Only heap storage is released.
    tls_clear_memory(buf->base, buf->capacity);
    if (buf->is_allocated) {
        tls_release(buf->base);
    }
    buf->base = storage;
    buf->capacity = capacity;
    buf->is_allocated = 1;
    return 0;
}

int tls_buffer_push(tls_buffer* buf, const void* bytes, size_t n) {
    // Returning early allows a null pointer with length 0, which pushBlock passes for an empty
    // hash value, and keeps that null away from memcpy.
    if (n == 0) {
        return 0;
    }
    const int ret = tls_buffer_reserve(buf, n);
    if (ret != 0) {
        return ret;
    }
    std::memcpy(buf->base + buf->off, bytes, n);
    buf->off += n;
    return 0;
}

void tls_buffer_dispose(tls_buffer* buf) {
    // Wipes the bytes in use and leaves the base null, so a later reserve or push of data fails
    // until tls_buffer_init is called again. A second dispose has no effect.
    if (buf->base != nullptr) {
        tls_clear_memory(buf->base, buf->off);
        if (buf->is_allocated) {
            tls_release(buf->base);
        }
    }
    *buf = tls_buffer{nullptr, 0, 0, 0};
}

// ---- Decoding ----

int tls_decode8(uint8_t* value, const uint8_t** src, const uint8_t* end) {
    return decodeBigEndian(value, 1, src, end);
}

int tls_decode16(uint16_t* value, const uint8_t** src, const uint8_t* end) {
    return decodeBigEndian(value, 2, src, end);
}

int tls_decode24(uint32_t* value, const uint8_t** src, const uint8_t* end) {
    // Three bytes go into a 32-bit value, so the top byte of the result is 0.
    return decodeBigEndian(value, 3, src, end);
}

int tls_decode32(uint32_t* value, const uint8_t** src, const uint8_t* end) {
    return decodeBigEndian(value, 4, src, end);
}

int tls_decode64(uint64_t* value, const uint8_t** src, const uint8_t* end) {
    return decodeBigEndian(value, 8, src, end);
}

// ---- Memory and text ----

void tls_clear_memory(void* bytes, size_t n) {
    if (bytes != nullptr && n != 0) {
        // Unlike a plain memset before a release, this call is not dropped by the optimizer as a
        // dead store.
        OPENSSL_cleanse(bytes, n);
    }
}

// Returns 1 for equal contents and 0 otherwise. Differences are gathered with OR over the full
// length and there is no early exit, so the time taken does not reveal where two secrets part.
int tls_mem_equal(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const volatile uint8_t*>(a);
    const auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
        diff = static_cast<uint8_t>(diff | (x[i] ^ y[i]));
    }
    return diff == 0;
}

// The output needs 2n + 1 characters, the last for the terminator: the single byte 0x3F becomes
// "3f" in three characters.
char* tls_hexdump(char* out, const void* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    char* dst = out;
    for (size_t i = 0; i < n; ++i) {
        *dst++ = kDigits[p[i] >> 4];
        *dst++ = kDigits[p[i] & 0x0F];
    }
    *dst = '\0';
    return out;
}

// ---- Keyed hashing ----

tls_hash_context* tls_hmac_create(const tls_hash_algorithm* algo, const void* key,
                                  size_t key_size) {
    // A key longer than the hash block is refused here, although HMAC itself defines a way to
    // shorten one by hashing it.
    if (hmacAlgorithm() == nullptr || key_size > algo->block_size) {
        return nullptr;
    }
    auto* self = static_cast<HmacContext*>(tls_alloc(sizeof(HmacContext)));
    if (self == nullptr) {
        return nullptr;
    }
    self->super = tls_hash_context{hmacUpdate, hmacFinal, hmacClone};
    self->digest_size = algo->digest_size;
    self->mac = EVP_MAC_CTX_new(hmacAlgorithm());
    // A length of 0 tells OpenSSL to measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(algo->library_name), 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; the library wants a non-null pointer for it.
    static const uint8_t kNoKey[1] = {0};
    if (self->mac == nullptr ||
        EVP_MAC_init(self->mac, key_size != 0 ? static_cast<const uint8_t*>(key) : kNoKey, key_size,
                     params) != 1) {
        // The object is complete enough for the normal release at this point, including when the
        // MAC context could not be made and is null.
        hmacRelease(self);
        return nullptr;
    }
    // The caller owns the object and ends it through final with TLS_HASH_FINAL_MODE_FREE.
    return &self->super;
}

int tls_hkdf_extract(const tls_hash_algorithm* algo, void* output, tls_iovec salt, tls_iovec ikm) {
    EVP_KDF* kdf = hkdfAlgorithm();
    if (kdf == nullptr) {
        return TLS_ERROR_LIBRARY;
    }
    uint8_t zeros[TLS_MAX_DIGEST_SIZE] = {};
    // An empty salt is replaced by a digest's length of zeros, the default that HKDF defines.
    // Output receives digest_size bytes and may be the same memory as the salt, as in
    // tls_key_schedule_extract.
    if (salt.len == 0) {
        salt = tls_iovec{zeros, algo->digest_size};
    }
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    // An empty input is a valid key of HMAC: the library refuses a missing one.
    uint8_t noInput[1] = {0};
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                         const_cast<char*>(algo->library_name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.len != 0 ? ikm.base : noInput,
                                          ikm.len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.base, salt.len),
        OSSL_PARAM_construct_end()};
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    const int ok = ctx != nullptr &&
                   EVP_KDF_derive(ctx, static_cast<uint8_t*>(output), algo->digest_size, params);
    EVP_KDF_CTX_free(ctx);
    return ok == 1 ? 0 : TLS_ERROR_LIBRARY;
}

// Stretches a pseudorandom key to outlen bytes. HKDF limits this to 255 digests, which is 8160
// bytes for a 32-byte digest.
int tls_hkdf_expand(const tls_hash_algorithm* algo, void* output, size_t outlen, tls_iovec prk,
                    tls_iovec info) {
    EVP_KDF* kdf = hkdfAlgorithm();
    if (kdf == nullptr) {
        return TLS_ERROR_LIBRARY;
    }
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    uint8_t noInfo[1] = {0};
    OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
                           OSSL_PARAM_construct_utf8_string(
                               OSSL_KDF_PARAM_DIGEST, const_cast<char*>(algo->library_name), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, prk.base, prk.len),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_INFO, info.len != 0 ? info.base : noInfo, info.len),
                           OSSL_PARAM_construct_end()};
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    const int ok =
        ctx != nullptr && EVP_KDF_derive(ctx, static_cast<uint8_t*>(output), outlen, params);
    EVP_KDF_CTX_free(ctx);
    return ok == 1 ? 0 : TLS_ERROR_LIBRARY;
}

int tls_hkdf_expand_label(const tls_hash_algorithm* algo, void* output, size_t outlen,
                          tls_iovec secret, const char* label, tls_iovec hash_value,
                          const char* label_prefix) {
    if (label_prefix == nullptr) {
        label_prefix = kDefaultLabelPrefix;
    }
    // Assembles the TLS 1.3 label structure: the output length in two bytes, then the prefixed
    // label and the context, both with one length byte. For 32 bytes, "tls13 " and "key" without a
    // context, this is 00 20, 09, the nine characters and 00, 13 bytes in all.
    uint8_t storage[kLabelBufferSize];
    tls_buffer info;
    tls_buffer_init(&info, storage, sizeof(storage));
    const size_t prefixLen = std::strlen(label_prefix);
    const size_t labelLen = std::strlen(label);
    const uint8_t length[2] = {static_cast<uint8_t>(outlen >> 8), static_cast<uint8_t>(outlen)};
    // Stays the result if any step before the expansion fails, so an overlong label or output is
    // reported with this code too.
    int ret = TLS_ERROR_NO_MEMORY;
    // The prefix and label share one length byte, hence the joint limit of 255.
    if (outlen <= 0xFFFF && prefixLen + labelLen <= 0xFF &&
        tls_buffer_push(&info, length, 2) == 0) {
        const uint8_t labelBlockLen = static_cast<uint8_t>(prefixLen + labelLen);
        if (tls_buffer_push(&info, &labelBlockLen, 1) == 0 &&
            tls_buffer_push(&info, label_prefix, prefixLen) == 0 &&
            tls_buffer_push(&info, label, labelLen) == 0 &&
            pushBlock(&info, 1, hash_value.base, hash_value.len)) {
            ret = tls_hkdf_expand(algo, output, outlen, secret, tls_iovec{info.base, info.off});
        }
    }
    // Runs on all paths, so the assembled input is wiped and a heap copy, if one was made, is
    // released.
    tls_buffer_dispose(&info);
    return ret;
}

int tls_calc_hash(const tls_hash_algorithm* algo, void* output, const void* src, size_t len) {
    tls_hash_context* ctx = algo->create();
    if (ctx == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    ctx->update(ctx, src, len);
    // Writes the digest and releases the hash context in one step.
    return ctx->final(ctx, output, TLS_HASH_FINAL_MODE_FREE);
}

// ---- AEAD and cipher objects ----

tls_aead_context* new_aead(const tls_aead_algorithm* aead, const tls_hash_algorithm* hash,
                           int is_enc, const void* secret, tls_iovec hash_value,
                           const char* label_prefix) {
    // The algorithm's own size is allocated, not that of tls_aead_context, since the backend keeps
    // its fields behind the common part.
    auto* ctx = static_cast<tls_aead_context*>(tls_alloc(aead->context_size));
    if (ctx == nullptr) {
        return nullptr;
    }
    // Zeroing first leaves function pointers null until setup fills them in, and tls_aead_free
    // tests for that.
    std::memset(ctx, 0, aead->context_size);
    ctx->algo = aead;
    uint8_t key[TLS_MAX_SECRET_SIZE];
    // The secret carries no length of its own: it must hold one digest of the suite's hash.
    const tls_iovec secretBytes{static_cast<uint8_t*>(const_cast<void*>(secret)),
                                hash->digest_size};
    int ret = tls_hkdf_expand_label(hash, key, aead->key_size, secretBytes, "key", hash_value,
                                    label_prefix);
    if (ret != 0) {
        TLS_LOG("get traffic key failed.");
    } else {
        ret = tls_hkdf_expand_label(hash, ctx->static_iv, aead->iv_size, secretBytes, "iv",
                                    hash_value, label_prefix);
        if (ret != 0) {
            TLS_LOG("get traffic iv failed.");
        } else {
            // Comes last, when both key and IV exist, and attaches the cipher for the chosen
            // direction.
            ret = aead->setup_crypto(ctx, is_enc, key);
        }
    }
    tls_clear_memory(key, sizeof(key));
    // Setup releases its own parts when it fails, so the object is wiped and freed here without
    // calling dispose_crypto.
    if (ret != 0) {
        tls_clear_memory(ctx, aead->context_size);
        tls_release(ctx);
        return nullptr;
    }
    return ctx;
}

tls_aead_context* tls_aead_new(const tls_aead_algorithm* aead, const tls_hash_algorithm* hash,
                               int is_enc, const void* secret, const char* label_prefix) {
    return new_aead(aead, hash, is_enc, secret, tls_iovec{nullptr, 0}, label_prefix);
}

void tls_aead_free(tls_aead_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->dispose_crypto != nullptr) {
        ctx->dispose_crypto(ctx);
    }
    // The size must be read before the wipe, which also clears the algo pointer it comes from. The
    // backend's part is disposed of earlier still, while its pointer is intact.
    const size_t size = ctx->algo->context_size;
    tls_clear_memory(ctx, size);
    tls_release(ctx);
}

void tls_aead_build_nonce(tls_aead_context* ctx, uint64_t seq, void* nonce) {
    // Requires an IV of at least 8 bytes. With 16, the first 8 are copied unchanged and the last 8
    // are combined with the sequence number.
    const size_t ivSize = ctx->algo->iv_size;
    auto* out = static_cast<uint8_t*>(nonce);
    std::memcpy(out, ctx->static_iv, ivSize - 8);
    // The last 8 bytes in one word: the sequence number's bytes in big-endian order.
    uint64_t last = 0;
    std::memcpy(&last, ctx->static_iv + ivSize - 8, sizeof(last));
    // The swap puts the low byte of seq at the end of the nonce on a little-endian machine: seq 1
    // flips the lowest bit of the last byte, and seq 256 that of the byte before it.
    last ^= __builtin_bswap64(seq);
    std::memcpy(out + ivSize - 8, &last, sizeof(last));
}

// Seals one record in the order init, update, final. The caller supplies seq and must not repeat
// it under one key, or the nonce would repeat. The result is the sum of what update and final
// wrote and can differ from inlen, so size the output for both.
size_t tls_aead_encrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                        uint64_t seq, const void* aad, size_t aadlen) {
    uint8_t nonce[TLS_MAX_IV_SIZE];
    tls_aead_build_nonce(ctx, seq, nonce);
    ctx->do_encrypt_init(ctx, nonce, aad, aadlen);
    size_t written = ctx->do_encrypt_update(ctx, output, input, inlen);
    written += ctx->do_encrypt_final(ctx, static_cast<uint8_t*>(output) + written);
    tls_clear_memory(nonce, sizeof(nonce));
    return written;
}

size_t tls_aead_decrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                        uint64_t seq, const void* aad, size_t aadlen) {
    // The nonce is rebuilt from seq, so the caller must pass the number the sender used for this
    // record.
    uint8_t nonce[TLS_MAX_IV_SIZE];
    tls_aead_build_nonce(ctx, seq, nonce);
    const size_t n = ctx->do_decrypt(ctx, output, input, inlen, nonce, aad, aadlen);
    tls_clear_memory(nonce, sizeof(nonce));
    return n;
}

// Takes the key as given, whereas new_aead derives its key from a secret. The key must be as long
// as the algorithm expects; the caller releases the result with tls_cipher_free.
tls_cipher_context* tls_cipher_new(const tls_cipher_algorithm* algo, int is_enc, const void* key) {
    auto* ctx = static_cast<tls_cipher_context*>(tls_alloc(algo->context_size));
    if (ctx == nullptr) {
        return nullptr;
    }
    std::memset(ctx, 0, algo->context_size);
    ctx->algo = algo;
    // As in new_aead, a failed setup has already freed its own parts, so do_dispose is not called.
    if (algo->setup_crypto(ctx, is_enc, key) != 0) {
        tls_clear_memory(ctx, algo->context_size);
        tls_release(ctx);
        return nullptr;
    }
    return ctx;
}

void tls_cipher_free(tls_cipher_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->do_dispose != nullptr) {
        ctx->do_dispose(ctx);
    }
    // Read before the wipe for the same reason as in tls_aead_free.
    const size_t size = ctx->algo->context_size;
    tls_clear_memory(ctx, size);
    tls_release(ctx);
}
