#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Listing {
    DIR* dir = nullptr;
    std::string namePattern;
    // With a trailing ".*" the same pattern without it: matched as well.
    std::string shortPattern;
    bool hasShortPattern = false;
};

bool toStatus(const struct statx& sx, PathStatus* status) {
    status->isDirectory = S_ISDIR(sx.stx_mode);
    status->size = status->isDirectory ? 0 : static_cast<int64_t>(sx.stx_size);
    // File systems without a birth time (and some network ones) leave STATX_BTIME unset.
    status->time = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    return true;
}

bool statAt(int dirFd, const char* path, PathStatus* status) {
    struct statx sx {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(dirFd, path, AT_STATX_SYNC_AS_STAT, mask, &sx) == 0) {
        return toStatus(sx, status);
    }
    // A dangling link is still an entry of the folder: describe the link itself.
    if (errno == ENOENT &&
        statx(dirFd, path, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &sx) == 0) {
        return toStatus(sx, status);
    }
    return false;
}

bool nameMatches(const Listing& listing, const char* name) {
    if (fnmatch(listing.namePattern.c_str(), name, FNM_NOESCAPE) == 0) {
        return true;
    }
    return listing.hasShortPattern &&
           fnmatch(listing.shortPattern.c_str(), name, FNM_NOESCAPE) == 0;
}

// Removes everything inside the open folder `fd` (closed here); `prefix` is its path from the
// root of the walk. Each child folder is opened relative to its parent with O_NOFOLLOW, so a
// folder that became a link since it was listed is unlinked instead of entered.
bool removeContents(int fd, const std::string& prefix, const TreeEntryCallback& onEntry) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // The whole listing first: removing entries while readdir runs may make it skip some.
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    bool ok = errno == 0;
    const int dirFd = dirfd(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;  // gone meanwhile
            continue;
        }
        TreeEntry entry;
        entry.path = prefix.empty() ? name : prefix + "/" + name;
        entry.name = name;
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (onEntry) {
            onEntry(entry);
        }
        if (!entry.isDirectory) {
            if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) {
                continue;
            }
            if (errno != EISDIR) {
                ok = false;
                continue;
            }
            // Became a folder since it was looked at: emptied below like any other.
        }
        const int child =
            openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            ok = removeContents(child, entry.path, onEntry) && ok;
        } else if (errno == ELOOP || errno == ENOTDIR) {
            // No longer a folder (a link or a file took its place): removed itself.
            ok = (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) && ok;
            continue;
        } else if (errno == ENOENT) {
            continue;
        } else {
            ok = false;  // unreadable: the removal below fails unless it is empty
        }
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            // Swapped for a link after it was emptied: the link goes, its target stays.
            ok = errno == ENOTDIR ? unlinkat(dirFd, name.c_str(), 0) == 0 && ok : false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

DirListing openDirListing(const char* pattern) {
    if (pattern == nullptr) {
        return 0;
    }
    std::string text(pattern);
    std::string folder;
    auto listing = std::make_unique<Listing>();
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        listing->namePattern = text;
    } else {
        folder = slash == 0 ? std::string("/") : text.substr(0, slash);
        listing->namePattern = text.substr(slash + 1);
    }
    if (listing->namePattern.empty()) {
        return 0;
    }
    const std::string suffix = ".*";
    if (listing->namePattern.size() > suffix.size() &&
        listing->namePattern.compare(listing->namePattern.size() - suffix.size(), suffix.size(),
                                     suffix) == 0) {
        listing->shortPattern =
            listing->namePattern.substr(0, listing->namePattern.size() - suffix.size());
        listing->hasShortPattern = true;
    }
    listing->dir = opendir(folder.c_str());
    if (listing->dir == nullptr) {
        return 0;
    }
    return reinterpret_cast<DirListing>(listing.release());
}

bool nextDirMatch(DirListing handle, DirMatch* match) {
    if (handle == 0 || match == nullptr) {
        return false;
    }
    Listing* listing = reinterpret_cast<Listing*>(handle);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(listing->dir);
        if (entry == nullptr) {
            return false;
        }
        if (!nameMatches(*listing, entry->d_name)) {
            continue;
        }
        PathStatus status;
        if (!statAt(dirfd(listing->dir), entry->d_name, &status)) {
            continue;  // removed since readdir saw it
        }
        match->name = entry->d_name;
        match->status = status;
        return true;
    }
}

