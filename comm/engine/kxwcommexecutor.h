#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/queue/kxwexecutor.h"
#include "util/base/kxwmutex.h"

class KXWCOMMUNICATION;
struct KXWMsgQueue;

// The one thread that drives every registered engine context: each pass runs one method sweep
// and one push sweep over the slots, then waits 1 ms unless the sweep was slow (then up to 11
// passes run back to back). Attached to the executor thread, it waits idle while no context has
// a method in its queue and is woken at least every 100 ms for the push sweep.
//
// The wait between passes ends early, never late: when a registered context queues a method,
// and, while every exchange under way waits on a socket, when one of those sockets is ready.
// An exchange that waits on anything else is served by the timed pass as before.
//
// Locks: the executor lock is held for each whole sweep and by RegisterComm, UnregisterComm and
// NetworkChanged, so a context is never seen half-processed and, once UnregisterComm returns,
// no sweep touches it any more. A context's own lock is taken inside the sweep, after this one.
class KXWCOMMEXECUTOR : public KXTASKEXECUTOR {
public:
    using PerfClockUs = int64_t (*)();

    // Wake interval 100 ms (so the push sweep runs on every pass), sleep 1 ms.
    KXWCOMMEXECUTOR();
    // Stops and joins the thread, then frees the slots and the lock.
    ~KXWCOMMEXECUTOR() override;

    // `count` empty slots (replacing earlier ones): 0, or -1 for count <= 0.
    int Init(int count);
    // The default out-queue given to every context registered afterwards: 0, or -1 (logged).
    int SetOutQueue(KXWMsgQueue* queue);
    // The slot index taken, or -1 (logged) for null or when every slot is taken.
    int RegisterComm(KXWCOMMUNICATION* comm);
    // 0, or -1 (logged) for null or a context that is not registered.
    int UnregisterComm(KXWCOMMUNICATION* comm);
    // Resets the client pools of every registered context (keep-alive connections closed).
    int NetworkChanged();

    // 1 when no registered context has a method in its queue.
    int IsIdle() override;
    // As the base's, and ends the wait between passes so that the loop sees it at once.
    int Stop() override;
    int OnThreadEnter() override;
    int Process() override;  // RunMethods
    int OnTimer() override;  // RunPush
    int Idle() override;     // IdleSleep
    int OnThreadExit() override;
    const char* GetName() override;

    int RunMethods();
    int RunPush();
    // Returns at once after a sweep that took 1 ms or more, for at most 11 passes in a row;
    // otherwise sleeps the base's sleep and starts counting again.
    int IdleSleep();

    void LockExecutor() { KXWMutexLock(&m_execLock); }
    void UnlockExecutor() { KXWMutexUnlock(&m_execLock); }
    int GetSlotCount() const { return m_slotCount; }
    // Read under LockExecutor.
    KXWCOMMUNICATION** GetSlots() { return m_slots.get(); }

    // Passes in a row that skipped their sleep (reset by a pass that slept).
    int GetPassesWithoutSleep() const { return m_passesWithoutSleep; }
    // The clock of the sweep timing, for tests that decide how long a sweep took; null restores
    // the performance counter. Set before Start.
    void SetPerfClock(PerfClockUs clock);
    // Ends the current or next wait between passes (and an idle wait); any thread.
    void WakePass();

private:
    // Runs `step` on every occupied slot under the executor lock.
    template <typename Step>
    int sweep(Step step);
    // The wake the registered contexts hold: the eventfd the wait polls, and this executor
    // until its destructor lets go of it.
    class PassWaker;
    // The wait between passes: at most `ms`, less when woken or a socket of the exchanges
    // under way is ready.
    void waitBetweenPasses(int ms);

    int32_t m_slotCount = 0;
    KXWMutex m_execLock = nullptr;
    KXWMsgQueue* m_pOutQueue = nullptr;  // guarded by the executor lock
    std::unique_ptr<KXWCOMMUNICATION*[]> m_slots;
    std::atomic<int32_t> m_passesWithoutSleep{0};
    int64_t m_sweepStartUs = 0;  // executor thread only
    PerfClockUs m_perfClock;
    std::shared_ptr<PassWaker> m_waker;
};
