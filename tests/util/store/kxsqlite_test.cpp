#include "util/store/kxsqlite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/busy_load_process.h"
#include "support/log_capture.h"
// Every disk sync of this program is counted, and held as long as a test asks.
#include "support/slow_sync.h"
#include "support/test_env.h"

namespace {

class KxSqliteTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("sqlite") + "/store.db";
        ASSERT_EQ(KXSqliteOpen(path_.c_str(), &store_), 0);
    }
    void TearDown() override { EXPECT_EQ(KXSqliteClose(&store_), 0); }

    std::string path_;
    KXSqlite store_{};
};

TEST_F(KxSqliteTest, ReopenKeepsValues) {
    // A closed store opens again on the same file (the BlobValue column already there).
    ASSERT_EQ(KXSqliteWriteInt(7, "cfg/a", &store_), 0);
    ASSERT_EQ(KXSqliteClose(&store_), 0);
    EXPECT_EQ(store_.db, nullptr);
    ASSERT_EQ(KXSqliteOpen(path_.c_str(), &store_), 0);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "cfg/a", &store_), 0);
    EXPECT_EQ(v, 7);
    // An open store refuses a second open.
    EXPECT_EQ(KXSqliteOpen(path_.c_str(), &store_), -1);
}

TEST_F(KxSqliteTest, ReadsDoNotWaitForAnotherConnectionsWrite) {
    // The client's screens read settings while threads of its own commit to the same file: a
    // read sees the last committed value at once, whatever write another connection holds
    // open (without a write-ahead log it waited the whole busy time-out and failed).
    ASSERT_EQ(KXSqliteWriteInt(7, "cfg/a", &store_), 0);
    sqlite3* writer = nullptr;
    ASSERT_EQ(KXSqliteOpenConnection(path_.c_str(), 172, &writer), 0);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; CREATE TABLE held(x); INSERT INTO held VALUES(1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "cfg/a", &store_), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    // The file still reads back in a new store once every connection is closed.
    ASSERT_EQ(KXSqliteClose(&store_), 0);
    ASSERT_EQ(KXSqliteOpen(path_.c_str(), &store_), 0);
    EXPECT_EQ(KXSqliteGetInt(&v, "cfg/a", &store_), 0);
    EXPECT_EQ(v, 7);
}

TEST_F(KxSqliteTest, ACommitWaitsForNoDiskSync) {
    // Settings are written from the screens' thread, one commit each: none of them waits for
    // the disk (on a busy disk each sync held that thread for up to a second). The values are
    // all there for a new connection, and the log still syncs when it is checkpointed.
    ASSERT_EQ(KXSqliteWriteInt(1, "cfg/first", &store_), 0);
    const int before = testenv::g_diskSyncs.load();
    constexpr int kWrites = 40;
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(KXSqliteWriteInt(i, ("cfg/" + std::to_string(i)).c_str(), &store_), 0);
    }
    EXPECT_EQ(testenv::g_diskSyncs.load() - before, 0)
        << "disk syncs during " << kWrites << " commits";
    KXSqlite other{};
    ASSERT_EQ(KXSqliteOpen(path_.c_str(), &other), 0);
    int32_t v = -1;
    EXPECT_EQ(KXSqliteGetInt(&v, "cfg/39", &other), 0);
    EXPECT_EQ(v, 39);
    EXPECT_EQ(KXSqliteClose(&other), 0);
    const int beforeCheckpoint = testenv::g_diskSyncs.load();
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(store_.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                        nullptr),
              SQLITE_OK);
    EXPECT_GT(testenv::g_diskSyncs.load() - beforeCheckpoint, 0) << "a checkpoint synced nothing";
}

