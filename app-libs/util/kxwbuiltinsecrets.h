#pragma once

#include <cstdint>

// Fixed values that the program shares with devices and services (keys of the scramblers and
// similar). Each one is a build setting (see this folder's CMakeLists.txt) whose default is the
// value the devices use: it is fixed when the program is built and cannot change while it
// runs. Everything reads them through KXWGetBuiltinSecret; nothing may write them to a log.

enum KXWBuiltinSecretId : int32_t {
    // The 15 letters and digits of the device password scrambler (kxwpassword.h).
    KXW_SECRET_PASSWORD_SCRAMBLER_KEY = 0,
};

// The NUL-terminated value, or null for an unknown id.
const char* KXWGetBuiltinSecret(KXWBuiltinSecretId id);
