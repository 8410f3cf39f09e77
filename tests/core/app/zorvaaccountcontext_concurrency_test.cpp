#include "core/app/zorvaaccountcontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context_fixture.h"
#include "core/store/store_test_util.h"
#include "support/eventually.h"
#include "support/test_env.h"

namespace {

// Four threads sign in accounts of their own (each new account first, then again) while a
// fifth copies the list: no save is lost from the list or the table, every copy is whole and
// sorted, and the table ends as the list ends.
TEST(AccountContextConcurrencyTest, SavesWhileCopyingLoseNothing) {
    const std::string path = testenv::makeTempDir("accountconc") + "/account.db";
    ZorvaAccountContext account;
    ASSERT_EQ(0, account.Open(path.c_str()));
    constexpr int kThreads = 4;
    constexpr int kAccounts = 12;
    std::atomic<bool> done{false};
    std::atomic<int> badCopies{0};
    std::thread copier([&] {
        while (!done.load()) {
            ZorvaAppLoginHistoryList copy;
            account.CopyHistory(&copy, 0);
            for (int32_t i = 1; i < copy.Count(); ++i) {
                if (copy.Get(i - 1)->AccountIndex > copy.Get(i)->AccountIndex) {
                    badCopies++;
                }
            }
        }
    });
    std::vector<std::thread> savers;
    for (int t = 0; t < kThreads; ++t) {
        savers.emplace_back([&account, t] {
            for (int round = 0; round < 2; ++round) {
                for (int a = 0; a < kAccounts; ++a) {
                    const std::string name = "t" + std::to_string(t) + "a" + std::to_string(a);
                    account.SaveLoginHistory(coretest::historyRecord(name.c_str(), 0), 0);
                }
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    done = true;
    copier.join();
    EXPECT_EQ(0, badCopies.load());

    ZorvaAppLoginHistoryList list;
    ASSERT_EQ(0, account.CopyHistory(&list, 0));
    ASSERT_EQ(kThreads * kAccounts, list.Count());
    std::set<int64_t> indexes;
    for (int32_t i = 0; i < list.Count(); ++i) {
        indexes.insert(list.Get(i)->AccountIndex);
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kAccounts), indexes.size());
    const std::vector<std::string> rows = storetest::query(
        path, "SELECT Account, AccountIndex FROM ZorvaUesrAccount ORDER BY AccountIndex");
    ASSERT_EQ(static_cast<size_t>(list.Count()), rows.size());
    for (int32_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(
            std::string(list.Get(i)->Account) + "|" + std::to_string(list.Get(i)->AccountIndex),
            rows[static_cast<size_t>(i)]);
    }
}

// The enterprise-list reply replaces every entry (under the lock, as its task does) while another
// thread reads the current enterprise: each copy it gets is one whole entry of one generation,
// never a freed or half-replaced one.
TEST(AccountContextConcurrencyTest, CurrentEnterpriseCopiesStayWhole) {
    const std::string path = testenv::makeTempDir("enterprises") + "/account.db";
    ZorvaAccountContext account;
    ASSERT_EQ(0, account.Open(path.c_str()));
    account.SetCurrentEnterpriseID(2);
    constexpr int kGenerations = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            KXWZorvaEnterprise_s copy{};
            if (account.FindCurrentEnterprise(&copy) != 0) {
                continue;
            }
            found++;
            // Name and root carry the same generation, and the id the one asked for.
            const std::string name = copy.szEnterpriseName;
            const std::string root = copy.szRootProjectId;
            if (copy.iEnterpriseId != 2 || name.size() < 2 || root != "r" + name.substr(1)) {
                torn++;
            }
        }
    });
    for (int generation = 0; generation < kGenerations; ++generation) {
        account.Lock();
        KXArrayList<KXWZorvaEnterprise_s>* list = account.GetEnterpriseList();
        list->Clear();
        for (int32_t id = 1; id <= 3; ++id) {
            auto* entry = new KXWZorvaEnterprise_s{};
            entry->iEnterpriseId = id;
            std::snprintf(entry->szEnterpriseName, sizeof(entry->szEnterpriseName), "n%d-%d",
                          generation, id);
            std::snprintf(entry->szRootProjectId, sizeof(entry->szRootProjectId), "r%d-%d",
                          generation, id);
            list->Add(entry);
        }
        account.Unlock();
        // Let the reader in between replacements now and then.
        if (generation % 64 == 0) {
            std::this_thread::yield();
        }
    }
    // The reader gets at least one copy of the last generation before it stops.
    testenv::eventually([&] { return found.load() > 0; }, 10000);
    done = true;
    reader.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(0, torn.load());
}

}  // namespace
