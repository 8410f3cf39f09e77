#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// The console reporter, keeping each run's counters so that a benchmark program can print
// ratios between runs after they all finished.
class CapturingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            auto& counters = results_[run.run_name.str()];
            for (const auto& [name, counter] : run.counters) {
                counters[name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The counter of the run whose name starts with `prefix`; 0 when there is none.
    double counter(const std::string& prefix, const std::string& name) const {
        for (const auto& [runName, counters] : results_) {
            if (runName.rfind(prefix, 0) == 0) {
                auto found = counters.find(name);
                return found == counters.end() ? 0 : found->second;
            }
        }
        return 0;
    }

private:
    std::map<std::string, std::map<std::string, double>> results_;
};
