#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaerrormessagestash.h"
#include "records/zorvaappidentity.h"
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
// use the accessors. The sub-contexts that Setup makes and Cleanup frees are the exception:
// Cleanup first cancels the executor's tasks and waits until they have left, so a task never
// meets one freed (a task still inside a call when that wait runs out leaves them alive: they
// are freed on the executor's thread once it has left); the UI does not use them while a stop
// runs. The queues, the stash, the
// executor's task table and the id generators take their own locks. The schema slots are
// guarded by the context's schema lock (the device schema is loaded on first use from
// whichever thread asks).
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
    // Called with the peer code of every result posted with -10, on the posting task's thread:
    // 1 when it ended the session, else 0.
    virtual int CheckSessionError(int peerCode) = 0;
};

class ZorvaAccountContext;
class ZorvaNetworkContext;
class ZorvaDeviceListContext;
class ZorvaProjectListCache;
class ZorvaDownloadListDAO;
class ZorvaWindowControllerBase;
class KXWCOMMHLZORVA;
class KXWCOMMHLCLOUD;
class KXWCOMMHLIPC;
class IPCDevice;
class ZorvaBaseTask;
struct IPCAttachInfo_s;
struct ZorvaAppConfig;
struct ZorvaWindowConfig;
// Members of later subsystems: null until their set-up steps make them.
class AlertMessageManager;
class ZorvaPushManager;
class ZorvaCloudStorageIndexCache;
class ZorvaCloudStorageDelegate;
class ZorvaDownloadContext;
class NetServiceContext;
class ZorvaNetworkPipeManagerTask;
class ZorvaPipeManagerDelegate;
class ZorvaNetServiceDelegate;
class ZORVAONBOARDCONTEXT;
struct ZorvaVurnRecord_s;
class ZorvaPlaybackContext;
class ZorvaUserIdTable;
class ZorvaLocalAlbum;
struct IPCPRESET_s;
struct KXWPTZPLAN_s;
template <typename T>
class KXArrayList;

// The steps of starting and stopping the pipe manager and the stream service, in the order
// Setup and Cleanup take them: the "netservice" thread asks the pipe manager, so the manager
// runs first and quits last.
enum class ZorvaServiceStep : int {
    kPipeManagerCreated,
    kPipeDelegateCreated,
    kPipeDelegateGiven,
    kPipeManagerStarted,
    kNetServiceCreated,
    kNetServiceDelegateCreated,
    kNetServiceConfigLoaded,
    kNetServiceStarted,
    kNetServiceStopped,
    kNetServiceJoined,
    kNetServiceReleased,
    kNetServiceDeleted,
    kNetServiceDelegateDeleted,
    kPipeManagerQuit,
    kPipeManagerJoined,
    kPipeManagerDeleted,
    kPipeDelegateDeleted,
};
// Told of each step just after it was taken, on the thread that runs Setup or Cleanup.
using ZorvaServiceStepHook = void (*)(ZorvaServiceStep step, void* user);

// The schemas built into the program: the three management and account schemas from their
// embedded texts, the device schema through its loader. What the context uses when no other
// source is set.
class ZorvaEmbeddedSchemaSource : public ZorvaSchemaSource {
public:
    std::unique_ptr<CommConfig> Load(ZorvaSchemaKind kind) override;
};

// The download context: a map from a download's key to its request id that the downloads own;
// the core only makes and keeps it.
class ZorvaDownloadContext {
public:
    std::map<std::string, uint32_t> entries;
};

// The four callbacks the window controllers hand to their players, with the context as their
// last argument. Each answers -1 without a context.
// Submits the media-encryption switch query of the device to the handler thread (its result on
// `outQueue`): the mapped submit code.
int ZorvaOnGetMediaEncryptSwitch(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                                 void* context);
// "/dev<id>/IsAuthenticationEnabled" into `enabled`; when it is set, -1039 while
// "/dev<id>/IsAuthenticationCompleted" is 0, else 0; when it is not set, "completed" is written 0.
int ZorvaOnCheckAuthentication(const char* deviceId, int32_t* enabled, void* context);
// Submits the user check of the device (its tree entry's credentials) to the handler thread.
int ZorvaOnCheckUserInfo(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                         void* context);
// On success keeps the tree entry's password (encrypted) under "/dev<id>/password" and writes
// "completed" 1; otherwise, or without an entry, "completed" 0. 0.
int ZorvaOnAuthenticationResult(const char* deviceId, int success, void* context);

