// The cloud-storage index cache: event lookups by time, the "next event" walk, days by month,
// the event-type filter in both modes, the add operations' clear flag and removals.

#include "net/cloudstorage/zorvacloudstorageindexcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

KXWCloudStorageEvent_s event(int64_t startMs, int32_t durationMs, uint32_t types = 2) {
    KXWCloudStorageEvent_s e;
    std::memset(&e, 0, sizeof(e));
    e.lTimestamp = startMs;
    e.iDuration = durationMs;
    e.uEventType = types;
    e.lFileSize = -1;
    std::snprintf(e.szBaseUrl, sizeof(e.szBaseUrl), "https://media/%lld",
                  static_cast<long long>(startMs));
    return e;
}

}  // namespace

// Events [10 s, 20 s) and [30 s, 40 s): a time in the gap finds the next event, a time before
// the first finds the first, a time after the last none; a device never seen finds nothing.
TEST(ZorvaCloudStorageIndexCache, FindEventIndex) {
    ZorvaCloudStorageIndexCache cache;
    const KXWCloudStorageEvent_s events[] = {event(10000, 10000), event(30000, 10000)};
    ASSERT_EQ(0, cache.AddEventIndexes("dev", events, 2, 77, 0));
    struct Row {
        int64_t time;
        int position;
        int64_t start;
    };
    const Row rows[] = {{25000, 1, 30000}, {5000, 0, 10000},  {45000, -1, -1},  {10000, 0, 10000},
                        {19999, 0, 10000}, {20000, 1, 30000}, {39999, 1, 30000}};
    for (const Row& row : rows) {
        KXWCloudStorageEvent_s out = event(1, 1);
        EXPECT_EQ(row.position, cache.FindEventIndex("dev", row.time, &out, 0, nullptr, 0))
            << row.time;
        EXPECT_EQ(row.start, out.lTimestamp) << row.time;
    }
    KXWCloudStorageEvent_s out{};
    EXPECT_EQ(-1, cache.FindEventIndex("other", 15000, &out, 0, nullptr, 0));
    EXPECT_EQ(77, cache.GetEventMarker("dev"));
    EXPECT_EQ(-1, cache.GetEventMarker("other"));
    EXPECT_EQ(-1, cache.GetPageMarker("dev"));
    // The filter skips records: with event type 1 only the second passes, so 15 s moves to it.
    const KXWCloudStorageEvent_s typed[] = {event(10000, 10000, 4), event(30000, 10000, 2)};
    cache.AddEventIndexes("typed", typed, 2, -1, 0);
    cache.SetFilterMode(1);
    const int32_t one[] = {1};
    EXPECT_EQ(1, cache.FindEventIndex("typed", 15000, &out, 0, one, 1));
}

// GetIndexAt: -1 gives the first, the last position gives -1, a list changed under the caller
// gives the first later start.
TEST(ZorvaCloudStorageIndexCache, GetIndexAt) {
    ZorvaCloudStorageIndexCache cache;
    const KXWCloudStorageEvent_s events[] = {event(10000, 5000), event(20000, 5000),
                                             event(30000, 5000)};
    cache.AddEventIndexes("dev", events, 3, -1, 0);
    KXWCloudStorageEvent_s record{};
    EXPECT_EQ(0, cache.GetIndexAt("dev", -1, &record, 0, nullptr, 0, &cache));
    EXPECT_EQ(10000, record.lTimestamp);
    EXPECT_EQ(1, cache.GetIndexAt("dev", 0, &record, 0, nullptr, 0, &cache));
    EXPECT_EQ(20000, record.lTimestamp);
    record = events[2];
    EXPECT_EQ(-1, cache.GetIndexAt("dev", 2, &record, 0, nullptr, 0, &cache));
    // An event inserted at the front: position 1 now holds 10 s, not the caller's 20 s.
    const KXWCloudStorageEvent_s earlier[] = {event(1000, 1000), event(10000, 5000),
                                              event(20000, 5000), event(30000, 5000)};
    cache.AddEventIndexes("dev", earlier, 4, -1, 1);
    record = events[1];
    EXPECT_EQ(3, cache.GetIndexAt("dev", 1, &record, 0, nullptr, 0, &cache));
    EXPECT_EQ(30000, record.lTimestamp);
}

// SetDays replaces the days of the given months only; HasDay matches whole texts.
TEST(ZorvaCloudStorageIndexCache, DaysByMonth) {
    ZorvaCloudStorageIndexCache cache;
    const char* first[] = {"20240228", "20240301", "20240315", "20240401"};
    cache.SetDays("dev", first, 4);
    const char* march[] = {"20240320"};
    cache.SetDays("dev", march, 1);
    std::vector<std::string> days;
    cache.CopyDays("dev", &days);
    EXPECT_EQ((std::vector<std::string>{"20240228", "20240401", "20240320"}), days);
    EXPECT_EQ(1, cache.HasDay("dev", "20240320"));
    EXPECT_EQ(0, cache.HasDay("dev", "20240301"));
    EXPECT_EQ(0, cache.HasDay("dev", "2024032"));
}

