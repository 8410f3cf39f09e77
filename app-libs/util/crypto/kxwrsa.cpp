#include "util/crypto/kxwrsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>

#include "util/crypto/kxwbase64.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 0;
constexpr int kLogError = 2;

constexpr char kPublicBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kPublicEnd[] = "-----END PUBLIC KEY-----";
constexpr char kPrivateBegin[] = "-----BEGIN PRIVATE KEY-----";
constexpr char kPrivateEnd[] = "-----END PRIVATE KEY-----";
constexpr size_t kPemLine = 64;

// The block size the callers' buffers are made for.
constexpr int kMaxKeyBytes = 128;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

int fail(const char* message) {
    ERR_clear_error();
    KXWLogPrint(kLogModule, kLogError, "%s", message);
    return -1;
}

std::string pemWrap(bool isPublic, const char* body) {
    std::string pem = isPublic ? kPublicBegin : kPrivateBegin;
    pem += '\n';
    const size_t length = std::strlen(body);
    for (size_t at = 0; at < length; at += kPemLine) {
        pem.append(body + at, length - at < kPemLine ? length - at : kPemLine);
        pem += '\n';
    }
    pem += isPublic ? kPublicEnd : kPrivateEnd;
    return pem;
}

// The key as PEM: wrapped when it holds neither the begin line (with its line end) nor the end
// line of its kind.
std::string asPem(bool isPublic, const char* key) {
    const std::string beginLine = std::string(isPublic ? kPublicBegin : kPrivateBegin) + "\n";
    if (std::strstr(key, beginLine.c_str()) == nullptr &&
        std::strstr(key, isPublic ? kPublicEnd : kPrivateEnd) == nullptr) {
        return pemWrap(isPublic, key);
    }
    return key;
}

// Never asks for a pass phrase: an encrypted private key simply does not load, instead of the
// library prompting on the terminal.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
    return -1;
}

bool isRsa(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "RSA") != 0;
}

// Trims the blanks the library's block decoder skipped around a Base64 text.
void trimBlanks(const char*& text, int& length) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (length > 0 && blank(text[0])) {
        ++text;
        --length;
    }
    while (length > 0 && blank(text[length - 1])) {
        --length;
    }
}

}  // namespace

int KXWPemWrap(int isPublic, const char* body, char* out) {
    if (body == nullptr || out == nullptr) {
        return -1;
    }
    const std::string pem = pemWrap(isPublic != 0, body);
    std::memcpy(out, pem.c_str(), pem.size() + 1);
    return 0;
}

int KXWRsaPublicEncrypt(const char* publicKey, const void* data, int length, char* out) {
    if (publicKey == nullptr || data == nullptr || out == nullptr || length < 1 ||
        length > kKXWRsaMaxPlainLength) {
        return fail("Invalid parameter\n");
    }
    const std::string pem = asPem(true, publicKey);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return fail("Failed to BIO new memory buffer\n");
    }
    PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key || !isRsa(key.get())) {
        return fail("Failed to load public key\n");
    }
    // A larger key would write more Base64 than the callers' buffers hold.
    if (EVP_PKEY_get_size(key.get()) > kMaxKeyBytes) {
        return fail("RSA key larger than 1024 bits\n");
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    unsigned char block[kMaxKeyBytes];
    size_t blockLength = sizeof(block);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), block, &blockLength, static_cast<const unsigned char*>(data),
                         static_cast<size_t>(length)) <= 0) {
        return fail("Failed to RSA public encrypt\n");
    }
    return KXWBase64Encode(block, static_cast<int>(blockLength), out);
}

int KXWRsaPrivateDecrypt(const char* privateKey, const char* text, int length, void* out) {
    if (privateKey == nullptr || text == nullptr || out == nullptr || length < 1 ||
        length > kKXWRsaMaxCipherText) {
        return fail("Invalid parameter\n");
    }
    const std::string pem = asPem(false, privateKey);
    trimBlanks(text, length);
    unsigned char block[kMaxKeyBytes + 4];  // 3 * (173 / 4) + 1 bytes at most
    const int blockLength = KXWBase64Decode(text, length, block);
    if (blockLength <= 0) {
        return fail("Failed to decode block\n");
    }
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return fail("Failed to BIO new memory buffer\n");
    }
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key || !isRsa(key.get())) {
        return fail("Failed to load private key\n");
    }
    // The block must be one key-sized block of a key the outputs are made for.
    const int keyBytes = EVP_PKEY_get_size(key.get());
    if (keyBytes > kMaxKeyBytes || blockLength != keyBytes) {
        return fail("Failed private decrypt\n");
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    unsigned char plain[kMaxKeyBytes];
    size_t plainLength = sizeof(plain);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), plain, &plainLength, block, static_cast<size_t>(blockLength)) <=
            0) {
        OPENSSL_cleanse(plain, sizeof(plain));
        return fail("Failed private decrypt\n");
    }
    std::memcpy(out, plain, plainLength);
    OPENSSL_cleanse(plain, sizeof(plain));
    return static_cast<int>(plainLength);
}
