// Start-up and shut-down of the core: the steps of Setup and Cleanup, the comm stacks with their
// schemas, the cloud-account query text and the media-authentication callbacks.
//
// Each step skips what already exists. The window controllers are the UI's: it registers them,
// and start-up hands them their settings (with none registered, the step logs that the service
// is absent and counts 0).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/alert/alertmessagemanager.h"
#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/app/zorvapushmanager.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/app/zorvaservicedelegates.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "core/download/kxfilelist.h"
#include "core/download/zorvauseridtable.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvautils.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvabasedao.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvaprojectlistcache.h"
#include "net/pipe/zorvanetworkpipemanagertask.h"
#include "streamservice/netservicecontext.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxsslcontextstore.h"
#include "util/store/kxwdir.h"

namespace {

// Module of the onboarding and download lines.
constexpr int kOnboardLogModule = 6;
constexpr int kCloudServicePort = 443;
constexpr char kFallbackServerAddress[] = "127.0.0.1";
constexpr int kFallbackServerPort = 8888;
constexpr int kCloudQuerySize = 2048;
constexpr char kExternalDataPathKey[] = "/externalDataPath";
// "/externalDataPath" is read with at most this many characters.
constexpr int kExternalPathChars = 260;

std::unique_ptr<CommConfig> loadEmbedded(std::string_view schema, std::string_view messages) {
    // The embedded texts are cut into the loader's fixed records (256 and 512 bytes).
    auto config = std::make_unique<CommConfig>();
    if (CommConfigLoadFromText(config.get(), schema, messages) != 0) {
        return nullptr;
    }
    return config;
}

std::string databasePath(const char* dataPath, const char* file) {
    return std::string(dataPath) + "/" + ZORVA_DATABASE_FOLDER + "/" + file;
}

void absent(const char* step) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: %s: service absent\n", step);
}

// Appends "<name><encoded value>" when the value is set; false when the text would not fit.
bool appendQuery(std::string* query, const char* name, const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return true;
    }
    std::string encoded(std::strlen(value) * 3 + 1, '\0');
    KXWUrlEncode(value, &encoded[0]);
    encoded.resize(std::strlen(encoded.c_str()));
    *query += name;
    *query += encoded;
    return query->size() < static_cast<size_t>(kCloudQuerySize);
}

// Copies as much of the text as fits, always terminated.
void copyText(char* out, size_t size, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) {
        std::memcpy(out, text, n);
    }
    out[n] = '\0';
}

// Frees at once without a `release` (no task was left at the clean-up), else hands the free to it.
void releaseWith(const ZorvaAppContextInternal::Release& release, std::function<void()> free) {
    if (release) {
        release(std::move(free));
    } else {
        free();
    }
}

int closeDownloadListDAO(ZorvaDownloadListDAO* dao) {
    if (dao->Close() != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to DeInit DownloadListDAO!\n");
        return -1;
    }
    return 0;
}

}  // namespace

std::unique_ptr<CommConfig> ZorvaEmbeddedSchemaSource::Load(ZorvaSchemaKind kind) {
    switch (kind) {
        case ZORVA_SCHEMA_PRIVATE_MANAGEMENT:
            return loadEmbedded(commschema::zorvaServerSchema(), commschema::zorvaServerMessages());
        case ZORVA_SCHEMA_CLOUD_MANAGEMENT:
            return loadEmbedded(commschema::zorvaCloudSchema(), commschema::zorvaCloudMessages());
        case ZORVA_SCHEMA_CLOUD_ACCOUNT:
            return loadEmbedded(commschema::cloudAccountSchema(),
                                commschema::cloudAccountMessages());
        case ZORVA_SCHEMA_DEVICE: {
            auto config = std::make_unique<CommConfig>();
            return KXWLoadIPCSchema(config.get()) == 0 ? std::move(config) : nullptr;
        }
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Setup

int ZorvaAppContextInternal::Setup() {
    if (m_schemaSource == nullptr) {
        SetSchemaSource(&m_embeddedSchemas);
    }
    int result = SetupAppConfig();
    result |= SetupComm();
    result |= SetupFileCache();
    result |= SetupDeviceListContext();
    SetupNetworkContext();
    SetupPlaybackContext();
    result |= SetupAccountContext();
    result |= SetupAlertPushContext();
    SetupAlertMessageManager();
    result |= SetupPipeManager();
    result |= SetupNetServiceContext();
    SetupCloudStorageContext();
    SetupCloudStorageDelegate();
    result |= SetupLocalAlbum();
    result |= SetupWindowControllers();
    result |= SetupOnboardContext();
    SetupDownloadContext();
    m_stopped = 0;
    return result;
}

int ZorvaAppContextInternal::SetupAppConfig() {
    if (m_appConfig) {
        return 0;
    }
    auto config = std::unique_ptr<ZorvaAppConfig>(new (std::nothrow) ZorvaAppConfig());
    if (!config) {
        return -1;
    }
    char folder[ZORVA_PATH_SIZE * 2];
    std::snprintf(folder, sizeof(folder), "%s/%s", m_dataPath, ZORVA_DATABASE_FOLDER);
    KXWMakeDirs(folder);
    const std::string path = databasePath(m_dataPath, ZORVA_DB_APPCONFIG);
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ******** SetupAppConfig %s ********\n",
                path.c_str());
    // The configuration is handed in even when its store does not open: the operations then
    // answer -1 from the store, and the keys of later steps fall back as an unreadable store.
    const int opened = ZorvaAppConfigOpen(path.c_str(), config.get());
    ZorvaAppConfig* raw = config.get();
    SetAppConfig(std::move(config));
    if (opened != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to init app config\n");
        return -1;
    }
    char external[ZORVA_PATH_SIZE] = {};
    if (ZorvaConfigGetString(kExternalDataPathKey, external, kExternalPathChars + 1, &raw->store) ==
            0 &&
        external[0] != '\0' && KXWMakeDirs(external) == 0) {
        SetExternalDataPath(external);
    }
    if (raw->Load() != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to load app config\n");
        return -1;
    }
    return 0;
}

int ZorvaAppContextInternal::SetupComm() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ******** SetupComm ********\n");
    int code = SetupZorvaComm();
    if (code == 0) {
        code = SetupZorvaCloudComm();
    }
    if (code == 0) {
        code = SetupCloudComm();
    }
    return code;
}