TEST(KxSqliteBusyTest, AStoreGetsItsWritesInWhileAnotherCommitsBackToBack) {
    // Two stores on one file on the disk, beside one busy thread per core: one commits back to
    // back and syncs every commit, each sync taking 25 ms, so it holds the write lock nearly all
    // the time; the other's writes still all go in while that stream goes on, and neither store
    // loses a write.
    const std::string path = testenv::makeTempDir("sqlitebusy") + "/shared.db";
    const testenv::BusyLoadProcess load(ZORVA_BUSYLOAD_PROGRAM);
    ASSERT_TRUE(load.started());
    KXSqlite streamer{};
    ASSERT_EQ(KXSqliteOpen(path.c_str(), &streamer), 0);
    ASSERT_EQ(sqlite3_exec(streamer.db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const testenv::SlowSyncs slow(25);
    std::atomic<int> streamed{0};
    std::atomic<int> streamFailures{0};
    std::atomic<bool> writerDone{false};
    bool streamRanOut = false;
    std::thread stream([&] {
        // Goes on until the other store is done; the bound only ends a stream that the other
        // store never got into.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        for (int i = 0; !writerDone.load(); ++i) {
            if (std::chrono::steady_clock::now() > end) {
                streamRanOut = true;
                break;
            }
            const std::string key = "stream/" + std::to_string(i);
            streamFailures += KXSqliteWriteInt(i, key.c_str(), &streamer) != 0;
            streamed = i + 1;
        }
    });
    // Begins once the stream has made its first two commits.
    while (streamed.load() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KXSqlite writer{};
    constexpr int kWrites = 5;
    int written = 0;
    if (KXSqliteOpen(path.c_str(), &writer) == 0) {
        for (; written < kWrites; ++written) {
            const std::string key = "writer/" + std::to_string(written);
            if (KXSqliteWriteInt(100 + written, key.c_str(), &writer) != 0) {
                break;
            }
        }
    }
    writerDone = true;
    stream.join();
    EXPECT_EQ(written, kWrites);
    // The writes went in while the stream went on, not after it.
    EXPECT_FALSE(streamRanOut);
    EXPECT_EQ(streamFailures.load(), 0);
    // Taking turns, the stream commits about once for each of the other store's writes; a few
    // more for that store's start and end.
    EXPECT_LE(streamed.load(), 2 * kWrites + 6) << "the stream kept the writes out for more turns";
    int32_t count = -1;
    ASSERT_EQ(KXSqliteCountByPrefix(&count, "writer/", &streamer), 0);
    EXPECT_EQ(count, written);
    ASSERT_EQ(KXSqliteCountByPrefix(&count, "stream/", &streamer), 0);
    EXPECT_EQ(count, streamed.load());
    for (int i = 0; i < written; ++i) {
        int32_t v = -1;
        EXPECT_EQ(KXSqliteGetInt(&v, ("writer/" + std::to_string(i)).c_str(), &streamer), 0);
        EXPECT_EQ(v, 100 + i);
    }
    EXPECT_EQ(KXSqliteClose(&writer), 0);
    EXPECT_EQ(KXSqliteClose(&streamer), 0);
}

// The descriptors of this process open on the file.
int openDescriptorsOf(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) {
            ++count;
        }
    }
    return count;
}

// Holds the shared lock of a writer that waits for its turn, on the lock file the path names.
class WaitingWriter {
public:
    explicit WaitingWriter(const std::string& lockPath)
        : fd_(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~WaitingWriter() { leave(); }
    WaitingWriter(const WaitingWriter&) = delete;
    WaitingWriter& operator=(const WaitingWriter&) = delete;

    bool locked() const { return locked_; }
    void leave() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
    bool locked_ = false;
};

TEST_F(KxSqliteTest, TheWritersFileStaysOpenForTheStoresLife) {
    // The writers' lock file is opened with the store, not by each write: many writes open it
    // no more, the store holds one descriptor on it all along, and closing the store closes it.
    const std::string lockPath = path_ + "-writers";
    ASSERT_EQ(KXSqliteWriteInt(0, "cfg/first", &store_), 0);
    EXPECT_EQ(openDescriptorsOf(lockPath), 1);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: identical events in a row would be read as one.
    ASSERT_GE(inotify_add_watch(watch, lockPath.c_str(), IN_OPEN | IN_CLOSE), 0);
    constexpr int kWrites = 20;
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(KXSqliteWriteInt(i, ("cfg/" + std::to_string(i)).c_str(), &store_), 0);
    }
    const char* array[] = {"cfg/a", "cfg/b"};
    const int32_t values[] = {1, 2};
    ASSERT_EQ(KXSqliteSetIntArray(values, array, 2, &store_), 0);
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, 0) << "opens of the writers' file over " << kWrites + 1 << " writes";
    EXPECT_EQ(openDescriptorsOf(lockPath), 1);
    ASSERT_EQ(KXSqliteClose(&store_), 0);
    EXPECT_EQ(openDescriptorsOf(lockPath), 0);
    ASSERT_EQ(KXSqliteOpen(path_.c_str(), &store_), 0);
}

