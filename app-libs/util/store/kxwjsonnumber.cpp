/*
 * Gives cJSON number items their exact integer text, which a double alone loses beyond 2^53.
 * Parsing runs cJSON first, then scans the same text for number tokens and pairs them by position
 * with the tree's number items, storing each integer's digits in valuestring. Reading prefers that
 * text while it agrees with the double. Writing goes through raw items that hold the digits. The
 * attached texts come from cJSON's own allocator, because the tree frees them.
 */
#include "util/store/kxwjsonnumber.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An offset and a length into the scanned text, so a token is valid only while that text is.
struct Token {
    size_t start;
    size_t length;
};

bool isNumberChar(char c) {
    // The characters cJSON takes into a number before converting it.
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Every number token of the text in document order. Numbers occur only as values, and outside
// strings only a number starts with '-' or a digit, so the tokens line up one by one with the
// number items of a pre-order walk of the parsed tree.
std::vector<Token> scanNumberTokens(const char* text, size_t length) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < length) {
        char c = text[i];
        // Strings are skipped whole, keys included, so digits inside them never become tokens.
        if (c == '"') {
            ++i;
            while (i < length && text[i] != '"') {
                // An escape takes two characters, so the quote in \" does not end the string.
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            // Fractions and exponents are taken in too: -1.5e3 is one token, as it is one item in
            // the tree.
            while (i < length && isNumberChar(text[i])) {
                ++i;
            }
            tokens.push_back({start, i - start});
        } else {
            ++i;
        }
    }
    return tokens;
}

// Recursion into the child before moving to the next sibling gives document order, which the
// pairing with the tokens relies on.
void collectNumberItems(cJSON* item, std::vector<cJSON*>& items) {
    for (; item != nullptr; item = item->next) {
        if (cJSON_IsNumber(item)) {
            items.push_back(item);
        } else if (item->child != nullptr) {
            collectNumberItems(item->child, items);
        }
    }
}

// An optional minus sign and 1 to 20 digits.
bool isIntegerText(const char* text, size_t length) {
    size_t i = (length > 0 && text[0] == '-') ? 1 : 0;
    size_t digits = length - i;
    // 20 digits admit the largest unsigned 64-bit value, 18446744073709551615; whether the text
    // fits a signed one is left to parseInt64.
    if (digits == 0 || digits > 20) {
        return false;
    }
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// The check up front refuses the leading spaces and plus sign that strtoll would accept. On
// failure the output is untouched.
bool parseInt64(const char* text, int64_t* value) {
    if (text == nullptr || !isIntegerText(text, std::strlen(text))) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a failure here.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        return false;
    }
    *value = v;
    return true;
}

int64_t clampDouble(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Converting a double outside the target range is undefined in C++, so both ends are cut off
    // before the cast.
    if (d >= kTwo63) {
        return INT64_MAX;
    }
    if (d < -kTwo63) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(d);
}

