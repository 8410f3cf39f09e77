#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/queue/kxthreadtask.h"
#include "util/queue/kxwmsgqueue.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

// Task executors: the threads that run the application's work off the UI thread.
//
// What each owns, and its thread:
// - KXEXECUTORTHREAD ("executor"): a table of task slots. Its thread makes one pass every
//   millisecond: each occupied slot gets one Execute (or, once a cancel was requested, one
//   Cancel); a task that finished or was cancelled leaves its slot and is deleted when it was
//   submitted owned. After the slots it wakes the attached workers (up to 5) that have work or
//   whose wake interval ran out. Owned tasks still in slots when it stops are deleted unrun.
// - KXTASKEXECUTOR: base of the workers that run a loop on their own thread (Process, then
//   OnTimer when a wake interval is set, then Idle when a sleep is set). An attached worker
//   with nothing to do sleeps on its wake condition until the executor thread wakes it.
// - KXHANDLERTHREAD ("handler"): a locked queue of task messages; its thread runs each queued
//   task once, in order, and deletes the owned ones. A post into a full queue is refused (-3);
//   older tasks are never pushed out.
// - KXEventFlinger ("KXEventFlinger"): polls registered queues of a KXWMsgQueueTable on its own
//   thread and hands each message to a callback, one message per queue per pass. Its event is
//   attached to those queues, so it sleeps without time-out while all of them are empty.
//
// Locks, in the order they may be taken:
// - executor thread: the attached lock (held while it tests and wakes workers), then a worker's
//   own lock (Wake) or the locks its IsIdle takes (a queue's lock);
// - executor thread: the task lock guards the slots; the thread copies the slots under it once
//   per pass and frees a slot under it, but calls Execute, Cancel and task destructors with no
//   lock held. A caller that uses a task returned by FindTask holds LockTasks meanwhile;
// - event flinger: its event's lock (held over the idle test and to copy the callbacks), then
//   the queues' locks. A queue releases its lock before it signals the event;
// - no lock of this file is held while a task or a callback runs.
//
// Derived workers must stop and join their thread in their own destructor: the loop calls
// their virtual operations, which are gone by the time the base destructor runs.

// Worker with its own thread, attachable to a KXEXECUTORTHREAD.
class KXTASKEXECUTOR {
public:
    KXTASKEXECUTOR();
    // running = 0, wakes and joins the thread when it was started, destroys the lock and the
    // condition.
    virtual ~KXTASKEXECUTOR();

    KXTASKEXECUTOR(const KXTASKEXECUTOR&) = delete;
    KXTASKEXECUTOR& operator=(const KXTASKEXECUTOR&) = delete;

    // 1 when there is nothing to do. Called by the worker's thread and by the executor thread.
    virtual int IsIdle() = 0;
    // running = 1 and starts the thread: 0, or -1 (logged) when it cannot be started or is
    // already started.
    virtual int Start();
    // running = 0 and wakes the thread; the loop ends after its current pass.
    virtual int Stop();
    // When the thread was started: wakes it, joins it and forgets it (it may be started again).
    virtual int Join();
    virtual int OnThreadEnter() = 0;
    // One unit of work.
    virtual int Process() = 0;
    // Called on every pass while a wake interval is set.
    virtual int OnTimer() = 0;
    // Sleeps the sleep interval.
    virtual int Idle();
    virtual int OnThreadExit() = 0;
    virtual const char* GetName() = 0;

    int IsAttached() const;
    // Detaching while the sleep is 0 sets it to 1, so that an unattached worker does not spin.
    void SetAttached(int flag);
    int GetWakeInterval() const;
    void SetWakeInterval(int ms);
    int GetSleep() const;
    void SetSleep(int ms);
    int IsRunning() const;
    // Wakes the thread from its idle wait; a wake given before the wait begins is kept.
    void Wake();
    // Waits until woken.
    void WaitForWake();

protected:
    // Whether the calling thread is this worker's loop thread.
    bool IsOwnThread() const;
    bool IsThreadStarted() const;

    std::atomic<int32_t> m_running;
    std::atomic<int32_t> m_attached;
    std::atomic<int32_t> m_sleep;         // milliseconds, default 1
    std::atomic<int32_t> m_wakeInterval;  // milliseconds, 0 = none
    KXWThread m_thread;
    KXWMutex m_lock;
    KXWCond m_wakeCond;

private:
    static intptr_t ThreadEntry(void* self);
    void Loop();
    // Waits on the wake condition unless a wake arrived since the last wait.
    void WaitWhileIdle();

    std::atomic<bool> m_threadStarted;
    std::atomic<uint32_t> m_loopThreadId;
    int32_t m_wakePending;  // guarded by m_lock
};

// The thread that polls the task slots and wakes the attached workers.
class KXEXECUTORTHREAD {
public:
    static constexpr int kMaxAttached = 5;

    KXEXECUTORTHREAD();
    // running = 0, joins the thread (which deletes the owned tasks still in slots), frees the
    // arrays and destroys both locks.
    virtual ~KXEXECUTORTHREAD();

