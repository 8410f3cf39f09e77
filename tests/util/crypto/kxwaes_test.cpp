#include "util/crypto/kxwaes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/crypto_reference.h"
#include "support/log_capture.h"

namespace {

using testenv::fromHex;
using testenv::libraryCrypt;
using testenv::toHex;

const unsigned char* u8(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

std::string complement(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    return out;
}

struct CtxDeleter {
    void operator()(AES_CTX* ctx) const { AES_free_ctx(ctx); }
};
using CtxPtr = std::unique_ptr<AES_CTX, CtxDeleter>;

const std::string kKey16 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = fromHex("000102030405060708090a0b0c0d0e0f");

// ---- Cipher core ----

TEST(KxwAesCoreTest, Fips197Vectors) {
    // The example vectors of FIPS-197 appendix C for 128-, 192- and 256-bit keys, both ways.
    const std::string plain = fromHex("00112233445566778899aabbccddeeff");
    const struct {
        int bits;
        const char* cipher;
        int rounds;
    } rows[] = {
        {128, "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {192, "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {256, "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const auto& row : rows) {
        std::string key;
        for (int i = 0; i < row.bits / 8; ++i) {
            key += static_cast<char>(i);
        }
        AESKeyInstance enc{};
        AESKeyInstance dec{};
        ASSERT_EQ(1, makeKey(&enc, kAesDirEncrypt, row.bits, u8(key)));
        ASSERT_EQ(1, makeKey(&dec, kAesDirDecrypt, row.bits, u8(key)));
        EXPECT_EQ(row.rounds, enc.rounds);
        EXPECT_EQ(row.rounds, dec.rounds);
        std::string out(16, '\0');
        AES_encrypt_block(enc.schedule, enc.rounds, u8(plain), u8(out));
        EXPECT_EQ(row.cipher, toHex(out)) << row.bits;
        AES_decrypt_block(dec.schedule, dec.rounds, u8(out), u8(out));
        EXPECT_EQ(plain, out) << row.bits;
    }
}

TEST(KxwAesCoreTest, KeyExpansionOfAppendixA) {
    // The last round key word of the appendix A.1 expansion, and the encryption schedule kept
    // beside the decryption one.
    uint32_t schedule[kAesMaxScheduleWords];
    ASSERT_EQ(10, AES_expand_key_enc(schedule, u8(kKey16), 128));
    EXPECT_EQ(0xb6630ca6u, schedule[43]);
    EXPECT_EQ(0x2b7e1516u, schedule[0]);
    AESKeyInstance dec{};
    ASSERT_EQ(1, makeKey(&dec, kAesDirDecrypt, 128, u8(kKey16)));
    EXPECT_EQ(0, std::memcmp(schedule, dec.encSchedule, 44 * sizeof(uint32_t)));
    EXPECT_EQ(0, AES_expand_key_enc(schedule, u8(kKey16), 100));
}

TEST(KxwAesCoreTest, MakeKeyAndCipherInitErrors) {
    // The reference interface's error codes; a null IV gives 16 zero bytes.
    AESKeyInstance key{};
    EXPECT_EQ(kAesBadKeyInstance, makeKey(nullptr, kAesDirEncrypt, 128, u8(kKey16)));
    EXPECT_EQ(kAesBadKeyDir, makeKey(&key, 2, 128, u8(kKey16)));
    EXPECT_EQ(kAesBadKeyMaterial, makeKey(&key, kAesDirEncrypt, 100, u8(kKey16)));
    EXPECT_EQ(kAesBadKeyMaterial, makeKey(&key, kAesDirEncrypt, 128, nullptr));
    AESCipherInstance cipher{};
    EXPECT_EQ(kAesBadCipherMode, cipherInit(&cipher, 0, nullptr));
    EXPECT_EQ(kAesBadCipherMode, cipherInit(&cipher, 4, nullptr));
    std::memset(cipher.iv, 0xAA, 16);
    EXPECT_EQ(1, cipherInit(&cipher, kAesModeCbc, nullptr));
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<char*>(cipher.iv), 16));
    EXPECT_EQ(kAesBadCipherState, cipherInit(nullptr, kAesModeCbc, nullptr));
}

TEST(KxwAesCoreTest, BlockModesMatchTheTlsLibrary) {
    // ECB, CBC and one-bit CFB over random data and every key size equal the library's; CBC
    // encryption keeps the IV, CBC decryption leaves the last ciphertext block in it.
    std::mt19937 random(197);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        const std::string key = testenv::randomBytes(random, keyBytes);
        const std::string iv = testenv::randomBytes(random, 16);
        const std::string plain = testenv::randomBytes(random, 80);
        const int bits = static_cast<int>(keyBytes * 8);
        AESKeyInstance enc{};
        AESKeyInstance dec{};
        ASSERT_EQ(1, makeKey(&enc, kAesDirEncrypt, bits, u8(key)));
        ASSERT_EQ(1, makeKey(&dec, kAesDirDecrypt, bits, u8(key)));
        const struct {
            uint8_t mode;
            const EVP_CIPHER* reference;
        } modes[] = {
            {kAesModeEcb, testenv::libraryAesEcb(keyBytes)},
            {kAesModeCbc, testenv::libraryAesCbc(keyBytes)},
            {kAesModeCfb1, testenv::libraryAesCfb1(keyBytes)},
        };
        for (const auto& m : modes) {
            const std::string expected = libraryCrypt(m.reference, key, iv, plain, true, false);
            AESCipherInstance cipher{};
            ASSERT_EQ(1, cipherInit(&cipher, m.mode, u8(iv)));
            std::string out(plain.size() + 5, '\0');
            // 85 bytes: the 5 beyond the last whole block are not processed.
            std::string input = plain + "tail!";
            ASSERT_EQ(80, AES_encrypt_bytes(&cipher, &enc, u8(input), 85, u8(out)));
            EXPECT_EQ(expected, out.substr(0, 80)) << int(m.mode) << " " << keyBytes;
            EXPECT_EQ(std::string(5, '\0'), out.substr(80));
            const std::string ivAfter(reinterpret_cast<char*>(cipher.iv), 16);
            if (m.mode == kAesModeCbc) {
                EXPECT_EQ(iv, ivAfter);
            }
            if (m.mode == kAesModeCfb1) {
                EXPECT_EQ(expected.substr(64, 16), ivAfter) << "CFB shifts the ciphertext in";
            }

            AESCipherInstance decipher{};
            ASSERT_EQ(1, cipherInit(&decipher, m.mode, u8(iv)));
            const AESKeyInstance& key2 = m.mode == kAesModeCfb1 ? enc : dec;
            std::string back = expected;  // decrypted in place
            ASSERT_EQ(640, AES_block_crypt(&decipher, &key2, u8(back), 640, u8(back)));
            EXPECT_EQ(plain, back) << int(m.mode) << " " << keyBytes;
            if (m.mode == kAesModeCbc) {
                EXPECT_EQ(expected.substr(64, 16),
                          std::string(reinterpret_cast<char*>(decipher.iv), 16));
            }
        }
    }
}

TEST(KxwAesCoreTest, WholeBlockPathMatchesTheTableCipher) {
    // The one-shot CBC encryption (the CPU's AES instructions where it has them) equals the
    // table block cipher chained by hand, for every key size, lengths up to 70 000 bytes,
    // input and output at odd addresses, and in place.
    std::mt19937 random(2027);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (int round = 0; round < 6; ++round) {
            const std::string key = testenv::randomBytes(random, keyBytes);
            const std::string iv = testenv::randomBytes(random, 16);
            const size_t length = round == 0 ? 16 : 16 * (1 + random() % (70000 / 16));
            const size_t offset = 1 + random() % 15;
            const std::string input =
                testenv::randomBytes(random, offset) + testenv::randomBytes(random, length);
            AESKeyInstance enc{};
            ASSERT_EQ(1, makeKey(&enc, kAesDirEncrypt, static_cast<int>(keyBytes * 8), u8(key)));
            std::string expected(length, '\0');
            std::string chain = iv;
            for (size_t at = 0; at < length; at += 16) {
                for (size_t i = 0; i < 16; ++i) {
                    chain[i] = static_cast<char>(chain[i] ^ input[offset + at + i]);
                }
                AES_encrypt_block(enc.schedule, enc.rounds, u8(chain), u8(chain));
                expected.replace(at, 16, chain);
            }
            std::string out(offset + length, '\0');
            ASSERT_EQ(0, AES_cbc_Encrypt_no_padding(u8(key), static_cast<int>(keyBytes), u8(iv),
                                                    u8(input) + offset, static_cast<int>(length),
                                                    u8(out) + offset));
            EXPECT_EQ(expected, out.substr(offset)) << keyBytes << " " << length;
            // In place: each block is read before the one before it is written over it.
            std::string inPlace = input;
            ASSERT_EQ(0, AES_cbc_Encrypt_no_padding(u8(key), static_cast<int>(keyBytes), u8(iv),
                                                    u8(inPlace) + offset, static_cast<int>(length),
                                                    u8(inPlace) + offset));
            EXPECT_EQ(expected, inPlace.substr(offset)) << keyBytes << " " << length << " in place";
        }
    }
}

