// Prints, through the benchmarks' own line printer, the figures that must never be judged a pass
// (not a number, a ratio of 0, a peer that measured nothing) beside ones that are judged, for
// bench_table_test.sh to read back through the table.
#include <limits>

#include "bench_ratio.h"

int main() {
    bench::printRatio("probe_nan", std::numeric_limits<double>::quiet_NaN(), 2, false);
    bench::printRatio("probe_inf", std::numeric_limits<double>::infinity(), 1, true);
    bench::printRatio("probe_zero", 0.0, 1.5, false);
    bench::printRatioOf({"probe_no_peer", bench::Kind::Ratio, 0.3, true, std::nullopt}, 5.0, 0.0);
    bench::print({"probe_share", bench::Kind::Share, 0.95, true, std::nullopt}, 0.2624);
    bench::print({"probe_idle", bench::Kind::Absolute, 0.001, false, std::nullopt}, 0.0);
    bench::print({"probe_started", bench::Kind::Ratio, 2.0, false, 0.125}, 1.25);
    bench::printFailed({"probe_failed", bench::Kind::Absolute, 1.0, false, std::nullopt},
                       "no samples\nover two lines");
    return 0;
}
