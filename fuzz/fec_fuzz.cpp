// The FEC group decoder as the reorder buffer calls it when it closes a group: k and m from
// the FEC headers, the received blocks with their own lengths and indices (any order, any
// repeats), each block an exact-size heap block that the decoder may only write within.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "net/rtp/kxfeccodec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FECGROUPCODER* coder = [] {
        auto* made = new FECGROUPCODER();
        made->Create();
        return made;
    }();
    FuzzedDataProvider in(data, size);
    // Shapes from the headers' bytes, mostly small enough to decode quickly.
    const bool wide = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int32_t k =
        wide ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegralInRange<int32_t>(0, 12);
    const int32_t m =
        wide ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegralInRange<int32_t>(0, 8);
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 24);

    std::vector<std::unique_ptr<uint8_t[]>> owned;
    std::vector<uint8_t*> blocks;
    std::vector<int32_t> lengths;
    std::vector<int32_t> indices;
    int32_t longest = 0;
    for (int32_t i = 0; i < count; ++i) {
        indices.push_back(in.ConsumeIntegralInRange<int32_t>(-1, k + m));
        const std::vector<uint8_t> block =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
        owned.push_back(zorvafuzz::exactCopy(block.data(), block.size()));
        // An empty block still gets a pointer of its own, as the pool gives one.
        if (!owned.back()) {
            owned.back().reset(new uint8_t[1]);
        }
        blocks.push_back(owned.back().get());
        lengths.push_back(static_cast<int32_t>(block.size()));
        longest = std::max(longest, lengths.back());
    }
    coder->DecodeGroup(blocks.data(), lengths.data(), indices.data(), count, k, m, longest);
    return 0;
}
