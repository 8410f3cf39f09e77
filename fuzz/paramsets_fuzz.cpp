// H.264 and H.265 parameter sets and slice headers, read from one access unit as the player
// reads a camera's frame: split into units, each unescaped and read into the one record.
// The first byte picks the codec (bit 0) and whether every start code splits (bit 1); the rest
// is the frame in Annex B form.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bitstream/kx_paramsets.h"
#include "fuzz_support.h"

namespace {

constexpr int32_t kUnits = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    const uint8_t mode = data[0];
    auto frame = zorvafuzz::exactCopy(data + 1, size - 1);
    const int32_t length = static_cast<int32_t>(size - 1);
    const int splitAll = (mode >> 1) & 1;
    int32_t count = 0;
    int32_t offsets[kUnits];
    int32_t lengths[kUnits];
    int32_t types[kUnits];
    int32_t qpDeltas[kUnits];
    int32_t result;
    if ((mode & 1) == 0) {
        auto sets = std::make_unique<KXH264ParamSets>();
        result = kx_h264_scan_slice_qp(frame.get(), length, splitAll, &count, offsets, lengths,
                                       types, qpDeltas, kUnits, sets.get());
    } else {
        auto sets = std::make_unique<KXH265ParamSets>();
        result = kx_h265_scan_slice_qp(frame.get(), length, splitAll, &count, offsets, lengths,
                                       types, qpDeltas, kUnits, sets.get());
    }
    // Every unit the split reports lies inside the frame.
    if (result > 0) {
        if (count < 0 || count > kUnits) {
            __builtin_trap();
        }
        for (int32_t i = 0; i < count; ++i) {
            if (offsets[i] < 0 || lengths[i] < 0 || offsets[i] + lengths[i] > length) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
