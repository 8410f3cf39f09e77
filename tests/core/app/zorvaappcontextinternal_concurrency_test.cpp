#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/app/zorvaappcontextinternal.h"
#include "core_fakes.h"
#include "support/eventually.h"

namespace {

using coretest::destroyedTasks;
using coretest::QuickTask;
using coretest::ScriptedTask;

// 256 tasks submitted from four threads run on the executor and each posts one result; all are
// deleted by the executor.
TEST(ZorvaAppContextConcurrencyTest, RunsManyTasksFromSeveralThreads) {
    ZorvaAppContextInternal context;
    KXWMsgQueue* results = context.GetAppQueue(1);
    ASSERT_NE(nullptr, results);
    const int before = destroyedTasks().load();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 64;
    std::vector<uint32_t> ids[kThreads];
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                uint32_t id = 0;
                int code = -3;
                // The executor has 256 slots; a full table answers busy and deletes the task,
                // and the test tries again with a new one.
                while (code == -3) {
                    auto* task = new QuickTask(&id, &context);
                    task->SetOutQueue(results);
                    task->kind = ZORVA_RESULT_VALUE;
                    task->value = t * kPerThread + i;
                    code = context.SubmitExecutorTask(task, 1, 1);
                    if (code == -3) {
                        refused++;
                        std::this_thread::yield();
                    }
                }
                ASSERT_EQ(0, code);
                ids[t].push_back(id);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each id's result carries the value its task was given.
    std::set<uint32_t> seen;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(static_cast<size_t>(kPerThread), ids[t].size());
        for (int i = 0; i < kPerThread; ++i) {
            ZorvaResultMessage message{};
            ASSERT_TRUE(testenv::eventually([&] {
                return ZorvaUtils::Wait(static_cast<int32_t>(ids[t][i]), 0, &message.msg,
                                        results) == 0;
            }));
            EXPECT_EQ(0, message.msg.iParam0);
            EXPECT_EQ(t * kPerThread + i, message.msg.iParam1);
            EXPECT_TRUE(seen.insert(ids[t][i]).second);
        }
    }
    // Every task was deleted once: by the executor after its result, or by a refused submit.
    EXPECT_TRUE(testenv::eventually([&] {
        return destroyedTasks().load() - before == kThreads * kPerThread + refused.load();
    }));
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), seen.size());
}

// Owned tasks submitted from several threads while others cancel them: every task is deleted
// exactly once and posts exactly one result, finished or cancelled.
TEST(ZorvaAppContextConcurrencyTest, CancelsWhileTasksRun) {
    ZorvaAppContextInternal context;
    KXWMsgQueue* results = context.GetAppQueue(1);
    const int before = destroyedTasks().load();
    constexpr int kTasks = 256;
    std::vector<uint32_t> ids(kTasks);
    std::atomic<int> submitted{0};
    // Half never finish on their own (they wait for a comm reply that never comes); at most
    // 128 hold a slot at once, so the 256-slot table never refuses.
    std::thread submitter([&] {
        for (int i = 0; i < kTasks; ++i) {
            ScriptedTask* task = i % 2 == 0 ? new ScriptedTask(&ids[i], &context, 1000 + i)
                                            : new QuickTask(&ids[i], &context);
            task->SetOutQueue(results);
            ASSERT_EQ(0, context.SubmitExecutorTask(task, 1, 1));
            submitted.store(i + 1, std::memory_order_release);
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < kTasks; i += 2) {
            while (submitted.load(std::memory_order_acquire) <= i) {
                std::this_thread::yield();
            }
            EXPECT_EQ(0, context.CancelExecutorTasks(&ids[i], 1));
        }
    });
    submitter.join();
    canceller.join();
    for (int i = 0; i < kTasks; ++i) {
        ZorvaResultMessage message{};
        ASSERT_TRUE(testenv::eventually([&] {
            return ZorvaUtils::Wait(static_cast<int32_t>(ids[i]), 0, &message.msg, results) == 0;
        }));
        EXPECT_EQ(i % 2 == 0 ? -13 : 0, message.msg.iParam0) << i;
        ZorvaResultMessage again{};
        EXPECT_EQ(-2, ZorvaUtils::Wait(static_cast<int32_t>(ids[i]), 0, &again.msg, results));
    }
    EXPECT_TRUE(testenv::eventually([&] { return destroyedTasks().load() - before == kTasks; }));
}

}  // namespace
