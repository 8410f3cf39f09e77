#pragma once

#include <cstdint>
#include <ctime>

// The fixed UTC+8 calendar and other calendar helpers. t is seconds since 1970-01-01 UTC.
//
// The log, file names, recording searches and the local media store all date things on one
// calendar: the broken-down UTC time of t + 28 800 s, whatever time zone the machine is set to.
// Only KXWMakeTime, KXWDayStart, KXWDayEnd and KXWDayStartDaysAgo read the machine's zone.

// Broken-down UTC time of *t + 28 800 s, in a record owned by the calling thread (valid until
// the thread's next call; copy what you need). Null for a null pointer or a time out of range.
struct tm* KXWGmTime8(const int64_t* t);

// Hour of the UTC+8 calendar minus hour of UTC for now, brought into -12..12: always 8.
int KXWGetZoneOffsetHours();

// Formats t on the UTC+8 calendar. Conversions: %Y %m %d %H %I %M %S %j %w %a %A %b %B %p %c %x
// and %%; every other character is copied. 0, or -1 for a null argument, a time that cannot be
// broken down, or an unknown conversion (the text written so far stays). The output, which must
// be large enough, is always terminated when it is not null.
int KXWFormatTime(int64_t t, const char* format, char* output);

// 1 when t1 and t2, each shifted by zoneHours * 3600 s and broken down as UTC, fall on the same
// day (month, year) -- or also the same hour for KXWIsSameHour; 0 otherwise or when either time
// cannot be broken down.
int KXWIsSameDay(int64_t t1, int64_t t2, int zoneHours);
int KXWIsSameHour(int64_t t1, int64_t t2, int zoneHours);
int KXWIsSameMonth(int64_t t1, int64_t t2, int zoneHours);
int KXWIsSameYear(int64_t t1, int64_t t2, int zoneHours);

// The machine's local time (month 1-12) as t, with daylight saving taken as off; -1 when the C
// library cannot convert it.
int64_t KXWMakeTime(int year, int month, int day, int hour, int minute, int second);

// The calendar date of t shifted by zoneHours, at 00:00:00 (23:59:59 for KXWDayEnd) read as the
// machine's local time with daylight saving off; 0 when the date cannot be converted.
int64_t KXWDayStart(int64_t t, int zoneHours);
int64_t KXWDayEnd(int64_t t, int zoneHours);
// 00:00:00 of the UTC date days * 86 400 s before now, read as local time; 0 on failure.
int64_t KXWDayStartDaysAgo(int days);

// 28 to 31 (29 for February of a non-negative leap year); -1 for a month outside 1-12.
int KXWDaysInMonth(int year, int month);
// 365 or 366.
int KXWDaysInYear(int year);
// 1 when divisible by 400, or by 4 and not by 100.
int KXWIsLeapYear(int year);
