#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "util/base/kxwtimeutil.h"
#include "support/scoped_timezone.h"

namespace {

constexpr int64_t kTooLate = std::numeric_limits<int64_t>::max();

using testenv::ScopedTimeZone;

// Fixes the wall clock at a given second for a scope.
int64_t fixedNowMs = 0;
int64_t fixedWallClock() {
    return fixedNowMs;
}

class ScopedWallClock {
public:
    explicit ScopedWallClock(int64_t seconds) {
        fixedNowMs = seconds * 1000;
        platform::setWallClockSource(&fixedWallClock);
    }
    ~ScopedWallClock() { platform::setWallClockSource(nullptr); }
};

// POSIX zone texts need no zone database: UTC, a zone with daylight saving, and one west and
// one east of UTC with odd offsets.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "<-0930>9:30"};

std::string format(int64_t t, const char* pattern, int* result) {
    char output[256] = "sentinel";
    *result = KXWFormatTime(t, pattern, output);
    return output;
}

TEST(KxwTimeUtilTest, FormatTimeConversions) {
    // Each conversion prints the UTC+8 calendar in its documented form.
    struct Row {
        int64_t t;
        const char* format;
        const char* expected;
    };
    const Row rows[] = {
        {0, "%Y-%m-%d %H:%M:%S", "1970-01-01 08:00:00"},
        {16200, "%I%p", "00PM"},          // 12:30 on the UTC+8 clock
        {57600, "%H %I %p", "00 00 AM"},  // midnight
        {18000, "%I%p", "01PM"},          // 13:00
        {3600, "%I %p", "09 AM"},         // 09:00
        {1693879200, "%b %B %a %A %w", "Sept September Tues Tuesday 2"},
        {0, "%a %A %w", "Thur Thursday 4"},
        {0, "%j", "0"},
        {1735588800, "%j %x", "365 2024-12-31"},  // the last day of a leap year
        {1716170700, "%c", "2024-05-20 10:05:00"},
        {1716170700, "%x", "2024-05-20"},
        {1716170700, "at %M:%S past %H", "at 05:00 past 10"},
        {0, "100%% done", "100% done"},
        {0, "", ""},
        {0, "plain text", "plain text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        int result = 1;
        EXPECT_EQ(row.expected, format(row.t, row.format, &result));
        EXPECT_EQ(0, result);
    }
}

TEST(KxwTimeUtilTest, FormatTimeMonthNames) {
    // %b and %B name every month; September is abbreviated "Sept".
    struct Row {
        int64_t t;  // the 15th of the month 2024, 12:00 UTC+8
        const char* expected;
    };
    const Row rows[] = {
        {1705291200, "01 Jan January"},    {1707969600, "02 Feb February"},
        {1710475200, "03 Mar March"},      {1713153600, "04 Apr April"},
        {1715745600, "05 May May"},        {1718424000, "06 Jun June"},
        {1721016000, "07 Jul July"},       {1723694400, "08 Aug August"},
        {1726372800, "09 Sept September"}, {1728964800, "10 Oct October"},
        {1731643200, "11 Nov November"},   {1734235200, "12 Dec December"},
    };
    for (const Row& row : rows) {
        int result = 1;
        EXPECT_EQ(row.expected, format(row.t, "%m %b %B", &result));
        EXPECT_EQ(0, result);
    }
}

TEST(KxwTimeUtilTest, FormatTimeWeekdayNames) {
    // %a and %A name every weekday; Tuesday and Thursday are "Tues" and "Thur".
    struct Row {
        int64_t t;  // day 0 is Thursday 1970-01-01 on the UTC+8 calendar
        const char* expected;
    };
    const Row rows[] = {
        {0 * 86400, "4 Thur Thursday"}, {1 * 86400, "5 Fri Friday"}, {2 * 86400, "6 Sat Saturday"},
        {3 * 86400, "0 Sun Sunday"},    {4 * 86400, "1 Mon Monday"}, {5 * 86400, "2 Tues Tuesday"},
        {6 * 86400, "3 Wed Wednesday"},
    };
    for (const Row& row : rows) {
        int result = 1;
        EXPECT_EQ(row.expected, format(row.t, "%w %a %A", &result));
        EXPECT_EQ(0, result);
    }
}

TEST(KxwTimeUtilTest, FormatTimeFailures) {
    // Unknown conversions, a lone '%', null arguments and unconvertible times give -1; the text
    // written before the failure stays, terminated.
    struct Row {
        const char* what;
        int64_t t;
        const char* format;
        const char* expected;
    };
    const Row rows[] = {
        {"unknown conversion", 0, "%q", ""},
        {"unknown conversion keeps the partial output", 0, "%Y-%q-%d", "1970-"},
        {"lone percent at the end", 0, "at %H%", "at 08"},
        {"C library conversion we do not offer", 0, "%e", ""},
        {"null format", 0, nullptr, ""},
        {"time that overflows", kTooLate, "%Y", ""},
        {"time whose year does not fit", int64_t{100000000000000000}, "%Y", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int result = 0;
        EXPECT_EQ(row.expected, format(row.t, row.format, &result));
        EXPECT_EQ(-1, result);
    }
    EXPECT_EQ(-1, KXWFormatTime(0, "%Y", nullptr));
}

TEST(KxwTimeUtilTest, GmTime8Fields) {
    // GmTime8 breaks down t + 8 h as UTC; null and out-of-range times give null.
    struct Row {
        int64_t t;
        int year, month, day, hour, minute, weekday;
    };
    const Row rows[] = {
        {0, 1970, 1, 1, 8, 0, 4},          {1704124799, 2024, 1, 1, 23, 59, 1},
        {1704124800, 2024, 1, 2, 0, 0, 2}, {-28800, 1970, 1, 1, 0, 0, 4},
        {-28801, 1969, 12, 31, 23, 59, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const tm* time = KXWGmTime8(&row.t);
        ASSERT_NE(nullptr, time);
        EXPECT_EQ(row.year, time->tm_year + 1900);
        EXPECT_EQ(row.month, time->tm_mon + 1);
        EXPECT_EQ(row.day, time->tm_mday);
        EXPECT_EQ(row.hour, time->tm_hour);
        EXPECT_EQ(row.minute, time->tm_min);
        EXPECT_EQ(row.weekday, time->tm_wday);
    }
    EXPECT_EQ(nullptr, KXWGmTime8(nullptr));
    EXPECT_EQ(nullptr, KXWGmTime8(&kTooLate));
}

TEST(KxwTimeUtilTest, GmTime8RecordIsPerThread) {
    // Each thread gets its own record, so another thread's call leaves ours as it was.
    struct Row {
        int64_t mine;
        int64_t theirs;
    };
    const Row rows[] = {{0, 1716170700}, {1716170700, 0}};
    for (const Row& row : rows) {
        const tm* mine = KXWGmTime8(&row.mine);
        ASSERT_NE(nullptr, mine);
        const int myYear = mine->tm_year;
        const tm* theirs = nullptr;
        int theirYear = 0;
        std::thread other([&] {
            theirs = KXWGmTime8(&row.theirs);
            theirYear = theirs->tm_year;
        });
        other.join();
        EXPECT_NE(mine, theirs);
        EXPECT_EQ(myYear, mine->tm_year);
        EXPECT_NE(myYear, theirYear);
    }
}

TEST(KxwTimeUtilTest, ZoneOffsetIsEightHours) {
    // The UTC+8 calendar is 8 h ahead of UTC at any time of day, even when the raw hour
    // difference is -16.
    struct Row {
        int64_t now;
    };
    const Row rows[] = {{0}, {1704139200 /* 20:00 UTC */}, {1716170700}, {1704124799}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.now);
        ScopedWallClock clock(row.now);
        EXPECT_EQ(8, KXWGetZoneOffsetHours());
    }
}

TEST(KxwTimeUtilTest, SameDayHourMonthYear) {
    // The comparisons shift both times by the zone and compare calendar fields as UTC.
    struct Row {
        const char* what;
        int64_t t1, t2;
        int zone;
        int day, hour, month, year;
    };
    const Row rows[] = {
        {"15:59:59 and 16:00 UTC straddle midnight at UTC+8", 1704124799, 1704124800, 8, 0, 0, 1,
         1},
        {"the same pair lies on one day at UTC", 1704124799, 1704124800, 0, 1, 0, 1, 1},
        {"16:00 and 15:00 UTC on New Year's Eve straddle the year at UTC+8", 1704038400, 1704034800,
         8, 0, 0, 0, 0},
        {"the same pair differs only by hour at UTC", 1704038400, 1704034800, 0, 1, 0, 1, 1},
        {"two times in one hour", 1716170700, 1716173700, 8, 1, 1, 1, 1},
        {"29 Feb 07:00 and 22:00 at UTC-5 are one day", 1709208000, 1709262000, -5, 1, 0, 1, 1},
        {"the same pair straddles the month at UTC", 1709208000, 1709262000, 0, 0, 0, 0, 1},
        {"a time that cannot be converted", kTooLate, kTooLate, 8, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.day, KXWIsSameDay(row.t1, row.t2, row.zone));
        EXPECT_EQ(row.hour, KXWIsSameHour(row.t1, row.t2, row.zone));
        EXPECT_EQ(row.month, KXWIsSameMonth(row.t1, row.t2, row.zone));
        EXPECT_EQ(row.year, KXWIsSameYear(row.t1, row.t2, row.zone));
    }
}

TEST(KxwTimeUtilTest, Utc8ResultsIgnoreMachineZone) {
    // Formatting, GmTime8 and the same-day checks give the same answers in any TZ.
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        ScopedTimeZone scoped(zone);
        int result = 1;
        EXPECT_EQ("1970-01-01 08:00:00", format(0, "%Y-%m-%d %H:%M:%S", &result));
        EXPECT_EQ("2024-05-20 10:05:00", format(1716170700, "%c", &result));
        EXPECT_EQ(0, result);
        const int64_t t = 1704124800;
        ASSERT_NE(nullptr, KXWGmTime8(&t));
        EXPECT_EQ(0, KXWGmTime8(&t)->tm_hour);
        EXPECT_EQ(0, KXWIsSameDay(1704124799, 1704124800, 8));
        EXPECT_EQ(1, KXWIsSameDay(1704124799, 1704124800, 0));
        ScopedWallClock clock(1704139200);
        EXPECT_EQ(8, KXWGetZoneOffsetHours());
    }
}

TEST(KxwTimeUtilTest, MakeTimeUsesMachineZoneWithoutDaylightSaving) {
    // MakeTime reads its fields as the machine's standard local time, even in summer.
    struct Row {
        const char* zone;
        int year, month, day, hour, minute, second;
        int64_t expected;
    };
    const Row rows[] = {
        {"UTC0", 1970, 1, 2, 0, 0, 0, 86400},
        {"UTC0", 2024, 5, 20, 2, 5, 0, 1716170700},
        {"<+08>-8", 1970, 1, 1, 8, 0, 0, 0},
        {"<+08>-8", 2024, 5, 20, 10, 5, 0, 1716170700},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 1, 15, 12, 0, 0, 1705338000},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 7, 1, 12, 0, 0, 1719853200},  // EST, not EDT
        {"UTC0", 2024, 2, 30, 0, 0, 0, 1709251200},                    // normalised to 1 March
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.zone << " " << row.year << "-" << row.month);
        ScopedTimeZone scoped(row.zone);
        EXPECT_EQ(row.expected,
                  KXWMakeTime(row.year, row.month, row.day, row.hour, row.minute, row.second));
    }
}