// The download cache as the core asks it: whether the file of a key is held.
class ZorvaFileCache {
public:
    virtual ~ZorvaFileCache() = default;
    // Writes the cache file path of the key into `path` (ZORVA_PATH_SIZE bytes) when given,
    // held or not; 0 when the cache holds the key's file, else -1.
    virtual int Lookup(char* path, const char* key) = 0;
};

// The device-manager section of the platform module spec: its version text and the eight
// client-permission flags with their count.
struct ZorvaModuleSpecSection {
    char* version;
    int32_t* clientPermissions;
    int32_t* clientPermissionCount;
};

// What onboarding hands AttachDeviceComm about a device it has just bound.
struct ZorvaBindRecord_s {
    int32_t iPort;
    int32_t iDeviceType;
    char szIP[193];
    char szUser[65];
    char szPassword[65];
    char szQRCode[257];
};

// The three flags a cloud snapshot is stored with (each 0 or 1).
struct ZorvaCloudSnapshotFlags_s {
    int32_t f0;
    int32_t f1;
    int32_t f2;
};

// Window-controller modes.
constexpr int ZORVA_WINDOW_MODE_PREVIEW = 1;
constexpr int ZORVA_WINDOW_MODE_PLAYBACK = 2;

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
// Downloader slots of the context.
constexpr int ZORVA_DOWNLOAD_SLOTS = 4;
// Presets one preset page of the device holds at most.
constexpr int ZORVA_PRESET_PAGE = 32;
// Sizes of the texts of the configuration operations, terminator included.
constexpr int ZORVA_CONFIG_TEXT_SIZE = 128;
constexpr int ZORVA_VERSION_MD5_SIZE = 33;
// Cloud snapshot and any-file cache names.
constexpr int ZORVA_CACHE_NAME_SIZE = 512;
// Polls of 1 ms the server test waits for its reply.
constexpr int ZORVA_TEST_SERVER_POLLS = 3000;

class ZorvaAppContextInternal {
public:
    // Payload limits of the queues: 32 bytes, 512 on the album and alert queues.
    static constexpr int kNarrowPayload = 32;
    static constexpr int kWidePayload = 512;
    static constexpr int kQueueCapacity = 256;
    static constexpr int kExecutorSlots = 256;
    static constexpr int kHandlerQueue = 64;
    static constexpr int kCommSlots = 368;
    // How long clean-up waits for the cancelled executor tasks to leave. Each pass of a task is
    // short (replies are polled, never waited for), so this is only reached by a task that hangs.
    static constexpr int kCleanupTaskWaitMs = 5000;
    // How long clean-up waits, per window controller, for the walls' stopped players to end: a
    // player whose camera or stream service went silent ends at its own time-outs, which stay
    // under this.
    static constexpr int kPlayersEndWaitMs = 15000;
    // What a waiting stop allows its clean-up: the waits above (both controllers) and a margin
    // for the steps that free at once.
    static constexpr int kCleanupWaitMs = kCleanupTaskWaitMs + 2 * kPlayersEndWaitMs + 5000;
    // How long the end of the context waits for each of its threads to leave its loop.
    static constexpr int kThreadEndWaitMs = 3000;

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
    // Whether the caller is the executor's own thread, which cannot wait for its tasks to leave.
    bool IsExecutorThread() const;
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
    // The session check of a peer error: 1 when it ended the session, else 0 (always 0 while
    // no session delegate is set).
    int CheckSessionError(int peerCode);
    // A broadcast (a result message that answers no request) on queue 0: code, value and
    // 64-bit value. With runNow the broadcast task runs on the calling thread (its result);
    // otherwise it is posted to the handler thread (the mapped submit code).
    int PostBroadcast(int code, int value, int runNow, int64_t value64);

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
    ZorvaAppIdentity* GetAppIdentity() { return GetIdentity(); }
    ZorvaNewestVersion* GetNewestVersion() { return &m_newestVersion; }
    ZorvaNewestVersion* GetNewestVersionRecord() { return GetNewestVersion(); }
    char* GetDataPath() { return m_dataPath; }
    char* GetServerIpText() { return m_serverAddress; }
    char* GetExternalDataPath() { return m_externalDataPath; }
    char* GetCachePath() { return m_cachePath; }
    char* GetServerAddress() { return m_serverAddress; }
    char* GetStunAddress() { return m_stunAddress; }
    char* GetBizToken() { return m_bizToken; }
    int IsStopped() const { return m_stopped; }
    void SetStopped(int stopped) { m_stopped = stopped; }
    int GetPushPlatformCode() const { return m_pushPlatformCode; }
    // The request ids of the application's downloaders (ZORVA_DOWNLOAD_SLOTS): cloud snapshots,
    // device recordings, cloud recordings, files.
    int32_t* GetDownloadRequestIds() { return m_downloadRequestIds; }

