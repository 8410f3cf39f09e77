// The push channel of a context: a TLS connection framed by a 2-byte big-endian length (or the
// stream service's push ring) on which the server pushes messages and the client sends its push
// login, acknowledgements and heartbeats.
//
// Threads: EnablePush and DisablePush run on caller threads and only set fields under the
// context lock; the connect thread initialises the TLS client under m_pushClientLock; every
// send, receive and close runs on the comm executor thread, which holds m_pushClientLock for
// the whole push sweep. Lock order: executor lock, m_pushClientLock, context lock.

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "comm/engine/kxwcommlogtext.h"
#include "comm/engine/kxwcommunication.h"
#include "util/net/kxsslclient.h"
#include "util/base/kxwclock.h"
#include "util/store/kxwjsonnumber.h"
#include "util/queue/kxwmsgqueue.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kAckTimeoutMs = 10000;
constexpr int kHeartbeatTimeoutMs = 10000;
constexpr int kIdleTimeoutMs = 20000;

// A request or message text as the log may show it: secrets masked, a text that is not JSON
// only by its size.
std::string shown(const char* text) {
    std::vector<char> out(KXWCOMM_WIRE_BUFFER_SIZE);
    KXWCommRedactForLog(text, out.data(), out.size());
    return out.data();
}

bool sameName(const char* a, const char* b) {
    return a != nullptr && std::strcmp(a, b) == 0;
}

// Push methods that the server does not answer.
bool expectsNoReply(const char* comm) {
    return sameName(comm, "heartbeat") || sameName(comm, "push") || sameName(comm, "pushMsg");
}

}  // namespace

// ---- enabling and disabling, pool resets asked for (caller threads) ----

intptr_t KXWCOMMUNICATION::pushConnectEntry(void* self) {
    static_cast<KXWCOMMUNICATION*>(self)->pushConnect();
    return 0;
}

void KXWCOMMUNICATION::pushConnect() {
    char server[KXWCOMM_TEXT_SIZE];
    int port = 0;
    int commId = 0;
    {
        KXWMutexGuard guard(&m_lock);
        std::memcpy(server, m_szPushServer, sizeof(server));
        port = iPushPort;
        commId = iSSLCommID;
    }
    int result = 0;
    {
        KXWMutexGuard clientGuard(&m_pushClientLock);
        // Every enable starts a fresh connection: a close that a DisablePush asked for is done
        // here rather than on the new connection, and no half-read frame of an old one is
        // taken for the start of the next.
        m_iPushCloseRequested = 0;
        m_pPushClient->Close();
        m_iPushReceived = 0;
        result = m_pPushClient->Init(server, port);
    }
    KXWMutexGuard guard(&m_lock);
    if (pInitOutQueue != nullptr) {
        KXWMsg msg{};
        msg.iID = commId;
        msg.iParam0 = result;
        msg.iParam1 = result;
        KXWMsgQueuePut(&msg, pInitOutQueue);
    }
}

void KXWCOMMUNICATION::joinPushConnect() {
    if (m_bPushConnectStarted) {
        KXWThreadJoin(&m_pushConnectThread);
        m_pushConnectThread = KXWThread{};
        m_bPushConnectStarted = false;
    }
}

