// The version note of a program file (the installer reads it from files on disk), read from an
// exact-size heap copy so that any overread is seen.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/versionresource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> copy(data, data + size);
    uint32_t parts[4] = {7, 7, 7, 7};
    const int result = platform::readImageVersion(copy.empty() ? nullptr : copy.data(),
                                                  copy.size(), parts);
    // A failure leaves the parts as they were.
    if (result != platform::kVersionOk &&
        (parts[0] != 7 || parts[1] != 7 || parts[2] != 7 || parts[3] != 7)) {
        __builtin_trap();
    }
    return 0;
}
