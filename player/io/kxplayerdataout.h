#pragma once

#include "util/base/kxwmutex.h"

struct MBUFFER;
struct MBUFFERSYS;
class KXPlayerMsgQueue;
class KXPlayerMux;

// A consumer of muxed bytes (file, upload, RTSP server). The write thread owns the outputs of
// the engine's programs and steps them; these are the operations it relies on. Every operation is
// called on the write thread, under its lock, except SetWakeEvent (called when the output is
// added) and the destructor.
class KXPlayerDataOut {
public:
    virtual ~KXPlayerDataOut() = default;
    // One bounded step; sets *didWork when it moved data.
    virtual int Process(int* didWork) = 0;
    // 1 when nothing is waiting to be done.
    virtual int IsIdle() = 0;
    // The write thread's wake event (outputs with queues of their own attach it there).
    virtual void SetWakeEvent(KXWEvent* event) = 0;
    // The URL the output writes to (empty when it has none); stays valid while the output lives.
    // Read by the engine on the media thread.
    virtual const char* GetURL() const = 0;
    // Wiring by the engine (media thread, before or under the write thread's lock; none of it
    // owned except the muxer): its command and reply queues, the byte ring it writes out, the
    // packet queues it takes directly when no muxer stands in front of it, and its muxer.
    virtual int SetQueues(KXPlayerMsgQueue* /*commands*/, KXPlayerMsgQueue* /*replies*/) {
        return 0;
    }
    virtual int SetInputBuffer(MBUFFERSYS* /*ring*/) { return 0; }
    virtual int SetBuffers(MBUFFER* /*video*/, MBUFFER* /*audio*/) { return 0; }
    // Takes the muxer (owned from now on; an earlier one is destroyed).
    virtual int SetMux(KXPlayerMux* /*mux*/) { return 0; }
    virtual KXPlayerMux* GetMux() { return nullptr; }
};
