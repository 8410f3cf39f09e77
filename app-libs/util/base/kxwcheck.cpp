/*
 * Checks entered texts character by character and finds the web mail page for a mail address. The
 * checks keep no state and compare against ASCII ranges, so the locale has no influence.
 * KXWIsEmail splits the address and hands both parts with their lengths to helpers, while the port
 * message and the password strength build on the simpler port and character-class checks. The web
 * mail table is verified at compile time, so a row too long for the callers' buffers stops the
 * build.
 */
#include "util/base/kxwcheck.h"

#include <cstring>

#include "util/base/kxwmessagetext.h"
#include "util/base/kxwwebmail_table.h"

namespace {

constexpr int kMaxEmailPart = 63;
constexpr int kPortWrongText = 11;
constexpr int kPortMissingText = 10;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A loop of its own because standard strlen is not constexpr, and the static_assert below needs
// the length at compile time.
constexpr size_t constLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// Callers hand in 64-byte buffers for the table's columns.
constexpr bool webmailTableFits() {
    for (const KXWWebmailEntry& row : kKXWWebmailTable) {
        if (constLength(row.domain) > 63 || constLength(row.url) > 63) {
            return false;
        }
    }
    return true;
}
static_assert(sizeof(kKXWWebmailTable) / sizeof(kKXWWebmailTable[0]) == 24,
              "the web mail table has 24 rows");
static_assert(webmailTableFits(), "web mail table columns hold 63 characters at most");

// '.'s are allowed but neither first nor doubled; `allowLastDot` says whether one may end it.
bool dotsWellPlaced(const char* text, size_t length, bool allowLastDot) {
    // The empty test has to come first: with length 0, text[length - 1] would read outside the
    // text.
    if (length == 0 || text[0] == '.' || (!allowLastDot && text[length - 1] == '.')) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        if (text[i] == '.' && text[i - 1] == '.') {
            return false;
        }
    }
    return true;
}

bool emailLocalPartValid(const char* local, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = local[i];
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return dotsWellPlaced(local, length, false);
}

// Splits at the last '.': "mail.example.com" gives a head of 12 and a tail of 3. A second '@' in
// the address ends up in this part and fails, as neither character loop accepts it.
bool emailDomainValid(const char* domain, size_t length) {
    const char* lastDot = static_cast<const char*>(std::memchr(domain, '.', length));
    if (lastDot == nullptr) {
        return false;
    }
    // memchr found the first '.'; this walk moves lastDot on to the last one.
    for (const char* p = lastDot; p < domain + length; ++p) {
        if (*p == '.') {
            lastDot = p;
        }
    }
    const size_t head = static_cast<size_t>(lastDot - domain);
    const size_t tail = length - head - 1;
    // A '.' at the very end gives a tail of 0 and is refused here.
    if (tail < 2 || tail > 4) {
        return false;
    }
    for (size_t i = head + 1; i < length; ++i) {
        if (!isAlpha(domain[i])) {
            return false;
        }
    }
    for (size_t i = 0; i < head; ++i) {
        const char c = domain[i];
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.') {
            return false;
        }
    }
    // Checking the head together with the last '.' catches a '.' first, doubled, or directly
    // before the last one.
    return dotsWellPlaced(domain, head + 1, true);
}

}  // namespace

int KXWIsEmail(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // Split by hand rather than by "%63[^@]@%63s": the scan format would silently check only
    // the first 63 characters of a longer domain and ignore anything after a blank.
    const char* at = std::strchr(text, '@');
    if (at == nullptr) {
        return 0;
    }
    const size_t localLength = static_cast<size_t>(at - text);
    const char* domain = at + 1;
    const size_t domainLength = std::strlen(domain);
    if (localLength < 1 || localLength > kMaxEmailPart || domainLength < 1 ||
        domainLength > kMaxEmailPart) {
        return 0;
    }
    return (emailLocalPartValid(text, localLength) && emailDomainValid(domain, domainLength)) ? 1
                                                                                              : 0;
}

int KXWIsMobileNumber(const char* text) {
    if (text == nullptr || std::strlen(text) != 11 || text[0] != '1') {
        return 0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isDigit(*p)) {
            return 0;
        }
    }
    return 1;
}

int KXWIsDigitString(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(text);
    // Length 0 is ruled out before the last character is read.
    if (length == 0 || length > 20 || text[0] == '-' || text[length - 1] == '-') {
        return 0;
    }
    int hyphens = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '-') {
            ++hyphens;
        } else if (!isDigit(*p)) {
            return 0;
        }
    }
    // The ends were checked above, so only the number of hyphens is left: "12-34" gives 1, "1-2-3"
    // gives 0.
    return hyphens <= 1 ? 1 : 0;
}

int KXWCheckPasswordChars(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    bool letters = false;
    bool digits = false;
    bool others = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (isAlpha(*p)) {
            letters = true;
        } else if (isDigit(*p)) {
            digits = true;
        } else {
            // Blanks, punctuation and every byte of a non-ASCII UTF-8 character count as this one
            // class.
            others = true;
        }
    }
    return static_cast<int>(letters) + static_cast<int>(digits) + static_cast<int>(others);
}

int KXWPasswordClassCount(const char* text, int minLength) {
    if (text == nullptr || text[0] == '\0') {
        return -1;
    }
    // Strictly longer: with minLength 8, "abcdefgh" gives 0 and "abcdefghi" gives 1. A negative
    // minimum is raised to 0 because the cast to size_t would turn it into a huge number.
    const bool longEnough = std::strlen(text) > static_cast<size_t>(minLength < 0 ? 0 : minLength);
    switch (KXWCheckPasswordChars(text)) {
        case 1:
            return longEnough ? 1 : 0;
        case 2:
            return longEnough ? 2 : 1;
        // The text is not empty here, so at least one class is present and only a count of 3
        // arrives; the length then plays no part.
        default:
            return 2;
    }
}

int KXWIsPortText(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isDigit(*p)) {
            return 0;
        }
        value = value * 10 + (*p - '0');
        // Before each step value is at most 65535, so it never grows beyond 655359, which fits
        // even a 32-bit long. Leading zeros add nothing: "00080" passes as 80, and "0" passes too.
        if (value >= 65536) {
            return 0;  // stop before long digit runs can overflow
        }
    }
    return 1;
}

int KXWCheckPortText(const void* /*unused*/, const char* text, char* message) {
    if (KXWIsPortText(text)) {
        return 0;
    }
    if (message != nullptr) {
        const bool empty = text == nullptr || text[0] == '\0';
        KXWGetMessageText(message, empty ? kPortMissingText : kPortWrongText);
    }
    return -1;
}

int KXWWebmailUrlForAddress(const char* address, char* output) {
    if (address == nullptr || output == nullptr) {
        return -1;
    }
    const char* at = std::strchr(address, '@');
    if (at == nullptr) {
        return -1;
    }
    for (const KXWWebmailEntry& row : kKXWWebmailTable) {
        // strcmp is case-sensitive, so a domain typed in another case than the table's is not
        // found. The output is written only on a match.
        if (std::strcmp(at + 1, row.domain) == 0) {
            std::memcpy(output, row.url, std::strlen(row.url) + 1);
            return 0;
        }
    }
    return -1;
}
