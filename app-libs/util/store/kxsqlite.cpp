#include "util/store/kxsqlite.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sqlitewait.h"
#include "util/store/kxsqlitestatement.h"
#include "util/base/kxwcodepage.h"
#include "util/base/kxwlog.h"

namespace {

// The table as every earlier version of the program created it; the stored schema text (and so
// what other programs see) keeps these exact blanks.
constexpr const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS KXNVRAM                  (KXKEY TEXT PRIMARY KEY,"
    "                  IntValue INTEGER,                 StringValue TEXT);";
constexpr const char kAddBlobColumn[] = "ALTER TABLE KXNVRAM ADD COLUMN BlobValue BLOB";

constexpr size_t kMaxPathBytes = 172;

// Prefix tests compare bytes, so letter case, '%' and '_' in a key mean only themselves.
constexpr const char kPrefixWhere[] = " WHERE substr(CAST(KXKEY AS BLOB), 1, ?2) = ?1";

// The store's statements, with the prefix binding its look-ups share.
class Statement : public KXSqliteStatement {
public:
    using KXSqliteStatement::KXSqliteStatement;
    // A prefix as ?1 (bytes) and its length as ?2.
    bool prefix(const char* value) {
        int length = static_cast<int>(std::strlen(value));
        return blob(1, value, length) && integer(2, length);
    }
};

bool isOpen(const KXSqlite* store) {
    return store != nullptr && store->db != nullptr && store->mutex != nullptr;
}

bool execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- reads (the caller holds the store's lock) ----

// Runs "SELECT <column> FROM KXNVRAM WHERE KXKEY = ?1" and hands the row to `onRow`, whose
// result is returned; -1 when there is no row or the statement fails.
template <typename OnRow>
int selectValue(sqlite3* db, const char* column, const char* key, OnRow onRow) {
    if (key == nullptr) {
        return -1;
    }
    std::string sql = std::string("SELECT ") + column + " FROM KXNVRAM WHERE KXKEY = ?1";
    Statement st(db, sql.c_str());
    if (!st.ok() || !st.text(1, key)) {
        return -1;
    }
    if (st.step() != SQLITE_ROW) {
        return -1;
    }
    return onRow(st.get());
}

// The IntValue column as the earlier versions read it back through its text: integers exactly,
// NULL as 0, other texts by their leading decimal digits.
int64_t signedColumn(sqlite3_stmt* stmt) {
    switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt, 0);
        case SQLITE_NULL:
            return 0;
        default: {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            return text == nullptr ? 0
                                   : std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10);
        }
    }
}

uint64_t unsignedColumn(sqlite3_stmt* stmt) {
    if (sqlite3_column_type(stmt, 0) == SQLITE_INTEGER ||
        sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
        return static_cast<uint64_t>(signedColumn(stmt));
    }
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    return text == nullptr ? 0 : std::strtoull(reinterpret_cast<const char*>(text), nullptr, 10);
}

int readLong(sqlite3* db, const char* key, int64_t* out) {
    return selectValue(db, "IntValue", key, [out](sqlite3_stmt* stmt) {
        *out = signedColumn(stmt);
        return 0;
    });
}

int readULong(sqlite3* db, const char* key, uint64_t* out) {
    return selectValue(db, "IntValue", key, [out](sqlite3_stmt* stmt) {
        *out = unsignedColumn(stmt);
        return 0;
    });
}

int readInt(sqlite3* db, const char* key, int32_t* out) {
    int64_t value = 0;
    int rc = readLong(db, key, &value);
    if (rc == 0) {
        // As a "%d" read of the decimal text: the low 32 bits.
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    }
    return rc;
}

int readString(sqlite3* db, const char* key, char* buffer, int size) {
    return selectValue(db, "StringValue", key, [buffer, size](sqlite3_stmt* stmt) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        size_t length = text == nullptr ? 0 : static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
        size_t room = static_cast<size_t>(size) - 1;
        size_t copied = length < room ? length : room;
        if (copied > 0) {
            std::memcpy(buffer, text, copied);
        }
        buffer[copied] = '\0';
        return length + 1 > static_cast<size_t>(size) ? -2 : 0;
    });
}

