#include "player/audio/kx_audio_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<int16_t> ramp(int n, int start, int step) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(start + i * step);
    }
    return v;
}

}  // namespace

// Halving the rate keeps every second sample, the truncating division moving negative samples
// one step towards zero.
TEST(AudioResampleLinear, DownsamplesByTwo) {
    std::vector<int16_t> src = ramp(160, -8000, 97);
    std::vector<int16_t> dst(80);
    ASSERT_EQ(80, audio_resample_linear(dst.data(), src.data(), 160, 16000, 8000));
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ((80 * src[2 * i] + 40) / 80, dst[i]) << i;
    }
}

// Doubling the rate interpolates the odd samples; an exact-size heap input is never read past
// (AddressSanitizer watches the heap block), the last odd sample repeating the last input.
TEST(AudioResampleLinear, UpsamplesByTwoWithinTheInput) {
    std::unique_ptr<int16_t[]> src(new int16_t[160]);
    for (int i = 0; i < 160; ++i) {
        src[i] = static_cast<int16_t>(i * 3 - 200);
    }
    std::vector<int16_t> dst(320);
    ASSERT_EQ(320, audio_resample_linear(dst.data(), src.get(), 160, 8000, 16000));
    for (int k = 0; k < 160; ++k) {
        // Even samples come from one input sample, truncated towards zero like the halving.
        EXPECT_EQ((320 * src[k] + 160) / 320, dst[2 * k]) << k;
        if (k + 1 < 160) {
            EXPECT_EQ((src[k] + src[k + 1] + 1) / 2, dst[2 * k + 1]) << k;
        }
    }
    EXPECT_EQ((320 * src[159] + 160) / 320, dst[319]);
}

// The buffered converter: 384 per 768-sample block from the first block when halving; when
// doubling, 0 for the first block (look-ahead missing), then 1,536 per block, one block behind.
TEST(AudioRateConverter, BlockCountsBothWays) {
    AudioRateConverter down;
    ASSERT_EQ(0, audio_rate_converter_init(16000, 8000, &down));
    std::vector<int16_t> block = ramp(768, -300, 1);
    std::vector<int16_t> out(2048);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(384, audio_rate_converter_process(out.data(), block.data(), 768, &down)) << i;
    }
    auto up = std::make_unique<AudioRateConverter>();
    ASSERT_EQ(0, audio_rate_converter_init(8000, 16000, up.get()));
    EXPECT_EQ(0, audio_rate_converter_process(out.data(), block.data(), 768, up.get()));
    for (int i = 0; i < 5; ++i) {
        std::vector<int16_t> next = ramp(768, 1000 * (i + 1), 1);
        ASSERT_EQ(1536, audio_rate_converter_process(out.data(), next.data(), 768, up.get())) << i;
        // The block converted is the one before, its last odd sample reaching into this one.
        const std::vector<int16_t>& previous = i == 0 ? block : ramp(768, 1000 * i, 1);
        EXPECT_EQ((1536 * previous[0] + 768) / 1536, out[0]);
        EXPECT_EQ((previous[767] + next[0] + 1) / 2, out[1535]);
    }
    // A block larger than the ring is refused instead of running past it.
    std::vector<int16_t> huge(3000);
    EXPECT_EQ(0, audio_rate_converter_process(out.data(), huge.data(), 3000, up.get()));
}

// Float conversions at their ends, and Q7 saturating at +-0x400000.
TEST(AudioSampleConversions, EndsAndSaturation) {
    const int16_t s[4] = {-32768, -1, 1, 32767};
    float f[4];
    audio_s16_to_float(s, f, 4);
    EXPECT_FLOAT_EQ(-1.0f, f[0]);
    EXPECT_FLOAT_EQ(32767.0f / 32768.0f, f[3]);
    audio_s16_to_float_asym(s, f, 4);
    EXPECT_FLOAT_EQ(-1.0f, f[0]);
    EXPECT_NEAR(1.0f, f[3], 1e-6);
    const float g[6] = {1.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f};
    int16_t c[6];
    audio_float_to_s16_clip(g, c, 6);
    const int16_t expected[6] = {32767, 32767, 16384, 0, -16384, -32768};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], c[i]) << i;
    }
    const int32_t q7[6] = {0x400000, 0x3FFFFF, -0x400000, -0x400001, 128 * -5, 0x7FFFFFFF};
    int16_t out[6];
    audio_q7_to_s16(q7, out, 6);
    const int16_t q7Expected[6] = {32767, 32767, -32768, -32768, -5, 32767};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(q7Expected[i], out[i]) << i;
    }
    int32_t back[4];
    audio_s16_to_q7(s, back, 4);
    EXPECT_EQ(-32768 * 128, back[0]);
    int16_t shifted[4];
    audio_shift_right(s, shifted, 4, 33);
    EXPECT_EQ(-16384, shifted[0]);
    EXPECT_EQ(-1, shifted[1]);
}

