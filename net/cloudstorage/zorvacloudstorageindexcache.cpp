/*
 * Keeps an in-memory table from device id to that device's cloud-storage records, and answers
 * time, position and day lookups over it. Every path to a device goes through entry(), which
 * creates a blank entry for an unknown id, so even a pure query can grow the table. Records come
 * in through the add operations in the order given; nothing sorts them on the way in, so a caller
 * that needs time order takes the semaphore, gets the list and sorts it. The lookups share one
 * filter test, PassesFilter, whose copied types live in the cache object and are therefore covered
 * by the same semaphore.
 */
#include "net/cloudstorage/zorvacloudstorageindexcache.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "util/base/kxwlog.h"

namespace {

// Only the starting bucket count; the map still grows as devices are added.
constexpr size_t kBuckets = 8;
constexpr int kLogModuleCore = 12;
constexpr int kLogModuleEvents = 6;
constexpr int kLogLevel = 3;
// yyyyMM: the month a day text belongs to.
constexpr size_t kMonthLength = 6;

// The first instant after the event. Start and duration are both in milliseconds, and the sum is
// 64-bit because the start is.
int64_t endOf(const KXWCloudStorageEvent_s& e) {
    return e.lTimestamp + e.iDuration;
}

// "yyyy-mm-dd hh:mm:ss" of milliseconds since the epoch, local time.
void formatTime(int64_t ms, char (&out)[32]) {
    // Integer division drops the milliseconds, as time_t counts whole seconds. When conversion or
    // formatting fails the text becomes empty, so the caller can print it in either case.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr ||
        std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        out[0] = '\0';
    }
}

}  // namespace

ZorvaCloudStorageIndexCache::ZorvaCloudStorageIndexCache() : m_devices(kBuckets) {}

ZorvaCloudStorageIndexCache::~ZorvaCloudStorageIndexCache() = default;

int ZorvaCloudStorageIndexCache::Lock() {
    m_semaphore.wait();
    return 0;
}

int ZorvaCloudStorageIndexCache::Unlock() {
    m_semaphore.release();
    return 0;
}

// Takes no semaphore itself; the caller must hold it. A null id shares the entry of the empty id.
// Entries sit behind unique_ptr, so a rehash caused by adding another device does not move them,
// and a pointer returned here lasts until Clear destroys the entry.
ZorvaCloudStorageDeviceEntry* ZorvaCloudStorageIndexCache::entry(const char* deviceId) {
    const std::string key = deviceId != nullptr ? deviceId : "";
    auto found = m_devices.find(key);
    if (found == m_devices.end()) {
        found = m_devices.emplace(key, std::make_unique<ZorvaCloudStorageDeviceEntry>()).first;
    }
    return found->second.get();
}

int ZorvaCloudStorageIndexCache::Clear(int lock) {
    Guard guard(this, lock != 0);
    // Assigning a fresh map destroys every entry, and with them any pointer from GetDeviceEntry or
    // GetEventList, and also goes back to the starting bucket count, which clear() would not do.
    m_devices = decltype(m_devices)(kBuckets);
    return 0;
}

ZorvaCloudStorageDeviceEntry* ZorvaCloudStorageIndexCache::GetDeviceEntry(const char* deviceId,
                                                                          int lock) {
    Guard guard(this, lock != 0);
    return entry(deviceId);
}

int ZorvaCloudStorageIndexCache::SetStorageInfo(const char* deviceId,
                                                const KXWZorvaMonitorDevice_s* record, int lock) {
    Guard guard(this, lock != 0);
    ZorvaCloudStorageDeviceEntry* e = entry(deviceId);
    // Emptied before the null check, so a null record leaves the device with no service record
    // instead of the old one.
    e->services.clear();
    if (record != nullptr) {
        e->services.push_back(*record);
    }
    return 0;
}

