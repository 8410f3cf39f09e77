/*
 * Checks the sound feature transform against numpy, which serves as an independent reference in
 * double precision. Frames are written as text to a python script, one per line, and its output is
 * read back as one complex spectrum per line. The same samples then go through the code under
 * test, and the packed bins, magnitudes or features are compared within a small tolerance. All
 * frames of a test go out in one process run, so spectra are matched to frames by position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/sound_feature.h"
#include "peers/process.h"
#include "support/peer_process.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

// numpy.fft.rfft of each frame, computed in double precision from the frames' float values
// (written with 17 digits: fewer would hand python a nearby double rather than the float itself).
std::vector<Spectrum> numpyRfft(const std::vector<std::vector<float>>& frames) {
    std::string input;
    char number[32];
    for (const auto& frame : frames) {
        for (float v : frame) {
            std::snprintf(number, sizeof(number), "%.17g ", static_cast<double>(v));
            input += number;
        }
        input += "\n";
    }
    const testenv::ProcessResult result = testenv::runProcess(
        {peers::python(), peers::scriptDir() + "/rfft_reference.py"}, input, 60000);
    // These are EXPECTs because a gtest ASSERT needs a function returning void. After a failed run
    // the callers stop at their own check of the number of spectra.
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<Spectrum> spectra;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        Spectrum spectrum;
        // Reads real and imaginary parts in pairs until the line ends; an odd last number is
        // dropped.
        for (double re, im; values >> re >> im;) {
            spectrum.emplace_back(re, im);
        }
        spectra.push_back(spectrum);
    }
    return spectra;
}

std::vector<std::vector<float>> randomFrames(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-32768.0f, 32767.0f);
    std::vector<std::vector<float>> frames(count, std::vector<float>(classifier::kFrameLength));
    for (auto& frame : frames) {
        for (float& s : frame) {
            s = sample(random);
        }
    }
    return frames;
}

// The tolerance scales with the reference, so 2000 allows about 0.02; the 1e-9 term keeps a
// reference of 0 from demanding an exact match.
void expectClose(double ours, double theirs, const std::string& what) {
    EXPECT_NEAR(ours, theirs, 1e-5 * std::fabs(theirs) + 1e-9) << what;
}

// On 100 random frames the packed spectrum matches numpy's within 1e-5 relative, with the sine
// sums of the opposite sign; count 6 gives bins 0 to 4 and the half-rate bin, count 2 only the
// first and the half-rate bin.
TEST(SoundFeaturePeer, SpectrumMatchesNumpy) {
    const std::vector<std::vector<float>> frames = randomFrames(100, 2024);
    const std::vector<Spectrum> reference = numpyRfft(frames);
    ASSERT_EQ(reference.size(), frames.size());
    const size_t n = classifier::kFrameLength;
    for (size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(reference[f].size(), n / 2 + 1);
        const Spectrum& x = reference[f];
        // The transform overwrites its input with the spectrum, so it works on a copy and
        // frames[f] stays usable for the second call.
        std::vector<float> data = frames[f];
        float six[6];
        ASSERT_EQ(sound_feature_spectrum(data.data(), n, 6, six), 0);
        const std::string at = "frame " + std::to_string(f);
        expectClose(data[0], x[0].real(), at + " R0");
        // For real input, bin 0 and the half-rate bin have no imaginary part. The packed layout
        // uses this to fit n/2 + 1 bins into n floats, with the half-rate real part in slot 1.
        expectClose(data[1], x[n / 2].real(), at + " R40");
        for (size_t k = 1; k < n / 2; ++k) {
            expectClose(data[2 * k], x[k].real(), at + " R" + std::to_string(k));
            // numpy's forward transform gives minus the sum of x * sin, while the packed slot
            // holds the plus sum, so the reference is negated.
            expectClose(data[2 * k + 1], -x[k].imag(), at + " I" + std::to_string(k));
        }
        expectClose(six[0], std::fabs(x[0].real()) + 1.0, at + " m0");
        for (size_t k = 1; k <= 4; ++k) {
            expectClose(six[k], std::abs(x[k]) + 1.0, at + " m" + std::to_string(k));
        }
        // The last magnitude is the half-rate bin, here bin 40, rather than bin 5 that would
        // follow in order.
        expectClose(six[5], std::fabs(x[n / 2].real()) + 1.0, at + " m5");

        std::vector<float> again = frames[f];
        // Magnitudes are at least 1 because of the added 1, so a surviving -3 proves the slot was
        // not written.
        float two[4] = {-3.0f, -3.0f, -3.0f, -3.0f};
        ASSERT_EQ(sound_feature_spectrum(again.data(), n, 2, two), 0);
        expectClose(two[0], std::fabs(x[0].real()) + 1.0, at + " count 2, m0");
        expectClose(two[1], std::fabs(x[n / 2].real()) + 1.0, at + " count 2, m1");
        EXPECT_EQ(two[2], -3.0f);
        EXPECT_EQ(two[3], -3.0f);
    }
}

// Sizes other than the frame's build their own table: 2, 6 and 256 points against numpy, with
// every bin as a magnitude (count n/2 + 1).
TEST(SoundFeaturePeer, OtherSizesMatchNumpy) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<std::vector<float>> frames;
    // At n = 2 only bin 0 and the half-rate bin exist, so the loop over middle bins below does
    // nothing; n = 6 is a size that is not a power of two.
    for (size_t n : {2, 6, 256}) {
        std::vector<float> frame(n);
        for (float& v : frame) {
            v = sample(random);
        }
        frames.push_back(frame);
    }
    const std::vector<Spectrum> reference = numpyRfft(frames);
    ASSERT_EQ(reference.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        const size_t n = frames[f].size();
        const Spectrum& x = reference[f];
        ASSERT_EQ(x.size(), n / 2 + 1);
        std::vector<float> data = frames[f];
        std::vector<float> magnitudes(n / 2 + 1);
        ASSERT_EQ(sound_feature_spectrum(data.data(), n, n / 2 + 1, magnitudes.data()), 0);
        const std::string at = "n " + std::to_string(n);
        expectClose(data[0], x[0].real(), at + " R0");
        expectClose(data[1], x[n / 2].real(), at + " R(n/2)");
        for (size_t k = 1; k < n / 2; ++k) {
            expectClose(data[2 * k], x[k].real(), at + " R" + std::to_string(k));
            expectClose(data[2 * k + 1], -x[k].imag(), at + " I" + std::to_string(k));
            expectClose(magnitudes[k], std::abs(x[k]) + 1.0, at + " m" + std::to_string(k));
        }
        expectClose(magnitudes[n / 2], std::fabs(x[n / 2].real()) + 1.0, at + " last");
    }
}

// The six features of a frame are the magnitudes numpy finds for the windowed frame.
TEST(SoundFeaturePeer, FrameFeaturesMatchNumpy) {
    const std::vector<std::vector<float>> frames = randomFrames(30, 99);
    std::vector<std::vector<float>> windowed = frames;
    for (auto& frame : windowed) {
        for (int j = 0; j < classifier::kFrameLength; ++j) {
            // Only the copy for numpy is windowed here. sound_feature_frame applies the window
            // itself, so it must get the raw frame, or the window would count twice.
            frame[j] *= classifier::kAnalysisWindow[j];
        }
    }
    const std::vector<Spectrum> reference = numpyRfft(windowed);
    ASSERT_EQ(reference.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        float features[classifier::kFeatureCount];
        ASSERT_EQ(sound_feature_frame(frames[f].data(), features), 0);
        const Spectrum& x = reference[f];
        // The order follows the features: bins 0 to 4, then the half-rate bin, each with 1 added.
        const double expected[6] = {std::fabs(x[0].real()) + 1, std::abs(x[1]) + 1,
                                    std::abs(x[2]) + 1,         std::abs(x[3]) + 1,
                                    std::abs(x[4]) + 1,         std::fabs(x[40].real()) + 1};
        for (int k = 0; k < 6; ++k) {
            expectClose(features[k], expected[k],
                        "frame " + std::to_string(f) + " feature " + std::to_string(k));
        }
    }
}

}  // namespace
