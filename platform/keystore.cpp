/*
 * Keeps a tree of keys and typed values in one SQLite file: table keys has a row per key path,
 * table vals a row per path and value name. open() makes or opens the file, sets up the tables and
 * leaves db_ set; the other operations need that handle and answer kKeyStoreFailed without it.
 * Changes run begin(), then their statements, then commit(result), which ends the transaction
 * according to the running result. Queries skip that bracket and read with one statement. The tree
 * exists just in the path text, so work on a subtree compares prefixes through kUnderKey.
 */
#include "platform/keystore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/sqlitewait.h"

namespace platform {

const char* const kUninstallParentKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

namespace {

// Both numbers are stored in the type column of vals, so changing one makes values in existing
// hives answer kKeyStoreWrongType.
constexpr int kTypeString = 1;
constexpr int kTypeDword = 4;

// One prepared statement, finalised when it goes. Values are bound, never pasted into the SQL.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    bool text(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the substr result
        // in insertKeyWithParents may die before step().
        return stmt_ != nullptr &&
               sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool integer(int index, int64_t value) {
        return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    }
    // After a failed prepare this gives SQLITE_MISUSE, which is neither SQLITE_ROW nor
    // SQLITE_DONE, so callers that test for those take their failure path.
    int step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The comparison that picks a key and everything below it; ?1 is the key path.
constexpr const char* kUnderKey =
    "(path = ?1 OR (length(path) > length(?1) AND "
    "substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE))";

// Runs a statement whose one parameter is ?1 and which returns no rows. Matching nothing still
// ends in SQLITE_DONE and counts as success, as for a key without values.
int runBound(sqlite3* db, const std::string& sql, const std::string& a) {
    Statement st(db, sql.c_str());
    if (!st.ok() || !st.text(1, a)) {
        return kKeyStoreFailed;
    }
    return st.step() == SQLITE_DONE ? kKeyStoreOk : kKeyStoreFailed;
}

bool keyExists(sqlite3* db, const std::string& key) {
    Statement st(db, "SELECT 1 FROM keys WHERE path = ?1");
    return st.text(1, key) && st.step() == SQLITE_ROW;
}

}  // namespace

// insertKeyWithParents cuts a key at every separator, so an empty part would store a row with an
// empty path or one ending in '\'. "A\B" passes; "\A" and "A\" do not.
bool isValidKeyPath(const std::string& key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\') {
        return false;
    }
    return key.find("\\\\") == std::string::npos;
}

KeyStore::~KeyStore() {
    close();
}

void KeyStore::close() {
    if (db_ != nullptr) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

// For fixed SQL without parameters; it may hold several statements separated by semicolons, as the
// table creation in open() does.
int KeyStore::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? kKeyStoreOk
                                                                          : kKeyStoreFailed;
}

int KeyStore::begin() {
    if (db_ == nullptr) {
        return kKeyStoreFailed;
    }
    // IMMEDIATE takes the write lock at once, so two writers never both hold a read lock and
    // then deadlock on the upgrade. Writers take turns for it: a process that commits back to
    // back cannot keep another one's change out until its wait runs out.
    return sqliteBeginWrite(db_) == SQLITE_OK ? kKeyStoreOk : kKeyStoreFailed;
}

// Takes the outcome of the work since begin(). A failed COMMIT can leave the transaction open, so
// it is rolled back too and reported as kKeyStoreFailed. An earlier error such as
// kKeyStoreNotFound comes back unchanged after the rollback.
int KeyStore::commit(int result) {
    if (result == kKeyStoreOk && exec("COMMIT") == kKeyStoreOk) {
        return kKeyStoreOk;
    }
    exec("ROLLBACK");
    return result == kKeyStoreOk ? kKeyStoreFailed : result;
}

