// The index cache used by four threads at once, as the tasks, the pages and the clients use
// it: adds, lookups, the next-event walk, days and clears (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/cloudstorage/zorvacloudstorageindexcache.h"

// Workers 0 and 2 share "dev0" while 1 and 3 share "dev1", so each device's entries are contended
// by two threads, and the clears come from one worker only. Results inside the loop are mostly
// ignored because their values depend on the interleaving; the firm checks wait until the threads
// are joined.
TEST(ZorvaCloudStorageIndexCacheConcurrency, FourThreads) {
    ZorvaCloudStorageIndexCache cache;
    std::atomic<int> found{0};
    auto worker = [&](int id) {
        const std::string dev = "dev" + std::to_string(id % 2);
        for (int i = 0; i < 400; ++i) {
            KXWCloudStorageEvent_s e;
            std::memset(&e, 0, sizeof(e));
            e.lTimestamp = i * 1000;
            e.iDuration = 500;
            e.uEventType = 2;
            cache.AddEventIndexes(dev.c_str(), &e, 1, i, i % 97 == 0);
            KXWCloudStorageEvent_s out{};
            // The lookup time lies 10 past the start just added, but a clear can run in between,
            // so a miss is tolerated and only hits are counted.
            if (cache.FindEventIndex(dev.c_str(), i * 1000 + 10, &out, 0, nullptr, 0) >= 0) {
                found.fetch_add(1);
            }
            const int32_t types[] = {1, 2};
            cache.GetIndexAt(dev.c_str(), -1, &out, 0, types, 2, nullptr);
            const char* day[] = {"20240301"};
            cache.SetDays(dev.c_str(), day, 1);
            cache.HasDay(dev.c_str(), "20240301");
            // Runs at i = 0, 50, ... 350, eight clears in all.
            if (id == 3 && i % 50 == 0) {
                cache.Clear(1);
            }
            // The lock spans both calls, so the list fetched is still guarded while it is sorted.
            cache.Lock();
            ZorvaCloudStorageIndexCache::SortIndexes(cache.GetEventList(dev.c_str()));
            cache.Unlock();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(worker, t);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GT(found.load(), 0);
    cache.Clear(1);
    EXPECT_EQ(-1, cache.GetEventMarker("dev0"));
}
