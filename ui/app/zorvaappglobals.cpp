#include "ui/app/zorvaappglobals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvasysutils.h"
#include "streamservice/zorvaplayerreaper.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"
#include "util/crypto/kxwmd5.h"
#include "util/store/kxsqlite.h"
#include "util/store/kxwdir.h"

namespace {

constexpr int kLogModule = 20;
// How long the exit waits for handed-off players: a multitrans source may take 5 s to let go
// of its session, and a player may hold more than one.
constexpr int kPlayerDrainMs = 15000;
// The core's UI-facing queues: app out, comm, album, alert out.
constexpr int kBusSourceQueues[] = {0, 1, 2, 7};

// Only a regular file can be an installer; opening anything else (a pipe) could wait for ever.
bool isRegularFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Made by static initialisation before main() and deleted after main() returned; main()
// destroys the core itself before it returns, and only the empty cell is left for this.
struct ZorvaAppGlobalsHolder {
    ZorvaAppGlobals* object;
    ZorvaAppGlobalsHolder() : object(new ZorvaAppGlobals) {}
    ~ZorvaAppGlobalsHolder() {
        delete object;
        object = nullptr;
    }
};

namespace {
// The window texts that the core's download jobs show, registered with the walls. Made before
// the holder, so it outlives the globals the holder deletes.
ZorvaWindowDownloadTexts g_downloadTexts;
ZorvaAppGlobalsHolder g_holder;
}  // namespace

ZorvaAppGlobals* ZorvaAppGlobals::instance() {
    return g_holder.object;
}

ZorvaAppGlobals::ZorvaAppGlobals() {
    KXWLogReset();
}

ZorvaAppGlobals::~ZorvaAppGlobals() {
    if (m_context != nullptr) {
        ZorvaAppDestroyContext(m_context);
        delete m_context;
        m_context = nullptr;
    }
    // A process that never reached releaseWindowControllers (a test that only ran init): the
    // core that knew them is gone, so they go with it.
    delete m_previewController;
    m_previewController = nullptr;
    delete m_playbackController;
    m_playbackController = nullptr;
    KXWLogCloseFile();
}

int ZorvaAppGlobals::connectResponseSlot(unsigned id, QObject* receiver, const char* slot) {
    return m_bus.connectResponse(id, receiver, slot);
}

int ZorvaAppGlobals::takeBusMessage(int id, KXWMsg* message) {
    return m_bus.takeMessage(id, message);
}

QString ZorvaAppGlobals::errorText(int value, int* code, int* type) {
    char text[512] = {};
    ZorvaAppGetStashedMessage(m_context, text, code, type, value);
    text[sizeof(text) - 1] = '\0';
    return QString::fromUtf8(text);
}

int ZorvaAppGlobals::init() {
    if (m_context == nullptr) {
        m_context = new ZorvaAppContext(nullptr);
        if (ZorvaAppCreateContext(m_context) == nullptr) {
            KXWLogPrint(kLogModule, 1, "ZorvaAppGlobals: the core context was not made\n");
        }
    }

    if (SysGetFolderPath(m_dataFolder, kDataFolderSuffix, SYS_FOLDER_APPDATA) < 0) {
        m_dataFolder[0] = '\0';
    }
    if (SysGetFolderPath(m_mediaFolder, kDataFolderSuffix, SYS_FOLDER_DOCUMENTS) < 0) {
        std::memcpy(m_mediaFolder, m_dataFolder, sizeof(m_mediaFolder));
    }

    char logFolder[kPathSize] = {};
    char cacheFolder[kPathSize] = {};
    // A path cut short would name another folder: a path that does not fit stays empty.
    if (std::snprintf(logFolder, sizeof(logFolder), "%slog/", m_dataFolder) < kPathSize) {
        KXWMakeDirs(logFolder);
    } else {
        logFolder[0] = '\0';
    }
    if (std::snprintf(cacheFolder, sizeof(cacheFolder), "%scache/", m_dataFolder) < kPathSize) {
        KXWMakeDirs(cacheFolder);
    } else {
        cacheFolder[0] = '\0';
    }

    char version[SYS_VERSION_TEXT_SIZE] = {};
    SysGetFileVersion(version);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (std::snprintf(m_logFile, sizeof(m_logFile),
                      "%slog/ZorvaUtility_%s_%s_%d%02d%02d_%02d%02d%02d.log", m_dataFolder, "x64",
                      version, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec) >= kPathSize) {
        m_logFile[0] = '\0';
    }
    KXWLogSetTimestamp(1);
    KXWLogSetTimestampMode(4);
    KXWLogSetLevel(2);
    if (KXWLogOpenFile(m_logFile) != 0) {
        KXWLogPrint(kLogModule, 1, "ZorvaAppGlobals: the log file cannot be opened\n");
    }

    char dumpPath[kPathSize] = {};
    if (std::snprintf(dumpPath, sizeof(dumpPath), "%slog/crash.dmp", m_dataFolder) >= kPathSize) {
        dumpPath[0] = '\0';
    }
    SysSetDumpPath(dumpPath);
    SysInstallCrashHandler();

    ZorvaAppSetDataPath(m_context, m_dataFolder);
    ZorvaAppSetExternalDataPath(m_context, m_mediaFolder);
    ZorvaAppSetCachePath(m_context, cacheFolder);

    m_bus.setSourceQueues(kBusSourceQueues,
                          static_cast<int>(sizeof(kBusSourceQueues) / sizeof(kBusSourceQueues[0])));
    ZorvaAppRegisterMessageCallback(m_context, &KXQtEventBus::onQueueEvent, nullptr, &m_bus);

    // The core does not make the wall's controllers: they are registered before the start, which
    // hands them the decode mode and the media-authentication callbacks.
    if (m_previewController == nullptr) {
        m_previewController = new ZorvaWindowController(ZORVA_WINDOW_MODE_PREVIEW);
    }
    if (m_playbackController == nullptr) {
        m_playbackController = new ZorvaWindowController(ZORVA_WINDOW_MODE_PLAYBACK);
    }
    ZorvaAppRegisterWindowController(m_context, ZORVA_WINDOW_MODE_PREVIEW, m_previewController);
    ZorvaAppRegisterWindowController(m_context, ZORVA_WINDOW_MODE_PLAYBACK, m_playbackController);
    ZorvaSetDownloadTexts(&g_downloadTexts);
    return registerAppInfo();
}

void ZorvaAppGlobals::attachWindowControllers() {
    for (ZorvaWindowController* controller : {m_previewController, m_playbackController}) {
        if (controller == nullptr) {
            continue;
        }
        controller->SetComm(ZorvaAppGetPlatformComm(m_context), ZorvaAppGetCommQueue(m_context, 1));
        controller->SetAppConfig(ZorvaAppGetAppConfig(m_context));
        controller->SetDeviceListContext(ZorvaAppGetDeviceListContext(m_context));
        controller->SetNetworkContext(ZorvaAppGetNetworkContext(m_context));
        controller->SetNetServiceContext(ZorvaAppGetNetServiceContext(m_context));
        controller->SetPlaybackContext(ZorvaAppGetPlaybackContext(m_context));
        controller->SetLocalAlbum(ZorvaAppGetLocalAlbum(m_context));
    }
    if (m_playbackController != nullptr) {
        m_playbackController->SetCloudStorageDelegate(ZorvaAppGetCloudStorageDelegate(m_context));
        m_playbackController->SetCloudStorageIndexCache(
            ZorvaAppGetCloudStorageIndexCache(m_context));
    }
}

void ZorvaAppGlobals::releaseWindowControllers() {
    ZorvaSetDownloadTexts(nullptr);
    ZorvaAppRegisterWindowController(m_context, ZORVA_WINDOW_MODE_PREVIEW, nullptr);
    ZorvaAppRegisterWindowController(m_context, ZORVA_WINDOW_MODE_PLAYBACK, nullptr);
    delete m_previewController;
    m_previewController = nullptr;
    delete m_playbackController;
    m_playbackController = nullptr;
    // The players the walls and their dialogs handed off still use the core's clients while
    // they wind down (a session's deletion, the last engine replies): the core goes only once
    // they have ended. The event loop is over by now, so this waits on no window.
    ZorvaPlayerReaper& reaper = ZorvaPlayerReaper::Shared();
    if (!reaper.WaitIdle(kPlayerDrainMs)) {
        KXWLogPrint(kLogModule, 1,
                    "ZorvaAppGlobals: %d players still winding down as the core goes\n",
                    reaper.Pending());
    }
}

bool ZorvaAppGlobals::releaseAfterStop(QObject* window, int stopResult) {
    if (stopResult == kStopRanOut) {
        KXWLogPrint(kLogModule, 1,
                    "ZorvaAppGlobals: the core's stop ran out; the window and the walls' "
                    "controllers stay until the process ends\n");
        return false;
    }
    delete window;
    // The pages that showed the walls are gone: their controllers go after them.
    releaseWindowControllers();
    return true;
}

int ZorvaAppGlobals::registerAppInfo() {
    char clientId[256] = {};
    int result = getClientGuid(clientId, sizeof(clientId));

    char osName[SYS_NAME_TEXT_SIZE] = {};
    char osVersion[64] = {};
    char osBuild[64] = {};
    char appVersion[128] = {};
    SysGetOSName(osName);
    SysGetOSVersion(osVersion);
    SysGetOSBuild(osBuild);
    SysGetFileVersion(appVersion);
    // The OS queries report failure through their texts only.
    SysSetDumpTag(appVersion);

    const QByteArray productName = ZorvaStringConstant::tr("ZORVAAPP_NAME_CN").toUtf8();
    ZorvaAppSetAppInfo(m_context, osName, osVersion, osBuild, productName.constData(), appVersion,
                       kAppType, clientId, nullptr, nullptr);
    ZorvaAppSetNetworkType(m_context, 1, 10);
    return result;
}

int ZorvaAppGlobals::getClientGuid(char* buffer, int size) {
    if (buffer == nullptr || size < 37) {
        return -1;
    }
    const char* dataPath = ZorvaAppGetDataPath(m_context);
    char path[kPathSize * 2] = {};
    const char* base = dataPath != nullptr ? dataPath : "";
    const size_t baseLength = std::strlen(base);
    const char* separator = baseLength > 0 && base[baseLength - 1] == '/' ? "" : "/";
    if (std::snprintf(path, sizeof(path), "%s%sconfig.db", base, separator) >= kPathSize * 2) {
        path[0] = '\0';
    }
    KXSqlite store{};
    const bool open = KXSqliteOpen(path, &store) == 0;
    if (open && KXSqliteGetString(buffer, size, "GUID", &store) == 0 && buffer[0] != '\0') {
        KXSqliteClose(&store);
        return 0;
    }
    char made[37] = {};
    if (KXWMakeUuid4(made, sizeof(made), 1) != 0) {
        if (open) {
            KXSqliteClose(&store);
        }
        return -1;
    }
    for (char* c = made; *c != '\0'; ++c) {
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", made);
    if (open) {
        KXSqliteSetString(buffer, "GUID", &store);
        KXSqliteClose(&store);
    }
    return 0;
}

bool ZorvaAppGlobals::downloadedUpdateCandidate(char* path, char* md5) {
    const ZorvaNewestVersion* newest = ZorvaAppGetVersionInfo(m_context);
    int32_t code = 0;
    char name[256] = {};
    char fileName[256] = {};
    if (newest == nullptr ||
        ZorvaAppGetVersionDownloadInfo(m_context, &code, name, fileName, md5) != 0) {
        return false;
    }
    if (fileName[0] == '\0' || code != newest->iVersionCode) {
        return false;
    }
    // The name came from a server's URL: it must stay a plain file name in the data folder.
    if (std::strchr(fileName, '/') != nullptr || std::strcmp(fileName, ".") == 0 ||
        std::strcmp(fileName, "..") == 0) {
        return false;
    }
    char folder[kPathSize] = {};
    if (SysGetFolderPath(folder, kDataFolderSuffix, SYS_FOLDER_APPDATA) < 0) {
        return false;
    }
    if (std::snprintf(path, kPathSize, "%s%s", folder, fileName) >= kPathSize) {
        return false;
    }
    return isRegularFile(path) && md5[0] != '\0';
}

void ZorvaAppGlobals::verifyDownloadedUpdate(
    QObject* context, std::function<void(bool ok, const QString& path)> done) {
    char full[kPathSize] = {};
    char md5[64] = {};
    struct stat info {};
    if (!downloadedUpdateCandidate(full, md5) || ::stat(full, &info) != 0) {
        QMetaObject::invokeMethod(
            context, [done] { done(false, QString()); }, Qt::QueuedConnection);
        return;
    }
    const std::string key = std::string(full) + '|' + std::to_string(info.st_size) + '|' +
                            std::to_string(info.st_mtim.tv_sec) + '.' +
                            std::to_string(info.st_mtim.tv_nsec) + '|' +
                            std::to_string(info.st_ino) + '|' + md5;
    const QString path = QString::fromUtf8(full);
    const auto known = m_checkedUpdates.find(key);
    if (known != m_checkedUpdates.end()) {
        const bool ok = known->second;
        QMetaObject::invokeMethod(
            context, [done, ok, path] { done(ok, ok ? path : QString()); },
            Qt::QueuedConnection);
        return;
    }
    const std::string file = full;
    const std::string expected = md5;
    // The answer goes through the application object, which outlives every worker (its end
    // waits for the pool); whether the asking widget is still there is read on its own thread.
    QPointer<QObject> target(context);
    QThreadPool::globalInstance()->start([target, done, key, file, expected, path] {
        char actual[33] = {};
        const bool ok =
            KXWMd5File(file.c_str(), actual) == 0 && strcasecmp(actual, expected.c_str()) == 0;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done, key, ok, path] {
                ZorvaAppGlobals::instance()->m_checkedUpdates[key] = ok;
                if (target != nullptr) {
                    done(ok, ok ? path : QString());
                }
            },
            Qt::QueuedConnection);
    });
}
