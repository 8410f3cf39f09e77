#include "util/net/kxtcpserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "util/container/kxwbytebuffer.h"

namespace {

using nettest::advanceTicks;
using nettest::countLines;

// A server that records what its accept thread hands it and answers with a chosen result.
class RecordingServer : public KXTCPSERVER {
public:
    RecordingServer(int nonBlocking, int result) : KXTCPSERVER(0, nonBlocking), result_(result) {
        SetAddress(0, nettest::kLoopback1);
    }
    ~RecordingServer() override {
        if (IsRunning() != 0) {
            StopThread();
        }
        for (int socket : kept_) {
            platform::closeSocket(socket);
        }
    }
    int OnAccept(int socket, const char* ipText) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ips_.emplace_back(ipText);
        threads_.push_back(KXWGetCurrentThreadId());
        if (result_ != -1) {
            kept_.push_back(socket);
        }
        accepted_ = static_cast<int>(ips_.size());
        return result_;
    }
    int acceptedCount() const { return accepted_.load(); }
    // Waits (real time, bounded) until `count` connections were handed over.
    bool waitAccepted(int count) const {
        for (int i = 0; i < 10000 && accepted_.load() < count; ++i) {
            KXWSleep(1);
        }
        return accepted_.load() >= count;
    }
    std::vector<std::string> ips() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ips_;
    }
    std::vector<uint32_t> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::vector<int> kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }

private:
    int result_;
    std::mutex mutex_;
    std::vector<std::string> ips_;
    std::vector<uint32_t> threads_;
    std::vector<int> kept_;
    std::atomic<int> accepted_{0};
};

class KxTcpServerTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{false};
};

TEST_F(KxTcpServerTest, AcceptsOnItsOwnThreadAndOnAcceptKeepsTheSocket) {
    // Connections reach OnAccept on the accept thread with the peer's text; a result of 0
    // leaves the socket open and usable, in the listening socket's mode.
    RecordingServer server(1, 0);
    ASSERT_EQ(server.Open(), 0);
    ASSERT_GT(server.GetListenPort(), 0);
    ASSERT_EQ(server.Start(), 0);
    EXPECT_EQ(server.IsRunning(), 1);
    nettest::TestSocket a;
    nettest::TestSocket b;
    ASSERT_TRUE(a.connect(nettest::kLoopback1, static_cast<uint16_t>(server.GetListenPort())));
    ASSERT_TRUE(b.connect(nettest::kLoopback1, static_cast<uint16_t>(server.GetListenPort())));
    ASSERT_TRUE(server.waitAccepted(2));
    EXPECT_EQ(server.StopThread(), 0);
    EXPECT_EQ(server.IsRunning(), 0);

    for (const std::string& ip : server.ips()) {
        EXPECT_EQ(ip, "127.0.0.1");
    }
    for (uint32_t thread : server.threads()) {
        EXPECT_NE(thread, KXWGetCurrentThreadId());
    }
    const std::vector<int> kept = server.kept();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(platform::isNonBlocking(kept[0]), 1);
    EXPECT_EQ(platform::sendSocket(kept[0], "hi", 2), 2);
    char buf[4] = {};
    int got = -1;
    for (const int fd : {a.fd(), b.fd()}) {
        if (platform::pollSocket(fd, platform::kPollRead, 5000) > 0) {
            got = platform::recvSocket(fd, buf, sizeof(buf));
            break;
        }
    }
    EXPECT_EQ(got, 2);
}

TEST_F(KxTcpServerTest, OnAcceptMinusOneMakesTheServerCloseTheSocket) {
    // Without a callback, -1 from OnAccept closes the accepted socket: the client sees the end.
    RecordingServer server(1, -1);
    ASSERT_EQ(server.OpenSocket(), 0);
    ASSERT_EQ(server.StartThread(), 0);
    nettest::TestSocket client;
    ASSERT_TRUE(client.connect(nettest::kLoopback1, static_cast<uint16_t>(server.GetListenPort())));
    ASSERT_TRUE(server.waitAccepted(1));
    ASSERT_GT(platform::pollSocket(client.fd(), platform::kPollRead, 5000), 0);
    char buf[4];
    EXPECT_EQ(platform::recvSocket(client.fd(), buf, sizeof(buf)), 0);
    EXPECT_EQ(server.StopThread(), 0);
}

