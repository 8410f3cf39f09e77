#pragma once

// A benchmark's working folder in the temporary directory: made with a name of its own, and
// removed with everything in it when the program ends, whether it returns, calls exit or is
// ended by a signal, so that no run leaves its databases and clips behind.

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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

inline void removeOnSignal(int signal) {
    removeWorkDir();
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