char* copyText(const char* text) {
    size_t length = std::strlen(text);
    // The tree frees it with the library's own deallocator.
    char* copy = static_cast<char*>(cJSON_malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

}  // namespace

cJSON* KXWJsonParseWithOpts(const char* text, const char** parseEnd, bool requireNullTerminated) {
    if (text == nullptr) {
        return nullptr;
    }
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithOpts(text, &end, requireNullTerminated ? 1 : 0);
    if (parseEnd != nullptr) {
        *parseEnd = end;
    }
    // The result of attaching is ignored: if it fails, the tree is still returned and its numbers
    // are read through their doubles.
    if (root != nullptr && end != nullptr) {
        KXWJsonAttachNumberTexts(root, text, end);
    }
    return root;
}

cJSON* KXWJsonParse(const char* text) {
    return KXWJsonParseWithOpts(text, nullptr, false);
}

int KXWJsonAttachNumberTexts(cJSON* root, const char* text, const char* end) {
    if (root == nullptr || text == nullptr || end == nullptr || end < text) {
        return -1;
    }
    // Stopping at the parse end matters: for "[1] 2" the trailing 2 would give two tokens against
    // one item.
    std::vector<Token> tokens = scanNumberTokens(text, static_cast<size_t>(end - text));
    std::vector<cJSON*> items;
    collectNumberItems(root, items);
    if (tokens.size() != items.size()) {
        return -1;
    }
    int attached = 0;
    std::vector<char> scratch;
    for (size_t i = 0; i < items.size(); ++i) {
        const Token& token = tokens[i];
        cJSON* item = items[i];
        // An item that already has a text keeps it, so a second call attaches nothing and leaks
        // nothing.
        if (item->valuestring != nullptr || !isIntegerText(text + token.start, token.length)) {
            continue;
        }
        scratch.assign(text + token.start, text + token.start + token.length);
        scratch.push_back('\0');
        item->valuestring = copyText(scratch.data());
        // Out of memory ends the loop early; the texts attached so far stay and are counted.
        if (item->valuestring == nullptr) {
            break;
        }
        ++attached;
    }
    return attached;
}

const char* KXWJsonIntegerText(const cJSON* item) {
    if (item == nullptr || item->valuestring == nullptr) {
        return nullptr;
    }
    if (!cJSON_IsNumber(item) && !cJSON_IsRaw(item)) {
        return nullptr;
    }
    // Only the range check is wanted here, so a text beyond the signed 64-bit range gives null.
    // The returned pointer belongs to the item.
    int64_t unused;
    return parseInt64(item->valuestring, &unused) ? item->valuestring : nullptr;
}

bool KXWJsonGetInt64(const cJSON* item, int64_t* out) {
    if (item == nullptr || out == nullptr) {
        return false;
    }
    int64_t exact;
    // For 9007199254740993 the double holds 9007199254740992. The text converts to that same
    // double, so the exact value ending in 3 is returned.
    if (cJSON_IsNumber(item)) {
        // A text that no longer agrees with the double was left behind by a change of the
        // number through cJSON itself: the double is then the value.
        if (parseInt64(item->valuestring, &exact) &&
            static_cast<double>(exact) == item->valuedouble) {
            *out = exact;
        } else {
            *out = clampDouble(item->valuedouble);
        }
        return true;
    }
    if (cJSON_IsRaw(item) && parseInt64(item->valuestring, &exact)) {
        *out = exact;
        return true;
    }
    return false;
}

cJSON* KXWJsonCreateInt64(int64_t value) {
    // The longest text, -9223372036854775808, takes 20 characters and a terminator.
    // cJSON_CreateRaw copies it, so a local buffer will do.
    char text[24];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    return cJSON_CreateRaw(text);
}

cJSON* KXWJsonCreateUInt64(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    return cJSON_CreateRaw(text);
}

cJSON* KXWJsonAddInt64ToObject(cJSON* object, const char* name, int64_t value) {
    if (object == nullptr || name == nullptr) {
        return nullptr;
    }
    cJSON* item = KXWJsonCreateInt64(value);
    if (item == nullptr) {
        return nullptr;
    }
    if (!cJSON_AddItemToObject(object, name, item)) {
        // A failed add leaves the item with the caller, so it is freed here; after success the
        // object owns it.
        cJSON_Delete(item);
        return nullptr;
    }
    return item;
}

cJSON* KXWJsonAddInt64ToArray(cJSON* array, int64_t value) {
    if (array == nullptr) {
        return nullptr;
    }
    cJSON* item = KXWJsonCreateInt64(value);
    if (item == nullptr) {
        return nullptr;
    }
    if (!cJSON_AddItemToArray(array, item)) {
        cJSON_Delete(item);
        return nullptr;
    }
    return item;
}

bool KXWJsonSetInt64(cJSON* item, int64_t value) {
    // A reference item shares its valuestring with another item, so freeing it here would leave
    // that one dangling. Raw items from KXWJsonCreateInt64 are refused as well.
    if (item == nullptr || !cJSON_IsNumber(item) || (item->type & cJSON_IsReference) != 0) {
        return false;
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    // The copy is made before the item is touched, so a failed allocation leaves the old number
    // and text intact.
    char* copy = copyText(text);
    if (copy == nullptr) {
        return false;
    }
    cJSON_SetNumberHelper(item, static_cast<double>(value));
    cJSON_free(item->valuestring);
    item->valuestring = copy;
    return true;
}