int readBlob(sqlite3* db, const char* key, void* buffer, int size) {
    return selectValue(db, "BlobValue", key, [buffer, size](sqlite3_stmt* stmt) {
        const void* data = sqlite3_column_blob(stmt, 0);
        int length = sqlite3_column_bytes(stmt, 0);
        int copied = length < size ? length : size;
        if (data != nullptr && copied > 0) {
            std::memcpy(buffer, data, static_cast<size_t>(copied));
        }
        return 0;
    });
}

// "<prefix><i>/<suffix>" into the key buffer; false when it has more than 172 characters.
bool seriesKey(char (&key)[KX_SQLITE_MAX_SERIES_KEY + 1], const char* prefix, int i,
               const char* suffix) {
    int n = std::snprintf(key, sizeof(key), "%s%d/%s", prefix, i, suffix);
    return n >= 0 && n <= KX_SQLITE_MAX_SERIES_KEY;
}

// Reads every key that `keyAt` gives for 0 .. count - 1 with `read` (0 or -2 when found) into
// the next value slot; returns the number found.
template <typename KeyAt, typename Read>
int readMany(KXSqlite* store, int32_t* indexes, int count, KeyAt keyAt, Read read) {
    if (!isOpen(store) || count < 0) {
        return -1;
    }
    KXWMutexGuard guard(&store->mutex);
    int found = 0;
    for (int i = 0; i < count; ++i) {
        char key[KX_SQLITE_MAX_SERIES_KEY + 1];
        const char* k = keyAt(i, key);
        if (k == nullptr) {
            continue;
        }
        int rc = read(store->db, k, found);
        if (rc == 0 || rc == -2) {
            if (indexes != nullptr) {
                indexes[found] = i;
            }
            ++found;
        }
    }
    return found;
}

// ---- writes (the caller holds the store's lock) ----

// Prepares the statement, lets `bind` bind its parameters and steps it once; 0 when done.
template <typename Bind>
int writeRow(sqlite3* db, const char* sql, Bind bind) {
    Statement st(db, sql);
    if (!st.ok() || !bind(st)) {
        return -1;
    }
    return st.step() == SQLITE_DONE ? 0 : -1;
}

int writeInteger(sqlite3* db, const char* sql, const char* key, int64_t value) {
    if (key == nullptr) {
        return -1;
    }
    return writeRow(db, sql,
                    [&](Statement& st) { return st.text(1, key) && st.integer(2, value); });
}

int writeText(sqlite3* db, const char* sql, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        return -1;
    }
    return writeRow(db, sql, [&](Statement& st) { return st.text(1, key) && st.text(2, value); });
}

// The UPDATE forms: -1 when no row has the key, since then nothing was stored.
int updateRow(sqlite3* db, int rc) {
    return rc == 0 && sqlite3_changes(db) > 0 ? 0 : -1;
}

constexpr const char kUpsertInt[] =
    "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES(?1, ?2) "
    "ON CONFLICT(KXKEY) DO UPDATE SET IntValue = excluded.IntValue";
constexpr const char kUpsertString[] =
    "INSERT INTO KXNVRAM (KXKEY, StringValue) VALUES(?1, ?2) "
    "ON CONFLICT(KXKEY) DO UPDATE SET StringValue = excluded.StringValue";
constexpr const char kInsertInt[] = "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES(?1, ?2)";
constexpr const char kInsertString[] = "INSERT INTO KXNVRAM (KXKEY, StringValue) VALUES(?1, ?2)";
constexpr const char kUpdateInt[] = "UPDATE KXNVRAM SET IntValue = ?2 WHERE KXKEY = ?1";
constexpr const char kUpdateString[] = "UPDATE KXNVRAM SET StringValue = ?2 WHERE KXKEY = ?1";
constexpr const char kReplaceInt[] = "REPLACE INTO KXNVRAM (KXKEY, IntValue) VALUES(?1, ?2)";
constexpr const char kReplaceString[] = "REPLACE INTO KXNVRAM (KXKEY, StringValue) VALUES(?1, ?2)";
constexpr const char kReplaceBlob[] = "REPLACE INTO KXNVRAM (KXKEY, BlobValue) VALUES(?1, ?2)";

