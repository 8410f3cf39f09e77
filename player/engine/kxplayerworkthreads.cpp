/*
 * Drives the player's transcode and output work on two threads, one pass at a time. Objects handed
 * in through the attach and add calls belong to the thread: a pass steps them while holding
 * m_lock, and detach, remove or destruction deletes them. Changes to what is held follow one
 * order: alter the pointers or maps under the lock, let it go, start the thread where something
 * was added, then signal the wake event. The write thread keys its objects by program id, and the
 * templates at the top hold the rules for id -1.
 */
#include "player/engine/kxplayerworkthreads.h"

#include <cstdio>
#include <vector>

#include "player/codec/kxplayerencodepipeline.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/io/kxplayerdataout.h"

namespace {

// Id -1 takes whichever entry comes first: std::map sorts by key, so {3, 5} yields the entry of 3,
// while {-1, 3} yields the unassigned one. Another id must match exactly, or the result is null.
template <typename T>
T* findEntry(std::map<int32_t, T*>& map, int32_t program) {
    if (program == -1) {
        return map.empty() ? nullptr : map.begin()->second;
    }
    auto it = map.find(program);
    return it != map.end() ? it->second : nullptr;
}

template <typename T>
void insertEntry(std::map<int32_t, T*>& map, int32_t program, T* object) {
    auto it = map.find(program);
    if (it == map.end()) {
        map.emplace(program, object);
        return;
    }
    // Adding the pointer that is already stored must change nothing, since deleting it would leave
    // a dangling entry in the map.
    if (it->second != object) {
        delete it->second;
        it->second = object;
    }
}

template <typename T>
void removeEntries(std::map<int32_t, T*>& map, int32_t program) {
    if (program == -1) {
        for (auto& entry : map) {
            delete entry.second;
        }
        map.clear();
        return;
    }
    auto it = map.find(program);
    if (it != map.end()) {
        delete it->second;
        map.erase(it);
    }
}

template <typename T>
bool moveEntry(std::map<int32_t, T*>& map, int32_t program) {
    auto it = map.find(-1);
    // A move to -1 is refused, as it would put the entry back where it was and still report a
    // change.
    if (it == map.end() || program == -1) {
        return false;
    }
    T* object = it->second;
    // Erasing drops just the raw pointer; the object lives on, and insertEntry stores it under the
    // new id, deleting a different object found there. With -1:A and 2:B, a move to 2 leaves 2:A
    // and destroys B.
    map.erase(it);
    insertEntry(map, program, object);
    return true;
}

}  // namespace

KXPlayerTranscodeThread::KXPlayerTranscodeThread() {
    KXWMutexCreate(&m_lock);
}

KXPlayerTranscodeThread::~KXPlayerTranscodeThread() {
    {
        // The inner scope ends the guard before KXWMutexDestroy; a guard lasting to the end of the
        // body would unlock a destroyed mutex.
        KXWMutexGuard guard(&m_lock);
        delete m_renderEngine;
        m_renderEngine = nullptr;
        delete m_pipeline;
        m_pipeline = nullptr;
    }
    Wake();
    KXWMutexDestroy(&m_lock);
}

// The lock is held across both steps, so a detach on another thread waits for the pass to end
// before it deletes anything.
int KXPlayerTranscodeThread::Run(int* /*didWork*/) {
    KXWMutexGuard guard(&m_lock);
    if (m_renderEngine != nullptr) {
        m_renderEngine->Step();
    }
    if (m_pipeline != nullptr) {
        m_pipeline->Step();
    }
    return 0;
}

int KXPlayerTranscodeThread::IsIdle() {
    KXWMutexGuard guard(&m_lock);
    if (m_renderEngine != nullptr && !m_renderEngine->IsIdle()) {
        return 0;
    }
    if (m_pipeline != nullptr && !m_pipeline->IsIdle()) {
        return 0;
    }
    return 1;
}

int KXPlayerTranscodeThread::GetThreadName(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "TranscodeThread[%p]",
                  static_cast<void*>(this));
    return 0;
}

// Called after m_lock has been released: the waiter may hold the event while its idle test asks
// for m_lock, so signalling with the lock held could leave both threads waiting.
void KXPlayerTranscodeThread::Wake() {
    KXWEventSignalLocked(&m_wakeEvent);
}

void KXPlayerTranscodeThread::AttachRenderEngine(KXPlayerRenderEngine* engine) {
    {
        // Stored under the lock as well: the thread may already run for the pipeline.
        KXWMutexGuard guard(&m_lock);
        m_renderEngine = engine;
        if (engine != nullptr) {
            engine->SetTranscodeDriven(1);
        }
    }
    Start();
    Wake();
}

void KXPlayerTranscodeThread::AttachEncoder(KXPlayerEncodePipeline* pipeline) {
    {
        KXWMutexGuard guard(&m_lock);
        m_pipeline = pipeline;
    }
    Start();
    Wake();
}

void KXPlayerTranscodeThread::DetachRenderEngine() {
    {
        KXWMutexGuard guard(&m_lock);
        delete m_renderEngine;
        m_renderEngine = nullptr;
    }
    Wake();
}

