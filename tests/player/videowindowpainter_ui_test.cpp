// Painters opened on several threads at once, as a wall's cells open theirs when they start
// together. Xlib's extension library makes the shared-memory extension's process-wide record on
// its first use without a lock of its own; the painters must make it once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/media/videowindow.h"

namespace {

std::atomic<int> gRecordsMade{0};
std::atomic<bool> gSlowRecords{false};

}  // namespace

// Stands in front of the library's own (the record is opaque here: X's headers would clash with
// the test framework's names): counts the records made and, when asked, takes its time, so that a
// second first user arrives while the first one is still making its record.
extern "C" void* XextCreateExtension(void) {
    using Make = void* (*)();
    static const Make real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "XextCreateExtension"));
    gRecordsMade.fetch_add(1);
    if (gSlowRecords.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return real != nullptr ? real() : nullptr;
}

namespace {

TEST(VideoWindowPainterThreads, PaintersOpenedAtOnceMakeTheExtensionRecordOnce) {
    // The record is the process's: this test must be the first user, as each test runs alone.
    ASSERT_EQ(gRecordsMade.load(), 0);
    gSlowRecords = true;
    constexpr int kPainters = 8;
    std::vector<std::unique_ptr<platform::VideoWindowPainter>> painters;
    for (int i = 0; i < kPainters; ++i) {
        painters.push_back(std::make_unique<platform::VideoWindowPainter>());
    }
    std::atomic<int> waiting{kPainters};
    std::vector<int> opened(kPainters, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPainters; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            opened[static_cast<size_t>(i)] = painters[static_cast<size_t>(i)]->open();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    gSlowRecords = false;
    for (int i = 0; i < kPainters; ++i) {
        ASSERT_EQ(opened[static_cast<size_t>(i)], 0) << "painter " << i << ": no X display";
    }
    EXPECT_EQ(gRecordsMade.load(), 1);
    painters.clear();
}

}  // namespace
