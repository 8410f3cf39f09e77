/*
 * Supplies the control side that concrete muxers share, with stubs returning 0 where a container
 * has its own work to do. A pass begins with PumpCommands, which handles a queued command,
 * publishes progress and answers a finished stop. Frames come from GetInputQueue and are released
 * by PopFinished, which keeps the stream cache informed. A graceful stop spans several passes:
 * RequestStop enters state 6, the subclass drains its queues and calls EndStop, and a later
 * PumpCommands posts the reply.
 */
#include "player/codec/kxplayermux.h"

#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerstreamcache.h"
#include "util/container/mbuffer.h"

namespace {

constexpr uint32_t kStop = 4;
constexpr uint32_t kStreamInfo = 14;
constexpr uint32_t kProgress = 16;
constexpr uint32_t kReset = 17;

// Reads big-endian: the bytes 00 00 BB 80 give 48000.
uint32_t readU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

int KXPlayerMux::Start() {
    return 0;
}

int KXPlayerMux::Stop(int reset) {
    if (reset) {
        m_state = 0;
    }
    return 0;
}

int KXPlayerMux::Reset() {
    return 0;
}

int KXPlayerMux::SetFile(KXWFile* /*file*/) {
    return 0;
}

int KXPlayerMux::SetCodecs(int32_t /*audioCodec*/, int32_t /*videoCodec*/) {
    return 0;
}

int KXPlayerMux::Close() {
    return 0;
}

int KXPlayerMux::WriteHeader() {
    return 0;
}

int KXPlayerMux::Discard() {
    if (m_cache != nullptr) {
        m_cache->Reset(1);
    }
    return 0;
}

int KXPlayerMux::Process(int* /*didWork*/) {
    PumpCommands();
    return 0;
}

int KXPlayerMux::SetOutputBuffer(MBUFFERSYS* /*ring*/) {
    return 0;
}

int KXPlayerMux::SetInputQueues(MBUFFER* video, MBUFFER* audio) {
    m_video = video;
    m_audio = audio;
    return 0;
}

int KXPlayerMux::HasWritten() {
    return 0;
}

int64_t KXPlayerMux::GetStartTime(int32_t /*program*/) {
    return 0;
}

int KXPlayerMux::SetEnabled(int32_t enabled) {
    m_enabled = enabled;
    if (enabled == 0) {
        m_position = 0;
        // Makes the next written frame the new origin for progress.
        m_positionKnown = 0;
        m_lastReport = 0;
        m_firstReport = 0;
    }
    if (m_cache != nullptr) {
        m_cache->SetCaching(enabled);
    }
    return 0;
}

int KXPlayerMux::GetMarkSeen() {
    return 0;
}

int KXPlayerMux::IsIdle() {
    if (!m_driven && m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    // State 6 counts as busy even with empty queues, since the drain and its reply still need
    // passes.
    return m_state == 6 ? 0 : 1;
}

int KXPlayerMux::IsTransportStream() {
    return 0;
}

int KXPlayerMux::IsMP4() {
    return 0;
}

int KXPlayerMux::SetAudioFormat(const KXPlayerMuxAudioFormat* /*format*/) {
    return 0;
}

int KXPlayerMux::SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
    m_commands = commands;
    m_replies = replies;
    return 0;
}

int KXPlayerMux::SetStreamCache(KXPlayerStreamCache* cache) {
    m_cache = cache;
    return 0;
}

int KXPlayerMux::SetSpeed(int32_t /*numerator*/, int32_t /*denominator*/) {
    return 0;
}

void KXPlayerMux::RequestStop(int32_t inputsEnded) {
    m_state = 6;
    m_stopPhase = 1;
    m_inputsEnded = inputsEnded != 0 ? 1 : 0;
}

int KXPlayerMux::GetProgress(int64_t* out, int force) {
    if (out == nullptr) {
        return -1;
    }
    // The step must exceed 1000 ms: after a report at 5000, position 6000 is refused and 6001
    // accepted.
    if (force == 0 && m_position - m_lastReport <= 1000) {
        return -1;
    }
    // The baseline moves even when the report flag is off and the result is -1.
    m_lastReport = m_position;
    *out = m_position - m_firstReport;
    return m_reportProgress != 0 ? 0 : -1;
}

MBUFFER* KXPlayerMux::GetInputQueue(int32_t index) {
    if (CacheDelivering()) {
        // The cache's pair is ordered by stream number, audio at 0 and video at 1.
        MBUFFER** pair = m_cache->GetOutputQueues();
        return index == 1 ? pair[1] : pair[0];
    }
    return index == 1 ? m_video : m_audio;
}

bool KXPlayerMux::CacheDelivering() {
    return m_cache != nullptr && m_cache->IsEnabled() == 1 && m_cache->IsPassThrough() == 1;
}

void KXPlayerMux::PopFinished(int32_t stream) {
    // Read before the pop, so that Feed is told the mode under which the frame was taken.
    const bool passThrough = CacheDelivering();
    MBUFFER* queue = GetInputQueue(stream == 1 ? 1 : 0);
    if (queue != nullptr) {
        MBUFFERPop(queue);
    }
    if (m_cache != nullptr) {
        m_cache->Feed(stream, passThrough ? 1 : 0);
    }
}

// The first call sets the origin: positions 7000 and then 8500 make GetProgress yield 1500.
void KXPlayerMux::SetPosition(int64_t ms) {
    if (!m_positionKnown) {
        m_positionKnown = 1;
        m_firstReport = ms;
        m_lastReport = ms;
    }
    m_position = ms;
}

// A driven muxer owes no reply and goes straight to state 0; a standalone one stays in state 6
// until PumpCommands has posted it.
void KXPlayerMux::EndStop() {
    if (m_driven) {
        m_state = 0;
    } else {
        m_stopPhase = 2;
    }
}

void KXPlayerMux::HandleCommand(KXPlayerMsg* msg) {
    switch (msg->id) {
        case kStop:
            if (msg->param != 0) {
                m_stopSequence = msg->arg;
                RequestStop(msg->type == kKXMuxInputsEnded ? 1 : 0);
                // Returns without replying; the saved sequence lets PumpCommands answer once the
                // drain is over.
                return;
            }
            msg->type = Stop(1);
            break;
        case kStreamInfo: {
            const int32_t length = msg->length < 0 ? 0 : msg->length;
            const uint32_t bits = static_cast<uint32_t>(msg->param);
            int32_t pos = 0;
            int32_t audio = -1;
            // Checked before each field is read. A short payload leaves the switch early, keeps
            // what was already applied and still reaches the reply below.
            auto need = [&](int32_t n) { return pos + n <= length; };
            if (bits & 0x01) {
                if (!need(4))
                    break;
                pos += 4;
            }
            if (bits & 0x02) {
                if (!need(8))
                    break;
                audio = static_cast<int32_t>(readU32(msg->payload + pos));
                SetCodecs(audio, static_cast<int32_t>(readU32(msg->payload + pos + 4)));
                pos += 8;
            }
            // These fields are unused here but must be stepped over to reach the audio format:
            // bits 0x04 and 0x10 together skip 16 bytes.
            const int32_t skips =
                ((bits & 0x04) ? 8 : 0) + ((bits & 0x08) ? 4 : 0) + ((bits & 0x10) ? 8 : 0);
            if (!need(skips))
                break;
            pos += skips;
            if ((bits & 0x20) && audio != -1 && need(12)) {
                // The payload carries channels before sample rate, the reverse of the struct's
                // order.
                const KXPlayerMuxAudioFormat format{
                    static_cast<int32_t>(readU32(msg->payload + pos + 4)),
                    static_cast<int32_t>(readU32(msg->payload + pos)),
                    static_cast<int32_t>(readU32(msg->payload + pos + 8)), audio};
                SetAudioFormat(&format);
            }
            break;
        }
        case kReset:
            msg->type = Reset();
            break;
        default:
            break;
    }
    // The command itself goes back as the reply, with any result in its type word; sequence
    // 0xFFFFFFFF suppresses it.
    if (m_replies != nullptr && msg->arg != 0xFFFFFFFFu) {
        m_replies->Put(msg);
    }
}

void KXPlayerMux::PumpCommands() {
    if (m_driven) {
        return;
    }
    KXPlayerMsg msg;
    // Takes at most one command a pass.
    if (m_commands != nullptr && m_commands->Take(&msg) == 0) {
        HandleCommand(&msg);
    }
    // Uses the same threshold as GetProgress, which then succeeds and moves the baseline, spacing
    // the events out.
    if (m_reportProgress && m_replies != nullptr && m_position - m_lastReport > 1000) {
        int64_t ms = 0;
        GetProgress(&ms, 0);
        KXPlayerMsg event;
        KXPlayerMsgInit(&event, kProgress, static_cast<uint32_t>(KXPlayerNextSequence()), 2, 0, 0);
        for (int i = 0; i < 8; ++i) {
            // Most significant byte first: 1500 ms ends in 05 DC.
            event.payload[i] = static_cast<uint8_t>(static_cast<uint64_t>(ms) >> (56 - 8 * i));
        }
        event.length = 8;
        m_replies->Put(&event);
    }
    if (m_state == 6 && m_stopPhase == 2) {
        // Leaving state 6 keeps the reply from being posted again on the next pass.
        m_state = 0;
        if (m_replies != nullptr) {
            m_replies->Post(kStop, m_stopSequence, 0, 0, 0);
        }
    }
}
