#include "player/engine/kxplayerreadthread.h"

#include <poll.h>

#include <cstdio>

#include "player/codec/kxplayerdemux.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayersourcereader.h"

namespace {

constexpr int64_t kPollingWaitMs = 100;

}  // namespace

KXPlayerReadThread::KXPlayerReadThread() {
    KXWMutexCreate(&m_lock);
}

KXPlayerReadThread::~KXPlayerReadThread() {
    DetachSourceReader();
    DetachFileDemux();
    DetachStreamDemux();
    RemoveAllStreamCaches();
    KXWMutexDestroy(&m_lock);
}

int KXPlayerReadThread::Run(int* didWork) {
    KXWMutexGuard guard(&m_lock);
    if (m_reader != nullptr) {
        m_reader->Run(didWork);
    }
    if (m_fileDemux != nullptr) {
        m_fileDemux->Process(didWork);
    }
    if (m_streamDemux != nullptr) {
        m_streamDemux->Process(didWork);
    }
    for (auto& entry : m_caches) {
        entry.second->Process();
    }
    return 0;
}

int KXPlayerReadThread::IsIdle() {
    KXWMutexGuard guard(&m_lock);
    if (m_reader != nullptr && !m_reader->IsIdle()) {
        return 0;
    }
    if (m_fileDemux != nullptr && !m_fileDemux->IsIdle()) {
        return 0;
    }
    if (m_streamDemux != nullptr && !m_streamDemux->IsIdle()) {
        return 0;
    }
    return 1;
}

int KXPlayerReadThread::GetThreadName(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "readThread[%p]", static_cast<void*>(this));
    return 0;
}

int64_t KXPlayerReadThread::GetWaitTimeout() {
    KXWMutexGuard guard(&m_lock);
    const bool attached = m_reader != nullptr || m_fileDemux != nullptr || m_streamDemux != nullptr;
    return attached ? kPollingWaitMs : -1;
}

int KXPlayerReadThread::WaitForInput(int maxMs) {
    int socket = -1;
    {
        KXWMutexGuard guard(&m_lock);
        if (m_reader == nullptr || m_fileDemux != nullptr || m_streamDemux != nullptr) {
            return 0;
        }
        // A live program's pre-record cache moves one frame a pass from what the reader
        // queued: it needs another pass only while a frame waits for it.
        for (auto& entry : m_caches) {
            if (entry.second->HasFrameToMove()) {
                return 0;
            }
        }
        socket = m_reader->GetInputSocket();
    }
    if (socket < 0) {
        return 0;
    }
    // Not under the lock: a detach goes on meanwhile. A socket closed by it ends the wait at
    // once (or, taken again by another connection, after the bound at most). Bytes there already
    // that the last step did not take (its queues full) end the wait too, and the pass yields as
    // before: a wait that returns at once must not make the thread spin.
    pollfd input{socket, POLLIN, 0};
    return ::poll(&input, 1, maxMs) == 0 ? 1 : 0;
}

void KXPlayerReadThread::Wake() {
    // Under the event's lock, so a thread between its idle test and its wait still sees it.
    KXWEventSignalLocked(&m_wakeEvent);
}

void KXPlayerReadThread::AttachSourceReader(KXPlayerSourceReader* reader) {
    {
        KXWMutexGuard guard(&m_lock);
        m_reader = reader;
        if (reader != nullptr) {
            reader->SetWakeEvent(&m_wakeEvent);
        }
    }
    Start();  // fails harmlessly when the thread runs already
    Wake();
}

void KXPlayerReadThread::AttachFileDemux(KXPlayerDemux* demux) {
    {
        KXWMutexGuard guard(&m_lock);
        m_fileDemux = demux;
    }
    Start();
    Wake();
}

void KXPlayerReadThread::AttachStreamDemux(KXPlayerDemux* demux) {
    {
        KXWMutexGuard guard(&m_lock);
        m_streamDemux = demux;
    }
    Start();
    Wake();
}

void KXPlayerReadThread::AddStreamCache(int32_t program, KXPlayerStreamCache* cache) {
    KXPlayerStreamCache* replaced = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        auto it = m_caches.find(program);
        if (it != m_caches.end()) {
            // A program has one cache: a second one replaces the first, which is not leaked.
            replaced = it->second;
            it->second = cache;
        } else {
            m_caches.emplace(program, cache);
        }
    }
    DestroyCache(replaced);
    Start();
    Wake();
}

KXPlayerStreamCache* KXPlayerReadThread::FindStreamCache(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    if (program == -1) {
        return m_caches.empty() ? nullptr : m_caches.begin()->second;
    }
    auto it = m_caches.find(program);
    return it != m_caches.end() ? it->second : nullptr;
}

void KXPlayerReadThread::ResetStreamCaches(int audioWanted) {
    KXWMutexGuard guard(&m_lock);
    for (auto& entry : m_caches) {
        entry.second->Reset(audioWanted);
    }
}