int KXWCOMMUNICATION::EnablePush(const char* server, int port, KXWMsgQueue* pushOutQueue,
                                 KXWMsgQueue* initOutQueue, int heartbeatMs) {
    const int commId = GenCommID();
    if (server == nullptr || pushOutQueue == nullptr ||
        std::strlen(server) >= sizeof(m_szPushServer)) {
        return -1;
    }
    // The connect of an earlier enable is short (it only sets the target): wait for it, so
    // that one thread at a time initialises the client.
    joinPushConnect();
    {
        // The push sweep reads both under this lock.
        KXWMutexGuard clientGuard(&m_pushClientLock);
        if (!m_pPushClient) {
            m_pPushClient.reset(new (std::nothrow) KX_SSLCLIENT());
        }
        if (!m_pushBuffer) {
            m_pushBuffer.reset(new (std::nothrow) char[KXWCOMM_PUSH_BUFFER_SIZE]);
        }
        if (!m_pPushClient || !m_pushBuffer) {
            return -1;
        }
    }
    {
        KXWMutexGuard guard(&m_lock);
        std::snprintf(m_szPushServer, sizeof(m_szPushServer), "%s", server);
        iPushPort = port;
        pPushOutQueue = pushOutQueue;
        pInitOutQueue = initOutQueue;
        iSSLCommID = commId;
        iHeartbeat = heartbeatMs;
        bPushInited = 0;
        bPush = 1;
        ++m_iPushGeneration;
    }
    Log(3,
        "(0x%p): COMM EnablePush()\n  iPushPort: %d, bPush: %d,  pPushOutQueue: %p, "
        "pInitOutQueue: %p, iSSLCommID: %d, iHeartbeat: %d \n",
        static_cast<void*>(this), port, 1, static_cast<void*>(pushOutQueue),
        static_cast<void*>(initOutQueue), commId, heartbeatMs);
    if (KXWThreadStart(&KXWCOMMUNICATION::pushConnectEntry, this, 0, &m_pushConnectThread) != 0) {
        KXWMutexGuard guard(&m_lock);
        pPushOutQueue = nullptr;
        pInitOutQueue = nullptr;
        bPush = 0;
        return -1;
    }
    m_bPushConnectStarted = true;
    return commId;
}

int KXWCOMMUNICATION::EnablePushOnLink(KXWMsgQueue* pushOutQueue, int heartbeatMs) {
    if (pushOutQueue == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    pPushOutQueue = pushOutQueue;
    iHeartbeat = heartbeatMs;
    bPushInited = 1;
    bPush = 1;
    ++m_iPushGeneration;
    return 0;
}

int KXWCOMMUNICATION::DisablePush() {
    {
        KXWMutexGuard guard(&m_lock);
        pPushOutQueue = nullptr;
        pInitOutQueue = nullptr;
        bPushInited = 0;
        bPush = 0;
    }
    // The client belongs to the executor thread, which may be inside a send or receive: it
    // closes the connection on its next push sweep.
    m_iPushCloseRequested = 1;
    return 0;
}

int KXWCOMMUNICATION::NetworkChanged() {
    return m_clientPool.Reset();
}

int KXWCOMMUNICATION::RequestPoolReset() {
    m_iPoolResetRequested = 1;
    return 0;
}

int KXWCOMMUNICATION::SetServerAddress(const char* ipOrDomain, int port, const char* tlsParam) {
    if (ipOrDomain == nullptr || std::strlen(ipOrDomain) >= sizeof(pcIPDomain) ||
        (tlsParam != nullptr && std::strlen(tlsParam) >= sizeof(m_szTLSParam))) {
        return -1;
    }
    {
        KXWMutexGuard guard(&m_lock);
        std::snprintf(pcIPDomain, sizeof(pcIPDomain), "%s", ipOrDomain);
        std::snprintf(m_szTLSParam, sizeof(m_szTLSParam), "%s",
                      tlsParam != nullptr ? tlsParam : "");
        m_iPort = port;
    }
    // The pool's clients may be in use on the executor thread: it resets them itself.
    return RequestPoolReset();
}

// ---- the executor's side ----

void KXWCOMMUNICATION::disablePushNow() {
    {
        KXWMutexGuard guard(&m_lock);
        if (m_iPushGeneration != m_iPushSweepGeneration) {
            // Enabled again meanwhile: the connect thread replaces the connection.
            return;
        }
        pPushOutQueue = nullptr;
        pInitOutQueue = nullptr;
        bPushInited = 0;
        bPush = 0;
    }
    m_iPushCloseRequested = 0;
    if (m_pPushClient) {
        m_pPushClient->Close();
    }
    m_iPushReceived = 0;
}

void KXWCOMMUNICATION::pushBroken() {
    {
        KXWMutexGuard guard(&m_lock);
        if (pPushOutQueue != nullptr && m_iPushGeneration == m_iPushSweepGeneration) {
            PostResult(0, pPushOutQueue, -5, 0);
        }
    }
    disablePushNow();
}

void KXWCOMMUNICATION::finishPushSilently(CommMethod* method) {
    KXWMutexGuard guard(&m_lock);
    m_requestValues.RemoveComm(method->iCommID);
    releaseSlotLocked(method, 0);
}

CommMethod* KXWCOMMUNICATION::currentPushMethod() {
    KXWMutexGuard guard(&m_lock);
    if (m_pCurrentMethod != nullptr) {
        return m_pCurrentMethod->iPush != 0 ? m_pCurrentMethod : nullptr;
    }
    // A serial context takes its methods in queue order, push methods included, in its method
    // sweep; a parallel one sends its push methods one at a time in queue order.
    if (m_iSerial != 0) {
        return nullptr;
    }
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (CommMethod& method : block->methods) {
            if (method.iCommID > 0 && method.iPush != 0 &&
                method.iStatus == KXWCOMM_METHOD_STATUS_SUBMITTED && method.iCancel == 0) {
                m_pCurrentMethod = &method;
                return &method;
            }
        }
    }
    return nullptr;
}

