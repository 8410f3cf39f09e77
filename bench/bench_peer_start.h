#pragma once

// The share of a peer's measured time that is its program's start (bench::startSeconds measures
// the start), for the "start=" field of its ratio; and the share of a peer run in this process,
// which starts no program.

#include <algorithm>

namespace bench {

// A peer called as a library in this process, or a tool that times its own loop: no program
// start is in its figure.
constexpr double kNoStart = 0.0;

// startSeconds / measuredSeconds, at most 1; -1 when either is unknown.
inline double startShare(double startSeconds, double measuredSeconds) {
    if (!(startSeconds >= 0) || !(measuredSeconds > 0)) {
        return -1;
    }
    return std::min(1.0, startSeconds / measuredSeconds);
}

}  // namespace bench
