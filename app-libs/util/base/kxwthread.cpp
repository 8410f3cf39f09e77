/*
 * Runs a function on a platform thread and keeps its handle in a KXWThread record, whose closed
 * flag decides whether that handle may be used. A successful start publishes the handle by
 * dropping the flag to 0; a join or a close raises it to 1 again, after which further joins, kills
 * and closes return -1. KXThreadClass embeds one record and leads the new thread through
 * ThreadEntry into the derived class's Run().
 */
#include "util/base/kxwthread.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Pairs with the release in storeClosed: a thread that reads 0 here also sees the handle and id
// stored before it.
int loadClosed(const KXWThread* t) {
    return __atomic_load_n(&t->closed, __ATOMIC_ACQUIRE);
}
void storeClosed(KXWThread* t, int v) {
    __atomic_store_n(&t->closed, v, __ATOMIC_RELEASE);
}

void trampoline(void* p) {
    auto* t = static_cast<KXWThread*>(p);
    t->result = t->entry(t->arg);
    if (t->detached) {
        // The starter stores the handle after the thread exists; wait for it before closing.
        while (loadClosed(t) != 0) {
            platform::sleepMs(1);
        }
        storeClosed(t, 1);
        platform::closeThreadHandle(t->hThread);
        std::free(t);
    }
}

}  // namespace

int KXWThreadStart(KXWThreadEntry entry, void* arg, int detached, KXWThread* thread) {
    if (thread == nullptr) {
        return -1;
    }
    thread->arg = arg;
    thread->entry = entry;
    thread->detached = detached;
    thread->result = 0;
    thread->hThread = 0;
    // Stays 1 until the handle is stored, so a detached thread that finishes early waits in
    // trampoline, and after a failed start a join returns -1.
    storeClosed(thread, 1);
    if (entry == nullptr) {
        return -1;
    }
    platform::ThreadHandle handle = 0;
    uint32_t id = 0;
    if (!platform::startThread(trampoline, thread, &handle, &id)) {
        thread->entry = nullptr;
        return -1;
    }
    // A detached record may be freed as soon as `closed` drops to 0: nothing touches it after.
    thread->hThread = handle;
    thread->threadId = id;
    storeClosed(thread, 0);
    return 0;
}

int KXWThreadJoin(KXWThread* thread) {
    if (thread == nullptr || loadClosed(thread) != 0) {
        return -1;
    }
    platform::joinThread(thread->hThread);
    storeClosed(thread, 1);
    return 0;
}

int KXWThreadKill(KXWThread* thread) {
    if (thread == nullptr || loadClosed(thread) != 0) {
        return -1;
    }
    // The closed flag stays 0: a killed thread still needs a join or a close to release its
    // handle.
    return platform::killThread(thread->hThread) ? 0 : -1;
}

int KXWThreadCloseHandle(KXWThread* thread) {
    if (thread == nullptr || loadClosed(thread) != 0) {
        return -1;
    }
    platform::closeThreadHandle(thread->hThread);
    storeClosed(thread, 1);
    return 0;
}

intptr_t KXWThreadGetResult(KXWThread* thread) {
    return thread->result;
}

int KXWThreadSetName(const char* name) {
    return name != nullptr ? 0 : -1;
}

uint32_t KXWGetCurrentThreadId() {
    return platform::currentThreadId();
}

KXThreadClass::KXThreadClass() : m_thread{}, m_running(0), m_name{} {
    // No thread yet: a Join() before any Start() has no handle to wait on.
    m_thread.closed = 1;
}

KXThreadClass::~KXThreadClass() = default;

int KXThreadClass::SetName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    // strncpy adds no terminator when it fills its limit, so longer names are cut to 63 characters
    // and ended by hand.
    std::strncpy(m_name, name, sizeof(m_name) - 1);
    m_name[sizeof(m_name) - 1] = '\0';
    return 0;
}

int KXThreadClass::Start() {
    // Set before the thread exists, or Run() could poll IsRunning(), see 0 and return at once.
    m_running = 1;
    if (KXWThreadStart(&KXThreadClass::ThreadEntry, this, 0, &m_thread) != 0) {
        m_running = 0;
        return -1;
    }
    return 0;
}

int KXThreadClass::Stop() {
    m_running = 0;
    return 0;
}

int KXThreadClass::IsRunning() const {
    return m_running;
}

int KXThreadClass::Join() {
    return KXWThreadJoin(&m_thread);
}

intptr_t KXThreadClass::ThreadEntry(void* self) {
    auto* object = static_cast<KXThreadClass*>(self);
    if (object->m_name[0] != '\0') {
        KXWThreadSetName(object->m_name);
    }
    object->Run();
    return 0;
}
