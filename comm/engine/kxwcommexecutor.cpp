/*
 * Drives registered communication contexts from one executor thread. Contexts sit in a fixed table
 * of slots; the method sweep and the push sweep walk it under the executor lock and stamp their
 * start time, which the idle step reads to choose between starting again at once and waiting. That
 * wait polls an eventfd, plus the contexts' sockets when each of them can supply its own. Contexts
 * share ownership of the waker that signals the eventfd, so it stays valid for one that outlives
 * the executor. Init must come before registration, since the table starts with no slots.
 */
#include "comm/engine/kxwcommexecutor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 1;
constexpr int kWakeIntervalMs = 100;
// A sweep that took this long counts as slow: the next passes skip their sleep.
constexpr int64_t kSlowSweepUs = 1000;
constexpr int kMaxPassesWithoutSleep = 11;

}  // namespace

// The lock is held through the whole of Wake, so Release cannot return while a Wake is still using
// the owner. The destructor relies on this before it frees its members.
class KXWCOMMEXECUTOR::PassWaker : public KXWCOMMUNICATION::Waker {
public:
    // Non-blocking, so neither a write to a full counter nor a read of an empty one can stall a
    // thread. If eventfd fails, m_fd stays negative and Wake reaches only the owner.
    explicit PassWaker(KXWCOMMEXECUTOR* owner)
        : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_owner(owner) {}
    ~PassWaker() override {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    void Wake() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd >= 0) {
            const uint64_t one = 1;
            // A full counter still wakes the wait: the failure is of no consequence.
            [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof(one));
        }
        if (m_owner != nullptr) {
            // Out of an idle wait too, without waiting for the executor thread's next look.
            m_owner->Wake();
        }
    }
    // From the executor's destructor: a context that outlives it wakes nothing any more.
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_owner = nullptr;
    }
    // Without it the wait is the plain sleep it replaces.
    int fd() const { return m_fd; }

private:
    // Const for the waker's lifetime, so fd() can read it without m_lock.
    const int m_fd;
    std::mutex m_lock;
    // Not owned; null once Release has run.
    KXWCOMMEXECUTOR* m_owner;
};

KXWCOMMEXECUTOR::KXWCOMMEXECUTOR() : m_perfClock(&KXWGetPerfTimeUs) {
    KXWMutexCreate(&m_execLock);
    SetWakeInterval(kWakeIntervalMs);
    m_waker = std::make_shared<PassWaker>(this);
}

KXWCOMMEXECUTOR::~KXWCOMMEXECUTOR() {
    // The loop calls this class's operations: it must end before they go away.
    Stop();
    // Joining comes before the waker is released and the slots are freed, because a sweep or wait
    // still running uses both.
    Join();
    // A context still registered may outlive the executor (or be gone already): it keeps the
    // waker, which no longer reaches this executor.
    m_waker->Release();
    // Frees only the table; the contexts belong to their callers.
    m_slots.reset();
    KXWMutexDestroy(&m_execLock);
}

int KXWCOMMEXECUTOR::Init(int count) {
    if (count <= 0) {
        return -1;
    }
    // The trailing parentheses zero the array, and a null entry is what marks a slot as free. A
    // failed allocation returns -1 and leaves the earlier table in place.
    std::unique_ptr<KXWCOMMUNICATION*[]> slots(new (std::nothrow) KXWCOMMUNICATION*[count]());
    if (!slots) {
        return -1;
    }
    KXWMutexGuard guard(&m_execLock);
    m_slots = std::move(slots);
    m_slotCount = count;
    return 0;
}

int KXWCOMMEXECUTOR::SetOutQueue(KXWMsgQueue* queue) {
    if (queue == nullptr) {
        KXWLogPrint(kLogModule, 2, "pOutQueue is null, set error\n");
        return -1;
    }
    KXWMutexGuard guard(&m_execLock);
    m_pOutQueue = queue;
    return 0;
}

int KXWCOMMEXECUTOR::RegisterComm(KXWCOMMUNICATION* comm) {
    if (comm == nullptr) {
        KXWLogPrint(kLogModule, 2, "Comm device is null, register error\n");
        return -1;
    }
    KXWMutexGuard guard(&m_execLock);
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i] == nullptr) {
            // With no default queue set, the context keeps whatever queue it already had.
            if (m_pOutQueue != nullptr) {
                comm->SetOutQueue(m_pOutQueue);
            }
            m_slots[i] = comm;
            comm->SetWaker(m_waker);
            return i;
        }
    }
    KXWLogPrint(kLogModule, 2, "Comm device register unknow error\n");
    return -1;
}

int KXWCOMMEXECUTOR::UnregisterComm(KXWCOMMUNICATION* comm) {
    if (comm == nullptr) {
        KXWLogPrint(kLogModule, 2, "Comm device is null, unregister error\n");
        return -1;
    }
    KXWMutexGuard guard(&m_execLock);
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i] == comm) {
            m_slots[i] = nullptr;
            comm->SetWaker(nullptr);
            return 0;
        }
    }
    KXWLogPrint(kLogModule, 2, "Can't not find communication, unregster failed\n");
    return -1;
}

int KXWCOMMEXECUTOR::NetworkChanged() {
    KXWMutexGuard guard(&m_execLock);
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i] != nullptr) {
            m_slots[i]->NetworkChanged();
        }
    }
    return 0;
}

