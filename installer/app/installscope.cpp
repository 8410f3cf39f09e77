/*
 * Settles whether the installer works for one user or system-wide, and derives from that the
 * folders, key-store files and rights the install steps use. InitInstallScope sets the one shared
 * state, gScope, and has to run first, because the user, folder and hive lookups read it.
 * GetInvokingUser finds who is behind a sudo or pkexec start, and perUserOwner tells whether that
 * is another user than this process. On that answer GetScopeFolders picks its paths, and
 * RunAsInvokingUser works here or hands over to a helper.
 */
#include "installer/app/installscope.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/keystore.h"
#include "platform/userdirs.h"

namespace {

InstallScope gScope = InstallScope::User;

constexpr const char* kMachineStore = "/var/lib/Quendra/keystore.db";
constexpr const char* kStoreFolder = "Quendra";
constexpr const char* kStoreFile = "keystore.db";

// A user id from an environment variable: decimal digits only, nothing else.
bool uidFromEnv(const char* variable, uid_t* out) {
    // strtoul alone would skip leading blanks and take a sign, so the first character must be a
    // digit: "-1" is refused here.
    const char* text = getenv(variable);
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    // A 64-bit unsigned long holds 4294967296, which a cast to a 32-bit uid_t would turn into 0,
    // root's id, so the range is checked first. For "1000x", `end` stops at the x and the text is
    // refused.
    if (errno != 0 || *end != '\0' || value > static_cast<unsigned long>(static_cast<uid_t>(-1))) {
        return false;
    }
    *out = static_cast<uid_t>(value);
    return true;
}

// The passwd fields point into `buffer`, which ends with this function, so name and home are
// copied into strings. On failure `out` stays untouched.
bool accountOf(uid_t uid, InvokingUser* out) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    out->uid = entry.pw_uid;
    out->gid = entry.pw_gid;
    out->name = entry.pw_name;
    out->home = entry.pw_dir;
    return true;
}

// Whom the per-user parts belong to: 1 another user than this process, 0 this process's
// own user, -1 an invoking user the password database does not know.
int perUserOwner(InvokingUser* user) {
    if (gScope != InstallScope::System) {
        return 0;
    }
    if (!GetInvokingUser(user)) {
        return -1;
    }
    return user->uid != geteuid() ? 1 : 0;
}

// An unknown invoking user gives false here too. OpenHive still refuses the CurrentUser hive then,
// because GetScopeFolders fails and HivePath gives an empty path.
bool actsForOtherUser(InvokingUser* user) {
    return perUserOwner(user) == 1;
}

int storeIn(const std::string& configHome, std::string* out) {
    std::string folder;
    return JoinPath(configHome, kStoreFolder, &folder) && JoinPath(folder, kStoreFile, out) ? 0
                                                                                            : -1;
}

}  // namespace

void InitInstallScope(uid_t effectiveUid) {
    gScope = effectiveUid == 0 ? InstallScope::System : InstallScope::User;
}

InstallScope GetInstallScope() {
    return gScope;
}

bool GetInvokingUser(InvokingUser* out) {
    if (out == nullptr) {
        return false;
    }
    InvokingUser user;
    if (gScope == InstallScope::System) {
        uid_t uid = 0;
        // SUDO_UID wins when both are set. Once an id is read, an unknown account fails the call
        // instead of falling through to this process's own user.
        if (uidFromEnv("SUDO_UID", &uid) || uidFromEnv("PKEXEC_UID", &uid)) {
            if (!accountOf(uid, &user)) {
                return false;
            }
            *out = user;
            return true;
        }
    }
    // This process's own user, with the home its environment gives.
    if (!accountOf(getuid(), &user)) {
        // Without a password entry the ids still come from the process, and `name` stays empty.
        user.uid = getuid();
        user.gid = getgid();
    }
    user.home = platform::homeDir();
    if (user.home.empty()) {
        return false;
    }
    *out = user;
    return true;
}

// The slash is added only where it is missing: "/opt" and "App" give "/opt/App", "/" and "opt"
// give "/opt".
bool JoinPath(const std::string& base, const std::string& name, std::string* out) {
    std::string joined = base;
    if (!joined.empty() && joined.back() != '/' && !name.empty()) {
        joined += '/';
    }
    joined += name;
    // PATH_MAX counts the closing null, so with the Linux value of 4096 the longest path accepted
    // has 4095 characters.
    if (joined.size() >= PATH_MAX) {
        return false;
    }
    *out = joined;
    return true;
}

