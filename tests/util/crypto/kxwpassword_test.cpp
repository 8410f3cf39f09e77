#include "util/crypto/kxwpassword.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

std::string key() {
    return KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY);
}

char alphabetAt(unsigned index) {
    return KXWPasswordAlphabet()[index % 255];
}

std::string encode(const std::string& password) {
    char out[173];
    std::memset(out, 'Z', sizeof(out));
    EXPECT_EQ(0, KXWPasswordEncode(password.c_str(), out));
    return out;
}

TEST(KxwPasswordTest, AlphabetIsTheDocumentedShuffle) {
    // 255 letters and digits, each four or five times, in the order the documented shuffle
    // gives; any edit of the table would lock the client out of the devices.
    const std::string alphabet = KXWPasswordAlphabet();
    ASSERT_EQ(255u, alphabet.size());
    std::map<char, int> counts;
    for (char c : alphabet) {
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
        ++counts[c];
    }
    EXPECT_EQ(62u, counts.size());
    for (const auto& entry : counts) {
        EXPECT_TRUE(entry.second == 4 || entry.second == 5) << entry.first;
    }

    const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string pool = symbols + symbols + symbols + symbols + symbols.substr(0, 7);
    uint32_t state = 20240517;
    for (int i = 254; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(pool[i], pool[state % static_cast<uint32_t>(i + 1)]);
    }
    EXPECT_EQ(pool, alphabet);
}

TEST(KxwPasswordTest, BuiltinKeyIsFifteenLettersAndDigits) {
    // The key setting holds 15 letters and digits, and unknown secret ids give null.
    const std::string k = key();
    ASSERT_EQ(15u, k.size());
    for (char c : k) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(nullptr, KXWGetBuiltinSecret(static_cast<KXWBuiltinSecretId>(99)));
}

TEST(KxwPasswordTest, EmptyPasswordStretchesToFifteenCharacters) {
    // Each character is alphabet[(key byte XOR 0xBB) mod 255].
    const std::string out = encode("");
    ASSERT_EQ(15u, out.size());
    const std::string k = key();
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(alphabetAt(static_cast<unsigned char>(k[i]) ^ 0xBB), out[i]) << i;
    }
}

TEST(KxwPasswordTest, LongPasswordRunsAgainstTheFiller) {
    // A 20-character password gives 20 characters; the last five use 0xBB in place of the key.
    const std::string password = "abcdefghijklmnopqrst";
    const std::string out = encode(password);
    ASSERT_EQ(20u, out.size());
    const std::string k = key();
    for (size_t i = 0; i < 20; ++i) {
        const unsigned keyByte = i < 15 ? static_cast<unsigned char>(k[i]) : 0xBB;
        EXPECT_EQ(alphabetAt(keyByte ^ static_cast<unsigned char>(password[i])), out[i]) << i;
    }
}

TEST(KxwPasswordTest, EqualBytesGiveTheFirstCharacter) {
    // The key itself as password gives alphabet[0] everywhere; a byte equal to the key byte at
    // one position does so at that position only.
    const std::string k = key();
    EXPECT_EQ(std::string(15, KXWPasswordAlphabet()[0]), encode(k));
    std::string password = "xxxxx";
    password[2] = k[2];
    const std::string out = encode(password);
    EXPECT_EQ(KXWPasswordAlphabet()[0], out[2]);
    EXPECT_EQ(15u, out.size());
}

TEST(KxwPasswordTest, BytesAboveAsciiAreTakenUnsigned) {
    // Bytes 0x80-0xFF select alphabet[((k XOR p) & 0xFF) mod 255] like any other byte; the
    // output stays letters and digits.
    const std::string k = key();
    for (unsigned p = 0x80; p <= 0xFF; ++p) {
        const std::string password(1, static_cast<char>(p));
        const std::string out = encode(password);
        ASSERT_EQ(15u, out.size());
        EXPECT_EQ(alphabetAt((static_cast<unsigned char>(k[0]) ^ p) & 0xFF), out[0]) << p;
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(out[0])));
    }
}

TEST(KxwPasswordTest, EncodeWithIsTheSameScrambleWithoutTerminator) {
    // With the built-in pair it writes the same characters and no NUL; with another pair it
    // follows the same rule (hand-computed rows).
    char out[64];
    std::memset(out, '#', sizeof(out));
    ASSERT_EQ(0, KXWPasswordEncodeWith("secret", key().c_str(), KXWPasswordAlphabet(), out));
    EXPECT_EQ(encode("secret"), std::string(out, 15));
    EXPECT_EQ('#', out[15]);

    const struct {
        const char* password;
        const char* key;
        const char* alphabet;
        const char* expected;
    } rows[] = {
        {"A", "AB", "xyzw", "xy"},
        {"ABC", "AB", "xyzw", "xxx"},
        {"\xff\x80", "AB", "xyzw", "zz"},
        {"", "AB", "xyzw", "zy"},
        {"hello", "key", "abcdefg", "daafc"},
        {"\xfa", "", "abcdefg", "c"},
    };
    for (const auto& row : rows) {
        std::memset(out, '#', sizeof(out));
        ASSERT_EQ(0, KXWPasswordEncodeWith(row.password, row.key, row.alphabet, out));
        const size_t n = std::strlen(row.expected);
        EXPECT_EQ(row.expected, std::string(out, n)) << row.password;
        EXPECT_EQ('#', out[n]);
    }
}

TEST(KxwPasswordTest, BadArguments) {
    // Null arguments and an empty alphabet are refused.
    char out[64];
    EXPECT_EQ(-1, KXWPasswordEncode(nullptr, out));
    EXPECT_EQ(-1, KXWPasswordEncode("x", nullptr));
    EXPECT_EQ(-1, KXWPasswordEncodeWith("x", "k", "", out));
    EXPECT_EQ(-1, KXWPasswordEncodeWith("x", nullptr, "ab", out));
    EXPECT_EQ(-1, KXWPasswordEncodeWith(nullptr, "k", "ab", out));
    EXPECT_EQ(-1, KXWPasswordEncodeWith("x", "k", nullptr, out));
    EXPECT_EQ(-1, KXWPasswordEncodeWith("x", "k", "ab", nullptr));
}

}  // namespace
