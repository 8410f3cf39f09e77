/*
 * Checks AES encryption and decryption with a selectable mode and padding, in one call and in
 * pieces, and an HMAC-SHA1 that gives hex. Settings built by makeSettings go through the encrypt
 * and decrypt helpers, which turn a negative result into "<fail>" so that success and refusal
 * compare as strings. Results are held against fixed tables, the base library's own AES and a
 * reference built on the crypto library. Log captures check the messages of refused calls.
 * Decryption in pieces runs in the order init, update, final, clean-up, with the stream object
 * carrying the state between the calls.
 */
#include "util/crypto/kxwevpaes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/crypto_reference.h"
#include "support/log_capture.h"
#include "util/crypto/kxwaes.h"

namespace {

// Views the string's bytes without copying, so the pointer is valid only while the string lives
// unchanged.
const unsigned char* u8(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Copies exactly 16 bytes of key and IV, so both strings must have at least that many; a shorter
// one would be read past its end. The mode and padding are stored unchecked, which lets tests
// build invalid settings.
KXAesEvpKey makeSettings(int mode, int padding, const std::string& key = "0123456789abcdef",
                         const std::string& iv = "fedcba9876543210") {
    KXAesEvpKey settings{};
    std::memcpy(settings.key, key.data(), 16);
    std::memcpy(settings.IV, iv.data(), 16);
    settings.mode = mode;
    settings.padding = padding;
    return settings;
}

// Encrypts and returns the ciphertext, or "<fail>" for a negative result.
std::string encrypt(const KXAesEvpKey& settings, const std::string& plain) {
    // One spare block leaves room for padding, which can add up to 16 bytes; substr then trims the
    // string to the length returned.
    std::string out(plain.size() + 16, '\0');
    const int n =
        AES_evp_encrypt(&settings, plain.data(), static_cast<int>(plain.size()), out.data());
    return n < 0 ? "<fail>" : out.substr(0, n);
}

// The counterpart of encrypt, with the same "<fail>" convention; the result is shorter than the
// ciphertext when padding is removed.
std::string decrypt(const KXAesEvpKey& settings, const std::string& cipher) {
    std::string out(cipher.size() + 16, '\0');
    const int n =
        AES_evp_decrypt(&settings, cipher.data(), static_cast<int>(cipher.size()), out.data());
    return n < 0 ? "<fail>" : out.substr(0, n);
}

TEST(KxwEvpAesTest, PaddingAndLengthTable) {
    // CBC with padding 0: 16 -> 32 -> 16; CFB and OFB with padding 1: 5 -> 5; ECB and CBC with
    // padding 1 and 5 bytes fail at the final step; stream modes accept padding 2-4.
    const struct {
        // Modes are 0 for ECB, 1 for CBC, 2 for CFB and 3 for OFB. In the row 0, 0, 33, 48 the 33
        // bytes gain 15 bytes of padding to fill three blocks.
        int mode;
        int padding;
        int length;
        int cipherLength;  // -1: encryption fails
    } rows[] = {
        {1, 0, 16, 32}, {0, 0, 16, 32}, {1, 0, 5, 16},  {0, 0, 33, 48},
        {2, 1, 5, 5},   {3, 1, 5, 5},   {2, 0, 5, 5},   {0, 1, 5, -1},
        {1, 1, 5, -1},  {0, 1, 32, 32}, {1, 1, 48, 48}, {2, 2, 5, 5},
        {3, 4, 7, 7},   {1, 3, 32, 32}, {1, 7, 32, 32}, {1, 7, 5, -1},
    };
    for (const auto& row : rows) {
        const KXAesEvpKey settings = makeSettings(row.mode, row.padding);
        const std::string plain(row.length, 'q');
        // Declared inside the loop, so that every row checks a capture of its own.
        testenv::LogCapture log;
        const std::string cipher = encrypt(settings, plain);
        if (row.cipherLength < 0) {
            EXPECT_EQ("<fail>", cipher) << row.mode << "/" << row.padding << "/" << row.length;
            EXPECT_FALSE(log.text().empty());
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(row.cipherLength), cipher.size())
            << row.mode << "/" << row.padding << "/" << row.length;
        const std::string back = decrypt(settings, cipher);
        // Padding 7 is refused on the way back even though whole blocks encrypted with it: 32
        // bytes give 32 bytes of ciphertext, which decryption then rejects.
        if (row.padding > 4) {
            EXPECT_EQ("<fail>", back);
            EXPECT_TRUE(log.contains("AES decrypt unknown padding\n"));
        } else {
            EXPECT_EQ(plain, back) << row.mode << "/" << row.padding << "/" << row.length;
        }
    }
}

TEST(KxwEvpAesTest, EcbWithoutPaddingFailsAtTheFinalStep) {
    // Five bytes of ECB without padding: -1 with the final step's message.
    const KXAesEvpKey settings = makeSettings(0, 1);
    testenv::LogCapture log;
    char out[32];
    EXPECT_EQ(-1, AES_evp_encrypt(&settings, "12345", 5, out));
    // Compares the whole log, so any further message would fail the test. The update step merely
    // buffers five bytes; the incomplete block is noticed when the encryption is finished.
    EXPECT_EQ("EVP_EncryptFinal_ex AES failed\n", log.text());
}

TEST(KxwEvpAesTest, InvalidModeAndParameters) {
    // Mode 4 prints "AES invalid mode"; an empty key, null pointers and lengths of 0 or less
    // are refused with their messages.
    char out[64];
    {
        testenv::LogCapture log;
        EXPECT_EQ(nullptr, AES_evp_cipher(4));
        EXPECT_EQ(nullptr, AES_evp_cipher(-1));
        const KXAesEvpKey settings = makeSettings(4, 0);
        EXPECT_EQ(-1, AES_evp_encrypt(&settings, "x", 1, out));
        EXPECT_EQ(-1, AES_evp_decrypt(&settings, "0123456789abcdef", 16, out));
        EXPECT_TRUE(log.contains("AES invalid mode\n"));
    }
    {
        testenv::LogCapture log;
        KXAesEvpKey settings = makeSettings(1, 0);
        // A first key byte of 0 counts as an empty key, whatever the other 15 bytes hold.
        settings.key[0] = '\0';
        EXPECT_EQ(-1, AES_evp_encrypt(&settings, "x", 1, out));
        // Restores a valid key so that each of the next calls has a single bad argument and is
        // refused for that reason.
        settings = makeSettings(1, 0);
        EXPECT_EQ(-1, AES_evp_encrypt(&settings, nullptr, 1, out));
        EXPECT_EQ(-1, AES_evp_encrypt(&settings, "x", 1, nullptr));
        EXPECT_EQ(-1, AES_evp_encrypt(&settings, "x", 0, out));
        EXPECT_EQ(-1, AES_evp_encrypt(nullptr, "x", 1, out));
        // The message is 30 characters long with its newline; cutting there leaves out whatever
        // the later refused calls add to the log.
        EXPECT_EQ("AES encrypt invalid parameter\n", log.text().substr(0, 30));
        log.clear();
        EXPECT_EQ(-1, AES_evp_decrypt(&settings, "x", 0, out));
        EXPECT_EQ(-1, AES_evp_decrypt(&settings, nullptr, 16, out));
        EXPECT_TRUE(log.contains("AES decrypt Invalid data parameter\n"));
    }
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_NE(nullptr, AES_evp_cipher(mode));
    }
}

TEST(KxwEvpAesTest, AgreesWithTheTableCipher) {
    // ECB and CBC through the library equal the base library's own AES on random data.
    std::mt19937 random(123);
    // One block, one byte more than a block, four blocks, and a length with a partial last block.
    // With padding they become 32, 32, 80 and 112 bytes.
    for (int length : {16, 17, 64, 100}) {
        const std::string key = testenv::randomBytes(random, 16);
        const std::string iv = testenv::randomBytes(random, 16);
        const std::string plain = testenv::randomBytes(random, length);
        std::string own(length + 16, '\0');
        const int n = AES_cbc_Encrypt(u8(key), 16, u8(iv), u8(plain), length,
                                      reinterpret_cast<unsigned char*>(own.data()));
        // Cuts the spare room off, since the comparison below covers the length as well as the
        // bytes.
        own.resize(n);
        EXPECT_EQ(own, encrypt(makeSettings(1, 0, key, iv), plain)) << length;
        EXPECT_EQ(testenv::libraryCrypt(EVP_aes_128_ecb(), key, "", plain, true, true),
                  encrypt(makeSettings(0, 0, key, iv), plain));
        // CFB and OFB work as stream modes, so the ciphertext is as long as the plaintext, even
        // for 17 bytes.
        EXPECT_EQ(testenv::libraryCrypt(EVP_aes_128_cfb128(), key, iv, plain, true, false),
                  encrypt(makeSettings(2, 1, key, iv), plain));
        EXPECT_EQ(testenv::libraryCrypt(EVP_aes_128_ofb(), key, iv, plain, true, false),
                  encrypt(makeSettings(3, 1, key, iv), plain));
    }
}

TEST(KxwEvpAesTest, StreamingDecryptionInPieces) {
    // Feeding the ciphertext in 7-byte pieces and finishing gives the plaintext; clean-up frees
    // the context and nulls the cipher.
    std::mt19937 random(77);
    const std::string plain = testenv::randomBytes(random, 123);
    const KXAesEvpKey settings = makeSettings(1, 0);
    const std::string cipher = encrypt(settings, plain);
    // 123 bytes plus 5 of padding make eight blocks.
    ASSERT_EQ(128u, cipher.size());
    KXAesEvpStream stream;
    ASSERT_EQ(0, AES_evp_decrypt_init(&settings, &stream));
    EXPECT_NE(nullptr, stream.cipher);
    std::string out(cipher.size() + 16, '\0');
    int produced = 0;
    // Seven does not divide the block size, so pieces straddle block edges: 18 pieces of 7 bytes
    // are followed by one of 2.
    for (size_t at = 0; at < cipher.size(); at += 7) {
        const int n = std::min<int>(7, static_cast<int>(cipher.size() - at));
        // Writes behind the bytes produced so far. A result of 0 is normal, for example after the
        // first two pieces, whose 14 bytes do not complete a block.
        const int got = AES_evp_decrypt_update(cipher.data() + at, n, &out[produced], &stream);
        ASSERT_GE(got, 0);
        produced += got;
    }
    // The last block is held back until here because its padding must be checked and removed
    // first: the updates give 112 bytes and this call the remaining 11.
    const int last = AES_evp_decrypt_final(&out[produced], &stream);
    ASSERT_GE(last, 0);
    EXPECT_EQ(plain, out.substr(0, produced + last));
    EXPECT_EQ(0, AES_evp_cleanup(&stream));
    EXPECT_EQ(nullptr, stream.cipher);
    EXPECT_EQ(nullptr, stream.context);
    // A second clean-up finds both pointers null and still returns 0, so calling it twice is
    // allowed.
    EXPECT_EQ(0, AES_evp_cleanup(&stream));
}

TEST(KxwEvpAesTest, StreamingNullAndUnsetStreams) {
    // Null streams: init -1, update and final 0, clean-up -1; a stream after clean-up fails.
    const KXAesEvpKey settings = makeSettings(1, 0);
    char out[32];
    testenv::LogCapture log;
    EXPECT_EQ(-1, AES_evp_decrypt_init(&settings, nullptr));
    EXPECT_TRUE(log.contains("AES decrypt Invalid parameter\n"));
    // A null stream gives 0 here, whereas the stream below, which exists but was never
    // initialised, gives -1.
    EXPECT_EQ(0, AES_evp_decrypt_update("x", 1, out, nullptr));
    EXPECT_EQ(0, AES_evp_decrypt_final(out, nullptr));
    EXPECT_EQ(-1, AES_evp_cleanup(nullptr));
    KXAesEvpStream stream;
    EXPECT_EQ(-1, AES_evp_decrypt_update("0123456789abcdef", 16, out, &stream));
    EXPECT_TRUE(log.contains("EVP_DecryptUpdate AES failed\n"));
    EXPECT_EQ(-1, AES_evp_decrypt_final(out, &stream));
    // Init accepts an unknown padding; the refusal comes at the final step, so a caller cannot
    // rely on init to validate the settings.
    const KXAesEvpKey badPadding = makeSettings(1, 9);
    ASSERT_EQ(0, AES_evp_decrypt_init(&badPadding, &stream));
    // Drops the earlier messages, because the next check compares the whole log.
    log.clear();
    EXPECT_EQ(-1, AES_evp_decrypt_final(out, &stream));
    EXPECT_EQ("AES decrypt unknown padding\n", log.text());
    // The stream still has to be cleaned up after a failed final step, as init succeeded.
    EXPECT_EQ(0, AES_evp_cleanup(&stream));
}

TEST(KxwEvpAesTest, WrongKeyFailsThePaddingCheck) {
    // A ciphertext decrypted under another key almost surely fails the final padding check.
    const std::string cipher = encrypt(makeSettings(1, 0), std::string(40, 'z'));
    // Both keys, the IV and the text are fixed, so the outcome is the same on every run. A wrong
    // key would slip through the padding check roughly once in 256 cases.
    EXPECT_EQ("<fail>", decrypt(makeSettings(1, 0, "another key 1234"), cipher));
}

TEST(KxwEvpAesTest, PaddingChecks) {
    // The encryption check passes multiples of 16 or paddings 2-4; the decryption check only
    // paddings 2-4.
    const struct {
        // The last two columns are the expected results: the given length when the check passes,
        // -1 when it refuses. Padding 5 with 16 bytes shows the difference, as encryption accepts
        // the whole block and decryption refuses the padding.
        int padding;
        int length;
        int encrypt;
        int decrypt;
    } rows[] = {
        {0, 32, 32, -1}, {1, 5, -1, -1}, {2, 5, 5, 5},    {3, 7, 7, 7},
        {4, 16, 16, 16}, {5, 5, -1, -1}, {5, 16, 16, -1},
    };
    for (const auto& row : rows) {
        testenv::LogCapture log;
        EXPECT_EQ(row.encrypt, AES_evp_check_encrypt_padding(row.padding, "", row.length));
        EXPECT_EQ(row.decrypt, AES_evp_check_decrypt_padding(row.padding, "", row.length));
        // Comparing the two truth values demands the message on refusal and its absence on
        // success.
        EXPECT_EQ(row.encrypt < 0, log.contains("AES encrypt unknown padding\n"));
        EXPECT_EQ(row.decrypt < 0, log.contains("AES decrypt unknown padding\n"));
    }
}

TEST(KxwEvpAesTest, LogNeverCarriesKeyOrData) {
    // Failing calls log reasons only.
    KXAesEvpKey settings = makeSettings(0, 1, "KEYKEYKEYKEYKEYK");
    testenv::LogCapture log;
    char out[64];
    AES_evp_encrypt(&settings, "SECRETPLAINTEXT", 15, out);
    settings.mode = 9;
    AES_evp_decrypt(&settings, "SECRETPLAINTEXT!", 16, out);
    // Without this, an empty log would satisfy the two checks below and prove nothing.
    EXPECT_FALSE(log.text().empty());
    EXPECT_FALSE(log.contains("KEYKEY"));
    EXPECT_FALSE(log.contains("SECRET"));
}

TEST(KxwHmacSha1HexTest, PublishedVectors) {
    // Empty key and text, and RFC 2202 cases 2 and 6 (a key longer than the block).
    const struct {
        // Keys are passed on as C strings, so they must not contain a NUL. The 80-byte key is
        // longer than the 64-byte block and is therefore hashed before use.
        std::string key;
        const char* text;
        const char* hex;
    } rows[] = {
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& row : rows) {
        // 40 hex digits and the terminating NUL; the return value counts the digits alone.
        char out[41];
        EXPECT_EQ(40, KXWHmacSha1Hex(out, row.key.c_str(), row.text));
        EXPECT_STREQ(row.hex, out);
    }
}

TEST(KxwHmacSha1HexTest, NullArgumentsGiveZero) {
    // No digest for null arguments: 0 and an empty output.
    char out[41] = "x";
    EXPECT_EQ(0, KXWHmacSha1Hex(out, nullptr, "t"));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, KXWHmacSha1Hex(out, "k", nullptr));
    EXPECT_EQ(0, KXWHmacSha1Hex(nullptr, "k", "t"));
}

}  // namespace
