#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/app/precheck.h"
#include "isolation.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace {

TEST(KillProcessTest, AProcessThatNeverDiesGetsAHundredAttempts) {
    int terminations = 0;
    std::vector<int> pauses;
    ProcessControl control;
    control.find = [](const std::string& name, pid_t* pid) {
        EXPECT_EQ(name, "ZorvaUtility");
        *pid = 4242;
        return true;
    };
    control.terminate = [&](pid_t pid) {
        EXPECT_EQ(pid, 4242);
        ++terminations;
    };
    control.pause = [&](int ms) { pauses.push_back(ms); };
    EXPECT_TRUE(KillProcessByNameWith("ZorvaUtility", control));
    EXPECT_EQ(terminations, 100);
    EXPECT_EQ(pauses, std::vector<int>(99, 100));
}

TEST(KillProcessTest, StopsWhenTheProcessIsGone) {
    int alive = 3;
    int terminations = 0;
    int pauses = 0;
    ProcessControl control;
    control.find = [&](const std::string&, pid_t* pid) {
        *pid = 77;
        return alive > 0;
    };
    control.terminate = [&](pid_t) {
        ++terminations;
        --alive;
    };
    control.pause = [&](int) { ++pauses; };
    EXPECT_TRUE(KillProcessByNameWith("ZorvaUtility", control));
    EXPECT_EQ(terminations, 3);
    EXPECT_EQ(pauses, 3);  // each attempt but the hundredth is followed by a pause
}

pid_t startCopyOfSleep(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    std::filesystem::copy_file("/bin/sleep", path);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(path.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the program has replaced the forked test copy, so /proc names it.
void awaitProgram(pid_t pid, const std::string& name) {
    for (int i = 0; i < 500 && platform::processProgramName(pid) != name; ++i) {
        usleep(10000);
    }
    ASSERT_EQ(platform::processProgramName(pid), name);
}

TEST(KillProcessTest, EndsTheClientInAnyCaseAndSparesOtherNames) {
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    EXPECT_TRUE(IsClientNotRunning());
    const std::string dir = testenv::makeTempDir("clients");
    const pid_t lower = startCopyOfSleep(dir, "zorvautility");
    const pid_t exact = startCopyOfSleep(dir, "ZorvaUtility");
    const pid_t other = startCopyOfSleep(dir, "ZorvaUtility.bak");
    awaitProgram(lower, "zorvautility");
    awaitProgram(exact, "ZorvaUtility");
    awaitProgram(other, "ZorvaUtility.bak");

    std::vector<pid_t> found;
    ASSERT_EQ(platform::findProcessesByName("ZORVAUTILITY", &found), platform::kProcessOk);
    EXPECT_EQ(found, (std::vector<pid_t>{std::min(lower, exact), std::max(lower, exact)}));
    pid_t first = 0;
    ASSERT_TRUE(FindProcessByName("ZorvaUtility", &first));
    EXPECT_EQ(first, std::min(lower, exact));
    EXPECT_FALSE(IsClientNotRunning());

    // The ended processes stay as zombies of this process until they are reaped, and a zombie
    // has no program link and no arguments, so the walk no longer counts them.
    EXPECT_TRUE(KillClientProcesses());
    for (pid_t pid : {lower, exact}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_TRUE(IsClientNotRunning());
    int status = 0;
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still running
    EXPECT_EQ(platform::killProcess(other), platform::kProcessOk);
    EXPECT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(platform::killProcess(other), platform::kProcessNotFound);
    EXPECT_EQ(platform::killProcess(0), platform::kProcessFailed);
}

}  // namespace
