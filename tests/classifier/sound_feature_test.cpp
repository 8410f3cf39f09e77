#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "classifier/sound_feature.h"

namespace {

std::vector<float> randomFrame(std::mt19937& random, float amplitude) {
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> frame(classifier::kFrameLength);
    for (float& s : frame) {
        s = value(random);
    }
    return frame;
}

// The window's stored entries are the 8-decimal values of sin(pi k / 192).
TEST(SoundFeature, WindowEntries) {
    EXPECT_EQ(classifier::kAnalysisWindow[0], 0.0f);
    EXPECT_EQ(classifier::kAnalysisWindow[1], 0.01636173f);
    EXPECT_EQ(classifier::kAnalysisWindow[40], 0.60876143f);
    EXPECT_EQ(classifier::kAnalysisWindow[79], 0.96156180f);
    for (int k = 1; k < classifier::kFrameLength; ++k) {
        EXPECT_GT(classifier::kAnalysisWindow[k], classifier::kAnalysisWindow[k - 1]) << k;
    }
}

// A silent frame has six features of exactly 1.0, and the frame itself stays as it was.
TEST(SoundFeature, SilentFrameGivesOnes) {
    const std::vector<float> zeros(classifier::kFrameLength, 0.0f);
    float features[classifier::kFeatureCount + 1];
    features[classifier::kFeatureCount] = -7.0f;
    ASSERT_EQ(sound_feature_frame(zeros.data(), features), 0);
    for (int k = 0; k < classifier::kFeatureCount; ++k) {
        EXPECT_EQ(features[k], 1.0f) << k;
    }
    EXPECT_EQ(features[classifier::kFeatureCount], -7.0f);
    EXPECT_EQ(zeros, std::vector<float>(classifier::kFrameLength, 0.0f));
}

// Window entry 0 is 0, so whatever sample 0 holds, the features are bit for bit the same; the
// samples themselves are never written.
TEST(SoundFeature, SampleZeroNeverCounts) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<float> frame = randomFrame(random, 30000.0f);
        const std::vector<float> before = frame;
        float reference[classifier::kFeatureCount];
        ASSERT_EQ(sound_feature_frame(frame.data(), reference), 0);
        EXPECT_EQ(frame, before);
        for (float first : {0.0f, 1.0f, -32768.0f, 1e30f}) {
            frame[0] = first;
            float features[classifier::kFeatureCount];
            ASSERT_EQ(sound_feature_frame(frame.data(), features), 0);
            EXPECT_EQ(std::memcmp(features, reference, sizeof(features)), 0) << first;
        }
    }
}