int writeBlob(sqlite3* db, const char* key, const void* data, int length) {
    if (key == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    return writeRow(db, kReplaceBlob,
                    [&](Statement& st) { return st.text(1, key) && st.blob(2, data, length); });
}

// The store's lock for a write. A write holds it through its wait for the file, so on a thread
// whose waits are bounded short (the window's) the wait for the lock is bounded the same way:
// another thread of the store may hold it for as long as a long write of another process keeps
// that thread waiting. Elsewhere the holder's own wait is bounded, and the lock is simply waited
// for.
class WriteLock {
public:
    explicit WriteLock(KXWMutex* mutex) : mutex_(mutex) {
        const int boundMs = platform::sqliteThreadBusyBound();
        if (boundMs >= platform::kSqliteBusyBoundMs) {
            held_ = KXWMutexLock(mutex_) == 0;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (int sleepMs = 1;; sleepMs = std::min(2 * sleepMs, 20)) {
            if (KXWMutexTryLock(mutex_) == 0) {
                held_ = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        }
    }
    ~WriteLock() {
        if (held_) {
            KXWMutexUnlock(mutex_);
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool held() const { return held_; }

private:
    KXWMutex* mutex_;
    bool held_ = false;
};

// Runs one call under the store's lock.
template <typename Write>
int locked(KXSqlite* store, Write write) {
    if (!isOpen(store)) {
        return -1;
    }
    KXWMutexGuard guard(&store->mutex);
    return write(store->db);
}

constexpr const char kWriteFailure[] = "KXSqlite Failed to write %s\n";

// Runs one write under the store's lock, in a transaction of its own that takes the write lock
// at its start in turn with the file's other writers (a statement that took it by itself would
// only poll for it, and another store committing back to back could keep it out for as long as
// it went on); 0, or -1 when the write or its commit failed and nothing was stored.
template <typename Write>
int lockedWrite(KXSqlite* store, Write write) {
    if (!isOpen(store)) {
        return -1;
    }
    // A write that could not begin, or whose commit failed, is logged as well: a caller that
    // does not look at the result still leaves the failure seen.
    WriteLock guard(&store->mutex);
    if (!guard.held()) {
        KXWLogPrint(0, 2, kWriteFailure, "another thread keeps the store");
        return -1;
    }
    sqlite3* db = store->db;
    if (platform::sqliteBeginWrite(db) != SQLITE_OK) {
        KXWLogPrint(0, 2, kWriteFailure, sqlite3_errmsg(db));
        return -1;
    }
    const int result = write(db);
    if (result == 0 && execute(db, "COMMIT")) {
        return 0;
    }
    if (result == 0) {
        KXWLogPrint(0, 2, kWriteFailure, sqlite3_errmsg(db));
    }
    execute(db, "ROLLBACK");
    return -1;
}

// Runs `item(db, i)` for i = 0 .. count - 1 in one transaction. The transaction takes the write
// lock at its start, in turn with the file's other writers, so a busy file is waited for there
// and not half-way through.
template <typename Item>
int transaction(KXSqlite* store, int count, const char* failureFormat, Item item) {
    if (!isOpen(store) || count < 0) {
        return -1;
    }
    WriteLock guard(&store->mutex);
    if (!guard.held()) {
        KXWLogPrint(0, 2, failureFormat, "another thread keeps the store");
        return -1;
    }
    sqlite3* db = store->db;
    if (platform::sqliteBeginWrite(db) != SQLITE_OK) {
        KXWLogPrint(0, 2, failureFormat, sqlite3_errmsg(db));
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (item(db, i) != 0) {
            KXWLogPrint(0, 2, failureFormat, sqlite3_errmsg(db));
            result = -1;
        }
    }
    if (!execute(db, "COMMIT")) {
        KXWLogPrint(0, 2, failureFormat, sqlite3_errmsg(db));
        execute(db, "ROLLBACK");
        return -1;
    }
    return result;
}

}  // namespace

int KXSqliteOpenConnection(const char* path, int maxPathBytes, sqlite3** out) {
    if (path == nullptr || out == nullptr || maxPathBytes <= 0) {
        return -1;
    }
    *out = nullptr;
    const size_t limit = static_cast<size_t>(maxPathBytes);
    size_t length = strnlen(path, limit + 1);
    if (length > limit) {
        return -1;
    }
    // A single-byte code page may take up to three UTF-8 bytes per character.
    std::vector<char> utf8(length * 3 + 1);
    int bytes = KXWAnsiToUtf8(path, utf8.data());
    if (bytes <= 0 || static_cast<size_t>(bytes) - 1 > limit) {
        return -1;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(utf8.data(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The connection (when there is one) carries the error text for the caller's log.
        *out = db;
        return -1;
    }
    platform::sqliteWaitWhenBusy(db);
    // With a write-ahead log a reader never waits for a writer of another connection (the
    // screens read settings while the stores' own threads commit to the same file), and a
    // commit costs one sync rather than the rollback journal's several. The mode stays in the
    // file; a file that cannot take it (its folder read-only) keeps its journal.
    bool wal = false;
    sqlite3_exec(
        db, "PRAGMA journal_mode=WAL",
        [](void* flag, int columns, char** values, char**) {
            *static_cast<bool*>(flag) =
                columns == 1 && values[0] != nullptr && strcasecmp(values[0], "wal") == 0;
            return 0;
        },
        &wal, nullptr);
    // In the log's mode a commit need not wait for the disk: the log is synced before each
    // checkpoint, so a crash of the program loses nothing and a loss of power can only take
    // back the last commits, never leave the file inconsistent. Settings are written from the
    // screens' thread, and a sync per setting held it for as long as a busy disk took. A
    // journal keeps the full syncs, which it needs to stay consistent.
    if (wal) {
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    *out = db;
    return 0;
}

int KXSqliteOpen(const char* path, KXSqlite* store) {
    if (path == nullptr || store == nullptr || store->db != nullptr) {
        return -1;
    }
    sqlite3* db = nullptr;
    if (KXSqliteOpenConnection(path, static_cast<int>(kMaxPathBytes), &db) != 0) {
        sqlite3_close(db);
        return -1;
    }
    if (!execute(db, kCreateTable)) {
        sqlite3_close(db);
        return -1;
    }
    KXWMutex mutex = nullptr;
    if (KXWMutexCreate(&mutex) == nullptr) {
        sqlite3_close(db);
        return -1;
    }
    // Fails, as expected, when the column is there already.
    execute(db, kAddBlobColumn);
    store->db = db;
    store->mutex = mutex;
    return 0;
}

int KXSqliteClose(KXSqlite* store) {
    if (store == nullptr) {
        return -1;
    }
    if (store->db != nullptr && sqlite3_close(store->db) != SQLITE_OK) {
        return -1;
    }
    store->db = nullptr;
    if (store->mutex != nullptr) {
        KXWMutexDestroy(&store->mutex);
    }
    store->mutex = nullptr;
    return 0;
}

int KXSqliteGetInt(int32_t* out, const char* key, KXSqlite* store) {
    if (out == nullptr) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) { return readInt(db, key, out); });
}

int KXSqliteGetLong(int64_t* out, const char* key, KXSqlite* store) {
    if (out == nullptr) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) { return readLong(db, key, out); });
}

int KXSqliteGetULong(uint64_t* out, const char* key, KXSqlite* store) {
    if (out == nullptr) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) { return readULong(db, key, out); });
}

int KXSqliteGetString(char* buffer, int size, const char* key, KXSqlite* store) {
    if (buffer == nullptr || size < 1) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) { return readString(db, key, buffer, size); });
}