TEST_F(KxSqliteTest, AWritersFileChangedUnderTheStoreStillMakesItTakeItsTurn) {
    // The lock file deleted, or replaced by another file, while the store is open: a writer
    // that waits at the file now at the path still goes before the store's next write, which
    // goes in once that writer has left.
    const std::string lockPath = path_ + "-writers";
    struct Case {
        const char* name;
        void (*change)(const std::string& lockPath);
    };
    const Case cases[] = {
        {"deleted", [](const std::string& p) { std::filesystem::remove(p); }},
        {"replaced",
         [](const std::string& p) {
             std::ofstream(p + ".new") << "";
             std::filesystem::rename(p + ".new", p);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KXSqliteWriteInt(round, "cfg/before", &store_), 0);
        c.change(lockPath);
        WaitingWriter other(lockPath);
        ASSERT_TRUE(other.locked());
        auto write = std::async(std::launch::async,
                                [&] { return KXSqliteWriteInt(round, "cfg/after", &store_); });
        // While the other waits, the store's write must not go in.
        EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the store wrote past a writer waiting at the new lock file";
        other.leave();
        EXPECT_EQ(write.get(), 0);
        int32_t v = -1;
        EXPECT_EQ(KXSqliteGetInt(&v, "cfg/after", &store_), 0);
        EXPECT_EQ(v, round);
        ++round;
    }
}

TEST(KxSqliteOpenTest, OpenFailures) {
    // A file that is no database, a path too long and a missing folder leave the store closed.
    std::string dir = testenv::makeTempDir("sqliteopen");
    std::string text = dir + "/notes.txt";
    std::ofstream(text) << "this is not a database file, just some text that is long enough";
    KXSqlite store{};
    EXPECT_EQ(KXSqliteOpen(text.c_str(), &store), -1);
    EXPECT_EQ(store.db, nullptr);
    EXPECT_EQ(store.mutex, nullptr);
    std::string longPath = dir + "/" + std::string(173 - dir.size() - 1, 'd');
    ASSERT_EQ(longPath.size(), 173u);
    EXPECT_EQ(KXSqliteOpen(longPath.c_str(), &store), -1);
    EXPECT_EQ(KXSqliteOpen((dir + "/no/such/folder.db").c_str(), &store), -1);
    EXPECT_EQ(KXSqliteOpen(nullptr, &store), -1);
    EXPECT_EQ(KXSqliteClose(&store), 0);
    // Calls on a closed store fail.
    int32_t v = 3;
    EXPECT_EQ(KXSqliteGetInt(&v, "k", &store), -1);
    EXPECT_EQ(KXSqliteWriteInt(1, "k", &store), -1);
    EXPECT_EQ(v, 3);
}

TEST_F(KxSqliteTest, AbsentKeysLeaveOutputs) {
    // Every read of a missing key answers -1 and writes nothing.
    int32_t i = 11;
    int64_t l = 12;
    uint64_t u = 13;
    char s[8] = "keep";
    char b[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(KXSqliteGetInt(&i, "none", &store_), -1);
    EXPECT_EQ(KXSqliteGetLong(&l, "none", &store_), -1);
    EXPECT_EQ(KXSqliteGetULong(&u, "none", &store_), -1);
    EXPECT_EQ(KXSqliteGetString(s, sizeof(s), "none", &store_), -1);
    EXPECT_EQ(KXSqliteGetBlob(b, sizeof(b), "none", &store_), -1);
    EXPECT_EQ(KXSqliteGetInt(&i, nullptr, &store_), -1);
    EXPECT_EQ(i, 11);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(u, 13u);
    EXPECT_STREQ(s, "keep");
    EXPECT_EQ(std::memcmp(b, "keep", 4), 0);
}

TEST_F(KxSqliteTest, IntegersRoundTrip) {
    // int, signed and unsigned 64-bit values come back exactly, extremes included.
    for (int32_t v : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
        ASSERT_EQ(KXSqliteWriteInt(v, "i", &store_), 0);
        int32_t out = 0;
        ASSERT_EQ(KXSqliteGetInt(&out, "i", &store_), 0);
        EXPECT_EQ(out, v);
    }
    for (int64_t v : {INT64_MIN, int64_t{-1}, int64_t{9007199254740993LL}, INT64_MAX}) {
        ASSERT_EQ(KXSqliteWriteLong(v, "l", &store_), 0);
        int64_t out = 0;
        ASSERT_EQ(KXSqliteGetLong(&out, "l", &store_), 0);
        EXPECT_EQ(out, v);
    }
    for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, UINT64_MAX}) {
        ASSERT_EQ(KXSqliteWriteULong(v, "u", &store_), 0);
        uint64_t out = 0;
        ASSERT_EQ(KXSqliteGetULong(&out, "u", &store_), 0);
        EXPECT_EQ(out, v);
    }
    // An int read of a 64-bit value keeps its low 32 bits, as a "%d" read of its text did.
    ASSERT_EQ(KXSqliteWriteLong(4294967297LL, "l", &store_), 0);
    int32_t low = 0;
    ASSERT_EQ(KXSqliteGetInt(&low, "l", &store_), 0);
    EXPECT_EQ(low, 1);
}

