/*
 * Runs work on background threads in three ways: a table of task slots polled on every pass, a
 * message queue whose entries each carry one task to run once, and a set of message queues whose
 * messages go to callbacks. A base worker supplies start, wake, idle wait and join, and its loop
 * calls the idle, process and timer hooks that the handler fills in. The slot executor also polls
 * the base workers attached to it and wakes those that have work or whose interval has passed.
 * Stop only asks a loop to end and Join waits for it, so Stop comes first and destruction last. A
 * task submitted as owned is deleted by its worker, any other stays with its submitter.
 */
#include "util/queue/kxwexecutor.h"

#include <cstring>
#include <new>

#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

// Module and level of the executors' own messages.
constexpr int kLogModule = 0;
constexpr int kLogLevel = 3;

// Reverses the cast made in Post: the task pointer travels through the queue as a 64-bit integer,
// and going through intptr_t both ways keeps it intact where pointers are narrower.
KXTHREADTASK* taskOf(const KXWMsg& msg) {
    return reinterpret_cast<KXTHREADTASK*>(static_cast<intptr_t>(msg.llParam));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KXTASKEXECUTOR

KXTASKEXECUTOR::KXTASKEXECUTOR()
    : m_running(0),
      m_attached(0),
      m_sleep(1),
      m_wakeInterval(0),
      m_thread{},
      m_lock(nullptr),
      m_wakeCond{},
      m_threadStarted(false),
      m_loopThreadId(0),
      m_wakePending(0) {
    // The lock and the condition exist before any thread does, because Wake uses both and the
    // destructor calls Wake even on a worker that was never started.
    KXWMutexCreate(&m_lock);
    KXWCondCreate(&m_wakeCond);
}

// Ends the loop before the lock and condition it waits on are destroyed. By now the derived part
// of the object is gone, so a derived worker whose hooks the loop calls has to stop and join in
// its own destructor first, as KXHANDLERTHREAD does.
KXTASKEXECUTOR::~KXTASKEXECUTOR() {
    m_running = 0;
    Wake();
    KXTASKEXECUTOR::Join();
    KXWCondDestroy(&m_wakeCond);
    KXWMutexDestroy(&m_lock);
}

int KXTASKEXECUTOR::Start() {
    // The flag stays set after Stop and after the loop has ended; only Join clears it, so a
    // restart needs Stop, Join and then Start.
    if (m_threadStarted) {
        return -1;
    }
    // Set before the thread is created: the loop tests it before its first pass and would
    // otherwise leave at once.
    m_running = 1;
    if (KXWThreadStart(&KXTASKEXECUTOR::ThreadEntry, this, 0, &m_thread) != 0) {
        KXWLogPrint(1, 2, "Create task executor thread error\n");
        m_running = 0;
        return -1;
    }
    m_threadStarted = true;
    return 0;
}

// Returns without waiting. The flag is cleared before the wake, so a worker leaving its idle wait
// runs one more Process and then finds the flag cleared at the loop test.
int KXTASKEXECUTOR::Stop() {
    m_running = 0;
    Wake();
    return 0;
}

int KXTASKEXECUTOR::Join() {
    // The exchange lets exactly one of several concurrent callers join the thread; the others, and
    // a caller on a worker without a thread, return 0 at once. The running flag is not touched
    // here, so without an earlier Stop the join lasts as long as the loop does.
    if (m_threadStarted.exchange(false)) {
        Wake();
        KXWThreadJoin(&m_thread);
        m_thread = KXWThread{};
    }
    return 0;
}

int KXTASKEXECUTOR::Idle() {
    // Read once, so that the test and the sleep use the same value even if SetSleep runs in
    // between.
    const int ms = m_sleep;
    if (ms > 0) {
        KXWSleep(ms);
    }
    return 0;
}

int KXTASKEXECUTOR::IsAttached() const {
    return m_attached;
}

void KXTASKEXECUTOR::SetAttached(int flag) {
    m_attached = flag;
    if (!flag) {
        // A detached worker no longer waits on the condition, so a sleep of 0 would make its loop
        // spin without a pause.
        if (m_sleep == 0) {
            m_sleep = 1;
        }
        // Nobody wakes a detached worker any more: let it leave its wait and poll.
        Wake();
    }
}

int KXTASKEXECUTOR::GetWakeInterval() const {
    return m_wakeInterval;
}

void KXTASKEXECUTOR::SetWakeInterval(int ms) {
    m_wakeInterval = ms;
}

int KXTASKEXECUTOR::GetSleep() const {
    return m_sleep;
}

void KXTASKEXECUTOR::SetSleep(int ms) {
    m_sleep = ms;
}

int KXTASKEXECUTOR::IsRunning() const {
    return m_running;
}

void KXTASKEXECUTOR::Wake() {
    // Under the lock, with a flag the waiter tests under the same lock: a wake that comes
    // between the worker's idle test and its wait is not lost.
    KXWMutexGuard guard(&m_lock);
    m_wakePending = 1;
    KXWCondSignal(&m_wakeCond);
}

// Blocks until a wake arrives and uses it up; one that is already pending returns at once, and
// several wakes before the wait count as one. The loop goes back to waiting after a wakeup that
// set no flag, while a nonzero result of the wait ends it.
void KXTASKEXECUTOR::WaitForWake() {
    KXWMutexGuard guard(&m_lock);
    while (m_wakePending == 0) {
        if (KXWCondWait(&m_wakeCond, &m_lock) != 0) {
            break;
        }
    }
    m_wakePending = 0;
}

bool KXTASKEXECUTOR::IsOwnThread() const {
    return m_loopThreadId.load() == KXWGetCurrentThreadId();
}

bool KXTASKEXECUTOR::IsThreadStarted() const {
    return m_threadStarted;
}

void KXTASKEXECUTOR::WaitWhileIdle() {
    KXWMutexGuard guard(&m_lock);
    // Waits at most once, unlike WaitForWake: an early return only costs a Process call that finds
    // nothing, and the next pass tests again. Stop clears m_running before it takes this lock in
    // Wake, so it is either seen here or its signal comes once the wait has begun.
    if (m_wakePending == 0 && m_running) {
        KXWCondWait(&m_wakeCond, &m_lock);
    }
    m_wakePending = 0;
}

intptr_t KXTASKEXECUTOR::ThreadEntry(void* self) {
    static_cast<KXTASKEXECUTOR*>(self)->Loop();
    return 0;
}

void KXTASKEXECUTOR::Loop() {
    // Published before the enter hook, so IsOwnThread already answers correctly there and in
    // everything the loop calls.
    m_loopThreadId = KXWGetCurrentThreadId();
    KXWThreadSetName(GetName());
    OnThreadEnter();
    while (m_running) {
        // Only an attached worker blocks here, because the executor thread polls it and wakes it.
        // A detached one goes straight to Process and relies on m_sleep for its pause.
        if (m_attached && IsIdle()) {
            WaitWhileIdle();
        }
        Process();
        // The interval is not measured here: OnTimer runs after every pass while it is nonzero.
        // The spacing comes from the executor thread, which wakes an idle worker once the interval
        // has passed, so a busy worker gets the call after each Process.
        if (m_wakeInterval != 0) {
            OnTimer();
        }
        if (m_sleep != 0) {
            Idle();
        }
    }
    // The thread id is cleared only after the exit hook, so tasks that the hook runs still count
    // as being on the worker's own thread.
    OnThreadExit();
    m_loopThreadId = 0;
}

// ---------------------------------------------------------------------------------------------
// KXEXECUTORTHREAD

KXEXECUTORTHREAD::KXEXECUTORTHREAD()
    : m_running(0),
      m_refusing(0),
      m_passes(0),
      m_loopThreadId(0),
      m_slotCount(0),
      m_sleep(1),
      m_lockTasks(0),
      m_lockAttached(0),
      m_taskLock(nullptr),
      m_attachedLock(nullptr),
      m_thread{},
      m_threadStarted(false) {
    KXWMutexCreate(&m_taskLock);
    KXWMutexCreate(&m_attachedLock);
}

KXEXECUTORTHREAD::~KXEXECUTORTHREAD() {
    m_running = 0;
    // Join logs a failure and returns -1 when there is no thread, so it is called only for one
    // that was started.
    if (m_threadStarted) {
        Join();
    }
    // The loop deletes what is left when it ends; this covers a thread that never ran.
    DeleteRemainingTasks();
    // The largest pass number makes every waiting release due, whatever pass it was meant for.
    RunDeferred(UINT64_MAX);
    KXWMutexDestroy(&m_attachedLock);
    KXWMutexDestroy(&m_taskLock);
}

// Has to succeed before Start and SubmitTask, and fixes the number of slots. A count of 0 is
// accepted but leaves no slot, so SubmitTask on the running executor then returns -3. The two lock
// flags decide whether the loop itself locks the task table and the attached table.
int KXEXECUTORTHREAD::Init(int slotCount, int lockTasks, int lockAttached) {
    if (slotCount < 0) {
        return -1;
    }
    m_lockTasks = lockTasks;
    m_lockAttached = lockAttached;
    m_slotCount = slotCount;
    // The arrays start zeroed, and a null task pointer is what marks a slot as free.
    m_tasks.reset(new (std::nothrow) KXTHREADTASK* [slotCount] {});
    m_owned.reset(new (std::nothrow) int32_t[slotCount]{});
    m_cancel.reset(new (std::nothrow) int32_t[slotCount]{});
    m_attached.reset(new (std::nothrow) KXTASKEXECUTOR* [kMaxAttached] {});
    // Working copy of the slots, allocated once so that a pass can run its tasks without the lock
    // and without allocating.
    m_pass.reset(new (std::nothrow) SlotView[slotCount]{});
    // All or nothing: if one array is missing, all are dropped, and Start and SubmitTask then
    // report an executor that is not initialized.
    if (!m_tasks || !m_owned || !m_cancel || !m_attached || !m_pass) {
        m_tasks.reset();
        m_owned.reset();
        m_cancel.reset();
        m_attached.reset();
        m_pass.reset();
        m_slotCount = 0;
        return -1;
    }
    return 0;
}

int KXEXECUTORTHREAD::Start() {
    if (!m_tasks || !m_owned || !m_cancel) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Task executor is not properly initialized\n");
        return -1;
    }
    if (m_threadStarted) {
        return -1;
    }
    m_running = 1;
    if (KXWThreadStart(&KXEXECUTORTHREAD::ThreadEntry, this, 0, &m_thread) != 0) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Failed to start thread\n");
        m_running = 0;
        return -1;
    }
    m_threadStarted = true;
    return 0;
}

