/*
 * Stores video walls in SQLite: layout and focus per project, occupied windows per project, and
 * one device history shared by all projects under the same table prefix. Init must succeed first,
 * because it opens the database, creates the three tables and sets the prefix from which table
 * names are built. Reads run row callbacks that fill the caller's config by column name. Update
 * and Clear hand their work to Write; the other changes go to WriteBehind, so their work carries
 * copies and must not refer to the caller's memory.
 */
#include "core/store/zorvawindowconfigdao.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/base/kxwlog.h"
#include "util/store/kxsqlitestatement.h"

namespace {

// The columns that UpdateValueWithKey may change. A column name cannot be a bound parameter and
// goes into the SQL text itself, so only an exact match with this list is accepted.
const char* const kColumns[] = {"Quality", "DisplayMode", "VoiceEnable", "CallMode"};

bool knownColumn(const char* column) {
    for (const char* c : kColumns) {
        if (std::strcmp(c, column) == 0) {
            return true;
        }
    }
    return false;
}

// sqlite3_errmsg describes the latest failure on the connection, so call this before running
// another statement on it.
void logError(const char* where, sqlite3* db) {
    KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n", where, sqlite3_errmsg(db));
}

// The steady clock has no fixed calendar origin: only the difference of two readings means
// anything. It does not jump when the system time is changed.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool validWindow(int index) { return index >= 0 && index < ZORVA_WINDOW_COUNT; }

// Integer of a row value; false for NULL.
bool rowInt(const char* value, int32_t* out) {
    // A NULL leaves *out alone, so the callers' fields keep the value they had before the row was
    // read.
    if (value == nullptr) {
        return false;
    }
    *out = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    return true;
}

// Runs once for each row found. A project without a stored row leaves LayoutID and
// SelectedWindowIndex as the caller set them.
int readLayout(void* context, int columnCount, char** values, char** names) {
    auto* config = static_cast<ZorvaWindowConfig*>(static_cast<ZorvaDAOContext*>(context)->destination);
    for (int i = 0; i < columnCount; ++i) {
        if (std::strcmp(names[i], "LayoutID") == 0) {
            rowInt(values[i], &config->LayoutID);
        } else if (std::strcmp(names[i], "SelectedWindowIndex") == 0) {
            rowInt(values[i], &config->SelectedWindowIndex);
        }
    }
    return 0;
}

// Puts each row into the slot named by its HistoryIndex, so the rows may arrive in any order. The
// count grows by one per accepted row, which is why Get sets it to 0 before the query.
int readHistory(void* context, int columnCount, char** values, char** names) {
    auto* config = static_cast<ZorvaWindowConfig*>(static_cast<ZorvaDAOContext*>(context)->destination);
    const char* id = nullptr;
    int32_t index = -1;
    bool haveIndex = false;
    for (int i = 0; i < columnCount; ++i) {
        if (std::strcmp(names[i], "DeviceID") == 0) {
            id = values[i];
        } else if (std::strcmp(names[i], "HistoryIndex") == 0) {
            haveIndex = rowInt(values[i], &index);
        }
    }
    // The index comes from the database and is used as an array position, so a missing one or one
    // outside 0 to 9 skips the row. Returning 0 lets the query go on, as a nonzero result would
    // make SQLite's row callback convention abort it.
    if (!haveIndex || index < 0 || index >= ZORVA_WINDOW_HISTORY_COUNT) {
        return 0;
    }
    std::memset(config->History[index], 0, sizeof(config->History[index]));
    if (id != nullptr) {
        // The slot was zeroed above and at most 64 bytes are copied, so the id stays terminated.
        std::memcpy(config->History[index], id, strnlen(id, ZORVA_WINDOW_DEVICE_ID_SIZE - 1));
    }
    if (config->HistoryCount < ZORVA_WINDOW_HISTORY_COUNT) {
        ++config->HistoryCount;
    }
    return 0;
}

int readWindow(void* context, int columnCount, char** values, char** names) {
    auto* config = static_cast<ZorvaWindowConfig*>(static_cast<ZorvaDAOContext*>(context)->destination);
    int32_t index = -1;
    // A first pass looks for the index alone, because the target window must be known before the
    // other columns can be stored, whatever order they come in.
    for (int i = 0; i < columnCount; ++i) {
        if (std::strcmp(names[i], "WindowIndex") == 0) {
            rowInt(values[i], &index);
        }
    }
    if (!validWindow(index)) {
        return 0;
    }
    // The window index is also the position in Items. Only the columns of the table are filled in;
    // SecondID, Value and the attached data have none and stay as they were.
    ZorvaWindowInfo& w = config->Windows.Items[index];
    w.WindowIndex = index;
    for (int i = 0; i < columnCount; ++i) {
        if (std::strcmp(names[i], "DeviceID") == 0) {
            w.SetDeviceID(values[i]);
        } else if (std::strcmp(names[i], "Quality") == 0) {
            rowInt(values[i], &w.Quality);
        } else if (std::strcmp(names[i], "DisplayMode") == 0) {
            rowInt(values[i], &w.DisplayMode);
        } else if (std::strcmp(names[i], "VoiceEnable") == 0) {
            rowInt(values[i], &w.VoiceEnable);
        } else if (std::strcmp(names[i], "CallMode") == 0) {
            rowInt(values[i], &w.CallMode);
        }
    }
    return 0;
}

}  // namespace