struct CallbackRecord {
    std::atomic<int> socket{-1};
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::string ip;
    void* userData = nullptr;
};

int recordAccept(int socket, const char* ipText, void* userData) {
    auto* record = static_cast<CallbackRecord*>(userData);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->ip = ipText;
        record->userData = userData;
    }
    record->socket = socket;
    ++record->calls;
    return -1;  // ignored: the socket belongs to the callback
}

TEST_F(KxTcpServerTest, WithACallbackTheSocketIsTheCallbacks) {
    // The callback gets the socket, the peer's text and its user data; OnAccept is not called
    // and the socket stays open whatever the callback returns.
    RecordingServer server(0, -1);
    CallbackRecord record;
    server.SetAcceptCallback(recordAccept, &record);
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(server.Start(), 0);
    nettest::TestSocket client;
    ASSERT_TRUE(client.connect(nettest::kLoopback1, static_cast<uint16_t>(server.GetListenPort())));
    for (int i = 0; i < 10000 && record.calls.load() == 0; ++i) {
        KXWSleep(1);
    }
    ASSERT_EQ(record.calls.load(), 1);
    EXPECT_EQ(server.StopThread(), 0);
    EXPECT_EQ(server.acceptedCount(), 0);
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.ip, "127.0.0.1");
        EXPECT_EQ(record.userData, &record);
    }
    const int socket = record.socket.load();
    ASSERT_GE(socket, 0);
    // A blocking server hands over blocking sockets.
    EXPECT_EQ(platform::isNonBlocking(socket), 0);
    EXPECT_EQ(platform::sendSocket(socket, "cb", 2), 2);
    ASSERT_GT(platform::pollSocket(client.fd(), platform::kPollRead, 5000), 0);
    char buf[4] = {};
    EXPECT_EQ(platform::recvSocket(client.fd(), buf, sizeof(buf)), 2);
    EXPECT_EQ(KXTCPSERVER::CloseClientSocket(socket), 0);
    EXPECT_EQ(KXTCPSERVER::CloseClientSocket(-1), -1);
}

TEST_F(KxTcpServerTest, StopsCleanlyWithoutLeakingDescriptors) {
    // Blocking and non-blocking servers stop their thread and close every descriptor they made.
    for (const int nonBlocking : {0, 1}) {
        const int before = nettest::countOpenDescriptors();
        {
            RecordingServer server(nonBlocking, -1);
            ASSERT_EQ(server.Open(), 0);
            ASSERT_EQ(server.Start(), 0);
            for (int i = 0; i < 3; ++i) {
                nettest::TestSocket client;
                ASSERT_TRUE(client.connect(nettest::kLoopback1,
                                           static_cast<uint16_t>(server.GetListenPort())));
                ASSERT_TRUE(server.waitAccepted(i + 1));
            }
            EXPECT_EQ(server.StopThread(), 0);
            EXPECT_EQ(server.StopThread(), -1);  // joined already
        }
        EXPECT_EQ(nettest::countOpenDescriptors(), before) << nonBlocking;
    }
    // A server destroyed while its thread runs stops it first.
    const int before = nettest::countOpenDescriptors();
    {
        KXTCPSERVER server(0, 1);
        server.SetAddress(0, nettest::kLoopback1);
        ASSERT_EQ(server.Open(), 0);
        ASSERT_EQ(server.Start(), 0);
    }
    EXPECT_EQ(nettest::countOpenDescriptors(), before);
}

