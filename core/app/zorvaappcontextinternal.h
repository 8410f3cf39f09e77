#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommexecutor.h"
#include "core/app/zorvaerrormessagestash.h"
#include "core/records/zorvaappidentity.h"
#include "util/queue/kxwexecutor.h"
#include "util/queue/kxwmsgqueue.h"
#include "util/base/kxwmutex.h"

// The application core: one object per program. It owns the nine message queues through which
// requests and results cross threads, the error-message stash, and the core's worker threads:
// the executor ("executor", polls its 256 task slots every millisecond), the handler thread
// ("handler", runs queued tasks once each), the event flinger (hands queues 0, 1, 2 and 7 to
// the UI's callback) and the comm executor ("comm executor", steps every registered comm).
//
// Threads and locks: the workers are made and started by the constructor and stopped, joined
// and freed by the destructor; in between every member pointer stays put, so any thread may
// use the accessors. The queues, the stash, the executor's task table and the id generators
// take their own locks. The schema slots are guarded by the context's schema lock (the device
// schema is loaded on first use from whichever thread asks).
//
// See README.md beside this file for the queue table and the order of construction and
// destruction.

// The queue ids of the context's queue table.
enum ZorvaQueueId : int {
    ZORVA_QUEUE_APP = 0,
    ZORVA_QUEUE_COMM = 1,
    ZORVA_QUEUE_ALBUM = 2,
    ZORVA_QUEUE_INTERNAL_APP = 3,
    ZORVA_QUEUE_INTERNAL_COMM = 4,
    ZORVA_QUEUE_INTERNAL_ALBUM = 5,
    ZORVA_QUEUE_INTERNAL_PUSH = 6,
    ZORVA_QUEUE_ALERT = 7,
    ZORVA_QUEUE_INTERNAL_ALERT = 8,
    ZORVA_QUEUE_COUNT = 9,
};

// The protocol schemas the context keeps.
enum ZorvaSchemaKind : int {
    ZORVA_SCHEMA_PRIVATE_MANAGEMENT = 0,
    ZORVA_SCHEMA_CLOUD_MANAGEMENT = 1,
    ZORVA_SCHEMA_DEVICE = 2,
    ZORVA_SCHEMA_CLOUD_ACCOUNT = 3,
    ZORVA_SCHEMA_COUNT = 4,
};

// Loads a protocol schema when the context first needs it (the device schema) or at start-up.
class ZorvaSchemaSource {
public:
    virtual ~ZorvaSchemaSource() = default;
    // The loaded schema, or null when it cannot be loaded. Called with the schema lock held.
    virtual std::unique_ptr<CommConfig> Load(ZorvaSchemaKind kind) = 0;
};

// What the core asks of the signed-in account: which management schema a peer error belongs
// to, and the session check every peer error passes through. Without one, no user counts as
// signed in: the private schema answers and the check does nothing.
class ZorvaSessionDelegate {
public:
    virtual ~ZorvaSessionDelegate() = default;
    virtual bool IsCloudAccount() = 0;
    // Called with the peer code of every result posted with -10, on the posting task's thread.
    virtual void CheckSessionError(int peerCode) = 0;
};

// The cloud's answer to the newest-version query.
struct ZorvaNewestVersion {
    int32_t iVersionCode;
    char szVersionName[64];
    char szVersionLog[2048];
    int32_t iUpgradeLevel;
    char szAppUrl[512];
    int64_t llSize;
    char szMd5[40];
};

constexpr int ZORVA_PATH_SIZE = 512;

class ZorvaAppContextInternal {
public:
    // Payload limits of the queues: 32 bytes, 512 on the album and alert queues.
    static constexpr int kNarrowPayload = 32;
    static constexpr int kWidePayload = 512;
    static constexpr int kQueueCapacity = 256;
    static constexpr int kExecutorSlots = 256;
    static constexpr int kHandlerQueue = 64;
    static constexpr int kCommSlots = 368;

    ZorvaAppContextInternal();
    ~ZorvaAppContextInternal();
    ZorvaAppContextInternal(const ZorvaAppContextInternal&) = delete;
    ZorvaAppContextInternal& operator=(const ZorvaAppContextInternal&) = delete;

    // Queues by flag: 0 the UI's queue, 1 its internal twin. Null when a queue could not be
    // made.
    KXWMsgQueue* GetAppQueue(int internal);
    KXWMsgQueue* GetCommQueue(int internal);
    KXWMsgQueue* GetAlbumQueue(int internal);
    KXWMsgQueue* GetAlertQueue(int internal);
    KXWMsgQueue* GetPushQueue();
    KXWMsgQueue* GetQueue(int id);
    KXWMsgQueueTable* GetQueueTable() { return m_queueTable.get(); }

