#pragma once

#include <cstdint>

#include "util/net/kxhostinfo.h"

struct KXWByteBuffer;
struct MBUFFERSYS;

// Result codes of the network objects of the base library.
constexpr int KXNET_OK = 0;
constexpr int KXNET_FAILURE = -1;
constexpr int KXNET_TIMEOUT = -2;
constexpr int KXNET_IN_PROGRESS = -3;
constexpr int KXNET_NO_BUFFER = -4;
constexpr int KXNET_BUSY = -5;
constexpr int KXNET_STARTUP_FAILED = -2101;  // network start-up or socket creation
constexpr int KXNET_NOT_RESOLVED = -2102;
constexpr int KXNET_CONNECT_FAILED = -2103;  // the connect wait failed, or the peer refused
constexpr int KXNET_TLS_FAILED = -2104;
constexpr int KXNET_SEND_FAILED = -2105;
constexpr int KXNET_RECV_FAILED = -2106;
constexpr int KXNET_PEER_CLOSED = -2107;

// States of KX_TCPCLIENT.
constexpr int32_t KXTCP_STATE_NONE = 0;
constexpr int32_t KXTCP_STATE_NAME = 1;     // initialised with a name: resolve first
constexpr int32_t KXTCP_STATE_ADDRESS = 2;  // initialised with an address: connect next
constexpr int32_t KXTCP_STATE_CONNECTING = 3;
constexpr int32_t KXTCP_STATE_CONNECTED = 4;

// The non-blocking TCP client. Its owner steps it from one thread by calling SendWithTimeout
// and RecvWithTimeout (which connect first when needed) again and again while they answer -3.
// Names resolve through the host-name cache (asynchronously in non-blocking mode); a connect
// that fails or times out moves on to the name's next address with a fresh connect timeout.
// A peer close or a hard error closes the socket but keeps the target, so the next call
// connects again. Not thread-safe: one owner thread at a time.
//
// KX_SSLCLIENT derives from it and replaces Init, Close, Send, Recv and ConnectWait.
class KX_TCPCLIENT {
public:
    KX_TCPCLIENT();
    virtual ~KX_TCPCLIENT();
    KX_TCPCLIENT(const KX_TCPCLIENT&) = delete;
    KX_TCPCLIENT& operator=(const KX_TCPCLIENT&) = delete;

    // Sets the target: an IPv4/IPv6 address, or a name with an optional "http://", "https://"
    // or "rtsp://" prefix that supplies the port when `port` is 0 or less. The same name and
    // port again keeps the open connection. `domain` is for the TLS client; ignored here.
    // 0, -1 (bad host, no port, name of 128 characters or more), -2101.
    virtual int Init(const char* host, int port, const char* domain = nullptr);
    // One step of resolving and connecting: 0 connected, -3 in progress, else an error code
    // (-1 not initialised, -2 connect timeout, -2101, -2102, -2103).
    virtual int Connect();
    // Closes the socket and forgets the target (state 0).
    virtual int Close();
    // One send: bytes (>= 0), -3 would block, -2105.
    virtual int Send(const void* data, int len);
    // One receive: bytes (0: the peer closed), -3 would block, -2106.
    virtual int Recv(void* buf, int size);
    // The connect wait of state 3: 0 connected, -3 in progress (also while moving on to the
    // next address), -2 timeout or -2103 when no address is left.
    virtual int ConnectWait();

    // Bytes sent, -3 in progress, -2 send timeout, -2107 peer closed, another error code.
    int SendWithTimeout(const void* data, int len);
    // Bytes received, -3 nothing yet, -2 receive or idle timeout, -4 no room, -2107 peer
    // closed, another error code.
    int RecvWithTimeout(void* buf, int size);
    // Sends the unread part of the buffer and moves its position by the bytes sent: 0 when
    // nothing remains, -3 while bytes remain, else the send result (<= 0).
    int SendByteBuffer(KXWByteBuffer* buffer);
    // Receives into the buffer's free space and advances its position; the receive result.
    int RecvByteBuffer(KXWByteBuffer* buffer);
    // Receives into the ring's contiguous free space and commits what came; -4 when the ring
    // has none, else the receive result.
    int RecvToBuffer(MBUFFERSYS* ring);

    void SetConnectTimeout(int ms) { m_connectTimeout = ms; }
    // Negative: no send timeout.
    void SetSendTimeout(int ms) { m_sendTimeout = ms; }
    // Negative receive timeout: the idle timeout (silence between data) applies instead.
    void SetRecvTimeout(int recvMs, int idleMs) {
        m_recvTimeout = recvMs;
        m_idleTimeout = idleMs;
    }
    void SetSendTimeoutDisabled(int disabled) { m_sendTimeoutDisabled = disabled; }
    void SetRecvTimeoutDisabled(int disabled) { m_recvTimeoutDisabled = disabled; }
    void SetAddressRetries(int count) { m_addressRetries = count; }
    // 1 (default): non-blocking socket and asynchronous resolution; 0: blocking socket,
    // resolution on the caller's thread and connect waits of up to the connect timeout.
    void SetNonBlocking(int flag) { m_nonBlocking = flag != 0 ? 1 : 0; }

    // The connected address (empty unless connected); -1 for a null or too small buffer.
    int GetPeerAddress(char* buf, int size) const;
    int GetSocket() const { return m_socket; }
    // 4 while connecting, else 0.
    int GetIoInterest() const { return m_state == KXTCP_STATE_CONNECTING ? 4 : 0; }
    // The socket's local address text and port; 0, or -1.
    int GetLocalAddress(char* buf, int len, int* port) const;
    int GetState() const { return m_state; }
    int GetPort() const { return m_port; }
    const char* GetHostName() const { return m_szHostName; }
    // Zero-time readiness checks: 1 or 0 (0 without a socket).
    int IsReadable() const;
    int IsWritable() const;
    // 1 once a connect has begun (state above 2).
    int IsConnectStarted() const { return m_state > KXTCP_STATE_ADDRESS ? 1 : 0; }

protected:
    // Closes the socket after a peer close or a hard error, keeping the target so that the
    // next call connects again.
    void DropConnection();
    // After a failed connect: the next cached address, a new resolution, or the failure.
    int ConnectFailed(int failure);
    void CloseSocketOnly();

    int32_t m_socket;
    int32_t m_ipVersion;  // 1 IPv4, 2 IPv6
    char m_szIp[KXHOST_IP_SIZE];
    char m_szHostName[KXHOST_NAME_SIZE];
    int32_t m_port;
    int32_t m_addressRetries;
    int32_t m_connectTimeout;
    int32_t m_sendTimeout;
    int32_t m_recvTimeout;
    int32_t m_idleTimeout;
    int32_t m_sendTimeoutDisabled;
    int32_t m_recvTimeoutDisabled;
    uint64_t m_operationStart;  // tick of the running connect, send or receive phase; 0 none
    uint64_t m_lastData;
    int32_t m_nonBlocking;
    int32_t m_state;
    int32_t m_connectPhase;   // 1 before connect() is issued, 2 after
    int32_t m_hostIsAddress;  // the target was given as an address, not a name
};
