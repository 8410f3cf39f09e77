/*
 * Writes the records that make the installed client known: an uninstall entry in the machine hive
 * and a URL protocol under the classes root. WriteUninstallInfo and WriteUrlProtocolInfo gather
 * paths and names into a struct and hand it to WriteUninstallKey or RegisterUrlProtocol, which do
 * the writing. Once the protocol's records are complete, a desktop entry follows and, in user
 * scope, an edit of mimeapps.list. The paths are built from gInstallPath and gExeName, so both
 * must be final before either step starts.
 */
#include "installer/app/registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "platform/desktopentry.h"
#include "platform/keystore.h"

extern char** environ;

const char* const kUninstallerName = "Uninst";
const char* const kUrlProtocolName = "QuendraZorvaUtility";

namespace {

constexpr const char* kPublisher = "Quendra";

std::string lowered(std::string text) {
    // tolower is defined only for unsigned char values and EOF, hence the lambda's parameter type:
    // a plain char above 127 could arrive as a negative number.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Runs a program with its output thrown away and waits for it; false when it could not run or
// failed.
bool runQuietly(const std::vector<std::string>& args) {
    // The pointers refer into args, which outlives the wait, and the list has to end in a null
    // pointer. No shell is involved, so spaces in a folder name need no quoting.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated; giving up would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The desktop's scheme handler: best effort, as the desktop may lack any of its parts.
void registerSchemeHandler(const UrlProtocolInfo& info) {
    ScopeFolders folders;
    if (!GetScopeFolders(&folders)) {
        return;
    }
    std::string client;
    if (!JoinPath(gInstallPath, gExeName, &client)) {
        return;
    }
    // "QuendraZorvaUtility" becomes "x-scheme-handler/quendrazorvautility" here, while the entry's
    // file name keeps its capitals.
    const std::string mime = SchemeHandlerMimeType(info.protocolName);
    const std::string entryName = info.protocolName;
    platform::DesktopEntry entry;
    entry.name = gDisplayName.empty() ? info.protocolName : gDisplayName;
    entry.comment = info.description;
    entry.exec = {client};
    entry.execFieldCode = "%u";
    entry.noDisplay = true;
    entry.mimeTypes = {mime};
    if (GetInstallScope() == InstallScope::System) {
        // The applications folder is the machine's; no user's default changes.
        platform::writeDesktopEntry(folders.programs, entryName, entry);
    } else if (platform::writeDesktopEntry(folders.programs, entryName, entry) ==
               platform::kDesktopEntryOk) {
        // User scope: this process is the user, so everything is written right here.
        std::string list;
        JoinPath(folders.configHome, "mimeapps.list", &list);
        // A missing file reads as empty text, from which the group is then built anew.
        std::ifstream file(list, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        // The default refers to the entry by its file name, so it is set only after that file was
        // written successfully.
        const std::string updated = SetMimeAppsDefault(text, mime, entryName + ".desktop");
        WriteUserFile(list, updated, 0644);
    }
    RefreshDesktopDatabase(folders.programs);
}

}  // namespace

void RefreshDesktopDatabase(const std::string& folder) {
    runQuietly({"update-desktop-database", folder});
}

std::string SchemeHandlerMimeType(const std::string& protocolName) {
    return "x-scheme-handler/" + lowered(protocolName);
}

bool WriteUninstallInfo() {
    std::string client;
    std::string uninstaller;
    if (!JoinPath(gInstallPath, gExeName, &client) ||
        !JoinPath(gInstallPath, kUninstallerName, &uninstaller)) {
        return false;
    }
    SetProgress(64, "创建控制面板卸载菜单！");
    UninstallInfo info;
    info.keyName = gUninstallKeyName;
    info.displayIcon = client;
    info.displayName = gDisplayName;
    info.displayVersion = GetFileVersionString(client);
    info.installLocation = gInstallPath;
    info.publisher = kPublisher;
    info.uninstallString = uninstaller;
    info.urlInfoAbout = kUrlInfoAbout;
    return WriteUninstallKey(info);
}

bool WriteUninstallKey(const UninstallInfo& info) {
    platform::KeyStore store;
    if (OpenHive(Hive::LocalMachine, &store) != platform::kKeyStoreOk ||
        store.openKey(platform::kUninstallParentKey) != platform::kKeyStoreOk) {
        return false;
    }
    const std::string key = std::string(platform::kUninstallParentKey) + "\\" + info.keyName;
    // An empty name would leave a key ending in a backslash, so it is refused before createKey is
    // reached.
    if (info.keyName.empty() || store.createKey(key) != platform::kKeyStoreOk) {
        return false;
    }
    const std::pair<const char*, const std::string*> values[] = {
        {"DisplayIcon", &info.displayIcon},       {"DisplayName", &info.displayName},
        {"DisplayVersion", &info.displayVersion}, {"InstallLocation", &info.installLocation},
        {"Publisher", &info.publisher},           {"UninstallString", &info.uninstallString},
        {"URLInfoAbout", &info.urlInfoAbout},
    };
    for (const auto& value : values) {
        if (store.setString(key, value.first, *value.second) != platform::kKeyStoreOk) {
            return false;
        }
    }
    return true;
}

bool WriteUrlProtocolInfo() {
    std::string client;
    if (!JoinPath(gInstallPath, gExeName, &client)) {
        return false;
    }
    UrlProtocolInfo info;
    info.protocolName = kUrlProtocolName;
    info.description = info.protocolName + " Protocol";
    info.protocolMarker = "";
    info.defaultIcon = client;
    // The quotes keep a client path with a space in one piece, and likewise the URL that takes the
    // place of %1: /opt/my app/client gives "/opt/my app/client" "%1".
    info.openCommand = "\"" + client + "\" \"%1\"";
    return RegisterUrlProtocol(info);
}

bool RegisterUrlProtocol(const UrlProtocolInfo& info) {
    platform::KeyStore store;
    if (info.protocolName.empty() || OpenHive(Hive::ClassesRoot, &store) != platform::kKeyStoreOk) {
        return false;
    }
    const std::string key = info.protocolName;
    const std::string icon = key + "\\DefaultIcon";
    const std::string command = key + "\\shell\\open\\command";
    // The order matters, as each key is created before its values are set. The chain stops at the
    // first failure, and an incomplete set of records never reaches the desktop step.
    const bool written =
        store.createKey(key) == platform::kKeyStoreOk &&
        store.setString(key, "", info.description) == platform::kKeyStoreOk &&
        store.setString(key, "URL Protocol", info.protocolMarker) == platform::kKeyStoreOk &&
        store.createKey(icon) == platform::kKeyStoreOk &&
        store.setString(icon, "", info.defaultIcon) == platform::kKeyStoreOk &&
        store.createKey(command) == platform::kKeyStoreOk &&
        store.setString(command, "", info.openCommand) == platform::kKeyStoreOk;
    // Closed before the desktop step, so the hive is not held open while update-desktop-database
    // runs.
    store.close();
    if (!written) {
        return false;
    }
    registerSchemeHandler(info);
    return true;
}

std::string SetMimeAppsDefault(const std::string& text, const std::string& key,
                               const std::string& value) {
    const std::string group = "[Default Applications]";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    bool inGroup = false;
    bool replaced = false;
    size_t groupStart = lines.size();  // the group's heading, when there is one
    size_t groupEnd = lines.size();    // the first line after the group
    // One pass finds either the key, which is replaced on the spot, or the bounds of the group for
    // an insertion. If the heading occurs twice, the bounds are those of the later one.
    for (size_t i = 0; i < lines.size() && !replaced; ++i) {
        const std::string& l = lines[i];
        if (!l.empty() && l[0] == '[') {
            if (inGroup) {
                groupEnd = i;
            }
            inGroup = l == group;
            if (inGroup) {
                groupStart = i;
                groupEnd = lines.size();
            }
            continue;
        }
        const size_t eq = l.find('=');
        // The same key may stand in another group, such as "[Added Associations]", and must stay
        // as it is there. The name is compared exactly, up to the first '='.
        if (inGroup && eq != std::string::npos && l.substr(0, eq) == key) {
            lines[i] = key + "=" + value;
            replaced = true;
        }
    }
    if (!replaced && groupStart < lines.size()) {
        // After the group's last line that is not blank.
        size_t at = groupEnd;
        // With the heading at 0, an entry at 1, a blank at 2 and the next heading at 3, at goes
        // from 3 to 2 and the new line lands right after the entry. The lower bound keeps it below
        // the heading when the group is empty.
        while (at > groupStart + 1 && lines[at - 1].empty()) {
            --at;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
    } else if (!replaced) {
        // A blank line sets the new group apart, unless the text is empty or ends in one already.
        if (!lines.empty() && !lines.back().empty()) {
            lines.emplace_back();
        }
        lines.push_back(group);
        lines.push_back(key + "=" + value);
    }
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}
