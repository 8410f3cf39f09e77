/*
 * Collects independent helpers for C strings and small byte buffers: number parsing, case, tokens,
 * replacing, URL coding, versions, UTF-8, searching, hashing and formatting. They keep no state
 * between calls; results go into the caller's buffer or come back as the return value. Where no
 * output size is passed, the caller must provide enough room for the longest result. Null
 * arguments are mostly answered with -1 or 0, but the meaning of a return value differs between
 * functions, so check each one.
 */
#include "util/base/kxwstring.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ASCII classes of our own: the <cctype> ones depend on the locale and take an int that must
// not be a negative char.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Gives -1 for a character that is no hex digit, the terminator included, so callers can stop at
// the end of a text without a test of their own.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr char kLowerHex[] = "0123456789abcdef";

unsigned char byteAt(const char* text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Bytes of the sequence a lead byte starts; 0 for a byte that cannot start one.
int utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC0) {
        return 0;  // a continuation byte
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    if (lead < 0xFC) {
        return 5;
    }
    if (lead < 0xFE) {
        return 6;
    }
    return 0;  // 0xFE and 0xFF never occur in UTF-8
}

// Reads one dot-separated version part as a decimal number (leading digits, as atoi would),
// saturating instead of overflowing; moves *cursor past the part and its '.'.
uint64_t nextVersionPart(const char** cursor) {
    const char* p = *cursor;
    uint64_t value = 0;
    for (; isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so the product cannot wrap. Once the value is UINT64_MAX it
        // stays there for the remaining digits.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    // Skips what follows the digits: "2beta.3" gives 2 and leaves the cursor at "3". A part
    // without leading digits counts as 0.
    while (*p != '\0' && *p != '.') {
        ++p;
    }
    if (*p == '.') {
        ++p;
        // Remember that a part follows even when it is empty ("1." has two parts).
        *cursor = p;
        return value;
    }
    *cursor = nullptr;
    // A null cursor tells KXWCompareVersions that this was the last part.
    return value;
}

// Copies one token (up to white space or the end); its length.
size_t copyToken(const char* token, char* output) {
    size_t length = 0;
    while (token[length] != '\0' && !isSpace(token[length])) {
        output[length] = token[length];
        ++length;
    }
    output[length] = '\0';
    return length;
}

}  // namespace

// Reads "0x1F" as 1 * 16 + 15 = 31, anything without that prefix as decimal. One bad hex digit
// makes the whole result 0, while decimal reading keeps the digits before the bad character. The
// prefix must stand at the very start: after a space or a sign, only the decimal 0 before the 'x'
// is read.
int32_t KXWAtoi(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text[2] == '\0') {
            return 0;
        }
        // Unsigned arithmetic: "0xFFFFFFFF" gives the bit pattern -1 without overflow.
        uint32_t value = 0;
        for (const char* p = text + 2; *p != '\0'; ++p) {
            const int digit = hexValue(*p);
            if (digit < 0) {
                return 0;
            }
            // More than eight hex digits wrap, keeping the low 32 bits: "0x100000002" gives 2.
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return static_cast<int32_t>(value);
    }
    // atoi's reading, but clamped: atoi itself has undefined behaviour on overflow.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Follows the rules of KXWAtoi at 64 bits, where hex digits beyond sixteen push the highest ones
// out.
int64_t KXWAtoi64(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text[2] == '\0') {
            return 0;
        }
        uint64_t value = 0;
        for (const char* p = text + 2; *p != '\0'; ++p) {
            const int digit = hexValue(*p);
            if (digit < 0) {
                return 0;
            }
            value = value * 16 + static_cast<uint64_t>(digit);
        }
        return static_cast<int64_t>(value);
    }
    // strtoll clamps at the 64-bit limits itself.
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

int KXWToUpper(const char* source, char* output) {
    if (source == nullptr || output == nullptr) {
        return -1;
    }
    size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        // The byte goes in as unsigned, since toupper is undefined for negative values other than
        // EOF. Each byte is read before its place is written, which lets KXWToUpperInPlace pass
        // the same buffer twice.
        output[i] = static_cast<char>(std::toupper(byteAt(source, i)));
    }
    output[i] = '\0';
    return 0;
}

int KXWToLower(const char* source, char* output) {
    if (source == nullptr || output == nullptr) {
        return -1;
    }
    size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        output[i] = static_cast<char>(std::tolower(byteAt(source, i)));
    }
    output[i] = '\0';
    return 0;
}

