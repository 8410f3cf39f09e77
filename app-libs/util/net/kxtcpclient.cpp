/*
 * Drives one TCP connection as a state machine that the caller advances by repeated calls. Init
 * stores the target; Connect resolves a name, opens the socket and waits for it, and the timed
 * send and receive run Connect themselves when needed. KXNET_IN_PROGRESS means "call again". A
 * failed connect moves on to another address of the host, and a broken connection is dropped with
 * its target kept, so that the next call reconnects. Connecting, sending and receiving share one
 * start time, m_operationStart, in which 0 means that no phase is running.
 */
#include "util/net/kxtcpclient.h"

#include <cstdio>
#include <cstring>

#include "platform/socket.h"
#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/net/kxwsocket.h"
#include "util/base/kxwstring.h"
#include "util/container/mbuffersys.h"

// Every line of the client starts with its address; module 3, always written.
#define NETCLIENT_LOG(format, ...) \
    KXWLogPrint(3, 2, "NetClient(0x%p): " format, static_cast<const void*>(this), ##__VA_ARGS__)

namespace {

constexpr int kErrorTextSize = 128;

// A host or address as it may appear in the log.
struct LogHost {
    // Used as a temporary inside a log call: it lives until the end of that statement, so its text
    // can be passed directly.
    explicit LogHost(const char* host) { KXWRedactHostForLog(host, text, sizeof(text)); }
    char text[256];
};

// Cuts what does not fit and terminates the result: "abcdef" into 4 bytes gives "abc". `size` must
// be at least 1, as size - 1 would wrap around, and the two buffers must not overlap.
void copyText(char* out, size_t size, const char* text) {
    const size_t length = strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

// Starts without a target: state NONE and port -1. The client is non-blocking by default, so
// Connect and the calls built on it may return KXNET_IN_PROGRESS.
KX_TCPCLIENT::KX_TCPCLIENT()
    : m_socket(-1),
      m_ipVersion(0),
      m_szIp{},
      m_szHostName{},
      m_port(-1),
      m_addressRetries(0),
      m_connectTimeout(15000),
      m_sendTimeout(10000),
      m_recvTimeout(20000),
      m_idleTimeout(20000),
      m_sendTimeoutDisabled(0),
      m_recvTimeoutDisabled(0),
      m_operationStart(0),
      m_lastData(0),
      m_nonBlocking(1),
      m_state(KXTCP_STATE_NONE),
      m_connectPhase(0),
      m_hostIsAddress(0) {}

KX_TCPCLIENT::~KX_TCPCLIENT() {
    // Not the virtual Close: a derived part is already gone here.
    if (m_state != KXTCP_STATE_NONE) {
        CloseSocketOnly();
    }
    m_state = KXTCP_STATE_NONE;
}

// Closes the descriptor and leaves state and target alone. Setting it to -1 makes a second call do
// nothing.
void KX_TCPCLIENT::CloseSocketOnly() {
    if (m_socket >= 0) {
        KXWCloseSocket(m_socket);
    }
    m_socket = -1;
}

// Opens no connection. An address goes straight to state ADDRESS, a name to NAME, where Connect
// looks it up first. Without a port an address gets 80, while a name depends on its URL scheme and
// is refused if it has none.
int KX_TCPCLIENT::Init(const char* host, int port, const char* /*domain*/) {
    if (KXWIsNonEmpty(host) == 0) {
        NETCLIENT_LOG("ip or domain not valid\n");
        return KXNET_FAILURE;
    }
    if (KXWSocketStartup() != 0) {
        NETCLIENT_LOG("network start up error\n");
        return KXNET_STARTUP_FAILED;
    }
    // Also done when the connection is reused, so that the next send or receive gets its full
    // timeout.
    m_operationStart = 0;

    int version = 0;
    // An address text too long for m_szIp is handled as a name below.
    if (KXWIsIPv4Literal(host, &version) != 0 && std::strlen(host) < sizeof(m_szIp)) {
        const int targetPort = port > 0 ? port : 80;
        // The same address and port keep the open connection, as a name does; a socket of
        // another target would be overwritten by the next connect: close it.
        if (m_state != KXTCP_STATE_NONE && std::strcmp(host, m_szHostName) == 0 &&
            targetPort == m_port) {
            // Any state but NONE counts, so repeating Init during a pending connect lets it go on
            // instead of starting it over.
            NETCLIENT_LOG("%s:%d domain is the same and not close, reuse the client\n",
                          LogHost(host).text, targetPort);
            return KXNET_OK;
        }
        if (m_state != KXTCP_STATE_NONE) {
            Close();
        }
        m_port = targetPort;
        copyText(m_szIp, sizeof(m_szIp), host);
        copyText(m_szHostName, sizeof(m_szHostName), host);
        m_ipVersion = version;
        m_hostIsAddress = 1;
        m_state = KXTCP_STATE_ADDRESS;
        return KXNET_OK;
    }

    // Stays -1 unless KXWSkipUrlScheme finds a scheme that sets it.
    int defaultPort = -1;
    const char* name = KXWSkipUrlScheme(host, &defaultPort);
    const int targetPort = port > 0 ? port : defaultPort;
    if (targetPort <= 0) {
        NETCLIENT_LOG(
            "[%s] cound not get the default port without prefix(http/https) and port:%d\n",
            LogHost(host).text, port);
        return KXNET_FAILURE;
    }
    // The open connection is kept only for the same name and the same port.
    if (m_state != KXTCP_STATE_NONE && std::strcmp(name, m_szHostName) == 0 &&
        targetPort == m_port) {
        NETCLIENT_LOG("%s:%d domain is the same and not close, reuse the client\n",
                      LogHost(name).text, targetPort);
        return KXNET_OK;
    }
    // Has to come before the new target is stored, because Close wipes port, name and address.
    Close();
    m_port = targetPort;
    // Refused rather than cut, as a shortened name would be another host. The state is NONE after
    // Close, so Connect fails until an Init succeeds.
    if (std::strlen(name) >= sizeof(m_szHostName)) {
        NETCLIENT_LOG("[%s] domain too long\n", LogHost(name).text);
        return KXNET_FAILURE;
    }
    copyText(m_szHostName, sizeof(m_szHostName), name);
    m_hostIsAddress = 0;
    m_state = KXTCP_STATE_NAME;
    return KXNET_OK;
}

// The cases fall through, so one call gets as far as it can. The state is advanced before each
// wait, and the next call resumes at that step: a name still being looked up is asked for again, a
// pending connect is polled again.
int KX_TCPCLIENT::Connect() {
    switch (m_state) {
        case KXTCP_STATE_NONE:
            NETCLIENT_LOG("before connect you need to init the client\n");
            return KXNET_FAILURE;

        case KXTCP_STATE_NAME: {
            char ip[KXHOST_IP_SIZE] = "";
            int version = 1;
            if (m_nonBlocking != 0) {
                const int rc = KXHostInfo::GetHostInfoAsync(m_szHostName, nullptr, ip, &version);
                // The lookup is still running. The state remains NAME, so the next call asks for
                // the result.
                if (rc == -2) {
                    return KXNET_IN_PROGRESS;
                }
                if (rc < 0) {
                    NETCLIENT_LOG("gethostbyname error in async, [%s]\n",
                                  LogHost(m_szHostName).text);
                    return KXNET_NOT_RESOLVED;
                }
            } else if (KXHostInfo::GetHostInfo(m_szHostName, nullptr, ip, &version) != 0) {
                NETCLIENT_LOG("gethostbyname error, [%s]\n", LogHost(m_szHostName).text);
                return KXNET_NOT_RESOLVED;
            }
            copyText(m_szIp, sizeof(m_szIp), ip);
            m_ipVersion = version;
            m_state = KXTCP_STATE_ADDRESS;
        }
            [[fallthrough]];

        case KXTCP_STATE_ADDRESS: {
            // The connect timeout counts from here; time spent on the name lookup is not part of
            // it.
            m_operationStart = KXWGetTickCount();
            // Version 2 selects IPv6, other values IPv4.
            const int family = m_ipVersion == 2 ? platform::kFamilyInet6 : platform::kFamilyInet;
            m_socket = platform::openSocket(family, platform::kSocketStream);
            // The state is still ADDRESS, so a later call tries to open a socket again without a
            // new lookup.
            if (m_socket < 0) {
                const int error = KXWSocketError();
                char text[kErrorTextSize];
                NETCLIENT_LOG("get socket fd error, connect failed, version:%d, error:(%d), %s\n",
                              m_ipVersion, error, platform::errorText(error, text, sizeof(text)));
                m_socket = -1;
                return KXNET_STARTUP_FAILED;
            }
            // Must precede the connect in ConnectWait, which could otherwise block in non-blocking
            // use.
            KXWSetNonBlocking(m_socket, m_nonBlocking);
            m_state = KXTCP_STATE_CONNECTING;
            // Phase 1: the connect has yet to be issued. ConnectWait sets 2 once it is pending.
            m_connectPhase = 1;
        }
            [[fallthrough]];

        case KXTCP_STATE_CONNECTING: {
            const int rc = ConnectWait();
            // Either still pending or already handled by ConnectFailed, which has then set the
            // state for the next call.
            if (rc != 0) {
                return rc;
            }
            m_state = KXTCP_STATE_CONNECTED;
            // Ends the connect phase, so the first send or receive measures its own time.
            m_operationStart = 0;
            KXHostInfo::UpdateValidAddress(m_szHostName, m_szIp, 1);
            return KXNET_OK;
        }

        case KXTCP_STATE_CONNECTED:
            // Just reports the address as good again; the socket itself is not examined, so a
            // connection lost meanwhile shows up at the next send or receive.
            KXHostInfo::UpdateValidAddress(m_szHostName, m_szIp, 1);
            return KXNET_OK;

        default:
            return KXNET_FAILURE;
    }
}

// Issues the connect once and then polls for its outcome. Failures go through ConnectFailed, so
// even a refused connect can come back as KXNET_IN_PROGRESS when another address is left.
int KX_TCPCLIENT::ConnectWait() {
    if (m_connectPhase == 1) {
        platform::SocketAddress address;
        address.family = m_ipVersion == 2 ? platform::kFamilyInet6 : platform::kFamilyInet;
        address.port = static_cast<uint16_t>(m_port);
        if (KXWInetPton(address.family, m_szIp, address.address) != 1) {
            NETCLIENT_LOG("socket connect failed, bad address [%s]\n", m_szIp);
            return ConnectFailed(KXNET_CONNECT_FAILED);
        }
        if (platform::connectSocket(m_socket, address) == 0) {
            return KXNET_OK;
        }
        const int error = KXWSocketError();
        if (KXWIsSocketRetryError(error) == 0) {
            // Refused or unreachable at once: no point waiting out the connect timeout.
            char text[kErrorTextSize];
            NETCLIENT_LOG("socket connect failed, error:(%d), %s\n", error,
                          platform::errorText(error, text, sizeof(text)));
            return ConnectFailed(KXNET_CONNECT_FAILED);
        }
        // Later calls skip the block above and do not issue a second connect on the same socket.
        m_connectPhase = 2;
    }

    // Non-blocking use looks and returns at once; blocking use waits here for up to the whole
    // connect timeout.
    const int ready = platform::pollSocket(m_socket, platform::kPollWrite,
                                           m_nonBlocking != 0 ? 0 : m_connectTimeout);
    if (ready > 0) {
        // A refused connect also shows as writable; only a clear pending error means connected.
        const int error = platform::pendingError(m_socket);
        if (error == 0 && (ready & platform::kPollWrite) != 0) {
            return KXNET_OK;
        }
        char text[kErrorTextSize];
        NETCLIENT_LOG("socket connect failed, error:(%d), %s\n", error,
                      platform::errorText(error, text, sizeof(text)));
        return ConnectFailed(KXNET_CONNECT_FAILED);
    }
    if (ready == 0) {
        const uint64_t now = KXWGetTickCount();
        // In blocking use the poll has already waited out the timeout, so the clock is consulted
        // only in non-blocking use. With a limit of 15000, an elapsed 15000 is still in progress
        // and 15001 is a timeout. A negative limit counts as 0.
        if (m_nonBlocking != 0 &&
            now - m_operationStart <=
                static_cast<uint64_t>(m_connectTimeout < 0 ? 0 : m_connectTimeout)) {
            return KXNET_IN_PROGRESS;
        }
        NETCLIENT_LOG("socket connect timeout\n");
        return ConnectFailed(KXNET_TIMEOUT);
    }
    // The poll itself failed.
    return ConnectFailed(KXNET_CONNECT_FAILED);
}

// Decides what follows a failed connect: first another address of the host, then a fresh lookup
// while retries are left, and finally the failure itself. The first two return KXNET_IN_PROGRESS
// in blocking use as well, so a blocking caller must also be ready to call again.
int KX_TCPCLIENT::ConnectFailed(int failure) {
    char name[KXHOST_NAME_SIZE];
    char failedIp[KXHOST_IP_SIZE];
    // Copies are taken first because Close empties these fields.
    copyText(name, sizeof(name), m_szHostName);
    copyText(failedIp, sizeof(failedIp), m_szIp);
    const int port = m_port;
    const int hostIsAddress = m_hostIsAddress;
    const int failedVersion = m_ipVersion;
    Close();

    char ip[KXHOST_IP_SIZE] = "";
    int version = 1;
    if (KXHostInfo::GetNextHostInfo(name, ip, &version) == 0) {
        // The address that failed is reported, never the one we move to: a good address must
        // not be dropped while failover goes on.
        KXHostInfo::UpdateValidAddress(name, failedIp, 0);
        NETCLIENT_LOG("connect error try to connect with next valid ip, [%s]\n", ip);
        // Names the class so that a derived Init is not run. It sees a bare address and stores
        // that as the host name too, which is why the real name and the address flag are put back
        // below; later lookups, reports and the reuse check in Init go by that name.
        if (KX_TCPCLIENT::Init(ip, port) == KXNET_OK) {
            copyText(m_szHostName, sizeof(m_szHostName), name);
            m_hostIsAddress = hostIsAddress;
            return KXNET_IN_PROGRESS;
        }
    }
    // No other address took over. Close has cleared the target, so it is restored for the attempts
    // to come.
    m_port = port;
    copyText(m_szHostName, sizeof(m_szHostName), name);
    m_hostIsAddress = hostIsAddress;
    // Each fresh lookup costs one retry. With 2 left, two failures return KXNET_IN_PROGRESS and
    // the third returns `failure`.
    if (m_addressRetries > 0) {
        --m_addressRetries;
        m_state = KXTCP_STATE_NAME;
        return KXNET_IN_PROGRESS;
    }
    // Give up for now, but keep the target: the next call starts over.
    if (hostIsAddress != 0) {
        // State ADDRESS connects to m_szIp without a lookup, so the address and its version must
        // be back in place.
        copyText(m_szIp, sizeof(m_szIp), failedIp);
        m_ipVersion = failedVersion;
        m_state = KXTCP_STATE_ADDRESS;
    } else {
        m_state = KXTCP_STATE_NAME;
    }
    return failure;
}

// Forgets the target as well as the socket, so a new Init is needed; DropConnection is the variant
// that keeps it. Timeouts and the retry count remain as they are.
int KX_TCPCLIENT::Close() {
    if (m_state != KXTCP_STATE_NONE) {
        CloseSocketOnly();
    }
    m_state = KXTCP_STATE_NONE;
    m_connectPhase = 0;
    m_operationStart = 0;
    m_szIp[0] = '\0';
    m_szHostName[0] = '\0';
    m_port = -1;
    return 0;
}

// Ends the connection but leaves the client ready to connect to the same target again. Goes
// through the virtual Close, so a derived class can release its own part.
void KX_TCPCLIENT::DropConnection() {
    char name[KXHOST_NAME_SIZE];
    char ip[KXHOST_IP_SIZE];
    copyText(name, sizeof(name), m_szHostName);
    copyText(ip, sizeof(ip), m_szIp);
    const int port = m_port;
    const int version = m_ipVersion;
    const int hostIsAddress = m_hostIsAddress;
    Close();
    // Init accepts no empty host, so an empty name means there was no target: the client stays in
    // state NONE.
    if (name[0] == '\0') {
        return;
    }
    copyText(m_szHostName, sizeof(m_szHostName), name);
    m_port = port;
    m_hostIsAddress = hostIsAddress;
    // An address target reconnects to the same address. For a name the address is let go, and the
    // next Connect looks it up anew.
    if (hostIsAddress != 0) {
        copyText(m_szIp, sizeof(m_szIp), ip);
        m_ipVersion = version;
        m_state = KXTCP_STATE_ADDRESS;
    } else {
        m_state = KXTCP_STATE_NAME;
    }
}

// One attempt without timeout or state change. Returns the bytes taken, KXNET_IN_PROGRESS if the
// socket cannot take more now, or KXNET_SEND_FAILED.
int KX_TCPCLIENT::Send(const void* data, int len) {
    const int n = platform::sendSocket(m_socket, data, len);
    if (n >= 0) {
        return n;
    }
    const int error = KXWSocketError();
    if (KXWIsSocketRetryError(error) != 0) {
        NETCLIENT_LOG("Not SENT yet, (int)send() iNumBytes= %d, iError =%d \n", n, error);
        return KXNET_IN_PROGRESS;
    }
    char text[kErrorTextSize];
    NETCLIENT_LOG("client send failed with error (%d), %s\n", error,
                  platform::errorText(error, text, sizeof(text)));
    return KXNET_SEND_FAILED;
}

// Passes 0 on as it is: it means that the peer closed the connection, and RecvWithTimeout acts on
// it.
int KX_TCPCLIENT::Recv(void* buf, int size) {
    const int n = platform::recvSocket(m_socket, buf, size);
    if (n >= 0) {
        return n;
    }
    const int error = KXWSocketError();
    if (KXWIsSocketRetryError(error) != 0) {
        return KXNET_IN_PROGRESS;
    }
    char text[kErrorTextSize];
    NETCLIENT_LOG("client recv failed with error (%d), %s\n", error,
                  platform::errorText(error, text, sizeof(text)));
    return KXNET_RECV_FAILED;
}

// Sends what the socket takes now and returns that count, which may be less than `len`; the caller
// sends the rest with further calls. It connects first if needed, and anything but a finished
// connect is returned with no data sent.
int KX_TCPCLIENT::SendWithTimeout(const void* data, int len) {
    if (len < 0 || (data == nullptr && len > 0)) {
        return KXNET_FAILURE;
    }
    if (m_state < KXTCP_STATE_CONNECTED) {
        const int rc = Connect();
        if (rc != 0) {
            return rc;
        }
    }
    // A send of nothing would read as "closed by the peer"; there is nothing to do.
    if (len == 0) {
        return 0;
    }
    const uint64_t now = KXWGetTickCount();
    if (m_operationStart == 0) {
        m_operationStart = now;
    }
    const int n = Send(data, len);
    if (n > 0) {
        // Only a send of everything given ends the phase. Of 1000 bytes, 600 may go out first: 600
        // is returned and the clock runs on. The next call with the remaining 400 sends them all
        // and resets it, so one timeout spans the whole message.
        if (n == len) {
            m_operationStart = 0;
        }
        return n;
    }
    if (n == KXNET_IN_PROGRESS) {
        if (m_sendTimeoutDisabled != 0 || m_sendTimeout < 0 ||
            now - m_operationStart <= static_cast<uint64_t>(m_sendTimeout)) {
            return KXNET_IN_PROGRESS;
        }
        NETCLIENT_LOG("socket send timeout\n");
        // The connection is left open; closing it is up to the caller.
        return KXNET_TIMEOUT;
    }
    if (n == 0) {
        NETCLIENT_LOG("client send got socket closed\n");
        DropConnection();
        return KXNET_PEER_CLOSED;
    }
    // The target is kept, so the next call opens a new connection. The peer there knows nothing of
    // a partly sent message, which must start again from its first byte.
    DropConnection();
    return n;
}

// Returns the bytes received, or a KXNET code. Like SendWithTimeout it completes a pending connect
// first and returns that result until the connection stands.
int KX_TCPCLIENT::RecvWithTimeout(void* buf, int size) {
    // A receive of 0 bytes would return 0 and look like a close by the peer, so a full buffer gets
    // its own code.
    if (size <= 0) {
        NETCLIENT_LOG("no availiable buffer, size:%d\n", size);
        return KXNET_NO_BUFFER;
    }
    if (buf == nullptr) {
        return KXNET_FAILURE;
    }
    if (m_state < KXTCP_STATE_CONNECTED) {
        const int rc = Connect();
        if (rc != 0) {
            return rc;
        }
    }
    const uint64_t now = KXWGetTickCount();
    // The first receive after a connect or a completed send starts the clock. Arriving data moves
    // m_lastData but not the start.
    if (m_operationStart == 0) {
        m_operationStart = now;
        m_lastData = now;
    }
    const int n = Recv(buf, size);
    if (n > 0) {
        m_lastData = now;
        return n;
    }
    if (n == KXNET_IN_PROGRESS) {
        if (m_recvTimeoutDisabled != 0) {
            return KXNET_IN_PROGRESS;
        }
        // The receive timeout counts from the first attempt of the phase, not from the last
        // data; the idle timeout counts silence.
        const bool expired =
            m_recvTimeout >= 0
                ? now - m_operationStart > static_cast<uint64_t>(m_recvTimeout)
                : now - m_lastData > static_cast<uint64_t>(m_idleTimeout < 0 ? 0 : m_idleTimeout);
        if (!expired) {
            return KXNET_IN_PROGRESS;
        }
        // The connection stays open, and the next call begins a new phase with a full timeout.
        m_operationStart = 0;
        NETCLIENT_LOG("socket recv timeout\n");
        return KXNET_TIMEOUT;
    }
    if (n == 0) {
        // What the buffer holds may be a reply with tokens in it: its size goes to the log,
        // never its content.
        char shown[48];
        std::snprintf(shown, sizeof(shown), "[%d bytes not shown]",
                      static_cast<int>(strnlen(static_cast<const char*>(buf), size)));
        NETCLIENT_LOG("client recv socket closed buffer:0x%X, pcBuffer: %s, size: %d\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), shown, size);
        DropConnection();
        return KXNET_PEER_CLOSED;
    }
    KXWLogPrint(3, 2, "NetClient(0x%p):  **********  iNumBytesReceived: %d \n",
                static_cast<const void*>(this), n);
    DropConnection();
    return n;
}

// Sends from the buffer's current position and moves it past what went out. With 100 bytes
// remaining and 60 sent, the result is KXNET_IN_PROGRESS and the next call goes on with the other
// 40; KXNET_OK means the buffer is empty. An empty buffer returns at once, without connecting.
int KX_TCPCLIENT::SendByteBuffer(KXWByteBuffer* buffer) {
    if (buffer == nullptr) {
        return KXNET_FAILURE;
    }
    const int32_t remaining = KXWByteBufferRemaining(buffer);
    if (remaining <= 0) {
        return KXNET_OK;
    }
    const int n = SendWithTimeout(KXWByteBufferCurrent(buffer), remaining);
    if (n <= 0) {
        return n;
    }
    KXWByteBufferSkip(n, buffer);
    return KXWByteBufferRemaining(buffer) == 0 ? KXNET_OK : KXNET_IN_PROGRESS;
}

// Appends at the buffer's current position. A buffer without free space gives KXNET_NO_BUFFER
// through RecvWithTimeout, and the position moves only by bytes really received.
int KX_TCPCLIENT::RecvByteBuffer(KXWByteBuffer* buffer) {
    if (buffer == nullptr) {
        return KXNET_FAILURE;
    }
    const int n = RecvWithTimeout(KXWByteBufferCurrent(buffer), KXWByteBufferFreeSpace(buffer));
    if (n > 0) {
        KXWByteBufferAdvance(n, buffer);
    }
    return n;
}

int KX_TCPCLIENT::RecvToBuffer(MBUFFERSYS* ring) {
    if (ring == nullptr) {
        return KXNET_FAILURE;
    }
    // A receive fills one unbroken stretch of memory, so just the contiguous room is offered. Data
    // that has to wrap around in the ring takes another call.
    const int32_t room = MBUFFERSYSBufferContiguousFree(ring);
    if (room <= 0) {
        return KXNET_NO_BUFFER;
    }
    const int n = RecvWithTimeout(MBUFFERSYSBufferWritePointer(ring), room);
    if (n > 0) {
        MBUFFERSYSBufferCommitWrite(n, ring);
    }
    return n;
}

// Gives the stored address the client connected to, without asking the socket. Without a
// connection the result is KXNET_OK with an empty text, so callers must look at the text too.
int KX_TCPCLIENT::GetPeerAddress(char* buf, int size) const {
    if (buf == nullptr || size <= 0) {
        return KXNET_FAILURE;
    }
    buf[0] = '\0';
    if (m_state != KXTCP_STATE_CONNECTED) {
        return KXNET_OK;
    }
    if (std::strlen(m_szIp) >= static_cast<size_t>(size)) {
        return KXNET_FAILURE;
    }
    copyText(buf, static_cast<size_t>(size), m_szIp);
    return KXNET_OK;
}

// Needs an open socket, not a finished connect. `port` may be null and is written only on success.
int KX_TCPCLIENT::GetLocalAddress(char* buf, int len, int* port) const {
    if (buf == nullptr || len <= 0 || m_socket < 0) {
        return KXNET_FAILURE;
    }
    buf[0] = '\0';
    platform::SocketAddress local;
    if (platform::localAddress(m_socket, &local) != 0) {
        return KXNET_FAILURE;
    }
    // KXWInetNtop takes the KXW_AF values, so the platform's family is translated first.
    const int family = local.family == platform::kFamilyInet6 ? KXW_AF_INET6 : KXW_AF_INET;
    if (KXWInetNtop(family, local.address, buf, len) == nullptr) {
        return KXNET_FAILURE;
    }
    if (port != nullptr) {
        *port = local.port;
    }
    return KXNET_OK;
}

int KX_TCPCLIENT::IsReadable() const {
    if (m_socket < 0) {
        return 0;
    }
    const int ready = platform::pollSocket(m_socket, platform::kPollRead, 0);
    // Any reported event counts, not just the read bit; a receive then tells data from a close or
    // an error.
    return ready > 0 ? 1 : 0;
}

// While a connect is pending, 1 does not prove success, because a refused connect shows as
// writable too; ConnectWait makes that distinction.
int KX_TCPCLIENT::IsWritable() const {
    if (m_socket < 0) {
        return 0;
    }
    const int ready = platform::pollSocket(m_socket, platform::kPollWrite, 0);
    return ready > 0 ? 1 : 0;
}