void closeDirListing(DirListing handle) {
    if (handle == 0) {
        return;
    }
    std::unique_ptr<Listing> listing(reinterpret_cast<Listing*>(handle));
    closedir(listing->dir);
}

bool statPath(const char* path, PathStatus* status) {
    if (path == nullptr || status == nullptr || path[0] == '\0') {
        return false;
    }
    struct statx sx {};
    if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return false;
    }
    return toStatus(sx, status);
}

bool makeDir(const char* path) {
    if (mkdir(path, 0777) == 0) {
        return true;
    }
    // Another thread or process may have made it in the meantime.
    struct stat st {};
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const char* path) {
    return unlink(path) == 0;
}

bool removeTree(const char* path) {
    return removeTree(path, TreeEntryCallback());
}

bool removeTree(const char* path, const TreeEntryCallback& onEntry) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    // A trailing '/' would make the system resolve a link at the last component: "link/" names
    // the folder it points at.
    std::string root(path);
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    if (root.empty()) {
        return false;  // never the root folder
    }
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return unlink(root.c_str()) == 0;  // a file or a link: removed itself
        }
        return false;
    }
    bool ok = removeContents(fd, std::string(), onEntry);
    if (rmdir(root.c_str()) != 0) {
        // Swapped for a link once emptied: the link goes, whatever it points at stays.
        ok = errno == ENOTDIR ? unlink(root.c_str()) == 0 && ok : false;
    }
    return ok;
}

int64_t volumeFreeBytes(const char* path) {
    struct statvfs vfs {};
    if (path == nullptr || statvfs(path, &vfs) != 0) {
        return -1;
    }
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int openDescriptor(const char* path, bool forWriting) {
    int flags = forWriting ? (O_WRONLY | O_CREAT) : O_RDONLY;
    return open(path, flags | O_CLOEXEC, 0666);
}

int createDescriptor(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int64_t readDescriptor(int descriptor, void* buffer, size_t length) {
    return read(descriptor, buffer, length);
}

int64_t writeDescriptor(int descriptor, const void* data, size_t length) {
    return write(descriptor, data, length);
}

int64_t seekDescriptor(int descriptor, int64_t offset, int origin) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    return lseek(descriptor, offset, whence);
}

bool closeDescriptor(int descriptor) {
    return close(descriptor) == 0;
}

int duplicateDescriptor(int descriptor) {
    return descriptor < 0 ? -1 : fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

int64_t descriptorSize(int descriptor) {
    struct stat st {};
    if (fstat(descriptor, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

int64_t copyDescriptorBlock(int in, int out, size_t length, void* buffer, size_t bufferSize,
                            bool* inKernel) {
    if (buffer == nullptr || bufferSize == 0 || inKernel == nullptr) {
        errno = EINVAL;
        return -1;
    }
    while (*inKernel) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, length, 0);
        if (n > 0) {
            return n;
        }
        if (n == 0) {
            // Files of /proc and /sys say 0 to the call whatever they hold: a read tells
            // whether this is the end.
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return -1;
        }
        *inKernel = false;
    }
    ssize_t got;
    do {
        got = read(in, buffer, length < bufferSize ? length : bufferSize);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return got;
    }
    // Bytes where the kernel found none: it cannot copy this file.
    *inKernel = false;
    const char* bytes = static_cast<const char*>(buffer);
    for (ssize_t done = 0; done < got;) {
        const ssize_t put = write(out, bytes + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;
            }
            return -1;
        }
        done += put;
    }
    return got;
}

int64_t streamSize(std::FILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
    std::fflush(stream);
    return descriptorSize(fileno(stream));
}

bool replaceFile(const char* path, const void* data, size_t length, unsigned mode) {
    if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) {
        return false;
    }
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    // No part of the target's name in the temporary one: whoever lists the folder by name
    // extensions must not take a half-written file for one of its own.
    std::string temporary = folder + "/.replace-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (ok && done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // On the disk before the name points at it, so that a power loss cannot leave the new name
    // on an empty file either.
    ok = ok && fchmod(fd, mode & 07777) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The new name itself reaches the disk with the folder; the file is in place already.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

}  // namespace platform