int ZorvaAppContextInternal::SetupZorvaComm() {
    if (GetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT) == nullptr) {
        std::unique_ptr<CommConfig> schema =
            m_schemaSource != nullptr ? m_schemaSource->Load(ZORVA_SCHEMA_PRIVATE_MANAGEMENT)
                                      : nullptr;
        if (!schema) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to load private schema\n");
            return -1;
        }
        SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
    }
    if (m_privateComm) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "******** SetupZorvaComm ********\n");
    char address[ZORVA_CONFIG_TEXT_SIZE] = {};
    int32_t port = 0;
    if (GetServerAddress(address, &port) != 0) {
        // Only an unreadable store falls back; keys that are merely absent stay empty.
        copyText(address, sizeof(address), kFallbackServerAddress);
        port = kFallbackServerPort;
    }
    auto comm = std::unique_ptr<KXWCOMMHLZORVA>(
        new (std::nothrow) KXWCOMMHLZORVA(GetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT), address, port,
                                          KXWGetBuiltinSecret(KXW_SETTING_TLS_DOMAIN_RELAY)));
    if (!comm) {
        return -1;
    }
    SetPrivateComm(std::move(comm));
    ApplyStoredServerTrust();
    return 0;
}

int ZorvaAppContextInternal::SetupZorvaCloudComm() {
    if (GetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT) == nullptr) {
        std::unique_ptr<CommConfig> schema =
            m_schemaSource != nullptr ? m_schemaSource->Load(ZORVA_SCHEMA_CLOUD_MANAGEMENT)
                                      : nullptr;
        if (!schema) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppContext:: Failed to load hosted management schema\n");
            return -1;
        }
        SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
    }
    if (m_zorvaCloudComm) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "******** SetupZorvaCloudComm ********\n");
    auto comm = std::unique_ptr<KXWCOMMHLZORVACLOUD>(new (std::nothrow) KXWCOMMHLZORVACLOUD(
        GetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT),
        KXWGetBuiltinSecret(KXW_SETTING_HOSTED_MANAGEMENT_URL), kCloudServicePort));
    if (!comm) {
        return -1;
    }
    SetZorvaCloudComm(std::move(comm));
    return 0;
}

int ZorvaAppContextInternal::SetupCloudComm() {
    if (GetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT) == nullptr) {
        std::unique_ptr<CommConfig> schema =
            m_schemaSource != nullptr ? m_schemaSource->Load(ZORVA_SCHEMA_CLOUD_ACCOUNT) : nullptr;
        if (!schema) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppContext:: Failed to load cloud-account schema\n");
            return -1;
        }
        SetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT, std::move(schema));
    }
    if (m_cloudComm) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "******** SetupCloudComm ********\n");
    auto comm = std::unique_ptr<KXWCOMMHLCLOUD>(new (std::nothrow) KXWCOMMHLCLOUD(
        GetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT), KXWGetBuiltinSecret(KXW_SETTING_CLOUD_ACCOUNT_URL),
        kCloudServicePort));
    if (!comm) {
        return -1;
    }
    SetCloudComm(std::move(comm));
    return UpdateCloudQuery();
}

int ZorvaAppContextInternal::SetupDeviceCommModel() {
    if (m_schemaSource == nullptr) {
        SetSchemaSource(&m_embeddedSchemas);
    }
    return GetDeviceCommModel() != nullptr ? 0 : -1;
}