// With the prefix "ab", the suffix "WindowInfo" gives "abWindowInfo".
std::string ZorvaWindowConfigDAO::table(const char* suffix) const {
    return std::string(prefix_) + suffix;
}

int ZorvaWindowConfigDAO::Init(const char* path, const char* prefix) {
    if (prefix == nullptr || prefix[0] == '\0' ||
        std::strlen(prefix) > static_cast<size_t>(ZORVA_WINDOW_TABLE_PREFIX_MAX)) {
        return -1;
    }
    // The prefix becomes part of table names, which cannot be bound as parameters. Allowing only
    // ASCII letters and digits keeps quotes, spaces and semicolons out of the SQL text.
    for (const char* p = prefix; *p != '\0'; ++p) {
        const bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                           (*p >= '0' && *p <= '9');
        if (!alnum) {
            return -1;
        }
    }
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    const std::string p = prefix;
    // The primary keys carry the write logic: REPLACE relies on them to overwrite a project's
    // layout or a single window. The history table has no ProjectID, so its rows belong to the
    // prefix as a whole.
    const std::string statements[] = {
        "CREATE TABLE IF NOT EXISTS " + p +
            "WindowConfig (ProjectID TEXT, LayoutID INTEGER, SelectedWindowIndex INTEGER, "
            "PRIMARY KEY(ProjectID));",
        "CREATE TABLE IF NOT EXISTS " + p +
            "WindowInfo (ProjectID TEXT, WindowIndex INTEGER, DeviceID TEXT, Quality INTEGER, "
            "DisplayMode INTEGER, VoiceEnable INTEGER, CallMode INTEGER, PRIMARY "
            "KEY(ProjectID, WindowIndex));",
        "CREATE TABLE IF NOT EXISTS " + p +
            "HistoryDeviceInfo (DeviceID TEXT, HistoryIndex INTEGER, PRIMARY KEY(HistoryIndex));",
    };
    const int created = LockedForWrite([&](sqlite3* db) {
        for (const std::string& sql : statements) {
            if (RunText(db, sql.c_str()) != 0) {
                logError("ZorvaWindowConfigDAO::Init", db);
                return -1;
            }
        }
        return 0;
    });
    if (created != 0) {
        return -1;
    }
    // Set last, once the tables exist: Get, Update, DeleteWindow and Clear return -1 while the
    // prefix is empty. The length check at the top bounds this copy.
    std::strcpy(prefix_, prefix);
    return 0;
}

