#pragma once

#include <atomic>
#include <cstdint>

// Threads of the base library.

// Entry of a thread: one pointer in, a pointer-sized result out.
typedef intptr_t (*KXWThreadEntry)(void* arg);

struct KXWThread {
    uintptr_t hThread;  // platform thread handle
    uint32_t threadId;
    int32_t closed;  // 1 while starting and once the handle is closed
    void* arg;
    KXWThreadEntry entry;  // null when the start failed
    intptr_t result;       // what the entry returned
    int32_t detached;
};

// Starts entry(arg) at once. A detached record frees itself when the thread ends, so it must be
// allocated with malloc/calloc and never touched by the starter after this returns.
// 0, or -1 when the thread cannot be created (the entry field is then null).
int KXWThreadStart(KXWThreadEntry entry, void* arg, int detached, KXWThread* thread);
// Waits for the thread and closes its handle: 0, or -1 when already joined or closed.
int KXWThreadJoin(KXWThread* thread);
// Asks the thread to end at its next sleep or wait: 0, or -1.
int KXWThreadKill(KXWThread* thread);
// Closes the handle once without waiting: 0, or -1 when already closed.
int KXWThreadCloseHandle(KXWThread* thread);
intptr_t KXWThreadGetResult(KXWThread* thread);
// Threads stay unnamed: 0 for a non-null name, -1 for null.
int KXWThreadSetName(const char* name);
uint32_t KXWGetCurrentThreadId();

// Base of the classes that own one thread running their Run().
class KXThreadClass {
public:
    KXThreadClass();
    // Neither stops nor joins the thread: owners Stop() and Join() first.
    virtual ~KXThreadClass();
    virtual int Run() = 0;

    int SetName(const char* name);
    int Start();
    // Only clears the running flag; Run() polls IsRunning() and returns.
    int Stop();
    int IsRunning() const;
    int Join();

protected:
    KXWThread m_thread;
    std::atomic<int32_t> m_running;
    char m_name[64];

private:
    static intptr_t ThreadEntry(void* self);
};