TEST(KxwAesCoreTest, DirectionAndStateErrors) {
    // A key made for the other direction, null instances and unknown modes give -5.
    AESKeyInstance enc{};
    AESKeyInstance dec{};
    ASSERT_EQ(1, makeKey(&enc, kAesDirEncrypt, 128, u8(kKey16)));
    ASSERT_EQ(1, makeKey(&dec, kAesDirDecrypt, 128, u8(kKey16)));
    AESCipherInstance cipher{};
    ASSERT_EQ(1, cipherInit(&cipher, kAesModeCbc, u8(kIv)));
    unsigned char block[16] = {};
    EXPECT_EQ(kAesBadCipherState, AES_encrypt_bytes(&cipher, &dec, block, 16, block));
    EXPECT_EQ(kAesBadCipherState, AES_encrypt_bytes(nullptr, &enc, block, 16, block));
    EXPECT_EQ(kAesBadCipherState, AES_block_crypt(&cipher, &enc, block, 128, block));
    EXPECT_EQ(kAesBadCipherState, AES_block_crypt(&cipher, nullptr, block, 128, block));
    EXPECT_EQ(kAesBadCipherState, AES_encrypt_bytes(&cipher, &enc, nullptr, 16, block));
    cipher.mode = 9;
    EXPECT_EQ(kAesBadCipherState, AES_encrypt_bytes(&cipher, &enc, block, 16, block));
    EXPECT_EQ(kAesBadCipherState, AES_block_crypt(&cipher, &dec, block, 128, block));
    cipher.mode = kAesModeCfb1;
    EXPECT_EQ(kAesBadCipherMode, AES_cbc_encrypt_padded(&cipher, &enc, block, 16, block, 0));
    cipher.mode = kAesModeEcb;
    EXPECT_EQ(16, AES_cbc_encrypt_padded(&cipher, &enc, block, 16, block, 0));
}

