/*
 * Accepts IPv4 TCP connections on a background thread and wraps an accepted socket with timed
 * receives and sends. On the server side, Open must create the listening socket before the accept
 * thread can find work; the thread polls it, takes one connection per turn and hands the socket on
 * through Dispatch. The thread and its controller share an atomic running flag, which is how a
 * stop request reaches the loop. On the connection side, calls are repeated by the caller while
 * they answer -3, and a start tick kept between those calls turns a long run of blocked attempts
 * into -2.
 */
#include "util/net/kxtcpserver.h"

#include <cstring>

#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/net/kxwsocket.h"

namespace {

constexpr int kSessionLogModule = 16;
constexpr int kListenBacklog = 24;
// The accept thread waits this long for a connection before it looks at its running flag
// again, so that StopThread ends a blocking server too.
constexpr int kAcceptWaitMs = 20;

}  // namespace

// ---- KXTCPSERVER ----

KXTCPSERVER::KXTCPSERVER(int port, int nonBlocking)
    : m_listenSocket(-1),
      m_listenAddress(platform::makeInet4Address(0, static_cast<uint16_t>(port))),
      m_szText1{},
      m_szText2{},
      m_szText3{},
      m_pOwner(nullptr),
      m_thread{},
      m_running(0),
      m_acceptCallback(nullptr),
      m_pAcceptUserData(nullptr),
      m_nonBlocking(nonBlocking),
      m_clientThreadRoutine(nullptr) {
    // No thread yet: a join before Start must fail instead of joining handle 0.
    m_thread.closed = 1;
}

// The thread is joined before the socket is closed because its loop polls and accepts on that
// handle. After an earlier successful StopThread the flag is already 0, so no second join is
// tried.
KXTCPSERVER::~KXTCPSERVER() {
    if (m_running.load() != 0) {
        KXTCPSERVER::StopThread();
    }
    CloseListenSocket();
}

int KXTCPSERVER::Open() {
    if (KXWSocketStartup() != 0) {
        return -1;
    }
    // Opening again replaces the earlier listening socket instead of leaking its handle.
    CloseListenSocket();
    m_listenSocket = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
    if (m_listenSocket < 0) {
        m_listenSocket = -1;
        return -1;
    }
    // A restarted server must not fail on connections of its last run still in TIME_WAIT.
    platform::setIntOption(m_listenSocket, platform::kLevelSocket, platform::kOptionReuseAddress,
                           1);
    // The checks run left to right and stop at the first failure, so listen is reached only on a
    // bound socket. A failure in any of them closes the new socket and leaves m_listenSocket at
    // -1.
    if (KXWSetNonBlocking(m_listenSocket, m_nonBlocking) != 0 ||
        platform::bindSocket(m_listenSocket, m_listenAddress) != 0 ||
        platform::listenSocket(m_listenSocket, kListenBacklog) != 0) {
        CloseListenSocket();
        return -1;
    }
    return 0;
}

int KXTCPSERVER::Start() {
    // The flag must be set before the thread exists: AcceptThread tests it first and would return
    // at once if it still read 0.
    m_running = 1;
    if (KXWThreadStart(&KXTCPSERVER::AcceptThread, this, 0, &m_thread) != 0) {
        m_running = 0;
        return -1;
    }
    return 0;
}

// The join can last as long as the accept loop's current turn: up to 20 ms of polling, the 1 ms
// sleep, and any callback or OnAccept call still in progress.
int KXTCPSERVER::StopThread() {
    m_running = 0;
    return KXWThreadJoin(&m_thread) == 0 ? 0 : -1;
}

int KXTCPSERVER::OnAccept(int /*socket*/, const char* /*ipText*/) {
    return 0;
}

// The text stays empty for a peer that is not IPv4. A callback's return value is ignored, so
// returning -1 there does not close the socket as it does from OnAccept.
void KXTCPSERVER::Dispatch(int socket, const platform::SocketAddress& peer) {
    char ipText[33] = "";
    if (peer.family == platform::kFamilyInet) {
        KXWInetNtop(KXW_AF_INET, peer.address, ipText, sizeof(ipText));
    }
    if (m_acceptCallback != nullptr) {
        m_acceptCallback(socket, ipText, m_pAcceptUserData);
        return;
    }
    if (OnAccept(socket, ipText) == -1) {
        KXWCloseSocket(socket);
    }
}

int KXTCPSERVER::AcceptOnce() {
    if (m_listenSocket < 0) {
        return -1;
    }
    platform::SocketAddress peer;
    const int socket = platform::acceptSocket(m_listenSocket, &peer, m_nonBlocking != 0);
    if (socket < 0) {
        return KXWIsSocketRetryError(KXWSocketError()) != 0 ? -3 : -1;
    }
    Dispatch(socket, peer);
    return 0;
}

