#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/server/kxwcloudstoragerecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "platform/semaphore.h"

// What the client knows about each device's cloud storage: its service record, the recorded
// events, the alarm clips and the days with recordings. In memory only, guarded by one
// semaphore of count 1 (not recursive).
//
// Threads: the application tasks fill it, the playback pages read it and the cloud-storage
// clients look events up through their delegate, all at once. Operations said to run under the
// semaphore take it themselves and must not be called while the caller holds it;
// GetEventList, SortIndexes and GetDeviceEntry with lock flag 0 expect the caller to hold it
// (Lock/Unlock). An entry pointer stays valid only while the semaphore is held.

// One device's entry.
struct ZorvaCloudStorageDeviceEntry {
    // The device's cloud-storage service records; the service state is the last field of the
    // first one.
    std::vector<KXWZorvaMonitorDevice_s> services;
    int64_t pageMarker = -1;  // never changed by the cache
    std::vector<KXWCloudStorageEvent_s> events;
    int64_t eventMarker = -1;  // set by both add operations
    std::vector<KXWCloudStorageEvent_s> alarms;
    std::vector<std::string> days;  // yyyyMMdd
};

using ZorvaCloudStorageEventList = std::vector<KXWCloudStorageEvent_s>;

class ZorvaCloudStorageIndexCache {
public:
    // At most this many event types of a filter are kept.
    static constexpr int kMaxFilterTypes = 20;

    ZorvaCloudStorageIndexCache();
    ~ZorvaCloudStorageIndexCache();
    ZorvaCloudStorageIndexCache(const ZorvaCloudStorageIndexCache&) = delete;
    ZorvaCloudStorageIndexCache& operator=(const ZorvaCloudStorageIndexCache&) = delete;

    int Lock();
    int Unlock();
    // Forgets every device.
    int Clear(int lock);
    // The device's entry, created when missing; with lock 0 the caller holds the semaphore.
    ZorvaCloudStorageDeviceEntry* GetDeviceEntry(const char* deviceId, int lock);
    // The service-record list becomes this one record.
    int SetStorageInfo(const char* deviceId, const KXWZorvaMonitorDevice_s* record, int lock);
    // Under the semaphore: with clearAll, first empties the event (alarm) lists of every
    // device; stores the marker as the device's event marker; appends the records in order.
    int AddEventIndexes(const char* deviceId, const KXWCloudStorageEvent_s* records, int count,
                        int64_t marker, int clearAll);
    int AddAlarmIndexes(const char* deviceId, const KXWCloudStorageEvent_s* records, int count,
                        int64_t marker, int clearAll);
    // Empty the alarm lists (ResetCursors) or the event lists of every device.
    int ResetCursors(int lock);
    int ClearAllEventIndexes(int lock);
    // Under the semaphore: for each start time, the first event and the first alarm record
    // that start then are removed.
    int RemoveIndexes(const char* deviceId, const int64_t* startTimes, int count);
    // The device's event list itself; the caller holds the semaphore.
    ZorvaCloudStorageEventList* GetEventList(const char* deviceId);
    // By start time, ascending; equal starts may change places.
    static int SortIndexes(ZorvaCloudStorageEventList* list);
    // Under the semaphore: appends the event records that start in [from, to]; with overlap
    // also those that end in it or cover it.
    int CopyIndexes(ZorvaCloudStorageEventList* out, const char* deviceId, int64_t from, int64_t to,
                    int overlap);
    // Under the semaphore: the position of the first passing event that holds the time (a time
    // in the gap before an event moves to its start), copied out; -1 when none (the out
    // record's start is then -1).
    int FindEventIndex(const char* deviceId, int64_t time, KXWCloudStorageEvent_s* out, int ignored,
                       const int32_t* types, int count);
    // Under the semaphore: the first passing record of the event (alarmList 0) or alarm list
    // that starts exactly then.
    int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char* deviceId, int64_t startTime,
                             int alarmList, const int32_t* types, int count);
    // Under the semaphore: the next passing event after the in record (see the .cpp).
    int GetIndexAt(const char* deviceId, int position, KXWCloudStorageEvent_s* record, int ignored,
                   const int32_t* types, int count, const void* logObject);
    // Under the semaphore: drops the stored days of each given day's month, then appends them.
    int SetDays(const char* deviceId, const char* const* days, int count);
    int HasDay(const char* deviceId, const char* day);
    int64_t GetPageMarker(const char* deviceId);
    int64_t GetEventMarker(const char* deviceId);
    // 1 bitmask mode; any other value list mode.
    int SetFilterMode(int32_t mode);
    // Stores the caller's types in the cache and tests the record's event-type bits: 1 or 0.
    // The caller holds the semaphore.
    int PassesFilter(uint32_t eventTypeBits, const int32_t* types, int count);
    // Under the semaphore: append all of the device's days, events or alarms.
    int CopyDays(const char* deviceId, std::vector<std::string>* out);
    int CopyEventIndexes(const char* deviceId, ZorvaCloudStorageEventList* out);
    int CopyAlarmIndexes(const char* deviceId, ZorvaCloudStorageEventList* out);

private:
    // Holds the semaphore for a scope.
    class Guard {
    public:
        Guard(ZorvaCloudStorageIndexCache* cache, bool take) : m_cache(take ? cache : nullptr) {
            if (m_cache != nullptr) {
                m_cache->Lock();
            }
        }
        ~Guard() {
            if (m_cache != nullptr) {
                m_cache->Unlock();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        ZorvaCloudStorageIndexCache* m_cache;
    };

    ZorvaCloudStorageDeviceEntry* entry(const char* deviceId);
    int addRecords(bool alarms, const char* deviceId, const KXWCloudStorageEvent_s* records,
                   int count, int64_t marker, int clearAll);

    platform::Semaphore m_semaphore{1, 1};
    std::unordered_map<std::string, std::unique_ptr<ZorvaCloudStorageDeviceEntry>> m_devices;
    int32_t m_filterMode = 0;
    int32_t m_filterTypes[kMaxFilterTypes] = {};
    int32_t m_filterCount = 0;
};

// The event record is exchanged whole between the management client's parsers, this cache and
// its readers: its layout is fixed.
static_assert(sizeof(KXWCloudStorageEvent_s) == 872, "event record size");
static_assert(offsetof(KXWCloudStorageEvent_s, lTimestamp) == 8, "start time");
static_assert(offsetof(KXWCloudStorageEvent_s, lFileSize) == 16, "file size");
static_assert(offsetof(KXWCloudStorageEvent_s, iReserved) == 24, "kind");
static_assert(offsetof(KXWCloudStorageEvent_s, iDuration) == 28, "duration");
static_assert(offsetof(KXWCloudStorageEvent_s, uEventType) == 36, "event-type bits");
static_assert(offsetof(KXWCloudStorageEvent_s, szBaseUrl) == 40, "base URL");
static_assert(offsetof(KXWCloudStorageEvent_s, szSnapshotUrl) == 296, "snapshot URL");
static_assert(offsetof(KXWCloudStorageEvent_s, szEncryptionKey) == 808, "key id");