// A caller that already holds the table through LockTasks passes 0 to avoid locking it a second
// time. The matching unlock has to get the same value.
void KXEXECUTORTHREAD::LockTasksIf(int take) {
    if (take) {
        KXWMutexLock(&m_taskLock);
    }
}

void KXEXECUTORTHREAD::UnlockTasksIf(int take) {
    if (take) {
        KXWMutexUnlock(&m_taskLock);
    }
}

// Stores the task in the lowest free slot. Returns -1 for a null task or missing tables, -2 when
// the executor is stopped or refusing after CancelAllTasks, and -3 when all slots are taken. On
// each failure nothing was stored, so the task stays with the caller even if owned is set.
int KXEXECUTORTHREAD::SubmitTask(KXTHREADTASK* task, int owned, int takeLock) {
    if (task == nullptr) {
        return -1;
    }
    int result = 0;
    LockTasksIf(takeLock);
    if (!m_tasks || !m_owned || !m_cancel) {
        result = -1;
    } else if (!m_running || m_refusing) {
        result = -2;
    } else {
        result = -3;
        for (int i = 0; i < m_slotCount; ++i) {
            if (m_tasks[i] == nullptr) {
                // The pointer goes in last because a non-null pointer is what makes the slot count
                // as taken; by then its owner flag is right and no old cancel mark is left.
                m_owned[i] = owned;
                m_cancel[i] = 0;
                m_tasks[i] = task;
                result = 0;
                break;
            }
        }
    }
    UnlockTasksIf(takeLock);
    // Logging waits until the lock is released, so the loop is not held up by it.
    switch (result) {
        case -1:
            KXWLogPrint(kLogModule, kLogLevel,
                        "#ERROR# Task executor is not properly initialized\n");
            break;
        case -2:
            KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Task executor is stopped\n");
            break;
        case -3:
            KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Task executor busy\n");
            break;
        default:
            break;
    }
    return result;
}

