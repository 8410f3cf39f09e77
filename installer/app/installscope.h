#pragma once

#include <sys/types.h>

#include <string>

#include "installer/app/userwork.h"

namespace platform {
class KeyStore;
}

// Where and for whom the installer installs, fixed once at start by the effective user id:
// - user scope (any other user, the default): for that user, under their home; nothing is
//   written outside the home and the temporary folder, and root is never needed;
// - system scope (started as root): system-wide, with the per-user parts (desktop, application
//   data, the user's key store) in the home of the user who invoked it through sudo or pkexec.

enum class InstallScope { User, System };

// Fixes the scope: System when `effectiveUid` is 0. The flow passes geteuid(); tests pass what
// they need.
void InitInstallScope(uid_t effectiveUid);
InstallScope GetInstallScope();

// The user the per-user parts belong to.
struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

// User scope: this process's user, with the home of the XDG conventions. System scope: the user
// named by SUDO_UID, else PKEXEC_UID, from the password database; root itself when neither is
// set (a root login). False when the account is unknown.
bool GetInvokingUser(InvokingUser* out);

// The folders of the scope (see the table in the installer's README).
struct ScopeFolders {
    std::string programFiles;  // the base of the proposed target folder
    std::string programs;      // where the menu entries go
    std::string startMenu;
    std::string desktop;
    std::string appData;     // the invoking user's data folder
    std::string configHome;  // the invoking user's configuration folder
};
bool GetScopeFolders(ScopeFolders* out);

// Joins two path parts with '/'; false (and `out` untouched) when the result would not fit
// PATH_MAX, since a cut path names another file.
bool JoinPath(const std::string& base, const std::string& name, std::string* out);

// The registry hives the install steps name, and the key-store file that holds each.
enum class Hive { CurrentUser, LocalMachine, ClassesRoot };
std::string HivePath(Hive hive);
mode_t HiveMode(Hive hive);
// True when the hive's file lies in the invoking user's home while this process is root, so that
// writes to it go through RunAsInvokingUser.
bool HiveIsInUserHome(Hive hive);
// Opens the hive's store, creating it when missing. A hive in another user's home is refused to
// root; open it inside RunAsInvokingUser.
int OpenHive(Hive hive, platform::KeyStore* store);

// Does `work` with the invoking user's rights: in system scope for another user, in a helper
// process (this program started afresh) that takes that user's uid, gid and supplementary
// groups; otherwise right here, except that a program is always started by a helper. The result
// is the work's (0 or a negative code), or -1 when the helper could not be started or could not
// take the user's rights.
int RunAsInvokingUser(const UserWork& work);

// Does a change of `path` with its owner's rights: through RunAsInvokingUser when the path lies
// in the invoking user's home while this process acts for another user, else right here. True
// when the work gave 0.
bool RunAsOwnerOf(const std::string& path, const UserWork& work);

// Writes a file (created or replaced, never through a link at its path) with the invoking user's
// rights; 0 or a negative code.
int WriteUserFile(const std::string& path, const std::string& data, mode_t mode);
