#include "installer/app/setupstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(SharedProgressTest, NullTextGivesEmptyText) {
    SetProgress(40, "正在复制");
    SetProgress(55, nullptr);
    const ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 55);
    EXPECT_EQ(record.text, "");
}

// The page reads every 10 ms while the worker writes as fast as it can: each read must pair a
// percent with its own text.
TEST(SharedProgressTest, ReaderAlwaysSeesAMatchingPair) {
    SharedProgress progress;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i = (i + 1) % 1000) {
            const std::string text = "step " + std::to_string(i);
            progress.set(i, text.c_str());
        }
    });
    int mismatches = 0;
    int reads = 0;
    for (; reads < 30; ++reads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const ProgressRecord record = progress.read();
        if (!record.text.empty() && record.text != "step " + std::to_string(record.percent)) {
            ++mismatches;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mismatches, 0);
    const ProgressRecord last = progress.read();
    EXPECT_EQ(last.text, "step " + std::to_string(last.percent));
}

}  // namespace
