// The body of an HTTP stream link's response: delimiters, part heads, JSON, media and encrypted
// parts, fed in pieces through the link's receive ring into the stream parser. The first byte
// picks the device's boundary length.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "netservice_link_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    zorvafuzz::LinkTarget target(0);
    const char* boundaries[] = {"b", "devb", "0123456789abcdef0123456789abcdef0123456789abcdef"};
    std::snprintf(target.link->szBoundary, sizeof(target.link->szBoundary), "%s",
                  boundaries[data[0] % 3]);
    target.link->SetParserState(3);
    target.run(data + 1, size - 1, [&] { return target.link->ParseHttpStream(); });
    return 0;
}
