#include "util/crypto/kxwpassword.h"

#include <cstring>

#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

// The scrambler's alphabet. Devices hold the same 255 characters in the same order: changing
// one character changes every scrambled password and locks the client out of every device.
//
// Why letters and digits only: the scrambled text travels unescaped in JSON strings, URL
// queries, unquoted HTTP Digest values and the relay's records, so it must never hold a quote,
// a backslash, a separator, a blank or a NUL. 255 places over 62 symbols means repeats: each
// letter and digit appears four times and A to G a fifth time, so no output character is much
// likelier than another. The order is a fixed shuffle (Fisher-Yates over "A-Z a-z 0-9" taken
// four times plus "ABCDEFG", driven by the 32-bit LCG x' = 1664525 x + 1013904223 from seed
// 20240517, j = x' mod (i + 1) for i from 254 down to 1), so that passwords one bit apart do
// not give neighbouring characters; the rule is written here so that the table can be checked.
constexpr char kAlphabet[] =
    "wy0qKLWUgmMXk0qQ4LmwIqYBYSfa8COeiCU3a5KATn6iJIUSc0Ys204MRrsIA6uG"
    "k2fxIW6h2zp9PFMlyTZNQNGeoVx3cpMDqt6yysOWsdfuNQgmxv9wUY7HiZKFzPkX"
    "E8mPNSa1EhozEglnvtwrBzv7vb43gBEnedajukArHpE3ApQ5KifjSFVGDRG7OZbF"
    "A1CRCT7djR2ecJXcGHBLbBZD5rutLTJth5O98V4lD1bhjl8DWnHdoXC9oxJVPF1";
static_assert(sizeof(kAlphabet) == 256, "the scrambler alphabet has 255 characters");

// Stands in for the missing byte when password and key differ in length.
constexpr unsigned kFiller = 0xBB;

}  // namespace

const char* KXWPasswordAlphabet() {
    return kAlphabet;
}

int KXWPasswordEncodeWith(const char* password, const char* key, const char* alphabet,
                          char* output) {
    if (password == nullptr || key == nullptr || alphabet == nullptr || output == nullptr) {
        return -1;
    }
    const size_t alphabetLength = std::strlen(alphabet);
    if (alphabetLength == 0) {
        return -1;
    }
    const size_t passwordLength = std::strlen(password);
    const size_t keyLength = std::strlen(key);
    const size_t length = passwordLength > keyLength ? passwordLength : keyLength;
    for (size_t i = 0; i < length; ++i) {
        const unsigned p = i < passwordLength ? static_cast<unsigned char>(password[i]) : kFiller;
        const unsigned k = i < keyLength ? static_cast<unsigned char>(key[i]) : kFiller;
        output[i] = alphabet[((k ^ p) & 0xFF) % alphabetLength];
    }
    return 0;
}

int KXWPasswordEncode(const char* password, char* output) {
    if (password == nullptr || output == nullptr) {
        return -1;
    }
    const char* key = KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY);
    if (KXWPasswordEncodeWith(password, key, kAlphabet, output) != 0) {
        return -1;
    }
    const size_t passwordLength = std::strlen(password);
    const size_t keyLength = std::strlen(key);
    output[passwordLength > keyLength ? passwordLength : keyLength] = '\0';
    return 0;
}
