#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
