#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "context_fixture.h"
#include "core/app/zorvaappbroadcasttask.h"

namespace {

// Session ends while another thread signs the same account in again, saves others and deletes
// and re-adds the account: the check never touches a freed entry (ASan / TSan) and the history
// stays whole and sorted.
TEST(SessionCheckConcurrencyTest, SessionEndsBesideSignInsAndDeletes) {
    coretest::ContextWithStores c;
    ZorvaAppSessionCheck check(&c.context);
    c.context.SetSessionDelegate(&check);
    auto schema = std::make_unique<CommConfig>();
    ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    c.context.SetPrivateComm(
        std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", 1, "*.example.test"));
    c.context.GetPrivateComm()->SetUserName("alice");
    constexpr int kRounds = 60;
    std::atomic<int> ended{0};
    std::atomic<bool> signing{true};
    std::thread signer([&] {
        for (int i = 0; i < kRounds; ++i) {
            c.account()->SaveLoginHistory(coretest::historyRecord("alice", 0), 0);
            c.account()->SetPrivateLogin(1, "alice");
            const std::string other = "user" + std::to_string(i % 5);
            c.account()->SaveLoginHistory(coretest::historyRecord(other.c_str(), 0), 0);
            if (i % 3 == 0) {
                c.account()->DeleteAccount("alice", 0);
            }
        }
        signing = false;
    });
    std::thread checker([&] {
        while (signing.load()) {
            ended += c.context.CheckSessionError(-82402);
        }
    });
    signer.join();
    checker.join();
    // Once more with alice surely signed in and remembered.
    c.account()->SaveLoginHistory(coretest::historyRecord("alice", 0), 0);
    c.account()->SetPrivateLogin(1, "alice");
    ended += c.context.CheckSessionError(-82402);
    EXPECT_EQ(0, c.account()->FindLoginHistory(nullptr, "alice", 0)->AutoLogin);
    c.context.SetSessionDelegate(nullptr);
    EXPECT_GT(ended.load(), 0);
    ZorvaAppLoginHistoryList list;
    ASSERT_EQ(0, c.account()->CopyHistory(&list, 0));
    for (int32_t i = 1; i < list.Count(); ++i) {
        EXPECT_LE(list.Get(i - 1)->AccountIndex, list.Get(i)->AccountIndex);
    }
    // The handler's queue of 64 drops its oldest waiting task when full, so a burst may lose
    // broadcasts, never invent one.
    const size_t broadcasts = c.broadcasts(1).size();
    EXPECT_GE(broadcasts, 1u);
    EXPECT_LE(broadcasts, static_cast<size_t>(ended.load()));
}

}  // namespace
