/*
 * Keeps the client's settings in a key-value store and the preview and playback walls in memory,
 * with one DAO per wall writing them to the same path. Opening sets the store's keys and rules
 * before loading reads any setting, because the password is decrypted on read. The wall operations
 * share one set of helpers that work on either wall through a small bundle of pointers. They
 * record which windows were opened and closed, and they write only when that wall's auto-save flag
 * is on. A trial run computes the same result, hands it to the caller and then puts the wall back.
 */
#include "core/store/zorvaappconfig.h"

#include <cstring>
#include <memory>

#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

// Secrets at rest: the download-server password and every device password key are encrypted on
// write and decrypted on read with the store key pair. The rules must outlive the store.
const KXNvramRule kSecretRules[] = {
    {"downloadServerPassword", "", KX_NVRAM_SOURCE_SINGLE_KEY, KX_NVRAM_RULE_ENCRYPT_ON_WRITE},
    {"downloadServerPassword", "", KX_NVRAM_SOURCE_SINGLE_KEY, KX_NVRAM_RULE_DECRYPT_ON_READ},
    {"dev", "/password", 0, KX_NVRAM_RULE_ENCRYPT_ON_WRITE},
    {"dev", "/password", 0, KX_NVRAM_RULE_DECRYPT_ON_READ},
};
// The count must equal the number of rows above; change both together.
const KXNvramRules kSecretRuleTable = {4, kSecretRules};

// Keys of the settings held directly in the store; wall contents go through the DAOs. A renamed
// key makes an earlier value read as absent, which leaves the default in place without an error.
constexpr char kCurrentProject[] = "/currentProjectID";
constexpr char kDownloadMode[] = "/downloadMode";
constexpr char kDownloadToLocal[] = "/isDownloadToLocal";
constexpr char kLocalPath[] = "/downloadLocalPath";
constexpr char kServerPath[] = "/downloadServerPath";
constexpr char kServerUser[] = "/downloadServerUsername";
constexpr char kServerPassword[] = "/downloadServerPassword";

// A failed read: success with the value untouched when the key is absent, else -1.
int mapRead(int rc, const char* key, KXNvram* store) {
    // The getters for numbers copy a value out only on 0, so a result of 1 counts as success with
    // the caller's value left alone.
    if (rc == 0 || rc == 1) {
        return 0;
    }
    // Looked up only after a failure, to tell a missing key, which is no error, from a key that is
    // there but could not be read.
    return KXNvramExists(store, key) == 0 ? 0 : -1;
}

// Copies at most size - 1 characters and always terminates, so longer text is cut: with size 4,
// "abcde" becomes "abc". Null counts as empty text. The size must be at least 1, since size - 1 is
// taken as unsigned.
void copyText(char* out, int size, const char* text) {
    const size_t length = text == nullptr ? 0 : strnlen(text, static_cast<size_t>(size) - 1);
    if (length > 0) {
        std::memcpy(out, text, length);
    }
    out[length] = '\0';
}

// Callers use this before indexing the window array, which does no checking of its own here.
bool validWindow(int index) { return index >= 0 && index < ZORVA_WINDOW_COUNT; }

// One wall of the configuration with its DAO and flag.
struct Wall {
    // The members point into a ZorvaAppConfig, so a Wall must not outlive it. Changes made through
    // them, the flag included, are seen at once by whoever else reads the configuration.
    ZorvaWindowConfig* config;
    ZorvaWindowConfigDAO* dao;
    int32_t* autoSave;
    const char* project;
};

// Both walls share the current project id, but each has its own DAO and its own flag, so one can
// be saved while the other stays in memory only. Dereferences the configuration, so callers check
// it for null first.
Wall previewWall(ZorvaAppConfig* c) {
    return {&c->preview, &c->previewDAO, &c->previewAutoSave, c->currentProjectId};
}
Wall playbackWall(ZorvaAppConfig* c) {
    return {&c->playback, &c->playbackDAO, &c->playbackAutoSave, c->currentProjectId};
}

