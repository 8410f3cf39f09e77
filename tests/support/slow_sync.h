#pragma once

// Included by exactly one source file of a test program: its fsync and fdatasync then take the
// C library's place for every library the program loads (SQLite's commits among them), and for
// the children it forks. Each sync is counted, and held for the delay a test sets, as a disk
// busy with other work holds it.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testenv {

inline std::atomic<int> g_diskSyncs{0};
inline std::atomic<int> g_syncDelayMs{0};

inline void holdSync() {
    g_diskSyncs.fetch_add(1);
    if (const int ms = g_syncDelayMs.load(); ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Sets the delay for as long as it lives.
class SlowSyncs {
public:
    explicit SlowSyncs(int ms) { g_syncDelayMs.store(ms); }
    ~SlowSyncs() { g_syncDelayMs.store(0); }
    SlowSyncs(const SlowSyncs&) = delete;
    SlowSyncs& operator=(const SlowSyncs&) = delete;
};

}  // namespace testenv

extern "C" int fdatasync(int fd) {
    testenv::holdSync();
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
    testenv::holdSync();
    return static_cast<int>(syscall(SYS_fsync, fd));
}