// The frame's features are bit for bit the magnitudes of the spectrum with count 6 over the
// windowed frame (the operation's own definition), whatever the samples' scale: speech-like
// amplitudes, tiny and huge ones, whole numbers, and infinities; so are those of every kernel
// the CPU has.
TEST(SoundFeature, FrameIsTheWindowedSpectrum) {
    std::vector<classifier::FrameKernel> kernels;
    for (classifier::FrameKernel kernel :
         {classifier::FrameKernel::kSse2, classifier::FrameKernel::kAvx}) {
        if (classifier::frameKernelAvailable(kernel)) {
            kernels.push_back(kernel);
        }
    }
    ASSERT_FALSE(kernels.empty());
    std::mt19937 random(13);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 2000; ++round) {
        std::vector<float> frame(classifier::kFrameLength);
        for (float& s : frame) {
            switch (round % 5) {
                case 0:
                    s = 32768.0f * unit(random);
                    break;
                case 1:
                    s = std::ldexp(unit(random), static_cast<int>(random() % 200) - 100);
                    break;
                case 2:
                    s = std::round(32768.0f * unit(random));
                    break;
                case 3:
                    s = random() % 9 == 0 ? std::copysign(INFINITY, unit(random))
                                          : 100.0f * unit(random);
                    break;
                default:
                    s = 3e38f * unit(random);
                    break;
            }
        }
        // The operation itself first, then each kernel in turn.
        std::vector<std::vector<float>> results(kernels.size() + 1,
                                                std::vector<float>(classifier::kFeatureCount));
        ASSERT_EQ(sound_feature_frame(frame.data(), results[0].data()), 0);
        for (size_t n = 0; n < kernels.size(); ++n) {
            const std::vector<float> before = frame;
            ASSERT_EQ(
                classifier::soundFeatureFrameWith(kernels[n], frame.data(), results[n + 1].data()),
                0);
            ASSERT_EQ(std::memcmp(frame.data(), before.data(), before.size() * sizeof(float)), 0);
        }
        std::vector<float> windowed(frame);
        for (int j = 0; j < classifier::kFrameLength; ++j) {
            windowed[j] = classifier::kAnalysisWindow[j] * frame[j];
        }
        float magnitudes[classifier::kFeatureCount];
        ASSERT_EQ(sound_feature_spectrum(windowed.data(), classifier::kFrameLength,
                                         classifier::kFeatureCount, magnitudes),
                  0);
        for (size_t n = 0; n < results.size(); ++n) {
            const std::vector<float>& features = results[n];
            for (int k = 0; k < classifier::kFeatureCount; ++k) {
                // Infinities can meet as inf - inf; a NaN's sign bit is no result.
                if (std::isnan(magnitudes[k])) {
                    EXPECT_TRUE(std::isnan(features[k]))
                        << "round " << round << " result " << n << " feature " << k;
                } else {
                    EXPECT_EQ(std::memcmp(&features[k], &magnitudes[k], sizeof(float)), 0)
                        << "round " << round << " result " << n << " feature " << k << ": "
                        << features[k] << " vs " << magnitudes[k];
                }
            }
        }
    }
}

// A constant frame puts its energy in bin 0: the first feature is the windowed sum plus 1.
TEST(SoundFeature, ConstantFrameFeedsBinZero) {
    const std::vector<float> ones(classifier::kFrameLength, 1.0f);
    double windowSum = 0.0;
    for (float w : classifier::kAnalysisWindow) {
        windowSum += w;
    }
    float features[classifier::kFeatureCount];
    ASSERT_EQ(sound_feature_frame(ones.data(), features), 0);
    EXPECT_NEAR(features[0], windowSum + 1.0, 1e-4);
    EXPECT_GT(features[0], features[1]);
}

// Sizes the transform cannot take are refused and leave both buffers as they were.
TEST(SoundFeature, SpectrumRefusesBadSizes) {
    const struct {
        const char* name;
        size_t n;
        size_t count;
    } cases[] = {
        {"odd n", 7, 2},
        {"n 0", 0, 2},
        {"count 1", 8, 1},
        {"count past n/2 + 1", 8, 6},
    };
    for (const auto& c : cases) {
        std::vector<float> data(8, 3.0f);
        std::vector<float> magnitudes(8, -1.0f);
        EXPECT_EQ(sound_feature_spectrum(data.data(), c.n, c.count, magnitudes.data()), -1)
            << c.name;
        EXPECT_EQ(data, std::vector<float>(8, 3.0f)) << c.name;
        EXPECT_EQ(magnitudes, std::vector<float>(8, -1.0f)) << c.name;
    }
    float data[8] = {};
    float magnitudes[5];
    EXPECT_EQ(sound_feature_spectrum(nullptr, 8, 2, magnitudes), -1);
    EXPECT_EQ(sound_feature_spectrum(data, 8, 2, nullptr), -1);
    EXPECT_EQ(sound_feature_frame(nullptr, magnitudes), -1);
    EXPECT_EQ(sound_feature_frame(data, nullptr), -1);
    EXPECT_EQ(
        classifier::soundFeatureFrameWith(classifier::FrameKernel::kSse2, nullptr, magnitudes), -1);
    EXPECT_EQ(classifier::soundFeatureFrameWith(classifier::FrameKernel::kSse2, data, nullptr), -1);
    // The largest count, n/2 + 1, is every bin.
    EXPECT_EQ(sound_feature_spectrum(data, 8, 5, magnitudes), 0);
}

