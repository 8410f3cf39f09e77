#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/store/zorvaaccountdao.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvacloudaccountdao.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvalocalalbumdao.h"
#include "store_test_util.h"
#include "support/ram_folder.h"

namespace {

constexpr int kThreads = 4;
constexpr int kWrites = 1000;
// Rows per write transaction: each commit waits for the disk, so the threads write their rows
// ten at a time, as the stores' owners write whole lists.
constexpr int kBatch = 10;

int64_t count(const std::string& path, const std::string& sql) {
    const auto rows = storetest::query(path, sql);
    return rows.empty() ? -1 : std::stoll(rows[0]);
}

// Four threads, each with its own connection to one file, write 1 000 rows each in write
// transactions of ten rows: every write succeeds (none fails busy) and no row is lost.
TEST(StoreConcurrencyTest, FourConnectionsOnOneFileLoseNoWrite) {
    const std::string path = testenv::makeTempDir("concurrentdownload") + "/downloadlist.db";
    std::vector<std::unique_ptr<ZorvaDownloadListDAO>> daos;
    for (int t = 0; t < kThreads; ++t) {
        daos.push_back(std::make_unique<ZorvaDownloadListDAO>());
        ASSERT_EQ(0, daos.back()->Open(path.c_str()));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; i += kBatch) {
                ZorvaDownloadList list;
                for (int k = i; k < i + kBatch; ++k) {
                    auto* e = new ZorvaDownloadItem_s();
                    std::snprintf(e->FilePath, sizeof(e->FilePath), "/t%d/file%d", t, k);
                    e->Status = k % 5;
                    list.Insert(-1, e);
                }
                if (daos[static_cast<size_t>(t)]->Replace(&list, "acc", t % 2) != 0) {
                    ++failures;
                }
            }
            // And single rows, one transaction each.
            for (int i = 0; i < kBatch; ++i) {
                ZorvaDownloadItem_s e{};
                std::snprintf(e.FilePath, sizeof(e.FilePath), "/t%d/single%d", t, i);
                if (daos[static_cast<size_t>(t)]->ReplaceItem(&e, "acc", t % 2) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kThreads * (kWrites + kBatch), count(path, "SELECT COUNT(*) FROM ZORVADOWNLOADLIST"));
    for (auto& dao : daos) {
        EXPECT_EQ(0, dao->Close());
    }
}

// Four threads, each with its own connection to one file, write 1 000 single rows each, one
// write transaction a row: every write succeeds (none fails busy) and no row is lost.
TEST(StoreConcurrencyTest, FourThreadsWriteAThousandSingleRowsEach) {
    testenv::RamFolder folder("singlerows");
    const std::string path = folder.path() + "/downloadlist.db";
    std::vector<std::unique_ptr<ZorvaDownloadListDAO>> daos;
    for (int t = 0; t < kThreads; ++t) {
        daos.push_back(std::make_unique<ZorvaDownloadListDAO>());
        ASSERT_EQ(0, daos.back()->Open(path.c_str()));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                ZorvaDownloadItem_s e{};
                std::snprintf(e.FilePath, sizeof(e.FilePath), "/t%d/row%d", t, i);
                e.Status = i % 5;
                if (daos[static_cast<size_t>(t)]->ReplaceItem(&e, "acc", t % 2) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kThreads * kWrites, count(path, "SELECT COUNT(*) FROM ZORVADOWNLOADLIST"));
    EXPECT_EQ(kWrites, count(path,
                             "SELECT COUNT(*) FROM ZORVADOWNLOADLIST WHERE FilePath LIKE "
                             "'/t3/row%'"));
    for (auto& dao : daos) {
        EXPECT_EQ(0, dao->Close());
    }
}

// The stores that share account.db write from four threads at once (private and cloud
// histories, and one album DAO shared by two threads), 1 000 rows each in transactions of ten
// rows: all 4 000 rows land.
TEST(StoreConcurrencyTest, StoresSharingAFileWriteTogether) {
    const std::string path = testenv::makeTempDir("concurrentaccount") + "/account.db";
    ZorvaAccountDAO account;
    ZorvaCloudAccountDAO cloud;
    ZorvaLocalAlbumDAO album;
    ASSERT_EQ(0, account.Open(path.c_str()));
    account.Upgrade(0, 1);
    ASSERT_EQ(0, cloud.Open(path.c_str()));
    ASSERT_EQ(0, album.Open(path.c_str()));
    std::atomic<int> failures{0};
    auto history = [&failures](auto* dao, const char* prefix) {
        for (int i = 0; i < kWrites; i += kBatch) {
            ZorvaAppLoginHistoryList list;
            for (int k = i; k < i + kBatch; ++k) {
                auto* e = new ZorvaAppLoginHistory_s();
                std::snprintf(e->Account, sizeof(e->Account), "%s%d", prefix, k);
                std::strcpy(e->Password, "pw");
                e->SavePassword = k % 2;
                list.Insert(-1, e);
            }
            if (dao->Replace(&list) != 0) {
                ++failures;
            }
        }
    };
    auto items = [&failures, &album](int from) {
        for (int i = from; i < from + kWrites; i += kBatch) {
            ZorvaLocalAlbumItemList list;
            for (int k = i; k < i + kBatch; ++k) {
                auto* item = new ZorvaLocalAlbumItemInfo();
                std::snprintf(item->Name, sizeof(item->Name), "item%d.jpg", k);
                list.Insert(-1, item);
            }
            if (album.Save(&list) != 0) {
                ++failures;
            }
        }
    };
    std::thread a(history, &account, "private");
    std::thread b(history, &cloud, "cloud");
    std::thread c(items, 0);
    std::thread d(items, kWrites);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kWrites, count(path, "SELECT COUNT(*) FROM ZorvaUesrAccount"));
    EXPECT_EQ(kWrites, count(path, "SELECT COUNT(*) FROM ZorvaCloudUserAccount"));
    EXPECT_EQ(2 * kWrites, count(path, "SELECT COUNT(*) FROM ZORVALOCALALBUM"));
}

// Readers and a writer of alertmessage.db on separate connections: batches written while other
// threads read are all stored.
TEST(StoreConcurrencyTest, AlertBatchesWhileReading) {
    const std::string path = testenv::makeTempDir("concurrentalert") + "/alertmessage.db";
    ZorvaAlertMessageDAO writer;
    ASSERT_EQ(0, writer.Open(path.c_str()));
    ASSERT_EQ(0, writer.createAlertMsgTableForUser("u", false));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            ZorvaAlertMessageDAO reader;
            if (reader.Open(path.c_str()) != 0) {
                ++failures;
                return;
            }
            while (!done.load()) {
                std::vector<AlertMessage> out;
                if (reader.GetMessages(&out) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<AlertMessage> messages(25);
        for (int i = 0; i < 25; ++i) {
            messages[static_cast<size_t>(i)].MessageId = batch * 25 + i;
            messages[static_cast<size_t>(i)].ProjectId = "p";
        }
        if (writer.UpdateMessages(messages) != 0) {
            ++failures;
        }
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1000, count(path, "SELECT COUNT(*) FROM alert_message_data_table"));
}

}  // namespace