int KeyStore::open(const std::string& path, mode_t mode) {
    if (db_ != nullptr || path.empty()) {
        return kKeyStoreFailed;
    }
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path(), ec)) {
        // Directories are requested with mode 0777, so a mask of 022 gives 0755 whatever the
        // caller's umask was; the old mask is put back right after.
        const mode_t old = umask(022);
        std::filesystem::create_directories(file.parent_path(), ec);
        umask(old);
        if (ec) {
            return kKeyStoreFailed;
        }
    }
    // Made here rather than by SQLite so that the mode is ours and not the umask's, and so that
    // a link planted at the path is refused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // O_EXCL means a descriptor comes back only for a file made by this call, so an existing hive
    // keeps its mode and arrives here as EEXIST.
    if (fd >= 0) {
        const int changed = fchmod(fd, mode);
        ::close(fd);
        if (changed != 0) {
            return kKeyStoreFailed;
        }
    } else if (errno != EEXIST) {
        return kKeyStoreFailed;
    }
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link, directory or device that caused the
    // EEXIST is refused here.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return kKeyStoreFailed;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed.
        close();
        return kKeyStoreFailed;
    }
    sqliteWaitWhenBusy(db_);
    // The tables and the uninstall parent key come in one transaction, so a hive whose making
    // was cut short, or that two processes make at once, still gets the key exactly once.
    int result = begin();
    if (result == kKeyStoreOk) {
        Statement tables(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'");
        const int rc = tables.step();
        // Decided before the CREATE below and under the write lock. Later opens find the table and
        // do not seed, so an uninstall key that was deleted stays deleted.
        const bool seed = rc == SQLITE_DONE;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            result = kKeyStoreFailed;
        }
        if (result == kKeyStoreOk) {
            result = exec(
                "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
                "CREATE TABLE IF NOT EXISTS vals(path TEXT NOT NULL COLLATE NOCASE,"
                " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, str TEXT,"
                " num INTEGER, PRIMARY KEY(path, name))");
        }
        if (result == kKeyStoreOk && seed) {
            result = insertKeyWithParents(kUninstallParentKey);
        }
        result = commit(result);
    }
    // The block above has ended, so its statement is finalised; sqlite3_close refuses to close a
    // connection that still has one.
    if (result != kKeyStoreOk) {
        close();
    }
    return result;
}

int KeyStore::openKey(const std::string& key) {
    if (db_ == nullptr) {
        return kKeyStoreFailed;
    }
    if (!isValidKeyPath(key)) {
        return kKeyStoreBadPath;
    }
    return keyExists(db_, key) ? kKeyStoreOk : kKeyStoreNotFound;
}

int KeyStore::createKey(const std::string& key) {
    // A closed store answers kKeyStoreFailed even for a bad path; with a good path begin() makes
    // that check.
    if (!isValidKeyPath(key)) {
        return db_ == nullptr ? kKeyStoreFailed : kKeyStoreBadPath;
    }
    const int result = begin();
    return result != kKeyStoreOk ? result : commit(insertKeyWithParents(key));
}

// Inserts each prefix that ends before a separator, then the whole key: "A\B\C" gives "A", "A\B"
// and "A\B\C". OR IGNORE leaves existing rows, and the spelling they were made with, as they are.
int KeyStore::insertKeyWithParents(const std::string& key) {
    Statement st(db_, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
    for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
        if (!st.text(1, key.substr(0, end)) || st.step() != SQLITE_DONE) {
            return kKeyStoreFailed;
        }
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        sqlite3_reset(st.get());
        if (end == std::string::npos) {
            return kKeyStoreOk;
        }
    }
}

// A null `text` means a number is stored. The column not in use is set to NULL, and the primary
// key on path and name makes OR REPLACE drop an older value of either type.
int KeyStore::setValue(const std::string& key, const std::string& name, int type,
                       const std::string* text, uint32_t number) {
    if (!isValidKeyPath(key)) {
        return db_ == nullptr ? kKeyStoreFailed : kKeyStoreBadPath;
    }
    int result = begin();
    if (result != kKeyStoreOk) {
        return result;
    }
    if (!keyExists(db_, key)) {
        result = kKeyStoreNotFound;
    } else {
        Statement st(db_,
                     "INSERT OR REPLACE INTO vals(path, name, type, str, num) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)");
        bool bound = st.text(1, key) && st.text(2, name) && st.integer(3, type);
        if (text != nullptr) {
            bound = bound && st.text(4, *text) && sqlite3_bind_null(st.get(), 5) == SQLITE_OK;
        } else {
            // Bound as 64 bits, so 4294967295 is stored as a positive number and not as -1.
            bound = bound && sqlite3_bind_null(st.get(), 4) == SQLITE_OK && st.integer(5, number);
        }
        if (!bound || st.step() != SQLITE_DONE) {
            result = kKeyStoreFailed;
        }
    }
    return commit(result);
}

int KeyStore::setString(const std::string& key, const std::string& name, const std::string& value) {
    return setValue(key, name, kTypeString, &value, 0);
}

int KeyStore::setDword(const std::string& key, const std::string& name, uint32_t value) {
    return setValue(key, name, kTypeDword, nullptr, value);
}