// The commit rule of the apply and store operations: a trial keeps a copy of the wall and its
// flag, clears the flag, and puts both back at the end; in both cases the lists are emptied
// first and the wall is copied into the request at the end.
class WallRun {
public:
    // Build this before reading the auto-save flag: on a trial the flag is already 0 by then, so
    // the usual test of save and flag comes out false and nothing is written.
    WallRun(const Wall& wall, ZorvaWindowConfig* request, int commit) : wall_(wall), request_(request) {
        if (!commit) {
            backup_.reset(new ZorvaWindowConfig());
            // Taken before the lists are cleared, so that the backup holds the wall as it stood
            // before the run.
            ZorvaWindowConfig::CopyFrom(backup_.get(), wall.config);
            savedFlag_ = *wall.autoSave;
            *wall.autoSave = 0;
        }
        wall.config->ClearSavedBlocks();
    }
    // The order matters: the request must receive the result while the wall still holds it, and
    // only then is the backup put back. This runs on leaving the scope, after the return value has
    // been worked out.
    ~WallRun() {
        ZorvaWindowConfig::CopyFrom(request_, wall_.config);
        if (backup_) {
            ZorvaWindowConfig::CopyFrom(wall_.config, backup_.get());
            *wall_.autoSave = savedFlag_;
        }
    }
    // Each run must end exactly once, since its end overwrites the request and may restore the
    // wall.
    WallRun(const WallRun&) = delete;
    WallRun& operator=(const WallRun&) = delete;

private:
    Wall wall_;
    ZorvaWindowConfig* request_;
    std::unique_ptr<ZorvaWindowConfig> backup_;
    int32_t savedFlag_ = 0;
};

// The index is set after the copy, because the record brings along the one it had in the request.
// A caller replacing an occupied window must add the old record to Closed first; it is gone after
// this.
void fillWindow(ZorvaWindowConfig* wall, int index, const ZorvaWindowInfo& record) {
    wall->Windows.Items[index] = record;
    wall->Windows.Items[index].WindowIndex = index;
    wall->Opened.Append(record, index);
}

// The requested devices onto a wall (start < 0: only free windows, from window 0).
void applyWindows(const Wall& wall, const ZorvaWindowConfig* request, int start, bool saving,
                  bool history) {
    // Works in three passes: keep windows that already show a requested device, place the
    // remaining requests, then, for start >= 0, close what nobody asked for. Devices that stay
    // keep their window and appear in neither list.
    ZorvaWindowConfig* w = wall.config;
    bool windowMarked[ZORVA_WINDOW_COUNT] = {};
    bool requestMarked[ZORVA_WINDOW_COUNT] = {};
    // Clamped to the size of the arrays, so that a count outside the range cannot index past them.
    int count = request->Requested.Count;
    if (count < 0) {
        count = 0;
    }
    if (count > ZORVA_WINDOW_COUNT) {
        count = ZORVA_WINDOW_COUNT;
    }
    for (int r = 0; r < count; ++r) {
        const ZorvaWindowInfo& req = request->Requested.Items[r];
        for (int i = 0; i < ZORVA_WINDOW_COUNT; ++i) {
            const ZorvaWindowInfo& win = w->Windows.Items[i];
            // A window answers for one request only, so a device requested twice keeps two windows
            // if it has them; otherwise the second request is placed like a new one. A kept window
            // retains its own record, and the request's other values are not taken over.
            if (!windowMarked[i] && !win.IsFree() && win.SameDevice(req)) {
                windowMarked[i] = true;
                requestMarked[r] = true;
                break;
            }
        }
    }
    // A start beyond the last window wraps round: two past the window count means window 2.
    const int first = start < 0 ? 0 : start % ZORVA_WINDOW_COUNT;
    for (int r = 0; r < count; ++r) {
        if (requestMarked[r]) {
            continue;
        }
        int taken = -1;
        for (int k = 0; k < ZORVA_WINDOW_COUNT && taken < 0; ++k) {
            const int i = (first + k) % ZORVA_WINDOW_COUNT;
            if (windowMarked[i]) {
                continue;
            }
            // For start >= 0 the first unmarked window is taken, free or not, and its occupant
            // goes to Closed. Suppose start is 1, window 1 is kept and window 2 shows another
            // device: the new device replaces the one in window 2, even if window 3 is free.
            if (w->Windows.Items[i].IsFree()) {
                taken = i;
            } else if (start >= 0) {
                w->Closed.Append(w->Windows.Items[i], i);
                taken = i;
            }
        }
        if (taken < 0) {
            // Happens only for a negative start. Otherwise there are never more requests than
            // windows and each marks one, so an unmarked window is left.
            continue;  // no window qualifies: the request is dropped
        }
        // Marked so that later requests pass it by and the closing pass below leaves it open.
        windowMarked[taken] = true;
        const ZorvaWindowInfo& req = request->Requested.Items[r];
        w->Windows.Items[taken] = req;
        w->Windows.Items[taken].WindowIndex = taken;
        if (saving && history) {
            wall.dao->UpdateHistoryDeviceIDList(w, req.DeviceID);
        }
        w->Opened.Append(req, taken);
    }
    if (start >= 0) {
        // The windows still unmarked show devices that were not requested. With a negative start
        // they stay open, so that call only adds to the wall.
        for (int i = 0; i < ZORVA_WINDOW_COUNT; ++i) {
            if (!windowMarked[i] && !w->Windows.Items[i].IsFree()) {
                w->Closed.Append(w->Windows.Items[i], i);
                w->Windows.Items[i].Reset();
            }
        }
    }
    // Done once, after the last change, so that the DAO gets the finished wall instead of steps on
    // the way.
    if (saving) {
        wall.dao->UpdateBehind(wall.project, w);
    }
}