    // Number of TLS trust entries this context registered in the process-wide store.
    int GetTrustEntryCount() const { return m_trustEntries; }

    // ---- start-up and shut-down ----
    // Setup makes the stores, the comms and every sub-context in a fixed order; Cleanup frees
    // them in its own. No step stops the sequence: each one's code is ORed into the result.
    // Both run on the handler thread (the start and stop tasks). Each step skips what exists.
    int Setup();
    int Cleanup();
    // Ends the context's threads for its destruction, each waited for at most
    // kThreadEndWaitMs: true once all have ended. False when one is still inside a call; it is
    // logged by name, nothing is freed from then on, and the caller keeps the context (with
    // everything that thread may still touch) alive until the process ends.
    bool EndThreads();
    int SetupAppConfig();
    int SetupComm();
    int SetupZorvaComm();
    int SetupZorvaCloudComm();
    int SetupCloudComm();
    int SetupDeviceCommModel();
    int SetupFileCache();
    int SetupDeviceListContext();
    int SetupNetworkContext();
    int SetupAccountContext();
    int SetupAlertPushContext();
    int SetupAlertMessageManager();
    int SetupPipeManager();
    int SetupNetServiceContext();
    int SetupCloudStorageContext();
    // The cloud-storage client's delegate (a new one each start-up; the playback controller gets
    // it). 0, or -1.
    int SetupCloudStorageDelegate();
    int SetupWindowControllers();
    int SetupOnboardContext();
    int SetupDownloadContext();
    // The local album on the external data path, serving its results on the album queue.
    int SetupLocalAlbum();
    // The playback search context, bound to this core (step 6 of Setup); deleted by its
    // clean-up, which a running playback task survives (it ends on its next pass).
    int SetupPlaybackContext();
    // How a clean-up step lets go of what it took out of the context: `release` frees what it
    // is given now, or once a task still held past the clean-up's wait has left (the executor
    // runs the frees in the order given). The steps below that take one free at once without.
    using Release = std::function<void(std::function<void()>)>;
    int CleanupPlaybackContext(const Release& release = Release());
    // Deletes the playback user-id table that SetupDownloadContext makes.
    int CleanupDownloadContext(const Release& release = Release());
    int CleanupWindowControllers();
    int CleanupNetServiceContext();
    int CleanupPipeManager();
    int DeleteCloudStorageDelegate();
    int CleanupDeviceListContext(const Release& release);
    int CleanupAccountContext(const Release& release = Release());
    // The network context goes with the configuration whose keys it reads, before it.
    int CleanupAppConfig(const Release& release = Release());
    // The album's working thread is stopped and joined at once; the album itself goes by
    // `release`.
    int DeleteLocalAlbum(const Release& release = Release());
    int CleanupNetworkContext(const Release& release = Release());
    // A store closed by a deferred free logs its failure; the step then answers 0.
    int DeleteDownloadListDAO(const Release& release = Release());
    // Who is told of the steps of the pipe manager and the stream service (null: no one). Set
    // before Setup; the order of those steps is what it lets a test see.
    void SetServiceStepHook(ZorvaServiceStepHook hook, void* user);
    // Copies the identity texts (a null OS build takes the OS version, a null device id the
    // terminal id, a null app type keeps the current one) and rebuilds the cloud-account query.
    int SetAppInfo(const char* model, const char* osVersion, const char* osBuild,
                   const char* appName, const char* appVersion, const char* versionCode,
                   const char* terminalId, const char* deviceId, const char* appType);
    // Hands the cloud-account comm its query text, when that comm exists. 0, or -1.
    int UpdateCloudQuery();
    // The query text of the identity and the network type into `out` (`size` bytes, at most
    // 2 048 used). 0, or -1 when it does not fit.
    int BuildCloudQuery(char* out, int size);
    ZorvaNetworkContext* GetNetworkContext() { return m_networkContext.get(); }
    // Trusts a private server whose certificate does not verify by its SHA-256 fingerprint, for
    // exactly that address and port: pinned in the process-wide TLS store, kept in
    // "/server/trustedHost" ("<address>:<port>") and "/server/trustedFingerprint", replacing
    // (and unpinning) an earlier trust. An empty fingerprint takes the trust back. 0, or -1 for
    // a bad fingerprint, an address that does not fit the key or an unwritable store.
    int TrustServerCertificate(const char* address, int port, const char* fingerprint);
    // The stored trust's fingerprint when it is for exactly that address and port: 0, or -1
    // (also when it does not fit `size`; `fingerprint` then empty when given).
    int GetTrustedServerCertificate(const char* address, int port, char* fingerprint, int size);
    // Pins the stored trust again (start-up). 0 when there is none or it was pinned.
    int ApplyStoredServerTrust();

