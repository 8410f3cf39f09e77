#include "platform/thread.h"

#include <pthread.h>
#include <cstring>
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

void* bootThread(void* p) {
    auto* boot = static_cast<Boot*>(p);
    ThreadRoutine routine = boot->routine;
    void* arg = boot->arg;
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
