#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "util/base/kxwlog.h"

namespace {

// KXWLogReset and the setters run while other threads log into the memory sink: no thread sees
// a half-reset configuration or a freed memory log (ThreadSanitizer and AddressSanitizer check
// that), and the configuration made last is the one that holds afterwards.
TEST(KxwLogConcurrencyTest, ResetWhileThreadsLog) {
    constexpr int kModule = 7;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&stop, t] {
            while (!stop.load()) {
                KXWLogPrint(kModule, 3, "%d", t);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        KXWLogReset();
        ASSERT_EQ(KXWLogInitMemory(64, 1), 0);
        KXWLogSetModule(1, kModule);
        KXWLogSetLevel(3);
        KXWLogSetTimestamp(i & 1);
    }
    stop = true;
    for (std::thread& logger : loggers) {
        logger.join();
    }

    KXWLogReset();
    ASSERT_EQ(KXWLogInitMemory(4, 1), 0);
    KXWLogSetModule(1, kModule);
    KXWLogSetLevel(3);
    KXWLogPrint(kModule, 3, "%d", 42);
    KXWLogPrint(kModule, 4, "%d", 43);
    const std::string path = testenv::makeTempDir("lograce") + "/mem.txt";
    ASSERT_EQ(KXWLogPrintMemory(path.c_str()), 0);
    EXPECT_EQ(testenv::readFile(path), "Memory Log Numbers = 1\nTime = 0: 0; LogInfo = 42, \n");
    KXWLogReset();
}

// The file is closed and reopened while other threads print level-2 entries into it: no thread
// writes through a closed stream (AddressSanitizer sees a stdio buffer used after fclose,
// ThreadSanitizer the unguarded stream pointer), and every entry of the last file is whole, its
// time prefix and text together on one line.
TEST(KxwLogConcurrencyTest, CloseAndReopenWhileThreadsLogToFile) {
    const std::string dir = testenv::makeTempDir("logfile");
    const std::string first = dir + "/first.log";
    const std::string second = dir + "/second.log";
    KXWLogReset();
    KXWLogSetTimestamp(1);
    KXWLogSetTimestampMode(4);
    ASSERT_EQ(KXWLogOpenFile(first.c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> printed{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&stop, &printed, t] {
            while (!stop.load()) {
                KXWLogPrint(0, 2, "entry of thread %d number %d\n", t, printed.fetch_add(1));
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        KXWLogCloseFile();
        ASSERT_EQ(KXWLogOpenFile((i & 1) ? first.c_str() : second.c_str()), 0);
    }
    // The last file is opened while the threads still print, then kept.
    ASSERT_EQ(KXWLogOpenFile(first.c_str()), 0);
    const int before = printed.load();
    while (printed.load() < before + 200) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& logger : loggers) {
        logger.join();
    }
    KXWLogCloseFile();
    KXWLogReset();

    std::istringstream lines(testenv::readFile(first));
    const std::regex entry(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} entry of thread [0-2] number \d+)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, entry)) << "line " << count << ": " << line;
    }
    EXPECT_GE(count, 200);
}

// Two threads print entries that leave their line open, at once: every line of the file is one
// whole entry, its time prefix, its text and the newline the log ends it with together.
TEST(KxwLogConcurrencyTest, OpenEntriesOfTwoThreadsStayWholeLines) {
    constexpr int kPerThread = 2000;
    const std::string path = testenv::makeTempDir("logopen") + "/open.log";
    KXWLogReset();
    KXWLogSetTimestamp(1);
    KXWLogSetTimestampMode(4);
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 2; ++t) {
        loggers.emplace_back([&ready, t] {
            // Both threads start together, so that their entries meet in the file.
            ready.fetch_add(1);
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kPerThread; ++i) {
                KXWLogPrint(13, 2, "PullAlertMessagesTask:: thread %d entry %d !", t, i);
            }
        });
    }
    for (std::thread& logger : loggers) {
        logger.join();
    }
    KXWLogCloseFile();
    KXWLogReset();

    const std::string text = testenv::readFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last entry is ended too";
    std::istringstream lines(text);
    const std::regex entry(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} PullAlertMessagesTask:: thread [01] entry \d+ !)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, entry)) << "line " << count << ": " << line;
    }
    EXPECT_EQ(count, 2 * kPerThread);
}

}  // namespace
