#pragma once

// Google Benchmark cases of a pair, ours and the peer's, taken in turn (bench_turns.h): each run
// of a side is one RunSpecifiedBenchmarks of that case alone, the sides alternate which goes
// first, and the faster of at least three runs of each is kept.

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_turns.h"

namespace bench {

// The console's lines (the context once), and the last run reported.
class CaseTurnReporter : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context& context) override {
        if (contextShown_) {
            return true;
        }
        contextShown_ = true;
        return ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            last_ = run.error_occurred ? std::nullopt : std::optional<Run>(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void forget() { last_.reset(); }
    const std::optional<Run>& last() const { return last_; }

private:
    bool contextShown_ = false;
    std::optional<Run> last_;
};

using CaseRun = benchmark::BenchmarkReporter::Run;
// A case's figure as a duration, lower being faster; -1 when the run measured nothing.
using CaseFigure = std::function<double(const CaseRun&)>;

// Seconds per unit of a rate counter ("items_per_second", "bytes_per_second").
inline CaseFigure perRate(const std::string& counter) {
    return [counter](const CaseRun& run) {
        const auto it = run.counters.find(counter);
        return it != run.counters.end() && it->second.value > 0 ? 1.0 / it->second.value : -1.0;
    };
}

// A counter that is a duration itself (such as a "seconds" the case set).
inline CaseFigure counterValue(const std::string& counter) {
    return [counter](const CaseRun& run) {
        const auto it = run.counters.find(counter);
        return it != run.counters.end() && it->second.value > 0 ? it->second.value : -1.0;
    };
}

// Real (or manual) seconds per iteration.
inline double realSecondsPerIteration(const CaseRun& run) {
    return run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations)
                              : -1.0;
}

// One run of the case of this full name (its arguments included, its "/real_time" and the like
// left out): its figure, or -1 when it failed or did not run.
inline double runCase(CaseTurnReporter* reporter, const std::string& name,
                      const CaseFigure& figure) {
    std::string pattern = "^";
    for (const char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += "(/.*)?$";
    reporter->forget();
    benchmark::RunSpecifiedBenchmarks(reporter, pattern);
    return reporter->last() ? figure(*reporter->last()) : -1.0;
}

// Our case and the peer's in turn, the fastest figure of each.
inline Fastest fastestCasesInTurn(CaseTurnReporter* reporter, const std::string& ours,
                                  const std::string& peer, const CaseFigure& figure,
                                  int rounds = kMinTurns) {
    return fastestInTurn(
        rounds, [&] { return runCase(reporter, ours, figure); },
        [&] { return runCase(reporter, peer, figure); });
}

}  // namespace bench
