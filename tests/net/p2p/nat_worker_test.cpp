/*
 * Tests a background worker that classifies NATs on request and a small per-device result cache. A
 * scripted classifier replaces the real one, so a test decides when a classification ends and
 * which code it yields. Requests pass through the worker to that classifier, and the code comes
 * back through a callback that counts its calls in shared atomics. The fixture resets this state
 * before a test and releases and stops the worker after it; the cache test runs without the
 * fixture.
 */
#include "net/p2p/nat_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "net/p2p/stun.h"

extern char** environ;

namespace {

// A classification the test controls: it blocks until released, or takes a set time.
std::mutex g_lock;
// Signals both ways: the classifier reports that it has started, and the test reports the release.
// Both flags change under g_lock.
std::condition_variable g_changed;
bool g_release = false;
int g_started = 0;
std::atomic<int> g_delayMs{0};

// A positive delay skips the lock and the release flag and yields 6. Otherwise the code tells
// which request ran: 2 for port 5000, 4 for any other server.
int scriptedClassifier(const char* server, int) {
    if (g_delayMs.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_delayMs.load()));
        return 6;
    }
    std::unique_lock<std::mutex> guard(g_lock);
    ++g_started;
    g_changed.notify_all();
    g_changed.wait(guard, [] { return g_release; });
    return std::string(server) == "127.0.0.1:5000" ? 2 : 4;
}

std::atomic<int> g_calls{0};
std::atomic<int> g_lastCode{-100};
void onResult(int code, void* user) {
    // The code is stored before the count rises, so a test that has seen the new count also reads
    // the matching code.
    g_lastCode = code;
    ++*static_cast<std::atomic<int>*>(user);
}

class NatWorker : public ::testing::Test {
protected:
    void SetUp() override {
        nat_worker_set_classifier_for_test(scriptedClassifier);
        g_release = false;
        g_started = 0;
        g_delayMs = 0;
        g_calls = 0;
    }
    void TearDown() override {
        {
            // The release comes before the stop, because a classifier still waiting for g_release
            // could not return to the worker.
            std::lock_guard<std::mutex> guard(g_lock);
            g_release = true;
        }
        g_changed.notify_all();
        if (nat_worker_running()) {
            EXPECT_EQ(stun_stop_nat_worker(), 0);
        }
        EXPECT_FALSE(nat_worker_running());
        nat_worker_set_classifier_for_test(nullptr);
    }
};

TEST_F(NatWorker, QueueHoldsNineteenWhileBusy) {
    // With one classification running, 19 requests wait and the 20th is refused.
    ASSERT_EQ(nat_worker_request("127.0.0.1:5000", 0, 60, onResult, &g_calls), 0);
    {
        std::unique_lock<std::mutex> guard(g_lock);
        // The first request must have reached the classifier before the queue is filled; still
        // queued, it would take one of the 19 places.
        ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(5), [] { return g_started; }));
    }
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(nat_worker_request("127.0.0.1:6000", 0, 60, onResult, &g_calls), 0) << i;
    }
    EXPECT_EQ(nat_worker_request("127.0.0.1:6000", 0, 60, onResult, &g_calls), -1);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_release = true;
    }
    g_changed.notify_all();
    for (int i = 0; i < 500 && g_calls.load() < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One running plus 19 queued requests give 20 calls; the refused one adds none. The last code
    // is 4, from a port 6000 request.
    EXPECT_EQ(g_calls.load(), 20);
    EXPECT_EQ(g_lastCode.load(), 4);
}

