// Elementary H.264 and H.265 streams through the elementary-stream demultiplexer, fed and consumed
// as demux_fuzz_driver.h describes: its video queue is handed over at set-up (it announces no
// media), the input becomes frames as it arrives, and the drain at the end cuts the parameter
// sets off the last frame. Then the same bytes as one frame through the frame split in each of
// its modes (the demultiplexer only asks for the parameter-set split). The first byte picks the
// codec (bit 0: H.265) and the split mode (bits 1-2); the rest is the driver's input.

#include <cstddef>
#include <cstdint>

#include "bitstream/kx_es.h"
#include "demux_fuzz_driver.h"
#include "fuzz_support.h"
#include "player/codec/kxplayerdemuxes.h"
#include "util/container/mbuffer.h"

namespace {

template <int32_t Codec>
class CodecDemux : public KXPlayerDemuxES {
public:
    CodecDemux() : KXPlayerDemuxES(Codec) {}
};

template <int32_t Codec>
void runDemux(const uint8_t* data, size_t size) {
    zorvafuzz::runDemuxInput<CodecDemux<Codec>>(
        data, size, 4096,
        [](CodecDemux<Codec>& demux, uint8_t, MBUFFER* video, MBUFFER*) {
            demux.SetProgramQueues(-1, video, nullptr);
        },
        [](int r) { return r == 0 || r == 2; });
}

// The bytes as the newest frame of a queue, split in `mode`, then every frame read back.
void runSplit(const uint8_t* data, size_t size, int32_t mode, int32_t codec) {
    const auto bytes = zorvafuzz::exactCopy(data, size);
    const int32_t length = static_cast<int32_t>(size);
    MBUFFER queue;
    MBUFFERInit(nullptr, 2 * length + 4096, &queue);
    if (MBUFFERWrite(bytes.get(), length, 1, &queue) == 0) {
        kx_h26x_split_frame(mode, length, codec, &queue);
        volatile uint8_t sink = 0;
        while (MBUFFERCount(&queue) > 0) {
            const uint8_t* frame = MBUFFERFrontData(&queue);
            const int32_t frameSize = MBUFFERFrontSize(&queue);
            if (frameSize < 0 || frameSize > length) {
                __builtin_trap();  // a split never makes a frame larger than what it split
            }
            for (int32_t i = 0; i < frameSize; ++i) {
                sink = sink ^ frame[i];
            }
            MBUFFERPop(&queue);
        }
    }
    MBUFFERReset(1, &queue);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 17)) {
        return 0;
    }
    const bool h265 = (data[0] & 1) != 0;
    const int32_t mode = ((data[0] >> 1) & 3) % 3;
    if (h265) {
        runDemux<101>(data + 1, size - 1);
    } else {
        runDemux<100>(data + 1, size - 1);
    }
    runSplit(data + 2, size - 2, mode, h265 ? 101 : 100);
    return 0;
}
