// The benchmarks' turn taking: the sides alternate which goes first, each runs at least three
// times, the fastest run of each is kept and a run that measured nothing never counts.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bench_turns.h"

namespace {

// The expected order for four rounds is op, po, op, po: rounds one and three start with our side,
// two and four with the peer. Each array holds one figure per round, so a fifth round would read
// past its end. The lowest of each side's figures is kept, whichever round it came from.
TEST(BenchTurns, SidesAlternateAndKeepTheirFastestRun) {
    std::string order;
    const double oursRuns[] = {3.0, 1.5, 2.0, 4.0};
    const double peerRuns[] = {0.9, 2.5, 0.7, 1.1};
    int o = 0;
    int p = 0;
    const bench::Fastest fastest = bench::fastestInTurn(
        4,
        [&] {
            order += 'o';
            return oursRuns[o++];
        },
        [&] {
            order += 'p';
            return peerRuns[p++];
        });
    EXPECT_EQ(order, "oppooppo");
    EXPECT_DOUBLE_EQ(fastest.ours, 1.5);
    EXPECT_DOUBLE_EQ(fastest.peer, 0.7);
    EXPECT_EQ(fastest.oursFailed, 0);
    EXPECT_EQ(fastest.peerFailed, 0);
}

TEST(BenchTurns, AtLeastThreeRoundsWhateverIsAsked) {
    // The callbacks return their own call count, 1, 2 and 3, which are good figures, so no failed
    // run can blur the count of rounds.
    for (int asked : {0, 1, 2, 3}) {
        int ours = 0;
        int peer = 0;
        bench::fastestInTurn(
            asked, [&] { return ++ours; }, [&] { return ++peer; });
        EXPECT_EQ(ours, 3) << asked << " rounds asked";
        EXPECT_EQ(peer, 3) << asked << " rounds asked";
    }
}

TEST(BenchTurns, ARunThatMeasuredNothingNeverCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Our side fails with 0 and NaN and keeps 2.0. The peer's -1, infinity and 0 are all refused,
    // so its figure stays negative.
    const std::vector<double> oursRuns = {0.0, nan, 2.0};
    const std::vector<double> peerRuns = {-1.0, inf, 0.0};
    size_t o = 0;
    size_t p = 0;
    const bench::Fastest fastest = bench::fastestInTurn(
        3, [&] { return oursRuns[o++]; }, [&] { return peerRuns[p++]; });
    EXPECT_DOUBLE_EQ(fastest.ours, 2.0);
    EXPECT_EQ(fastest.oursFailed, 2);
    EXPECT_LT(fastest.peer, 0) << "a peer with no good run has no figure";
    EXPECT_EQ(fastest.peerFailed, 3);
}

}  // namespace