    KXEXECUTORTHREAD(const KXEXECUTORTHREAD&) = delete;
    KXEXECUTORTHREAD& operator=(const KXEXECUTORTHREAD&) = delete;

    // Allocates slotCount empty slots and the attached table, replacing earlier arrays: 0, or
    // -1 for a negative count or without memory. Called before Start.
    int Init(int slotCount, int lockTasks, int lockAttached);
    // 0; -1 (logged) without Init or when the thread cannot be started.
    int Start();
    // 0 stored; -1 not initialised; -2 stopped; -3 every slot occupied. On failure the task is
    // not taken and stays the caller's.
    int SubmitTask(KXTHREADTASK* task, int owned, int takeLock);
    // Requests the cancellation of the first task with that id: its Cancel is called on the next
    // pass instead of Execute and the slot is freed. 0, or -1 (logged) when no slot holds it.
    int CancelTask(uint32_t taskId, int takeLock);
    int CancelTaskObject(KXTHREADTASK* task, int takeLock);
    // Takes no lock: a caller that uses the task holds LockTasks for as long as it does.
    KXTHREADTASK* FindTask(uint32_t taskId);
    int LockTasks();
    int UnlockTasks();
    // 0 once no slot holds the id; while one does, -4 at once without wait, else polls every
    // millisecond.
    int WaitTaskGone(uint32_t taskId, int takeLock, int wait);
    // For an owner about to free what the tasks use: from now on SubmitTask refuses (-2, as
    // when stopped), every task in a slot is cancelled, and the caller waits, polling every
    // millisecond for at most `waitMs`, until the slots are empty and the pass that emptied them
    // has ended (so the tasks' Cancel and destructors have run). 0 then; -4 when tasks are left
    // because the wait ran out, the thread is not running, or the executor's own thread asked
    // (it cannot wait for itself). Takes the task lock; call it holding none.
    int CancelAllTasks(int waitMs);
    // Ends the refusal CancelAllTasks began.
    void AcceptTasks();
    // For an owner whose CancelAllTasks ran out while a task was still inside a call: what that
    // task may still touch must not be freed under it, so `release` runs on the executor's own
    // thread once every task that held a slot when it was given has left. That is at the end of
    // the second pass from now (the pass under way ends, the next one gives every cancelled
    // task its Cancel), or when the loop ends, whichever comes first; at once on the caller's
    // thread while no loop runs. It runs with no lock of this class held.
    void DeferRelease(std::function<void()> release);
    // 0, or -1 when all 5 entries are taken; sets the worker's attached flag.
    int AttachExecutor(KXTASKEXECUTOR* executor);
    // 0, or -1 when absent; the worker's attached flag is left as it is.
    int DetachExecutor(KXTASKEXECUTOR* executor);
    // 0 after the thread ended; -1 (logged) when it could not be joined.
    int Join();
    // running = 0: the loop ends after its current pass.
    int Stop();
    int SetSleep(int ms);
    int LockExecutors();
    int UnlockExecutors();
    int GetSlotCount() const;
    // The slots (null = free); read them under LockTasks.
    KXTHREADTASK** GetTaskTable();
    int IsRunning() const;
    // Whether the caller runs on the executor's own thread (never while its loop does not run).
    bool IsOwnThread() const;

private:
    static intptr_t ThreadEntry(void* self);
    void Loop();
    // Frees a slot the loop saw occupied: clears it under the task lock and returns the task
    // when it was owned (to be deleted by the caller, outside the lock), else null.
    KXTHREADTASK* FreeSlot(int index);
    void LockTasksIf(int take);
    void UnlockTasksIf(int take);
    void DeleteRemainingTasks();
    // Runs the deferred releases due by the pass count `passes`, outside every lock.
    void RunDeferred(uint64_t passes);
    // Occupied slots, under the task lock.
    int CountTasks();

    std::atomic<int32_t> m_running;
    std::atomic<int32_t> m_refusing;       // set by CancelAllTasks, under the task lock
    std::atomic<uint64_t> m_passes;        // passes the loop has ended
    std::atomic<uint32_t> m_loopThreadId;  // 0 while the loop does not run
    int32_t m_slotCount;
    std::atomic<int32_t> m_sleep;
    std::unique_ptr<KXTHREADTASK*[]> m_tasks;
    std::unique_ptr<int32_t[]> m_owned;
    std::unique_ptr<int32_t[]> m_cancel;
    int32_t m_lockTasks;
    std::unique_ptr<KXTASKEXECUTOR*[]> m_attached;
    int32_t m_lockAttached;
    KXWMutex m_taskLock;
    KXWMutex m_attachedLock;
    KXWThread m_thread;
    bool m_threadStarted;
    // Deferred releases with the pass count at whose end each is due.
    std::mutex m_deferredLock;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_deferred;
    std::atomic<bool> m_hasDeferred{false};

    // The loop's copy of the slots of one pass (task and cancel flag), so that it takes the
    // task lock once per pass instead of once per slot.
    struct SlotView {
        KXTHREADTASK* task;
        int32_t cancel;
    };
    std::unique_ptr<SlotView[]> m_pass;
};

