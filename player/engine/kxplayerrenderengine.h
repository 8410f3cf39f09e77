#pragma once

class KXPlayerRenderAdapter;

// The render side of one pipeline (decoding, A/V sync, driving the render component). The
// display render engine runs its own thread ("Render"); the transcode thread steps a second one.
// These are the operations the engine's spine and its worker threads call.
class KXPlayerRenderEngine {
public:
    // Frees programs, decoders and queues; the thread must have been stopped and joined.
    virtual ~KXPlayerRenderEngine() = default;
    // Starts the "Render" thread once: 0, or -1.
    virtual int Start() = 0;
    // Clears running under the wake event's lock and wakes the thread.
    virtual int Stop() = 0;
    // Waits for the thread when one was started.
    virtual int Join() = 0;
    // One pass, for the transcode thread that drives this engine itself.
    virtual int Step() = 0;
    virtual int IsIdle() = 0;
    // 1: stepped by the transcode thread, never by a thread of its own.
    virtual void SetTranscodeDriven(int on) = 0;
    // The render component's clock interface; handed over by the player.
    virtual void SetRenderAdapter(KXPlayerRenderAdapter* adapter) = 0;
};