TEST_F(KxSqliteTest, StringsAreCutAndTerminated) {
    // A text longer than the buffer is cut to size - 1 with -2; NULL reads as empty.
    ASSERT_EQ(KXSqliteWriteString("abcdefghij", "s", &store_), 0);
    struct Case {
        int size;
        int result;
        const char* expected;
    };
    for (const Case& c : {Case{5, -2, "abcd"}, Case{10, -2, "abcdefghi"}, Case{11, 0, "abcdefghij"},
                          Case{1, -2, ""}}) {
        char buffer[32];
        std::memset(buffer, 'z', sizeof(buffer));
        EXPECT_EQ(KXSqliteGetString(buffer, c.size, "s", &store_), c.result) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
    char buffer[8] = "keep";
    EXPECT_EQ(KXSqliteGetString(buffer, 0, "s", &store_), -1);
    ASSERT_EQ(KXSqliteWriteInt(1, "onlyint", &store_), 0);
    EXPECT_EQ(KXSqliteGetString(buffer, sizeof(buffer), "onlyint", &store_), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(KxSqliteTest, InsertUpdateAndWrite) {
    // INSERT refuses an existing key, UPDATE a missing one; the exact-key write does both.
    EXPECT_EQ(KXSqliteSetInt(1, "k", &store_), 0);
    EXPECT_EQ(KXSqliteSetInt(2, "k", &store_), -1);
    EXPECT_EQ(KXSqliteUpdateInt(3, "k", &store_), 0);
    EXPECT_EQ(KXSqliteUpdateInt(4, "missing", &store_), -1);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "missing", &store_), -1);
    EXPECT_EQ(KXSqliteGetInt(&v, "k", &store_), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(KXSqliteSetString("x", "k", &store_), -1);
    EXPECT_EQ(KXSqliteUpdateString("y", "k", &store_), 0);
    EXPECT_EQ(KXSqliteUpdateString("y", "missing", &store_), -1);
    EXPECT_EQ(KXSqliteSetLong(5, "l", &store_), 0);
    EXPECT_EQ(KXSqliteUpdateLong(6, "l", &store_), 0);
    EXPECT_EQ(KXSqliteSetULong(7, "u", &store_), 0);
    EXPECT_EQ(KXSqliteUpdateULong(8, "u", &store_), 0);
    uint64_t u = 0;
    EXPECT_EQ(KXSqliteGetULong(&u, "u", &store_), 0);
    EXPECT_EQ(u, 8u);

    // The write updates only its own column of an existing row.
    ASSERT_EQ(KXSqliteWriteString("text", "both", &store_), 0);
    ASSERT_EQ(KXSqliteWriteInt(9, "both", &store_), 0);
    char s[8] = {};
    EXPECT_EQ(KXSqliteGetString(s, sizeof(s), "both", &store_), 0);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(KXSqliteGetInt(&v, "both", &store_), 0);
    EXPECT_EQ(v, 9);
}

TEST_F(KxSqliteTest, KeysAreExact) {
    // Prefixes, SQL wildcards, quotes and letter case never make two keys one.
    const char* keys[] = {"a", "ab", "a_b", "axb", "a%", "a%b", "A", "AB", "o'brien", "/x"};
    const int count = static_cast<int>(sizeof(keys) / sizeof(keys[0]));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(KXSqliteWriteInt(round * 100 + i, keys[i], &store_), 0) << keys[i];
            std::string text = std::string("v'") + keys[i] + "'" + std::to_string(round);
            ASSERT_EQ(KXSqliteWriteString(text.c_str(), keys[i], &store_), 0) << keys[i];
        }
    }
    for (int i = 0; i < count; ++i) {
        int32_t v = -1;
        EXPECT_EQ(KXSqliteGetInt(&v, keys[i], &store_), 0) << keys[i];
        EXPECT_EQ(v, 100 + i) << keys[i];
        char s[32] = {};
        EXPECT_EQ(KXSqliteGetString(s, sizeof(s), keys[i], &store_), 0);
        EXPECT_EQ(std::string(s), std::string("v'") + keys[i] + "'1");
    }
    int32_t total = 0;
    ASSERT_EQ(KXSqliteCountByPrefix(&total, "", &store_), 0);
    EXPECT_EQ(total, count);
}