    // ---- sub-contexts and comms ----
    // The set-up steps hand them in, before other threads use the context; the context owns
    // them from then on (a comm is registered with the comm executor here and unregistered
    // before it is deleted). Null until then.
    void SetAccountContext(std::unique_ptr<ZorvaAccountContext> account);
    void SetAppConfig(std::unique_ptr<ZorvaAppConfig> config);
    void SetDeviceListContext(std::unique_ptr<ZorvaDeviceListContext> devices);
    void SetProjectListCache(std::unique_ptr<ZorvaProjectListCache> cache);
    void SetFileCache(std::unique_ptr<ZorvaFileCache> cache);
    void SetPrivateComm(std::unique_ptr<KXWCOMMHLZORVA> comm);
    void SetZorvaCloudComm(std::unique_ptr<KXWCOMMHLZORVA> comm);
    void SetCloudComm(std::unique_ptr<KXWCOMMHLCLOUD> comm);
    ZorvaAccountContext* GetAccountContext() { return m_accountContext.get(); }
    ZorvaAppConfig* GetAppConfig() { return m_appConfig.get(); }
    ZorvaDeviceListContext* GetDeviceListContext() { return m_deviceListContext.get(); }
    ZorvaProjectListCache* GetProjectListCache() { return m_projectListCache.get(); }
    ZorvaFileCache* GetFileCache() { return m_fileCache.get(); }
    KXWCOMMHLZORVA* GetPrivateComm() { return m_privateComm.get(); }
    KXWCOMMHLZORVA* GetZorvaCloudComm() { return m_zorvaCloudComm.get(); }
    KXWCOMMHLCLOUD* GetCloudComm() { return m_cloudComm.get(); }
    // The management comm of the signed-in account: the cloud one for a cloud account, else the
    // private one.
    KXWCOMMHLZORVA* GetPlatformComm();
    AlertMessageManager* GetAlertMessageManager() { return m_alertMessageManager; }
    ZorvaPushManager* GetPushManager() { return m_pushManager; }
    ZorvaCloudStorageIndexCache* GetCloudStorageIndexCache() { return m_cloudStorageIndexCache; }
    ZorvaCloudStorageDelegate* GetCloudStorageDelegate() { return m_cloudStorageDelegate; }
    ZorvaDownloadContext* GetDownloadContext() { return m_downloadContext; }
    NetServiceContext* GetNetServiceContext() { return m_netServiceContext; }
    ZorvaNetworkPipeManagerTask* GetPipeManager() { return m_pipeManager; }
    ZORVAONBOARDCONTEXT* GetOnboardContext() { return m_onboardContext; }
    ZorvaPlaybackContext* GetPlaybackContext() { return m_playbackContext; }
    // The media-list user ids of the downloads (made by the download set-up).
    ZorvaUserIdTable* GetPlaybackUserIdTable() { return m_playbackUserIdTable; }
    // Null until the local album exists.
    ZorvaLocalAlbum* GetLocalAlbum() { return m_localAlbum; }
    KXWZorvaModuleSpec_s* GetPlatformModuleSpec() { return &m_moduleSpec; }
    KXWZorvaSystemVersion_s* GetPlatformSystemVersion() { return &m_systemVersion; }
    // The device-manager section for the name "deviceManager"; null for any other.
    ZorvaModuleSpecSection* GetModuleSpecSection(const char* name);
    // The part of the module spec that begins with the module "preview".
    ZorvaModuleSpecSection* GetModuleSpecPreviewPart() { return &m_previewSection; }
    // Copies the preview wall of the app configuration; -1 without one.
    int GetPreviewWindowConfig(ZorvaWindowConfig* out);
    // The UI's video-wall controllers (mode 1 preview, 2 playback); they stay the UI's. While
    // none is registered the calls to it do nothing.
    void RegisterWindowController(int mode, ZorvaWindowControllerBase* controller);
    ZorvaWindowControllerBase* GetWindowController(int mode);
    // The download-list DAO, opened on first use through "DownloadListDAOVersion"; null when
    // it cannot be opened.
    ZorvaDownloadListDAO* GetDownloadListDAO();

