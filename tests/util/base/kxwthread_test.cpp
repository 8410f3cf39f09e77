#include "util/base/kxwthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "util/base/kxwclock.h"

namespace {

intptr_t returnArgTimesTwo(void* arg) {
    return reinterpret_cast<intptr_t>(arg) * 2;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}

TEST(KxwThreadTest, JoinTwiceGivesZeroThenFailure) {
    // Join closes the handle once; the entry's result is kept in the record.
    KXWThread t{};
    ASSERT_EQ(KXWThreadStart(returnArgTimesTwo, reinterpret_cast<void*>(21), 0, &t), 0);
    EXPECT_NE(t.threadId, 0u);
    EXPECT_EQ(KXWThreadJoin(&t), 0);
    EXPECT_EQ(KXWThreadGetResult(&t), 42);
    EXPECT_EQ(KXWThreadJoin(&t), -1);
    EXPECT_EQ(KXWThreadCloseHandle(&t), -1);
}

TEST(KxwThreadTest, StartWithoutEntryFails) {
    // A failed start leaves the entry null, which owners read as never started.
    KXWThread t{};
    EXPECT_EQ(KXWThreadStart(nullptr, nullptr, 0, &t), -1);
    EXPECT_EQ(t.entry, nullptr);
    EXPECT_EQ(KXWThreadJoin(&t), -1);
    EXPECT_EQ(KXWThreadStart(returnArgTimesTwo, nullptr, 0, nullptr), -1);
}

std::atomic<int> gDetachedRuns{0};
intptr_t countAndReturn(void*) {
    gDetachedRuns.fetch_add(1);
    return 0;
}

TEST(KxwThreadTest, DetachedRecordsFreeThemselvesOnce) {
    // Detached threads whose entry returns at once still close and free their records; ASan
    // reports a double free and LeakSanitizer a record that was never freed.
    // A sanitizer runtime starts a helper thread with the first thread; count after that one.
    KXWThread warmUp{};
    ASSERT_EQ(KXWThreadStart(returnArgTimesTwo, nullptr, 0, &warmUp), 0);
    ASSERT_EQ(KXWThreadJoin(&warmUp), 0);
    const int before = threadCount();
    ASSERT_GT(before, 0);
    constexpr int kThreads = 100;
    for (int i = 0; i < kThreads; ++i) {
        auto* record = static_cast<KXWThread*>(std::calloc(1, sizeof(KXWThread)));
        ASSERT_EQ(KXWThreadStart(countAndReturn, nullptr, 1, record), 0);
    }
    const uint64_t deadline = KXWGetTickCount() + 20000;
    while ((gDetachedRuns.load() < kThreads || threadCount() > before) &&
           KXWGetTickCount() < deadline) {
        KXWSleep(1);
    }
    EXPECT_EQ(gDetachedRuns.load(), kThreads);
    EXPECT_EQ(threadCount(), before);
}

TEST(KxwThreadTest, CloseHandleLetsTheThreadRunOn) {
    // Closing the handle without joining leaves the thread running to its end.
    // The trampoline still writes the record after the entry returns: it must outlive the thread.
    static std::atomic<int> done{0};
    static KXWThread t{};
    ASSERT_EQ(KXWThreadStart(
                  [](void* p) -> intptr_t {
                      KXWSleep(20);
                      static_cast<std::atomic<int>*>(p)->store(1);
                      return 0;
                  },
                  &done, 0, &t),
              0);
    EXPECT_EQ(KXWThreadCloseHandle(&t), 0);
    EXPECT_EQ(KXWThreadCloseHandle(&t), -1);
    const uint64_t deadline = KXWGetTickCount() + 10000;
    while (done.load() == 0 && KXWGetTickCount() < deadline) {
        KXWSleep(1);
    }
    EXPECT_EQ(done.load(), 1);
}

class CountingThread : public KXThreadClass {
public:
    int Run() override {
        while (IsRunning()) {
            loops.fetch_add(1);
            KXWSleep(1);
        }
        return 0;
    }
    std::atomic<int> loops{0};
    const char* name() const { return m_name; }
};

TEST(KxwThreadClassTest, StartStopJoin) {
    // Run() polls the running flag; Stop() ends it and Join() waits once.
    CountingThread thread;
    thread.SetName(std::string(80, 'n').c_str());
    EXPECT_EQ(std::strlen(thread.name()), 63u);
    EXPECT_EQ(thread.IsRunning(), 0);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.IsRunning(), 1);
    while (thread.loops.load() < 3) {
        KXWSleep(1);
    }
    thread.Stop();
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.Join(), -1);
    EXPECT_EQ(thread.IsRunning(), 0);
    // The record can be started again after a join.
    const int loopsBefore = thread.loops.load();
    ASSERT_EQ(thread.Start(), 0);
    while (thread.loops.load() == loopsBefore) {
        KXWSleep(1);
    }
    thread.Stop();
    EXPECT_EQ(thread.Join(), 0);
}

TEST(KxwThreadClassTest, NeverStartedThreadHasNothingToJoin) {
    // Owners stop and join in their destructors whether or not the thread ever ran: a record
    // that never started holds no handle, so joining or closing it fails instead of waiting on
    // handle 0.
    CountingThread thread;
    thread.Stop();
    EXPECT_EQ(thread.Join(), -1);
    CountingThread other;
    EXPECT_EQ(other.Join(), -1);
    ASSERT_EQ(other.Start(), 0);
    other.Stop();
    EXPECT_EQ(other.Join(), 0);
}

TEST(KxwThreadTest, SetNameAndThreadIds) {
    // Names never reach the system; ids differ between threads.
    EXPECT_EQ(KXWThreadSetName("x"), 0);
    EXPECT_EQ(KXWThreadSetName(nullptr), -1);
    KXWThread t{};
    ASSERT_EQ(KXWThreadStart(
                  [](void*) -> intptr_t { return static_cast<intptr_t>(KXWGetCurrentThreadId()); },
                  nullptr, 0, &t),
              0);
    ASSERT_EQ(KXWThreadJoin(&t), 0);
    EXPECT_EQ(static_cast<uint32_t>(KXWThreadGetResult(&t)), t.threadId);
    EXPECT_NE(t.threadId, KXWGetCurrentThreadId());
}

}  // namespace

namespace {

TEST(KxwThreadTest, KillEndsASleepingThread) {
    // A killed thread ends at its next sleep; its handle is joined afterwards.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow thread cancellation";
#endif
    KXWThread t{};
    ASSERT_EQ(KXWThreadStart(
                  [](void*) -> intptr_t {
                      for (;;) {
                          KXWSleep(1000);
                      }
                  },
                  nullptr, 0, &t),
              0);
    EXPECT_EQ(KXWThreadKill(&t), 0);
    EXPECT_EQ(KXWThreadJoin(&t), 0);
    EXPECT_EQ(KXWThreadKill(&t), -1);
}

}  // namespace
