#pragma once

// The process log written to a file for the length of a test, with every module and level on,
// so that a test can read back what was logged (and that no secret was).

#include <fstream>
#include <iterator>
#include <string>

#include "util/base/kxwlog.h"

namespace streamtest {

class LogCapture {
public:
    explicit LogCapture(const std::string& path) : path_(path) {
        KXWLogReset();
        KXWLogSetLevel(9);
        for (int module = 0; module < 32; ++module) {
            KXWLogSetModule(1, module);
        }
        KXWLogOpenFile(path_.c_str());
    }
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture (the log goes back to standard output) and returns what was written.
    std::string text() {
        stop();
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void stop() {
        if (open_) {
            open_ = false;
            KXWLogCloseFile();
            KXWLogReset();
        }
    }
    std::string path_;
    bool open_ = true;
};

}  // namespace streamtest
