#include "platform/keystore.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/busy_load_process.h"
// Every disk sync of this program is counted, and held as long as a test asks.
#include "support/slow_sync.h"
#include "support/test_env.h"

namespace {

// Runs the sqlite3 program on the file and gives what it printed.
std::string sqlite3Cli(const std::string& file, const std::string& sql) {
    const std::string command = "sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = testenv::makeTempDir("keystore") + "/hive/keystore.db";
        ASSERT_EQ(store_.open(file_, 0600), platform::kKeyStoreOk);
    }
    std::string file_;
    platform::KeyStore store_;
};

TEST_F(KeyStoreTest, FreshHiveHoldsUninstallParentAndCreateMakesParents) {
    EXPECT_EQ(store_.openKey(platform::kUninstallParentKey), platform::kKeyStoreOk);
    EXPECT_EQ(store_.openKey("SOFTWARE\\Quendra"), platform::kKeyStoreNotFound);
    ASSERT_EQ(store_.createKey("SOFTWARE\\Quendra\\Zorva\\Settings"), platform::kKeyStoreOk);
    EXPECT_EQ(sqlite3Cli(file_,
                         "SELECT path FROM keys WHERE path LIKE 'SOFTWARE\\Q%' "
                         "ORDER BY path"),
              "SOFTWARE\\Quendra\nSOFTWARE\\Quendra\\Zorva\nSOFTWARE\\Quendra\\Zorva\\Settings\n");
    // Creating again is fine and adds nothing.
    EXPECT_EQ(store_.createKey("software\\QUENDRA\\zorva"), platform::kKeyStoreOk);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM keys WHERE path LIKE '%quendra%'"), "3\n");
}

TEST_F(KeyStoreTest, BadPathsAndMissingKeysAreRefused) {
    for (const char* bad : {"", "\\A", "A\\", "A\\\\B"}) {
        EXPECT_EQ(store_.createKey(bad), platform::kKeyStoreBadPath) << bad;
    }
    EXPECT_EQ(store_.setString("No\\Such", "v", "x"), platform::kKeyStoreNotFound);
    std::string text;
    EXPECT_EQ(store_.queryString("No\\Such", "v", 64, &text), platform::kKeyStoreNotFound);
    EXPECT_EQ(store_.deleteTree("No\\Such"), platform::kKeyStoreNotFound);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM keys WHERE path LIKE 'No%'"), "0\n");
}

TEST_F(KeyStoreTest, ValuesRewriteQueryLimitAndTypes) {
    ASSERT_EQ(store_.createKey("K"), platform::kKeyStoreOk);
    ASSERT_EQ(store_.setString("K", "DisplayVersion", "2.3.4.95"), platform::kKeyStoreOk);
    ASSERT_EQ(store_.setString("K", "InstallLocation", "/opt/Q"), platform::kKeyStoreOk);
    ASSERT_EQ(store_.setDword("K", "NoModify", 0xFFFFFFFFu), platform::kKeyStoreOk);
    ASSERT_EQ(store_.setString("k", "displayversion", "2.3.5.0"), platform::kKeyStoreOk);
    EXPECT_EQ(sqlite3Cli(file_,
                         "SELECT name, type, str, num FROM vals WHERE path = 'K' "
                         "ORDER BY name"),
              "displayversion|1|2.3.5.0|\nInstallLocation|1|/opt/Q|\nNoModify|4||4294967295\n");
    std::string text;
    uint32_t number = 0;
    EXPECT_EQ(store_.queryString("K", "INSTALLLOCATION", 64, &text), platform::kKeyStoreOk);
    EXPECT_EQ(text, "/opt/Q");
    EXPECT_EQ(store_.queryString("K", "InstallLocation", 7, &text), platform::kKeyStoreOk);
    EXPECT_EQ(store_.queryString("K", "InstallLocation", 6, &text), platform::kKeyStoreTooLong);
    EXPECT_EQ(store_.queryDword("K", "NoModify", &number), platform::kKeyStoreOk);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    EXPECT_EQ(store_.queryDword("K", "InstallLocation", &number), platform::kKeyStoreWrongType);
    EXPECT_EQ(store_.queryString("K", "NoModify", 64, &text), platform::kKeyStoreWrongType);
    EXPECT_EQ(store_.deleteValue("K", "nomodify"), platform::kKeyStoreOk);
    EXPECT_EQ(store_.deleteValue("K", "NoModify"), platform::kKeyStoreNotFound);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM vals WHERE path = 'K'"), "2\n");
}

