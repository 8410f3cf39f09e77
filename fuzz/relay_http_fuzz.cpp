// Relay and control-service responses as the middleware's connections read them: the status
// (with a "<h1>" heading), one header's value, the Content-Length and the body length, all on
// the bytes as one NUL-terminated response text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto text = zorvafuzz::exactText(data, size);
    int minor = -1;
    const int status = relay_parse_status(&minor, text.get());
    if (status != -1 && status != 1000 && (status < 100 || status > 599)) {
        __builtin_trap();
    }
    // A refused text leaves the minor code alone; any other gives a tenth digit.
    if (status != -1 && (minor < 0 || minor > 9)) {
        __builtin_trap();
    }
    for (const char* name : {"X-Relay-Host", "Content-Type", "Location", ":", "Server"}) {
        char* value = relay_header_value(text.get(), name);
        if (value != nullptr) {
            if (std::strstr(value, "\r\n") != nullptr) {
                __builtin_trap();
            }
            std::free(value);
        }
    }
    const int length = p2p_mw_content_length(text.get());
    if (length < -1) {
        __builtin_trap();
    }
    const int body = p2p_mw_body_length(text.get());
    if (body < 0 || static_cast<size_t>(body) > size) {
        __builtin_trap();
    }
    return 0;
}
