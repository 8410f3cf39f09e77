/*
 * Starts eight threads that call one hosted client at once, then checks in the main thread what
 * they queued. The workers do no checking: they build requests and store the returned ids. After
 * the joins, each body is fetched by its id and compared with the terminal and account name that
 * its thread and loop index give.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/zorva_cloud_fixture.h"

// Eight tasks wrap password-recovery requests at the same time through the one shared request
// text: every envelope carries exactly its own inner request.
TEST(ZorvaCloudConcurrency, PassthroughEnvelopesNeverMix) {
    zorvacloudtest::OfflineCloudClient offline;
    KXWCOMMHLZORVACLOUD& c = *offline.client;
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kEach; ++i) {
                const std::string terminal = "T" + std::to_string(t) + "-" + std::to_string(i);
                const std::string name = "u" + std::to_string(t) + "@example.com";
                // Each thread appends to its own inner vector, and the outer one was sized before
                // the threads started, so the ids need no lock.
                ids[t].push_back(c.GetResetPasswordVeriCode(name.c_str(), "Zorva_Windows",
                                                            terminal.c_str(), nullptr));
            }
        });
    }
    // Joining comes before the first read, so ids[t] is complete here.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(i));
            ASSERT_GE(ids[t][i], 0);
            const std::string body = offline.body(ids[t][i]);
            EXPECT_TRUE(commtest::sameJson(
                body, R"({"method":"getResetPasswordVeriCode","requestData":{"cloudUserName":"u)" +
                          std::to_string(t) +
                          R"(@example.com","accountType":"0","appType":"Zorva_Windows",)"
                          R"("terminalUUID":"T)" +
                          std::to_string(t) + "-" + std::to_string(i) + R"("}})"));
        }
    }
}
