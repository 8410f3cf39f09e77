#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "core/album/kxalbum.h"
#include "util/queue/kxwmsgqueue.h"

namespace albumtest {

// Waits (bounded) for the result message of a request and removes it from the queue.
inline bool takeResult(KXWMsgQueue* queue, int32_t id, KXWMsgRecord* out, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (KXWMsgQueueFindById(id, &out->msg, 1, queue) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Sets TZ for the scope of a test and puts the old value back.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Seconds since 1970 of a UTC date and time.
inline int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm at {};
    at.tm_year = year - 1900;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    return static_cast<int64_t>(timegm(&at));
}

}  // namespace albumtest
