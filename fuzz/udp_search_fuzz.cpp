// Answers of the UDP device search as they arrive on port 5001: the bytes as one datagram, once
// as they are and once with the checksum made right, so that mutations reach the element walk
// behind it; the records they make go through the facade's table conversion.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/discovery/ipcdiscoverapi.h"
#include "core/discovery/udpdevicesearch.h"
#include "fuzz_support.h"

namespace {

// Every text of the record is terminated inside its slot.
void checkRecord(const ds_record& r) {
    const struct {
        const char* text;
        size_t size;
    } slots[] = {{r.szMac, sizeof(r.szMac)},
                 {r.szElement6, sizeof(r.szElement6)},
                 {r.szElement11, sizeof(r.szElement11)},
                 {r.szIp, sizeof(r.szIp)},
                 {r.szElement9, sizeof(r.szElement9)},
                 {r.szDevInfo, sizeof(r.szDevInfo)},
                 {r.szElement12, sizeof(r.szElement12)},
                 {r.szQRCode, sizeof(r.szQRCode)},
                 {r.szElement18, sizeof(r.szElement18)},
                 {r.szElement25, sizeof(r.szElement25)}};
    for (const auto& s : slots) {
        if (strnlen(s.text, s.size) == s.size) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size > DS_MAX_DATAGRAM) {
        return 0;
    }
    const auto bytes = zorvafuzz::exactCopy(data, size);
    std::vector<ds_record> records(3);
    ds_state state;
    std::memset(&state, 0, sizeof(state));
    state.iSocket = -1;
    state.iMaxRecords = 3;
    state.pRecords = records.data();
    ds_accept_datagram(&state, bytes.get(), static_cast<int>(size));
    if (size >= 10) {
        std::unique_ptr<uint8_t[]> sealed(new uint8_t[size]);
        std::memcpy(sealed.get(), bytes.get(), size);
        sealed[8] = sealed[9] = 0;
        const uint16_t sum = ds_checksum(sealed.get(), static_cast<int>(size));
        sealed[8] = static_cast<uint8_t>(sum);
        sealed[9] = static_cast<uint8_t>(sum >> 8);
        ds_accept_datagram(&state, sealed.get(), static_cast<int>(size));
    }
    for (int i = 0; i < state.iCount; ++i) {
        checkRecord(records[static_cast<size_t>(i)]);
    }
    std::vector<DiscoverResult> table(4);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    ds_args args{};
    args.pRecords = records.data();
    args.iCount = state.iCount;
    args.iResult = 1;
    IPCDiscoverAPI::CopyDSArgs2DiscoverResult(&args, table.data());
    if (args.iCount > state.iCount) {
        __builtin_trap();
    }
    return 0;
}