TEST_F(KxSqliteTest, PrefixCountAndDeleteAreExact) {
    // Prefix look-ups compare bytes: '_' and '%' are literal and letter case counts.
    for (const char* key : {"cam_1/x", "cam_10/z", "camX1/x", "CAM_1/y", "cam%1/w", "other"}) {
        ASSERT_EQ(KXSqliteWriteInt(1, key, &store_), 0);
    }
    struct Case {
        const char* prefix;
        int32_t count;
    };
    for (const Case& c : {Case{"cam_1", 2}, Case{"cam_1/", 1}, Case{"cam", 4}, Case{"CAM", 1},
                          Case{"cam%", 1}, Case{"cam_1/x/deeper", 0}, Case{"", 6}}) {
        int32_t n = -1;
        ASSERT_EQ(KXSqliteCountByPrefix(&n, c.prefix, &store_), 0);
        EXPECT_EQ(n, c.count) << c.prefix;
    }
    ASSERT_EQ(KXSqliteDeleteByPrefix("cam_1", &store_), 0);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "cam_1/x", &store_), -1);
    EXPECT_EQ(KXSqliteGetInt(&v, "cam_10/z", &store_), -1);
    EXPECT_EQ(KXSqliteGetInt(&v, "camX1/x", &store_), 0);
    EXPECT_EQ(KXSqliteGetInt(&v, "CAM_1/y", &store_), 0);
    EXPECT_EQ(KXSqliteGetInt(&v, "cam%1/w", &store_), 0);

    int32_t n = -1;
    ASSERT_EQ(KXSqliteCountMatching(&n, "am", "/", &store_), 0);
    EXPECT_EQ(n, 2);  // camX1/x, cam%1/w ("CAM_1/y" has no lower-case "am")
    ASSERT_EQ(KXSqliteCountMatching(&n, "_", "%", &store_), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(KxSqliteTest, ArraysAndSeries) {
    // Array and series reads pack the found values and name their positions.
    const char* keys[] = {"arr/0", "arr/1", "arr/2"};
    const int32_t ints[] = {10, 20, 30};
    ASSERT_EQ(KXSqliteSetIntArray(ints, keys, 3, &store_), 0);
    const char* readKeys[] = {"arr/0", "arr/missing", "arr/2"};
    int32_t values[3] = {-1, -1, -1};
    int32_t indexes[3] = {-1, -1, -1};
    EXPECT_EQ(KXSqliteGetIntArray(values, indexes, readKeys, 3, &store_), 2);
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], 30);
    EXPECT_EQ(indexes[0], 0);
    EXPECT_EQ(indexes[1], 2);
    EXPECT_EQ(values[2], -1);

    const int64_t longs[] = {INT64_MIN, 5, INT64_MAX};
    ASSERT_EQ(KXSqliteSetLongArray(longs, keys, 3, &store_), 0);
    int64_t longOut[3] = {};
    EXPECT_EQ(KXSqliteGetLongArray(longOut, nullptr, keys, 3, &store_), 3);
    EXPECT_EQ(longOut[0], INT64_MIN);
    EXPECT_EQ(longOut[2], INT64_MAX);

    std::string longText(200, 'q');
    const char* texts[] = {"it's", "plain", longText.c_str()};
    ASSERT_EQ(KXSqliteSetStringArray(texts, keys, 3, &store_), 0);
    KXSqliteStringSlot slots[3] = {};
    EXPECT_EQ(KXSqliteGetStringArray(slots, nullptr, keys, 3, &store_), 3);
    EXPECT_STREQ(slots[0], "it's");
    EXPECT_EQ(std::string(slots[2]), std::string(172, 'q'));
    // The array write replaced the rows: the earlier IntValue is gone.
    int32_t v = -1;
    ASSERT_EQ(KXSqliteGetInt(&v, "arr/0", &store_), 0);
    EXPECT_EQ(v, 0);

    const char* series[] = {"zero", "one", "two"};
    ASSERT_EQ(KXSqliteSetStringSeries(series, "dev/", "name", 3, &store_), 0);
    char s[16] = {};
    ASSERT_EQ(KXSqliteGetString(s, sizeof(s), "dev/1/name", &store_), 0);
    EXPECT_STREQ(s, "one");
    ASSERT_EQ(KXSqliteWriteInt(42, "dev/2/name", &store_), 0);
    // Writing the series again updates the texts and keeps the other columns.
    const char* again[] = {"ZERO", "ONE", "TWO"};
    ASSERT_EQ(KXSqliteSetStringSeries(again, "dev/", "name", 3, &store_), 0);
    KXSqliteStringSlot seriesOut[4] = {};
    int32_t seriesIndexes[4] = {};
    EXPECT_EQ(KXSqliteGetStringSeries(seriesOut, seriesIndexes, "dev/", "name", 4, &store_), 3);
    EXPECT_STREQ(seriesOut[2], "TWO");
    EXPECT_EQ(seriesIndexes[2], 2);
    int32_t ints2[4] = {};
    EXPECT_EQ(KXSqliteGetIntSeries(ints2, nullptr, "dev/", "name", 4, &store_), 3);
    EXPECT_EQ(ints2[2], 42);
    int64_t longs2[4] = {};
    EXPECT_EQ(KXSqliteGetLongSeries(longs2, nullptr, "dev/", "name", 4, &store_), 3);
    // A series key beyond 172 characters counts as absent.
    std::string longPrefix(170, 'p');
    EXPECT_EQ(KXSqliteGetIntSeries(ints2, nullptr, longPrefix.c_str(), "name", 2, &store_), 0);
}

