/*
 * Splits the platform's wall-clock milliseconds into seconds and microseconds, and joins them
 * again for millisecond callers.
 */
#include "net/tls/tls_clock.h"

#include "platform/clock.h"

int precise_gettimeofday(tls_timeval* tv, void* tz) {
    if (tz != nullptr) {
        return -1;
    }
    const int64_t ms = platform::wallClockMs();
    tv->tv_sec = static_cast<int32_t>(ms / 1000);
    // For 1234 ms: 1 second and 234000 microseconds.
    tv->tv_usec = static_cast<int32_t>((ms % 1000) * 1000);
    return 0;
}

uint64_t tls_clock_ms() {
    tls_timeval tv{};
    // A null zone cannot fail, so the result is ignored.
    precise_gettimeofday(&tv, nullptr);
    // Read as unsigned, the 32-bit seconds last until 2106.
    return static_cast<uint64_t>(static_cast<uint32_t>(tv.tv_sec)) * 1000 +
           static_cast<uint64_t>(tv.tv_usec) / 1000;
}
