/*
 * Takes back what an install leaves outside its own folder: hive keys, the autostart entry and the
 * shortcuts. The user's key and files are handled through RunAsInvokingUser or RunAsOwnerOf,
 * machine records in this process. The uninstall entry has two ways back: RollbackRegistry deletes
 * it, while a snapshot taken before the entry is rewritten lets RestoreUninstallSnapshot put its
 * seven values back. In both rollback functions a failed step does not keep the later ones from
 * running.
 */
#include "installer/app/rollback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "installer/app/shortcuts.h"
#include "platform/keystore.h"

const char* const kClientUserKey = "Software\\Quendra\\ZorvaUtility";
const char* const kClientAutostartName = "Quendra Zorva Utility";

namespace {

constexpr const char* kEntrySuffix = ".desktop";
// Far beyond any value the entry writer sets: a value is kept whole or not at all.
constexpr size_t kValueLimit = 1 << 20;
const char* const kEntryValueNames[7] = {"DisplayIcon",     "DisplayName", "DisplayVersion",
                                         "InstallLocation", "Publisher",   "UninstallString",
                                         "URLInfoAbout"};

// An empty path counts as missing, so a join that failed in joined() never reaches a delete. lstat
// also finds a link whose target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& base, const std::string& name) {
    std::string path;
    return JoinPath(base, name, &path) ? path : std::string();
}

void deleteLinkIfPresent(const std::string& path) {
    if (exists(path)) {
        DeleteLinkFile(path);
    }
}

}  // namespace

void RollbackRegistry() {
    // The per-user key and the autostart entry belong to the invoking user. The store's path is
    // fixed here: the helper's environment is this process's, which may be another user's.
    const std::string userStore = HivePath(Hive::CurrentUser);
    if (!userStore.empty()) {
        RunAsInvokingUser(
            UserWork::deleteKeyTree(userStore, HiveMode(Hive::CurrentUser), kClientUserKey));
    }
    ScopeFolders folders;
    if (GetScopeFolders(&folders)) {
        const std::string entry = joined(joined(folders.configHome, "autostart"),
                                         std::string(kClientAutostartName) + kEntrySuffix);
        if (exists(entry)) {
            RunAsOwnerOf(entry, UserWork::removeFile(entry));
        }
    }
    platform::KeyStore machine;
    if (OpenHive(Hive::LocalMachine, &machine) == platform::kKeyStoreOk &&
        machine.openKey(UninstallKeyPath()) == platform::kKeyStoreOk) {
        machine.deleteKey(UninstallKeyPath());
    }
}

bool RollbackShortcuts() {
    const std::string startMenu = joined(gCommonProgramsPath, gDisplayName);
    deleteLinkIfPresent(joined(startMenu, gDisplayName + kEntrySuffix));
    deleteLinkIfPresent(joined(startMenu, gUninstallLinkName + kEntrySuffix));
    deleteLinkIfPresent(joined(gCommonStartMenuPath, gDisplayName + kEntrySuffix));
    // The known links were deleted above; whatever else the folder holds goes with the tree.
    if (exists(startMenu)) {
        RunAsOwnerOf(startMenu, UserWork::removeTree(startMenu));
    }
    const std::string desktop = joined(gCommonDesktopPath, gDisplayName + kEntrySuffix);
    if (exists(desktop) && !DeleteLinkFile(desktop)) {
        std::fprintf(stderr, "Delete %s failed.\n", desktop.c_str());
    }
    UnpinFromTaskbar(joined(gInstallPath, gExeName));
    // The result speaks for the network shortcut alone; a desktop entry that could not be deleted
    // is only reported on stderr.
    return DeleteNetworkShortcut();
}

UninstallSnapshot TakeUninstallSnapshot() {
    UninstallSnapshot snapshot;
    // The names are set before the hive is opened, so a snapshot carries them even when it is
    // returned early.
    for (size_t i = 0; i < 7; ++i) {
        snapshot.values[i].name = kEntryValueNames[i];
    }
    platform::KeyStore store;
    if (OpenHive(Hive::LocalMachine, &store) != platform::kKeyStoreOk ||
        store.openKey(UninstallKeyPath()) != platform::kKeyStoreOk) {
        return snapshot;
    }
    snapshot.keyPresent = true;
    using Kind = UninstallSnapshot::Value::Kind;
    for (UninstallSnapshot::Value& value : snapshot.values) {
        // Text is tried first, and a wrong type leads to a second read as a number. A missing
        // value becomes Absent and other failures Unread, a difference the restore depends on.
        const int text =
            store.queryString(UninstallKeyPath(), value.name, kValueLimit, &value.text);
        if (text == platform::kKeyStoreOk) {
            value.kind = Kind::Text;
        } else if (text == platform::kKeyStoreWrongType &&
                   store.queryDword(UninstallKeyPath(), value.name, &value.number) ==
                       platform::kKeyStoreOk) {
            value.kind = Kind::Number;
        } else {
            value.kind = text == platform::kKeyStoreNotFound ? Kind::Absent : Kind::Unread;
        }
    }
    return snapshot;
}

void RestoreUninstallSnapshot(const UninstallSnapshot& snapshot) {
    platform::KeyStore store;
    if (OpenHive(Hive::LocalMachine, &store) != platform::kKeyStoreOk) {
        return;
    }
    const std::string key = UninstallKeyPath();
    // The snapshot recorded no key, so one that is there now is removed whole.
    if (!snapshot.keyPresent) {
        if (store.openKey(key) == platform::kKeyStoreOk) {
            store.deleteKey(key);
        }
        return;
    }
    // The key may have been deleted since the snapshot, and the values below need one to go into.
    store.createKey(key);
    using Kind = UninstallSnapshot::Value::Kind;
    for (const UninstallSnapshot::Value& value : snapshot.values) {
        switch (value.kind) {
            case Kind::Text:
                store.setString(key, value.name, value.text);
                break;
            case Kind::Number:
                store.setDword(key, value.name, value.number);
                break;
            case Kind::Absent:
                // The value was missing at the snapshot, so one written since is removed: a
                // "URLInfoAbout" added by the install would otherwise stay in the old entry.
                store.deleteValue(key, value.name);
                break;
            case Kind::Unread:
                // The earlier value could not be read, so there is nothing to put back and the
                // present one is left alone.
                break;
        }
    }
}
