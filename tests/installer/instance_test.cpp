/*
 * Checks the installer's one-at-a-time lock with real processes and user ids. One test forks a
 * child that takes the lock and stays alive while the parent is refused, then kills it and takes
 * the lock itself; the other compares the lock folder of root with that of another user.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "installer/app/installscope.h"
#include "installer/app/precheck.h"
#include "isolation.h"
#include "platform/instancelock.h"

namespace {

TEST(SingleInstanceTest, ASecondInstallerIsRefusedWhileTheFirstLives) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the installer's lock of a root run lies in /run";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    EXPECT_EQ(InstanceLockFolder(), "/run");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        close(ready[0]);
        const char answer = CheckSingleInstance() ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    // With its own write end closed, the parent's read returns 0 instead of blocking if the child
    // ends without an answer.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(access(platform::InstanceLock::lockPath("/run", kInstanceName).c_str(), F_OK), 0);
    EXPECT_FALSE(FindInstanceWindowProc());
    EXPECT_FALSE(CheckSingleInstance());
    EXPECT_FALSE(CheckSingleInstance());

    kill(first, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it has ended before the next try.
    ASSERT_EQ(waitpid(first, &status, 0), first);
    // Once the first has ended, however it ended, the next one runs.
    EXPECT_TRUE(CheckSingleInstance());
    EXPECT_TRUE(CheckSingleInstance());
}

// Another user's installer keeps its lock in its runtime folder, else in its data folder.
TEST(SingleInstanceTest, LockFolderOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    const std::string runtime = getenv("XDG_RUNTIME_DIR");
    const std::string data = getenv("XDG_DATA_HOME");
    // Only the effective id changes, so the process can return to root. That and the variable are
    // restored before the checks.
    ASSERT_EQ(seteuid(65534), 0);
    const std::string withRuntime = InstanceLockFolder();
    unsetenv("XDG_RUNTIME_DIR");
    const std::string withoutRuntime = InstanceLockFolder();
    ASSERT_EQ(seteuid(0), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(withRuntime, runtime);
    EXPECT_EQ(withoutRuntime, data + "/Quendra");
    EXPECT_EQ(InstanceLockFolder(), "/run");
}

}  // namespace
