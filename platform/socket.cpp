/*
 * Wraps the system's socket calls so that callers deal only in plain integers and SocketAddress.
 * An endpoint going into the kernel passes through toNative, one coming out through fromNative,
 * and the option helpers all end in setOption or getOption. The reason for a failure travels in
 * errno, which is per thread, so it has to be read before another call on that thread changes it.
 * Arguments the system call could not express, such as a negative length, are refused before the
 * call with errno set by hand.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// The header spells these values as numbers so that its users need no system headers. They go to
// the kernel untranslated, so a platform where one differs must fail to compile here.
static_assert(kFamilyUnix == AF_UNIX && kFamilyInet == AF_INET && kFamilyInet6 == AF_INET6);
static_assert(kSocketStream == SOCK_STREAM && kSocketDatagram == SOCK_DGRAM);
static_assert(kLevelSocket == SOL_SOCKET && kLevelTcp == IPPROTO_TCP);
static_assert(kOptionReuseAddress == SO_REUSEADDR && kOptionError == SO_ERROR &&
              kOptionBroadcast == SO_BROADCAST && kOptionSendBuffer == SO_SNDBUF &&
              kOptionReceiveBuffer == SO_RCVBUF && kOptionKeepAlive == SO_KEEPALIVE);

namespace {

// sockaddr_storage filled from our endpoint; the length, or 0 for an unknown family.
socklen_t toNative(const SocketAddress& address, sockaddr_storage* storage) {
    // The callers pass uninitialised storage; clearing it keeps stack leftovers out of the fields
    // not set below, such as the IPv6 flow information.
    std::memset(storage, 0, sizeof(*storage));
    if (address.family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        // Only the port is swapped: 80 (0x0050) must lie in memory as the bytes 00 50. The address
        // bytes are already in network order and are copied as they are.
        in->sin_port = htons(address.port);
        std::memcpy(&in->sin_addr, address.address, 4);
        return sizeof(sockaddr_in);
    }
    if (address.family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(&in6->sin6_addr, address.address, 16);
        in6->sin6_scope_id = address.scopeId;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// Any other family, including the 0 of storage the kernel left untouched, yields an empty endpoint
// with family 0, so nothing from the caller's earlier value survives.
void fromNative(const sockaddr_storage& storage, SocketAddress* address) {
    *address = SocketAddress{};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        address->family = AF_INET;
        address->port = ntohs(in->sin_port);
        std::memcpy(address->address, &in->sin_addr, 4);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        address->family = AF_INET6;
        address->port = ntohs(in6->sin6_port);
        std::memcpy(address->address, &in6->sin6_addr, 16);
        address->scopeId = in6->sin6_scope_id;
    }
}

}  // namespace

// For 0x7F000001 the stored bytes are 127, 0, 0, 1 whatever the machine's byte order, since htonl
// runs before the copy.
SocketAddress makeInet4Address(uint32_t hostOrderAddress, uint16_t port) {
    SocketAddress address;
    address.family = AF_INET;
    const uint32_t network = htonl(hostOrderAddress);
    std::memcpy(address.address, &network, 4);
    address.port = port;
    return address;
}

uint32_t inet4HostOrder(const SocketAddress& address) {
    if (address.family != AF_INET) {
        return 0;
    }
    uint32_t network = 0;
    std::memcpy(&network, address.address, 4);
    return ntohl(network);
}

// Not to be repeated after EINTR: Linux has released the descriptor by then, and its number may
// already belong to a file another thread opened.
int closeSocket(SocketHandle socket) {
    return ::close(socket) == 0 ? 0 : -1;
}

SocketHandle openSocket(int family, int type) {
    // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
    // exec could inherit the socket.
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : kInvalidSocket;
}

int setNonBlocking(SocketHandle socket, bool on) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return -1;
    }
    // The other status flags are carried over, because F_SETFL replaces the whole set.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted == flags) {
        return 0;
    }
    return ::fcntl(socket, F_SETFL, wanted) == 0 ? 0 : -1;
}

int isNonBlocking(SocketHandle socket) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return -1;
    }
    return (flags & O_NONBLOCK) != 0 ? 1 : 0;
}

int lastError() {
    return errno;
}

void setLastError(int error) {
    errno = error;
}

bool isRetryError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
}

const char* errorText(int error, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return "";
    }
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, size);
    // strncpy adds no terminator when it cuts the text, so the last byte is set by hand: a buffer
    // of 8 holds at most 7 characters.
    if (text != buffer) {
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
    return buffer;
}

int errorBrokenPipe() {
    return EPIPE;
}

int errorAddressFamilyNotSupported() {
    return EAFNOSUPPORT;
}

int bindSocket(SocketHandle socket, const SocketAddress& address) {
    sockaddr_storage storage;
    const socklen_t length = toNative(address, &storage);
    // No system call is made for a family toNative doesn't know, kFamilyUnix included, so errno
    // has to be set here for lastError() to give the reason.
    if (length == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return ::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : -1;
}

int listenSocket(SocketHandle socket, int backlog) {
    return ::listen(socket, backlog) == 0 ? 0 : -1;
}

SocketHandle acceptSocket(SocketHandle socket, SocketAddress* peer, bool nonBlocking) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so both flags
    // are asked for anew, in the same step as the accept.
    const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    const int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&storage), &length, flags);
    if (fd < 0) {
        return kInvalidSocket;
    }
    if (peer != nullptr) {
        fromNative(storage, peer);
    }
    return fd;
}

// On a non-blocking socket -1 with EINPROGRESS is the usual start: wait for kPollWrite with
// pollSocket, then let pendingError tell whether the connection was made.
int connectSocket(SocketHandle socket, const SocketAddress& address) {
    sockaddr_storage storage;
    const socklen_t length = toNative(address, &storage);
    if (length == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return ::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : -1;
}

int sendSocket(SocketHandle socket, const void* data, int length, bool moreFollows) {
    // Cast to size_t, a length of -1 would become the largest possible size.
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
    // A stream may take fewer bytes than offered, so the caller sends the rest itself. The count
    // never exceeds `length` and so fits an int.
    const ssize_t n = ::send(socket, data, static_cast<size_t>(length), flags);
    return n >= 0 ? static_cast<int>(n) : -1;
}

// On a stream, 0 for a non-zero size means the peer has finished sending. A datagram longer than
// `size` is cut and the rest of it is lost.
int recvSocket(SocketHandle socket, void* buffer, int size) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    const ssize_t n = ::recv(socket, buffer, static_cast<size_t>(size), 0);
    return n >= 0 ? static_cast<int>(n) : -1;
}

int sendToSocket(SocketHandle socket, const void* data, int length, const SocketAddress& to) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage storage;
    const socklen_t addressLength = toNative(to, &storage);
    if (addressLength == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const ssize_t n = ::sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&storage), addressLength);
    return n >= 0 ? static_cast<int>(n) : -1;
}

int recvFromSocket(SocketHandle socket, void* buffer, int size, SocketAddress* from) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    // Zeroed because a connected stream socket may report no sender; fromNative then sees family 0
    // and gives an empty endpoint.
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    const ssize_t n = ::recvfrom(socket, buffer, static_cast<size_t>(size), 0,
                                 reinterpret_cast<sockaddr*>(&storage), &length);
    if (n < 0) {
        return -1;
    }
    if (from != nullptr) {
        fromNative(storage, from);
    }
    return static_cast<int>(n);
}

// After a bind to port 0 this tells which port the kernel picked.
int localAddress(SocketHandle socket, SocketAddress* address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (address == nullptr ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return -1;
    }
    fromNative(storage, address);
    return 0;
}

int peerAddress(SocketHandle socket, SocketAddress* address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (address == nullptr ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return -1;
    }
    fromNative(storage, address);
    return 0;
}

int setOption(SocketHandle socket, int level, int name, const void* value, int length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return ::setsockopt(socket, level, name, value, static_cast<socklen_t>(length)) == 0 ? 0 : -1;
}

// `length` is the buffer's size going in and the option's size coming out; it changes only on
// success.
int getOption(SocketHandle socket, int level, int name, void* value, int* length) {
    if (length == nullptr || *length < 0) {
        errno = EINVAL;
        return -1;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockopt(socket, level, name, value, &size) != 0) {
        return -1;
    }
    *length = static_cast<int>(size);
    return 0;
}

int setIntOption(SocketHandle socket, int level, int name, int value) {
    return setOption(socket, level, name, &value, sizeof(value));
}

int getIntOption(SocketHandle socket, int level, int name, int* value) {
    int length = sizeof(int);
    // Read into a local so that the caller's value stays as it was when the call fails.
    int read = 0;
    if (value == nullptr || getOption(socket, level, name, &read, &length) != 0) {
        return -1;
    }
    *value = read;
    return 0;
}

// Reading SO_ERROR also clears it, so the error is reported once and a second call returns 0
// unless a new one has arisen.
int pendingError(SocketHandle socket) {
    int error = 0;
    if (getIntOption(socket, SOL_SOCKET, SO_ERROR, &error) != 0) {
        // Whatever errno holds, a failed read must not look like 0, which means no error.
        return errno != 0 ? errno : EBADF;
    }
    return error;
}

// The times take effect only while kOptionKeepAlive is on, which is set separately.
int setKeepAliveTimes(SocketHandle socket, int idleSeconds, int intervalSeconds) {
    if (setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) != 0) {
        return -1;
    }
    return setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

int getKeepAliveTimes(SocketHandle socket, int* idleSeconds, int* intervalSeconds) {
    if (getIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) != 0) {
        return -1;
    }
    return getIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

int pollSocket(SocketHandle socket, int events, int timeoutMs) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = static_cast<short>(((events & kPollRead) != 0 ? POLLIN : 0) |
                                      ((events & kPollWrite) != 0 ? POLLOUT : 0));
    int rc = 0;
    // A signal only restarts the wait, so callers never see EINTR from here.
    do {
        rc = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        return rc < 0 ? -1 : 0;
    }
    // poll reports a descriptor that isn't open as a ready entry, not as a failure; it is turned
    // into -1 with EBADF.
    if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    int ready = 0;
    if ((entry.revents & POLLIN) != 0) {
        ready |= kPollRead;
    }
    if ((entry.revents & POLLOUT) != 0) {
        ready |= kPollWrite;
    }
    // The kernel reports these two even when `events` is 0. POLLOUT together with POLLERR gives 2
    // | 4 = 6, so a caller should test for kPollError before trusting the write bit.
    if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
        ready |= kPollError;
    }
    return ready;
}

}  // namespace platform
