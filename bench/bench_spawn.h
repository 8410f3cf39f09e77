#pragma once

// Starting the peer programs of the benchmarks: a child with its standard output on a pipe (or
// thrown away) and its errors thrown away, and the "PORT <n>" line the peer scripts print once
// they listen.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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

// nginx on a loopback port serving `root`, in the foreground as this user, its files under
// `dir`; `httpExtra` goes into its http block. Its pid, or -1.
inline pid_t startNginx(const std::string& dir, const std::string& root, int port,
                        const std::string& httpExtra = "") {
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir
         << "/nginx.pid;\nerror_log " << dir << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << httpExtra;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    }
    conf << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
    conf.close();
    return spawn(
        {"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
        nullptr);
}

// Waits for pid to end, at most `limitSeconds`; a child still running then is killed (SIGKILL)
// and reaped, so that no peer run hangs a benchmark. True when it ended by itself in time, with
// its wait status in *status when that is given.
inline bool waitBounded(pid_t pid, double limitSeconds, int* status = nullptr) {
    if (pid <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(limitSeconds));
    int got = 0;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const pid_t done = waitpid(pid, &got, WNOHANG);
        if (done == pid) {
            if (status != nullptr) {
                *status = got;
            }
            return true;
        }
        if (done < 0) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return false;
        }
        // Short pauses first, so that a quick peer's time is not rounded up by the poll.
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

// Runs args[0] (looked up on PATH, its output thrown away) to its end, at most `limitSeconds`.
// Its exit status; -1 when it could not start, was killed by a signal or ran out of time.
inline int runBounded(const std::vector<std::string>& args, double limitSeconds) {
    const pid_t pid = spawn(args, nullptr);
    int status = 0;
    if (!waitBounded(pid, limitSeconds, &status) || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The wall time, in seconds, of the fastest of `runs` runs of a peer program doing (next to)
// nothing, such as "ffmpeg -version": its own start-up, to give as the start share of a ratio
// whose peer is started for the measure. -1 when a run failed.
inline double startSeconds(const std::vector<std::string>& args, int runs = 5,
                           double limitSeconds = 30) {
    double fastest = -1;
    for (int i = 0; i < runs; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        if (runBounded(args, limitSeconds) != 0) {
            return -1;
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (fastest < 0 || took < fastest) {
            fastest = took;
        }
    }
    return fastest;
}

// SIGTERM, then SIGKILL after 3 s: a decoder blocked on a stalled connection may not end.
inline void stopChild(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A peer script with its standard output drained on a thread of its own once it has printed
// its port, so that it never blocks on a full pipe; stopped and reaped when it goes.
class DrainedPeer {
public:
    explicit DrainedPeer(const std::vector<std::string>& args) {
        m_pid = spawn(args, &m_fd);
        m_port = m_pid > 0 ? readPort(m_fd) : -1;
        if (m_fd >= 0) {
            m_drain = std::thread([this] {
                char buffer[4096];
                while (read(m_fd, buffer, sizeof(buffer)) > 0) {
                }
            });
        }
    }
    ~DrainedPeer() {
        stopChild(m_pid);
        if (m_drain.joinable()) {
            m_drain.join();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    DrainedPeer(const DrainedPeer&) = delete;
    DrainedPeer& operator=(const DrainedPeer&) = delete;
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_port = -1;
    std::thread m_drain;
};

}  // namespace bench
