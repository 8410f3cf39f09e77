#pragma once

#include <cstddef>
#include <cstdint>

// BSD sockets behind the calls the network code was written against. Every socket is created
// close-on-exec, no write raises SIGPIPE, and waits use poll(), so descriptors above 1024 work.
// Failures return -1 and leave the reason in lastError() (errno values).

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Address families and socket types, with their Linux values (checked in socket.cpp).
constexpr int kFamilyUnix = 1;
constexpr int kFamilyInet = 2;
constexpr int kFamilyInet6 = 10;
constexpr int kSocketStream = 1;
constexpr int kSocketDatagram = 2;

// Option levels and names for getOption/setOption, with their Linux values.
constexpr int kLevelSocket = 1;  // SOL_SOCKET
constexpr int kLevelTcp = 6;     // IPPROTO_TCP
constexpr int kOptionReuseAddress = 2;
constexpr int kOptionError = 4;
constexpr int kOptionBroadcast = 6;
constexpr int kOptionSendBuffer = 7;
constexpr int kOptionReceiveBuffer = 8;
constexpr int kOptionKeepAlive = 9;

// An IPv4 or IPv6 endpoint. The address bytes are in network order (4 used for IPv4); the port
// is in host order.
struct SocketAddress {
    int family = 0;  // kFamilyInet, kFamilyInet6, or 0 for none
    uint8_t address[16] = {};
    uint16_t port = 0;
    uint32_t scopeId = 0;
};

// The IPv4 endpoint of a host-order address and port.
SocketAddress makeInet4Address(uint32_t hostOrderAddress, uint16_t port);
// The host-order value of an IPv4 endpoint's address (0 for another family).
uint32_t inet4HostOrder(const SocketAddress& address);

// Closes a socket; 0 on success, -1 on failure.
int closeSocket(SocketHandle socket);

// A new socket of the family and type (protocol 0), or kInvalidSocket.
SocketHandle openSocket(int family, int type);
// The socket's non-blocking mode: 0, or -1.
int setNonBlocking(SocketHandle socket, bool on);
// 1 when the socket is in non-blocking mode, 0 when not, -1 for a bad socket.
int isNonBlocking(SocketHandle socket);

// The error of the last failed call on this thread, and a way to set it.
int lastError();
void setLastError(int error);
// True for the errors that mean "not now, call again": would block, connect in progress,
// interrupted.
bool isRetryError(int error);
// The text of an error code.
const char* errorText(int error, char* buffer, size_t size);
// Error codes the network code tests for.
int errorBrokenPipe();
int errorAddressFamilyNotSupported();

int bindSocket(SocketHandle socket, const SocketAddress& address);
int listenSocket(SocketHandle socket, int backlog);
// The accepted socket (close-on-exec; non-blocking when asked), or kInvalidSocket. The peer is
// written when given.
SocketHandle acceptSocket(SocketHandle socket, SocketAddress* peer, bool nonBlocking);
// 0 when connected at once, else -1 (lastError() tells in-progress from failure).
int connectSocket(SocketHandle socket, const SocketAddress& address);

// Bytes sent or received, or -1. A stream send never raises SIGPIPE. `moreFollows` tells a
// stream socket that the caller sends more at once, so that the bytes may share a segment with
// the next send; the last send of a run leaves it false, which pushes everything out.
int sendSocket(SocketHandle socket, const void* data, int length, bool moreFollows = false);
int recvSocket(SocketHandle socket, void* buffer, int size);
int sendToSocket(SocketHandle socket, const void* data, int length, const SocketAddress& to);
// The sender is written when given.
int recvFromSocket(SocketHandle socket, void* buffer, int size, SocketAddress* from);

int localAddress(SocketHandle socket, SocketAddress* address);
int peerAddress(SocketHandle socket, SocketAddress* address);

int setOption(SocketHandle socket, int level, int name, const void* value, int length);
int getOption(SocketHandle socket, int level, int name, void* value, int* length);
int setIntOption(SocketHandle socket, int level, int name, int value);
int getIntOption(SocketHandle socket, int level, int name, int* value);
// The pending error of the socket (SO_ERROR): 0 for none; the error of getsockopt itself when
// it cannot be read.
int pendingError(SocketHandle socket);
// TCP keep-alive probe times in seconds: the first probe after `idleSeconds` of silence, then
// one every `intervalSeconds`. 0, or -1.
int setKeepAliveTimes(SocketHandle socket, int idleSeconds, int intervalSeconds);
int getKeepAliveTimes(SocketHandle socket, int* idleSeconds, int* intervalSeconds);

// Readiness bits of pollSocket.
constexpr int kPollRead = 1;
constexpr int kPollWrite = 2;
constexpr int kPollError = 4;  // error or hang-up: a read or the pending error tells which

// Waits up to timeoutMs (0 polls, negative waits without limit) for any of the asked events.
// The ready bits (kPollError may be set although not asked), 0 on timeout, -1 on failure.
int pollSocket(SocketHandle socket, int events, int timeoutMs);

}  // namespace platform
