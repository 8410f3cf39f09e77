/*
 * Hands out fixed texts by numeric id, taking them from ZORVA_ macros that are set when the
 * program is built. Values whose exact form matters are first stored in constant arrays, and
 * constexpr checks test those arrays in static_asserts, so a badly formed one stops the
 * compilation instead of failing at run time. The lookup returns these arrays, or for the other
 * ids the macro's value directly. It changes no state, so it can be called from several threads
 * without a lock.
 */
#include "util/crypto/kxwbuiltinsecrets.h"

#include <cstddef>

#include "util/crypto/kxwbuiltinsecrets_config.h"

namespace {

// The ranges are spelled out because the standard isalnum is not constexpr and depends on the
// locale, so it could not serve inside a static_assert.
constexpr bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// N is deduced from the array type and counts the terminating NUL, so a 15-character key arrives
// here as N = 16. The other checks below count in the same way.
template <size_t N>
constexpr bool isScramblerKey(const char (&text)[N]) {
    // The callers size their outputs for a 15-character key, and the devices expect letters
    // and digits only: a build with any other value must not link.
    if (N != 16) {
        return false;
    }
    // Stopping at i + 1 < N leaves out the NUL in the last place, which is no letter or digit and
    // would make every key fail.
    for (size_t i = 0; i + 1 < N; ++i) {
        if (!isLetterOrDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// Declared as an array and not as a pointer, because the check reads the length from the type; a
// const char* would not match its parameter.
constexpr char kPasswordScramblerKey[] = ZORVA_PASSWORD_SCRAMBLER_KEY;
static_assert(isScramblerKey(kPasswordScramblerKey),
              "ZORVA_PASSWORD_SCRAMBLER_KEY must be 15 letters and digits");

// Forty digits and the NUL make 41. Capital A to F are refused, so a value pasted in upper case
// stops the build even though it stands for the same number.
template <size_t N>
constexpr bool isLowerHex40(const char (&text)[N]) {
    if (N != 41) {
        return false;
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) {
            return false;
        }
    }
    return true;
}

constexpr char kCloudAppSecret[] = ZORVA_CLOUD_APP_SECRET;
static_assert(isLowerHex40(kCloudAppSecret),
              "ZORVA_CLOUD_APP_SECRET must be 40 lower-case hex digits");

// The bounds include the NUL: a word of 6 characters has N = 7 and one of 14 has N = 15, so both
// pass, while 15 characters give N = 16 and fail.
template <size_t N>
constexpr bool isLoginWord(const char (&text)[N]) {
    if (N < 7 || N > 15) {
        return false;
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        if (!isLetterOrDigit(text[i]) && text[i] != '_') {
            return false;
        }
    }
    return true;
}

constexpr char kDeviceNoPasswordWord[] = ZORVA_DEVICE_NO_PASSWORD_WORD;
static_assert(isLoginWord(kDeviceNoPasswordWord),
              "ZORVA_DEVICE_NO_PASSWORD_WORD must be 6 to 14 letters, digits or underscores");

// The position decides which characters are allowed: indexes 0 to 2 take only capital letters and
// indexes 3 to 14 only digits. A digit at index 2 or a letter at index 3 therefore fails, even
// when the length is right.
template <size_t N>
constexpr bool isDefaultDevicePassword(const char (&text)[N]) {
    if (N != 16) {
        return false;
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        const bool ok =
            i < 3 ? (text[i] >= 'A' && text[i] <= 'Z') : (text[i] >= '0' && text[i] <= '9');
        if (!ok) {
            return false;
        }
    }
    return true;
}

constexpr char kDefaultDevicePassword[] = ZORVA_DEFAULT_DEVICE_PASSWORD;
static_assert(isDefaultDevicePassword(kDefaultDevicePassword),
              "ZORVA_DEFAULT_DEVICE_PASSWORD must be three capital letters and twelve digits");

// Tests the form only: 36 characters in groups of 8, 4, 4, 4 and 12, with hex digits of either
// case. The version and variant digits of a UUID are not looked at.
template <size_t N>
constexpr bool isUuidText(const char (&text)[N]) {
    if (N != 37) {
        return false;
    }
    // The fixed bound relies on the length test above; in a shorter array the index would run past
    // the end.
    for (size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // A hyphen place accepts nothing but '-', and any other place nothing but a hex digit. A
        // text whose first group has nine digits is refused at index 8, where a digit stands
        // instead of the hyphen.
        if (hyphen ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}
constexpr char kPushAppId[] = ZORVA_PUSH_APP_ID;
static_assert(isUuidText(kPushAppId), "ZORVA_PUSH_APP_ID must be a 36-character UUID text");
constexpr char kPushHmacKey[] = ZORVA_PUSH_HMAC_KEY;
static_assert(isUuidText(kPushHmacKey), "ZORVA_PUSH_HMAC_KEY must be a 36-character UUID text");

}  // namespace

const char* KXWGetBuiltinSecret(KXWBuiltinSecretId id) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point to
    // a new id that was added without a case here.
    switch (id) {
        case KXW_SECRET_PASSWORD_SCRAMBLER_KEY:
            return kPasswordScramblerKey;
        case KXW_SECRET_CLOUD_APP_SECRET:
            return kCloudAppSecret;
        // Values returned straight from their macro, as here, have no form check in this function
        // or above it; one that needs a fixed form should get an array and a static_assert like
        // the others.
        case KXW_SETTING_USER_AGENT:
            return ZORVA_USER_AGENT;
        case KXW_SETTING_FEEDBACK_DOMAIN_WORD_1:
            return ZORVA_FEEDBACK_DOMAIN_WORD_1;
        case KXW_SETTING_FEEDBACK_DOMAIN_WORD_2:
            return ZORVA_FEEDBACK_DOMAIN_WORD_2;
        case KXW_SETTING_FEEDBACK_HOST_1:
            return ZORVA_FEEDBACK_HOST_1;
        case KXW_SETTING_FEEDBACK_HOST_2:
            return ZORVA_FEEDBACK_HOST_2;
        case KXW_SETTING_FEEDBACK_HOST_OTHER:
            return ZORVA_FEEDBACK_HOST_OTHER;
        case KXW_SETTING_SERVICE_HOST:
            return ZORVA_SERVICE_HOST;
        case KXW_SETTING_CLOUD_DEVICE_MANAGER_URL:
            return ZORVA_CLOUD_DEVICE_MANAGER_URL;
        case KXW_SETTING_CLOUD_MSG_URL:
            return ZORVA_CLOUD_MSG_URL;
        case KXW_SETTING_CLOUD_MSG_PUSH_URL:
            return ZORVA_CLOUD_MSG_PUSH_URL;
        case KXW_SETTING_CLOUD_WIFI_URL:
            return ZORVA_CLOUD_WIFI_URL;
        case KXW_SETTING_CLOUD_MSG_ALARM_URL:
            return ZORVA_CLOUD_MSG_ALARM_URL;
        case KXW_SECRET_STORE_PUBLIC_KEY:
            return ZORVA_STORE_PUBLIC_KEY;
        case KXW_SECRET_STORE_PRIVATE_KEY:
            return ZORVA_STORE_PRIVATE_KEY;
        case KXW_SETTING_CLOUD_CONTROL_HOST:
            return ZORVA_CLOUD_CONTROL_HOST;
        case KXW_SETTING_HOSTED_MANAGEMENT_URL:
            return ZORVA_HOSTED_MANAGEMENT_URL;
        case KXW_SETTING_CLOUD_ACCOUNT_URL:
            return ZORVA_CLOUD_ACCOUNT_URL;
        case KXW_SETTING_AGREEMENT_URL:
            return ZORVA_AGREEMENT_URL;
        case KXW_SETTING_PRIVACY_AGREEMENT_URL:
            return ZORVA_PRIVACY_AGREEMENT_URL;
        case KXW_SETTING_MAKER_HOME_URL:
            return ZORVA_MAKER_HOME_URL;
        case KXW_SETTING_CLOUD_PORTAL_URL:
            return ZORVA_CLOUD_PORTAL_URL;
        case KXW_SETTING_CLOUD_PLATFORM_URL:
            return ZORVA_CLOUD_PLATFORM_URL;
        case KXW_SECRET_BIND_KEY_A:
            return ZORVA_BIND_KEY_A;
        case KXW_SECRET_BIND_KEY_B:
            return ZORVA_BIND_KEY_B;
        // A setting built as an empty text comes back as a pointer to a lone NUL, not as null, so
        // a caller that treats empty as "not set" has to test the first character.
        case KXW_SETTING_TLS_DOMAIN_REGIONAL_CLOUD:
            return ZORVA_TLS_DOMAIN_REGIONAL_CLOUD;
        case KXW_SETTING_TLS_DOMAIN_GLOBAL_CLOUD:
            return ZORVA_TLS_DOMAIN_GLOBAL_CLOUD;
        case KXW_SETTING_TLS_DOMAIN_MANAGEMENT_SERVER:
            return ZORVA_TLS_DOMAIN_MANAGEMENT_SERVER;
        case KXW_SETTING_TLS_DOMAIN_MAIN:
            return ZORVA_TLS_DOMAIN_MAIN;
        case KXW_SETTING_TLS_DOMAIN_RELAY:
            return ZORVA_TLS_DOMAIN_RELAY;
        case KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_A:
            return ZORVA_TLS_DOMAIN_OBJECT_STORAGE_A;
        case KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_B:
            return ZORVA_TLS_DOMAIN_OBJECT_STORAGE_B;
        case KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_C:
            return ZORVA_TLS_DOMAIN_OBJECT_STORAGE_C;
        case KXW_SETTING_TLS_CERT_GLOBAL_CLOUD_ROOT:
            return ZORVA_TLS_CERT_GLOBAL_CLOUD_ROOT;
        case KXW_SETTING_TLS_CERT_MANAGEMENT_SERVER:
            return ZORVA_TLS_CERT_MANAGEMENT_SERVER;
        case KXW_SETTING_TLS_CERT_MAIN:
            return ZORVA_TLS_CERT_MAIN;
        case KXW_SETTING_TLS_CERT_RELAY:
            return ZORVA_TLS_CERT_RELAY;
        case KXW_SECRET_DEVICE_NO_PASSWORD_WORD:
            return kDeviceNoPasswordWord;
        case KXW_SETTING_PUSH_APP_ID:
            return kPushAppId;
        case KXW_SECRET_PUSH_HMAC_KEY:
            return kPushHmacKey;
        case KXW_SECRET_TLS_GROUP23_G:
            return ZORVA_TLS_GROUP23_G;
        case KXW_SECRET_TLS_GROUP23_A:
            return ZORVA_TLS_GROUP23_A;
        case KXW_SECRET_TLS_GROUP23_B:
            return ZORVA_TLS_GROUP23_B;
        case KXW_SECRET_TLS_GROUP23_P:
            return ZORVA_TLS_GROUP23_P;
        case KXW_SECRET_DEFAULT_DEVICE_PASSWORD:
            return kDefaultDevicePassword;
    }
    // Reached for a number outside the enumerators, which the enum can hold because its underlying
    // type is fixed as int32_t. Callers that convert an integer to an id must expect null.
    return nullptr;
}
