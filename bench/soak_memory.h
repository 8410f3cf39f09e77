#pragma once

// The soak's memory rule, apart from the soak so that a test can hold it to a planted leak: the
// resident memory sampled every few seconds must grow less than a limit (a share of the
// baseline's) from the baseline to the last sample. The baseline is minute 5, or the middle of a
// run shorter than 15 minutes: before it the players' frame rings fill for the first time, which
// the resident memory shows as growth that is no leak.

#include <cstdint>
#include <vector>

namespace soak {

struct MemorySample {
    int64_t atMs;  // since the players started
    long rssKb;    // resident memory, -1 when it could not be read
};

// When the baseline sample is taken in a run of `minutes`.
inline int64_t baselineMs(int minutes) {
    const int64_t runMs = static_cast<int64_t>(minutes) * 60000;
    return minutes >= 15 ? 300000 : runMs / 2;
}

// The index of the baseline sample: the last one taken by the baseline (half a sample period
// late still counts), or the first when none was; -1 when there are no samples.
inline int baselineIndex(const std::vector<MemorySample>& samples, int64_t atMs,
                         int sampleSeconds) {
    int found = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].atMs <= atMs + static_cast<int64_t>(sampleSeconds) * 500) {
            found = static_cast<int>(i);
        }
    }
    if (found < 0 && !samples.empty()) {
        found = 0;
    }
    return found;
}

// The growth from `baseKb` to `endKb` as a share of `baseKb`. A baseline that could not be read
// counts as growth over any limit: a figure not taken is never a pass.
inline double residentGrowth(long baseKb, long endKb) {
    if (baseKb <= 0 || endKb <= 0) {
        return 1.0;
    }
    return static_cast<double>(endKb - baseKb) / static_cast<double>(baseKb);
}

// Whether the resident memory grew too much: growth at or over `limitPercent` of the baseline.
inline bool residentMemoryGrew(long baseKb, long endKb, double limitPercent) {
    return residentGrowth(baseKb, endKb) >= limitPercent / 100.0;
}

}  // namespace soak
