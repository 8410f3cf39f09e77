// The key/value store beside the sqlite3 shell holding the file's write lock: a write on a
// thread with the window's short bound fails within it and says so, a write with the default
// bound waits, and goes in once the shell lets go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "peers/process.h"
#include "platform/sqlitewait.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/store/kxsqlite.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sqlite3 shell reading its statements from a FIFO as the test writes them.
class ShellHolder {
public:
    explicit ShellHolder(const std::string& dir, const std::string& database)
        : fifo_(dir + "/statements") {
        if (mkfifo(fifo_.c_str(), 0600) != 0) {
            return;
        }
        // Read and write, so that the open does not wait for the shell to open its end.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        started_ =
            fd_ >= 0 && shell_.start({"sqlite3", "-batch", "-bail", database, ".read " + fifo_});
    }
    ~ShellHolder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ShellHolder(const ShellHolder&) = delete;
    ShellHolder& operator=(const ShellHolder&) = delete;

    bool started() const { return started_; }
    bool send(const std::string& statements) {
        return fd_ >= 0 && ::write(fd_, statements.data(), statements.size()) ==
                               static_cast<ssize_t>(statements.size());
    }
    // Ends the shell's input: it has run every statement and exits.
    int finish() {
        ::close(fd_);
        fd_ = -1;
        return shell_.wait(60000);
    }
    std::string output() const { return shell_.output(); }

private:
    std::string fifo_;
    int fd_ = -1;
    bool started_ = false;
    peers::Process shell_;
};

// Whether another connection holds the file's write lock now.
bool writeLockHeld(const std::string& database) {
    sqlite3* probe = nullptr;
    bool held = false;
    if (sqlite3_open_v2(database.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        held = rc == SQLITE_BUSY;
        if (rc == SQLITE_OK) {
            sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_close(probe);
    return held;
}

// Whether a writer says, at the file's lock file, that it waits for its turn.
bool writerWaiting(const std::string& database) {
    const int fd = ::open((database + "-writers").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    const bool waiting = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0) {
        ::close(fd);
    }
    return waiting;
}

struct Outcome {
    int result;
    Clock::duration took;
};

// One write on a thread of its own with the given bound.
std::future<Outcome> writeWithBound(int boundMs, KXSqlite* store, const char* key, int value) {
    return std::async(std::launch::async, [=] {
        platform::sqliteSetThreadBusyBound(boundMs);
        const auto start = Clock::now();
        const int result = KXSqliteWriteInt(value, key, store);
        return Outcome{result, Clock::now() - start};
    });
}

TEST(KxSqlitePeerTest, TheWindowsBoundEndsAWriteThatTheDefaultOneWaitsOut) {
    const std::string dir = testenv::makeTempDir("sqliteheld");
    const std::string database = dir + "/config.db";
    KXSqlite worker{};
    KXSqlite window{};
    ASSERT_EQ(KXSqliteOpen(database.c_str(), &worker), 0);
    ASSERT_EQ(KXSqliteOpen(database.c_str(), &window), 0);
    ShellHolder shell(dir, database);
    ASSERT_TRUE(shell.started()) << "sqlite3 not found";
    ASSERT_TRUE(
        shell.send("BEGIN IMMEDIATE;\n"
                   "INSERT INTO KXNVRAM (KXKEY, IntValue) VALUES('shell', 1);\n"));
    ASSERT_TRUE(testenv::eventually([&] { return writeLockHeld(database); })) << shell.output();

    // A writer with the default bound, waiting for the shell (and holding its store's lock
    // as it waits).
    auto waiting = writeWithBound(platform::kSqliteBusyBoundMs, &worker, "worker", 2);
    ASSERT_TRUE(testenv::eventually([&] { return writerWaiting(database); }));

    // Writes with the window's bound, on the waiting writer's store and on a store of their
    // own, fail within a few seconds, and fail visibly: -1, nothing stored, and a line in the log.
    struct Case {
        const char* name;
        KXSqlite* store;
        const char* key;
    };
    const Case cases[] = {{"the waiting writer's store", &worker, "window/shared"},
                          {"a store of its own", &window, "window/own"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testenv::LogCapture log;
        auto write = writeWithBound(platform::kSqliteInteractiveBusyBoundMs, c.store, c.key, 3);
        ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a write with the window's bound still waits";
        const Outcome outcome = write.get();
        EXPECT_EQ(outcome.result, -1);
        EXPECT_GE(outcome.took,
                  std::chrono::milliseconds(platform::kSqliteInteractiveBusyBoundMs - 50))
            << "the write gave up before a fair turn could have come";
        int32_t v = -1;
        EXPECT_EQ(KXSqliteGetInt(&v, c.key, &window), -1);
        // Seen in the log too, for a caller that does not look at the result.
        EXPECT_TRUE(log.contains("KXSqlite Failed to write")) << log.text();
    }

    // The default bound is still waiting, and goes in once the shell commits.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(shell.send("COMMIT;\n"));
    EXPECT_EQ(shell.finish(), 0) << shell.output();
    EXPECT_EQ(waiting.get().result, 0);
    int32_t v = -1;
    EXPECT_EQ(KXSqliteGetInt(&v, "worker", &window), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(KXSqliteGetInt(&v, "shell", &window), 0);
    EXPECT_EQ(v, 1);
    // Once the file is free, the window's bound writes at once.
    auto again = writeWithBound(platform::kSqliteInteractiveBusyBoundMs, &window, "window/own", 4);
    EXPECT_EQ(again.get().result, 0);
    EXPECT_EQ(KXSqliteClose(&window), 0);
    EXPECT_EQ(KXSqliteClose(&worker), 0);
}

}  // namespace
