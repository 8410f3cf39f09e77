// STUN datagrams as the NAT classification and the P2P negotiation receive them: the whole
// message parser, then the binding-response reader with its address text, as it is and as the
// answer to a request of ours.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/p2p/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto bytes = zorvafuzz::exactCopy(data, size);
    const char* msg = reinterpret_cast<const char*>(bytes.get());
    StunMessage parsed;
    if (stun_parse_message(msg, static_cast<unsigned>(size), &parsed, 1)) {
        // Texts stay terminated inside their fields.
        if (parsed.hasUsername &&
            std::memchr(parsed.username.value, 0, kStunMaxString) == nullptr) {
            __builtin_trap();
        }
        if (parsed.hasErrorCode &&
            std::memchr(parsed.errorCode.reason, 0, kStunMaxReason) == nullptr) {
            __builtin_trap();
        }
        // What parsed encodes again and reads back the same. (UNKNOWN-ATTRIBUTES is left out:
        // we never send it, and its reader takes 4 bytes per entry where the writer puts 2.)
        if (!parsed.hasUnknownAttributes) {
            char again[2048];
            const unsigned len = stun_encode_message(&parsed, again, sizeof(again), nullptr, 0);
            StunMessage back;
            if (len == 0 || !stun_parse_message(again, len, &back, 0) ||
                back.hasMappedAddress != parsed.hasMappedAddress ||
                back.mappedAddress.ipv4.addr != parsed.mappedAddress.ipv4.addr ||
                back.mappedAddress.ipv4.port != parsed.mappedAddress.ipv4.port ||
                std::memcmp(back.msgHdr.id, parsed.msgHdr.id, 16) != 0) {
                __builtin_trap();
            }
        }
    }
    char text[kStunAddressTextSize];
    std::memset(text, 'x', sizeof(text));
    if (stun_parse_binding_response(msg, static_cast<int>(size), text, 1) == 0 &&
        std::memchr(text, 0, sizeof(text)) == nullptr) {
        __builtin_trap();
    }
    // The reader takes only answers to our own requests: the same bytes as the answer to a
    // fresh request reach its address text as well.
    char request[28];
    if (size >= 20 && stun_encode_binding_request(request, sizeof(request)) == 28) {
        const auto answer = zorvafuzz::exactCopy(data, size);
        std::memcpy(answer.get() + 4, request + 4, 16);
        std::memset(text, 'x', sizeof(text));
        if (stun_parse_binding_response(reinterpret_cast<const char*>(answer.get()),
                                        static_cast<int>(size), text, 1) == 0 &&
            std::memchr(text, 0, sizeof(text)) == nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
