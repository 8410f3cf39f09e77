#include "core/app/zorvaappcontextinternal.h"
#include "core/onboarding/zorvaonboardcontext.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/app/zorvatlstrust.h"
#include "core/download/zorvauseridtable.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvaprojectlistcache.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "records/zorvautils.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwlog.h"

namespace {

struct QueueSetup {
    int id;
    int payload;
    const char* failure;
};

constexpr QueueSetup kQueues[ZORVA_QUEUE_COUNT] = {
    {ZORVA_QUEUE_APP, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init app msg queue\n"},
    {ZORVA_QUEUE_COMM, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init comm msg queue\n"},
    {ZORVA_QUEUE_ALBUM, ZorvaAppContextInternal::kWidePayload,
     "ZorvaAppContext:: Failed to init album msg queue\n"},
    {ZORVA_QUEUE_INTERNAL_APP, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init internal-app msg queue\n"},
    {ZORVA_QUEUE_INTERNAL_COMM, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init internal-comm msg queue\n"},
    {ZORVA_QUEUE_INTERNAL_ALBUM, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init internal-album msg queue\n"},
    {ZORVA_QUEUE_INTERNAL_PUSH, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init internal-push msg queue\n"},
    {ZORVA_QUEUE_ALERT, ZorvaAppContextInternal::kWidePayload,
     "ZorvaAppContext:: Failed to init alert msg queue\n"},
    {ZORVA_QUEUE_INTERNAL_ALERT, ZorvaAppContextInternal::kNarrowPayload,
     "ZorvaAppContext:: Failed to init internal-alert msg queue\n"},
};

// The queues the event flinger hands to the UI, in registration order.
constexpr int kFlingerQueues[] = {ZORVA_QUEUE_APP, ZORVA_QUEUE_COMM, ZORVA_QUEUE_ALBUM,
                                  ZORVA_QUEUE_ALERT};

// Texts of result codes; kSuccess and kTimeout stand for the caller's own texts, kFailure for
// its failure text, kPeer for the peer's text of the parameter.
constexpr int kSuccess = -1000;
constexpr int kTimeout = -1001;
constexpr int kPeer = -1002;
struct CodeText {
    int code;
    int text;
};
constexpr CodeText kCodeTexts[] = {
    {0, kSuccess},
    {-2, kTimeout},
    {-3, ZORVA_TEXT_BUSY},
    {-6, ZORVA_TEXT_NO_DEVICE},
    {-10, kPeer},
    {-13, ZORVA_TEXT_CANCELED},
    {-15, ZORVA_TEXT_NETWORK_ERROR},
    {-16, ZORVA_TEXT_CERTIFICATE},
    {-19, ZORVA_TEXT_DEVICE_OFFLINE},
};

constexpr char kUnknownPeerError[] = "未知错误: %d";

// Runs `end` (a worker's stop and join) on a thread of its own and waits for it at most
// `waitMs`: true once it returned. Past the wait the helper is left to finish whenever the
// worker does; it shares nothing with the caller but its own state, and the worker it joins is
// never freed afterwards (the context is kept).
bool endWithin(std::function<void()> end, int waitMs) {
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    try {
        std::thread helper([state, end = std::move(end)] {
            end();
            std::lock_guard<std::mutex> guard(state->lock);
            state->done = true;
            state->ended.notify_all();
        });
        helper.detach();
    } catch (const std::system_error&) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: no thread to wait for an end\n");
        return false;
    }
    std::unique_lock<std::mutex> guard(state->lock);
    return state->ended.wait_for(guard, std::chrono::milliseconds(waitMs),
                                 [&state] { return state->done; });
}

// A worker's stop and join, waited for at most `waitMs`.
template <typename Worker>
bool endWorkerWithin(Worker* worker, int waitMs) {
    return endWithin(
        [worker] {
            worker->Stop();
            worker->Join();
        },
        waitMs);
}

void logThreadLeft(const char* name) {
    KXWLogPrint(ZORVA_LOG_MODULE, 2,
                "ZorvaAppContext:: %s thread still running after %d ms at exit\n", name,
                ZorvaAppContextInternal::kThreadEndWaitMs);
}

// The request ids of the tasks still in the executor's slots, for the line that says what the
// exit waited for.
void logExecutorTasks(KXEXECUTORTHREAD* executor) {
    executor->LockTasks();
    KXTHREADTASK** slots = executor->GetTaskTable();
    for (int i = 0; slots != nullptr && i < executor->GetSlotCount(); ++i) {
        if (slots[i] != nullptr) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppContext:: executor task %u still in its call at exit\n",
                        slots[i]->uiRequestID);
        }
    }
    executor->UnlockTasks();
}

void copyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

}  // namespace

struct ZorvaAppContextInternal::QueueBlock {
    KXWMsgQueue queues[ZORVA_QUEUE_COUNT];
};

void ZorvaAppContextInternal::QueueBlockDeleter::operator()(QueueBlock* block) const {
    delete block;
}

ZorvaAppContextInternal::ZorvaAppContextInternal()
    : m_schemaLock(nullptr),
      m_schemaSource(nullptr),
      m_sessionDelegate(nullptr),
      m_identity{},
      m_newestVersion{},
      m_dataPath{},
      m_externalDataPath{},
      m_cachePath{},
      m_installerPath{},
      m_serverAddress{},
      m_stopped(1),
      m_stunAddress{},
      m_bizToken{},
      m_pushPlatformCode(3),
      m_downloadRequestIds{},
      m_trustEntries(0),
      m_downloadDaoLock(nullptr),
      m_previewController(nullptr),
      m_playbackController(nullptr),
      m_alertMessageManager(nullptr),
      m_pushManager(nullptr),
      m_cloudStorageIndexCache(nullptr),
      m_cloudStorageDelegate(nullptr),
      m_downloadContext(nullptr),
      m_netServiceContext(nullptr),
      m_pipeManager(nullptr),
      m_onboardContext(nullptr),
      m_playbackContext(nullptr),
      m_playbackUserIdTable(nullptr),
      m_localAlbum(nullptr),
      m_moduleSpec{},
      m_systemVersion{},
      m_deviceManagerSection{m_moduleSpec.szDeviceManagerVersion, m_moduleSpec.aiClientPermissions,
                             &m_moduleSpec.iClientPermissionCount},
      m_previewSection{m_moduleSpec.szPreviewVersion, m_moduleSpec.aiMultitransUrl,
                       &m_moduleSpec.iMultitransUrlCount} {
    KXWMutexCreate(&m_schemaLock);
    KXWMutexCreate(&m_downloadDaoLock);
    if (SetupQueueContext() == 0) {
        SetupErrorMessageStash();
        SetupWorkers();
    }
    copyText(m_identity.szOSType, sizeof(m_identity.szOSType), "Windows");
    copyText(m_identity.szTerminalType, sizeof(m_identity.szTerminalType), "WIN");
    copyText(m_identity.szAppType, sizeof(m_identity.szAppType), "Zorva_Windows");
    // The store keeps the peer-name check on for every entry; nothing here switches it off.
    m_trustEntries =
        ZorvaRegisterTrustEntries(KXSSLContextStore::Get(), ZorvaTlsTrustSettings::FromBuiltins());
}

int ZorvaAppContextInternal::SetupQueueContext() {
    if (!m_queueTable) {
        m_queueTable.reset(new (std::nothrow) KXWMsgQueueTable{});
        if (!m_queueTable) {
            return -1;
        }
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ******** SetupQueueContext ********\n");
    m_queues.reset(new (std::nothrow) QueueBlock{});
    if (!m_queues) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to create out queues\n");
        return -1;
    }
    for (const QueueSetup& setup : kQueues) {
        KXWMsgQueue* queue = &m_queues->queues[setup.id];
        // Locked, and overwriting, so that taking a result out of order leaves the older ones
        // in place; results themselves are put without pushing anything out.
        if (KXWMsgQueueInit(1, 1, kQueueCapacity, setup.payload, queue) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "%s", setup.failure);
            continue;
        }
        KXWMsgQueueTableSet(queue, setup.id, m_queueTable.get());
    }
    return 0;
}

int ZorvaAppContextInternal::SetupErrorMessageStash() {
    if (!m_stash) {
        m_stash.reset(new (std::nothrow) ZorvaErrorMessageStash());
        if (!m_stash) {
            return -1;
        }
    }
    return m_stash->Init(ZorvaErrorMessageStash::kCapacity, ZorvaErrorMessageStash::kMaxText);
}

void ZorvaAppContextInternal::SetupWorkers() {
    m_executor.reset(new KXEXECUTORTHREAD());
    if (m_executor->Init(kExecutorSlots, 1, 1) == 0) {
        m_executor->Start();
    }

    m_handler.reset(new KXHANDLERTHREAD());
    m_handler->InitQueue(kHandlerQueue);
    m_executor->AttachExecutor(m_handler.get());
    m_handler->Start();

    m_flinger.reset(new KXEventFlinger());
    m_flinger->SetQueueTable(m_queueTable.get());
    for (int id : kFlingerQueues) {
        m_flinger->AddQueue(id);
    }
    m_executor->AttachExecutor(m_flinger.get());
    m_flinger->Start();

    m_commExecutor.reset(new KXWCOMMEXECUTOR());
    m_commExecutor->Init(kCommSlots);
    m_commExecutor->SetOutQueue(GetCommQueue(0));
    m_executor->AttachExecutor(m_commExecutor.get());
    m_commExecutor->Start();
}

bool ZorvaAppContextInternal::IsExecutorThread() const {
    return m_executor && m_executor->IsOwnThread();
}

bool ZorvaAppContextInternal::EndThreads() {
    // A core destroyed without its stop still ends the stream service's and the pipe manager's
    // threads (in that order: the first asks the second) before the comms and the device list
    // they read go.
    CleanupNetServiceContext();
    DeleteCloudStorageDelegate();
    CleanupPipeManager();
    // Each join is bounded: a task stuck inside a call would otherwise keep the process alive,
    // and the next start would find it still running. The first thread that stays stops the
    // teardown here, so nothing it may reach is freed under it.
    if (m_handler) {
        KXHANDLERTHREAD* handler = m_handler.get();
        if (!endWorkerWithin(handler, kThreadEndWaitMs)) {
            logThreadLeft("handler");
            return false;
        }
        m_executor->DetachExecutor(handler);
        m_handler.reset();
    }
    if (m_flinger) {
        KXEventFlinger* flinger = m_flinger.get();
        if (!endWorkerWithin(flinger, kThreadEndWaitMs)) {
            logThreadLeft("event flinger");
            return false;
        }
        m_executor->DetachExecutor(flinger);
        m_flinger.reset();
    }
    // A core destroyed without its clean-up: the playback context goes before the comms its
    // task sends on (a running task ends on its next pass without reaching it).
    delete m_playbackContext;
    m_playbackContext = nullptr;
    // The album stops and joins its working thread, which submits to the executors and posts
    // into the queues below.
    DeleteLocalAlbum();
    // The executor's thread ends before the queues go: a task still in a slot could otherwise
    // post into a freed queue. Its owned tasks are deleted unrun as the thread ends, and a
    // device task lets go of the link it holds while the comm executor is still there.
    if (m_executor && m_executor->IsRunning()) {
        KXEXECUTORTHREAD* executor = m_executor.get();
        if (!endWorkerWithin(executor, kThreadEndWaitMs)) {
            logThreadLeft("executor");
            logExecutorTasks(executor);
            return false;
        }
    }
    // The comm executor's sweep holds its lock over every registered link: it ends before the
    // cached devices' links unregister from it below.
    if (m_commExecutor && m_commExecutor->IsRunning()) {
        KXWCOMMEXECUTOR* comm = m_commExecutor.get();
        m_executor->DetachExecutor(comm);
        if (!endWorkerWithin(comm, kThreadEndWaitMs)) {
            logThreadLeft("comm executor");
            return false;
        }
    }
    return true;
}

ZorvaAppContextInternal::~ZorvaAppContextInternal() {
    // Reached with the threads ended (ZorvaAppDestroyContext keeps a context whose threads did
    // not end); here the joins only find them gone.
    EndThreads();
    // The cached devices' links detach from the comms they pass through and unregister from the
    // comm executor as they go: both must still exist.
    m_deviceListContext.reset();
    CleanupComm();
    m_commExecutor.reset();
    CleanupMsgQueueContext();
    m_queueTable.reset();
    m_executor.reset();
    m_stash.reset();
    m_downloadListDAO.reset();
    delete m_playbackUserIdTable;
    m_playbackUserIdTable = nullptr;
    delete m_cloudStorageIndexCache;
    m_cloudStorageIndexCache = nullptr;
    delete m_onboardContext;
    m_onboardContext = nullptr;
    delete m_downloadContext;
    m_downloadContext = nullptr;
    m_fileCache.reset();
    m_projectListCache.reset();
    // The network context reads the app configuration: it goes first.
    m_networkContext.reset();
    m_appConfig.reset();
    m_accountContext.reset();
    KXWMutexDestroy(&m_downloadDaoLock);
    KXWMutexDestroy(&m_schemaLock);
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: App context internal destroyed\n");
}

void ZorvaAppContextInternal::CleanupComm() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## CleanupComm ########\n");
    if (m_commExecutor) {
        m_executor->DetachExecutor(m_commExecutor.get());
        m_commExecutor->Stop();
        m_commExecutor->Join();
    }
    // The comms go before their schemas, each out of the executor's slots first.
    SetPrivateComm(nullptr);
    SetZorvaCloudComm(nullptr);
    SetCloudComm(nullptr);
    KXWMutexGuard guard(&m_schemaLock);
    for (std::unique_ptr<CommConfig>& schema : m_schemas) {
        schema.reset();
    }
}

void ZorvaAppContextInternal::CleanupMsgQueueContext() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupMsgQueueContext ########\n");
    if (m_queueTable) {
        for (KXWMsgQueue*& queue : m_queueTable->queues) {
            if (queue != nullptr) {
                KXWMsgQueueDestroy(queue);
                queue = nullptr;
            }
        }
    }
    m_queues.reset();
}