// A cosine at bin 2 of an 8-point frame: only R2 is set (n/2 = 4), and the sine sum of a sine at
// bin 1 is positive (the sign opposite to the usual forward transform).
TEST(SoundFeature, SpectrumPackedLayoutAndSineSign) {
    float cosine[8];
    float sine[8];
    for (int j = 0; j < 8; ++j) {
        cosine[j] = static_cast<float>(std::cos(2.0 * M_PI * 2 * j / 8));
        sine[j] = static_cast<float>(std::sin(2.0 * M_PI * 1 * j / 8));
    }
    float magnitudes[5];
    ASSERT_EQ(sound_feature_spectrum(cosine, 8, 5, magnitudes), 0);
    const float expected[8] = {0, 0, 0, 0, 4, 0, 0, 0};  // R0, R4, R1, I1, R2, I2, R3, I3
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(cosine[i], expected[i], 1e-6) << i;
    }
    EXPECT_NEAR(magnitudes[2], 5.0f, 1e-6);
    EXPECT_NEAR(magnitudes[1], 1.0f, 1e-6);
    ASSERT_EQ(sound_feature_spectrum(sine, 8, 2, magnitudes), 0);
    EXPECT_NEAR(sine[3], 4.0f, 1e-6);
    // An alternating frame is all half-rate: R4 = n, reported as the last magnitude.
    float alternating[8] = {1, -1, 1, -1, 1, -1, 1, -1};
    ASSERT_EQ(sound_feature_spectrum(alternating, 8, 3, magnitudes), 0);
    EXPECT_EQ(alternating[1], 8.0f);
    EXPECT_EQ(magnitudes[2], 9.0f);
    EXPECT_NEAR(magnitudes[0], 1.0f, 1e-6);
}

// The further measures on the cases that pin their definitions down.
TEST(SoundFeature, FrameMeasures) {
    const float crossing[] = {1, -1, 1, -1};
    const float touching[] = {1, 0, -1};
    const float ones[] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float zeros[8] = {};
    EXPECT_FLOAT_EQ(sound_feature_zero_crossing_rate(crossing, 4), 0.75f);
    EXPECT_EQ(sound_feature_zero_crossing_rate(touching, 3), 0.0f);
    EXPECT_EQ(sound_feature_zero_crossing_rate(crossing, 1), 0.0f);

    // The threshold 2.8 is reached after three of the four leading entries; the entries past
    // ceil(n/2) never count.
    EXPECT_FLOAT_EQ(sound_feature_rolloff(ones, 8, 4), 3.0f);
    EXPECT_FLOAT_EQ(sound_feature_rolloff(ones, 8, 8), 1.5f);
    EXPECT_EQ(sound_feature_rolloff(zeros, 8, 4), 0.0f);
    EXPECT_EQ(sound_feature_rolloff(ones, 8, 0), 0.0f);
    EXPECT_EQ(sound_feature_rolloff(ones, 1, 4), 0.0f);

    EXPECT_FLOAT_EQ(sound_feature_centroid(ones, 4), 0.015f);
    EXPECT_EQ(sound_feature_centroid(zeros, 4), 0.0f);
    // ceil(3/2) = 2 entries: W = 1*1 + 2*1.
    EXPECT_FLOAT_EQ(sound_feature_centroid(ones, 3), 0.015f);
    const float small[] = {0.05f, 0.05f};
    EXPECT_EQ(sound_feature_centroid(small, 4), 0.0f);  // E = 0.005 is below the floor

    EXPECT_EQ(sound_feature_none(), 0.0f);
}

}  // namespace
