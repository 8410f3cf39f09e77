#include "streamservice/netservicecontext.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <thread>

#include "comm/engine/commconfig.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "streamservice/zorvanetservicelink.h"
#include "streamservice/zorvanetserviceschema.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kSwitchRetrySeconds = 5;
// The thread id while a started thread has not yet stored its own (no system id is this).
constexpr uint32_t kThreadStarting = UINT32_MAX;

#define CTX_LOG(level, ...) KXWLogPrint(kLogModule, level, __VA_ARGS__)

void freeLinkerCopy(const KXWMsg& msg) {
    delete reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(msg.llParam));
}

void postToLinker(const ZorvaNetServiceLinker* linker, int id, int param) {
    if (linker != nullptr && linker->pEventQueue != nullptr) {
        KXWMsgQueuePost(id, 0, param, 0, 0, linker->pEventQueue);
    }
}

int firstInUse(ZorvaNetService* service) {
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        if (service->GetSession(i).bInUse != 0) {
            return i;
        }
    }
    return -1;
}

bool previewOrPlayback(int type) {
    return type == ZORVA_PIPE_KIND_PREVIEW || type == ZORVA_PIPE_KIND_PLAYBACK;
}

// The instance serves the same device as the relay instance over relay, both preview or playback.
bool isSameSwitchSource(ZorvaNetService* instance, ZorvaNetService* relay) {
    const bool sameDevice = instance->GetSecondID() > 0
                                ? instance->GetSecondID() == relay->GetSecondID()
                                : instance->GetDeviceID() == relay->GetDeviceID();
    ZorvaNetServiceLinkBase* link = instance->GetLink();
    return sameDevice && link != nullptr && link->GetSource() == PIPE_SOURCE_RELAY &&
           previewOrPlayback(instance->GetInstanceType()) &&
           previewOrPlayback(relay->GetInstanceType());
}

}  // namespace

NetServiceContext::NetServiceContext() : m_factory(&ZorvaNetServiceLink::Create) {
    KXWIdGeneratorCreate(&m_ids, 0);
    KXWEventCreate(&m_event);
    // Locked, and refusing when full: a dropped registration would leak its linker copy and
    // leave its consumer waiting for ever.
    KXWMsgQueueInit(1, 0, NETSERVICE_CONTEXT_QUEUE, KXW_MSG_MAX_PAYLOAD, &m_queue);
    KXWMsgQueueSetEvents(&m_event, nullptr, &m_queue);
    pSchema = new (std::nothrow) CommConfig();
    if (pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        CTX_LOG(2, "NetServiceContext has no wake-up pipe, steps at a fixed interval\n");
        m_wakePipe[0] = m_wakePipe[1] = -1;
    }
}

NetServiceContext::~NetServiceContext() {
    // The thread must not outlive what it steps.
    if (bThreadStarted != 0) {
        Stop();
        Join();
    }
    Release();
    // Consumers may still signal the event from their command queues until they are gone,
    // which Release does not wait for.
    KXWEventDestroy(&m_event);
}

void NetServiceContext::SetLinkFactory(ZorvaNetServiceLinkFactory factory, void* user) {
    m_factory = factory;
    m_factoryUser = user;
}

int NetServiceContext::LoadServiceConfig(ZorvaNetServiceDelegateBase* delegate) {
    if (delegate != nullptr && delegate == pDelegate) {
        return 0;
    }
    pDelegate = delegate;
    auto* schema = const_cast<CommConfig*>(pSchema);
    if (schema == nullptr || ZorvaNetServiceLoadSchema(schema) != 0) {
        CTX_LOG(1, "NetServiceContext, Failed to load service config, should not be here\n");
        return -1;
    }
    return 0;
}