// Puts the first requested device into one given window. Preview replaces the occupant even when
// it is the same device, which then appears in both Closed and Opened; playback leaves such a
// window alone. An empty request changes no window but still saves and returns the wall.
int storeWindow(const Wall& wall, ZorvaWindowConfig* request, int index, int commit, int save,
                bool preview) {
    // Checked before the run starts, so a refused call leaves the request, the wall and its lists
    // as they were.
    if (request == nullptr || !validWindow(index)) {
        return -1;
    }
    WallRun run(wall, request, commit);
    ZorvaWindowConfig* w = wall.config;
    // Read after the run has begun, because a trial has cleared the flag by now.
    const bool saving = save && *wall.autoSave;
    if (request->Requested.Count > 0) {
        const ZorvaWindowInfo& req = request->Requested.Items[0];
        ZorvaWindowInfo& win = w->Windows.Items[index];
        const bool same = !win.IsFree() && std::strcmp(win.DeviceID, req.DeviceID) == 0;
        if (preview || !same) {
            if (!win.IsFree()) {
                w->Closed.Append(win, index);
            }
            const ZorvaWindowInfo copy = req;
            fillWindow(w, index, copy);
            if (preview && saving) {
                wall.dao->UpdateHistoryDeviceIDList(w, copy.DeviceID);
            }
        }
    }
    if (saving) {
        wall.dao->UpdateBehind(wall.project, w);
    }
    return 0;
}

// A free window counts as a failure, and the lists of the previous operation then survive. On
// success they hold just this one closed window.
int closeWindow(const Wall& wall, int index, int deleteRow) {
    if (!validWindow(index) || wall.config->Windows.Items[index].IsFree()) {
        return -1;
    }
    ZorvaWindowConfig* w = wall.config;
    w->ClearSavedBlocks();
    // Must come before the reset, which empties the record that Closed is to keep.
    w->Closed.Append(w->Windows.Items[index], index);
    w->Windows.Items[index].Reset();
    if (*wall.autoSave && deleteRow) {
        wall.dao->DeleteWindow(wall.project, index);
    }
    return 0;
}

// Free windows are accepted, so a device can be moved to an empty place. The opened and closed
// lists are not touched, since no device comes or goes.
int swapWindows(const Wall& wall, int a, int b) {
    if (!validWindow(a) || !validWindow(b)) {
        return -1;
    }
    std::swap(wall.config->Windows.Items[a], wall.config->Windows.Items[b]);
    if (*wall.autoSave) {
        wall.dao->UpdateBehind(wall.project, wall.config);
    }
    return 0;
}

}  // namespace

