#pragma once

// What an X window shows, as ffmpeg's X11 grabber sees it (BGRA bytes), also written as a PNG
// under the test-shot folder to be looked at; and the per-channel mean difference of two such
// pictures.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace windowcapture {

inline std::vector<uint8_t> grab(void* window, int32_t width, int32_t height,
                                 const std::string& raw, const std::string& png) {
    const char* display = std::getenv("DISPLAY");
    const testenv::ProcessResult grabbed =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
                             "-window_id", std::to_string(reinterpret_cast<uintptr_t>(window)),
                             "-i", display != nullptr ? display : ":0", "-frames:v", "1",
                             "-pix_fmt", "bgra", "-f", "rawvideo", raw},
                            {}, 30000);
    EXPECT_EQ(grabbed.exitCode, 0) << grabbed.err;
    testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                         "-pix_fmt", "bgra", "-s",
                         std::to_string(width) + "x" + std::to_string(height), "-i", raw, png});
    const std::string bytes = testenv::readFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Mean absolute difference of one channel (0 blue … 3 alpha); pictures of different sizes, or
// empty ones, differ by a huge value.
inline double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             int channel) {
    if (a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0;
    for (size_t i = static_cast<size_t>(channel); i < a.size(); i += 4) {
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    }
    return sum / static_cast<double>(a.size() / 4);
}

}  // namespace windowcapture