int NetServiceContext::Start() {
    if (bRunning != 0) {
        CTX_LOG(3, "NetServiceContext thread is also processing, skip this action\n");
        return 0;
    }
    bRunning = 1;
    // From here on a thread may step the instances: Detach no longer looks at them itself.
    m_threadId.store(kThreadStarting, std::memory_order_release);
    bFixedInterval = m_wakePipe[0] < 0 ? 1 : 0;
    attachPipeResults();
    if (bFixedInterval == 0) {
        m_wakeReady.store(0, std::memory_order_relaxed);
        if (KXWThreadStart(&NetServiceContext::wakeThread, this, 0, &m_wakeThread) != 0) {
            CTX_LOG(2, "NetServiceContext wake thread create failed, fixed interval\n");
            bFixedInterval = 1;
        } else {
            bWakeThreadStarted = 1;
            // Once it holds the event's lock, no signal can pass it by: the first pass of the
            // thread sees whatever was queued before.
            while (m_wakeReady.load(std::memory_order_acquire) == 0) {
                std::this_thread::yield();
            }
        }
    }
    if (KXWThreadStart(&NetServiceContext::runThread, this, 0, &m_thread) != 0) {
        CTX_LOG(1, "NetServiceContext Thread create failed\n");
        m_threadId.store(0, std::memory_order_release);
        Stop();
        if (bWakeThreadStarted != 0) {
            KXWThreadJoin(&m_wakeThread);
            bWakeThreadStarted = 0;
        }
        detachPipeResults();
        return -1;
    }
    bThreadStarted = 1;
    CTX_LOG(3, "NetServiceContext thread start succeed\n");
    return 0;
}

void NetServiceContext::Stop() {
    // The flag changes under the event's lock, so the thread cannot test it and then sleep
    // through the signal.
    KXWEventLock(&m_event);
    __atomic_store_n(&bRunning, 0, __ATOMIC_RELEASE);
    KXWEventUnlock(&m_event);
    KXWEventSignalLocked(&m_event);
    wake();
}

int NetServiceContext::Join() {
    if (bThreadStarted == 0) {
        return 0;
    }
    const int result = KXWThreadJoin(&m_thread);
    if (result != 0) {
        CTX_LOG(1, "NetServiceContext Thread join failed\n");
    }
    std::memset(&m_thread, 0, sizeof(m_thread));
    bThreadStarted = 0;
    if (bWakeThreadStarted != 0) {
        KXWThreadJoin(&m_wakeThread);
        std::memset(&m_wakeThread, 0, sizeof(m_wakeThread));
        bWakeThreadStarted = 0;
    }
    detachPipeResults();
    return result != 0 ? -1 : 0;
}

void NetServiceContext::Release() {
    if (bReleased != 0) {
        return;
    }
    bReleased = 1;
    KXWMsgQueueDetachEvent(&m_event, &m_queue);
    detachPipeResults();
    for (int& end : m_wakePipe) {
        if (end >= 0) {
            close(end);
            end = -1;
        }
    }
    KXWMsgRecord record{};
    while (KXWMsgQueueTake(&record.msg, &m_queue) == 0) {
        if (record.msg.iParam1 == NETSERVICE_CTX_REGISTER) {
            freeLinkerCopy(record.msg);
        }
    }
    KXWMsgQueueDestroy(&m_queue);
    // Instances left in the table go with the context: nothing else could delete them.
    for (ZorvaNetService*& instance : m_table) {
        delete instance;
        instance = nullptr;
    }
    if (pSchema != nullptr) {
        auto* schema = const_cast<CommConfig*>(pSchema);
        schema->Clear();
        delete schema;
        pSchema = nullptr;
    }
    KXWIdGeneratorDestroy(&m_ids);
}

int NetServiceContext::RegisterSession(const ZorvaNetServiceLinker* linker,
                                       const ZORVANETWORKPIPEREQUEST* request) {
    if (linker == nullptr || request == nullptr || bReleased != 0) {
        return -1;
    }
    auto* copy = new (std::nothrow) ZorvaNetServiceLinker(*linker);
    if (copy == nullptr) {
        return -1;
    }
    const int id = KXWIdGeneratorNext(&m_ids);
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iArg = id;
    record.msg.iParam1 = NETSERVICE_CTX_REGISTER;
    record.msg.llParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(copy));
    record.msg.iDataLen = sizeof(ZORVANETWORKPIPEREQUEST);
    std::memcpy(record.data, request, sizeof(ZORVANETWORKPIPEREQUEST));
    if (KXWMsgQueuePutNoDrop(&record.msg, &m_queue) != 0) {
        delete copy;
        return -1;
    }
    return id;
}

int NetServiceContext::PostMessage(int requestId) {
    if (bReleased != 0) {
        return -1;
    }
    const int id = KXWIdGeneratorNext(&m_ids);
    return KXWMsgQueuePost(id, id, requestId, NETSERVICE_CTX_CANCEL, 0, &m_queue) == 0 ? 0 : -1;
}

