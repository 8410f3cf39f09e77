/*
 * Keeps a short, replayable stretch of a stream in two caches, audio at index 0 and video at index
 * 1, copied frame by frame from two source queues. Process asks RowToFeed which stream is due;
 * that depends on feeding being on, on ShouldHold and on PickStream. Feed then takes m_lock,
 * checks the queues again and copies the front frame. The video cache restarts at a new group
 * start, and audio is trimmed to stay near the newest cached video. While pass-through is on,
 * frames stay in the sources, and ending it rewinds the caches.
 */
#include "player/engine/kxplayerstreamcache.h"

#include <initializer_list>

#include "bitstream/kx_nal.h"
#include "player/engine/kxplayerptsdelegate.h"

namespace {

constexpr int32_t kMaxCachedFrames = 127;
constexpr int32_t kNearlyFullFrames = 117;
constexpr int32_t kNearlyFullBytes = 2048;
// Counted in ticks of the video time base: with a clock of 90000 it is a thirtieth of a second.
constexpr int64_t kAudioWindow = 3000;

uint32_t typeOf(const MBUFFERFrameInfo& info) {
    return MBUFFERFrameGetType(&info);
}

// Gives null when the queue cannot be initialised, which is one reason the other methods test a
// cache before using it.
MBUFFER* newCache(int32_t bytes) {
    auto* queue = new MBUFFER();
    if (MBUFFERInit(nullptr, bytes, queue) != 0) {
        delete queue;
        return nullptr;
    }
    return queue;
}

// Clearing the caller's pointer makes a second call do nothing, so Destroy and the destructor can
// both run.
void freeCache(MBUFFER** queue) {
    if (*queue != nullptr) {
        MBUFFERReset(1, *queue);
        delete *queue;
        *queue = nullptr;
    }
}

int32_t clockOf(const MBUFFER* queue) {
    return queue != nullptr ? MBUFFERGetTimeBase(queue) : 0;
}

}  // namespace

KXPlayerStreamCache::KXPlayerStreamCache() {
    KXWMutexCreate(&m_lock);
    m_caches[0] = newCache(kAudioCacheBytes);
    m_caches[1] = newCache(kVideoCacheBytes);
}

KXPlayerStreamCache::~KXPlayerStreamCache() {
    // Destroy may have run already; what it left is freed here.
    freeCache(&m_caches[0]);
    freeCache(&m_caches[1]);
    if (m_lock != nullptr) {
        KXWMutexDestroy(&m_lock);
    }
}

void KXPlayerStreamCache::Destroy() {
    KXWMutexGuard guard(&m_lock);
    freeCache(&m_caches[0]);
    freeCache(&m_caches[1]);
}

void KXPlayerStreamCache::SetProgram(int32_t program) {
    m_program.store(program);
}

void KXPlayerStreamCache::SetPtsDelegate(KXPlayerCachePTSDelegate* delegate) {
    m_delegate.store(delegate);
}

void KXPlayerStreamCache::SetFollowRender(int on) {
    m_followRender.store(on);
}

void KXPlayerStreamCache::SetEnabled(int on) {
    m_enabled.store(on);
}

// -1 stands for an absent stream. Mode 3 is both, 1 audio alone, 2 video alone; when both are -1
// the earlier mode stays.
void KXPlayerStreamCache::SetCodecs(int32_t video, int32_t audio) {
    KXWMutexGuard guard(&m_lock);
    if (video != -1 && audio != -1) {
        m_mode = 3;
    } else if (audio != -1) {
        m_mode = 1;
    } else if (video != -1) {
        m_mode = 2;
    }
    m_videoCodec = video;
}

// The sources stay the caller's: neither Destroy nor the destructor frees them. Setting them also
// enables the cache.
void KXPlayerStreamCache::SetSources(MBUFFER* video, MBUFFER* audio) {
    KXWMutexGuard guard(&m_lock);
    m_sources[0] = audio;
    m_sources[1] = video;
    m_enabled.store(1);
}

void KXPlayerStreamCache::StartFeeding() {
    m_feeding.store(1);
}

void KXPlayerStreamCache::StopFeeding() {
    m_feeding.store(0);
}

