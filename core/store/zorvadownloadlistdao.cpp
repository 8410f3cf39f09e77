/*
 * Keeps each account's download entries as rows of one SQLite table and converts between those
 * rows and ZorvaDownloadItem_s. Open must come first, as it creates the table; Upgrade then gives
 * an older table the columns the other statements name. Writes go from a list through
 * forEachEntry, which reuses one prepared statement for each entry, and the single-item calls wrap
 * a copy in a one-entry list to take the same path. Reads go through Query, which hands rows to
 * RowCallback to be turned into new entries in the caller's list. The event types travel as JSON
 * array text, written by FormatEventTypes and read back by ParseEventTypes.
 */
#include "core/store/zorvadownloadlistdao.h"

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/store/kxsqlitestatement.h"

namespace {

// FilePath alone is the key, so a path has one row across all accounts: storing it under a second
// account replaces the first account's row.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZORVADOWNLOADLIST (FilePath TEXT PRIMARY KEY, Account TEXT, "
    "IsCloudAccount INTEGER, DeviceID TEXT, StorageID TEXT, StartTime INTEGER, EndTime INTEGER, "
    "EventTypes TEXT, EventNum INTEGER, Status INTEGER, DownloadSize INTEGER, DownloadTime "
    "INTEGER, DownloadMode INTEGER, BaseUrl TEXT, SnapshotUrl TEXT, EncryptionKey TEXT, Duration "
    "INTEGER, TotalSize INTEGER, IsCloudRecord INTEGER, StartTimeStamp INTEGER);";

// The columns of later releases, in the order they were added, with their ALTER statements.
struct AddedColumn {
    const char* name;
    const char* alter;
};
// The integer columns carry DEFAULT 0, so rows from before the upgrade read as 0. The three text
// columns have no default and would read as NULL until kEmptyNewTexts has run.
constexpr AddedColumn kAddedColumns[] = {
    {"BaseUrl", "ALTER TABLE ZORVADOWNLOADLIST ADD BaseUrl TEXT"},
    {"SnapshotUrl", "ALTER TABLE ZORVADOWNLOADLIST ADD SnapshotUrl TEXT"},
    {"EncryptionKey", "ALTER TABLE ZORVADOWNLOADLIST ADD EncryptionKey TEXT"},
    {"Duration", "ALTER TABLE ZORVADOWNLOADLIST ADD Duration INTEGER DEFAULT 0"},
    {"TotalSize", "ALTER TABLE ZORVADOWNLOADLIST ADD TotalSize INTEGER DEFAULT 0"},
    {"IsCloudRecord", "ALTER TABLE ZORVADOWNLOADLIST ADD IsCloudRecord INTEGER DEFAULT 0"},
    {"StartTimeStamp", "ALTER TABLE ZORVADOWNLOADLIST ADD StartTimeStamp INTEGER DEFAULT 0"},
};
// No stored row keeps NULL in the new text columns; a value already there stays.
constexpr char kEmptyNewTexts[] =
    "UPDATE ZORVADOWNLOADLIST SET BaseUrl = COALESCE(BaseUrl, ?1), SnapshotUrl = "
    "COALESCE(SnapshotUrl, ?1), EncryptionKey = COALESCE(EncryptionKey, ?1)";

constexpr char kSelect[] =
    "SELECT * FROM ZORVADOWNLOADLIST WHERE Account = ?1 AND IsCloudAccount = ?2";
constexpr char kSelectSkipping[] =
    "SELECT * FROM ZORVADOWNLOADLIST WHERE Account = ?1 AND IsCloudAccount = ?2 AND Status != ?3";
// The parameter numbers follow this column list, not the order in kCreate, so a change here must
// be matched in Replace. SQLite ignores case in column names, so SnapShotUrl reaches the
// SnapshotUrl column; RowCallback compares case exactly and relies on the spelling in the table
// definition.
constexpr char kReplace[] =
    "REPLACE INTO ZORVADOWNLOADLIST (Account, IsCloudAccount, DeviceID, StorageID, StartTime, "
    "EndTime, EventTypes, EventNum, Status, DownloadSize, DownloadTime, FilePath, DownloadMode, "
    "BaseUrl, SnapShotUrl, EncryptionKey, Duration, TotalSize, IsCloudRecord, StartTimeStamp) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20)";
constexpr char kDelete[] =
    "DELETE FROM ZORVADOWNLOADLIST WHERE Account = ?1 AND IsCloudAccount = ?2 AND FilePath = ?3";

// The size counts the terminator and must be at least 1, since size - 1 would wrap at 0. Longer
// text is cut: 70 characters going into a 64-byte field leave 63 and the zero.
void copyText(const char* value, char* field, size_t size) {
    const size_t length = strnlen(value, size - 1);
    std::memcpy(field, value, length);
    field[length] = '\0';
}

// Runs `statement` once per entry of the list in one write; -1 when any entry failed.
template <typename Bind>
int forEachEntry(sqlite3* db, const char* sql, ZorvaDownloadList* list, Bind bind) {
    KXSqliteStatement st(db, sql);
    if (!st.ok()) {
        // A statement that can't be prepared is a failure only when there was something to write;
        // an empty list still gives 0.
        return list->Count() > 0 ? -1 : 0;
    }
    int result = 0;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const ZorvaDownloadItem_s* item = list->Get(i);
        if (item == nullptr) {
            continue;
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes before bind.
        st.reset();
        // Declared outside bind so that the formatted text stays alive until the statement has
        // been stepped.
        std::string events;
        if (!bind(st, *item, events)) {
            result = -1;
            // A failed entry marks the result but doesn't stop the loop, so the entries after it
            // are still tried.
            continue;
        }
        int rc = st.step();
        while (rc == SQLITE_ROW) {
            rc = st.step();
        }
        if (rc != SQLITE_DONE) {
            result = -1;
        }
        // Ends this entry's execution, including the last one, so the statement isn't left active
        // when the loop finishes.
        sqlite3_reset(st.get());
    }
    return result;
}

}  // namespace

