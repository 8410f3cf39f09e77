// Answers of the cloud services to the relay connection and the P2P negotiation: the STUN
// address, the stream URL and its poll, and the passthrough answers of the P2P request and the
// readiness poll, each read in both key generations, the bytes as one response.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    // An exact copy, so a read past the response is caught.
    const auto bytes = zorvafuzz::exactCopy(data, size);
    const char* response = reinterpret_cast<const char*>(bytes.get());
    for (int version : {2, 4}) {
        p2p_mw_desc desc;
        desc.relayVersion = version;
        for (int kind : {kRelayRequestStun, kRelayRequestStreamUrl, kRelayRequestUrlAgain,
                         kRelayRequestP2p, kRelayRequestP2pReady}) {
            char out[256];
            int error = 0;
            int deviceVersion = 0;
            const int n = relay_parse_response(&desc, kind, response, static_cast<int>(size), out,
                                               sizeof(out), &error, &deviceVersion);
            if (n < -1 || n >= static_cast<int>(sizeof(out))) {
                __builtin_trap();
            }
            if (n >= 0 && std::strlen(out) != static_cast<size_t>(n)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