// ---- One-shot CBC ----

TEST(KxwAesOneShotTest, PaddedRoundTripsMatchTheTlsLibrary) {
    // Any length and key size: the padded ciphertext is the library's, 16 * (n / 16 + 1)
    // long, decrypts to the input, and the caller's IV stays as it was.
    std::mt19937 random(7);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (int length : {1, 15, 16, 17, 31, 32, 100}) {
            const std::string key = testenv::randomBytes(random, keyBytes);
            std::string iv = testenv::randomBytes(random, 16);
            const std::string ivCopy = iv;
            const std::string plain = testenv::randomBytes(random, length);
            std::string out(length + 16, '\0');
            const int n = AES_cbc_Encrypt(u8(key), static_cast<int>(keyBytes), u8(iv), u8(plain),
                                          length, u8(out));
            ASSERT_EQ(16 * (length / 16 + 1), n);
            out.resize(n);
            EXPECT_EQ(libraryCrypt(testenv::libraryAesCbc(keyBytes), key, iv, plain, true, true),
                      out);
            std::string back(n, '\0');
            ASSERT_EQ(length, AES_cbc_Decrypt(u8(key), static_cast<int>(keyBytes), u8(iv), u8(out),
                                              n, u8(back)));
            EXPECT_EQ(plain, back.substr(0, length));
            EXPECT_EQ(ivCopy, iv);
        }
    }
}