TEST_F(KeyStoreTest, DeleteTreeRemovesOnlyWhatLiesUnderItsPath) {
    for (const char* key : {"A\\B\\C", "A\\B\\D", "A\\BC", "A\\B_", "A%\\B"}) {
        ASSERT_EQ(store_.createKey(key), platform::kKeyStoreOk) << key;
        ASSERT_EQ(store_.setString(key, "v", key), platform::kKeyStoreOk) << key;
    }
    ASSERT_EQ(store_.setString("A\\B", "v", "b"), platform::kKeyStoreOk);
    EXPECT_EQ(store_.deleteKey("A\\B"), platform::kKeyStoreHasSubkeys);
    EXPECT_EQ(store_.deleteTree("a\\b"), platform::kKeyStoreOk);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT path FROM keys WHERE path LIKE 'A%' ORDER BY path"),
              "A\nA%\nA%\\B\nA\\B_\nA\\BC\n");
    EXPECT_EQ(sqlite3Cli(file_, "SELECT path FROM vals ORDER BY path"), "A%\\B\nA\\B_\nA\\BC\n");
    EXPECT_EQ(store_.deleteKey("A\\BC"), platform::kKeyStoreOk);
    EXPECT_EQ(store_.openKey("A\\BC"), platform::kKeyStoreNotFound);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM vals WHERE path = 'A\\BC'"), "0\n");
}

TEST_F(KeyStoreTest, QuotesAndSqlTextRoundTripWithNoTableChanged) {
    const std::string key = "S\\it's \"q\"'); DROP TABLE keys; --";
    const std::string name = "n'); DROP TABLE vals; --";
    const std::string value = "v\"'); DELETE FROM keys; --";
    ASSERT_EQ(store_.createKey(key), platform::kKeyStoreOk);
    ASSERT_EQ(store_.setString(key, name, value), platform::kKeyStoreOk);
    std::string text;
    ASSERT_EQ(store_.queryString(key, name, 256, &text), platform::kKeyStoreOk);
    EXPECT_EQ(text, value);
    EXPECT_EQ(sqlite3Cli(file_,
                         "SELECT name FROM sqlite_master WHERE type = 'table' "
                         "ORDER BY name"),
              "keys\nvals\n");
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM keys"), "7\n");  // 5 uninstall, S, key
    EXPECT_EQ(store_.deleteTree(key), platform::kKeyStoreOk);
    EXPECT_EQ(sqlite3Cli(file_, "SELECT count(*) FROM keys"), "6\n");
}