int ZorvaDownloadListDAO::Open(const char* path) {
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    // IF NOT EXISTS makes this harmless on each later start, but it also leaves an existing
    // table's columns as they are; adding columns is Upgrade's work.
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaDownloadListDAO::Upgrade(int storedVersion, int targetVersion) {
    // The migration runs only from a stored version of 0 or below to a positive target: 0 to 1
    // runs it, while 1 to 2 returns at once.
    if (!(storedVersion < targetVersion && targetVersion > 0 && storedVersion <= 0)) {
        return 0;
    }
    Migrate([](sqlite3* db) {
        for (const AddedColumn& column : kAddedColumns) {
            // A table made by the current kCreate already has these columns, and adding one twice
            // is an SQL error. The check also lets a partly upgraded table pick up just what it
            // lacks.
            if (!HasColumn(db, "ZORVADOWNLOADLIST", column.name) &&
                RunText(db, column.alter) != 0) {
                return -1;
            }
        }
        // Must follow the loop, because the statement names all three text columns. The one
        // binding serves each use of ?1.
        return Run(db, kEmptyNewTexts, [](KXSqliteStatement& st) { return st.text(1, ""); });
    });
    return 0;
}

int ZorvaDownloadListDAO::SelectForAccount(ZorvaDownloadList* list, const char* account,
                                           int isCloudAccount, bool skipFinished) {
    if (list == nullptr || account == nullptr) {
        return -1;
    }
    // The context lives on this stack frame and is valid only during the Query call. Rows are
    // added to what the list already holds; it isn't emptied first.
    ZorvaDAOContext context{list, nullptr, 0};
    return Query(
        skipFinished ? kSelectSkipping : kSelect,
        [&](KXSqliteStatement& st) {
            // kSelect has no third parameter, so the status is bound only when finished entries
            // are skipped.
            return st.text(1, account) && st.integer(2, isCloudAccount) &&
                   (!skipFinished || st.integer(3, ZORVA_DOWNLOAD_STATUS_FINISHED));
        },
        RowCallback, &context);
}

int ZorvaDownloadListDAO::Replace(ZorvaDownloadList* list, const char* account,
                                  int isCloudAccount) {
    if (list == nullptr || account == nullptr) {
        return -1;
    }
    return Write([&](sqlite3* db) {
        return forEachEntry(
            db, kReplace, list,
            [&](KXSqliteStatement& st, const ZorvaDownloadItem_s& e, std::string& events) {
                // The text goes into the string owned by forEachEntry, because a local one would
                // be gone before the row is stepped.
                events = FormatEventTypes(e.EventTypes);
                return st.text(1, account) && st.integer(2, isCloudAccount) &&
                       st.text(3, e.DeviceID, sizeof(e.DeviceID)) &&
                       st.text(4, e.StorageID, sizeof(e.StorageID)) && st.integer(5, e.StartTime) &&
                       st.integer(6, e.EndTime) && st.text(7, events.c_str()) &&
                       st.integer(8, e.EventNum) && st.integer(9, e.Status) &&
                       st.integer(10, e.DownloadSize) && st.integer(11, e.DownloadTime) &&
                       st.text(12, e.FilePath, sizeof(e.FilePath)) &&
                       st.integer(13, e.DownloadMode) &&
                       st.text(14, e.CloudEvent.szBaseUrl, sizeof(e.CloudEvent.szBaseUrl)) &&
                       st.text(15, e.CloudEvent.szSnapshotUrl,
                               sizeof(e.CloudEvent.szSnapshotUrl)) &&
                       st.text(16, e.CloudEvent.szEncryptionKey,
                               sizeof(e.CloudEvent.szEncryptionKey)) &&
                       st.integer(17, e.CloudEvent.iDuration) &&
                       st.integer(18, e.CloudEvent.lFileSize) && st.integer(19, e.IsCloudRecord) &&
                       st.integer(20, e.CloudEvent.lTimestamp);
            });
    });
}

int ZorvaDownloadListDAO::ReplaceItem(const ZorvaDownloadItem_s* item, const char* account,
                                      int isCloudAccount) {
    if (item == nullptr) {
        return -1;
    }
    ZorvaDownloadList one;
    // The list owns and deletes its entries, so it gets a copy and the caller's item stays
    // untouched. If the list refuses the copy, it is deleted here.
    auto* copy = new (std::nothrow) ZorvaDownloadItem_s(*item);
    if (copy == nullptr || one.Insert(-1, copy) != 0) {
        delete copy;
        return -1;
    }
    return Replace(&one, account, isCloudAccount);
}

// Only each entry's FilePath is used, together with the account pair. A path with no matching row
// still counts as success, as the statement completes without deleting anything.
int ZorvaDownloadListDAO::DeleteForAccount(ZorvaDownloadList* list, const char* account,
                                           int isCloudAccount) {
    if (list == nullptr || account == nullptr) {
        return -1;
    }
    return Write([&](sqlite3* db) {
        return forEachEntry(db, kDelete, list,
                            [&](KXSqliteStatement& st, const ZorvaDownloadItem_s& e, std::string&) {
                                return st.text(1, account) && st.integer(2, isCloudAccount) &&
                                       st.text(3, e.FilePath, sizeof(e.FilePath));
                            });
    });
}

int ZorvaDownloadListDAO::DeleteItem(const ZorvaDownloadItem_s* item, const char* account,
                                     int isCloudAccount) {
    if (item == nullptr) {
        return -1;
    }
    ZorvaDownloadList one;
    auto* copy = new (std::nothrow) ZorvaDownloadItem_s(*item);
    if (copy == nullptr || one.Insert(-1, copy) != 0) {
        delete copy;
        return -1;
    }
    return DeleteForAccount(&one, account, isCloudAccount);
}

// Columns are matched by name because SELECT * returns them in table order, which differs between
// a fresh table and one extended by ALTER, where added columns come last. Each return is 0, so a
// row that can't be allocated or inserted is dropped and the query goes on.
int ZorvaDownloadListDAO::RowCallback(void* context, int columnCount, char** values, char** names) {
    auto* list =
        static_cast<ZorvaDownloadList*>(static_cast<ZorvaDAOContext*>(context)->destination);
    // The parentheses zero the whole entry, so NULL columns, and TaskId, which has no column, read
    // as 0 or empty text.
    auto* e = new (std::nothrow) ZorvaDownloadItem_s();
    if (e == nullptr) {
        return 0;
    }
    for (int i = 0; i < columnCount; ++i) {
        const char* n = names[i];
        const char* v = values[i];
        if (n == nullptr || v == nullptr) {
            continue;
        }
        if (std::strcmp(n, "DeviceID") == 0) {
            copyText(v, e->DeviceID, sizeof(e->DeviceID));
        } else if (std::strcmp(n, "StorageID") == 0) {
            copyText(v, e->StorageID, sizeof(e->StorageID));
        } else if (std::strcmp(n, "StartTime") == 0) {
            e->StartTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "EndTime") == 0) {
            e->EndTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "EventTypes") == 0) {
            ParseEventTypes(v, e->EventTypes);
        } else if (std::strcmp(n, "EventNum") == 0) {
            e->EventNum = std::atoi(v);
        } else if (std::strcmp(n, "Status") == 0) {
            e->Status = std::atoi(v);
        } else if (std::strcmp(n, "DownloadSize") == 0) {
            e->DownloadSize = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "DownloadTime") == 0) {
            e->DownloadTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "FilePath") == 0) {
            copyText(v, e->FilePath, sizeof(e->FilePath));
        } else if (std::strcmp(n, "DownloadMode") == 0) {
            e->DownloadMode = std::atoi(v);
        } else if (std::strcmp(n, "BaseUrl") == 0) {
            copyText(v, e->CloudEvent.szBaseUrl, sizeof(e->CloudEvent.szBaseUrl));
        } else if (std::strcmp(n, "SnapshotUrl") == 0) {
            copyText(v, e->CloudEvent.szSnapshotUrl, sizeof(e->CloudEvent.szSnapshotUrl));
        } else if (std::strcmp(n, "EncryptionKey") == 0) {
            copyText(v, e->CloudEvent.szEncryptionKey, sizeof(e->CloudEvent.szEncryptionKey));
        } else if (std::strcmp(n, "Duration") == 0) {
            e->CloudEvent.iDuration = std::atoi(v);
        } else if (std::strcmp(n, "TotalSize") == 0) {
            e->CloudEvent.lFileSize = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "IsCloudRecord") == 0) {
            e->IsCloudRecord = std::atoi(v);
        } else if (std::strcmp(n, "StartTimeStamp") == 0) {
            e->CloudEvent.lTimestamp = std::strtoll(v, nullptr, 10);
        }
    }
    if (list->Insert(-1, e) != 0) {
        delete e;
    }
    return 0;
}

