// Transport parameters as the client receives them: the parameter list alone, and the server's
// whole extension body checked as after EncryptedExtensions, once without and once with a
// saved Retry id.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/quic/quic_transport_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto bytes = zorvafuzz::exactCopy(data, size);
    const uint8_t* const begin = bytes.get();
    const uint8_t* const end = begin + size;

    quicly_transport_parameters_t params{};
    quicly_cid_storage_t odcid{};
    uint8_t token[QUICLY_STATELESS_RESET_TOKEN_LEN];
    if (decode_transport_parameters(&params, &odcid, token, 1, begin, end) == 0 &&
        (params.ack_delay_exponent > QUICLY_MAX_ACK_DELAY_EXPONENT ||
         params.max_ack_delay > QUICLY_MAX_ACK_DELAY_CAP ||
         (odcid.len != UINT8_MAX && (odcid.len < 4 || odcid.len > QUICLY_MAX_CID_LEN)))) {
        __builtin_trap();
    }

    const quicly_transport_parameters_t current = quicly_default_transport_parameters();
    const quicly_cid_storage_t saved{{1, 2, 3, 4, 5, 6, 7, 8}, 8};
    for (const quicly_cid_storage_t* retry :
         {static_cast<const quicly_cid_storage_t*>(nullptr), &saved}) {
        quicly_transport_parameters_t out = current;
        quicly_client_collect_transport_parameters(begin, end, retry, &current, &out, token);
    }
    return 0;
}
