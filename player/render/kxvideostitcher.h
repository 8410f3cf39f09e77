#pragma once

#include <cstdint>

class KXPlayerFrameQueue;

// Composes the pictures of several programs into one picture for the transcode render engine.
// Made through the maker table for a given number of inputs; without a maker none is made and
// the render engine goes on without one. Used only on the transcode thread.
class KXVideoStitcher {
public:
    virtual ~KXVideoStitcher() = default;
    // The input picture queues, in ascending program order, and the output queue; 0, or -1.
    virtual int SetQueues(KXPlayerFrameQueue* const* inputs, int32_t count,
                          KXPlayerFrameQueue* output) = 0;
    // 1 when it cannot go on until an output slot frees.
    virtual int IsBlocked() = 0;
    // 1 while it waits for input.
    virtual int IsWaiting() = 0;
    // No more pictures come on that input (index in SetQueues order).
    virtual int MarkInputFinished(int32_t input) = 0;
    virtual int SetDraining(int32_t on) = 0;
    // One step: >= 0, or negative when the stitcher failed.
    virtual int Process() = 0;
};