    // ---- configuration keys (the app configuration's store; 0 or the store's code) ----
    int GetCurrentEnterpriseID(int32_t* id);
    int SetCurrentEnterpriseID(int32_t id);
    int GetCurrentEnterpriseName(char* out, int size);
    int SetCurrentEnterpriseName(const char* name);
    int GetCurrentProjectID(char* out, int size);
    int SetCurrentProjectID(const char* id);
    int GetCurrentProjectName(char* out, int size);
    int SetCurrentProjectName(const char* name);
    int GetCurrentProjectPath(char* out, int size);
    int SetCurrentProjectPath(const char* path);
    // The value itself; 0 when it cannot be read.
    int GetDecodeMode();
    int SetDecodeMode(int32_t mode);
    int GetDevicePassword(const char* deviceId, char* out, int size);
    int SetDevicePassword(const char* deviceId, const char* password);
    int GetAuthenticationCompleted(const char* deviceId, int32_t* value);
    int SetAuthenticationCompleted(const char* deviceId, int32_t value);
    int GetAuthenticationEnabled(const char* deviceId, int32_t* value);
    int SetAuthenticationEnabled(const char* deviceId, int32_t value);
    int GetManualAlarmEndTime(const char* deviceId, int64_t* value);
    int SetManualAlarmEndTime(const char* deviceId, int64_t value);
    // `address` holds ZORVA_CONFIG_TEXT_SIZE bytes. -1 only for null outputs or an unreadable
    // store: absent keys leave the address and the port as they were.
    int GetServerAddress(char* address, int32_t* port);
    int SetServerAddress(const char* address, int32_t port);
    int GetTrayOnClose(int32_t* value);
    int SetTrayOnClose(int32_t value);
    int GetIsLoginCloud(int32_t* value);
    int SetIsLoginCloud(int32_t value);
    int GetCurrentLoginUsername(char* out, int size);
    int SetCurrentLoginUsername(const char* name);
    // `out` holds ZORVA_PATH_SIZE bytes.
    int GetExternalDataPathKey(char* out);
    int SetExternalDataPathKey(const char* path);
    int GetBiometricLogin(const char* account, int32_t* value);
    int SetBiometricLogin(const char* account, int32_t value);
    // Each output optional; names and file names of ZORVA_CONFIG_TEXT_SIZE bytes, the MD5 of
    // ZORVA_VERSION_MD5_SIZE.
    int GetVersionDownloadInfo(int32_t* code, char* name, char* fileName, char* md5);
    int SetVersionDownloadInfo(int32_t code, const char* name, const char* fileName,
                               const char* md5);
    int ClearVersionDownloadInfo();
    int GetVersionRemindInfo(int32_t* code, char* name, int32_t* remind);
    int SetVersionRemindInfo(int32_t code, const char* name, int32_t remind);
    // The current project's row of the region table (ZORVA_CONFIG_PATH_SIZE bytes each).
    int GetCurrentRegionName(char* out);
    int GetCurrentRegionPath(char* out);
    int SetCurrentRegion(const char* name, const char* path);

    // ---- paths and texts ----
    // "<data>/cover" into `out` (ZORVA_PATH_SIZE bytes).
    int GetCoverFolder(char* out);
    // "<data>/cover/<id>.jpg"; -1 for a null buffer and for an id that could leave the folder
    // (empty, "." or "..", or holding '/', '\' or a control character).
    int GetCoverPath(char* out, const char* id);
    // Whether a file name that comes from outside stays inside its folder: not empty, "." or
    // "..", and without '/', '\\' or control characters.
    static bool IsSafeFileId(const char* id);
    // The folder of the preset pictures, with its trailing '/' (ZORVA_PATH_SIZE bytes).
    int GetPresetFolder(char* out);
    // -1 (FATAL logged) for 512 characters or more.
    int SetExternalDataPath(const char* path);
    // The installer file the version download wrote (ZORVA_PATH_SIZE bytes).
    char* GetInstallerPath() { return m_installerPath; }
    int SetBizToken(const char* token);
    int SetStunAddress(const char* address);

