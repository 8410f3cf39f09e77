#pragma once

#include <cstdint>
#include <map>

#include "player/engine/kxplayercondthread.h"

class KXPlayerSourceReader;
class KXPlayerDemux;
class KXPlayerStreamCache;
struct MBUFFER;
struct MBUFFERSYS;

// The engine's input-side worker ("readThread[%p]"): per pass one step of the source reader, of
// up to two demultiplexers (the MP4 file one and one byte-stream one) and of every program's
// stream cache. It owns what is attached to it. The engine attaches and detaches on the media
// thread; the lock serialises that against the pass, so a detach waits for the current step.
class KXPlayerReadThread : public KXPlayerCondThread {
public:
    KXPlayerReadThread();
    // Detaches and destroys everything attached; the thread must have been stopped and joined.
    ~KXPlayerReadThread() override;

    int Run(int* didWork) override;
    int IsIdle() override;
    int GetThreadName(char* buffer, int size) override;
    // 100 ms while a source reader or a demultiplexer is attached (sources that poll are revisited
    // without a signal), else -1.
    int64_t GetWaitTimeout() override;
    // Waits for the source reader's input socket when it alone is attached (no demultiplexer,
    // whose steps need no new bytes) and no stream cache has a frame to move; 0 without one.
    int WaitForInput(int maxMs) override;

    // Each attach stores the object (owned from now on), starts the thread when it is not running
    // and wakes it.
    void AttachSourceReader(KXPlayerSourceReader* reader);
    void AttachFileDemux(KXPlayerDemux* demux);
    void AttachStreamDemux(KXPlayerDemux* demux);
    void AddStreamCache(int32_t program, KXPlayerStreamCache* cache);
    // The program's cache, the first one for -1, or null.
    KXPlayerStreamCache* FindStreamCache(int32_t program);
    void ResetStreamCaches(int audioWanted);
    // Destroys the program's cache (every cache for -1); wakes the thread in any case.
    void RemoveStreamCache(int32_t program);
    void RemoveAllStreamCaches();
    // Destroys the source reader after the lock is let go: its source may wait for the thread
    // that feeds it.
    void DetachSourceReader();
    void DetachFileDemux();
    void DetachStreamDemux();
    // Makes the source reader let go of a ring the engine is about to free.
    void ForgetRing(MBUFFERSYS* ring);
    // Makes the source reader let go of packet queues the engine is about to free (either may
    // be null). Once it returns, no pass of this thread touches them.
    void ForgetQueues(MBUFFER* video, MBUFFER* audio);

    int HasSourceReader();
    int StreamCacheCount();
    // The source reader's received bytes: 0, or -1 (nothing stored) without a reader.
    int GetReceivedBytes(int64_t* bytes);
    // When the byte-stream demultiplexer waits for a segment marker, tells it to stop waiting:
    // 1 when it was told, else 0.
    int StopMarkerWait();
    // Whether the program's cache exists and is being fed.
    int IsCacheFeeding(int32_t program);
    // Switches caching on (1) or off (0) in every cache.
    void SetCaching(int on);
    // The program's cache gets a segment marker / follows the render position (on) or not:
    // 0, or -1 when the program has no cache.
    int AddCacheMarker(int32_t program);
    int SetCacheFollowRender(int32_t program, int on);

    // The engine's two demultiplexers: the render-side one sits in the stream slot (it is the
    // one that waits for segment markers), the output-side one in the file slot.
    int HasRenderDemux();
    int HasOutputDemux();
    // Whether the render-side demultiplexer waits for a segment marker.
    int IsRenderDemuxWaitingForMarker();
    // The source reader's answers: 0 without a reader.
    int SourceNeedsDemux();
    int SourceHasCodecInfo();

    // What is attached, for the engine's output set-up on the media thread. Calls into these
    // objects while the thread may run are made under GetLock (never around an attach or detach,
    // which take it themselves).
    KXPlayerSourceReader* GetSourceReader() { return m_reader; }
    KXPlayerDemux* GetRenderDemux() { return m_streamDemux; }
    KXPlayerDemux* GetOutputDemux() { return m_fileDemux; }
    KXWMutex* GetLock() { return &m_lock; }

private:
    void Wake();
    static void DestroyCache(KXPlayerStreamCache* cache);

    KXPlayerSourceReader* m_reader = nullptr;
    KXPlayerDemux* m_fileDemux = nullptr;
    KXPlayerDemux* m_streamDemux = nullptr;
    std::map<int32_t, KXPlayerStreamCache*> m_caches;
    KXWMutex m_lock = nullptr;
};
