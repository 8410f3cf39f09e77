#pragma once

// A muxer that the write thread runs without a data output of its own, on its own command and
// reply queues. Called on the write thread under its lock.
class KXPlayerMux {
public:
    virtual ~KXPlayerMux() = default;
    // One bounded step; sets *didWork when it moved data.
    virtual int Process(int* didWork) = 0;
    // 1 when nothing is waiting to be done.
    virtual int IsIdle() = 0;
};