int KXSqliteGetBlob(void* buffer, int size, const char* key, KXSqlite* store) {
    if (buffer == nullptr || size < 0) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) { return readBlob(db, key, buffer, size); });
}

namespace {

auto listKey(const char* const* keys) {
    return [keys](int i, char(&)[KX_SQLITE_MAX_SERIES_KEY + 1]) { return keys[i]; };
}

auto seriesKeyAt(const char* prefix, const char* suffix) {
    return [prefix, suffix](int i, char(&key)[KX_SQLITE_MAX_SERIES_KEY + 1]) -> const char* {
        return seriesKey(key, prefix, i, suffix) ? key : nullptr;
    };
}

auto intInto(int32_t* values) {
    return [values](sqlite3* db, const char* key, int slot) {
        return readInt(db, key, &values[slot]);
    };
}

auto longInto(int64_t* values) {
    return [values](sqlite3* db, const char* key, int slot) {
        return readLong(db, key, &values[slot]);
    };
}

auto stringInto(KXSqliteStringSlot* values) {
    return [values](sqlite3* db, const char* key, int slot) {
        return readString(db, key, values[slot], KX_SQLITE_STRING_SLOT);
    };
}

}  // namespace

int KXSqliteGetIntArray(int32_t* values, int32_t* indexes, const char* const* keys, int count,
                        KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, listKey(keys), intInto(values));
}

