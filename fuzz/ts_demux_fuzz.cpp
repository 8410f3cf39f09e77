// The transport-stream reader: the bytes are written into a small input ring as a download
// fills it, a piece at a time, and read packet by packet into frame queues that the consumer
// empties now and then, as the player does. The first byte picks the reader's options (key
// detection, split mode, rebase) and the size of the pieces.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "player/container/kx_ts_demux.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 18)) {
        return 0;
    }
    const uint8_t mode = data[0];
    auto input = zorvafuzz::exactCopy(data + 1, size - 1);
    const size_t total = size - 1;
    // Pieces of 1 to 1024 bytes: packets straddle the ring's end and the pieces' ends.
    const size_t piece = static_cast<size_t>(1) << ((mode >> 4) & 0x0F) % 11;

    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 14, &video);  // small: the full-queue path is taken
    MBUFFERInit(nullptr, 1 << 16, &audio);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1000, &ring);
    KXTSDemuxContext demux;
    kx_ts_demux_init(&demux);
    kx_ts_demux_set_input(&ring, &demux);
    kx_ts_demux_set_key_detection(mode & 1, &demux);
    kx_ts_demux_set_split_mode(((mode >> 1) & 3) % 3, &demux);
    kx_ts_demux_set_rebase((mode >> 3) & 1, &demux);

    size_t fed = 0;
    bool ended = false;
    // Every call reads a packet or asks for input, so the steps are bounded by the bytes.
    const size_t maxSteps = 64 + 4 * total;
    for (size_t step = 0; step < maxSteps; ++step) {
        if (fed < total) {
            const size_t want = total - fed < piece ? total - fed : piece;
            fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                input.get() + fed, static_cast<int32_t>(want), &ring));
        }
        if (fed == total && !ended) {
            kx_ts_demux_set_end_of_input(&demux);
            ended = true;
        }
        const int32_t r = kx_ts_demux_read_packet(&demux);
        if (r < -2 || r > 6 || r == 4) {
            __builtin_trap();  // not a documented result
        }
        if (r == 3) {
            for (int s = 0; s < KX_TS_DEMUX_MAX; ++s) {
                if (demux.slotChanges[0][s] != 0) {
                    kx_ts_demux_set_queues(&video, &audio, s, &demux);
                }
            }
        }
        if (r == -2 || (step % 7) == 0) {
            // The consumer takes frames, leaving the newest (possibly assembling) one.
            for (MBUFFER* q : {&video, &audio}) {
                while (MBUFFERCount(q) > 1) {
                    MBUFFERPop(q);
                }
            }
        }
        if (r == -1 && fed == total && MBUFFERSYSBufferDataSize(&ring) == 0) {
            break;
        }
    }
    kx_ts_demux_flush(&demux);
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
    return 0;
}
