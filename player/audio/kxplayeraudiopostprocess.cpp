/*
 * Applies a program's audio options to a processing chain and reports voice changes as events.
 * SetOption and SetParam set the chain up, SetQueues connects its input and output, and each Step
 * runs it once and may put a message in m_events for the engine to collect. Without a chain the
 * options are still remembered, but Step does nothing and the object reports itself idle and
 * finished.
 */
#include "player/audio/kxplayeraudiopostprocess.h"

#include <new>

#include "player/audio/kxaudioprocesschain.h"
#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

struct OptionStage {
    int32_t option;
    int32_t stage;
};
constexpr OptionStage kOptionStages[] = {{4, 5}, {6, 2}, {8, 1}, {9, 4}, {10, 3}};

}  // namespace

KXPlayerAudioPostProcess::KXPlayerAudioPostProcess() {
    // The engine's queues never overwrite: PostEvent drops the oldest event itself.
    m_events.Init(1, 0, 32, 512);
    m_chain.reset(new (std::nothrow) KXAudioProcessChain());
    // A nonzero answer means the chain cannot be used; dropping it leaves the null tests in the
    // other methods as the single check.
    if (m_chain && m_chain->IsReady() != 0) {
        m_chain.reset();
    }
}

KXPlayerAudioPostProcess::~KXPlayerAudioPostProcess() {
    m_events.Destroy();
}

int KXPlayerAudioPostProcess::SetOption(int32_t option, int32_t value) {
    int32_t* field = nullptr;
    switch (option) {
        case 4:
            field = &m_spectralSuppression;
            break;
        case 6:
            field = &m_voiceDetection;
            break;
        case 8:
            field = &m_noiseSuppression;
            break;
        case 9:
            field = &m_automaticGain;
            break;
        case 10:
            field = &m_filter;
            break;
        default:
            return 0;
    }
    *field = value;
    // The value is kept even when there is no chain, so HasAudioOptions answers from what was
    // asked for.
    for (const OptionStage& entry : kOptionStages) {
        if (entry.option == option && m_chain) {
            m_chain->EnableStage(entry.stage, value);
        }
    }
    return 0;
}

int KXPlayerAudioPostProcess::SetParam(int32_t param, int32_t value) {
    if (!m_chain) {
        return -1;
    }
    return m_chain->SetParam(param, &value);
}

int KXPlayerAudioPostProcess::SetQueues(KXPlayerFrameQueue* videoIn, KXPlayerFrameQueue* videoOut,
                                        KXPlayerFrameQueue* audioIn, KXPlayerFrameQueue* audioOut) {
    m_videoIn = videoIn;
    m_videoOut = videoOut;
    m_audioIn = audioIn;
    m_audioOut = audioOut;
    if (m_chain) {
        // Only the audio queues reach the chain; the video ones are just stored.
        m_chain->SetQueues(audioIn, audioOut, nullptr);
    }
    return 0;
}

void KXPlayerAudioPostProcess::PostEvent(const KXPlayerMsg& msg) {
    if (m_events.Put(&msg) == -2) {
        KXPlayerMsg oldest;
        m_events.Take(&oldest);
        m_events.Put(&msg);
    }
}

int KXPlayerAudioPostProcess::Step() {
    if (!m_chain) {
        return 0;
    }
    m_chain->Process();
    if (m_voiceDetection != 0) {
        int32_t changed = 0;
        int32_t voice = 0;
        // Asked after Process, so the answer covers this step; a message goes out only on a
        // change, not at every step.
        m_chain->GetVadResult(&changed, &voice);
        if (changed != 0) {
            KXPlayerMsg msg;
            KXPlayerMsgInit(&msg, 16, static_cast<uint32_t>(KXPlayerNextSequence()), 9, 0, 0);
            KXWByteBuffer body;
            KXPlayerMsgBeginPayload(&msg, &body);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(voice), &body);
            KXPlayerMsgEndPayload(&msg, &body);
            PostEvent(msg);
            KXWLogPrint(kLogModule, 3, "KXPlayerPostProcess VAD bVoiceActive:%d\r\n", voice);
        }
    }
    return 0;
}

int KXPlayerAudioPostProcess::HasAudioOptions() {
    // Voice detection is left out: with option 6 alone the answer is 0.
    return m_spectralSuppression != 0 || m_automaticGain != 0 || m_noiseSuppression != 0 ||
                   m_filter != 0
               ? 1
               : 0;
}

int KXPlayerAudioPostProcess::IsIdle() {
    return m_chain ? (m_chain->IsIdle() & 1) : 1;
}

int KXPlayerAudioPostProcess::IsFinished() {
    return m_chain ? m_chain->IsFinished() : 1;
}

int KXPlayerAudioPostProcess::FinishInput() {
    if (m_chain) {
        m_chain->FinishInput();
    }
    return 0;
}

KXPlayerPostProcess* KXPlayerNewAudioPostProcess() {
    // Null when memory runs out; otherwise the caller owns the object.
    return new (std::nothrow) KXPlayerAudioPostProcess();
}