int ZorvaAppContextInternal::SetupFileCache() {
    // A cache handed in beforehand (tests) is kept.
    if (m_fileCache) {
        return 0;
    }
    const std::string folder = std::string(m_dataPath) + "/cache";
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ******** SetupFileCache %s ********\n",
                folder.c_str());
    auto cache = std::unique_ptr<KXFileList>(new (std::nothrow) KXFileList());
    if (!cache) {
        return -1;
    }
    // A cache whose folder cannot be made is kept empty: look-ups miss and stores fail, so
    // downloads still work, only uncached.
    const int opened = cache->Open(folder.c_str());
    m_fileCache = std::move(cache);
    return opened == 0 ? 0 : -1;
}

int ZorvaAppContextInternal::SetupDeviceListContext() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ******** SetupDeviceListContext ********\n");
    const std::string path = databasePath(m_dataPath, ZORVA_DB_DEVICE);
    int result = 0;
    if (!m_projectListCache) {
        auto cache =
            std::unique_ptr<ZorvaProjectListCache>(new (std::nothrow) ZorvaProjectListCache());
        if (!cache) {
            return -1;
        }
        result |= cache->Open(path.c_str());
        SetProjectListCache(std::move(cache));
    }
    if (!m_deviceListContext) {
        auto devices =
            std::unique_ptr<ZorvaDeviceListContext>(new (std::nothrow) ZorvaDeviceListContext());
        if (!devices) {
            return -1;
        }
        result |= devices->Open(path.c_str());
        result |= devices->LoadDevices(1);
        SetDeviceListContext(std::move(devices));
    }
    return result;
}

int ZorvaAppContextInternal::SetupNetworkContext() {
    if (!m_networkContext) {
        m_networkContext.reset(new (std::nothrow) ZorvaNetworkContext(m_appConfig.get()));
    }
    return m_networkContext ? 0 : -1;
}

int ZorvaAppContextInternal::SetupAccountContext() {
    if (m_accountContext) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ******** SetupAccountContext ********\n");
    auto account = std::unique_ptr<ZorvaAccountContext>(new (std::nothrow) ZorvaAccountContext());
    if (!account) {
        return -1;
    }
    const int opened = account->Open(databasePath(m_dataPath, ZORVA_DB_ACCOUNT).c_str());
    SetAccountContext(std::move(account));
    return opened;
}

int ZorvaAppContextInternal::SetupAlertPushContext() {
    if (m_pushManager != nullptr) {
        return 0;
    }
    ZorvaPushManager* manager = ZorvaPushManager::GetInstance();
    if (manager == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppContext:: >>>>>> SetupAlertPushContext() Failed ! <<<<<<\n");
        return -1;
    }
    manager->setZorvaAppContextInternal(this);
    m_pushManager = manager;
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: >>>>>> SetupAlertPushContext() Succeed ! <<<<<<\n");
    return 0;
}

int ZorvaAppContextInternal::SetupAlertMessageManager() {
    if (m_alertMessageManager != nullptr) {
        return 0;
    }
    AlertMessageManager* manager = AlertMessageManager::getInstance();
    if (manager == nullptr) {
        return -1;
    }
    manager->setContext(this);
    // Without its file the manager still works in memory; the step does not fail for it.
    manager->initDatabase();
    m_alertMessageManager = manager;
    return 0;
}

int ZorvaAppContextInternal::SetupPipeManager() {
    if (m_pipeManager != nullptr) {
        return 0;
    }
    auto* manager = new (std::nothrow) ZorvaNetworkPipeManagerTask();
    if (manager == nullptr) {
        return -1;
    }
    ServiceStepTaken(ZorvaServiceStep::kPipeManagerCreated);
    auto* delegate = new (std::nothrow) ZorvaPipeManagerDelegate();
    if (delegate == nullptr) {
        delete manager;
        return -1;
    }
    ServiceStepTaken(ZorvaServiceStep::kPipeDelegateCreated);
    copyText(delegate->szStreamToken, sizeof(delegate->szStreamToken), m_bizToken);
    copyText(delegate->szStunAddress, sizeof(delegate->szStunAddress), m_stunAddress);
    delegate->pCloudComm = m_zorvaCloudComm.get();
    delegate->pPrivateComm = m_privateComm.get();
    delegate->pInternalQueue = GetCommQueue(1);
    delegate->pIdentity = &m_identity;
    delegate->pDeviceListContext = m_deviceListContext.get();
    delegate->pModuleSpec = &m_moduleSpec;
    // The delegate is in place before the manager's thread can ask it anything.
    manager->SetDelegate(delegate);
    ServiceStepTaken(ZorvaServiceStep::kPipeDelegateGiven);
    m_pipeDelegate = delegate;
    m_pipeManager = manager;
    const int started = manager->Start();
    ServiceStepTaken(ZorvaServiceStep::kPipeManagerStarted);
    return started;
}

