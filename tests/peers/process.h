#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A real outside program that a peer test runs beside itself: a server on loopback that keeps
// running while the test talks to it. Started with fork and exec (no shell between), in a
// process group of its own, with standard output and error going to a log file that the test
// reads. It dies with the test process (also when the test crashes), and is stopped when the
// object goes out of scope.
namespace peers {

class Process {
public:
    Process() = default;
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Runs the program (found on PATH) with exactly these arguments in `workDir` (empty: the
    // current folder). False when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::string& workDir = {});
    // Waits until the output holds `text`, at most timeoutMs; false when the program exited or
    // the time ran out first.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // Everything the program has written so far (standard output and error together).
    std::string output() const;
    // True while the program runs.
    bool running();
    // Asks the process group to end (SIGTERM), waits up to a second, then kills it. Returns the
    // exit status, or -1 when it did not exit normally or was not running.
    int stop();
    // Waits up to timeoutMs for the program to exit by itself; its exit status, or -1 (still
    // running, or not a normal exit).
    int wait(int timeoutMs);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_logPath;
};

// The folder with the peer scripts of this directory (python peers).
std::string scriptDir();
// Debian's python3 (/usr/bin/python3) when present, else "python3" from PATH: a python
// found earlier on PATH may be a wrapper that takes seconds to start.
std::string python();

}  // namespace peers
