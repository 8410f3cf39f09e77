#pragma once

// Google Benchmark pairs taken in turn through bench::fastestInTurn (bench_turns.h): each turn
// runs one registered benchmark alone (a filter of its name), so that our side and the peer's
// alternate, the order flipping each round, instead of every run of one side and then the
// other's. A turn's figure is one counter of the run (a rate such as items_per_second, or a cost
// such as cpu_pct); the fastest turn of each side is kept.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_turns.h"

namespace bench {

// The console report of one turn, keeping the counters of the runs that did not fail.
class TurnReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                for (const auto& [name, counter] : run.counters) {
                    counters_[name] = counter.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    // The counter of the turn's run; -1 when it did not run, failed or has no such counter.
    double counter(const std::string& name) const {
        const auto found = counters_.find(name);
        return found == counters_.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> counters_;
};

// A filter that selects the benchmark named `name` alone: its name, then its arguments' and
// options' suffixes ("/real_time", "/iterations:3") or nothing.
inline std::string onlyBenchmark(const std::string& name) {
    std::string filter = "^";
    for (char c : name) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) {
            filter += '\\';
        }
        filter += c;
    }
    return filter + "(/|$)";
}

// One turn: the benchmark `name` run alone; its counter `counter`, or -1.
inline double runTurn(const std::string& name, const std::string& counter) {
    TurnReporter reporter;
    if (benchmark::RunSpecifiedBenchmarks(&reporter, onlyBenchmark(name)) == 0) {
        return -1;
    }
    return reporter.counter(counter);
}

// The benchmarks `ours` and `peer` in turn for at least kMinTurns rounds; the best `counter` of
// each (the largest when `higherIsBetter`, as for a rate; else the smallest), -1 for a side with
// no good turn.
inline Fastest bestCountersInTurn(const std::string& ours, const std::string& peer,
                                  const std::string& counter, bool higherIsBetter,
                                  int rounds = kMinTurns) {
    // fastestInTurn keeps the smallest figure: a rate is turned into its inverse and back.
    auto figure = [&](const std::string& name) {
        const double value = runTurn(name, counter);
        if (!(value > 0)) {
            return -1.0;
        }
        return higherIsBetter ? 1.0 / value : value;
    };
    Fastest best = fastestInTurn(
        rounds, [&] { return figure(ours); }, [&] { return figure(peer); });
    if (higherIsBetter) {
        best.ours = best.ours > 0 ? 1.0 / best.ours : -1;
        best.peer = best.peer > 0 ? 1.0 / best.peer : -1;
    }
    return best;
}

}  // namespace bench
