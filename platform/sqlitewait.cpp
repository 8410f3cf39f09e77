#include "platform/sqlitewait.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {

constexpr char kLockSuffix[] = "-writers";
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

// The end of the wait of the write that the thread is beginning (sqliteBeginWrite), which
// its statements' busy waits share; null outside it.
thread_local const std::chrono::steady_clock::time_point* tWriteDeadline = nullptr;
thread_local int tBoundMs = kSqliteBusyBoundMs;

int busyHandler(void*, int attempt) {
    if (tWriteDeadline != nullptr) {
        if (std::chrono::steady_clock::now() >= *tWriteDeadline) {
            return 0;
        }
    } else if (sleptBeforeMs(attempt) >= tBoundMs) {
        return 0;
    }
    sleepBefore(attempt);
    return 1;
}

// The lock file of the writers' turns of one connection, open from the connection's start to its
// close. A waiting writer holds a shared lock on its first byte; the locks belong to this open
// file (not to the process), so connections of one process take turns as processes do. The
// connection's threads take their turns one at a time (`use`): they share the one open file,
// and one thread's unlock would take back what another said.
class WriterTurns {
public:
    explicit WriterTurns(const std::string& database)
        : database_(database), path_(database + kLockSuffix) {
        reopen();
    }
    ~WriterTurns() { closeFile(); }
    WriterTurns(const WriterTurns&) = delete;
    WriterTurns& operator=(const WriterTurns&) = delete;

    std::mutex& use() { return use_; }

    // Makes sure the open file is the one the path names now. A writer that deleted or
    // replaced it, or one that came after, waits at the new file; a turn taken at the old one
    // would not be seen there.
    void follow() {
        struct stat st {};
        if (fd_ >= 0 && lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
            return;
        }
        reopen();
    }
    // Whether another writer is waiting now.
    bool othersWaiting() const {
        struct flock probe = firstByte(F_WRLCK);
        return fd_ >= 0 && fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    // Tells the others that this writer waits, until withdraw.
    void announce() { setLock(F_RDLCK); }
    void withdraw() { setLock(F_UNLCK); }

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
    void setLock(short type) {
        struct flock lock = firstByte(type);
        if (fd_ >= 0) {
            fcntl(fd_, F_OFD_SETLK, &lock);
        }
    }
    void closeFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void reopen() {
        closeFile();
        // Read access is all a shared lock and the test for others' locks need. Never a link,
        // and never a FIFO, whose open would block; never inherited by a program started from
        // this one, which would hold a waiting writer's lock for as long as it ran.
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
        fd_ = ::open(path_.c_str(), kFlags);
        if (fd_ < 0 && errno == ENOENT) {
            // Whoever may write the database may take turns: the file gets the database's mode,
            // whatever the umask.
            struct stat st {};
            const mode_t mode = stat(database_.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0600;
            fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, mode);
            if (fd_ >= 0) {
                fchmod(fd_, mode);
            } else if (errno == EEXIST) {
                fd_ = ::open(path_.c_str(), kFlags);
            }
        }
        struct stat st {};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            closeFile();
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }

    const std::string database_;
    const std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::mutex use_;
};

// The lock file of each connection made through sqliteWaitWhenBusy. An entry is made with the
// connection and goes when SQLite closes it: the file rides on a function registered on the
// connection, whose user data SQLite destroys with it, however the connection is closed.
std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::unordered_map<sqlite3*, std::shared_ptr<WriterTurns>>& registry() {
    static auto* map = new std::unordered_map<sqlite3*, std::shared_ptr<WriterTurns>>;
    return *map;
}

struct Registered {
    sqlite3* db;
    WriterTurns* turns;
};

void forget(void* data) {
    auto* registered = static_cast<Registered*>(data);
    {
        std::lock_guard<std::mutex> guard(registryLock());
        auto it = registry().find(registered->db);
        if (it != registry().end() && it->second.get() == registered->turns) {
            registry().erase(it);
        }
    }
    delete registered;
}

void noResult(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_null(context);
}

// The database's file; empty for a database in memory, which has no other writers.
std::string databaseOf(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    return file != nullptr ? file : "";
}

std::shared_ptr<WriterTurns> turnsOf(sqlite3* db) {
    {
        std::lock_guard<std::mutex> guard(registryLock());
        auto it = registry().find(db);
        if (it != registry().end()) {
            return it->second;
        }
    }
    // A connection that was not made through sqliteWaitWhenBusy still takes turns, with the
    // file opened for this one write.
    const std::string path = databaseOf(db);
    return path.empty() ? nullptr : std::make_shared<WriterTurns>(path);
}

// Makes the write's statements share its deadline for as long as it lives.
class WriteDeadline {
public:
    explicit WriteDeadline(const std::chrono::steady_clock::time_point* deadline) {
        tWriteDeadline = deadline;
    }
    ~WriteDeadline() { tWriteDeadline = nullptr; }
    WriteDeadline(const WriteDeadline&) = delete;
    WriteDeadline& operator=(const WriteDeadline&) = delete;
};

}  // namespace

