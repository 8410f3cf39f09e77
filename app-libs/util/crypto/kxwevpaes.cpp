/*
 * Runs AES-128 through OpenSSL's EVP interface and turns an HMAC-SHA1 digest into hex text. The
 * mode in the settings picks an entry of a constant table, whose function pointer yields the
 * library's cipher. Encryption does all its work on a context local to the call, while decryption
 * keeps its context in a stream owned by the caller: init, then updates, then final, then cleanup.
 * The one-shot decryption drives those same steps over a local stream.
 */
#include "util/crypto/kxwevpaes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "util/crypto/kxwhex.h"
#include "util/base/kxwlog.h"

// The library's cipher of one mode: fetched from its provider on first use and kept, never
// freed. Handing an init the built-in cipher objects makes the library look the implementation
// up again (a lock and a search by name) on every init, once per unit body or frame here.
struct KXAesEvpCipher {
    // A function rather than a cipher pointer, so building the table calls nothing in the library;
    // the fetch waits until an init needs that mode.
    const EVP_CIPHER* (*get)();
};

// Owned by the stream that points to it. ctx stays null if the library cannot allocate one, which
// is why update and final test both pointers.
struct KXAesEvpContext {
    EVP_CIPHER_CTX* ctx = nullptr;
};

// Callers allocate the settings as a 44-byte record.
static_assert(sizeof(KXAesEvpKey) == 44, "KXAesEvpKey is 44 bytes");

namespace {

constexpr int kLogModule = 0;
constexpr int kLogError = 2;

// Each name instantiates its own function and so its own static, giving one kept cipher per mode.
// The language runs the initialiser once even when threads race to the first call; a null from a
// failed fetch is kept as well.
template <const char* kName>
const EVP_CIPHER* fetched() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, kName, nullptr);
    return cipher;
}

constexpr char kEcb[] = "AES-128-ECB";
constexpr char kCbc[] = "AES-128-CBC";
constexpr char kCfb[] = "AES-128-CFB";
constexpr char kOfb[] = "AES-128-OFB";

// Index = mode: 0 ECB, 1 CBC, 2 CFB-128, 3 OFB.
const KXAesEvpCipher kCiphers[] = {
    {fetched<kEcb>},
    {fetched<kCbc>},
    {fetched<kCfb>},
    {fetched<kOfb>},
};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Logs the failure and drops what the library queued, so that a later caller does not read a
// stale error of ours.
int fail(const char* message) {
    ERR_clear_error();
    KXWLogPrint(kLogModule, kLogError, "%s", message);
    return -1;
}

const unsigned char* bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

// Cleans the local stream of a one-shot decryption on every path.
struct StreamGuard {
    KXAesEvpStream* stream;
    ~StreamGuard() { AES_evp_cleanup(stream); }
};

}  // namespace

const KXAesEvpCipher* AES_evp_cipher(int mode) {
    // The range is tested before the index is used; the table size sets the upper bound, so the
    // order of the entries must keep matching the mode numbers.
    if (mode < 0 || mode >= static_cast<int>(sizeof(kCiphers) / sizeof(kCiphers[0]))) {
        fail("AES invalid mode\n");
        return nullptr;
    }
    return &kCiphers[mode];
}

int AES_evp_check_encrypt_padding(int padding, const void* /*data*/, int length) {
    // With padding 1, 32 bytes give 32 and 20 bytes give -1; with padding 3, 20 bytes give 20. A
    // length of 0 gives 0, so callers must test for a negative result, not for zero.
    if (length % 16 == 0 || (padding >= 2 && padding <= 4)) {
        return length;
    }
    return fail("AES encrypt unknown padding\n");
}

int AES_evp_check_decrypt_padding(int padding, const void* /*data*/, int length) {
    if (padding >= 2 && padding <= 4) {
        return length;
    }
    return fail("AES decrypt unknown padding\n");
}

int AES_evp_encrypt(const KXAesEvpKey* settings, const void* data, int length, void* out) {
    if (settings == nullptr || settings->key[0] == '\0' || data == nullptr || out == nullptr ||
        length <= 0) {
        return fail("AES encrypt invalid parameter\n");
    }
    const KXAesEvpCipher* cipher = AES_evp_cipher(settings->mode);
    if (cipher == nullptr) {
        return -1;
    }
    // The context is freed on every path, failures included.
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher->get(), nullptr, bytes(settings->key),
                                   bytes(settings->IV)) != 1) {
        return fail("EVP_EncryptInit_ex AES failed\n");
    }
    // Only padding 0 leaves PKCS#7 to the library. In CBC 20 bytes then become 32: 16 from the
    // update and 16 from the final step.
    EVP_CIPHER_CTX_set_padding(ctx.get(), settings->padding == 0 ? 1 : 0);
    // Values 0 and 1 skip this check, as the library enforces whole blocks itself at the final
    // step. Any other value outside 2-4 gets through only with a length that is a multiple of 16.
    if (settings->padding != 0 && settings->padding != 1 &&
        AES_evp_check_encrypt_padding(settings->padding, data, length) < 0) {
        return -1;
    }
    auto* output = static_cast<unsigned char*>(out);
    int produced = 0;
    if (EVP_EncryptUpdate(ctx.get(), output, &produced, static_cast<const unsigned char*>(data),
                          length) != 1) {
        return fail("EVP_EncryptUpdate AES failed\n");
    }
    int last = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), output + produced, &last) != 1) {
        return fail("EVP_EncryptFinal_ex AES failed\n");
    }
    return produced + last;
}

