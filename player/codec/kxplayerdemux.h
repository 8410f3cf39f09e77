#pragma once

// Base of the demultiplexers. The read thread steps them; the engine's marker-wait timer asks
// the render-side one whether it still waits for a marker. Called on the read thread under its
// lock, or by the engine while it holds that lock.
class KXPlayerDemux {
public:
    virtual ~KXPlayerDemux() = default;
    // One bounded step; sets *didWork when it moved data.
    virtual int Process(int* didWork) = 0;
    // Nonzero when nothing is waiting to be done.
    virtual int IsIdle() = 0;
    // Nonzero while a start at a position waits for the segment marker.
    virtual int IsWaitingForMarker() { return 0; }
    virtual void StopWaitingForMarker() {}
};