// Loads over the config it is given and does not reset it: a window without a stored row keeps its
// present content, so pass a freshly reset config to get just the stored wall. If one query fails
// the others still run, and the result is -1 with whatever could be read.
int ZorvaWindowConfigDAO::Get(const char* projectId, ZorvaWindowConfig* config) {
    if (projectId == nullptr || config == nullptr || prefix_[0] == '\0') {
        return -1;
    }
    const std::string layoutSql = "SELECT * FROM " + table("WindowConfig") + " WHERE ProjectID = ?1";
    const std::string historySql = "SELECT * FROM " + table("HistoryDeviceInfo");
    const std::string windowSql = "SELECT * FROM " + table("WindowInfo") + " WHERE ProjectID = ?1";
    ZorvaDAOContext context{config, nullptr, 0};
    const Binder byProject = [projectId](KXSqliteStatement& st) { return st.text(1, projectId); };
    int result = 0;
    if (Query(layoutSql.c_str(), byProject, readLayout, &context) != 0) {
        result = -1;
    }
    config->HistoryCount = 0;
    if (Query(historySql.c_str(), nullptr, readHistory, &context) != 0) {
        result = -1;
    }
    if (Query(windowSql.c_str(), byProject, readWindow, &context) != 0) {
        result = -1;
    }
    return result;
}

// Builds the work shared by Update and UpdateBehind. Both check the pointers first, which is
// needed here because a std::string must not be built from null.
ZorvaBaseDAO::Work ZorvaWindowConfigDAO::UpdateWork(const char* projectId,
                                                   const ZorvaWindowConfig* config) const {
    const std::string layoutSql = "REPLACE INTO " + table("WindowConfig") +
                                  " (ProjectID, LayoutID, SelectedWindowIndex)VALUES (?1, ?2, ?3)";
    const std::string windowSql =
        "REPLACE INTO " + table("WindowInfo") +
        " (ProjectID, WindowIndex, DeviceID, Quality, DisplayMode, VoiceEnable, CallMode)VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    const std::string deleteSql =
        "DELETE FROM " + table("WindowInfo") + " WHERE ProjectID = ?1 AND WindowIndex = ?2";
    // The work owns what it writes: a write behind runs after the caller changed the wall again.
    const std::string project = projectId;
    const int32_t layout = config->LayoutID;
    const int32_t selected = config->SelectedWindowIndex;
    // Shared ownership lets copies of the work use a single snapshot of the 64 windows, which
    // lives until the last copy is gone.
    const auto windows = std::make_shared<const ZorvaWindowBlock>(config->Windows);
    return [layoutSql, windowSql, deleteSql, project, layout, selected,
            windows](sqlite3* db) {
        int result = 0;
        if (Run(db, layoutSql.c_str(), [&](KXSqliteStatement& st) {
                return st.text(1, project.c_str()) && st.integer(2, layout) &&
                       st.integer(3, selected);
            }) != 0) {
            logError("ZorvaWindowConfigDAO::Update", db);
            result = -1;
        }
        // Each statement is prepared once, outside the loop, and then bound anew for every window
        // that needs it.
        KXSqliteStatement replace(db, windowSql.c_str());
        KXSqliteStatement remove(db, deleteSql.c_str());
        for (int i = 0; i < ZORVA_WINDOW_COUNT; ++i) {
            const ZorvaWindowInfo& w = windows->Items[i];
            int one;
            if (!w.IsFree()) {
                // The && chain is evaluated before the ?:, so the statement runs only when all
                // seven values were bound; a failed bind counts as -1. The row key is the position
                // i, not the record's WindowIndex.
                one = replace.text(1, project.c_str()) && replace.integer(2, i) &&
                              replace.text(3, w.DeviceID) && replace.integer(4, w.Quality) &&
                              replace.integer(5, w.DisplayMode) &&
                              replace.integer(6, w.VoiceEnable) && replace.integer(7, w.CallMode)
                          ? RunPrepared(replace)
                          : -1;
            } else {
                // A free window has its row deleted, otherwise a device closed since the last save
                // would come back on the next load. Deleting a row that does not exist is no error
                // in SQLite.
                one = remove.text(1, project.c_str()) && remove.integer(2, i)
                          ? RunPrepared(remove)
                          : -1;
            }
            // A failing window is logged and makes the result -1, but the remaining windows are
            // still attempted.
            if (one != 0) {
                logError("ZorvaWindowConfigDAO::Update", db);
                result = -1;
            }
        }
        return result;
    };
}