void KXPlayerTranscodeThread::DetachEncoder() {
    {
        KXWMutexGuard guard(&m_lock);
        delete m_pipeline;
        m_pipeline = nullptr;
    }
    Wake();
}

KXPlayerRenderEngine* KXPlayerTranscodeThread::GetRenderEngine() {
    KXWMutexGuard guard(&m_lock);
    return m_renderEngine;
}

KXPlayerEncodePipeline* KXPlayerTranscodeThread::GetEncoder() {
    KXWMutexGuard guard(&m_lock);
    return m_pipeline;
}

int KXPlayerTranscodeThread::GetMediaInfo(RTSPMEDIAINFO* info) {
    KXWMutexGuard guard(&m_lock);
    if (m_pipeline == nullptr) {
        return -1;
    }
    m_pipeline->GetMediaInfo(info);
    return 0;
}

KXPlayerWriteThread::KXPlayerWriteThread() {
    KXWMutexCreate(&m_lock);
}

KXPlayerWriteThread::~KXPlayerWriteThread() {
    {
        KXWMutexGuard guard(&m_lock);
        removeEntries(m_muxers, -1);
        removeEntries(m_outputs, -1);
    }
    Wake();
    KXWMutexDestroy(&m_lock);
}

int KXPlayerWriteThread::Run(int* didWork) {
    KXWMutexGuard guard(&m_lock);
    // Cleared before the steps and under the lock: an add or remove that waits for this pass sets
    // it again afterwards, so IsIdle still returns 0 for a change these steps did not meet.
    m_changed = false;
    for (auto& entry : m_muxers) {
        entry.second->Process(didWork);
    }
    for (auto& entry : m_outputs) {
        entry.second->Process(didWork);
    }
    return 0;
}

int KXPlayerWriteThread::IsIdle() {
    KXWMutexGuard guard(&m_lock);
    if (m_changed) {
        return 0;
    }
    for (auto& entry : m_muxers) {
        if (entry.second->IsIdle() != 1) {
            return 0;
        }
    }
    for (auto& entry : m_outputs) {
        if (entry.second->IsIdle() != 1) {
            return 0;
        }
    }
    return 1;
}

int KXPlayerWriteThread::GetThreadName(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "writeThread[%p]", static_cast<void*>(this));
    return 0;
}

void KXPlayerWriteThread::Wake() {
    KXWEventSignalLocked(&m_wakeEvent);
}

void KXPlayerWriteThread::AddMux(int32_t program, KXPlayerMux* mux) {
    {
        KXWMutexGuard guard(&m_lock);
        insertEntry(m_muxers, program, mux);
        m_changed = true;
    }
    Start();
    Wake();
}

void KXPlayerWriteThread::AddDataOut(int32_t program, KXPlayerDataOut* out) {
    {
        KXWMutexGuard guard(&m_lock);
        // Done before the insert, so the output has its wake event by the time a pass can step it.
        out->SetWakeEvent(&m_wakeEvent);
        insertEntry(m_outputs, program, out);
        m_changed = true;
    }
    Start();
    Wake();
}

void KXPlayerWriteThread::RemoveMux(int32_t program) {
    {
        KXWMutexGuard guard(&m_lock);
        removeEntries(m_muxers, program);
        m_changed = true;
    }
    Wake();
}

void KXPlayerWriteThread::RemoveDataOut(int32_t program) {
    std::vector<KXPlayerDataOut*> removed;
    {
        KXWMutexGuard guard(&m_lock);
        for (auto it = m_outputs.begin(); it != m_outputs.end();) {
            if (program == -1 || it->first == program) {
                removed.push_back(it->second);
                it = m_outputs.erase(it);
            } else {
                ++it;
            }
        }
        m_changed = true;
    }
    // Deleted without the lock: a data out may wait there until the thread that sends its
    // input lets go (a stream-service session), and that thread may be signalling this thread's
    // wake event, whose holder, the idle test, waits for the lock.
    for (KXPlayerDataOut* out : removed) {
        delete out;
    }
    Wake();
}

KXPlayerMux* KXPlayerWriteThread::FindMux(int32_t program) {
    // Taken although only the engine's thread changes the maps: a lookup stays safe from any
    // thread, and the lock is uncontended but for the write thread's own pass.
    KXWMutexGuard guard(&m_lock);
    return findEntry(m_muxers, program);
}

KXPlayerDataOut* KXPlayerWriteThread::FindDataOut(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    return findEntry(m_outputs, program);
}

// With a single muxer stored under 5, FindMux(-1) returns it but HoldsMux(-1) is false.
bool KXPlayerWriteThread::HoldsMux(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    return m_muxers.count(program) != 0;
}

bool KXPlayerWriteThread::HoldsDataOut(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    return m_outputs.count(program) != 0;
}

int KXPlayerWriteThread::AssignPending(int32_t program) {
    bool moved = false;
    {
        KXWMutexGuard guard(&m_lock);
        moved = moveEntry(m_muxers, program);
        // moveEntry stands to the left of || so that it runs even when a muxer has moved; the
        // other way round, short-circuiting would leave the output under -1.
        moved = moveEntry(m_outputs, program) || moved;
        m_changed = true;
    }
    Wake();
    return moved ? 1 : 0;
}
