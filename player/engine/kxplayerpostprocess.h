#pragma once

#include <cstdint>

class KXPlayerFrameQueue;
class KXPlayerMsgQueue;

// A program's sound post-processing (noise suppression, voice detection, gain, filter, spectral
// suppression). The render engine makes one through the maker table on the first audio option
// switched on; without a maker none is made and the sound goes straight to the output. Used only
// on the render engine's thread.
class KXPlayerPostProcess {
public:
    virtual ~KXPlayerPostProcess() = default;
    // Stores the option's value and switches its stage; 0.
    virtual int SetOption(int32_t option, int32_t value) = 0;
    // A processing parameter; -1 without a processing chain.
    virtual int SetParam(int32_t param, int32_t value) = 0;
    // The program's decoded and render queues; the chain reads audioIn and writes audioOut.
    virtual int SetQueues(KXPlayerFrameQueue* videoIn, KXPlayerFrameQueue* videoOut,
                          KXPlayerFrameQueue* audioIn, KXPlayerFrameQueue* audioOut) = 0;
    // One bounded processing step; 0.
    virtual int Step() = 0;
    // 1 while the sound must pass through the chain (and so through a queue of its own).
    virtual int HasAudioOptions() = 0;
    virtual int HasVideoOptions() = 0;
    virtual int IsIdle() = 0;
    // 1 once everything was played out after FinishInput.
    virtual int IsFinished() = 0;
    virtual int FinishInput() = 0;
    // Events (16/9 voice activity) for the render engine to pass on; may be null.
    virtual KXPlayerMsgQueue* GetEventQueue() = 0;
};
