#pragma once

// The pre-record cache of one program, fed by the read thread under its lock.
class KXPlayerStreamCache {
public:
    virtual ~KXPlayerStreamCache() = default;
    // Frees the cache memory; the owner deletes the object afterwards.
    virtual void Destroy() = 0;
    // The read thread's step: moves at most one frame into the cache.
    virtual int Process() = 0;
    // Empties the cache; the flag says whether audio is wanted (normal speed).
    virtual void Reset(int audioWanted) = 0;
    // 1 while the read thread feeds the cache from the program's source queues.
    virtual int IsFeeding() = 0;
    // The render engine reached a segment marker of this program.
    virtual void AddMarker() = 0;
    // 1: the cache releases frames as the render position passes them.
    virtual void SetFollowRender(int on) = 0;
    // 1: keep frames for a recording; 0: feed through.
    virtual void SetCaching(int on) = 0;
};
