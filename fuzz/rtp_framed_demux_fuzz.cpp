// The framed RTP stream of the stream service, through the RTP demultiplexer, fed and consumed as
// demux_fuzz_driver.h describes.

#include <cstddef>
#include <cstdint>

#include "demux_fuzz_driver.h"
#include "fuzz_support.h"
#include "player/codec/kxplayerdemuxrtp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zorvafuzz::runDemuxInput<KXPlayerDemuxRTP>(
        data, size, 4096, [](KXPlayerDemuxRTP&, uint8_t) {},
        [](int r) { return r == 0 || r == 2; });
}
