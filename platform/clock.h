#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock (time since boot); never goes back.
int64_t monotonicMs();

// Replaces the monotonic millisecond clock, for tests that step time-outs by hand; null
// restores the system clock. Sleeps and waits keep running on real time.
using MonotonicClockSource = int64_t (*)();
void setMonotonicClockSource(MonotonicClockSource source);

// The high-resolution counter and its frequency in counts per second.
int64_t perfCounter();
int64_t perfFrequency();

// Wall-clock time in milliseconds since 1970-01-01 UTC.
int64_t wallClockMs();

// Replaces the wall clock, for tests that need a fixed calendar time; null restores the system
// clock. Only the wall clock is replaced: timeouts keep measuring on the monotonic clock.
using WallClockSource = int64_t (*)();
void setWallClockSource(WallClockSource source);

void sleepMs(int64_t ms);

}  // namespace platform
