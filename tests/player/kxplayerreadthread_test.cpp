// The read thread between passes: a playing stream's reader is never idle, and a pass that found
// no data waits for the stream's socket rather than coming back every millisecond; data that
// waits while the pass still finds no work (the program's queues full) is not waited for again.
#include "player/engine/kxplayerreadthread.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "player/io/kxplayersourcereader.h"

namespace {

// A reader of a stream that plays and never has work: it counts the passes.
class SocketReader : public KXPlayerSourceReader {
public:
    explicit SocketReader(int socket) : m_socket(socket) {}
    int Run(int* /*didWork*/) override {
        passes.fetch_add(1);
        return 0;
    }
    int IsIdle() override { return 0; }
    int GetWaitSocket() override { return m_socket; }

    std::atomic<int> passes{0};

private:
    int m_socket;
};

class ReadThreadWaitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0); }
    void TearDown() override {
        m_thread.Stop();
        m_thread.Join();
        m_thread.DetachSourceReader();
        close(m_pair[0]);
        close(m_pair[1]);
    }
    // The passes of the reader over one second once it runs.
    int passesInOneSecond(SocketReader* reader) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int before = reader->passes.load();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return reader->passes.load() - before;
    }

    int m_pair[2] = {-1, -1};
    KXPlayerReadThread m_thread;
};

TEST_F(ReadThreadWaitTest, APassWithoutDataWaitsForTheSocket) {
    auto* reader = new SocketReader(m_pair[0]);
    m_thread.AttachSourceReader(reader);
    const int passes = passesInOneSecond(reader);
    // Waits of 5 ms make about 200 passes a second; pauses of 1 ms made about 1000.
    EXPECT_LE(passes, 450) << "passes in one second without data";
    EXPECT_GE(passes, 5) << "the thread still comes back while nothing arrives";
}

TEST_F(ReadThreadWaitTest, DataLeftUnreadDoesNotMakeTheThreadSpin) {
    auto* reader = new SocketReader(m_pair[0]);
    ASSERT_EQ(write(m_pair[1], "x", 1), 1);
    m_thread.AttachSourceReader(reader);
    const int passes = passesInOneSecond(reader);
    // Every other pass pauses 1 ms: at most about 2000 a second, where a spin makes far more.
    EXPECT_LE(passes, 3000) << "passes in one second with a byte waiting";
    EXPECT_GE(passes, 5);
}

}  // namespace
