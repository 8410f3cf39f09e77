/*
 * Stores a few identity fields per device in SQLite and refills the device cache from them. Open
 * creates the table, and SelectAll passes rows to RowCallback, which turns them into new records
 * in the cache. ReplaceAll walks the cache from its tail so that row order carries recency over a
 * restart, while Replace queues one copied row and returns. No lock on the cache is taken here, so
 * a caller that shares it between threads holds its own around SelectAll and ReplaceAll.
 */
#include "core/store/zorvadevicedao.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/base/kxwlog.h"
#include "util/store/kxsqlitestatement.h"

namespace {

// The blanks are part of the statement every release stored in the file.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZorvaDevice                       (CloudDeviceID TEXT PRIMARY "
    "KEY, DeviceID INTEGER, Type INTEGER, ChannelID INTEGER, ParentID TEXT, Alias TEXT);";
// rowid order is the order of the last writes, which ReplaceAll makes the recency order.
constexpr char kSelectAll[] = "SELECT * FROM ZorvaDevice ORDER BY rowid";
// REPLACE deletes the row with the same CloudDeviceID and inserts a new one with a higher rowid,
// so a rewritten device moves to the end of the read order: with A, B, C at rowids 1 to 3, storing
// A again gives it 4 and the next read is B, C, A.
constexpr char kReplace[] =
    "REPLACE INTO ZorvaDevice (CloudDeviceID, DeviceID, Type, ChannelID, ParentID, Alias) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr char kDeleteAll[] = "DELETE FROM ZorvaDevice";
constexpr char kDeleteOne[] = "DELETE FROM ZorvaDevice WHERE CloudDeviceID = ?1";

void logError(const char* where, sqlite3* db) {
    KXWLogPrint(ZORVA_DAO_LOG_MODULE, 2, "ZorvaDB Error: [%s] %s \n", where, sqlite3_errmsg(db));
}

// The numbers follow the column list of kReplace; change both together.
bool bindDevice(KXSqliteStatement& st, const IPCDevice& d) {
    return st.text(1, d.CloudDeviceID, sizeof(d.CloudDeviceID)) && st.integer(2, d.DeviceID) &&
           st.integer(3, d.Type) && st.integer(4, d.ChannelID) &&
           st.text(5, d.ParentID, sizeof(d.ParentID)) && st.text(6, d.Alias, sizeof(d.Alias));
}

// Binds, steps and resets one row: 0 / -1.
int writeDevice(KXSqliteStatement& st, const IPCDevice& d) {
    st.reset();
    if (!bindDevice(st, d)) {
        return -1;
    }
    const int rc = st.step();
    // The step result is kept in rc before this reset, which ends the statement so that it holds
    // nothing open between rows.
    sqlite3_reset(st.get());
    return rc == SQLITE_DONE ? 0 : -1;
}

}  // namespace

