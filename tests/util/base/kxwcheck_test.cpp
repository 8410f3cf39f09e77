/*
 * Checks the text validators for e-mail addresses, mobile numbers, digit strings, passwords and
 * ports, along with the message table and the webmail lookup. The tests walk tables of rows that
 * put accepted and refused inputs side by side, mostly just on either side of a limit. Output
 * buffers start with a marker text, so a failed call that writes, or one that leaves old text
 * behind, shows up. The message lookup is state shared by the tests, so a scope object installs a
 * replacement and resets it before the built-in texts are expected again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/base/kxwcheck.h"
#include "util/base/kxwmessagetext.h"

namespace {

// Texts 10 and 11 of the built-in table. They are compared byte for byte, so a change of wording
// or of source encoding on either side fails the port and message tests.
const char kEnterPort[] = "请输入端口";
const char kWrongPort[] = "端口错误";

// Installs a message lookup for a scope and brings back the built-in table afterwards.
class ScopedLookup {
public:
    explicit ScopedLookup(KXWMessageTextLookup lookup) { KXWSetMessageTextLookup(lookup); }
    // Null selects the built-in table, not the lookup that was active before, so two of these
    // scopes must not be nested.
    ~ScopedLookup() { KXWSetMessageTextLookup(nullptr); }
};

// Puts the requested index into the text, so the caller can see which message was asked for. The
// bound of 32 stays within the 64-byte buffers used here, and 0 reports that a text was found.
int taggedLookup(char* out, int index) {
    std::snprintf(out, 32, "app text %d", index);
    return 0;
}

TEST(KxwCheckTest, Email) {
    // Local part and domain rules, each part 1 to 63 characters.
    struct Row {
        std::string text;
        int expected;
    };
    // The 63-character limit covers the whole domain, not each label: 60 letters plus ".com" make
    // 64 and are refused. For the last label, two to four letters pass, while one letter, six
    // letters or a digit fail.
    const Row rows[] = {
        {"a.b@c-d.example.com", 1},
        {"user_name-1@mail.example.org", 1},
        {"a@b.info", 1},
        {"a@example.co.uk", 1},
        {std::string(63, 'a') + "@example.com", 1},
        {".ab@example.com", 0},
        {"ab.@example.com", 0},
        {"a..b@example.com", 0},
        {"a@example.c", 0},
        {"a@example.abcdef", 0},
        {"a@example..com", 0},
        {"a@.example.com", 0},
        {"a@example.c0m", 0},
        {"a@localhost", 0},
        {"a.example.com", 0},
        {"@example.com", 0},
        {"a@", 0},
        {std::string(64, 'a') + "@example.com", 0},
        {"a@" + std::string(60, 'd') + ".com", 0},
        {"a b@example.com", 0},
        {"a@example.com x", 0},
        {"a+b@example.com", 0},
        {"a@b@example.com", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWIsEmail(row.text.c_str())) << row.text;
    }
    // Null has its own check because Row holds a std::string, which must not be built from a null
    // pointer.
    EXPECT_EQ(0, KXWIsEmail(nullptr));
}

TEST(KxwCheckTest, MobileNumber) {
    // Exactly 11 digits starting with 1.
    struct Row {
        const char* text;
        int expected;
    };
    // "1380013800 " is 11 characters long with its trailing space, so it fails on the character
    // and not on the length.
    const Row rows[] = {
        {"13800138000", 1}, {"1a800138000", 0}, {"1380013800", 0}, {"138001380001", 0},
        {"23800138000", 0}, {"1380013800 ", 0}, {"", 0},           {nullptr, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWIsMobileNumber(row.text)) << (row.text ? row.text : "(null)");
    }
}

TEST(KxwCheckTest, DigitString) {
    // Up to 20 characters of digits with at most one inner hyphen.
    struct Row {
        std::string text;
        int expected;
    };
    // The hyphen counts towards the 20 characters: 10 + 1 + 9 passes, 10 + 1 + 10 is 21 and fails.
    const Row rows[] = {
        {"010-12345678", 1},
        {"12345678", 1},
        {std::string(20, '9'), 1},
        {"1234567890-123456789", 1},
        {std::string(21, '9'), 0},
        {"1234567890-1234567890", 0},
        {"-123", 0},
        {"123-", 0},
        {"12-34-56", 0},
        {"12a4", 0},
        {"", 0},
        {"-", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWIsDigitString(row.text.c_str())) << row.text;
    }
    EXPECT_EQ(0, KXWIsDigitString(nullptr));
}

TEST(KxwCheckTest, PasswordClasses) {
    // The number of classes (letters, digits, others) present.
    struct Row {
        const char* text;
        int expected;
    };
    // A class counts once however many characters belong to it, and a space belongs to the others,
    // so "1 " gives 2.
    const Row rows[] = {
        {"abc", 1}, {"ABC", 1},     {"12", 1}, {"!!!", 1},   {"abc123", 2}, {"a!", 2},
        {"1 ", 2},  {"abc123!", 3}, {"", 0},   {nullptr, 0}, {"中文", 1},  // bytes outside ASCII
                                                                           // count as "others"
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWCheckPasswordChars(row.text))
            << (row.text ? row.text : "(null)");
    }
}

TEST(KxwCheckTest, PasswordStrength) {
    // Strength from the class count and whether the length exceeds the minimum.
    struct Row {
        const char* text;
        int minLength;
        int expected;
    };
    // A text no longer than the minimum loses one point: "abc123" has 2 classes but only 6
    // characters, giving 1, while "abc123x" gives 2. The top result is 2, so "a1!" with minimum 0
    // does not reach 3. An empty or null text gives -1, apart from the 0 of a weak one.
    const Row rows[] = {
        {"", 6, -1},       {nullptr, 6, -1},  {"abcdefg", 6, 1}, {"abcdef", 6, 0},
        {"1234567", 6, 1}, {"abc123x", 6, 2}, {"abc123", 6, 1},  {"a1!", 6, 2},
        {"a1!", 0, 2},     {"ab", 1, 1},      {"ab", 2, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, KXWPasswordClassCount(row.text, row.minLength))
            << (row.text ? row.text : "(null)") << " min " << row.minLength;
    }
}

TEST(KxwCheckTest, PortText) {
    // Valid ports give 0; otherwise -1 and the "wrong port" or "enter a port" text.
    struct Row {
        const char* text;
        int isPort;
        int result;
        const char* message;  // what the message buffer holds afterwards
    };
    // Port 0 and leading zeros are accepted. The 20-digit row is larger than a 64-bit integer can
    // hold, so it must be refused and not wrap round into the valid range.
    const Row rows[] = {
        {"8080", 1, 0, "untouched"},
        {"65535", 1, 0, "untouched"},
        {"0", 1, 0, "untouched"},
        {"00080", 1, 0, "untouched"},
        {"65536", 0, -1, kWrongPort},
        {"abc", 0, -1, kWrongPort},
        {"80a", 0, -1, kWrongPort},
        {"-1", 0, -1, kWrongPort},
        {"99999999999999999999", 0, -1, kWrongPort},
        {"", 0, -1, kEnterPort},
        {nullptr, 0, -1, kEnterPort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        EXPECT_EQ(row.isPort, KXWIsPortText(row.text));
        // Filled again for each row, so a message from the row before cannot pass for this one's.
        char message[64] = "untouched";
        EXPECT_EQ(row.result, KXWCheckPortText(nullptr, row.text, message));
        EXPECT_STREQ(row.message, message);
        // Without a message buffer only the result is given.
        EXPECT_EQ(row.result, KXWCheckPortText(nullptr, row.text, nullptr));
    }
}

TEST(KxwCheckTest, PortTextUsesInstalledLookup) {
    // An installed lookup replaces the built-in texts until it is removed.
    struct Row {
        const char* text;
        const char* withHook;
        const char* withoutHook;
    };
    // The number in the expected text is the index that the port check passes on: 11 for a text
    // that is no port, 10 for an empty one.
    const Row rows[] = {
        {"abc", "app text 11", kWrongPort},
        {"", "app text 10", kEnterPort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char message[64] = "";
        {
            // Lives only to the end of the inner block, so the call after the block already sees
            // the built-in table.
            ScopedLookup lookup(&taggedLookup);
            EXPECT_EQ(-1, KXWCheckPortText(nullptr, row.text, message));
            EXPECT_STREQ(row.withHook, message);
        }
        EXPECT_EQ(-1, KXWCheckPortText(nullptr, row.text, message));
        EXPECT_STREQ(row.withoutHook, message);
    }
}

TEST(KxwCheckTest, BuiltInMessageTexts) {
    // The built-in table answers 10 and 11; any other index gives an empty text and -1.
    struct Row {
        int index;
        int result;
        const char* expected;
    };
    const Row rows[] = {
        {10, 0, kEnterPort}, {11, 0, kWrongPort}, {0, -1, ""},
        {12, -1, ""},        {-1, -1, ""},        {INT_MAX, -1, ""},
    };
    for (const Row& row : rows) {
        // An unknown index has to clear this text, unlike the webmail lookup below, which leaves
        // its output alone on failure.
        char out[64] = "sentinel";
        EXPECT_EQ(row.result, KXWGetMessageText(out, row.index)) << row.index;
        EXPECT_STREQ(row.expected, out) << row.index;
    }
    EXPECT_EQ(-1, KXWGetMessageText(nullptr, 10));
}

TEST(KxwCheckTest, WebmailUrl) {
    // The domain after '@' must match a table row exactly.
    struct Row {
        const char* address;
        int result;
        const char* url;
    };
    // Matching is case-sensitive and takes the whole domain: "GMAIL.com" fails, and "mail.qq.com"
    // does not match through its ending "qq.com".
    const Row rows[] = {
        {"user@qq.com", 0, "https://mail.qq.com"},
        {"someone@gmail.com", 0, "https://mail.google.com"},
        {"x@163.com", 0, "https://mail.163.com"},
        {"x@mail.com", 0, "https://www.mail.com"},
        {"x@GMAIL.com", -1, "sentinel"},
        {"x@mail.qq.com", -1, "sentinel"},
        {"x@example.com", -1, "sentinel"},
        {"x@", -1, "sentinel"},
        {"userqq.com", -1, "sentinel"},
        {nullptr, -1, "sentinel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address ? row.address : "(null)");
        char output[64] = "sentinel";
        EXPECT_EQ(row.result, KXWWebmailUrlForAddress(row.address, output));
        EXPECT_STREQ(row.url, output);
    }
}

}  // namespace
