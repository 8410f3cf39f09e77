#include "util/net/kxwdigestauth.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>

#include "util/crypto/kxwbase64.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/base/kxwclock.h"
#include "util/crypto/kxwhex.h"
#include "util/crypto/kxwmd5.h"
#include "util/crypto/kxwpassword.h"

namespace {

constexpr char kChallengeHeader[] = "WWW-Authenticate: ";
constexpr char kDigestPrefix[] = "WWW-Authenticate: Digest ";
constexpr char kNonceCount[] = "00000001";
// User name and password fields hold 32 characters; longer ones are dropped, not cut, so that
// a cut secret never reaches the server.
constexpr size_t kFieldCharacters = 32;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Case-insensitive search, so that a server writing "www-authenticate: " is understood too.
const char* findNoCase(const char* text, const char* word) {
    const size_t length = std::strlen(word);
    for (const char* p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, word, length) == 0) {
            return p;
        }
    }
    return nullptr;
}

// The challenge line that starts at `start`: up to its line end. Parsing stops there so that a
// later header or the body can never supply a realm or a nonce.
std::string challengeLine(const char* start) {
    size_t length = std::strcspn(start, "\r\n");
    return std::string(start, length);
}

void addHash(KXWMd5Context* md5, const char* text) {
    KXWMd5Update(md5, text, static_cast<int>(std::strlen(text)));
}

void addColon(KXWMd5Context* md5) {
    KXWMd5Update(md5, ":", 1);
}

void finishHex(KXWMd5Context* md5, char* output) {
    unsigned char digest[16];
    KXWMd5Final(digest, md5);
    KXWHexEncode(digest, sizeof(digest), output);
}

// What a challenge's qop asks of us: nothing, "auth" (when the list offers it), only
// "auth-int" (which we cannot answer), or an unknown single word, used as it stands.
enum class QopChoice { None, Auth, AuthIntOnly, Other };

QopChoice chooseQop(const char* qop) {
    if (qop == nullptr || qop[0] == '\0') {
        return QopChoice::None;
    }
    // The qop value is a list such as "auth,auth-int": answering with the whole list would
    // hash a text the server never offered, so "auth" is picked out of it.
    std::string list(qop);
    size_t position = 0;
    while (position <= list.size()) {
        size_t end = list.find(',', position);
        if (end == std::string::npos) {
            end = list.size();
        }
        size_t first = position;
        size_t last = end;
        while (first < last && isBlank(list[first])) {
            ++first;
        }
        while (last > first && isBlank(list[last - 1])) {
            --last;
        }
        if (list.compare(first, last - first, "auth") == 0) {
            return QopChoice::Auth;
        }
        position = end + 1;
    }
    if (std::strncmp(qop, "auth-int", 8) == 0) {
        return QopChoice::AuthIntOnly;
    }
    return QopChoice::Other;
}

// A control character (a line end above all) in a value we write into a header would let the
// text start a header or a request of its own.
bool hasControl(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
            return true;
        }
    }
    return false;
}

// Copies a secret or a name into its 33-byte field, or leaves the field empty when it is
// longer than the field holds. The user name is also written out, so one with a control
// character is dropped as well; the password is only hashed.
void copyField(char (&field)[kFieldCharacters + 1], const char* text, bool written) {
    field[0] = '\0';
    if (text != nullptr && std::strlen(text) <= kFieldCharacters &&
        !(written && hasControl(text))) {
        std::strcpy(field, text);
    }
}

// The computed parts of one answer.
struct DigestAnswer {
    DigestChallenge challenge;
    const char* qop = nullptr;  // the qop we answer with, or null
    bool sessionKey = false;    // "md5-sess": HA1 covers the cnonce
    char cnonce[17] = {};
    char response[33] = {};
};