TEST_F(KxSqliteTest, FailedArrayItemIsReported) {
    // A failing item is logged, the others are written, and the call reports the failure.
    testenv::LogCapture log;
    const char* keys[] = {"ok/0", nullptr, "ok/2"};
    const int32_t ints[] = {1, 2, 3};
    EXPECT_EQ(KXSqliteSetIntArray(ints, keys, 3, &store_), -1);
    EXPECT_TRUE(log.contains("KXSqlite Failed to set int array")) << log.text();
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "ok/0", &store_), 0);
    EXPECT_EQ(KXSqliteGetInt(&v, "ok/2", &store_), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(KXSqliteSetIntArray(ints, keys, 0, &store_), 0);
    EXPECT_EQ(KXSqliteSetIntArray(ints, keys, -1, &store_), -1);
}

TEST_F(KxSqliteTest, Blobs) {
    // Blobs keep every byte; reads copy at most the buffer and never more than is stored.
    const unsigned char data[] = {0, 1, 0xFF, 0, 'x', 0x7F};
    ASSERT_EQ(KXSqliteWriteInt(5, "b", &store_), 0);
    ASSERT_EQ(KXSqliteSetBlob(data, sizeof(data), "b", &store_), 0);
    unsigned char big[10];
    std::memset(big, 0xAA, sizeof(big));
    ASSERT_EQ(KXSqliteGetBlob(big, sizeof(big), "b", &store_), 0);
    EXPECT_EQ(std::memcmp(big, data, sizeof(data)), 0);
    EXPECT_EQ(big[6], 0xAA);
    unsigned char small[3] = {};
    ASSERT_EQ(KXSqliteGetBlob(small, sizeof(small), "b", &store_), 0);
    EXPECT_EQ(std::memcmp(small, data, 3), 0);
    // The blob write replaced the row.
    int32_t v = -1;
    ASSERT_EQ(KXSqliteGetInt(&v, "b", &store_), 0);
    EXPECT_EQ(v, 0);

    const void* items[] = {data, data + 2};
    const int lengths[] = {2, 0};
    const char* keys[] = {"b0", "b1"};
    ASSERT_EQ(KXSqliteSetBlobArray(items, lengths, keys, 2, &store_), 0);
    unsigned char out[4] = {9, 9, 9, 9};
    ASSERT_EQ(KXSqliteGetBlob(out, sizeof(out), "b1", &store_), 0);
    EXPECT_EQ(out[0], 9);
    ASSERT_EQ(KXSqliteGetBlob(out, sizeof(out), "b0", &store_), 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(KXSqliteSetBlob(nullptr, 3, "bad", &store_), -1);
}

TEST_F(KxSqliteTest, SchemaHelpers) {
    // The column exists after open, and the schema upgrade succeeds once and then stays.
    EXPECT_EQ(KXSqliteAddBlobColumn(&store_), -1);
    EXPECT_EQ(KXSqliteUpgradeSchema(&store_), 0);
    EXPECT_EQ(KXSqliteUpgradeSchema(&store_), 0);
}

}  // namespace