int ZorvaConfigGetInt(const char* key, int32_t* out, KXNvram* store) {
    if (key == nullptr || out == nullptr || store == nullptr) {
        return -1;
    }
    // Read into a local first, so a failed or absent read leaves the caller's default in place.
    int32_t value = 0;
    const int rc = KXNvramGetInt(store, &value, key);
    if (rc == 0) {
        *out = value;
    }
    return mapRead(rc, key, store);
}

int ZorvaConfigGetInt64(const char* key, int64_t* out, KXNvram* store) {
    if (key == nullptr || out == nullptr || store == nullptr) {
        return -1;
    }
    int64_t value = 0;
    const int rc = KXNvramGetLong(store, &value, key);
    if (rc == 0) {
        *out = value;
    }
    return mapRead(rc, key, store);
}

int ZorvaConfigGetString(const char* key, char* out, int capacity, KXNvram* store) {
    if (key == nullptr || out == nullptr || capacity < 1 || store == nullptr) {
        return -1;
    }
    // The text goes straight into the caller's buffer, without the local step used for numbers.
    return mapRead(KXNvramGetString(store, out, capacity, key), key, store);
}

int ZorvaConfigSetInt(const char* key, int32_t value, KXNvram* store) {
    if (key == nullptr || store == nullptr) {
        return -1;
    }
    return KXNvramSetInt(store, value, key) == 0 ? 0 : -1;
}

int ZorvaConfigSetInt64(const char* key, int64_t value, KXNvram* store) {
    if (key == nullptr || store == nullptr) {
        return -1;
    }
    return KXNvramSetLong(store, value, key) == 0 ? 0 : -1;
}

int ZorvaConfigSetString(const char* key, const char* value, KXNvram* store) {
    if (key == nullptr || value == nullptr || store == nullptr) {
        return -1;
    }
    return KXNvramSetString(store, value, key) == 0 ? 0 : -1;
}

int ZorvaConfigDeleteByPrefix(const char* prefix, KXNvram* store) {
    if (prefix == nullptr || store == nullptr) {
        return -1;
    }
    return KXNvramDeleteByPrefix(store, prefix) == 0 ? 0 : -1;
}

ZorvaAppConfig::ZorvaAppConfig() {
    KXNvramReset(&store);
    // Preview changes are saved from the start; playback changes stay in memory until its flag is
    // set.
    previewAutoSave = 1;
    playbackAutoSave = 0;
    std::memset(currentProjectId, 0, sizeof(currentProjectId));
    downloadMode = 0;
    downloadToLocal = 1;
    std::memset(localPath, 0, sizeof(localPath));
    std::memset(serverPath, 0, sizeof(serverPath));
    std::memset(serverUserName, 0, sizeof(serverUserName));
    std::memset(serverPassword, 0, sizeof(serverPassword));
}

ZorvaAppConfig::~ZorvaAppConfig() {
    // Skipped when Close has already succeeded, so the store is not closed twice.
    if (storeOpen) {
        KXNvramClose(&store);
    }
    KXNvramDestroy(&store);
    std::memset(serverPassword, 0, sizeof(serverPassword));
}

