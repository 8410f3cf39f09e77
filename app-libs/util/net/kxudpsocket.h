#pragma once

#include <cstdint>

#include "platform/socket.h"

struct KXWByteBuffer;

// The small UDP socket of the RTP senders: bound to any local port, sending to one peer and
// learning the peer from what it receives. With the timeout enabled a receive answers -3 while
// nothing has come for up to the receive timeout (30000 ms), then -2. One owner thread at a
// time; no lock.
class KXUDPSOCKET {
public:
    explicit KXUDPSOCKET(int timeoutEnabled = 0);
    // Closes a socket that is still open.
    ~KXUDPSOCKET();
    KXUDPSOCKET(const KXUDPSOCKET&) = delete;
    KXUDPSOCKET& operator=(const KXUDPSOCKET&) = delete;

    // Back to the constructed state (an open socket is closed), with the timeout flag given.
    void Init(int timeoutEnabled);
    // A non-blocking IPv4 socket bound to the local address (any:0), its port read back. -1
    // only when no socket can be made; when a later step fails the socket is closed and set to
    // -1, and the result is still 0.
    int Open();
    int Close();
    // 0, -1 for a text that is no IPv4 address.
    int SetPeer(int port, const char* ipText);
    // One datagram; the sender becomes the peer. Bytes; -3 nothing waiting; -2 after the
    // receive timeout when it is enabled; -1 on an error.
    int Recv(void* buf, int size);
    // Rewinds the buffer, receives one datagram into it and advances it; the receive result.
    int RecvByteBuffer(KXWByteBuffer* buffer);
    // One datagram to the peer (the unread part of the buffer); the result is not looked at. 0.
    int SendBytes(const void* data, int len);
    int SendByteBuffer(KXWByteBuffer* buffer);
    int Send(const void* data, int len) { return SendBytes(data, len); }
    // When a receive timer runs, moves its start by a - b.
    void ShiftTimer(uint64_t a, uint64_t b);
    void SetTimeout(int ms) { m_recvTimeout = ms; }
    int GetSocket() const { return m_socket; }
    // The bound local port (0 before Open).
    int GetLocalPort() const { return m_local.port; }
    // The peer's IPv4 text (ipSize bytes) and port; 0, or -1.
    int GetPeer(char* ipText, int ipSize, int* port) const;

private:
    int32_t m_socket;
    platform::SocketAddress m_local;
    platform::SocketAddress m_peer;
    int32_t m_timeoutEnabled;
    int32_t m_recvTimeout;    // ms
    uint64_t m_lastActivity;  // tick; 0 while no timer runs
};

// The same socket under the name the RTSP server's RTP senders use.
using KXUDPPEER = KXUDPSOCKET;
