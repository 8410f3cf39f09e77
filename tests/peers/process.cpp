/*
 * Runs an outside program as a child through fork and exec, then follows it by polling. start()
 * sends its output to a fresh log file, and waitForOutput() searches that file again on each pass.
 * Both wait loops learn of an exit from running(), which reaps the child and stores its status.
 * m_pid is above zero only while a child is still unreaped, and stop() and running() rely on that
 * before they touch it.
 */
#include "peers/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace peers {
namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string scriptDir() {
    return ZORVA_TEST_PEERS_DIR;
}

std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

bool Process::start(const std::vector<std::string>& argv, const std::string& workDir) {
    // Starting and waiting for a peer is the test's own time, not the product's.
    const testenv::OwnWait ownWait;
    // One object holds one child, so an earlier one is ended before m_pid is overwritten.
    stop();
    if (argv.empty()) {
        return false;
    }
    static std::atomic<int> counter{0};
    static const std::string logDir = testenv::makeTempDir("peerlogs");
    m_logPath = logDir + "/peer" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        return false;
    }
    // Tells a failed exec from a good one. Both ends are close-on-exec, so a successful exec
    // closes the child's end and the parent reads 0 bytes; after a failed exec the child writes
    // one byte and the read returns 1.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        close(log);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // A peer that writes to a connection the test already closed must not die of SIGPIPE
    // before the test has read what it wanted; the test process ignores it too.
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(log);
        close(execPipe[0]);
        close(execPipe[1]);
        return false;
    }
    if (pid == 0) {
        // Makes the group id equal to the child's pid, so stop() can reach its descendants through
        // -m_pid.
        setpgid(0, 0);
        // Dies with the test, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that.
        if (getppid() != parent) {
            _exit(127);
        }
        // An ignored signal stays ignored across exec, so the program gets the default back.
        signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(127);
        }
        execvp(args[0], args.data());
        const char failed = 1;
        (void)!write(execPipe[1], &failed, 1);
        _exit(127);
    }
    close(log);
    // With this copy left open, the read below would never see end of file after a successful
    // exec.
    close(execPipe[1]);
    char failed = 0;
    const bool started = read(execPipe[0], &failed, 1) == 0;
    close(execPipe[0]);
    m_pid = pid;
    m_status = -1;
    if (!started) {
        stop();
        return false;
    }
    return true;
}

std::string Process::output() const {
    return m_logPath.empty() ? std::string() : testenv::readFile(m_logPath);
}

bool Process::running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Once reaped, the pid may be reused by the system, so it must not be signalled again.
        m_pid = -1;
        return false;
    }
    return true;
}

bool Process::waitForOutput(const std::string& text, int timeoutMs) {
    const testenv::OwnWait ownWait;
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (output().find(text) != std::string::npos) {
            return true;
        }
        if (!running() || nowMs() > deadline) {
            // Looks once more, because the text may have been written between the search above and
            // the exit.
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Process::wait(int timeoutMs) {
    const testenv::OwnWait ownWait;
    const int64_t deadline = nowMs() + timeoutMs;
    while (running()) {
        if (nowMs() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

int Process::stop() {
    if (m_pid <= 0) {
        return -1;
    }
    kill(-m_pid, SIGTERM);
    // wait() returns -1 for a timeout and also for a death by signal; only after a timeout is
    // m_pid still set.
    if (wait(1000) < 0 && m_pid > 0) {
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = -1;
        m_pid = -1;
    }
    return m_status;
}

}  // namespace peers