int KXSqliteGetLongArray(int64_t* values, int32_t* indexes, const char* const* keys, int count,
                         KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, listKey(keys), longInto(values));
}

int KXSqliteGetStringArray(KXSqliteStringSlot* values, int32_t* indexes, const char* const* keys,
                           int count, KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, listKey(keys), stringInto(values));
}

int KXSqliteGetIntSeries(int32_t* values, int32_t* indexes, const char* prefix, const char* suffix,
                         int count, KXSqlite* store) {
    if (values == nullptr || prefix == nullptr || suffix == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, seriesKeyAt(prefix, suffix), intInto(values));
}

int KXSqliteGetLongSeries(int64_t* values, int32_t* indexes, const char* prefix, const char* suffix,
                          int count, KXSqlite* store) {
    if (values == nullptr || prefix == nullptr || suffix == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, seriesKeyAt(prefix, suffix), longInto(values));
}

int KXSqliteGetStringSeries(KXSqliteStringSlot* values, int32_t* indexes, const char* prefix,
                            const char* suffix, int count, KXSqlite* store) {
    if (values == nullptr || prefix == nullptr || suffix == nullptr) {
        return -1;
    }
    return readMany(store, indexes, count, seriesKeyAt(prefix, suffix), stringInto(values));
}

int KXSqliteCountByPrefix(int32_t* count, const char* prefix, KXSqlite* store) {
    if (count == nullptr || prefix == nullptr) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) {
        std::string sql = std::string("SELECT COUNT(*) FROM KXNVRAM") + kPrefixWhere;
        Statement st(db, sql.c_str());
        if (!st.ok() || !st.prefix(prefix) || st.step() != SQLITE_ROW) {
            return -1;
        }
        *count = sqlite3_column_int(st.get(), 0);
        return 0;
    });
}

int KXSqliteCountMatching(int32_t* count, const char* a, const char* b, KXSqlite* store) {
    if (count == nullptr || a == nullptr || b == nullptr) {
        return -1;
    }
    return locked(store, [&](sqlite3* db) {
        Statement st(db,
                     "SELECT COUNT(*) FROM KXNVRAM WHERE instr(KXKEY, ?1) > 0 AND "
                     "instr(KXKEY, ?2) > 0");
        if (!st.ok() || !st.text(1, a) || !st.text(2, b) || st.step() != SQLITE_ROW) {
            return -1;
        }
        *count = sqlite3_column_int(st.get(), 0);
        return 0;
    });
}

int KXSqliteDeleteByPrefix(const char* prefix, KXSqlite* store) {
    if (prefix == nullptr) {
        return -1;
    }
    return lockedWrite(store, [&](sqlite3* db) {
        std::string sql = std::string("DELETE FROM KXNVRAM") + kPrefixWhere;
        return writeRow(db, sql.c_str(), [&](Statement& st) { return st.prefix(prefix); });
    });
}

int KXSqliteWriteInt(int32_t value, const char* key, KXSqlite* store) {
    return KXSqliteWriteLong(value, key, store);
}

int KXSqliteWriteLong(int64_t value, const char* key, KXSqlite* store) {
    return lockedWrite(store,
                       [&](sqlite3* db) { return writeInteger(db, kUpsertInt, key, value); });
}

int KXSqliteWriteULong(uint64_t value, const char* key, KXSqlite* store) {
    return KXSqliteWriteLong(static_cast<int64_t>(value), key, store);
}

int KXSqliteWriteString(const char* value, const char* key, KXSqlite* store) {
    return lockedWrite(store,
                       [&](sqlite3* db) { return writeText(db, kUpsertString, key, value); });
}

int KXSqliteSetInt(int32_t value, const char* key, KXSqlite* store) {
    return KXSqliteSetLong(value, key, store);
}

int KXSqliteSetLong(int64_t value, const char* key, KXSqlite* store) {
    return lockedWrite(store,
                       [&](sqlite3* db) { return writeInteger(db, kInsertInt, key, value); });
}