int KXPlayerStreamCache::IsFeeding() {
    return m_feeding.load() == 1 ? 1 : 0;
}

int KXPlayerStreamCache::IsEnabled() {
    return m_enabled.load();
}

// Turning caching on starts pass-through and stops feeding; turning it off rewinds the caches and
// feeds again. While the cache is not enabled, only the request is recorded.
void KXPlayerStreamCache::SetCaching(int on) {
    KXWMutexGuard guard(&m_lock);
    m_cachingRequested = on;
    if (m_enabled.load()) {
        if (on == 0 && m_passThrough.load() == 1) {
            RewindCaches();
        }
        m_passThrough.store(on != 0 ? 1 : 0);
        m_feeding.store(on == 0 ? 1 : 0);
    }
}

// Unlike SetCaching(0), this leaves m_feeding as it is. Returns -1 when pass-through was not on,
// and then the read positions are untouched.
int KXPlayerStreamCache::EndPassThrough() {
    KXWMutexGuard guard(&m_lock);
    if (m_passThrough.load() == 0) {
        return -1;
    }
    m_passThrough.store(0);
    RewindCaches();
    return 0;
}

// The caller must hold m_lock. Audio goes back to the index FeedAudio saved after its last trim,
// so frames already trimmed away do not come back.
void KXPlayerStreamCache::RewindCaches() {
    if (m_caches[0] != nullptr) {
        m_caches[0]->readIndex.store(m_savedAudioRead);
    }
    if (m_caches[1] != nullptr) {
        MBUFFERResetRead(m_caches[1]);
    }
}

// Empties the sources as well as the caches. State 4 makes FeedVideo wait for a group start before
// it caches pictures again.
void KXPlayerStreamCache::Reset(int audioWanted) {
    KXWMutexGuard guard(&m_lock);
    m_state.store(4);
    m_passThrough.store(0);
    m_newestVideo = -1;
    m_videoPosition.store(0);
    m_savedAudioRead = 0;
    m_markerCount.store(0);
    for (MBUFFER* queue : {m_caches[0], m_caches[1], m_sources[0], m_sources[1]}) {
        if (queue != nullptr) {
            MBUFFERReset(0, queue);
        }
    }
    m_audioWanted.store(audioWanted);
}

// Counts markers still to come; FeedVideo takes one off when a type 2 frame with bit 22 set
// arrives. While any are pending, a nearly full source overrides ShouldHold.
void KXPlayerStreamCache::AddMarker() {
    KXWMutexGuard guard(&m_lock);
    m_markerCount.fetch_add(1);
}

// Hands out the member array itself, audio first; its entries turn null after Destroy.
MBUFFER** KXPlayerStreamCache::GetOutputQueues() {
    return m_caches;
}

int KXPlayerStreamCache::IsCacheDrained() {
    KXWMutexGuard guard(&m_lock);
    if (!m_enabled.load() || !m_passThrough.load()) {
        return 1;
    }
    // Every cached frame is whole, the newest too: the recording takes them all before it goes
    // over to the live queues, which hold none of them any more.
    for (MBUFFER* cache : m_caches) {
        if (cache != nullptr && MBUFFERCount(cache) > 0) {
            return 0;
        }
    }
    return 1;
}

// One remaining frame counts as drained, because Feed does not take the last frame of a source.
int KXPlayerStreamCache::IsSourceDrained() {
    KXWMutexGuard guard(&m_lock);
    if (!m_feeding.load() || !m_enabled.load()) {
        return 1;
    }
    for (int row = 0; row < 2; ++row) {
        if (m_caches[row] != nullptr && m_sources[row] != nullptr &&
            MBUFFERCount(m_sources[row]) > 1) {
            return 0;
        }
    }
    return 1;
}

void KXPlayerStreamCache::SetVideoPosition(int64_t timestamp) {
    m_videoPosition.store(timestamp);
}

int KXPlayerStreamCache::IsQueueNearlyFull(const MBUFFER* queue) {
    if (queue == nullptr) {
        return 0;
    }
    return MBUFFERCount(queue) > kNearlyFullFrames || MBUFFERFreeSpace(1, queue) < kNearlyFullBytes
               ? 1
               : 0;
}