// Only marks the first slot with this id; the loop calls Cancel and frees the slot on a later
// pass. A pass that has already copied its marks still calls Execute, and if the task finishes
// there, Cancel is not called at all.
int KXEXECUTORTHREAD::CancelTask(uint32_t taskId, int takeLock) {
    bool found = false;
    LockTasksIf(takeLock);
    if (m_tasks && m_cancel) {
        for (int i = 0; i < m_slotCount; ++i) {
            if (m_tasks[i] != nullptr && m_tasks[i]->uiRequestID == taskId) {
                m_cancel[i] = 1;
                found = true;
                break;
            }
        }
    }
    UnlockTasksIf(takeLock);
    if (!found) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# task not found.\n");
        return -1;
    }
    return 0;
}

// Tells apart tasks that share a request id. The pointer is only compared, never followed, so it
// may belong to a task that has already left the table.
int KXEXECUTORTHREAD::CancelTaskObject(KXTHREADTASK* task, int takeLock) {
    bool found = false;
    LockTasksIf(takeLock);
    if (m_tasks && m_cancel && task != nullptr) {
        for (int i = 0; i < m_slotCount; ++i) {
            if (m_tasks[i] == task) {
                m_cancel[i] = 1;
                found = true;
                break;
            }
        }
    }
    UnlockTasksIf(takeLock);
    return found ? 0 : -1;
}

// Takes no lock. The result is good only while the caller holds the task lock, since the loop may
// free the slot and delete an owned task right after it is released.
KXTHREADTASK* KXEXECUTORTHREAD::FindTask(uint32_t taskId) {
    if (!m_tasks) {
        return nullptr;
    }
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_tasks[i] != nullptr && m_tasks[i]->uiRequestID == taskId) {
            return m_tasks[i];
        }
    }
    return nullptr;
}

int KXEXECUTORTHREAD::LockTasks() {
    return KXWMutexLock(&m_taskLock);
}

int KXEXECUTORTHREAD::UnlockTasks() {
    KXWMutexUnlock(&m_taskLock);
    return 0;
}

// Looks the task up again on each round and sleeps with its own lock released, so that the loop
// can free the slot. Gone means out of the table: the destructor of an owned task may still be
// running. Without wait, a task still present gives -4. With wait there is no time limit, so a
// task must not wait here for its own id.
int KXEXECUTORTHREAD::WaitTaskGone(uint32_t taskId, int takeLock, int wait) {
    for (;;) {
        LockTasksIf(takeLock);
        const bool present = FindTask(taskId) != nullptr;
        UnlockTasksIf(takeLock);
        if (!present) {
            return 0;
        }
        if (!wait) {
            return -4;
        }
        KXWSleep(1);
    }
}

int KXEXECUTORTHREAD::CancelAllTasks(int waitMs) {
    int cancelled = 0;
    LockTasksIf(m_lockTasks);
    // Set under the same lock as the marks, so no task can slip in behind them. It stays set until
    // AcceptTasks.
    m_refusing = 1;
    for (int i = 0; m_tasks && m_cancel && i < m_slotCount; ++i) {
        if (m_tasks[i] != nullptr) {
            m_cancel[i] = 1;
            ++cancelled;
        }
    }
    UnlockTasksIf(m_lockTasks);
    // Waiting makes no sense on the loop's own thread, which is the one that empties the slots, or
    // once the executor is stopped. The marks are set all the same, and -4 tells that there were
    // tasks to cancel.
    if (!m_running || m_loopThreadId.load() == KXWGetCurrentThreadId()) {
        return cancelled == 0 ? 0 : -4;
    }
    // A negative wait counts as 0, which still leaves at least one check before the time limit is
    // tested.
    const uint64_t end = KXWGetTickCount() + static_cast<uint64_t>(waitMs > 0 ? waitMs : 0);
    bool empty = false;
    uint64_t passes = 0;
    for (;;) {
        if (!empty && CountTasks() == 0) {
            // The pass that freed the last slot deletes its task after freeing it: the wait
            // ends with the first pass that ends from here on.
            empty = true;
            passes = m_passes.load();
        }
        // The pass counter goes up after the pass has deleted its finished tasks. If 7 was read
        // when the table was found empty, reading 8 means that those destructors have returned.
        if (empty && m_passes.load() != passes) {
            return 0;
        }
        if (!m_running || KXWGetTickCount() > end) {
            KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Tasks still running after cancel\n");
            return -4;
        }
        KXWSleep(1);
    }
}

