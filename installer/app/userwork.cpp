#include "installer/app/userwork.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktopentry.h"
#include "platform/filesystem.h"
#include "platform/keystore.h"

extern char** environ;

namespace {

// argv[1] of a helper; then the uid, the gid, the account name and the work's arguments.
constexpr const char* kHelperFlag = "--zorva-user-work";
constexpr int kHelperArgs = 5;
// The helper's exit status when it could not take the account's rights or read its request;
// 1 to 125 carry a failed work's code.
constexpr int kNotStarted = 126;

constexpr const char* kWriteFile = "write-file";
constexpr const char* kRemoveFile = "remove-file";
constexpr const char* kRemoveTree = "remove-tree";
constexpr const char* kFreshFolder = "fresh-folder";
constexpr const char* kDesktopEntry = "desktop-entry";
constexpr const char* kDeleteKeyTree = "delete-key-tree";
constexpr const char* kLaunch = "launch";

std::string octal(mode_t mode) {
    char text[16];
    snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool parseOctal(const std::string& text, mode_t* out) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("01234567") != std::string::npos) {
        return false;
    }
    *out = static_cast<mode_t>(strtoul(text.c_str(), nullptr, 8));
    return true;
}

bool parseNumber(const char* text, unsigned long max, unsigned long* out) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > max) {
        return false;
    }
    *out = value;
    return true;
}