// `out` is written only on success. A missing key and a missing value both answer
// kKeyStoreNotFound, since only vals is searched.
int KeyStore::queryString(const std::string& key, const std::string& name, size_t sizeLimit,
                          std::string* out) {
    if (db_ == nullptr || out == nullptr) {
        return kKeyStoreFailed;
    }
    if (!isValidKeyPath(key)) {
        return kKeyStoreBadPath;
    }
    Statement st(db_, "SELECT type, str FROM vals WHERE path = ?1 AND name = ?2");
    if (!st.text(1, key) || !st.text(2, name)) {
        return kKeyStoreFailed;
    }
    const int rc = st.step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? kKeyStoreNotFound : kKeyStoreFailed;
    }
    if (sqlite3_column_int(st.get(), 0) != kTypeString) {
        return kKeyStoreWrongType;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
    const size_t length = static_cast<size_t>(sqlite3_column_bytes(st.get(), 1));
    // The limit includes a terminator: a 5-byte value needs a sizeLimit of at least 6.
    if (length + 1 > sizeLimit) {
        return kKeyStoreTooLong;
    }
    out->assign(text != nullptr ? text : "", length);
    return kKeyStoreOk;
}

// Follows queryString's order of checks, reading the num column instead.
int KeyStore::queryDword(const std::string& key, const std::string& name, uint32_t* out) {
    if (db_ == nullptr || out == nullptr) {
        return kKeyStoreFailed;
    }
    if (!isValidKeyPath(key)) {
        return kKeyStoreBadPath;
    }
    Statement st(db_, "SELECT type, num FROM vals WHERE path = ?1 AND name = ?2");
    if (!st.text(1, key) || !st.text(2, name)) {
        return kKeyStoreFailed;
    }
    const int rc = st.step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? kKeyStoreNotFound : kKeyStoreFailed;
    }
    if (sqlite3_column_int(st.get(), 0) != kTypeDword) {
        return kKeyStoreWrongType;
    }
    *out = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 1));
    return kKeyStoreOk;
}

int KeyStore::deleteValue(const std::string& key, const std::string& name) {
    if (!isValidKeyPath(key)) {
        return db_ == nullptr ? kKeyStoreFailed : kKeyStoreBadPath;
    }
    int result = begin();
    if (result != kKeyStoreOk) {
        return result;
    }
    Statement st(db_, "DELETE FROM vals WHERE path = ?1 AND name = ?2");
    if (!st.text(1, key) || !st.text(2, name) || st.step() != SQLITE_DONE) {
        // The DELETE also succeeds when no row matches, so the count of changed rows tells a
        // missing value from a deleted one.
        result = kKeyStoreFailed;
    } else if (sqlite3_changes(db_) == 0) {
        result = kKeyStoreNotFound;
    }
    return commit(result);
}

int KeyStore::deleteKey(const std::string& key) {
    if (!isValidKeyPath(key)) {
        return db_ == nullptr ? kKeyStoreFailed : kKeyStoreBadPath;
    }
    int result = begin();
    if (result != kKeyStoreOk) {
        return result;
    }
    if (!keyExists(db_, key)) {
        result = kKeyStoreNotFound;
    } else {
        // kUnderKey also matches the key itself, hence the extra condition. One row is enough to
        // refuse the delete.
        Statement sub(
            db_, (std::string("SELECT 1 FROM keys WHERE path <> ?1 AND ") + kUnderKey).c_str());
        const int rc = sub.text(1, key) ? sub.step() : SQLITE_MISUSE;
        if (rc == SQLITE_ROW) {
            result = kKeyStoreHasSubkeys;
        } else if (rc != SQLITE_DONE ||
                   runBound(db_, "DELETE FROM vals WHERE path = ?1", key) != kKeyStoreOk ||
                   runBound(db_, "DELETE FROM keys WHERE path = ?1", key) != kKeyStoreOk) {
            result = kKeyStoreFailed;
        }
    }
    return commit(result);
}

// Applies kUnderKey to both tables in one transaction. For "A\B" the first four characters must
// equal "A\B\", so "a\b\C" goes and "A\BC" stays. Comparing with substr rather than LIKE keeps '%'
// and '_' in key names literal.
int KeyStore::deleteTree(const std::string& key) {
    if (!isValidKeyPath(key)) {
        return db_ == nullptr ? kKeyStoreFailed : kKeyStoreBadPath;
    }
    int result = begin();
    if (result != kKeyStoreOk) {
        return result;
    }
    if (!keyExists(db_, key)) {
        result = kKeyStoreNotFound;
    } else if (runBound(db_, std::string("DELETE FROM vals WHERE ") + kUnderKey, key) !=
                   kKeyStoreOk ||
               runBound(db_, std::string("DELETE FROM keys WHERE ") + kUnderKey, key) !=
                   kKeyStoreOk) {
        result = kKeyStoreFailed;
    }
    return commit(result);
}

}  // namespace platform
