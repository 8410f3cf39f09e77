// The context operations through which the API and the tasks reach the core's state: the
// configuration keys, the current project and region, forgetting a previous user's data, the
// permission questions, cancelling background tasks and the lazily opened download-list DAO.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "comm/engine/kxwcommexecutor.h"
#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "records/zorvautils.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvaprojectlistcache.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "net/pipe/zorvanetworkpipemanagertask.h"
#include "util/base/kxwlog.h"

namespace {

// Most settings travel from a public accessor through a small helper such as getText or setInt
// into the store inside m_appConfig; where several results are joined with |, 0 means that every
// counted step worked. The current selection lives twice: as stored keys, and in memory as
// currentProjectId plus the device list context. InitDeviceListContext rebuilds the memory side
// from the keys, project first, because the region is looked up by currentProjectId. ClearUserData
// empties the walls, lists and keys of the previous user. Code that needs both the device lock and
// the task lock takes the device lock first.
constexpr char kCurrentEnterpriseId[] = "/currentEnterpriseID";
constexpr char kCurrentEnterpriseName[] = "/currentEnterpriseName";
constexpr char kCurrentProjectId[] = "/currentProjectID";
constexpr char kCurrentProjectName[] = "/currentProjectName";
constexpr char kCurrentProjectPath[] = "/currentProjectPath";
constexpr char kDecodeMode[] = "/decodeMode";
constexpr char kServerIp[] = "/server/ip";
constexpr char kServerPort[] = "/server/port";
constexpr char kTrayOnClose[] = "/win/tray_on_close";
constexpr char kIsLoginCloud[] = "/isLoginCloud";
constexpr char kCurrentLoginUsername[] = "/currentLoginUsername";
constexpr char kExternalDataPath[] = "/externalDataPath";
// This is a bare prefix. DeleteAllDeviceKeys deletes by it, so a new setting whose key starts with
// "/dev" would go with the devices; "/decodeMode" starts with "/dec" and stays.
constexpr char kDeviceKeys[] = "/dev";
constexpr char kDownloadCode[] = "/appVersionDownload/versionCode";
constexpr char kDownloadName[] = "/appVersionDownload/versionName";
constexpr char kDownloadFileName[] = "/appVersionDownload/versionFilename";
constexpr char kDownloadMd5[] = "/appVersionDownload/versionFileMD5";
constexpr char kRemindCode[] = "/appVersionRemind/versionCode";
constexpr char kRemindName[] = "/appVersionRemind/versionName";
constexpr char kRemindFlag[] = "/appVersionRemind/bRemind";
constexpr char kCoverFolder[] = "cover";
// The keys deleted to forget the current selection, in the order they go.
constexpr const char* kSelectionKeys[] = {kCurrentEnterpriseId, kCurrentEnterpriseName,
                                          kCurrentProjectId};

// "/dev<id>/<name>" and "/quendraID<account>/biometricLogin".
std::string deviceKey(const char* deviceId, const char* name) {
    // Device "42" with the name "password" gives "/dev42/password". The id must not be null,
    // because appending a null pointer to a std::string is undefined; the callers test it first.
    return std::string(kDeviceKeys) + deviceId + "/" + name;
}

// The text after the last ',' (the whole text without one).
const char* lastId(const char* path) {
    // "3,17,42" gives "42", "42" gives "42", and "3," gives an empty text. The result points into
    // the given text, so it is valid only as long as that buffer is.
    const char* comma = std::strrchr(path, ',');
    return comma != nullptr ? comma + 1 : path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Accessors

ZorvaModuleSpecSection* ZorvaAppContextInternal::GetModuleSpecSection(const char* name) {
    // One section is known, and its name is compared exactly, with case. The pointer returned
    // refers to a member of the context, so the caller must not free it.
    if (name == nullptr || std::strcmp(name, "deviceManager") != 0) {
        return nullptr;
    }
    return &m_deviceManagerSection;
}

// The caller gets a copy of the preview wall's settings, not a pointer to the live ones. Note that
// CopyFrom takes the destination first.
int ZorvaAppContextInternal::GetPreviewWindowConfig(ZorvaWindowConfig* out) {
    if (out == nullptr || !m_appConfig) {
        return -1;
    }
    ZorvaWindowConfig::CopyFrom(out, &m_appConfig->preview);
    return 0;
}

void ZorvaAppContextInternal::RegisterWindowController(int mode,
                                                       ZorvaWindowControllerBase* controller) {
    // A mode other than these two is ignored without an error. The context keeps just the pointer;
    // registering null makes GetWindowController answer null for that mode again.
    if (mode == ZORVA_WINDOW_MODE_PREVIEW) {
        m_previewController.store(controller);
    } else if (mode == ZORVA_WINDOW_MODE_PLAYBACK) {
        m_playbackController.store(controller);
    }
}

ZorvaWindowControllerBase* ZorvaAppContextInternal::GetWindowController(int mode) {
    if (mode == ZORVA_WINDOW_MODE_PREVIEW) {
        return m_previewController.load();
    }
    return mode == ZORVA_WINDOW_MODE_PLAYBACK ? m_playbackController.load() : nullptr;
}

// The DAO is opened at the first request and kept in m_downloadListDAO, which owns it; callers get
// a plain pointer and must not delete it.
ZorvaDownloadListDAO* ZorvaAppContextInternal::GetDownloadListDAO() {
    // The API and the download tasks may both ask first; the DAO is made once.
    KXWMutexGuard guard(&m_downloadDaoLock);
    // The member is set only after a successful open, so a failed attempt leaves it empty and the
    // next call tries again.
    if (m_downloadListDAO) {
        return m_downloadListDAO.get();
    }
    char path[ZORVA_PATH_SIZE];
    if (ZorvaBaseDAO::MakeDatabasePath(path, sizeof(path), m_dataPath, ZORVA_DB_DOWNLOADLIST) !=
        0) {
        return nullptr;
    }
    std::unique_ptr<ZorvaDownloadListDAO> dao(new (std::nothrow) ZorvaDownloadListDAO());
    if (!dao) {
        return nullptr;
    }
    ZorvaDownloadListDAO* raw = dao.get();
    // Both conditions must hold to give up. If the call reports an error but the database is open,
    // for instance after a failed upgrade step, the DAO is still used. On giving up, the
    // unique_ptr deletes it.
    if (ZorvaOpenVersionedDAO(raw, path, ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY,
                              [raw](int from, int to) { return raw->Upgrade(from, to); }) != 0 &&
        !raw->IsOpen()) {
        return nullptr;
    }
    // The plain pointer was taken earlier because dao is empty after the move.
    m_downloadListDAO = std::move(dao);
    return raw;
}

// ---------------------------------------------------------------------------------------------
// Configuration keys

namespace {

// A size of zero or less is refused before the store is asked. A missing config answers -1 too, so
// accessors may pass m_appConfig.get() without testing it.
int getText(const char* key, char* out, int size, ZorvaAppConfig* config) {
    if (out == nullptr || size <= 0 || config == nullptr) {
        return -1;
    }
    return ZorvaConfigGetString(key, out, size, &config->store);
}

// Null is refused, but an empty text is a valid value and is written. ClearVersionDownloadInfo
// relies on this difference.
int setText(const char* key, const char* value, ZorvaAppConfig* config) {
    if (value == nullptr || config == nullptr) {
        return -1;
    }
    return ZorvaConfigSetString(key, value, &config->store);
}

int getInt(const char* key, int32_t* out, ZorvaAppConfig* config) {
    if (out == nullptr || config == nullptr) {
        return -1;
    }
    return ZorvaConfigGetInt(key, out, &config->store);
}

int setInt(const char* key, int32_t value, ZorvaAppConfig* config) {
    return config != nullptr ? ZorvaConfigSetInt(key, value, &config->store) : -1;
}

// The match is by prefix, so a full key removes itself and also every longer key that begins with
// it. Check new key names against the ones deleted this way.
int deletePrefix(const char* key, ZorvaAppConfig* config) {
    return config != nullptr ? ZorvaConfigDeleteByPrefix(key, &config->store) : -1;
}

}  // namespace

// When m_appConfig is empty, get() yields null and the helper turns that into -1. The plain
// accessors below rely on this.
int ZorvaAppContextInternal::GetCurrentEnterpriseID(int32_t* id) {
    return getInt(kCurrentEnterpriseId, id, m_appConfig.get());
}

int ZorvaAppContextInternal::SetCurrentEnterpriseID(int32_t id) {
    return setInt(kCurrentEnterpriseId, id, m_appConfig.get());
}

int ZorvaAppContextInternal::GetCurrentEnterpriseName(char* out, int size) {
    return getText(kCurrentEnterpriseName, out, size, m_appConfig.get());
}

int ZorvaAppContextInternal::SetCurrentEnterpriseName(const char* name) {
    return setText(kCurrentEnterpriseName, name, m_appConfig.get());
}

int ZorvaAppContextInternal::GetCurrentProjectID(char* out, int size) {
    return getText(kCurrentProjectId, out, size, m_appConfig.get());
}

// This writes the stored key alone. The id that the region lookups use is currentProjectId in
// memory, which SetCurrentProjectAndName sets.
int ZorvaAppContextInternal::SetCurrentProjectID(const char* id) {
    return setText(kCurrentProjectId, id, m_appConfig.get());
}

int ZorvaAppContextInternal::GetCurrentProjectName(char* out, int size) {
    return getText(kCurrentProjectName, out, size, m_appConfig.get());
}

int ZorvaAppContextInternal::SetCurrentProjectName(const char* name) {
    return setText(kCurrentProjectName, name, m_appConfig.get());
}

// The text is a comma-separated chain of ids whose last one is the project; InitDeviceListContext
// takes the project id from here, not from the project id key.
int ZorvaAppContextInternal::GetCurrentProjectPath(char* out, int size) {
    return getText(kCurrentProjectPath, out, size, m_appConfig.get());
}

int ZorvaAppContextInternal::SetCurrentProjectPath(const char* path) {
    return setText(kCurrentProjectPath, path, m_appConfig.get());
}

// The mode itself is returned, not a status. A failed read also gives 0, so a caller cannot tell
// it from a stored 0.
int ZorvaAppContextInternal::GetDecodeMode() {
    int32_t mode = 0;
    if (getInt(kDecodeMode, &mode, m_appConfig.get()) != 0) {
        return 0;
    }
    return mode;
}

int ZorvaAppContextInternal::SetDecodeMode(int32_t mode) {
    return setInt(kDecodeMode, mode, m_appConfig.get());
}

// The device password key is stored encrypted by the store's own rule and never logged here.
int ZorvaAppContextInternal::GetDevicePassword(const char* deviceId, char* out, int size) {
    // The id is tested here because the key is built before getText gets to do its own checks.
    if (deviceId == nullptr) {
        return -1;
    }
    // The temporary string lives until the end of the whole statement, so its c_str() is valid
    // during the call. Keeping that pointer in a variable for a later line would leave it
    // dangling.
    return getText(deviceKey(deviceId, "password").c_str(), out, size, m_appConfig.get());
}

int ZorvaAppContextInternal::SetDevicePassword(const char* deviceId, const char* password) {
    if (deviceId == nullptr) {
        return -1;
    }
    // A null password is turned down by setText, while an empty one is stored as an empty text.
    return setText(deviceKey(deviceId, "password").c_str(), password, m_appConfig.get());
}

// A null value pointer is caught by getInt, so only the id needs a test here.
int ZorvaAppContextInternal::GetAuthenticationCompleted(const char* deviceId, int32_t* value) {
    if (deviceId == nullptr) {
        return -1;
    }
    return getInt(deviceKey(deviceId, "IsAuthenticationCompleted").c_str(), value,
                  m_appConfig.get());
}

int ZorvaAppContextInternal::SetAuthenticationCompleted(const char* deviceId, int32_t value) {
    if (deviceId == nullptr) {
        return -1;
    }
    return setInt(deviceKey(deviceId, "IsAuthenticationCompleted").c_str(), value,
                  m_appConfig.get());
}

int ZorvaAppContextInternal::GetAuthenticationEnabled(const char* deviceId, int32_t* value) {
    if (deviceId == nullptr) {
        return -1;
    }
    return getInt(deviceKey(deviceId, "IsAuthenticationEnabled").c_str(), value, m_appConfig.get());
}

int ZorvaAppContextInternal::SetAuthenticationEnabled(const char* deviceId, int32_t value) {
    if (deviceId == nullptr) {
        return -1;
    }
    return setInt(deviceKey(deviceId, "IsAuthenticationEnabled").c_str(), value, m_appConfig.get());
}

int ZorvaAppContextInternal::GetManualAlarmEndTime(const char* deviceId, int64_t* value) {
    // The 64-bit values go to the store without a helper in between, so this method has to test
    // the output pointer and the config itself.
    if (deviceId == nullptr || value == nullptr || !m_appConfig) {
        return -1;
    }
    return ZorvaConfigGetInt64(deviceKey(deviceId, "ManualAlarmEndTime").c_str(), value,
                               &m_appConfig->store);
}

int ZorvaAppContextInternal::SetManualAlarmEndTime(const char* deviceId, int64_t value) {
    if (deviceId == nullptr || !m_appConfig) {
        return -1;
    }
    return ZorvaConfigSetInt64(deviceKey(deviceId, "ManualAlarmEndTime").c_str(), value,
                               &m_appConfig->store);
}

// No size is passed, so the address buffer must hold at least ZORVA_CONFIG_TEXT_SIZE characters.
int ZorvaAppContextInternal::GetServerAddress(char* address, int32_t* port) {
    if (address == nullptr || port == nullptr) {
        return -1;
    }
    // The single | makes both reads happen even if one fails, where || would skip the second. With
    // -1 for the address and 0 for the port the result is -1, yet the port has been filled in.
    return getText(kServerIp, address, ZORVA_CONFIG_TEXT_SIZE, m_appConfig.get()) |
           getInt(kServerPort, port, m_appConfig.get());
}

int ZorvaAppContextInternal::SetServerAddress(const char* address, int32_t port) {
    if (address == nullptr) {
        return -1;
    }
    // Both writes are attempted here too, so after an error one half of the address may already be
    // the new one.
    return setText(kServerIp, address, m_appConfig.get()) |
           setInt(kServerPort, port, m_appConfig.get());
}

int ZorvaAppContextInternal::GetTrayOnClose(int32_t* value) {
    return getInt(kTrayOnClose, value, m_appConfig.get());
}

int ZorvaAppContextInternal::SetTrayOnClose(int32_t value) {
    return setInt(kTrayOnClose, value, m_appConfig.get());
}

int ZorvaAppContextInternal::GetIsLoginCloud(int32_t* value) {
    return getInt(kIsLoginCloud, value, m_appConfig.get());
}

int ZorvaAppContextInternal::SetIsLoginCloud(int32_t value) {
    return setInt(kIsLoginCloud, value, m_appConfig.get());
}

int ZorvaAppContextInternal::GetCurrentLoginUsername(char* out, int size) {
    return getText(kCurrentLoginUsername, out, size, m_appConfig.get());
}

int ZorvaAppContextInternal::SetCurrentLoginUsername(const char* name) {
    return setText(kCurrentLoginUsername, name, m_appConfig.get());
}

// The buffer must hold ZORVA_PATH_SIZE characters. This is the stored setting; the path in use is
// m_externalDataPath, and neither follows the other by itself.
int ZorvaAppContextInternal::GetExternalDataPathKey(char* out) {
    return getText(kExternalDataPath, out, ZORVA_PATH_SIZE, m_appConfig.get());
}

int ZorvaAppContextInternal::SetExternalDataPathKey(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    char copy[ZORVA_PATH_SIZE];
    // The text is limited to ZORVA_PATH_SIZE - 1 characters, so what is stored fits the buffer
    // that GetExternalDataPathKey expects. A longer path is cut, whereas SetExternalDataPath
    // refuses it.
    std::snprintf(copy, sizeof(copy), "%s", path);
    return setText(kExternalDataPath, copy, m_appConfig.get());
}

int ZorvaAppContextInternal::GetBiometricLogin(const char* account, int32_t* value) {
    if (account == nullptr) {
        return -1;
    }
    // Account "anna" gives "/quendraIDanna/biometricLogin". The setter must build the very same
    // text. The key is outside the prefixes that ClearUserData deletes, so the choice stays for
    // that account.
    const std::string key = std::string("/quendraID") + account + "/biometricLogin";
    return getInt(key.c_str(), value, m_appConfig.get());
}

int ZorvaAppContextInternal::SetBiometricLogin(const char* account, int32_t value) {
    if (account == nullptr) {
        return -1;
    }
    const std::string key = std::string("/quendraID") + account + "/biometricLogin";
    return setInt(key.c_str(), value, m_appConfig.get());
}

// Each output is optional, and one that is null is neither read nor counted as an error. The name
// and file name buffers need ZORVA_CONFIG_TEXT_SIZE characters, the md5 buffer
// ZORVA_VERSION_MD5_SIZE.
int ZorvaAppContextInternal::GetVersionDownloadInfo(int32_t* code, char* name, char* fileName,
                                                    char* md5) {
    ZorvaAppConfig* config = m_appConfig.get();
    int result = 0;
    if (code != nullptr) {
        result |= getInt(kDownloadCode, code, config);
    }
    if (name != nullptr) {
        result |= getText(kDownloadName, name, ZORVA_CONFIG_TEXT_SIZE, config);
    }
    if (fileName != nullptr) {
        result |= getText(kDownloadFileName, fileName, ZORVA_CONFIG_TEXT_SIZE, config);
    }
    if (md5 != nullptr) {
        result |= getText(kDownloadMd5, md5, ZORVA_VERSION_MD5_SIZE, config);
    }
    return result;
}

// The code is written each time, but a null text leaves the stored one as it was. To blank a text,
// pass "" and not null.
int ZorvaAppContextInternal::SetVersionDownloadInfo(int32_t code, const char* name,
                                                    const char* fileName, const char* md5) {
    ZorvaAppConfig* config = m_appConfig.get();
    int result = setInt(kDownloadCode, code, config);
    if (name != nullptr) {
        result |= setText(kDownloadName, name, config);
    }
    if (fileName != nullptr) {
        result |= setText(kDownloadFileName, fileName, config);
    }
    if (md5 != nullptr) {
        result |= setText(kDownloadMd5, md5, config);
    }
    return result;
}

int ZorvaAppContextInternal::ClearVersionDownloadInfo() {
    // Empty texts are passed because null would keep the old ones. The keys are overwritten with 0
    // and "", not deleted.
    return SetVersionDownloadInfo(0, "", "", "");
}

int ZorvaAppContextInternal::GetVersionRemindInfo(int32_t* code, char* name, int32_t* remind) {
    ZorvaAppConfig* config = m_appConfig.get();
    // Unlike code and name, the flag is not optional: a null remind makes the result -1, though
    // the other two outputs are still filled.
    int result = getInt(kRemindFlag, remind, config);
    if (code != nullptr) {
        result |= getInt(kRemindCode, code, config);
    }
    if (name != nullptr) {
        result |= getText(kRemindName, name, ZORVA_CONFIG_TEXT_SIZE, config);
    }
    return result;
}

int ZorvaAppContextInternal::SetVersionRemindInfo(int32_t code, const char* name, int32_t remind) {
    ZorvaAppConfig* config = m_appConfig.get();
    int result = setInt(kRemindCode, code, config) | setInt(kRemindFlag, remind, config);
    if (name != nullptr) {
        result |= setText(kRemindName, name, config);
    }
    return result;
}

int ZorvaAppContextInternal::GetCurrentRegionName(char* out) {
    if (out == nullptr || !m_appConfig) {
        return -1;
    }
    // The region is found through the project id held in memory, so SetCurrentProjectAndName must
    // have run first. The buffer must hold ZORVA_CONFIG_PATH_SIZE characters.
    return m_appConfig->regionDAO.GetRegionName(m_appConfig->currentProjectId, out,
                                                ZORVA_CONFIG_PATH_SIZE);
}

int ZorvaAppContextInternal::GetCurrentRegionPath(char* out) {
    if (out == nullptr || !m_appConfig) {
        return -1;
    }
    return m_appConfig->regionDAO.GetRegionPath(m_appConfig->currentProjectId, out,
                                                ZORVA_CONFIG_PATH_SIZE);
}

int ZorvaAppContextInternal::SetCurrentRegion(const char* name, const char* path) {
    if (name == nullptr || path == nullptr || !m_appConfig) {
        return -1;
    }
    // Replace takes the path before the name, the reverse of this method's own parameters. Both
    // are const char*, so a swap would compile and store them the wrong way round.
    return m_appConfig->regionDAO.Replace(m_appConfig->currentProjectId, path, name);
}

// ---------------------------------------------------------------------------------------------
// Paths and texts

int ZorvaAppContextInternal::GetCoverFolder(char* out) {
    if (out == nullptr) {
        return -1;
    }
    // snprintf returns the length the full text needs, without the ending zero. With room for 10
    // characters, a 10-character path returns 10 and counts as cut, so n must be smaller than the
    // size. After -1 the buffer may hold a cut path and must not be used.
    const int n = std::snprintf(out, ZORVA_PATH_SIZE, "%s/%s", m_dataPath, kCoverFolder);
    return n >= 0 && n < ZORVA_PATH_SIZE ? 0 : -1;
}

// The id has to be a single file name: separators of both kinds, control characters, the empty
// text and the two directory names are refused. "a.b" and "..a" pass, "a/b" does not.
bool ZorvaAppContextInternal::IsSafeFileId(const char* id) {
    if (id == nullptr || id[0] == '\0' || std::strcmp(id, ".") == 0 || std::strcmp(id, "..") == 0) {
        return false;
    }
    for (const char* c = id; *c != '\0'; ++c) {
        // Where char is signed, the bytes of a non-English UTF-8 letter are negative and would
        // fall under the < 0x20 test. As unsigned values they are 0x80 or more and pass.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

int ZorvaAppContextInternal::GetPresetFolder(char* out) {
    if (out == nullptr) {
        return -1;
    }
    // The local album keeps the preset pictures in its media folder; without the album that
    // folder is "preset/" under the external data path.
    if (m_localAlbum != nullptr) {
        // GetPresetImagePath puts the file name straight after this text, so the folder must
        // already end in a separator, as the fallback below does.
        return m_localAlbum->GetPresetFolder(out);
    }
    const int n = std::snprintf(out, ZORVA_PATH_SIZE, "%s/preset/", m_externalDataPath);
    return n >= 0 && n < ZORVA_PATH_SIZE ? 0 : -1;
}

int ZorvaAppContextInternal::GetPresetImagePath(char* out, const char* deviceId, int channel,
                                                int preset) {
    // The device id names a file inside the preset folder and nothing else.
    if (out == nullptr || !IsSafeFileId(deviceId)) {
        return -1;
    }
    char folder[ZORVA_PATH_SIZE];
    if (GetPresetFolder(folder) != 0) {
        return -1;
    }
    // With the folder "/d/preset/", device "A1", channel 2 and preset 5 this gives
    // "/d/preset/A1_2_5.jpg". There is no slash in the format because the folder brings its own.
    const int n =
        std::snprintf(out, ZORVA_PATH_SIZE, "%s%s_%d_%d.jpg", folder, deviceId, channel, preset);
    return n >= 0 && n < ZORVA_PATH_SIZE ? 0 : -1;
}

int ZorvaAppContextInternal::DeletePresetImage(const char* deviceId, int channel, int preset) {
    char path[ZORVA_PATH_SIZE];
    if (GetPresetImagePath(path, deviceId, channel, preset) != 0) {
        return -1;
    }
    std::error_code error;
    // The overload with an error code does not throw. A file that is not there is no error for it,
    // so deleting a missing picture returns 0.
    std::filesystem::remove(path, error);
    return error ? -1 : 0;
}

int ZorvaAppContextInternal::GetCoverPath(char* out, const char* id) {
    // The id comes from the server: it names a file inside the cover folder and nothing else.
    if (out == nullptr || !IsSafeFileId(id)) {
        return -1;
    }
    // The folder part must match GetCoverFolder; an id "c7" becomes "cover/c7.jpg" under the data
    // path.
    const int n = std::snprintf(out, ZORVA_PATH_SIZE, "%s/%s/%s.jpg", m_dataPath, kCoverFolder, id);
    return n >= 0 && n < ZORVA_PATH_SIZE ? 0 : -1;
}

int ZorvaAppContextInternal::SetExternalDataPath(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    // The length is tested before anything changes, so a refused path leaves both the old path and
    // the album's root in place. A text of exactly ZORVA_PATH_SIZE characters is refused, as its
    // ending zero would not fit.
    if (strnlen(path, ZORVA_PATH_SIZE) >= static_cast<size_t>(ZORVA_PATH_SIZE)) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: FATAL: external data path too long!\n");
        return -1;
    }
    std::snprintf(m_externalDataPath, sizeof(m_externalDataPath), "%s", path);
    // The album's media folder is the external data path: it moves with it.
    if (m_localAlbum != nullptr) {
        m_localAlbum->SetRootPath(path);
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: datapath: external_path:%s\n",
                m_externalDataPath);
    return 0;
}

int ZorvaAppContextInternal::SetBizToken(const char* token) {
    // An empty token is refused, so a token set earlier stays. One longer than the buffer is cut
    // without an error, as SetStunAddress does with its text.
    if (token == nullptr || token[0] == '\0') {
        return -1;
    }
    std::snprintf(m_bizToken, sizeof(m_bizToken), "%s", token);
    return 0;
}

int ZorvaAppContextInternal::SetStunAddress(const char* address) {
    if (address == nullptr || address[0] == '\0') {
        return -1;
    }
    std::snprintf(m_stunAddress, sizeof(m_stunAddress), "%s", address);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Selection and user data

int ZorvaAppContextInternal::SetCurrentProjectAndName(const char* projectId, const char* name) {
    // Only the state in memory changes here; the stored project keys have setters of their own.
    if (projectId == nullptr || !m_appConfig) {
        return -1;
    }
    std::snprintf(m_appConfig->currentProjectId, sizeof(m_appConfig->currentProjectId), "%s",
                  projectId);
    // The id and name are set under the tree lock, so a reader that holds this lock does not see
    // the new project half set.
    if (m_deviceListContext) {
        m_deviceListContext->LockTree();
        m_deviceListContext->SetCurrentProject(projectId, name);
        m_deviceListContext->UnlockTree();
    }
    return 0;
}

int ZorvaAppContextInternal::InitDeviceListContext() {
    char path[ZORVA_CONFIG_TEXT_SIZE] = {};
    // The result is not needed: the buffer starts zeroed, so a failed read looks like an empty
    // path, and that ends the method with 0. Having no selection is a normal state, not an error.
    GetCurrentProjectPath(path, sizeof(path));
    if (path[0] == '\0') {
        KXWLogPrint(ZORVA_LOG_MODULE, 3,
                    "ZorvaAppContext:: InitDeviceListContext with no project id\n");
        return 0;
    }
    // For the path "3,17,42" the project is "42". The pointer leads into path, which therefore has
    // to stay unchanged until the last use below.
    const char* projectId = lastId(path);
    char projectName[ZORVA_CONFIG_TEXT_SIZE] = {};
    GetCurrentProjectName(projectName, sizeof(projectName));
    // This must come before the region is read, because GetCurrentRegionPath and
    // GetCurrentRegionName search by the project id that is set here.
    SetCurrentProjectAndName(projectId, projectName);
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: InitDeviceListContext with project id: %s, project name: %s\n",
                projectId, projectName);

    char regionPath[ZORVA_CONFIG_PATH_SIZE] = {};
    GetCurrentRegionPath(regionPath);
    if (regionPath[0] == '\0') {
        KXWLogPrint(ZORVA_LOG_MODULE, 3,
                    "ZorvaAppContext:: InitDeviceListContext with no region id\n");
        return 0;
    }
    const char* regionId = lastId(regionPath);
    char regionName[ZORVA_CONFIG_PATH_SIZE] = {};
    GetCurrentRegionName(regionName);
    // The region goes in under a lock of its own, after the project's was released, so for a
    // moment the tree has the project without this region.
    if (m_deviceListContext) {
        m_deviceListContext->LockTree();
        m_deviceListContext->SetCurrentRegion(regionId, regionName);
        m_deviceListContext->UnlockTree();
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                "ZorvaAppContext:: InitDeviceListContext with region id: %s, region name: %s\n",
                regionId, regionName);
    return 0;
}

int ZorvaAppContextInternal::DeleteCurrentProjectNameAndPath() {
    // Both deletions run even if one fails, since | does not stop early.
    return deletePrefix(kCurrentProjectPath, m_appConfig.get()) |
           deletePrefix(kCurrentProjectName, m_appConfig.get());
}

int ZorvaAppContextInternal::ClearCurrentSelection() {
    int result = 0;
    // A failed key does not stop the loop; the error stays in result and the remaining keys are
    // still deleted. Only stored keys go here, the selection in memory is left to the caller.
    for (const char* key : kSelectionKeys) {
        result |= deletePrefix(key, m_appConfig.get());
    }
    return result | DeleteCurrentProjectNameAndPath();
}

int ZorvaAppContextInternal::DeleteAllDeviceKeys() {
    return deletePrefix(kDeviceKeys, m_appConfig.get());
}

int ZorvaAppContextInternal::ClearUserData() {
    int result = 0;
    // 1. Both walls and their tables.
    if (m_appConfig) {
        // For both walls the state in memory is reset as well as the table, since clearing one
        // leaves the other filled. Without a config the method reports -1 but still carries out
        // the later steps.
        m_appConfig->preview.Reset();
        result |= m_appConfig->previewDAO.Clear();
        m_appConfig->playback.Reset();
        result |= m_appConfig->playbackDAO.Clear();
    } else {
        result = -1;
    }
    // 2. and 3. The tree in memory with its current project and region and the cloud event
    // indexes of its devices (a new user must not find the last one's recordings), then the
    // stored tree, the stored devices and the saved private project list.
    if (m_deviceListContext) {
        result |= m_deviceListContext->ResetTree(1);
    }
    if (m_cloudStorageIndexCache != nullptr) {
        result |= m_cloudStorageIndexCache->Clear(1);
    }
    if (m_deviceListContext) {
        result |= m_deviceListContext->ClearStoredTree();
    }
    if (m_projectListCache) {
        result |= m_projectListCache->ClearSavedPrivateProjectList();
    }
    // 4. The region chosen per project.
    if (m_appConfig) {
        result |= m_appConfig->regionDAO.DeleteAll();
    }
    // 5. The selection; the device keys go too, their result not counted.
    result |= ClearCurrentSelection();
    DeleteAllDeviceKeys();
    // 6. The device lists and the menus of the previous user.
    if (m_projectListCache) {
        result |= m_projectListCache->ClearDeviceLists(1);
    }
    if (m_accountContext) {
        result |= m_accountContext->ClearMenuList(1);
    }
    // 7. Not counted.
    deletePrefix(kCurrentLoginUsername, m_appConfig.get());
    // This is 0 if every counted step worked. Otherwise it is a mix of error bits, good for a test
    // against 0 but not for telling which step failed.
    return result;
}

// ---------------------------------------------------------------------------------------------
// Rights

int ZorvaAppContextInternal::HasUserMenu(const char* name) {
    // The answer is a status, not a truth value: 0 means that the user has the menu, -1 that he
    // has not. A menu list that is not there also gives -1, so compare with == 0.
    if (name == nullptr || !m_accountContext || m_accountContext->HasMenuList() == 0) {
        return -1;
    }
    int result = -1;
    // The lock is held from the getter to the end of the walk, so the list stays whole.
    m_accountContext->Lock();
    // The pointer may be used only while the lock is held. A null list simply ends the loop before
    // its first round.
    const KXArrayList<KXWZorvaMenu_s>* menus = m_accountContext->GetMenuList();
    for (int32_t i = 0; menus != nullptr && i < menus->Count(); ++i) {
        const KXWZorvaMenu_s* menu = menus->Get(i);
        if (menu != nullptr && std::strcmp(menu->menuName, name) == 0) {
            result = 0;
            // The loop is left with break, not return, so that the unlock below is reached.
            break;
        }
    }
    m_accountContext->Unlock();
    return result;
}

bool ZorvaAppContextInternal::HasAnyClientPermission() {
    // A cloud account counts as having a permission whatever the flags say, so they are not looked
    // at then.
    if (m_accountContext && m_accountContext->IsCloudAccount() != 0) {
        return true;
    }
    for (int32_t flag : m_moduleSpec.aiClientPermissions) {
        // Only the exact value 1 counts; another non-zero value does not.
        if (flag == 1) {
            return true;
        }
    }
    return false;
}

void ZorvaAppContextInternal::ApplyStreamRights() {
    // Without a registered preview controller nothing happens, and registering one does not call
    // this method, so it has to be called again after that.
    ZorvaWindowControllerBase* preview = m_previewController.load();
    if (preview == nullptr) {
        return;
    }
    const bool restricted = HasAnyClientPermission();
    preview->SetStreamRestricted(restricted ? 1 : 0);
    // The two rights are sent only in the restricted case. For a cloud account whose menus include
    // "minorStream" but not "majorStream", the controller gets restricted 1 and then the rights 0
    // and 1.
    if (restricted) {
        preview->SetStreamRights(HasUserMenu("majorStream") == 0 ? 1 : 0,
                                 HasUserMenu("minorStream") == 0 ? 1 : 0);
    }
}

void ZorvaAppContextInternal::SetAuthorityChanged(int flag) {
    // Any non-zero flag becomes 1, so both receivers see the same two values.
    const int value = flag != 0 ? 1 : 0;
    if (m_deviceListContext) {
        m_deviceListContext->SetJustCreated(value);
    }
    if (m_projectListCache) {
        m_projectListCache->SetReloadFlag(value);
    }
}

void ZorvaAppContextInternal::SetCloudLoginOnControllers(int flag) {
    const int value = flag != 0 ? 1 : 0;
    // Both pointers are loaded once, before the loop starts, so the null test and the call use the
    // same value even if another thread registers a controller meanwhile.
    for (ZorvaWindowControllerBase* controller :
         {m_previewController.load(), m_playbackController.load()}) {
        if (controller != nullptr) {
            controller->SetCloudLogin(value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Services

int ZorvaAppContextInternal::ResetCommConnections() {
    return m_commExecutor ? m_commExecutor->NetworkChanged() : -1;
}

// Without a pipe manager there is nothing to ask.
void ZorvaAppContextInternal::RefreshPipeDevices() {
    if (m_pipeManager != nullptr) {
        m_pipeManager->RefreshDevices();
    }
}

void ZorvaAppContextInternal::OptimizePipes() {
    if (m_pipeManager != nullptr) {
        m_pipeManager->OptimizePipes();
    }
}

void ZorvaAppContextInternal::CancelDeviceTasks() {
    if (!m_executor) {
        return;
    }
    // Device cache before the executor's task lock, as the API holds them.
    if (m_deviceListContext) {
        // Taking these two locks in the opposite order elsewhere could leave two threads waiting
        // for each other.
        m_deviceListContext->LockDevices();
    }
    m_executor->LockTasks();
    if (m_deviceListContext && m_deviceListContext->GetDeviceCache() != nullptr) {
        ZorvaDeviceCache::Iterator it;
        m_deviceListContext->GetDeviceCache()->GetIterator(&it);
        while (IPCDevice* device = it.Next()) {
            // An id of 0 means that the device has no download task. It is set back to 0 after the
            // cancel, so a second call does not cancel the same id again.
            if (device->GetDownloadTaskID() != 0) {
                m_executor->CancelTask(static_cast<uint32_t>(device->GetDownloadTaskID()), 0);
                device->SetDownloadTaskID(0);
            }
        }
    }
    // The device lock is given back early because the rest uses only the request ids, for which
    // the task lock is still held.
    if (m_deviceListContext) {
        m_deviceListContext->UnlockDevices();
    }
    // All entries are cancelled here, the first one included, which CancelDownloadTasks leaves
    // running.
    for (int32_t& id : m_downloadRequestIds) {
        if (id != 0) {
            m_executor->CancelTask(static_cast<uint32_t>(id), 0);
            id = 0;
        }
    }
    m_executor->UnlockTasks();
}

void ZorvaAppContextInternal::CancelDownloadTasks(int takeLock) {
    if (!m_executor) {
        return;
    }
    // A caller that already holds the executor's task lock passes 0, and the lock is then neither
    // taken nor released here; any other caller passes a non-zero value.
    if (takeLock) {
        m_executor->LockTasks();
    }
    // Only entries 1 and 2 are cancelled; entry 0 keeps its request and its id.
    for (int i = 1; i < 3; ++i) {
        if (m_downloadRequestIds[i] != 0) {
            m_executor->CancelTask(static_cast<uint32_t>(m_downloadRequestIds[i]), 0);
            m_downloadRequestIds[i] = 0;
        }
    }
    if (takeLock) {
        m_executor->UnlockTasks();
    }
}