int ZorvaAppContextInternal::SetupNetServiceContext() {
    if (m_netServiceContext != nullptr) {
        return 0;
    }
    auto context = std::unique_ptr<NetServiceContext>(new (std::nothrow) NetServiceContext());
    if (!context) {
        return -1;
    }
    ServiceStepTaken(ZorvaServiceStep::kNetServiceCreated);
    auto delegate =
        std::unique_ptr<ZorvaNetServiceDelegate>(new (std::nothrow) ZorvaNetServiceDelegate());
    if (!delegate) {
        return -1;
    }
    ServiceStepTaken(ZorvaServiceStep::kNetServiceDelegateCreated);
    delegate->pIdentity = &m_identity;
    delegate->pPipeManager = m_pipeManager;
    delegate->pAppConfig = m_appConfig.get();
    delegate->pDeviceListContext = m_deviceListContext.get();
    // Both are kept even when the service configuration does not load, so that shut-down frees
    // them in its order and a second start-up does not make another pair.
    m_netServiceDelegate = delegate.release();
    m_netServiceContext = context.release();
    const int loaded = m_netServiceContext->LoadServiceConfig(m_netServiceDelegate);
    ServiceStepTaken(ZorvaServiceStep::kNetServiceConfigLoaded);
    if (loaded < 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppContext:: Failed to load the stream service's configuration\n");
        return -1;
    }
    const int started = m_netServiceContext->Start();
    ServiceStepTaken(ZorvaServiceStep::kNetServiceStarted);
    return started;
}

int ZorvaAppContextInternal::SetupCloudStorageContext() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ******** SetupCloudtorageContext ********\n");
    if (m_cloudStorageIndexCache == nullptr) {
        m_cloudStorageIndexCache = new (std::nothrow) ZorvaCloudStorageIndexCache();
    }
    return m_cloudStorageIndexCache != nullptr ? 0 : -1;
}

int ZorvaAppContextInternal::SetupCloudStorageDelegate() {
    DeleteCloudStorageDelegate();
    m_cloudStorageDelegate = new (std::nothrow) ZorvaCloudStorageDelegate(this);
    return m_cloudStorageDelegate != nullptr ? 0 : -1;
}

int ZorvaAppContextInternal::SetupWindowControllers() {
    // The video wall makes its two controllers and registers them (RegisterWindowController):
    // start-up hands each registered one its decode mode and the four media-authentication
    // callbacks, preview first. The comms, stores and services a controller uses it asks of the
    // context through the API.
    const int mode = GetDecodeMode();
    const ZorvaAuthenticationCallbacks callbacks{&ZorvaOnGetMediaEncryptSwitch,
                                                 &ZorvaOnCheckAuthentication, &ZorvaOnCheckUserInfo,
                                                 &ZorvaOnAuthenticationResult, this};
    bool any = false;
    for (int which : {ZORVA_WINDOW_MODE_PREVIEW, ZORVA_WINDOW_MODE_PLAYBACK}) {
        if (ZorvaWindowControllerBase* controller = GetWindowController(which)) {
            controller->SetDecodeMode(mode);
            controller->SetCallbacks(callbacks);
            any = true;
        }
    }
    if (!any) {
        absent("SetupWindowControllers");
    }
    return 0;
}

int ZorvaAppContextInternal::SetupOnboardContext() {
    if (m_onboardContext == nullptr) {
        KXWLogPrint(kOnboardLogModule, 3,
                    "ZorvaAppContext:: ******** SetupOnboardContext ********\n");
        m_onboardContext = new (std::nothrow) ZORVAONBOARDCONTEXT(this);
    }
    return m_onboardContext != nullptr ? 0 : -1;
}

int ZorvaAppContextInternal::SetupDownloadContext() {
    if (m_downloadContext == nullptr) {
        KXWLogPrint(kOnboardLogModule, 3,
                    "ZorvaAppContext:: ******** SetupDownloadContext ********\n");
        m_downloadContext = new (std::nothrow) ZorvaDownloadContext();
    }
    if (m_playbackUserIdTable == nullptr) {
        m_playbackUserIdTable = new (std::nothrow) ZorvaUserIdTable();
    }
    return m_downloadContext != nullptr && m_playbackUserIdTable != nullptr ? 0 : -1;
}

int ZorvaAppContextInternal::SetupPlaybackContext() {
    if (m_playbackContext != nullptr) {
        return 0;
    }
    auto* context = new (std::nothrow) ZorvaPlaybackContext();
    if (context == nullptr) {
        return -1;
    }
    context->Setup(this);
    m_playbackContext = context;
    return 0;
}

int ZorvaAppContextInternal::CleanupPlaybackContext(const Release& release) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupPlaybackContext ########\n");
    ZorvaPlaybackContext* playback = m_playbackContext;
    m_playbackContext = nullptr;
    releaseWith(release, [playback] { delete playback; });
    return 0;
}

