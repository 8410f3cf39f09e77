/*
 * Cuts a raw audio ring into chunks for one audio queue, after announcing program 0 to the engine.
 * Process first posts both announcements, waits until the state returns to running, and then
 * delivers at most one chunk per pass. A requested drain lets the last short chunk through and
 * ends with 2.
 */
#include "player/codec/kxplayerdemuxsingle.h"

#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int32_t kG711TimeBase = 8000;

}  // namespace

void KXPlayerDemuxSingle::AnnounceAudio() {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kMsgMediaInfo,
                    m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()),
                    0x02 | 0x08 | 0x80, 0, 0);
    KXWByteBuffer b;
    KXPlayerMsgBeginPayload(&msg, &b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_codec), &b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(-1), &b);
    KXWByteBufferPutU32BE(m_codec >= 0 ? 2u : 0u, &b);
    KXWByteBufferPutU32BE(0, &b);
    KXPlayerMsgEndPayload(&msg, &b);
    PostReply(&msg);
    m_state = kStateMediaInfoPosted;
}

void KXPlayerDemuxSingle::AnnounceList() {
    const int32_t program = 0;
    PostProgramList(0, &program, 1, 8);
    m_state = kStateProgramListPosted;
}

int KXPlayerDemuxChunked::Process(int* didWork) {
    KXPlayerDemux::Process(didWork);
    if (GetHeldReplies() > 0) {
        return 0;
    }
    if (m_state == kStateOpening) {
        // Both announcements at once: state 10 is passed through.
        AnnounceAudio();
        AnnounceList();
        return 0;
    }
    if (m_state == kStateBetween) {
        m_state = kStateRunning;
    }
    if (m_state != kStateRunning || m_audio == nullptr || m_input == nullptr) {
        return 0;
    }
    // The codec frame carries no data and must come before the first chunk. The flag is set after
    // the write succeeded, so a refused write is tried again in the next pass.
    if (Timed() && !m_codecFrameSent) {
        MBUFFERFrameInfo info{};
        MBUFFERFrameSetType(2, &info);
        MBUFFERFrameSetBit24(1, &info);
        MBUFFERFrameSetExtra32(m_codec, &info);
        info.timestamp = -1;
        info.timestamp2 = -1;
        if (MBUFFERWriteWithInfo(nullptr, 0, &info, m_audio) != 0) {
            return 0;
        }
        MBUFFERSetTimeBase(kG711TimeBase, m_audio);
        m_codecFrameSent = 1;
    }
    // With 2,500 bytes buffered, two chunks of 1,024 go out and 452 bytes wait; a drain sends
    // these as a shorter chunk and reports its end once the ring is empty.
    const int32_t buffered = MBUFFERSYSBufferDataSize(m_input);
    int32_t chunk = kChunk;
    if (!DrainRequested()) {
        if (buffered < kChunk) {
            return 0;
        }
    } else if (buffered == 0) {
        if (!Timed() && MBUFFERIsFull(m_audio)) {
            return 0;
        }
        m_drainState = 2;
        return 2;
    } else if (buffered < kChunk) {
        chunk = buffered;
    }
    // Room is checked before reading, so that bytes taken from the ring have a place to go.
    if (MBUFFERIsFull(m_audio) || MBUFFERFreeSpace(1, m_audio) < chunk) {
        return 0;
    }
    uint8_t bytes[kChunk];
    if (MBUFFERSYSBufferRead(bytes, chunk, m_input) != 0) {
        return 0;
    }
    MBUFFERFrameInfo info{};
    if (Timed()) {
        // A-law has one byte per sample, so the byte count is the time: 0, 1,024, 2,048 and so on,
        // 128 ms apart.
        info.timestamp = m_delivered;
        info.timestamp2 = m_delivered;
    }
    MBUFFERWriteWithInfo(bytes, chunk, &info, m_audio);
    m_delivered += chunk;
    if (didWork != nullptr) {
        *didWork = 1;
    }
    return 0;
}