// Shared steps of both forms. `line` is the challenge line (parsed in place), `passwordField`
// the password as it is hashed. 0 with an answer, 1 when the text has no challenge, -1.
int computeAnswer(const char* method, const char* responseText, const char* user,
                  const char* passwordField, const char* uri, std::string* line,
                  DigestAnswer* answer) {
    if (method == nullptr || responseText == nullptr || uri == nullptr || hasControl(method) ||
        hasControl(uri)) {
        return -1;
    }
    const char* header = findNoCase(responseText, kChallengeHeader);
    if (header == nullptr) {
        return 1;
    }
    // A server may offer Basic before Digest: take the first Digest line.
    const char* digest = header;
    while (digest != nullptr && strncasecmp(digest, kDigestPrefix, sizeof(kDigestPrefix) - 1)) {
        digest = findNoCase(digest + 1, kChallengeHeader);
    }
    if (digest == nullptr) {
        return -1;
    }
    *line = challengeLine(digest);
    if (DigestParseChallenge(&(*line)[0], &answer->challenge) != 0) {
        return -1;
    }
    const DigestChallenge& c = answer->challenge;
    if (c.realm == nullptr || c.nonce == nullptr) {
        return -1;
    }
    const QopChoice qop = chooseQop(c.qop);
    if (qop == QopChoice::AuthIntOnly) {
        return -1;
    }
    answer->qop = qop == QopChoice::Auth ? "auth" : qop == QopChoice::Other ? c.qop : nullptr;

    answer->sessionKey = c.algorithm != nullptr && std::strncmp(c.algorithm, "md5-sess", 8) == 0;

    char userField[kFieldCharacters + 1];
    copyField(userField, user, true);
    DigestMakeClientNonce(answer->cnonce);
    char ha1[33];
    DigestComputeHA1(c.algorithm, userField, c.realm, passwordField, c.nonce, answer->cnonce, ha1);
    return DigestComputeResponse(ha1, c.nonce, kNonceCount, answer->cnonce, answer->qop, method,
                                 uri, nullptr, answer->response);
}

void emptyOutput(char* output, int outputSize) {
    if (output != nullptr && outputSize > 0) {
        output[0] = '\0';
    }
}

}  // namespace

int DigestParseChallenge(char* text, DigestChallenge* challenge) {
    if (text == nullptr || challenge == nullptr) {
        return -1;
    }
    if (strncasecmp(text, kDigestPrefix, sizeof(kDigestPrefix) - 1) != 0) {
        return -1;
    }
    static constexpr struct {
        const char* name;
        const char* DigestChallenge::*field;
    } kKeys[] = {
        {"realm", &DigestChallenge::realm},   {"qop", &DigestChallenge::qop},
        {"nonce", &DigestChallenge::nonce},   {"algorithm", &DigestChallenge::algorithm},
        {"opaque", &DigestChallenge::opaque},
    };
    DigestChallenge parsed;
    char* p = text + sizeof(kDigestPrefix) - 1;
    while (*p != '\0') {
        while (isBlank(*p) || *p == ',') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        // The parameter's name runs to '='; a word without one is skipped to the next comma.
        char* name = p;
        while (*p != '\0' && *p != '=' && *p != ',') {
            ++p;
        }
        if (*p != '=') {
            continue;
        }
        char* nameEnd = p;
        while (nameEnd > name && isBlank(nameEnd[-1])) {
            --nameEnd;
        }
        *nameEnd = '\0';
        ++p;
        while (isBlank(*p)) {
            ++p;
        }
        char* value = p;
        char* closing = *p == '"' ? std::strchr(p + 1, '"') : nullptr;
        if (closing != nullptr) {
            value = p + 1;
            *closing = '\0';
            p = closing + 1;
            // Whatever follows the closing quote up to the comma is not part of the value.
            while (*p != '\0' && *p != ',') {
                ++p;
            }
        } else {
            while (*p != '\0' && *p != ',') {
                ++p;
            }
            if (*p == ',') {
                *p++ = '\0';
            }
        }
        for (const auto& key : kKeys) {
            if (std::strcmp(name, key.name) == 0) {
                parsed.*key.field = value;
            }
        }
    }
    *challenge = parsed;
    return 0;
}

