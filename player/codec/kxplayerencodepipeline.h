#pragma once

class KXPlayerFrameQueue;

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
};
