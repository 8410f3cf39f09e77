/*
 * Wraps one MP4 reader in a small state machine that the owner steps. Open or Start enters the
 * opening state, where Process runs the reader until the movie header is parsed. Two results of 3
 * then hand over the stream information and the program list through m_message, and running steps
 * follow. Result 2 reports the end; 6 asks for the source to be repositioned, at the offset
 * SeekToTime gives for a negative position. The base command pump is not called here.
 */
#include "player/codec/kxplayerdemuxmp4.h"

#include <cstring>

#include "bitstream/kx_es.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int32_t kReaderSampling = 4;  // reader states above this read samples

}  // namespace

KXPlayerDemuxMP4::KXPlayerDemuxMP4() {
    m_state = kStateRunning;
    m_standalone = 1;
    InitReader();
}

KXPlayerDemuxMP4::~KXPlayerDemuxMP4() {
    KXMP4ReaderFree(&m_reader);
}

// Shared by the constructor and Reinit, so that a reader that was freed and set up again gets the
// same mode and Annex B setting.
void KXPlayerDemuxMP4::InitReader() {
    KXMP4ReaderInit(&m_reader);
    KXMP4ReaderSetMode(1, &m_reader);
    KXMP4ReaderSetAnnexB(1, &m_reader);
}

int KXPlayerDemuxMP4::Open(KXWFile* /*file*/) {
    m_state = kStateOpening;
    return 0;
}

int KXPlayerDemuxMP4::Start() {
    m_state = kStateOpening;
    return 0;
}

int KXPlayerDemuxMP4::Stop() {
    m_endOfInput = 1;
    KXMP4ReaderFree(&m_reader);
    m_state = kStateStopped;
    return 0;
}

// The value is ignored: a new position reaches the reader through SeekToTime instead.
int KXPlayerDemuxMP4::Reset(int32_t flag, int64_t /*value*/) {
    if (m_reader.ring != nullptr) {
        MBUFFERSYSBufferDiscard(m_reader.ring);
    }
    if (flag) {
        KXMP4ReaderRebase(&m_reader);
    }
    return 0;
}

int KXPlayerDemuxMP4::EnableProgram(int32_t /*program*/, int32_t /*on*/, MBUFFER* video,
                                    MBUFFER* audio) {
    return KXMP4ReaderSetQueues(video, audio, &m_reader);
}

int KXPlayerDemuxMP4::SetInput(MBUFFERSYS* ring) {
    return KXMP4ReaderSetRing(ring, &m_reader);
}

int KXPlayerDemuxMP4::SetProgramQueues(int32_t /*program*/, MBUFFER* video, MBUFFER* audio) {
    return KXMP4ReaderSetQueues(video, audio, &m_reader);
}

int KXPlayerDemuxMP4::GetProgramQueues(int32_t /*index*/, MBUFFER** video, MBUFFER** audio) {
    return KXMP4ReaderGetQueues(video, audio, &m_reader);
}

// Seconds become milliseconds, so 90 seeks to 90000; widening before the multiplication keeps
// positions above 2147483 seconds from overflowing 32 bits. A negative position moves nothing and
// just reads the offset.
int64_t KXPlayerDemuxMP4::SeekToTime(int32_t seconds) {
    if (seconds >= 0) {
        KXMP4ReaderSeek(static_cast<int64_t>(seconds) * 1000, &m_reader);
    }
    return KXMP4ReaderGetPosition(&m_reader);
}

int KXPlayerDemuxMP4::Reinit() {
    KXMP4ReaderFree(&m_reader);
    InitReader();
    return 0;
}

int KXPlayerDemuxMP4::IsSeekable() {
    return m_reader.headerFlags != 0 && m_reader.state > kReaderSampling ? 1 : 0;
}

