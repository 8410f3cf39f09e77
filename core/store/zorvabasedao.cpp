/*
 * Runs SQL for the data-access classes on one SQLite connection per object, either on the caller's
 * thread or on a writer thread. Work passes through nested layers: Locked waits for queued writes
 * and takes the object's lock, LockedForWrite adds the lock shared by the file, and Write and
 * Migrate add a transaction. WriteBehind queues work that the writer thread later puts through
 * Write. Open must succeed before any of this, and Close finishes the queue before it gives up the
 * connection. The static helpers take no lock, so they belong inside work that already holds it.
 */
#include "core/store/zorvabasedao.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sqlitewait.h"
#include "util/store/kxnvram.h"
#include "util/store/kxsqlite.h"
#include "util/store/kxsqlitestatement.h"
#include "util/base/kxwlog.h"

namespace {

void logError(const char* text) {
    // sqlite3_exec leaves its error text null on success, so callers can pass it on without
    // checking.
    if (text != nullptr && text[0] != '\0') {
        KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n",
                    "ZorvaBaseDAO::ExecuteSingleCommand", text);
    }
}

}  // namespace

// The write lock of one database file, shared by every DAO of this process that has it open.
struct ZorvaDAOFileLock {
    ZorvaDAOFileLock() { KXWMutexCreate(&lock); }
    ~ZorvaDAOFileLock() { KXWMutexDestroy(&lock); }
    ZorvaDAOFileLock(const ZorvaDAOFileLock&) = delete;
    ZorvaDAOFileLock& operator=(const ZorvaDAOFileLock&) = delete;
    KXWMutex lock = nullptr;
};

namespace {

// The lock of the file, by the full path SQLite resolved; made on first use and freed with the
// last DAO that holds it.
std::shared_ptr<ZorvaDAOFileLock> fileLockFor(sqlite3* db) {
    // Both statics live on the heap and are never freed, so no destructor at program exit can take
    // them from an object still in use.
    static KXWMutex* registryLock = [] {
        auto* lock = new KXWMutex(nullptr);
        KXWMutexCreate(lock);
        return lock;
    }();
    static auto* registry = new std::map<std::string, std::weak_ptr<ZorvaDAOFileLock>>();
    const char* name = sqlite3_db_filename(db, "main");
    const std::string key = name != nullptr ? name : "";
    KXWMutexGuard guard(registryLock);
    // The map holds weak references only, so an entry does not keep its lock alive; an expired or
    // new entry gives null here and gets a fresh lock.
    std::shared_ptr<ZorvaDAOFileLock> lock = (*registry)[key].lock();
    if (!lock) {
        lock = std::make_shared<ZorvaDAOFileLock>();
        (*registry)[key] = lock;
    }
    // Entries of files no longer open are dropped as the map is used.
    for (auto it = registry->begin(); it != registry->end();) {
        // The entry just made survives this sweep because the local pointer still holds it.
        it = it->second.expired() ? registry->erase(it) : std::next(it);
    }
    return lock;
}

}  // namespace

// The writes behind of one object and the thread that does them, one at a time.
struct ZorvaBaseDAO::Writer {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Work> queue;
    // True while a write has left the queue but is not finished; an empty queue alone does not
    // mean that all is written.
    bool writing = false;
    bool stop = false;
    std::thread thread;
};

ZorvaBaseDAO::ZorvaBaseDAO() = default;

ZorvaBaseDAO::~ZorvaBaseDAO() {
    Close();
}

// Checks that the object is open, then queues the work and returns; the result of the write itself
// reaches only the log.
int ZorvaBaseDAO::WriteBehind(Work work) {
    Writer* writer = writer_.get();
    if (db_ == nullptr || lock_ == nullptr || writer == nullptr || !work) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(writer->lock);
        // The thread is started on first use, under the writer's lock. It blocks on that lock
        // until the work below is queued, so it cannot miss it.
        if (!writer->thread.joinable()) {
            writer->thread = std::thread([this, writer] { RunWriter(writer); });
        }
        writer->queue.push_back(std::move(work));
    }
    writer->changed.notify_all();
    return 0;
}

void ZorvaBaseDAO::RunWriter(Writer* writer) {
    std::unique_lock<std::mutex> guard(writer->lock);
    for (;;) {
        // The predicate is tested before sleeping, so a notification sent while a write was
        // running is not lost.
        writer->changed.wait(guard, [writer] { return writer->stop || !writer->queue.empty(); });
        // Stop is acted on only once the queue is empty: with three writes queued when stop is
        // set, all three are done before the thread ends.
        if (writer->queue.empty()) {
            return;  // stopped, and every write done
        }
        Work next = std::move(writer->queue.front());
        writer->queue.pop_front();
        writer->writing = true;
        // Released during the write so that other threads can go on queueing while the disk is
        // busy.
        guard.unlock();
        if (Write(next) != 0) {
            KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n",
                        "ZorvaBaseDAO::WriteBehind", "a write behind failed");
        }
        guard.lock();
        writer->writing = false;
        writer->changed.notify_all();
    }
}

