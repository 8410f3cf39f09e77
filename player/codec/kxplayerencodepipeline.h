#pragma once

class KXPlayerFrameQueue;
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
};
