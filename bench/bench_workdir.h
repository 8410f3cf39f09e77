#pragma once

// A benchmark's working folder in the temporary directory: made with a name of its own, and
// removed with everything in it when the program ends, whether it returns, calls exit or is
// ended by a signal, so that no run leaves its databases and clips behind.

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace bench {

namespace detail {

// The one folder of this process, as a fixed buffer: the signal handler may read no string.
inline char g_workDir[4096] = {0};

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

inline void removeWorkDir() {
    if (g_workDir[0] != '\0') {
        nftw(g_workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        g_workDir[0] = '\0';
    }
}

// A folder entry as the getdents64 system call returns it.
struct DirEntry64 {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Removes `name` under the folder `parent` with everything in it, with system calls only and no
// allocation: it runs in a signal handler, and the signal may have come in the middle of the
// allocator, whose lock the handler would then wait for for ever.
inline void removeTreeAt(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || depth > 32) {
        return;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char buffer[4096];
    // Entries removed while the folder is read may hide others from that pass: read it again
    // until it can go.
    for (int pass = 0; pass < 8 && unlinkat(parent, name, AT_REMOVEDIR) != 0; ++pass) {
        lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + at);
                const char* entryName = buffer + at + offsetof(DirEntry64, name);
                at += entry->reclen;
                if (std::strcmp(entryName, ".") != 0 && std::strcmp(entryName, "..") != 0) {
                    removeTreeAt(fd, entryName, depth + 1);
                }
            }
        }
    }
    close(fd);
}

inline void removeOnSignal(int signal) {
    if (g_workDir[0] != '\0') {
        removeTreeAt(AT_FDCWD, g_workDir, 0);
        g_workDir[0] = '\0';
    }
    // The default action of the signal ends the process as it would have without us.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace detail

// The working folder of this run, made on the first call under the temporary directory from
// `stem` (no '.' in it: the media code reads file extensions anywhere in a path). Ends the
// program when no folder can be made.
inline const std::string& workDir(const char* stem) {
    static const std::string dir = [stem] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
        if (pattern.size() >= sizeof(detail::g_workDir) || mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "no working folder under %s\n",
                         std::filesystem::temp_directory_path().c_str());
            std::exit(1);
        }
        std::memcpy(detail::g_workDir, pattern.c_str(), pattern.size() + 1);
        std::atexit(detail::removeWorkDir);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
            ::signal(signal, detail::removeOnSignal);
        }
        return pattern;
    }();
    return dir;
}

}  // namespace bench
