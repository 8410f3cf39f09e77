#include "player/engine/kxplayercondthread.h"

#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
constexpr int64_t kLongStepMs = 10;
constexpr uint64_t kLongStepYieldMs = 20;

}  // namespace

KXPlayerCondThread::KXPlayerCondThread() {
    KXWEventCreate(&m_wakeEvent);
}

KXPlayerCondThread::~KXPlayerCondThread() {
    KXWEventDestroy(&m_wakeEvent);
}

int KXPlayerCondThread::IsIdle() {
    return 0;
}

int KXPlayerCondThread::GetThreadName(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "playerCondThread[%p]",
                  static_cast<void*>(this));
    return 0;
}

int64_t KXPlayerCondThread::GetWaitTimeout() {
    return -1;
}

int KXPlayerCondThread::WaitForInput(int maxMs) {
    (void)maxMs;
    return 0;
}

int KXPlayerCondThread::Start() {
    int32_t expected = 0;
    if (!m_running.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        return -1;
    }
    if (KXWThreadStart(&KXPlayerCondThread::ThreadMain, this, 0, &m_thread) != 0) {
        // running stays set: a later Start fails as well until Stop clears it.
        m_startFailed = 1;
        return -1;
    }
    m_startFailed = 0;
    m_started = 1;
    return 0;
}

int KXPlayerCondThread::Stop() {
    KXWEventLock(&m_wakeEvent);
    m_running.store(0, std::memory_order_release);
    KXWEventSignal(&m_wakeEvent);
    KXWEventUnlock(&m_wakeEvent);
    return 0;
}

int KXPlayerCondThread::Join() {
    if (m_startFailed) {
        return -1;
    }
    if (m_started) {
        KXWThreadJoin(&m_thread);
        m_started = 0;
    }
    m_thread = KXWThread{};
    return 0;
}

void KXPlayerCondThread::SetUnthrottled(int on) {
    m_unthrottled.store(on, std::memory_order_relaxed);
}

bool KXPlayerCondThread::ShouldYield(int unthrottled, int64_t stepMs, uint64_t nowTick,
                                     uint64_t* lastSleepTick, int didWork) {
    if (!unthrottled) {
        return true;
    }
    if (stepMs >= kLongStepMs || didWork != 0) {
        if (nowTick - *lastSleepTick <= kLongStepYieldMs) {
            return false;
        }
        *lastSleepTick = nowTick;
        return true;
    }
    *lastSleepTick = nowTick;
    return true;
}

intptr_t KXPlayerCondThread::ThreadMain(void* self) {
    static_cast<KXPlayerCondThread*>(self)->Loop();
    return 0;
}

void KXPlayerCondThread::Loop() {
    char name[64];
    std::memset(name, 0, sizeof(name));
    if (GetThreadName(name, sizeof(name)) == 0) {
        KXWThreadSetName(name);
        // The system keeps only a short form; the log keeps the whole name.
        platform::setCurrentThreadName(name);
        KXWLogPrint(kLogModule, 4, "%s: thread %u started\n", name, KXWGetCurrentThreadId());
    }
    GetWaitTimeout();
    uint64_t lastSleepTick = KXWGetTickCount();
    while (m_running.load(std::memory_order_acquire)) {
        int didWork = 0;
        const int64_t stepStart = KXWGetPerfTimeMs();
        Run(&didWork);
        bool idled = false;
        if (didWork == 0) {
            KXWEventLock(&m_wakeEvent);
            if (IsIdle() && m_running.load(std::memory_order_acquire)) {
                idled = true;
                const int64_t timeout = GetWaitTimeout();
                if (timeout < 0) {
                    KXWEventWait(&m_wakeEvent);
                } else {
                    KXWEventTimedWait(timeout > INT32_MAX ? INT32_MAX : static_cast<int>(timeout),
                                      &m_wakeEvent);
                }
            }
            KXWEventUnlock(&m_wakeEvent);
        }
        // A worker that waits for bytes on a socket has nothing to do until they come: it
        // waits for them rather than waking every millisecond to find none.
        if (didWork == 0 && !idled && m_running.load(std::memory_order_acquire) &&
            WaitForInput(m_inputWaitMs.load(std::memory_order_relaxed)) != 0) {
            continue;
        }
        const int64_t stepMs = KXWGetPerfTimeMs() - stepStart;
        // A pass that ended in a wait has given the processor up already: a sleep after it would
        // only cost one more switch of threads per wake.
        if (!idled && ShouldYield(m_unthrottled.load(std::memory_order_relaxed), stepMs,
                                  KXWGetTickCount(), &lastSleepTick, didWork)) {
            KXWSleep(1);
        }
    }
}
