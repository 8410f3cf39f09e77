/*
 * Exercises the text, URL, UTF-8, hashing and byte helpers of kxwstring, each test walking a table
 * of inputs and expected results. Several tests first pass the input through exactCopy, so that a
 * helper reading beyond the terminator is caught under AddressSanitizer rather than passing by
 * luck. Helpers that take no output size rely on the caller for room, so the buffers here are
 * sized for the longest result. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/base/kxwstring.h"

namespace {

// A heap copy of exactly the text and its terminator, so that AddressSanitizer reports any read
// past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    // The extra byte is for the terminator, so an empty text still gets a block of one byte; "abc"
    // gets four, and reading index 4 is then an error.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

TEST(KxwStringTest, Atoi) {
    // Hexadecimal after 0x/0X, atoi otherwise, 0 for null and malformed hexadecimal.
    struct Row {
        const char* text;
        int32_t expected;
    };
    // Hexadecimal is all or nothing: one foreign character, even the trailing blank of "0x10 ",
    // gives 0, while decimal stops at the first foreign character, so "12abc" is 12. 0xFFFFFFFF
    // keeps its 32 bits and reads as -1, but decimal texts out of range stop at INT32_MAX or
    // INT32_MIN. A leading zero does not mean octal: "010" is 10.
    const Row rows[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x1G", 0},
        {"0x", 0},
        {"0X", 0},
        {"12abc", 12},
        {"", 0},
        {nullptr, 0},
        {"-42", -42},
        {" 7", 7},
        {"0x7fffffff", INT32_MAX},
        {"0xFFFFFFFF", -1},
        {"0x10 ", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"0", 0},
        {"010", 10},
    };
    for (const Row& row : rows) {
        // A null text is shown as "(null)" so that the failure message still names its row.
        EXPECT_EQ(row.expected, KXWAtoi(row.text)) << (row.text ? row.text : "(null)");
    }
}

TEST(KxwStringTest, Atoi64KeepsMillisecondsAndLateTimes) {
    // The 64-bit form reads the same texts as KXWAtoi without wrapping at 32 bits.
    struct Row {
        const char* text;
        int64_t expected;
    };
    // 1700000000000 and 4102444800 both exceed INT32_MAX (2147483647), so a signed 32-bit step on
    // the way would change them. Sixteen F digits fill all 64 bits and read as -1, while a decimal
    // text out of range stops at INT64_MAX.
    const Row rows[] = {
        {"0x10", 16},
        {"1700000000000", 1700000000000},
        {"4102444800", 4102444800},  // 2100-01-01, after 2038
        {"-42", -42},
        {"0x1G", 0},
        {"0x", 0},
        {nullptr, 0},
        {"", 0},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"99999999999999999999", INT64_MAX},
        {"010", 10},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWAtoi64(row.text)) << (row.text ? row.text : "(null)");
    }
}

TEST(KxwStringTest, CaseConversion) {
    // Upper/lower copies and in-place forms change ASCII letters only; null gives -1.
    struct Row {
        const char* text;
        const char* upper;
        const char* lower;
    };
    // The last row holds two UTF-8 bytes above 0x7F. They are not ASCII letters, so both
    // directions must pass them through unchanged.
    const Row rows[] = {
        {"abc", "ABC", "abc"},
        {"MiXeD 123_x", "MIXED 123_X", "mixed 123_x"},
        {"", "", ""},
        {"é", "é", "é"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char output[64];
        EXPECT_EQ(0, KXWToUpper(row.text, output));
        EXPECT_STREQ(row.upper, output);
        EXPECT_EQ(0, KXWToLower(row.text, output));
        EXPECT_STREQ(row.lower, output);
        // One copy serves both in-place calls: the lower-case result is made from the upper-cased
        // text, not from the row's original.
        auto inPlace = exactCopy(row.text);
        EXPECT_EQ(0, KXWToUpperInPlace(inPlace.get()));
        EXPECT_STREQ(row.upper, inPlace.get());
        EXPECT_EQ(0, KXWToLowerInPlace(inPlace.get()));
        EXPECT_STREQ(row.lower, inPlace.get());
    }
    char output[8];
    EXPECT_EQ(-1, KXWToUpper(nullptr, output));
    EXPECT_EQ(-1, KXWToLower(nullptr, output));
    EXPECT_EQ(-1, KXWToUpperInPlace(nullptr));
    EXPECT_EQ(-1, KXWToLowerInPlace(nullptr));
}

TEST(KxwStringTest, NonEmptyAndDigits) {
    // IsNonEmpty needs one character; IsDigits needs one or more decimal digits only.
    struct Row {
        const char* text;
        int nonEmpty;
        int digits;
    };
    // An empty text is not digits, although it holds no character that breaks the rule. A leading
    // blank or sign is refused as well, so a text that KXWAtoi accepts, such as "-1", can fail
    // here.
    const Row rows[] = {
        {nullptr, 0, 0}, {"", 0, 0},   {"0", 1, 1},  {"0123456789", 1, 1},
        {" 1", 1, 0},    {"1a", 1, 0}, {"-1", 1, 0}, {"x", 1, 0},
    };
    for (const Row& row : rows) {
        const char* shown = row.text ? row.text : "(null)";
        EXPECT_EQ(row.nonEmpty, KXWIsNonEmpty(row.text)) << shown;
        EXPECT_EQ(row.digits, KXWIsDigits(row.text)) << shown;
    }
}

TEST(KxwStringTest, ParseSizeText) {
    // A number with an optional G/M/K/B unit in either case gives bytes; null gives -1.
    struct Row {
        const char* text;
        int64_t expected;
    };
    // Units are powers of 1024: "1.5k" is 1.5 * 1024 = 1536, and "2 G" is 2 * 1073741824 =
    // 2147483648, one more than a signed 32-bit result could hold. A text without a number gives
    // 0, the same as a real size of zero; the -1 rows are null and a value out of range.
    const Row rows[] = {
        {"1.5k", 1536},  {"2 G", 2147483648LL},
        {"100", 100},    {"3m", 3145728},
        {"3M", 3145728}, {"7B", 7},
        {"0.5K", 512},   {"1g", 1073741824},
        {"4KB", 4096},  // the first unit letter counts
        {nullptr, -1},   {"", 0},
        {"x", 0},        {"1e30G", -1},  // beyond 64 bits
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWParseSizeText(row.text)) << (row.text ? row.text : "(null)");
    }
}

TEST(KxwStringTest, CompareVersions) {
    // Parts compare as numbers from the left; with equal common parts more parts is newer.
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    // 2.10 is newer than 2.9 because 10 > 9, where a plain text comparison would say the opposite.
    // Leading zeros do not count, so 1.02 equals 1.2, but a missing part is not the same as a zero
    // part: 1.2 is older than 1.2.0. Null is older than "1". The twenty-digit first parts exceed
    // 64 bits and must still tie, so that .1 against .2 decides.
    const Row rows[] = {
        {"2.10", "2.9", 1},
        {"2.9", "2.10", -1},
        {"1.2", "1.2", 0},
        {"1.2", "1.2.0", -1},
        {"1.2.0", "1.2", 1},
        {"10.0.1", "9.9.9", 1},
        {"1.02", "1.2", 0},
        {"3", "2.99.99", 1},
        {"1.2.3.4", "1.2.3.5", -1},
        {"", "", 0},
        {nullptr, "1", -1},
        {"1", nullptr, 1},
        {"99999999999999999999.1", "99999999999999999999.2", -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWCompareVersions(row.a, row.b))
            << (row.a ? row.a : "(null)") << " vs " << (row.b ? row.b : "(null)");
    }
}

TEST(KxwStringTest, UrlEncode) {
    // Unreserved characters stay, every other byte becomes %xx in lower-case hex.
    struct Row {
        const char* text;
        const char* expected;
    };
    // A blank becomes %20 and not '+', and '/' is escaped too, so the helper suits a single
    // component and not a whole URL. Escaping works on bytes: "é" is C3 A9 in UTF-8 and gives two
    // escapes.
    const Row rows[] = {
        {"a b/é", "a%20b%2f%c3%a9"}, {"AZaz09-._~", "AZaz09-._~"}, {"", ""},
        {"+&=?", "%2b%26%3d%3f"},    {"\x7f\xff", "%7f%ff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        auto input = exactCopy(row.text);
        // In the worst case each byte turns into three characters: "+&=?" needs 4 * 3 + 1 = 13
        // bytes. KXWUrlEncode takes no output size, so its callers must reserve this much
        // themselves.
        std::unique_ptr<char[]> output(new char[3 * std::strlen(row.text) + 1]);
        EXPECT_EQ(0, KXWUrlEncode(input.get(), output.get()));
        EXPECT_STREQ(row.expected, output.get());
    }
    char output[8];
    EXPECT_EQ(-1, KXWUrlEncode(nullptr, output));
    EXPECT_EQ(-1, KXWUrlEncode("a", nullptr));
}

TEST(KxwStringTest, UrlDecode) {
    // %xx of either case and '+' decode; an incomplete escape is copied and never read past.
    struct Row {
        const char* text;
        const char* expected;
    };
    // "%zz" and "%4g" are long enough for an escape but hold a character that is not hexadecimal,
    // and pass through as they are. Such texts are not reported: the return value stays 0, so
    // callers cannot use it to detect malformed input.
    const Row rows[] = {
        {"%41%4a%4A", "AJJ"},
        {"a+b", "a b"},
        {"a%20b%2f%c3%a9", "a b/é"},
        {"%C3%A9", "é"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"x%", "x%"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto input = exactCopy(row.text);
        // Decoding never lengthens a text, so the input length plus the terminator is enough. Rows
        // that pass through unchanged, such as "100%", fill this block exactly.
        std::unique_ptr<char[]> output(new char[std::strlen(row.text) + 1]);
        EXPECT_EQ(0, KXWUrlDecode(input.get(), output.get()));
        EXPECT_STREQ(row.expected, output.get());
    }
    char output[8];
    EXPECT_EQ(-1, KXWUrlDecode(nullptr, output));
    EXPECT_EQ(-1, KXWUrlDecode("a", nullptr));
}

TEST(KxwStringTest, UrlRoundTrip) {
    // Decoding what Encode wrote gives back the original bytes.
    const char* const rows[] = {"a b/é", "请输入端口", "key=value&x=1+2", "~already-safe_."};
    for (const char* row : rows) {
        // The Chinese row needs the most room: five characters of three UTF-8 bytes, all escaped,
        // make 45 characters and a terminator.
        char encoded[256];
        char decoded[256];
        // The literal '+' in the third row survives because the encoder writes it as %2b; a bare
        // '+' would be decoded to a blank.
        ASSERT_EQ(0, KXWUrlEncode(row, encoded));
        ASSERT_EQ(0, KXWUrlDecode(encoded, decoded));
        EXPECT_STREQ(row, decoded);
    }
}

TEST(KxwStringTest, ReplaceAll) {
    // Occurrences are replaced from the left without overlap; an empty pattern copies.
    struct Row {
        const char* source;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // In "aaa" the match at offset 0 uses up two letters and the third is left, giving "ba".
    // Replaced text is not scanned again: "ab" with "b" to "bbb" stops at "abbb", and "aaaa" with
    // "aa" to "a" gives "aa" rather than "a".
    const Row rows[] = {
        {"aaa", "aa", "b", "ba"}, {"abcabc", "bc", "X", "aXaX"}, {"abc", "", "Z", "abc"},
        {"abc", "x", "y", "abc"}, {"aXbX", "X", "", "ab"},       {"ab", "b", "bbb", "abbb"},
        {"", "a", "b", ""},       {"aaaa", "aa", "a", "aa"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.source << " / " << row.pattern);
        // Starting from other text makes the empty-source row fail if the helper returns 0 without
        // writing a terminator.
        char output[64] = "sentinel";
        EXPECT_EQ(0, KXWReplaceAll(row.source, output, row.pattern, row.replacement));
        EXPECT_STREQ(row.expected, output);
    }

    // Each row nulls one of the four pointers. The output is a flag because the buffer itself
    // lives in the loop below.
    struct NullRow {
        const char* source;
        bool output;
        const char* pattern;
        const char* replacement;
    };
    const NullRow nullRows[] = {
        {nullptr, true, "a", "b"},
        {"a", false, "a", "b"},
        {"a", true, nullptr, "b"},
        {"a", true, "a", nullptr},
    };
    for (const NullRow& row : nullRows) {
        char output[8] = "";
        EXPECT_EQ(-1, KXWReplaceAll(row.source, row.output ? output : nullptr, row.pattern,
                                    row.replacement));
    }
}

TEST(KxwStringTest, NextToken) {
    // The cursor moves past the skipped blanks and the token; no token left gives -1.
    struct Row {
        const char* text;
        std::vector<std::pair<std::string, int>> tokens;  // token, cursor offset after it
    };
    // Offsets count from the start of the text: two blanks and "start" put the cursor at 7, then
    // one blank and "comm" at 12. The cursor rests directly after the token, not on the next one,
    // so the following call skips the blanks between them.
    const Row rows[] = {
        {"  start comm 64", {{"start", 7}, {"comm", 12}, {"64", 15}}},
        {"a b", {{"a", 1}, {"b", 3}}},
        {"one", {{"one", 3}}},
        {"x  ", {{"x", 1}}},
        {"   ", {}},
        {"", {}},
        {"x\ty", {{"x", 1}, {"y", 3}}},  // a tab before a token is counted in the advance
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto text = exactCopy(row.text);
        // The cursor points into the copy and carries the position from call to call, so the copy
        // must live as long as the cursor is in use.
        const char* cursor = text.get();
        char token[64];
        for (const auto& expected : row.tokens) {
            ASSERT_EQ(0, KXWNextToken(&cursor, token));
            EXPECT_EQ(expected.first, token);
            EXPECT_EQ(expected.second, cursor - text.get());
        }
        // A call that finds no token must leave the cursor alone, even with blanks remaining:
        // after the token of "x  " it stays at offset 1.
        const char* before = cursor;
        EXPECT_EQ(-1, KXWNextToken(&cursor, token));
        EXPECT_EQ(before, cursor);
    }
    char token[8];
    // Null is refused at both levels: no cursor variable at all, and a variable that holds null.
    const char* nullCursor = nullptr;
    EXPECT_EQ(-1, KXWNextToken(nullptr, token));
    EXPECT_EQ(-1, KXWNextToken(&nullCursor, token));
}

TEST(KxwStringTest, GetToken) {
    // GetToken skips blanks and returns the offset of the first token, or -1.
    struct Row {
        const char* text;
        int offset;
        const char* token;
    };
    // The offset is where the token starts, unlike KXWNextToken, whose cursor ends up behind the
    // token. Offset 0 is therefore a success, and callers must test for -1 rather than for zero.
    const Row rows[] = {
        {"  abc def", 2, "abc"}, {"abc", 0, "abc"}, {"\t\nx", 2, "x"},
        {"   ", -1, ""},         {"", -1, ""},      {nullptr, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        // The buffer starts empty, so the failing rows expect an empty text whether or not the
        // helper writes to it.
        char token[64] = "";
        EXPECT_EQ(row.offset, KXWGetToken(row.text, token));
        EXPECT_STREQ(row.token, token);
    }
}

TEST(KxwStringTest, Utf8Length) {
    // Well-formed lead/continuation patterns count characters; stray or missing continuation
    // bytes and 0xFE/0xFF are rejected; a sequence cut short by the end still counts.
    struct Row {
        const char* what;
        const char* text;
        int result;
        int count;
    };
    // Result 1 speaks for the byte patterns, not for strict UTF-8: the five- and six-byte forms,
    // which the current standard excludes, count as one character each. "a" followed by E4 B8, the
    // first two bytes of a three-byte sequence, counts as 2.
    const Row rows[] = {
        {"empty", "", 1, 0},
        {"ASCII", "abc", 1, 3},
        {"Chinese", "中文", 1, 2},
        {"mixed", "a中é😀", 1, 4},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 1, 1},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", 1, 1},
        {"cut short at the end", "a\xE4\xB8", 1, 2},
        {"stray continuation byte", "a\x80", 0, -7},
        {"byte 0xFE", "\xFE", 0, -7},
        {"byte 0xFF", "ab\xFF", 0, -7},
        {"ASCII where a continuation is expected", "\xC3(", 0, -7},
        {"lead byte where a continuation is expected", "\xE4\xB8\xE4", 0, -7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto text = exactCopy(row.text);
        // No real count is -7, so the rows with result 0 show that the helper leaves the caller's
        // count untouched when it rejects a text.
        int count = -7;
        EXPECT_EQ(row.result, KXWUtf8Length(text.get(), &count));
        EXPECT_EQ(row.count, count);
    }
    int count = 0;
    // Null gives -1, which keeps it apart from the 0 of a malformed text; a plain truth test would
    // take it for success.
    EXPECT_EQ(-1, KXWUtf8Length(nullptr, &count));
}

TEST(KxwStringTest, Utf8Decode) {
    // Code points of 1- to 4-byte sequences, ending with the terminator as 0; a cut-short
    // sequence is never read past the terminator.
    struct Row {
        const char* what;
        const char* text;
        std::vector<uint32_t> expected;
    };
    // "中" is E4 B8 AD, whose payload bits give 0x4 << 12 | 0x38 << 6 | 0x2D = 0x4E2D. The stray
    // byte gives 0xA9 & 0x7F = 0x29. A sequence cut short becomes one 0xFFFD for all its remaining
    // bytes, followed by the closing 0.
    const Row rows[] = {
        {"empty", "", {0}},
        {"ASCII", "Az", {0x41, 0x7A, 0}},
        {"two bytes", "é", {0xE9, 0}},
        {"three bytes", "中文", {0x4E2D, 0x6587, 0}},
        {"four bytes", "😀", {0x1F600, 0}},
        {"stray continuation keeps its low 7 bits", "\xA9", {0x29, 0}},
        {"cut short", "\xE4\xB8", {0xFFFD, 0}},
        {"four-byte lead cut short", "a\xF0", {0x61, 0xFFFD, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto text = exactCopy(row.text);
        // A code point takes at least one byte, so one slot per byte plus one for the closing 0 is
        // enough. The filler value shows up in the comparison if a slot is counted but not
        // written.
        std::vector<uint32_t> decoded(std::strlen(row.text) + 1, 0xDEADBEEF);
        const int written = KXWUtf8Decode(text.get(), decoded.data());
        // The count includes the closing 0, so an empty text gives 1. A mismatch has to end the
        // test here, because a -1 cast to size_t would ask the resize below for an enormous
        // vector.
        ASSERT_EQ(static_cast<int>(row.expected.size()), written);
        decoded.resize(static_cast<size_t>(written));
        EXPECT_EQ(row.expected, decoded);
    }
    uint32_t out[2];
    EXPECT_EQ(-1, KXWUtf8Decode(nullptr, out));
    EXPECT_EQ(-1, KXWUtf8Decode("a", nullptr));
}

TEST(KxwStringTest, HasJsonObject) {
    // A closing brace that balances all opening braces seen so far completes an object.
    struct Row {
        const char* what;
        const char* text;
        int length;  // -1: the whole text
        int expected;
    };
    // Only braces are counted, without regard to quotes: in {"s":"} the quoted brace closes the
    // object. In }{} the balance goes -1, 0, -1, so neither closing brace brings it to 0, and the
    // result is 0.
    const Row rows[] = {
        {"empty object", "{}", -1, 1},
        {"nested object", "{\"a\":{\"b\":1}}", -1, 1},
        {"object with trailing bytes", "{\"a\":1}{\"b\"", -1, 1},
        {"unbalanced", "{\"a\":{}", -1, 0},
        {"closing before opening", "}{", -1, 0},
        {"extra closing brace never balances", "}{}", -1, 0},
        {"no braces", "plain", -1, 0},
        {"braces in strings count", "{\"s\":\"}\"", -1, 1},
        {"length stops before the closing brace", "{}", 1, 0},
        {"zero length", "{}", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The -1 is resolved here and is not passed to the helper.
        const int length = row.length < 0 ? static_cast<int>(std::strlen(row.text)) : row.length;
        // No terminator in the copy: the length alone must bound the scan.
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]);
        // For the row of length 1 just the opening brace is copied; the spare byte stays unset and
        // must not affect the result.
        std::memcpy(buffer.get(), row.text, static_cast<size_t>(length));
        EXPECT_EQ(row.expected, KXWHasJsonObject(buffer.get(), length));
    }
    EXPECT_EQ(0, KXWHasJsonObject(nullptr, 4));
}

TEST(KxwStringTest, FourCCEqual) {
    // Only the first four characters are compared, case-sensitively.
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    // Null gives 0, the same as a mismatch, so the caller cannot tell the two apart.
    const Row rows[] = {
        {"avc1", "avc1", 1}, {"avc1xyz", "avc1abc", 1}, {"avc1", "avc2", 0},
        {"hvc1", "HVC1", 0}, {nullptr, "avc1", 0},      {"avc1", nullptr, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWFourCCEqual(row.a, row.b))
            << (row.a ? row.a : "(null)") << " " << (row.b ? row.b : "(null)");
    }
}

TEST(KxwStringTest, MemSearch) {
    // The first place where the whole pattern lies inside the area, or null.
    struct Row {
        const char* what;
        std::string area;
        std::string pattern;
        int expected;  // offset, -1 for null
    };
    // In "aab" the first letter matches and the second does not, so the search has to start again
    // at offset 1 rather than carry on behind the failed attempt. In "xxa" the last letter begins
    // the pattern but the area ends there. The binary row gives its lengths explicitly, because a
    // std::string built from the bare literal would end at the first zero byte.
    const Row rows[] = {
        {"word at the end", "hello world", "world", 6},
        {"first of two", "abab", "ab", 0},
        {"after a false start", "aab", "ab", 1},
        {"whole area", "hello", "hello", 0},
        {"pattern longer than the area", "hello", "hello!", -1},
        {"absent", "hello", "xyz", -1},
        {"binary with zero bytes", std::string("\0\1\2\0\1\3", 6), std::string("\0\1\3", 3), 3},
        {"partly beyond the end", "xxa", "ab", -1},
        {"empty pattern", "abc", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Exact-size copies without terminators: a match may not be checked beyond the area.
        std::unique_ptr<char[]> area(new char[row.area.size() + 1]);
        std::memcpy(area.get(), row.area.data(), row.area.size());
        std::unique_ptr<char[]> pattern(new char[row.pattern.size() + 1]);
        std::memcpy(pattern.get(), row.pattern.data(), row.pattern.size());
        const void* found = KXWMemSearch(area.get(), static_cast<int>(row.area.size()),
                                         pattern.get(), static_cast<int>(row.pattern.size()));
        if (row.expected < 0) {
            EXPECT_EQ(nullptr, found);
        } else {
            // The result must point into the caller's own area, so the addresses are compared and
            // not the bytes.
            EXPECT_EQ(static_cast<const void*>(area.get() + row.expected), found);
        }
    }
    EXPECT_EQ(nullptr, KXWMemSearch(nullptr, 3, "a", 1));
    EXPECT_EQ(nullptr, KXWMemSearch("abc", 3, nullptr, 1));
    // A negative size gives null and is not taken as a huge count.
    EXPECT_EQ(nullptr, KXWMemSearch("abc", -1, "a", 1));
}

TEST(KxwStringTest, Sha1Hex) {
    // SHA-1 texts of the published FIPS 180 test vectors.
    struct Row {
        std::string data;
        const char* expected;
    };
    // The 56-byte text forces a second block: SHA-1 adds at least one padding byte and eight
    // length bytes, and 56 + 1 + 8 = 65 no longer fits in 64. The million letters run the path of
    // many blocks.
    const Row rows[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // Forty hex digits and a terminator. The buffer is filled with 'x' and holds no
        // terminator, so the comparison works only if the helper ends the text itself.
        char output[41];
        std::memset(output, 'x', sizeof(output));
        EXPECT_EQ(0, KXWSha1Hex(output, row.data.data(), static_cast<int>(row.data.size())));
        EXPECT_STREQ(row.expected, output);
    }
    char output[41];
    EXPECT_EQ(-1, KXWSha1Hex(nullptr, "abc", 3));
    EXPECT_EQ(-1, KXWSha1Hex(output, nullptr, 3));
    EXPECT_EQ(-1, KXWSha1Hex(output, "abc", -1));
}

// Matches a text against a shape: 'h' a lower-case hex digit, 'v' one of "89ab", anything else
// itself.
bool matchesShape(const char* text, const char* shape) {
    // Equal lengths come first, so that one index is valid for both texts in the loop below.
    if (std::strlen(text) != std::strlen(shape)) {
        return false;
    }
    for (size_t i = 0; shape[i] != '\0'; ++i) {
        const char c = text[i];
        const bool ok = shape[i] == 'h'   ? std::strchr("0123456789abcdef", c) != nullptr
                        : shape[i] == 'v' ? std::strchr("89ab", c) != nullptr
                                          : c == shape[i];
        // strchr counts the terminator as part of the set it searches, so a zero character would
        // pass as a hex digit; the second test rules that out.
        if (!ok || c == '\0') {
            return false;
        }
    }
    return true;
}

TEST(KxwStringTest, MakeUuid4) {
    // Version-4 UUID texts, with or without hyphens; outputs under 37 bytes are refused.
    struct Row {
        int withHyphens;
        int outputSize;
        int result;
        const char* shape;
    };
    // The fixed 4 is the version digit, and 'v' is the variant digit, whose top two bits are 10,
    // which leaves 8, 9, a or b. Without hyphens the text needs just 32 characters and a
    // terminator, yet a size of 33 is refused: the limit of 37 holds for both forms.
    const Row rows[] = {
        {1, 37, 0, "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh"},
        {0, 37, 0, "hhhhhhhhhhhh4hhhvhhhhhhhhhhhhhhh"},
        {1, 36, -1, ""},
        {0, 33, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.withHyphens << " " << row.outputSize);
        char first[64] = "";
        char second[64] = "";
        EXPECT_EQ(row.result, KXWMakeUuid4(first, row.outputSize, row.withHyphens));
        // A refused call has no text to check, so the shape of those rows is not used.
        if (row.result != 0) {
            continue;
        }
        ASSERT_EQ(0, KXWMakeUuid4(second, row.outputSize, row.withHyphens));
        EXPECT_TRUE(matchesShape(first, row.shape)) << first;
        EXPECT_TRUE(matchesShape(second, row.shape)) << second;
        // Consecutive calls must differ. A version-4 UUID has 122 random bits, so equal texts
        // point to a broken generator and not to chance.
        EXPECT_STRNE(first, second);
    }
    EXPECT_EQ(-1, KXWMakeUuid4(nullptr, 37, 1));
}

TEST(KxwStringTest, FormatSize) {
    // Bytes up to 1023, then KB, MB and GB with two decimals.
    struct Row {
        int64_t size;
        const char* expected;
    };
    // The unit is chosen from the byte count before rounding: 1048575 is below 1048576, so it
    // stays in KB, and its 1023.999 is printed as 1024.00KB instead of 1.00MB. The last row is
    // five GB plus 536870912 bytes, which is half a GB.
    const Row rows[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {5LL * 1073741824 + 536870912, "5.50GB"},
    };
    for (const Row& row : rows) {
        char output[32] = "";
        EXPECT_EQ(0, KXWFormatSize(row.size, output));
        EXPECT_STREQ(row.expected, output);
    }
    EXPECT_EQ(-1, KXWFormatSize(1, nullptr));
}

TEST(KxwStringTest, ParseMacText) {
    // Six hex pairs split by '-' or ':' give a 48-bit value; anything else 0.
    struct Row {
        const char* text;
        uint64_t expected;
    };
    // The first pair is the most significant, so 00-11-22-AA-bb-FF becomes 0x001122AABBFF. The
    // last group must have exactly two digits: both "5" and "556" fail. Since 0 reports failure,
    // an address of all zeros cannot be told from a malformed text.
    const Row rows[] = {
        {"00-11-22-AA-bb-FF", 0x001122AABBFFULL},
        {"00:11:22:33:44:55", 0x001122334455ULL},
        {"ff:ff:ff:ff:ff:ff", 0xFFFFFFFFFFFFULL},
        {"00-11-22-33-44", 0},
        {"00-11-22-33-44-5", 0},
        {"00-11-22-33-44-556", 0},
        {"0G-11-22-33-44-55", 0},
        {"001122334455", 0},
        {"00-11", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Row& row : rows) {
        // exactCopy takes a std::string, which must not be built from a null pointer, so the null
        // row is handled apart.
        if (row.text == nullptr) {
            EXPECT_EQ(row.expected, KXWParseMacText(nullptr));
            continue;
        }
        auto text = exactCopy(row.text);
        EXPECT_EQ(row.expected, KXWParseMacText(text.get())) << row.text;
    }
}

TEST(KxwStringTest, CodeAndDigitChecks) {
    // Credit codes (15/18/20 of digits and allowed capitals) and short digit runs (1 to 40).
    struct Row {
        std::string text;
        int creditCode;
        int shortDigits;
    };
    // The first three rows have 18, 15 and 20 characters. The next three keep the length of 18 and
    // change the M to I, S or a small m, so they fail on that character alone. 9135010000010043
    // has sixteen digits, which is no allowed length for a credit code but a valid short run.
    const Row rows[] = {
        {"91350100M000100Y43", 1, 0},
        {"123456789012345", 1, 1},
        {"ABCDEFGHJKLMNPQRTUWX", 1, 0},
        {"91350100I000100Y43", 0, 0},
        {"91350100S000100Y43", 0, 0},
        {"91350100m000100Y43", 0, 0},
        {"9135010000010043", 0, 1},
        {"1", 0, 1},
        {std::string(40, '7'), 0, 1},
        {std::string(41, '7'), 0, 0},
        {"", 0, 0},
        {"12a", 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.creditCode, KXWIsCreditCode(row.text.c_str())) << row.text;
        EXPECT_EQ(row.shortDigits, KXWIsShortDigits(row.text.c_str())) << row.text;
    }
    EXPECT_EQ(0, KXWIsCreditCode(nullptr));
    EXPECT_EQ(0, KXWIsShortDigits(nullptr));
}

TEST(KxwStringTest, InsertSeparators) {
    // A separator goes between groups; the output size bounds the copy.
    struct Row {
        const char* source;
        int groupSize;
        char separator;
        int outputSize;
        int written;
        const char* expected;
    };
    // The count leaves out the terminator. With 6 bytes of output, five characters fit, so the cut
    // result ends in its separator, "1234-"; with 5 bytes it is "1234". A full last group gets no
    // separator after it. Group size 0 is refused and leaves the output as it was.
    const Row rows[] = {
        {"12345678", 4, '-', 20, 9, "1234-5678"},
        {"1234567", 3, ' ', 20, 9, "123 456 7"},
        {"12345678", 4, '-', 6, 5, "1234-"},
        {"12345678", 4, '-', 5, 4, "1234"},
        {"", 2, '-', 4, 0, ""},
        {"abc", 0, '-', 9, -1, "sentinel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.source << " size " << row.outputSize);
        std::unique_ptr<char[]> output(new char[static_cast<size_t>(row.outputSize)]);
        std::strncpy(output.get(), "sentinel", static_cast<size_t>(row.outputSize) - 1);
        // strncpy adds no terminator when the limit cuts the source short, as with 5 bytes, where
        // it copies "sent", so the last byte is set by hand.
        output[static_cast<size_t>(row.outputSize) - 1] = '\0';
        EXPECT_EQ(row.written, KXWInsertSeparators(row.source, row.groupSize, row.separator,
                                                   output.get(), row.outputSize));
        EXPECT_STREQ(row.expected, output.get());
    }
}

TEST(KxwStringTest, TrimTrailingZeros) {
    // Zeros after a fraction's last digit go, then a bare trailing dot; integers stay whole.
    struct TrimRow {
        const char* text;
        const char* expected;
    };
    // The dot decides: "100" has no fraction and keeps its zeros, while "2.000" loses three zeros
    // and then the dot.
    const TrimRow trims[] = {{"1.500", "1.5"}, {"2.000", "2"}, {"100", "100"},
                             {"0.0", "0"},     {"10", "10"},   {"3.14", "3.14"}};
    for (const TrimRow& row : trims) {
        // The helper edits the text in place, so it needs a writable copy; modifying a string
        // literal is undefined.
        auto text = exactCopy(row.text);
        EXPECT_EQ(0, KXWTrimTrailingZeros(text.get()));
        EXPECT_STREQ(row.expected, text.get()) << row.text;
    }
    EXPECT_EQ(-1, KXWTrimTrailingZeros(nullptr));
}

TEST(KxwStringTest, HexPairToByte) {
    // Two hex digits of either case give a byte; anything shorter or non-hex gives -1.
    struct HexRow {
        const char* text;
        int expected;
    };
    // The result is an int so that -1 stays apart from the byte values 0 to 255. The copy of ""
    // holds just the terminator, so looking at a second character before checking the first would
    // read past the block.
    const HexRow hexes[] = {{"ff", 255}, {"0A", 10}, {"7f", 127}, {"g0", -1},
                            {"0g", -1},  {"0", -1},  {"", -1},    {nullptr, -1}};
    for (const HexRow& row : hexes) {
        if (row.text == nullptr) {
            EXPECT_EQ(row.expected, KXWHexPairToByte(nullptr));
            continue;
        }
        auto text = exactCopy(row.text);
        EXPECT_EQ(row.expected, KXWHexPairToByte(text.get())) << row.text;
    }
}

TEST(KxwStringTest, CopyUntilDot) {
    // The text up to its first dot is copied and its length returned.
    struct DotRow {
        const char* text;
        int length;
        const char* expected;
    };
    // The first dot counts, not the last: "a.b.c" gives "a". A leading dot gives an empty text and
    // length 0, which is a success and must still overwrite the old output.
    const DotRow dots[] = {
        {"file.mp4", 4, "file"}, {"noext", 5, "noext"}, {".hidden", 0, ""}, {"a.b.c", 1, "a"}};
    for (const DotRow& row : dots) {
        char output[32] = "sentinel";
        EXPECT_EQ(row.length, KXWCopyUntilDot(row.text, output));
        EXPECT_STREQ(row.expected, output);
    }
    char output[4];
    EXPECT_EQ(-1, KXWCopyUntilDot(nullptr, output));
}

TEST(KxwStringTest, ReadU32LE) {
    // Four bytes read least significant first.
    struct Row {
        unsigned char bytes[4];
        uint32_t expected;
    };
    // The first row is 0x78 | 0x56 << 8 | 0x34 << 16 | 0x12 << 24. The second sets the top bit,
    // which must come back as part of an unsigned value.
    const Row rows[] = {
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678u},
        {{0xFF, 0x00, 0x00, 0x80}, 0x800000FFu},
        {{0x00, 0x00, 0x00, 0x00}, 0u},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWReadU32LE(row.bytes));
    }
}

TEST(KxwStringTest, PrintFourCC) {
    // The first character sits in the lowest byte; bytes outside printable ASCII show as '.'.
    struct Row {
        uint32_t code;
        const char* expected;
    };
    // Read from the lowest byte, 0x7F20FF41 is 41 'A', FF shown as '.', 20 a blank, which counts
    // as printable, and 7F shown as '.', giving "A. .".
    const Row rows[] = {
        {0x32315659u, "YV12"},  // 'Y' | 'V' << 8 | '1' << 16 | '2' << 24
        {0x3231564Eu, "NV12"}, {0x41524742u, "BGRA"}, {0u, "...."}, {0x7F20FF41u, "A. ."},
    };
    for (const Row& row : rows) {
        // All five bytes start as 'x', so the helper has to write the terminator itself after the
        // four characters.
        char text[5] = {'x', 'x', 'x', 'x', 'x'};
        ASSERT_EQ(0, KXWPrintFourCC(row.code, text));
        EXPECT_STREQ(row.expected, text);
    }
    EXPECT_EQ(-1, KXWPrintFourCC(1, nullptr));
}

}  // namespace