int AES_evp_decrypt_init(const KXAesEvpKey* settings, KXAesEvpStream* stream) {
    if (settings == nullptr || stream == nullptr) {
        return fail("AES decrypt Invalid parameter\n");
    }
    const KXAesEvpCipher* cipher = AES_evp_cipher(settings->mode);
    if (cipher == nullptr) {
        return -1;
    }
    stream->cipher = cipher;
    // The pointer is read before it is ever set here, so the stream must start out
    // value-initialised. A stream that is started again reuses its context instead of leaking it.
    if (stream->context == nullptr) {
        stream->context = new (std::nothrow) KXAesEvpContext;
        if (stream->context == nullptr) {
            return fail("EVP_DecryptInit_ex AES failed\n");
        }
    }
    if (stream->context->ctx == nullptr) {
        stream->context->ctx = EVP_CIPHER_CTX_new();
    }
    if (stream->context->ctx == nullptr ||
        EVP_DecryptInit_ex(stream->context->ctx, cipher->get(), nullptr, bytes(settings->key),
                           bytes(settings->IV)) != 1) {
        return fail("EVP_DecryptInit_ex AES failed\n");
    }
    stream->padding = settings->padding;
    // Set on every init, so a reused context does not keep the padding choice of its previous run.
    EVP_CIPHER_CTX_set_padding(stream->context->ctx, settings->padding == 0 ? 1 : 0);
    return 0;
}

int AES_evp_decrypt_update(const void* data, int length, void* out, KXAesEvpStream* stream) {
    if (stream == nullptr) {
        return 0;
    }
    int produced = 0;
    // The tests short-circuit, so the library is called only once every pointer and the length
    // have passed.
    if (stream->context == nullptr || stream->context->ctx == nullptr ||
        stream->cipher == nullptr || data == nullptr || out == nullptr || length < 0 ||
        EVP_DecryptUpdate(stream->context->ctx, static_cast<unsigned char*>(out), &produced,
                          static_cast<const unsigned char*>(data), length) != 1) {
        return fail("EVP_DecryptUpdate AES failed\n");
    }
    return produced;
}

int AES_evp_decrypt_final(void* out, KXAesEvpStream* stream) {
    if (stream == nullptr) {
        return 0;
    }
    // The padding value is first checked here, not in init: with a value such as 5 the updates
    // still write their output and only the end fails.
    if (stream->padding < 0 || stream->padding > 4) {
        return fail("AES decrypt unknown padding\n");
    }
    int produced = 0;
    if (stream->context == nullptr || stream->context->ctx == nullptr ||
        stream->cipher == nullptr || out == nullptr ||
        EVP_DecryptFinal_ex(stream->context->ctx, static_cast<unsigned char*>(out), &produced) !=
            1) {
        return fail("EVP_DecryptFinal_ex AES failed\n");
    }
    return produced;
}

int AES_evp_cleanup(KXAesEvpStream* stream) {
    if (stream == nullptr) {
        return -1;
    }
    if (stream->context != nullptr) {
        // The library accepts a null ctx here. Nulling the context afterwards makes a second
        // cleanup harmless and lets init start the stream anew.
        EVP_CIPHER_CTX_free(stream->context->ctx);
        delete stream->context;
        stream->context = nullptr;
    }
    stream->cipher = nullptr;
    return 0;
}

int AES_evp_decrypt(const KXAesEvpKey* settings, const void* data, int length, void* out) {
    if (settings == nullptr || data == nullptr || out == nullptr || length <= 0) {
        return fail("AES decrypt Invalid data parameter\n");
    }
    KXAesEvpStream stream;
    // Declared after the stream, so it is destroyed first and still finds the stream alive.
    StreamGuard guard{&stream};
    if (AES_evp_decrypt_init(settings, &stream) != 0) {
        return -1;
    }
    const int produced = AES_evp_decrypt_update(data, length, out, &stream);
    if (produced < 0) {
        return -1;
    }
    // The final step writes right behind the update's bytes. With padding 0 the library holds back
    // the last block until then: 32 CBC bytes holding 27 of text give 16, then 11.
    const int last = AES_evp_decrypt_final(static_cast<unsigned char*>(out) + produced, &stream);
    if (last < 0) {
        return -1;
    }
    return produced + last;
}

int KXWHmacSha1Hex(char* out, const char* key, const char* text) {
    if (out == nullptr) {
        return 0;
    }
    // Emptied before anything can fail, so each return of 0 below leaves an empty text.
    out[0] = '\0';
    if (key == nullptr || text == nullptr) {
        return 0;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t digestLength = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key, std::strlen(key), bytes(text),
                  std::strlen(text), digest, sizeof(digest), &digestLength) == nullptr ||
        digestLength != 20) {
        ERR_clear_error();
        return 0;
    }
    // Twenty bytes fill out[0] to out[39], and the encoder puts the NUL at out[40].
    KXWHexEncode(digest, 20, out);
    return 40;
}