int KXEXECUTORTHREAD::CountTasks() {
    int count = 0;
    LockTasksIf(m_lockTasks);
    for (int i = 0; m_tasks && i < m_slotCount; ++i) {
        count += m_tasks[i] != nullptr ? 1 : 0;
    }
    UnlockTasksIf(m_lockTasks);
    return count;
}

// Runs the release once the loop has gone through at least one whole pass after this call, so that
// nothing a running pass has copied is still in use. Without a loop the caller runs it at once. An
// empty function is ignored.
void KXEXECUTORTHREAD::DeferRelease(std::function<void()> release) {
    if (!release) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_deferredLock);
        // Tested under the lock that the loop holds when it clears the id, so an entry is either
        // queued before the final drain or not queued at all.
        if (m_loopThreadId.load() != 0) {
            // The counter holds finished passes. With 5 finished, pass 6 may be under way, so the
            // release is due at 7: the end of pass 6 skips it and the end of pass 7 runs it.
            m_deferred.emplace_back(m_passes.load() + 2, std::move(release));
            m_hasDeferred = true;
            return;
        }
    }
    release();
}

void KXEXECUTORTHREAD::RunDeferred(uint64_t passes) {
    // Spares the usual pass the mutex. An entry added just after this test is picked up by a later
    // call.
    if (!m_hasDeferred.load()) {
        return;
    }
    // Due entries are moved out under the lock and called after it is released, so a release may
    // itself call DeferRelease.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> guard(m_deferredLock);
        for (auto it = m_deferred.begin(); it != m_deferred.end();) {
            if (it->first <= passes) {
                due.push_back(std::move(it->second));
                it = m_deferred.erase(it);
            } else {
                ++it;
            }
        }
        m_hasDeferred = !m_deferred.empty();
    }
    for (std::function<void()>& release : due) {
        release();
    }
}

void KXEXECUTORTHREAD::AcceptTasks() {
    LockTasksIf(m_lockTasks);
    m_refusing = 0;
    UnlockTasksIf(m_lockTasks);
}

// Takes the first free entry and returns -1 when there is none. Duplicates are not looked for:
// attaching the same worker twice uses two entries, and each DetachExecutor clears one.
int KXEXECUTORTHREAD::AttachExecutor(KXTASKEXECUTOR* executor) {
    if (executor == nullptr || !m_attached) {
        return -1;
    }
    int result = -1;
    if (m_lockAttached) {
        KXWMutexLock(&m_attachedLock);
    }
    for (int i = 0; i < kMaxAttached; ++i) {
        if (m_attached[i] == nullptr) {
            m_attached[i] = executor;
            result = 0;
            break;
        }
    }
    if (m_lockAttached) {
        KXWMutexUnlock(&m_attachedLock);
    }
    if (result == 0) {
        // The worker is told only after it is in the table, so it does not start to block before
        // the loop can find it. Until then the loop skips the entry, as IsAttached is still 0.
        executor->SetAttached(1);
    }
    return result;
}

// Clears the table entry but leaves the worker's attached flag alone, so an idle worker keeps
// blocking until something wakes it or SetAttached(0) sends it back to polling. With
// m_lockAttached set, the loop no longer touches the worker once this returns, because it holds
// that lock for its whole poll.
int KXEXECUTORTHREAD::DetachExecutor(KXTASKEXECUTOR* executor) {
    if (executor == nullptr || !m_attached) {
        return -1;
    }
    int result = -1;
    if (m_lockAttached) {
        KXWMutexLock(&m_attachedLock);
    }
    for (int i = 0; i < kMaxAttached; ++i) {
        if (m_attached[i] == executor) {
            m_attached[i] = nullptr;
            result = 0;
            break;
        }
    }
    if (m_lockAttached) {
        KXWMutexUnlock(&m_attachedLock);
    }
    return result;
}

// Returns -1 when no thread was started, unlike the base worker's Join. It does not clear the
// running flag, so Stop has to come first for the wait to end.
int KXEXECUTORTHREAD::Join() {
    if (!m_threadStarted || KXWThreadJoin(&m_thread) != 0) {
        KXWLogPrint(kLogModule, kLogLevel, "%p, executorthread join failed\n",
                    static_cast<void*>(this));
        return -1;
    }
    m_thread = KXWThread{};
    m_threadStarted = false;
    KXWLogPrint(kLogModule, kLogLevel, "%p, executorthread join succeed\n",
                static_cast<void*>(this));
    return 0;
}

// Needs no wake, since this loop never blocks on a condition and only sleeps between passes. Tasks
// still in the table after the last pass get neither Execute nor Cancel; the owned ones are
// deleted.
int KXEXECUTORTHREAD::Stop() {
    m_running = 0;
    return 0;
}

int KXEXECUTORTHREAD::SetSleep(int ms) {
    m_sleep = ms;
    return 0;
}

int KXEXECUTORTHREAD::LockExecutors() {
    return KXWMutexLock(&m_attachedLock);
}

int KXEXECUTORTHREAD::UnlockExecutors() {
    KXWMutexUnlock(&m_attachedLock);
    return 0;
}

int KXEXECUTORTHREAD::GetSlotCount() const {
    return m_slotCount;
}

