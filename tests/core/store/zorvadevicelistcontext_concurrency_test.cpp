// The device list context under several threads: one insertion per id, records evicted while
// their links are in use, and the lock order (lock 2 before lock 0, lock 1 never under lock 0).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "core/store/zorvadevicelistcontext.h"
#include "store_test_util.h"

namespace {

std::string id(int i) {
    return "dev-" + std::to_string(i);
}

// Whether `work` finishes within a few seconds (a deadlock does not).
template <typename Work>
bool finishes(std::future<Work>& done) {
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(DeviceListContextConcurrencyTest, TwoThreadsImportingOneIdInsertItOnce) {
    // Both threads import the same 100 tree entries: each id is inserted (and written) once.
    ZorvaDeviceListContext context;
    const std::string path = testenv::makeTempDir("devlistimport") + "/dev.db";
    ASSERT_EQ(context.Open(path.c_str()), 0);
    constexpr int kIds = 100;
    std::vector<std::unique_ptr<ZorvaRegionDevice>> entries;
    for (int i = 0; i < kIds; ++i) {
        entries.emplace_back(new ZorvaRegionDevice());
        std::strcpy(entries.back()->pcDeviceID, id(i).c_str());
    }
    std::atomic<int> inserted{0};
    auto importAll = [&] {
        for (int i = 0; i < kIds; ++i) {
            if (context.AddDeviceFromRegionDevice(entries[i].get(), 1) == 0) {
                inserted.fetch_add(1);
            }
        }
    };
    std::thread a(importAll);
    std::thread b(importAll);
    a.join();
    b.join();
    EXPECT_EQ(inserted.load(), kIds);
    EXPECT_EQ(context.GetDeviceCache()->map.size(), static_cast<size_t>(kIds));
    context.FlushDeviceStore();
    EXPECT_EQ(storetest::query(path, "SELECT count(*) FROM ZorvaDevice"),
              std::vector<std::string>{std::to_string(kIds)});
}

TEST(DeviceListContextConcurrencyTest, EvictionWhileALinkIsInUse) {
    // One thread keeps inserting new records (evicting old ones) while another re-finds recent
    // ids under lock 0, attaches a link when there is none, takes a holder of it and uses it
    // after letting go of the lock. The link outlives its evicted record; every link is
    // unregistered once its last holder goes.
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(1024), 0);
    const CommConfig* schema = &ipctest::deviceSchema();
    std::atomic<int> newest{-1};
    std::atomic<int> used{0};
    {
        ZorvaDeviceListContext context;
        std::thread inserter([&] {
            for (int i = 0; i < 1500; ++i) {
                auto* d = new IPCDevice();
                d->SetCloudDeviceID(id(i).c_str());
                if (context.AddDeviceRecord(id(i).c_str(), d, 1) != 0) {
                    delete d;
                }
                newest.store(i);
            }
        });
        std::thread user([&] {
            for (int round = 0; round < 400; ++round) {
                const int target = newest.load() - (round % 150);
                if (target < 0) {
                    // The inserter has not got that far yet: this round waits for it, so that
                    // a slow start of the other thread cannot use up the rounds.
                    std::this_thread::yield();
                    --round;
                    continue;
                }
                std::shared_ptr<KXWCOMMHLIPC> link;
                context.LockDevices();
                IPCDevice* d = context.GetDevice(id(target).c_str(), 0, 0);
                if (d != nullptr) {
                    if (d->GetCommHL() == nullptr) {
                        IPCAttachInfo_s info{};
                        std::strcpy(info.CloudDeviceID, id(target).c_str());
                        info.LinkKind = 1;
                        IPCDevice::AttachComm(d, &info, nullptr, &executor, schema, nullptr, 0);
                    }
                    link = d->ShareCommHL();
                }
                context.UnlockDevices();
                if (link) {
                    // The record may be gone by now; its link is not.
                    EXPECT_EQ(link->SetDeviceID(id(target).c_str()), 0);
                    EXPECT_STREQ(link->GetDeviceID(), id(target).c_str());
                    std::this_thread::yield();
                    used.fetch_add(1);
                }
            }
        });
        inserter.join();
        user.join();
    }
    EXPECT_GT(used.load(), 0);
    executor.LockExecutor();
    int registered = 0;
    for (int i = 0; i < executor.GetSlotCount(); ++i) {
        registered += executor.GetSlots()[i] != nullptr ? 1 : 0;
    }
    executor.UnlockExecutor();
    EXPECT_EQ(registered, 0);
}

TEST(DeviceListContextConcurrencyTest, TreeFirstAnswersNeverHoldTheTreeUnderTheCache) {
    // While lock 0 is held elsewhere, a tree-first answer waiting for it holds no tree lock.
    ZorvaDeviceListContext context;
    auto* d = new IPCDevice();
    d->SetAlias("only in the cache");
    ASSERT_EQ(context.AddDeviceRecord("cache-only", d, 1), 0);
    context.LockDevices();
    auto answer = std::async(std::launch::async, [&] {
        char name[ZORVA_DEVICE_NAME_SIZE] = {};
        const int rc = context.GetDeviceName("cache-only", name);
        return rc == 0 && std::strcmp(name, "only in the cache") == 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto tree = std::async(std::launch::async, [&] {
        context.LockTree();
        context.UnlockTree();
        return true;
    });
    const bool treeFree = finishes(tree);
    context.UnlockDevices();
    EXPECT_TRUE(treeFree);
    ASSERT_TRUE(finishes(answer));
    EXPECT_TRUE(answer.get());
}

TEST(DeviceListContextConcurrencyTest, LanLockComesBeforeTheCacheLock) {
    // GetNotAddedLanDevices waiting for lock 2 holds no lock 0; mixed callers of every lock
    // finish together.
    ZorvaDeviceListContext context;
    context.LockLanDevices();
    auto copy = std::async(std::launch::async, [&] {
        std::vector<DiscoverResult> out(DISCOVER_RESULT_SLOTS);
        return context.GetNotAddedLanDevices(out.data());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto cache = std::async(std::launch::async, [&] {
        context.LockDevices();
        context.UnlockDevices();
        return true;
    });
    const bool cacheFree = finishes(cache);
    context.UnlockLanDevices();
    EXPECT_TRUE(cacheFree);
    ASSERT_TRUE(finishes(copy));
    EXPECT_EQ(copy.get(), 0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::vector<DiscoverResult> out(DISCOVER_RESULT_SLOTS);
        while (!stop.load()) {
            context.GetNotAddedLanDevices(out.data());
        }
    });
    threads.emplace_back([&] {
        char name[ZORVA_DEVICE_NAME_SIZE];
        while (!stop.load()) {
            context.GetDeviceName("cache-0", name);
            context.SetDeviceName("cache-0", "renamed");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            ZorvaRegionDevice entry;
            std::strcpy(entry.pcDeviceID, ("cache-" + std::to_string(i)).c_str());
            context.AddDeviceFromRegionDevice(&entry, 1);
            auto* region = new ZorvaRegion();
            std::strcpy(region->RegionID, std::to_string(i).c_str());
            if (context.AddRegion(region, nullptr, 1) != 0) {
                delete region;
            }
        }
        stop.store(true);
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(context.GetDeviceCache()->map.size(), 128u);
}

}  // namespace