int NetServiceContext::Detach(KXWMsgQueue* eventQueue) {
    if (eventQueue == nullptr) {
        return -1;
    }
    if (bReleased != 0) {
        return 1;
    }
    const uint32_t thread = m_threadId.load(std::memory_order_acquire);
    if (thread == 0) {
        // No thread steps the instances: whoever steps them by hand is the caller.
        return holdsConsumer(eventQueue) ? -1 : 1;
    }
    if (thread == KXWGetCurrentThreadId()) {
        return -1;
    }
    const int id = KXWIdGeneratorNext(&m_ids);
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iArg = id;
    record.msg.iParam1 = NETSERVICE_CTX_DETACH;
    record.msg.llParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(eventQueue));
    return KXWMsgQueuePutNoDrop(&record.msg, &m_queue) == 0 ? 0 : -1;
}

bool NetServiceContext::IsIdle() {
    for (ZorvaNetService* instance : m_table) {
        if (instance != nullptr) {
            return false;
        }
    }
    return KXWMsgQueueIsEmpty(1, &m_queue) != 0;
}

intptr_t NetServiceContext::runThread(void* self) {
    KXWThreadSetName("netservice");
    auto* context = static_cast<NetServiceContext*>(self);
    context->m_threadId.store(KXWGetCurrentThreadId(), std::memory_order_release);
    context->run();
    context->m_threadId.store(0, std::memory_order_release);
    return 0;
}

intptr_t NetServiceContext::wakeThread(void* self) {
    KXWThreadSetName("netservicewake");
    auto* context = static_cast<NetServiceContext*>(self);
    // The lock is held but while waiting, and signals are given under it (the queues' puts
    // and Stop), so every signal finds this thread waiting and none is lost.
    KXWEventLock(&context->m_event);
    context->m_wakeReady.store(1, std::memory_order_release);
    while (__atomic_load_n(&context->bRunning, __ATOMIC_ACQUIRE) != 0) {
        KXWEventWait(&context->m_event);
        context->wake();
    }
    KXWEventUnlock(&context->m_event);
    return 0;
}

void NetServiceContext::wake() {
    if (m_wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        (void)!write(m_wakePipe[1], &byte, 1);
    }
}

void NetServiceContext::attachPipeResults() {
    ZorvaNetworkPipeManagerBase* pipes = pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
    KXWMsgQueue* results = pipes != nullptr ? pipes->GetResultQueue() : nullptr;
    if (results == nullptr || bFixedInterval != 0) {
        return;
    }
    KXWEvent* first = results->events[0];
    KXWEvent* second = results->events[1];
    if (first == &m_event || second == &m_event) {
        pAttachedResults = results;
        return;
    }
    if (first == nullptr) {
        KXWMsgQueueSetEvents(&m_event, second, results);
    } else if (second == nullptr) {
        KXWMsgQueueSetEvents(first, &m_event, results);
    } else {
        CTX_LOG(2, "NetServiceContext pipe results carry no free event, fixed interval\n");
        bFixedInterval = 1;
        return;
    }
    pAttachedResults = results;
}

void NetServiceContext::detachPipeResults() {
    if (pAttachedResults != nullptr) {
        KXWMsgQueueDetachEvent(&m_event, pAttachedResults);
        pAttachedResults = nullptr;
    }
}

void NetServiceContext::run() {
    while (__atomic_load_n(&bRunning, __ATOMIC_ACQUIRE) != 0) {
        Step();
        if (__atomic_load_n(&bRunning, __ATOMIC_ACQUIRE) == 0) {
            break;
        }
        waitForWork();
    }
    CTX_LOG(3, "NetServiceContext thread stopped\n");
}