int KXPlayerStreamCache::IsSourceNearlyFull() {
    return IsQueueNearlyFull(m_sources[0]) || IsQueueNearlyFull(m_sources[1]) ? 1 : 0;
}

// Compares the two front frames on the video clock and reports a lead above two seconds. With
// clocks 90000 and 48000, audio at 144000 becomes 270000; against video at 45000 the lead is
// 225000, above 180000, so the result is 1.
int KXPlayerStreamCache::IsAudioAhead() {
    MBUFFER* audio = m_sources[0];
    MBUFFER* video = m_sources[1];
    MBUFFERFrameInfo a{};
    MBUFFERFrameInfo v{};
    if (audio == nullptr || video == nullptr || MBUFFERGetFrontInfo(&a, audio) != 0 ||
        MBUFFERGetFrontInfo(&v, video) != 0) {
        return 0;
    }
    const int64_t videoRate = clockOf(video);
    const int64_t audioRate = clockOf(audio);
    if (videoRate <= 0 || audioRate <= 0) {
        return 0;
    }
    return videoRate * a.timestamp / audioRate - v.timestamp > 2 * videoRate ? 1 : 0;
}

int64_t KXPlayerStreamCache::PresentationTime() {
    KXPlayerCachePTSDelegate* delegate = m_delegate.load();
    return delegate != nullptr ? delegate->GetRenderPTS(m_program.load()) : -1;
}

// Returns 1 while the presented time is still behind the last recorded video position, so the
// cache does not run ahead of what is shown. An unknown time (-1 without a delegate) or zero does
// not hold.
int KXPlayerStreamCache::ShouldHold() {
    if (!m_followRender.load() || m_markerFlag.load() ||
        (m_markerCount.load() > 0 && IsSourceNearlyFull())) {
        return 0;
    }
    const int64_t presented = PresentationTime();
    if (presented <= 0) {
        return 0;
    }
    const int64_t position = m_videoPosition.load();
    if (presented >= position) {
        return 0;
    }
    MBUFFER* video = m_sources[1];
    // Gaps of ten seconds or more are not waited for: at a clock of 90000, a gap of 90000 holds
    // and one of 900000 does not.
    if (video == nullptr || position - presented >= 10 * int64_t{clockOf(video)}) {
        return 0;
    }
    // With audio nearly full and well ahead, holding would only let that queue fill further, so
    // feeding goes on.
    if (m_mode == 3 && IsQueueNearlyFull(m_sources[0]) && IsAudioAhead()) {
        return 0;
    }
    return 1;
}

// Returns 0 for audio, 1 for video, -2 for nothing to move.
int KXPlayerStreamCache::PickStream() {
    MBUFFER* audio = m_sources[0];
    MBUFFER* video = m_sources[1];
    const int32_t videoRate = clockOf(video);
    const int32_t audioRate = clockOf(audio);
    const int64_t ratio = videoRate > 0 && audioRate > 0 ? videoRate / audioRate : 1;
    // Unwanted audio is discarded here down to one frame, so even a query through HasFrameToMove
    // can shorten the audio source.
    if ((!m_audioWanted.load() || m_mode == 2) && audio != nullptr) {
        while (MBUFFERCount(audio) > 1) {
            MBUFFERPop(audio);
        }
    }
    const bool audioReady =
        (m_mode == 1 || m_mode == 3) && audio != nullptr && MBUFFERCount(audio) > 1;
    const bool videoReady =
        (m_mode == 2 || m_mode == 3) && video != nullptr && MBUFFERCount(video) > 1;
    if (m_mode == 1) {
        return audioReady ? 0 : -2;
    }
    if (m_mode == 2) {
        return videoReady ? 1 : -2;
    }
    if (m_mode != 3) {
        return -2;
    }
    if (videoReady) {
        if (audioReady) {
            MBUFFERFrameInfo a{};
            MBUFFERFrameInfo v{};
            MBUFFERGetFrontInfo(&a, audio);
            MBUFFERGetFrontInfo(&v, video);
            // Video goes first unless its front is over 3000 ticks ahead. With equal clocks and
            // video at 10000, audio at 6000 goes first, but audio at 7000 waits.
            if (v.timestamp - a.timestamp * ratio > kAudioWindow) {
                return 0;
            }
        }
        return 1;
    }
    return audioReady ? 0 : -2;
}

