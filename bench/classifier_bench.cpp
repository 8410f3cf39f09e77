// Frames per second through the sound classifier's frame features beside FFTW's 80-point real
// transform computing the same six magnitudes (window, transform, bins 0 to 4 and 40, each plus
// 1) on the same frames, with the ratio printed at the end.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "classifier/sound_feature.h"
#include "bench_gbench_turns.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"

namespace {

constexpr int kFrames = 4096;
constexpr int kN = classifier::kFrameLength;

const std::vector<float>& frames() {
    static const std::vector<float> samples = [] {
        std::vector<float> values(static_cast<size_t>(kFrames) * kN);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> sample(-32768.0f, 32767.0f);
        for (float& v : values) {
            v = sample(random);
        }
        return values;
    }();
    return samples;
}

// FFTW's plan for one frame, with the buffers it was planned on.
struct FftwFrame {
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
    FftwFrame() {
        in = fftwf_alloc_real(kN);
        out = fftwf_alloc_complex(kN / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d(kN, in, out, FFTW_MEASURE);
    }
    ~FftwFrame() {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    void features(const float* samples, float* six) {
        for (int j = 0; j < kN; ++j) {
            in[j] = classifier::kAnalysisWindow[j] * samples[j];
        }
        fftwf_execute(plan);
        six[0] = std::fabs(out[0][0]) + 1.0f;
        for (int k = 1; k <= 4; ++k) {
            six[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) + 1.0f;
        }
        six[5] = std::fabs(out[kN / 2][0]) + 1.0f;
    }
};

void BM_SoundFeatureFrame(benchmark::State& state) {
    const float* samples = frames().data();
    float six[classifier::kFeatureCount];
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            sound_feature_frame(samples + f * kN, six);
            benchmark::DoNotOptimize(six);
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_FftwFrame(benchmark::State& state) {
    const float* samples = frames().data();
    FftwFrame fftw;
    float six[classifier::kFeatureCount];
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            fftw.features(samples + f * kN, six);
            benchmark::DoNotOptimize(six);
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SoundFeatureFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwFrame)->Unit(benchmark::kMicrosecond);

// The largest relative difference between the two, so that the ratio compares equal work.
double largestDifference() {
    FftwFrame fftw;
    double largest = 0.0;
    for (int f = 0; f < kFrames; ++f) {
        float ours[classifier::kFeatureCount];
        float theirs[classifier::kFeatureCount];
        sound_feature_frame(frames().data() + f * kN, ours);
        fftw.features(frames().data() + f * kN, theirs);
        for (int k = 0; k < classifier::kFeatureCount; ++k) {
            largest = std::fmax(largest, std::fabs(ours[k] - theirs[k]) / theirs[k]);
        }
    }
    return largest;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both sides in turn, the best rate of each kept.
    const bench::Fastest best = bench::bestCountersInTurn("BM_SoundFeatureFrame", "BM_FftwFrame",
                                                          "frames_per_second", true);
    const double ours = best.ours;
    const double fftw = best.peer;
    std::printf(
        "frame features: ours %.0f frames/s, FFTW r2c %.0f frames/s, ratio ours/FFTW %.3f; "
        "largest relative difference of the six values %.2g\n",
        ours, fftw, fftw > 0 ? ours / fftw : 0.0, largestDifference());
    // The same six values from the same windowed frames on both sides: ours is to be ahead.
    bench::printRatioOf(
        {"classifier_features_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart}, ours, fftw);
    benchmark::Shutdown();
    return 0;
}
