#pragma once

#include <cstdint>
#include <memory>

#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerpostprocess.h"

class KXAudioProcessChain;

// A program's sound post-processing: maps the player's audio options to the stages of its own
// audio processing chain, keeps the option values, steps the chain and turns the chain's
// voice-activity changes into events 16/9 (payload: int32 voice active, big-endian). Made by the
// render engine through the maker table on the first audio option switched on; used only on the
// render engine's thread.
//
//   option  value field            chain stage
//   4       spectral suppression   5 (howling suppression)
//   6       voice detection        2 (voice detection)
//   8       noise suppression      1 (noise suppression)
//   9       automatic gain         4 (gain control)
//   10      filter                 3 (band filter)
class KXPlayerAudioPostProcess : public KXPlayerPostProcess {
public:
    KXPlayerAudioPostProcess();
    ~KXPlayerAudioPostProcess() override;

    int SetOption(int32_t option, int32_t value) override;
    int SetParam(int32_t param, int32_t value) override;
    int SetQueues(KXPlayerFrameQueue* videoIn, KXPlayerFrameQueue* videoOut,
                  KXPlayerFrameQueue* audioIn, KXPlayerFrameQueue* audioOut) override;
    int Step() override;
    int HasAudioOptions() override;
    int HasVideoOptions() override { return 0; }
    int IsIdle() override;
    int IsFinished() override;
    int FinishInput() override;
    KXPlayerMsgQueue* GetEventQueue() override { return &m_events; }

    KXAudioProcessChain* Chain() { return m_chain.get(); }

private:
    // Puts an event; a full queue gives up its oldest event.
    void PostEvent(const KXPlayerMsg& msg);

    KXPlayerFrameQueue* m_videoIn = nullptr;
    KXPlayerFrameQueue* m_videoOut = nullptr;
    KXPlayerFrameQueue* m_audioIn = nullptr;
    KXPlayerFrameQueue* m_audioOut = nullptr;
    KXPlayerMsgQueue m_events;
    std::unique_ptr<KXAudioProcessChain> m_chain;
    int32_t m_voiceDetection = 0;
    int32_t m_spectralSuppression = 0;
    int32_t m_automaticGain = 0;
    int32_t m_filter = 0;
    int32_t m_noiseSuppression = 0;
};

// The maker row of the engine's table.
KXPlayerPostProcess* KXPlayerNewAudioPostProcess();
