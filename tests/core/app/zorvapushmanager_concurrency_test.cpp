// The push manager's task bookkeeping from the threads that change it: the login and logout tasks
// on the executor and the core's clean-up on the handler thread start and stop the push task at
// the same time, while others ask whether one runs.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "support/eventually.h"
#include "util/queue/kxwexecutor.h"

namespace {

int occupiedSlots(KXEXECUTORTHREAD* executor) {
    int count = 0;
    executor->LockTasks();
    for (int i = 0; i < executor->GetSlotCount(); ++i) {
        count += executor->GetTaskTable()[i] != nullptr ? 1 : 0;
    }
    executor->UnlockTasks();
    return count;
}

// Two threads sign in and out over and over while a third reads the bookkeeping: at most one
// push task runs at a time, so once both are done and the last one is stopped no task is left on
// the executor.
TEST(PushManagerConcurrency, StartAndStopFromTwoThreads) {
    constexpr int kRounds = 200;
    ZorvaAppContextInternal context;
    ZorvaPushManager* manager = ZorvaPushManager::GetInstance();
    ASSERT_NE(nullptr, manager);
    ASSERT_EQ(0, manager->setZorvaAppContextInternal(&context));

    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    auto signInAndOut = [&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kRounds; ++i) {
            manager->OnLogin();
            manager->OnLogout();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(signInAndOut);
    threads.emplace_back(signInAndOut);
    std::thread reader([&] {
        while (!done.load()) {
            const bool running = manager->HasTask();
            const uint32_t id = manager->GetTaskRequestId();
            EXPECT_EQ(&context, manager->getZorvaAppContextInternal());
            (void)running;
            (void)id;
            std::this_thread::yield();
        }
    });
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    done = true;
    reader.join();

    manager->stop();
    EXPECT_FALSE(manager->HasTask());
    EXPECT_EQ(0u, manager->GetTaskRequestId());
    EXPECT_TRUE(
        testenv::eventually([&] { return occupiedSlots(context.GetExecutor()) == 0; }, 10000))
        << occupiedSlots(context.GetExecutor()) << " push tasks left running";
    ZorvaPushManager::ReleaseInstance();
}

}  // namespace