// Shared body of the two add operations; `alarms` picks which list is cleared and extended, and
// the other list is left alone. It always takes the semaphore, so a caller holding it would block.
// `records` must not point into the cache's own lists, since clearing or growing them would
// invalidate it.
int ZorvaCloudStorageIndexCache::addRecords(bool alarms, const char* deviceId,
                                            const KXWCloudStorageEvent_s* records, int count,
                                            int64_t marker, int clearAll) {
    Guard guard(this, true);
    if (clearAll) {
        for (auto& device : m_devices) {
            (alarms ? device.second->alarms : device.second->events).clear();
        }
    }
    ZorvaCloudStorageDeviceEntry* e = entry(deviceId);
    // Stored even when no records come with it, so an empty page still moves the marker. Events
    // and alarms write the same field, so the later call wins.
    e->eventMarker = marker;
    if (records != nullptr && count > 0) {
        auto& list = alarms ? e->alarms : e->events;
        list.insert(list.end(), records, records + count);
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::AddEventIndexes(const char* deviceId,
                                                 const KXWCloudStorageEvent_s* records, int count,
                                                 int64_t marker, int clearAll) {
    return addRecords(false, deviceId, records, count, marker, clearAll);
}

int ZorvaCloudStorageIndexCache::AddAlarmIndexes(const char* deviceId,
                                                 const KXWCloudStorageEvent_s* records, int count,
                                                 int64_t marker, int clearAll) {
    return addRecords(true, deviceId, records, count, marker, clearAll);
}

// Empties only the alarm lists; events, days and both markers of each device keep their values.
int ZorvaCloudStorageIndexCache::ResetCursors(int lock) {
    Guard guard(this, lock != 0);
    for (auto& device : m_devices) {
        device.second->alarms.clear();
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::ClearAllEventIndexes(int lock) {
    Guard guard(this, lock != 0);
    for (auto& device : m_devices) {
        device.second->events.clear();
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::RemoveIndexes(const char* deviceId, const int64_t* startTimes,
                                               int count) {
    Guard guard(this, true);
    ZorvaCloudStorageDeviceEntry* e = entry(deviceId);
    // Each start time removes at most one record from each list, so of two events with the same
    // start one stays unless the time is passed twice. Erasing keeps the order of the rest. A null
    // array or a count of 0 removes nothing.
    for (int i = 0; startTimes != nullptr && i < count; ++i) {
        for (auto* list : {&e->events, &e->alarms}) {
            const auto at = std::find_if(list->begin(), list->end(), [&](const auto& r) {
                return r.lTimestamp == startTimes[i];
            });
            if (at != list->end()) {
                list->erase(at);
            }
        }
    }
    return 0;
}

// Takes no semaphore, because the caller already holds it and a second wait would block. The
// result is the live list, so changes made through it are changes to the cache.
ZorvaCloudStorageEventList* ZorvaCloudStorageIndexCache::GetEventList(const char* deviceId) {
    return &entry(deviceId)->events;
}

// FindEventIndex and GetIndexAt walk the list front to back and take the first match, so their
// idea of "next" holds only for a list in ascending start order.
int ZorvaCloudStorageIndexCache::SortIndexes(ZorvaCloudStorageEventList* list) {
    if (list != nullptr) {
        std::sort(list->begin(), list->end(),
                  [](const auto& a, const auto& b) { return a.lTimestamp < b.lTimestamp; });
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::CopyIndexes(ZorvaCloudStorageEventList* out, const char* deviceId,
                                             int64_t from, int64_t to, int overlap) {
    Guard guard(this, true);
    for (const auto& r : entry(deviceId)->events) {
        const int64_t start = r.lTimestamp;
        const int64_t end = endOf(r);
        const bool starts = start >= from && start <= to;
        // Both ends of the range count. For 100 to 200 with overlap, an event over 50 to 100 is
        // taken because its end touches the range, and one over 50 to 250 because it covers it;
        // one over 50 to 99 is not. Without overlap only the start matters.
        const bool overlaps = (end >= from && end <= to) || (start <= from && end >= to);
        if (starts || (overlap && overlaps)) {
            out->push_back(r);
        }
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::FindEventIndex(const char* deviceId, int64_t time,
                                                KXWCloudStorageEvent_s* out, int ignored,
                                                const int32_t* types, int count) {
    (void)ignored;
    Guard guard(this, true);
    // Set before the search, so a caller can tell a miss from the record alone.
    out->lTimestamp = -1;
    const auto& events = entry(deviceId)->events;
    // The lowest possible value makes all time before the first passing event count as a gap, so
    // such a time moves to that event's start.
    int64_t previousEnd = std::numeric_limits<int64_t>::min();
    // With events over 100 to 200 and 300 to 400, time 250 misses the first, lies in the gap
    // before the second, becomes 300 and returns position 1. Ends are exclusive, so time 200 also
    // goes to the second. Filtered events are skipped before previousEnd is updated, so their span
    // counts as gap. An event of duration 0 holds no time, and the search moves on from its start
    // to the next one.
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& r = events[i];
        if (!PassesFilter(r.uEventType, types, count)) {
            continue;
        }
        // A time in the gap before this event plays from its start.
        if (time < r.lTimestamp && time >= previousEnd) {
            time = r.lTimestamp;
        }
        if (time >= r.lTimestamp && time < endOf(r)) {
            *out = r;
            return static_cast<int>(i);
        }
        previousEnd = endOf(r);
    }
    return -1;
}

int ZorvaCloudStorageIndexCache::FindIndexByStartTime(KXWCloudStorageEvent_s* out,
                                                      const char* deviceId, int64_t startTime,
                                                      int alarmList, const int32_t* types,
                                                      int count) {
    Guard guard(this, true);
    ZorvaCloudStorageDeviceEntry* e = entry(deviceId);
    const auto& list = alarmList ? e->alarms : e->events;
    // The position returned belongs to the chosen list, and is valid only until that list changes.
    // On a miss `out` is left untouched, unlike in FindEventIndex.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].lTimestamp == startTime && PassesFilter(list[i].uEventType, types, count)) {
            *out = list[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ZorvaCloudStorageIndexCache::GetIndexAt(const char* deviceId, int position,
                                            KXWCloudStorageEvent_s* record, int ignored,
                                            const int32_t* types, int count,
                                            const void* logObject) {
    (void)ignored;
    Guard guard(this, true);
    const auto& events = entry(deviceId)->events;
    const int size = static_cast<int>(events.size());
    int found = -1;
    // The record is both the cursor and the result. With starts 100, 200, 300 and position 1 at
    // start 200, the scan goes on from position 2. If the event at 100 has since been removed,
    // position 1 holds 300, the starts differ, and the search by time finds 300 at position 1. A
    // negative position starts from the front and does not read the record.
    if (position < 0) {
        for (int i = 0; i < size && found < 0; ++i) {
            found = PassesFilter(events[i].uEventType, types, count) ? i : -1;
        }
        KXWLogPrint(kLogModuleCore, kLogLevel, "CSClientAA(0x%p): return the first index",
                    logObject);
    } else if (position < size && events[position].lTimestamp == record->lTimestamp) {
        for (int i = position + 1; i < size && found < 0; ++i) {
            found = PassesFilter(events[i].uEventType, types, count) ? i : -1;
        }
    } else {
        // The list changed under the caller: the first later event.
        for (int i = 0; i < size && found < 0; ++i) {
            // Strictly later, so other events with the same start as the record are passed over
            // here, while the scan by position would still reach them.
            found = events[i].lTimestamp > record->lTimestamp &&
                            PassesFilter(events[i].uEventType, types, count)
                        ? i
                        : -1;
        }
    }
    // The record keeps its old contents, so the caller's cursor survives reaching the end.
    if (found < 0) {
        return -1;
    }
    *record = events[found];
    char when[32];
    formatTime(record->lTimestamp, when);
    KXWLogPrint(kLogModuleEvents, kLogLevel,
                "CSClientAA(0x%p): EVENT(%d) the next event is %lld(%s)\n", logObject, found,
                static_cast<long long>(record->lTimestamp), when);
    return found;
}

int ZorvaCloudStorageIndexCache::SetDays(const char* deviceId, const char* const* days, int count) {
    Guard guard(this, true);
    auto& stored = entry(deviceId)->days;
    // All affected months are dropped before anything is appended. In a single loop, 20240106
    // would erase the 20240105 added just before it, as both belong to 202401. Each pointer must
    // be non-null, and a count of 0 leaves the stored days as they are.
    for (int i = 0; days != nullptr && i < count; ++i) {
        const std::string month = std::string(days[i]).substr(0, kMonthLength);
        stored.erase(std::remove_if(
                         stored.begin(), stored.end(),
                         [&](const std::string& d) { return d.substr(0, kMonthLength) == month; }),
                     stored.end());
    }
    for (int i = 0; days != nullptr && i < count; ++i) {
        stored.emplace_back(days[i]);
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::HasDay(const char* deviceId, const char* day) {
    Guard guard(this, true);
    const auto& stored = entry(deviceId)->days;
    // Compares the whole text, so the day must be written exactly as it was stored. A null day
    // gives 0.
    return day != nullptr && std::find(stored.begin(), stored.end(), day) != stored.end() ? 1 : 0;
}

int64_t ZorvaCloudStorageIndexCache::GetPageMarker(const char* deviceId) {
    Guard guard(this, true);
    return entry(deviceId)->pageMarker;
}

int64_t ZorvaCloudStorageIndexCache::GetEventMarker(const char* deviceId) {
    Guard guard(this, true);
    return entry(deviceId)->eventMarker;
}

int ZorvaCloudStorageIndexCache::SetFilterMode(int32_t mode) {
    m_filterMode = mode;
    return 0;
}

// No types means no filter: a null array or a count of 0 or less lets every record pass.
int ZorvaCloudStorageIndexCache::PassesFilter(uint32_t eventTypeBits, const int32_t* types,
                                              int count) {
    m_filterCount = types != nullptr ? std::clamp(count, 0, kMaxFilterTypes) : 0;
    if (m_filterCount > 0) {
        std::memcpy(m_filterTypes, types, sizeof(int32_t) * m_filterCount);
    }
    if (m_filterCount == 0) {
        return 1;
    }
    if (m_filterMode == 1) {
        uint64_t mask = 0;
        for (int i = 0; i < m_filterCount; ++i) {
            // Each type names a bit, so types 1 and 3 give mask 10, which passes bits 8 and fails
            // bits 4. The double remainder keeps the shift within 0 to 63 for any input: 65
            // becomes 1 and -1 becomes 63.
            mask |= uint64_t{1} << (((m_filterTypes[i] % 64) + 64) % 64);
        }
        return (eventTypeBits & mask) != 0 ? 1 : 0;
    }
    // The first type equal to 1 or 2 decides alone and later ones are not looked at. Type 1 wants
    // bit value 2 set; type 2 accepts everything except exactly 2, so bits 6 pass under either.
    // With types 5 and 2, the 5 is skipped and 2 decides. A list with neither lets nothing pass.
    for (int i = 0; i < m_filterCount; ++i) {
        if (m_filterTypes[i] == 1) {
            return (eventTypeBits & 2u) != 0 ? 1 : 0;
        }
        if (m_filterTypes[i] == 2) {
            return eventTypeBits != 2u ? 1 : 0;
        }
    }
    return 0;
}

int ZorvaCloudStorageIndexCache::CopyDays(const char* deviceId, std::vector<std::string>* out) {
    Guard guard(this, true);
    const auto& days = entry(deviceId)->days;
    // Appends copies without emptying `out`, so the caller can use them after the semaphore is
    // released but must clear a reused vector itself.
    out->insert(out->end(), days.begin(), days.end());
    return 0;
}

int ZorvaCloudStorageIndexCache::CopyEventIndexes(const char* deviceId,
                                                  ZorvaCloudStorageEventList* out) {
    Guard guard(this, true);
    const auto& list = entry(deviceId)->events;
    out->insert(out->end(), list.begin(), list.end());
    return 0;
}

int ZorvaCloudStorageIndexCache::CopyAlarmIndexes(const char* deviceId,
                                                  ZorvaCloudStorageEventList* out) {
    Guard guard(this, true);
    const auto& list = entry(deviceId)->alarms;
    out->insert(out->end(), list.begin(), list.end());
    return 0;
}
