#include "comm/engine/kxwcommexecutor.h"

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

KXWCOMMEXECUTOR::KXWCOMMEXECUTOR() : m_perfClock(&KXWGetPerfTimeUs) {
    KXWMutexCreate(&m_execLock);
    SetWakeInterval(kWakeIntervalMs);
}

KXWCOMMEXECUTOR::~KXWCOMMEXECUTOR() {
    // The loop calls this class's operations: it must end before they go away.
    Stop();
    Join();
    m_slots.reset();
    KXWMutexDestroy(&m_execLock);
}

int KXWCOMMEXECUTOR::Init(int count) {
    if (count <= 0) {
        return -1;
    }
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
            if (m_pOutQueue != nullptr) {
                comm->SetOutQueue(m_pOutQueue);
            }
            m_slots[i] = comm;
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
    if (elapsed >= kSlowSweepUs && m_passesWithoutSleep < kMaxPassesWithoutSleep) {
        ++m_passesWithoutSleep;
        return 0;
    }
    KXTASKEXECUTOR::Idle();
    m_passesWithoutSleep = 0;
    return 0;
}

void KXWCOMMEXECUTOR::SetPerfClock(PerfClockUs clock) {
    m_perfClock = clock != nullptr ? clock : &KXWGetPerfTimeUs;
}
