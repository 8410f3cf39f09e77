#include "util/crypto/kxwrsa.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "support/crypto_reference.h"
#include "support/log_capture.h"
#include "util/crypto/kxwbase64.h"

namespace {

struct KeyPair {
    std::string publicPem;
    std::string privatePem;
};

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

KeyPair makeKeyPair(unsigned bits) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
    std::unique_ptr<BIO, int (*)(BIO*)> pub(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, int (*)(BIO*)> priv(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(pub.get(), key.get());
    PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {bioText(pub.get()), bioText(priv.get())};
}

// The Base64 body of a PEM text: its lines without the armour and without line ends.
std::string bareBody(const std::string& pem) {
    std::string body;
    size_t at = 0;
    while (at < pem.size()) {
        size_t end = pem.find('\n', at);
        if (end == std::string::npos) {
            end = pem.size();
        }
        const std::string line = pem.substr(at, end - at);
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
        at = end + 1;
    }
    return body;
}

// Decrypts a Base64 ciphertext with the library directly.
std::string libraryDecrypt(const std::string& privatePem, const std::string& base64) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(
        BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    unsigned char block[512];
    const int blockLength =
        EVP_DecodeBlock(block, reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size()));
    unsigned char plain[512];
    size_t plainLength = sizeof(plain);
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), plain, &plainLength, block, blockLength - 1) <= 0) {
        return "<fail>";
    }
    return std::string(reinterpret_cast<char*>(plain), plainLength);
}

class KxwRsaTest : public testing::Test {
protected:
    static void SetUpTestSuite() { keys_ = new KeyPair(makeKeyPair(1024)); }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    static const KeyPair& keys() { return *keys_; }

    static std::string encrypt(const std::string& key, const std::string& plain) {
        char out[kKXWRsaMaxCipherText];
        const int n =
            KXWRsaPublicEncrypt(key.c_str(), plain.data(), static_cast<int>(plain.size()), out);
        if (n < 0) {
            return "<fail>";
        }
        EXPECT_EQ(static_cast<int>(std::strlen(out)), n);
        return out;
    }
    static std::string decrypt(const std::string& key, const std::string& text) {
        char out[kKXWRsaMaxPlainLength];
        const int n =
            KXWRsaPrivateDecrypt(key.c_str(), text.c_str(), static_cast<int>(text.size()), out);
        return n < 0 ? "<fail>" : std::string(out, n);
    }

private:
    static KeyPair* keys_;
};

KeyPair* KxwRsaTest::keys_ = nullptr;

TEST(KxwPemWrapTest, LinesOfSixtyFourCharacters) {
    // A 150-character body becomes lines of 64, 64 and 22 characters between the armour of its
    // kind; the end line has no line end.
    const std::string body(150, 'Q');
    char out[400];
    ASSERT_EQ(0, KXWPemWrap(1, body.c_str(), out));
    const std::string lines =
        std::string(64, 'Q') + "\n" + std::string(64, 'Q') + "\n" + std::string(22, 'Q') + "\n";
    EXPECT_EQ("-----BEGIN PUBLIC KEY-----\n" + lines + "-----END PUBLIC KEY-----", out);
    ASSERT_EQ(0, KXWPemWrap(0, body.substr(0, 64).c_str(), out));
    EXPECT_EQ(
        "-----BEGIN PRIVATE KEY-----\n" + std::string(64, 'Q') + "\n-----END PRIVATE KEY-----",
        out);
    EXPECT_EQ(-1, KXWPemWrap(1, nullptr, out));
    EXPECT_EQ(-1, KXWPemWrap(1, "x", nullptr));
}

TEST_F(KxwRsaTest, RoundTripWithPemAndBareKeys) {
    // Our ciphertext is 172 Base64 characters, the library decrypts it, and so do we, with the
    // keys as PEM or as bare Base64 bodies; every length from 1 to 117 bytes.
    std::mt19937 random(1024);
    const std::string bodies[] = {keys().publicPem, bareBody(keys().publicPem)};
    const std::string privates[] = {keys().privatePem, bareBody(keys().privatePem)};
    for (int length : {1, 2, 16, 64, 116, 117}) {
        const std::string plain = testenv::randomBytes(random, length);
        for (int form = 0; form < 2; ++form) {
            const std::string cipher = encrypt(bodies[form], plain);
            ASSERT_EQ(172u, cipher.size()) << length << " " << form;
            EXPECT_EQ(plain, libraryDecrypt(keys().privatePem, cipher));
            EXPECT_EQ(plain, decrypt(privates[form], cipher)) << length << " " << form;
        }
    }
}