KXWMsgQueue* ZorvaAppContextInternal::GetQueue(int id) {
    return m_queueTable ? KXWMsgQueueTableGet(id, m_queueTable.get()) : nullptr;
}

KXWMsgQueue* ZorvaAppContextInternal::GetAppQueue(int internal) {
    return GetQueue(internal ? ZORVA_QUEUE_INTERNAL_APP : ZORVA_QUEUE_APP);
}

KXWMsgQueue* ZorvaAppContextInternal::GetCommQueue(int internal) {
    return GetQueue(internal ? ZORVA_QUEUE_INTERNAL_COMM : ZORVA_QUEUE_COMM);
}

KXWMsgQueue* ZorvaAppContextInternal::GetAlbumQueue(int internal) {
    return GetQueue(internal ? ZORVA_QUEUE_INTERNAL_ALBUM : ZORVA_QUEUE_ALBUM);
}

KXWMsgQueue* ZorvaAppContextInternal::GetAlertQueue(int internal) {
    return GetQueue(internal ? ZORVA_QUEUE_INTERNAL_ALERT : ZORVA_QUEUE_ALERT);
}

KXWMsgQueue* ZorvaAppContextInternal::GetPushQueue() {
    return GetQueue(ZORVA_QUEUE_INTERNAL_PUSH);
}

