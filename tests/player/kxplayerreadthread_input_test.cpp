#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "player/engine/kxplayerreadthread.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayersourcereader.h"
#include "support/eventually.h"

namespace {

using testenv::eventually;

// A source reader whose only work is the bytes of one socket, as an RTSP download's is while it
// plays: a pass takes what the socket holds and did work only when it took something.
class SocketReader : public KXPlayerSourceReader {
public:
    explicit SocketReader(int socket) : m_socket(socket) {}
    int Run(int* didWork) override {
        ++passes;
        if (full.load()) {
            return 0;
        }
        char byte = 0;
        while (::recv(m_socket, &byte, 1, MSG_DONTWAIT) == 1) {
            ++taken;
            *didWork = 1;
        }
        return 0;
    }
    // Never idle: its queues have room, so the thread never sleeps on its wake event.
    int IsIdle() override { return 0; }
    int GetInputSocket() override {
        ++asks;
        return m_socket;
    }

    std::atomic<int> passes{0};
    std::atomic<int> taken{0};
    std::atomic<int> asks{0};
    // Its queues are full: a pass takes nothing, whatever the socket holds.
    std::atomic<bool> full{false};

private:
    int m_socket;
};

class ReadThreadInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0); }
    void TearDown() override {
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    void send() { ASSERT_EQ(::write(m_pair[1], "x", 1), 1); }

    int m_pair[2] = {-1, -1};
};

TEST_F(ReadThreadInputTest, AThreadWithNothingToReadWaitsForTheSocket) {
    // With a wait bound far longer than the test, every pass after the first comes from a byte
    // on the socket: a thread that polled its source (every millisecond, as before) would step
    // it again and again without ever waiting for the socket.
    auto* reader = new SocketReader(m_pair[0]);
    KXPlayerReadThread thread;
    thread.SetInputWaitMs(600000);
    thread.AttachSourceReader(reader);
    ASSERT_TRUE(eventually([&] { return reader->asks.load() >= 1; }))
        << "the thread never waited for its source's socket; passes: " << reader->passes.load();
    for (int byte = 1; byte <= 5; ++byte) {
        const int asksBefore = reader->asks.load();
        const int passesBefore = reader->passes.load();
        send();
        ASSERT_TRUE(eventually([&] { return reader->taken.load() == byte; }))
            << "byte " << byte << " was not taken; taken " << reader->taken.load();
        // Back to waiting: the pass that took the byte, one that found nothing, then the wait.
        ASSERT_TRUE(eventually([&] { return reader->asks.load() > asksBefore; }))
            << "the thread did not wait again after byte " << byte;
        EXPECT_LE(reader->passes.load() - passesBefore, 3)
            << "passes for one byte " << byte << " on the socket";
    }
    thread.Stop();
    send();  // ends the wait the stop cannot signal
    EXPECT_EQ(thread.Join(), 0);
}

TEST_F(ReadThreadInputTest, BytesLeftUnreadDoNotMakeTheThreadSpin) {
    // Queues full, a pass takes nothing while the socket holds a byte: the wait for the socket
    // ends at once every time, and the thread still yields between its passes.
    auto* reader = new SocketReader(m_pair[0]);
    reader->full = true;
    KXPlayerReadThread thread;
    thread.SetInputWaitMs(600000);
    thread.AttachSourceReader(reader);
    ASSERT_TRUE(eventually([&] { return reader->asks.load() >= 1; }));
    send();
    ASSERT_TRUE(eventually([&] { return reader->asks.load() >= 3; }));
    const int passesBefore = reader->passes.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int passes = reader->passes.load() - passesBefore;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(passes, static_cast<int>(ms) + 20) << "passes in " << ms << " ms";
    EXPECT_GE(passes, 5) << "the thread stopped stepping while bytes waited";
    reader->full = false;
    ASSERT_TRUE(eventually([&] { return reader->taken.load() == 1; }));
    thread.Stop();
    send();
    EXPECT_EQ(thread.Join(), 0);
}

// A live program's pre-record cache with `pending` frames queued for it: each step moves one.
class PendingCache : public KXPlayerStreamCache {
public:
    int Process() override {
        ++steps;
        if (pending.load() > 0) {
            --pending;
        }
        return 1;
    }
    int HasFrameToMove() override { return pending.load() > 0 ? 1 : 0; }

    std::atomic<int> pending{0};
    std::atomic<int> steps{0};
};

TEST_F(ReadThreadInputTest, AStreamCacheKeepsTheThreadSteppingOnlyWhileItHasFramesToMove) {
    // A live stream's read thread has a cache beside its reader. With nothing for the cache to
    // move, the thread waits for the socket as a reader alone does (before, any cache made it
    // step every millisecond); frames queued for the cache are all moved without a byte on the
    // socket, after which it waits again.
    auto* reader = new SocketReader(m_pair[0]);
    auto* cache = new PendingCache;
    KXPlayerReadThread thread;
    thread.SetInputWaitMs(600000);
    thread.AddStreamCache(0, cache);
    thread.AttachSourceReader(reader);
    ASSERT_TRUE(eventually([&] { return reader->asks.load() >= 1; }))
        << "the thread never waited for its socket beside an idle cache; passes: "
        << reader->passes.load();
    send();
    ASSERT_TRUE(eventually([&] { return reader->taken.load() == 1; }));
    const int stepsBefore = cache->steps.load();
    ASSERT_TRUE(eventually([&] { return reader->asks.load() >= 2; }));
    const int asksBefore = reader->asks.load();
    EXPECT_LE(cache->steps.load() - stepsBefore, 3) << "steps for one byte on the socket";

    cache->pending = 5;
    send();  // ends the current wait; the frames then need no more bytes
    ASSERT_TRUE(eventually([&] { return cache->pending.load() == 0; }))
        << "frames left for the cache: " << cache->pending.load();
    EXPECT_EQ(reader->taken.load(), 2);
    ASSERT_TRUE(eventually([&] { return reader->asks.load() > asksBefore; }))
        << "the thread did not wait for its socket again once the cache had moved everything";
    thread.Stop();
    send();
    EXPECT_EQ(thread.Join(), 0);
}

TEST_F(ReadThreadInputTest, ThreadWithoutAnInputSocketKeepsPolling) {
    // A source that names no socket (a file, a session over UDP) is stepped pass after pass as
    // before: nothing waits on a socket that is not there.
    struct NoSocketReader : SocketReader {
        using SocketReader::SocketReader;
        int GetInputSocket() override {
            ++asks;
            return -1;
        }
    };
    auto* reader = new NoSocketReader(m_pair[0]);
    KXPlayerReadThread thread;
    thread.SetInputWaitMs(600000);
    thread.AttachSourceReader(reader);
    ASSERT_TRUE(eventually([&] { return reader->passes.load() >= 50; }))
        << "passes " << reader->passes.load();
    thread.Stop();
    EXPECT_EQ(thread.Join(), 0);
}

TEST(SourceReaderInputTest, NoSourceMeansNoInputSocket) {
    KXPlayerSourceReader reader;
    EXPECT_EQ(reader.GetInputSocket(), -1);
}

}  // namespace
