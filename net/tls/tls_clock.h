#pragma once

#include <cstdint>

// The clock of the QUIC and TLS stacks.

struct tls_timeval {
    int32_t tv_sec;   // seconds since 1970-01-01 UTC
    int32_t tv_usec;  // microseconds within the second
};

// The wall clock. 0, or -1 (nothing written) when a time-zone argument is given.
int precise_gettimeofday(tls_timeval* tv, void* tz);

// Wall-clock milliseconds: seconds * 1000 + microseconds / 1000.
uint64_t tls_clock_ms();
