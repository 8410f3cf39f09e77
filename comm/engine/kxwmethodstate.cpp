// Method execution: each executor pass advances every running method by one non-blocking step
// (build and connect, send, receive, parse) over its transport: a pooled HTTP or HTTPS client,
// the TCP command client, or the request and reply rings of the stream-service link.
//
// Slots are read under the context lock (callers submit and cancel from their threads) and run
// without it: only this thread touches a busy slot's fields, and once FinishMethod has freed a
// slot a caller may take it again, so a step that finished a method never writes to it.

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/kxwcommlogtext.h"
#include "comm/engine/kxwcommunication.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxtcpclient.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwsecretname.h"
#include "util/base/kxwstring.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kDefaultConnectTimeout = 15000;
constexpr int kDefaultRecvTimeout = 20000;
constexpr int kIdleTimeout = 20000;
constexpr int kDefaultSendTimeout = 10000;
constexpr int kHttpsAddressRetries = 3;
constexpr int kStatusUnauthorised = -40401;
constexpr int kStatusSessionExpired = -20651;

// A transport's failure as the engine posts it: its own timeout, or a transport failure.
int transportResult(int rc) {
    return rc == KXNET_TIMEOUT ? -2 : -5;
}

int orDefault(int timeout, int fallback) {
    return timeout > 0 ? timeout : fallback;
}

std::string redactedUrl(const char* url) {
    char out[KXHTTP_REQUEST_TEXT_SIZE];
    KXWLogRedactUrl(url != nullptr ? url : "", out, sizeof(out));
    return out;
}

std::string redactedText(const char* text) {
    std::vector<char> out(KXWCOMM_WIRE_BUFFER_SIZE);
    KXWCommRedactForLog(text, out.data(), out.size());
    return out.data();
}

// Whether the comm's reply carries a value its schema marks secret by form (a password rule or
// the masked output form) under a name the log's name list does not know, such as the business
// token that comes back as a bare "result": the log then shows such a reply by its size only.
bool carriesFormSecret(const CommConfig* schema, int commIdx) {
    const CommInfo* info = schema != nullptr ? schema->GetComm(commIdx) : nullptr;
    if (info == nullptr) {
        return false;
    }
    for (int k = 0; k < info->iNumKey; ++k) {
        const CommEntry& entry = info->pKeys[k];
        if ((entry.iAccess & 2) != 0 &&
            ((entry.iSubtype >= 1 && entry.iSubtype <= 4) || entry.iOutForm == 1) &&
            !KXWIsSecretName(entry.szName)) {
            return true;
        }
    }
    return false;
}

