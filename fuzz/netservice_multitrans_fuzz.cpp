// What a version-2.0 device sends over a multitrans link: response heads, JSON bodies and '$'
// frames, fed in pieces through the link's receive ring into the multitrans parser (from the
// state after the handshake or between units, by the first byte).

#include <cstddef>
#include <cstdint>

#include "netservice_link_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    zorvafuzz::LinkTarget target(1);
    target.link->SetParserState((data[0] & 1) != 0 ? 1 : 3);
    target.run(data + 1, size - 1, [&] { return target.link->ParseMultitrans(); });
    return 0;
}