void ZorvaBaseDAO::DrainWrites() {
    Writer* writer = writer_.get();
    if (writer == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> guard(writer->lock);
    // The writer's own writes never wait for themselves.
    if (std::this_thread::get_id() == writer->thread.get_id()) {
        return;
    }
    writer->changed.wait(guard, [writer] { return writer->queue.empty() && !writer->writing; });
}

void ZorvaBaseDAO::StopWriter() {
    Writer* writer = writer_.get();
    if (writer == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(writer->lock);
        writer->stop = true;
    }
    writer->changed.notify_all();
    if (writer->thread.joinable()) {
        // The thread uses the Writer by raw pointer, so it must have ended before the Writer is
        // freed.
        writer->thread.join();
    }
    writer_.reset();
}

int ZorvaBaseDAO::Open(const char* path) {
    if (db_ != nullptr || path == nullptr) {
        return -1;
    }
    sqlite3* db = nullptr;
    if (KXSqliteOpenConnection(path, ZORVA_DAO_MAX_PATH_BYTES, &db) != 0) {
        KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "can't open database: %s\n",
                    db != nullptr ? sqlite3_errmsg(db) : "path too long or not convertible");
        // A failed open may still leave a handle that has to be closed; sqlite3_close accepts
        // null.
        sqlite3_close(db);
        return -1;
    }
    KXWMutex lock = nullptr;
    if (KXWMutexCreate(&lock) == nullptr) {
        sqlite3_close(db);
        return -1;
    }
    db_ = db;
    lock_ = lock;
    fileLock_ = fileLockFor(db);
    // Made anew for each connection, as the stop flag of an earlier Writer is never cleared.
    writer_ = std::make_unique<Writer>();
    return 0;
}

int ZorvaBaseDAO::Close() {
    // What was queued is written before the connection goes.
    StopWriter();
    int result = 0;
    if (db_ != nullptr && sqlite3_close(db_) != SQLITE_OK) {
        result = -1;
    }
    db_ = nullptr;
    if (lock_ != nullptr) {
        KXWMutexDestroy(&lock_);
    }
    lock_ = nullptr;
    fileLock_.reset();
    return result;
}

int ZorvaBaseDAO::ExecuteSingleCommand(void* destination, void* auxiliary, const char* sql,
                                       ZorvaRowCallback callback, int64_t value) {
    if (sql == nullptr) {
        return -1;
    }
    // The text may write, so it queues with the file's other writers.
    return LockedForWrite([&](sqlite3* db) {
        // The context lives on this stack frame, so a callback must not keep its address after the
        // call.
        ZorvaDAOContext context{destination, auxiliary, value};
        char* error = nullptr;
        const int rc =
            sqlite3_exec(db, sql, callback, callback != nullptr ? &context : nullptr, &error);
        logError(error);
        sqlite3_free(error);
        return rc == SQLITE_OK ? 0 : -1;
    });
}

int ZorvaBaseDAO::MakeDatabasePath(char* out, int size, const char* dataFolder, const char* file) {
    if (out == nullptr || size <= 0 || dataFolder == nullptr || file == nullptr) {
        return -1;
    }
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s/%s/%s", dataFolder,
                                ZORVA_DATABASE_FOLDER, file);
    // The count from snprintf leaves out the terminator, so a count equal to the size is already a
    // cut text. "data" and "dev.db" give "data/database/dev.db", 20 characters: size 21 succeeds,
    // size 20 empties the buffer and gives -1.
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int ZorvaBaseDAO::Query(const char* sql, const Binder& bind, ZorvaRowCallback callback,
                        ZorvaDAOContext* context) {
    // Takes only the object's lock, not the file's, so the statement should be one that reads.
    return Locked([&](sqlite3* db) {
        KXSqliteStatement statement(db, sql);
        if (!statement.ok() || (bind && !bind(statement))) {
            logError(sqlite3_errmsg(db));
            return -1;
        }
        const int rc = DeliverRows(statement, callback, context);
        if (rc != 0) {
            logError(sqlite3_errmsg(db));
        }
        return rc;
    });
}

int ZorvaBaseDAO::Locked(const Work& work) {
    if (db_ == nullptr || lock_ == nullptr) {
        return -1;
    }
    // Has to happen before the lock is taken: the writer thread needs the same lock for its
    // writes, so waiting while holding it would deadlock.
    DrainWrites();
    KXWMutexGuard guard(&lock_);
    // The lock is not recursive, so the work must use the connection it is given and not call
    // Query, Write or another locking method of this object.
    return work(db_);
}

int ZorvaBaseDAO::LockedForWrite(const Work& work) {
    return Locked([&](sqlite3* db) {
        // Open sets the file lock together with the connection, so it is there once Locked has
        // passed its check. Work that writes through a second object on the same file would block
        // here on a lock its own thread holds.
        KXWMutexGuard fileGuard(&fileLock_->lock);
        return work(db);
    });
}

