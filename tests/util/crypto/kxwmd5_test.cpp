#include "util/crypto/kxwmd5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "support/test_env.h"

namespace {

std::string md5Hex(const std::string& data) {
    char out[33];
    EXPECT_EQ(0, KXWMd5Hex(data.data(), static_cast<int>(data.size()), out));
    return out;
}

std::string libraryMd5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string randomBytes(std::mt19937& random, size_t length) {
    std::string data(length, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

TEST(KxwMd5Test, Rfc1321TestSuite) {
    // The seven messages of the RFC's test suite.
    const struct {
        const char* message;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& row : suite) {
        EXPECT_EQ(row.digest, md5Hex(row.message)) << row.message;
    }
}

TEST(KxwMd5Test, MatchesTheTlsLibraryAcrossBlockBoundaries) {
    // Every length up to three blocks, and longer random ones, as the library's MD5 gives them.
    std::mt19937 random(1321);
    for (size_t length = 0; length <= 200; ++length) {
        const std::string data = randomBytes(random, length);
        ASSERT_EQ(libraryMd5(data), md5Hex(data)) << length;
    }
    for (size_t length : {1000u, 4095u, 65536u, 100003u}) {
        const std::string data = randomBytes(random, length);
        EXPECT_EQ(libraryMd5(data), md5Hex(data)) << length;
    }
}

TEST(KxwMd5Test, IncrementalUpdatesEqualOneShot) {
    // Feeding the data in pieces of any size gives the one-shot digest, kept in the context.
    std::mt19937 random(5);
    const std::string data = randomBytes(random, 1000);
    unsigned char expected[16];
    ASSERT_EQ(0, KXWMd5(data.data(), static_cast<int>(data.size()), expected));
    for (int piece : {1, 3, 55, 56, 63, 64, 65, 129}) {
        KXWMd5Context context;
        std::memset(&context, 0xA5, sizeof(context));
        KXWMd5Init(&context);
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min<size_t>(piece, data.size() - at);
            KXWMd5Update(&context, data.data() + at, static_cast<int>(n));
        }
        unsigned char digest[16];
        KXWMd5Final(digest, &context);
        EXPECT_EQ(0, std::memcmp(expected, digest, 16)) << piece;
        EXPECT_EQ(0, std::memcmp(expected, context.digest, 16)) << piece;
    }
}

TEST(KxwMd5Test, FileDigestAndMissingFile) {
    // A file hashes like its bytes (also across 1024-byte pieces); a missing file gives -1 and
    // leaves the output untouched.
    const std::string dir = testenv::makeTempDir("md5");
    std::mt19937 random(9);
    for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
        const std::string data = randomBytes(random, length);
        const std::string path = dir + "/f" + std::to_string(length);
        std::ofstream(path, std::ios::binary) << data;
        char out[33];
        ASSERT_EQ(0, KXWMd5File(path.c_str(), out));
        EXPECT_EQ(md5Hex(data), out) << length;
    }
    char out[33];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(-1, KXWMd5File((dir + "/missing").c_str(), out));
    for (char c : out) {
        ASSERT_EQ('x', c);
    }
    EXPECT_EQ(-1, KXWMd5File(nullptr, out));
    EXPECT_EQ(-1, KXWMd5File((dir + "/f0").c_str(), nullptr));
}

TEST(KxwMd5Test, BadArguments) {
    // Null digests and outputs, null data with a length and negative lengths are refused.
    unsigned char digest[16];
    char hex[33];
    EXPECT_EQ(-1, KXWMd5("a", 1, nullptr));
    EXPECT_EQ(-1, KXWMd5(nullptr, 1, digest));
    EXPECT_EQ(-1, KXWMd5("a", -1, digest));
    EXPECT_EQ(-1, KXWMd5Hex("a", 1, nullptr));
    EXPECT_EQ(0, KXWMd5Hex(nullptr, 0, hex));
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", hex);
}

}  // namespace
