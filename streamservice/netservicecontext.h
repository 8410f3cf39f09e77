#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/zorvanetservice.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/queue/kxwmsgqueue.h"

class CommConfig;
class ZorvaNetServiceDelegateBase;

// Context messages.
constexpr int NETSERVICE_CTX_REGISTER = 0;
constexpr int NETSERVICE_CTX_CANCEL = 1;
constexpr int NETSERVICE_CTX_DETACH = 2;
// The context's answer to Detach on the consumer's event queue.
constexpr int NETSERVICE_EVT_DETACHED = 3;
constexpr int NETSERVICE_CONTEXT_INSTANCES = 256;
constexpr int NETSERVICE_CONTEXT_QUEUE = 64;

// The one owner of every session-service instance and of the "netservice" thread that steps
// them. Consumers on any thread register a linker with a request; the thread picks or makes an
// instance for it. Everything but RegisterSession, PostMessage, Detach and Stop runs on that
// thread.
class NetServiceContext {
public:
    NetServiceContext();
    ~NetServiceContext();
    NetServiceContext(const NetServiceContext&) = delete;
    NetServiceContext& operator=(const NetServiceContext&) = delete;

    int LoadServiceConfig(ZorvaNetServiceDelegateBase* delegate);
    int Start();
    void Stop();
    int Join();
    // Frees what is left in the queue and the instances still in the table.
    void Release();
    // A new request id, or -1 when the queue is full (it never drops a registration).
    int RegisterSession(const ZorvaNetServiceLinker* linker,
                        const ZORVANETWORKPIPEREQUEST* request);
    int PostMessage(int requestId);
    // Asks the thread to post NETSERVICE_EVT_DETACHED to this event queue once no instance and
    // no pending registration holds the consumer that owns it; until then the request waits at
    // the queue's tail, behind the steps that take the consumer's stop. 0 asked; 1 nothing holds
    // it (the context is released, or no thread runs and nothing holds it now); -1 it cannot be
    // confirmed: the queue is full, the caller is the "netservice" thread itself (which cannot
    // answer while its caller waits), or no thread runs and something still holds it.
    int Detach(KXWMsgQueue* eventQueue);
    bool IsIdle();

    // One pass of the thread (tests drive it directly).
    void Step();
    // The event that wakes the thread between passes. A consumer attaches it to its command
    // queue (KXWMsgQueueSetEvents) while the context lives, so that a command is taken at once
    // rather than at the instance's next timer; the context's own queue and the pipe
    // manager's result queue carry it already.
    KXWEvent* GetWakeEvent() { return &m_event; }
    // `createAllowed` 0 for a relay switch. The instance or null; the lowest free instance
    // number and the first free entry (-1 none) go to the out values.
    ZorvaNetService* FindOrCreateService(const ZORVANETWORKPIPEREQUEST* request, int createAllowed,
                                         int* freeNumber = nullptr, int* freeEntry = nullptr);
    void RelaySwitch(ZorvaNetService* relay);

    ZorvaNetService* InstanceAt(int index) { return m_table[index]; }
    KXWMsgQueue* GetQueue() { return &m_queue; }
    int IsRunning() const { return bRunning; }
    // The link factory every new instance gets (the real forms unless a test sets another).
    void SetLinkFactory(ZorvaNetServiceLinkFactory factory, void* user);

private:
    static intptr_t runThread(void* self);
    static intptr_t wakeThread(void* self);
    void run();
    // Between passes: waits for the instances' sockets, a wake-up or the next timer due.
    void waitForWork();
    void wake();
    void attachPipeResults();
    void detachPipeResults();
    void handleRegister(KXWMsgRecord* record);
    void handleCancel(const KXWMsg& msg);
    void handleDetach(KXWMsgRecord* record);
    bool holdsConsumer(const KXWMsgQueue* eventQueue);
    // The index in the context's queue of the first registration still queued that `match`
    // accepts (its linker and message), or -1.
    int findQueuedRegistration(
        const std::function<bool(const ZorvaNetServiceLinker&, const KXWMsg&)>& match);
    ZorvaNetService* createAt(int entry, const ZORVANETWORKPIPEREQUEST* request, int number);

    KXWIdGenerator m_ids{};
    const CommConfig* pSchema = nullptr;
    KXWEvent m_event{};
    ZorvaNetServiceDelegateBase* pDelegate = nullptr;
    ZorvaNetService* m_table[NETSERVICE_CONTEXT_INSTANCES] = {};
    KXWMsgQueue m_queue{};
    int bRunning = 0;
    KXWThread m_thread{};
    int bThreadStarted = 0;
    int bReleased = 0;
    // The "netservice" thread's id while it runs (0 when none runs): Detach refuses it, and
    // looks at the instances itself only when no thread may step them.
    std::atomic<uint32_t> m_threadId{0};
    ZorvaNetServiceLinkFactory m_factory;
    void* m_factoryUser = nullptr;
    // The event's signals reach the waiting thread through this pipe (read end first): a
    // second thread waits on the event and writes a byte for each signal, so one poll() covers
    // the sockets and every queue that signals the event.
    int m_wakePipe[2] = {-1, -1};
    KXWThread m_wakeThread{};
    int bWakeThreadStarted = 0;
    std::atomic<int> m_wakeReady{0};
    // The pipe manager's result queue while the event is attached to it (only while the thread
    // runs: the manager may go once the context has stopped).
    KXWMsgQueue* pAttachedResults = nullptr;
    // Without the wake-up pipe or a free event entry on the result queue, passes keep the fixed
    // interval.
    int bFixedInterval = 0;
};