void KXPlayerReadThread::DestroyCache(KXPlayerStreamCache* cache) {
    if (cache != nullptr) {
        cache->Destroy();
        delete cache;
    }
}

void KXPlayerReadThread::RemoveStreamCache(int32_t program) {
    std::map<int32_t, KXPlayerStreamCache*> removed;
    {
        KXWMutexGuard guard(&m_lock);
        if (program == -1) {
            removed.swap(m_caches);
        } else {
            auto it = m_caches.find(program);
            if (it != m_caches.end()) {
                removed.emplace(it->first, it->second);
                m_caches.erase(it);
            }
        }
        for (auto& entry : removed) {
            DestroyCache(entry.second);
        }
    }
    Wake();
}

void KXPlayerReadThread::RemoveAllStreamCaches() {
    RemoveStreamCache(-1);
}

void KXPlayerReadThread::DetachSourceReader() {
    KXPlayerSourceReader* reader = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        reader = m_reader;
        m_reader = nullptr;
    }
    // Deleted without the lock: a source may wait there until the thread that feeds it lets go
    // (a stream-service session), and that thread may be signalling this thread's wake event,
    // whose holder, the idle test, waits for the lock.
    delete reader;
    Wake();
}

void KXPlayerReadThread::DetachFileDemux() {
    {
        KXWMutexGuard guard(&m_lock);
        delete m_fileDemux;
        m_fileDemux = nullptr;
    }
    Wake();
}

void KXPlayerReadThread::ForgetRing(MBUFFERSYS* ring) {
    KXWMutexGuard guard(&m_lock);
    if (m_reader != nullptr) {
        m_reader->ForgetRing(ring);
    }
}

void KXPlayerReadThread::ForgetQueues(MBUFFER* video, MBUFFER* audio) {
    KXWMutexGuard guard(&m_lock);
    if (m_reader != nullptr) {
        m_reader->ForgetQueue(video);
        m_reader->ForgetQueue(audio);
    }
}

void KXPlayerReadThread::DetachStreamDemux() {
    {
        KXWMutexGuard guard(&m_lock);
        delete m_streamDemux;
        m_streamDemux = nullptr;
    }
    Wake();
}

int KXPlayerReadThread::HasSourceReader() {
    KXWMutexGuard guard(&m_lock);
    return m_reader != nullptr ? 1 : 0;
}

int KXPlayerReadThread::StreamCacheCount() {
    KXWMutexGuard guard(&m_lock);
    return static_cast<int>(m_caches.size());
}

int KXPlayerReadThread::GetReceivedBytes(int64_t* bytes) {
    KXWMutexGuard guard(&m_lock);
    if (m_reader == nullptr) {
        return -1;
    }
    *bytes = m_reader->GetReceivedBytes();
    return 0;
}

int KXPlayerReadThread::StopMarkerWait() {
    KXWMutexGuard guard(&m_lock);
    if (m_streamDemux == nullptr || !m_streamDemux->IsWaitingForMarker()) {
        return 0;
    }
    m_streamDemux->StopWaitingForMarker();
    return 1;
}

int KXPlayerReadThread::IsCacheFeeding(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto it = m_caches.find(program);
    return it != m_caches.end() && it->second->IsFeeding() ? 1 : 0;
}

void KXPlayerReadThread::SetCaching(int on) {
    KXWMutexGuard guard(&m_lock);
    for (auto& entry : m_caches) {
        entry.second->SetCaching(on);
    }
}

int KXPlayerReadThread::AddCacheMarker(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto it = m_caches.find(program);
    if (it == m_caches.end()) {
        return -1;
    }
    it->second->AddMarker();
    return 0;
}

int KXPlayerReadThread::SetCacheFollowRender(int32_t program, int on) {
    KXWMutexGuard guard(&m_lock);
    auto it = m_caches.find(program);
    if (it == m_caches.end()) {
        return -1;
    }
    it->second->SetFollowRender(on);
    return 0;
}

int KXPlayerReadThread::HasRenderDemux() {
    KXWMutexGuard guard(&m_lock);
    return m_streamDemux != nullptr ? 1 : 0;
}

int KXPlayerReadThread::HasOutputDemux() {
    KXWMutexGuard guard(&m_lock);
    return m_fileDemux != nullptr ? 1 : 0;
}

int KXPlayerReadThread::IsRenderDemuxWaitingForMarker() {
    KXWMutexGuard guard(&m_lock);
    return m_streamDemux != nullptr && m_streamDemux->IsWaitingForMarker() ? 1 : 0;
}

int KXPlayerReadThread::SourceNeedsDemux() {
    KXWMutexGuard guard(&m_lock);
    return kx_player_input_needs_demux(m_reader);
}

int KXPlayerReadThread::SourceHasCodecInfo() {
    KXWMutexGuard guard(&m_lock);
    return m_reader != nullptr ? m_reader->HasCodecInfo() : 0;
}
