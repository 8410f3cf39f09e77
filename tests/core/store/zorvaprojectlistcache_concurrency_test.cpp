#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/store/zorvaprojectlistcache.h"
#include "store_test_util.h"

namespace {

constexpr int kRounds = 300;
constexpr int kRoots = 5;
constexpr int kChildren = 4;

ZorvaProject* project(const std::string& id, int level) {
    auto* p = new ZorvaProject();
    std::strncpy(p->ProjectID, id.c_str(), sizeof(p->ProjectID) - 1);
    p->ProjectLv = level;
    return p;
}

// One thread rebuilds the cache again and again (clear, then root and child projects with a
// region each, as the project loading does) while another reads it the way the tree screens do
// (lock, walk the root list and look children up, unlock) and asks for every id: the reader
// only ever sees whole rebuilds and nothing races (the ThreadSanitizer run checks the last).
TEST(ProjectListCacheConcurrencyTest, ReadersUnderTheLockBesideARebuild) {
    ZorvaProjectListCache cache;
    const std::string path = testenv::makeTempDir("cacheconcurrency") + "/dev.db";
    ASSERT_EQ(0, cache.Open(path.c_str()));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};

    // Reads counted once the rebuilding has begun. On a busy machine the reader may not be
    // scheduled before 300 rounds are over: the rebuilding waits for the reader's first read and
    // goes on past its rounds until the reader has read beside it (60 s at most).
    std::atomic<int> readsBeside{0};
    std::atomic<bool> rebuilding{false};
    std::thread rebuilder([&] {
        while (reads.load() == 0) {
            std::this_thread::yield();
        }
        rebuilding = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int round = 0; round < kRounds ||
                            (readsBeside.load() == 0 && std::chrono::steady_clock::now() < giveUp);
             ++round) {
            cache.Lock();
            cache.ClearProjects(0);
            for (int r = 0; r < kRoots; ++r) {
                const std::string id = "root" + std::to_string(r);
                ZorvaProject* root = project(id, 1);
                cache.AddProject(root, nullptr, 0);
                for (int c = 0; c < kChildren; ++c) {
                    cache.AddProject(project(id + "-" + std::to_string(c), 2), root, 0);
                }
                auto* region = new ZorvaRegion();
                std::strcpy(region->RegionID, "1");
                cache.AddRegion(id.c_str(), region, nullptr, 0);
            }
            cache.Unlock();
            // Now and then the same work with each operation locking itself.
            if (round % 10 == 0) {
                cache.ClearProjects(1);
                ZorvaProject* root = project("solo", 1);
                cache.AddProject(root, nullptr, 1);
                cache.AddProject(project("solo-child", 2), root, 1);
                cache.ForgetProject("solo-child", 1);
            }
        }
        done = true;
    });
    std::thread reader([&] {
        std::vector<std::string> ids;
        while (!done) {
            cache.Lock();
            KXArrayList<ZorvaProject>* roots = cache.GetProjects();
            // The solo rounds lock per operation, so their steps show one by one; the locked
            // rebuilds must only ever show whole.
            const bool solo =
                roots->Count() > 0 && std::strcmp(roots->Get(0)->ProjectID, "solo") == 0;
            int projects = 0;
            for (int32_t i = 0; !solo && i < roots->Count(); ++i) {
                ZorvaProject* root = roots->Get(i);
                ++projects;
                for (int32_t c = 0; c < root->GetChildCount(); ++c) {
                    auto* child = dynamic_cast<ZorvaProject*>(root->children.Get(c));
                    if (child == nullptr || cache.FindProject(child->ProjectID, 0) != child) {
                        ++torn;
                    }
                    ++projects;
                }
                if (cache.GetProjectRegions(root->ProjectID)->Count() != 1) {
                    ++torn;
                }
            }
            if (!solo && projects != 0 && projects != kRoots * (1 + kChildren)) {
                ++torn;
            }
            cache.Unlock();
            cache.GetAllProjectIDs(&ids);
            if (rebuilding.load()) {
                ++readsBeside;
            }
            ++reads;
        }
    });
    rebuilder.join();
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(readsBeside.load(), 0) << "waited 60 s past the rounds for a read beside them";
}

}  // namespace