    // ---- selection and user data ----
    int SetCurrentProjectAndName(const char* projectId, const char* name);
    // Starts a region walker of the preview and playback views (ZorvaLoadRegionsTask, kind 0)
    // on the executor, with the device list context: mode 0 loads the tree of the project `id`,
    // modes 1 and 2 the node `id`. Out-queue 3 when `internal`, else 0. The mapped submit code.
    int LoadRegionsOfProject(uint32_t* requestId, const char* id, int32_t mode, int internal);
    // Reads the cloud-storage service record of the device (an empty or null id: of every
    // device of every project) into the cloud-storage index cache (ZorvaGetCloudStorageTask on
    // the executor). The project and region come from the device's tree entry, read under the
    // tree lock. Out-queue 3 when `internal`, else 0. The mapped submit code.
    int GetCloudStorage(uint32_t* requestId, const char* deviceId, int internal);
    // Selects the stored project and region in the device list context; 0.
    int InitDeviceListContext();
    int ClearCurrentSelection();
    // Forgets the previous user's walls, tree, projects, selection, device keys and menus.
    int ClearUserData();
    int DeleteAllDeviceKeys();
    int DeleteCurrentProjectNameAndPath();

    // ---- rights ----
    // 0 when the menu list holds exactly that name; -1 otherwise.
    int HasUserMenu(const char* name);
    bool HasAnyClientPermission();
    void ApplyStreamRights();
    void SetAuthorityChanged(int flag);
    void SetCloudLoginOnControllers(int flag);

    // ---- services ----
    int ResetCommConnections();
    void RefreshPipeDevices();
    void OptimizePipes();
    // Cancels the recorded task of every cached device and the downloader tasks, clearing the
    // ids (device cache lock, then the executor's task lock).
    void CancelDeviceTasks();
    // The downloaders of device and cloud recordings (slots 1 and 2); with the executor's task
    // lock when `takeLock`.
    void CancelDownloadTasks(int takeLock);

    // ---- tasks and device operations ----
    // The convention of the task-starting operations: out-queue of the caller's flag (3 for a
    // task started by a task, 0 otherwise), submitted owned to the executor (with its task lock)
    // or the handler thread, deleted when that fails. The mapped submit code.
    int StartAppTask(ZorvaBaseTask* task, int internal, int onHandler);
    // "cloud_snapshot_<device>_<user id>_<time>_<flag word>" into `out` (ZORVA_CACHE_NAME_SIZE).
    int MakeCloudSnapshotName(const char* deviceId, int64_t time, char* out,
                              const ZorvaCloudSnapshotFlags_s* flags);
    // The name under which the file cache holds the snapshot, whatever flags it was stored
    // with. 0 with the name and flags, -1 when none is held.
    int FindCachedCloudSnapshotName(const char* deviceId, int64_t time, char* name,
                                    ZorvaCloudSnapshotFlags_s* flags);
    // The cached snapshot's path (ZORVA_PATH_SIZE bytes). 0, or -1 when none is held.
    int GetCachedCloudSnapshotPath(const char* deviceId, int64_t time, char* path,
                                   ZorvaCloudSnapshotFlags_s* flags);
    // "download_any_file_<text>" into `out` (ZORVA_CACHE_NAME_SIZE bytes).
    int MakeDownloadAnyFileName(const char* text, char* out);
    // Form checks against a schema: 0 when the value passes, the failed rule's code (its text
    // into `errorText`, KXWCOMM_MESSAGE_SIZE bytes), -1 when the schema has no such entry.
    int SanityCheck(const char* value, const char* comm, const char* group, const char* key,
                    char* errorText);
    int SanityCheckPrivate(const char* value, const char* comm, const char* group, const char* key,
                           char* errorText);
    int SanityCheckCloudAccount(const char* value, const char* comm, const char* group,
                                const char* key, char* errorText);
    int SanityCheckDevice(const char* value, const char* comm, const char* group, const char* key,
                          char* errorText);
    // Gives a newly bound device its link over the platform comm. 0, or -1.
    int AttachDeviceComm(IPCDevice* device, const ZorvaBindRecord_s* bind,
                         const IPCAttachInfo_s* link);
    // A download's result from the device layer's code: the mapped code and the stash id of
    // its text. 0, or -1 for null outputs.
    int SetDownloadResult(int32_t* resultCode, int32_t* textId, int deviceCode);