int DigestComputeHA1(const char* algorithm, const char* user, const char* realm,
                     const char* password, const char* nonce, const char* cnonce, char* output) {
    if (user == nullptr || realm == nullptr || password == nullptr || nonce == nullptr ||
        cnonce == nullptr || output == nullptr) {
        return -1;
    }
    KXWMd5Context md5;
    KXWMd5Init(&md5);
    addHash(&md5, user);
    addColon(&md5);
    addHash(&md5, realm);
    addColon(&md5);
    addHash(&md5, password);
    unsigned char digest[16];
    KXWMd5Final(digest, &md5);
    if (algorithm != nullptr && std::strncmp(algorithm, "md5-sess", 8) == 0) {
        KXWMd5Init(&md5);
        KXWMd5Update(&md5, digest, sizeof(digest));
        addColon(&md5);
        addHash(&md5, nonce);
        addColon(&md5);
        addHash(&md5, cnonce);
        KXWMd5Final(digest, &md5);
    }
    KXWHexEncode(digest, sizeof(digest), output);
    return 0;
}

int DigestComputeResponse(const char* ha1, const char* nonce, const char* nonceCount,
                          const char* cnonce, const char* qop, const char* method, const char* uri,
                          const char* entityHash, char* output) {
    if (ha1 == nullptr || nonce == nullptr || nonceCount == nullptr || cnonce == nullptr ||
        method == nullptr || uri == nullptr || output == nullptr) {
        return -1;
    }
    const bool integrity = qop != nullptr && std::strncmp(qop, "auth-int", 8) == 0;
    if (integrity && (entityHash == nullptr || std::strlen(entityHash) < 32)) {
        return -1;
    }
    KXWMd5Context md5;
    KXWMd5Init(&md5);
    addHash(&md5, method);
    addColon(&md5);
    addHash(&md5, uri);
    if (integrity) {
        addColon(&md5);
        KXWMd5Update(&md5, entityHash, 32);
    }
    char ha2[33];
    finishHex(&md5, ha2);

    KXWMd5Init(&md5);
    KXWMd5Update(&md5, ha1, static_cast<int>(strnlen(ha1, 32)));
    addColon(&md5);
    addHash(&md5, nonce);
    addColon(&md5);
    if (qop != nullptr && qop[0] != '\0') {
        addHash(&md5, nonceCount);
        addColon(&md5);
        addHash(&md5, cnonce);
        addColon(&md5);
        addHash(&md5, qop);
        addColon(&md5);
    }
    KXWMd5Update(&md5, ha2, 32);
    finishHex(&md5, output);
    return 0;
}

void DigestMakeClientNonce(char* output) {
    // Our own generator, seeded with the second as the devices' firmware does: seeding the
    // C library's shared one would reset the sequence of every other user in the process.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(KXWTime()));
    for (int i = 0; i < 16; ++i) {
        const unsigned value = static_cast<unsigned>(random());
        output[i] = static_cast<char>(i % 2 == 0 ? 'a' + value % 26 : '0' + value % 10);
    }
    output[16] = '\0';
}

