#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ram_folder.h"
#include "support/test_env.h"
#include "util/store/kxnvram.h"
#include "util/store/kxsqlite.h"

namespace {

// The files go to shared memory (testenv::RamFolder): these tests check that no write is lost
// between threads and connections, not how fast the disk flushes.
constexpr int kWritesPerThread = 1000;
// A connection that meets another's write lock waits for it up to KX_SQLITE_BUSY_TIMEOUT_MS
// (10 s), and SQLite's busy wait polls: while the other store commits back to back, the waiting
// one rarely finds the lock free, so its wait may last as long as the other's whole run. Under
// ThreadSanitizer beside one busy thread per core, 2 x 1 000 writes took up to 7.2 s, too close
// to the time-out; 2 x 300 keep the longest possible wait near 2.2 s, a factor of 4.5 below it.
constexpr int kWritesPerStore = 300;

std::string keyOf(int thread, int i) {
    return "/t" + std::to_string(thread) + "/k" + std::to_string(i);
}

// Every key of both threads holds its value, read through a fresh store.
void expectAllWritten(const std::string& path, int perThread) {
    KXNvram check;
    KXNvramReset(&check);
    ASSERT_EQ(KXNvramOpen(&check, path.c_str()), 0);
    int missing = 0;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < perThread; ++i) {
            int32_t v = -1;
            if (KXNvramGetInt(&check, &v, keyOf(t, i).c_str()) != 0 || v != t * 100000 + i) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(KXNvramExists(&check, "/t"), 2 * perThread);
    KXNvramClose(&check);
}

void writeAll(KXNvram* nvram, int thread, int count, std::atomic<int>* failures) {
    for (int i = 0; i < count; ++i) {
        if (KXNvramSetInt(nvram, thread * 100000 + i, keyOf(thread, i).c_str()) != 0) {
            ++*failures;
        }
    }
}

TEST(KxNvramConcurrencyTest, TwoThreadsShareOneStore) {
    // Two threads writing different keys through one store lose no write.
    testenv::RamFolder folder("nvram");
    std::string path = folder.path() + "/shared.db";
    KXNvram nvram;
    KXNvramReset(&nvram);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    std::atomic<int> failures{0};
    std::thread a(writeAll, &nvram, 0, kWritesPerThread, &failures);
    std::thread b(writeAll, &nvram, 1, kWritesPerThread, &failures);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(KXNvramClose(&nvram), 0);
    expectAllWritten(path, kWritesPerThread);
}

TEST(KxNvramConcurrencyTest, TwoStoresOnOneFile) {
    // Two stores (connections) on one file, one per thread, lose no write: a busy file is
    // waited for.
    testenv::RamFolder folder("nvram");
    std::string path = folder.path() + "/two.db";
    KXNvram first, second;
    KXNvramReset(&first);
    KXNvramReset(&second);
    ASSERT_EQ(KXNvramOpen(&first, path.c_str()), 0);
    ASSERT_EQ(KXNvramOpen(&second, path.c_str()), 0);
    std::atomic<int> failures{0};
    std::thread a(writeAll, &first, 0, kWritesPerStore, &failures);
    std::thread b(writeAll, &second, 1, kWritesPerStore, &failures);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(KXNvramClose(&first), 0);
    ASSERT_EQ(KXNvramClose(&second), 0);
    expectAllWritten(path, kWritesPerStore);
}

TEST(KxNvramConcurrencyTest, WriteWaitsForAnotherConnection) {
    // A write that meets another connection's write lock waits for its commit and succeeds.
    std::string path = testenv::makeTempDir("nvrambusy") + "/busy.db";
    KXSqlite store{};
    ASSERT_EQ(KXSqliteOpen(path.c_str(), &store), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES('other', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::atomic<bool> written{false};
    std::atomic<int> result{1};
    std::thread writer([&] {
        result = KXSqliteWriteInt(2, "mine", &store);
        written = true;
    });
    // While the other connection holds its lock the write must still be pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written.load());
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.join();
    sqlite3_close(other);
    EXPECT_EQ(result.load(), 0);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "mine", &store), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(KXSqliteGetInt(&v, "other", &store), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(KXSqliteClose(&store), 0);
}

}  // namespace