// Polling first keeps accept from blocking the thread when the listening socket is in blocking
// mode. The result of AcceptOnce is dropped, so a failed accept is simply tried again on a later
// turn.
intptr_t KXTCPSERVER::AcceptThread(void* self) {
    auto* server = static_cast<KXTCPSERVER*>(self);
    while (server->m_running.load() != 0) {
        const int listenSocket = server->m_listenSocket;
        if (listenSocket >= 0 &&
            platform::pollSocket(listenSocket, platform::kPollRead, kAcceptWaitMs) > 0) {
            server->AcceptOnce();
        }
        // Without this pause the loop would spin at full speed while no listening socket is open,
        // since the poll is then skipped.
        KXWSleep(1);
    }
    return 0;
}

// Set this before Start: the two fields are stored one after the other without a lock, while
// Dispatch reads them on the accept thread.
void KXTCPSERVER::SetAcceptCallback(KXTcpAcceptCallback callback, void* userData) {
    m_acceptCallback = callback;
    m_pAcceptUserData = userData;
}

void KXTCPSERVER::SetAddress(int port, uint32_t address) {
    m_listenAddress = platform::makeInet4Address(address, static_cast<uint16_t>(port));
}

int KXTCPSERVER::CloseListenSocket() {
    if (m_listenSocket >= 0) {
        KXWCloseSocket(m_listenSocket);
    }
    m_listenSocket = -1;
    return 0;
}

int KXTCPSERVER::CloseClientSocket(int socket) {
    return socket >= 0 ? KXWCloseSocket(socket) : -1;
}

// Asks the socket itself, because m_listenAddress keeps the requested port and would still say 0
// when the system chose one.
int KXTCPSERVER::GetListenPort() const {
    platform::SocketAddress bound;
    if (m_listenSocket < 0 || platform::localAddress(m_listenSocket, &bound) != 0) {
        return -1;
    }
    return bound.port;
}

// ---- KXTCPSERVERCLIENT ----

KXTCPSERVERCLIENT::KXTCPSERVERCLIENT(int socket)
    : m_socket(socket),
      m_pRecvRing(nullptr),
      m_pContext(nullptr),
      m_recvTimeoutDisabled(0),
      m_recvStart(0),
      m_sendStart(0),
      m_recvTimeout(60000),
      m_sendTimeout(30000),
      m_lock(nullptr) {
    KXWMutexCreate(&m_lock);
}

// The object owns its socket, so code that takes the handle elsewhere must call SetSocket(-1)
// first.
KXTCPSERVERCLIENT::~KXTCPSERVERCLIENT() {
    if (m_socket >= 0) {
        KXWCloseSocket(m_socket);
        m_socket = -1;
    }
    KXWMutexDestroy(&m_lock);
}

