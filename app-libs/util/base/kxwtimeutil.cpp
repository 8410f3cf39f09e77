/*
 * Converts between seconds since 1970 and calendar fields, and answers calendar questions such as
 * same day, day start and month length. Going to fields, a zone is just a number of seconds added
 * before a UTC breakdown, so the process's own zone plays no part. Going back to seconds uses
 * mktime, which does read the process's local zone. Formatting and KXWGmTime8 use a fixed shift of
 * eight hours, while the comparisons and day boundaries take the zone in whole hours, positive to
 * the east.
 */
#include "util/base/kxwtimeutil.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "util/base/kxwclock.h"

namespace {

constexpr int64_t kUtc8Shift = 8 * 3600;

// Indexed by tm_wday, so Sunday must stay first. Short names run to three or four letters, which
// matters when sizing an output buffer.
const char* const kShortWeekdays[] = {"Sun", "Mon", "Tues", "Wed", "Thur", "Fri", "Sat"};
const char* const kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Breaks t + shift down as UTC; false when the sum overflows or the C library cannot convert it.
bool breakDownUtc(int64_t t, int64_t shift, tm* out) {
    // Tested before adding, because signed overflow is undefined. The limit is moved by the shift
    // instead, which cannot overflow itself.
    if ((shift > 0 && t > std::numeric_limits<int64_t>::max() - shift) ||
        (shift < 0 && t < std::numeric_limits<int64_t>::min() - shift)) {
        return false;
    }
    const time_t shifted = static_cast<time_t>(t + shift);
    return gmtime_r(&shifted, out) != nullptr;
}

int64_t zoneShift(int zoneHours) {
    // Widened before the multiplication so that a large hour count cannot overflow int.
    return static_cast<int64_t>(zoneHours) * 3600;
}

// Which fields two broken-down times must share.
enum class Same { kYear, kMonth, kDay, kHour };

// Each finer level also requires the coarser ones, so May 2023 and May 2024 are not the same
// month. Zone 8 puts 57599 at 23:59:59 on 1 January 1970 and 57600 at 00:00:00 on 2 January:
// different days, though zone 0 has both on 1 January. A time that cannot be broken down gives 0,
// the same answer as a difference.
int isSame(int64_t t1, int64_t t2, int zoneHours, Same level) {
    tm a{};
    tm b{};
    if (!breakDownUtc(t1, zoneShift(zoneHours), &a) ||
        !breakDownUtc(t2, zoneShift(zoneHours), &b)) {
        return 0;
    }
    bool same = a.tm_year == b.tm_year;
    if (level != Same::kYear) {
        same = same && a.tm_mon == b.tm_mon;
    }
    if (level == Same::kDay || level == Same::kHour) {
        same = same && a.tm_mday == b.tm_mday;
    }
    if (level == Same::kHour) {
        same = same && a.tm_hour == b.tm_hour;
    }
    return same ? 1 : 0;
}

// The date of `date` at the given time of day, read as local time without daylight saving.
int64_t localTimeOn(const tm& date, int hour, int minute, int second) {
    tm local{};
    local.tm_year = date.tm_year;
    local.tm_mon = date.tm_mon;
    local.tm_mday = date.tm_mday;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = 0;
    const time_t t = mktime(&local);
    // A failed conversion becomes 0 here, whereas KXWMakeTime passes mktime's -1 through.
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// The zone only selects the calendar date; the time of day on that date is then placed in the
// process's local zone. With that zone at UTC+8, t = 57600 and zoneHours = 8 select 2 January
// 1970, whose start is 57600 and whose end is 143999.
int64_t dayBoundary(int64_t t, int zoneHours, int hour, int minute, int second) {
    tm date{};
    if (!breakDownUtc(t, zoneShift(zoneHours), &date)) {
        return 0;
    }
    return localTimeOn(date, hour, minute, second);
}

// Appends text at *cursor and moves the cursor past it.
void put(char** cursor, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(*cursor, text, length);
    *cursor += length;
}

void putf(char** cursor, const char* format, int value) {
    // Room for any int, at most 11 characters with its sign, plus the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), format, value);
    put(cursor, text);
}

// Writes one conversion; false when the character after '%' is not one we know.
bool putConversion(char** cursor, char conversion, const tm& time) {
    char text[64];
    switch (conversion) {
        case 'Y':
            // tm_year counts from 1900 and tm_mon from 0, hence the corrections here and in the
            // cases below.
            putf(cursor, "%04d", time.tm_year + 1900);
            return true;
        case 'm':
            putf(cursor, "%02d", time.tm_mon + 1);
            return true;
        case 'd':
            putf(cursor, "%02d", time.tm_mday);
            return true;
        case 'H':
            putf(cursor, "%02d", time.tm_hour);
            return true;
        case 'I':
            // Noon and midnight both read 00 on this clock face.
            putf(cursor, "%02d", time.tm_hour % 12);
            return true;
        case 'M':
            putf(cursor, "%02d", time.tm_min);
            return true;
        case 'S':
            putf(cursor, "%02d", time.tm_sec);
            return true;
        case 'j':
            // Counts from 0 without padding: 1 January prints 0 and 31 December prints 364, or 365
            // in a leap year.
            putf(cursor, "%d", time.tm_yday);
            return true;
        case 'w':
            putf(cursor, "%d", time.tm_wday);
            return true;
        case 'a':
            put(cursor, kShortWeekdays[time.tm_wday]);
            return true;
        case 'A':
            put(cursor, kLongWeekdays[time.tm_wday]);
            return true;
        case 'b':
            put(cursor, kShortMonths[time.tm_mon]);
            return true;
        case 'B':
            put(cursor, kLongMonths[time.tm_mon]);
            return true;
        case 'p':
            put(cursor, time.tm_hour < 12 ? "AM" : "PM");
            return true;
        case 'c':
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                          time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
            put(cursor, text);
            return true;
        case 'x':
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d", time.tm_year + 1900,
                          time.tm_mon + 1, time.tm_mday);
            put(cursor, text);
            return true;
        case '%':
            put(cursor, "%");
            return true;
        default:
            return false;
    }
}

}  // namespace