// Worker that runs queued tasks once each, in order.
class KXHANDLERTHREAD : public KXTASKEXECUTOR {
public:
    // Wake interval 2000 ms (its timer), sleep 0 (it drains its queue without pausing).
    KXHANDLERTHREAD();
    // Stops and joins the thread, deletes the owned tasks still queued without running them and
    // frees the queue.
    ~KXHANDLERTHREAD() override;

    // A locked queue of `capacity` header-only task messages: 0, or -1 (logged).
    int InitQueue(int capacity);
    // Queues the task to run once. 0; -2 (logged) when the thread is not running; -3 (logged)
    // when the queue is full; -1 (logged) for another put failure. On failure the task stays the
    // caller's.
    int PostTask(KXTHREADTASK* task, int owned);
    // The same under an explicit id.
    int Post(KXTHREADTASK* object, int32_t id, int owned);
    // Removes the first queued task with that id, deleting it when owned (neither Execute nor
    // Cancel is called): 0, or -3 when none is queued.
    int CancelTask(uint32_t requestId);
    // Takes every queued task out: runs each when `run` is set, deletes the owned ones; then
    // deletes the timer handler when owned and forgets it.
    int ClearQueue(int run);
    // The timer handler's Execute is called on every pass of the loop. Only before Start, after
    // Join, or from the handler thread itself (the loop calls it unlocked): -1 from another
    // thread while the thread exists; else deletes the previous handler when owned and stores
    // the new one, 0.
    int SetTimerHandler(KXTHREADTASK* object, int owned);
    // As Stop, but the thread runs the queued tasks before it exits.
    int StopAndRunQueued();

    int Start() override;
    int IsIdle() override;
    int Process() override;
    int OnTimer() override;
    int OnThreadEnter() override;
    int OnThreadExit() override;
    const char* GetName() override;

    KXWMsgQueue* GetQueue() { return m_queue.get(); }

private:
    struct QueueDeleter {
        void operator()(KXWMsgQueue* queue) const;
    };

    std::atomic<int32_t> m_runOnExit;
    std::unique_ptr<KXWMsgQueue, QueueDeleter> m_queue;
    KXTHREADTASK* m_timerHandler;
    int32_t m_timerHandlerOwned;
    KXWMsgRecord m_message;  // the message being run; only the handler thread touches it
};

// Flinger callbacks. The message seen by the message callback lives only during the call.
typedef void (*KXFlingerThreadCallback)(void* userData);
typedef void (*KXFlingerMessageCallback)(int queueId, KXWMsg* msg, void* userData);
typedef void (*KXFlingerLoopCallback)(KXWMsgQueueTable* table, void* userData);
typedef int (*KXFlingerIdleCallback)(void* userData);

// Hands the messages of registered queues to a callback on its own thread.
class KXEventFlinger : public KXTASKEXECUTOR {
public:
    static constexpr int kMaxQueues = 64;

    KXEventFlinger();
    // Stops and joins its thread, detaches its event from the registered queues and destroys
    // it.
    ~KXEventFlinger() override;

    // Set before AddQueue.
    void SetQueueTable(KXWMsgQueueTable* table);
    // Registers a queue id and attaches the flinger's event to that queue: the new count, or -1
    // when 64 ids are registered, the id is outside the table, or the table is not set.
    int AddQueue(int queueId);
    // May be called while the thread runs; the callbacks take effect from the next pass.
    void SetCallbacks(KXFlingerMessageCallback message, KXFlingerThreadCallback enter,
                      KXFlingerThreadCallback exit, void* userData);
    // A loop callback replaces the per-queue dispatch.
    void SetLoopCallback(KXFlingerLoopCallback loop, KXFlingerThreadCallback enter,
                         KXFlingerThreadCallback exit, void* userData);

    int Start() override;
    int Stop() override;
    int Join() override;
    int IsIdle() override;
    int Process() override;
    int OnTimer() override;
    int OnThreadEnter() override;
    int OnThreadExit() override;
    const char* GetName() override;
    int IsStarted() const;
    int GetQueueCount() const;
    int GetQueueId(int index) const;
    // The event the registered queues signal.
    KXWEvent* GetEvent() { return &m_event; }

private:
    struct Callbacks {
        KXFlingerMessageCallback message;
        KXFlingerThreadCallback enter;
        KXFlingerThreadCallback exit;
        KXFlingerLoopCallback loop;
        KXFlingerIdleCallback idle;
        void* userData;
    };

    static intptr_t ThreadEntry(void* self);
    void Loop();
    Callbacks CopyCallbacks();
    int IsIdleWith(const Callbacks& callbacks);
    void Dispatch(const Callbacks& callbacks);

    KXWThread m_flingerThread;
    std::atomic<bool> m_flingerStarted;
    char m_name[32];
    std::atomic<int32_t> m_stop;
    KXWMsgQueueTable* m_table;
    int32_t m_ids[kMaxQueues];
    std::atomic<int32_t> m_count;  // ids below it are written before it is raised
    Callbacks m_callbacks;         // guarded by the event's lock
    KXWEvent m_event;
};
