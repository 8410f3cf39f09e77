/*
 * Lets four threads build 40 requests each on one client, feeds the replies from the main thread,
 * then lets four threads read them back. The joins keep these phases apart, so builders overlap
 * only with builders and readers only with readers. Project names and region ids are derived from
 * thread and index, which makes a mixed-up comm id visible as a wrong value.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/zorva_fixture.h"

// Four tasks share one client: their requests and replies stay apart by comm id, whether they
// build at the same time or read their replies at the same time.
TEST(ZorvaClientConcurrency, TasksShareOneClient) {
    zorvatest::OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kEach; ++i) {
                const std::string project = "p" + std::to_string(t) + "-" + std::to_string(i);
                // Each thread appends only to its own inner vector, and the outer one is already
                // sized, so no lock is needed.
                ids[t].push_back(c.GetRootRegions(project.c_str(), t, nullptr));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const int id = ids[t][i];
            ASSERT_GE(id, 0);
            const std::string project = "p" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_TRUE(commtest::sameJson(
                offline.body(id),
                R"({"projectId":")" + project + R"(","sysType":)" + std::to_string(t) + "}"));
            // The region id encodes its owner: thread 2, request 7 gives 2007, unique because i
            // stays below 1000.
            ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"regionId":)" +
                                            std::to_string(t * 1000 + i) +
                                            R"(,"regionName":"r","order":1,"regionLevel":1,)"
                                            R"("sysType":1,"parentId":0,"projectId":")" +
                                            project + R"(","hasChildren":0}]})"),
                      0);
        }
    }
    // The joined thread objects must go before the vector is reused, since joining them again
    // would throw.
    threads.clear();
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kEach; ++i) {
                KXArrayList<KXWZorvaRegion_s> regions;
                // The count is tested before Get(0), so an empty list is never indexed.
                if (c.OnGetRootRegions(ids[t][i], &regions) != 0 || regions.Count() != 1 ||
                    regions.Get(0)->iRegionId != t * 1000 + i) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}
