#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

// Base of every engine worker: a named thread that runs one bounded work step per pass, yields
// 1 ms between passes (an unthrottled worker only about every 20 ms while it has work) and sleeps
// on its wake event while the worker says it is idle. Queues that feed the worker signal the wake
// event on every put.
//
// Threads: Start, Stop, Join and SetUnthrottled are called by the owner; Run, IsIdle and
// GetWaitTimeout run on the worker's own thread (IsIdle and GetWaitTimeout under the wake
// event's lock, so they must not take a lock that a poster holds while it signals).
class KXPlayerCondThread {
public:
    KXPlayerCondThread();
    // Closes the wake event. It does not stop the thread: owners Stop and Join first.
    virtual ~KXPlayerCondThread();
    KXPlayerCondThread(const KXPlayerCondThread&) = delete;
    KXPlayerCondThread& operator=(const KXPlayerCondThread&) = delete;

    // One work step; sets *didWork to nonzero when it did something.
    virtual int Run(int* didWork) = 0;
    // 0: never idle (the base).
    virtual int IsIdle();
    // "playerCondThread[%p]"; 0.
    virtual int GetThreadName(char* buffer, int size);
    // Longest idle wait in ms; -1 waits until woken.
    virtual int64_t GetWaitTimeout();
    // The pause after a pass the pacing rule yields on (`didWork` that of the pass): 1 ms (the
    // base). A worker that knows what it waits for may wait for that instead.
    virtual void YieldStep(int didWork);

    // -1 while running is set (also after a start that failed, until Stop); else starts the
    // thread: 0, or -1 when it cannot be made.
    int Start();
    // Clears running under the wake event's lock and wakes the thread; does not wait.
    int Stop();
    // Waits for the thread: 0 (also when none was started or it was joined already), -1 when the
    // last Start could not make the thread.
    int Join();
    void SetUnthrottled(int on);

    int IsRunning() const { return m_running.load(std::memory_order_acquire); }
    int IsUnthrottled() const { return m_unthrottled.load(std::memory_order_relaxed); }
    KXWEvent* GetWakeEvent() { return &m_wakeEvent; }

    // The pacing rule after a pass: true when the thread yields 1 ms now. Throttled workers always
    // yield; an unthrottled worker whose step took 10 ms or more, or whose pass did work, skips
    // the yield until more than 20 ms have passed since it last yielded. `lastSleepTick` is the
    // mark of the last yield and is moved to `nowTick` whenever the rule yields (and on every
    // short pass without work). A download or export thus runs at the speed of its data, not at
    // one step per millisecond, and still gives the processor up now and then.
    static bool ShouldYield(int unthrottled, int64_t stepMs, uint64_t nowTick,
                            uint64_t* lastSleepTick, int didWork = 0);

protected:
    std::atomic<int32_t> m_running{0};
    std::atomic<int32_t> m_unthrottled{0};
    KXWThread m_thread{};
    KXWEvent m_wakeEvent{};

private:
    static intptr_t ThreadMain(void* self);
    void Loop();

    int32_t m_started = 0;      // a thread exists that Join has not waited for
    int32_t m_startFailed = 0;  // the last Start could not make its thread
};