TEST(KxwAesOneShotTest, SixteenBytesGainAWholePaddingBlock) {
    // 16 bytes encrypt to 32 and decrypt back to 16.
    const std::string plain = "0123456789abcdef";
    std::string out(32, '\0');
    ASSERT_EQ(32, AES_cbc_Encrypt(u8(kKey16), 16, u8(kIv), u8(plain), 16, u8(out)));
    std::string back(32, '\0');
    ASSERT_EQ(16, AES_cbc_Decrypt(u8(kKey16), 16, u8(kIv), u8(out), 32, u8(back)));
    EXPECT_EQ(plain, back.substr(0, 16));
}

TEST(KxwAesOneShotTest, NoPaddingFormsMatchTheTlsLibrary) {
    // Without padding the ciphertext is the library's raw CBC and both calls return 0.
    std::mt19937 random(8);
    const std::string plain = testenv::randomBytes(random, 64);
    std::string out(64, '\0');
    ASSERT_EQ(0, AES_cbc_Encrypt_no_padding(u8(kKey16), 16, u8(kIv), u8(plain), 64, u8(out)));
    EXPECT_EQ(libraryCrypt(EVP_aes_128_cbc(), kKey16, kIv, plain, true, false), out);
    std::string back(64, '\0');
    ASSERT_EQ(0, AES_cbc_Decrypt_no_padding(u8(kKey16), 16, u8(kIv), u8(out), 64, u8(back)));
    EXPECT_EQ(plain, back);
}

TEST(KxwAesOneShotTest, BadPaddingGivesMinusEightAndWritesNothing) {
    // Last decrypted bytes of 0, 17, or a run that does not repeat its value are refused with
    // -8, the output untouched.
    const std::string lastBlocks[] = {
        std::string(15, 'a') + '\0',
        std::string(15, 'a') + '\x11',
        std::string(12, 'a') + "\x04\x04\x03\x04",
        std::string(16, '\x20'),
    };
    for (const std::string& last : lastBlocks) {
        const std::string plain = std::string(16, 'p') + last;
        const std::string cipher = libraryCrypt(EVP_aes_128_cbc(), kKey16, kIv, plain, true, false);
        std::string out(32, '#');
        testenv::LogCapture log;
        EXPECT_EQ(kAesBadPadding,
                  AES_cbc_Decrypt(u8(kKey16), 16, u8(kIv), u8(cipher), 32, u8(out)));
        EXPECT_EQ(std::string(32, '#'), out);
        EXPECT_TRUE(log.contains("AES_cbc_Decrypt bad padding"));
        EXPECT_FALSE(log.contains("pppp"));
    }
}

TEST(KxwAesOneShotTest, ArgumentChecksAndTheirMessages) {
    // Key lengths other than 16, 24, 32 and bad arguments give -1 and their messages.
    unsigned char data[32] = {};
    unsigned char out[48];
    using Fn = int (*)(const unsigned char*, int, const unsigned char*, const unsigned char*, int,
                       unsigned char*);
    const struct {
        Fn fn;
        const char* name;
    } fns[] = {
        {AES_cbc_Encrypt, "AES_cbc_Encrypt"},
        {AES_cbc_Encrypt_no_padding, "AES_cbc_Encrypt_no_padding"},
        {AES_cbc_Decrypt, "AES_cbc_Decrypt"},
        {AES_cbc_Decrypt_no_padding, "AES_cbc_Decrypt_no_padding"},
    };
    for (const auto& f : fns) {
        testenv::LogCapture log;
        EXPECT_EQ(-1, f.fn(u8(kKey16), 20, u8(kIv), data, 16, out));
        EXPECT_TRUE(log.contains(std::string(f.name) + " invalid key_len 20\n")) << log.text();
        log.clear();
        EXPECT_EQ(-1, f.fn(nullptr, 16, u8(kIv), data, 16, out));
        EXPECT_EQ(-1, f.fn(u8(kKey16), 16, nullptr, data, 16, out));
        EXPECT_EQ(-1, f.fn(u8(kKey16), 16, u8(kIv), nullptr, 16, out));
        EXPECT_EQ(-1, f.fn(u8(kKey16), 16, u8(kIv), data, 16, nullptr));
        EXPECT_EQ(-1, f.fn(u8(kKey16), 16, u8(kIv), data, 0, out));
        EXPECT_TRUE(log.contains(std::string(f.name) + " invalid args key:")) << log.text();
    }
    testenv::LogCapture log;
    EXPECT_EQ(-1, AES_cbc_Decrypt(u8(kKey16), 16, u8(kIv), data, 20, out));
    EXPECT_TRUE(log.contains("in_len:20"));
    EXPECT_EQ(32, AES_cbc_Encrypt(u8(kKey16), 16, u8(kIv), data, 20, out)) << "any length pads";
}