TEST_F(NatWorker, LateResultCallsNothing) {
    // A classification that outlives the request's timeout reports nothing.
    g_delayMs = 1300;
    ASSERT_EQ(nat_worker_request("127.0.0.1:5000", 0, 1, onResult, &g_calls), 0);
    // The classification ends at about 1300 ms, past the 1 second limit, which leaves some 500 ms
    // for a wrong callback to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(g_calls.load(), 0);
    g_delayMs = 10;
    ASSERT_EQ(nat_worker_request("127.0.0.1:5000", 0, 5, onResult, &g_calls), 0);
    for (int i = 0; i < 300 && g_calls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_EQ(g_lastCode.load(), 6);
}

TEST_F(NatWorker, RequestArgumentsAndStartStop) {
    // Server texts must be non-empty and below 128; a second start is refused; stop ends it.
    EXPECT_EQ(nat_worker_request("", 0, 5, onResult, &g_calls), -1);
    EXPECT_EQ(nat_worker_request(nullptr, 0, 5, onResult, &g_calls), -1);
    EXPECT_EQ(nat_worker_request(std::string(128, 'h').c_str(), 0, 5, onResult, &g_calls), -1);
    // The refused requests started no worker, so there is nothing to stop yet.
    EXPECT_EQ(stun_stop_nat_worker(), -1);
    EXPECT_EQ(nat_worker_start(), 0);
    EXPECT_EQ(nat_worker_start(), -1);
    EXPECT_EQ(stun_stop_nat_worker(), 0);
    EXPECT_FALSE(nat_worker_running());
    EXPECT_EQ(stun_stop_nat_worker(), -1);
}

TEST_F(NatWorker, StopEndsTheWorkerWhileAChildProcessRuns) {
    // A program started while the worker runs (the client starts helpers and viewers) must not
    // keep the worker's wake socket: the stop then ends the worker at once, not when the child
    // exits.
    ASSERT_EQ(nat_worker_start(), 0);
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    // The stop runs on its own thread so that the wait can be limited to 5 seconds, well below the
    // child's 30.
    auto stopped = std::async(std::launch::async, [] { return stun_stop_nat_worker(); });
    const bool prompt = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child is killed: a failed assertion returns here, and the future's
    // destructor then blocks until the stop has ended.
    ASSERT_TRUE(prompt) << "the stop waited for the child process";
    EXPECT_EQ(stopped.get(), 0);
}

TEST(NatCache, SeventeenthReplacesOldest) {
    // Sixteen devices fit; the seventeenth replaces the one stored longest ago.
    nat_cache_init();
    for (int i = 0; i < 16; ++i) {
        const int32_t type = i;
        ASSERT_EQ(nat_cache_store(("dev" + std::to_string(i)).c_str(), 1, &type, 4), 0);
    }
    const int32_t again = 0x35;
    // Storing a known device again renews its age and takes no second place, so dev16 pushes out
    // dev1 and not dev0.
    ASSERT_EQ(nat_cache_store("dev0", 1, &again, 4), 0);  // dev1 is now the oldest
    const int32_t seventeenth = 9;
    ASSERT_EQ(nat_cache_store("dev16", 1, &seventeenth, 4), 0);
    int32_t value = 0;
    int size = 4;
    EXPECT_EQ(nat_cache_lookup("dev1", 1, &value, &size), -1);
    ASSERT_EQ(nat_cache_lookup("dev0", 1, &value, &size), 0);
    // Bits 4 and 5 of the stored 0x35 do not come back, which leaves 5.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(size, 4);
    ASSERT_EQ(nat_cache_lookup("dev16", 1, &value, &size), 0);
    EXPECT_EQ(value, 9);
    ASSERT_EQ(nat_cache_lookup("dev2", 1, &value, &size), 0);
    EXPECT_EQ(value, 2);

    // The size is the buffer's room on entry and the value's length on return: 3 is too small,
    // while 8 is accepted and becomes 4.
    size = 3;
    EXPECT_EQ(nat_cache_lookup("dev0", 1, &value, &size), -1);
    size = 8;
    ASSERT_EQ(nat_cache_lookup("dev0", 1, &value, &size), 0);
    EXPECT_EQ(size, 4);
    // The number is part of the key: dev0 was stored under 1 only.
    EXPECT_EQ(nat_cache_lookup("dev0", 2, &value, &size), -1);
    EXPECT_EQ(nat_cache_store("", 1, &value, 4), -1);
    EXPECT_EQ(nat_cache_store(std::string(48, 'k').c_str(), 1, &value, 4), -1);
    EXPECT_EQ(nat_cache_store("k", 1, &value, 3), -1);
    EXPECT_EQ(nat_cache_store("k", 1, nullptr, 4), -1);
    nat_cache_off();
    // The same lookup succeeded before the cache was turned off.
    EXPECT_EQ(nat_cache_lookup("dev0", 1, &value, &size), -1);
    EXPECT_EQ(nat_cache_store("k", 1, &value, 4), -1);
}

}  // namespace
