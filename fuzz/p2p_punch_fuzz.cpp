// One datagram received on a punched socket, through the punch handler's classification
// (request, answer, UDT handshake or other) without sockets. The first byte chooses the length
// of the session id taken from the following bytes; the rest is the datagram.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/p2p/p2p_tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const size_t sidLength = std::min<size_t>(data[0] % 65, size - 1);
    const std::string sid(reinterpret_cast<const char*>(data) + 1, sidLength);
    const size_t rest = size - 1 - sidLength;
    const auto datagram = zorvafuzz::exactCopy(data + 1 + sidLength, rest);
    const P2pPunchKind kind = p2p_punch_classify(datagram.get(), rest, sid);
    // What we send ourselves is classified as what it is, whatever the session id holds.
    const std::string text(sid.c_str());
    if (!text.empty()) {
        const std::string request = p2p_punch_datagram(text, false);
        const std::string answer = p2p_punch_datagram(text, true);
        if (p2p_punch_classify(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                               text) != P2pPunchKind::Request) {
            __builtin_trap();
        }
        const P2pPunchKind answerKind = p2p_punch_classify(
            reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), text);
        if (answerKind != P2pPunchKind::Answer && answerKind != P2pPunchKind::Request) {
            __builtin_trap();
        }
    }
    if (kind == P2pPunchKind::UdtHandshake && (rest < 20 || datagram[0] != 0x80)) {
        __builtin_trap();
    }
    return 0;
}