namespace {

// The two wire forms of the answer: the RTSP client's quoted values after "Digest ", and the
// HTTP client's whole header value with unquoted values.
struct WireForm {
    const char* prefix;
    const char* quote;
};
constexpr WireForm kQuotedForm{"", "\""};
constexpr WireForm kUnquotedForm{"Digest ", ""};

// Computes the answer for the prepared password field (wiped afterwards) and writes it in the
// given form.
int writeAnswer(const char* method, char* output, int outputSize, const char* response,
                const char* user, char (&passwordField)[kFieldCharacters + 1], const char* uri,
                const WireForm& form) {
    std::string line;
    DigestAnswer answer;
    const int computed = computeAnswer(method, response, user, passwordField, uri, &line, &answer);
    std::memset(passwordField, 0, sizeof(passwordField));
    if (computed == 1) {
        return 0;
    }
    if (computed != 0) {
        emptyOutput(output, outputSize);
        return -1;
    }
    char userField[kFieldCharacters + 1];
    copyField(userField, user, true);
    const DigestChallenge& c = answer.challenge;
    const char* q = form.quote;
    int length = NetClientFormat(
        output, outputSize,
        "%susername=%s%s%s, realm=%s%s%s, nonce=%s%s%s, uri=%s%s%s, response=%s%s%s", form.prefix,
        q, userField, q, q, c.realm, q, q, c.nonce, q, q, uri, q, q, answer.response, q);
    // Fields the challenge did not give are left out rather than written as "(null)"; a server
    // that sent opaque or qop rejects an answer that leaves them out.
    if (length >= 0 && c.opaque != nullptr) {
        const int more = NetClientFormat(output + length, outputSize - length, ", opaque=%s%s%s", q,
                                         c.opaque, q);
        length = more < 0 ? -1 : length + more;
    }
    if (length >= 0 && answer.qop != nullptr) {
        const int more =
            NetClientFormat(output + length, outputSize - length, ", qop=%s, nc=%s, cnonce=%s%s%s",
                            answer.qop, kNonceCount, q, answer.cnonce, q);
        length = more < 0 ? -1 : length + more;
    } else if (length >= 0 && answer.sessionKey) {
        // The session key hashes the cnonce: the server cannot check the answer without it.
        const int more = NetClientFormat(output + length, outputSize - length, ", cnonce=%s%s%s", q,
                                         answer.cnonce, q);
        length = more < 0 ? -1 : length + more;
    }
    if (length < 0) {
        emptyOutput(output, outputSize);
        return -1;
    }
    return 0;
}

}  // namespace

int HttpDigestFromChallenge(const char* method, char* output, int outputSize, const char* response,
                            const char* user, const char* password, const char* uri) {
    if (output == nullptr || outputSize <= 0) {
        return -1;
    }
    char passwordField[kFieldCharacters + 1];
    copyField(passwordField, password, false);
    return writeAnswer(method, output, outputSize, response, user, passwordField, uri, kQuotedForm);
}

int HttpDigestFromChallengeEncoded(const char* method, char* output, int outputSize,
                                   const char* response, const char* user, const char* password,
                                   const char* uri) {
    if (output == nullptr || outputSize <= 0) {
        return -1;
    }
    // The devices keep only the scrambled password, so that is what gets hashed. The scramble
    // is as long as the longer of password and key: a password that would not fit the field is
    // dropped before scrambling.
    char passwordField[kFieldCharacters + 1] = {};
    if (password != nullptr && std::strlen(password) <= kFieldCharacters) {
        KXWPasswordEncodeWith(password, KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY),
                              KXWPasswordAlphabet(), passwordField);
    }
    return writeAnswer(method, output, outputSize, response, user, passwordField, uri,
                       kUnquotedForm);
}

int Base64EncodeCString(const char* text, char* output, int capacity) {
    if (text == nullptr || output == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(text);
    const size_t needed = (length + 2) / 3 * 4 + 1;
    if (capacity <= 0 || needed > static_cast<size_t>(capacity)) {
        emptyOutput(output, capacity);
        return -1;
    }
    return KXWBase64Encode(text, static_cast<int>(length), output) < 0 ? -1 : 0;
}

int NetClientFormatV(char* output, int size, const char* format, va_list args) {
    if (output == nullptr || size <= 0) {
        return -1;
    }
    if (format == nullptr) {
        output[0] = '\0';
        return -1;
    }
    const int written = std::vsnprintf(output, static_cast<size_t>(size), format, args);
    if (written < 0 || written >= size) {
        output[0] = '\0';
        return -1;
    }
    return written;
}

int NetClientFormat(char* output, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = NetClientFormatV(output, size, format, args);
    va_end(args);
    return written;
}
