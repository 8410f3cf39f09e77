#pragma once

#include <string>

#include "records/ipcdevice.h"
#include "core/store/zorvabasedao.h"
#include "util/container/kxlrucache.h"

// The device cache: records keyed by cloud device id, the least recently used evicted first.
using ZorvaDeviceCache = KXLRUCache<std::string, IPCDevice>;

// The identities of the cached devices in dev.db (table ZorvaDevice): cloud device id, numeric
// id, kind, channel, parent and alias, so that the device cache starts filled with the devices
// of earlier runs. The other fields of a record are not stored.
//
// Rows are kept in recency order: ReplaceAll writes from the least to the most recent device
// and SelectAll reads in insertion order, so the most recent device is the most recent again
// after a restart. Every value is a bound parameter; ParentID is stored as text, so any id
// round-trips.
class ZorvaDeviceDAO : public ZorvaBaseDAO {
public:
    // Base Open, then the table. 0 / -1.
    int Open(const char* path) override;
    // Puts one new record per row with a cloud device id into the cache, in insertion order.
    // 0 / -1.
    int SelectAll(ZorvaDeviceCache* cache);
    // One row for the record (replacing the row of its id), written behind: 0 once queued, -1
    // for no record; a failed write is logged.
    int Replace(const IPCDevice* device);
    // One row per cached device, least recent first, in one transaction; a failed row does not
    // stop the others and makes the result -1.
    int ReplaceAll(ZorvaDeviceCache* cache);
    int DeleteAll();
    int DeleteByCloudDeviceID(const char* cloudDeviceId);

    // Row reader (context destination: the cache). Columns by name; a NULL leaves the field as
    // made; a row without a cloud device id is skipped.
    static int RowCallback(void* context, int columnCount, char** values, char** names);
};
