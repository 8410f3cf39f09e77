#pragma once

#include "util/base/kxwlog.h"

// The stack's diagnostic lines: level 4 of module 12, written only when that module's mask bit
// is set. Key material never goes into one.
#define TLS_LOG(format, ...) \
    KXWLogPrint(12, 4, "[%s:%u] " format, __func__, static_cast<unsigned>(__LINE__), ##__VA_ARGS__)
