#pragma once

// Helpers of the data-store tests: the sqlite3 command-line tool on a file, and direct queries
// through SQLite for the unit tests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace storetest {

// Holds the file under an exclusive transaction of a connection of its own (as a disk slow to
// sync holds a writer) until release(), or for 30 s, far longer than the store's busy wait.
class FileHolder {
public:
    explicit FileHolder(const std::string& path) {
        m_thread = std::thread([this, path] {
            sqlite3* db = nullptr;
            if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                m_state = kFailed;
                return;
            }
            m_state = kHolding;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!m_release && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            m_heldUntilReleased = m_release.load();
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (m_state == kStarting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FileHolder() { release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool holding() const { return m_state == kHolding; }
    // Lets the file go; true when it was held until now, i.e. nothing before waited for it.
    bool release() {
        m_release = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_heldUntilReleased;
    }

private:
    enum { kStarting, kHolding, kFailed };
    std::atomic<int> m_state{kStarting};
    std::atomic<bool> m_release{false};
    bool m_heldUntilReleased = false;
    std::thread m_thread;
};

// Runs the sqlite3 tool on the file with the SQL text ("-batch", list mode, '|' between
// columns); its standard output. The run must succeed unless `mayFail`.
inline std::string sqliteCli(const std::string& path, const std::string& sql,
                             bool mayFail = false) {
    const testenv::ProcessResult r =
        testenv::runProcess({"sqlite3", "-batch", path, sql}, {}, 60000);
    EXPECT_TRUE(r.started) << "sqlite3 is not installed";
    EXPECT_FALSE(r.timedOut);
    if (!mayFail) {
        EXPECT_EQ(0, r.exitCode) << sql << "\n" << r.err;
    }
    return r.out;
}

// The rows of a query through SQLite itself, each row's columns joined with '|' (NULL as
// "<null>").
inline std::vector<std::string> query(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) {
                    row += '|';
                }
                const unsigned char* v = sqlite3_column_text(st, i);
                row += v == nullptr ? "<null>" : reinterpret_cast<const char*>(v);
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Runs SQL without rows (may hold several statements); ok or not.
inline bool exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The column names of a table, in order.
inline std::vector<std::string> columns(const std::string& path, const std::string& table) {
    return query(path, "SELECT name FROM pragma_table_info('" + table + "')");
}

// The names of the tables of the file, sorted.
inline std::vector<std::string> tables(const std::string& path) {
    return query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

}  // namespace storetest
