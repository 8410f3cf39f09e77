/*
 * Builds locks, conditions and events on one semaphore type. A lock is a semaphore that starts at
 * 1; a condition is one that starts at 0, with a count of waiters that decides whether a signal is
 * released at all. An event pairs a lock with a condition: a waiter locks it, tests its own state,
 * waits, and finds the lock held again afterwards. Create must come before use, and destroy after
 * the last thread has left.
 */
#include "util/base/kxwmutex.h"

#include <climits>
#include <new>

#include "platform/semaphore.h"

namespace {

platform::Semaphore* sem(void* handle) {
    return static_cast<platform::Semaphore*>(handle);
}

void* newSemaphore(int32_t initial, int32_t maximum) {
    // A failed allocation gives null, which the lock and wait functions report as -1 instead of
    // crashing.
    return new (std::nothrow) platform::Semaphore(initial, maximum);
}

// Clears the handle after deleting, so a second close finds null and returns 0.
int closeSemaphore(void** handle) {
    if (*handle == nullptr) {
        return 0;
    }
    delete sem(*handle);
    *handle = nullptr;
    return 1;
}

int condWait(KXWCond* cond, KXWMutex* lock, int64_t timeoutMs) {
    if (cond == nullptr || cond->sem == nullptr || lock == nullptr || *lock == nullptr) {
        return -1;
    }
    KXWMutexLock(&cond->waitersLock);
    // Counted while the caller still holds its lock, so a signaller that takes that lock next
    // already sees this waiter.
    ++cond->waiters;
    KXWMutexUnlock(&cond->waitersLock);

    // A signal given between these two steps is kept by the semaphore, so releasing the lock
    // and starting the wait need not be one operation here.
    KXWMutexUnlock(lock);
    platform::Semaphore::WaitResult result = sem(cond->sem)->wait(timeoutMs);

    // The count is settled before the caller's lock is retaken. Taking them the other way round
    // would hold waitersLock while waiting for a lock whose owner may itself need waitersLock to
    // signal.
    KXWMutexLock(&cond->waitersLock);
    --cond->waiters;
    KXWMutexUnlock(&cond->waitersLock);

    KXWMutexLock(lock);
    return result == platform::Semaphore::WaitResult::Signaled ? 0 : KXW_WAIT_TIMEOUT;
}

}  // namespace

void* KXWMutexCreate(KXWMutex* mutex) {
    if (mutex == nullptr) {
        return nullptr;
    }
    *mutex = newSemaphore(1, 1);
    return *mutex;
}

int KXWMutexDestroy(KXWMutex* mutex) {
    return mutex == nullptr ? 0 : closeSemaphore(mutex);
}

int KXWMutexLock(KXWMutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) {
        return -1;
    }
    sem(*mutex)->wait();
    return 0;
}

int KXWMutexTryLock(KXWMutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) {
        return -1;
    }
    return sem(*mutex)->wait(0) == platform::Semaphore::WaitResult::Signaled ? 0 : KXW_WAIT_TIMEOUT;
}

int KXWMutexUnlock(KXWMutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) {
        return 0;
    }
    return sem(*mutex)->release(1) ? 1 : 0;
}

int KXWCondCreate(KXWCond* cond) {
    cond->waiters = 0;
    cond->waitersLock = nullptr;
    cond->sem = newSemaphore(0, INT_MAX);
    if (cond->sem == nullptr) {
        return -1;
    }
    KXWMutexCreate(&cond->waitersLock);
    return 0;
}

int KXWCondDestroy(KXWCond* cond) {
    closeSemaphore(&cond->sem);
    KXWMutexDestroy(&cond->waitersLock);
    return 0;
}

int KXWCondSignal(KXWCond* cond) {
    KXWMutexLock(&cond->waitersLock);
    int waiters = cond->waiters;
    KXWMutexUnlock(&cond->waitersLock);
    if (waiters != 0 && cond->sem != nullptr) {
        // The semaphore keeps this release even if the counted thread has not begun its wait yet.
        sem(cond->sem)->release(1);
    }
    return 0;
}

int KXWCondWait(KXWCond* cond, KXWMutex* lock) {
    return condWait(cond, lock, -1) == 0 ? 0 : -1;
}

int KXWCondTimedWait(KXWCond* cond, KXWMutex* lock, int ms) {
    // A negative time becomes 0, a mere poll; passed on as it is, -1 would mean the unlimited wait
    // of KXWCondWait.
    return condWait(cond, lock, ms < 0 ? 0 : ms);
}

void KXWEventCreate(KXWEvent* event) {
    KXWMutexCreate(&event->lock);
    KXWCondCreate(&event->cond);
}

void KXWEventDestroy(KXWEvent* event) {
    KXWCondDestroy(&event->cond);
    KXWMutexDestroy(&event->lock);
}

int KXWEventLock(KXWEvent* event) {
    return KXWMutexLock(&event->lock);
}

int KXWEventUnlock(KXWEvent* event) {
    return KXWMutexUnlock(&event->lock);
}

int KXWEventSignalLocked(KXWEvent* event) {
    KXWMutexLock(&event->lock);
    KXWCondSignal(&event->cond);
    KXWMutexUnlock(&event->lock);
    return 0;
}

int KXWEventSignal(KXWEvent* event) {
    return KXWCondSignal(&event->cond);
}

int KXWEventWait(KXWEvent* event) {
    return KXWCondWait(&event->cond, &event->lock);
}

int KXWEventTimedWait(int ms, KXWEvent* event) {
    return KXWCondTimedWait(&event->cond, &event->lock, ms);
}
