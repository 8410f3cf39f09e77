// Kill -9 while the installer replaces a user file (the desktop's mimeapps.list, which holds
// every default application of the user): a writer process replaces it again and again and is
// killed with SIGKILL at a seeded random moment, 50 times. After each kill the file is the
// newest acknowledged one or the one in flight, whole. Replay with ZORVA_CRASH_SEED=<seed>.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "support/kill_harness.h"
#include "support/test_env.h"
#include "userfile_crash_content.h"

namespace {

constexpr int kKills = 50;

// Which of the ids' contents the file holds: its index, -1 for none (torn or stale), or -2
// when there is no file.
int heldContent(const std::string& path, const std::vector<std::string>& ids) {
    if (!testenv::pathExists(path)) {
        return -2;
    }
    const std::string held = testenv::readFile(path);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (held == crashtest::userFileContent(ids[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(UserFileCrash, KilledWriterLeavesTheOldOrTheNewFile) {
    std::mt19937_64 random = killtest::generator("userfile");
    const std::string path = testenv::makeTempDir("crashuserfile") + "/mimeapps.list";
    // What the file held after the last round: the newest write acknowledged by then, or the
    // one then in flight, which may have reached the file without its acknowledgement.
    std::string current;
    int acknowledged = 0;
    for (int round = 0; round < kKills; ++round) {
        const int acks = static_cast<int>(random() % 6);
        const int delayUs = static_cast<int>(random() % 4000);
        const killtest::Round r = killtest::killDuringWrites(
            {ZORVA_USERFILE_CRASH_WRITER, path, std::to_string(round)}, acks, delayUs);
        ASSERT_TRUE(r.killed) << "round " << round << ": " << r.problem;
        acknowledged += static_cast<int>(r.acked.size());
        const std::string before = r.acked.empty() ? current : r.acked.back();
        const std::string inFlight = std::to_string(round) + "-" + std::to_string(r.acked.size());
        const int held = heldContent(path, {before, inFlight});
        if (before.empty()) {
            EXPECT_NE(-1, held) << "round " << round << ": a torn file, and none was written";
        } else {
            EXPECT_GE(held, 0) << "round " << round << ": the file is neither " << before << " nor "
                               << inFlight << " (-1: torn, -2: gone)";
        }
        if (HasFailure()) {
            return;
        }
        current = held == 1 ? inFlight : before;
    }
    std::printf("user file: %d kills, %d acknowledged writes, the file whole after each kill\n",
                kKills, acknowledged);
}

// A write that stops halfway (the file-size limit, in a child process so that the limit stays
// its own) leaves the earlier file whole.
TEST(UserFileCrash, WriteStoppedHalfwayLeavesTheEarlierFile) {
    InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
    const std::string path = testenv::makeTempDir("halfuserfile") + "/mimeapps.list";
    ASSERT_EQ(0, WriteUserFile(path, crashtest::userFileContent("earlier"), 0644));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(WriteUserFile(path, crashtest::userFileContent("later"), 0644) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the write should fail beyond the file-size limit";
    EXPECT_EQ(0, heldContent(path, {"earlier", "later"})) << "-1: torn, -2: gone";
}

}  // namespace
