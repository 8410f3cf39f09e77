/*
 * Feeds the framed-RTP packer from the player's frame queues and turns its step results into the
 * mux state of the base class. Setup calls hand queues, output ring and codecs to the packer;
 * Process then leaves state 3 once an output ring is set and runs one packer step per call in
 * states 1 and 6. In state 6 the packer's negative results decide when the stop is complete.
 */
#include "player/codec/kxplayermuxrtp.h"

KXPlayerMuxRTP::KXPlayerMuxRTP() {
    kx_rtppack_init(&m_pack);
    kx_rtppack_set_interleave(1, &m_pack);
    m_enabled = 1;
    m_state = 3;
}

int KXPlayerMuxRTP::Start() {
    m_state = 3;
    return 0;
}

bool KXPlayerMuxRTP::NothingWritten() const {
    return kx_rtppack_has_data(&m_pack) == 0 && m_pack.mode != 1;
}

int KXPlayerMuxRTP::Stop(int reset) {
    const int result = m_enabled && NothingWritten() ? kKXMuxNothingWritten : 0;
    if (reset) {
        m_state = 0;
    }
    return result;
}

int KXPlayerMuxRTP::SetCodecs(int32_t audioCodec, int32_t videoCodec) {
    const int32_t a = m_audioAllowed ? audioCodec : -1;
    // The mode works as two bits, 1 for audio and 2 for video, so both give 3 and neither gives 0.
    const int32_t mode =
        a != -1 && videoCodec != -1 ? 3 : (a != -1 ? 1 : (videoCodec != -1 ? 2 : 0));
    kx_rtppack_set_mode(mode, &m_pack);
    kx_rtppack_set_codecs(a, videoCodec, &m_pack);
    m_codecsKnown = 1;
    return 0;
}

int KXPlayerMuxRTP::SetOutputBuffer(MBUFFERSYS* ring) {
    return kx_rtppack_set_output(ring, &m_pack);
}

int KXPlayerMuxRTP::SetInputQueues(MBUFFER* video, MBUFFER* audio) {
    KXPlayerMux::SetInputQueues(video, audio);
    return kx_rtppack_set_queues(audio, video, &m_pack);
}

int KXPlayerMuxRTP::HasWritten() {
    return kx_rtppack_has_data(&m_pack);
}

int KXPlayerMuxRTP::IsIdle() {
    if (KXPlayerMux::IsIdle() == 0) {
        return 0;
    }
    return kx_rtppack_is_idle(&m_pack);
}

int KXPlayerMuxRTP::Process(int* didWork) {
    PumpCommands();
    if (m_state == 3) {
        if (m_pack.output != nullptr) {
            m_state = 1;
        }
        return 0;
    }
    if (m_state != 1 && m_state != 6) {
        return 0;
    }
    kx_rtppack_set_draining(DrainingAll(), &m_pack);
    const int32_t r = kx_rtppack_step(&m_pack);
    if (r >= 0 && didWork != nullptr) {
        *didWork = 1;
    }
    // Progress counts from the first data sent, not from the packer's zero before it.
    if (m_pack.mode != 0 && kx_rtppack_has_data(&m_pack)) {
        SetPosition(kx_rtppack_current_ms(&m_pack));
    }
    // While stopping, -4 keeps the stop open for a later pass; another negative result ends it.
    if (m_state == 6 && m_stopPhase == 1 && r < 0 && r != -4) {
        if (NothingWritten()) {
            return kKXMuxNothingWritten;
        }
        EndStop();
        return 2;
    }
    return 0;
}
