#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipe/pipe_fixture.h"
#include "pipe/share_json.h"

// Requests posted from several threads while the manager's own thread runs: every request is
// answered once, under its own id, and the pipes are released from the posting threads.
namespace {

using pipetest::Device;
using pipetest::request;

class PipeThreads : public pipetest::PipeFixture {};

TEST_F(PipeThreads, ThousandRequestsFromFourThreadsEachAnswered) {
    delegate.add(Device{1001});
    delegate.add(Device{1002});
    ASSERT_EQ(manager->Start(), 0);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::vector<int>> answered(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const ZORVANETWORKPIPEREQUEST r = request(1001 + (i % 2), 1, PIPE_SOURCE_LOCAL);
                int id = -1;
                // The message queue holds 256: a full one refuses, and the caller tries again.
                while ((id = manager->RequestPipe(&r, t)) < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                KXWMsgRecord result{};
                if (!waitResult(id, &result, 30000, false)) {
                    return;
                }
                if (result.msg.iParam0 == 0 && result.msg.lParam == id) {
                    answered[t].push_back(id);
                }
                while (manager->ReleasePipe(id, -1) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int> ids;
    for (const std::vector<int>& list : answered) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kPerThread));
        ids.insert(list.begin(), list.end());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(manager->Quit(), 0);
    EXPECT_EQ(manager->Join(), 0);
    EXPECT_EQ(manager->PipeCount(), 0);
}

// Requesters on four threads hang share JSON on relay requests and free it as soon as
// RequestPipe returns, while the manager's thread starts the relay attempts that send it: each
// request is still served, and the manager never reads what a requester freed.
TEST_F(PipeThreads, RequestersFreeTheirShareJsonWhileTheManagerRuns) {
    delegate.add(Device{1001});
    delegate.add(Device{1002});
    ASSERT_EQ(manager->Start(), 0);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<int> served(kThreads, 0);
    // What each thread saw last that was not a served request, for the failure message.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZORVANETWORKPIPEREQUEST r = request(1001 + (i % 2), 1, PIPE_SOURCE_RELAY);
                int id = -1;
                {
                    const sharetest::ShareJson requester("share-" + std::to_string(t));
                    if (!requester.valid()) {
                        return;
                    }
                    requester.fill(&r);
                    while ((id = manager->RequestPipe(&r, t)) < 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }  // the requester's JSON is gone before the manager reads the request
                KXWMsgRecord result{};
                if (!waitResult(id, &result, 30000, false)) {
                    seen[static_cast<size_t>(t)] =
                        "request " + std::to_string(i) + ": no result within 30 s";
                    return;
                }
                if (result.msg.iParam0 == 0 && result.msg.iParam1 == PIPE_SOURCE_RELAY) {
                    ++served[static_cast<size_t>(t)];
                } else {
                    seen[static_cast<size_t>(t)] = "request " + std::to_string(i) + ": result " +
                                                   std::to_string(result.msg.iParam0) + " source " +
                                                   std::to_string(result.msg.iParam1);
                }
                while (manager->ReleasePipe(id, -1) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!waitResult(id, &result, 30000, false) ||
                    result.msg.iParam0 != ZORVA_PIPE_RESULT_DELETED) {
                    seen[static_cast<size_t>(t)] =
                        "request " + std::to_string(i) + ": its release was not answered deleted";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(served[static_cast<size_t>(t)], kPerThread)
            << "thread " << t << ": " << seen[static_cast<size_t>(t)];
    }
    EXPECT_EQ(manager->Quit(), 0);
    EXPECT_EQ(manager->Join(), 0);
    EXPECT_EQ(manager->PipeCount(), 0);
}

}  // namespace