int KXPlayerStreamCache::RowToFeed() {
    if (m_feeding.load() != 1 || ShouldHold() == 1) {
        return -2;
    }
    const int row = PickStream();
    return m_enabled.load() ? row : -2;
}

int KXPlayerStreamCache::Process() {
    const int row = RowToFeed();
    if (row == -2) {
        return 1;
    }
    MBUFFERFrameInfo front{};
    // The front video time is recorded whichever row was picked; ShouldHold compares it with the
    // presented time on the next pass.
    if (m_followRender.load() && m_sources[1] != nullptr &&
        MBUFFERGetFrontInfo(&front, m_sources[1]) == 0) {
        m_videoPosition.store(front.timestamp);
    }
    Feed(row, 1);
    return 1;
}

int KXPlayerStreamCache::HasFrameToMove() {
    return RowToFeed() >= 0 ? 1 : 0;
}

bool KXPlayerStreamCache::CopyAndCommit(MBUFFER* source, MBUFFER* cache, int /*newFrame*/) {
    // Every copy is a frame of its own, so its record stays with it and nothing is left to
    // split off afterwards.
    return MBUFFERCopyFront(cache, 1, source) == 0;
}

// Returns 1 to make Feed leave the frame in the source, 0 to let it be popped.
int KXPlayerStreamCache::FeedAudio(MBUFFER* source, MBUFFER* cache) {
    if (m_passThrough.load()) {
        return 1;
    }
    // A failed copy means no room, so the oldest cached audio is dropped until the frame fits.
    while (!CopyAndCommit(source, cache, 1)) {
        if (MBUFFERPop(cache) != 0) {
            break;  // the frame is larger than the whole cache
        }
    }
    // Drops audio too old for the newest cached video. With clocks 90000 and 48000 the scale is
    // 1.875: for video at 90000, audio at 46000 becomes 86250 and is dropped, while 46400 becomes
    // 87000, exactly 3000 behind, and stays.
    if (m_newestVideo > 0 && m_caches[1] != nullptr) {
        const float scale = static_cast<float>(clockOf(m_caches[1])) /
                            static_cast<float>(clockOf(cache) > 0 ? clockOf(cache) : 1);
        MBUFFERFrameInfo front{};
        while (MBUFFERGetFrontInfo(&front, cache) == 0 &&
               static_cast<float>(m_newestVideo) - static_cast<float>(front.timestamp) * scale >
                   static_cast<float>(kAudioWindow)) {
            MBUFFERPop(cache);
        }
    }
    m_savedAudioRead = cache->readIndex.load();
    return 0;
}

// The first header of a new group empties the cache and sets state 2; further headers arriving in
// state 2 are appended, so a parameter set does not wipe out the one before it.
void KXPlayerStreamCache::CacheGroupStart(MBUFFER* source, MBUFFER* cache) {
    const int32_t state = m_state.load();
    if (state == 1 || state == 3 || state == 4) {
        MBUFFERReset(0, cache);
        m_state.store(2);
    }
    if (MBUFFERCount(cache) < kMaxCachedFrames && CopyAndCommit(source, cache, 1)) {
        m_newestVideo = MBUFFERBackInfo(cache)->timestamp;
    }
}

