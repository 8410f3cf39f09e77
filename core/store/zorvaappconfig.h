#pragma once

#include <cstdint>

#include "core/store/zorvaregiondao.h"
#include "core/store/zorvawindowconfig.h"
#include "core/store/zorvawindowconfigdao.h"
#include "util/store/kxnvram.h"

// Store helpers over the key/value store. A read that finds the key gives 0 (a text cut to the
// buffer included); an absent key gives 0 with the caller's value left alone; any other failure
// gives -1 with the value left alone. Writes give 0 / -1. Every reader of configuration keys goes
// through these.
int ZorvaConfigGetInt(const char* key, int32_t* out, KXNvram* store);
int ZorvaConfigGetInt64(const char* key, int64_t* out, KXNvram* store);
int ZorvaConfigGetString(const char* key, char* out, int capacity, KXNvram* store);
int ZorvaConfigSetInt(const char* key, int32_t value, KXNvram* store);
int ZorvaConfigSetInt64(const char* key, int64_t value, KXNvram* store);
int ZorvaConfigSetString(const char* key, const char* value, KXNvram* store);
int ZorvaConfigDeleteByPrefix(const char* prefix, KXNvram* store);

constexpr int ZORVA_CONFIG_PROJECT_ID_SIZE = 65;
constexpr int ZORVA_CONFIG_PATH_SIZE = 512;
constexpr int ZORVA_CONFIG_USER_NAME_SIZE = 128;
constexpr int ZORVA_CONFIG_PASSWORD_SIZE = 36;

// The application's persistent configuration in appconfig.db: the configuration keys, the
// preview and playback walls of the current project, the region chosen per project and the
// download settings. The download-server password and every device password key are stored
// RSA-encrypted with the store key pair and never logged.
struct ZorvaAppConfig {
    KXNvram store;
    ZorvaWindowConfigDAO previewDAO;
    int32_t previewAutoSave;
    ZorvaWindowConfig preview;
    ZorvaWindowConfigDAO playbackDAO;
    int32_t playbackAutoSave;
    ZorvaWindowConfig playback;
    ZorvaRegionDAO regionDAO;
    // Project ids are kept whole, like every id of the store.
    char currentProjectId[ZORVA_CONFIG_PROJECT_ID_SIZE];
    int32_t downloadMode;
    int32_t downloadToLocal;
    char localPath[ZORVA_CONFIG_PATH_SIZE];
    char serverPath[ZORVA_CONFIG_PATH_SIZE];
    char serverUserName[ZORVA_CONFIG_USER_NAME_SIZE];
    char serverPassword[ZORVA_CONFIG_PASSWORD_SIZE];

    // Both walls reset, the defaults set; the store closed.
    ZorvaAppConfig();
    ~ZorvaAppConfig();
    ZorvaAppConfig(const ZorvaAppConfig&) = delete;
    ZorvaAppConfig& operator=(const ZorvaAppConfig&) = delete;

    // Reads "/currentProjectID", loads both walls of that project, then the download settings.
    int Load();
    // Closes the store (-1 at once when that fails), then the three DAOs. 0 / -1.
    int Close();
    int LoadDownloadSettings();
    // Writes the five keys in order; each field changes only when its key was written; -1 when
    // any write failed.
    int SaveDownloadSettings(int32_t toLocal, const char* localPath, const char* serverPath,
                             const char* userName, const char* password);
    int SetDownloadLocalPath(const char* path);
    int SetDownloadMode(int32_t mode);

    // Whether the store is open (ZorvaAppConfigOpen opened it, Close not yet closed it).
    bool storeOpen = false;
};

// Sets the defaults, opens the store with the secret rules, both window DAOs and the region DAO
// on the path. 0 / -1.
int ZorvaAppConfigOpen(const char* path, ZorvaAppConfig* config);
void ZorvaAppConfigGetDownloadSettings(int32_t* mode, int32_t* toLocal, char* localPath,
                                       char* serverPath, char* userName, char* password,
                                       const ZorvaAppConfig* config);
void ZorvaAppConfigGetDownloadLocalPath(char* path, const ZorvaAppConfig* config);

// Window operations. "Saving" means the wall's auto-save flag is set (and, for the apply and
// store operations, their save argument). Window indexes are 0-63; others give -1.
int ZorvaAppConfigSetPreviewLayout(int32_t layoutId, ZorvaAppConfig* config);
int ZorvaAppConfigSetPreviewSelectedWindow(int32_t windowIndex, ZorvaAppConfig* config);
// "Quality", "DisplayMode", "VoiceEnable" or "CallMode" of a preview window, written at once:
// 0 / -1, -14 for another name.
int ZorvaWindowConfigSetWindowField(int32_t value, const char* field, int windowIndex,
                                    ZorvaAppConfig* config);
int ZorvaAppConfigClosePreviewWindow(int windowIndex, int deleteRow, ZorvaAppConfig* config);
int ZorvaAppConfigClosePlaybackWindow(int windowIndex, int deleteRow, ZorvaAppConfig* config);
int ZorvaAppConfigSwapPreviewWindows(int a, int b, ZorvaAppConfig* config);
int ZorvaAppConfigSwapPlaybackWindows(int a, int b, ZorvaAppConfig* config);
// The requested devices (block 1 of the request) onto the wall; the whole wall, with the closed
// and opened lists, is copied back into the request. With commit 0 the wall, its auto-save flag
// and the tables stay as they were.
int ZorvaAppConfigApplyPreviewWindows(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                      int startWindow, int commit, int save);
int ZorvaAppConfigApplyPlaybackWindows(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                       int commit, int save);
int ZorvaAppConfigStorePreviewWindow(ZorvaWindowConfig* request, int windowIndex,
                                     ZorvaAppConfig* config, int commit, int save);
int ZorvaAppConfigStorePlaybackWindow(ZorvaWindowConfig* request, int windowIndex,
                                      ZorvaAppConfig* config, int commit, int save);
// The first requested device anywhere on the preview wall; the window used (-1 for no request).
int ZorvaAppConfigStorePreviewConfig(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                     int commit, int save);