// ---- Streaming CBC ----

CtxPtr newContext(int blockSize) {
    CtxPtr ctx(AES_new_ctx());
    EXPECT_NE(nullptr, ctx);
    EXPECT_EQ(0, AES_setup(ctx.get(), u8(kKey16), 16, u8(kIv), 16, blockSize));
    return ctx;
}

TEST(KxwAesStreamTest, SetupChecks) {
    // Key lengths 16 and 32 pass; 24 and 20 are an invalid key_len, 48 fails the expansion;
    // block sizes above 1024 are invalid params, 40 an invalid block_size.
    CtxPtr ctx(AES_new_ctx());
    ASSERT_NE(nullptr, ctx);
    const std::string key(64, 'k');
    const struct {
        int length;
        int result;
        const char* message;
    } keys[] = {
        {16, 0, nullptr},
        {32, 0, nullptr},
        {24, -1, "AES_setup_key():invalid key_len.\n"},
        {20, -1, "AES_setup_key():invalid key_len.\n"},
        {48, -1, "AES_setup_key():make key fail.\n"},
        {64, -1, "AES_setup_key():make key fail.\n"},
        {0, -1, "AES_setup_key():invalid params.\n"},
        {65, -1, "AES_setup_key():invalid params.\n"},
    };
    for (const auto& row : keys) {
        testenv::LogCapture log;
        EXPECT_EQ(row.result, AES_setup_key(ctx.get(), u8(key), row.length)) << row.length;
        if (row.message != nullptr) {
            EXPECT_EQ(row.message, log.text()) << row.length;
        } else {
            EXPECT_EQ(row.length, ctx->keyLen);
        }
    }
    const struct {
        int size;
        int result;
        const char* message;
    } blocks[] = {
        {1040, -1, "AES_setup_block():invalid params.\n"},
        {0, -1, "AES_setup_block():invalid params.\n"},
        {40, -1, "AES_setup_block():invalid block_size.\n"},
        {1024, 0, nullptr},
        {16, 0, nullptr},
    };
    for (const auto& row : blocks) {
        testenv::LogCapture log;
        EXPECT_EQ(row.result, AES_setup_block(ctx.get(), row.size)) << row.size;
        EXPECT_EQ(row.message ? row.message : "", log.text()) << row.size;
    }
    EXPECT_EQ(-1, AES_setup_iv(ctx.get(), u8(kIv), 17));
    EXPECT_EQ(-1, AES_setup_iv(ctx.get(), u8(kIv), 0));
    EXPECT_EQ(-1, AES_setup_iv(nullptr, u8(kIv), 16));
    EXPECT_EQ(-1, AES_setup(ctx.get(), u8(key), 24, u8(kIv), 16, 32));
    AES_free_ctx(nullptr);
}

TEST(KxwAesStreamTest, TrunkEncryptContinuesTheChainAndComplementsTails) {
    // 20 bytes give one CBC block and four complemented bytes; the next 16 bytes continue the
    // chain from that block, as one CBC run over both blocks would.
    std::mt19937 random(20);
    const std::string first = testenv::randomBytes(random, 20);
    const std::string second = testenv::randomBytes(random, 16);
    CtxPtr ctx = newContext(32);
    std::string out(20, '\0');
    ASSERT_EQ(20, AES_trunk_encrypt(ctx.get(), u8(out), u8(first), 20));
    const std::string chained =
        libraryCrypt(EVP_aes_128_cbc(), kKey16, kIv, first.substr(0, 16) + second, true, false);
    EXPECT_EQ(chained.substr(0, 16), out.substr(0, 16));
    EXPECT_EQ(complement(first.substr(16)), out.substr(16));
    std::string out2(16, '\0');
    ASSERT_EQ(16, AES_trunk_encrypt(ctx.get(), u8(out2), u8(second), 16));
    EXPECT_EQ(chained.substr(16), out2);
    // Nothing to process: the length comes back and the chain stays.
    EXPECT_EQ(0, AES_trunk_encrypt(ctx.get(), u8(out2), u8(second), 0));
    EXPECT_EQ(-3, AES_trunk_encrypt(ctx.get(), u8(out2), u8(second), -3));
}