    // ---- device-data readers ----
    // Each reads the reply of `commId` out of the link that carried it (the parser's code into
    // `result`) and stores it into the cached record of `deviceId`, found again under lock 0.
    // 0; -1 for a missing argument or a reply that does not parse (nothing stored, except the
    // disks parsed before a failing one); -6 when the record left the cache.
    int PeekDeviceAlarmStatus(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link,
                              int commId);
    // More than 32 disks: -1 with the record untouched.
    int PeekHardDiskInfo(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link, int commId);
    // The hard-disk list (up to 32, HardDisks) of a device whose storage interface is above
    // version 1, else the SD list (up to 3, SdCards).
    int PeekSDCardInfo(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link, int commId);
    int PeekStorageLoopStatus(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link,
                              int commId);
    // The PTZ plans of the reply ("ptz_plan", the channel's weekday tables, channel index 0 for
    // the first): the record's plans become those of the first weekday from Sunday on that has
    // any (none when no day has one).
    int PeekPtzPlan(int32_t* result, const char* deviceId, KXWCOMMHLIPC* link, int commId,
                    int channel);
    // Appends the presets of one page (at most ZORVA_PRESET_PAGE) to the record's presets, each
    // without a snapshot; their number goes to `count`.
    int PeekPresetList(int32_t* result, int32_t* count, const char* deviceId, KXWCOMMHLIPC* link,
                       int commId, int channel);
    // Copies of the device's presets (id and name; with `withImages` also the snapshot index,
    // length and data) appended to `out`. 0; -1 for a null list; -6 when it is not cached.
    int DevGetPresetList(KXArrayList<IPCPRESET_s>* out, const char* deviceId, int withImages,
                         int channel);
    // Copies of the device's PTZ plans appended to `out`; 0, -1 for a null list, -6 when the
    // device is not cached.
    int DevGetPtzPlanList(KXArrayList<KXWPTZPLAN_s>* out, const char* deviceId);
    // The preset's snapshot "<preset folder><device>_<channel>_<preset>.jpg" (ZORVA_PATH_SIZE
    // bytes); -1 for a null buffer or a device id that could leave the folder.
    int GetPresetImagePath(char* out, const char* deviceId, int channel, int preset);
    // Removes that snapshot file; 0 also when there was none, -1 for an unsafe id.
    int DeletePresetImage(const char* deviceId, int channel, int preset);

    // ---- device tasks started by the core ----
    // The alarm-enabled and storage-information reads of a device (executor), and the check of
    // a device user's name and password (handler). Out-queue 3 when `internal`, else 0. The
    // mapped submit code.
    int GetDeviceAlarmEnabled(uint32_t* requestId, const char* deviceId, int internal);
    int GetSDCardInfo(uint32_t* requestId, const char* deviceId, int internal);
    int CheckUserInfo(uint32_t* requestId, const char* deviceId, const char* username,
                      const char* password, int internal);
    // Loads the device's details and capabilities into its cached record (a new record when it
    // is not cached; ZorvaLoadDeviceInfoTask on the executor). Out-queue 3 when `internal`, else
    // 0. The mapped submit code.
    int LoadDeviceInfo(uint32_t* requestId, const char* deviceId, int internal);

