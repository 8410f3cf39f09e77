/*
 * Uses the openssl command-line program as an outside peer: the same random key, IV and data go to
 * that program and to the library, and the two outputs must agree byte for byte. The openssl
 * helper starts the program and hands back what it prints, which the tests compare as hex or cut
 * the digest from. The random generators have constant seeds, so a run does not depend on the
 * clock. The ciphers with selectable mode and padding are also decrypted back, which ties both
 * directions to the peer's ciphertext.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/crypto_reference.h"
#include "support/peer_process.h"
#include "util/crypto/kxwaes.h"
#include "util/crypto/kxwevpaes.h"

namespace {

using testenv::toHex;

// Puts the program name in front of the arguments and passes the input separately. The checks are
// EXPECTs because a gtest ASSERT cannot be used in a function that returns a value, so after a
// failure the caller still gets whatever output there was.
std::string openssl(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, input, 30000);
    EXPECT_TRUE(result.started) << "openssl is not installed";
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

TEST(KxwEvpAesPeerTest, CiphertextsEqualOpensslEnc) {
    // For every mode and padding choice, AES_evp_encrypt writes what openssl enc writes with
    // the same key and IV, and decrypts it back.
    const struct {
        int mode;
        const char* name;
        bool blockMode;
    } modes[] = {
        {0, "-aes-128-ecb", true},
        {1, "-aes-128-cbc", true},
        {2, "-aes-128-cfb", false},
        {3, "-aes-128-ofb", false},
    };
    std::mt19937 random(4);
    for (const auto& m : modes) {
        for (int padding : {0, 1}) {
            // Less than a block, one whole block, two blocks and 5 bytes, and four whole blocks.
            for (int length : {5, 16, 37, 64}) {
                if (padding == 1 && m.blockMode && length % 16 != 0) {
                    continue;  // refused at the final step, as openssl -nopad refuses it
                }
                const std::string key = testenv::randomBytes(random, 16);
                const std::string iv = testenv::randomBytes(random, 16);
                const std::string plain = testenv::randomBytes(random, length);
                KXAesEvpKey settings{};
                std::memcpy(settings.key, key.data(), 16);
                std::memcpy(settings.IV, iv.data(), 16);
                if (settings.key[0] == '\0') {
                    settings.key[0] = 1;  // a first byte of 0 means "no key"
                }
                settings.mode = m.mode;
                settings.padding = padding;
                // The key comes from settings, not from the random string, because its first byte
                // may just have been changed to 1; both sides must use the same key.
                std::vector<std::string> args{"enc", m.name, "-K",
                                              toHex(std::string(settings.key, 16))};
                // ECB takes no IV, so the option is left out for mode 0.
                if (m.mode != 0) {
                    args.insert(args.end(), {"-iv", toHex(iv)});
                }
                // openssl enc pads block modes by default, which matches padding 0; padding 1 has
                // to switch that off.
                if (padding == 1) {
                    args.push_back("-nopad");
                }
                const std::string expected = openssl(args, plain);
                // PKCS#7 adds 1 to 16 bytes, so one spare block is enough: 16 bytes of plaintext
                // become 32.
                std::string out(length + 16, '\0');
                const int n = AES_evp_encrypt(&settings, plain.data(), length, out.data());
                // Must stop the test here, since n is the length of the ciphertext and sizes the
                // next buffer.
                ASSERT_GE(n, 0) << m.name << " " << padding << " " << length;
                EXPECT_EQ(toHex(expected), toHex(out.substr(0, n)))
                    << m.name << " " << padding << " " << length;
                std::string back(n + 16, '\0');
                EXPECT_EQ(length, AES_evp_decrypt(&settings, out.data(), n, back.data()));
                EXPECT_EQ(plain, back.substr(0, length));
            }
        }
    }
}

TEST(KxwEvpAesPeerTest, TableCbcEqualsOpensslEnc) {
    // The base library's own AES-CBC with PKCS#7 padding equals openssl enc for 128-, 192- and
    // 256-bit keys.
    std::mt19937 random(5);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        // With padding these become 16, 32 and 112 bytes; the whole block at 16 gains a full block
        // of padding.
        for (int length : {1, 16, 100}) {
            const std::string key = testenv::randomBytes(random, keyBytes);
            const std::string iv = testenv::randomBytes(random, 16);
            const std::string plain = testenv::randomBytes(random, length);
            const std::string name = "-aes-" + std::to_string(keyBytes * 8) + "-cbc";
            const std::string expected =
                openssl({"enc", name, "-K", toHex(key), "-iv", toHex(iv)}, plain);
            std::string out(length + 16, '\0');
            const int n = AES_cbc_Encrypt(reinterpret_cast<const unsigned char*>(key.data()),
                                          static_cast<int>(keyBytes),
                                          reinterpret_cast<const unsigned char*>(iv.data()),
                                          reinterpret_cast<const unsigned char*>(plain.data()),
                                          length, reinterpret_cast<unsigned char*>(out.data()));
            ASSERT_GT(n, 0);
            EXPECT_EQ(toHex(expected), toHex(out.substr(0, n))) << name << " " << length;
        }
    }
}

TEST(KxwHmacSha1HexPeerTest, EqualsOpensslDgst) {
    // Random keys and texts (blanks and punctuation included, passed as plain arguments)
    // give the digest openssl dgst -sha1 -hmac prints.
    std::mt19937 random(6);
    const std::string symbols =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"$&'()*;<>?\\`|~";
    // Picks from symbols, which has no NUL, so the result survives being passed as a C string.
    auto randomText = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += symbols[random() % symbols.size()];
        }
        return text;
    };
    for (int round = 0; round < 8; ++round) {
        // Keys run from 1 to 90 characters and so can exceed the 64-byte SHA-1 block, where HMAC
        // hashes the key first. Texts run from 0 to 299.
        const std::string key = randomText(1 + random() % 90);
        const std::string text = randomText(random() % 300);
        const std::string printed = openssl({"dgst", "-sha1", "-hmac", key}, text);
        // The program prints a label before the digest, so the 40 hex digits are taken from just
        // after the "= " separator.
        const size_t at = printed.find("= ");
        ASSERT_NE(std::string::npos, at) << printed;
        char out[41];
        ASSERT_EQ(40, KXWHmacSha1Hex(out, key.c_str(), text.c_str()));
        EXPECT_EQ(printed.substr(at + 2, 40), out) << key;
    }
}

}  // namespace