void NetServiceContext::waitForWork() {
    if (bFixedInterval != 0) {
        KXWEventLock(&m_event);
        bool empty = true;
        for (ZorvaNetService* instance : m_table) {
            empty = empty && instance == nullptr;
        }
        if (empty && KXWMsgQueueIsEmpty(1, &m_queue) != 0 &&
            __atomic_load_n(&bRunning, __ATOMIC_ACQUIRE) != 0) {
            KXWEventWait(&m_event);
        }
        KXWEventUnlock(&m_event);
        KXWSleep(NETSERVICE_STEP_INTERVAL_MS);
        return;
    }
    pollfd fds[1 + NETSERVICE_CONTEXT_INSTANCES];
    int count = 0;
    fds[count++] = pollfd{m_wakePipe[0], POLLIN, 0};
    int timeout = -1;
    for (ZorvaNetService* instance : m_table) {
        if (instance == nullptr) {
            continue;
        }
        ZorvaNetServiceWait wait;
        instance->PlanWait(&wait);
        if (wait.fd >= 0 && wait.events != 0) {
            fds[count++] = pollfd{wait.fd, wait.events, 0};
        }
        if (wait.timeoutMs >= 0 && (timeout < 0 || wait.timeoutMs < timeout)) {
            timeout = wait.timeoutMs;
        }
    }
    if (KXWMsgQueueIsEmpty(1, &m_queue) == 0) {
        // A registration or detach request waits at the queue's tail for a later pass; its put
        // back signalled the wake-up, which would not let the thread rest.
        if (timeout != 0) {
            KXWSleep(NETSERVICE_STEP_INTERVAL_MS);
        }
        return;
    }
    if (timeout == 0 || poll(fds, static_cast<nfds_t>(count), timeout) <= 0 ||
        (fds[0].revents & POLLIN) == 0) {
        // Bytes left in the pipe end the next wait at once: one pass more, nothing lost.
        return;
    }
    // Every wake-up is written after what it announces, so the next pass sees all that the
    // bytes taken here stood for.
    char bytes[64];
    while (read(m_wakePipe[0], bytes, sizeof(bytes)) > 0) {
    }
}

void NetServiceContext::Step() {
    KXWMsgRecord record{};
    if (KXWMsgQueueTake(&record.msg, &m_queue) == 0) {
        if (record.msg.iParam1 == NETSERVICE_CTX_REGISTER) {
            handleRegister(&record);
        } else if (record.msg.iParam1 == NETSERVICE_CTX_CANCEL) {
            handleCancel(record.msg);
        } else if (record.msg.iParam1 == NETSERVICE_CTX_DETACH) {
            handleDetach(&record);
        }
    }
    for (int i = 0; i < NETSERVICE_CONTEXT_INSTANCES; ++i) {
        ZorvaNetService* instance = m_table[i];
        if (instance == nullptr) {
            continue;
        }
        const int result = instance->Step();
        if (result == 1) {
            CTX_LOG(3, "ZorvaNetService:: %p, at [%d] got relay switch event\n",
                    static_cast<void*>(instance), i);
            RelaySwitch(instance);
        } else if (result < 0) {
            CTX_LOG(3, "ZorvaNetService:: %p, at [%d] was deleted, session stoped\n",
                    static_cast<void*>(instance), i);
            delete instance;
            m_table[i] = nullptr;
        }
    }
}

void NetServiceContext::handleRegister(KXWMsgRecord* record) {
    auto* linker =
        reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(record->msg.llParam));
    ZORVANETWORKPIPEREQUEST request;
    std::memcpy(&request, record->data, sizeof(request));
    ZorvaNetService* instance = FindOrCreateService(&request, 1);
    if (instance == nullptr) {
        // Not yet: back to the tail for a later pass. A full queue cannot take it back, and
        // the consumer then learns so instead of waiting for ever.
        if (KXWMsgQueuePutNoDrop(&record->msg, &m_queue) != 0) {
            postToLinker(linker, NETSERVICE_EVT_ERROR, -1);
            delete linker;
        }
        return;
    }
    if (instance->RegisterSession(linker, -1, nullptr) < 0) {
        CTX_LOG(1, "NetServiceContext could not found valid service, should not be here\n");
        postToLinker(linker, NETSERVICE_EVT_ERROR, -1);
    } else {
        postToLinker(linker, NETSERVICE_EVT_REGISTERED, 0);
    }
    delete linker;
}

void NetServiceContext::handleCancel(const KXWMsg& msg) {
    // Only that registration goes: a removing search would discard every message queued before
    // it (the queue does not overwrite), other consumers' registrations and detach requests too.
    // Others only append meanwhile, so the index found still names it.
    const int at = findQueuedRegistration(
        [&msg](const ZorvaNetServiceLinker&, const KXWMsg& m) { return m.iArg == msg.iParam0; });
    KXWMsgRecord found{};
    if (at < 0 || KXWMsgQueuePeekAt(&found.msg, at, 1, &m_queue) != 0) {
        return;
    }
    auto* linker =
        reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(found.msg.llParam));
    postToLinker(linker, NETSERVICE_EVT_CANCELLED, 0);
    delete linker;
}