int64_t KXPlayerDemuxMP4::GetBufferedBitrate() {
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
    GetProgramQueues(0, &video, &audio);
    int64_t rate = 0;
    if (video != nullptr) {
        rate += kx_stream_bitrate(video);
    }
    if (audio != nullptr) {
        rate += kx_stream_bitrate(audio);
    }
    return rate;
}

int KXPlayerDemuxMP4::IsIdle() {
    if (m_standalone && m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    if (m_endOfInput == 1) {
        return 0;
    }
    if (m_state != kStateStopped) {
        if (!IsSeekable()) {
            return 0;
        }
        MBUFFER* queues[2] = {nullptr, nullptr};
        KXMP4ReaderGetQueues(&queues[0], &queues[1], &m_reader);
        for (MBUFFER* q : queues) {
            // More than 10 free slots in either queue counts as work to do, so the demultiplexer
            // is idle when both are nearly full. A queue that is not set has no say.
            if (q != nullptr && MBUFFER_SLOTS - MBUFFERCount(q) > 10) {
                return 0;
            }
        }
    }
    return 1;
}

void KXPlayerDemuxMP4::PrepareStreamInfo() {
    std::memset(&m_message, 0, sizeof(m_message));
    KXPlayerMsgInit(&m_message, kMsgMediaInfo, 0, 0x02 | 0x08 | 0x10 | 0x80, 0, 0);
    const int32_t audio = KXMP4ReaderGetAudioCodec(&m_reader);
    const int32_t video = KXMP4ReaderGetVideoCodec(&m_reader);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&m_message, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audio), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(video), &out);
    // A negative codec means the stream is absent: audio alone gives 2, video alone 1, both 3.
    KXWByteBufferPutU32BE((audio >= 0 ? 2u : 0u) | (video >= 0 ? 1u : 0u), &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(KXMP4ReaderGetDuration(&m_reader)), &out);
    KXWByteBufferPutU32BE(0, &out);
    KXPlayerMsgEndPayload(&m_message, &out);
}

void KXPlayerDemuxMP4::PrepareProgramList() {
    std::memset(&m_message, 0, sizeof(m_message));
    KXPlayerMsgInit(&m_message, kMsgProgramList, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&m_message, &out);
    // One program with number 0; the second zero fills its entry to 8 bytes, the layout
    // PostProgramList gives with a stride of 8.
    KXWByteBufferPutU32BE(1, &out);
    KXWByteBufferPutU32BE(0, &out);
    KXWByteBufferPutU32BE(0, &out);
    KXPlayerMsgEndPayload(&m_message, &out);
}

int KXPlayerDemuxMP4::Process(int* didWork) {
    switch (m_state) {
        case kStateRunning: {
            if ((m_reader.mode & 1) == 0) {
                return 0;
            }
            const int32_t r = KXMP4ReaderProcess(&m_reader);
            if (r == KX_MP4R_END) {
                // Later calls fall to the default case, so the end is reported once.
                m_state = kStateStopped;
                return 2;
            }
            return r == KX_MP4R_REPOSITION ? 6 : 0;
        }
        case kStateOpening: {
            if (m_reader.headerFlags != 0) {
                return 0;
            }
            const int32_t r = KXMP4ReaderProcess(&m_reader);
            if (r == KX_MP4R_MOOV_PARSED) {
                PrepareStreamInfo();
                m_state = kStateMediaInfoPosted;
                if (didWork != nullptr) {
                    *didWork = 1;
                }
                return 3;
            }
            if (r == KX_MP4R_END) {
                return 2;
            }
            // The movie header may lie behind the media data in an MP4 file, so a reposition can
            // be asked for before anything is announced.
            return r == KX_MP4R_REPOSITION ? 6 : 0;
        }
        // The next step moves on by itself, without AckMediaInfo. The owner must have taken the
        // first announcement by then, because the program list overwrites the same message slot.
        // Acknowledging here would lead to state 11, which this switch does not handle.
        case kStateMediaInfoPosted:
            PrepareProgramList();
            m_state = kStateRunning;
            return 3;
        default:
            return 0;
    }
}