// A gain-0 section is refused by itself and left out by the cascade, which still runs the
// active sections around it.
TEST(Biquad, GainZeroSectionRefusedAndSkipped) {
    BiquadSection sections[3] = {};
    // An identity in Q7 (b0 = 128, gain 128), a gain-0 section with coefficients, and a halving.
    sections[0] = {128, 0, 0, 128, 0, 0, 128, 0, 0, 0, 0};
    sections[1] = {128, 0, 0, 999, 0, 0, 0, 0, 0, 0, 0};
    sections[2] = {128, 0, 0, 64, 0, 0, 128, 0, 0, 0, 0};
    const int16_t src[4] = {1000, -1000, 2000, 30000};
    int16_t dst[4];
    EXPECT_EQ(-1, biquad_section_process(src, dst, &sections[1], 4, 0));
    ASSERT_EQ(0, biquad_cascade_process(src, dst, 4, 3, sections, 0));
    const int16_t expected[4] = {500, -500, 1000, 15000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], dst[i]) << i;
    }
    EXPECT_EQ(0, sections[1].x1);
    EXPECT_EQ(-1, biquad_cascade_process(nullptr, dst, 4, 3, sections, 0));
}

// The band filter removes DC and passes the middle of the band with its 1.33 x 1.33 gain
// shaped by the two poles.
TEST(BandFilter, RemovesDcPassesMidBand) {
    BandFilter* filter = band_filter_create();
    ASSERT_NE(nullptr, filter);
    EXPECT_EQ(0, band_filter_set(16000, 1, filter));
    EXPECT_EQ(16000, band_filter_rate(filter));
    std::vector<int16_t> dc(1600, 5000);
    std::vector<int16_t> out(1600);
    band_filter_process(dc.data(), out.data(), 1600, filter);
    EXPECT_LE(std::abs(out[1599]), 2);
    band_filter_free(filter);
    filter = band_filter_create();
    std::vector<int16_t> tone(1600);
    for (int i = 0; i < 1600; ++i) {
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 4000.0 * i / 16000.0));
    }
    band_filter_process(tone.data(), out.data(), 1600, filter);
    double in = 0, o = 0;
    for (int i = 800; i < 1600; ++i) {
        in += double(tone[i]) * tone[i];
        o += double(out[i]) * out[i];
    }
    // Quarter-rate tone: |H1| |H2| at w = pi/2 is 1.33^2 * 2 / (1 + 0.4375^2) ~ 2.97 in power.
    EXPECT_NEAR(
        o / in,
        1.328 * 1.328 * 1.328 * 1.328 * 2 * 2 / (1 + 0.4375 * 0.4375) / (1 + 0.4375 * 0.4375), 0.1);
    band_filter_free(filter);
    EXPECT_EQ(0, band_filter_free(nullptr));
}

// The Q7 helpers round the input to Q7 and hand the filtered signal back in Q7.
TEST(Biquad, Q7HelpersRoundTrip) {
    BiquadSection half = {128, 0, 0, 64, 0, 0, 128, 0, 0, 0, 0};
    int32_t p[3] = {1000 * 128 + 5, -2000 * 128, 0x7FFFFFFF};
    int32_t q[3] = {};
    ASSERT_EQ(0, biquad_cascade_process_q7(p, q, 3, 1, &half, 0));
    EXPECT_EQ(1000 * 128, p[0]);
    EXPECT_EQ(500 * 128, q[0]);
    EXPECT_EQ(-1000 * 128, q[1]);
    EXPECT_EQ(32767 * 128, p[2]);
    BiquadCoefficients coefficients = {128, 0, 0, 64, 0, 0, 128};
    BiquadState state = {};
    int32_t r[2] = {256 * 128, 0};
    int32_t s[2] = {};
    ASSERT_EQ(0, biquad_cascade_process_pair(r, s, &coefficients, &state, 2, 0));
    EXPECT_EQ(128 * 128, s[0]);
    // The state carries the last two scaled inputs out of the call.
    EXPECT_EQ(0, state.x1);
    EXPECT_EQ(256, state.x2);
}