TEST(KxwAesStreamTest, ShortIvUpdatesOnlyItsBytesOfTheChain) {
    // With an 8-byte IV only the first 8 bytes of the last block carry over into the chain.
    CtxPtr ctx(AES_new_ctx());
    ASSERT_EQ(0, AES_setup(ctx.get(), u8(kKey16), 16, u8(kIv), 8, 16));
    const std::string p1(16, 'a');
    const std::string p2(16, 'b');
    std::string c1(16, '\0');
    std::string c2(16, '\0');
    ASSERT_EQ(16, AES_trunk_encrypt(ctx.get(), u8(c1), u8(p1), 16));
    ASSERT_EQ(16, AES_trunk_encrypt(ctx.get(), u8(c2), u8(p2), 16));
    const std::string iv1 = kIv.substr(0, 8) + std::string(8, '\0');
    EXPECT_EQ(libraryCrypt(EVP_aes_128_cbc(), kKey16, iv1, p1, true, false), c1);
    const std::string iv2 = c1.substr(0, 8) + std::string(8, '\0');
    EXPECT_EQ(libraryCrypt(EVP_aes_128_cbc(), kKey16, iv2, p2, true, false), c2);
}

TEST(KxwAesStreamTest, TrunkDecryptAlwaysStartsFromTheSetupIv) {
    // Decrypting the same 32 bytes twice gives the same plaintext both times, with tails
    // complemented back.
    std::mt19937 random(32);
    const std::string plain = testenv::randomBytes(random, 35);
    CtxPtr ctx = newContext(32);
    std::string cipher(35, '\0');
    ASSERT_EQ(35, AES_trunk_encrypt(ctx.get(), u8(cipher), u8(plain), 35));
    for (int round = 0; round < 2; ++round) {
        std::string back(35, '\0');
        ASSERT_EQ(35, AES_trunk_decrypt(ctx.get(), u8(back), u8(cipher), 35));
        EXPECT_EQ(plain, back) << round;
    }
    CtxPtr empty(AES_new_ctx());
    testenv::LogCapture log;
    std::string back(35, '\0');
    EXPECT_EQ(-1, AES_trunk_decrypt(empty.get(), u8(back), u8(cipher), 35));
    EXPECT_TRUE(log.contains("rijndael decrypt makeKey fail"));
    EXPECT_EQ(-1, AES_trunk_encrypt(empty.get(), u8(back), u8(cipher), 35));
}

TEST(KxwAesStreamTest, OneContextAcrossDirectionsAndNewKeysMatchesTheTlsLibrary) {
    // One context encrypting, decrypting, encrypting again and then given another key (of the
    // other length) and IV: every call gives what the library gives for that key and IV, so
    // nothing of an earlier key or direction carries over.
    std::mt19937 random(44);
    const std::string key32 = testenv::randomBytes(random, 32);
    const std::string iv2 = testenv::randomBytes(random, 16);
    const struct {
        const std::string* key;
        const EVP_CIPHER* (*cipher)();
        const std::string* iv;
    } keys[] = {
        {&kKey16, EVP_aes_128_cbc, &kIv},
        {&key32, EVP_aes_256_cbc, &iv2},
        {&kKey16, EVP_aes_128_cbc, &iv2},
    };
    CtxPtr ctx(AES_new_ctx());
    ASSERT_NE(nullptr, ctx);
    for (const auto& k : keys) {
        SCOPED_TRACE(toHex(*k.key));
        ASSERT_EQ(0, AES_setup(ctx.get(), u8(*k.key), static_cast<int>(k.key->size()), u8(*k.iv),
                               16, 16));
        for (int round = 0; round < 3; ++round) {
            const std::string plain = testenv::randomBytes(random, 1232);
            // Each packet starts from the setup IV again, as the tunnel's AEAD sets it per packet.
            ASSERT_EQ(0, AES_setup_iv(ctx.get(), u8(*k.iv), 16));
            std::string sealed(plain.size(), '\0');
            ASSERT_EQ(1232, AES_trunk_encrypt(ctx.get(), u8(sealed), u8(plain), 1232));
            EXPECT_EQ(libraryCrypt(k.cipher(), *k.key, *k.iv, plain, true, false), sealed);
            std::string back(plain.size(), '\0');
            ASSERT_EQ(1232, AES_trunk_decrypt(ctx.get(), u8(back), u8(sealed), 1232));
            EXPECT_EQ(plain, back);
        }
    }
}