int ZorvaAppContextInternal::CleanupDownloadContext(const Release& release) {
    if (m_playbackUserIdTable != nullptr) {
        KXWLogPrint(kOnboardLogModule, 3,
                    "ZorvaAppContext:: ######## CleanupDownloadContext ########\n");
        // A media download task looks its user ids up in the table.
        ZorvaUserIdTable* table = m_playbackUserIdTable;
        m_playbackUserIdTable = nullptr;
        releaseWith(release, [table] { delete table; });
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Cleanup

int ZorvaAppContextInternal::Cleanup() {
    // The executor keeps running through the clean-up, and its tasks hold the index cache, the
    // stores, the managers and the onboarding context that the steps below free, reached
    // through the getters or kept from their construction. They are cancelled and waited for
    // first (this is the handler thread, so the executor can end them meanwhile), and no task
    // is taken until the last step has run: a later task finds those members absent.
    KXEXECUTORTHREAD* executor = m_executor.get();
    const bool tasksLeft = executor != nullptr && executor->CancelAllTasks(kCleanupTaskWaitMs) != 0;
    if (tasksLeft) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppContext:: Executor tasks still running at clean-up\n");
    }
    // A task still inside a call past the wait may reach whatever it took before the stop: all
    // of it goes only once the executor has seen the task leave, in the steps' order, while the
    // stop returns in its time. Each step takes what it frees out of the context, so that the
    // context's own destruction finds nothing of it left; that destruction joins the executor,
    // whose end runs the frees still pending. With no task left every step frees at once.
    Release release;
    if (tasksLeft) {
        release = [executor](std::function<void()> free) {
            executor->DeferRelease(std::move(free));
        };
    }
    int result = CleanupWindowControllers();
    result |= CleanupNetServiceContext();
    DeleteCloudStorageDelegate();
    result |= CleanupPipeManager();
    result |= CleanupDeviceListContext(release);
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupCloudStorageContext ########\n");
    ZorvaCloudStorageIndexCache* indexCache = m_cloudStorageIndexCache;
    m_cloudStorageIndexCache = nullptr;
    releaseWith(release, [indexCache] { delete indexCache; });
    CleanupAccountContext(release);
    result |= CleanupAppConfig(release);
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## CleanupFileCache ########\n");
    // The download tasks look their files up and store them in the cache.
    std::shared_ptr<ZorvaFileCache> fileCache(std::move(m_fileCache));
    releaseWith(release, [fileCache = std::move(fileCache)]() mutable { fileCache.reset(); });
    result |= DeleteLocalAlbum(release);
    CleanupPlaybackContext(release);
    result |= CleanupNetworkContext(release);
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupAlertManagerContext ########\n");
    // The manager is process-wide: a context releases it only while it is still the one the
    // manager serves (tests run several contexts in one process).
    if (m_alertMessageManager != nullptr &&
        AlertMessageManager::currentInstance() == m_alertMessageManager &&
        m_alertMessageManager->getContext() == this) {
        // Taken out at once: a later start-up makes a manager of its own, never this one.
        releaseWith(release, [manager = AlertMessageManager::takeInstance()] { delete manager; });
    }
    m_alertMessageManager = nullptr;
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupAlertPushContext ########\n");
    // Process-wide like the alert manager: released only while it still serves this context.
    if (m_pushManager != nullptr && m_pushManager->getZorvaAppContextInternal() == this) {
        // Its push task may be the one still in its call: the manager it reports to goes after.
        releaseWith(release, [pushManager = ZorvaPushManager::TakeInstance()]() mutable {
            pushManager.reset();
        });
    }
    m_pushManager = nullptr;
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## CleanupOnboardContext ########\n");
    ZORVAONBOARDCONTEXT* onboardContext = m_onboardContext;
    m_onboardContext = nullptr;
    releaseWith(release, [onboardContext] { delete onboardContext; });
    result |= DeleteDownloadListDAO(release);
    CleanupDownloadContext(release);
    if (executor != nullptr) {
        executor->AcceptTasks();
    }
    m_stopped = 1;
    return result;
}

int ZorvaAppContextInternal::CleanupWindowControllers() {
    // The controllers are the UI's (registered, not made here): their players stop, the UI
    // deletes the controllers themselves.
    for (int which : {ZORVA_WINDOW_MODE_PREVIEW, ZORVA_WINDOW_MODE_PLAYBACK}) {
        if (ZorvaWindowControllerBase* controller = GetWindowController(which)) {
            controller->StopAllPlayers();
        }
    }
    // The stops only start the players' ends: they are let go and waited for before the stream
    // services, the network context and the configuration their threads reach are freed.
    for (int which : {ZORVA_WINDOW_MODE_PREVIEW, ZORVA_WINDOW_MODE_PLAYBACK}) {
        if (ZorvaWindowControllerBase* controller = GetWindowController(which)) {
            controller->ReleasePlayers(kPlayersEndWaitMs);
        }
    }
    return 0;
}

int ZorvaAppContextInternal::CleanupNetServiceContext() {
    if (m_netServiceContext == nullptr) {
        return 0;
    }
    // The "netservice" thread asks the delegate and the pipe manager: it ends before either goes.
    m_netServiceContext->Stop();
    ServiceStepTaken(ZorvaServiceStep::kNetServiceStopped);
    const int joined = m_netServiceContext->Join();
    ServiceStepTaken(ZorvaServiceStep::kNetServiceJoined);
    m_netServiceContext->Release();
    ServiceStepTaken(ZorvaServiceStep::kNetServiceReleased);
    delete m_netServiceContext;
    m_netServiceContext = nullptr;
    ServiceStepTaken(ZorvaServiceStep::kNetServiceDeleted);
    delete m_netServiceDelegate;
    m_netServiceDelegate = nullptr;
    ServiceStepTaken(ZorvaServiceStep::kNetServiceDelegateDeleted);
    return joined;
}

void ZorvaAppContextInternal::SetServiceStepHook(ZorvaServiceStepHook hook, void* user) {
    m_serviceStepHook = hook;
    m_serviceStepUser = user;
}

void ZorvaAppContextInternal::ServiceStepTaken(ZorvaServiceStep step) {
    if (m_serviceStepHook != nullptr) {
        m_serviceStepHook(step, m_serviceStepUser);
    }
}

int ZorvaAppContextInternal::DeleteCloudStorageDelegate() {
    delete m_cloudStorageDelegate;
    m_cloudStorageDelegate = nullptr;
    return 0;
}

int ZorvaAppContextInternal::CleanupPipeManager() {
    if (m_pipeManager == nullptr) {
        return 0;
    }
    // The manager's thread asks the delegate for devices: it ends before the delegate goes.
    m_pipeManager->Quit();
    ServiceStepTaken(ZorvaServiceStep::kPipeManagerQuit);
    m_pipeManager->Join();
    ServiceStepTaken(ZorvaServiceStep::kPipeManagerJoined);
    delete m_pipeManager;
    m_pipeManager = nullptr;
    ServiceStepTaken(ZorvaServiceStep::kPipeManagerDeleted);
    delete m_pipeDelegate;
    m_pipeDelegate = nullptr;
    ServiceStepTaken(ZorvaServiceStep::kPipeDelegateDeleted);
    return 0;
}

int ZorvaAppContextInternal::CleanupDeviceListContext(const Release& release) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: ######## CleanupDeviceListContext ########\n");
    CancelDeviceTasks();
    // The devices are saved at once; the lists a held task may still be reading go by `release`.
    std::shared_ptr<ZorvaProjectListCache> projects(std::move(m_projectListCache));
    releaseWith(release, [projects = std::move(projects)]() mutable { projects.reset(); });
    int result = 0;
    if (m_deviceListContext) {
        result = m_deviceListContext->SaveAllDevices(1);
        std::shared_ptr<ZorvaDeviceListContext> devices(std::move(m_deviceListContext));
        releaseWith(release, [devices = std::move(devices)]() mutable { devices.reset(); });
    }
    return result;
}

