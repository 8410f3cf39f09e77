#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testenv {

// The benchmarks' busy load (bench/busyload.cpp: one busy thread per core this process may run
// on) as a process of its own for as long as the object lives, so that a test runs beside it as
// on a machine busy with other work. started() is false when the program could not be started.
class BusyLoadProcess {
public:
    explicit BusyLoadProcess(const char* program) {
        char* argv[] = {const_cast<char*>(program), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its one line of greeting is not the test's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BusyLoadProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyLoadProcess(const BusyLoadProcess&) = delete;
    BusyLoadProcess& operator=(const BusyLoadProcess&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace testenv