// The result belongs to the calling thread and is overwritten by its next call, so copy the fields
// to keep them. Null for a null pointer or a time that cannot be broken down.
struct tm* KXWGmTime8(const int64_t* t) {
    // One record per thread: the log and the protocol threads break times down concurrently.
    thread_local tm record{};
    if (t == nullptr || !breakDownUtc(*t, kUtc8Shift, &record)) {
        return nullptr;
    }
    return &record;
}

int KXWGetZoneOffsetHours() {
    const int64_t now = KXWTime();
    tm utc{};
    tm utc8{};
    if (!breakDownUtc(now, 0, &utc) || !breakDownUtc(now, kUtc8Shift, &utc8)) {
        return 0;
    }
    int offset = utc8.tm_hour - utc.tm_hour;
    // The two hours may fall on different dates: at 20:00 UTC the shifted hour is 4, and 4 - 20 =
    // -16 is brought back to 8.
    if (offset > 12) {
        offset -= 24;
    } else if (offset < -12) {
        offset += 24;
    }
    return offset;
}

int KXWFormatTime(int64_t t, const char* format, char* output) {
    if (output == nullptr) {
        return -1;
    }
    // Emptied first, so a null format or an unconvertible time leaves an empty string, not old
    // contents.
    output[0] = '\0';
    tm time{};
    if (format == nullptr || !breakDownUtc(t, kUtc8Shift, &time)) {
        return -1;
    }
    char* cursor = output;
    int result = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            *cursor++ = *p;
            continue;
        }
        ++p;  // a '%' ending the format meets the terminator here and is rejected below
        // Leaving the loop here also keeps the ++p of the for statement from stepping past the
        // terminator after a final '%'. Text written so far is kept: "%Y-%Q" at time 0 yields
        // "1970-" and -1.
        if (!putConversion(&cursor, *p, time)) {
            result = -1;
            break;
        }
    }
    *cursor = '\0';
    return result;
}

int KXWIsSameDay(int64_t t1, int64_t t2, int zoneHours) {
    return isSame(t1, t2, zoneHours, Same::kDay);
}

int KXWIsSameHour(int64_t t1, int64_t t2, int zoneHours) {
    return isSame(t1, t2, zoneHours, Same::kHour);
}

int KXWIsSameMonth(int64_t t1, int64_t t2, int zoneHours) {
    return isSame(t1, t2, zoneHours, Same::kMonth);
}

int KXWIsSameYear(int64_t t1, int64_t t2, int zoneHours) {
    return isSame(t1, t2, zoneHours, Same::kYear);
}

// Fields are read as local standard time. mktime normalises values out of range, so month 13
// becomes January of the next year.
int64_t KXWMakeTime(int year, int month, int day, int hour, int minute, int second) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&local));
}

int64_t KXWDayStart(int64_t t, int zoneHours) {
    return dayBoundary(t, zoneHours, 0, 0, 0);
}

// The last whole second of the day, so the range from KXWDayStart includes both ends.
int64_t KXWDayEnd(int64_t t, int zoneHours) {
    return dayBoundary(t, zoneHours, 23, 59, 59);
}

int64_t KXWDayStartDaysAgo(int days) {
    // Widened first: in 32 bits the product would overflow from 24856 days on. Zone 0 makes this
    // the UTC date; 0 days means today and a negative count a later day.
    return dayBoundary(KXWTime() - static_cast<int64_t>(days) * 86400, 0, 0, 0, 0);
}

int KXWIsLeapYear(int year) {
    // Century years need division by 400: 2000 is a leap year, 1900 is not.
    return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

int KXWDaysInYear(int year) {
    return KXWIsLeapYear(year) ? 366 : 365;
}

int KXWDaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which uses month - 1 as its index.
    if (month < 1 || month > 12) {
        return -1;
    }
    // Negative years skip the leap test, so their February has 28 days.
    if (month == 2 && year >= 0 && KXWIsLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}
