/*
 * Locale-independent text helpers that work on string views. The two number readers consume what
 * they read from the caller's view, so calls can be chained along a line.
 */
#include "net/rtsp/kxrtsptext.h"

#include <cstring>

namespace rtsptext {
namespace {

// Folds ASCII letters only; other bytes pass unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// Keeps both readers from overflowing: 15 hexadecimal digits fill 60 bits, and 15 decimal digits
// need fewer.
constexpr size_t kMaxDigits = 15;

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string_view skipBlanks(std::string_view text, bool equals) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || (equals && text[i] == '='))) {
        ++i;
    }
    return text.substr(i);
}

bool parseUnsigned(std::string_view* text, uint64_t* value) {
    uint64_t result = 0;
    size_t i = 0;
    // A 16th digit stays in the text: "1234567890123456" gives 123456789012345 and leaves "6".
    while (i < text->size() && i < kMaxDigits && (*text)[i] >= '0' && (*text)[i] <= '9') {
        result = result * 10 + static_cast<uint64_t>((*text)[i] - '0');
        ++i;
    }
    // On failure neither the view nor the value is changed.
    if (i == 0) {
        return false;
    }
    *value = result;
    text->remove_prefix(i);
    return true;
}

// A "0x" prefix is not understood: "0x1F" gives 0 and leaves "x1F".
bool parseHex(std::string_view* text, uint64_t* value) {
    uint64_t result = 0;
    size_t i = 0;
    while (i < text->size() && i < kMaxDigits && hexValue((*text)[i]) >= 0) {
        result = result * 16 + static_cast<uint64_t>(hexValue((*text)[i]));
        ++i;
    }
    if (i == 0) {
        return false;
    }
    *value = result;
    text->remove_prefix(i);
    return true;
}

void copyBounded(std::string_view text, char* output, size_t size) {
    if (output == nullptr || size == 0) {
        return;
    }
    // Longer text is cut: "abcdef" with size 4 becomes "abc". The check for size 0 above keeps
    // size - 1 from wrapping.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // An empty view may hold a null pointer, which memcpy must not get.
    if (n > 0) {
        std::memcpy(output, text.data(), n);
    }
    output[n] = '\0';
}

}  // namespace rtsptext
