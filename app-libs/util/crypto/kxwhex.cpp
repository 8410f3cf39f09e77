/*
 * Converts bytes to lower-case hex text and back. Both encoders share one argument check. Decoding
 * comes in two kinds: the lenient one works by length alone and reads a bad character as 0, while
 * the strict one also stops at a NUL and fails on a bad character.
 */
#include "util/crypto/kxwhex.h"

#include <cstdio>

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int digitValue(char c) {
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

// Makes "g1" decode to 0x01 instead of failing.
int lenientDigit(char c) {
    const int value = digitValue(c);
    return value < 0 ? 0 : value;
}

// Null data passes when the length is 0, and the encoders then write just an empty text.
bool badEncodeArgs(const void* data, int length, const char* output) {
    return output == nullptr || length < 0 || (data == nullptr && length > 0);
}

int decodePairs(const char* text, int length, void* output, bool terminate) {
    if (text == nullptr || output == nullptr || length < 0) {
        return -1;
    }
    auto* out = static_cast<unsigned char*>(output);
    // An odd last character is dropped: "abc" with length 3 gives the single byte 0xab.
    const int pairs = length / 2;
    for (int i = 0; i < pairs; ++i) {
        out[i] = static_cast<unsigned char>(lenientDigit(text[2 * i]) * 16 +
                                            lenientDigit(text[2 * i + 1]));
    }
    if (terminate) {
        // Needs one byte of room beyond the decoded pairs.
        out[pairs] = 0;
    }
    return 0;
}

}  // namespace

int KXWHexEncode(const void* data, int length, char* output) {
    if (badEncodeArgs(data, length, output)) {
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        // High half first: 0x3f gives '3', then 'f'.
        output[2 * i] = kDigits[in[i] >> 4];
        output[2 * i + 1] = kDigits[in[i] & 15];
    }
    output[2 * length] = '\0';
    return 0;
}

int KXWHexPrint(const void* data, int length, char* output) {
    if (badEncodeArgs(data, length, output)) {
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    // Leaves a valid empty text when the loop has nothing to print.
    output[0] = '\0';
    for (int i = 0; i < length; ++i) {
        // The size of 3 covers two digits and a NUL, which the next pair overwrites.
        std::snprintf(output + 2 * i, 3, "%02x", in[i]);
    }
    return 0;
}

int KXWHexDecode(const char* text, int length, void* output) {
    return decodePairs(text, length, output, true);
}

int KXWHexDecodeRaw(const char* text, int length, void* output) {
    return decodePairs(text, length, output, false);
}

int KXWHexToBytes(const char* text, int count, void* output) {
    if (text == nullptr || output == nullptr) {
        return -1;
    }
    auto* out = static_cast<unsigned char*>(output);
    // An odd count still takes a whole last pair: with count 3, "abcd" gives 0xab and 0xcd. A
    // count of 0 or less converts nothing and returns 0.
    for (int taken = 0; taken < count && text[taken] != '\0'; taken += 2) {
        const int high = digitValue(text[taken]);
        if (high < 0) {
            return -1;
        }
        // A NUL here is not a digit, so the walk never reads past the terminator.
        const int low = digitValue(text[taken + 1]);
        if (low < 0) {
            return -1;
        }
        out[taken / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}
