#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxwmutex.h"
#include "util/container/mbuffer.h"

class KXPlayerCachePTSDelegate;

// The pre-record cache of one live program: while no recording runs, the read thread feeds it
// from the program's compressed source queues so that the video cache always holds the newest
// group of pictures (parameter sets, key picture, the pictures after it) and the audio cache the
// sound from about the same time on. A recording's muxer switches it to pass-through, reads the
// cached frames first and then keeps reading through it.
//
// Threads: the read thread calls Process (and so Feed); the write thread's muxer calls Feed,
// the drain checks, EndPassThrough and reads the caches; the engine's command loop calls the
// setters, SetCaching, AddMarker and Reset. Feed and every mode change run under one lock; the
// flags the drain checks read are atomics.
class KXPlayerStreamCache {
public:
    static constexpr int32_t kAudioCacheBytes = 409600;
    static constexpr int32_t kVideoCacheBytes = 4096000;

    KXPlayerStreamCache();
    virtual ~KXPlayerStreamCache();
    KXPlayerStreamCache(const KXPlayerStreamCache&) = delete;
    KXPlayerStreamCache& operator=(const KXPlayerStreamCache&) = delete;

    // Frees the cache memory (the sources are not touched); the owner deletes the object after.
    virtual void Destroy();
    // The read thread's step: moves at most one frame into the cache. Always 1.
    virtual int Process();
    // 1 when Process would move a frame now: while one waits, the read thread steps again
    // rather than wait for bytes on its socket.
    virtual int HasFrameToMove();
    // State 4, empty caches and sources; the flag says whether audio is wanted (normal speed).
    virtual void Reset(int audioWanted);
    // 1 while the read thread feeds the cache from the sources.
    virtual int IsFeeding();
    // Raised by the engine; a marker frame passing lowers it.
    virtual void AddMarker();
    // 1: feed only frames the player has presented.
    virtual void SetFollowRender(int on);
    // 1: a recording reads through the cache (pass-through); 0: rewind and feed again.
    virtual void SetCaching(int on);
    virtual void SetProgram(int32_t program);
    virtual void SetEnabled(int on);
    virtual void SetPtsDelegate(KXPlayerCachePTSDelegate* delegate);
    // Codecs of the streams kept (-1: not present): sets the mode and the video codec.
    virtual void SetCodecs(int32_t video, int32_t audio);
    // The program's source queues (not owned); sets enabled.
    virtual void SetSources(MBUFFER* video, MBUFFER* audio);
    virtual void StartFeeding();
    void StopFeeding();

    // Moves the front frame of one source (row 0 audio, 1 video) into its cache; pops the source
    // when asked. 0.
    int Feed(int32_t row, int popSource);
    // The pair (audio cache, video cache) the muxer reads in pass-through.
    MBUFFER** GetOutputQueues();
    int IsEnabled();
    // 1 when not enabled or not in pass-through, or when neither cache holds a frame.
    int IsCacheDrained();
    // 1 when not feeding or not enabled, or when no source holds more than one frame.
    int IsSourceDrained();
    // -1 when not in pass-through; else ends it, rewinds the caches and returns 0.
    int EndPassThrough();
    void RewindCaches();
    // 1: do not feed now (the player has not presented the next video frame yet).
    int ShouldHold();
    // The row to feed next (0 audio, 1 video), -2 none.
    int PickStream();
    // The row Process feeds now: PickStream's, or -2 while not feeding, held or not enabled.
    int RowToFeed();
    int IsSourceNearlyFull();
    static int IsQueueNearlyFull(const MBUFFER* queue);
    int IsAudioAhead();
    void SetVideoPosition(int64_t timestamp);

    // Read-only views for the owner and tests.
    int32_t GetState() const { return m_state.load(); }
    int32_t GetMode() const { return m_mode; }
    int32_t GetVideoCodec() const { return m_videoCodec; }
    int IsPassThrough() const { return m_passThrough.load(); }
    MBUFFER* GetAudioCache() { return m_caches[0]; }
    MBUFFER* GetVideoCache() { return m_caches[1]; }

private:
    // Group start in Feed: empties the cache in states 1, 3, 4 and copies the frame.
    void CacheGroupStart(MBUFFER* source, MBUFFER* cache);
    // Copies the source's front frame into the cache and commits it; true on success.
    bool CopyAndCommit(MBUFFER* source, MBUFFER* cache, int newFrame);
    int FeedAudio(MBUFFER* source, MBUFFER* cache);
    // Returns 1 when the source must not be popped.
    int FeedVideo(MBUFFER* source, MBUFFER* cache, const MBUFFERFrameInfo& info);
    int64_t PresentationTime();

    KXWMutex m_lock = nullptr;
    std::atomic<int32_t> m_program{0};
    std::atomic<KXPlayerCachePTSDelegate*> m_delegate{nullptr};
    std::atomic<int32_t> m_followRender{0};
    MBUFFER* m_sources[2] = {nullptr, nullptr};  // 0 audio, 1 video
    MBUFFER* m_caches[2] = {nullptr, nullptr};
    std::atomic<int32_t> m_enabled{0};
    std::atomic<int32_t> m_state{4};
    std::atomic<int32_t> m_passThrough{0};
    int32_t m_keyIndex = 0;
    int32_t m_keyStart = 0;
    int32_t m_keyEnd = 0;
    int32_t m_cachingRequested = 0;
    std::atomic<int32_t> m_feeding{0};
    std::atomic<int64_t> m_videoPosition{0};
    int64_t m_newestVideo = -1;
    int32_t m_savedAudioRead = 0;
    int32_t m_mode = 0;
    int32_t m_videoCodec = 100;
    std::atomic<int32_t> m_audioWanted{1};
    std::atomic<int32_t> m_markerCount{0};
    std::atomic<int32_t> m_markerFlag{0};
};
