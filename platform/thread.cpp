#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/semaphore.h"

namespace platform {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "pthread_t must fit in a handle");

struct Boot {
    ThreadRoutine routine;
    void* arg;
    uint32_t threadId = 0;
    Semaphore ready{0, 1};
};

// Room for the crash handler's report of a fault on this thread: its texts, the unwinder and
// the kernel's signal frame. Guarded below by an inaccessible page.
constexpr size_t kSignalStackSize = 128 * 1024;

// The thread's own stack for fatal signals. Signal stacks are per thread, so the crash handler
// that the main thread installs cannot reach a thread that overflowed its stack unless that
// thread has one of its own: without it the kernel ends the process before the handler runs
// and no crash file is written. A stack that someone else already set for this thread (a
// sanitizer's) is left as it is, and so is the thread when the memory cannot be had.
class SignalStack {
public:
    SignalStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
            return;
        }
        const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, guard + kSignalStackSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(memory) + guard;
        ss.ss_size = kSignalStackSize;
        if (mprotect(memory, guard, PROT_NONE) != 0 || sigaltstack(&ss, nullptr) != 0) {
            munmap(memory, guard + kSignalStackSize);
            return;
        }
        m_memory = memory;
        m_length = guard + kSignalStackSize;
    }
    // Runs when the routine returns and when the thread is cancelled or exits early; the stack
    // is switched off before its memory goes.
    ~SignalStack() {
        if (m_memory == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0) {
            munmap(m_memory, m_length);
        }
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* m_memory = nullptr;
    size_t m_length = 0;
};

void* bootThread(void* p) {
    auto* boot = static_cast<Boot*>(p);
    ThreadRoutine routine = boot->routine;
    void* arg = boot->arg;
    SignalStack signalStack;
    boot->threadId = currentThreadId();
    boot->ready.release();  // `boot` lives on the starter's stack: not touched after this
    routine(arg);
    return nullptr;
}

pthread_t toPthread(ThreadHandle handle) {
    return static_cast<pthread_t>(handle);
}

}  // namespace

bool startThread(ThreadRoutine routine, void* arg, ThreadHandle* handle, uint32_t* threadId) {
    if (routine == nullptr || handle == nullptr) {
        return false;
    }
    Boot boot;
    boot.routine = routine;
    boot.arg = arg;
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, bootThread, &boot) != 0) {
        return false;
    }
    boot.ready.wait();
    *handle = static_cast<ThreadHandle>(thread);
    if (threadId != nullptr) {
        *threadId = boot.threadId;
    }
    return true;
}

bool joinThread(ThreadHandle handle) {
    return pthread_join(toPthread(handle), nullptr) == 0;
}

bool closeThreadHandle(ThreadHandle handle) {
    return pthread_detach(toPthread(handle)) == 0;
}

bool killThread(ThreadHandle handle) {
    return pthread_cancel(toPthread(handle)) == 0;
}

uint32_t currentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void shortThreadName(const char* name, char (&out)[kThreadNameMax + 1]) {
    out[0] = '\0';
    if (name == nullptr) {
        return;
    }
    const size_t length = std::strlen(name);
    if (length <= static_cast<size_t>(kThreadNameMax)) {
        std::memcpy(out, name, length + 1);
        return;
    }
    const char* open = std::strchr(name, '[');
    const bool bracketed = open != nullptr && open != name && name[length - 1] == ']';
    if (!bracketed) {
        std::memcpy(out, name, kThreadNameMax);
        out[kThreadNameMax] = '\0';
        return;
    }
    // Keep up to five characters of the inner end and give the rest to the prefix.
    constexpr size_t kTailMax = 5;
    const char* inner = open + 1;
    const size_t innerLength = static_cast<size_t>((name + length - 1) - inner);
    const size_t tail = innerLength < kTailMax ? innerLength : kTailMax;
    size_t prefix = static_cast<size_t>(kThreadNameMax) - tail - 2;
    const size_t prefixAvailable = static_cast<size_t>(open - name);
    if (prefix > prefixAvailable) {
        prefix = prefixAvailable;
    }
    size_t n = 0;
    std::memcpy(out, name, prefix);
    n += prefix;
    out[n++] = '[';
    std::memcpy(out + n, inner + innerLength - tail, tail);
    n += tail;
    out[n++] = ']';
    out[n] = '\0';
}

bool setCurrentThreadName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    char shortName[kThreadNameMax + 1];
    shortThreadName(name, shortName);
    return pthread_setname_np(pthread_self(), shortName) == 0;
}

}  // namespace platform