int ZorvaDeviceDAO::Open(const char* path) {
    const int rc = ZorvaBaseDAO::Open(path);
    if (rc < 0) {
        return rc;
    }
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaDeviceDAO::SelectAll(ZorvaDeviceCache* cache) {
    if (cache == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{cache, nullptr, 0};
    return Query(kSelectAll, nullptr, RowCallback, &context);
}

int ZorvaDeviceDAO::Replace(const IPCDevice* device) {
    if (device == nullptr) {
        return -1;
    }
    // A device opened in a window is stored as it is played, on the GUI thread: the row goes
    // behind, from a copy of what it stores.
    struct Row {
        // The strings own their text, so the queued write does not depend on the caller's record,
        // which may change or be freed before it runs.
        std::string cloudId;
        int64_t deviceId;
        int32_t type;
        int32_t channel;
        std::string parent;
        std::string alias;
    };
    const auto text = [](const char* field, size_t size) {
        // strnlen stops at the field size, so a field filled without a terminator still gives a
        // proper string.
        return std::string(field, strnlen(field, size));
    };
    const Row row{text(device->CloudDeviceID, sizeof(device->CloudDeviceID)),
                  device->DeviceID,
                  device->Type,
                  device->ChannelID,
                  text(device->ParentID, sizeof(device->ParentID)),
                  text(device->Alias, sizeof(device->Alias))};
    return WriteBehind([row](sqlite3* db) {
        KXSqliteStatement st(db, kReplace);
        if (!st.ok() || !st.text(1, row.cloudId.c_str()) || !st.integer(2, row.deviceId) ||
            !st.integer(3, row.type) || !st.integer(4, row.channel) ||
            !st.text(5, row.parent.c_str()) || !st.text(6, row.alias.c_str()) ||
            st.step() != SQLITE_DONE) {
            logError("ZorvaDeviceDAO::Replace", db);
            return -1;
        }
        return 0;
    });
}

int ZorvaDeviceDAO::ReplaceAll(ZorvaDeviceCache* cache) {
    if (cache == nullptr) {
        return -1;
    }
    return Write([cache](sqlite3* db) {
        if (cache->tail == nullptr) {
            return 0;
        }
        KXSqliteStatement st(db, kReplace);
        if (!st.ok()) {
            return -1;
        }
        int result = 0;
        // Devices used in the order A, B, C have A at the tail and are written A, B, C; reading
        // them back puts C in last, as the most recent. Rows of devices that are not in the cache
        // are left alone.
        for (const ZorvaDeviceCache::Node* node = cache->tail; node != nullptr; node = node->prev) {
            if (node->value != nullptr && writeDevice(st, *node->value) != 0) {
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaDeviceDAO::DeleteAll() {
    return LockedForWrite([](sqlite3* db) {
        if (RunText(db, kDeleteAll) != 0) {
            logError("ZorvaDeviceDAO::DeleteAll", db);
            return -1;
        }
        return 0;
    });
}

int ZorvaDeviceDAO::DeleteByCloudDeviceID(const char* cloudDeviceId) {
    if (cloudDeviceId == nullptr) {
        return -1;
    }
    return LockedForWrite([cloudDeviceId](sqlite3* db) {
        if (Run(db, kDeleteOne, [cloudDeviceId](KXSqliteStatement& st) {
                return st.text(1, cloudDeviceId);
            }) != 0) {
            logError("ZorvaDeviceDAO::DeleteByCloudDeviceID", db);
            return -1;
        }
        return 0;
    });
}

// Every path returns 0, the value that lets a SQLite row callback go on, so a row that cannot be
// used does not end the read.
int ZorvaDeviceDAO::RowCallback(void* context, int columnCount, char** values, char** names) {
    auto* cache =
        static_cast<ZorvaDeviceCache*>(static_cast<ZorvaDAOContext*>(context)->destination);
    auto* device = new (std::nothrow) IPCDevice();
    if (device == nullptr) {
        return 0;
    }
    for (int i = 0; i < columnCount; ++i) {
        const char* n = names[i];
        const char* v = values[i];
        if (n == nullptr || v == nullptr) {
            continue;
        }
        if (std::strcmp(n, "DeviceID") == 0) {
            device->DeviceID = std::strtoll(v, nullptr, 10);
        } else if (std::strcmp(n, "Type") == 0) {
            device->Type = static_cast<int32_t>(std::strtol(v, nullptr, 10));
        } else if (std::strcmp(n, "ChannelID") == 0) {
            device->ChannelID = static_cast<int32_t>(std::strtol(v, nullptr, 10));
        } else if (std::strcmp(n, "CloudDeviceID") == 0) {
            device->SetCloudDeviceID(v);
        } else if (std::strcmp(n, "ParentID") == 0) {
            device->SetParentID(v);
        } else if (std::strcmp(n, "Alias") == 0) {
            device->SetAlias(v);
        }
    }
    // Without an id there is no cache key; the record has not been handed over yet, so it is freed
    // here.
    if (device->CloudDeviceID[0] == '\0') {
        delete device;
        return 0;
    }
    // A key read twice keeps one record (the cache replaces the earlier one).
    cache->Put(device->CloudDeviceID, device);
    return 0;
}
