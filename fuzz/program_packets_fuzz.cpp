// A program of the render engine reading the packets a demultiplexer or a source puts into its
// queues: configuration records (parameter sets, the 16-byte audio format record, WAV headers),
// codec changes, markers, absolute times and pictures, decoded by the software decoders.
// The input is a run of packets: a head byte (bit 0 audio, bits 1-2 record type, bits 3-7 pick
// flag bits 20, 22-28), a length byte, then that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayerprogram.h"
#include "player/engine/kxplayerrenderengine.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kFlagBits[] = {20, 22, 23, 24, 25, 26, 27, 28};

void drain(KXPlayerFrameQueue* queue) {
    while (queue->Front() != nullptr) {
        queue->PopFront();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) {
        return 0;
    }
    KXPlayerMsgQueue replies;
    replies.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 1 << 16, &video);
    MBUFFERInit(nullptr, 1 << 16, &audio);
    KXPlayerFrameQueue videoFrames(5, -1);
    KXPlayerFrameQueue audioFrames(10, -1);
    {
        KXPlayerRenderEngine engine;
        engine.SetCommandQueues(nullptr, &replies);
        KXPlayerProgram* program = engine.GetProgram(1);
        program->SetPacketQueues(&video, &audio);
        program->SetFrameQueues(&videoFrames, &audioFrames, nullptr, 1);
        program->videoCodec = (data[0] & 1) ? 101 : 100;
        program->audioCodecPacket = 210;
        KXPlayerRenderState state;
        std::memset(&state, 0xFF, sizeof(state));
        size_t at = 1;
        int64_t pts = 0;
        while (at + 2 <= size) {
            const uint8_t head = data[at];
            const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType((head >> 1) & 3, &info);
            const int pick = head >> 3;
            if (pick & 0x10) {
                info.flags |= 1u << kFlagBits[pick & 7];
            }
            info.timestamp = pts;
            info.timestamp2 = -1;
            // A codec change carries a codec id, an absolute time a wall time.
            info.extra = (pick & 7) == 3 ? ((head & 1) ? 200 + (pick & 3) : 100 + (pick & 1))
                                         : 1700000000;
            MBUFFER* queue = (head & 1) ? &audio : &video;
            MBUFFERWriteWithInfo(data + at + 2, static_cast<int32_t>(length), &info, queue);
            at += 2 + length;
            pts += 3600;
            program->DecodeAudio(state);
            program->DecodeVideo(state);
            drain(&videoFrames);
            drain(&audioFrames);
            KXPlayerMsg msg;
            while (replies.Take(&msg) == 0) {
            }
        }
        for (int i = 0; i < 8; ++i) {
            program->DecodeAudio(state);
            program->DecodeVideo(state);
            drain(&videoFrames);
            drain(&audioFrames);
        }
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    return 0;
}
