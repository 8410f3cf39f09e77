#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "util/base/kxwlog.h"

namespace testenv {

// Sends the process log to the debugger sink alone and collects what reaches it, for as long as
// the object lives; the log is reset to its start-up state afterwards.
class LogCapture {
public:
    LogCapture() {
        clear();
        KXWLogReset();
        KXWLogSetOutput(KXW_LOG_DEBUGGER);
        platform::setDebugOutputHandler(&LogCapture::capture);
    }
    ~LogCapture() {
        platform::setDebugOutputHandler(nullptr);
        KXWLogReset();
        clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> guard(lock());
        std::string all;
        for (const std::string& line : lines()) {
            all += line;
        }
        return all;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // How many times the part was logged.
    size_t count(const std::string& part) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) {
            ++n;
        }
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock());
        lines().clear();
    }

private:
    // Worker threads of the code under test log too.
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void capture(const char* line) {
        std::lock_guard<std::mutex> guard(lock());
        lines().emplace_back(line);
    }
};

}  // namespace testenv
