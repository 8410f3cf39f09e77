#include "util/crypto/kxwbase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vector {
    const char* data;
    const char* padded;
    const char* unpadded;
};

// RFC 4648 section 10; none of them holds characters 62 or 63, so both alphabets agree.
const Vector kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

std::string encodeStandard(const std::string& data) {
    std::vector<char> out(4 * (data.size() / 3 + 1) + 1);
    const int n = KXWBase64Encode(data.data(), static_cast<int>(data.size()), out.data());
    EXPECT_EQ(static_cast<int>(std::strlen(out.data())), n);
    return std::string(out.data(), n < 0 ? 0 : n);
}

std::string encodeUrl(const std::string& data, int pad) {
    std::vector<char> out(4 * (data.size() / 3 + 1) + 1);
    const int n = KXWBase64UrlEncode(data.data(), static_cast<int>(data.size()), pad, out.data());
    EXPECT_EQ(static_cast<int>(std::strlen(out.data())), n);
    return std::string(out.data(), n < 0 ? 0 : n);
}

// Decodes into a buffer of exactly the documented size; -1 results give "<fail>".
std::string decode(const std::string& text, int urlSafe) {
    std::vector<unsigned char> out(3 * (text.size() / 4) + 1, 0xEE);
    const int n =
        KXWBase64DecodeWith(text.data(), static_cast<int>(text.size()), urlSafe, out.data());
    if (n < 0) {
        return "<fail>";
    }
    EXPECT_EQ(0, out[n]) << "a NUL follows the bytes";
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(KxwBase64Test, Rfc4648VectorsInBothAlphabets) {
    // The RFC's vectors encode and decode alike in the standard and the URL-safe alphabet.
    for (const Vector& v : kRfc4648) {
        EXPECT_EQ(v.padded, encodeStandard(v.data)) << v.data;
        EXPECT_EQ(v.padded, encodeUrl(v.data, 1)) << v.data;
        EXPECT_EQ(v.unpadded, encodeUrl(v.data, 0)) << v.data;
        EXPECT_EQ(v.data, decode(v.padded, 0)) << v.padded;
        EXPECT_EQ(v.data, decode(v.padded, 1)) << v.padded;
        const bool whole = std::strlen(v.unpadded) % 4 == 0;
        EXPECT_EQ(whole ? std::string(v.data) : "<fail>", decode(v.unpadded, 1)) << v.unpadded;
    }
}

TEST(KxwBase64Test, FinalGroupCountsAndPadding) {
    // Three bytes give 4 characters; two and one byte give 4 with padding, 3 and 2 without.
    const unsigned char bytes[3] = {0x01, 0x02, 0x03};
    char out[8];
    for (int length = 1; length <= 3; ++length) {
        EXPECT_EQ(4, KXWBase64Encode(bytes, length, out));
        EXPECT_EQ(length == 3 ? 4 : length + 1, KXWBase64UrlEncode(bytes, length, 0, out));
        EXPECT_EQ(nullptr, std::strchr(out, '='));
    }
}

TEST(KxwBase64Test, CharactersSixtyTwoAndSixtyThree) {
    // The last two alphabet characters differ: '+' '/' in the standard, '-' '_' in the URL-safe
    // one, also as the first character and in the final group.
    struct Row {
        std::vector<unsigned char> data;
        const char* standard;
        const char* url;
    };
    const Row rows[] = {
        {{0xF8}, "+A==", "-A"},
        {{0xFC}, "/A==", "_A"},
        {{0xFB, 0xFF}, "+/8=", "-_8"},
        {{0xFF, 0xFF, 0xFE}, "///+", "___-"},
    };
    for (const Row& row : rows) {
        const std::string data(row.data.begin(), row.data.end());
        EXPECT_EQ(row.standard, encodeStandard(data));
        EXPECT_EQ(row.url, encodeUrl(data, 0));
        EXPECT_EQ(data, decode(row.standard, 0));
        EXPECT_EQ("<fail>", decode(row.standard, 1)) << "'+' and '/' are not URL-safe";
    }
    EXPECT_EQ(std::string("\xFB\xFF", 2), decode("-_8=", 1));
    EXPECT_EQ("<fail>", decode("-_8=", 0));
}

TEST(KxwBase64Test, DecodePaddedGroups) {
    // "QQ==" is one byte, "QUI=" two; a padded group in the middle is followed directly by the
    // next group's bytes.
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(1, KXWBase64Decode("QQ==", 4, out));
    EXPECT_EQ('A', out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(2, KXWBase64Decode("QUI=", 4, out));
    EXPECT_EQ(0, std::memcmp(out, "AB", 3));
    EXPECT_EQ("ffo", decode("Zg==Zm8=", 0));
    EXPECT_EQ("", decode("", 0));
}

TEST(KxwBase64Test, DecodeRefusesMalformedTextAndLeavesOutputUntouched) {
    // Characters outside the alphabet, a '=' out of place and a partial last group fail with -1
    // and nothing written.
    const std::string bad[] = {
        "Zm9v!A==", "Zm9\n", "Zm9 ", "Zm9vYmF\x80", "Zm9", "Zm9vY",
        "=m9v",     "Z=9v",  "Zm=v", "====",        "Zg=", std::string("Zm9vYmFy\0AAA", 12),
    };
    for (const std::string& item : bad) {
        const char* text = item.c_str();
        const int length = static_cast<int>(item.size());
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(-1, KXWBase64Decode(text, length, out)) << text;
        EXPECT_EQ(-1, KXWBase64UrlDecode(text, length, out)) << text;
        for (unsigned char c : out) {
            ASSERT_EQ(0xEE, c) << text;
        }
    }
}

TEST(KxwBase64Test, NullAndNegativeArguments) {
    // Null outputs, null data with a length and negative lengths are refused.
    char text[8];
    unsigned char bytes[8];
    EXPECT_EQ(-1, KXWBase64Encode("a", 1, nullptr));
    EXPECT_EQ(-1, KXWBase64Encode(nullptr, 1, text));
    EXPECT_EQ(-1, KXWBase64Encode("a", -1, text));
    EXPECT_EQ(-1, KXWBase64EncodeWith("a", 1, text, 1, nullptr));
    EXPECT_EQ(0, KXWBase64Encode(nullptr, 0, text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(-1, KXWBase64Decode(nullptr, 4, bytes));
    EXPECT_EQ(-1, KXWBase64Decode("QQ==", 4, nullptr));
    EXPECT_EQ(-1, KXWBase64Decode("QQ==", -4, bytes));
}

TEST(KxwBase64Test, MatchesTheTlsLibraryOnRandomData) {
    // Random buffers of every final-group size encode as the library's block encoder does, and
    // decode back.
    std::mt19937 random(4648);
    for (int length = 0; length < 200; ++length) {
        std::string data(length, '\0');
        for (char& c : data) {
            c = static_cast<char>(random());
        }
        std::vector<unsigned char> reference(4 * (length / 3 + 1) + 1);
        const int n = EVP_EncodeBlock(reference.data(),
                                      reinterpret_cast<const unsigned char*>(data.data()), length);
        const std::string expected(reinterpret_cast<const char*>(reference.data()), n);
        ASSERT_EQ(expected, encodeStandard(data)) << length;
        ASSERT_EQ(data, decode(expected, 0)) << length;
        std::string url = expected;
        for (char& c : url) {
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        ASSERT_EQ(url, encodeUrl(data, 1)) << length;
        ASSERT_EQ(data, decode(url, 1)) << length;
    }
}

}  // namespace