int ZorvaAppContextInternal::SubmitExecutorTask(KXTHREADTASK* task, int owned, int takeLock) {
    const int code =
        m_executor ? ZorvaUtils::MapSubmitError(m_executor->SubmitTask(task, owned, takeLock)) : -1;
    if (code != 0 && owned) {
        delete task;
    }
    return code;
}

int ZorvaAppContextInternal::SubmitHandlerTask(KXTHREADTASK* task, int owned) {
    const int code = m_handler ? ZorvaUtils::MapSubmitError(m_handler->PostTask(task, owned)) : -1;
    if (code != 0 && owned) {
        delete task;
    } else if (code == 0) {
        // The handler, attached to the executor, is otherwise woken by the executor's pass: a
        // task stuck inside its call there must not keep the stop (or any handler task) from
        // running.
        m_handler->Wake();
    }
    return code;
}

int ZorvaAppContextInternal::CancelExecutorTasks(const uint32_t* ids, int count) {
    if (!m_executor || (ids == nullptr && count > 0)) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |= m_executor->CancelTask(ids[i], 1);
    }
    return result != 0 ? -1 : 0;
}

int ZorvaAppContextInternal::CancelHandlerTasks(const uint32_t* ids, int count) {
    if (!m_handler || (ids == nullptr && count > 0)) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        result |= m_handler->CancelTask(ids[i]);
    }
    return result != 0 ? -1 : 0;
}