int KXWToUpperInPlace(char* text) {
    return KXWToUpper(text, text);
}

int KXWToLowerInPlace(char* text) {
    return KXWToLower(text, text);
}

int KXWIsNonEmpty(const char* text) {
    return (text != nullptr && text[0] != '\0') ? 1 : 0;
}

// An empty or null text is not a number here: it gives 0, as do signs, spaces and points.
int KXWIsDigits(const char* text) {
    if (!KXWIsNonEmpty(text)) {
        return 0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isDigit(*p)) {
            return 0;
        }
    }
    return 1;
}

// Call it repeatedly with the same cursor to walk through a text. At the end it returns -1 with an
// empty output and leaves the cursor where it was, so further calls give the same answer.
int KXWNextToken(const char** cursor, char* output) {
    if (cursor == nullptr || *cursor == nullptr || output == nullptr) {
        return -1;
    }
    const char* p = *cursor;
    // Tabs and line breaks are skipped like spaces and counted in the advance, so the cursor
    // always lands right after the token it returned.
    while (isSpace(*p)) {
        ++p;
    }
    if (*p == '\0') {
        output[0] = '\0';
        return -1;
    }
    p += copyToken(p, output);
    *cursor = p;
    return 0;
}

int KXWGetToken(const char* text, char* output) {
    if (text == nullptr || output == nullptr) {
        return -1;
    }
    const char* p = text;
    while (isSpace(*p)) {
        ++p;
    }
    if (*p == '\0') {
        output[0] = '\0';
        return -1;
    }
    copyToken(p, output);
    // Returns where the token starts, not where it ends: "  ab c" gives "ab" and 2. To go on, the
    // caller adds the token's length as well.
    return static_cast<int>(p - text);
}

// Replaces matches from left to right without overlap and never searches the inserted text: "aaa"
// with "aa" replaced by "b" becomes "ba". With a longer replacement the output outgrows the
// source, so the caller must size it for the greatest number of matches.
int KXWReplaceAll(const char* source, char* output, const char* pattern, const char* replacement) {
    if (source == nullptr || output == nullptr || pattern == nullptr || replacement == nullptr) {
        return -1;
    }
    const size_t patternLength = std::strlen(pattern);
    // An empty pattern matches everywhere without moving on, so the loop below would never end;
    // the source is copied unchanged instead.
    if (patternLength == 0) {
        std::memmove(output, source, std::strlen(source) + 1);
        return 0;
    }
    const size_t replacementLength = std::strlen(replacement);
    char* out = output;
    const char* p = source;
    for (const char* hit = std::strstr(p, pattern); hit != nullptr; hit = std::strstr(p, pattern)) {
        const size_t before = static_cast<size_t>(hit - p);
        std::memcpy(out, p, before);
        out += before;
        std::memcpy(out, replacement, replacementLength);
        out += replacementLength;
        p = hit + patternLength;
    }
    const size_t rest = std::strlen(p);
    // The one extra byte carries the terminator across, which is also why a source without a match
    // comes out complete.
    std::memcpy(out, p, rest + 1);
    return 0;
}

// Escapes every byte outside letters, digits and "-._~", so '/' becomes "%2f" and a UTF-8
// character one escape per byte. The output may need three times the input length plus one.
int KXWUrlEncode(const char* text, char* output) {
    if (text == nullptr || output == nullptr) {
        return -1;
    }
    char* out = output;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            *out++ = c;
        } else {
            const unsigned char byte = static_cast<unsigned char>(c);
            *out++ = '%';
            *out++ = kLowerHex[byte >> 4];
            *out++ = kLowerHex[byte & 0x0F];
        }
    }
    *out = '\0';
    return 0;
}

// Reverses the escapes and also reads '+' as a space: "a%2Fb+c" gives "a/b c". A '%' without two
// hex digits after it is kept as it stands, so "5%" stays "5%". The result is never longer than
// the input.
int KXWUrlDecode(const char* text, char* output) {
    if (text == nullptr || output == nullptr) {
        return -1;
    }
    char* out = output;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == '%') {
            // Short-circuit: text[i + 2] is only read when text[i + 1] is a digit, hence not
            // the terminator.
            const int high = hexValue(text[i + 1]);
            const int low = high < 0 ? -1 : hexValue(text[i + 2]);
            if (low >= 0) {
                *out++ = static_cast<char>((high << 4) | low);
                // Skips the two hex digits; the loop's own step passes the '%'.
                i += 2;
                continue;
            }
            *out++ = '%';
        } else if (text[i] == '+') {
            *out++ = ' ';
        } else {
            *out++ = text[i];
        }
    }
    *out = '\0';
    return 0;
}

