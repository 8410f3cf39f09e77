#pragma once

// A real outside program started by a peer test and stopped by it: spawned with its arguments,
// ended by its own process id (SIGTERM, then SIGKILL when it does not go) and reaped.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testenv {

struct ProcessResult {
    bool started = false;   // the program could be run at all
    bool timedOut = false;  // killed at the deadline
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error
};

// Runs a program found on PATH with exactly these arguments (no shell between), feeds it
// `input` on standard input and collects its outputs. Killed when it runs longer than
// timeoutMs.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         int timeoutMs = 30000);

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the program (found on PATH when it has no '/'); true when it was spawned.
    bool start(const std::vector<std::string>& args) {
        if (args.empty() || pid_ > 0) {
            return false;
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            return false;
        }
        pid_ = pid;
        return true;
    }

    // True while the program runs.
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits up to timeoutMs for the program to end: its exit status, or -1 when it did not end
    // normally in time.
    int waitExit(int timeoutMs) {
        for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Debian's python3, or the one on PATH.
inline std::string python3Path() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace testenv