// Null before a successful Init. Reading the entries needs LockTasks, as the loop and SubmitTask
// change them.
KXTHREADTASK** KXEXECUTORTHREAD::GetTaskTable() {
    return m_tasks.get();
}

int KXEXECUTORTHREAD::IsRunning() const {
    return m_running;
}

bool KXEXECUTORTHREAD::IsOwnThread() const {
    const uint32_t loop = m_loopThreadId.load();
    return loop != 0 && loop == KXWGetCurrentThreadId();
}

intptr_t KXEXECUTORTHREAD::ThreadEntry(void* self) {
    static_cast<KXEXECUTORTHREAD*>(self)->Loop();
    return 0;
}

// Returns the task only if it is owned and null otherwise, so the caller can delete the result
// either way. The deletion comes after the lock is released, so a destructor may call back into
// the executor.
KXTHREADTASK* KXEXECUTORTHREAD::FreeSlot(int index) {
    LockTasksIf(m_lockTasks);
    KXTHREADTASK* task = m_tasks[index];
    const bool owned = m_owned[index] != 0;
    m_tasks[index] = nullptr;
    m_owned[index] = 0;
    m_cancel[index] = 0;
    UnlockTasksIf(m_lockTasks);
    return owned ? task : nullptr;
}

void KXEXECUTORTHREAD::DeleteRemainingTasks() {
    if (!m_tasks || !m_pass) {
        return;
    }
    // Cleared under the lock, deleted after it: a task's destructor runs with no lock held.
    LockTasksIf(m_lockTasks);
    for (int i = 0; i < m_slotCount; ++i) {
        // The pass copy doubles as the list of tasks to delete, which works only because no pass
        // is running when this is called.
        m_pass[i].task = m_owned[i] ? m_tasks[i] : nullptr;
        m_tasks[i] = nullptr;
        m_owned[i] = 0;
        m_cancel[i] = 0;
    }
    UnlockTasksIf(m_lockTasks);
    for (int i = 0; i < m_slotCount; ++i) {
        delete m_pass[i].task;
        m_pass[i].task = nullptr;
    }
}

void KXEXECUTORTHREAD::Loop() {
    KXWThreadSetName("executor");
    m_loopThreadId = KXWGetCurrentThreadId();
    const int slotCount = m_slotCount;
    uint64_t lastWake[kMaxAttached];
    const uint64_t start = KXWGetTickCount();
    // Starts every interval at loop entry, so the first timed wake comes after a full interval and
    // not on the first pass.
    for (uint64_t& at : lastWake) {
        at = start;
    }
    KXWLogPrint(kLogModule, kLogLevel, "Task executor thread enter\n");

    while (m_running) {
        // Only this thread empties slots, so the tasks copied here stay alive through the pass
        // even though the lock is released before they run.
        LockTasksIf(m_lockTasks);
        // Tasks and marks are copied together. A task submitted or cancelled after this point is
        // seen on the next pass.
        for (int i = 0; i < slotCount; ++i) {
            m_pass[i].task = m_tasks[i];
            m_pass[i].cancel = m_cancel[i];
        }
        UnlockTasksIf(m_lockTasks);

        for (int i = 0; i < slotCount; ++i) {
            KXTHREADTASK* task = m_pass[i].task;
            if (task == nullptr) {
                continue;
            }
            bool finished = true;
            // A cancelled task is finished whatever Cancel returns, while Execute keeps its slot
            // as long as it returns 0 or more.
            if (m_pass[i].cancel) {
                task->Cancel();
            } else {
                finished = task->Execute() < 0;
            }
            if (finished) {
                delete FreeSlot(i);
            }
        }

        if (m_lockAttached) {
            KXWMutexLock(&m_attachedLock);
        }
        for (int i = 0; i < kMaxAttached; ++i) {
            KXTASKEXECUTOR* executor = m_attached[i];
            if (executor == nullptr || !executor->IsAttached()) {
                continue;
            }
            const uint64_t now = KXWGetTickCount();
            const int interval = executor->GetWakeInterval();
            // Wakes a worker that has work, or one whose interval has run out; an interval of 0
            // leaves only the first reason. With 2000, an idle worker is woken once more than 2000
            // ms have passed since its last wake. A wake for work restarts that count too.
            if (!executor->IsIdle() ||
                (interval != 0 && now - lastWake[i] > static_cast<uint64_t>(interval))) {
                executor->Wake();
                lastWake[i] = now;
            }
        }
        if (m_lockAttached) {
            KXWMutexUnlock(&m_attachedLock);
        }

        // fetch_add returns the old count, so adding 1 gives the number of the pass that just
        // ended: an old value of 6 runs the releases due at 7.
        RunDeferred(m_passes.fetch_add(1) + 1);
        const int sleep = m_sleep;
        if (sleep > 0) {
            KXWSleep(sleep);
        }
    }

    // Comes before the id is cleared, so a release deferred by a task's destructor is still queued
    // and then run by the final drain below.
    DeleteRemainingTasks();
    {
        // From here on a release that comes is run by its caller.
        std::lock_guard<std::mutex> guard(m_deferredLock);
        m_loopThreadId = 0;
    }
    RunDeferred(UINT64_MAX);
    KXWLogPrint(kLogModule, kLogLevel, "Task executor thread exit\n");
}

// ---------------------------------------------------------------------------------------------
// KXHANDLERTHREAD

void KXHANDLERTHREAD::QueueDeleter::operator()(KXWMsgQueue* queue) const {
    // Also runs for a queue whose init failed in InitQueue; the struct was zeroed when it was
    // allocated.
    KXWMsgQueueDestroy(queue);
    delete queue;
}

