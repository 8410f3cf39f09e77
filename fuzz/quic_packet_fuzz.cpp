// Datagrams as the QUIC tunnel receives them: every packet of the datagram in turn, as the
// endpoint calls the decoder again at each returned offset, then header protection removal and
// opening with the Initial keys of a fixed destination id (the backend's header protection is a
// fixed complement, so every byte gets through to the opening).

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/quic/quic_packet.h"

namespace {

struct Keys {
    quicly_cipher_pair_t ingress{};
    quicly_cipher_pair_t egress{};
    Keys() {
        static uint8_t cid[8] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
        if (setup_initial_encryption(&ingress, &egress, tls_backend_cipher_suites,
                                     tls_iovec{cid, sizeof(cid)}, 0) != 0) {
            __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    static Keys keys;
    const auto bytes = zorvafuzz::exactCopy(data, size);
    uint8_t* datagram = bytes.get();
    uint64_t next_expected = 0;
    for (size_t off = 0; off < size;) {
        quicly_decoded_packet_t packet{};
        const size_t n = quicly_decode_packet(nullptr, &packet, datagram + off, size - off);
        if (n == SIZE_MAX) {
            break;
        }
        if (n == 0 || n > size - off || packet.octets.len != n || packet.encrypted_off > n ||
            packet.token.len > size - off || packet.cid_dest.encrypted.len > QUICLY_MAX_CID_LEN ||
            packet.cid_src.len > QUICLY_MAX_CID_LEN) {
            __builtin_trap();
        }
        tls_aead_context* slots[2] = {keys.ingress.aead, keys.ingress.aead};
        uint64_t pn = 0;
        const tls_iovec payload =
            decrypt_packet(keys.ingress.header_protection, slots, &next_expected, &packet, &pn);
        if (payload.base != nullptr &&
            (payload.base < packet.octets.base ||
             payload.base + payload.len > packet.octets.base + packet.octets.len)) {
            __builtin_trap();
        }
        off += n;
    }
    return 0;
}
