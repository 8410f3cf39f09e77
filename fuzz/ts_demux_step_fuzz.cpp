// Transport streams through the transport-stream demultiplexer's step: the bytes arrive in pieces
// into a small input ring; every announced program is acknowledged and switched on with small
// frame queues that a consumer empties now and then, private payloads (marker wait, commands,
// times) are handled, and the input is drained at the end. The first byte picks the piece size,
// how often the queues are emptied, the marker mode and whether the input is drained.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

namespace {

void acknowledge(KXPlayerMsgQueue* replies, KXPlayerMsgQueue* commands, KXPlayerDemuxMPEGTS* demux,
                 MBUFFER* video, MBUFFER* audio) {
    KXPlayerMsg m;
    while (replies->Take(&m) == 0) {
        if (m.length < 0 || m.length > kKXPlayerMsgPayloadMax) {
            __builtin_trap();  // a reply that claims more than it holds
        }
        if (m.id == KXPlayerDemux::kMsgMediaInfo) {
            demux->EnableProgram(m.type, 1, video, audio);
            commands->Post(m.id, m.arg, 0, 0, 0);
        } else if (m.id == KXPlayerDemux::kMsgProgramList) {
            commands->Post(m.id, m.arg, 0, 0, 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 17)) {
        return 0;
    }
    const uint8_t mode = data[0];
    auto input = zorvafuzz::exactCopy(data + 1, size - 1);
    const size_t total = size - 1;
    const size_t piece = static_cast<size_t>(1) << ((mode & 0x0F) % 12);
    const size_t consumeEvery = 1 + ((mode >> 4) & 0x07);
    const bool drain = (mode & 0x80) != 0;

    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 8192, &ring);
    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 14, &video);
    MBUFFERInit(nullptr, 1 << 12, &audio);
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 4, 512);
    {
        KXPlayerDemuxMPEGTS demux;
        demux.Attach(&commands, &replies);
        demux.SetInput(&ring);
        if (mode & 0x40) {
            demux.SetMarkerMode();
            demux.Reset(1, -1);
        }
        size_t fed = 0;
        bool stopSent = false;
        const size_t maxSteps = 64 + 4 * total;
        for (size_t step = 0; step < maxSteps; ++step) {
            if (fed < total) {
                const size_t want = total - fed < piece ? total - fed : piece;
                fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                    input.get() + fed, static_cast<int32_t>(want), &ring));
            } else if (drain && !stopSent) {
                commands.Post(KXPlayerDemux::kCmdStop, 1, 1, 0, 0);
                stopSent = true;
            }
            int work = 0;
            const int r = demux.Process(&work);
            if (r < 0 || r > 2) {
                __builtin_trap();  // not a documented result
            }
            acknowledge(&replies, &commands, &demux, &video, &audio);
            if (step % consumeEvery == 0) {
                MBUFFERPop(&video);
                MBUFFERPop(&audio);
            }
            if (demux.GetState() == KXPlayerDemux::kStateStopped) {
                break;
            }
        }
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
    return 0;
}
