#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A counting semaphore with a maximum count that any thread may release, as the base library's
// locks and conditions expect (a lock is a semaphore of count 1 and may be released by a thread
// other than the one that took it).
class Semaphore {
public:
    enum class WaitResult { Signaled, Timeout };

    Semaphore(int32_t initialCount, int32_t maximumCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `count` to the semaphore; false (and no change) when that would pass the maximum.
    bool release(int32_t count = 1);

    // Takes one unit. A negative timeout waits for ever; 0 only tries. Timeouts are measured on
    // the monotonic clock.
    WaitResult wait(int64_t timeoutMs = -1);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int32_t count_;
    const int32_t maximum_;
};

}  // namespace platform