int KXSqliteSetULong(uint64_t value, const char* key, KXSqlite* store) {
    return KXSqliteSetLong(static_cast<int64_t>(value), key, store);
}

int KXSqliteSetString(const char* value, const char* key, KXSqlite* store) {
    return lockedWrite(store,
                       [&](sqlite3* db) { return writeText(db, kInsertString, key, value); });
}

int KXSqliteUpdateInt(int32_t value, const char* key, KXSqlite* store) {
    return KXSqliteUpdateLong(value, key, store);
}

int KXSqliteUpdateLong(int64_t value, const char* key, KXSqlite* store) {
    return lockedWrite(store, [&](sqlite3* db) {
        return updateRow(db, writeInteger(db, kUpdateInt, key, value));
    });
}

int KXSqliteUpdateULong(uint64_t value, const char* key, KXSqlite* store) {
    return KXSqliteUpdateLong(static_cast<int64_t>(value), key, store);
}

int KXSqliteUpdateString(const char* value, const char* key, KXSqlite* store) {
    return lockedWrite(store, [&](sqlite3* db) {
        return updateRow(db, writeText(db, kUpdateString, key, value));
    });
}

int KXSqliteSetIntArray(const int32_t* values, const char* const* keys, int count,
                        KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return transaction(
        store, count, "KXSqlite Failed to set int array %s\n",
        [&](sqlite3* db, int i) { return writeInteger(db, kReplaceInt, keys[i], values[i]); });
}

int KXSqliteSetLongArray(const int64_t* values, const char* const* keys, int count,
                         KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return transaction(
        store, count, "KXSqlite Failed to set long array %s\n",
        [&](sqlite3* db, int i) { return writeInteger(db, kReplaceInt, keys[i], values[i]); });
}

int KXSqliteSetStringArray(const char* const* values, const char* const* keys, int count,
                           KXSqlite* store) {
    if (values == nullptr || keys == nullptr) {
        return -1;
    }
    return transaction(
        store, count, "KXSqlite Failed to set string array %s\n",
        [&](sqlite3* db, int i) { return writeText(db, kReplaceString, keys[i], values[i]); });
}

int KXSqliteSetStringSeries(const char* const* values, const char* prefix, const char* suffix,
                            int count, KXSqlite* store) {
    if (values == nullptr || prefix == nullptr || suffix == nullptr) {
        return -1;
    }
    return transaction(store, count, "KXSqlite Failed to set string series %s\n",
                       [&](sqlite3* db, int i) {
                           char key[KX_SQLITE_MAX_SERIES_KEY + 1];
                           if (!seriesKey(key, prefix, i, suffix)) {
                               return -1;
                           }
                           return writeText(db, kUpsertString, key, values[i]);
                       });
}

int KXSqliteSetBlob(const void* data, int length, const char* key, KXSqlite* store) {
    return lockedWrite(store, [&](sqlite3* db) { return writeBlob(db, key, data, length); });
}

int KXSqliteSetBlobArray(const void* const* data, const int* lengths, const char* const* keys,
                         int count, KXSqlite* store) {
    if (data == nullptr || lengths == nullptr || keys == nullptr) {
        return -1;
    }
    return transaction(
        store, count, "KXSqlite Failed to set blob array %s\n",
        [&](sqlite3* db, int i) { return writeBlob(db, keys[i], data[i], lengths[i]); });
}

int KXSqliteAddBlobColumn(KXSqlite* store) {
    return lockedWrite(store, [](sqlite3* db) { return execute(db, kAddBlobColumn) ? 0 : -1; });
}

int KXSqliteUpgradeSchema(KXSqlite* store) {
    return lockedWrite(store, [](sqlite3* db) {
        int version = 0;
        {
            Statement st(db, "PRAGMA user_version");
            if (!st.ok() || st.step() != SQLITE_ROW) {
                return -1;
            }
            version = sqlite3_column_int(st.get(), 0);
        }
        if (version > 0) {
            return 0;
        }
        // Every open adds the column already, so this normally fails harmlessly.
        execute(db, kAddBlobColumn);
        return execute(db, "PRAGMA user_version = 1") ? 0 : -1;
    });
}