int ZorvaWindowConfigDAO::Update(const char* projectId, const ZorvaWindowConfig* config) {
    if (projectId == nullptr || config == nullptr || prefix_[0] == '\0') {
        return -1;
    }
    const int64_t start = nowMicros();
    const int rc = Write(UpdateWork(projectId, config));
    KXWLogPrint(ZORVA_DAO_LOG_MODULE, 3, "ZorvaWindowConfigDAO::Update cost %lld us\n",
                static_cast<long long>(nowMicros() - start));
    return rc == 0 ? 0 : -1;
}

// Takes its snapshot before returning, so the caller may change or destroy the config afterwards.
// Statement errors are logged when the work runs.
int ZorvaWindowConfigDAO::UpdateBehind(const char* projectId, const ZorvaWindowConfig* config) {
    if (projectId == nullptr || config == nullptr || prefix_[0] == '\0') {
        return -1;
    }
    return WriteBehind(UpdateWork(projectId, config));
}

int ZorvaWindowConfigDAO::UpdateLayout(const char* projectId, const ZorvaWindowConfig* config) {
    if (projectId == nullptr || config == nullptr || prefix_[0] == '\0') {
        return -1;
    }
    // REPLACE writes the whole row, so layout and focus have to be given together; leaving one out
    // would reset it to NULL. The window rows are not touched.
    const std::string sql = "REPLACE INTO " + table("WindowConfig") +
                            " (ProjectID, LayoutID, SelectedWindowIndex)VALUES (?1, ?2, ?3)";
    // The wall saves its layout and focus as they change, on the GUI thread.
    const std::string project = projectId;
    const int32_t layout = config->LayoutID;
    const int32_t selected = config->SelectedWindowIndex;
    return WriteBehind([sql, project, layout, selected](sqlite3* db) {
        if (Run(db, sql.c_str(), [&](KXSqliteStatement& st) {
                return st.text(1, project.c_str()) && st.integer(2, layout) &&
                       st.integer(3, selected);
            }) != 0) {
            logError("ZorvaWindowConfigDAO::UpdateLayout", db);
            return -1;
        }
        return 0;
    });
}

// Changes one setting of one stored window without rewriting the others. Since free windows are
// saved as no row at all, an update for such a window matches nothing and still succeeds.
int ZorvaWindowConfigDAO::UpdateValueWithKey(const char* projectId, int windowIndex,
                                             const char* column, int value) {
    // The project condition keeps the change to this project's layout.
    if (projectId == nullptr || column == nullptr || !validWindow(windowIndex) ||
        !knownColumn(column) || prefix_[0] == '\0') {
        return -1;
    }
    const int64_t start = nowMicros();
    // The column name was matched against kColumns above, so it can be joined into the text; the
    // value and both keys are bound.
    const std::string sql = "UPDATE " + table("WindowInfo") + " SET " + column +
                            " = ?1 WHERE ProjectID = ?2 AND WindowIndex = ?3";
    const std::string project = projectId;
    const int rc = WriteBehind([sql, project, windowIndex, value](sqlite3* db) {
        if (Run(db, sql.c_str(), [&](KXSqliteStatement& st) {
                return st.integer(1, value) && st.text(2, project.c_str()) &&
                       st.integer(3, windowIndex);
            }) != 0) {
            logError("ZorvaWindowConfigDAO::UpdateValueWithKey", db);
            return -1;
        }
        return 0;
    });
    KXWLogPrint(ZORVA_DAO_LOG_MODULE, 3, "ZorvaWindowConfigDAO::Update %s cost %lld us\n", column,
                static_cast<long long>(nowMicros() - start));
    return rc == 0 ? 0 : -1;
}

