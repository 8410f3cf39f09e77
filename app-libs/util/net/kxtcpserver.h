#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

struct KXWByteBuffer;
struct MBUFFERSYS;

// Called on the accept thread for every accepted socket, which then belongs to the callback.
typedef int (*KXTcpAcceptCallback)(int socket, const char* ipText, void* userData);

// A listening IPv4 TCP socket with its own accept thread. For every accepted connection the
// thread calls the accept callback when one is set, else OnAccept; a result of -1 from
// OnAccept makes the server close the socket. Lifecycle: construct, Open, Start, StopThread,
// destroy. A derived class stops the thread before its own destructor finishes.
class KXTCPSERVER {
public:
    // Listens on the IPv4 any address and the port; the listening socket is blocking or not by
    // the flag (accepted sockets start in the same mode).
    KXTCPSERVER(int port, int nonBlocking);
    // Stops a running accept thread and closes the listening socket.
    virtual ~KXTCPSERVER();
    KXTCPSERVER(const KXTCPSERVER&) = delete;
    KXTCPSERVER& operator=(const KXTCPSERVER&) = delete;

    // Starts the accept thread: 0, or -1 (the running flag cleared).
    virtual int Start();
    // Clears the running flag and joins the accept thread: 0, or -1 when the join fails (also
    // when no thread runs).
    virtual int StopThread();
    // Called on the accept thread with the accepted socket and the peer's IPv4 text. The base
    // returns 0 and the socket stays open (and belongs to whoever took it); -1 closes it.
    virtual int OnAccept(int socket, const char* ipText);

    // Socket start-up, socket, bind, listen with a backlog of 24: 0, or -1 (socket closed).
    int Open();
    // One accept step on the caller's thread: 0 after handing over a connection, -3 when none
    // is pending, -1 on an error.
    int AcceptOnce();
    void SetAcceptCallback(KXTcpAcceptCallback callback, void* userData);
    // Listening address for the next Open: port and host-order IPv4 address (0 any).
    void SetAddress(int port, uint32_t address);
    void SetOwner(void* owner) { m_pOwner = owner; }
    void* GetOwner() const { return m_pOwner; }
    // The routine every session thread runs; stored for the derived server.
    void SetClientThreadRoutine(KXWThreadEntry routine) { m_clientThreadRoutine = routine; }
    KXWThreadEntry GetClientThreadRoutine() const { return m_clientThreadRoutine; }
    // Closes the listening socket / an accepted one.
    int CloseListenSocket();
    static int CloseClientSocket(int socket);
    int GetListenSocket() const { return m_listenSocket; }
    // The port actually listened on (after Open with port 0), or -1.
    int GetListenPort() const;
    int IsRunning() const { return m_running.load(); }

    // The names the RTSP server uses.
    int OpenSocket() { return KXTCPSERVER::Open(); }
    int StartThread() { return KXTCPSERVER::Start(); }

protected:
    static intptr_t AcceptThread(void* self);
    // Hands one accepted socket to the callback or OnAccept.
    void Dispatch(int socket, const platform::SocketAddress& peer);

    int32_t m_listenSocket;
    platform::SocketAddress m_listenAddress;
    char m_szText1[64];
    char m_szText2[64];
    char m_szText3[64];
    void* m_pOwner;
    KXWThread m_thread;
    std::atomic<int32_t> m_running;
    KXTcpAcceptCallback m_acceptCallback;
    void* m_pAcceptUserData;
    int32_t m_nonBlocking;
    KXWThreadEntry m_clientThreadRoutine;
};

// One accepted connection with receive and send timeouts. Receives answer -3 while nothing has
// come for up to the receive timeout (60000 ms), then -2; sends answer -3 while blocked for up
// to the send timeout (30000 ms), then -2. Each timer restarts after every completed call.
class KXTCPSERVERCLIENT {
public:
    explicit KXTCPSERVERCLIENT(int socket = -1);
    // Closes the socket and the lock.
    virtual ~KXTCPSERVERCLIENT();
    KXTCPSERVERCLIENT(const KXTCPSERVERCLIENT&) = delete;
    KXTCPSERVERCLIENT& operator=(const KXTCPSERVERCLIENT&) = delete;

    // Bytes, -3, -2, -4 (size 0), -2107 peer closed, -1 error.
    int Recv(void* buf, int size);
    // Into the buffer's free space, advancing it: bytes, -2, -3, -4, -2107; any other error -1.
    int RecvByteBuffer(KXWByteBuffer* buffer);
    // Bytes, -3 blocked, -2 blocked past the send timeout, -1 error (a broken pipe silently).
    // `moreFollows`: the caller sends more right after, so the bytes may wait to share a
    // segment with it (the next send without it pushes them out).
    int Send(const void* data, int len, bool moreFollows = false);
    // The unread part of the buffer, advancing it: 0 when everything is sent, -3 while bytes
    // remain, -1 on an error (a send timeout included).
    int SendByteBuffer(KXWByteBuffer* buffer, bool moreFollows = false);

    // Keep-alive on, first probe after `timeSeconds` of silence, then every `intervalSeconds`.
    // 0, or -1.
    int SetKeepAlive(int timeSeconds, int intervalSeconds);
    int SetNonBlocking(int flag);
    int SetSendBufferSize(int bytes);
    int SetRecvBufferSize(int bytes);
    // When a receive timer runs, moves its start by a - b.
    void ShiftRecvTimer(uint64_t a, uint64_t b);

    int GetSocket() const { return m_socket; }
    void SetSocket(int socket) { m_socket = socket; }
    int GetRecvTimeout() const { return m_recvTimeout; }
    int GetTimeout() const { return GetRecvTimeout(); }
    void SetRecvTimeout(int ms) { m_recvTimeout = ms; }
    int GetSendTimeout() const { return m_sendTimeout; }
    void SetSendTimeout(int ms) { m_sendTimeout = ms; }
    MBUFFERSYS* GetRecvRing() const { return m_pRecvRing; }
    void SetRecvRing(MBUFFERSYS* ring) { m_pRecvRing = ring; }
    void* GetContext() const { return m_pContext; }
    void SetContext(void* context) { m_pContext = context; }
    int GetRecvTimeoutDisabled() const { return m_recvTimeoutDisabled; }
    void SetRecvTimeoutDisabled(int disabled) { m_recvTimeoutDisabled = disabled; }
    KXWMutex* GetLock() { return &m_lock; }

protected:
    int32_t m_socket;
    MBUFFERSYS* m_pRecvRing;
    void* m_pContext;
    int32_t m_recvTimeoutDisabled;
    uint64_t m_recvStart;
    uint64_t m_sendStart;
    int32_t m_recvTimeout;
    int32_t m_sendTimeout;
    KXWMutex m_lock;
};
