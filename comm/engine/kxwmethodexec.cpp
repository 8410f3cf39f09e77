// Method results: every method ends with exactly one result message (a wrapper's inner methods
// post in its place) and gives its slot and client back.

#include <cstdlib>
#include <cstring>

#include "comm/engine/kxwcommunication.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxtcpclient.h"
#include "util/queue/kxwmsgqueue.h"

// Ends methods and collects the sockets that executing methods wait on. FinishMethod posts the
// results, frees the inner methods of a wrapper, then returns the HTTP client to the pool and the
// slot to the queue, under m_lock throughout. Posting comes before the release because the release
// wipes the comm id the message carries. IsIdle and FillWaitSets walk the same block chain under
// the same lock. Inner methods are heap objects linked by pPreparedMethod, so they are freed,
// while a slot is only marked free.
void KXWCOMMUNICATION::FreePreparedChain(CommMethod* method) {
    while (method != nullptr) {
        CommMethod* inner = method->pPreparedMethod;
        CommMethodRelease(method);
        std::free(method);
        method = inner;
    }
}

// A method without its own receiver reports to the context's out queue. With neither queue the
// result is dropped and -1 comes back.
int KXWCOMMUNICATION::PostResult(int commId, KXWMsgQueue* receiver, int errorCode, int rval) {
    KXWMsgQueue* queue = receiver != nullptr ? receiver : m_pOutQueue;
    Log(3, "(0x%p): send message to queue[%p], id=[%d], errorcode=[%d], rval=[%d]\n",
        static_cast<void*>(this), static_cast<void*>(queue), commId, errorCode, rval);
    if (queue == nullptr) {
        return -1;
    }
    KXWMsg msg{};
    msg.iID = commId;
    msg.iParam0 = errorCode;
    msg.iParam1 = rval;
    return KXWMsgQueuePut(&msg, queue);
}

// The caller must hold m_lock. The client is closed before it is recycled, so a connection in
// doubt does not go back to the pool open.
void KXWCOMMUNICATION::releaseSlotLocked(CommMethod* method, int closeClient) {
    if (method->pHttpClient != nullptr) {
        if (closeClient != 0) {
            method->pHttpClient->Close();
        }
        m_clientPool.Recycle(method->pHttpClient);
        method->pHttpClient = nullptr;
    }
    if (m_pCurrentMethod == method) {
        m_pCurrentMethod = nullptr;
    }
    // A negative id is what marks the slot free for takeSlotLocked, whatever the status says.
    method->iCommID = -1;
    method->iStatus = KXWCOMM_METHOD_STATUS_FINISHED;
    method->iExecuteState = KXWCOMM_EXECUTE_STATE_DONE;
    method->pcResponse = nullptr;
}

int KXWCOMMUNICATION::FinishMethod(CommMethod* method, int errorCode, int rval) {
    if (method == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    // A wrapper's own id gets no message. For a wrapper W holding A, which holds B, the posts go
    // to B and then A, both with the same error code and value.
    if (method->pPreparedMethod != nullptr) {
        // Innermost first: the caller of the innermost request waits on it.
        CommMethod* chain[KXWCOMM_METHOD_MAX_COMMS];
        int depth = 0;
        for (CommMethod* inner = method->pPreparedMethod;
             inner != nullptr && depth < KXWCOMM_METHOD_MAX_COMMS; inner = inner->pPreparedMethod) {
            chain[depth++] = inner;
        }
        for (int i = depth - 1; i >= 0; --i) {
            PostResult(chain[i]->iCommID, chain[i]->pReceiver, errorCode, rval);
        }
        // The chain is freed only after the posts, which read ids and receivers out of it.
        FreePreparedChain(method->pPreparedMethod);
        method->pPreparedMethod = nullptr;
    } else {
        PostResult(method->iCommID, method->pReceiver, errorCode, rval);
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_TCP_SHORT) != 0 && pCommandClient) {
        pCommandClient->Close();
    }
    // The stored request values are looked up by comm id, so they go before releaseSlotLocked sets
    // it to -1.
    m_requestValues.RemoveComm(method->iCommID);
    // Only error code -3 closes the HTTP client; after other results it is recycled with its
    // connection as it stands.
    releaseSlotLocked(method, errorCode == -3 ? 1 : 0);
    return 0;
}

int KXWCOMMUNICATION::IsIdle() {
    KXWMutexGuard guard(&m_lock);
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (const CommMethod& method : block->methods) {
            if (method.iCommID > 0) {
                return 0;
            }
        }
    }
    return 1;
}

namespace {

// TCP methods share one command client, so the same socket can come up several times in a pass; it
// is entered once.
void addSocket(KXSocketSet* set, int socket) {
    for (uint32_t i = 0; i < set->count; ++i) {
        if (set->sockets[i] == socket) {
            return;
        }
    }
    if (set->count < sizeof(set->sockets) / sizeof(set->sockets[0])) {
        set->sockets[set->count++] = socket;
    }
}

}  // namespace

// Returns how many methods wait on a socket, 0 when no slot is live, or -1 when sockets alone
// cannot tell when to run next. On -1 the sets may already hold sockets from earlier slots.
int KXWCOMMUNICATION::FillWaitSets(KXSocketSet* readSet, KXSocketSet* writeSet) {
    KXWMutexGuard guard(&m_lock);
    if (m_iDataState == KXWCOMM_DATA_STATE_RECEIVING) {
        return -1;
    }
    const bool http = (m_iProtocol & (KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_HTTPS)) != 0;
    const bool tcp = (m_iProtocol & (KXWCOMM_PROTOCOL_TCP | KXWCOMM_PROTOCOL_TCP_SHORT)) != 0;
    int added = 0;
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (const CommMethod& method : block->methods) {
            if (method.iCommID <= 0 || method.iStatus == KXWCOMM_METHOD_STATUS_FINISHED) {
                continue;
            }
            if (method.iStatus != KXWCOMM_METHOD_STATUS_EXECUTING || method.iPush != 0 ||
                method.iCancel != 0) {
                // Waiting for its turn, a client or the push channel, or about to be cancelled:
                // the next timed pass serves it.
                return -1;
            }
            if (http && method.pHttpClient != nullptr &&
                method.iExecuteState == KXWCOMM_EXECUTE_STATE_RECEIVE &&
                method.iType == KXWCOMM_METHOD_TYPE_COMMAND) {
                // Each pass reads what the connection holds into the client's own buffer, so a
                // readable socket is never left readable by the pass it wakes.
                KXSocketSet errors{};
                const int socket = method.pHttpClient->FillFdSets(readSet, writeSet, &errors);
                if (socket < 0) {
                    return -1;
                }
                if ((method.pHttpClient->GetIoInterest() & 4) != 0) {
                    addSocket(writeSet, socket);
                }
                ++added;
            } else if (tcp && pCommandClient && pCommandClient->GetSocket() >= 0 &&
                       (method.iExecuteState == KXWCOMM_EXECUTE_STATE_SEND ||
                        method.iExecuteState == KXWCOMM_EXECUTE_STATE_RECEIVE)) {
                addSocket(readSet, pCommandClient->GetSocket());
                // While receiving, the socket is watched for writing only if the client still
                // reports some interest of its own.
                if (method.iExecuteState == KXWCOMM_EXECUTE_STATE_SEND ||
                    pCommandClient->GetIoInterest() != 0) {
                    addSocket(writeSet, pCommandClient->GetSocket());
                }
                ++added;
            } else {
                return -1;
            }
        }
    }
    return added;
}
