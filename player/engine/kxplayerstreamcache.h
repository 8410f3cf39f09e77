#pragma once

#include <cstdint>

struct MBUFFER;
class KXPlayerCachePTSDelegate;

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
    // Wiring by the engine on the media thread before the read thread takes the cache.
    virtual void SetProgram(int32_t /*program*/) {}
    virtual void SetEnabled(int /*on*/) {}
    virtual void SetPtsDelegate(KXPlayerCachePTSDelegate* /*delegate*/) {}
    // Codecs of the streams kept (-1: the stream is not kept).
    virtual void SetCodecs(int32_t /*video*/, int32_t /*audio*/) {}
    // The program's packet queues it is fed from (not owned).
    virtual void SetSources(MBUFFER* /*video*/, MBUFFER* /*audio*/) {}
    virtual void StartFeeding() {}
};