    KXEXECUTORTHREAD* GetExecutor() { return m_executor.get(); }
    KXHANDLERTHREAD* GetHandlerThread() { return m_handler.get(); }
    KXEventFlinger* GetEventFlinger() { return m_flinger.get(); }
    KXWCOMMEXECUTOR* GetCommExecutor() { return m_commExecutor.get(); }
    ZorvaErrorMessageStash* GetErrorMessageStash() { return m_stash.get(); }

    // Submits to the executor (API functions pass owned 1, lock 1) or the handler thread. The
    // worker's code through ZorvaUtils::MapSubmitError: 0, -1, -3 (busy or full) or -4
    // (stopped). On failure an owned task is deleted (the caller must not touch it); a task
    // that is not owned stays the caller's.
    int SubmitExecutorTask(KXTHREADTASK* task, int owned, int takeLock);
    int SubmitHandlerTask(KXTHREADTASK* task, int owned);
    // Cancel requests for each id: 0 when every id was found, -1 otherwise (the found ones are
    // cancelled all the same). An executor task posts its cancelled result on the executor's
    // next pass; a waiting handler task is removed and deleted without a result.
    int CancelExecutorTasks(const uint32_t* ids, int count);
    int CancelHandlerTasks(const uint32_t* ids, int count);

    // The text of a result code into `text` (ZORVA_RESULT_TEXT_SIZE bytes): the table texts of
    // the framework's codes, the peer's own text for -10 (management schema in use, then the
    // device schema, then "未知错误: %d"), `failureText` for any other code. Nothing for null.
    void FormatErrorText(char* text, int code, int parameter, int successText, int failureText,
                         int timeoutText);
    // The session check of a peer error; does nothing while no session delegate is set.
    void CheckSessionError(int peerCode);

    // Schemas: set by start-up, or loaded on first use from the schema source (the device
    // schema). The schema stays owned by the context; null when none is loaded.
    void SetSchemaSource(ZorvaSchemaSource* source);
    void SetSchema(ZorvaSchemaKind kind, std::unique_ptr<CommConfig> schema);
    CommConfig* GetSchema(ZorvaSchemaKind kind);
    // The device schema, loaded on first use.
    CommConfig* GetDeviceCommModel();
    // The management schema of the signed-in account: cloud for a cloud account, else private.
    CommConfig* GetPlatformSchema();

    void SetSessionDelegate(ZorvaSessionDelegate* delegate);
    ZorvaSessionDelegate* GetSessionDelegate();

    ZorvaAppIdentity* GetIdentity() { return &m_identity; }
    ZorvaNewestVersion* GetNewestVersion() { return &m_newestVersion; }
    char* GetDataPath() { return m_dataPath; }
    char* GetExternalDataPath() { return m_externalDataPath; }
    char* GetCachePath() { return m_cachePath; }
    char* GetServerAddress() { return m_serverAddress; }
    char* GetStunAddress() { return m_stunAddress; }
    char* GetBizToken() { return m_bizToken; }
    int IsStopped() const { return m_stopped; }
    void SetStopped(int stopped) { m_stopped = stopped; }
    int GetPushPlatformCode() const { return m_pushPlatformCode; }
    int32_t* GetDownloadRequestIds() { return m_downloadRequestIds; }

    // Number of TLS trust entries this context registered in the process-wide store.
    int GetTrustEntryCount() const { return m_trustEntries; }

private:
    int SetupQueueContext();
    int SetupErrorMessageStash();
    void SetupWorkers();
    void CleanupComm();
    void CleanupMsgQueueContext();

    struct QueueBlock;
    struct QueueBlockDeleter {
        void operator()(QueueBlock* block) const;
    };

    std::unique_ptr<KXHANDLERTHREAD> m_handler;
    std::unique_ptr<KXEXECUTORTHREAD> m_executor;
    std::unique_ptr<KXWCOMMEXECUTOR> m_commExecutor;
    std::unique_ptr<ZorvaErrorMessageStash> m_stash;
    std::unique_ptr<KXEventFlinger> m_flinger;
    std::unique_ptr<KXWMsgQueueTable> m_queueTable;
    std::unique_ptr<QueueBlock, QueueBlockDeleter> m_queues;

    KXWMutex m_schemaLock;
    std::unique_ptr<CommConfig> m_schemas[ZORVA_SCHEMA_COUNT];
    ZorvaSchemaSource* m_schemaSource;
    std::atomic<ZorvaSessionDelegate*> m_sessionDelegate;

    ZorvaAppIdentity m_identity;
    ZorvaNewestVersion m_newestVersion;
    char m_dataPath[ZORVA_PATH_SIZE];
    char m_externalDataPath[ZORVA_PATH_SIZE];
    char m_cachePath[ZORVA_PATH_SIZE];
    char m_serverAddress[16];
    int32_t m_stopped;
    char m_stunAddress[256];
    char m_bizToken[128];
    int32_t m_pushPlatformCode;
    int32_t m_downloadRequestIds[3];
    int m_trustEntries;
};
