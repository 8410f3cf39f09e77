/*
 * Puts the TLS library's SHA-256 behind the stack's generic hash record. The record's create
 * function hands out a context whose first member carries the update, final and clone pointers,
 * and callers reach the rest through those. The mode given to the final call decides what becomes
 * of the context: freed, restarted or left running. Each context owns one library digest context,
 * and the two are released together.
 */
#include <openssl/evp.h>

#include <new>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_crypto.h"
#include "net/tls/tls_primitives.h"

namespace {

// The hash context of the stack over the TLS library's SHA-256.
struct Sha256Context {
    // Must stay the first member: the callbacks cast the tls_hash_context pointer straight to
    // Sha256Context.
    tls_hash_context super;
    EVP_MD_CTX* md;
};

// The library's SHA-256, fetched once: handing the init the built-in digest object makes the
// library look its implementation up again (a lock and a search by name) on every init, which
// cost a quarter of hashing a 1280-byte packet.
const EVP_MD* sha256Digest() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void sha256Update(tls_hash_context* ctx, const void* src, size_t len) {
    EVP_DigestUpdate(reinterpret_cast<Sha256Context*>(ctx)->md, src, len);
}

void sha256Release(Sha256Context* self) {
    EVP_MD_CTX_free(self->md);  // the library wipes the running state
    // Comes after the free above, since the wipe also clears the md pointer.
    tls_clear_memory(self, sizeof(*self));
    tls_release(self);
}

int sha256Final(tls_hash_context* ctx, void* md, int mode) {
    auto* self = reinterpret_cast<Sha256Context*>(ctx);
    int ret = 0;
    switch (mode) {
        case TLS_HASH_FINAL_MODE_FREE:
            // Only this mode takes a null md: the hash is then dropped without a digest. The
            // context is released either way, even when the library fails.
            if (md != nullptr &&
                EVP_DigestFinal_ex(self->md, static_cast<unsigned char*>(md), nullptr) != 1) {
                ret = TLS_ERROR_LIBRARY;
            }
            sha256Release(self);
            return ret;
        case TLS_HASH_FINAL_MODE_RESET:
            // Finishing leaves the library context unfit for more input, so it is initialised
            // again for the next message.
            if (EVP_DigestFinal_ex(self->md, static_cast<unsigned char*>(md), nullptr) != 1 ||
                EVP_DigestInit_ex2(self->md, sha256Digest(), nullptr) != 1) {
                return TLS_ERROR_LIBRARY;
            }
            return 0;
        case TLS_HASH_FINAL_MODE_SNAPSHOT: {
            // Finishes a copy, so that the running hash can take more input afterwards.
            EVP_MD_CTX* copy = EVP_MD_CTX_new();
            if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, self->md) != 1 ||
                EVP_DigestFinal_ex(copy, static_cast<unsigned char*>(md), nullptr) != 1) {
                ret = TLS_ERROR_LIBRARY;
            }
            EVP_MD_CTX_free(copy);
            return ret;
        }
        default:
            return TLS_ERROR_LIBRARY;
    }
}

tls_hash_context* sha256Clone(tls_hash_context* ctx);

// The digest context is still uninitialised on return: the caller must init it or copy a state
// into it.
Sha256Context* sha256Allocate() {
    auto* self = static_cast<Sha256Context*>(tls_alloc(sizeof(Sha256Context)));
    if (self == nullptr) {
        return nullptr;
    }
    self->super = tls_hash_context{sha256Update, sha256Final, sha256Clone};
    self->md = EVP_MD_CTX_new();
    if (self->md == nullptr) {
        tls_release(self);
        return nullptr;
    }
    return self;
}

tls_hash_context* sha256Clone(tls_hash_context* ctx) {
    Sha256Context* copy = sha256Allocate();
    if (copy == nullptr) {
        return nullptr;
    }
    if (EVP_MD_CTX_copy_ex(copy->md, reinterpret_cast<Sha256Context*>(ctx)->md) != 1) {
        sha256Release(copy);
        return nullptr;
    }
    return &copy->super;
}

tls_hash_context* sha256Create() {
    Sha256Context* self = sha256Allocate();
    if (self == nullptr) {
        return nullptr;
    }
    if (EVP_DigestInit_ex2(self->md, sha256Digest(), nullptr) != 1) {
        sha256Release(self);
        return nullptr;
    }
    return &self->super;
}

}  // namespace

const tls_hash_algorithm tls_sha256 = {
    64,
    32,
    sha256Create,
    {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
     0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
     0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55},
    "SHA256"};
