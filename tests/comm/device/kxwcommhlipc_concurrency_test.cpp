#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

TEST(IpcConcurrency, WrappedRequestsFromSeveralThreadsKeepTheirOwnContent) {
    // Four threads wrap requests for their own recorder channels through one client's forward
    // buffer: every wrapper carries its own channel and its own inner request.
    IpcClient ipc;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::vector<int>> ids(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread t asks channel t + 2 for its fish-eye capability (a section the
                // channel's own device names plainly).
                const int id = ipc.client->GetFishEyeCapability(&ipc.queue, channelRoute(t + 2, 1));
                if (id < 0) {
                    ++failures;
                } else {
                    ids[static_cast<size_t>(t)].push_back(id);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    KXWCOMMUNICATION* comm = ipc.client->GetComm();
    EXPECT_EQ(IpcClient::queued(comm), kThreads * kPerThread);
    // Each queued wrapper reports under one of the inner ids its thread got, with that
    // thread's channel and an intact inner request.
    std::map<int, int> channelOfInner;
    for (int t = 0; t < kThreads; ++t) {
        for (int id : ids[static_cast<size_t>(t)]) {
            channelOfInner[id] = t + 2;
        }
    }
    std::vector<int> wrappers;
    comm->Lock();
    for (MethodQueueBlock* block = &comm->m_methodQueue; block != nullptr; block = block->pNext) {
        for (const CommMethod& m : block->methods) {
            if (m.iCommID >= 0) {
                wrappers.push_back(m.iCommID);
            }
        }
    }
    comm->Unlock();
    int checked = 0;
    for (int wrapper : wrappers) {
        CommMethod* method = IpcClient::method(comm, wrapper);
        ASSERT_NE(method, nullptr);
        ASSERT_NE(method->pPreparedMethod, nullptr);
        const auto found = channelOfInner.find(method->pPreparedMethod->iCommID);
        ASSERT_NE(found, channelOfInner.end());
        const std::string text = IpcClient::build(comm, wrapper);
        EXPECT_EQ(member(text, {"channel"}), "\"" + std::to_string(found->second) + "\"");
        EXPECT_EQ(member(text, {"content"}),
                  R"({"method":"get","fish_eye":{"name":["capability"]}})");
        ++checked;
    }
    EXPECT_EQ(checked, kThreads * kPerThread);
}

}  // namespace
