#include "util/base/kxwclock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace {

int64_t gFixedMs = 0;
int64_t fixedClock() {
    return gFixedMs;
}

TEST(KxwClockTest, MonotonicClocksAdvanceTogether) {
    // The tick count and both performance clocks advance by the time slept, in their units.
    const uint64_t tick0 = KXWGetTickCount();
    const int64_t us0 = KXWGetPerfTimeUs();
    const int64_t ms0 = KXWGetPerfTimeMs();
    KXWSleep(120);
    const uint64_t tick1 = KXWGetTickCount();
    const int64_t us1 = KXWGetPerfTimeUs();
    const int64_t ms1 = KXWGetPerfTimeMs();
    EXPECT_GE(tick1 - tick0, 119u);
    EXPECT_GE(us1 - us0, 119000);
    EXPECT_GE(ms1 - ms0, 119);
    // Milliseconds are never microseconds: the two agree within a few units.
    EXPECT_NEAR(static_cast<double>(us1 - us0) / 1000.0, static_cast<double>(ms1 - ms0), 3.0);
    EXPECT_NEAR(static_cast<double>(tick1 - tick0), static_cast<double>(ms1 - ms0), 3.0);
}

TEST(KxwClockTest, CalendarClocksFollowTheWallClock) {
    // KXWTime is UTC seconds; the local-time round trip gives back the same instant in any zone.
    gFixedMs = 1704065400123;  // 2023-12-31 23:30:00.123 UTC
    platform::setWallClockSource(fixedClock);
    EXPECT_EQ(KXWTime(), 1704065400);
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(KXWGetLocalTimeMs(), gFixedMs) << zone;
    }
    gFixedMs = -1500;  // before 1970: seconds round down
    EXPECT_EQ(KXWTime(), -2);
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    platform::setWallClockSource(nullptr);
    EXPECT_GT(KXWTime(), 1704065400);
}

}  // namespace
