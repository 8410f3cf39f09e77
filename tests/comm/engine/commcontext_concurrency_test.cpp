#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/engine/schema_records.h"

// Builders on several threads set values and submit while another thread expires and cancels.
TEST(CommContextConcurrencyTest, SettersSubmitsAndExpiryInParallel) {
    const std::vector<char> schema = commtest::records(commtest::deviceSchema());
    CommConfig config;
    ASSERT_EQ(config.LoadFromMemory(schema.data(), nullptr, 256, 512), 0);
    KXWCOMMUNICATION comm;
    ASSERT_EQ(comm.Init(&config, "127.0.0.1", 9, nullptr), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> submitted{0};
    std::thread sweeper([&]() {
        while (!stop.load()) {
            comm.ExpireMethodQueue();
            comm.m_requestValues.ExpirePages();
            comm.CancelMethod(1);
            comm.SetToken("tok");
        }
    });
    std::vector<std::thread> builders;
    for (int t = 0; t < 4; ++t) {
        builders.emplace_back([&]() {
            char token[KXWCOMM_TOKEN_SIZE];
            for (int i = 0; i < 300; ++i) {
                const int id = KXWCOMMUNICATION::GenCommID();
                EXPECT_EQ(comm.SetIntValue(id, i % 10, "level", "system"), 0);
                EXPECT_EQ(comm.SetStringValueInGroup(id, "cam", "dev_name", "basic", "system"), 0);
                if (comm.CallCommand(2, "level basic", 1000, nullptr, "system", id) == id) {
                    submitted.fetch_add(1);
                }
                comm.GetToken(token);
                comm.m_requestValues.RemoveComm(id);
                comm.Lock();
                CommMethod* method = comm.FindMethodLocked(id);
                if (method != nullptr) {
                    method->iCommID = -1;
                }
                comm.Unlock();
            }
        });
    }
    for (std::thread& builder : builders) {
        builder.join();
    }
    stop.store(true);
    sweeper.join();
    EXPECT_EQ(submitted.load(), 1200);
}

// Readers and writers of one reply store on several threads, some inside clock holds (which
// keep the store's lock and take it again inside), some value by value, one walking the slots
// and expiring pages: every thread reads back exactly the values it stored, and none waits
// forever for a lock another thread left behind.
TEST(CommContextConcurrencyTest, ValueStoreHoldsAndSingleOperations) {
    CommValuePage page;
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::thread walker([&]() {
        while (!stop.load()) {
            page.Lock();
            CommValueIter iter = page.IterInit();
            int seen = 0;
            for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
                 CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
                seen += slot->iCommID >= 0 ? 1 : 0;
            }
            page.Unlock();
            page.ExpirePages();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t]() {
            const bool held = t % 2 == 0;
            for (int round = 0; round < 200; ++round) {
                const int id = KXWCOMMUNICATION::GenCommID();
                std::unique_ptr<CommValuePage::ClockHold> hold;
                if (held) {
                    hold = std::make_unique<CommValuePage::ClockHold>(&page);
                }
                for (int i = 0; i < 40; ++i) {
                    const CommTag tag{0, 1, -1, i, -1, -1, -1};
                    page.SetInt(id, i * 3 + t, &tag);
                }
                {
                    // A nested hold and a walk inside the outer one.
                    CommValuePage::ClockHold nested(&page);
                    page.Lock();
                    page.Unlock();
                }
                for (int i = 39; i >= 0; --i) {
                    const CommTag tag{0, 1, -1, i, -1, -1, -1};
                    int32_t value = -1;
                    if (page.GetInt(id, &value, &tag) != 0 || value != i * 3 + t) {
                        mismatches.fetch_add(1);
                    }
                }
                hold.reset();
                page.RemoveComm(id);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    stop.store(true);
    walker.join();
    EXPECT_EQ(mismatches.load(), 0);
}