int ZorvaAppContextInternal::CleanupAccountContext(const Release& release) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## CleanupAccountContext ########\n");
    std::shared_ptr<ZorvaAccountContext> account(std::move(m_accountContext));
    releaseWith(release, [account = std::move(account)]() mutable { account.reset(); });
    return 0;
}

int ZorvaAppContextInternal::CleanupAppConfig(const Release& release) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## CleanupAppConfig ########\n");
    if (!m_appConfig) {
        return 0;
    }
    // The network context reads and writes the configuration's keys: it never outlives it, so
    // it goes here rather than after the album and playback steps.
    CleanupNetworkContext(release);
    if (!release) {
        int result = 0;
        if (m_appConfig->storeOpen) {
            result = m_appConfig->Close();
        }
        SetAppConfig(nullptr);
        return result;
    }
    // A held task may still read or write its keys: the store closes when it has left.
    std::shared_ptr<ZorvaAppConfig> config(std::move(m_appConfig));
    release([config = std::move(config)]() mutable {
        if (config->storeOpen && config->Close() != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: Failed to close app config\n");
        }
        config.reset();
    });
    return 0;
}

int ZorvaAppContextInternal::SetupLocalAlbum() {
    if (m_localAlbum != nullptr) {
        return 0;
    }
    m_localAlbum = new (std::nothrow) ZorvaLocalAlbum();
    if (m_localAlbum == nullptr) {
        return -1;
    }
    m_localAlbum->Open(this, m_dataPath, m_externalDataPath);
    return 0;
}

int ZorvaAppContextInternal::DeleteLocalAlbum(const Release& release) {
    if (!release) {
        // The album stops and joins its working thread before it goes.
        delete m_localAlbum;
        m_localAlbum = nullptr;
        return 0;
    }
    ZorvaLocalAlbum* album = m_localAlbum;
    m_localAlbum = nullptr;
    if (album == nullptr) {
        return 0;
    }
    // Its working thread submits to the executor and posts into the queues: it ends now, with
    // the stop; only the album a held download task points into waits for that task.
    album->StopAndJoinThread();
    release([album] { delete album; });
    return 0;
}

int ZorvaAppContextInternal::CleanupNetworkContext(const Release& release) {
    if (m_networkContext) {
        KXWLogPrint(ZORVA_LOG_MODULE, 3,
                    "ZorvaAppContext:: ######## CleanupNetworkContext ########\n");
        std::shared_ptr<ZorvaNetworkContext> network(std::move(m_networkContext));
        releaseWith(release, [network = std::move(network)]() mutable { network.reset(); });
    }
    return 0;
}