// Must come before Load. The later steps run even after one of them fails, so -1 can mean a partly
// opened configuration, which still has to be closed.
int ZorvaAppConfigOpen(const char* path, ZorvaAppConfig* config) {
    if (path == nullptr || config == nullptr) {
        return -1;
    }
    config->preview.Reset();
    config->playback.Reset();
    config->previewAutoSave = 1;
    config->playbackAutoSave = 0;
    config->downloadMode = 0;
    config->downloadToLocal = 1;
    const int opened = KXNvramOpen(&config->store, path);
    if (opened != 0 && opened != 1) {
        return -1;
    }
    // Set before the steps that may fail, so that Close and the destructor also release the store
    // after a partial opening.
    config->storeOpen = true;
    int result = 0;
    if (KXNvramSetPublicKey(&config->store, KXWGetBuiltinSecret(KXW_SECRET_STORE_PUBLIC_KEY)) != 0 ||
        KXNvramSetPrivateKey(&config->store, KXWGetBuiltinSecret(KXW_SECRET_STORE_PRIVATE_KEY)) != 0 ||
        KXNvramSetRules(&config->store, &kSecretRuleTable) != 0) {
        result = -1;
    }
    if (config->previewDAO.Init(path, "Preview") != 0) {
        result = -1;
    }
    if (config->playbackDAO.Init(path, "Playback") != 0) {
        result = -1;
    }
    if (config->regionDAO.Open(path) != 0) {
        result = -1;
    }
    return result;
}

// Loading is best effort: it returns 0 whatever the single reads report, and a number whose key is
// absent keeps the default that opening gave it.
int ZorvaAppConfig::Load() {
    char project[ZORVA_CONFIG_PROJECT_ID_SIZE] = {};
    ZorvaConfigGetString(kCurrentProject, project, sizeof(project), &store);
    previewDAO.Get(project, &preview);
    playbackDAO.Get(project, &playback);
    LoadDownloadSettings();
    return 0;
}

int ZorvaAppConfig::Close() {
    if (storeOpen) {
        if (KXNvramClose(&store) != 0) {
            // The flag stays set and the DAOs stay open, so the call can be repeated.
            return -1;
        }
        storeOpen = false;
    }
    int result = 0;
    // The results are combined with a bitwise or, not a short-circuit test, so each DAO is closed
    // even when an earlier one failed.
    result |= previewDAO.Close();
    result |= playbackDAO.Close();
    result |= regionDAO.Close();
    return result == 0 ? 0 : -1;
}

int ZorvaAppConfig::LoadDownloadSettings() {
    ZorvaConfigGetInt(kDownloadMode, &downloadMode, &store);
    ZorvaConfigGetInt(kDownloadToLocal, &downloadToLocal, &store);
    ZorvaConfigGetString(kLocalPath, localPath, sizeof(localPath), &store);
    ZorvaConfigGetString(kServerPath, serverPath, sizeof(serverPath), &store);
    ZorvaConfigGetString(kServerUser, serverUserName, sizeof(serverUserName), &store);
    ZorvaConfigGetString(kServerPassword, serverPassword, sizeof(serverPassword), &store);
    return 0;
}

// Each value stands alone: its field changes only after its own store write succeeded, and a
// failure does not stop the rest. With a null server path and no other failure the result is -1,
// yet the other four values are saved.
int ZorvaAppConfig::SaveDownloadSettings(int32_t toLocal, const char* local, const char* server,
                                         const char* userName, const char* password) {
    int result = 0;
    if (ZorvaConfigSetInt(kDownloadToLocal, toLocal, &store) == 0) {
        downloadToLocal = toLocal;
    } else {
        result = -1;
    }
    struct Text {
        const char* key;
        const char* value;
        char* field;
        int size;
    };
    const Text texts[] = {
        {kLocalPath, local, localPath, sizeof(localPath)},
        {kServerPath, server, serverPath, sizeof(serverPath)},
        {kServerUser, userName, serverUserName, sizeof(serverUserName)},
        {kServerPassword, password, serverPassword, sizeof(serverPassword)},
    };
    for (const Text& t : texts) {
        if (t.value != nullptr && ZorvaConfigSetString(t.key, t.value, &store) == 0) {
            copyText(t.field, t.size, t.value);
        } else {
            result = -1;
        }
    }
    return result;
}

int ZorvaAppConfig::SetDownloadLocalPath(const char* path) {
    if (path == nullptr || ZorvaConfigSetString(kLocalPath, path, &store) != 0) {
        return -1;
    }
    copyText(localPath, sizeof(localPath), path);
    return 0;
}

int ZorvaAppConfig::SetDownloadMode(int32_t mode) {
    if (ZorvaConfigSetInt(kDownloadMode, mode, &store) != 0) {
        return -1;
    }
    downloadMode = mode;
    return 0;
}

