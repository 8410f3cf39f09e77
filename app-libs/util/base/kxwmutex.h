#pragma once

#include <cstdint>

// Locks, conditions and events. Every lock is a semaphore of count 1: it is not recursive and
// any thread may release it.

// One pointer-sized cell holding the semaphore; the functions take its address.
typedef void* KXWMutex;

// Result of a wait that ran out of time (base-library convention).
constexpr int KXW_WAIT_TIMEOUT = -2;

void* KXWMutexCreate(KXWMutex* mutex);
// Closes the semaphore: non-zero on success, 0 when there was none.
int KXWMutexDestroy(KXWMutex* mutex);
// Waits without time-out: 0 when taken, -1 when the lock does not exist.
int KXWMutexLock(KXWMutex* mutex);
// 0 when taken at once, KXW_WAIT_TIMEOUT otherwise (-1 when the lock does not exist).
int KXWMutexTryLock(KXWMutex* mutex);
// Releases by one: non-zero on success.
int KXWMutexUnlock(KXWMutex* mutex);

// Holds a KXWMutex for a scope.
class KXWMutexGuard {
public:
    explicit KXWMutexGuard(KXWMutex* mutex) : mutex_(mutex) { KXWMutexLock(mutex_); }
    ~KXWMutexGuard() { KXWMutexUnlock(mutex_); }
    KXWMutexGuard(const KXWMutexGuard&) = delete;
    KXWMutexGuard& operator=(const KXWMutexGuard&) = delete;

private:
    KXWMutex* mutex_;
};

struct KXWCond {
    void* sem;             // counting semaphore, initial 0, maximum 2 147 483 647
    int32_t waiters;       // threads between the start and the end of a wait
    KXWMutex waitersLock;  // guards `waiters`
};

int KXWCondCreate(KXWCond* cond);
int KXWCondDestroy(KXWCond* cond);
// Wakes one counted waiter; a signal with no waiter counted is lost.
int KXWCondSignal(KXWCond* cond);
// The caller holds `lock`; it is released during the wait and held again on return, whatever
// the result. 0 woken, -1 failure.
int KXWCondWait(KXWCond* cond, KXWMutex* lock);
// As KXWCondWait, at most `ms` milliseconds: 0 woken, -2 time-out, -1 failure.
int KXWCondTimedWait(KXWCond* cond, KXWMutex* lock, int ms);

struct KXWEvent {
    KXWMutex lock;  // held by a waiter from its test of the condition until its wait begins
    KXWCond cond;
};

void KXWEventCreate(KXWEvent* event);
void KXWEventDestroy(KXWEvent* event);
int KXWEventLock(KXWEvent* event);
int KXWEventUnlock(KXWEvent* event);
// Signals under the event lock, so it cannot slip between a waiter's test and its wait.
int KXWEventSignalLocked(KXWEvent* event);
// Signals without the event lock, for signallers that cannot take it.
int KXWEventSignal(KXWEvent* event);
// The caller holds the event lock.
int KXWEventWait(KXWEvent* event);
int KXWEventTimedWait(int ms, KXWEvent* event);
