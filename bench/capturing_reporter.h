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

    // The counter of the benchmark `prefix`, whatever its run's name adds after a '/'
    // ("/iterations:1/real_time"); 0 when there is none. A benchmark whose name only begins
    // with `prefix` is another one: "BM_P2pTunnel" is not "BM_P2pTunnelQuic".
    double counter(const std::string& prefix, const std::string& name) const {
        for (const auto& [runName, counters] : results_) {
            if (runName.rfind(prefix, 0) == 0 &&
                (runName.size() == prefix.size() || runName[prefix.size()] == '/')) {
                auto found = counters.find(name);
                return found == counters.end() ? 0 : found->second;
            }
        }
        return 0;
    }

private:
    std::map<std::string, std::map<std::string, double>> results_;
};