TEST_F(KxwRsaTest, DecryptsWhatTheLibraryEncrypts) {
    // A ciphertext made by the library decrypts with our helper, with blanks around the text.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(
        BIO_new_mem_buf(keys().publicPem.data(), static_cast<int>(keys().publicPem.size())),
        BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    const std::string plain = "password:nonce1234";
    unsigned char block[128];
    size_t blockLength = sizeof(block);
    ASSERT_GT(EVP_PKEY_encrypt_init(ctx.get()), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
    ASSERT_GT(EVP_PKEY_encrypt(ctx.get(), block, &blockLength,
                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size()),
              0);
    char text[200];
    KXWBase64Encode(block, static_cast<int>(blockLength), text);
    EXPECT_EQ(plain, decrypt(keys().privatePem, text));
    EXPECT_EQ("<fail>", decrypt(keys().privatePem, std::string(" ") + text + "\n"))
        << "173 characters after the blank: longer than a block's text";
    EXPECT_EQ(plain, decrypt(keys().privatePem, std::string(text) + "\n"));
}

TEST_F(KxwRsaTest, InputLimitsAndArguments) {
    // 118 bytes, 0 bytes and null arguments fail with "Invalid parameter" and leave the output
    // untouched.
    testenv::LogCapture log;
    char out[kKXWRsaMaxCipherText];
    std::memset(out, '#', sizeof(out));
    const std::string big(118, 'x');
    EXPECT_EQ(-1, KXWRsaPublicEncrypt(keys().publicPem.c_str(), big.data(), 118, out));
    EXPECT_EQ(-1, KXWRsaPublicEncrypt(keys().publicPem.c_str(), big.data(), 0, out));
    EXPECT_EQ(-1, KXWRsaPublicEncrypt(nullptr, big.data(), 5, out));
    EXPECT_EQ(-1, KXWRsaPublicEncrypt(keys().publicPem.c_str(), nullptr, 5, out));
    EXPECT_EQ(-1, KXWRsaPrivateDecrypt(keys().privatePem.c_str(), "QQ==", 0, out));
    EXPECT_EQ(-1, KXWRsaPrivateDecrypt(keys().privatePem.c_str(), big.c_str(), 174, out));
    EXPECT_EQ(-1, KXWRsaPrivateDecrypt(nullptr, "QQ==", 4, out));
    EXPECT_EQ("Invalid parameter\n", log.text().substr(0, 18));
    for (char c : out) {
        ASSERT_EQ('#', c);
    }
}

TEST_F(KxwRsaTest, KeyAndCiphertextFailures) {
    // Keys that do not load, a key larger than 1024 bits, bad Base64, a wrong key and a
    // truncated block fail with their messages, the output untouched; nothing secret is
    // logged.
    const std::string plain = "SECRETPASSWORD";
    const std::string cipher = encrypt(keys().publicPem, plain);
    ASSERT_EQ(172u, cipher.size());
    const KeyPair other = makeKeyPair(1024);
    const KeyPair big = makeKeyPair(2048);
    const struct {
        std::string key;
        std::string text;
        bool isEncrypt;
        const char* message;
    } rows[] = {
        {"not a key at all", "", true, "Failed to load public key\n"},
        {keys().privatePem, "", true, "Failed to load public key\n"},
        {big.publicPem, "", true, "RSA key larger than 1024 bits\n"},
        {keys().privatePem, "Zm9v!", false, "Failed to decode block\n"},
        {keys().privatePem, cipher.substr(0, 168), false, "Failed private decrypt\n"},
        {"not a key", cipher, false, "Failed to load private key\n"},
        {keys().publicPem, cipher, false, "Failed to load private key\n"},
        {other.privatePem, cipher, false, "Failed private decrypt\n"},
        {big.privatePem, cipher, false, "Failed private decrypt\n"},
    };
    for (const auto& row : rows) {
        testenv::LogCapture log;
        char out[kKXWRsaMaxCipherText];
        std::memset(out, '#', sizeof(out));
        if (row.isEncrypt) {
            EXPECT_EQ(-1, KXWRsaPublicEncrypt(row.key.c_str(), plain.data(),
                                              static_cast<int>(plain.size()), out));
        } else {
            EXPECT_EQ(-1, KXWRsaPrivateDecrypt(row.key.c_str(), row.text.c_str(),
                                               static_cast<int>(row.text.size()), out));
        }
        EXPECT_EQ(row.message, log.text());
        for (char c : out) {
            ASSERT_EQ('#', c) << row.message;
        }
    }
    testenv::LogCapture log;
    decrypt(other.privatePem, cipher);
    EXPECT_FALSE(log.contains("SECRET"));
    EXPECT_FALSE(log.contains("PRIVATE"));
}

}  // namespace
