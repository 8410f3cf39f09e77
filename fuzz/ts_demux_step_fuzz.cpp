// Transport streams through the transport-stream demultiplexer's step, fed and consumed as
// demux_fuzz_driver.h describes; private payloads (marker wait, commands, times) are handled
// too. Bit 6 of the first byte puts the demultiplexer into marker mode.

#include <cstddef>
#include <cstdint>

#include "demux_fuzz_driver.h"
#include "fuzz_support.h"
#include "player/codec/kxplayerdemuxmpegts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zorvafuzz::runDemuxInput<KXPlayerDemuxMPEGTS>(
        data, size, 8192,
        [](KXPlayerDemuxMPEGTS& demux, uint8_t mode) {
            if (mode & 0x40) {
                demux.SetMarkerMode();
                demux.Reset(1, -1);
            }
        },
        [](int r) { return r >= 0 && r <= 2; });
}
