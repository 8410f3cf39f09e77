#pragma once

// Kill -9 during writes: a writer program acknowledges each write it has finished on descriptor
// 3 (one line per write), and the test kills it (SIGKILL, or SIGTERM) at a moment drawn from a
// seeded generator, then checks what the writer left through the product's own code.
//
// The seed is ZORVA_CRASH_SEED when set (to replay a run), else a fresh one; either way it is
// printed, so a failing run can be repeated exactly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace killtest {

// The descriptor the writer acknowledges on.
constexpr int kAckFd = 3;

// The run's seed (see above), printed once.
inline uint64_t seed() {
    static const uint64_t value = [] {
        uint64_t s = 0;
        const char* text = std::getenv("ZORVA_CRASH_SEED");
        if (text != nullptr && *text != '\0') {
            s = std::strtoull(text, nullptr, 0);
        } else {
            std::random_device device;
            s = (static_cast<uint64_t>(device()) << 32) ^ device();
        }
        std::printf("kill test seed: ZORVA_CRASH_SEED=%llu\n", static_cast<unsigned long long>(s));
        std::fflush(stdout);
        return s;
    }();
    return value;
}

// A generator of its own for each named case, so that one case replays alike whatever the
// others (or the order they run in) do.
inline std::mt19937_64 generator(const std::string& name) {
    return std::mt19937_64(seed() ^ std::hash<std::string>()(name));
}

// Writer side: acknowledges one finished write. Exits the writer when the test is gone.
inline void acknowledge(const std::string& id) {
    const std::string line = id + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(kAckFd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::_Exit(4);
        }
        done += static_cast<size_t>(n);
    }
}

struct Round {
    std::vector<std::string> acked;  // every acknowledged id, in order
    bool killed = false;             // ended by the test's signal
    std::string problem;             // why the round did not go as planned
};

// Starts the writer, waits until it has acknowledged `acksBeforeKill` writes (at most 60 s),
// lets it run `delayUs` more, sends it `signal` (SIGKILL, or SIGTERM as a desktop's logout sends
// it) and collects every acknowledgement it sent before it died.
inline Round killDuringWrites(const std::vector<std::string>& argv, int acksBeforeKill,
                              int delayUs, int signal = SIGKILL) {
    Round round;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        round.problem = "pipe failed";
        return round;
    }
    // Both ends above the standard descriptors, so that dup2 onto 3 always makes a new,
    // inheritable descriptor.
    const int readFd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    const int writeFd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    ::close(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeFd, kAckFd);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeFd);
    if (spawned != 0) {
        ::close(readFd);
        round.problem = "cannot start " + argv[0];
        return round;
    }

    std::string pending;
    auto take = [&](const char* data, ssize_t n) {
        pending.append(data, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            round.acked.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (static_cast<int>(round.acked.size()) < acksBeforeKill && !ended &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{readFd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n > 0) {
            take(buffer, n);
        } else if (n == 0) {
            ended = true;  // the writer closed its end: it is gone
        }
    }
    if (!ended && delayUs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    }
    ::kill(pid, signal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Everything in the pipe was written before the kill: each of it is an acknowledged write.
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        take(buffer, n);
    }
    ::close(readFd);
    round.killed = WIFSIGNALED(status) && WTERMSIG(status) == signal;
    if (!round.killed) {
        round.problem =
            WIFEXITED(status)
                ? "the writer exited by itself with status " + std::to_string(WEXITSTATUS(status))
                : "the writer died of signal " + std::to_string(WTERMSIG(status));
    }
    return round;
}

}  // namespace killtest
