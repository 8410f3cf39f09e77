#include <gtest/gtest.h>

#include <atomic>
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
    ASSERT_EQ(comm.Init(&config, "10.0.0.1", 80, nullptr), 0);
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
