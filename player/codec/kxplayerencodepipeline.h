#pragma once

#include <cstdint>

struct MBUFFER;
class KXPlayerFrameQueue;
class KXPlayerMsgQueue;
struct RTSPMEDIAINFO;

// The encoding side of a recording or transcode, stepped by the transcode thread under its lock.
class KXPlayerEncodePipeline {
public:
    virtual ~KXPlayerEncodePipeline() = default;
    // One pass over the pipeline's queues.
    virtual int Step() = 0;
    // 1 when nothing is waiting to be encoded.
    virtual int IsIdle() = 0;
    // The two frame queues the pipeline reads: 0, outputs untouched when it has none.
    virtual int GetInputQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video) = 0;
    // Fills the RTSP server's media description from the encoders: encoding names, clock rates
    // and the video parameter sets.
    virtual void GetMediaInfo(RTSPMEDIAINFO* info) = 0;
    // Wiring by the engine on the media thread before the transcode thread takes the pipeline
    // (none of it owned): its command and reply queues, the frame queues it encodes from and
    // the packet queues it writes (either of a pair may be null).
    virtual int SetQueues(KXPlayerMsgQueue* /*commands*/, KXPlayerMsgQueue* /*replies*/) {
        return 0;
    }
    virtual int SetInputQueues(KXPlayerFrameQueue* /*audio*/, KXPlayerFrameQueue* /*video*/) {
        return 0;
    }
    virtual int SetOutputQueues(MBUFFER* /*video*/, MBUFFER* /*audio*/) { return 0; }
};
