#pragma once

#include <cstdint>

struct MBUFFER;
struct MBUFFERSYS;
class KXPlayerMsgQueue;
class KXPlayerStreamCache;

// A muxer that the write thread runs without a data output of its own, on its own command and
// reply queues. Called on the write thread under its lock; the wiring setters are called by the
// engine on the media thread before the write thread or a data out takes the muxer.
class KXPlayerMux {
public:
    virtual ~KXPlayerMux() = default;
    // One bounded step; sets *didWork when it moved data.
    virtual int Process(int* didWork) = 0;
    // 1 when nothing is waiting to be done.
    virtual int IsIdle() = 0;
    // The byte ring the muxed stream goes to (not owned).
    virtual int SetOutputBuffer(MBUFFERSYS* /*ring*/) { return 0; }
    // The packet queues it reads (not owned; either may be null).
    virtual int SetInputQueues(MBUFFER* /*video*/, MBUFFER* /*audio*/) { return 0; }
    // Its command and reply queues when the write thread runs it on its own.
    virtual int SetQueues(KXPlayerMsgQueue* /*commands*/, KXPlayerMsgQueue* /*replies*/) {
        return 0;
    }
    // The pre-record cache it drains first (not owned).
    virtual int SetStreamCache(KXPlayerStreamCache* /*cache*/) { return 0; }
    virtual int SetSpeed(int32_t /*numerator*/, int32_t /*denominator*/) { return 0; }
};
