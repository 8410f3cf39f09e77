/*
 * Keeps the source and fisheye settings of album items in a SQLite table keyed by file name.
 * SelectAll runs one query whose rows go to RowCallback, which looks up the list item of the same
 * name and writes the column texts into it. Save goes the other way: for an item it counts the
 * rows of the name, then binds the same sixteen values to an update or an insert. CreateTime,
 * Size, Duration and Type are read back but not written by Save. Open must come first, since it
 * makes the table the other calls use.
 */
#include "core/store/zorvalocalalbumdao.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/store/kxsqlitestatement.h"

namespace {

constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZORVALOCALALBUM (Name TEXT PRIMARY KEY, CreateTime INTEGER, Size "
    "INTEGER, Duration INTEGER, Type INTEGER, SubType INTEGER, DeviceID TEXT, StorageID TEXT, "
    "DisplayMode INTEGER, SupportDisplayMode INTEGER, InstallStyle INTEGER,OSDStartTime INTEGER, "
    "OSDEndTime INTEGER, Interval INTEGER, VideoTypeCircle INTEGER, InvalidPixelRatio REAL, "
    "CenterCalibration INTEGER, CircleCenterX REAL, CircleCenterY REAL, Radius REAL);";
constexpr char kSelectAll[] = "SELECT * FROM ZORVALOCALALBUM";
// Name is the primary key, so the count is 0 or 1 and only tells Save which statement to use.
constexpr char kCount[] = "SELECT COUNT(*) FROM ZORVALOCALALBUM WHERE Name = ?1";
constexpr char kInsert[] =
    "INSERT INTO ZORVALOCALALBUM ( Name, SubType, DeviceID, StorageID, DisplayMode, "
    "SupportDisplayMode, InstallStyle,OSDStartTime, OSDEndTime, Interval, VideoTypeCircle, "
    "InvalidPixelRatio, CenterCalibration, CircleCenterX, CircleCenterY, Radius) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// ?1 is the key here and the first value in the insert, so one binding order serves both
// statements. Renumbering only one of them would put values into the wrong columns.
constexpr char kUpdate[] =
    "UPDATE ZORVALOCALALBUM SET SubType = ?2, DeviceID = ?3, StorageID = ?4, DisplayMode = ?5, "
    "SupportDisplayMode = ?6, InstallStyle = ?7, OSDStartTime = ?8, OSDEndTime = ?9, Interval = "
    "?10, VideoTypeCircle = ?11, InvalidPixelRatio = ?12, CenterCalibration = ?13, CircleCenterX "
    "= ?14, CircleCenterY = ?15, Radius = ?16 WHERE Name = ?1";
constexpr char kDelete[] = "DELETE FROM ZORVALOCALALBUM WHERE Name = ?1";

// Real values are kept with six decimals, as every earlier release wrote them.
double sixDecimals(float value) {
    // The longest float text has a sign, 39 digits, a point and six decimals, 47 characters, so 64
    // bytes hold it. For example 0.1f widens to 0.10000000149, prints as "0.100000" and is stored
    // as 0.1.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return std::strtod(text, nullptr);
}

// Positions 1 to 16 follow the numbering of kInsert and kUpdate. The chain stops at the first
// binding that fails, and the caller then must not run the statement.
bool bindItem(KXSqliteStatement& st, const ZorvaLocalAlbumItemInfo& item) {
    return st.text(1, item.Name, sizeof(item.Name)) && st.integer(2, item.SubType) &&
           st.text(3, item.DeviceID, sizeof(item.DeviceID)) &&
           st.text(4, item.StorageID, sizeof(item.StorageID)) && st.integer(5, item.DisplayMode) &&
           st.integer(6, item.SupportDisplayMode) && st.integer(7, item.InstallStyle) &&
           st.integer(8, item.OSDStartTime) && st.integer(9, item.OSDEndTime) &&
           st.integer(10, item.Interval) && st.integer(11, item.VideoTypeCircle) &&
           st.real(12, sixDecimals(item.InvalidPixelRatio)) &&
           st.integer(13, item.CenterCalibration) && st.real(14, sixDecimals(item.CircleCenterX)) &&
           st.real(15, sixDecimals(item.CircleCenterY)) && st.real(16, sixDecimals(item.Radius));
}

// Cuts the text to what fits and always ends it: a value of 300 bytes in a field of 256 keeps 255
// bytes and the terminator.
void copyText(const char* value, char* field, size_t size) {
    const size_t length = strnlen(value, size - 1);
    std::memcpy(field, value, length);
    field[length] = '\0';
}

// A linear search for each row read. If two items share a name, only the first one is found and
// filled.
ZorvaLocalAlbumItemInfo* findItem(ZorvaLocalAlbumItemList* list, const char* name) {
    for (int32_t i = 0; i < list->Count(); ++i) {
        ZorvaLocalAlbumItemInfo* item = list->Get(i);
        if (item != nullptr && strncmp(item->Name, name, sizeof(item->Name)) == 0) {
            return item;
        }
    }
    return nullptr;
}

}  // namespace

int ZorvaLocalAlbumDAO::Open(const char* path) {
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaLocalAlbumDAO::SelectAll(ZorvaLocalAlbumItemList* list, int64_t* rows) {
    if (list == nullptr) {
        return -1;
    }
    int64_t counted = 0;
    ZorvaDAOContext context{list, &counted, 0};
    const int rc = Query(kSelectAll, nullptr, RowCallback, &context);
    // The count is handed out even when the query failed, and then tells how many rows arrived
    // before that.
    if (rows != nullptr) {
        *rows = counted;
    }
    return rc;
}

int ZorvaLocalAlbumDAO::Save(ZorvaLocalAlbumItemList* list) {
    if (list == nullptr) {
        return -1;
    }
    return Write([list](sqlite3* db) {
        KXSqliteStatement count(db, kCount);
        KXSqliteStatement insert(db, kInsert);
        KXSqliteStatement update(db, kUpdate);
        if (!count.ok() || !insert.ok() || !update.ok()) {
            // A statement that cannot be prepared only matters when there is something to write,
            // so an empty list still gives 0.
            return list->Count() > 0 ? -1 : 0;
        }
        int result = 0;
        for (int32_t i = 0; i < list->Count(); ++i) {
            const ZorvaLocalAlbumItemInfo* item = list->Get(i);
            if (item == nullptr) {
                continue;
            }
            count.reset();
            // COUNT(*) yields one row even when nothing matches, so any other step result is an
            // error and not a missing name.
            if (!count.text(1, item->Name, sizeof(item->Name)) || count.step() != SQLITE_ROW) {
                result = -1;
                continue;
            }
            // The count sees rows written earlier in the same transaction: if a new name stands
            // twice in the list, the first item inserts the row and the second updates it.
            const bool exists = sqlite3_column_int64(count.get(), 0) > 0;
            KXSqliteStatement& write = exists ? update : insert;
            // SQLite refuses new bindings on a statement that was stepped and not reset.
            write.reset();
            result = bindItem(write, *item) && RunPrepared(write) == 0 ? 0 : -1;
        }
        return result;
    });
}

int ZorvaLocalAlbumDAO::Delete(ZorvaLocalAlbumItemList* list) {
    if (list == nullptr) {
        return -1;
    }
    return Write([list](sqlite3* db) {
        KXSqliteStatement st(db, kDelete);
        if (!st.ok()) {
            return list->Count() > 0 ? -1 : 0;
        }
        int result = 0;
        for (int32_t i = 0; i < list->Count(); ++i) {
            const ZorvaLocalAlbumItemInfo* item = list->Get(i);
            if (item == nullptr) {
                continue;
            }
            st.reset();
            // A DELETE that matches no row also finishes normally, which is why an unknown name
            // counts as success.
            result = st.text(1, item->Name, sizeof(item->Name)) && RunPrepared(st) == 0 ? 0 : -1;
        }
        return result;
    });
}

int ZorvaLocalAlbumDAO::RowCallback(void* context, int columnCount, char** values, char** names) {
    auto* ctx = static_cast<ZorvaDAOContext*>(context);
    auto* list = static_cast<ZorvaLocalAlbumItemList*>(ctx->destination);
    auto* rows = static_cast<int64_t*>(ctx->auxiliary);
    ZorvaLocalAlbumItemInfo* item = nullptr;
    for (int i = 0; i < columnCount; ++i) {
        // The key is looked for in a pass of its own, because the item must be known before any
        // other column can be stored and the code relies on names, not on column order.
        if (names[i] != nullptr && std::strcmp(names[i], "Name") == 0 && values[i] != nullptr) {
            item = findItem(list, values[i]);
        }
    }
    // Counted before the check for a matching item, so the total covers rows that have no item in
    // the list.
    if (rows != nullptr) {
        ++*rows;
    }
    if (item == nullptr) {
        return 0;
    }
    // Each column is matched by its name, so a column this code does not know is passed over.
    for (int i = 0; i < columnCount; ++i) {
        const char* n = names[i];
        const char* v = values[i];
        if (n == nullptr) {
            continue;
        }
        // The three columns with a default take it for NULL; every other NULL leaves its field.
        if (std::strcmp(n, "SupportDisplayMode") == 0) {
            // 1023 is 0x3FF, the value a new item starts with: bits 0 to 9 set.
            item->SupportDisplayMode = v != nullptr ? std::atoi(v) : 1023;
        } else if (std::strcmp(n, "VideoTypeCircle") == 0) {
            item->VideoTypeCircle = v != nullptr ? std::atoi(v) : 1;
        } else if (std::strcmp(n, "CenterCalibration") == 0) {
            item->CenterCalibration = v != nullptr ? std::atoi(v) : 1;
        } else if (v == nullptr) {
            continue;
        } else if (std::strcmp(n, "CreateTime") == 0) {
            item->CreateTime = static_cast<int32_t>(std::strtol(v, nullptr, 10));
        } else if (std::strcmp(n, "Size") == 0) {
            item->Size = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "Duration") == 0) {
            item->Duration = std::atoi(v);
        } else if (std::strcmp(n, "Type") == 0) {
            item->Type = std::atoi(v);
        } else if (std::strcmp(n, "SubType") == 0) {
            item->SubType = std::atoi(v);
        } else if (std::strcmp(n, "DeviceID") == 0) {
            copyText(v, item->DeviceID, sizeof(item->DeviceID));
        } else if (std::strcmp(n, "StorageID") == 0) {
            copyText(v, item->StorageID, sizeof(item->StorageID));
        } else if (std::strcmp(n, "DisplayMode") == 0) {
            item->DisplayMode = std::atoi(v);
        } else if (std::strcmp(n, "InstallStyle") == 0) {
            item->InstallStyle = std::atoi(v);
        } else if (std::strcmp(n, "OSDStartTime") == 0) {
            // Parsed as 64 bits like the field; atoi would only cover the range of int.
            item->OSDStartTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "OSDEndTime") == 0) {
            item->OSDEndTime = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "Interval") == 0) {
            item->Interval = std::atoi(v);
        } else if (std::strcmp(n, "InvalidPixelRatio") == 0) {
            item->InvalidPixelRatio = std::strtof(v, nullptr);
        } else if (std::strcmp(n, "CircleCenterX") == 0) {
            item->CircleCenterX = std::strtof(v, nullptr);
        } else if (std::strcmp(n, "CircleCenterY") == 0) {
            item->CircleCenterY = std::strtof(v, nullptr);
        } else if (std::strcmp(n, "Radius") == 0) {
            item->Radius = std::strtof(v, nullptr);
        }
    }
    return 0;
}
