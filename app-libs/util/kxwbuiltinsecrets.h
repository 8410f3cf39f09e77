#pragma once

#include <cstdint>

// Fixed values that the program shares with devices and services (keys of the scramblers and
// similar). Each one is a build setting (see this folder's CMakeLists.txt) whose default is the
// value the devices use: it is fixed when the program is built and cannot change while it
// runs. Everything reads them through KXWGetBuiltinSecret; nothing may write them to a log.

enum KXWBuiltinSecretId : int32_t {
    // The 15 letters and digits of the device password scrambler (kxwpassword.h).
    KXW_SECRET_PASSWORD_SCRAMBLER_KEY = 0,
    // The 40 lower-case hex digits that the cloud service shares with the client for its
    // signed URLs. The default is a placeholder of zeros: a build for the real service sets it.
    KXW_SECRET_CLOUD_APP_SECRET = 1,
    // The word the engine sends as "User-Agent".
    KXW_SETTING_USER_AGENT = 2,
    // Cloud feedback and service hosts: two domain words that tell the brand of the configured
    // cloud host, the feedback host of each brand and of any other host, and the service host.
    // Placeholders under the reserved .invalid domain until a build sets the real endpoints.
    KXW_SETTING_FEEDBACK_DOMAIN_WORD_1 = 3,
    KXW_SETTING_FEEDBACK_DOMAIN_WORD_2 = 4,
    KXW_SETTING_FEEDBACK_HOST_1 = 5,
    KXW_SETTING_FEEDBACK_HOST_2 = 6,
    KXW_SETTING_FEEDBACK_HOST_OTHER = 7,
    KXW_SETTING_SERVICE_HOST = 8,
    // The password word of a device login for a device whose user has stored no password
    // (6 to 14 letters, digits and underscores: the login's password field takes at most 14).
    KXW_SECRET_DEVICE_NO_PASSWORD_WORD = 9,
};

// The NUL-terminated value, or null for an unknown id.
const char* KXWGetBuiltinSecret(KXWBuiltinSecretId id);
