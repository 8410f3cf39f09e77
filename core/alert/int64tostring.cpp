#include "core/alert/int64tostring.h"

#include <cinttypes>
#include <cstdio>

std::string Int64ToString(int64_t value) {
    // 20 digits and a sign at most.
    char text[24];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}
