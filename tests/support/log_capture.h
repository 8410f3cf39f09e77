#pragma once

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "util/kxwlog.h"

namespace testenv {

// Sends the process log to the debugger sink alone and collects what reaches it, for as long as
// the object lives; the log is reset to its start-up state afterwards.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        KXWLogReset();
        KXWLogSetOutput(KXW_LOG_DEBUGGER);
        platform::setDebugOutputHandler(&LogCapture::capture);
    }
    ~LogCapture() {
        platform::setDebugOutputHandler(nullptr);
        KXWLogReset();
        lines().clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) {
            all += line;
        }
        return all;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    void clear() { lines().clear(); }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void capture(const char* line) { lines().emplace_back(line); }
};

}  // namespace testenv
