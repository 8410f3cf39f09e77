#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One prepared SQLite statement, finalised when the object goes. Values reach SQLite only as
// bound parameters, so no stored text can change what a statement does. A failed prepare leaves
// the object not ok(); every other call on it then fails.
class KXSqliteStatement {
public:
    KXSqliteStatement(sqlite3* db, const char* sql) {
        if (db == nullptr || sql == nullptr ||
            sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~KXSqliteStatement() { sqlite3_finalize(stmt_); }
    KXSqliteStatement(const KXSqliteStatement&) = delete;
    KXSqliteStatement& operator=(const KXSqliteStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // The texts and bytes stay the caller's until the statement is stepped and reset, so SQLite
    // need not copy them. A null text binds SQL NULL.
    bool text(int index, const char* value) {
        if (stmt_ == nullptr) {
            return false;
        }
        if (value == nullptr) {
            return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
        }
        return sqlite3_bind_text(stmt_, index, value, -1, SQLITE_STATIC) == SQLITE_OK;
    }
    // A text of a fixed-width field: at most maxLength bytes, up to its first zero byte.
    bool text(int index, const char* value, size_t maxLength) {
        if (stmt_ == nullptr || value == nullptr) {
            return text(index, value);
        }
        const int length = static_cast<int>(strnlen(value, maxLength));
        return sqlite3_bind_text(stmt_, index, value, length, SQLITE_STATIC) == SQLITE_OK;
    }
    bool integer(int index, int64_t value) {
        return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    }
    bool real(int index, double value) {
        return stmt_ != nullptr && sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
    }
    bool blob(int index, const void* data, int length) {
        if (stmt_ == nullptr) {
            return false;
        }
        if (length == 0) {
            return sqlite3_bind_zeroblob(stmt_, index, 0) == SQLITE_OK;
        }
        return sqlite3_bind_blob(stmt_, index, data, length, SQLITE_STATIC) == SQLITE_OK;
    }
    int step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }
    // Makes the statement ready to be bound and stepped again (the bindings are cleared).
    void reset() {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};
