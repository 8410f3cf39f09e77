/*
 * Converts bytes to Base64 text and back. The encoder takes its alphabet as a string, so the
 * standard and URL-safe entry points are thin calls into one loop, while the decoder looks
 * characters up in one of two reverse tables built at compile time. Decoding passes over the text
 * twice with the same group check, so the second pass can use the table values without handling
 * errors. No state is kept between calls.
 */
#include "util/crypto/kxwbase64.h"

#include <array>
#include <cstdint>

const char kKXWBase64Alphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kKXWBase64UrlAlphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

constexpr uint8_t kInvalid = 128;
// Both markers lie above 63, the largest 6-bit value, so one comparison with kPad rejects padding
// and foreign bytes together.
constexpr uint8_t kPad = 64;

// Byte -> 6-bit value; '=' is marked apart so that its position can be checked, every byte
// outside the alphabet is kInvalid.
using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable makeDecodeTable(char c62, char c63) {
    DecodeTable table{};
    for (auto& entry : table) {
        // Zero is the value of 'A', so an entry left at its initial zero would make a foreign byte
        // decode as 'A'.
        entry = kInvalid;
    }
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<uint8_t>(i);
        table['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<uint8_t>(52 + i);
    }
    table[static_cast<uint8_t>(c62)] = 62;
    table[static_cast<uint8_t>(c63)] = 63;
    table['='] = kPad;
    return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable('+', '/');
constexpr DecodeTable kUrlTable = makeDecodeTable('-', '_');

// Bytes a group stores: 3, or 2 / 1 for one / two trailing '='; 0 for a malformed group.
int groupBytes(const DecodeTable& table, const unsigned char* group) {
    const uint8_t a = table[group[0]];
    const uint8_t b = table[group[1]];
    const uint8_t c = table[group[2]];
    const uint8_t d = table[group[3]];
    // The first two characters must carry data, since even a single byte needs 8 bits from them:
    // "QQ==" passes, "Q===" fails because b is kPad.
    if (a >= kPad || b >= kPad || c == kInvalid || d == kInvalid) {
        return 0;
    }
    if (c == kPad) {
        // A '=' in third place must be followed by another, so "QQ=A" is refused.
        return d == kPad ? 1 : 0;
    }
    return d == kPad ? 2 : 3;
}

}  // namespace

int KXWBase64EncodeWith(const void* data, int length, char* output, int pad, const char* alphabet) {
    if (output == nullptr || alphabet == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    int out = 0;
    int i = 0;
    // Three bytes become four 6-bit indexes: "Man" is 77, 97, 110, which gives 19, 22, 5, 46 and
    // so "TWFu".
    for (; i + 3 <= length; i += 3) {
        const unsigned b0 = in[i];
        const unsigned b1 = in[i + 1];
        const unsigned b2 = in[i + 2];
        output[out++] = alphabet[b0 >> 2];
        output[out++] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[out++] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        output[out++] = alphabet[b2 & 63];
    }
    const int rest = length - i;
    // Two left-over bytes are 16 bits, spread over three characters; the low two bits of the third
    // are zero.
    if (rest == 2) {
        const unsigned b0 = in[i];
        const unsigned b1 = in[i + 1];
        output[out++] = alphabet[b0 >> 2];
        output[out++] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[out++] = alphabet[(b1 & 15) << 2];
        if (pad) {
            output[out++] = '=';
        }
    } else if (rest == 1) {
        const unsigned b0 = in[i];
        output[out++] = alphabet[b0 >> 2];
        output[out++] = alphabet[(b0 & 3) << 4];
        if (pad) {
            output[out++] = '=';
            output[out++] = '=';
        }
    }
    output[out] = '\0';
    return out;
}

int KXWBase64Encode(const void* data, int length, char* output) {
    return KXWBase64EncodeWith(data, length, output, 1, kKXWBase64Alphabet);
}

int KXWBase64UrlEncode(const void* data, int length, int pad, char* output) {
    return KXWBase64EncodeWith(data, length, output, pad, kKXWBase64UrlAlphabet);
}

int KXWBase64DecodeWith(const char* text, int length, int urlSafe, void* output) {
    if (text == nullptr || output == nullptr || length < 0 || length % 4 != 0) {
        return -1;
    }
    const DecodeTable& table = urlSafe ? kUrlTable : kStandardTable;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    // The whole text is checked before a byte is written, so a refused text leaves the
    // output as it was instead of half-decoded.
    for (int i = 0; i < length; i += 4) {
        if (groupBytes(table, in + i) == 0) {
            return -1;
        }
    }
    auto* out = static_cast<unsigned char*>(output);
    int count = 0;
    for (int i = 0; i < length; i += 4) {
        const int bytes = groupBytes(table, in + i);
        const unsigned a = table[in[i]];
        const unsigned b = table[in[i + 1]];
        const unsigned c = bytes > 1 ? table[in[i + 2]] : 0;
        const unsigned d = bytes > 2 ? table[in[i + 3]] : 0;
        out[count] = static_cast<unsigned char>((a << 2) | (b >> 4));
        if (bytes > 1) {
            // The shift leaves bits of the previous byte above bit 7, and the mask drops them. For
            // "TWFu", 22 << 4 is 352, with 5 >> 2 it is 353, and masked it is 97, 'a'.
            out[count + 1] = static_cast<unsigned char>(((b << 4) | (c >> 2)) & 0xFF);
        }
        if (bytes > 2) {
            out[count + 2] = static_cast<unsigned char>(((c << 6) | d) & 0xFF);
        }
        // Advancing by the stored bytes leaves no gap after a padded group: "QQ==QQ==" gives the
        // two bytes "AA".
        count += bytes;
    }
    out[count] = 0;
    return count;
}

int KXWBase64Decode(const char* text, int length, void* output) {
    return KXWBase64DecodeWith(text, length, 0, output);
}

int KXWBase64UrlDecode(const char* text, int length, void* output) {
    return KXWBase64DecodeWith(text, length, 1, output);
}