TEST_F(KxTcpServerTest, OpenFailsOnABusyPortAndStopWithoutStartFails) {
    // Binding a port another listener holds fails with -1 and no socket; StopThread without a
    // thread reports -1.
    nettest::Listener busy;
    ASSERT_TRUE(busy.open(nettest::kLoopback1, 0));
    KXTCPSERVER server(0, 1);
    server.SetAddress(busy.port(), nettest::kLoopback1);
    const int before = nettest::countOpenDescriptors();
    EXPECT_EQ(server.Open(), -1);
    EXPECT_EQ(server.GetListenSocket(), -1);
    EXPECT_EQ(server.GetListenPort(), -1);
    EXPECT_EQ(nettest::countOpenDescriptors(), before);
    EXPECT_EQ(server.StopThread(), -1);
    EXPECT_EQ(server.AcceptOnce(), -1);
}

TEST_F(KxTcpServerTest, AcceptOnceAndStoredValues) {
    // One accept step answers -3 with nothing pending and hands over a pending connection;
    // owner and session routine are kept as given.
    RecordingServer server(1, -1);
    ASSERT_EQ(server.Open(), 0);
    EXPECT_EQ(server.AcceptOnce(), -3);
    nettest::TestSocket client;
    ASSERT_TRUE(client.connect(nettest::kLoopback1, static_cast<uint16_t>(server.GetListenPort())));
    ASSERT_GT(platform::pollSocket(server.GetListenSocket(), platform::kPollRead, 5000), 0);
    EXPECT_EQ(server.AcceptOnce(), 0);
    EXPECT_EQ(server.acceptedCount(), 1);

    int owner = 0;
    server.SetOwner(&owner);
    EXPECT_EQ(server.GetOwner(), &owner);
    EXPECT_EQ(server.GetClientThreadRoutine(), nullptr);
    const KXWThreadEntry routine = [](void*) -> intptr_t { return 7; };
    server.SetClientThreadRoutine(routine);
    EXPECT_EQ(server.GetClientThreadRoutine(), routine);
    EXPECT_EQ(server.CloseListenSocket(), 0);
    EXPECT_EQ(server.GetListenSocket(), -1);
    // The base OnAccept keeps the socket.
    KXTCPSERVER base(0, 1);
    EXPECT_EQ(base.OnAccept(-1, "1.2.3.4"), 0);
}

// A connected session object and the test's end of the connection.
struct SessionPair {
    nettest::Listener listener;
    nettest::TestSocket peer;
    std::unique_ptr<KXTCPSERVERCLIENT> session;

    bool open() {
        if (!listener.open(nettest::kLoopback1, 0) ||
            !peer.connect(nettest::kLoopback1, listener.port())) {
            return false;
        }
        const int socket = listener.accept();
        if (socket < 0) {
            return false;
        }
        // The session owns the socket from here on.
        listener.release(socket);
        session = std::make_unique<KXTCPSERVERCLIENT>(socket);
        return true;
    }
};

class KxTcpServerClientTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{true};
};

TEST_F(KxTcpServerClientTest, ReceiveTimerMeasuresSilenceSinceTheLastReceive) {
    // -3 while silent up to the receive timeout, -2 after it; every completed receive restarts
    // the timer.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    KXTCPSERVERCLIENT& session = *pair.session;
    EXPECT_EQ(session.GetTimeout(), 60000);
    EXPECT_EQ(session.GetRecvTimeout(), 60000);
    session.SetRecvTimeout(1000);
    char buf[8];
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -3);
    advanceTicks(900);
    ASSERT_EQ(platform::sendSocket(pair.peer.fd(), "a", 1), 1);
    ASSERT_GT(platform::pollSocket(session.GetSocket(), platform::kPollRead, 5000), 0);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), 1);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -3);
    advanceTicks(1000);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -3);
    session.ShiftRecvTimer(5, 0);
    advanceTicks(5);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -3);
    advanceTicks(1);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -2);
    EXPECT_EQ(countLines("TCP socket recv timeout"), 1);
    session.SetRecvTimeoutDisabled(1);
    EXPECT_EQ(session.GetRecvTimeoutDisabled(), 1);
    advanceTicks(100000);
    EXPECT_EQ(session.Recv(buf, sizeof(buf)), -3);
    EXPECT_EQ(session.Recv(buf, 0), -4);
    EXPECT_EQ(countLines("TCPCLIENT Recv() buffer size is 0"), 1);
}

