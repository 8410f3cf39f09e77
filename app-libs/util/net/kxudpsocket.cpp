/*
 * Exchanges datagrams with a single peer over a non-blocking IPv4 UDP socket. Open binds the
 * socket, and Recv makes each sender the new peer, so SendBytes answers whoever was heard last;
 * SetPeer names a destination before that. The buffer calls wrap Recv and SendBytes. With the
 * timeout enabled, Recv measures silence from a start tick that ShiftTimer can move.
 */
#include "util/net/kxudpsocket.h"

#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/net/kxwsocket.h"

KXUDPSOCKET::KXUDPSOCKET(int timeoutEnabled)
    : m_socket(-1),
      m_local(platform::makeInet4Address(0, 0)),
      m_peer(),
      m_timeoutEnabled(timeoutEnabled),
      m_recvTimeout(30000),
      m_lastActivity(0) {}

KXUDPSOCKET::~KXUDPSOCKET() {
    Close();
}

void KXUDPSOCKET::Init(int timeoutEnabled) {
    Close();
    m_local = platform::makeInet4Address(0, 0);
    m_peer = platform::SocketAddress();
    m_timeoutEnabled = timeoutEnabled;
    m_recvTimeout = 30000;
    // Close leaves the start tick alone, so it is cleared here.
    m_lastActivity = 0;
}

int KXUDPSOCKET::Open() {
    Close();
    m_socket = platform::openSocket(platform::kFamilyInet, platform::kSocketDatagram);
    if (m_socket < 0) {
        m_socket = -1;
        return -1;
    }
    platform::SocketAddress bound;
    if (KXWSetNonBlocking(m_socket, 1) != 0 || platform::bindSocket(m_socket, m_local) != 0 ||
        platform::localAddress(m_socket, &bound) != 0) {
        Close();
        return 0;
    }
    // Only the port is taken over. A later Open asks for this same port again, unless Init has set
    // it back to 0.
    m_local.port = bound.port;
    return 0;
}

int KXUDPSOCKET::Close() {
    if (m_socket >= 0) {
        KXWCloseSocket(m_socket);
    }
    m_socket = -1;
    return 0;
}

int KXUDPSOCKET::SetPeer(int port, const char* ipText) {
    platform::SocketAddress peer;
    peer.family = platform::kFamilyInet;
    if (KXWInetPton(KXW_AF_INET, ipText, peer.address) != 1 || port < 0 || port > 65535) {
        return -1;
    }
    peer.port = static_cast<uint16_t>(port);
    // Assigned only after both checks, so a refused text or port keeps the previous peer.
    m_peer = peer;
    return 0;
}

int KXUDPSOCKET::Recv(void* buf, int size) {
    const uint64_t now = KXWGetTickCount();
    platform::SocketAddress from;
    const int n = platform::recvFromSocket(m_socket, buf, size, &from);
    if (n >= 0) {
        // Replaces a peer given by SetPeer as well, even when the datagram is empty.
        m_peer = from;
        if (m_timeoutEnabled != 0) {
            m_lastActivity = now;
        }
        return n;
    }
    const int error = KXWSocketError();
    if (KXWIsSocketRetryError(error) != 0) {
        // Without the timeout the start tick is not touched and silence never becomes -2.
        if (m_timeoutEnabled == 0) {
            return -3;
        }
        // The first empty receive starts the timer. Started at tick 1000 with 30000 ms, it gives
        // -3 up to tick 31000 and -2 after that.
        if (m_lastActivity == 0) {
            m_lastActivity = now;
        }
        if (now - m_lastActivity <= static_cast<uint64_t>(m_recvTimeout < 0 ? 0 : m_recvTimeout)) {
            return -3;
        }
        m_lastActivity = now;
        return -2;
    }
    KXWLogPrint(3, 2, "UDP Recv() failed with error (%d)\n", error);
    return -1;
}

int KXUDPSOCKET::RecvByteBuffer(KXWByteBuffer* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    KXWByteBufferRewind(buffer);
    const int n = Recv(KXWByteBufferCurrent(buffer), KXWByteBufferFreeSpace(buffer));
    // Zero and negative results leave the buffer rewound; an empty datagram is returned as 0.
    if (n > 0) {
        KXWByteBufferAdvance(n, buffer);
    }
    return n;
}

int KXUDPSOCKET::SendBytes(const void* data, int len) {
    platform::sendToSocket(m_socket, data, len, m_peer);
    return 0;
}

int KXUDPSOCKET::SendByteBuffer(KXWByteBuffer* buffer) {
    if (buffer != nullptr) {
        SendBytes(KXWByteBufferCurrent(buffer), KXWByteBufferRemaining(buffer));
    }
    return 0;
}

void KXUDPSOCKET::ShiftTimer(uint64_t a, uint64_t b) {
    // 0 means no timer and must stay 0. With a = 1000 and b = 400 the start moves 600 later, which
    // extends the wait; with a below b the unsigned sum wraps and moves it earlier.
    if (m_lastActivity != 0) {
        m_lastActivity += a - b;
    }
}

// The family check guards only the text, so asking for the port alone succeeds.
int KXUDPSOCKET::GetPeer(char* ipText, int ipSize, int* port) const {
    if (ipText != nullptr) {
        if (ipSize <= 0) {
            return -1;
        }
        ipText[0] = '\0';
        if (m_peer.family != platform::kFamilyInet ||
            KXWInetNtop(KXW_AF_INET, m_peer.address, ipText, ipSize) == nullptr) {
            return -1;
        }
    }
    if (port != nullptr) {
        *port = m_peer.port;
    }
    return 0;
}