int ZorvaAppContextInternal::DeleteDownloadListDAO(const Release& release) {
    KXWMutexGuard guard(&m_downloadDaoLock);
    if (!m_downloadListDAO) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: ######## DeleteDownloadListDAO ########\n");
    if (!release) {
        const int result = closeDownloadListDAO(m_downloadListDAO.get());
        m_downloadListDAO.reset();
        return result;
    }
    // A download task still writing its progress holds the DAO it asked for.
    std::shared_ptr<ZorvaDownloadListDAO> dao(std::move(m_downloadListDAO));
    release([dao = std::move(dao)]() mutable {
        closeDownloadListDAO(dao.get());
        dao.reset();
    });
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Identity and the cloud-account query

int ZorvaAppContextInternal::SetAppInfo(const char* model, const char* osVersion,
                                        const char* osBuild, const char* appName,
                                        const char* appVersion, const char* versionCode,
                                        const char* terminalId, const char* deviceId,
                                        const char* appType) {
    ZorvaAppIdentity& id = m_identity;
    copyText(id.szModel, sizeof(id.szModel), model);
    copyText(id.szOSVersion, sizeof(id.szOSVersion), osVersion);
    copyText(id.szOSBuild, sizeof(id.szOSBuild), osBuild != nullptr ? osBuild : osVersion);
    copyText(id.szAppName, sizeof(id.szAppName), appName);
    copyText(id.szAppVersion, sizeof(id.szAppVersion), appVersion);
    copyText(id.szAppVersionCode, sizeof(id.szAppVersionCode), versionCode);
    copyText(id.szTerminalID, sizeof(id.szTerminalID), terminalId);
    copyText(id.szDeviceID, sizeof(id.szDeviceID), deviceId != nullptr ? deviceId : terminalId);
    if (appType != nullptr) {
        copyText(id.szAppType, sizeof(id.szAppType), appType);
    }
    return UpdateCloudQuery();
}

int ZorvaAppContextInternal::BuildCloudQuery(char* out, int size) {
    if (out == nullptr || size <= 0) {
        return -1;
    }
    const ZorvaAppIdentity& id = m_identity;
    std::string query = "appType=";
    bool fits = appendQuery(&query, "", id.szAppType);
    fits = fits && appendQuery(&query, "&termID=", id.szTerminalID);
    if (id.szOSType[0] != '\0' && id.szOSVersion[0] != '\0') {
        const std::string ospf = std::string(id.szOSType) + " " + id.szOSVersion;
        fits = fits && appendQuery(&query, "&ospf=", ospf.c_str());
    }
    fits = fits && appendQuery(&query, "&appVer=", id.szAppVersion);
    if (m_networkContext) {
        const int32_t type = m_networkContext->GetConnectionType();
        if (type != 0 && type != 1) {
            fits = fits && appendQuery(&query, "&netType=", m_networkContext->GetNetworkName());
        }
    }
    fits = fits && appendQuery(&query, "&locale=", id.szLocale);
    fits = fits && appendQuery(&query, "&model=", id.szModel);
    if (!fits || query.size() >= static_cast<size_t>(size)) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, query.c_str(), query.size() + 1);
    return 0;
}

int ZorvaAppContextInternal::UpdateCloudQuery() {
    if (!m_cloudComm) {
        return 0;
    }
    char query[kCloudQuerySize];
    if (BuildCloudQuery(query, sizeof(query)) != 0) {
        return -1;
    }
    return m_cloudComm->SetExtraQuery(query);
}

// ---------------------------------------------------------------------------------------------
// Media-authentication callbacks

int ZorvaOnCheckAuthentication(const char* deviceId, int32_t* enabled, void* context) {
    auto* self = static_cast<ZorvaAppContextInternal*>(context);
    if (self == nullptr || deviceId == nullptr || enabled == nullptr) {
        return -1;
    }
    // An absent key means authentication was never turned on; whatever the player's variable
    // held before must not decide that.
    *enabled = 0;
    self->GetAuthenticationEnabled(deviceId, enabled);
    if (*enabled != 0) {
        int32_t completed = 0;
        self->GetAuthenticationCompleted(deviceId, &completed);
        return completed == 0 ? -1039 : 0;
    }
    self->SetAuthenticationCompleted(deviceId, 0);
    return 0;
}

