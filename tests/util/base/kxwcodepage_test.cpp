/*
 * Checks the conversions between UTF-8, UTF-16 and the ANSI code page, including the forms that
 * rewrite their own buffer. Successful calls return the size of the result with its terminator, in
 * bytes even for UTF-16, so an empty text still gives a nonzero result and 0 is left to mean
 * failure. The converters are given no output capacity, so the tests supply buffers larger than
 * their longest text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/base/kxwcodepage.h"

namespace {

TEST(KxwCodePageTest, Utf8AndUtf16RoundTrip) {
    // UTF-8 to UTF-16 and back gives the same text; results count bytes with the terminator.
    struct Row {
        const char* utf8;
        std::u16string utf16;
    };
    // "中文abc" is 5 UTF-16 units, so (5 + 1) * 2 = 12 bytes, and 3 + 3 + 3 + 1 = 10 bytes in UTF-8.
    // The emoji takes a surrogate pair: 6 bytes wide and 5 narrow, terminators included.
    const Row rows[] = {
        {"中文abc", u"中文abc"}, {"请输入端口", u"请输入端口"}, {"", u""},
        {"😀", u"\U0001F600"},  // one code point, two UTF-16 units
        {"é/ü", u"é/ü"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.utf8);
        char16_t wide[64];
        const int wideBytes = KXWUtf8ToWide(row.utf8, wide);
        EXPECT_EQ(static_cast<int>((row.utf16.size() + 1) * 2), wideBytes);
        EXPECT_EQ(row.utf16, std::u16string(wide));

        char narrow[128];
        // Reads the buffer just filled above and not the table's UTF-16 text, which makes this a
        // true round trip.
        const int narrowBytes = KXWWideToUtf8(wide, narrow);
        EXPECT_EQ(static_cast<int>(std::strlen(row.utf8) + 1), narrowBytes);
        EXPECT_STREQ(row.utf8, narrow);

        // The ANSI code page is UTF-8 here, so the ANSI forms agree with the UTF-8 ones.
        EXPECT_EQ(wideBytes, KXWAnsiToWide(row.utf8, wide));
        EXPECT_EQ(row.utf16, std::u16string(wide));
        EXPECT_EQ(narrowBytes, KXWWideToAnsi(wide, narrow));
        EXPECT_STREQ(row.utf8, narrow);
    }
}

TEST(KxwCodePageTest, NarrowConversions) {
    // Every narrow-to-narrow form copies valid text and returns its length plus one.
    struct Row {
        const char* name;
        int (*convert)(const char*, char*);
    };
    const Row rows[] = {
        {"AnsiToUtf8", &KXWAnsiToUtf8},
        {"AcpToUtf8", &KXWAcpToUtf8},
        {"Utf8ToAnsi", &KXWUtf8ToAnsi},
    };
    const char* const texts[] = {"中文abc", "", "plain"};
    for (const Row& row : rows) {
        for (const char* text : texts) {
            SCOPED_TRACE(::testing::Message() << row.name << " " << text);
            char output[64] = "sentinel";
            EXPECT_EQ(static_cast<int>(std::strlen(text) + 1), row.convert(text, output));
            EXPECT_STREQ(text, output);
        }
    }
}

TEST(KxwCodePageTest, InPlaceConversions) {
    // The in-place forms keep valid text and return its length plus one.
    struct Row {
        const char* name;
        int (*convert)(char*);
    };
    const Row rows[] = {
        {"Utf8ToAnsiInPlace", &KXWUtf8ToAnsiInPlace},
        {"AcpToUtf8InPlace", &KXWAcpToUtf8InPlace},
    };
    const char* const texts[] = {"端口错误", "", "abc"};
    for (const Row& row : rows) {
        for (const char* text : texts) {
            SCOPED_TRACE(::testing::Message() << row.name << " " << text);
            // The converter writes to its argument, so it needs a modifiable copy of the literal.
            // For the empty text, &buffer[0] points at the terminator, which is a valid empty C
            // string.
            std::string buffer(text);
            EXPECT_EQ(static_cast<int>(buffer.size() + 1), row.convert(&buffer[0]));
            EXPECT_STREQ(text, buffer.c_str());
        }
    }
}

TEST(KxwCodePageTest, InvalidInputGivesZero) {
    // Malformed UTF-8 or UTF-16 and null arguments give 0 and leave the output alone.
    const char* const badUtf8[] = {"\xC3(", "ab\xFF", "\xE4\xB8", "\x80"};
    // The four rows break UTF-8 differently: a lead byte followed by a plain character, a byte
    // that UTF-8 never uses, a three-byte sequence cut short, and a continuation byte with no
    // lead. In "ab\xFF" the valid start must not reach the output either.
    for (const char* text : badUtf8) {
        // PrintToString escapes the bad bytes, which keeps the trace readable.
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        char narrow[16] = "sentinel";
        char16_t wide[16] = u"sentinel";
        EXPECT_EQ(0, KXWUtf8ToWide(text, wide));
        EXPECT_EQ(u"sentinel", std::u16string(wide));
        EXPECT_EQ(0, KXWAnsiToWide(text, wide));
        EXPECT_EQ(0, KXWAnsiToUtf8(text, narrow));
        EXPECT_EQ(0, KXWAcpToUtf8(text, narrow));
        EXPECT_EQ(0, KXWUtf8ToAnsi(text, narrow));
        EXPECT_STREQ("sentinel", narrow);
        std::string inPlace(text);
        EXPECT_EQ(0, KXWUtf8ToAnsiInPlace(&inPlace[0]));
        EXPECT_EQ(0, KXWAcpToUtf8InPlace(&inPlace[0]));
        EXPECT_EQ(std::string(text), inPlace.c_str());
    }

    const std::u16string badUtf16[] = {std::u16string(1, char16_t(0xD800)),
                                       u"a" + std::u16string(1, char16_t(0xDC00))};
    // One text is a high surrogate with nothing after it, the other a low surrogate that follows a
    // plain letter instead of a high one.
    for (const std::u16string& text : badUtf16) {
        char narrow[16] = "sentinel";
        EXPECT_EQ(0, KXWWideToUtf8(text.c_str(), narrow));
        EXPECT_EQ(0, KXWWideToAnsi(text.c_str(), narrow));
        EXPECT_STREQ("sentinel", narrow);
    }

    char narrow[4];
    char16_t wide[4];
    EXPECT_EQ(0, KXWUtf8ToWide(nullptr, wide));
    // A null output is refused even for valid text; it does not act as a query for the needed
    // size.
    EXPECT_EQ(0, KXWUtf8ToWide("a", nullptr));
    EXPECT_EQ(0, KXWWideToUtf8(nullptr, narrow));
    EXPECT_EQ(0, KXWAnsiToUtf8(nullptr, narrow));
    EXPECT_EQ(0, KXWUtf8ToAnsiInPlace(nullptr));
}

}  // namespace
