#pragma once

// The SQLite library as the peer of the store benchmarks, in this process: a script of
// statements is run as the sqlite3 shell runs a file given on its input (each statement
// prepared, stepped to its end and finalised in turn, every column of every row read as
// text as the shell reads it to print), without the shell's process start.

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace bench {

class SqlitePeer {
public:
    explicit SqlitePeer(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: cannot open %s: %s\n", path.c_str(),
                         m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~SqlitePeer() { sqlite3_close(m_db); }
    SqlitePeer(const SqlitePeer&) = delete;
    SqlitePeer& operator=(const SqlitePeer&) = delete;

    bool ok() const { return m_db != nullptr; }

    // Runs every statement of `script`; false (with the library's message on stderr) at the
    // first that fails. The rows read are counted into rows().
    bool run(const std::string& script) {
        if (m_db == nullptr) {
            return false;
        }
        const char* at = script.c_str();
        while (*at != '\0') {
            sqlite3_stmt* statement = nullptr;
            const char* rest = nullptr;
            if (sqlite3_prepare_v2(m_db, at, -1, &statement, &rest) != SQLITE_OK) {
                return fail();
            }
            at = rest;
            if (statement == nullptr) {
                continue;  // white space or a comment after the last statement
            }
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const int columns = sqlite3_column_count(statement);
                for (int c = 0; c < columns; ++c) {
                    const unsigned char* text = sqlite3_column_text(statement, c);
                    m_checksum += text != nullptr ? text[0] : 0;
                }
                ++m_rows;
            }
            sqlite3_finalize(statement);
            if (rc != SQLITE_DONE) {
                return fail();
            }
        }
        return true;
    }

    long long rows() const { return m_rows; }
    // The rows that the statements run so far inserted, changed or deleted.
    long long changes() const { return m_db != nullptr ? sqlite3_total_changes64(m_db) : 0; }
    // Read so that the column reads are not dropped as unused.
    unsigned long long checksum() const { return m_checksum; }

private:
    bool fail() {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(m_db));
        return false;
    }

    sqlite3* m_db = nullptr;
    long long m_rows = 0;
    unsigned long long m_checksum = 0;
};

}  // namespace bench