bool GetScopeFolders(ScopeFolders* out) {
    if (out == nullptr) {
        return false;
    }
    ScopeFolders folders;
    InvokingUser user;
    bool ok = true;
    if (gScope == InstallScope::System) {
        folders.programFiles = "/opt";
        folders.programs = "/usr/local/share/applications";
        const int owner = perUserOwner(&user);
        if (owner < 0) {
            return false;
        }
        // For another user the folders are fixed names under the home from the password database;
        // the platform lookups serve this process's own user.
        if (owner > 0) {
            ok = JoinPath(user.home, "Desktop", &folders.desktop) &&
                 JoinPath(user.home, ".local/share", &folders.appData) &&
                 JoinPath(user.home, ".config", &folders.configHome);
        } else {
            folders.desktop = platform::userDir(platform::UserDirKind::DESKTOP);
            folders.appData = platform::xdgDataHome();
            folders.configHome = platform::xdgConfigHome();
        }
    } else {
        // Never under the client's data folder: a rollback of the install folder would take the
        // client's data with it.
        ok = !platform::homeDir().empty() &&
             JoinPath(platform::homeDir(), ".local/opt", &folders.programFiles) &&
             JoinPath(platform::xdgDataHome(), "applications", &folders.programs);
        folders.desktop = platform::userDir(platform::UserDirKind::DESKTOP);
        folders.appData = platform::xdgDataHome();
        folders.configHome = platform::xdgConfigHome();
    }
    folders.startMenu = folders.programs;
    // One missing folder fails the whole call, so a caller does not get a partly filled set.
    if (!ok || folders.appData.empty() || folders.configHome.empty() || folders.desktop.empty()) {
        return false;
    }
    *out = folders;
    return true;
}

std::string HivePath(Hive hive) {
    // In system scope LocalMachine and ClassesRoot share the machine file; in user scope all three
    // hives lie in one per-user file.
    if (gScope == InstallScope::System && hive != Hive::CurrentUser) {
        return kMachineStore;
    }
    ScopeFolders folders;
    std::string path;
    if (!GetScopeFolders(&folders) || storeIn(folders.configHome, &path) != 0) {
        return {};
    }
    return path;
}

mode_t HiveMode(Hive hive) {
    return gScope == InstallScope::System && hive != Hive::CurrentUser ? 0644 : 0600;
}

bool HiveIsInUserHome(Hive hive) {
    InvokingUser user;
    return hive == Hive::CurrentUser && actsForOtherUser(&user);
}

int OpenHive(Hive hive, platform::KeyStore* store) {
    const std::string path = HivePath(hive);
    // Root makes nothing in another user's home: that store is opened in RunAsInvokingUser.
    if (store == nullptr || path.empty() || (geteuid() == 0 && HiveIsInUserHome(hive))) {
        return platform::kKeyStoreFailed;
    }
    return store->open(path, HiveMode(hive));
}

int RunAsInvokingUser(const UserWork& work) {
    InvokingUser user;
    const int owner = perUserOwner(&user);
    if (owner < 0) {
        return -1;  // never write there as root
    }
    if (owner > 0) {
        return RunUserWorkInHelper(work, user.uid, user.gid, user.name);
    }
    if (work.startsProgram()) {
        // The helper keeps this process's rights and ends at once, leaving nothing to reap.
        return RunUserWorkInHelper(work, getuid(), getgid(), std::string());
    }
    return RunUserWork(work);
}

bool RunAsOwnerOf(const std::string& path, const UserWork& work) {
    bool otherUsersHome = false;
    InvokingUser user;
    if (gScope == InstallScope::System && GetInvokingUser(&user) && user.uid != geteuid() &&
        !user.home.empty()) {
        // The closing slash keeps neighbours out: the home "/home/a/" matches "/home/a/x" but not
        // "/home/ab/x".
        const std::string home = user.home.back() == '/' ? user.home : user.home + "/";
        otherUsersHome = path.compare(0, home.size(), home) == 0;
    }
    return (otherUsersHome ? RunAsInvokingUser(work) : RunUserWork(work)) == 0;
}

int WriteUserFile(const std::string& path, const std::string& data, mode_t mode) {
    return RunAsInvokingUser(UserWork::writeFile(path, data, mode));
}