int KXWCOMMUNICATION::ExecutePush() {
    // Every registered context comes here once a pass, under the executor lock, as after a
    // network change.
    if (m_iPoolResetRequested.exchange(0) != 0) {
        m_clientPool.Reset();
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_MASK_PUSH) == 0) {
        return 0;
    }
    KXWMutexGuard clientGuard(&m_pushClientLock);
    if (m_iPushCloseRequested.exchange(0) != 0 && m_pPushClient) {
        m_pPushClient->Close();
        m_iPushReceived = 0;
    }
    {
        KXWMutexGuard guard(&m_lock);
        m_iPushSweepGeneration = m_iPushGeneration;
    }
    CommMethod* method = currentPushMethod();
    if (method == nullptr) {
        PushMessageStateMachine(nullptr);
        return 0;
    }
    if (PushMessageStateMachine(method) == KXWCOMM_EXECUTE_STATE_DONE) {
        KXWMutexGuard guard(&m_lock);
        if (m_pCurrentMethod == method) {
            m_pCurrentMethod = nullptr;
        }
    }
    return 0;
}

int KXWCOMMUNICATION::PushMessageStateMachine(CommMethod* method) {
    if (method == nullptr) {
        if (bPushInited == 0) {
            return 0;
        }
        return (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0 ? pushReceiveLink()
                                                                  : pushReceiveTls();
    }
    void* self = static_cast<void*>(this);
    switch (method->iExecuteState) {
        case KXWCOMM_EXECUTE_STATE_CREATE_JSON: {
            method->iStatus = KXWCOMM_METHOD_STATUS_EXECUTING;
            if (!m_pushSendBuffer) {
                m_pushSendBuffer.reset(new (std::nothrow) char[KXWCOMM_WIRE_BUFFER_SIZE]);
            }
            int length = 0;
            if (!m_pushSendBuffer ||
                BuildRequestText(m_pushSendBuffer.get(), method, &length) != 0) {
                // The text may hold the login's secrets: only the failure is logged.
                Log(2,
                    "(0x%p): PushMessageStateMachine(): [STATE_CREATE_JSON] [Push][%d] message "
                    "create json failed\n",
                    self, m_iProtocol);
                FinishMethod(method, -1, 0);
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
            if (m_iLogLevel >= 3) {
                const bool framed = (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) == 0;
                Log(3,
                    "(0x%p): PushMessageStateMachine(): [STATE_CREATE_JSON] [Push] iProtocol: "
                    "%d, CommID: %d,\npcJSON: %s\n",
                    self, m_iProtocol, method->iCommID,
                    shown(m_pushSendBuffer.get() + (framed ? 2 : 0)).c_str());
            }
            m_iPushSent = 0;
            m_iPushSendLength = length;
            method->iExecuteState = KXWCOMM_EXECUTE_STATE_SEND;
            return method->iExecuteState;
        }
        case KXWCOMM_EXECUTE_STATE_SEND:
            return (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0 ? pushSendLink(method)
                                                                      : pushSendTls(method);
        case KXWCOMM_EXECUTE_STATE_RECEIVE: {
            if (!m_pPushClient || !m_pushBuffer) {
                FinishMethod(method, -5, 0);
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
            m_pPushClient->SetRecvTimeout(method->iTimeout > 0 ? method->iTimeout : kIdleTimeoutMs,
                                          kIdleTimeoutMs);
            const int rc = pushReceiveFrame();
            if (rc == 0) {
                return method->iExecuteState;
            }
            if (rc < 0) {
                FinishMethod(method, rc == -2 ? -2 : -5, 0);
                disablePushNow();
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
            method->iExecuteState = KXWCOMM_EXECUTE_STATE_PARSE;
            return pushParseReply(method);
        }
        case KXWCOMM_EXECUTE_STATE_PARSE:
            return pushParseReply(method);
        default:
            return method->iExecuteState;
    }
}

int KXWCOMMUNICATION::pushSendLink(CommMethod* method) {
    void* self = static_cast<void*>(this);
    MBUFFERSYS* ring = m_streamLink.pRequestRing;
    if (ring == nullptr) {
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    m_streamLink.iWaitTimeout = method->iTimeout;
    const int32_t text = m_iPushSendLength;
    // The comm id, the text and its terminating zero.
    if (MBUFFERSYSBufferFreeSize(ring) < text + 5) {
        if (m_streamLink.iWaitTimeout > 0) {
            const int64_t now = static_cast<int64_t>(KXWGetTickCount());
            if (m_streamLink.iWaitStart < 0) {
                m_streamLink.iWaitStart = now;
            } else if (now - m_streamLink.iWaitStart > m_streamLink.iWaitTimeout) {
                m_streamLink.iWaitStart = -1;
                Log(2, "(0x%p): SysbufferClient push send timeout in [Request][%d][%d]\n", self,
                    m_iProtocol, method->iCommID);
                FinishMethod(method, -2, 0);
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
        }
        return KXWCOMM_EXECUTE_STATE_SEND;
    }
    m_streamLink.iWaitStart = -1;
    std::vector<uint8_t> frame(static_cast<size_t>(text) + 5);
    const uint32_t id = static_cast<uint32_t>(method->iCommID);
    frame[0] = static_cast<uint8_t>(id >> 24);
    frame[1] = static_cast<uint8_t>(id >> 16);
    frame[2] = static_cast<uint8_t>(id >> 8);
    frame[3] = static_cast<uint8_t>(id);
    std::memcpy(frame.data() + 4, m_pushSendBuffer.get(), static_cast<size_t>(text));
    frame[static_cast<size_t>(text) + 4] = 0;
    if (MBUFFERSYSBufferWrite(frame.data(), static_cast<int32_t>(frame.size()), ring) != 0) {
        return KXWCOMM_EXECUTE_STATE_SEND;
    }
    // Nothing answers a notification on the link.
    FinishMethod(method, 0, 0);
    return KXWCOMM_EXECUTE_STATE_DONE;
}

int KXWCOMMUNICATION::pushSendTls(CommMethod* method) {
    void* self = static_cast<void*>(this);
    const int commId = method->iCommID;
    if (!m_pPushClient) {
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    const int rc = m_pPushClient->SendWithTimeout(m_pushSendBuffer.get() + m_iPushSent,
                                                  m_iPushSendLength - m_iPushSent);
    char peer[KXWCOMM_PEER_IP_SIZE] = {0};
    if (rc == -3 || rc == 0) {
        return KXWCOMM_EXECUTE_STATE_SEND;
    }
    m_pPushClient->GetPeerAddress(peer, sizeof(peer));
    SetPeerRecord(commId, peer, nullptr);
    const CommInfo* info = m_pSchema->GetComm(method->iMainCommIdx);
    const bool noReply = info != nullptr && expectsNoReply(info->szName);
    if (rc < 0) {
        Log(2, "(0x%p): Faild in [Push Request][%d][%d]: (%d bytes)\n", self, m_iProtocol, rc,
            m_iPushSendLength);
        if (noReply) {
            // A heartbeat or acknowledgement that cannot go out means the channel broke: the
            // owner hears of it once, as of a receive failure, not under a comm id it never
            // chose.
            finishPushSilently(method);
            pushBroken();
        } else {
            FinishMethod(method, rc == -2 ? -2 : -5, 0);
            disablePushNow();
        }
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    m_iPushSent += rc;
    if (m_iPushSent < m_iPushSendLength) {
        return KXWCOMM_EXECUTE_STATE_SEND;
    }
    if (noReply) {
        // Heartbeats and acknowledgements end when they are out: no result is posted.
        finishPushSilently(method);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    m_iPushReceived = 0;
    Log(2,
        "(0x%p): PushSSLClientSend(), iNumBytesSent= %d, iTotalLength= %d, iExecuteState "
        "changed to KXWCOMM_EXECUTE_STATE_RECEIVE",
        self, m_iPushSent, m_iPushSendLength);
    method->iExecuteState = KXWCOMM_EXECUTE_STATE_RECEIVE;
    return method->iExecuteState;
}

int KXWCOMMUNICATION::pushParseReply(CommMethod* method) {
    void* self = static_cast<void*>(this);
    const char* text = m_pushBuffer.get() + 2;
    m_iPushReceived = 0;
    if (m_iLogLevel >= 3) {
        Log(3, "(0x%p): KXWCOMM_EXECUTE_STATE_PARSE: [Message][%d]:\n%s\n", self, m_iProtocol,
            shown(text).c_str());
    }
    if (ParseResponse(text, method) != 0) {
        Log(2, "(0x%p): [Push][%d] request parse error\n", self, m_iProtocol);
        FinishMethod(method, -2, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    const int status = method->iErrorCode;
    const CommInfo* info = m_pSchema->GetComm(method->iMainCommIdx);
    const char* comm = info != nullptr ? info->szName : "";
    const bool login =
        ((m_iProtocol & (KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_TOKEN_QUERY)) != 0 &&
         sameName(comm, "login")) ||
        ((m_iProtocol & KXWCOMM_PROTOCOL_SERVER) != 0 && sameName(comm, "loginPushServer"));
    if (status == 0 && login && bPush != 0) {
        bPushInited = 1;
        Log(3,
            "(0x%p): PushMessageStateMachine() KXWCOMM_EXECUTE_STATE_PARSE: "
            "[PushClient.bPushInited = 1] CommName: %s \n",
            self, comm);
    }
    FinishMethod(method, 0, status);
    return KXWCOMM_EXECUTE_STATE_DONE;
}

int KXWCOMMUNICATION::pushReceiveFrame() {
    char* buffer = m_pushBuffer.get();
    for (;;) {
        int want = 0;
        if (m_iPushReceived < 2) {
            want = 2 - m_iPushReceived;
        } else {
            const int length =
                (static_cast<uint8_t>(buffer[0]) << 8) | static_cast<uint8_t>(buffer[1]);
            want = 2 + length - m_iPushReceived;
            if (want <= 0) {
                buffer[2 + length] = '\0';
                return 1;
            }
        }
        // Never past the frame's end: the bytes of the next frame stay with the client.
        const int rc = m_pPushClient->RecvWithTimeout(buffer + m_iPushReceived, want);
        if (rc > 0) {
            m_iPushReceived += rc;
            continue;
        }
        if (rc == -3) {
            return 0;
        }
        return rc == 0 ? KXNET_PEER_CLOSED : rc;
    }
}

void KXWCOMMUNICATION::pushDeliver(const char* text) {
    void* self = static_cast<void*>(this);
    const bool cloudOrServer =
        (m_iProtocol & (KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_SERVER)) != 0;
    const char* comm = cloudOrServer ? "push" : "pushMsg";
    const int commId = GenCommID();
    m_pushMethod.iCommID = commId;
    m_pushMethod.iPush = 1;
    if (ParseMethod(&m_pushMethod, "", comm) != 0 || ParseResponse(text, &m_pushMethod) != 0) {
        Log(2, "(0x%p): [Push][%d] message parse error\n", self, m_iProtocol);
        return;
    }
    int64_t id = -1;
    cJSON* root = KXWJsonParse(text);
    const cJSON* idItem = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, "id") : nullptr;
    if (idItem == nullptr || !cJSON_IsNumber(idItem) || !KXWJsonGetInt64(idItem, &id)) {
        id = -1;
    }
    cJSON_Delete(root);
    if (id < 0) {
        // Nobody will ever be told of this comm id: its values go at once.
        Log(2, "(0x%p): [Push][%d] message without id dropped\n", self, m_iProtocol);
        m_responseValues.RemoveComm(commId);
        return;
    }
    const int ackId = GenCommID();
    if (SetIntValue(ackId, 0, "error_code", comm) < 0 || SetLongValue(ackId, id, "id", comm) < 0 ||
        CallPushMethod("id error_code", kAckTimeoutMs, nullptr, comm, ackId) < 0) {
        Log(2, "(0x%p): [Push][%d] acknowledgement not queued\n", self, m_iProtocol);
    }
    KXWMutexGuard guard(&m_lock);
    if (pPushOutQueue != nullptr) {
        PostResult(commId, pPushOutQueue, 0, 0);
    }
}

int KXWCOMMUNICATION::pushReceiveTls() {
    void* self = static_cast<void*>(this);
    if (!m_pPushClient || !m_pushBuffer) {
        return 0;
    }
    const int heartbeat = iHeartbeat;
    // Silence on the channel, not the age of the receive phase, sends the heartbeat.
    m_pPushClient->SetRecvTimeout(-1, heartbeat > 0 ? heartbeat : kIdleTimeoutMs);
    const int rc = pushReceiveFrame();
    if (rc == 1) {
        m_iPushReceived = 0;
        const char* text = m_pushBuffer.get() + 2;
        if (m_iLogLevel >= 3) {
            Log(3, "(0x%p): [Message][%d]: PushMessageContent:\n%s\n", self, m_iProtocol,
                shown(text).c_str());
        }
        pushDeliver(text);
        return 0;
    }
    if (rc == 0) {
        return 0;
    }
    if (rc == -2) {
        Log(3, "(0x%p): [Push][%d] Receive Push timeout(%d), send heartbeat, %lld\n", self,
            m_iProtocol, heartbeat, static_cast<long long>(KXWGetPerfTimeUs()));
        KXWMsgQueue* receiver = nullptr;
        {
            KXWMutexGuard guard(&m_lock);
            receiver = pPushOutQueue;
        }
        CallPushMethod("", kHeartbeatTimeoutMs, receiver, "heartbeat", GenCommID());
        return 0;
    }
    Log(2, "(0x%p): [Push][%d] SSL receive status = [%d]\n", self, m_iProtocol, rc);
    pushBroken();
    return 0;
}

int KXWCOMMUNICATION::pushReceiveLink() {
    void* self = static_cast<void*>(this);
    MBUFFERSYS* ring = m_streamLink.pPushRing;
    const int32_t available = MBUFFERSYSBufferDataSize(ring);
    if (available < 4) {
        return 0;
    }
    uint32_t number = 0;
    MBUFFERSYSBufferReadU32BE(&number, ring);
    // One message: the text up to its terminating zero, or everything when the writer sent
    // none.
    std::vector<char> text(static_cast<size_t>(available - 4) + 1, '\0');
    if (available > 4) {
        MBUFFERSYSBufferReadAll(text.data(), ring);
    }
    if (m_iLogLevel >= 3) {
        Log(3, "(0x%p): [Message][%d]:\n%s\n", self, m_iProtocol, shown(text.data()).c_str());
    }
    const int commId = GenCommID();
    m_pushMethod.iCommID = commId;
    m_pushMethod.iPush = 1;
    if (ParseMethod(&m_pushMethod, "", "playerPrototol") != 0 ||
        ParseResponse(text.data(), &m_pushMethod) != 0) {
        Log(2, "(0x%p): [Push][%d], playing push message parse error\n", self, m_iProtocol);
        return 0;
    }
    KXWMutexGuard guard(&m_lock);
    if (pPushOutQueue != nullptr) {
        PostResult(commId, pPushOutQueue, 0, static_cast<int32_t>(number));
    }
    return 0;
}