TEST_F(KxTcpServerClientTest, ByteBufferResultsAndPeerClose) {
    // Byte-buffer receives pass -2, -3, -4 and -2107; sends report 0 when all is out.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    KXTCPSERVERCLIENT& session = *pair.session;
    uint8_t in[4] = {};
    KXWByteBuffer inBuffer{};
    KXWByteBufferInit(in, 0, 0, sizeof(in), &inBuffer);
    EXPECT_EQ(session.RecvByteBuffer(&inBuffer), -3);
    ASSERT_EQ(platform::sendSocket(pair.peer.fd(), "wxyz!", 5), 5);
    ASSERT_GT(platform::pollSocket(session.GetSocket(), platform::kPollRead, 5000), 0);
    EXPECT_EQ(session.RecvByteBuffer(&inBuffer), 4);
    EXPECT_EQ(std::memcmp(in, "wxyz", 4), 0);
    EXPECT_EQ(session.RecvByteBuffer(&inBuffer), -4);
    EXPECT_EQ(session.RecvByteBuffer(nullptr), -1);

    uint8_t out[8];
    std::memcpy(out, "reply", 5);
    KXWByteBuffer outBuffer{};
    KXWByteBufferInit(out, 0, 5, sizeof(out), &outBuffer);
    EXPECT_EQ(session.SendByteBuffer(&outBuffer), 0);
    EXPECT_EQ(KXWByteBufferRemaining(&outBuffer), 0);
    EXPECT_EQ(session.SendByteBuffer(&outBuffer), 0);
    EXPECT_EQ(session.SendByteBuffer(nullptr), -1);
    char reply[8] = {};
    ASSERT_GT(platform::pollSocket(pair.peer.fd(), platform::kPollRead, 5000), 0);
    ASSERT_EQ(platform::recvSocket(pair.peer.fd(), reply, sizeof(reply)), 5);
    EXPECT_STREQ(reply, "reply");

    // The peer goes away: what is left ("!") is read, then the close.
    KXWByteBufferInit(in, 0, 0, sizeof(in), &inBuffer);
    pair.peer.close();
    int rc = -3;
    for (int i = 0; i < 5000 && (rc == -3 || rc == 1); ++i) {
        rc = session.RecvByteBuffer(&inBuffer);
        if (rc == -3) {
            KXWSleep(1);
        }
    }
    EXPECT_EQ(rc, -2107);
    EXPECT_EQ(countLines("TCP Recv() socket closed. pcBuffer=[0x"), 1);
}

TEST_F(KxTcpServerClientTest, SendTimeoutAndSendByteBufferResults) {
    // A send blocked past the send timeout gives -2 from Send and -1 from SendByteBuffer;
    // while blocked within it both answer -3.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    KXTCPSERVERCLIENT& session = *pair.session;
    // Small fixed buffers: the connection fills up quickly and stays full.
    ASSERT_EQ(session.SetSendBufferSize(4096), 0);
    platform::setIntOption(pair.peer.fd(), platform::kLevelSocket, platform::kOptionReceiveBuffer,
                           4096);
    session.SetSendTimeout(2000);
    EXPECT_EQ(session.GetSendTimeout(), 2000);
    std::vector<char> chunk(65536, 'k');
    const int size = static_cast<int>(chunk.size());
    uint8_t out[4] = {1, 2, 3, 4};
    KXWByteBuffer outBuffer{};
    // The kernel may still free room after a send blocked (late acknowledgements); a send that
    // goes through then only means filling again.
    bool bufferChecked = false;
    for (int attempt = 0; attempt < 100 && !bufferChecked; ++attempt) {
        int rc = 0;
        do {
            rc = session.Send(chunk.data(), size);
        } while (rc > 0);
        ASSERT_EQ(rc, -3);
        KXWByteBufferInit(out, 0, 4, sizeof(out), &outBuffer);
        rc = session.SendByteBuffer(&outBuffer);
        if (rc != -3) {
            ASSERT_EQ(rc, 0);
            continue;
        }
        advanceTicks(2001);
        rc = session.SendByteBuffer(&outBuffer);
        if (rc != -1) {
            // Sent after all, or only in part (which restarted the timer).
            ASSERT_TRUE(rc == 0 || rc == -3) << rc;
            continue;
        }
        bufferChecked = true;
    }
    ASSERT_TRUE(bufferChecked);
    EXPECT_EQ(countLines("TCP socket send timeout"), 1);
    // The timer restarted with that result; Send itself reports the timeout as -2.
    bool sendChecked = false;
    for (int attempt = 0; attempt < 100 && !sendChecked; ++attempt) {
        int rc = 0;
        do {
            rc = session.Send(chunk.data(), size);
        } while (rc > 0);
        ASSERT_EQ(rc, -3);
        advanceTicks(2000);
        rc = session.Send(chunk.data(), 1);
        if (rc > 0) {
            continue;
        }
        ASSERT_EQ(rc, -3);
        advanceTicks(1);
        rc = session.Send(chunk.data(), 1);
        if (rc > 0) {
            continue;
        }
        EXPECT_EQ(rc, -2);
        sendChecked = true;
    }
    EXPECT_TRUE(sendChecked);
    EXPECT_EQ(countLines("TCP socket send timeout"), 2);
}

