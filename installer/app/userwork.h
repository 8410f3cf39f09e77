#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {
struct DesktopEntry;
}

// A change that the installer makes with another user's rights, held as data so that a helper
// process can carry it out: the installer starts its own program afresh for it (posix_spawn of
// /proc/self/exe), never a forked copy of its threads, since a lock that another thread held at
// the fork (SQLite's, the password database's) would stay held in the copy for ever.
struct UserWork {
    std::vector<std::string> args;  // the operation's name, then its arguments
    std::string data;               // what a written file gets

    // Writes a file (created or replaced, never through a link at its path) with `mode`.
    static UserWork writeFile(const std::string& path, const std::string& data, mode_t mode);
    // Removes one file (or link).
    static UserWork removeFile(const std::string& path);
    // Removes a folder with everything in it, following no link.
    static UserWork removeTree(const std::string& path);
    // Makes a folder (0755); one that exists is removed with everything in it and made again.
    // Any other failure to make it counts as done: it shows in what is written into it.
    static UserWork freshFolder(const std::string& path);
    // platform::writeDesktopEntry of the entry into the folder.
    static UserWork desktopEntry(const std::string& folder, const std::string& name,
                                 const platform::DesktopEntry& entry, mode_t mode);
    // Opens (or makes) the key store at `store` with `mode` and removes `key` with everything
    // below it; done also when the store cannot be opened.
    static UserWork deleteKeyTree(const std::string& store, mode_t mode, const std::string& key);
    // Starts a program (looked up in PATH) and does not wait for it.
    static UserWork launch(const std::vector<std::string>& argv);

    // True for launch: the program is started by a helper that ends at once, so that no one is
    // left to reap it.
    bool startsProgram() const;
};

// Does the work in this process with its rights: 0, or a negative code (-errno where a system
// call failed, else -1).
int RunUserWork(const UserWork& work);

// Does the work in a helper process, a fresh start of this program, that first takes the uid,
// gid and supplementary groups of the account `name` (`uid`, `gid`), or keeps its own when
// they are this process's. The work's result, or -1 when the helper could not be started, could
// not take the account's rights or ended without a result.
int RunUserWorkInHelper(const UserWork& work, uid_t uid, gid_t gid, const std::string& name);