// Removes just the stored row. No config is passed in, so the caller has to free the window in
// memory itself, or the next Update writes the row again.
int ZorvaWindowConfigDAO::DeleteWindow(const char* projectId, int windowIndex) {
    if (projectId == nullptr || !validWindow(windowIndex) || prefix_[0] == '\0') {
        return -1;
    }
    const std::string sql =
        "DELETE FROM " + table("WindowInfo") + " WHERE ProjectID = ?1 AND WindowIndex = ?2";
    const std::string project = projectId;
    return WriteBehind([sql, project, windowIndex](sqlite3* db) {
        if (Run(db, sql.c_str(), [&](KXSqliteStatement& st) {
                return st.text(1, project.c_str()) && st.integer(2, windowIndex);
            }) != 0) {
            logError("ZorvaWindowConfigDAO::DeleteWindow", db);
            return -1;
        }
        return 0;
    });
}

// Adds a device at the end of the history, first in memory and then in the table. A device already
// listed keeps its place, so the order is that of first opening, not of last use.
int ZorvaWindowConfigDAO::UpdateHistoryDeviceIDList(ZorvaWindowConfig* config,
                                                    const char* deviceId) {
    if (config == nullptr) {
        return -1;
    }
    if (deviceId == nullptr || deviceId[0] == '\0') {
        return ZORVA_WINDOW_HISTORY_EMPTY_ID;
    }
    if (config->FindHistory(deviceId) >= 0) {
        return 0;
    }
    if (config->HistoryCount < 0) {
        config->HistoryCount = 0;
    }
    const size_t idLength = strnlen(deviceId, ZORVA_WINDOW_DEVICE_ID_SIZE - 1);
    if (config->HistoryCount < ZORVA_WINDOW_HISTORY_COUNT) {
        // The count is also the next free slot: with 3 entries the id goes to slot 3, the count
        // becomes 4 and a row with HistoryIndex 3 is inserted.
        const int position = config->HistoryCount;
        std::memset(config->History[position], 0, ZORVA_WINDOW_DEVICE_ID_SIZE);
        std::memcpy(config->History[position], deviceId, idLength);
        ++config->HistoryCount;
        const std::string sql =
            "INSERT INTO " + table("HistoryDeviceInfo") + " (DeviceID, HistoryIndex) VALUES (?1, ?2)";
        // Taken from the slot rather than from deviceId, so the table gets the same shortened id
        // that memory holds.
        const std::string id = config->History[position];
        return WriteBehind([sql, id, position](sqlite3* db) {
            if (Run(db, sql.c_str(), [&](KXSqliteStatement& st) {
                    return st.text(1, id.c_str()) && st.integer(2, position);
                }) != 0) {
                logError("ZorvaWindowConfigDAO::UpdateHistoryDeviceIDList", db);
                return -1;
            }
            return 0;
        });
    }
    // The list is full: entries 1 to 9 move down to 0 to 8, which drops the oldest, and the new id
    // takes slot 9. The count stays at 10. memmove is required because the two ranges overlap.
    std::memmove(config->History[0], config->History[1],
                 sizeof(config->History[0]) * (ZORVA_WINDOW_HISTORY_COUNT - 1));
    char* last = config->History[ZORVA_WINDOW_HISTORY_COUNT - 1];
    std::memset(last, 0, ZORVA_WINDOW_DEVICE_ID_SIZE);
    std::memcpy(last, deviceId, idLength);
    const std::string sql =
        "UPDATE " + table("HistoryDeviceInfo") + " SET DeviceID = ?1 WHERE HistoryIndex = ?2";
    // The shift gave every slot a new id, so all ten are copied and their rows updated under
    // unchanged indexes.
    std::vector<std::string> ids(config->History, config->History + ZORVA_WINDOW_HISTORY_COUNT);
    return WriteBehind([sql, ids](sqlite3* db) {
        int result = 0;
        for (int i = 0; i < ZORVA_WINDOW_HISTORY_COUNT; ++i) {
            if (Run(db, sql.c_str(), [&](KXSqliteStatement& st) {
                    return st.text(1, ids[static_cast<size_t>(i)].c_str()) && st.integer(2, i);
                }) != 0) {
                logError("ZorvaWindowConfigDAO::UpdateHistoryDeviceIDList", db);
                result = -1;
            }
        }
        return result;
    });
}