KXHANDLERTHREAD::KXHANDLERTHREAD()
    : m_runOnExit(0), m_timerHandler(nullptr), m_timerHandlerOwned(0), m_message{} {
    // While attached and idle, the handler is woken after about 2000 ms so that OnTimer runs. The
    // sleep of 0 lets queued tasks follow each other without a pause.
    SetWakeInterval(2000);
    m_sleep = 0;
}

KXHANDLERTHREAD::~KXHANDLERTHREAD() {
    // The loop calls this class's operations: it must end before any of them goes away.
    KXTASKEXECUTOR::Stop();
    KXTASKEXECUTOR::Join();
    // Deletes the owned tasks without running them. It matters for a handler whose thread never
    // ran, since otherwise the exit hook has already emptied the queue.
    ClearQueue(0);
    m_queue.reset();
}

int KXHANDLERTHREAD::InitQueue(int capacity) {
    if (m_queue) {
        return -1;  // the thread may already be reading the queue it has
    }
    std::unique_ptr<KXWMsgQueue, QueueDeleter> queue(new (std::nothrow) KXWMsgQueue{});
    // Overwrite stays on so that cancelling one task by id never discards the older ones; a
    // full queue is refused by PostTask instead of dropping its oldest task.
    if (!queue || KXWMsgQueueInit(1, 1, capacity, 0, queue.get()) != 0) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Failed to set queue params\n");
        return -1;
    }
    // Handed over only after init succeeded, so a failure leaves m_queue null and InitQueue can be
    // called again.
    m_queue = std::move(queue);
    return 0;
}

int KXHANDLERTHREAD::PostTask(KXTHREADTASK* task, int owned) {
    if (task == nullptr) {
        return -1;
    }
    // CancelTask casts the id the same way, so large ids still match: 4294967295 becomes -1 on
    // both sides.
    return Post(task, static_cast<int32_t>(task->uiRequestID), owned);
}

// Returns 0, or -2 when the handler is not running, -3 when the queue is full and -1 for other put
// errors. On each failure the task was not queued and stays with the caller, owned or not. Tasks
// posted before Start are refused as well.
int KXHANDLERTHREAD::Post(KXTHREADTASK* object, int32_t id, int owned) {
    KXWMsg msg{};
    msg.iID = id;
    // Carries the ownership flag, which decides later whether the task is deleted after it has
    // run, been cancelled or been cleared.
    msg.iParam0 = owned;
    msg.llParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
    if (!m_running) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Handler thread is stopped\n");
        return -2;
    }
    // The fullness test and the put are one step under the queue's lock, so two posters
    // cannot both see the last free slot. Dropping the oldest task instead would leave its
    // poster, which was told that the post succeeded, waiting for a result that never comes.
    const int result = KXWMsgQueuePutNoDrop(&msg, m_queue.get());
    if (result == 0) {
        return 0;
    }
    if (result == -2) {
        KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Queue is full\n");
        return -3;
    }
    KXWLogPrint(kLogModule, kLogLevel, "#ERROR# Failed to put into queue\n");
    return -1;
}

// Reaches only tasks that are still queued, because Process takes the message out before it runs
// the task. An owned task is deleted on the calling thread without Execute or Cancel being called;
// one that is not owned is left to its submitter.
int KXHANDLERTHREAD::CancelTask(uint32_t requestId) {
    KXWLogPrint(kLogModule, kLogLevel, "##Try to cancel the task[uiRequestID]:%d\n",
                static_cast<int>(requestId));
    KXWMsg msg{};
    const int result = KXWMsgQueueFindById(static_cast<int32_t>(requestId), &msg, 1, m_queue.get());
    if (result != 0) {
        KXWLogPrint(kLogModule, kLogLevel, "##Find and cancel tag error\n");
        return result;
    }
    if (msg.iParam0) {
        delete taskOf(msg);
    }
    KXWLogPrint(kLogModule, kLogLevel, "##Find and cancel tag success\n");
    return 0;
}

int KXHANDLERTHREAD::ClearQueue(int run) {
    if (m_queue) {
        // Each message leaves the queue before its task runs, so the task runs without the
        // queue's lock and may post to this queue itself. Tasks that are not owned leave the
        // queue too: the handler never deletes them, and keeping them would let a later clear
        // run them a second time.
        KXWMsg msg{};
        while (KXWMsgQueueTake(&msg, m_queue.get()) == 0) {
            KXTHREADTASK* task = taskOf(msg);
            if (task == nullptr) {
                continue;
            }
            if (run) {
                task->Execute();
            }
            if (msg.iParam0) {
                delete task;
            }
        }
    }
    // The timer handler goes together with the queue's content, so it has to be set again before
    // another Start.
    if (m_timerHandler != nullptr && m_timerHandlerOwned) {
        delete m_timerHandler;
    }
    m_timerHandler = nullptr;
    m_timerHandlerOwned = 0;
    return 0;
}

int KXHANDLERTHREAD::SetTimerHandler(KXTHREADTASK* object, int owned) {
    // Until the thread is joined its loop may be inside the handler's Execute.
    if (IsThreadStarted() && !IsOwnThread()) {
        return -1;
    }
    // Setting the same object again must not delete it; only its ownership changes then.
    if (m_timerHandler != nullptr && m_timerHandlerOwned && m_timerHandler != object) {
        delete m_timerHandler;
    }
    m_timerHandler = object;
    m_timerHandlerOwned = owned;
    return 0;
}

