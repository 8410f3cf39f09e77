/*
 * Connects the TLS stack to AES-256-CBC, a key exchange by modular powers and the library's random
 * generator. The constant records at the end carry sizes and function pointers; new_aead and
 * tls_cipher_new allocate a context of the recorded size, set its algorithm and call the setup
 * function, which attaches an AES context. A client creates a key-exchange context and finishes it
 * later through its callback, while the other side answers in one call. Group values are
 * little-endian numbers of 9 bytes, and the exponents, the generator and the modulus come from
 * built-in settings.
 */
#include <openssl/rand.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_crypto.h"
#include "net/tls/tls_log.h"
#include "net/tls/tls_primitives.h"
#include "util/crypto/kxwaes.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

constexpr size_t kAesKeySize = 32;
constexpr size_t kAesIvSize = 16;
constexpr size_t kGroupKeySize = 9;  // the value little-endian and one zero byte

// The base context must stay the first member: the stack hands back a tls_aead_context pointer and
// the functions below cast it to this type. The AES context belongs to this object and is freed by
// aeadDispose.
struct AeadAes256Context {
    tls_aead_context super;
    AES_CTX* aes;
};

// Laid out like AeadAes256Context for the same cast, with super first and an owned AES context
// that cipherDispose frees.
struct CipherAes256Context {
    tls_cipher_context super;
    AES_CTX* aes;
};

// A fresh AES context under the 32-byte key, or null (the caller returns 515).
AES_CTX* newAesContext(const char* operation, size_t algoKeySize, const void* key) {
    AES_CTX* aes = AES_new_ctx();
    if (aes == nullptr) {
        return nullptr;
    }
    // The setup call below passes 32 bytes whatever algoKeySize says, so the key buffer must hold
    // at least that many.
    if (algoKeySize > kAesKeySize) {
        KXWLogPrint(12, 4, "[%s:%u] key is larger than %d.\n", operation,
                    static_cast<unsigned>(__LINE__), static_cast<int>(kAesKeySize));
        AES_free_ctx(aes);
        return nullptr;
    }
    // Both calls report success as 0, and the block setup runs only after the key was accepted. A
    // failure frees the context here because new_aead and tls_cipher_new do not call the dispose
    // function when setup fails.
    if (AES_setup_key(aes, static_cast<const unsigned char*>(key), kAesKeySize) != 0 ||
        AES_setup_block(aes, 16) != 0) {
        AES_free_ctx(aes);
        return nullptr;
    }
    return aes;
}

// Parses a setting as decimal text. A missing setting and a text without leading digits both give
// 0, and parsing stops at the first character that is not a digit.
uint64_t settingValue(KXWBuiltinSecretId id) {
    const char* text = KXWGetBuiltinSecret(id);
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

// The setting is read on the first call and kept for the life of the process. The cast keeps the
// low 32 bits, so 4294967297 would become 1.
uint32_t clientExponent() {
    static const uint32_t a = static_cast<uint32_t>(settingValue(KXW_SECRET_TLS_GROUP23_A));
    return a;
}

uint32_t serverExponent() {
    static const uint32_t b = static_cast<uint32_t>(settingValue(KXW_SECRET_TLS_GROUP23_B));
    return b;
}

uint64_t generator() {
    static const uint64_t g = settingValue(KXW_SECRET_TLS_GROUP23_G);
    return g;
}

// Builds the number from the highest byte down: bytes 01 02 followed by six zeros give 0x0201,
// which is 513. It reads exactly 8 bytes and checks no length, so callers must first refuse a
// shorter key; a ninth byte is ignored.
uint64_t readValue(const uint8_t* bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | bytes[i];
    }
    return v;
}