// Multiplies the leading number by the first unit letter found in the text: "1.5MB" is 1.5 *
// 1048576 = 1572864. The search stops at the 'M', so the 'B' after it does not reset the unit.
// Without a unit the number counts as bytes, and a text without a leading number gives 0.
int64_t KXWParseSizeText(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    float number = 0.0f;
    if (std::sscanf(text, "%f", &number) != 1) {
        number = 0.0f;
    }
    float unit = 1.0f;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == 'G' || c == 'g') {
            unit = 1073741824.0f;
        } else if (c == 'M' || c == 'm') {
            unit = 1048576.0f;
        } else if (c == 'K' || c == 'k') {
            unit = 1024.0f;
        } else if (c == 'B' || c == 'b') {
            unit = 1.0f;
        } else {
            continue;
        }
        break;
    }
    // A float holds 24 significant bits, so larger sizes are rounded: "16777217" gives 16777216.
    const float bytes = number * unit;  // single precision, as sizes have always been computed
    // Converting a float outside the 64-bit range is undefined, so such texts are refused.
    if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0f ||
        bytes < -9223372036854775808.0f) {
        return -1;
    }
    return static_cast<int64_t>(bytes);
}

// Compares part by part as numbers, so "1.10" is above "1.9". When all shared parts are equal, the
// version with parts left over is greater, even if they are zero: "1.0" is above "1". Null and
// empty texts are equal to each other and below any other version.
int KXWCompareVersions(const char* a, const char* b) {
    const char* pa = (a != nullptr && a[0] != '\0') ? a : nullptr;
    const char* pb = (b != nullptr && b[0] != '\0') ? b : nullptr;
    while (pa != nullptr && pb != nullptr) {
        // Both cursors must advance in each round, before the parts are compared, to keep the two
        // versions at the same position.
        const uint64_t partA = nextVersionPart(&pa);
        const uint64_t partB = nextVersionPart(&pb);
        if (partA != partB) {
            return partA > partB ? 1 : -1;
        }
    }
    if (pa != nullptr) {
        return 1;
    }
    if (pb != nullptr) {
        return -1;
    }
    return 0;
}

// Returns 1 for a well-formed text, 0 for a bad lead or continuation byte and -1 for null. The
// count is written only with 1, so a caller must test the result before using it.
int KXWUtf8Length(const char* text, int* count) {
    if (text == nullptr || count == nullptr) {
        return -1;
    }
    int characters = 0;
    size_t i = 0;
    while (text[i] != '\0') {
        const int length = utf8SequenceLength(byteAt(text, i));
        if (length == 0) {
            return 0;
        }
        ++i;
        // Stops at the terminator as well, so a last character that is cut short still counts as
        // one: "a" followed by a lone 0xC3 gives 2.
        for (int k = 1; k < length && text[i] != '\0'; ++k, ++i) {
            if (!isContinuation(byteAt(text, i))) {
                return 0;
            }
        }
        ++characters;
    }
    *count = characters;
    return 1;
}

// Writes one value per character plus a closing 0, and the returned count includes that 0. Room
// for strlen + 1 values is enough, since each value uses up at least one byte. Continuation bytes
// are masked without being checked, so run KXWUtf8Length first where malformed text must be
// refused.
int KXWUtf8Decode(const char* text, uint32_t* codePoints) {
    if (text == nullptr || codePoints == nullptr) {
        return -1;
    }
    int written = 0;
    size_t i = 0;
    for (;;) {
        const unsigned char lead = byteAt(text, i++);
        uint32_t codePoint = 0;
        int continuations = 0;
        if (lead < 0xC0) {
            codePoint = lead & 0x7F;
        } else if (lead < 0xE0) {
            codePoint = lead & 0x1F;
            continuations = 1;
        } else if (lead < 0xF0) {
            codePoint = lead & 0x0F;
            continuations = 2;
        } else {
            codePoint = lead & 0x07;
            continuations = 3;
        }
        for (; continuations > 0; --continuations) {
            if (text[i] == '\0') {
                // Cut short: the terminator is left for the next round to decode as 0.
                codePoint = 0xFFFD;
                break;
            }
            // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3, then (3 << 6) | 0x29
            // gives 0xE9.
            codePoint = (codePoint << 6) | (byteAt(text, i++) & 0x3F);
        }
        codePoints[written++] = codePoint;
        if (lead == 0) {
            return written;
        }
    }
}

