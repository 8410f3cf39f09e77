// The soak's memory rule held to runs made up sample by sample as the soak takes them (every
// 10 s): frame rings that fill before the baseline, an allocator that drifts a little, and a leak
// of a kilobyte for every picture the players show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak_memory.h"

namespace {

constexpr int kSampleSeconds = 10;

struct SoakRun {
    const char* name;
    int minutes;
    int streams;
    int fps;
    double limitPercent;
    long settledKb;       // the resident memory once the rings are full
    double driftPercent;  // the allocator's own growth over the whole run
    long leakBytesPerPicture;
    bool grows;  // what the rule must say
};

// The samples of one run: the rings fill over the first minute (from a third of the settled
// size), the allocator drifts evenly, and every picture shown leaks its bytes.
std::vector<soak::MemorySample> samplesOf(const SoakRun& run) {
    std::vector<soak::MemorySample> samples;
    const int64_t runMs = static_cast<int64_t>(run.minutes) * 60000;
    for (int64_t at = kSampleSeconds * 1000; at <= runMs; at += kSampleSeconds * 1000) {
        const double filled = at >= 60000 ? 1.0 : 1.0 / 3 + (2.0 / 3) * at / 60000.0;
        const double drift = run.driftPercent / 100.0 * static_cast<double>(at) / runMs;
        const double pictures = static_cast<double>(run.streams) * run.fps * at / 1000.0;
        const double leakKb = pictures * run.leakBytesPerPicture / 1024.0;
        samples.push_back(soak::MemorySample{
            at, static_cast<long>(run.settledKb * filled * (1 + drift) + leakKb)});
    }
    return samples;
}

bool judge(const SoakRun& run, std::string* said) {
    const std::vector<soak::MemorySample> samples = samplesOf(run);
    const int base = soak::baselineIndex(samples, soak::baselineMs(run.minutes), kSampleSeconds);
    EXPECT_GE(base, 0) << run.name;
    if (base < 0) {
        return true;
    }
    const soak::MemorySample& from = samples[static_cast<size_t>(base)];
    const soak::MemorySample& to = samples.back();
    *said = std::to_string(from.rssKb) + " KiB at " + std::to_string(from.atMs / 1000) + " s to " +
            std::to_string(to.rssKb) + " KiB at " + std::to_string(to.atMs / 1000) + " s, growth " +
            std::to_string(soak::residentGrowth(from.rssKb, to.rssKb) * 100) + " %";
    return soak::residentMemoryGrew(from.rssKb, to.rssKb, run.limitPercent);
}

TEST(SoakMemory, CatchesAKilobytePerPictureAndPassesTheAllocatorsDrift) {
    const SoakRun runs[] = {
        // scripts/soak.sh's own form: 64 streams at 25 fps for 30 minutes, 2 %.
        {"long form, no leak", 30, 64, 25, 2, 2L << 20, 1.0, 0, false},
        {"long form, 1 KiB per picture", 30, 64, 25, 2, 2L << 20, 1.0, 1024, true},
        // Even a baseline ten times that large does not hide the leak.
        {"long form, 20 GiB baseline, 1 KiB per picture", 30, 64, 25, 2, 20L << 20, 1.0, 1024,
         true},
        // A leak a tenth as large shows as well.
        {"long form, 100 B per picture", 30, 64, 25, 2, 2L << 20, 1.0, 100, true},
        // The test build's form: 16 streams for 3 minutes, 10 % for the sanitizers' allocator,
        // which grows up to 3.5 % over the 90 s after its baseline (7 % over the run).
        {"short form, sanitizer drift", 3, 16, 25, 10, 300L << 10, 7.0, 0, false},
        {"short form, 1 KiB per picture", 3, 16, 25, 10, 300L << 10, 7.0, 1024, true},
    };
    for (const SoakRun& run : runs) {
        std::string said;
        EXPECT_EQ(judge(run, &said), run.grows) << run.name << ": " << said;
    }
}

TEST(SoakMemory, TheRingsFillingBeforeTheBaselineIsNoGrowth) {
    // Rings that fill over the first minute treble the resident memory: judged from the first
    // sample that would be a leak; from minute 5 (or mid-run) it is none.
    const SoakRun runs[] = {
        {"long", 30, 64, 25, 2, 2L << 20, 0.5, 0, false},
        {"short", 3, 16, 25, 10, 300L << 10, 3.0, 0, false},
    };
    for (const SoakRun& run : runs) {
        const std::vector<soak::MemorySample> samples = samplesOf(run);
        const int base =
            soak::baselineIndex(samples, soak::baselineMs(run.minutes), kSampleSeconds);
        ASSERT_GE(base, 0) << run.name;
        EXPECT_EQ(samples[static_cast<size_t>(base)].atMs, run.minutes >= 15 ? 300000 : 90000)
            << run.name;
        EXPECT_TRUE(
            soak::residentMemoryGrew(samples.front().rssKb, samples.back().rssKb, run.limitPercent))
            << run.name << ": the fixture's rings must fill visibly";
        std::string said;
        EXPECT_FALSE(judge(run, &said)) << run.name << ": " << said;
    }
}

TEST(SoakMemory, AFigureNotReadIsNeverAPass) {
    EXPECT_TRUE(soak::residentMemoryGrew(-1, 1000, 2));
    EXPECT_TRUE(soak::residentMemoryGrew(1000, -1, 2));
    EXPECT_TRUE(soak::residentMemoryGrew(0, 0, 2));
    EXPECT_FALSE(soak::residentMemoryGrew(1000, 1019, 2));
    EXPECT_TRUE(soak::residentMemoryGrew(1000, 1020, 2));
    EXPECT_EQ(soak::baselineIndex({}, 300000, kSampleSeconds), -1);
}

}  // namespace