// Taken between the instances' steps, so no step is half-way through the consumer's rings or
// queues: once nothing here holds it, nothing will again (linkers enter an instance only from a
// registration or from another instance's session).
void NetServiceContext::handleDetach(KXWMsgRecord* record) {
    auto* events = reinterpret_cast<KXWMsgQueue*>(static_cast<intptr_t>(record->msg.llParam));
    // An answer that finds the consumer's queue full is given again on a later pass.
    if (!holdsConsumer(events) &&
        KXWMsgQueuePost(NETSERVICE_EVT_DETACHED, 0, 0, 0, 0, events) == 0) {
        return;
    }
    if (KXWMsgQueuePutNoDrop(&record->msg, &m_queue) != 0) {
        CTX_LOG(2, "NetServiceContext detach request %d dropped, queue full\n", record->msg.iID);
    }
}

bool NetServiceContext::holdsConsumer(const KXWMsgQueue* eventQueue) {
    for (ZorvaNetService* instance : m_table) {
        if (instance == nullptr) {
            continue;
        }
        for (int slot = 0; slot < NETSERVICE_SESSIONS; ++slot) {
            for (const ZorvaNetServiceLinker& linker : instance->GetSession(slot).linkers) {
                if (linker.pEventQueue == eventQueue) {
                    return true;
                }
            }
        }
    }
    return findQueuedRegistration([eventQueue](const ZorvaNetServiceLinker& linker, const KXWMsg&) {
               return linker.pEventQueue == eventQueue;
           }) >= 0;
}

int NetServiceContext::findQueuedRegistration(
    const std::function<bool(const ZorvaNetServiceLinker&, const KXWMsg&)>& match) {
    KXWMsgRecord pending{};
    for (int at = 0; KXWMsgQueuePeekAt(&pending.msg, at, 0, &m_queue) == 0; ++at) {
        if (pending.msg.iParam1 != NETSERVICE_CTX_REGISTER) {
            continue;
        }
        const auto* linker = reinterpret_cast<const ZorvaNetServiceLinker*>(
            static_cast<intptr_t>(pending.msg.llParam));
        if (linker != nullptr && match(*linker, pending.msg)) {
            return at;
        }
    }
    return -1;
}

ZorvaNetService* NetServiceContext::createAt(int entry, const ZORVANETWORKPIPEREQUEST* request,
                                             int number) {
    auto* instance = new (std::nothrow) ZorvaNetService(
        pDelegate, pSchema, request->ullDeviceID, request->llSecondID, request->usType, number);
    if (instance == nullptr) {
        return nullptr;
    }
    instance->SetLinkFactory(m_factory, m_factoryUser);
    m_table[entry] = instance;
    CTX_LOG(3, "NetServiceContext new a valid netservice[%p][%d] in %d\n",
            static_cast<void*>(instance), number, entry);
    return instance;
}

ZorvaNetService* NetServiceContext::FindOrCreateService(const ZORVANETWORKPIPEREQUEST* request,
                                                        int createAllowed, int* freeNumber,
                                                        int* freeEntry) {
    bool taken[NETSERVICE_CONTEXT_INSTANCES] = {};
    int entry = -1;
    int fullCount = 0;
    if (freeNumber != nullptr) {
        *freeNumber = -1;
    }
    if (freeEntry != nullptr) {
        *freeEntry = -1;
    }
    for (int i = 0; i < NETSERVICE_CONTEXT_INSTANCES; ++i) {
        ZorvaNetService* instance = m_table[i];
        if (instance == nullptr) {
            if (entry < 0) {
                entry = i;
            }
            continue;
        }
        const int r = instance->CanServe(request);
        if (r == 0) {
            CTX_LOG(3, "NetServiceContext reuse the valid netservice in %d, %p\n", i,
                    static_cast<void*>(instance));
            return instance;
        }
        if (r == -18) {
            CTX_LOG(3, "NetServiceContext wait valid netservice result in %d, %p\n", i,
                    static_cast<void*>(instance));
            return nullptr;
        }
        if (r == -17) {
            ++fullCount;
            const int n = instance->GetInstanceNumber();
            if (n >= 0 && n < NETSERVICE_CONTEXT_INSTANCES) {
                taken[n] = true;
            }
        }
    }
    int number = 0;
    while (number < NETSERVICE_CONTEXT_INSTANCES && taken[number]) {
        ++number;
    }
    if (freeNumber != nullptr) {
        *freeNumber = number;
    }
    if (freeEntry != nullptr) {
        *freeEntry = entry;
    }
    if (entry < 0) {
        return nullptr;
    }
    if (createAllowed == 0 && fullCount > 0) {
        CTX_LOG(3,
                "NetServiceContext not create new instance as not enable surfficient space, "
                "null\n");
        return nullptr;
    }
    return createAt(entry, request, number);
}

