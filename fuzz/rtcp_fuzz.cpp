// RTCP compound packets as a UDP track receives them from the server: the walk over the
// packets' headers, over exactly the datagram's bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/rtp/kxrtprecvsession.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One UDP session for the whole run: the walk keeps no state between datagrams, and
    // binding four sockets for every input would be most of the time spent.
    static RTPRECVSESSION* session = [] {
        auto* made = new RTPRECVSESSION();
        if (made->Create(0, 3) != 0) {
            __builtin_trap();
        }
        return made;
    }();
    if (size == 0 || size > 65535) {
        return 0;
    }
    auto copy = zorvafuzz::exactCopy(data, size);
    const int32_t track = data[0] & 1;
    if (session->AttachRtcp(track, copy.get(), static_cast<int32_t>(size)) != 0) {
        __builtin_trap();
    }
    session->ProcessRtcp(track);
    return 0;
}
