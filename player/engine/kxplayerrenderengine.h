#pragma once

#include <cstdint>

#include "util/base/kxwmutex.h"

struct MBUFFER;
class KXPlayerFrameQueue;
class KXPlayerMsgQueue;
class KXPlayerRenderAdapter;
class KXPlayerRenderPTSDelegate;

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

    // Wiring by the engine on the media thread (nothing of it owned).
    virtual int SetCommandQueues(KXPlayerMsgQueue* /*commands*/, KXPlayerMsgQueue* /*replies*/) {
        return 0;
    }
    // Render-component queues A (the component's replies) and B (its commands).
    virtual int SetComponentQueues(KXPlayerMsgQueue* /*a*/, KXPlayerMsgQueue* /*b*/) { return 0; }
    virtual int SetRenderPTSDelegate(KXPlayerRenderPTSDelegate* /*delegate*/) { return 0; }
    virtual int SetProgramPacketQueues(int32_t /*program*/, MBUFFER* /*video*/,
                                       MBUFFER* /*audio*/) {
        return 0;
    }
    virtual int SetProgramFrameQueues(int32_t /*program*/, KXPlayerFrameQueue* /*video*/,
                                      KXPlayerFrameQueue* /*audio*/) {
        return 0;
    }
    // Shows its pictures on the render component's displays.
    virtual int AttachDisplay() { return 0; }
    // Composes `count` programs into one picture written to the frame queue.
    virtual int AttachStitcher(int32_t /*count*/, KXPlayerFrameQueue* /*output*/) { return 0; }
    // The condition its thread (or the transcode thread driving it) sleeps on; queues that feed
    // it signal this. Null when it has none.
    virtual KXWEvent* GetWakeEvent() { return nullptr; }
};