int KXHANDLERTHREAD::StopAndRunQueued() {
    // Set before the stop, because the loop reads it in OnThreadExit, which may run as soon as the
    // stop is seen. The queued tasks then run on the handler's own thread.
    m_runOnExit = 1;
    return KXTASKEXECUTOR::Stop();
}

int KXHANDLERTHREAD::Start() {
    if (!m_queue) {
        KXWLogPrint(kLogModule, kLogLevel,
                    "#ERROR# Failed to start handler. Message queue not initialized\n");
        return -1;
    }
    return KXTASKEXECUTOR::Start();
}

int KXHANDLERTHREAD::IsIdle() {
    return m_queue ? KXWMsgQueueIsEmpty(1, m_queue.get()) : 1;
}

// Takes one message per pass, so a stop request and the timer get their turn between two tasks. An
// empty queue is normal here, since a timed wake arrives without a message.
int KXHANDLERTHREAD::Process() {
    if (!m_queue || KXWMsgQueueTake(&m_message.msg, m_queue.get()) != 0) {
        return 0;
    }
    KXTHREADTASK* task = taskOf(m_message.msg);
    if (task != nullptr) {
        task->Execute();
        if (m_message.msg.iParam0) {
            delete task;
        }
    }
    return 0;
}

int KXHANDLERTHREAD::OnTimer() {
    if (m_timerHandler != nullptr) {
        m_timerHandler->Execute();
    }
    return 0;
}

int KXHANDLERTHREAD::OnThreadEnter() {
    KXWLogPrint(kLogModule, kLogLevel, "Handler thread enter\n");
    return 0;
}

int KXHANDLERTHREAD::OnThreadExit() {
    // Runs on the handler thread, so a Join returns only after the queued tasks have been run or
    // dropped.
    ClearQueue(m_runOnExit);
    KXWLogPrint(kLogModule, kLogLevel, "Handler thread exit\n");
    return 0;
}

const char* KXHANDLERTHREAD::GetName() {
    return "handler";
}

// ---------------------------------------------------------------------------------------------
// KXEventFlinger

KXEventFlinger::KXEventFlinger()
    : m_flingerThread{},
      m_flingerStarted(false),
      m_name{"KXEventFlinger"},
      m_stop(0),
      m_table(nullptr),
      m_ids{},
      m_count(0),
      m_callbacks{},
      m_event{} {
    KXWEventCreate(&m_event);
}

KXEventFlinger::~KXEventFlinger() {
    Stop();
    Join();
    // The queues outlive the flinger: a later put must not signal a destroyed event.
    const int count = m_count;
    // Runs after the join, when the loop no longer uses the event. Ids whose queue is not in the
    // table are skipped.
    for (int i = 0; i < count; ++i) {
        if (KXWMsgQueue* queue = KXWMsgQueueTableGet(m_ids[i], m_table)) {
            KXWMsgQueueDetachEvent(&m_event, queue);
        }
    }
    KXWEventDestroy(&m_event);
}

void KXEventFlinger::SetQueueTable(KXWMsgQueueTable* table) {
    m_table = table;
}

// Returns the new number of queues, so 1 for the first, or -1 when the list is full, no table is
// set or the id is out of range. An id without a queue is accepted and looked up again on each
// pass, but no event is set for it here.
int KXEventFlinger::AddQueue(int queueId) {
    const int count = m_count;
    if (count >= kMaxQueues || m_table == nullptr || queueId < 0 ||
        queueId >= KXW_MSG_QUEUE_TABLE_SIZE) {
        return -1;
    }
    KXWMsgQueue* queue = KXWMsgQueueTableGet(queueId, m_table);
    if (queue != nullptr && queue->maxPayload > KXW_MSG_MAX_PAYLOAD) {
        return -1;  // its messages would not fit the flinger's message buffer
    }
    m_ids[count] = queueId;
    if (queue != nullptr) {
        KXWMsgQueueSetEvents(&m_event, nullptr, queue);
    }
    // Raised last, so that a loop reading the count finds every entry below it filled in.
    m_count = count + 1;
    return count + 1;
}

void KXEventFlinger::SetCallbacks(KXFlingerMessageCallback message, KXFlingerThreadCallback enter,
                                  KXFlingerThreadCallback exit, void* userData) {
    // The loop copies the callbacks under this lock, so it never pairs a new function with the old
    // userData. A loop callback set earlier stays in place, and Dispatch then prefers it to the
    // message callback.
    KXWEventLock(&m_event);
    m_callbacks.message = message;
    m_callbacks.enter = enter;
    m_callbacks.exit = exit;
    m_callbacks.userData = userData;
    KXWEventUnlock(&m_event);
}

void KXEventFlinger::SetLoopCallback(KXFlingerLoopCallback loop, KXFlingerThreadCallback enter,
                                     KXFlingerThreadCallback exit, void* userData) {
    KXWEventLock(&m_event);
    m_callbacks.loop = loop;
    m_callbacks.enter = enter;
    m_callbacks.exit = exit;
    m_callbacks.userData = userData;
    KXWEventUnlock(&m_event);
}

int KXEventFlinger::Start() {
    if (m_flingerStarted) {
        return -1;
    }
    // Cleared before the thread exists, so that a flinger that was stopped and joined can start
    // again without its loop ending after one pass.
    m_stop = 0;
    if (KXWThreadStart(&KXEventFlinger::ThreadEntry, this, 0, &m_flingerThread) != 0) {
        KXWLogPrint(kLogModule, 2, "(%s) Failed to start thread\n", m_name);
        return -1;
    }
    m_flingerStarted = true;
    return 0;
}

