#pragma once

#include <cstdint>
#include <memory>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "net/streamservice/zorvanetservice.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/queue/kxwmsgqueue.h"

class CommConfig;
class ZorvaNetServiceDelegateBase;

// Context messages.
constexpr int NETSERVICE_CTX_REGISTER = 0;
constexpr int NETSERVICE_CTX_CANCEL = 1;
constexpr int NETSERVICE_CONTEXT_INSTANCES = 256;
constexpr int NETSERVICE_CONTEXT_QUEUE = 64;

// The one owner of every session-service instance and of the "netservice" thread that steps
// them. Consumers on any thread register a linker with a request; the thread picks or makes an
// instance for it. Everything but RegisterSession, PostMessage and Stop runs on that thread.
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
    bool IsIdle();

    // One pass of the thread (tests drive it directly).
    void Step();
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
    void run();
    void handleRegister(KXWMsgRecord* record);
    void handleCancel(const KXWMsg& msg);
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
    ZorvaNetServiceLinkFactory m_factory;
    void* m_factoryUser = nullptr;
};