TEST(KxwAesStreamTest, EachCallFromItsOwnIvMatchesTheTlsLibrary) {
    // Calls on one context, each from the IV set before it (a fresh one, the previous call's, or
    // the last ciphertext block of the previous call), in place or into another buffer, with
    // whole blocks and a complemented tail: each gives what a fresh library context gives for
    // that IV, in both directions.
    enum class Iv { Fresh, Previous, LastBlock };
    const struct {
        Iv iv;
        size_t length;
        bool inPlace;
    } calls[] = {
        {Iv::Fresh, 1232, false},     {Iv::Fresh, 1232, true},    {Iv::Previous, 48, false},
        {Iv::LastBlock, 64, true},    {Iv::Fresh, 16, false},     {Iv::LastBlock, 16, false},
        {Iv::Fresh, 21, true},        {Iv::Previous, 1232, true}, {Iv::Fresh, 35, false},
        {Iv::LastBlock, 1232, false},
    };
    std::mt19937 random(58);
    const std::string key32 = testenv::randomBytes(random, 32);
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        CtxPtr ctx(AES_new_ctx());
        ASSERT_EQ(0, AES_setup(ctx.get(), u8(key32), 32, u8(kIv), 16, 16));
        std::string iv = kIv;
        std::string lastBlock;  // of the previous call's ciphertext
        for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
            SCOPED_TRACE(i);
            const auto& call = calls[i];
            if (call.iv == Iv::Fresh) {
                iv = testenv::randomBytes(random, 16);
            } else if (call.iv == Iv::LastBlock) {
                iv = lastBlock;
            }
            ASSERT_EQ(0, AES_setup_iv(ctx.get(), u8(iv), 16));
            const std::string input = testenv::randomBytes(random, call.length);
            const size_t whole = call.length / 16 * 16;
            const std::string expected =
                libraryCrypt(EVP_aes_256_cbc(), key32, iv, input.substr(0, whole), encrypt, false) +
                complement(input.substr(whole));
            std::string buffer = input;
            std::string separate(call.length, '\0');
            std::string& output = call.inPlace ? buffer : separate;
            const int length = static_cast<int>(call.length);
            const int n = encrypt ? AES_trunk_encrypt(ctx.get(), u8(output), u8(buffer), length)
                                  : AES_trunk_decrypt(ctx.get(), u8(output), u8(buffer), length);
            ASSERT_EQ(length, n);
            EXPECT_EQ(toHex(expected), toHex(output));
            const std::string& cipher = encrypt ? expected : input;
            lastBlock = cipher.substr(whole - 16, 16);
        }
    }
}

TEST(KxwAesStreamTest, UpdateHoldsBackPartialChunksAndFinalFlushesThem) {
    // Block size 32: 10 bytes give 0; 40 more give 32 and keep 18; the final step writes 16
    // encrypted and 2 complemented bytes. Together: CBC over 48 bytes and a complemented tail.
    std::mt19937 random(3232);
    const std::string plain = testenv::randomBytes(random, 50);
    CtxPtr ctx = newContext(32);
    std::string out(64, '\0');
    EXPECT_EQ(0, AES_trunk_encrypt_update(ctx.get(), u8(out), u8(plain), 10));
    EXPECT_EQ(10, ctx->pendingLen);
    EXPECT_EQ(32, AES_trunk_encrypt_update(ctx.get(), u8(out), u8(plain) + 10, 40));
    EXPECT_EQ(18, ctx->pendingLen);
    EXPECT_EQ(18, AES_trunk_encrypt_final(ctx.get(), u8(out) + 32));
    EXPECT_EQ(0, ctx->pendingLen);
    const std::string expected =
        libraryCrypt(EVP_aes_128_cbc(), kKey16, kIv, plain.substr(0, 48), true, false);
    EXPECT_EQ(expected, out.substr(0, 48));
    EXPECT_EQ(complement(plain.substr(48)), out.substr(48, 2));
    EXPECT_EQ(0, AES_trunk_encrypt_final(ctx.get(), u8(out)));
}