void ZorvaAppContextInternal::FormatErrorText(char* text, int code, int parameter, int successText,
                                              int failureText, int timeoutText) {
    if (text == nullptr) {
        return;
    }
    int index = failureText;
    for (const CodeText& row : kCodeTexts) {
        if (row.code == code) {
            index = row.text;
            break;
        }
    }
    if (index == kSuccess) {
        index = successText;
    } else if (index == kTimeout) {
        index = timeoutText;
    }
    if (index != kPeer) {
        ZorvaGetMessageText(text, index);
        return;
    }
    CommConfig* management = GetPlatformSchema();
    if (management != nullptr && management->GetErrorMessage(parameter, text, nullptr) == 0) {
        return;
    }
    CommConfig* device = GetDeviceCommModel();
    if (device != nullptr && device->GetErrorMessage(parameter, text, nullptr) == 0) {
        return;
    }
    std::snprintf(text, ZORVA_RESULT_TEXT_SIZE, kUnknownPeerError, parameter);
}

int ZorvaAppContextInternal::CheckSessionError(int peerCode) {
    ZorvaSessionDelegate* delegate = m_sessionDelegate.load(std::memory_order_acquire);
    return delegate != nullptr ? delegate->CheckSessionError(peerCode) : 0;
}

void ZorvaAppContextInternal::SetSchemaSource(ZorvaSchemaSource* source) {
    KXWMutexGuard guard(&m_schemaLock);
    m_schemaSource = source;
}