// Takes a device out and closes the gap, so that the entries stay contiguous from slot 0 as
// FindHistory and the next insertion expect. An id that is not listed returns 0 without a write.
int ZorvaWindowConfigDAO::DeleteHistoryDeviceID(ZorvaWindowConfig* config, const char* deviceId) {
    if (config == nullptr) {
        return -1;
    }
    if (deviceId == nullptr || deviceId[0] == '\0') {
        return ZORVA_WINDOW_HISTORY_EMPTY_ID;
    }
    const int position = config->FindHistory(deviceId);
    if (position < 0) {
        return 0;
    }
    // With 5 entries and position 1, oldLast is 4: slots 2 to 4 move to 1 to 3, slot 4 is zeroed
    // and the count becomes 4. When the last entry is removed, the move covers zero bytes.
    const int oldLast = config->HistoryCount - 1;
    std::memmove(config->History[position], config->History[position + 1],
                 sizeof(config->History[0]) * static_cast<size_t>(oldLast - position));
    std::memset(config->History[oldLast], 0, ZORVA_WINDOW_DEVICE_ID_SIZE);
    config->HistoryCount = oldLast;
    const std::string update =
        "UPDATE " + table("HistoryDeviceInfo") + " SET DeviceID = ?1 WHERE HistoryIndex = ?2";
    const std::string remove = "DELETE FROM " + table("HistoryDeviceInfo") + " WHERE HistoryIndex = ?1";
    std::vector<std::string> ids(config->History, config->History + ZORVA_WINDOW_HISTORY_COUNT);
    return WriteBehind([update, remove, ids, position, oldLast](sqlite3* db) {
        int result = 0;
        // Only rows from the gap onwards changed. In the example above, rows 1 to 3 get their new
        // ids and row 4, now surplus, is deleted after the loop.
        for (int i = position; i < oldLast; ++i) {
            if (Run(db, update.c_str(), [&](KXSqliteStatement& st) {
                    return st.text(1, ids[static_cast<size_t>(i)].c_str()) && st.integer(2, i);
                }) != 0) {
                logError("ZorvaWindowConfigDAO::DeleteHistoryDeviceID", db);
                result = -1;
            }
        }
        if (Run(db, remove.c_str(), [&](KXSqliteStatement& st) { return st.integer(1, oldLast); }) !=
            0) {
            logError("ZorvaWindowConfigDAO::DeleteHistoryDeviceID", db);
            result = -1;
        }
        return result;
    });
}

// Empties the tables for all projects under this prefix, history included, and leaves the tables
// themselves in place. Configs already in memory are not changed.
int ZorvaWindowConfigDAO::Clear() {
    if (prefix_[0] == '\0') {
        return -1;
    }
    const std::string statements[] = {"DELETE FROM " + table("WindowConfig"),
                                      "DELETE FROM " + table("WindowInfo"),
                                      "DELETE FROM " + table("HistoryDeviceInfo")};
    // This work refers to the local statements array, so it may run only during this call; handing
    // it to WriteBehind would require a copy.
    return Write([&](sqlite3* db) {
        int result = 0;
        for (int i = 0; i < 3; ++i) {
            if (RunText(db, statements[i].c_str()) != 0) {
                logError("ZorvaWindowConfigDAO::Clear", db);
                if (i > 0) {
                    result = -1;
                }
            }
        }
        return result;
    });
}