// Moves m_state along: 4 waits for a group start, 2 has its headers, 1 has the key picture, 3 has
// a bit 21 picture after it. Returns 1 to keep the frame in the source, otherwise 0, even for a
// frame that was not cached.
int KXPlayerStreamCache::FeedVideo(MBUFFER* source, MBUFFER* cache, const MBUFFERFrameInfo& info) {
    const uint32_t type = typeOf(info);
    const int key = MBUFFERFrameGetBit28(&info);
    const int32_t state = m_state.load();
    if (MBUFFERFrameGetBit24(&info)) {
        if (info.dataLen >= 0) {
            m_videoCodec = MBUFFERFrameGetExtra32(&info);
            cache->mark = m_videoCodec;
        }
    } else if (type == 2) {
        if (MBUFFERFrameGetBit22(&info)) {
            m_markerCount.fetch_sub(1);
            m_markerFlag.store(1);
        }
    } else if (type == 1) {
        const uint8_t* data = MBUFFERFrontData(source);
        const int32_t size = MBUFFERFrontSize(source);
        int32_t offset = 0;
        bool groupStart = true;
        // In H.264, types 7 and 8 are the sequence and picture parameter sets. During pass-through
        // a type 7 stays in the source, and state 4 makes the next group start replace the old
        // cache. Codecs other than 100 and 101 treat each type 1 frame as a group start.
        if (m_videoCodec == 100) {
            const int32_t nal = kx_h264_next_nal_type(data, &offset, size);
            if (nal == 7 && m_passThrough.load()) {
                m_state.store(4);
                return 1;
            }
            groupStart = nal == 7 || nal == 8;
        } else if (m_videoCodec == 101) {
            // The H.265 counterparts are 32, 33 and 34: video, sequence and picture parameter
            // sets.
            const int32_t nal = kx_h265_next_nal_type(data, &offset, size);
            if (nal == 32 && m_passThrough.load()) {
                m_state.store(4);
                return 1;
            }
            groupStart = nal == 32 || nal == 33 || nal == 34;
        }
        if (groupStart) {
            CacheGroupStart(source, cache);
        }
    } else if (type == 0 && key && state == 2) {
        m_markerFlag.store(0);
        if (MBUFFERCount(cache) < kMaxCachedFrames && CopyAndCommit(source, cache, 0)) {
            m_state.store(1);
            // Remembered so that the trimming for bit 21 pictures knows where to stop.
            m_keyIndex = MBUFFERBackIndex(cache);
            m_newestVideo = MBUFFERBackInfo(cache)->timestamp;
        }
    } else if (MBUFFERFrameGetBit21(&info) && (state == 1 || state == 2 || state == 3)) {
        if (m_markerFlag.load()) {
            return 0;
        }
        if (m_passThrough.load()) {
            return 1;
        }
        // Pictures that depend only on the key picture: everything cached after the key
        // picture goes, the key picture stays (decoded, not shown).
        if (state != 2) {
            // With headers, key picture, A and B cached, B and then A are dropped from the back.
            // In state 2 no key picture is cached yet, so this is skipped.
            while (MBUFFERCount(cache) > 0 && MBUFFERBackIndex(cache) != m_keyIndex) {
                MBUFFERDropBack(1, cache);
            }
            if (MBUFFERCount(cache) > 0) {
                MBUFFERFrameSetBit20(1, MBUFFERBackInfo(cache));
            }
        }
        if (MBUFFERCount(cache) < kMaxCachedFrames && CopyAndCommit(source, cache, 1)) {
            m_state.store(3);
            m_newestVideo = MBUFFERBackInfo(cache)->timestamp;
        }
    } else if (type == 0 && !key && (state == 1 || state == 3) && !m_markerFlag.load() &&
               MBUFFERCount(cache) < kMaxCachedFrames) {
        // Ordinary pictures are cached only in states 1 and 3, since before the key picture they
        // would have nothing to build on.
        CopyAndCommit(source, cache, 0);
    }
    return 0;
}

int KXPlayerStreamCache::Feed(int32_t row, int popSource) {
    KXWMutexGuard guard(&m_lock);
    if (row != 0 && row != 1) {
        return 0;
    }
    MBUFFER* source = m_sources[row];
    MBUFFER* cache = m_caches[row];
    // The last frame of a source is left there until another follows it.
    if (source == nullptr || cache == nullptr || MBUFFERCount(source) <= 1) {
        return 0;
    }
    // Must come before the copy: FeedAudio converts timestamps with the caches' own time bases.
    if (clockOf(cache) != clockOf(source)) {
        MBUFFERSetTimeBase(clockOf(source), cache);
    }
    MBUFFERFrameInfo info{};
    MBUFFERGetFrontInfo(&info, source);
    const int keep = row == 0 ? FeedAudio(source, cache) : FeedVideo(source, cache, info);
    if (popSource && !keep) {
        MBUFFERPop(source);
    }
    return 0;
}