TEST(KxwTimeUtilTest, DayStartAndEnd) {
    // DayStart/DayEnd take the date at the given zone and read 00:00:00/23:59:59 as local time.
    struct Row {
        const char* zone;
        int64_t t;
        int zoneHours;
        int64_t start;
        int64_t end;
    };
    const Row rows[] = {
        // 2024-01-01 20:00 UTC is 2 January at UTC+8.
        {"UTC0", 1704139200, 8, 1704153600, 1704153600 + 86399},
        {"UTC0", 1704139200, 0, 1704067200, 1704067200 + 86399},
        {"<+08>-8", 1704139200, 8, 1704124800, 1704124800 + 86399},
        {"<+08>-8", 1704139200, 0, 1704038400, 1704038400 + 86399},
        {"UTC0", kTooLate, 8, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.zone << " zone " << row.zoneHours);
        ScopedTimeZone scoped(row.zone);
        EXPECT_EQ(row.start, KXWDayStart(row.t, row.zoneHours));
        EXPECT_EQ(row.end, KXWDayEnd(row.t, row.zoneHours));
    }
}

TEST(KxwTimeUtilTest, DayStartDaysAgo) {
    // DayStartDaysAgo takes the UTC date N days before now and reads its midnight as local time.
    struct Row {
        const char* zone;
        int days;
        int64_t expected;
    };
    const Row rows[] = {
        {"UTC0", 0, 1710028800},
        {"UTC0", 1, 1709942400},
        {"UTC0", 10, 1710028800 - 10 * 86400},
        {"<+08>-8", 1, 1709942400 - 8 * 3600},
    };
    ScopedWallClock clock(1710082800);  // 2024-03-10 15:00 UTC
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.zone << " " << row.days);
        ScopedTimeZone scoped(row.zone);
        EXPECT_EQ(row.expected, KXWDayStartDaysAgo(row.days));
    }
}