// The request slot of a header name (-1, which the client ignores, when there is none).
int headerSlot(const char* name) {
    for (int i = 0; i < KXHTTP_HEADER_COUNT; ++i) {
        if (std::strcmp(HTTP_HEADER_TABLE[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

// One slot seen under the lock, to act on after it is released.
struct SlotView {
    CommMethod* method;
    int32_t status;
    int32_t cancel;
    int32_t push;
};

}  // namespace

// ---- one pass ----

int KXWCOMMUNICATION::ExecuteMethods() {
    m_requestValues.ExpirePages();
    m_responseValues.ExpirePages();
    m_clientPool.Expire();
    ExpireMethodQueue();
    if (m_iSerial != 0) {
        executeSerial();
        stepMediaData();
    } else {
        executeParallel();
    }
    return 0;
}

void KXWCOMMUNICATION::stepMediaData() {
    if (m_iDataState != KXWCOMM_DATA_STATE_RECEIVING) {
        return;
    }
    void* self = static_cast<void*>(this);
    const int received = m_dataClient->RecvToBuffer(m_pDataRing);
    if (received == KXNET_IN_PROGRESS) {
        return;
    }
    if (received == KXNET_NO_BUFFER) {
        // The owner reads the ring and the download goes on in the same state.
        Log(2, "(0x%p): recv tcp data client buffer full, outside need to resume the data\n", self);
        PostResult(m_iDataCommID, m_pDataReceiver, -4, 0);
        return;
    }
    if (received < 0) {
        m_iDataState = KXWCOMM_DATA_STATE_IDLE;
        Log(2, "(0x%p): Faild to recv tcp data client %d\n", self, received);
        PostResult(m_iDataCommID, m_pDataReceiver, -2, 0);
        return;
    }
    m_iDataReceivedSize += received;
    if (m_iDataReceivedSize >= m_iDataExpectedSize) {
        m_iDataState = KXWCOMM_DATA_STATE_IDLE;
        PostResult(m_iDataCommID, m_pDataReceiver, 1, 0);
    }
}

void KXWCOMMUNICATION::cancelRunning(CommMethod* method, int status) {
    bool current = false;
    {
        KXWMutexGuard guard(&m_lock);
        current = m_pCurrentMethod == method;
    }
    if (status == KXWCOMM_METHOD_STATUS_EXECUTING || current) {
        // The half-done exchange must not hand its late reply to the next method: the command
        // connection is closed and the stream link stops waiting for this one.
        if (pCommandClient) {
            pCommandClient->Close();
        }
        KXWMutexGuard guard(&m_lock);
        m_streamLink.iWaitStart = -1;
    }
    // FinishMethod closes the HTTP connection of a cancelled method.
    FinishMethod(method, -3, 0);
}

void KXWCOMMUNICATION::executeSerial() {
    void* self = static_cast<void*>(this);
    // Cancellation first: a serial context honours it as a parallel one does.
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr;) {
        SlotView cancelled[KXWCOMM_METHOD_BLOCK_SLOTS];
        int count = 0;
        MethodQueueBlock* next = nullptr;
        {
            KXWMutexGuard guard(&m_lock);
            for (CommMethod& method : block->methods) {
                if (method.iCommID > 0 && method.iCancel != 0 &&
                    method.iStatus != KXWCOMM_METHOD_STATUS_FINISHED) {
                    cancelled[count++] = SlotView{&method, method.iStatus, 1, method.iPush};
                }
            }
            next = block->pNext;
        }
        for (int i = 0; i < count; ++i) {
            cancelRunning(cancelled[i].method, cancelled[i].status);
        }
        block = next;
    }

    CommMethod* current = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        if (m_pCurrentMethod == nullptr) {
            for (MethodQueueBlock* block = &m_methodQueue;
                 block != nullptr && m_pCurrentMethod == nullptr; block = block->pNext) {
                for (CommMethod& method : block->methods) {
                    if (method.iCommID > 0 && method.iStatus == KXWCOMM_METHOD_STATUS_SUBMITTED) {
                        block->iExpiry = KXWTime() + KXWCOMM_METHOD_BLOCK_SECONDS;
                        method.iExecuteState = KXWCOMM_EXECUTE_STATE_CREATE_JSON;
                        m_pCurrentMethod = &method;
                        Log(3, "(0x%p): MethodQueue, get submitted method, %d, %p\n", self,
                            static_cast<int>(&method - block->methods),
                            static_cast<void*>(&method));
                        break;
                    }
                }
            }
        }
        current = m_pCurrentMethod;
        // A push method goes out on the push channel, whose sweep runs it.
        if (current != nullptr && current->iPush != 0) {
            current = nullptr;
        }
    }
    if (current != nullptr) {
        // FinishMethod clears the current method when this step ends it.
        MethodExecuteStateMachine(current);
    }
}

void KXWCOMMUNICATION::executeParallel() {
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr;) {
        SlotView views[KXWCOMM_METHOD_BLOCK_SLOTS];
        int count = 0;
        MethodQueueBlock* next = nullptr;
        {
            KXWMutexGuard guard(&m_lock);
            for (CommMethod& method : block->methods) {
                if (method.iCommID <= 0 || method.iStatus == KXWCOMM_METHOD_STATUS_FINISHED) {
                    continue;
                }
                if (method.iCancel != 0 || method.iStatus == KXWCOMM_METHOD_STATUS_SUBMITTED ||
                    method.iStatus == KXWCOMM_METHOD_STATUS_EXECUTING) {
                    views[count++] =
                        SlotView{&method, method.iStatus, method.iCancel, method.iPush};
                }
            }
            next = block->pNext;
        }
        for (int i = 0; i < count; ++i) {
            const SlotView& view = views[i];
            CommMethod* method = view.method;
            if (view.cancel != 0) {
                cancelRunning(method, view.status);
            } else if (view.push != 0) {
                // Push methods go out one at a time on the push channel, in queue order; they
                // never borrow a pool client, whatever their status.
                if (view.status == KXWCOMM_METHOD_STATUS_SUBMITTED) {
                    KXWMutexGuard guard(&m_lock);
                    if (m_pCurrentMethod == nullptr) {
                        m_pCurrentMethod = method;
                    }
                }
            } else if (view.status == KXWCOMM_METHOD_STATUS_SUBMITTED) {
                // At most as many methods start as there are clients; a started method keeps
                // its client until it finishes.
                if (!pCommandClient && m_clientPool.HasFree() == 0) {
                    continue;
                }
                method->iExecuteState = KXWCOMM_EXECUTE_STATE_CREATE_JSON;
                MethodExecuteStateMachine(method);
            } else {
                MethodExecuteStateMachine(method);
            }
        }
        block = next;
    }
}

// ---- the state machine ----

int KXWCOMMUNICATION::MethodExecuteStateMachine(CommMethod* method) {
    if (method == nullptr) {
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    // A step that ends without waiting leads straight into the next one: a request built is
    // sent at once, and a reply that is complete is parsed and posted in the same pass rather
    // than one sleep between passes later. A step that has to wait for its transport stays in
    // its state and the chain ends. The bound keeps a reply that sends the method back to
    // receiving (a sequence mismatch) from looping within one pass.
    constexpr int kMaxStepsPerPass = 4;
    int next = KXWCOMM_EXECUTE_STATE_DONE;
    for (int step = 0; step < kMaxStepsPerPass; ++step) {
        const int ran = method->iExecuteState;
        next = methodStep(method);
        if (next == KXWCOMM_EXECUTE_STATE_DONE || next == ran) {
            break;
        }
    }
    return next;
}

int KXWCOMMUNICATION::methodStep(CommMethod* method) {
    int next = KXWCOMM_EXECUTE_STATE_DONE;
    switch (method->iExecuteState) {
        case KXWCOMM_EXECUTE_STATE_CREATE_JSON:
            method->iStatus = KXWCOMM_METHOD_STATUS_EXECUTING;
            if ((m_iProtocol & (KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_HTTPS)) != 0) {
                next = startHttp(method);
            } else {
                next = startCommand(method);
            }
            break;
        case KXWCOMM_EXECUTE_STATE_SEND:
            next = MethodExecuteSend(method, WireBuffer());
            break;
        case KXWCOMM_EXECUTE_STATE_RECEIVE:
            next = MethodExecuteRecv(method);
            break;
        case KXWCOMM_EXECUTE_STATE_PARSE:
            next = MethodExecuteParse(method);
            break;
        default:
            // A busy slot in no known state cannot progress: end it rather than spin.
            FinishMethod(method, -5, 0);
            break;
    }
    if (next != KXWCOMM_EXECUTE_STATE_DONE) {
        method->iExecuteState = next;
    }
    return next;
}

void KXWCOMMUNICATION::storePeer(CommMethod* method, const char* ip) {
    if (ip == nullptr) {
        return;
    }
    std::snprintf(method->szPeerIP, sizeof(method->szPeerIP), "%s", ip);
    SetPeerRecord(method->iCommID, method->szPeerIP, nullptr);
}

void KXWCOMMUNICATION::logRequest(const CommMethod* method, const char* url, const char* text) {
    if (m_iLogLevel < 3) {
        return;
    }
    void* self = static_cast<void*>(const_cast<KXWCOMMUNICATION*>(this));
    const std::string shown = redactedText(text);
    if ((m_iProtocol & KXWCOMM_PROTOCOL_MASK_LOG_URL) != 0 && url != nullptr) {
        Log(3, "(0x%p): [Request][%d]:\n%s\n%s\n", self, method->iCommID, redactedUrl(url).c_str(),
            shown.c_str());
    } else if ((m_iProtocol & KXWCOMM_PROTOCOL_APP_TOKEN) != 0 && m_pSchema != nullptr) {
        const CommInfo* info = m_pSchema->GetComm(method->iMainCommIdx);
        Log(3, "(0x%p): [Request][%d]:\n%s\n%s\n", self, method->iCommID,
            info != nullptr ? info->szName : "", shown.c_str());
    } else {
        Log(3, "(0x%p): [Request][%d]:\n%s\n", self, method->iCommID, shown.c_str());
    }
}

int KXWCOMMUNICATION::startHttp(CommMethod* method) {
    void* self = static_cast<void*>(this);
    // A reset asked for since the last sweep (a new address or trust) applies before this
    // request borrows a client, so it never goes out on a connection made before the change.
    if (m_iPoolResetRequested.exchange(0) != 0) {
        m_clientPool.Reset();
    }
    KX_HTTPCLIENT* client = m_clientPool.Get();
    if (client == nullptr) {
        Log(2, "(0x%p): no free client for [Request][%d]\n", self, method->iCommID);
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    method->pHttpClient = client;
    const bool https = (m_iProtocol & KXWCOMM_PROTOCOL_HTTPS) != 0;
    KXWRequestHead head;
    BuildRequestHead(method, &head);
    const char* host = head.szHost[0] != '\0' ? head.szHost : pcIPDomain;
    if (https) {
        client->SetAddressRetries(kHttpsAddressRetries);
    }
    client->SetConnectTimeout(orDefault(method->iTimeout, kDefaultConnectTimeout));
    client->SetRecvTimeout(orDefault(method->iTimeout, kDefaultRecvTimeout), kIdleTimeout);
    client->SetSendTimeout(orDefault(method->iTimeout, kDefaultSendTimeout));
    const int init = client->Init(host, m_iPort, m_szTLSParam[0] != '\0' ? m_szTLSParam : nullptr);
    if (init != 0) {
        Log(2, "(0x%p): http init failed: %d, %s, %d\n", self, init, redactedUrl(host).c_str(),
            m_iPort);
        if (https && m_pSchema != nullptr) {
            const CommInfo* info = m_pSchema->GetComm(method->iMainCommIdx);
            if (info != nullptr && std::strcmp(info->szName, "logout") == 0) {
                Log(3, "(0x%p): logout, clear token\n", self);
                ClearToken();
            }
        }
        FinishMethod(method, transportResult(init), 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    client->ClearHeaders(0);
    for (int i = 0; i < head.iHeaderCount; ++i) {
        client->SetHeader(head.aiHeader[i], head.aszHeader[i]);
    }
    client->SetBodyBuffer(nullptr);

    int httpMethod = KXHTTP_METHOD_POST;
    const char* url = head.szURL;
    int started = -1;
    switch (method->iType) {
        case KXWCOMM_METHOD_TYPE_COMMAND: {
            char* wire = WireBuffer();
            int length = 0;
            if (BuildRequestText(wire, method, &length) != 0) {
                // Nothing is sent: the buffer may still hold an earlier request.
                FinishMethod(method, -1, 0);
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
            logRequest(method, url, wire);
            started = client->SetRequest(KXHTTP_METHOD_POST, url, wire, length);
            break;
        }
        case KXWCOMM_METHOD_TYPE_GET:
            httpMethod = KXHTTP_METHOD_GET;
            url = method->pcURL != nullptr ? method->pcURL : "";
            if (method->iBodyRingFlag != 0 && method->pRing != nullptr) {
                client->SetBodyBuffer(method->pRing);
                Log(3, "(0x%p): [HTTP GET]:\n%s\n", self, redactedUrl(url).c_str());
            }
            started = client->SetRequest(KXHTTP_METHOD_GET, url, nullptr, 0);
            break;
        case KXWCOMM_METHOD_TYPE_PUT_FILE: {
            httpMethod = KXHTTP_METHOD_PUT;
            url = method->pcURL != nullptr ? method->pcURL : "";
            CommTag tag{};
            char md5[KXWCOMM_TEXT_SIZE] = {0};
            if (m_pSchema != nullptr && m_pSchema->GetEntryByName("filemd5", "putfile") &&
                GenTag4ArrayValue(&tag, -1, "filemd5", "putfile") == 0 &&
                m_requestValues.GetString(method->iCommID, md5, KXWCOMM_TEXT_SIZE - 1, &tag) == 0 &&
                md5[0] != '\0') {
                client->SetHeader(headerSlot("Content-MD5"), md5);
            }
            int64_t size = 0;
            if (m_pSchema != nullptr && m_pSchema->GetEntryByName("filesize", "putfile") &&
                GenTag4ArrayValue(&tag, -1, "filesize", "putfile") == 0 &&
                m_requestValues.GetLong(method->iCommID, &size, &tag) == 0 && size > 0) {
                client->SetHeaderInt64(KXHTTP_CONTENT_LENGTH, size);
            }
            Log(3, "(0x%p): [HTTP Upload]:\n%s\n", self, redactedUrl(url).c_str());
            started = client->SetStreamRequest(KXHTTP_METHOD_PUT, url, method->pRing, 0);
            break;
        }
        case KXWCOMM_METHOD_TYPE_POST_FILE: {
            // The body is a copy of what the ring holds; the ring itself is left as it is.
            const int32_t size = MBUFFERSYSBufferDataSize(method->pRing);
            std::vector<char> body(static_cast<size_t>(size) + 1, '\0');
            if (size > 0 && MBUFFERSYSBufferPeek(body.data(), size, method->pRing) != 0) {
                break;
            }
            started = client->SetRequest(KXHTTP_METHOD_POST, url, body.data(), size);
            break;
        }
        default:
            break;
    }
    if (started != 0) {
        Log(2, "(0x%p): Faild in [HTTP %d]: %s\n", self, httpMethod, redactedUrl(url).c_str());
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    return KXWCOMM_EXECUTE_STATE_RECEIVE;
}

int KXWCOMMUNICATION::startCommand(CommMethod* method) {
    void* self = static_cast<void*>(this);
    if (method->iType != KXWCOMM_METHOD_TYPE_COMMAND) {
        // Only HTTP carries GET and file transfers.
        Log(2, "(0x%p): method type %d has no transport here\n", self, method->iType);
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    Log(3,
        "(0x%p): MethodExecuteStateMachine [METHOD_TYPE_COMMAND] this: %p, iExecuteState: %d, "
        "iStatus: %d \n",
        self, static_cast<void*>(method), method->iExecuteState, method->iStatus);
    if (pCommandClient && (m_iProtocol & KXWCOMM_PROTOCOL_TCP) != 0) {
        Log(3,
            "(0x%p): MethodExecuteStateMachine [TCP_PROTOCOL] iExecuteState: %d, iStatus: %d, "
            "pcIPDomain: %s, iPort: %d \n",
            self, method->iExecuteState, method->iStatus, redactedUrl(pcIPDomain).c_str(), m_iPort);
        const int init = pCommandClient->Init(pcIPDomain, m_iPort);
        Log(3,
            "(0x%p): MethodExecuteStateMachine [TCP_PROTOCOL] iRetInitTcpClient= %d, IPVer: %d, "
            "Port: %d \n",
            self, init, std::strchr(pcIPDomain, ':') != nullptr ? 2 : 1, m_iPort);
        pCommandClient->SetConnectTimeout(orDefault(method->iTimeout, kDefaultConnectTimeout));
        pCommandClient->SetRecvTimeout(orDefault(method->iTimeout, kDefaultRecvTimeout),
                                       kIdleTimeout);
        pCommandClient->SetSendTimeout(orDefault(method->iTimeout, kDefaultSendTimeout));
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_SYSBUFFER) != 0) {
        // Each request of the link measures its own wait.
        KXWMutexGuard guard(&m_lock);
        m_streamLink.iWaitStart = -1;
    }
    char* wire = WireBuffer();
    int length = 0;
    if (BuildRequestText(wire, method, &length) != 0) {
        FinishMethod(method, -1, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    logRequest(method, nullptr, wire);
    m_iWireLength = length;
    m_iWireSent = 0;
    return KXWCOMM_EXECUTE_STATE_SEND;
}

// Starts or checks the wait of the stream-service link: 1 once it has lasted longer than the
// timeout (no timeout: it never expires).
int KXWCOMMUNICATION::streamWaitExpired(int timeoutMs) {
    if (timeoutMs <= 0) {
        return 0;
    }
    const int64_t now = static_cast<int64_t>(KXWGetTickCount());
    KXWMutexGuard guard(&m_lock);
    if (m_streamLink.iWaitStart < 0) {
        m_streamLink.iWaitStart = now;
        return 0;
    }
    if (now - m_streamLink.iWaitStart > timeoutMs) {
        m_streamLink.iWaitStart = -1;
        return 1;
    }
    return 0;
}

int KXWCOMMUNICATION::MethodExecuteSend(CommMethod* method, const char* text) {
    void* self = static_cast<void*>(this);
    if ((m_iProtocol & (KXWCOMM_PROTOCOL_TCP | KXWCOMM_PROTOCOL_TCP_SHORT)) != 0) {
        int rc = KXNET_FAILURE;
        if (pCommandClient) {
            rc = pCommandClient->SendWithTimeout(text + m_iWireSent, m_iWireLength - m_iWireSent);
            if (rc == KXNET_IN_PROGRESS) {
                return KXWCOMM_EXECUTE_STATE_SEND;
            }
            if (rc >= 0) {
                m_iWireSent += rc;
                if (m_iWireSent < m_iWireLength) {
                    return KXWCOMM_EXECUTE_STATE_SEND;
                }
                char ip[KXWCOMM_PEER_IP_SIZE] = {0};
                pCommandClient->GetPeerAddress(ip, sizeof(ip));
                storePeer(method, ip);
                if (m_iLogLevel >= 3) {
                    Log(3,
                        "(0x%p): MethodExecuteSend [TCP SEND Done, iExecuteState change to "
                        "KXWCOMM_EXECUTE_STATE_RECEIVE !]this: %p, pcRequest: %s, iCommID: %d, "
                        "ip: %s, iNumBytesSent: %d, iTotalLength: %d \n",
                        self, static_cast<void*>(method), redactedText(text).c_str(),
                        method->iCommID, ip, m_iWireSent, m_iWireLength);
                }
                m_iWireReceived = 0;
                return KXWCOMM_EXECUTE_STATE_RECEIVE;
            }
        }
        Log(2, "(0x%p): Faild in [Request][%d]: %s\n", self, method->iCommID,
            redactedText(text).c_str());
        if (pCommandClient) {
            char ip[KXWCOMM_PEER_IP_SIZE] = {0};
            pCommandClient->GetPeerAddress(ip, sizeof(ip));
            storePeer(method, ip);
            // A failed exchange leaves the connection in an unknown state: a late reply on it
            // would be taken for the next request's.
            pCommandClient->Close();
        }
        FinishMethod(method, transportResult(rc), 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_SYSBUFFER) != 0) {
        MBUFFERSYS* ring = nullptr;
        {
            KXWMutexGuard guard(&m_lock);
            m_streamLink.iWaitTimeout = method->iTimeout;
            ring = m_streamLink.pRequestRing;
        }
        if (ring == nullptr) {
            Log(2, "(0x%p): SysbufferClient has no request ring for [Request][%d]\n", self,
                method->iCommID);
            FinishMethod(method, -5, 0);
            return KXWCOMM_EXECUTE_STATE_DONE;
        }
        // The comm id, the text and its terminating zero go in as one write, so the service
        // never sees half a request.
        const int32_t frameLength = 4 + m_iWireLength + 1;
        if (MBUFFERSYSBufferFreeSize(ring) < frameLength) {
            if (streamWaitExpired(method->iTimeout) != 0) {
                Log(2, "(0x%p): SysbufferClient send timeout in [Request][%d]: %s\n", self,
                    method->iCommID, redactedText(text).c_str());
                FinishMethod(method, -2, 0);
                return KXWCOMM_EXECUTE_STATE_DONE;
            }
            return KXWCOMM_EXECUTE_STATE_SEND;
        }
        std::vector<uint8_t> frame(static_cast<size_t>(frameLength));
        const uint32_t id = static_cast<uint32_t>(method->iCommID);
        frame[0] = static_cast<uint8_t>(id >> 24);
        frame[1] = static_cast<uint8_t>(id >> 16);
        frame[2] = static_cast<uint8_t>(id >> 8);
        frame[3] = static_cast<uint8_t>(id);
        std::memcpy(frame.data() + 4, text, static_cast<size_t>(m_iWireLength));
        frame[static_cast<size_t>(frameLength) - 1] = 0;
        {
            KXWMutexGuard guard(&m_lock);
            m_streamLink.iWaitStart = -1;
        }
        if (MBUFFERSYSBufferWrite(frame.data(), frameLength, ring) != 0) {
            return KXWCOMM_EXECUTE_STATE_SEND;
        }
        m_iWireReceived = 0;
        return KXWCOMM_EXECUTE_STATE_RECEIVE;
    }
    return KXWCOMM_EXECUTE_STATE_RECEIVE;
}

int KXWCOMMUNICATION::MethodExecuteRecv(CommMethod* method) {
    if ((m_iProtocol & (KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_HTTPS)) != 0) {
        return recvHttp(method);
    }
    if ((m_iProtocol & (KXWCOMM_PROTOCOL_TCP | KXWCOMM_PROTOCOL_TCP_SHORT)) != 0) {
        return recvCommand(method);
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_SYSBUFFER) != 0) {
        return recvStream(method);
    }
    FinishMethod(method, -5, 0);
    return KXWCOMM_EXECUTE_STATE_DONE;
}

int KXWCOMMUNICATION::recvHttp(CommMethod* method) {
    void* self = static_cast<void*>(this);
    KX_HTTPCLIENT* client = method->pHttpClient;
    if (client == nullptr) {
        FinishMethod(method, -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    const int rc = client->Execute();
    if (rc == KXNET_IN_PROGRESS || rc > 0) {
        return KXWCOMM_EXECUTE_STATE_RECEIVE;
    }
    char peer[KXHTTP_PEER_TEXT_SIZE] = {0};
    client->GetPeerAddress(peer);
    if (rc == 0 || rc == -64) {
        storePeer(method, peer);
        if (rc == -64) {
            // A 401 is not answered with credentials here: its body is the reply.
            client->Close();
        }
        if (method->iType == KXWCOMM_METHOD_TYPE_GET ||
            method->iType == KXWCOMM_METHOD_TYPE_PUT_FILE) {
            FinishMethod(method, 1, 0);
            return KXWCOMM_EXECUTE_STATE_DONE;
        }
        method->pcResponse = client->GetResponseData(0);
        return KXWCOMM_EXECUTE_STATE_PARSE;
    }
    const char* uri = method->pcURL != nullptr ? method->pcURL : "";
    Log(2, "(0x%p): kxwcomm socket execute status = [%d]\n", self, rc);
    Log(2, "(0x%p): MethodExecuteRecv(): pCurMethod:\nCommID: %d\nIP: %s\nURI: %s\n", self,
        method->iCommID, peer, redactedUrl(uri).c_str());
    storePeer(method, peer);
    int code = 0;
    client->GetStatusCode(&code);
    client->Close();
    FinishMethod(method, transportResult(rc), code);
    return KXWCOMM_EXECUTE_STATE_DONE;
}

int KXWCOMMUNICATION::recvCommand(CommMethod* method) {
    void* self = static_cast<void*>(this);
    char* wire = WireBuffer();
    // One byte stays for the terminator.
    const int room = KXWCOMM_WIRE_BUFFER_SIZE - 1 - m_iWireReceived;
    if (!pCommandClient || room <= 0) {
        Log(2, "(0x%p): TCP pCommandClient->Recv() return iRet = [%d] \n", self, -1);
        if (pCommandClient) {
            pCommandClient->Close();
        }
        FinishMethod(method, pCommandClient ? -1 : -5, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    const int rc = pCommandClient->RecvWithTimeout(wire + m_iWireReceived, room);
    if (rc != KXNET_IN_PROGRESS) {
        Log(3,
            "(0x%p): MethodExecuteRecv TCP this:%p, pCommandClient->Recv() iRet:%d, "
            "pCommandClient->iState: %d\n",
            self, static_cast<void*>(method), rc, pCommandClient->GetState());
    }
    if (rc == KXNET_IN_PROGRESS || rc == 0) {
        return KXWCOMM_EXECUTE_STATE_RECEIVE;
    }
    if (rc > 0) {
        m_iWireReceived += rc;
        char ip[KXWCOMM_PEER_IP_SIZE] = {0};
        pCommandClient->GetPeerAddress(ip, sizeof(ip));
        storePeer(method, ip);
        if (KXWHasJsonObject(wire, m_iWireReceived) != 0) {
            wire[m_iWireReceived] = '\0';
            method->pcResponse = wire;
            return KXWCOMM_EXECUTE_STATE_PARSE;
        }
        return KXWCOMM_EXECUTE_STATE_RECEIVE;
    }
    Log(2, "(0x%p): TCP pCommandClient->Recv() return iRet = [%d] \n", self, rc);
    pCommandClient->Close();
    FinishMethod(method, transportResult(rc), 0);
    return KXWCOMM_EXECUTE_STATE_DONE;
}

int KXWCOMMUNICATION::recvStream(CommMethod* method) {
    void* self = static_cast<void*>(this);
    MBUFFERSYS* ring = nullptr;
    {
        KXWMutexGuard guard(&m_lock);
        ring = m_streamLink.pReplyRing;
    }
    const int32_t readable = MBUFFERSYSBufferDataSize(ring);
    if (readable > 0) {
        char* wire = WireBuffer();
        if (readable > KXWCOMM_WIRE_BUFFER_SIZE - 1) {
            // A reply larger than the buffer cannot be parsed; it is dropped whole so that its
            // tail is not taken for the next reply.
            MBUFFERSYSBufferSkip(readable, ring);
            Log(2, "(0x%p): SysbufferClient reply of %d bytes too large in [Request][%d]\n", self,
                readable, method->iCommID);
            FinishMethod(method, -1, 0);
            return KXWCOMM_EXECUTE_STATE_DONE;
        }
        MBUFFERSYSBufferRead(wire, readable, ring);
        wire[readable] = '\0';
        m_iWireReceived = readable;
        method->pcResponse = wire;
        return KXWCOMM_EXECUTE_STATE_PARSE;
    }
    if (streamWaitExpired(method->iTimeout) != 0) {
        Log(2, "(0x%p): SysbufferClient recv timeout in [Request][%d]\n", self, method->iCommID);
        FinishMethod(method, -2, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    return KXWCOMM_EXECUTE_STATE_RECEIVE;
}

int KXWCOMMUNICATION::MethodExecuteParse(CommMethod* method) {
    void* self = static_cast<void*>(this);
    if (m_iLogLevel >= 3) {
        if (carriesFormSecret(m_pSchema, method->iMainCommIdx)) {
            Log(3, "(0x%p): [Response][%d]: %zu bytes (holds a secret)\n", self, method->iCommID,
                method->pcResponse != nullptr ? std::strlen(method->pcResponse) : 0);
        } else {
            Log(3, "(0x%p): [Response][%d]:\n%s\n", self, method->iCommID,
                redactedText(method->pcResponse).c_str());
        }
    }
    const int parsed = ParseResponse(method->pcResponse, method);
    if (parsed == -7 && (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0) {
        Log(2, "(0x%p): State parse response error, the seq may not match, try to recvive again\n",
            self);
        method->pcResponse = nullptr;
        m_iWireReceived = 0;
        if (method->pHttpClient != nullptr) {
            // The next reply on the same connection, without sending again.
            method->pHttpClient->ClearHeaders(1);
        }
        return KXWCOMM_EXECUTE_STATE_RECEIVE;
    }
    if (parsed != 0) {
        Log(2, "(0x%p): State parse response error\n", self);
        FinishMethod(method, -1, 0);
        return KXWCOMM_EXECUTE_STATE_DONE;
    }
    const int status = method->iErrorCode;
    if (status == 0 && m_pSchema != nullptr) {
        for (int ci = 0; ci < method->iCommCount; ++ci) {
            const SuccessRecord* success = m_pSchema->FindSuccessRecord(method->aiCommIdx[ci]);
            if (success != nullptr) {
                SetPeerRecord(method->iCommID, nullptr, success->szText);
            }
        }
    }
    if (status == kStatusUnauthorised || status == kStatusSessionExpired) {
        Log(4, "(0x%p): rval is unauth, clear token\n", self);
        ClearToken();
    }
    if (HandleSignInResponse(method) != KXWCOMM_EXECUTE_STATE_DONE) {
        FinishMethod(method, 0, status);
    }
    return KXWCOMM_EXECUTE_STATE_DONE;
}