    // ---- onboarding tasks ----
    // Each builds its task (texts copied when not null), replies on queue 3 when `internal`,
    // else 0, submits it to the executor and returns the mapped submit code (the task deleted
    // when refused). The device login uses `device`'s link and stores the password there.
    int BindByIP(uint32_t* requestId, const char* projectId, const char* regionId, const char* ip,
                 int port, const char* username, const char* password, int deviceType,
                 int internal);
    int BindByQRCode(uint32_t* requestId, const char* projectId, const char* regionId,
                     const char* code, const char* username, const char* password, int internal);
    int DeviceLogin(uint32_t* requestId, IPCDevice* device, const char* username,
                    const char* password, int internal);
    int GetDeviceStatus(uint32_t* requestId, const char* projectId, const char* code, int internal);
    int GetDeviceStatusByMac(uint32_t* requestId, const char* mac, int internal);
    int MoveDeviceAfterBind(uint32_t* requestId, const char* deviceId, const char* regionId,
                            const char* code, const char* password, int move, int internal);
    int MoveDeviceUnderProjectAndRegion(uint32_t* requestId, const char* projectId,
                                        const char* regionId, const char* deviceId, int internal);
    int PrivateAddDevice(uint32_t* requestId, const std::vector<std::string>* deviceIds,
                         const char* projectId, const char* regionId, const char* username,
                         const char* password, const char* initUsername, const char* initPassword,
                         const char* key, const char* barCode, int internal);
    int PrivateBindByQRCode(uint32_t* requestId, const char* projectId, const char* regionId,
                            const char* code, const char* username, const char* password,
                            const char* initUsername, const char* initPassword, int internal);
    int PrivateDiscoverDevice(uint32_t* requestId, const char* projectId, const char* regionId,
                              const char* username, const char* password, const char* initUsername,
                              const char* initPassword, const char* mac, const char* barCode,
                              int internal);
    int SetDeviceAddress(uint32_t* requestId, const ZorvaVurnRecord_s* vurn, const char* ip,
                         int port, const char* username, const char* password, int deviceType,
                         int internal);
    // The PTZ tasks the add-tour task starts as its steps (and the API): the weekday plans read
    // and set (each plan of the caller's list copied), the park action and a tour's spots (at
    // most 32; the speeds only when the tilt speeds are given; no name: the single tour). Out-queue
    // 3 when `internal`, else 0. The mapped submit code.
    int DevGetPtzPlan(uint32_t* requestId, const char* deviceId, int internal);
    int SetMultiPointPlan(uint32_t* requestId, const char* deviceId,
                          const KXArrayList<KXWPTZPLAN_s>* plans, int internal);
    int SetParkConfig(uint32_t* requestId, int enabled, int parkTime, const char* deviceId,
                      int internal, int actionMode, int actionId);
    int ModifyPtzTourInfo(uint32_t* requestId, const int32_t* spotIds, const int32_t* stayTimes,
                          int count, const char* deviceId, int internal, int tourId,
                          const char* name, const float* pans, const float* tilts);

private:
    int SetupQueueContext();
    int SetupErrorMessageStash();
    void SetupWorkers();
    void CleanupComm();
    void CleanupMsgQueueContext();
    void ServiceStepTaken(ZorvaServiceStep step);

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
    char m_installerPath[ZORVA_PATH_SIZE];
    char m_serverAddress[16];
    int32_t m_stopped;
    char m_stunAddress[256];
    char m_bizToken[128];
    int32_t m_pushPlatformCode;
    int32_t m_downloadRequestIds[ZORVA_DOWNLOAD_SLOTS];
    int m_trustEntries;

    ZorvaEmbeddedSchemaSource m_embeddedSchemas;
    std::unique_ptr<ZorvaNetworkContext> m_networkContext;
    std::unique_ptr<ZorvaAccountContext> m_accountContext;
    std::unique_ptr<ZorvaAppConfig> m_appConfig;
    std::unique_ptr<ZorvaDeviceListContext> m_deviceListContext;
    std::unique_ptr<ZorvaProjectListCache> m_projectListCache;
    std::unique_ptr<ZorvaFileCache> m_fileCache;
    std::unique_ptr<KXWCOMMHLZORVA> m_privateComm;
    std::unique_ptr<KXWCOMMHLZORVA> m_zorvaCloudComm;
    std::unique_ptr<KXWCOMMHLCLOUD> m_cloudComm;
    KXWMutex m_downloadDaoLock;
    std::unique_ptr<ZorvaDownloadListDAO> m_downloadListDAO;
    std::atomic<ZorvaWindowControllerBase*> m_previewController;
    std::atomic<ZorvaWindowControllerBase*> m_playbackController;
    AlertMessageManager* m_alertMessageManager;
    ZorvaPushManager* m_pushManager;
    ZorvaCloudStorageIndexCache* m_cloudStorageIndexCache;
    ZorvaCloudStorageDelegate* m_cloudStorageDelegate;
    ZorvaDownloadContext* m_downloadContext;
    NetServiceContext* m_netServiceContext;
    ZorvaNetworkPipeManagerTask* m_pipeManager;
    ZorvaPipeManagerDelegate* m_pipeDelegate = nullptr;
    ZorvaNetServiceDelegate* m_netServiceDelegate = nullptr;
    ZorvaServiceStepHook m_serviceStepHook = nullptr;
    void* m_serviceStepUser = nullptr;
    ZORVAONBOARDCONTEXT* m_onboardContext;
    ZorvaPlaybackContext* m_playbackContext;
    ZorvaUserIdTable* m_playbackUserIdTable;
    ZorvaLocalAlbum* m_localAlbum;
    KXWZorvaModuleSpec_s m_moduleSpec;
    KXWZorvaSystemVersion_s m_systemVersion;
    ZorvaModuleSpecSection m_deviceManagerSection;
    ZorvaModuleSpecSection m_previewSection;
};
