/*
 * Finds processes by program name, reads their real user id and kills them, using /proc and
 * signals. Both public searches go through findByName, which walks the numeric directories,
 * compares names from processProgramName and, given an owner, asks processRealUid. Nothing holds a
 * process in place meanwhile: one that exits before it is read is left out, and a returned id may
 * be stale by the time it is used.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace platform {
namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string processProgramName(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<size_t>(length));
        // The link of a program whose file was replaced or removed after it started.
        static const std::string kDeleted = " (deleted)";
        // For example, "/usr/bin/foo (deleted)" has 22 characters and the suffix 10, so the path
        // is cut to the 12 of "/usr/bin/foo".
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            path.resize(path.size() - kDeleted.size());
        }
        return baseName(path);
    }
    // Another user's process, without the right to read its link: its first argument.
    const int fd = open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char args[PATH_MAX];
    const ssize_t got = read(fd, args, sizeof args - 1);
    close(fd);
    if (got <= 0) {
        return {};
    }
    // Arguments in cmdline are separated by zero bytes, so the text ends after the first one; this
    // terminator covers a first argument that fills the buffer.
    args[got] = '\0';
    return baseName(args);
}

bool processRealUid(pid_t pid, uid_t* out) {
    if (out == nullptr || pid <= 0) {
        return false;
    }
    const int fd = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string status;
    char buffer[4096];
    ssize_t got = 0;
    // One read may return only part of the file, so reading goes on to its end, and an interrupted
    // read is tried again.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            status.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    const size_t line = status.find("\nUid:");
    if (line == std::string::npos) {
        return false;
    }
    // The 5 skips "\nUid:", whose newline ties the match to a line start. strtoul passes over the
    // tab and stops after the first number: "\nUid:\t1000\t0" gives 1000.
    const char* text = status.c_str() + line + 5;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = strtoul(text, &end, 10);
    // The upper bound is checked before the cast, which would otherwise cut a larger number down
    // to some other user's id.
    if (errno != 0 || end == text || uid > static_cast<unsigned long>(static_cast<uid_t>(-1))) {
        return false;
    }
    *out = static_cast<uid_t>(uid);
    return true;
}

namespace {

// The walk; `owner`, when given, keeps only that user's processes.
int findByName(const std::string& name, const uid_t* owner, std::vector<pid_t>* out) {
    if (out == nullptr) {
        return kProcessFailed;
    }
    out->clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return kProcessFailed;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Only wholly numeric names are processes: "self" has no leading digits, and "12ab" would
        // leave *end at 'a'.
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        const std::string program = processProgramName(static_cast<pid_t>(pid));
        if (program.empty() || strcasecmp(program.c_str(), name.c_str()) != 0) {
            continue;
        }
        uid_t uid = 0;
        // The owner is checked last, so the status file is opened only for processes whose name
        // matched.
        if (owner != nullptr && (!processRealUid(static_cast<pid_t>(pid), &uid) || uid != *owner)) {
            continue;
        }
        out->push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    // readdir promises no order, so the ascending order is made here.
    std::sort(out->begin(), out->end());
    return out->empty() ? kProcessNotFound : kProcessOk;
}

}  // namespace

int findProcessesByName(const std::string& name, std::vector<pid_t>* out) {
    return findByName(name, nullptr, out);
}

int findProcessesByName(const std::string& name, uid_t owner, std::vector<pid_t>* out) {
    return findByName(name, &owner, out);
}

int killProcess(pid_t pid) {
    if (pid <= 0) {
        return kProcessFailed;  // 0 and negatives would signal whole process groups
    }
    if (kill(pid, SIGKILL) == 0) {
        return kProcessOk;
    }
    // A process that is already gone counts as not found; other errors, such as a lack of
    // permission, count as failed.
    return errno == ESRCH ? kProcessNotFound : kProcessFailed;
}

}  // namespace platform
