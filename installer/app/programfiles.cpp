/*
 * Fills the install folder from the unpacked files, and records and starts the packet-capture
 * service. CopyAppFiles makes the folder and sends two sources through ShellCopyFiles, where
 * copyContents and copyEntry call each other down the tree until a file or link is reached. Before
 * a step replaces anything it has gUpgradeJournal prepare the destination, and an upgrade's backup
 * depends on that order. The service half uses none of the copy state and works on the machine
 * hive through a service manager.
 */
#include "installer/app/programfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/upgradejournal.h"
#include "platform/keystore.h"
#include "platform/servicemanager.h"

namespace {

constexpr const char* kInstallingText = "正在安装…";

// The service as the installer creates or reconfigures it.
platform::ServiceConfig npfService() {
    platform::ServiceConfig config;
    config.name = "NPF";
    config.displayName = "Netgroup Packet Filter Driver";
    config.type = 1;          // kernel driver
    config.startType = 2;     // automatic start
    config.errorControl = 1;  // normal
    config.imagePath = "system32\\drivers\\npf.sys";
    return config;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool copyFileData(int in, int out) {
    for (;;) {
        // Null offsets make the call advance both files' own positions, so each turn goes on where
        // the last one stopped. A short copy is no error; only 0, the end of the input, finishes
        // the loop.
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return false;
        }
        // Not between these two files: plain reads and writes.
        char buffer[1 << 16];
        // Both positions already stand after whatever was copied above, so this loop takes over
        // from there without repeating or skipping a byte.
        for (;;) {
            const ssize_t got = read(in, buffer, sizeof buffer);
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            // write may take less than it was given: with 65536 bytes read and 40000 written, the
            // next turn writes the other 25536.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return false;
                }
                done += put;
            }
        }
    }
}

