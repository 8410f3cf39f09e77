/*
 * Gathers the whole input ring into one growing frame at the back of the output queue and finishes
 * that frame when a drain is requested. The opening state announces the list first; after that,
 * running passes append what is buffered, and the drain is looked at once the ring is empty.
 */
#include "player/codec/kxplayerdemuxes.h"

#include "bitstream/kx_es.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

int KXPlayerDemuxES::Process(int* didWork) {
    KXPlayerDemux::Process(didWork);
    if (GetHeldReplies() > 0) {
        return 0;
    }
    if (m_state == kStateOpening) {
        AnnounceList();
        m_newFrame = 1;
        return 0;
    }
    if (m_state == kStateBetween) {
        m_state = kStateRunning;
    }
    if (m_state != kStateRunning) {
        return 0;
    }
    MBUFFER* out = m_video != nullptr ? m_video : m_audio;
    const int32_t buffered = m_input != nullptr ? MBUFFERSYSBufferDataSize(m_input) : 0;
    if (out != nullptr && buffered > 0) {
        // m_newFrame is 1 for the first bytes after opening; later bytes extend that same frame.
        MBUFFERSYSBufferToFrames(m_input, out, m_newFrame, buffered);
        m_newFrame = 0;
        return 0;
    }
    if (!DrainRequested()) {
        return 0;
    }
    if (out != nullptr && MBUFFERCount(out) > 0) {
        MBUFFERFrameInfo info{};
        MBUFFERFrameSetBit28(1, &info);
        MBUFFERSetBackInfo(&info, out);
        kx_h26x_split_frame(1, MBUFFERBackSize(out), m_codec, out);
    }
    m_drainState = 2;
    return 2;
}
