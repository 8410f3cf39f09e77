#pragma once

// Starting the peer programs of the benchmarks: a child with its standard output on a pipe (or
// thrown away) and its errors thrown away, and the "PORT <n>" line the peer scripts print once
// they listen.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts args[0] (looked up on PATH); its output is readable from *stdoutFd when that is given.
// The child's pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, int* stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutFd != nullptr && pipe(fds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    if (stdoutFd != nullptr) {
        *stdoutFd = fds[0];
    }
    return pid;
}

// The port of the first "PORT <n>" line read from fd, or -1 when the output ends without one.
inline int readPort(int fd) {
    std::string text;
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') {
            if (text.rfind("PORT ", 0) == 0) {
                return std::atoi(text.c_str() + 5);
            }
            text.clear();
        } else {
            text += c;
        }
    }
    return -1;
}

}  // namespace bench