// A null output is skipped, so a caller can ask for single values. Each text is copied at the full
// size of its field, not at its length, so a buffer must be at least that large even for a short
// text.
void ZorvaAppConfigGetDownloadSettings(int32_t* mode, int32_t* toLocal, char* local,
                                       char* server, char* userName, char* password,
                                       const ZorvaAppConfig* config) {
    if (config == nullptr) {
        return;
    }
    if (mode != nullptr) {
        *mode = config->downloadMode;
    }
    if (toLocal != nullptr) {
        *toLocal = config->downloadToLocal;
    }
    if (local != nullptr) {
        std::memcpy(local, config->localPath, sizeof(config->localPath));
    }
    if (server != nullptr) {
        std::memcpy(server, config->serverPath, sizeof(config->serverPath));
    }
    if (userName != nullptr) {
        std::memcpy(userName, config->serverUserName, sizeof(config->serverUserName));
    }
    if (password != nullptr) {
        std::memcpy(password, config->serverPassword, sizeof(config->serverPassword));
    }
}

void ZorvaAppConfigGetDownloadLocalPath(char* path, const ZorvaAppConfig* config) {
    if (path != nullptr && config != nullptr) {
        std::memcpy(path, config->localPath, sizeof(config->localPath));
    }
}

int ZorvaAppConfigSetPreviewLayout(int32_t layoutId, ZorvaAppConfig* config) {
    if (config == nullptr) {
        return -1;
    }
    // Memory changes first and keeps the new layout even if the save fails; the result is then the
    // DAO's. With auto-save off it is 0.
    config->preview.LayoutID = layoutId;
    return config->previewAutoSave ? config->previewDAO.UpdateLayout(config->currentProjectId,
                                                                     &config->preview)
                                   : 0;
}

int ZorvaAppConfigSetPreviewSelectedWindow(int32_t windowIndex, ZorvaAppConfig* config) {
    if (config == nullptr) {
        return -1;
    }
    config->preview.SelectedWindowIndex = windowIndex;
    return config->previewAutoSave ? config->previewDAO.UpdateLayout(config->currentProjectId,
                                                                     &config->preview)
                                   : 0;
}

// The field name selects the member and is also the key passed to the DAO, so a new field needs a
// branch here under its stored name. Unlike the layout setters, this writes without looking at the
// auto-save flag.
int ZorvaWindowConfigSetWindowField(int32_t value, const char* field, int windowIndex,
                                    ZorvaAppConfig* config) {
    if (config == nullptr || field == nullptr || !validWindow(windowIndex)) {
        return -1;
    }
    ZorvaWindowInfo& w = config->preview.Windows.Items[windowIndex];
    int32_t* target = nullptr;
    if (std::strcmp(field, "Quality") == 0) {
        target = &w.Quality;
    } else if (std::strcmp(field, "DisplayMode") == 0) {
        target = &w.DisplayMode;
    } else if (std::strcmp(field, "VoiceEnable") == 0) {
        target = &w.VoiceEnable;
    } else if (std::strcmp(field, "CallMode") == 0) {
        target = &w.CallMode;
    } else {
        // Differs from the -1 for bad arguments, and neither memory nor the DAO has been touched
        // yet.
        return -14;
    }
    *target = value;
    return config->previewDAO.UpdateValueWithKey(config->currentProjectId, windowIndex, field,
                                                 value);
}

int ZorvaAppConfigClosePreviewWindow(int windowIndex, int deleteRow, ZorvaAppConfig* config) {
    return config == nullptr ? -1 : closeWindow(previewWall(config), windowIndex, deleteRow);
}

int ZorvaAppConfigClosePlaybackWindow(int windowIndex, int deleteRow, ZorvaAppConfig* config) {
    return config == nullptr ? -1 : closeWindow(playbackWall(config), windowIndex, deleteRow);
}

int ZorvaAppConfigSwapPreviewWindows(int a, int b, ZorvaAppConfig* config) {
    return config == nullptr ? -1 : swapWindows(previewWall(config), a, b);
}

