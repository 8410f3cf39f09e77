/*
 * Reads the system clocks in nanoseconds and scales them to milliseconds, unless a replacement
 * source is installed. Each replaceable clock has its own atomic pointer, loaded on every call, so
 * a switch takes effect at the next reading.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace platform {
namespace {

std::atomic<WallClockSource> gWallClockSource{nullptr};
std::atomic<MonotonicClockSource> gMonotonicClockSource{nullptr};

int64_t readClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int64_t monotonicMs() {
    if (MonotonicClockSource source = gMonotonicClockSource.load(std::memory_order_acquire)) {
        return source();
    }
    return readClockNs(CLOCK_MONOTONIC) / 1000000;
}

// Bypasses the replacement source, so it can disagree with monotonicMs while one is set.
int64_t perfCounter() {
    return readClockNs(CLOCK_MONOTONIC);
}

int64_t perfFrequency() {
    return 1000000000LL;
}

int64_t wallClockMs() {
    if (WallClockSource source = gWallClockSource.load(std::memory_order_acquire)) {
        return source();
    }
    return readClockNs(CLOCK_REALTIME) / 1000000;
}

void setWallClockSource(WallClockSource source) {
    gWallClockSource.store(source, std::memory_order_release);
}

void setMonotonicClockSource(MonotonicClockSource source) {
    gMonotonicClockSource.store(source, std::memory_order_release);
}

void sleepMs(int64_t ms) {
    if (ms <= 0) {
        return;
    }
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    timespec rem{};
    // A signal cuts nanosleep short; the loop then sleeps only the remainder. 1500 ms starts as 1
    // s and 500000000 ns.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

}  // namespace platform