TEST(KxwTimeUtilTest, CalendarLengths) {
    // Month and year lengths follow the Gregorian leap rule; bad months give -1.
    struct Row {
        int year;
        int month;
        int daysInMonth;
    };
    const Row rows[] = {
        {2024, 2, 29},  {2023, 2, 28}, {2000, 2, 29},  {1900, 2, 28},
        {-4, 2, 28},    {2023, 1, 31}, {2023, 4, 30},  {2023, 6, 30},
        {2023, 7, 31},  {2023, 8, 31}, {2023, 9, 30},  {2023, 11, 30},
        {2023, 12, 31}, {2023, 0, -1}, {2023, 13, -1}, {2024, -2, -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.daysInMonth, KXWDaysInMonth(row.year, row.month))
            << row.year << "-" << row.month;
    }

    struct YearRow {
        int year;
        int leap;
        int days;
    };
    const YearRow years[] = {{2000, 1, 366}, {1900, 0, 365}, {2024, 1, 366},
                             {2023, 0, 365}, {2100, 0, 365}, {2400, 1, 366}};
    for (const YearRow& row : years) {
        EXPECT_EQ(row.leap, KXWIsLeapYear(row.year)) << row.year;
        EXPECT_EQ(row.days, KXWDaysInYear(row.year)) << row.year;
    }
}

}  // namespace
