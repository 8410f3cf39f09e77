#include "player/audio/kx_freq_shifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += double(x[i]) * std::polar(1.0, -2 * M_PI * double(k * i) / double(n));
        }
        out[k] = sum;
    }
    return out;
}

// Power of a signal at one frequency (Goertzel).
double powerAt(const std::vector<int16_t>& x, size_t from, double f, double rate) {
    std::complex<double> sum = 0;
    for (size_t i = from; i < x.size(); ++i) {
        sum += double(x[i]) * std::polar(1.0, -2 * M_PI * f * double(i) / rate);
    }
    return std::norm(sum);
}

}  // namespace

// The float real FFT against a plain DFT, through its unpacked and reordered forms, and back.
TEST(RealFftFloat, ForwardMatchesDftAndInverseRoundTrips) {
    for (int n : {8, 64, 512}) {
        RealFftFloat* set = real_fft_float_create(n);
        ASSERT_NE(nullptr, set);
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) {
            x[i] = static_cast<float>(std::sin(0.3 * i) * 100 + (i % 5) * 7 - 12);
        }
        const auto expected = naiveDft(x);
        std::vector<float> data(x);
        real_fft_float_forward(data.data(), set);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), ordered(n);
        real_fft_float_unpack(data.data(), re.data(), im.data(), set);
        real_fft_float_reorder(data.data(), ordered.data(), set);
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(expected[k].real(), re[k], 1e-2 * n) << n << " " << k;
            EXPECT_NEAR(expected[k].imag(), im[k], 1e-2 * n) << n << " " << k;
        }
        EXPECT_FLOAT_EQ(re[1], ordered[2]);
        EXPECT_FLOAT_EQ(im[n / 2 - 1], ordered[n - 1]);
        real_fft_float_inverse(data.data(), set);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i] * (n / 2), data[i], 1e-2 * n) << n << " " << i;
        }
        real_fft_float_release(set);
    }
    EXPECT_EQ(nullptr, real_fft_float_create(12));
}

// The table cache hands out one set per size while it has room, counts its users and frees
// only unused sets when cleared.
TEST(RealFftFloat, CacheCountsUses) {
    real_fft_float_cache_clear();
    RealFftFloat* a = real_fft_float_get(256);
    RealFftFloat* b = real_fft_float_get(256);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, a->uses);
    real_fft_float_release(b);
    real_fft_float_cache_clear();
    EXPECT_EQ(1, a->uses) << "still in use: kept";
    real_fft_float_release(a);
    real_fft_float_cache_clear();
    RealFftFloat* c = real_fft_float_get(256);
    EXPECT_EQ(1, c->uses);
    real_fft_float_release(c);
    real_fft_float_cache_clear();
}

// Sorting and searching helpers.
TEST(RealFftFloat, SortAndIndex) {
    std::vector<float> v = {5, -1, 3, 3, 9, 0, -7, 2};
    quick_sort_float(v.data(), 0, static_cast<int>(v.size()) - 1);
    EXPECT_EQ((std::vector<float>{-7, -1, 0, 2, 3, 3, 5, 9}), v);
    EXPECT_EQ(4, index_of_float(v.data(), 3, 8));
    EXPECT_EQ(-1, index_of_float(v.data(), 4, 8));
}

// The level control scales down towards its target once a second of sound was seen, and keeps
// its gain over silence instead of dividing by a zero level.
TEST(PeakLevelScale, ScalesAndSurvivesSilence) {
    PeakLevelState state{};
    state.target = 8000;
    state.gain = 256;
    std::vector<int16_t> loud(16000, 16000);
    peak_level_scale(loud.data(), 16000, 0, &state);
    EXPECT_EQ(16000, state.level);
    EXPECT_EQ(128, state.gain);
    EXPECT_EQ(8000, loud[5]);
    PeakLevelState quiet{};
    quiet.target = 8000;
    quiet.gain = 200;
    std::vector<int16_t> silence(16000, 0);
    peak_level_scale(silence.data(), 16000, 0, &quiet);
    EXPECT_EQ(200, quiet.gain);
    EXPECT_EQ(0, silence[0]);
}

// A tone comes out moved up by its band's shift (8 Hz for 1,500 Hz at 8 kHz), the original
// frequency suppressed; an unknown rate leaves the sections empty.
TEST(FreqShifter, ShiftsAToneUp) {
    FreqShifter* shifter = nullptr;
    ASSERT_EQ(0, freq_shifter_create(&shifter, 400, 8000, 1.0f, 1.0f, 1.0f, 256));
    std::vector<int16_t> in(16000), out(16000);
    for (int i = 0; i < 16000; ++i) {
        in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1500.0 * i / 8000));
    }
    for (int b = 0; b < 40; ++b) {
        ASSERT_EQ(0, freq_shifter_process(in.data() + b * 400, out.data() + b * 400, shifter));
    }
    freq_shifter_free(shifter);
    const double shifted = powerAt(out, 4000, 1508, 8000);
    const double original = powerAt(out, 4000, 1500, 8000);
    const double down = powerAt(out, 4000, 1492, 8000);
    EXPECT_GT(shifted, 20 * original);
    EXPECT_GT(shifted, 20 * down);
    EXPECT_GT(shifted, 0.1 * powerAt(in, 4000, 1500, 8000));

    ASSERT_EQ(0, freq_shifter_create(&shifter, 64, 11025, 1.0f, 1.0f, 1.0f, 256));
    EXPECT_EQ(0, shifter->bands[0][0].gain);
    freq_shifter_free(shifter);
    EXPECT_EQ(-1, freq_shifter_create(nullptr, 64, 8000, 1, 1, 1, 256));
}