int failed() {
    return errno > 0 ? -errno : -1;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int writeFile(const std::vector<std::string>& args, const std::string& data) {
    mode_t mode = 0;
    if (!parseOctal(args[2], &mode)) {
        return -EINVAL;
    }
    // A link at the path is refused, as ever.
    struct stat st {};
    if (lstat(args[1].c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return -ELOOP;
    }
    // A new file renamed over the old one: a process killed halfway leaves the user's file as
    // it was (mimeapps.list holds every default application of the user), never a part of it.
    return platform::replaceFile(args[1].c_str(), data.data(), data.size(), mode) ? 0 : failed();
}

int removeFile(const std::vector<std::string>& args, const std::string&) {
    return unlink(args[1].c_str()) == 0 ? 0 : failed();
}

int removeTree(const std::vector<std::string>& args, const std::string&) {
    return !args[1].empty() && platform::removeTree(args[1].c_str()) ? 0 : -1;
}

int freshFolder(const std::vector<std::string>& args, const std::string&) {
    const char* path = args[1].c_str();
    if (mkdir(path, 0755) == 0 || errno != EEXIST) {
        return 0;
    }
    return platform::removeTree(path) && mkdir(path, 0755) == 0 ? 0 : -1;
}

// After the folder, name and mode: type, name, comment, path, icon, "1" when hidden, the field
// code, the number of program arguments, those arguments, then the MIME types.
int desktopEntry(const std::vector<std::string>& args, const std::string&) {
    constexpr size_t kFixed = 12;
    mode_t mode = 0;
    unsigned long execCount = 0;
    if (args.size() < kFixed || !parseOctal(args[3], &mode) ||
        !parseNumber(args[11].c_str(), args.size() - kFixed, &execCount)) {
        return -EINVAL;
    }
    platform::DesktopEntry entry;
    entry.type = args[4];
    entry.name = args[5];
    entry.comment = args[6];
    entry.path = args[7];
    entry.icon = args[8];
    entry.noDisplay = args[9] == "1";
    entry.execFieldCode = args[10];
    entry.exec.assign(args.begin() + kFixed, args.begin() + kFixed + execCount);
    entry.mimeTypes.assign(args.begin() + kFixed + execCount, args.end());
    return platform::writeDesktopEntry(args[1], args[2], entry, mode) == platform::kDesktopEntryOk
               ? 0
               : -1;
}

int deleteKeyTree(const std::vector<std::string>& args, const std::string&) {
    mode_t mode = 0;
    if (!parseOctal(args[2], &mode)) {
        return -EINVAL;
    }
    platform::KeyStore store;
    if (store.open(args[1], mode) == platform::kKeyStoreOk) {
        store.deleteTree(args[3]);
    }
    return 0;
}

int launch(const std::vector<std::string>& args, const std::string&) {
    std::vector<char*> argv;
    for (size_t i = 1; i < args.size(); ++i) {
        argv.push_back(const_cast<char*>(args[i].c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? 0 : -error;
}

struct Operation {
    const char* name;
    size_t minArgs;  // with the name
    int (*run)(const std::vector<std::string>& args, const std::string& data);
};

constexpr Operation kOperations[] = {
    {kWriteFile, 3, writeFile},
    {kRemoveFile, 2, removeFile},
    {kRemoveTree, 2, removeTree},
    {kFreshFolder, 2, freshFolder},
    {kDesktopEntry, 12, desktopEntry},
    {kDeleteKeyTree, 4, deleteKeyTree},
    {kLaunch, 2, launch},
};

// Takes the account's rights: groups first, then the group, then the user, since once the uid
// is dropped the rest is no longer allowed; a uid other than root's must not get root back.
bool takeAccount(uid_t uid, gid_t gid, const char* name) {
    if (uid == getuid() && uid == geteuid() && gid == getgid() && gid == getegid()) {
        return true;
    }
    return initgroups(name, gid) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && getuid() == uid &&
           geteuid() == uid && getgid() == gid && getegid() == gid && (uid == 0 || setuid(0) != 0);
}

bool readAll(int fd, std::string* out) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
}

[[noreturn]] void serveHelper(int argc, char** argv) {
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (!parseNumber(argv[2], static_cast<uid_t>(-1), &uid) ||
        !parseNumber(argv[3], static_cast<gid_t>(-1), &gid) ||
        !takeAccount(static_cast<uid_t>(uid), static_cast<gid_t>(gid), argv[4])) {
        _exit(kNotStarted);
    }
    UserWork work;
    work.args.assign(argv + kHelperArgs, argv + argc);
    if (!readAll(STDIN_FILENO, &work.data)) {
        _exit(kNotStarted);
    }
    const int result = RunUserWork(work);
    // _exit: nothing of the program's own start-up or ending runs in the helper.
    _exit(result >= 0 ? 0 : (result >= -125 ? -result : 125));
}

// Every program that can ask for a helper (it links this file) is also the helper. The request
// is served before main, so that nothing of the program (its windows, its tests) starts.
__attribute__((constructor)) void serveUserWorkRequest(int argc, char** argv, char**) {
    if (argc > kHelperArgs && argv != nullptr && argv[1] != nullptr &&
        strcmp(argv[1], kHelperFlag) == 0) {
        serveHelper(argc, argv);
    }
}

}  // namespace

UserWork UserWork::writeFile(const std::string& path, const std::string& data, mode_t mode) {
    return UserWork{{kWriteFile, path, octal(mode)}, data};
}

UserWork UserWork::removeFile(const std::string& path) {
    return UserWork{{kRemoveFile, path}, {}};
}

UserWork UserWork::removeTree(const std::string& path) {
    return UserWork{{kRemoveTree, path}, {}};
}

UserWork UserWork::freshFolder(const std::string& path) {
    return UserWork{{kFreshFolder, path}, {}};
}

UserWork UserWork::desktopEntry(const std::string& folder, const std::string& name,
                                const platform::DesktopEntry& entry, mode_t mode) {
    UserWork work{{kDesktopEntry, folder, name, octal(mode), entry.type, entry.name, entry.comment,
                   entry.path, entry.icon, entry.noDisplay ? "1" : "0", entry.execFieldCode,
                   std::to_string(entry.exec.size())},
                  {}};
    work.args.insert(work.args.end(), entry.exec.begin(), entry.exec.end());
    work.args.insert(work.args.end(), entry.mimeTypes.begin(), entry.mimeTypes.end());
    return work;
}

UserWork UserWork::deleteKeyTree(const std::string& store, mode_t mode, const std::string& key) {
    return UserWork{{kDeleteKeyTree, store, octal(mode), key}, {}};
}

UserWork UserWork::launch(const std::vector<std::string>& argv) {
    UserWork work{{kLaunch}, {}};
    work.args.insert(work.args.end(), argv.begin(), argv.end());
    return work;
}

bool UserWork::startsProgram() const {
    return !args.empty() && args[0] == kLaunch;
}

int RunUserWork(const UserWork& work) {
    if (work.args.empty()) {
        return -EINVAL;
    }
    for (const Operation& operation : kOperations) {
        if (work.args[0] == operation.name) {
            return work.args.size() >= operation.minArgs ? operation.run(work.args, work.data)
                                                         : -EINVAL;
        }
    }
    return -EINVAL;
}

int RunUserWorkInHelper(const UserWork& work, uid_t uid, gid_t gid, const std::string& name) {
    if (work.args.empty()) {
        return -1;
    }
    std::vector<std::string> args = {program_invocation_short_name, kHelperFlag,
                                     std::to_string(uid), std::to_string(gid), name};
    args.insert(args.end(), work.args.begin(), work.args.end());
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // What a written file gets comes on the helper's standard input, from a file in memory that
    // holds it whole, so neither side waits on the other.
    const int input = memfd_create("zorva-user-work", MFD_CLOEXEC);
    if (input < 0) {
        return -1;
    }
    if (!writeAll(input, work.data) || lseek(input, 0, SEEK_SET) != 0) {
        close(input);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    // No other descriptor of the installer (its instance lock among them) goes to the helper
    // or to a program it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int error =
        posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(input);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNotStarted) {
        return -1;
    }
    return -WEXITSTATUS(status);
}