int ZorvaOnAuthenticationResult(const char* deviceId, int success, void* context) {
    auto* self = static_cast<ZorvaAppContextInternal*>(context);
    if (self == nullptr || deviceId == nullptr) {
        return -1;
    }
    char password[sizeof(ZorvaRegionDevice::pcPassword)] = {};
    bool found = false;
    ZorvaDeviceListContext* devices = self->GetDeviceListContext();
    if (success != 0 && devices != nullptr) {
        devices->LockTree();
        ZorvaRegionDevice* entry = devices->FindRegionDevice(deviceId, 0);
        if (entry != nullptr) {
            copyText(password, sizeof(password), entry->pcPassword);
            found = true;
        }
        devices->UnlockTree();
    }
    if (found) {
        self->SetDevicePassword(deviceId, password);
        self->SetAuthenticationCompleted(deviceId, 1);
    } else {
        self->SetAuthenticationCompleted(deviceId, 0);
    }
    std::memset(password, 0, sizeof(password));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Trust of a private server's certificate

namespace {
constexpr char kTrustedHostKey[] = "/server/trustedHost";
constexpr char kTrustedFingerprintKey[] = "/server/trustedFingerprint";
constexpr int kFingerprintTextSize = 128;

// "<address>:<port>" back into its parts; false for a text that is not one.
bool splitHost(const char* text, std::string* address, int* port) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || colon == text) {
        return false;
    }
    *address = std::string(text, colon);
    *port = std::atoi(colon + 1);
    return *port > 0;
}
}  // namespace

int ZorvaAppContextInternal::TrustServerCertificate(const char* address, int port,
                                                    const char* fingerprint) {
    if (!m_appConfig || address == nullptr || address[0] == '\0' || fingerprint == nullptr ||
        port <= 0 || port > 65535) {
        return -1;
    }
    for (const char* c = address; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == ':' || *c == '/') {
            return -1;
        }
    }
    const std::string host = std::string(address) + ":" + std::to_string(port);
    if (host.size() >= static_cast<size_t>(ZORVA_CONFIG_TEXT_SIZE) ||
        std::strlen(fingerprint) >= static_cast<size_t>(kFingerprintTextSize)) {
        return -1;
    }
    KXSSLContextStore* store = KXSSLContextStore::Get();
    if (fingerprint[0] != '\0' && store->PinCertificate(address, port, fingerprint) != 0) {
        return -1;
    }
    // The earlier trust goes unless it is the one just pinned.
    char previous[ZORVA_CONFIG_TEXT_SIZE] = {};
    std::string oldAddress;
    int oldPort = 0;
    if (ZorvaConfigGetString(kTrustedHostKey, previous, sizeof(previous), &m_appConfig->store) ==
            0 &&
        splitHost(previous, &oldAddress, &oldPort) &&
        (fingerprint[0] == '\0' || oldAddress != address || oldPort != port)) {
        store->UnpinCertificate(oldAddress.c_str(), oldPort);
    }
    if (fingerprint[0] == '\0') {
        store->UnpinCertificate(address, port);
    }
    const bool keep = fingerprint[0] != '\0';
    int result =
        ZorvaConfigSetString(kTrustedHostKey, keep ? host.c_str() : "", &m_appConfig->store);
    result |= ZorvaConfigSetString(kTrustedFingerprintKey, fingerprint, &m_appConfig->store);
    // Connections the private comm keeps to that server were made under the old trust.
    if (m_privateComm) {
        char current[512] = {};
        m_privateComm->GetIPDomain(current);
        if (std::strcmp(current, address) == 0 && m_privateComm->GetPort() == port) {
            m_privateComm->ResetConnections();
        }
    }
    return result == 0 ? 0 : -1;
}

int ZorvaAppContextInternal::GetTrustedServerCertificate(const char* address, int port,
                                                         char* fingerprint, int size) {
    if (fingerprint != nullptr && size > 0) {
        fingerprint[0] = '\0';
    }
    if (!m_appConfig || address == nullptr || fingerprint == nullptr || size <= 0) {
        return -1;
    }
    char host[ZORVA_CONFIG_TEXT_SIZE] = {};
    char stored[kFingerprintTextSize] = {};
    if (ZorvaConfigGetString(kTrustedHostKey, host, sizeof(host), &m_appConfig->store) != 0 ||
        ZorvaConfigGetString(kTrustedFingerprintKey, stored, sizeof(stored), &m_appConfig->store) !=
            0) {
        return -1;
    }
    const std::string wanted = std::string(address) + ":" + std::to_string(port);
    const size_t length = std::strlen(stored);
    if (wanted != host || length == 0 || length >= static_cast<size_t>(size)) {
        return -1;
    }
    std::memcpy(fingerprint, stored, length + 1);
    return 0;
}

int ZorvaAppContextInternal::ApplyStoredServerTrust() {
    if (!m_appConfig) {
        return 0;
    }
    char host[ZORVA_CONFIG_TEXT_SIZE] = {};
    char fingerprint[kFingerprintTextSize] = {};
    ZorvaConfigGetString(kTrustedHostKey, host, sizeof(host), &m_appConfig->store);
    ZorvaConfigGetString(kTrustedFingerprintKey, fingerprint, sizeof(fingerprint),
                         &m_appConfig->store);
    std::string address;
    int port = 0;
    if (host[0] == '\0' || fingerprint[0] == '\0' || !splitHost(host, &address, &port)) {
        return 0;
    }
    return KXSSLContextStore::Get()->PinCertificate(address.c_str(), port, fingerprint);
}