void sqliteWaitWhenBusy(sqlite3* db) {
    if (db == nullptr) {
        return;
    }
    sqlite3_busy_handler(db, busyHandler, nullptr);
    const std::string path = databaseOf(db);
    if (path.empty()) {
        return;
    }
    auto turns = std::make_shared<WriterTurns>(path);
    auto* registered = new Registered{db, turns.get()};
    // A second call replaces the first: SQLite destroys the earlier registration (and its
    // entry) before this returns. A failed registration destroys this one's data; the
    // connection then opens the file for each write.
    if (sqlite3_create_function_v2(db, "zorva_writer_turns", 0, SQLITE_UTF8, registered, noResult,
                                   nullptr, nullptr, forget) != SQLITE_OK) {
        return;
    }
    std::lock_guard<std::mutex> guard(registryLock());
    registry()[db] = std::move(turns);
}

int sqliteBeginWrite(sqlite3* db) {
    if (db == nullptr) {
        return SQLITE_MISUSE;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tBoundMs);
    const std::shared_ptr<WriterTurns> turns = turnsOf(db);
    std::unique_lock<std::mutex> use;
    if (turns != nullptr) {
        // Tried again after short sleeps until the deadline, as the stores' own lock is: a lock
        // that waits with a deadline of its own is one the thread checker cannot follow.
        use = std::unique_lock<std::mutex>(turns->use(), std::try_to_lock);
        for (int attempt = 0; !use.owns_lock(); ++attempt) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return SQLITE_BUSY;
            }
            sleepBefore(attempt);
            use.try_lock();
        }
        turns->follow();
        // The writers that wait now go first. Those that come later wait behind this one, since
        // no writer announces itself while another is waiting: the set drains, and every waiter
        // gets in within as many turns as there are writers.
        for (int attempt = 0; turns->othersWaiting(); ++attempt) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return SQLITE_BUSY;
            }
            sleepBefore(attempt);
        }
        // A file that nobody holds is taken at once, and a writer that does not wait has nothing
        // to tell the others: one that comes meanwhile waits behind its transaction as behind
        // any other. Only a writer that has to wait says so.
        {
            const auto passed = std::chrono::steady_clock::time_point::min();
            const WriteDeadline noWait(&passed);
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                return SQLITE_OK;
            }
        }
        turns->announce();
    }
    // The write lock at the transaction's start, so a busy file is waited for here, as a whole,
    // and never half-way through; the connection's busy handler waits, until the same deadline.
    int rc = SQLITE_OK;
    {
        const WriteDeadline shared(&deadline);
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    if (turns != nullptr) {
        turns->withdraw();
    }
    return rc;
}

int sqliteSetThreadBusyBound(int ms) {
    const int previous = tBoundMs;
    tBoundMs = ms > 0 ? ms : kSqliteBusyBoundMs;
    return previous;
}

int sqliteThreadBusyBound() {
    return tBoundMs;
}

}  // namespace platform