void ZorvaAppContextInternal::SetSchema(ZorvaSchemaKind kind, std::unique_ptr<CommConfig> schema) {
    if (kind < 0 || kind >= ZORVA_SCHEMA_COUNT) {
        return;
    }
    KXWMutexGuard guard(&m_schemaLock);
    m_schemas[kind] = std::move(schema);
}

CommConfig* ZorvaAppContextInternal::GetSchema(ZorvaSchemaKind kind) {
    if (kind < 0 || kind >= ZORVA_SCHEMA_COUNT) {
        return nullptr;
    }
    KXWMutexGuard guard(&m_schemaLock);
    return m_schemas[kind].get();
}

CommConfig* ZorvaAppContextInternal::GetDeviceCommModel() {
    KXWMutexGuard guard(&m_schemaLock);
    std::unique_ptr<CommConfig>& schema = m_schemas[ZORVA_SCHEMA_DEVICE];
    if (!schema && m_schemaSource != nullptr) {
        schema = m_schemaSource->Load(ZORVA_SCHEMA_DEVICE);
    }
    return schema.get();
}

CommConfig* ZorvaAppContextInternal::GetPlatformSchema() {
    ZorvaSessionDelegate* delegate = m_sessionDelegate.load(std::memory_order_acquire);
    const bool cloud = delegate != nullptr && delegate->IsCloudAccount();
    return GetSchema(cloud ? ZORVA_SCHEMA_CLOUD_MANAGEMENT : ZORVA_SCHEMA_PRIVATE_MANAGEMENT);
}

void ZorvaAppContextInternal::SetSessionDelegate(ZorvaSessionDelegate* delegate) {
    m_sessionDelegate.store(delegate, std::memory_order_release);
}

ZorvaSessionDelegate* ZorvaAppContextInternal::GetSessionDelegate() {
    return m_sessionDelegate.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Sub-contexts and comms

namespace {

// Swaps the owned comm, keeping the executor's slots in step: the old one leaves them before it
// is deleted, the new one enters them.
template <typename Comm>
void replaceComm(KXWCOMMEXECUTOR* executor, std::unique_ptr<Comm>* slot,
                 std::unique_ptr<Comm> comm) {
    if (*slot && executor != nullptr) {
        executor->UnregisterComm((*slot)->GetComm());
    }
    *slot = std::move(comm);
    if (*slot && executor != nullptr) {
        executor->RegisterComm((*slot)->GetComm());
    }
}

}  // namespace

void ZorvaAppContextInternal::SetAccountContext(std::unique_ptr<ZorvaAccountContext> account) {
    m_accountContext = std::move(account);
}

void ZorvaAppContextInternal::SetAppConfig(std::unique_ptr<ZorvaAppConfig> config) {
    m_appConfig = std::move(config);
}

void ZorvaAppContextInternal::SetDeviceListContext(
    std::unique_ptr<ZorvaDeviceListContext> devices) {
    m_deviceListContext = std::move(devices);
}

void ZorvaAppContextInternal::SetProjectListCache(std::unique_ptr<ZorvaProjectListCache> cache) {
    m_projectListCache = std::move(cache);
}

void ZorvaAppContextInternal::SetFileCache(std::unique_ptr<ZorvaFileCache> cache) {
    m_fileCache = std::move(cache);
}

void ZorvaAppContextInternal::SetPrivateComm(std::unique_ptr<KXWCOMMHLZORVA> comm) {
    replaceComm(m_commExecutor.get(), &m_privateComm, std::move(comm));
}

void ZorvaAppContextInternal::SetZorvaCloudComm(std::unique_ptr<KXWCOMMHLZORVA> comm) {
    replaceComm(m_commExecutor.get(), &m_zorvaCloudComm, std::move(comm));
}

void ZorvaAppContextInternal::SetCloudComm(std::unique_ptr<KXWCOMMHLCLOUD> comm) {
    replaceComm(m_commExecutor.get(), &m_cloudComm, std::move(comm));
}

KXWCOMMHLZORVA* ZorvaAppContextInternal::GetPlatformComm() {
    const bool cloud = m_accountContext && m_accountContext->IsCloudAccount() != 0;
    return cloud ? m_zorvaCloudComm.get() : m_privateComm.get();
}
