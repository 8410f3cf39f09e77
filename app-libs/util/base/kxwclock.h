#pragma once

#include <cstdint>

// Clocks and sleeps. Time-outs measure on the tick count (monotonic); KXWTime is calendar time.

void KXWSleep(int ms);
void KXWSleepSeconds(int seconds);
// Milliseconds since the machine started; never goes back.
uint64_t KXWGetTickCount();
// The high-resolution counter in microseconds and in milliseconds.
int64_t KXWGetPerfTimeUs();
int64_t KXWGetPerfTimeMs();
// Seconds since 1970-01-01 UTC.
int64_t KXWTime();
// The local wall-clock time converted back with the local time zone to milliseconds since 1970.
int64_t KXWGetLocalTimeMs();
