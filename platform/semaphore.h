#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A counting semaphore with a maximum count that any thread may release, as the base library's
// locks and conditions expect (a lock is a semaphore of count 1 and may be released by a thread
// other than the one that took it).
//
// The count and the number of sleeping waiters share one atomic word: a take or a release with
// nobody asleep is a single compare-and-swap, and a release wakes sleepers through the kernel
// only when the word says there are some. A waiter polls briefly before it sleeps, since the
// base library's locks are held for a copy or two and a sleep and wake-up cost far more. After
// its last atomic operation a release touches no memory of the semaphore, so a woken waiter
// may destroy it at once (a thread start hands over a semaphore on its stack this way). A
// semaphore of maximum 1 keeps a lock's three states (free, taken, taken with sleepers) in the
// word instead, so that releases while a woken sleeper waits for a core make no system call.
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
    bool tryTake();
    // A semaphore of maximum 1 is a lock: its word holds one of three states instead of a
    // count and a number of sleepers (platform/semaphore.cpp).
    bool releaseBinary(int32_t count);
    WaitResult waitBinary(int64_t timeoutMs);
    // Sleeps until the count may have changed, the deadline (null: none) passed or a signal
    // came; false only when the deadline passed.
    bool sleep(const void* deadline);

    // Low 32 bits: the count; high 32 bits: waiters asleep or about to sleep.
    std::atomic<uint64_t> word_;
    const int32_t maximum_;
};

}  // namespace platform
