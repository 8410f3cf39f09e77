/*
 * Carries datagrams over one IPv4 UDP socket and turns a long silence on it into a timeout answer.
 * Create or Attach supplies the handle and the local address, SetPeer stores the destination for
 * SendTo and SendByteBuffer, while SendToAddress takes its destination per call. The other receive
 * calls go through RecvFrom, which judges the timeout from a stored start tick; Close and Detach
 * clear that tick. Addresses are converted from and to text by two local helpers.
 */
#include "util/net/kxudpclient.h"

#include <cstdio>
#include <cstring>

#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/net/kxwsocket.h"

namespace {

// The IPv4 endpoint of a text and port, or false for a text that is no IPv4 address.
bool makePeer(const char* ipText, int port, platform::SocketAddress* out) {
    platform::SocketAddress address;
    address.family = platform::kFamilyInet;
    if (KXWInetPton(KXW_AF_INET, ipText, address.address) != 1 || port < 0 || port > 65535) {
        return false;
    }
    // The range check has to come before this cast, which would turn 65536 into port 0. The
    // address is built in a local and copied out only when valid, so a refused text leaves the
    // caller's old address in place.
    address.port = static_cast<uint16_t>(port);
    *out = address;
    return true;
}

// Either output may be null. The family is checked only when the text is wanted, so a port-only
// call succeeds; when the text fails, the port is left unwritten.
int describe(const platform::SocketAddress& address, char* ipText, int ipSize, int* port) {
    if (ipText != nullptr) {
        if (ipSize <= 0) {
            return -1;
        }
        ipText[0] = '\0';
        if (address.family != platform::kFamilyInet ||
            KXWInetNtop(KXW_AF_INET, address.address, ipText, ipSize) == nullptr) {
            return -1;
        }
    }
    if (port != nullptr) {
        *port = address.port;
    }
    return 0;
}

}  // namespace

// The start tick begins at 0, so the 10000 ms count from the first empty receive, not from
// construction.
KX_UDPCLIENT::KX_UDPCLIENT()
    : m_socket(-1),
      m_local(),
      m_peer(),
      m_recvTimeout(10000),
      m_refreshOnRecv(1),
      m_lastActivity(0),
      m_selectSeconds(0),
      m_selectMicroseconds(0),
      m_recvBufferSize(0) {}

KX_UDPCLIENT::~KX_UDPCLIENT() {
    Close();
}

int KX_UDPCLIENT::Create(int localPort, uint32_t localAddress) {
    if (KXWSocketStartup() != 0) {
        return -1;
    }
    // Drops a socket from an earlier call along with its timer, so the new one starts with a full
    // timeout.
    Close();
    m_socket = platform::openSocket(platform::kFamilyInet, platform::kSocketDatagram);
    if (m_socket < 0) {
        // Close tests for exactly -1, so other negative results are folded into that value.
        m_socket = -1;
        return -1;
    }
    int granted = 0;
    // Stops at the first failing step. The bind must precede the address read: with port 0 the
    // system picks the port while binding, and only then can m_local receive it.
    const bool ok =
        localPort >= 0 && localPort <= 65535 && KXWSetNonBlocking(m_socket, 1) == 0 &&
        platform::bindSocket(m_socket, platform::makeInet4Address(
                                           localAddress, static_cast<uint16_t>(localPort))) == 0 &&
        platform::localAddress(m_socket, &m_local) == 0 &&
        platform::setIntOption(m_socket, platform::kLevelSocket, platform::kOptionReceiveBuffer,
                               KXUDP_RECV_BUFFER_SIZE) == 0 &&
        platform::getIntOption(m_socket, platform::kLevelSocket, platform::kOptionReceiveBuffer,
                               &granted) == 0;
    if (!ok) {
        std::printf("error haapen when construct udp client");
        std::fflush(stdout);
        Close();
        return -1;
    }
    m_recvBufferSize = granted;
    return 0;
}

int KX_UDPCLIENT::Close() {
    if (m_socket != -1) {
        KXWCloseSocket(m_socket);
        m_socket = -1;
    }
    // Only the timer is reset; peer, local address and timeout settings survive for the next
    // socket.
    m_lastActivity = 0;
    return 0;
}

int KX_UDPCLIENT::SetPeer(int port, const char* ipText) {
    return makePeer(ipText, port, &m_peer) ? 0 : -1;
}

// Leaves the stored peer untouched, so a single datagram can go elsewhere between SendTo calls.
int KX_UDPCLIENT::SendToAddress(const void* data, int len, const char* ipText, int port) {
    platform::SocketAddress to;
    if (!makePeer(ipText, port, &to)) {
        return -1;
    }
    const int n = platform::sendToSocket(m_socket, data, len, to);
    if (n >= 0) {
        return n;
    }
    const int error = KXWSocketError();
    // A send that would block is not logged as a failure; the datagram was not sent, and the
    // caller has to offer it again.
    if (KXWIsSocketRetryError(error) != 0) {
        return -3;
    }
    KXWLogPrint(3, 2, "UDPCLIENT sendto() failed with error (%d)\n", error);
    return -1;
}

int KX_UDPCLIENT::SendTo(const void* data, int len) {
    const int n = platform::sendToSocket(m_socket, data, len, m_peer);
    if (n >= 0) {
        return n;
    }
    const int error = KXWSocketError();
    if (KXWIsSocketRetryError(error) != 0) {
        return -3;
    }
    KXWLogPrint(3, 2, "UDPCLIENT sendto() failed with error (%d)\n", error);
    return -1;
}

