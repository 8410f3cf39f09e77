#include "platform/semaphore.h"

#include <chrono>

namespace platform {

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : count_(initialCount), maximum_(maximumCount) {}

bool Semaphore::release(int32_t count) {
    // Notify while holding the mutex: a woken waiter may destroy the semaphore as soon as it
    // returns (a thread start hands over a semaphore on its stack this way).
    std::lock_guard<std::mutex> guard(mutex_);
    if (count <= 0 || count > maximum_ - count_) {
        return false;
    }
    count_ += count;
    if (count == 1) {
        cv_.notify_one();
    } else {
        cv_.notify_all();
    }
    return true;
}

Semaphore::WaitResult Semaphore::wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
        cv_.wait(lock, [this] { return count_ > 0; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return count_ > 0; })) {
        return WaitResult::Timeout;
    }
    --count_;
    return WaitResult::Signaled;
}

}  // namespace platform
