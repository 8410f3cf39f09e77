/*
 * Remembers one region name and path per project in a SQLite table. Open must come first, since it
 * creates the table the statements name. The write methods bind their values and run through
 * Write, while both getters share getColumn, which selects the whole row and lets a callback pick
 * out one column by name.
 */
#include "core/store/zorvaregiondao.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "util/store/kxsqlitestatement.h"

namespace {

// Stored schema text: appconfig.db files of earlier releases carry exactly this.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZorvaRegionInfo (ProjectID TEXT PRIMARY KEY, RegionName TEXT, "
    "RegionPath TEXT);";
constexpr char kReplace[] =
    "REPLACE INTO ZorvaRegionInfo (ProjectID, RegionName, RegionPath) VALUES (?1, ?2, ?3)";
constexpr char kSelect[] = "SELECT * FROM ZorvaRegionInfo WHERE ProjectID = ?1";
constexpr char kDelete[] = "DELETE FROM ZorvaRegionInfo WHERE ProjectID = ?1";
constexpr char kDeleteAll[] = "DELETE FROM ZorvaRegionInfo";

struct ColumnTarget {
    const char* column;
    char* out;
    int size;
};

// Copies the wanted column of the row into the caller's buffer.
int copyColumn(void* context, int columnCount, char** values, char** names) {
    // Query hands the callback a ZorvaDAOContext, whose destination is the ColumnTarget set up by
    // getColumn.
    auto* target = static_cast<ColumnTarget*>(static_cast<ZorvaDAOContext*>(context)->destination);
    for (int i = 0; i < columnCount; ++i) {
        if (names[i] != nullptr && values[i] != nullptr &&
            std::strcmp(names[i], target->column) == 0) {
            // One byte is held back for the terminator: with size 4, "North" is stored as "Nor".
            // getColumn refuses sizes below 1, so the subtraction cannot wrap.
            const size_t length = strnlen(values[i], static_cast<size_t>(target->size) - 1);
            std::memcpy(target->out, values[i], length);
            target->out[length] = '\0';
        }
    }
    return 0;
}

}  // namespace

int ZorvaRegionDAO::Open(const char* path) {
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaRegionDAO::Replace(const char* projectId, const char* regionPath, const char* regionName) {
    if (projectId == nullptr || regionPath == nullptr || regionName == nullptr) {
        return -1;
    }
    return Write([&](sqlite3* db) {
        return Run(db, kReplace, [&](KXSqliteStatement& st) {
            // The bind order follows the column list in kReplace, name before path, which is the
            // reverse of this method's parameters.
            return st.text(1, projectId) && st.text(2, regionName) && st.text(3, regionPath);
        });
    });
}

int ZorvaRegionDAO::getColumn(const char* projectId, const char* column, char* out, int size) {
    if (projectId == nullptr || out == nullptr || size < 1) {
        return -1;
    }
    ColumnTarget target{column, out, size};
    // Both structures live in this stack frame, so the callback may use them only while Query is
    // running.
    ZorvaDAOContext context{&target, nullptr, 0};
    return Query(
        kSelect, [projectId](KXSqliteStatement& st) { return st.text(1, projectId); }, copyColumn,
        &context);
}

int ZorvaRegionDAO::GetRegionName(const char* projectId, char* out, int size) {
    return getColumn(projectId, "RegionName", out, size);
}

int ZorvaRegionDAO::GetRegionPath(const char* projectId, char* out, int size) {
    return getColumn(projectId, "RegionPath", out, size);
}

int ZorvaRegionDAO::Delete(const char* projectId) {
    if (projectId == nullptr) {
        return -1;
    }
    return Write([projectId](sqlite3* db) {
        return Run(db, kDelete,
                   [projectId](KXSqliteStatement& st) { return st.text(1, projectId); });
    });
}

int ZorvaRegionDAO::DeleteAll() {
    return Write([](sqlite3* db) { return RunText(db, kDeleteAll); });
}