// A file through a new file beside the destination, renamed over it.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    // The temporary file lies in the destination's own folder because rename works only within one
    // file system. A copy that fails midway leaves the old file untouched.
    std::string temporary = to + ".XXXXXX";
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    // mkostemp gives access to the owner alone, so the source's permissions are set here. The mask
    // drops the set-ID and sticky bits: 04755 becomes 0755.
    bool ok = copyFileData(in, out) && fchmod(out, mode & 0777) == 0;
    close(in);
    // close stands first so that it runs even after a failed copy. Its own failure counts too, as
    // a write error may surface only here.
    ok = close(out) == 0 && ok;
    // On an upgrade the earlier file goes into the backup first.
    if (!ok || !gUpgradeJournal.prepare(to) || rename(temporary.c_str(), to.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool copyLink(const std::string& from, const std::string& to) {
    char target[PATH_MAX];
    const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
    if (length < 0) {
        return false;
    }
    target[length] = '\0';
    std::string temporary = to + ".XXXXXX";
    if (mkstemp(temporary.data()) < 0) {
        return false;
    }
    unlink(temporary.c_str());
    if (symlink(target, temporary.c_str()) != 0) {
        return false;
    }
    if (!gUpgradeJournal.prepare(to) || rename(temporary.c_str(), to.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A folder to merge into: kept when it is one, else whatever holds its name (a file or a link)
// is replaced by a new folder, as a file of the same name would be.
bool ensureFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    // New, or in place of a file or link (kept in the backup on an upgrade).
    if (!gUpgradeJournal.prepare(path)) {
        return false;
    }
    if (mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    // errno is tested before lstat can overwrite it. Whatever still holds the name is unlinked
    // only if it is no folder, and mkdir is tried once more.
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           unlink(path.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0;
}

bool copyEntry(const std::string& from, const std::string& to);

bool copyContents(const std::string& from, const std::string& to) {
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        std::string source;
        std::string target;
        // ok stands last so that one failure does not stop the rest: if the second of three
        // entries fails, the third is still copied and the result stays false.
        ok = JoinPath(from, name, &source) && JoinPath(to, name, &target) &&
             copyEntry(source, target) && ok;
    }
    return ok;
}

bool copyEntry(const std::string& from, const std::string& to) {
    struct stat st {};
    // lstat gives the entry's own type, so a link to a folder is recreated as a link and the
    // recursion cannot run in circles through it.
    if (lstat(from.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return copyLink(from, to);
    }
    if (S_ISDIR(st.st_mode)) {
        return ensureFolder(to) && copyContents(from, to);
    }
    if (S_ISREG(st.st_mode)) {
        return copyFile(from, to, st.st_mode);
    }
    return false;  // devices, pipes and sockets are no program files
}

std::string baseName(const std::string& path) {
    std::string trimmed = path;
    // Without this, "/tmp/app/" would give an empty name instead of "app". A lone "/" is kept by
    // the size test and does give an empty name.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

const char* ChooseClientBuild(const OSInfo& info) {
    // This pair must be tested before the architecture: with a non-zero one, build 7600 of version
    // 8 gives "win7+_x86", while build 7601 falls through to "win7+_x64".
    if (info.osVersion == 8 && info.build == 7600) {
        return "win7+_x86";
    }
    if (info.osVersion <= 5) {
        return "xp";
    }
    return info.arch == 0 ? "win7+_x86" : "win7+_x64";
}

bool CopyAppFiles() {
    if (gInstallPath.empty() || gUnPackDirPath.empty()) {
        return false;
    }
    // CreateFolderTree fails for a path that exists, so it is called only for a missing one. An
    // existing path that is no folder passes here and is turned down by ShellCopyFiles.
    if (!pathExists(gInstallPath) && !CreateFolderTree(gInstallPath)) {
        return false;
    }
    const std::string app = gUnPackDirPath + "/SetupFiles/App/" + ChooseClientBuild(gOSInfo) + "/*";
    if (!ShellCopyFiles(app, gInstallPath)) {
        return false;
    }
    SetProgress(23, kInstallingText);
    if (!ShellCopyFiles(gUnPackDirPath + "/SetupFiles/Uninst/*", gInstallPath)) {
        return false;
    }
    SetProgress(25, kInstallingText);
    return true;
}

bool InstallDriver() {
    // libpcap captures without a driver of its own: only the service record is kept.
    InstallNpfService();
    return true;
}

bool InstallNpfService() {
    platform::KeyStore store;
    if (OpenHive(Hive::LocalMachine, &store) != platform::kKeyStoreOk) {
        return InstallNpfServiceWith(nullptr);
    }
    platform::KeyStoreServiceManager manager(&store);
    return InstallNpfServiceWith(&manager);
}

bool InstallNpfServiceWith(platform::ServiceManager* manager) {
    if (manager == nullptr) {
        return false;
    }
    const platform::ServiceConfig config = npfService();
    const int created = manager->createService(config);
    // Creating doubles as the test for an existing service, which is then reconfigured from the
    // same record. Other failures end the step before a start is tried.
    if (created == platform::kServiceExists) {
        if (manager->openService(config.name) != platform::kServiceOk) {
            return false;
        }
        manager->changeServiceConfig(config);  // as the system's, its result is not examined
    } else if (created != platform::kServiceOk) {
        return false;
    }
    const int started = manager->startService(config.name);
    return started == platform::kServiceOk || started == platform::kServiceAlreadyRunning;
}

bool ShellCopyFiles(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    const std::string contents = "/*";
    if (source.size() > contents.size() &&
        source.compare(source.size() - contents.size(), contents.size(), contents) == 0) {
        return copyContents(source.substr(0, source.size() - contents.size()), destination);
    }
    std::string target;
    return JoinPath(destination, baseName(source), &target) && copyEntry(source, target);
}

bool CreateFolderTree(const std::string& path) {
    if (path.empty() || pathExists(path)) {
        return false;
    }
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 steps over a leading slash. "/opt/zorva" gives "/opt", then the
        // whole path; "/opt//zorva" also gives "/opt/", which is skipped for its final slash.
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (partial.empty() || partial.back() == '/') {
            continue;
        }
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST was accepted above without a look at what holds the name, so the full path still has
    // to prove to be a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
