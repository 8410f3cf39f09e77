#include "platform/thread.h"

#include <pthread.h>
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

}  // namespace platform
