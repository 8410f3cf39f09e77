#include "installer/app/installworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "installer/app/setupstate.h"

// The worker against a page stand-in: a reader that copies the progress every 10 ms, as the
// page's timer does, and a sink called from the worker's thread. Run under ThreadSanitizer.

namespace {

struct CountingSink : InstallSink {
    std::atomic<int> errors{0};
    std::atomic<int> finished{0};
    std::atomic<int> lastSuccess{-1};
    void InstallError(int) override { errors.fetch_add(1); }
    void InstallFinished(int success) override {
        lastSuccess.store(success);
        finished.fetch_add(1);
    }
};

InstallSteps quickSteps(int failAt) {
    InstallSteps steps;
    int index = 0;
    const auto step = [failAt](int i) {
        return [failAt, i]() {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return i != failAt;
        };
    };
    steps.killClientProcesses = step(index++);
    steps.extractSetupFiles = step(index++);
    steps.readSetupConfig = step(index++);
    steps.copyAppFiles = step(index++);
    steps.installDriver = step(index++);
    steps.createShortcuts = step(index++);
    steps.writeUninstallInfo = step(index++);
    steps.writeUrlProtocolInfo = step(index++);
    steps.delTempFile = step(index++);
    steps.rollbackRegistry = []() {};
    steps.rollbackShortcuts = []() { return true; };
    steps.deleteDirectory = [](const std::string&) { gProgress.setText("正在删除文件x"); };
    steps.isUpgrade = []() { return false; };
    return steps;
}

TEST(InstallWorkerConcurrencyTest, HundredRunsWithATimerReader) {
    gInstallPath = "/nonexistent/target";
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        CountingSink sink;
        // Runs fail at each step in turn; every fifth is stopped from the "page" instead, with
        // no failing step: the stop may come after any number of steps on a loaded machine, and
        // a step that failed before it would rightly report its error.
        const int failAt = run % 5 == 4 ? -1 : run % 10;
        std::atomic<bool> readerDone{false};
        std::thread reader([&]() {
            do {
                const ProgressRecord record = gProgress.read();
                EXPECT_GE(record.percent, 0);
                EXPECT_LE(record.percent, 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (!readerDone.load());
        });
        ASSERT_TRUE(StartInstallWorker(&sink, quickSteps(failAt)));
        if (run % 5 == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            StopInstallWorker();
        }
        for (int i = 0; i < 2000 && gWorkerThread.load() != nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(gWorkerThread.load(), nullptr);
        StopInstallWorker();
        readerDone.store(true);
        reader.join();
        if (run % 5 != 4) {
            EXPECT_EQ(sink.finished.load(), 1);
            // Steps 0, 2 and 8 are not read: a failure there changes nothing.
            const bool fails = failAt != 0 && failAt != 2 && failAt != 8 && failAt != 9;
            EXPECT_EQ(sink.errors.load(), fails ? 1 : 0);
            EXPECT_EQ(sink.lastSuccess.load(), fails ? 0 : 1);
        } else {
            EXPECT_EQ(sink.errors.load(), 0);
            EXPECT_LE(sink.finished.load(), 1);
        }
    }
    gInstallPath.clear();
}

}  // namespace