// Tells whether a first complete object has arrived, by counting braces only. A buffer ending
// inside a nested object, as in "{{}", has two opened and one closed and gives 0. The length
// bounds the scan, so no terminator is needed.
int KXWHasJsonObject(const char* buffer, int length) {
    if (buffer == nullptr) {
        return 0;
    }
    int opened = 0;
    int closed = 0;
    for (int i = 0; i < length; ++i) {
        if (buffer[i] == '{') {
            ++opened;
        } else if (buffer[i] == '}') {
            ++closed;
            if (opened > 0 && closed == opened) {
                return 1;
            }
        }
    }
    return 0;
}

// Compares exactly four bytes, which both pointers must provide; a terminator is neither needed
// nor looked for.
int KXWFourCCEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    return std::memcmp(a, b, 4) == 0 ? 1 : 0;
}

const void* KXWMemSearch(const void* area, int areaLength, const void* pattern, int patternLength) {
    if (area == nullptr || pattern == nullptr || areaLength < 0 || patternLength < 0 ||
        patternLength > areaLength) {
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(area);
    const auto* wanted = static_cast<const unsigned char*>(pattern);
    if (patternLength == 0) {
        return area;
    }
    // The last place where the whole pattern still fits: an area of 10 and a pattern of 3 give 7.
    // Bounding memchr by it keeps the memcmp below inside the area.
    const int lastStart = areaLength - patternLength;
    for (int i = 0; i <= lastStart; ++i) {
        const void* first =
            std::memchr(bytes + i, wanted[0], static_cast<size_t>(lastStart - i) + 1);
        if (first == nullptr) {
            return nullptr;
        }
        // Jumps straight to the candidate; if the full comparison fails, the loop goes on one byte
        // after it.
        i = static_cast<int>(static_cast<const unsigned char*>(first) - bytes);
        if (std::memcmp(bytes + i, wanted, static_cast<size_t>(patternLength)) == 0) {
            return bytes + i;
        }
    }
    return nullptr;
}

// Writes 40 lower-case hex digits and a terminator, so the output needs 41 bytes. Empty input is
// valid and gives the hash of no data.
int KXWSha1Hex(char* output, const void* data, int length) {
    if (output == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    // Gives EVP_Digest a real address when the caller passes null with length 0.
    static const unsigned char kEmpty = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data != nullptr ? data : &kEmpty, static_cast<size_t>(length), digest,
                   &digestLength, EVP_sha1(), nullptr) != 1) {
        output[0] = '\0';
        return -1;
    }
    for (unsigned int i = 0; i < digestLength; ++i) {
        output[2 * i] = kLowerHex[digest[i] >> 4];
        output[2 * i + 1] = kLowerHex[digest[i] & 0x0F];
    }
    output[2 * digestLength] = '\0';
    return 0;
}

int KXWMakeUuid4(char* output, int outputSize, int withHyphens) {
    // 32 hex digits, 4 hyphens and the terminator make 37; that room is demanded even without
    // hyphens.
    if (output == nullptr || outputSize < 37) {
        return -1;
    }
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return -1;
    }
    // Overwrites the high four bits and keeps the random low ones: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>(0x40 | (bytes[6] & 0x0F));  // version 4
    bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));  // variant: 8, 9, a or b
    char* out = output;
    for (int i = 0; i < 16; ++i) {
        *out++ = kLowerHex[bytes[i] >> 4];
        *out++ = kLowerHex[bytes[i] & 0x0F];
        // Hyphens after bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
        if (withHyphens && (i == 3 || i == 5 || i == 7 || i == 9)) {
            *out++ = '-';
        }
    }
    *out = '\0';
    return 0;
}

int KXWFormatSize(int64_t size, char* output) {
    if (output == nullptr) {
        return -1;
    }
    // Callers pass buffers sized for the longest of these texts; 32 bytes is plenty.
    constexpr size_t kRoom = 32;
    // Negative sizes take this branch too and print as plain bytes. The unit is chosen before
    // rounding, so 1536 gives "1.50KB" while 1048575 gives "1024.00KB".
    if (size <= 1023) {
        std::snprintf(output, kRoom, "%lldB", static_cast<long long>(size));
    } else if (size <= 1048575) {
        std::snprintf(output, kRoom, "%0.2fKB", static_cast<double>(size) / 1024.0);
    } else if (size <= 1073741823) {
        std::snprintf(output, kRoom, "%0.2fMB", static_cast<double>(size) / 1048576.0);
    } else {
        std::snprintf(output, kRoom, "%0.2fGB", static_cast<double>(size) / 1073741824.0);
    }
    return 0;
}

