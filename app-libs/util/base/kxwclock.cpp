/*
 * Converts the platform's clocks and sleeps to the units callers use. The calendar functions share
 * floorSeconds, the performance ones perfTimeIn.
 */
#include "util/base/kxwclock.h"

#include <ctime>

#include "platform/clock.h"

void KXWSleep(int ms) {
    platform::sleepMs(ms);
}

void KXWSleepSeconds(int seconds) {
    // Widened before multiplying, as a 32-bit product would overflow from 2147484 seconds on.
    platform::sleepMs(static_cast<int64_t>(seconds) * 1000);
}

uint64_t KXWGetTickCount() {
    return static_cast<uint64_t>(platform::monotonicMs());
}

namespace {
// counter × scale / frequency without overflowing for counters of years.
int64_t perfTimeIn(int64_t scale) {
    const int64_t counter = platform::perfCounter();
    const int64_t frequency = platform::perfFrequency();
    // Counter 25 at frequency 10 and scale 1000 gives 2 * 1000 + 5 * 1000 / 10 = 2500.
    return counter / frequency * scale + counter % frequency * scale / frequency;
}
}  // namespace

int64_t KXWGetPerfTimeUs() {
    return perfTimeIn(1000000);
}

int64_t KXWGetPerfTimeMs() {
    return perfTimeIn(1000);
}

namespace {
int64_t floorSeconds(int64_t ms) {
    // Rounds down before 1970 too: -1 ms gives -1, where plain division gives 0. The milliseconds
    // left over therefore stay within 0 to 999.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
}  // namespace

int64_t KXWTime() {
    return floorSeconds(platform::wallClockMs());
}

int64_t KXWGetLocalTimeMs() {
    const int64_t nowMs = platform::wallClockMs();
    const int64_t nowSeconds = floorSeconds(nowMs);
    time_t seconds = static_cast<time_t>(nowSeconds);
    tm local{};
    localtime_r(&seconds, &local);
    local.tm_isdst = -1;  // let the library decide daylight saving
    return static_cast<int64_t>(mktime(&local)) * 1000 + (nowMs - nowSeconds * 1000);
}
