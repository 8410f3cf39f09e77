// The benchmarks' Google Benchmark cases taken in turn: each run is of the one case named (not of
// a case whose name only starts with it), the sides alternate which goes first, and a case that
// failed gives no figure.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench_case_turns.h"

namespace {

std::string g_order;

void BM_Side(benchmark::State& state) {
    const auto side = static_cast<char>(state.range(0));
    g_order += side;
    for (auto _ : state) {
        benchmark::DoNotOptimize(side);
    }
    // Our side (o) moves ten items per iteration, the peer (p) one.
    state.SetItemsProcessed(state.iterations() * (side == 'o' ? 10 : 1));
}
BENCHMARK(BM_Side)->Arg('o')->Arg('p')->Arg('o' * 10)->Iterations(100);

void BM_Failing(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("no figure");
        break;
    }
}
BENCHMARK(BM_Failing)->Iterations(1);

// The reporter prints each run: into a string, for quiet output.
class QuietReporter : public bench::CaseTurnReporter {
public:
    QuietReporter() {
        SetOutputStream(&sink_);
        SetErrorStream(&sink_);
    }

private:
    std::ostringstream sink_;
};

TEST(BenchCaseTurns, RunsOnlyTheNamedCaseInTurnAndKeepsEachSidesFigure) {
    g_order.clear();
    QuietReporter reporter;
    const std::string ours = "BM_Side/" + std::to_string('o');
    const std::string peer = "BM_Side/" + std::to_string('p');
    const bench::Fastest fastest =
        bench::fastestCasesInTurn(&reporter, ours, peer, bench::perRate("items_per_second"));
    // "BM_Side/111" must not also run "BM_Side/1110".
    EXPECT_EQ(g_order, "oppoop");
    ASSERT_GT(fastest.ours, 0);
    ASSERT_GT(fastest.peer, 0);
    EXPECT_EQ(fastest.oursFailed, 0);
    EXPECT_EQ(fastest.peerFailed, 0);
}

TEST(BenchCaseTurns, AFailedOrMissingCaseGivesNoFigure) {
    QuietReporter reporter;
    EXPECT_LT(bench::runCase(&reporter, "BM_Failing", bench::realSecondsPerIteration), 0);
    EXPECT_LT(bench::runCase(&reporter, "BM_NoSuchCase", bench::realSecondsPerIteration), 0);
    // A figure the run does not hold is none either.
    EXPECT_LT(bench::runCase(&reporter, "BM_Side/" + std::to_string('p'),
                             bench::perRate("no_such_counter")),
              0);
}

}  // namespace
