#pragma once

// The two sides of a measure (ours and the peer's) taken in turn, the faster run of each kept.
// Run back to back, the second side meets a machine the first has warmed (page cache, clocks,
// the scheduler's placement) or loaded, and a busy neighbour hits one side's only run: so the
// sides alternate which goes first, at least three rounds each, and each keeps its fastest.

#include <algorithm>
#include <cmath>

namespace bench {

constexpr int kMinTurns = 3;

// The fastest figures of both sides; a side with no good run keeps -1.
struct Fastest {
    double ours = -1;
    double peer = -1;
    int oursFailed = 0;  // runs of that side that measured nothing
    int peerFailed = 0;
};

// Runs `ours()` and `peer()` in turn for max(rounds, kMinTurns) rounds, ours first in the even
// rounds and the peer first in the odd ones. Each returns its run's duration (lower is faster);
// a duration that is not a finite number above 0 is a failed run, and counted.
template <class Ours, class Peer>
Fastest fastestInTurn(int rounds, Ours&& ours, Peer&& peer) {
    Fastest fastest;
    auto keep = [](double figure, double* best, int* failed) {
        if (!(figure > 0.0) || !std::isfinite(figure)) {
            ++*failed;
        } else if (*best < 0 || figure < *best) {
            *best = figure;
        }
    };
    const int turns = std::max(rounds, kMinTurns);
    for (int round = 0; round < turns; ++round) {
        if (round % 2 == 0) {
            keep(ours(), &fastest.ours, &fastest.oursFailed);
            keep(peer(), &fastest.peer, &fastest.peerFailed);
        } else {
            keep(peer(), &fastest.peer, &fastest.peerFailed);
            keep(ours(), &fastest.ours, &fastest.oursFailed);
        }
    }
    return fastest;
}

}  // namespace bench