int KX_UDPCLIENT::SendByteBuffer(KXWByteBuffer* buffer) {
    if (buffer != nullptr) {
        platform::sendToSocket(m_socket, KXWByteBufferCurrent(buffer),
                               KXWByteBufferRemaining(buffer), m_peer);
    }
    return 0;
}

int KX_UDPCLIENT::RecvFrom(void* buf, int size, platform::SocketAddress* from) {
    const int n = platform::recvFromSocket(m_socket, buf, size, from);
    const uint64_t now = KXWGetTickCount();
    if (n >= 0) {
        // An empty datagram (n is 0) counts as activity too. With the flag at 0 arriving data
        // leaves the timer alone, so -2 can come although datagrams were received in between.
        if (m_refreshOnRecv != 0) {
            m_lastActivity = now;
        }
        return n;
    }
    const int error = KXWSocketError();
    if (KXWIsSocketRetryError(error) != 0) {
        if (m_lastActivity == 0) {
            m_lastActivity = now;
        }
        // With 10000 ms and a first empty receive at tick 5000, the answer is -3 up to tick 15000
        // and -2 from 15001, where the timer starts anew. A negative timeout is taken as 0, since
        // the unsigned cast would make it practically endless.
        if (now - m_lastActivity <= static_cast<uint64_t>(m_recvTimeout < 0 ? 0 : m_recvTimeout)) {
            return -3;
        }
        m_lastActivity = now;
        return -2;
    }
    KXWLogPrint(3, 2, "UDPCLIENT OnRecv() failed with error (%d)\n", error);
    return -1;
}

int KX_UDPCLIENT::Recv(void* buf, int size) {
    return RecvFrom(buf, size, nullptr);
}

int KX_UDPCLIENT::RecvWithSender(void* buf, int size, char* ipText, int ipSize, int* port) {
    platform::SocketAddress from;
    const int n = RecvFrom(buf, size, &from);
    if (n >= 0) {
        // The result is ignored on purpose of the return value: a sender text that does not fit
        // still leaves the datagram's length as the answer.
        describe(from, ipText, ipSize, port);
    }
    return n;
}

int KX_UDPCLIENT::RecvByteBuffer(KXWByteBuffer* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    // Must come before the pointer and the free space are read, as both depend on the position.
    // The old position is given up even when nothing arrives.
    KXWByteBufferRewind(buffer);
    const int n = RecvFrom(KXWByteBufferCurrent(buffer), KXWByteBufferFreeSpace(buffer), nullptr);
    if (n > 0) {
        KXWByteBufferAdvance(n, buffer);
        return n;
    }
    if (n == -3 || n == -2) {
        return n;
    }
    return -1;
}

int KX_UDPCLIENT::EnableBroadcast() {
    return platform::setIntOption(m_socket, platform::kLevelSocket, platform::kOptionBroadcast,
                                  1) == 0
               ? 0
               : -1;
}

int KX_UDPCLIENT::IsBroadcastEnabled() const {
    // Stays 0 when the option cannot be read, so a failed query counts as off.
    int value = 0;
    return platform::getIntOption(m_socket, platform::kLevelSocket, platform::kOptionBroadcast,
                                  &value) == 0 &&
                   value != 0
               ? 1
               : 0;
}

void KX_UDPCLIENT::SetSelectTimeout(int64_t microseconds) {
    // 2500000 is split into 2 seconds and 500000 microseconds. The receive calls do not use this
    // pair; it is only kept for GetSelectTimeout.
    m_selectSeconds = microseconds / 1000000;
    m_selectMicroseconds = microseconds % 1000000;
}

void KX_UDPCLIENT::GetSelectTimeout(int64_t* seconds, int64_t* microseconds) const {
    if (seconds != nullptr) {
        *seconds = m_selectSeconds;
    }
    if (microseconds != nullptr) {
        *microseconds = m_selectMicroseconds;
    }
}

// A running timer keeps its start tick, so a new limit applies to the time already elapsed.
void KX_UDPCLIENT::SetTimeout(int ms, int refresh) {
    m_recvTimeout = ms;
    m_refreshOnRecv = refresh;
}

// The handle's blocking mode is left as it is; the -3 and -2 answers need a non-blocking one,
// which SetNonBlocking can set.
void KX_UDPCLIENT::Attach(int socket) {
    Close();
    m_socket = socket;
    platform::localAddress(m_socket, &m_local);
}

// From here on the caller has to close the returned handle, which is -1 when none was held.
int KX_UDPCLIENT::Detach() {
    const int socket = m_socket;
    m_socket = -1;
    m_lastActivity = 0;
    return socket;
}

int KX_UDPCLIENT::GetPeer(char* ipText, int ipSize, int* port) const {
    return describe(m_peer, ipText, ipSize, port);
}

int KX_UDPCLIENT::GetLocalAddress(char* ipText, int ipSize, int* port) const {
    return describe(m_local, ipText, ipSize, port);
}

int KX_UDPCLIENT::SetNonBlocking(int flag) {
    return KXWSetNonBlocking(m_socket, flag);
}

int KX_UDPCLIENT::GetOption(int level, int name, void* value, int* length) const {
    return platform::getOption(m_socket, level, name, value, length);
}

int KX_UDPCLIENT::SetOption(int level, int name, const void* value, int length) {
    return platform::setOption(m_socket, level, name, value, length);
}
