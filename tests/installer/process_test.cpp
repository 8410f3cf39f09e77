#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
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

// The file name of the process's first argument, as any user may read it.
std::string firstArgumentName(pid_t pid) {
    const std::string args = testenv::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string first = args.substr(0, args.find('\0'));
    return first.substr(first.rfind('/') + 1);
}

// Waits until the program has replaced the forked test copy, so /proc names it to every reader:
// its link names it from early in the exec, but its arguments, which are all that another user
// may read, are written only later in it.
void awaitProgram(pid_t pid, const std::string& name) {
    for (int i = 0; i < 1000 && (platform::processProgramName(pid) != name ||
                                 firstArgumentName(pid) != name);
         ++i) {
        usleep(10000);
    }
    ASSERT_EQ(platform::processProgramName(pid), name);
    ASSERT_EQ(firstArgumentName(pid), name);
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

// Acts with another effective user id until the end of the scope; the saved root id brings
// root back.
class EffectiveUid {
public:
    explicit EffectiveUid(uid_t uid) { EXPECT_EQ(seteuid(uid), 0); }
    ~EffectiveUid() { EXPECT_EQ(seteuid(0), 0); }
};

TEST(KillProcessTest, UserScopeLeavesOtherUsersClientsAlone) {
    // A client of uid 65534: a user-scope install of another user neither sees it nor spends
    // its attempts on it; the owner's own user-scope install and a system-scope install do
    // see it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    char pattern[] = "/tmp/zorvaclientsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string path = dir + "/ZorvaUtility";
    std::filesystem::copy_file("/bin/sleep", path);
    const pid_t client = fork();
    if (client == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(126);
        }
        execl(path.c_str(), "ZorvaUtility", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(client, 0);
    awaitProgram(client, "ZorvaUtility");

    InitInstallScope(0);
    EXPECT_FALSE(IsClientNotRunning());

    int terminations = 0;
    ProcessControl counting;
    counting.find = FindProcessByName;
    counting.terminate = [&](pid_t) { ++terminations; };
    counting.pause = [](int) {};
    InitInstallScope(1000);
    {
        EffectiveUid other(1000);
        EXPECT_TRUE(IsClientNotRunning());
        pid_t pid = 0;
        EXPECT_FALSE(FindProcessByName("ZorvaUtility", &pid));
        EXPECT_TRUE(KillProcessByNameWith("ZorvaUtility", counting));
        EXPECT_EQ(terminations, 0);
    }
    InitInstallScope(65534);
    {
        EffectiveUid owner(65534);
        EXPECT_FALSE(IsClientNotRunning());
        pid_t pid = 0;
        EXPECT_TRUE(FindProcessByName("ZorvaUtility", &pid));
        EXPECT_EQ(pid, client);
    }
    InitInstallScope(geteuid());

    int status = 0;
    EXPECT_EQ(waitpid(client, &status, WNOHANG), 0);  // still running
    EXPECT_EQ(platform::killProcess(client), platform::kProcessOk);
    EXPECT_EQ(waitpid(client, &status, 0), client);
    std::filesystem::remove_all(dir);
}

}  // namespace