int KXTCPSERVERCLIENT::Recv(void* buf, int size) {
    if (size <= 0) {
        KXWLogPrint(kSessionLogModule, 2, "TCPCLIENT Recv() buffer size is 0\n");
        return -4;
    }
    int result = platform::recvSocket(m_socket, buf, size);
    if (result < 0) {
        // The error code is read before any other call can overwrite it.
        const int error = KXWSocketError();
        if (KXWIsSocketRetryError(error) != 0) {
            result = -3;
        } else {
            KXWLogPrint(kSessionLogModule, 2, "TCP OnRecv() failed with error (%d)\n", error);
            result = -1;
        }
    }
    if (result == -3) {
        const uint64_t now = KXWGetTickCount();
        // Zero means that no wait is running; the first blocked receive records the start. This
        // happens even while the timeout is disabled, so enabling it later counts the time already
        // waited.
        if (m_recvStart == 0) {
            m_recvStart = now;
        }
        // With the default 60000 ms and a first blocked call at tick 1000, the answer is -3 up to
        // tick 61000 and -2 from 61001. A negative timeout counts as 0.
        if (m_recvTimeoutDisabled != 0 ||
            now - m_recvStart <= static_cast<uint64_t>(m_recvTimeout < 0 ? 0 : m_recvTimeout)) {
            return -3;
        }
        KXWLogPrint(kSessionLogModule, 2, "TCP socket recv timeout\n");
        result = -2;
    } else if (result == 0) {
        KXWLogPrint(3, 2, "TCP Recv() socket closed. pcBuffer=[0x%x], iSize=%d\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), size);
        result = -2107;
    }
    // The timer measures silence since the last completed receive.
    m_recvStart = 0;
    return result;
}

int KXTCPSERVERCLIENT::RecvByteBuffer(KXWByteBuffer* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    // A full buffer passes a size of 0 and gets -4, and the position moves only when bytes
    // arrived.
    const int n = Recv(KXWByteBufferCurrent(buffer), KXWByteBufferFreeSpace(buffer));
    if (n > 0) {
        KXWByteBufferAdvance(n, buffer);
        return n;
    }
    if (n == -2 || n == -3 || n == -4 || n == -2107) {
        return n;
    }
    return -1;
}

int KXTCPSERVERCLIENT::Send(const void* data, int len, bool moreFollows) {
    int result = platform::sendSocket(m_socket, data, len, moreFollows);
    if (result < 0) {
        const int error = KXWSocketError();
        if (KXWIsSocketRetryError(error) != 0) {
            const uint64_t now = KXWGetTickCount();
            if (m_sendStart == 0) {
                m_sendStart = now;
            }
            // The clock runs from the first blocked send, and a send that takes even part of the
            // data clears it. A slow peer that keeps accepting some bytes therefore does not time
            // out.
            if (now - m_sendStart <= static_cast<uint64_t>(m_sendTimeout < 0 ? 0 : m_sendTimeout)) {
                return -3;
            }
            KXWLogPrint(kSessionLogModule, 2, "TCP socket send timeout\n");
            result = -2;
        } else if (error == platform::errorBrokenPipe()) {
            result = -1;
        } else {
            KXWLogPrint(kSessionLogModule, 2, "Failed to send TCP data, ret %d, error = %d\n",
                        result, error);
            result = -1;
        }
    }
    m_sendStart = 0;
    return result;
}

// With 1000 bytes unread and 400 accepted, the position moves by 400 and the answer is -3; the
// next call offers the remaining 600. So -3 covers both a blocked and a partial send, and the
// caller repeats the call with the same buffer.
int KXTCPSERVERCLIENT::SendByteBuffer(KXWByteBuffer* buffer, bool moreFollows) {
    if (buffer == nullptr) {
        return -1;
    }
    const int32_t remaining = KXWByteBufferRemaining(buffer);
    if (remaining <= 0) {
        return 0;
    }
    const int n = Send(KXWByteBufferCurrent(buffer), remaining, moreFollows);
    if (n == -3) {
        return -3;
    }
    if (n < 0) {
        return -1;
    }
    KXWByteBufferSkip(n, buffer);
    return KXWByteBufferRemaining(buffer) == 0 ? 0 : -3;
}

int KXTCPSERVERCLIENT::SetKeepAlive(int timeSeconds, int intervalSeconds) {
    if (platform::setIntOption(m_socket, platform::kLevelSocket, platform::kOptionKeepAlive, 1) !=
        0) {
        KXWLogPrint(kSessionLogModule, 2, "Failed to set SO_KEEPALIVE\n");
        return -1;
    }
    // If this step fails, keep-alive stays switched on from the step before, although the method
    // returns -1.
    if (platform::setKeepAliveTimes(m_socket, timeSeconds, intervalSeconds) != 0) {
        KXWLogPrint(kSessionLogModule, 2, "Failed to set SIO_KEEPALIVE_VALS\n");
        return -1;
    }
    return 0;
}

int KXTCPSERVERCLIENT::SetNonBlocking(int flag) {
    return KXWSetNonBlocking(m_socket, flag);
}

int KXTCPSERVERCLIENT::SetSendBufferSize(int bytes) {
    if (platform::setIntOption(m_socket, platform::kLevelSocket, platform::kOptionSendBuffer,
                               bytes) != 0) {
        KXWLogPrint(kSessionLogModule, 2, "Failed to set SO_SNDBUF\n");
        return -1;
    }
    return 0;
}

int KXTCPSERVERCLIENT::SetRecvBufferSize(int bytes) {
    if (platform::setIntOption(m_socket, platform::kLevelSocket, platform::kOptionReceiveBuffer,
                               bytes) != 0) {
        KXWLogPrint(kSessionLogModule, 2, "Failed to set SO_RCVBUF\n");
        return -1;
    }
    return 0;
}

// A positive difference moves the start later and grants more time: a = 5000 and b = 3000 add 2000
// ms. When a is smaller, the unsigned arithmetic wraps and moves the start back. A start of 0 is
// left alone because it marks a stopped timer.
void KXTCPSERVERCLIENT::ShiftRecvTimer(uint64_t a, uint64_t b) {
    if (m_recvStart != 0) {
        m_recvStart += a - b;
    }
}