// Packs six hex pairs into the low 48 bits, first pair highest: "00-11-22-aa-bb-cc" gives
// 0x001122AABBCC. The result 0 stands for a malformed text and equally for an address of all
// zeros.
uint64_t KXWParseMacText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    uint64_t value = 0;
    for (int group = 0; group < 6; ++group) {
        const char* pair = text + group * 3;
        const int byte = KXWHexPairToByte(pair);
        if (byte < 0) {
            return 0;
        }
        value = (value << 8) | static_cast<uint64_t>(byte);
        const char after = pair[2];
        // Each pair but the last needs '-' or ':' after it, the last one the terminator. This test
        // also ends the loop before the next group could read beyond a short text.
        if (group < 5 ? (after != '-' && after != ':') : after != '\0') {
            return 0;
        }
    }
    return value;
}

// Checks the form alone: 15, 18 or 20 characters, each a digit or an upper-case letter other than
// I, O, S, V and Z.
int KXWIsCreditCode(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(text);
    if (length != 15 && length != 18 && length != 20) {
        return 0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool upper = c >= 'A' && c <= 'Z' && std::strchr("IOSVZ", c) == nullptr;
        if (!isDigit(c) && !upper) {
            return 0;
        }
    }
    return 1;
}

int KXWIsShortDigits(const char* text) {
    // KXWIsDigits comes first because it rejects null, which strlen must not be given.
    return (KXWIsDigits(text) && std::strlen(text) <= 40) ? 1 : 0;
}

// Puts a separator before every groupSize-th character except the first: "1234567" in threes gives
// "123-456-7" and returns 9. A short output cuts the text without an error, possibly right after a
// separator: with outputSize 5 the result is "123-".
int KXWInsertSeparators(const char* source, int groupSize, char separator, char* output,
                        int outputSize) {
    if (source == nullptr || output == nullptr || groupSize <= 0 || outputSize <= 0) {
        return -1;
    }
    int written = 0;
    const int room = outputSize - 1;  // keep one byte for the terminator
    for (int i = 0; source[i] != '\0' && written < room; ++i) {
        if (i > 0 && i % groupSize == 0) {
            output[written++] = separator;
            if (written == room) {
                break;
            }
        }
        output[written++] = source[i];
    }
    output[written] = '\0';
    return written;
}

int KXWTrimTrailingZeros(char* text) {
    if (text == nullptr) {
        return -1;
    }
    // Only a fraction is trimmed: "100" must not become "1".
    if (std::strchr(text, '.') == nullptr) {
        return 0;
    }
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '0') {
        text[--length] = '\0';
    }
    // Removes the point once its whole fraction is gone: "2.00" becomes "2", while "1.500" stops
    // at "1.5".
    if (length > 0 && text[length - 1] == '.') {
        text[--length] = '\0';
    }
    return 0;
}

int KXWHexPairToByte(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    const int high = hexValue(text[0]);
    if (high < 0) {
        return -1;
    }
    // Read only after the first digit proved valid, so an empty text is never read past its
    // terminator.
    const int low = hexValue(text[1]);
    return low < 0 ? -1 : (high << 4) | low;
}

// Stops at the first dot, not the last: "a.b.c" gives "a" and 1. Without a dot the whole text is
// copied, and a leading dot gives an empty one.
int KXWCopyUntilDot(const char* source, char* output) {
    if (source == nullptr || output == nullptr) {
        return -1;
    }
    int length = 0;
    while (source[length] != '\0' && source[length] != '.') {
        output[length] = source[length];
        ++length;
    }
    output[length] = '\0';
    return length;
}

// Assembles the value byte by byte, so data may have any alignment and the host's byte order does
// not matter: 78 56 34 12 gives 0x12345678. Four readable bytes are required. The casts come
// before the shifts, as a high byte shifted by 24 could overflow an int.
uint32_t KXWReadU32LE(const void* data) {
    const auto* b = static_cast<const unsigned char*>(data);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

int KXWPrintFourCC(uint32_t fourcc, char* output) {
    if (output == nullptr) {
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first, the order KXWReadU32LE reads in: 0x34363248 prints as
        // "H264". The output needs five bytes.
        const unsigned char c = static_cast<unsigned char>(fourcc >> (8 * i));
        // A code read from a file or a driver may hold any byte; the text stays printable.
        output[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    output[4] = '\0';
    return 0;
}
