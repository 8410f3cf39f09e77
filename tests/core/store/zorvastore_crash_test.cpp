// Kill -9 during writes: a writer process writes to one store through the product's code and is
// killed at a seeded random moment, 50 times per store, by SIGKILL and SIGTERM in turn. After each kill the store
// reopens through the product's code, SQLite's integrity check says "ok", every acknowledged
// write is there whole and the write in flight is there whole or not at all. Files kept
// outside SQLite (the download cache) are either the old or the new file, never a part.
//
// Replay a run with ZORVA_CRASH_SEED=<the printed seed>.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store_crash_cases.h"
#include "support/kill_harness.h"
#include "support/test_env.h"

namespace {

constexpr int kKillsPerStore = 50;

// SQLite's own check of the file, through a connection of its own.
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        result = "no answer";
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

class StoreCrashTest : public testing::TestWithParam<std::string> {};

TEST_P(StoreCrashTest, KilledWriterLosesNoAcknowledgedWrite) {
    const std::string name = GetParam();
    std::mt19937_64 random = killtest::generator(name);
    const std::string folder = testenv::makeTempDir("crash" + name);
    std::vector<std::string> acknowledged;  // of every round
    std::string current;                    // what a store of one file held after the last round
    int reopened = 0;
    int64_t rowsChecked = 0;
    for (int round = 0; round < kKillsPerStore; ++round) {
        // Most kills land among the writes; some during the writer's opening sequence.
        const int acks = static_cast<int>(random() % 12);
        const int delayUs = static_cast<int>(random() % 4000);
        const int signal = round % 2 == 0 ? SIGKILL : SIGTERM;
        const killtest::Round r = killtest::killDuringWrites(
            {ZORVA_STORE_CRASH_WRITER, name, folder, std::to_string(round)}, acks, delayUs,
            signal);
        ASSERT_TRUE(r.killed) << name << " round " << round << " (" << strsignal(signal)
                              << "): " << r.problem;
        for (size_t n = 0; n < r.acked.size(); ++n) {
            ASSERT_EQ(std::to_string(round) + "-" + std::to_string(n), r.acked[n]);
        }
        acknowledged.insert(acknowledged.end(), r.acked.begin(), r.acked.end());

        std::unique_ptr<storecrash::CrashStore> store = storecrash::makeStore(name);
        ASSERT_TRUE(store);
        ASSERT_EQ(0, store->open(folder)) << name << " does not reopen after round " << round;
        ++reopened;
        for (const std::string& db : store->databases(folder)) {
            EXPECT_EQ("ok", integrity(db)) << db << " after round " << round;
        }
        const std::string inFlight = std::to_string(round) + "-" + std::to_string(r.acked.size());
        const std::string never = std::to_string(round) + "-" + std::to_string(r.acked.size() + 1);
        if (store->latestOnly()) {
            // One file that each write replaces: it is this round's newest acknowledged write
            // or the one in flight, whole; without an acknowledgement in this round, what it
            // was after the last round (which may be that round's write in flight) or this
            // round's write in flight.
            const std::string before = r.acked.empty() ? current : r.acked.back();
            const std::vector<int> counts =
                store->count({before.empty() ? never : before, inFlight});
            ASSERT_EQ(2u, counts.size());
            EXPECT_TRUE(counts[0] >= 0 && counts[1] >= 0)
                << name << ": the file is torn after round " << round << " (before " << before
                << ", in flight " << inFlight << ")";
            if (!before.empty()) {
                EXPECT_EQ(1, counts[0] + counts[1])
                    << name << ": after round " << round << " the file is neither " << before
                    << " nor " << inFlight;
            }
            current = counts[1] == 1 ? inFlight : before;
            ++rowsChecked;
            if (HasFailure()) {
                return;
            }
            continue;
        }
        // This round's writes, the one in flight, and the one after it that never began.
        std::vector<std::string> ids = r.acked;
        ids.push_back(inFlight);
        ids.push_back(never);
        const std::vector<int> counts = store->count(ids);
        ASSERT_EQ(ids.size(), counts.size());
        for (size_t i = 0; i < r.acked.size(); ++i) {
            EXPECT_EQ(store->rows(), counts[i]) << name << ": acknowledged write " << ids[i];
        }
        const int inFlightRows = counts[r.acked.size()];
        EXPECT_TRUE(inFlightRows == 0 || inFlightRows == store->rows())
            << name << ": write " << inFlight << " in flight at the kill left " << inFlightRows
            << " of " << store->rows() << " rows (-1: torn)";
        EXPECT_EQ(0, counts.back()) << name << ": " << never;
        rowsChecked += static_cast<int64_t>(r.acked.size()) * store->rows();
        if (HasFailure()) {
            return;
        }
    }
    // Every acknowledged write of every round, once more at the end.
    std::unique_ptr<storecrash::CrashStore> store = storecrash::makeStore(name);
    ASSERT_EQ(0, store->open(folder));
    if (store->latestOnly()) {
        std::printf("%s: %d kills, %d reopened, %zu acknowledged writes, %lld files checked\n",
                    name.c_str(), kKillsPerStore, reopened, acknowledged.size(),
                    static_cast<long long>(rowsChecked));
        return;
    }
    const std::vector<int> counts = store->count(acknowledged);
    ASSERT_EQ(acknowledged.size(), counts.size());
    int missing = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != store->rows()) {
            ADD_FAILURE() << name << ": acknowledged write " << acknowledged[i] << " has "
                          << counts[i] << " of " << store->rows() << " rows at the end";
            ++missing;
        }
    }
    rowsChecked += static_cast<int64_t>(acknowledged.size()) * store->rows();
    std::printf(
        "%s: %d kills, %d reopened, %zu acknowledged writes, %lld rows checked, %d "
        "missing\n",
        name.c_str(), kKillsPerStore, reopened, acknowledged.size(),
        static_cast<long long>(rowsChecked), missing);
}

// The file-size limit stops the write halfway, in a child process so that the limit stays its
// own; the earlier picture must still be there whole.
void stopHalfway(storecrash::CrashStore* store, const std::string& folder) {
    ASSERT_EQ(0, store->open(folder));
    ASSERT_EQ(0, store->write("earlier"));
    ASSERT_EQ((std::vector<int>{1, 0}), store->count({"earlier", "later"}));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(store->write("later") == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the picture write should fail beyond the file-size limit";
    EXPECT_EQ((std::vector<int>{1, 0}), store->count({"earlier", "later"}))
        << "1: whole, 0: absent, -1: torn";
}

// The moment a kill finds a picture half written is short beside its encoding; a write that
// stops halfway shows the same thing every time.
TEST(StoreCrash, PictureWriteStoppedHalfwayLeavesTheEarlierPicture) {
    for (const char* writer : {"albumpicture", "savedpicture"}) {
        SCOPED_TRACE(writer);
        const std::string folder = testenv::makeTempDir(std::string("crash") + writer);
        std::unique_ptr<storecrash::CrashStore> store = storecrash::makeStore(writer);
        stopHalfway(store.get(), folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreCrashTest, testing::ValuesIn(storecrash::storeNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