int KXEventFlinger::Stop() {
    // Flag and signal under the event's lock: the thread is either before its idle test (and
    // sees the flag) or counted as waiting (and gets the signal).
    KXWEventLock(&m_event);
    m_stop = 1;
    KXWEventSignal(&m_event);
    KXWEventUnlock(&m_event);
    return 0;
}

int KXEventFlinger::Join() {
    if (m_flingerStarted.exchange(false)) {
        KXWThreadJoin(&m_flingerThread);
        m_flingerThread = KXWThread{};
    }
    return 0;
}

// Callers work on a copy so that the callbacks run without the event's lock and may change the
// callbacks themselves.
KXEventFlinger::Callbacks KXEventFlinger::CopyCallbacks() {
    KXWEventLock(&m_event);
    Callbacks callbacks = m_callbacks;
    KXWEventUnlock(&m_event);
    return callbacks;
}

// Takes the event's lock for the copy. The loop already holds that lock at its idle test, so it
// calls IsIdleWith directly.
int KXEventFlinger::IsIdle() {
    return IsIdleWith(CopyCallbacks());
}

int KXEventFlinger::IsIdleWith(const Callbacks& callbacks) {
    // An idle callback replaces the scan of the queues. The loop calls it with the event's lock
    // held.
    if (callbacks.idle != nullptr) {
        return callbacks.idle(callbacks.userData);
    }
    const int count = m_count;
    for (int i = 0; i < count; ++i) {
        KXWMsgQueue* queue = KXWMsgQueueTableGet(m_ids[i], m_table);
        // Has to skip the same queues as Dispatch: one that counted as busy here but was never
        // read there would keep the loop from ever waiting.
        if (queue != nullptr && queue->maxPayload <= KXW_MSG_MAX_PAYLOAD &&
            !KXWMsgQueueIsEmpty(1, queue)) {
            return 0;
        }
    }
    return 1;
}

void KXEventFlinger::Dispatch(const Callbacks& callbacks) {
    // A loop callback takes over the whole pass: no queue is read here and the message callback is
    // not called.
    if (callbacks.loop != nullptr) {
        callbacks.loop(m_table, callbacks.userData);
        return;
    }
    const int count = m_count;
    // Takes at most one message from each queue per call, so a long queue cannot hold back the
    // others. With 3 messages in one queue and 1 in the next, the first call delivers one of each
    // and two more calls deliver the rest.
    for (int i = 0; i < count; ++i) {
        const int id = m_ids[i];
        KXWMsgQueue* queue = KXWMsgQueueTableGet(id, m_table);
        // A queue whose messages could be longer than the buffer is left alone.
        if (queue == nullptr || queue->maxPayload > KXW_MSG_MAX_PAYLOAD) {
            continue;
        }
        KXWMsgRecord record{};
        // The message is taken even when no message callback is set, and is then dropped.
        if (KXWMsgQueueTake(&record.msg, queue) == 0 && callbacks.message != nullptr) {
            callbacks.message(id, &record.msg, callbacks.userData);
        }
    }
}

int KXEventFlinger::Process() {
    Dispatch(CopyCallbacks());
    return 0;
}

int KXEventFlinger::OnTimer() {
    return 0;
}

int KXEventFlinger::OnThreadEnter() {
    KXWLogPrint(12, kLogLevel, "KXEventFlinger::  (%s) thread enter\n", m_name);
    return 0;
}

int KXEventFlinger::OnThreadExit() {
    const Callbacks callbacks = CopyCallbacks();
    if (callbacks.exit != nullptr) {
        callbacks.exit(callbacks.userData);
    }
    KXWLogPrint(12, kLogLevel, "KXEventFlinger::  (%s) thread exit\n", m_name);
    return 0;
}

const char* KXEventFlinger::GetName() {
    return "event flinger";
}

int KXEventFlinger::IsStarted() const {
    return m_flingerStarted ? 1 : 0;
}

int KXEventFlinger::GetQueueCount() const {
    return m_count;
}

int KXEventFlinger::GetQueueId(int index) const {
    return index >= 0 && index < m_count ? m_ids[index] : -1;
}

intptr_t KXEventFlinger::ThreadEntry(void* self) {
    static_cast<KXEventFlinger*>(self)->Loop();
    return 0;
}

void KXEventFlinger::Loop() {
    KXWThreadSetName(m_name);
    KXWLogPrint(kLogModule, kLogLevel, "(%s) thread enter\n", m_name);
    Callbacks callbacks = CopyCallbacks();
    if (callbacks.enter != nullptr) {
        callbacks.enter(callbacks.userData);
    }
    for (;;) {
        KXWEventLock(&m_event);
        // A put signals only after its queue's lock is released and under the event's lock,
        // so it either lands before this test or wakes the wait.
        if (IsIdleWith(m_callbacks) && m_stop == 0) {
            KXWEventWait(&m_event);
        }
        // Copied after the wait, so callbacks that were changed while the thread slept are already
        // used for this pass.
        callbacks = m_callbacks;
        KXWEventUnlock(&m_event);

        // Runs without the event's lock. After a stop it still runs once, so up to one more
        // message per queue is delivered and the rest stay in their queues.
        Dispatch(callbacks);
        if (m_stop) {
            break;
        }
        KXWSleep(1);
    }
    // Copied again, because the last Dispatch may have run callbacks that replaced the exit
    // callback.
    callbacks = CopyCallbacks();
    if (callbacks.exit != nullptr) {
        callbacks.exit(callbacks.userData);
    }
    KXWLogPrint(kLogModule, kLogLevel, "(%s) thread exit\n", m_name);
}
