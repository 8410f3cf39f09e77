// The album's working thread: two concurrent starts make one thread, and the event-driven
// thread sleeps while the table and the reply queue are empty, waking for a submission.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "album_fakes.h"
#include "support/eventually.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwidgenerator.h"

namespace {

using albumtest::block;
using albumtest::Queue;
using albumtest::TestAlbum;

int threadCount() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        n += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
}

long currentTid() {
    return static_cast<long>(syscall(SYS_gettid));
}

// A joined thread stays in /proc/self/task for a moment after the join returns: the kernel
// wakes the joiner on the thread's way out and reaps it later, which a busy machine can delay.
// A count is taken only once the threads that were joined have left it.
::testing::AssertionResult leftTheProcess(const std::vector<long>& tids) {
    auto present = [&] {
        std::string listed;
        for (long tid : tids) {
            if (access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0) {
                listed += " " + std::to_string(tid);
            }
        }
        return listed;
    };
    if (testenv::eventually([&] { return present().empty(); }, 30000)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "waited 30 s for joined threads to leave /proc/self/task; still there:" << present();
}

class AlbumThreadTest : public testing::Test {
protected:
    void SetUp() override { KXWIdGeneratorCreate(&ids_, 4); }
    void TearDown() override { KXWIdGeneratorDestroy(&ids_); }
    KXWIdGenerator ids_{};
    Queue replies_;
    Queue results_;
};

// Two threads that call StartThread at the same moment make one working thread, which serves
// every request; a stopped album refuses submissions until it is joined, freeing their blocks.
TEST_F(AlbumThreadTest, ConcurrentStartsMakeOneThread) {
    TestAlbum album;
    album.InitEventDriven(&replies_.q, &results_.q, &ids_, nullptr);
    // A first thread makes the runtime start its helpers (ThreadSanitizer has one) before the
    // count.
    std::atomic<long> helper{0};
    std::thread([&] { helper = currentTid(); }).join();
    ASSERT_TRUE(leftTheProcess({helper.load()}));
    const int before = threadCount();
    std::atomic<int> ready{0};
    int codes[2] = {1, 1};
    std::atomic<long> starters[2] = {{0}, {0}};
    auto start = [&](int k) {
        starters[k] = currentTid();
        ready++;
        while (ready.load() < 2) {
        }
        codes[k] = album.StartThread();
    };
    std::thread a(start, 0);
    std::thread b(start, 1);
    a.join();
    b.join();
    ASSERT_TRUE(leftTheProcess({starters[0].load(), starters[1].load()}));
    EXPECT_EQ(0, codes[0]);
    EXPECT_EQ(0, codes[1]);
    EXPECT_EQ(before + 1, threadCount());
    for (int i = 0; i < 20; ++i) {
        ASSERT_GE(album.SubmitRequest(1, block(), 1, nullptr, false, true, false), 0);
    }
    EXPECT_TRUE(testenv::eventually([&] { return results_.count() == 20; }, 10000));
    EXPECT_EQ(1, album.IsIdle());
    album.StopThread();
    EXPECT_EQ(-1, album.SubmitRequest(1, block(4), 4, nullptr, false, true, false));
    album.JoinThread();
    // The working thread's id, recorded by the requests it handled.
    ASSERT_TRUE(leftTheProcess({album.tid.load()}));
    EXPECT_EQ(before, threadCount());
}

// The event-driven thread waits without a time-out while nothing is pending (no context
// switches), where a polling album wakes every 5 ms; a submission wakes it at once.
TEST_F(AlbumThreadTest, EventDrivenThreadSleepsWhileIdle) {
    for (bool events : {true, false}) {
        TestAlbum album;
        album.Init(&replies_.q, &results_.q, &ids_, nullptr, events);
        ASSERT_EQ(0, album.StartThread());
        ASSERT_GE(album.SubmitRequest(1, block(), 1, nullptr, false, true, false), 0);
        ASSERT_TRUE(testenv::eventually([&] { return results_.count() == 1; }, 10000));
        KXWMsgQueueTake(nullptr, &results_.q);
        const long tid = album.tid.load();
        KXWSleep(50);
        const long first = albumtest::voluntarySwitches(tid);
        KXWSleep(300);
        const long switches = albumtest::voluntarySwitches(tid) - first;
        if (events) {
            EXPECT_LE(switches, 2) << "the idle thread kept waking";
        } else {
            EXPECT_GE(switches, 20) << "the polling thread did not poll";
        }
        ASSERT_GE(album.SubmitRequest(1, block(), 1, nullptr, false, true, false), 0);
        EXPECT_TRUE(testenv::eventually([&] { return results_.count() == 1; }, 10000));
        KXWMsgQueueTake(nullptr, &results_.q);
        // A reply put on the reply queue wakes it too (the event is attached to that queue).
        album.handleState = KXALBUM_REQUEST_AWAITING;
        album.awaited = 900;
        ASSERT_GE(album.SubmitRequest(1, block(), 1, nullptr, false, true, false), 0);
        ASSERT_TRUE(testenv::eventually([&] { return album.requests.load() == 3; }, 10000));
        KXWMsgQueuePost(900, 0, 0, 0, 0, &replies_.q);
        EXPECT_TRUE(testenv::eventually([&] { return results_.count() == 1; }, 10000));
        KXWMsgQueueTake(nullptr, &results_.q);
        album.StopAndJoinThread();
    }
}

}  // namespace