// A 9-byte key or secret of our allocator, or false.
bool storeValue(tls_iovec* out, uint64_t value) {
    out->base = static_cast<uint8_t*>(tls_alloc(kGroupKeySize));
    if (out->base == nullptr) {
        out->len = 0;
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        // The inverse of readValue: 513 is stored as 01 02 and then zeros.
        out->base[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    out->base[8] = 0;
    out->len = kGroupKeySize;
    return true;
}

// Wipes before releasing, so len must still be the allocated length. The value is left empty,
// which makes a second call harmless.
void freeValue(tls_iovec* value) {
    if (value->base != nullptr) {
        tls_clear_memory(value->base, value->len);
        tls_release(value->base);
    }
    value->base = nullptr;
    value->len = 0;
}

// Clearing the pointer after the free keeps the context from holding a stale one. tls_aead_free
// calls this before it wipes and releases the outer object.
void aeadDispose(tls_aead_context* ctx) {
    AES_free_ctx(reinterpret_cast<AeadAes256Context*>(ctx)->aes);
    reinterpret_cast<AeadAes256Context*>(ctx)->aes = nullptr;
}

void cipherDispose(tls_cipher_context* ctx) {
    AES_free_ctx(reinterpret_cast<CipherAes256Context*>(ctx)->aes);
    reinterpret_cast<CipherAes256Context*>(ctx)->aes = nullptr;
}

}  // namespace

// ---- "AEAD" ----

int aead_aes256_setup_crypto(tls_aead_context* ctx, int is_enc, const void* key) {
    // The algo field must already be set, as new_aead does, because the key size is read from it.
    // One context serves one direction: the pointers of the other direction are null, so
    // tls_aead_decrypt needs a context made with is_enc 0 and tls_aead_encrypt one made with
    // is_enc nonzero.
    auto* self = reinterpret_cast<AeadAes256Context*>(ctx);
    self->super.dispose_crypto = aeadDispose;
    if (is_enc) {
        self->super.do_encrypt_init = aead_aes256_do_encrypt_init;
        self->super.do_encrypt_update = aead_aes256_do_encrypt_update;
        self->super.do_encrypt_final = aead_aes256_do_encrypt_final;
        self->super.do_decrypt = nullptr;
    } else {
        self->super.do_encrypt_init = nullptr;
        self->super.do_encrypt_update = nullptr;
        self->super.do_encrypt_final = nullptr;
        self->super.do_decrypt = aead_aes256_do_decrypt;
    }
    self->aes = newAesContext(__func__, ctx->algo->key_size, key);
    return self->aes == nullptr ? TLS_ERROR_LIBRARY : 0;
}

// Starts one record. The nonce is built from the static IV and the sequence number by
// tls_aead_build_nonce, and the update and final calls for the record must follow in that order on
// the same context.
void aead_aes256_do_encrypt_init(tls_aead_context* ctx, const void* nonce, const void*, size_t) {
    // The associated data is not authenticated: the devices' suite has no tag.
    if (ctx->algo->iv_size > kAesIvSize) {
        TLS_LOG("iv size is larger than %d.\n", static_cast<int>(kAesIvSize));
        return;
    }
    AES_setup_iv(reinterpret_cast<AeadAes256Context*>(ctx)->aes,
                 static_cast<const unsigned char*>(nonce), kAesIvSize);
}

// The returned count tells tls_aead_encrypt where the final call continues in the output. The
// length goes to the AES code as an int, so a single call must stay below 2^31 bytes.
size_t aead_aes256_do_encrypt_update(tls_aead_context* ctx, void* output, const void* input,
                                     size_t inlen) {
    if (inlen == 0) {
        return 0;
    }
    const int n = AES_trunk_encrypt_update(
        reinterpret_cast<AeadAes256Context*>(ctx)->aes, static_cast<unsigned char*>(output),
        static_cast<const unsigned char*>(input), static_cast<int>(inlen));
    if (n < 0) {
        TLS_LOG("encrypt update failed.\n");
        return 0;
    }
    return static_cast<size_t>(n);
}

// The output pointer must already stand behind the bytes that the update call wrote; the count
// returned here is added to that of the update.
size_t aead_aes256_do_encrypt_final(tls_aead_context* ctx, void* output) {
    const int n = AES_trunk_encrypt_final(reinterpret_cast<AeadAes256Context*>(ctx)->aes,
                                          static_cast<unsigned char*>(output));
    if (n < 0) {
        TLS_LOG("encrypt final failed.\n");
        return 0;
    }
    return static_cast<size_t>(n);
}

size_t aead_aes256_do_decrypt(tls_aead_context* ctx, void* output, const void* input, size_t inlen,
                              const void* nonce, const void*, size_t) {
    // Decryption takes the whole record in one call, so it sets the IV itself instead of relying
    // on an earlier init call.
    AES_CTX* aes = reinterpret_cast<AeadAes256Context*>(ctx)->aes;
    AES_setup_iv(aes, static_cast<const unsigned char*>(nonce), kAesIvSize);
    const int n =
        AES_trunk_decrypt(aes, static_cast<unsigned char*>(output),
                          static_cast<const unsigned char*>(input), static_cast<int>(inlen));
    if (n < 0) {
        TLS_LOG("cbc decrypt error.\n");
        return 0;
    }
    return inlen;
}

// ---- Header-protection cipher ----

int cipher_setup_crypto(tls_cipher_context* ctx, int, const void* key) {
    // One transform serves both directions: the header protection only XORs with its output.
    auto* self = reinterpret_cast<CipherAes256Context*>(ctx);
    // The function pointers go in before the AES context is made; if that fails, tls_cipher_new
    // wipes and releases the whole object without using them.
    self->super.do_dispose = cipherDispose;
    self->super.do_init = cipher_do_init;
    self->super.do_transform = cipher_encrypt;
    self->aes = newAesContext(__func__, ctx->algo->key_size, key);
    return self->aes == nullptr ? TLS_ERROR_LIBRARY : 0;
}

void cipher_do_init(tls_cipher_context* ctx, const void* iv) {
    if (ctx->algo->iv_size > kAesIvSize) {
        TLS_LOG("iv size is larger than %d.\n", static_cast<int>(kAesIvSize));
        return;
    }
    AES_setup_iv(reinterpret_cast<CipherAes256Context*>(ctx)->aes,
                 static_cast<const unsigned char*>(iv), kAesIvSize);
}

void cipher_encrypt(tls_cipher_context* ctx, void* output, const void* input, size_t len) {
    if (AES_trunk_encrypt(reinterpret_cast<CipherAes256Context*>(ctx)->aes,
                          static_cast<unsigned char*>(output),
                          static_cast<const unsigned char*>(input), static_cast<int>(len)) < 0) {
        TLS_LOG("cbc encrypt error.\n");
    }
}

// ---- Group 23 ----

uint64_t tls_group23_power(uint64_t base, uint32_t exponent, uint64_t p) {
    // The full power is taken first and reduced afterwards: base 3, exponent 5 and p 100 give 243
    // and then 43. The range test must come before the cast, since converting a double too large
    // for uint64_t is undefined in C++. With base 2 and exponent 64 the test fails and the value
    // becomes 2^63.
    const double power = std::pow(static_cast<double>(base), static_cast<double>(exponent));
    // 2^64 and beyond (and what is not a number) read as 2^63, as the devices' conversion does.
    const uint64_t value =
        power < 18446744073709551616.0 ? static_cast<uint64_t>(power) : (uint64_t{1} << 63);
    // A modulus of 0, which is what a missing setting yields, leaves the value unreduced and
    // avoids a division by zero.
    return p == 0 ? value : value % p;
}

// Client side, first half: makes the public key and keeps the exponent for x9_62_on_exchange. On
// success the caller owns the context and gives it up by calling that function with release set;
// on failure *ctx is not written.
int x9_62_create_key_exchange(const tls_key_exchange_algorithm* algo,
                              tls_key_exchange_context** ctx) {
    TLS_LOG("x962 create key exchange...\n");
    auto* self =
        static_cast<tls_key_exchange_context*>(tls_alloc(sizeof(tls_key_exchange_context)));
    if (self == nullptr) {
        TLS_LOG("memory alloc failed.\n");
        return TLS_ERROR_NO_MEMORY;
    }
    *self = tls_key_exchange_context{algo, {nullptr, 0}, x9_62_on_exchange, 0};
    // The exponent is fixed: the devices compute with the same one.
    self->private_exponent = clientExponent();
    // The record keeps the modulus in an intptr_t; the cast back restores the unsigned value.
    const uint64_t p = static_cast<uint64_t>(algo->data);
    // A failed storeValue leaves the public key empty, so only the context itself has to be wiped
    // and released.
    if (!storeValue(&self->pubkey, tls_group23_power(generator(), self->private_exponent, p))) {
        TLS_LOG("memory alloc failed.\n");
        tls_clear_memory(self, sizeof(*self));
        tls_release(self);
        return TLS_ERROR_NO_MEMORY;
    }
    *ctx = self;
    return 0;
}

int x9_62_on_exchange(tls_key_exchange_context** ctx, int release, tls_iovec* secret,
                      tls_iovec peerkey) {
    // Does two independent jobs: a non-null secret asks for the computation, and a nonzero release
    // ends the context. Passing a null secret with release set therefore abandons an exchange. A
    // peer key that is too short leaves *secret unwritten, so read it only when the result is 0.
    tls_key_exchange_context* self = *ctx;
    int ret = 0;
    if (secret != nullptr) {
        TLS_LOG("x962 on exchange...\n");
        TLS_LOG("pub key len = %zu, secret len = %zu\n", peerkey.len, peerkey.len);
        TLS_LOG("secret len: %zu\n", secret->len);
        // A key shorter than the 8 bytes of its value cannot be read.
        if (peerkey.base == nullptr || peerkey.len < 8) {
            ret = TLS_ALERT_DECODE_ERROR;
        } else {
            const uint64_t v = readValue(peerkey.base);
            const uint64_t p = static_cast<uint64_t>(self->algo->data);
            if (!storeValue(secret, tls_group23_power(v, self->private_exponent, p))) {
                ret = TLS_ERROR_NO_MEMORY;
            }
        }
    }
    // Runs after the computation, which still needs the exponent, and also when the computation
    // failed, so a releasing caller has nothing left to free.
    if (release) {
        freeValue(&self->pubkey);
        tls_clear_memory(self, sizeof(*self));
        tls_release(self);
        *ctx = nullptr;
    }
    return ret;
}

// The answering side in one call: it returns its own public key and the shared secret together.
// Both outputs are emptied first and are both empty again on error; on success the caller owns the
// two buffers.
int x9_62_key_exchange(const tls_key_exchange_algorithm* algo, tls_iovec* pubkey, tls_iovec* secret,
                       tls_iovec peerkey) {
    TLS_LOG("X962 key exchange ... pubkey %s NULL. secret %s NULL.\n",
            pubkey != nullptr ? "!=" : "==", secret != nullptr ? "!=" : "==");
    TLS_LOG("pub key len = %zu, secret len = %zu\n", pubkey != nullptr ? pubkey->len : 0,
            peerkey.len);
    *pubkey = tls_iovec{nullptr, 0};
    *secret = tls_iovec{nullptr, 0};
    if (peerkey.base == nullptr || peerkey.len < 8) {
        return TLS_ALERT_DECODE_ERROR;
    }
    const uint64_t p = static_cast<uint64_t>(algo->data);
    // Both sides reach the same secret because the order of the exponents does not matter. With
    // generator 5, p 23 and exponents 6 and 15, the public keys are 8 and 19, and 8^15 and 19^6
    // both leave 2.
    const uint32_t b = serverExponent();
    if (!storeValue(pubkey, tls_group23_power(generator(), b, p))) {
        TLS_LOG("malloc failed.\n");
        return -1;
    }
    if (!storeValue(secret, tls_group23_power(readValue(peerkey.base), b, p))) {
        TLS_LOG("malloc failed.\n");
        // The caller receives both values or neither, so the public key made above is taken back.
        freeValue(pubkey);
        return -1;
    }
    TLS_LOG("pub key len = %zu\n", pubkey->len);
    return 0;
}

// ---- Random bytes ----

int ptls_cyassl_random_bytes(void* buf, size_t len) {
    // A zero length succeeds without touching buf, which may then be null. Longer requests must
    // fit in an int, the length type of RAND_bytes.
    if (len == 0) {
        return 0;
    }
    if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(len)) != 1) {
        TLS_LOG("RAND_bytes() failed.\n");
        return TLS_ERROR_LIBRARY;
    }
    return 0;
}

