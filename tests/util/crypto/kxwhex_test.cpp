#include "util/crypto/kxwhex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

TEST(KxwHexTest, EncodeAndPrintGiveLowerCasePairs) {
    // 0A FF becomes "0aff" and a NUL; the "%02x" form writes the same text for random data.
    const unsigned char bytes[] = {0x0A, 0xFF};
    char out[5];
    std::memset(out, 'x', sizeof(out));
    ASSERT_EQ(0, KXWHexEncode(bytes, 2, out));
    EXPECT_EQ(0, std::memcmp(out, "0aff", 5));

    std::mt19937 random(16);
    for (int length = 0; length < 40; ++length) {
        std::string data(length, '\0');
        std::string expected;
        for (char& c : data) {
            c = static_cast<char>(random());
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(c));
            expected += pair;
        }
        std::string encoded(2 * length + 1, 'x');
        std::string printed(2 * length + 1, 'x');
        ASSERT_EQ(0, KXWHexEncode(data.data(), length, encoded.data()));
        ASSERT_EQ(0, KXWHexPrint(data.data(), length, printed.data()));
        EXPECT_EQ(expected, encoded.c_str());
        EXPECT_EQ(expected, printed.c_str());
        EXPECT_EQ('\0', encoded[2 * length]);
        EXPECT_EQ('\0', printed[2 * length]);
    }
}

TEST(KxwHexTest, DecodeCountsForeignCharactersAsZero) {
    // Pairs of either case decode alike; a character outside the digits counts as 0; a NUL
    // follows the bytes, and the raw form writes none.
    struct Row {
        const char* text;
        std::string bytes;
    };
    const Row rows[] = {
        {"0aff", std::string("\x0a\xff", 2)}, {"0AfF", std::string("\x0a\xff", 2)},
        {"g1", std::string("\x01", 1)},       {"1g", std::string("\x10", 1)},
        {"zz7", std::string("\x00", 1)},      {"", std::string()},
    };
    for (const Row& row : rows) {
        const int length = static_cast<int>(std::strlen(row.text));
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof(out));
        ASSERT_EQ(0, KXWHexDecode(row.text, length, out)) << row.text;
        EXPECT_EQ(row.bytes, std::string(reinterpret_cast<char*>(out), row.bytes.size()));
        EXPECT_EQ(0, out[row.bytes.size()]) << row.text;
        std::memset(out, 0xEE, sizeof(out));
        ASSERT_EQ(0, KXWHexDecodeRaw(row.text, length, out)) << row.text;
        EXPECT_EQ(row.bytes, std::string(reinterpret_cast<char*>(out), row.bytes.size()));
        EXPECT_EQ(0xEE, out[row.bytes.size()]) << row.text;
    }
}

TEST(KxwHexTest, ToBytesStopsAtTheFirstForeignCharacter) {
    // -1 at the first character that is not a digit, with the bytes before it written; a NUL at
    // the start of a pair or the count ends the text.
    struct Row {
        const char* text;
        int count;
        int result;
        std::string written;  // bytes expected in front of the untouched 0xEE
    };
    const Row rows[] = {
        {"0aFf", 4, 0, std::string("\x0a\xff", 2)},
        {"aBcD", 4, 0, std::string("\xab\xcd", 2)},
        {"0a1g", 4, -1, std::string("\x0a", 1)},
        {"0ag1", 4, -1, std::string("\x0a", 1)},
        {"x1", 2, -1, std::string()},
        {"0a1", 4, -1, std::string("\x0a", 1)},
        {"0a", 10, 0, std::string("\x0a", 1)},
        {"0a1b2c", 4, 0, std::string("\x0a\x1b", 2)},
        {"0a1b", 0, 0, std::string()},
    };
    for (const Row& row : rows) {
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(row.result, KXWHexToBytes(row.text, row.count, out)) << row.text;
        EXPECT_EQ(row.written, std::string(reinterpret_cast<char*>(out), row.written.size()))
            << row.text;
        EXPECT_EQ(0xEE, out[row.written.size()]) << row.text;
    }
}

TEST(KxwHexTest, NullArgumentsAreRefused) {
    // Every function gives -1 for a null text or output.
    char text[8];
    unsigned char bytes[8];
    EXPECT_EQ(-1, KXWHexEncode(nullptr, 1, text));
    EXPECT_EQ(-1, KXWHexEncode("a", 1, nullptr));
    EXPECT_EQ(-1, KXWHexPrint("a", 1, nullptr));
    EXPECT_EQ(-1, KXWHexDecode(nullptr, 2, bytes));
    EXPECT_EQ(-1, KXWHexDecode("00", 2, nullptr));
    EXPECT_EQ(-1, KXWHexDecodeRaw(nullptr, 2, bytes));
    EXPECT_EQ(-1, KXWHexToBytes(nullptr, 2, bytes));
    EXPECT_EQ(-1, KXWHexToBytes("00", 2, nullptr));
}

}  // namespace