// Writes all 32 slots whatever EventNum says: types 1 and 2 followed by zeros become
// "[1,2,0,...,0]" with 32 numbers.
std::string ZorvaDownloadListDAO::FormatEventTypes(
    const int32_t (&types)[ZORVA_DOWNLOAD_EVENT_TYPES]) {
    std::string text = "[";
    for (int i = 0; i < ZORVA_DOWNLOAD_EVENT_TYPES; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(types[i]);
    }
    text += ']';
    return text;
}

void ZorvaDownloadListDAO::ParseEventTypes(const char* text,
                                           int32_t (&types)[ZORVA_DOWNLOAD_EVENT_TYPES]) {
    // The parameter is a reference to the array, so sizeof covers all 32 words; with a plain
    // pointer it would be the pointer's size. Clearing first means null, malformed or short text
    // leaves zeros in the unfilled slots.
    std::memset(types, 0, sizeof(types));
    cJSON* root = text != nullptr ? cJSON_Parse(text) : nullptr;
    if (root != nullptr && cJSON_IsArray(root)) {
        int i = 0;
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, root) {
            if (i >= ZORVA_DOWNLOAD_EVENT_TYPES) {
                break;
            }
            if (cJSON_IsNumber(element)) {
                types[i] = element->valueint;  // cJSON saturates to the int range
            }
            // Advances for non-numbers too, so later values keep their positions: [3,"x",7] gives
            // 3, 0, 7. Elements past the 32nd are ignored.
            ++i;
        }
    }
    cJSON_Delete(root);
}
