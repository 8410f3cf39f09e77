// The "Key-Exchange" header of an HTTP stream response: parsed, and the key derived from it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "streamservice/zorvanetservicelink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvafuzz::quietLogs();
    // The header reaches the parser as a NUL-terminated value of at most 1023 characters.
    const std::string header(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1023));
    ZorvaNetServiceKeyExchange kx;
    if (ZorvaNetServiceLink::ParseKeyExchange(header.c_str(), &kx) != 0) {
        __builtin_trap();
    }
    KXAesEvpKey key{};
    ZorvaNetServiceLink::DeriveMediaKey(kx, "pass", &key);
    return 0;
}