TEST(KxwAesStreamTest, UpdateWritesManyChunksAtOnce) {
    // 100 bytes at block size 16 give 96 bytes at once and keep 4; the output equals the
    // one-call trunk encryption of the same bytes.
    std::mt19937 random(100);
    const std::string plain = testenv::randomBytes(random, 100);
    CtxPtr ctx = newContext(16);
    std::string out(100, '\0');
    ASSERT_EQ(96, AES_trunk_encrypt_update(ctx.get(), u8(out), u8(plain), 100));
    ASSERT_EQ(4, AES_trunk_encrypt_final(ctx.get(), u8(out) + 96));
    CtxPtr whole = newContext(16);
    std::string expected(100, '\0');
    ASSERT_EQ(100, AES_trunk_encrypt(whole.get(), u8(expected), u8(plain), 100));
    EXPECT_EQ(expected, out);
}

TEST(KxwAesStreamTest, UpdateAndFinalChecks) {
    // Bad arguments, an unset block size, and a block size that the held-back bytes fill.
    CtxPtr ctx(AES_new_ctx());
    ASSERT_EQ(0, AES_setup_key(ctx.get(), u8(kKey16), 16));
    unsigned char buffer[64] = {};
    {
        testenv::LogCapture log;
        EXPECT_EQ(-1, AES_trunk_encrypt_update(ctx.get(), buffer, buffer, 10));
        EXPECT_EQ("AES_trunk_encrypt_update():invalid block size.\n", log.text());
    }
    {
        testenv::LogCapture log;
        EXPECT_EQ(-1, AES_trunk_encrypt_final(ctx.get(), buffer));
        EXPECT_EQ("AES_trunk_encrypt_final():invalid block size.\n", log.text());
    }
    ASSERT_EQ(0, AES_setup_block(ctx.get(), 64));
    {
        testenv::LogCapture log;
        EXPECT_EQ(-1, AES_trunk_encrypt_update(ctx.get(), buffer, buffer, 0));
        EXPECT_EQ(-1, AES_trunk_encrypt_update(ctx.get(), nullptr, buffer, 4));
        EXPECT_EQ(-1, AES_trunk_encrypt_final(nullptr, buffer));
        EXPECT_TRUE(log.contains("AES_trunk_encrypt_update():invalid params.\n"));
    }
    ASSERT_EQ(0, AES_trunk_encrypt_update(ctx.get(), buffer, buffer, 40));
    EXPECT_EQ(-1, AES_setup_block(ctx.get(), 32)) << "40 held-back bytes fill a 32-byte chunk";
    EXPECT_EQ(0, AES_setup_block(ctx.get(), 48));
    EXPECT_EQ(40, ctx->pendingLen);
    EXPECT_EQ(48, AES_trunk_encrypt_update(ctx.get(), buffer, buffer, 8));
}

TEST(KxwAesStreamTest, LogNeverCarriesKeyOrData) {
    // Failures log function names and reasons, never the key bytes or the data.
    const std::string key = "KEYBYTESKEYBYTES";
    const std::string data = "PLAINTEXTPLAINTEXT";
    std::string out(64, '\0');
    testenv::LogCapture log;
    AES_cbc_Encrypt(u8(key), 17, u8(kIv), u8(data), 18, u8(out));
    AES_cbc_Decrypt(u8(key), 16, u8(kIv), u8(data), 18, u8(out));
    CtxPtr ctx(AES_new_ctx());
    AES_setup_key(ctx.get(), u8(key), 24);
    EXPECT_FALSE(log.text().empty());
    EXPECT_FALSE(log.contains("KEYBYTES"));
    EXPECT_FALSE(log.contains("PLAINTEXT"));
}

}  // namespace