// ---- The records ----

const tls_cipher_algorithm tls_aes256cbc_cipher = {
    "AES256-CBC", kAesKeySize, 1, kAesIvSize, sizeof(CipherAes256Context), cipher_setup_crypto};

// These sizes drive the derivation in new_aead: 32 bytes for the key and 16 for the static IV. The
// context size must be that of the full derived struct, because it is what gets allocated, zeroed
// and later wiped.
const tls_aead_algorithm tls_aes256cbc_aead = {"AES256-CBC",
                                               &tls_aes256cbc_cipher,
                                               nullptr,
                                               kAesKeySize,
                                               kAesIvSize,
                                               0,
                                               sizeof(AeadAes256Context),
                                               aead_aes256_setup_crypto};

// The key schedule compares hash records by address, so suites sharing a hash must point to the
// same record.
const tls_cipher_suite tls_aes256cbc_sha256 = {0x003D, &tls_aes256cbc_aead, &tls_sha256};

// The modulus is a build setting, read once when the program starts.
const tls_key_exchange_algorithm tls_group23 = {
    23, x9_62_create_key_exchange, x9_62_key_exchange,
    static_cast<intptr_t>(settingValue(KXW_SECRET_TLS_GROUP23_P))};

// The null entry ends the list; tls_key_schedule_new walks a list of this shape until it meets
// one.
const tls_cipher_suite* const tls_backend_cipher_suites[] = {&tls_aes256cbc_sha256, nullptr};
const tls_key_exchange_algorithm* const tls_backend_key_exchanges[] = {&tls_group23, nullptr};
