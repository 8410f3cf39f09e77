#pragma once

// The run shared by the demultiplexer targets: the bytes arrive in pieces into a small input
// ring; every announced program is acknowledged and switched on with small frame queues that a
// consumer empties now and then, so full queues, units that wait for their queue and the drain
// at the end are all reached. The first byte picks the piece size (low four bits), how often the
// queues are emptied (bits 4-6) and whether the input is drained at the end (bit 7); the
// target's set-up may read the rest of it.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fuzz_support.h"
#include "player/codec/kxplayerdemux.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace zorvafuzz {

template <class Demux>
void acknowledgeDemux(KXPlayerMsgQueue* replies, KXPlayerMsgQueue* commands, Demux* demux,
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

// `setUp(demux, mode)` runs once before the first step (a set-up that also takes the video and
// audio queues, `setUp(demux, mode, video, audio)`, may hand them to a demultiplexer that never
// announces its media, as the engine does when it sets up the output); `resultOk(r)` says
// whether a step's result is one the demultiplexer documents.
template <class Demux, class SetUp, class ResultOk>
int runDemuxInput(const uint8_t* data, size_t size, int32_t ringSize, SetUp setUp,
                  ResultOk resultOk) {
    if (size < 2 || size > (1u << 17)) {
        return 0;
    }
    const uint8_t mode = data[0];
    auto input = exactCopy(data + 1, size - 1);
    const size_t total = size - 1;
    const size_t piece = static_cast<size_t>(1) << ((mode & 0x0F) % 12);
    const size_t consumeEvery = 1 + ((mode >> 4) & 0x07);
    const bool drain = (mode & 0x80) != 0;

    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, ringSize, &ring);
    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 14, &video);
    MBUFFERInit(nullptr, 1 << 12, &audio);
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 4, 512);
    {
        Demux demux;
        demux.Attach(&commands, &replies);
        demux.SetInput(&ring);
        if constexpr (std::is_invocable_v<SetUp, Demux&, uint8_t, MBUFFER*, MBUFFER*>) {
            setUp(demux, mode, &video, &audio);
        } else {
            setUp(demux, mode);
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
            if (!resultOk(demux.Process(&work))) {
                __builtin_trap();  // not a documented result
            }
            acknowledgeDemux(&replies, &commands, &demux, &video, &audio);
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

}  // namespace zorvafuzz
