#include "installer/app/shortcuts.h"

#include <sys/stat.h>
#include <unistd.h>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/registry.h"
#include "installer/app/setupstate.h"
#include "installer/app/upgradejournal.h"
#include "platform/desktopentry.h"

const char* const kQuickLaunchLinkName = "Quendra Zorva Utility";

namespace {

constexpr const char* kQuickLaunchFolder = "Microsoft/Internet Explorer/Quick Launch";
constexpr const char* kPinnedFolder =
    "Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar";
constexpr const char* kNetworkShortcutsFolder = "Microsoft/Windows/Network Shortcuts";
constexpr const char* kEntrySuffix = ".desktop";

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool appDataFolder(std::string* out) {
    ScopeFolders folders;
    if (!GetScopeFolders(&folders) || folders.appData.empty()) {
        return false;
    }
    *out = folders.appData;
    return true;
}

std::string under(const std::string& base, const std::string& sub) {
    std::string path;
    return JoinPath(base, sub, &path) ? path : std::string();
}

// The pin's temporary entry, made and removed in the private temporary folder.
void temporaryPinEntry(const std::string& target) {
    if (gUnPackDirPath.empty()) {
        return;
    }
    if (CreateShortcut(target, gUnPackDirPath, kQuickLaunchLinkName, kQuickLaunchLinkName)) {
        // The taskbar verb has no counterpart here: the entry only comes and goes.
        DeleteLinkFile(under(gUnPackDirPath, std::string(kQuickLaunchLinkName) + kEntrySuffix));
    }
}

}  // namespace

bool CreateShortcut(const std::string& target, const std::string& folder,
                    const std::string& linkName, const std::string& description) {
    if (target.empty() || folder.empty() || linkName.empty()) {
        return false;
    }
    platform::DesktopEntry entry;
    entry.name = linkName;
    entry.comment = description;
    entry.exec = {target};
    entry.path = gInstallPath;
    // Desktop entries run only when executable, as the desktop's file managers ask.
    const mode_t mode = folder == gCommonDesktopPath ? 0755 : 0644;
    // Here, not as the owner: the journal lives in this process. The pin's passing entry in the
    // temporary folder is no part of the installation.
    if (folder != gUnPackDirPath &&
        !gUpgradeJournal.prepare(folder + "/" + linkName + kEntrySuffix)) {
        return false;
    }
    return RunAsOwnerOf(folder, UserWork::desktopEntry(folder, linkName, entry, mode));
}

bool CreateShortcuts() {
    std::string target;
    std::string uninstaller;
    const bool paths = JoinPath(gInstallPath, gExeName, &target) &&
                       JoinPath(gInstallPath, kUninstallerName, &uninstaller);
    bool ok = paths && CreateShortcut(target, gCommonDesktopPath, gDisplayName, gDisplayName);
    SetProgress(56, "创建桌面快捷方式完成！");
    if (gOSInfo.osVersion < 11) {
        ok = PinToTaskbar(target) && ok;
        SetProgress(57, "创建快速启动快捷方式完成！");
    }
    SetProgress(60, "创建开始菜单！");
    const std::string startMenu = under(gCommonProgramsPath, gDisplayName);
    if (!startMenu.empty()) {
        // A start-menu folder of an earlier install is replaced as a whole (on an upgrade it
        // goes into the backup first).
        const bool saved = gUpgradeJournal.prepare(startMenu);
        // Any other failure to make it shows in the entries below.
        const bool made = saved && RunAsOwnerOf(startMenu, UserWork::freshFolder(startMenu));
        ok = made && ok;
    }
    ok = paths && !startMenu.empty() && CreateShortcut(target, startMenu, gDisplayName, "") && ok;
    ok = paths && !startMenu.empty() &&
         CreateShortcut(uninstaller, startMenu, gUninstallLinkName, "") && ok;
    SetProgress(63, "创建开始菜单完成！");
    return ok;
}

bool PinToTaskbar(const std::string& target) {
    std::string appData;
    if (!appDataFolder(&appData)) {
        return false;
    }
    if (isFolder(under(appData, kPinnedFolder))) {
        temporaryPinEntry(target);
        return true;
    }
    const std::string quickLaunch = under(appData, kQuickLaunchFolder);
    if (isFolder(quickLaunch)) {
        return CreateShortcut(target, quickLaunch, kQuickLaunchLinkName, kQuickLaunchLinkName);
    }
    return false;
}

bool UnpinFromTaskbar(const std::string& target) {
    std::string appData;
    if (!appDataFolder(&appData)) {
        return false;
    }
    if (isFolder(under(appData, kPinnedFolder))) {
        temporaryPinEntry(target);
        return true;
    }
    const std::string link =
        under(under(appData, kQuickLaunchFolder), std::string(kQuickLaunchLinkName) + kEntrySuffix);
    struct stat st {};
    if (!link.empty() && lstat(link.c_str(), &st) == 0) {
        return DeleteLinkFile(link);
    }
    return false;
}

bool DeleteLinkFile(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    return RunAsOwnerOf(path, UserWork::removeFile(path));
}

bool DeleteNetworkShortcut() {
    std::string appData;
    if (!appDataFolder(&appData)) {
        return false;
    }
    return DeleteLinkFile(under(under(appData, kNetworkShortcutsFolder),
                                std::string(kQuickLaunchLinkName) + kEntrySuffix));
}