int ZorvaBaseDAO::Write(const Work& work) {
    return LockedForWrite([&](sqlite3* db) {
        // Taking the write lock at the start makes a busy file wait here, in turn with the
        // file's other writers, rather than fail half-way when a read lock would have to be
        // upgraded.
        if (platform::sqliteBeginWrite(db) != SQLITE_OK) {
            logError(sqlite3_errmsg(db));
            return -1;
        }
        // A non-zero result is only passed back; the commit below still happens. Work that must be
        // undone on failure belongs in Migrate.
        int result = work(db);
        if (RunText(db, "COMMIT") != 0) {
            logError(sqlite3_errmsg(db));
            RunText(db, "ROLLBACK");
            result = -1;
        }
        return result;
    });
}

int ZorvaBaseDAO::Migrate(const Work& work) {
    return LockedForWrite([&](sqlite3* db) {
        if (platform::sqliteBeginWrite(db) != SQLITE_OK) {
            logError(sqlite3_errmsg(db));
            return -1;
        }
        // Unlike Write, a failure of the work ends the transaction here, before anything is
        // committed.
        if (work(db) != 0) {
            RunText(db, "ROLLBACK");
            return -1;
        }
        if (RunText(db, "COMMIT") != 0) {
            logError(sqlite3_errmsg(db));
            RunText(db, "ROLLBACK");
            return -1;
        }
        return 0;
    });
}

int ZorvaBaseDAO::Run(sqlite3* db, const char* sql, const Binder& bind) {
    KXSqliteStatement statement(db, sql);
    if (!statement.ok() || (bind && !bind(statement))) {
        return -1;
    }
    return RunPrepared(statement);
}

int ZorvaBaseDAO::RunPrepared(KXSqliteStatement& statement) {
    int rc = statement.step();
    // Rows the statement returns are stepped over and dropped; stopping at the first could leave
    // the statement unfinished.
    while (rc == SQLITE_ROW) {
        rc = statement.step();
    }
    // Reset keeps the error text on the connection for the caller's log.
    if (statement.ok()) {
        sqlite3_reset(statement.get());
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

int ZorvaBaseDAO::RunText(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
}

int ZorvaBaseDAO::DeliverRows(KXSqliteStatement& statement, ZorvaRowCallback callback,
                              ZorvaDAOContext* context) {
    sqlite3_stmt* stmt = statement.get();
    if (stmt == nullptr) {
        return -1;
    }
    const int columns = sqlite3_column_count(stmt);
    // One spare null element keeps the arrays non-empty even for a statement without columns.
    std::vector<char*> names(static_cast<size_t>(columns) + 1, nullptr);
    std::vector<char*> values(static_cast<size_t>(columns) + 1, nullptr);
    int rc = statement.step();
    while (rc == SQLITE_ROW) {
        if (callback != nullptr) {
            // Names are taken after the step: a step that re-prepares the statement (another
            // connection changed the schema) frees the names taken before it.
            for (int i = 0; i < columns; ++i) {
                names[static_cast<size_t>(i)] = const_cast<char*>(sqlite3_column_name(stmt, i));
            }
            for (int i = 0; i < columns; ++i) {
                // SQLite owns these texts and may free them at the next step, so the callback must
                // copy what it wants to keep.
                values[static_cast<size_t>(i)] = reinterpret_cast<char*>(
                    const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
            }
            if (callback(context, columns, values.data(), names.data()) != 0) {
                // Ends the unfinished read at once, so that the statement does not hold on to it
                // after the callback has stopped the query.
                sqlite3_reset(stmt);
                return -1;
            }
        }
        rc = statement.step();
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

bool ZorvaBaseDAO::HasColumn(sqlite3* db, const char* table, const char* column) {
    KXSqliteStatement statement(db, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
    if (!statement.text(1, table) || !statement.text(2, column) || statement.step() != SQLITE_ROW) {
        return false;
    }
    return sqlite3_column_int(statement.get(), 0) > 0;
}

int ZorvaOpenVersionedDAO(ZorvaBaseDAO* dao, const char* path, const char* versionKey,
                          const std::function<int(int, int)>& upgrade) {
    if (dao == nullptr || path == nullptr || versionKey == nullptr) {
        return -1;
    }
    KXNvram nvram;
    KXNvramReset(&nvram);
    if (KXNvramOpen(&nvram, path) != 0) {
        KXNvramDestroy(&nvram);
        return -1;
    }
    int32_t version = 0;
    const int exists = KXNvramExists(&nvram, versionKey);
    if (exists > 0 && KXNvramGetInt(&nvram, &version, versionKey) != 0) {
        // A version that exists but cannot be read counts as older than 1, so the upgrade runs
        // with -1 as the stored version.
        version = -1;
    }
    int result = dao->Open(path);
    // An absent key leaves 0, so the upgrade is called with (0, 1) and 1 is stored; the next open
    // reads 1 and skips this block.
    if (result == 0 && version <= 0) {
        if (upgrade) {
            upgrade(version, 1);
        }
        if (KXNvramSetInt(&nvram, 1, versionKey) != 0) {
            result = -1;
        }
    }
    KXNvramClose(&nvram);
    KXNvramDestroy(&nvram);
    return result;
}
