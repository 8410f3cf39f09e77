#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Locks held by this process, by lock path. flock belongs to the open file, so a second open of
// the same file in this process would be refused by our own lock: the first descriptor answers.
std::mutex gHeldMutex;
std::map<std::string, int>& heldLocks() {
    static auto* held = new std::map<std::string, int>();  // kept to process exit on purpose
    return *held;
}

}  // namespace

std::string InstanceLock::lockPath(const std::string& folder, const std::string& name) {
    std::string file = name;
    for (char& c : file) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + file + ".lock";
}

InstanceLock::Result InstanceLock::acquire(const std::string& folder, const std::string& name) {
    if (folder.empty() || name.empty()) {
        return Result::Failed;
    }
    const std::string path = lockPath(folder, name);
    std::lock_guard<std::mutex> guard(gHeldMutex);
    if (heldLocks().count(path) != 0) {
        return Result::Held;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return Result::Failed;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return Result::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Result::Busy : Result::Failed;
    }
    heldLocks().emplace(path, fd);
    return Result::Held;
}

}  // namespace platform
