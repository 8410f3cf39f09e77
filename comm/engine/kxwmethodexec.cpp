// Method results: every method ends with exactly one result message (a wrapper's inner methods
// post in its place) and gives its slot and client back.

#include <cstdlib>
#include <cstring>

#include "comm/engine/kxwcommunication.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxtcpclient.h"
#include "util/queue/kxwmsgqueue.h"

void KXWCOMMUNICATION::FreePreparedChain(CommMethod* method) {
    while (method != nullptr) {
        CommMethod* inner = method->pPreparedMethod;
        CommMethodRelease(method);
        std::free(method);
        method = inner;
    }
}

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
        FreePreparedChain(method->pPreparedMethod);
        method->pPreparedMethod = nullptr;
    } else {
        PostResult(method->iCommID, method->pReceiver, errorCode, rval);
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_TCP_SHORT) != 0 && pCommandClient) {
        pCommandClient->Close();
    }
    m_requestValues.RemoveComm(method->iCommID);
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
