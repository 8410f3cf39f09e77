#include "platform/instancelock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

using Result = platform::InstanceLock::Result;

// A second process that takes the lock, reports what it got through a pipe, then waits to be
// killed. With `spawnSleeper` it first starts a long-running program of its own, which outlives
// it when it is killed.
struct Holder {
    pid_t pid = -1;
    pid_t sleeper = -1;
    Result result = Result::Failed;

    Holder(const std::string& folder, const std::string& name, bool spawnSleeper = false) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const Result r = platform::InstanceLock::acquire(folder, name);
            pid_t child = -1;
            if (spawnSleeper) {
                // The sleeper shares the lock's open file until its exec closes it: wait for
                // the exec (the close-on-exec pipe reads end-of-file) before reporting.
                int execFds[2];
                if (pipe2(execFds, O_CLOEXEC) != 0)
                    _exit(2);
                child = fork();
                if (child == 0) {
                    close(execFds[0]);
                    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
                    _exit(127);
                }
                close(execFds[1]);
                char byte;
                while (read(execFds[0], &byte, 1) > 0) {
                }
                close(execFds[0]);
            }
            const int msg[2] = {static_cast<int>(r), static_cast<int>(child)};
            if (write(fds[1], msg, sizeof msg) != sizeof msg)
                _exit(2);
            for (;;)
                pause();
        }
        close(fds[1]);
        int msg[2] = {-1, -1};
        if (read(fds[0], msg, sizeof msg) == sizeof msg) {
            result = static_cast<Result>(msg[0]);
            sleeper = msg[1];
        }
        close(fds[0]);
    }
    void kill9() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Holder() {
        kill9();
        if (sleeper > 0)
            kill(sleeper, SIGKILL);
    }
};

TEST(PlatformInstanceLockTest, SecondProcessRefusedUntilTheFirstIsKilled) {
    // While the first process lives another is refused; SIGKILL frees the lock for the next.
    const std::string dir = testenv::makeTempDir("lock");
    Holder first(dir, "Quendra Zorva Utility.exe");
    ASSERT_EQ(first.result, Result::Held);
    EXPECT_EQ(Holder(dir, "Quendra Zorva Utility.exe").result, Result::Busy);
    first.kill9();
    EXPECT_EQ(Holder(dir, "Quendra Zorva Utility.exe").result, Result::Held);
}

TEST(PlatformInstanceLockTest, NamesWithBlanksAndSlashesAndTwoFolders) {
    // Blanks stay, '/' becomes '_'; the same name in two folders gives two locks; the holder
    // asking again is answered Held.
    const std::string a = testenv::makeTempDir("locka") + "/deeper/still";  // made on demand
    const std::string b = testenv::makeTempDir("lockb");
    const std::string name = "Quendra-Zorva-INSTALL/V1 x";
    Holder holder(a, name);
    ASSERT_EQ(holder.result, Result::Held);
    struct stat st;
    EXPECT_EQ(stat((a + "/Quendra-Zorva-INSTALL_V1 x.lock").c_str(), &st), 0);
    EXPECT_EQ(platform::InstanceLock::lockPath(a, name), a + "/Quendra-Zorva-INSTALL_V1 x.lock");
    EXPECT_EQ(platform::InstanceLock::acquire(a, name), Result::Busy);
    EXPECT_EQ(platform::InstanceLock::acquire(b, name), Result::Held);
    EXPECT_EQ(platform::InstanceLock::acquire(b, name), Result::Held);
    // A fresh process (util-linux flock) finds it taken; a child forked from this process
    // would share the lock.
    const auto other = testenv::runProcess({"flock", "--nonblock", "--conflict-exit-code", "3",
                                            platform::InstanceLock::lockPath(b, name), "true"});
    ASSERT_TRUE(other.started);
    EXPECT_EQ(other.exitCode, 3);
    EXPECT_EQ(platform::InstanceLock::acquire(b, "other"), Result::Held);
}

TEST(PlatformInstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
    // A program that the holder started and that outlives it does not hold the lock on.
    const std::string dir = testenv::makeTempDir("lockexec");
    Holder first(dir, "client", /*spawnSleeper=*/true);
    ASSERT_EQ(first.result, Result::Held);
    ASSERT_GT(first.sleeper, 0);
    first.kill9();
    EXPECT_EQ(Holder(dir, "client").result, Result::Held);
}

TEST(PlatformInstanceLockTest, UnusableArgumentsFail) {
    // No folder, no name, or a folder that cannot be made.
    const std::string dir = testenv::makeTempDir("lockbad");
    const std::string file = dir + "/plain";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(platform::InstanceLock::acquire("", "x"), Result::Failed);
    EXPECT_EQ(platform::InstanceLock::acquire(dir, ""), Result::Failed);
    EXPECT_EQ(platform::InstanceLock::acquire(file + "/sub", "x"), Result::Failed);
}

}  // namespace
