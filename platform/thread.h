#pragma once

#include <cstdint>

namespace platform {

// An opaque handle of a started thread; 0 is no thread.
using ThreadHandle = uintptr_t;
using ThreadRoutine = void (*)(void* arg);

// Starts a thread that runs routine(arg) at once, with the default stack size and a signal
// stack of its own, so that the crash handler also reports a thread that overflowed its stack.
// On success stores its handle and its id (known before this returns, as the thread's own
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

// Linux keeps at most this many characters of a thread's name.
constexpr int kThreadNameMax = 15;

// Shortens a thread name to what Linux keeps, the same way every time: a name that fits stays as
// it is; a name of the form "prefix[inner]" keeps the start of the prefix and the end of the
// inner text ("mediaThread[0x7f3a5c001e40]" becomes "mediaThr[01e40]"), so threads of one object
// still share a recognisable tail; any other name is cut after 15 characters. `out` receives a
// terminated text of at most 15 characters.
void shortThreadName(const char* name, char (&out)[kThreadNameMax + 1]);

// Names the calling thread (shortened as above) for debuggers and process listings; true when
// the system took the name.
bool setCurrentThreadName(const char* name);

}  // namespace platform
