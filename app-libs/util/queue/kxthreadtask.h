#pragma once

#include <cstdint>

// Root of every task that the executor thread and the handler thread run (kxwexecutor.h).
//
// The executor thread calls Execute on every pass until it returns below 0; the handler thread
// calls it once. Cancel is called instead of Execute, once, on the pass after a cancel request
// of the executor thread. Both are called on the worker's own thread with no lock of the base
// library held. A worker never copies a task; it deletes one (through this virtual destructor)
// only when the task was submitted as owned.
class KXTHREADTASK {
public:
    KXTHREADTASK() = default;
    explicit KXTHREADTASK(uint32_t requestId) : uiRequestID(requestId) {}
    virtual ~KXTHREADTASK() = default;

    KXTHREADTASK(const KXTHREADTASK&) = delete;
    KXTHREADTASK& operator=(const KXTHREADTASK&) = delete;

    // 0 or more: call again on the next pass; below 0: finished.
    virtual int Execute() = 0;
    // The result is ignored by the workers; derived tasks report their cancellation here.
    virtual int Cancel() { return 0; }

    // The request id: what callers cancel, find and match results by.
    uint32_t uiRequestID = 0;
};
