#include "util/kxwbuiltinsecrets.h"

#include <cstddef>

#include "util/kxwbuiltinsecrets_config.h"

namespace {

constexpr bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <size_t N>
constexpr bool isScramblerKey(const char (&text)[N]) {
    // The callers size their outputs for a 15-character key, and the devices expect letters
    // and digits only: a build with any other value must not link.
    if (N != 16) {
        return false;
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        if (!isLetterOrDigit(text[i])) {
            return false;
        }
    }
    return true;
}

constexpr char kPasswordScramblerKey[] = ZORVA_PASSWORD_SCRAMBLER_KEY;
static_assert(isScramblerKey(kPasswordScramblerKey),
              "ZORVA_PASSWORD_SCRAMBLER_KEY must be 15 letters and digits");

}  // namespace

const char* KXWGetBuiltinSecret(KXWBuiltinSecretId id) {
    switch (id) {
        case KXW_SECRET_PASSWORD_SCRAMBLER_KEY:
            return kPasswordScramblerKey;
    }
    return nullptr;
}
