/*
 * Runs the socket wrappers, the interface listing and the host resolver against the real system,
 * with connections and datagrams kept on the loopback address. The connection tests get their
 * listener from listenLoopback, which reports the port the system picked, so no fixed port has to
 * be free. Failures come back as return values and the reason is fetched separately with
 * lastError, so it has to be read before another call can change it. Descriptors are plain
 * integers that the tests close themselves. The resolver tests share one replaceable resolver
 * function, which has to be put back after use.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/netif.h"
#include "platform/resolver.h"

namespace {

using platform::SocketAddress;

// A listening loopback socket on a free port.
int listenLoopback(SocketAddress* bound, int backlog = 4) {
    const int fd = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    if (fd < 0) {
        return -1;
    }
    // Port 0 asks the system for a free port, so localAddress has to follow the bind: only then
    // does bound hold a port a client can connect to. The chain stops at the first step that
    // fails.
    if (platform::bindSocket(fd, platform::makeInet4Address(0x7F000001u, 0)) != 0 ||
        platform::listenSocket(fd, backlog) != 0 || platform::localAddress(fd, bound) != 0) {
        // A caller that gets -1 has nothing to close; on success the descriptor is the caller's to
        // close.
        platform::closeSocket(fd);
        return -1;
    }
    return fd;
}

TEST(PlatformSocketTest, ConnectAcceptSendReceive) {
    // A non-blocking connect to a listener completes; data passes both ways; addresses agree.
    SocketAddress bound;
    const int listener = listenLoopback(&bound);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(platform::inet4HostOrder(bound), 0x7F000001u);
    EXPECT_NE(bound.port, 0);
    const int client = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    ASSERT_GE(client, 0);
    ASSERT_EQ(platform::setNonBlocking(client, true), 0);
    EXPECT_EQ(platform::isNonBlocking(client), 1);
    // A loopback connect may finish at once or still be in progress, so both are accepted, but a
    // failure has to be one of the retry errors.
    if (platform::connectSocket(client, bound) != 0) {
        EXPECT_TRUE(platform::isRetryError(platform::lastError()));
    }
    // Writable only means that the connect has ended, not that it succeeded, which is why
    // pendingError is checked next. The mask ignores other bits the poll may report.
    EXPECT_EQ(platform::pollSocket(client, platform::kPollWrite, 5000) & platform::kPollWrite,
              platform::kPollWrite);
    EXPECT_EQ(platform::pendingError(client), 0);
    SocketAddress peer;
    // The last argument asks for a non-blocking accepted socket. The second receive below depends
    // on it: with nothing left to read, a blocking socket would hang the test there.
    const int accepted = platform::acceptSocket(listener, &peer, true);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(platform::isNonBlocking(accepted), 1);
    SocketAddress clientLocal;
    ASSERT_EQ(platform::localAddress(client, &clientLocal), 0);
    // The client was never bound, so the system gave it a port at connect time; the listener has
    // to see that same number as the peer's port.
    EXPECT_EQ(clientLocal.port, peer.port);
    SocketAddress clientPeer;
    ASSERT_EQ(platform::peerAddress(client, &clientPeer), 0);
    EXPECT_EQ(clientPeer.port, bound.port);

    EXPECT_EQ(platform::sendSocket(client, "hello", 5), 5);
    // Zero-filled and larger than the message, so the five received bytes are followed by a
    // terminator and can be compared as a string.
    char buffer[8] = {};
    ASSERT_GT(platform::pollSocket(accepted, platform::kPollRead, 5000), 0);
    EXPECT_EQ(platform::recvSocket(accepted, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");
    // The connection is open but empty, so this has to be -1 with a retry error; 0 would mean that
    // the peer had closed.
    EXPECT_EQ(platform::recvSocket(accepted, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(platform::isRetryError(platform::lastError()));
    // Every socket is close-on-exec, so no child program inherits it.
    EXPECT_NE(fcntl(client, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
    platform::closeSocket(accepted);
    platform::closeSocket(client);
    platform::closeSocket(listener);
}

TEST(PlatformSocketTest, RefusedConnectShowsAsPendingError) {
    // A refused non-blocking connect reports ready, and the pending error tells it apart.
    SocketAddress bound;
    // Opening and closing a listener yields a port number that was free a moment ago, which makes
    // a refusal the expected answer.
    const int listener = listenLoopback(&bound);
    ASSERT_GE(listener, 0);
    platform::closeSocket(listener);  // nothing listens on the port any more
    const int client = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    ASSERT_GE(client, 0);
    ASSERT_EQ(platform::setNonBlocking(client, true), 0);
    const int rc = platform::connectSocket(client, bound);
    ASSERT_EQ(rc, -1);
    const int error = platform::lastError();
    // Two outcomes are valid. If the connect is still in progress, the refusal shows up in
    // pendingError once the poll returns; if it was refused at once, the saved error is already
    // the reason.
    if (platform::isRetryError(error)) {
        EXPECT_GT(platform::pollSocket(client, platform::kPollWrite, 5000), 0);
        EXPECT_NE(platform::pendingError(client), 0);
    } else {
        EXPECT_NE(error, 0);
    }
    platform::closeSocket(client);
}

TEST(PlatformSocketTest, SendToClosedPeerDoesNotRaiseSigpipe) {
    // Writing to a connection whose peer has gone fails with an error instead of a signal.
    SocketAddress bound;
    const int listener = listenLoopback(&bound);
    ASSERT_GE(listener, 0);
    const int client = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    ASSERT_EQ(platform::connectSocket(client, bound), 0);
    const int accepted = platform::acceptSocket(listener, nullptr, false);
    ASSERT_GE(accepted, 0);
    platform::closeSocket(accepted);
    std::vector<char> chunk(65536, 'x');
    int rc = 0;
    // The first sends may succeed, because they only fill the send buffer before the peer's reset
    // is noticed. The loop therefore offers up to 100 * 65536 = 6553600 bytes and stops at the
    // first failure, so that lastError below belongs to that send.
    for (int i = 0; i < 100 && rc >= 0; ++i) {
        rc = platform::sendSocket(client, chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(rc, -1);
    const int error = platform::lastError();
    // Which of the two errors appears depends on whether the send meets the reset itself or a
    // connection already shut down. A SIGPIPE would by default have ended the whole test program
    // before this point.
    EXPECT_TRUE(error == platform::errorBrokenPipe() || error == ECONNRESET) << error;
    platform::closeSocket(client);
    platform::closeSocket(listener);
}

TEST(PlatformSocketTest, PollWorksAboveDescriptor1024) {
    // Descriptors above 1024 are waited on like any other (no fd_set limit).
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Raises only the soft limit, to the hard limit or 4096, whichever is lower: a hard limit of
    // 2000 gives 2000, one of 1048576 gives 4096. The value is read back because setrlimit may
    // fail, and the check below has to see the limit really in force.
    if (limit.rlim_cur <= 1100 && limit.rlim_max > 1100) {
        limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur <= 1100) {
        GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_cur;
    }
    SocketAddress bound;
    const int listener = listenLoopback(&bound);
    ASSERT_GE(listener, 0);
    // Returns the lowest free descriptor from 1050 up, referring to the same listening socket, so
    // a connect to the listener's port also makes this one readable. The limit of more than 1100
    // checked above leaves room for it.
    const int high = fcntl(listener, F_DUPFD_CLOEXEC, 1050);
    ASSERT_GE(high, 1050);
    // A time-out of 0 returns at once, and the result 0 says that no connection is waiting yet.
    EXPECT_EQ(platform::pollSocket(high, platform::kPollRead, 0), 0);
    const int client = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    ASSERT_EQ(platform::connectSocket(client, bound), 0);
    EXPECT_EQ(platform::pollSocket(high, platform::kPollRead, 5000), platform::kPollRead);
    platform::closeSocket(client);
    platform::closeSocket(high);
    platform::closeSocket(listener);
}

TEST(PlatformSocketTest, OptionsAndKeepAlive) {
    // Integer options read back; keep-alive probe times are accepted on a stream socket.
    const int fd = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::setIntOption(fd, platform::kLevelSocket, platform::kOptionKeepAlive, 1), 0);
    int value = 0;
    EXPECT_EQ(
        platform::getIntOption(fd, platform::kLevelSocket, platform::kOptionKeepAlive, &value), 0);
    // Only non-zero is required, since the system need not hand back the exact value that was set.
    EXPECT_NE(value, 0);
    EXPECT_EQ(platform::setKeepAliveTimes(fd, 20, 5), 0);
    // A negative time is refused, and the next check shows that the refusal leaves no error
    // pending on the socket.
    EXPECT_EQ(platform::setKeepAliveTimes(fd, -1, 5), -1);
    EXPECT_EQ(platform::pendingError(fd), 0);
    platform::closeSocket(fd);
    // Nothing was opened since the close, so the number is still unused and these calls have to
    // fail. isNonBlocking answers -1 here, distinct from the 1 it gives for a non-blocking socket.
    EXPECT_EQ(platform::pollSocket(fd, platform::kPollRead, 0), -1);
    EXPECT_EQ(platform::setNonBlocking(fd, true), -1);
    EXPECT_EQ(platform::isNonBlocking(fd), -1);
}

TEST(PlatformSocketTest, DatagramsCarrySender) {
    // A datagram arrives with its sender's address; an empty one is a 0-byte receive.
    const int a = platform::openSocket(platform::kFamilyInet, platform::kSocketDatagram);
    const int b = platform::openSocket(platform::kFamilyInet, platform::kSocketDatagram);
    ASSERT_EQ(platform::bindSocket(a, platform::makeInet4Address(0x7F000001u, 0)), 0);
    ASSERT_EQ(platform::bindSocket(b, platform::makeInet4Address(0x7F000001u, 0)), 0);
    SocketAddress aAddress;
    SocketAddress bAddress;
    ASSERT_EQ(platform::localAddress(a, &aAddress), 0);
    ASSERT_EQ(platform::localAddress(b, &bAddress), 0);
    // Both datagrams are queued before the first receive. Each receive takes exactly one, so the
    // results are 3 and then 0 rather than one joined read, and that 0 does not mean a closed peer
    // as it would on a stream.
    EXPECT_EQ(platform::sendToSocket(a, "abc", 3, bAddress), 3);
    EXPECT_EQ(platform::sendToSocket(a, "", 0, bAddress), 0);
    char buffer[8];
    SocketAddress from;
    EXPECT_EQ(platform::recvFromSocket(b, buffer, sizeof(buffer), &from), 3);
    EXPECT_EQ(from.port, aAddress.port);
    EXPECT_EQ(platform::recvFromSocket(b, buffer, sizeof(buffer), nullptr), 0);
    platform::closeSocket(a);
    platform::closeSocket(b);
}

TEST(PlatformSocketTest, ErrorTextIsBounded) {
    // Error texts fit the given buffer.
    char small[8];
    // A length below 8 means at most seven characters plus the terminator, so a longer text has to
    // be cut.
    EXPECT_LT(std::strlen(platform::errorText(platform::errorBrokenPipe(), small, sizeof(small))),
              sizeof(small));
    char large[128];
    EXPECT_GT(std::strlen(platform::errorText(platform::errorBrokenPipe(), large, sizeof(large))),
              0u);
}

TEST(PlatformNetifTest, LoopbackInterfaceIsListedAndIndexed) {
    // The loopback interface has an index and its IPv4 address is listed as up.
    EXPECT_GT(platform::interfaceIndex("lo"), 0u);
    // 0 is the answer for an unknown or null name, which is why a real index has to be above it.
    EXPECT_EQ(platform::interfaceIndex("no-such-interface0"), 0u);
    EXPECT_EQ(platform::interfaceIndex(nullptr), 0u);
    std::vector<platform::InterfaceAddress> list;
    ASSERT_EQ(platform::listInterfaceAddresses(&list), 0);
    bool sawLoopback = false;
    for (const auto& item : list) {
        if (item.family == platform::kFamilyInet && item.address[0] == 127) {
            sawLoopback = item.loopback && item.up;
        }
    }
    EXPECT_TRUE(sawLoopback);
}

TEST(PlatformResolverTest, SystemResolverAnswersLocalhost) {
    // "localhost" resolves from the hosts file to an IPv4 loopback address (no query leaves
    // the machine).
    std::vector<platform::ResolvedAddress> out;
    ASSERT_EQ(platform::resolveHost("localhost", "80", &out), 0);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].family, platform::kFamilyInet);
    EXPECT_EQ(out[0].address[0], 127);
    // A lookup without host and service, and one without a list to fill, both fail with -1.
    EXPECT_EQ(platform::resolveHost(nullptr, nullptr, &out), -1);
    EXPECT_EQ(platform::resolveHost("localhost", nullptr, nullptr), -1);
}

// Reports success but leaves the list untouched, the case resolveHost has to catch itself.
int emptyAnswer(const char*, const char*, std::vector<platform::ResolvedAddress>*) {
    return 0;
}

TEST(PlatformResolverTest, ReplacedResolverWithoutAddressesFails) {
    // A replacement that reports success without an address counts as a failure.
    platform::setResolverFunction(emptyAnswer);
    std::vector<platform::ResolvedAddress> out;
    // EXPECT rather than ASSERT, so that a failure here still reaches the reset below. The
    // replacement stays in force between calls, and without the reset later lookups in this
    // process would fail too.
    EXPECT_EQ(platform::resolveHost("localhost", nullptr, &out), -1);
    platform::setResolverFunction(nullptr);
    EXPECT_EQ(platform::resolveHost("localhost", nullptr, &out), 0);
}

}  // namespace
