#include "player/codec/kxplayermuxmpegts.h"

#include "player/engine/kxplayerstreamcache.h"
#include "util/container/mbuffer.h"

namespace {

// Stream types of the audio codecs the TS muxer announces itself; 231 and others wait for an
// audio format (WAV mode).
struct AudioStreamType {
    int32_t codec;
    uint8_t streamType;
};
constexpr AudioStreamType kAudioStreamTypes[] = {
    {200, 0x0F}, {202, 0x0F}, {201, 0x11}, {210, 0x90}, {211, 0x91}, {220, 0x92}, {240, 0x04},
};

}  // namespace

KXPlayerMuxMPEGTS::KXPlayerMuxMPEGTS() {
    kx_ts_mux_init(3, &m_ts);
    kx_ts_mux_set_jump_absorb(1, &m_ts);
    kx_ts_mux_set_header_flag(1, 1, 0, &m_ts);
    m_state = 3;
}

int KXPlayerMuxMPEGTS::Start() {
    m_state = 3;
    return 0;
}

int KXPlayerMuxMPEGTS::Stop(int reset) {
    int result = 0;
    if (m_enabled && kx_ts_mux_is_started(&m_ts) == 0 && !AudioOnly()) {
        result = kKXMuxNothingWritten;
    }
    if (reset) {
        m_state = 0;
    }
    return result;
}

int KXPlayerMuxMPEGTS::Reset() {
    return kx_ts_mux_reset_queues(&m_ts);
}

int KXPlayerMuxMPEGTS::SetCodecs(int32_t audioCodec, int32_t videoCodec) {
    const int32_t a = m_audioAllowed ? audioCodec : -1;
    const int32_t v = videoCodec;
    m_streamMask = a != -1 && v != -1 ? 3 : (v != -1 ? 2 : (a != -1 ? 1 : -1));
    int32_t mask = m_streamMask;
    kx_ts_mux_set_programs(1, nullptr, &mask, &m_ts);
    if (!m_audioTypeSet) {
        for (const AudioStreamType& entry : kAudioStreamTypes) {
            if (entry.codec == a) {
                kx_ts_mux_set_stream_type(entry.streamType, 0, 0, &m_ts);
                m_audioTypeSet = 1;
                break;
            }
        }
    }
    if (v == 100) {
        kx_ts_mux_set_stream_type(0x1B, 1, 0, &m_ts);
    } else if (v == 101) {
        kx_ts_mux_set_stream_type(0x24, 1, 0, &m_ts);
    }
    // The programs were set anew: their queues go back in.
    PointWriter(CacheDelivering());
    m_codecsKnown = 1;
    return 0;
}

int KXPlayerMuxMPEGTS::SetAudioFormat(const KXPlayerMuxAudioFormat* format) {
    if (format == nullptr) {
        return -1;
    }
    const KXTSMuxAudioInfo info{format->sampleRate, format->channels, format->bits, format->codec};
    kx_ts_mux_set_audio_info(&info, 0, &m_ts);
    return 0;
}

int KXPlayerMuxMPEGTS::SetOutputBuffer(MBUFFERSYS* ring) {
    return kx_ts_mux_set_output(ring, &m_ts);
}

int KXPlayerMuxMPEGTS::SetInputQueues(MBUFFER* video, MBUFFER* audio) {
    KXPlayerMux::SetInputQueues(video, audio);
    return kx_ts_mux_set_queues(video, audio, 0, &m_ts);
}

void KXPlayerMuxMPEGTS::PointWriter(bool atCache) {
    if (atCache) {
        MBUFFER** pair = m_cache->GetOutputQueues();
        kx_ts_mux_set_queues(pair[1], pair[0], 0, &m_ts);
    } else {
        kx_ts_mux_set_queues(m_video, m_audio, 0, &m_ts);
    }
}

int KXPlayerMuxMPEGTS::HasWritten() {
    return kx_ts_mux_is_started(&m_ts);
}

int64_t KXPlayerMuxMPEGTS::GetStartTime(int32_t program) {
    return kx_ts_mux_start_time(program, &m_ts);
}

int KXPlayerMuxMPEGTS::SetEnabled(int32_t enabled) {
    PointWriter(enabled != 0 && m_cache != nullptr && m_cache->IsEnabled() == 1);
    KXPlayerMux::SetEnabled(enabled);
    return kx_ts_mux_set_enabled(enabled, &m_ts);
}

int KXPlayerMuxMPEGTS::GetMarkSeen() {
    return kx_ts_mux_mark_seen(&m_ts);
}

int KXPlayerMuxMPEGTS::IsIdle() {
    if (KXPlayerMux::IsIdle() == 0) {
        return 0;
    }
    if (m_cache != nullptr && m_cache->IsEnabled() == 1 && m_cache->IsSourceDrained() == 0) {
        return 0;
    }
    return kx_ts_mux_is_idle(&m_ts);
}

int KXPlayerMuxMPEGTS::Process(int* didWork) {
    PumpCommands();
    if (m_state == 3) {
        if (m_codecsKnown) {
            m_state = 1;
        }
        return 0;
    }
    if (m_state != 1 && m_state != 6) {
        return 0;
    }
    kx_ts_mux_set_draining(DrainingAll(), &m_ts);
    // Only while writing: a stop writes what is queued as before (draining needs no wait).
    kx_ts_mux_set_wait_for_both(m_waitForBoth && m_state == 1 ? 1 : 0, &m_ts);
    for (int32_t i = 0; i < m_maxPackets; ++i) {
        if (m_state == 1 && m_cache != nullptr &&
            (m_cache->ShouldHold() == 1 || m_cache->IsFeeding() == 1)) {
            return 0;
        }
        if (m_cache != nullptr && m_cache->IsEnabled() == 1 && m_cache->IsCacheDrained() == 1 &&
            m_cache->EndPassThrough() == 0) {
            PointWriter(false);
        }
        const int32_t r = kx_ts_mux_write_packet(&m_ts);
        if (r == -1 || r == KX_TS_MUX_BAD_AUDIO_RATE) {
            m_state = 0;
            return 0;
        }
        if (didWork != nullptr && r >= 0) {
            *didWork = 1;
        }
        if (r == KX_TS_MUX_AUDIO_DONE || r == KX_TS_MUX_VIDEO_DONE) {
            PopFinished(r == KX_TS_MUX_AUDIO_DONE ? 0 : 1);
            if (kx_ts_mux_is_started(&m_ts)) {
                SetPosition(kx_ts_mux_position_ms(&m_ts));
                if (m_cache != nullptr && m_cache->IsEnabled() == 1 && m_video != nullptr) {
                    const float clock = static_cast<float>(MBUFFERGetTimeBase(m_video));
                    m_cache->SetVideoPosition(static_cast<int64_t>(
                        static_cast<float>(kx_ts_mux_last_video_pts(&m_ts)) * clock / 90000.0f));
                }
            }
        }
        if (r == KX_TS_MUX_RING_FULL) {
            // The output has not taken the ring's bytes yet: a full ring is no drained stop.
            break;
        }
        if (m_state == 6 && m_stopPhase == 1 && r < 0) {
            EndStop();
            return kx_ts_mux_is_started(&m_ts) || AudioOnly() ? 2 : kKXMuxNothingWritten;
        }
        if (r == KX_TS_MUX_NOT_READY || r == KX_TS_MUX_NO_FRAME || r == KX_TS_MUX_AUDIO_DONE ||
            r == KX_TS_MUX_VIDEO_DONE) {
            break;
        }
    }
    return 0;
}