int KXWCOMMEXECUTOR::IsIdle() {
    KXWMutexGuard guard(&m_execLock);
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i] != nullptr && m_slots[i]->IsIdle() == 0) {
            return 0;
        }
    }
    return 1;
}

int KXWCOMMEXECUTOR::Stop() {
    // The stop request goes first, then the wake: a wait ended before the request was made could
    // be followed by another full wait.
    const int result = KXTASKEXECUTOR::Stop();
    WakePass();
    return result;
}

int KXWCOMMEXECUTOR::OnThreadEnter() {
    return 0;
}

int KXWCOMMEXECUTOR::Process() {
    return RunMethods();
}

int KXWCOMMEXECUTOR::OnTimer() {
    return RunPush();
}

int KXWCOMMEXECUTOR::Idle() {
    return IdleSleep();
}

int KXWCOMMEXECUTOR::OnThreadExit() {
    KXWLogPrint(kLogModule, 4, "comm executor thread stopped\n");
    return 0;
}

const char* KXWCOMMEXECUTOR::GetName() {
    return "comm executor";
}

template <typename Step>
int KXWCOMMEXECUTOR::sweep(Step step) {
    KXWMutexGuard guard(&m_execLock);
    // Read after the lock is taken, so time spent waiting for the lock does not count as sweep
    // time. Each sweep overwrites it, so IdleSleep measures from the start of the latest one.
    m_sweepStartUs = m_perfClock();
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i] != nullptr) {
            step(m_slots[i]);
        }
    }
    return 0;
}

int KXWCOMMEXECUTOR::RunMethods() {
    return sweep([](KXWCOMMUNICATION* comm) { comm->ExecuteMethods(); });
}

int KXWCOMMEXECUTOR::RunPush() {
    return sweep([](KXWCOMMUNICATION* comm) { comm->ExecutePush(); });
}

int KXWCOMMEXECUTOR::IdleSleep() {
    const int64_t elapsed = m_perfClock() - m_sweepStartUs;
    // Example: with sweeps of 1500 us, eleven calls raise the count from 0 to 11 and return at
    // once; the twelfth waits and sets it back to 0. A sweep of 999 us waits straight away.
    if (elapsed >= kSlowSweepUs && m_passesWithoutSleep < kMaxPassesWithoutSleep) {
        ++m_passesWithoutSleep;
        return 0;
    }
    waitBetweenPasses(m_sleep);
    m_passesWithoutSleep = 0;
    return 0;
}

void KXWCOMMEXECUTOR::WakePass() {
    m_waker->Wake();
}

void KXWCOMMEXECUTOR::waitBetweenPasses(int ms) {
    if (ms <= 0) {
        return;
    }
    // Without an eventfd nothing could interrupt the poll, so the base's idle step does the
    // waiting.
    const int wakeFd = m_waker->fd();
    if (wakeFd < 0) {
        KXTASKEXECUTOR::Idle();
        return;
    }
    KXSocketSet readSet{};
    KXSocketSet writeSet{};
    bool sockets = true;
    {
        // Held only while the sockets are collected, not during the poll, so registering a context
        // or a network change need not wait for the sleep to end.
        KXWMutexGuard guard(&m_execLock);
        for (int i = 0; i < m_slotCount && sockets; ++i) {
            // One negative answer drops the sockets of all contexts for this wait; whatever was
            // already collected is ignored and only the wake descriptor is polled.
            if (m_slots[i] != nullptr && m_slots[i]->FillWaitSets(&readSet, &writeSet) < 0) {
                sockets = false;
            }
        }
    }
    pollfd fds[1 + 2 * 64];
    nfds_t count = 0;
    // The wake descriptor is always entry 0, which the check after the loop depends on.
    fds[count++] = pollfd{wakeFd, POLLIN, 0};
    if (sockets) {
        for (uint32_t i = 0; i < readSet.count; ++i) {
            fds[count++] = pollfd{readSet.sockets[i], POLLIN, 0};
        }
        for (uint32_t i = 0; i < writeSet.count; ++i) {
            fds[count++] = pollfd{writeSet.sockets[i], POLLOUT, 0};
        }
    }
    // A fixed deadline, so a poll restarted after a signal waits only for the remainder. With 400
    // us left, (400 + 999) / 1000 gives a 1 ms timeout.
    const int64_t until = KXWGetPerfTimeUs() + static_cast<int64_t>(ms) * 1000;
    int ready = 0;
    for (;;) {
        const int64_t left = until - KXWGetPerfTimeUs();
        if (left <= 0) {
            break;
        }
        // Rounded up: a wait never ends before its time for want of a finer timer.
        ready = poll(fds, count, static_cast<int>((left + 999) / 1000));
        if (ready >= 0 || errno != EINTR) {
            break;
        }
    }
    // Reading resets the counter to zero, so several wakes merge into one and the next poll does
    // not return at once on an old signal. Ready sockets are not touched here; the next sweep
    // serves them.
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t counter = 0;
        [[maybe_unused]] const ssize_t drained = read(wakeFd, &counter, sizeof(counter));
    }
}

// Affects only the slow-sweep decision; the wait's deadline reads the performance counter
// directly.
void KXWCOMMEXECUTOR::SetPerfClock(PerfClockUs clock) {
    m_perfClock = clock != nullptr ? clock : &KXWGetPerfTimeUs;
}
