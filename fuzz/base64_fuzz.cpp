// Base64 texts of replies and stored settings: both alphabets, decoded from a text of exactly
// the given length (no terminator), into an output of exactly the documented size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "util/crypto/kxwbase64.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    const int length = static_cast<int>(size);
    auto text = zorvafuzz::exactCopy(data, size);
    const char* chars = reinterpret_cast<const char*>(text.get());
    const size_t room = 3 * (size / 4) + 1;
    for (int urlSafe = 0; urlSafe < 2; ++urlSafe) {
        std::vector<uint8_t> out(room);
        const int n = KXWBase64DecodeWith(chars, length, urlSafe, out.data());
        if (n < -1 || n >= static_cast<int>(room)) {
            __builtin_trap();
        }
    }
    return 0;
}
