/*
 * Undoes an installation and deletes its folder, but only after the folder has passed a check of
 * its contents. Uninstall reads the install location first, ends the clients, takes back
 * shortcuts, registry records, the URL protocol and the service records, and deletes files last.
 * The registry steps run even when no location was found, so leftover records go as well.
 */
#include "installer/uninst/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/registry.h"
#include "installer/app/rollback.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installdlg.h"
#include "platform/desktopentry.h"
#include "platform/keystore.h"

namespace {

constexpr const char* kServicesKey = "Services";
constexpr const char* kCaptureServiceKey = "Services\\NPF";

// lstat does not follow links, so a symbolic link to a program does not count as a regular file.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The records of the capture service, and their parent once no other service is left there.
void RemoveCaptureServiceRecords() {
    platform::KeyStore store;
    if (OpenHive(Hive::LocalMachine, &store) != platform::kKeyStoreOk) {
        return;
    }
    if (store.openKey(kCaptureServiceKey) == platform::kKeyStoreOk) {
        store.deleteTree(kCaptureServiceKey);
    }
    // Refused while another service's records are below it.
    if (store.openKey(kServicesKey) == platform::kKeyStoreOk) {
        store.deleteKey(kServicesKey);
    }
}

}  // namespace

// The length test turns away an empty path and "/" itself, and a relative path fails too. Both
// programs must be present before the folder counts as installed.
bool IsInstalledClientFolder(const std::string& folder) {
    struct stat st {};
    if (folder.size() < 2 || folder[0] != '/' || lstat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return false;
    }
    std::string client;
    std::string uninstaller;
    return JoinPath(folder, gExeName, &client) &&
           JoinPath(folder, kUninstallerName, &uninstaller) && isRegularFile(client) &&
           isRegularFile(uninstaller);
}

// A line must match exactly, so "key=value;" or a line with spaces around the sign stays. The
// group ends at the next line that starts with "[". Each line kept is written with a newline, so a
// text without a final one gains it.
std::string RemoveMimeAppsDefault(const std::string& text, const std::string& key,
                                  const std::string& value) {
    const std::string group = "[Default Applications]";
    const std::string line = key + "=" + value;
    std::istringstream in(text);
    std::string out;
    bool inGroup = false;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l[0] == '[') {
            inGroup = l == group;
        } else if (inGroup && l == line) {
            continue;
        }
        out += l + "\n";
    }
    return out;
}

void UnregisterUrlProtocol() {
    {
        platform::KeyStore store;
        if (OpenHive(Hive::ClassesRoot, &store) == platform::kKeyStoreOk &&
            store.openKey(kUrlProtocolName) == platform::kKeyStoreOk) {
            store.deleteTree(kUrlProtocolName);
        }
    }
    ScopeFolders folders;
    if (!GetScopeFolders(&folders)) {
        return;
    }
    if (GetInstallScope() == InstallScope::System) {
        platform::removeDesktopEntry(folders.programs, kUrlProtocolName);
    } else {
        platform::removeDesktopEntry(folders.programs, kUrlProtocolName);
        std::string list;
        struct stat st {};
        if (JoinPath(folders.configHome, "mimeapps.list", &list) && lstat(list.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            std::ifstream file(list, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            const std::string updated =
                RemoveMimeAppsDefault(text, SchemeHandlerMimeType(kUrlProtocolName),
                                      std::string(kUrlProtocolName) + ".desktop");
            // The file is written only when its text changed, and it keeps its permission bits.
            if (updated != text) {
                WriteUserFile(list, updated, st.st_mode & 07777);
            }
        }
    }
    RefreshDesktopDatabase(folders.programs);
}

int Uninstall() {
    InitSetupNames();
    std::string location;
    // Read before RollbackRegistry, which takes away the uninstall entry that names the folder.
    const bool located = GetInstallLocation(&location);
    if (located) {
        gInstallPath = location;
    }
    KillClientProcesses();
    RollbackShortcuts();
    RollbackRegistry();
    UnregisterUrlProtocol();
    RemoveCaptureServiceRecords();
    if (!located || !IsInstalledClientFolder(location)) {
        // A location that fails the folder check still gives 0: the records are gone and the
        // folder is left alone.
        return located ? 0 : -1;
    }
    ShellDeletePath(location);
    // The maker's folder above the proposed target goes too once it is empty (rmdir refuses a
    // folder that still holds anything).
    const std::string product = std::string("/") + kProductSubFolder;
    if (endsWith(location, product)) {
        // If the subfolder were "Maker/Product", the location "/opt/Maker/Product" would leave
        // "/opt" after the cut, and the folder to remove would be "/opt/Maker".
        const std::string maker = location.substr(0, location.size() - product.size()) + "/" +
                                  product.substr(1, product.find('/', 1) - 1);
        rmdir(maker.c_str());
    }
    return 0;
}
