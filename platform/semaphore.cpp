#include "platform/semaphore.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace platform {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free && sizeof(std::atomic<uint64_t>) == 8,
              "the semaphore's word is a plain 64-bit atomic");

constexpr uint64_t kOneSleeper = uint64_t{1} << 32;
// Rounds of polling (each a pause of the CPU) before a waiter sleeps: a few lock hold times of
// the base library's queues, short enough not to burn a time slice on a busy machine.
constexpr int kSpinRounds = 50;

int32_t countOf(uint64_t word) {
    return static_cast<int32_t>(word & 0xFFFFFFFFu);
}
uint32_t sleepersOf(uint64_t word) {
    return static_cast<uint32_t>(word >> 32);
}

// The kernel waits on the 32-bit count, the low half of the word on this little-endian machine.
uint32_t* countAddress(std::atomic<uint64_t>* word) {
    return reinterpret_cast<uint32_t*>(word);
}

// The states of a semaphore of maximum 1 (a lock), in the low half of the word.
constexpr uint64_t kBinaryFree = 0;       // count 1
constexpr uint64_t kBinaryTaken = 1;      // count 0, nobody asleep
constexpr uint64_t kBinaryContended = 2;  // count 0, someone may be asleep

timespec deadlineAfter(int64_t timeoutMs) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nanoseconds = now.tv_nsec + (timeoutMs % 1000) * 1000000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000 + nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return deadline;
}

}  // namespace

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : word_(static_cast<uint64_t>(initialCount < 0 ? 0 : initialCount)), maximum_(maximumCount) {
    if (maximum_ == 1) {
        word_.store(initialCount > 0 ? kBinaryFree : kBinaryTaken, std::memory_order_relaxed);
    }
}

bool Semaphore::release(int32_t count) {
    if (count <= 0) {
        return false;
    }
    if (maximum_ == 1) {
        return releaseBinary(count);
    }
    uint64_t word = word_.load(std::memory_order_relaxed);
    do {
        if (count > maximum_ - countOf(word)) {
            return false;
        }
    } while (!word_.compare_exchange_weak(word, word + static_cast<uint64_t>(count),
                                          std::memory_order_acq_rel, std::memory_order_relaxed));
    if (sleepersOf(word) != 0) {
        // Only the address is used from here on: a wake on memory already given back wakes
        // nobody, or a waiter elsewhere that checks its own count again.
        syscall(SYS_futex, countAddress(&word_), FUTEX_WAKE_PRIVATE, count == 1 ? 1 : INT_MAX,
                nullptr, nullptr, 0);
    }
    return true;
}

bool Semaphore::tryTake() {
    uint64_t word = word_.load(std::memory_order_relaxed);
    while (countOf(word) > 0) {
        if (word_.compare_exchange_weak(word, word - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

bool Semaphore::sleep(const void* deadline) {
    // Returns at once when the count is no longer 0; the absolute deadline is on the
    // monotonic clock.
    const long result = syscall(SYS_futex, countAddress(&word_), FUTEX_WAIT_BITSET_PRIVATE, 0,
                                deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

// A lock's release: the state goes back to free and, when someone may be asleep, one sleeper is
// woken. Releases that follow before that sleeper runs see a state without sleepers and make no
// further system call: under load the woken thread may wait long for a core, and every lock
// operation in between would otherwise pay for a wake-up that reaches nobody.
bool Semaphore::releaseBinary(int32_t count) {
    if (count > 1) {
        return false;
    }
    uint64_t word = word_.load(std::memory_order_relaxed);
    do {
        if (word == kBinaryFree) {
            return false;
        }
    } while (!word_.compare_exchange_weak(word, kBinaryFree, std::memory_order_release,
                                          std::memory_order_relaxed));
    if (word == kBinaryContended) {
        // As in the counting form: only the address is used once the state is given back.
        syscall(SYS_futex, countAddress(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    return true;
}

// A lock's take: free to taken at once, else a short poll, else marked contended and asleep
// until a release. A thread that takes it after sleeping leaves it marked contended, since others
// may still sleep; its release then wakes one of them.
Semaphore::WaitResult Semaphore::waitBinary(int64_t timeoutMs) {
    uint64_t expected = kBinaryFree;
    if (word_.compare_exchange_strong(expected, kBinaryTaken, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return WaitResult::Signaled;
    }
    if (timeoutMs == 0) {
        return WaitResult::Timeout;
    }
    for (int round = 0; round < kSpinRounds; ++round) {
        _mm_pause();
        expected = kBinaryFree;
        if (word_.load(std::memory_order_relaxed) == kBinaryFree &&
            word_.compare_exchange_strong(expected, kBinaryTaken, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return WaitResult::Signaled;
        }
    }
    const timespec deadline = timeoutMs > 0 ? deadlineAfter(timeoutMs) : timespec{};
    for (;;) {
        if (word_.exchange(kBinaryContended, std::memory_order_acquire) == kBinaryFree) {
            return WaitResult::Signaled;
        }
        // Returns at once when the state is no longer "contended".
        const long result =
            syscall(SYS_futex, countAddress(&word_), FUTEX_WAIT_BITSET_PRIVATE,
                    static_cast<uint32_t>(kBinaryContended), timeoutMs > 0 ? &deadline : nullptr,
                    nullptr, FUTEX_BITSET_MATCH_ANY);
        if (result != 0 && errno == ETIMEDOUT) {
            // One last look: a release at the deadline still counts.
            expected = kBinaryFree;
            return word_.compare_exchange_strong(expected, kBinaryContended,
                                                 std::memory_order_acquire,
                                                 std::memory_order_relaxed)
                       ? WaitResult::Signaled
                       : WaitResult::Timeout;
        }
    }
}

Semaphore::WaitResult Semaphore::wait(int64_t timeoutMs) {
    if (maximum_ == 1) {
        return waitBinary(timeoutMs);
    }
    if (tryTake()) {
        return WaitResult::Signaled;
    }
    if (timeoutMs == 0) {
        return WaitResult::Timeout;
    }
    for (int round = 0; round < kSpinRounds; ++round) {
        _mm_pause();
        if (countOf(word_.load(std::memory_order_relaxed)) > 0 && tryTake()) {
            return WaitResult::Signaled;
        }
    }
    const timespec deadline = timeoutMs > 0 ? deadlineAfter(timeoutMs) : timespec{};
    // Counted as a sleeper before the last look at the count: a release ordered after this
    // sees the sleeper and wakes it, one ordered before leaves a count this look finds.
    uint64_t word = word_.fetch_add(kOneSleeper, std::memory_order_relaxed) + kOneSleeper;
    bool timedOut = false;
    for (;;) {
        if (countOf(word) > 0) {
            if (word_.compare_exchange_weak(word, word - 1 - kOneSleeper, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return WaitResult::Signaled;
            }
            continue;
        }
        if (timedOut) {
            if (word_.compare_exchange_weak(word, word - kOneSleeper, std::memory_order_relaxed,
                                            std::memory_order_relaxed)) {
                return WaitResult::Timeout;
            }
            continue;
        }
        timedOut = !sleep(timeoutMs > 0 ? &deadline : nullptr);
        word = word_.load(std::memory_order_relaxed);
    }
}

}  // namespace platform
