#include "player/codec/kxplayermuxmpegts.h"

#include <utility>

#include "player/engine/kxplayerstreamcache.h"
#include "util/container/mbuffer.h"

namespace {

// Held sound before the first picture. An encoder's delay is some dozens of pictures (a
// look-ahead and a frame per thread); 2,048 sound frames are 21 s of AAC at 96 kHz and 43 s at
// 48 kHz or of 20 ms G.711 frames; 4 MiB is two minutes of 256 kbit/s sound.
constexpr size_t kHeldSoundFrames = 2048;
constexpr size_t kHeldSoundBytes = 4u << 20;
// The writer's sound queue while holding: the size of an audio packet queue.
constexpr int32_t kHeldOutBytes = 409600;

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

KXPlayerMuxMPEGTS::~KXPlayerMuxMPEGTS() {
    if (m_heldOut != nullptr) {
        MBUFFERReset(1, m_heldOut.get());
    }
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
    if (HoldingSound()) {
        // The live queue is not the writer's while holding: it is emptied as the writer's was.
        ClearHeldSound();
        MBUFFERReset(0, m_audio);
    }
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
    PointWriter(false);
    return 0;
}

void KXPlayerMuxMPEGTS::SetHoldSound(int32_t on) {
    m_holdSound = on != 0 ? 1 : 0;
    if (m_holdSound && m_heldOut == nullptr) {
        auto queue = std::make_unique<MBUFFER>();
        if (MBUFFERInit(nullptr, kHeldOutBytes, queue.get()) == 0) {
            m_heldOut = std::move(queue);
        }
    }
    PointWriter(CacheDelivering());
}

bool KXPlayerMuxMPEGTS::HoldingSound() const {
    return m_holdSound && m_heldOut != nullptr && m_audio != nullptr && m_cache == nullptr;
}

void KXPlayerMuxMPEGTS::ClearHeldSound() {
    m_held.clear();
    m_heldBytes = 0;
    if (m_heldOut != nullptr) {
        MBUFFERReset(0, m_heldOut.get());
    }
}

void KXPlayerMuxMPEGTS::PointWriter(bool atCache) {
    const bool holding = !atCache && HoldingSound();
    if (holding && m_heldSource != m_audio) {
        // Frames held from another queue would come out with the new one's.
        ClearHeldSound();
        MBUFFERSetTimeBase(MBUFFERGetTimeBase(m_audio), m_heldOut.get());
        m_heldSource = m_audio;
    }
    // The hold bounds the waiting sound itself; the writer's own bound would drop it.
    kx_ts_mux_set_audio_backlog(holding ? 0 : KX_TS_MUX_AUDIO_BACKLOG, &m_ts);
    if (atCache) {
        MBUFFER** pair = m_cache->GetOutputQueues();
        kx_ts_mux_set_queues(pair[1], pair[0], 0, &m_ts);
    } else {
        kx_ts_mux_set_queues(m_video, holding ? m_heldOut.get() : m_audio, 0, &m_ts);
    }
}

void KXPlayerMuxMPEGTS::MoveSound() {
    if (!HoldingSound()) {
        return;
    }
    MBUFFER* out = m_heldOut.get();
    const bool started = m_ts.programState[0] == 2;
    auto heldFrames = [&] { return m_held.size() + static_cast<size_t>(MBUFFERCount(out)); };
    auto full = [&] { return heldFrames() >= kHeldSoundFrames || m_heldBytes >= kHeldSoundBytes; };
    auto over = [&] { return heldFrames() > kHeldSoundFrames || m_heldBytes > kHeldSoundBytes; };
    // A frame is finished once another follows it, or when nothing fills the queue any more.
    const int32_t finished = DrainingAll() ? 1 : 2;
    while (MBUFFERCount(m_audio) >= finished) {
        if (started && full()) {
            // Sound that is being written waits for the output as it always did, in its queue.
            break;
        }
        HeldFrame frame;
        const uint8_t* data = MBUFFERFrontData(m_audio);
        frame.bytes.assign(data, data + MBUFFERFrontSize(m_audio));
        frame.info = *MBUFFERFrontInfo(m_audio);
        MBUFFERPop(m_audio);
        m_heldBytes += frame.bytes.size();
        m_held.push_back(std::move(frame));
    }
    while (!started && over()) {
        // Before the first picture the oldest sound goes: the writer's queue holds the oldest.
        if (MBUFFERCount(out) > 0) {
            MBUFFERPop(out);
        } else {
            m_heldBytes -= m_held.front().bytes.size();
            m_held.pop_front();
        }
    }
    while (!m_held.empty()) {
        const HeldFrame& frame = m_held.front();
        const int32_t size = static_cast<int32_t>(frame.bytes.size());
        if (MBUFFERWriteWithInfo(frame.bytes.data(), size, &frame.info, out) != 0 &&
            MBUFFERCount(out) > 0) {
            break;  // the writer takes the queued ones first
        }
        // Written, or a frame larger than the whole queue, which no writer could ever take.
        m_heldBytes -= frame.bytes.size();
        m_held.pop_front();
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
    if (HoldingSound() &&
        (MBUFFERCount(m_audio) >= 2 ||
         (!m_held.empty() && MBUFFERCount(m_heldOut.get()) < MBUFFER_SLOTS - 1))) {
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
        // The newest frames of the live queues are finished only once nothing fills them any
        // more; a cached frame is always whole, the newest one too.
        kx_ts_mux_set_draining(DrainingAll() || CacheDelivering() ? 1 : 0, &m_ts);
        MoveSound();
        const int32_t r = kx_ts_mux_write_packet(&m_ts);
        if (r == -1 || r == KX_TS_MUX_BAD_AUDIO_RATE) {
            m_state = 0;
            return 0;
        }
        if (didWork != nullptr && r >= 0) {
            *didWork = 1;
        }
        if (r == KX_TS_MUX_AUDIO_DONE || r == KX_TS_MUX_VIDEO_DONE) {
            if (r == KX_TS_MUX_AUDIO_DONE && HoldingSound()) {
                MBUFFERPop(m_heldOut.get());
            } else {
                PopFinished(r == KX_TS_MUX_AUDIO_DONE ? 0 : 1);
            }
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