TEST(KeyStoreFile, ModesAreThoseAskedForWhateverTheUmask) {
    const std::string dir = testenv::makeTempDir("keystoremode");
    const mode_t old = umask(0077);
    for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
        const std::string file = dir + "/m" + std::to_string(mode) + "/keystore.db";
        platform::KeyStore store;
        ASSERT_EQ(store.open(file, mode), platform::kKeyStoreOk);
        ASSERT_EQ(store.createKey("X"), platform::kKeyStoreOk);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // A second open of an existing file keeps its mode and its keys.
        store.close();
        ASSERT_EQ(store.open(file, 0666), platform::kKeyStoreOk);
        EXPECT_EQ(store.openKey("x"), platform::kKeyStoreOk);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    umask(old);
    // A link planted at the path is not followed.
    const std::string target = dir + "/target";
    const std::string link = dir + "/link.db";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    platform::KeyStore store;
    EXPECT_EQ(store.open(link, 0600), platform::kKeyStoreFailed);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(KeyStoreFile, UninstallParentComesWithTheTablesOnly) {
    const std::string dir = testenv::makeTempDir("keystoreseed");
    // A file left empty by a run that was cut short is still made a full hive.
    const std::string file = dir + "/keystore.db";
    FILE* empty = fopen(file.c_str(), "w");
    ASSERT_NE(empty, nullptr);
    fclose(empty);
    platform::KeyStore store;
    ASSERT_EQ(store.open(file, 0600), platform::kKeyStoreOk);
    EXPECT_EQ(store.openKey(platform::kUninstallParentKey), platform::kKeyStoreOk);
    // A hive whose key was removed on purpose does not get it back on the next open.
    ASSERT_EQ(store.deleteTree("SOFTWARE"), platform::kKeyStoreOk);
    store.close();
    ASSERT_EQ(store.open(file, 0600), platform::kKeyStoreOk);
    EXPECT_EQ(store.openKey("SOFTWARE"), platform::kKeyStoreNotFound);
    EXPECT_EQ(sqlite3Cli(file, "SELECT count(*) FROM keys"), "0\n");
    // A file that is not a database is refused.
    const std::string junk = dir + "/junk.db";
    FILE* f = fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("this is not a database file, just some text long enough to have a header", f);
    fclose(f);
    platform::KeyStore other;
    EXPECT_EQ(other.open(junk, 0600), platform::kKeyStoreFailed);
    EXPECT_FALSE(other.isOpen());
}

// Whether the other end of the pipe is closed: nothing is ever written to it.
bool closedByOtherEnd(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

TEST(KeyStoreFile, TwoProcessesWritingAtOnceLoseNothing) {
    // Two processes write one hive on the disk beside one busy thread per core, every sync
    // taking 25 ms: one creates keys back to back, a commit each, until the other is done, so it
    // holds the write lock nearly all the time; the other's open, keys and values still all go
    // in while that stream goes on, and neither loses a change.
    const std::string file = testenv::makeTempDir("keystoreboth") + "/keystore.db";
    {
        platform::KeyStore store;
        ASSERT_EQ(store.open(file, 0600), platform::kKeyStoreOk);
    }
    const testenv::BusyLoadProcess load(ZORVA_BUSYLOAD_PROGRAM);
    ASSERT_TRUE(load.started());
    int started[2], done[2], report[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(report), 0);
    const testenv::SlowSyncs slow(25);  // the children's syncs too
    const pid_t streamer = fork();
    ASSERT_GE(streamer, 0);
    if (streamer == 0) {
        close(started[0]);
        close(done[1]);
        close(report[0]);
        platform::KeyStore store;
        // {keys created, failures, ran out}. The bound only ends a stream that the other process
        // never got into.
        int out[3] = {0, store.open(file, 0600) == platform::kKeyStoreOk ? 0 : 1, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        for (; !closedByOtherEnd(done[0]); ++out[0]) {
            if (std::chrono::steady_clock::now() > end) {
                out[2] = 1;
                break;
            }
            out[1] += store.createKey("P0\\K" + std::to_string(out[0])) != platform::kKeyStoreOk;
            if (out[0] == 1 && write(started[1], "s", 1) != 1) {
                ++out[1];
            }
        }
        const bool sent = write(report[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
        _exit(sent ? 0 : 1);
    }
    constexpr int kWriterKeys = 5;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(started[1]);
        close(done[0]);
        close(report[0]);
        close(report[1]);
        // Begins once the stream has made its first two commits; ends it by ending.
        char mark = 0;
        int failures = read(started[0], &mark, 1) == 1 ? 0 : 1;
        platform::KeyStore store;
        failures += store.open(file, 0600) != platform::kKeyStoreOk;
        for (int i = 0; i < kWriterKeys && failures == 0; ++i) {
            failures += store.createKey("P1\\K" + std::to_string(i)) != platform::kKeyStoreOk;
            failures += store.setDword("P1", "v" + std::to_string(i), static_cast<uint32_t>(i)) !=
                        platform::kKeyStoreOk;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    for (int fd : {started[0], started[1], done[0], done[1], report[1]}) {
        close(fd);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer lost changes";
    ASSERT_EQ(waitpid(streamer, &status, 0), streamer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int out[3] = {-1, -1, -1};
    ASSERT_EQ(read(report[0], out, sizeof out), static_cast<ssize_t>(sizeof out));
    close(report[0]);
    EXPECT_EQ(out[1], 0) << "the stream lost changes";
    EXPECT_EQ(out[2], 0) << "the writer only got in after the stream";
    // Taking turns, the stream commits about once for each of the writer's commits (its open's
    // and one per change); a few more for the writer's start and end.
    constexpr int kWriterCommits = 1 + 2 * kWriterKeys;
    EXPECT_LE(out[0], 2 * kWriterCommits + 6) << "the stream kept the writer out for more turns";
    EXPECT_EQ(sqlite3Cli(file, "SELECT count(*) FROM keys WHERE path LIKE 'P1\\K%'"),
              std::to_string(kWriterKeys) + "\n");
    EXPECT_EQ(sqlite3Cli(file, "SELECT count(*), sum(num) FROM vals WHERE path = 'P1'"),
              std::to_string(kWriterKeys) + "|" +
                  std::to_string(kWriterKeys * (kWriterKeys - 1) / 2) + "\n");
    EXPECT_EQ(sqlite3Cli(file, "SELECT count(*) FROM keys WHERE path LIKE 'P0\\K%'"),
              std::to_string(out[0]) + "\n");
}

}  // namespace
