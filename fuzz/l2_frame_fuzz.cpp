// Layer-2 discovery frames as captured on the LAN: the bytes as one whole frame read as an
// advertisement, once as they are and once with the checksum made right, so that mutations
// reach the element reader behind it; then the device-side readers of discovery and set-IP
// requests over the same protocol header, and the ARP frame reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/discovery/arpprobe.h"
#include "core/discovery/l2discovery.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto bytes = zorvafuzz::exactCopy(data, size);
    advertisement_info info;
    if (accept_advertisement_frame(bytes.get(), size, &info) == 0) {
        if (strnlen(info.szMac, sizeof(info.szMac)) == sizeof(info.szMac) ||
            strnlen(info.szUuid, sizeof(info.szUuid)) == sizeof(info.szUuid)) {
            __builtin_trap();
        }
    }
    arp_body arp;
    parse_arp_frame(&arp, bytes.get(), size);
    if (size >= 28 && size <= L2_MAX_FRAME) {
        std::vector<uint8_t> sealed(bytes.get(), bytes.get() + size);
        uint8_t* header = sealed.data() + 14;
        const int claimed = (header[10] << 8) | header[11];
        if (claimed <= static_cast<int>(size) - 28) {
            header[8] = 0;
            header[9] = 0;
            const uint16_t sum = calc_checksum(header, 14 + claimed);
            header[8] = static_cast<uint8_t>(sum >> 8);
            header[9] = static_cast<uint8_t>(sum);
            accept_advertisement_frame(sealed.data(), sealed.size(), &info);
        }
        // The device-side readers get a whole frame buffer, as a receiver hands them.
        L2DiscoveryFrame frame;
        std::memset(&frame, 0, sizeof(frame));
        std::memcpy(&frame, bytes.get() + 14, std::min(size - 14, sizeof(frame)));
        parse_discovery_frame(&frame);
        char ip[16];
        parse_set_ip_frame(&frame, ip);
    }
    return 0;
}
