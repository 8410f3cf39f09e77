#include "player/audio/kx_fixed_fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "player/audio/kx_webrtc_legacy.h"

extern "C" {
// The library's plain C loop, which WebRtcSpl_Init puts behind WebRtcSpl_MaxAbsValueW16.
int16_t WebRtcSpl_MaxAbsValueW16C(const int16_t* vector, size_t length);
}

namespace {

std::vector<int16_t> sine(int n, double bin, double amplitude, int size = 1024) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * bin * i / size)));
    }
    return v;
}

int largestBin(const std::vector<int64_t>& power) {
    int best = 1;
    for (size_t k = 1; k < power.size(); ++k) {
        if (power[k] > power[best]) {
            best = static_cast<int>(k);
        }
    }
    return best;
}

// Blocks of n samples that exercise the butterflies' whole range: noise at full scale, only the
// two extremes (where stages wrap around int16), small values, and sparse impulses.
std::vector<std::vector<int16_t>> testBlocks(int n, std::mt19937& random) {
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<std::vector<int16_t>> blocks;
    for (int round = 0; round < 40; ++round) {
        std::vector<int16_t> block(n);
        for (int16_t& v : block) {
            switch (round % 4) {
                case 0:
                    v = static_cast<int16_t>(any(random));
                    break;
                case 1:
                    v = any(random) < 0 ? int16_t{-32768} : int16_t{32767};
                    break;
                case 2:
                    v = static_cast<int16_t>(any(random) / 1024);
                    break;
                default:
                    v = any(random) > 30000 ? static_cast<int16_t>(any(random)) : int16_t{0};
                    break;
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::string kernelName(FixedFftKernel kernel) {
    switch (kernel) {
        case FixedFftKernel::kPlain:
            return "plain";
        case FixedFftKernel::kSse2:
            return "sse2";
        case FixedFftKernel::kAvx2:
            return "avx2";
    }
    return "?";
}

}  // namespace

// The Q15 sine table: truncated 32767 sin(2 pi k / 1024), cos a quarter turn on.
TEST(FixedFft, SineTable) {
    const int16_t* t = fixed_sin_table_1024();
    EXPECT_EQ(0, t[0]);
    EXPECT_EQ(32767, t[256]);
    EXPECT_EQ(0, t[512]);
    EXPECT_EQ(-32767, t[768]);
    EXPECT_EQ(static_cast<int16_t>(32767.0 * std::sin(2 * M_PI * 100 / 1024)), t[100]);
    EXPECT_EQ(23169, t[128]);
}

// Zeros give shift 0 and a zero spectrum and power.
TEST(FixedFft, ZerosGiveShiftZeroAndZeroPower) {
    std::vector<int16_t> src(1024, 0);
    std::vector<int16_t> spectrum(1026, 77);
    ASSERT_EQ(0, fixed_rfft_forward(1024, src.data(), spectrum.data()));
    std::vector<int64_t> power(513, 5);
    ASSERT_EQ(0, fixed_rfft_power(1024, spectrum.data(), power.data()));
    for (int k = 0; k < 513; ++k) {
        EXPECT_EQ(0, spectrum[2 * k]);
        EXPECT_EQ(0, power[k]) << k;
    }
}

// The normalisation shift: full scale either way is 0, a largest value of 1,000 is 5.
TEST(FixedFft, NormalisationShift) {
    struct Case {
        int16_t peak;
        int shift;
    } cases[] = {{32767, 0}, {-32768, 0}, {1000, 5}, {-1000, 5}, {1, 14}, {16384, 0}, {16383, 1}};
    for (const Case& c : cases) {
        std::vector<int16_t> src(1024, 0);
        src[17] = c.peak;
        std::vector<int16_t> spectrum(1026);
        EXPECT_EQ(c.shift, fixed_rfft_forward(1024, src.data(), spectrum.data())) << c.peak;
    }
    std::vector<int16_t> spectrum(1026);
    EXPECT_EQ(-1, fixed_rfft_forward(0, spectrum.data(), spectrum.data()));
    EXPECT_EQ(-1, fixed_rfft_forward(4096, spectrum.data(), spectrum.data()));
    EXPECT_EQ(-1, fixed_rfft_forward(1024, nullptr, spectrum.data()));
}

// n = 1,000 is transformed as 1,024 points with the last 24 zero.
TEST(FixedFft, ShortInputIsZeroPadded) {
    std::vector<int16_t> src = sine(1000, 37.0, 9000);
    std::vector<int16_t> padded(src);
    padded.resize(1024, 0);
    std::vector<int16_t> a(1026), b(1026);
    const int sa = fixed_rfft_forward(1000, src.data(), a.data());
    const int sb = fixed_rfft_forward(1024, padded.data(), b.data());
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(a, b);
}

// Sines peak in the bin FFTW finds for the same samples, and the spectrum's magnitude follows
// FFTW's scaled by 2^shift / N.
TEST(FixedFft, SinePeaksWhereFftwFindsIt) {
    for (double bin : {3.0, 64.0, 200.0, 200.4, 311.7, 480.0, 510.0}) {
        std::vector<int16_t> src = sine(1024, bin, 12000);
        std::vector<int16_t> spectrum(1026);
        const int shift = fixed_rfft_forward(1024, src.data(), spectrum.data());
        ASSERT_GE(shift, 0);
        std::vector<int64_t> power(513);
        fixed_rfft_power(1024, spectrum.data(), power.data());

        std::vector<double> in(src.begin(), src.end());
        fftw_complex* out = fftw_alloc_complex(513);
        fftw_plan plan = fftw_plan_dft_r2c_1d(1024, in.data(), out, FFTW_ESTIMATE);
        fftw_execute(plan);
        int fftwBin = 1;
        double best = 0;
        for (int k = 1; k < 513; ++k) {
            const double m = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            if (m > best) {
                best = m;
                fftwBin = k;
            }
        }
        EXPECT_EQ(fftwBin, largestBin(power)) << bin;
        const double expected = std::sqrt(best) * std::ldexp(1.0, shift) / 1024.0;
        EXPECT_NEAR(expected, std::sqrt(double(power[fftwBin])), expected * 0.02 + 2) << bin;
        fftw_destroy_plan(plan);
        fftw_free(out);
    }
}

// The inverse brings a forward spectrum back to the signal (within the fixed-point noise).
TEST(FixedFft, InverseRoundTrip) {
    std::vector<int16_t> src = sine(256, 5.0, 7000, 256);
    for (int i = 0; i < 256; ++i) {
        src[i] = static_cast<int16_t>(src[i] + (i % 7) * 300 - 900);
    }
    std::vector<int16_t> spectrum(258);
    const int shift = fixed_rfft_forward(256, src.data(), spectrum.data());
    ASSERT_GE(shift, 0);
    std::vector<int16_t> back(256);
    ASSERT_EQ(0, fixed_rfft_inverse(256, shift, spectrum.data(), back.data()));
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(src[i], back[i], 60) << i;
    }
}

// The full-size complex FFT of real input agrees with the real FFT's peak, and its inverse
// brings the signal back up to the returned scale.
TEST(FixedFft, ComplexOfRealInput) {
    std::vector<int16_t> src = sine(256, 20.0, 10000, 256);
    std::vector<int16_t> spectrum(258);
    ASSERT_EQ(0, fixed_cfft_real(8, src.data(), spectrum.data()));
    int best = 1;
    for (int k = 1; k <= 128; ++k) {
        const int m = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
        if (m > spectrum[2 * best] * spectrum[2 * best] +
                    spectrum[2 * best + 1] * spectrum[2 * best + 1]) {
            best = k;
        }
    }
    EXPECT_EQ(20, best);
    std::vector<int16_t> back(256);
    const int scale = fixed_cifft_real(8, spectrum.data(), back.data());
    ASSERT_GE(scale, 0);
    std::vector<int16_t> scaled(back);
    fixed_scale_pow2(scaled.data(), 256, scale, 0);
    for (int i = 0; i < 256; i += 17) {
        EXPECT_NEAR(src[i], scaled[i], 400) << i;
    }
    EXPECT_EQ(-1, fixed_cfft_real(11, src.data(), spectrum.data()));
}

// The Q14 window of a constant 1,000: 0, 500, 1,000 over 96-160, 16 at the end.
TEST(FixedFft, WindowOfConstant) {
    std::vector<int16_t> src(256, 1000), dst(256);
    ASSERT_EQ(0, fixed_window_q14(dst.data(), src.data(), 256));
    EXPECT_EQ(0, dst[0]);
    EXPECT_EQ(500, dst[32]);
    for (int i = 96; i <= 160; ++i) {
        EXPECT_EQ(1000, dst[i]) << i;
    }
    EXPECT_EQ(16, dst[255]);
    std::vector<int16_t> one(256, 16384), w(256);
    fixed_window_q14(w.data(), one.data(), 256);
    EXPECT_EQ(0, w[0]);
    EXPECT_EQ(268, w[255]);
    EXPECT_EQ(-1, fixed_window_q14(dst.data(), src.data(), 257));
}

// The scaling helpers: shifts with saturation, bit counts.
TEST(FixedFft, ScalingHelpers) {
    int16_t v[3] = {1000, -1000, 20000};
    fixed_scale_pow2(v, 3, 3, 1);
    EXPECT_EQ(4000, v[0]);
    EXPECT_EQ(-4000, v[1]);
    EXPECT_EQ(32767, v[2]);
    fixed_scale_pow2(v, 2, 0, 2);
    EXPECT_EQ(1000, v[0]);
    EXPECT_EQ(-1000, v[1]);
    int16_t out[2];
    const int16_t in[2] = {3, -3};
    EXPECT_EQ(0, fixed_shift_left(in, out, 2, 2));
    EXPECT_EQ(12, out[0]);
    EXPECT_EQ(-12, out[1]);
    EXPECT_EQ(-1, fixed_shift_left(in, out, -1, 2));
    EXPECT_EQ(0, fixed_bits_needed(0));
    EXPECT_EQ(0, fixed_bits_needed(1));
    EXPECT_EQ(2, fixed_bits_needed(3));
    EXPECT_EQ(2, fixed_bits_needed(4));
    EXPECT_EQ(3, fixed_bits_needed(5));
    EXPECT_EQ(2, fixed_bits_needed(-4));
}

// Every kernel the CPU has gives the plain kernel's spectrum bit for bit, at every order and
// over the whole input range, and the forward core runs one of them.
TEST(FixedFft, KernelsGiveThePlainSpectrum) {
    std::mt19937 random(11);
    for (int m = 1; m <= 11; ++m) {
        const int size = 1 << m;
        for (const std::vector<int16_t>& block : testBlocks(size, random)) {
            std::vector<int16_t> plain(size + 2, 0x5555);
            ASSERT_EQ(0,
                      fixedRfftForwardCore(FixedFftKernel::kPlain, m, block.data(), plain.data()));
            for (FixedFftKernel kernel : {FixedFftKernel::kSse2, FixedFftKernel::kAvx2}) {
                if (!fixedFftKernelAvailable(kernel)) {
                    continue;
                }
                std::vector<int16_t> spectrum(size + 2, 0x2A2A);
                ASSERT_EQ(0, fixedRfftForwardCore(kernel, m, block.data(), spectrum.data()));
                ASSERT_EQ(plain, spectrum) << kernelName(kernel) << " m " << m;
            }
            std::vector<int16_t> best(size + 2);
            ASSERT_EQ(0, fixed_rfft_forward_core(m, block.data(), best.data()));
            ASSERT_EQ(plain, best) << "m " << m;
        }
    }
    EXPECT_TRUE(fixedFftKernelAvailable(FixedFftKernel::kPlain));
    EXPECT_TRUE(fixedFftKernelAvailable(fixedFftBestKernel()));
    int16_t block[4] = {};
    int16_t spectrum[6];
    EXPECT_EQ(-1, fixedRfftForwardCore(FixedFftKernel::kPlain, 12, block, spectrum));
    EXPECT_EQ(-1, fixedRfftForwardCore(FixedFftKernel::kPlain, 2, nullptr, spectrum));
}

// The forward transform of any length is its steps taken one by one: the block zero-padded to
// the next power of two, the shift of the library's largest absolute value over the n samples,
// every sample shifted left by it, the plain kernel's core; lengths off a multiple of eight
// reach the shift's scalar tail.
TEST(FixedFft, ForwardIsItsSteps) {
    std::mt19937 random(29);
    std::uniform_int_distribution<int> length(1, 2048);
    std::vector<int> lengths = {1, 2, 7, 8, 9, 63, 64, 65, 768, 1000, 1023, 1024, 2047, 2048};
    for (int round = 0; round < 30; ++round) {
        lengths.push_back(length(random));
    }
    for (int n : lengths) {
        int m = 1;
        while ((1 << m) < n) {
            ++m;
        }
        const int size = 1 << m;
        for (const std::vector<int16_t>& block : testBlocks(n, random)) {
            std::vector<int16_t> padded(block);
            padded.resize(size, 0);
            const int shift =
                KXWebRtcNormW16(WebRtcSpl_MaxAbsValueW16C(block.data(), static_cast<size_t>(n)));
            for (int16_t& v : padded) {
                v = static_cast<int16_t>(static_cast<uint16_t>(v) << shift);
            }
            std::vector<int16_t> expected(size + 2, 0x5555);
            ASSERT_EQ(
                0, fixedRfftForwardCore(FixedFftKernel::kPlain, m, padded.data(), expected.data()));
            std::vector<int16_t> spectrum(size + 2, 0x2A2A);
            ASSERT_EQ(shift, fixed_rfft_forward(n, block.data(), spectrum.data())) << "n " << n;
            ASSERT_EQ(expected, spectrum) << "n " << n;
        }
    }
}

// The largest absolute value is the library's own for every length (the SIMD steps and the
// tail), with -32768 counted as 32767 wherever it sits, and 0 for no samples.
TEST(FixedFft, MaxAbsValueIsTheLibrarys) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<size_t> lengths;
    for (size_t length = 1; length <= 70; ++length) {
        lengths.push_back(length);
    }
    // Several blocks of 32 before the tails, as a frame of the howling suppressor gives.
    for (size_t length : {95, 96, 97, 768, 1024, 2047}) {
        lengths.push_back(length);
    }
    for (size_t length : lengths) {
        for (int round = 0; round < 20; ++round) {
            std::vector<int16_t> v(length);
            const int scale = 1 << (round % 16);
            for (int16_t& x : v) {
                x = static_cast<int16_t>(any(random) / scale);
            }
            if (round % 5 == 4) {
                v[static_cast<size_t>(any(random) & 0xFFFF) % length] = -32768;
            }
            ASSERT_EQ(WebRtcSpl_MaxAbsValueW16C(v.data(), length),
                      KXMaxAbsValueW16(v.data(), length))
                << length << " round " << round;
        }
    }
    EXPECT_EQ(0, KXMaxAbsValueW16(nullptr, 0));
    const int16_t one = -5;
    EXPECT_EQ(0, KXMaxAbsValueW16(&one, 0));
}
