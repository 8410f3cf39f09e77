#pragma once

// The start-up of a peer program, measured so that it can be given beside the ratio it enters
// (and subtracted where it would weigh): the wall time of the same program run on an input that
// asks next to no work of it.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_spawn.h"

namespace bench {

// The wall seconds of one run of args[0] (looked up on PATH) to its end, its output thrown
// away; -1 when it could not be started or failed.
inline double timeRun(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, nullptr);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program's start: the median of `runs` runs of `idleArgs`, a command line of it that does
// next to nothing; -1 when one of them failed.
inline double startSeconds(const std::vector<std::string>& idleArgs, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t = timeRun(idleArgs);
        if (t < 0) {
            return -1;
        }
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The share of a peer's measured time that its start takes, 0..1; -1 when either is unknown.
inline double startShare(double startSeconds, double measuredSeconds) {
    if (!(startSeconds >= 0) || !(measuredSeconds > 0)) {
        return -1;
    }
    return std::min(1.0, startSeconds / measuredSeconds);
}

}  // namespace bench