int ZorvaAppConfigSwapPlaybackWindows(int a, int b, ZorvaAppConfig* config) {
    return config == nullptr ? -1 : swapWindows(playbackWall(config), a, b);
}

int ZorvaAppConfigApplyPreviewWindows(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                      int startWindow, int commit, int save) {
    if (request == nullptr || config == nullptr) {
        return -1;
    }
    const Wall wall = previewWall(config);
    // The request is copied over at the end: work from a copy of what was asked.
    std::unique_ptr<ZorvaWindowConfig> asked(new ZorvaWindowConfig());
    ZorvaWindowConfig::CopyFrom(asked.get(), request);
    WallRun run(wall, request, commit);
    // The flag is read after the run was built, so a trial passes false here and writes nothing.
    applyWindows(wall, asked.get(), startWindow, save && *wall.autoSave, true);
    return 0;
}

int ZorvaAppConfigApplyPlaybackWindows(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                       int commit, int save) {
    if (request == nullptr || config == nullptr) {
        return -1;
    }
    const Wall wall = playbackWall(config);
    std::unique_ptr<ZorvaWindowConfig> asked(new ZorvaWindowConfig());
    ZorvaWindowConfig::CopyFrom(asked.get(), request);
    WallRun run(wall, request, commit);
    // Starting at 0 makes this a full replacement: playing devices that are not in the request are
    // closed. Playback keeps no device history, hence the false.
    applyWindows(wall, asked.get(), 0, save && *wall.autoSave, false);
    return 0;
}

int ZorvaAppConfigStorePreviewWindow(ZorvaWindowConfig* request, int windowIndex,
                                     ZorvaAppConfig* config, int commit, int save) {
    return config == nullptr
               ? -1
               : storeWindow(previewWall(config), request, windowIndex, commit, save, true);
}

int ZorvaAppConfigStorePlaybackWindow(ZorvaWindowConfig* request, int windowIndex,
                                      ZorvaAppConfig* config, int commit, int save) {
    return config == nullptr
               ? -1
               : storeWindow(playbackWall(config), request, windowIndex, commit, save, false);
}

// Finds a window for the first requested device by itself and returns its index: the window
// already showing it, else the first free one, else window 0, whose occupant is closed. With
// windows 0 and 2 taken, a new device goes to 1. Returns -1 for bad arguments or an empty request;
// on a trial the index says where the device would go.
int ZorvaAppConfigStorePreviewConfig(ZorvaWindowConfig* request, ZorvaAppConfig* config,
                                     int commit, int save) {
    if (request == nullptr || config == nullptr) {
        return -1;
    }
    const Wall wall = previewWall(config);
    const bool hasRequest = request->Requested.Count > 0;
    const ZorvaWindowInfo req = hasRequest ? request->Requested.Items[0] : ZorvaWindowInfo();
    WallRun run(wall, request, commit);
    ZorvaWindowConfig* w = wall.config;
    const bool saving = save && *wall.autoSave;
    int used = -1;
    if (hasRequest) {
        for (int i = 0; i < ZORVA_WINDOW_COUNT && used < 0; ++i) {
            if (!w->Windows.Items[i].IsFree() &&
                std::strcmp(w->Windows.Items[i].DeviceID, req.DeviceID) == 0) {
                // The device is already shown, so its window, the lists and the history stay as
                // they are.
                used = i;
            }
        }
        if (used < 0) {
            for (int i = 0; i < ZORVA_WINDOW_COUNT && used < 0; ++i) {
                if (w->Windows.Items[i].IsFree()) {
                    used = i;
                }
            }
            if (used < 0) {
                w->Closed.Append(w->Windows.Items[0], 0);
                used = 0;
            }
            fillWindow(w, used, req);
            if (saving) {
                wall.dao->UpdateHistoryDeviceIDList(w, req.DeviceID);
            }
        }
    }
    // Also reached when no window changed, so an empty request with saving on still writes the
    // wall.
    if (saving) {
        wall.dao->UpdateBehind(wall.project, w);
    }
    return used;
}