TEST_F(KxTcpServerClientTest, SendToClosedPeerIsMinusOne) {
    // Writing after the peer has gone gives -1 without a signal.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    KXTCPSERVERCLIENT& session = *pair.session;
    pair.peer.close();
    std::vector<char> chunk(65536, 'p');
    int rc = 0;
    for (int i = 0; i < 200 && rc != -1; ++i) {
        rc = session.Send(chunk.data(), static_cast<int>(chunk.size()));
        KXWSleep(1);
    }
    EXPECT_EQ(rc, -1);
}

TEST_F(KxTcpServerClientTest, SocketOptions) {
    // Keep-alive sets the probe times in seconds; buffer sizes and modes apply; failures log.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    KXTCPSERVERCLIENT& session = *pair.session;
    EXPECT_EQ(session.SetKeepAlive(20, 5), 0);
    int idle = 0;
    int interval = 0;
    ASSERT_EQ(platform::getKeepAliveTimes(session.GetSocket(), &idle, &interval), 0);
    EXPECT_EQ(idle, 20);
    EXPECT_EQ(interval, 5);
    EXPECT_EQ(session.SetKeepAlive(0, 5), -1);
    EXPECT_EQ(countLines("Failed to set SIO_KEEPALIVE_VALS"), 1);
    EXPECT_EQ(session.SetSendBufferSize(262144), 0);
    EXPECT_EQ(session.SetRecvBufferSize(65536), 0);
    EXPECT_EQ(session.SetNonBlocking(1), 0);
    EXPECT_EQ(platform::isNonBlocking(session.GetSocket()), 1);

    KXTCPSERVERCLIENT closed;
    EXPECT_EQ(closed.SetKeepAlive(20, 5), -1);
    EXPECT_EQ(countLines("Failed to set SO_KEEPALIVE\n"), 1);
    EXPECT_EQ(closed.SetSendBufferSize(1), -1);
    EXPECT_EQ(countLines("Failed to set SO_SNDBUF"), 1);
    EXPECT_EQ(closed.SetRecvBufferSize(1), -1);
    EXPECT_EQ(countLines("Failed to set SO_RCVBUF"), 1);
    int context = 0;
    closed.SetContext(&context);
    EXPECT_EQ(closed.GetContext(), &context);
    EXPECT_EQ(closed.GetRecvRing(), nullptr);
    EXPECT_NE(closed.GetLock(), nullptr);
    EXPECT_EQ(KXWMutexLock(closed.GetLock()), 0);
    EXPECT_NE(KXWMutexUnlock(closed.GetLock()), 0);
}

TEST_F(KxTcpServerClientTest, DestructorClosesTheSocket) {
    // Destroying the session closes its socket.
    SessionPair pair;
    ASSERT_TRUE(pair.open());
    const int before = nettest::countOpenDescriptors();
    pair.session.reset();
    EXPECT_EQ(nettest::countOpenDescriptors(), before - 1);
}

}  // namespace
