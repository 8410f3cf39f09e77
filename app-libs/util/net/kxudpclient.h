#pragma once

#include <cstdint>

#include "platform/socket.h"

struct KXWByteBuffer;

// Receive buffer asked for by KX_UDPCLIENT::Create, so that RTP bursts are not dropped. The
// system may grant less; that is no error.
constexpr int KXUDP_RECV_BUFFER_SIZE = 10485760;

// A bound, non-blocking IPv4 UDP socket with a receive timeout: the receive results are the
// datagram's length, -3 while nothing has come within the timeout, -2 once the timeout passed
// (its clock then restarts), -1 on an error. One owner thread at a time; no lock.
class KX_UDPCLIENT {
public:
    KX_UDPCLIENT();
    // Closes a socket that is still open.
    ~KX_UDPCLIENT();
    KX_UDPCLIENT(const KX_UDPCLIENT&) = delete;
    KX_UDPCLIENT& operator=(const KX_UDPCLIENT&) = delete;

    // A non-blocking socket bound to the port (0 any) and host-order IPv4 address (0 any), with
    // a 10 MiB receive buffer asked for. 0, or -1 (the socket is then closed).
    int Create(int localPort, uint32_t localAddress);
    int Close();
    // The peer of SendTo and SendByteBuffer: an IPv4 text and a port. 0, -1 for a bad text.
    int SetPeer(int port, const char* ipText);
    // Bytes sent, -3 would block, -1.
    int SendTo(const void* data, int len);
    int SendToAddress(const void* data, int len, const char* ipText, int port);
    // Sends the unread part of the buffer to the peer; the result is not looked at. 0.
    int SendByteBuffer(KXWByteBuffer* buffer);
    // One datagram (the sender written when `from` is given): bytes, -3, -2 or -1 as above.
    int RecvFrom(void* buf, int size, platform::SocketAddress* from);
    int Recv(void* buf, int size);
    // Also gives the sender's IPv4 text (ipSize bytes) and port; either may be null.
    int RecvWithSender(void* buf, int size, char* ipText, int ipSize, int* port);
    // Rewinds the buffer and receives one datagram into it, advancing it: bytes, -3, -2; any
    // other result, an empty datagram included, gives -1.
    int RecvByteBuffer(KXWByteBuffer* buffer);

    // SO_BROADCAST on: 0, or -1. / 1 when it reads back non-zero.
    int EnableBroadcast();
    int IsBroadcastEnabled() const;
    // The owner's wait time, given in microseconds.
    void SetSelectTimeout(int64_t microseconds);
    void GetSelectTimeout(int64_t* seconds, int64_t* microseconds) const;
    // Receive timeout in ms; with `refresh` every datagram restarts it.
    void SetTimeout(int ms, int refresh);
    // Adopts a socket / forgets it without closing.
    void Attach(int socket);
    int Detach();
    // The peer's and the bound local IPv4 text (ipSize bytes) and port; 0, or -1.
    int GetPeer(char* ipText, int ipSize, int* port) const;
    int GetLocalAddress(char* ipText, int ipSize, int* port) const;
    int SetNonBlocking(int flag);
    int GetOption(int level, int name, void* value, int* length) const;
    int SetOption(int level, int name, const void* value, int length);
    int GetSocket() const { return m_socket; }
    // The receive buffer size the system granted (as it reports it), 0 before Create.
    int GetRecvBufferSize() const { return m_recvBufferSize; }

private:
    int32_t m_socket;  // -1 when none
    platform::SocketAddress m_local;
    platform::SocketAddress m_peer;
    int32_t m_recvTimeout;  // ms
    int32_t m_refreshOnRecv;
    uint64_t m_lastActivity;  // tick; 0 while no timer runs
    int64_t m_selectSeconds;
    int64_t m_selectMicroseconds;
    int32_t m_recvBufferSize;
};
