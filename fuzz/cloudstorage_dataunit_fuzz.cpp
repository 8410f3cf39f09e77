// Segment bytes of cloud recordings as the cloud-storage client writes them into its ring: the
// data-unit parser's magic search, unit and frame headers, CRCs, padding and decryption, with
// the bytes arriving in pieces and a consumer that takes frames in parts.
//
// The first byte picks the set-up: bits 0-1 the ring size, bit 2 a key, bit 3 a negative base,
// bit 4 draining at the end, bits 5-7 how many bytes the consumer takes per call.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "net/cloudstorage/csclientdx.h"
#include "util/container/mbuffersys.h"

namespace {

int takeFrames(void* user, int, int, int, int, const uint8_t* data, int length, MBUFFERFrameInfo*) {
    const int limit = *static_cast<int*>(user);
    if (data == nullptr) {
        return 0;
    }
    // Touch every byte handed out, so a pointer past the ring's bytes is caught.
    volatile uint8_t sum = 0;
    for (int i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return limit == 0 ? length : std::min(length, limit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    const uint8_t setup = data[0];
    const int32_t ringSizes[] = {97, 600, 4096, 1 << 16};
    MBUFFERSYS ring{};
    if (MBUFFERSYSBufferInit(nullptr, 0, 0, ringSizes[setup & 3], &ring) != 0) {
        return 0;
    }
    CSClientDX dx;
    CSClientDXInit(&dx);
    int limit = ((setup >> 5) & 7) * 5;
    CSClientDXSetInput(&ring, &dx);
    CSClientDXSetCallbacks(&limit, takeFrames, nullptr, &dx);
    if (setup & 4) {
        CSClientDXSetKey("00112233445566778899aabbccddeeff", "0f0e0d0c0b0a09080706050403020100",
                         &dx);
    }
    if (setup & 8) {
        CSClientDXSetBasePts(-1, &dx);
    }
    auto copy = zorvafuzz::exactCopy(data + 1, size - 1);
    size_t at = 0;
    const size_t total = size - 1;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        if (at < total) {
            at += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                copy.get() + at, static_cast<int32_t>(std::min<size_t>(total - at, 1 << 20)),
                &ring));
        } else {
            CSClientDXSetDraining((setup & 16) != 0, &dx);
        }
        const uint32_t before = MBUFFERSYSBufferTotalRead(&ring);
        const int state = dx.state;
        const int r = CSClientDXStep(&dx);
        if (r == 1) {
            break;
        }
        // Nothing more arrives and nothing moved: the parser waits for bytes that never come.
        if (at >= total && r != 2 && MBUFFERSYSBufferTotalRead(&ring) == before &&
            dx.state == state && CSClientDXStep(&dx) != 2 &&
            MBUFFERSYSBufferTotalRead(&ring) == before) {
            break;
        }
        if (at < total && MBUFFERSYSBufferFreeSize(&ring) == 0 &&
            MBUFFERSYSBufferTotalRead(&ring) == before && dx.state == state && r != 2) {
            // A full ring the parser cannot consume (a unit larger than the ring): drop it,
            // as the client does when it restarts.
            MBUFFERSYSBufferDiscard(&ring);
            CSClientDXReset(&dx);
        }
    }
    CSClientDXDeinit(&dx);
    MBUFFERSYSBufferReset(1, &ring);
    return 0;
}
