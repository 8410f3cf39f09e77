#include "platform/sqlitewait.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace platform {

namespace {

constexpr int kFirstSleepMs = 1;
constexpr int kLongestSleepMs = 20;

// The sleep before retry number `attempt` (from 0): doubled each time up to the longest, so a
// short wait costs little time and a long one little work.
int sleepMs(int attempt) {
    int ms = kFirstSleepMs;
    for (int i = 0; i < attempt && ms < kLongestSleepMs; ++i) {
        ms *= 2;
    }
    return std::min(ms, kLongestSleepMs);
}

// The time slept before retry number `attempt`.
long long sleptBeforeMs(int attempt) {
    long long total = 0;
    int i = 0;
    for (; i < attempt && sleepMs(i) < kLongestSleepMs; ++i) {
        total += sleepMs(i);
    }
    return total + static_cast<long long>(attempt - i) * kLongestSleepMs;
}

void sleepBefore(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs(attempt)));
}

int busyHandler(void*, int attempt) {
    if (sleptBeforeMs(attempt) >= kSqliteBusyBoundMs) {
        return 0;
    }
    sleepBefore(attempt);
    return 1;
}

// The lock file of the writers' turns, open while one writer begins its transaction. A waiting
// writer holds a shared lock on its first byte; the locks belong to this open file (not to the
// process), so threads take turns as processes do, and closing it, or the writer's end, takes
// back everything it said.
class WriterTurn {
public:
    explicit WriterTurn(sqlite3* db) {
        const char* file = sqlite3_db_filename(db, "main");
        if (file == nullptr || *file == '\0') {
            return;  // a database in memory has no other writers
        }
        const std::string path = std::string(file) + "-writers";
        // Read access is all a shared lock and the test for others' locks need. Never a link,
        // and never a FIFO, whose open would block.
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
        fd_ = ::open(path.c_str(), kFlags);
        if (fd_ < 0 && errno == ENOENT) {
            // Whoever may write the database may take turns: the file gets the database's mode,
            // whatever the umask.
            struct stat st {};
            const mode_t mode = stat(file, &st) == 0 ? (st.st_mode & 0666) : 0600;
            fd_ = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
            if (fd_ >= 0) {
                fchmod(fd_, mode);
            } else if (errno == EEXIST) {
                fd_ = ::open(path.c_str(), kFlags);
            }
        }
        struct stat st {};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~WriterTurn() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

    // Whether another writer is waiting now.
    bool othersWaiting() const {
        struct flock probe = firstByte(F_WRLCK);
        return fd_ >= 0 && fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    // Tells the others that this writer waits, until the file is closed.
    void announce() {
        struct flock lock = firstByte(F_RDLCK);
        if (fd_ >= 0) {
            fcntl(fd_, F_OFD_SETLK, &lock);
        }
    }

private:
    static struct flock firstByte(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        lock.l_pid = 0;  // as open-file locks require
        return lock;
    }

    int fd_ = -1;
};

}  // namespace

void sqliteWaitWhenBusy(sqlite3* db) {
    if (db != nullptr) {
        sqlite3_busy_handler(db, busyHandler, nullptr);
    }
}

int sqliteBeginWrite(sqlite3* db) {
    if (db == nullptr) {
        return SQLITE_MISUSE;
    }
    WriterTurn turn(db);
    // The writers that wait now go first. Those that come later wait behind this one, since no
    // writer announces itself while another is waiting: the set drains, and every waiter gets in
    // within as many turns as there are writers.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyBoundMs);
    for (int attempt = 0; turn.othersWaiting(); ++attempt) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return SQLITE_BUSY;
        }
        sleepBefore(attempt);
    }
    turn.announce();
    // The write lock at the transaction's start, so a busy file is waited for here, as a whole,
    // and never half-way through; the connection's busy handler waits.
    return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
}

}  // namespace platform