// The filter: count 0 passes all in both modes; bitmask mode tests bit (type mod 64); list mode
// decides by the first 1 or 2, {2} rejects exactly bit 1 alone, a list without 1 or 2 passes
// nothing.
TEST(ZorvaCloudStorageIndexCache, EventTypeFilter) {
    ZorvaCloudStorageIndexCache cache;
    struct Row {
        int32_t mode;
        std::vector<int32_t> types;
        uint32_t bits;
        int passes;
    };
    const Row rows[] = {
        {0, {}, 0, 1},           {1, {}, 0, 1},
        {0, {}, 0xFFFFFFFF, 1},  {1, {3}, 1u << 3, 1},
        {1, {3}, 1u << 4, 0},    {1, {67}, 1u << 3, 1},
        {1, {1, 5}, 1u << 5, 1}, {1, {40}, 0xFFFFFFFF, 0},
        {0, {2}, 2, 0},          {0, {2}, 6, 1},
        {0, {2}, 4, 1},          {0, {1}, 2, 1},
        {0, {1}, 4, 0},          {0, {5, 7}, 0xFFFFFFFF, 0},
        {0, {5, 2, 1}, 2, 0},    {0, {5, 1, 2}, 2, 1},
        {32, {2}, 2, 0},
    };
    for (const Row& row : rows) {
        cache.SetFilterMode(row.mode);
        EXPECT_EQ(row.passes, cache.PassesFilter(row.bits, row.types.data(),
                                                 static_cast<int>(row.types.size())))
            << row.mode << " " << row.bits;
    }
}

// The clear flag empties every device's event list (alarms for the alarm form); removal takes
// the first record of each start time from both lists; copies and ranges.
TEST(ZorvaCloudStorageIndexCache, AddClearRemoveAndCopy) {
    ZorvaCloudStorageIndexCache cache;
    const KXWCloudStorageEvent_s a[] = {event(1000, 500), event(2000, 500)};
    const KXWCloudStorageEvent_s b[] = {event(5000, 500)};
    cache.AddEventIndexes("a", a, 2, -1, 0);
    cache.AddAlarmIndexes("a", a, 2, -1, 0);
    cache.AddEventIndexes("b", b, 1, 9, 1);
    std::vector<KXWCloudStorageEvent_s> out;
    cache.CopyEventIndexes("a", &out);
    EXPECT_TRUE(out.empty());
    cache.CopyAlarmIndexes("a", &out);
    EXPECT_EQ(2u, out.size());
    out.clear();
    cache.CopyEventIndexes("b", &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(5000, out[0].lTimestamp);
    EXPECT_STREQ("https://media/5000", out[0].szBaseUrl);

    const KXWCloudStorageEvent_s dup[] = {event(1000, 100), event(3000, 100), event(1000, 200)};
    cache.AddEventIndexes("a", dup, 3, -1, 0);
    const int64_t starts[] = {1000};
    cache.RemoveIndexes("a", starts, 1);
    out.clear();
    cache.CopyEventIndexes("a", &out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(3000, out[0].lTimestamp);
    EXPECT_EQ(200, out[1].iDuration);
    out.clear();
    cache.CopyAlarmIndexes("a", &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2000, out[0].lTimestamp);

    // Ranges: starts in [from, to], and with overlap the ones that end in it or cover it.
    const KXWCloudStorageEvent_s r[] = {event(100, 50), event(180, 50), event(300, 10),
                                        event(0, 1000)};
    cache.AddEventIndexes("r", r, 4, -1, 0);
    out.clear();
    cache.CopyIndexes(&out, "r", 150, 250, 0);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(180, out[0].lTimestamp);
    out.clear();
    cache.CopyIndexes(&out, "r", 120, 250, 1);
    EXPECT_EQ(3u, out.size());

    // Sorting under the lock; the reset forms.
    cache.Lock();
    ZorvaCloudStorageIndexCache::SortIndexes(cache.GetEventList("r"));
    EXPECT_EQ(0, (*cache.GetEventList("r"))[0].lTimestamp);
    cache.Unlock();
    cache.ResetCursors(1);
    cache.ClearAllEventIndexes(1);
    out.clear();
    cache.CopyAlarmIndexes("a", &out);
    cache.CopyEventIndexes("r", &out);
    EXPECT_TRUE(out.empty());
    KXWZorvaMonitorDevice_s service{};
    service.iStorageStatus = 3;
    cache.SetStorageInfo("a", &service, 1);
    cache.SetStorageInfo("a", &service, 1);
    EXPECT_EQ(1u, cache.GetDeviceEntry("a", 1)->services.size());
    EXPECT_EQ(3, cache.GetDeviceEntry("a", 1)->services[0].iStorageStatus);
    KXWCloudStorageEvent_s found{};
    EXPECT_EQ(-1, cache.FindIndexByStartTime(&found, "a", 2000, 1, nullptr, 0));
    cache.AddAlarmIndexes("a", a, 2, -1, 0);
    EXPECT_EQ(1, cache.FindIndexByStartTime(&found, "a", 2000, 1, nullptr, 0));
    EXPECT_EQ(-1, cache.FindIndexByStartTime(&found, "a", 2000, 0, nullptr, 0));
    cache.Clear(1);
    EXPECT_EQ(-1, cache.GetEventMarker("b"));
}
