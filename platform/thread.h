#pragma once

#include <cstdint>

namespace platform {

// An opaque handle of a started thread; 0 is no thread.
using ThreadHandle = uintptr_t;
using ThreadRoutine = void (*)(void* arg);

// Starts a thread that runs routine(arg) at once, with the default stack size. On success
// stores its handle and its id (known before this returns, as the thread's own
// currentThreadId() reports it) and returns true.
bool startThread(ThreadRoutine routine, void* arg, ThreadHandle* handle, uint32_t* threadId);

// Waits without time-out for the thread to end, then releases its handle.
bool joinThread(ThreadHandle handle);

// Releases the handle without waiting; the thread goes on and frees its own resources.
bool closeThreadHandle(ThreadHandle handle);

// Asks the thread to end at its next cancellation point (a sleep or a wait). The handle must
// still be joined or closed afterwards.
bool killThread(ThreadHandle handle);

uint32_t currentThreadId();

}  // namespace platform