void NetServiceContext::RelaySwitch(ZorvaNetService* relay) {
    const int first = firstInUse(relay);
    if (first < 0) {
        return;
    }
    ZorvaNetServiceSession* session = relay->SessionAt(first);
    int number = -1;
    int entry = -1;
    ZorvaNetService* target = FindOrCreateService(&session->request, 0, &number, &entry);
    bool created = false;
    if (target == nullptr) {
        if (number != session->iRememberedInstance) {
            CTX_LOG(3,
                    "NetServiceContext relay switch not found valid service, notify create new "
                    "pipe, wait timeout, pipeIndex:%d, service:[%p:%p]\n",
                    number, static_cast<void*>(relay), static_cast<void*>(nullptr));
            if (pDelegate != nullptr && pDelegate->pPipeManager != nullptr) {
                pDelegate->pPipeManager->AddReusedPipe(session->request.ullDeviceID, 1);
            }
            session->iRememberedInstance = number;
            session->iRelaySwitchState = 3;
            session->llSwitchRetryTime = KXWTime() + kSwitchRetrySeconds;
            return;
        }
        if (entry < 0) {
            CTX_LOG(2, "NetServiceContext relay switch could not find valid slot\n");
            return;
        }
        target = createAt(entry, &session->request, number);
        if (target == nullptr) {
            return;
        }
        created = true;
    }
    if (target->GetLink() == nullptr &&
        target->StartSwitchLink(relay->GetSwitchPipeId(), relay->GetSwitchRecord()) != 0) {
        // A relay session whose retry came from a full target holds no p2p pipe of its own
        // until the pipe manager answers the reused-pipe request: twins on an instance without
        // a link would never start, and the relay session would stay in state 1 for ever.
        CTX_LOG(2, "NetServiceContext relay switch has no p2p pipe yet, wait timeout\n");
        if (created) {
            for (int i = 0; i < NETSERVICE_CONTEXT_INSTANCES; ++i) {
                if (m_table[i] == target) {
                    m_table[i] = nullptr;
                }
            }
            delete target;
        }
        session->iRelaySwitchState = 3;
        session->llSwitchRetryTime = KXWTime() + kSwitchRetrySeconds;
        return;
    }
    for (int i = 0; i < NETSERVICE_CONTEXT_INSTANCES; ++i) {
        ZorvaNetService* instance = m_table[i];
        // The relay instance always hands its session over: a p2p result that came before any
        // relay pipe leaves it without a link, and its session would otherwise wait for a relay
        // link with no twin to start over p2p.
        if (instance == nullptr || instance == target ||
            (instance != relay && !isSameSwitchSource(instance, relay))) {
            continue;
        }
        const int slot = firstInUse(instance);
        if (slot < 0) {
            continue;
        }
        ZorvaNetServiceSession* s = instance->SessionAt(slot);
        if (s->iRelaySwitchState == 1 || s->iRelaySwitchState == 4) {
            continue;
        }
        if (target->RegisterSession(&s->linkers[0], -1, s) < 0) {
            CTX_LOG(2,
                    "NetServiceContext relay switch netservice[%d]=[%p] session full, wait "
                    "timeout 0, try to find next service\n",
                    i, static_cast<void*>(instance));
            s->iRelaySwitchState = 3;
            s->llSwitchRetryTime = KXWTime();
            break;
        }
        s->iRelaySwitchState = 1;
        CTX_LOG(3,
                "NetServiceContext relay switch netservice[%d]=[%p] is same type, also need "
                "switch\n",
                i, static_cast<void*>(instance));
    }
}
