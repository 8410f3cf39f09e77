#include "player/audio/kx_howling_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Freer {
    void operator()(HowlingSuppressor* h) const { howling_suppressor_free(h); }
};
using Suppressor = std::unique_ptr<HowlingSuppressor, Freer>;

Suppressor make(int rate) {
    HowlingSuppressor* h = nullptr;
    EXPECT_EQ(0, howling_suppressor_create(&h, 768, rate, 100));
    return Suppressor(h);
}

// A tone at a bin of the 1024-point analysis (8 kHz scale), continuing across frames.
std::vector<int16_t> toneFrame(double bin, double amplitude, int frame) {
    std::vector<int16_t> v(768);
    for (int i = 0; i < 768; ++i) {
        const double t = frame * 768 + i;
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * bin * t / 1024)));
    }
    return v;
}

bool sectionActive(const BiquadSection& s) {
    return s.a0 != 0 || s.b0 != 0 || s.gain != 0;
}

}  // namespace

// Creation checks its sizes; the lists start empty and the settings at their defaults.
TEST(HowlingSuppressor, CreateDefaults) {
    HowlingSuppressor* h = nullptr;
    EXPECT_EQ(-1, howling_suppressor_create(&h, 512, 8000, 100));
    EXPECT_EQ(-1, howling_suppressor_create(&h, 768, 8000, 101));
    EXPECT_EQ(-1, howling_suppressor_create(nullptr, 768, 8000, 100));
    Suppressor s = make(16000);
    EXPECT_EQ(750, s->bandSplit);
    EXPECT_EQ(2, s->persistence);
    EXPECT_EQ(-2, s->historyBins[1][99]);
    EXPECT_EQ(-1, s->confirmed[0][0]);
    std::vector<int16_t> frame(768);
    EXPECT_EQ(-1, howling_suppressor_process(nullptr, frame.data(), s.get()));
    EXPECT_EQ(-1, howling_suppressor_process(frame.data(), nullptr, s.get()));
}

// A tone at bin 200 far above the rest: the dominant-peak rule puts bins 198-202 into high-band
// entries 95-99 in the same frame, and the notches take the tone down.
TEST(HowlingSuppressor, DominantToneNotchedAtOnce) {
    Suppressor s = make(8000);
    s->persistence = 2;
    s->qAbove = 300;
    s->qBelow = 1000;
    std::vector<int16_t> out(768);
    std::vector<int16_t> frame = toneFrame(200, 12000, 0);
    ASSERT_EQ(0, howling_suppressor_process(frame.data(), out.data(), s.get()));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(198 + i, s->confirmed[1][95 + i]) << i;
    }
    int notched = 0;
    for (int slot = 0; slot < 100; ++slot) {
        notched += s->notchBins[1][slot] >= 198 && s->notchBins[1][slot] <= 202 ? 1 : 0;
    }
    EXPECT_EQ(5, notched);
    // Later frames of the same tone come out weaker than they went in (the notches restart
    // from a cleared state in every frame, so a steady tone is not removed completely).
    double in = 0, o = 0;
    for (int f = 1; f < 8; ++f) {
        frame = toneFrame(200, 12000, f);
        ASSERT_EQ(0, howling_suppressor_process(frame.data(), out.data(), s.get()));
        if (f >= 4) {
            for (int i = 0; i < 768; ++i) {
                in += double(frame[i]) * frame[i];
                o += double(out[i]) * out[i];
            }
        }
    }
    EXPECT_LT(10 * std::log10(o / in), -6.0);
}

// Without notches the windowed overlap-add gives back the input, 256 samples late.
TEST(HowlingSuppressor, NoiseWithoutNotchesPassesDelayed) {
    Suppressor s = make(16000);
    s->qAbove = 300;
    s->qBelow = 1000;
    uint32_t seed = 12345;
    std::vector<int16_t> all;
    std::vector<int16_t> outAll;
    for (int f = 0; f < 6; ++f) {
        std::vector<int16_t> frame(768), out(768);
        for (int16_t& v : frame) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) & 0x7FFF) - 16384) / 4;
        }
        ASSERT_EQ(0, howling_suppressor_process(frame.data(), out.data(), s.get()));
        all.insert(all.end(), frame.begin(), frame.end());
        outAll.insert(outAll.end(), out.begin(), out.end());
    }
    for (int b = 0; b < 100; ++b) {
        EXPECT_EQ(0, s->notchBins[1][b]) << b;
    }
    for (size_t i = 1024; i < outAll.size(); ++i) {
        EXPECT_NEAR(all[i - 256], outAll[i], 4 + std::abs(all[i - 256]) / 200) << i;
    }
}

// A frame of zeros after zeros bypasses the analysis: the output is the overlap tail (doubled)
// and then silence; the notches keep their settings.
TEST(HowlingSuppressor, ZeroFrameBypasses) {
    Suppressor s = make(8000);
    for (int i = 0; i < 256; ++i) {
        s->overlapTail[i] = static_cast<int16_t>(i * 50 - 6000);
    }
    s->overlapTail[0] = 20000;  // clamped to 16383 before doubling
    s->notchBins[1][3] = 77;
    notch_design(&s->sections[103], 77 * 7.8125f, 50, 8000);
    const BiquadSection before = s->sections[103];
    s->confirmed[1][0] = 55;
    std::vector<int16_t> zeros(768, 0), out(768, 1);
    ASSERT_EQ(0, howling_suppressor_process(zeros.data(), out.data(), s.get()));
    EXPECT_EQ(32766, out[0]);
    for (int i = 1; i < 256; ++i) {
        EXPECT_EQ(2 * (i * 50 - 6000), out[i]) << i;
    }
    for (int i = 256; i < 768; ++i) {
        EXPECT_EQ(0, out[i]) << i;
    }
    EXPECT_EQ(-1, s->confirmed[1][0]);
    EXPECT_EQ(77, s->notchBins[1][3]);
    EXPECT_EQ(0, std::memcmp(&before, &s->sections[103], sizeof(before)));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(0, s->overlapTail[i]) << i;
    }
}

// With persistence 2 a new bin gets its notch in the second frame it is found, and loses it in
// the first frame without it; with persistence 0 it is notched at once.
TEST(HowlingSuppressor, PersistenceConfirmsAndFrees) {
    Suppressor s = make(8000);
    s->qAbove = 300;
    s->qBelow = 1000;
    for (int b = 0; b < kHowlingBins; ++b) {
        s->power[b] = 1000;
    }
    s->power[300] = 5000000;
    int candidates[100];
    for (int& c : candidates) {
        c = -1;
    }
    candidates[0] = 300;
    s->persistence = 2;
    ASSERT_EQ(0, howling_confirm_candidates(candidates, 100, 1, s.get()));
    howling_update_notches(s.get());
    EXPECT_EQ(0, s->notchBins[1][0]);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(-1, s->confirmed[1][i]);
    }
    ASSERT_EQ(0, howling_confirm_candidates(candidates, 100, 1, s.get()));
    howling_update_notches(s.get());
    EXPECT_EQ(300, s->notchBins[1][0]);
    EXPECT_TRUE(sectionActive(s->sections[100]));
    candidates[0] = -1;
    ASSERT_EQ(0, howling_confirm_candidates(candidates, 100, 1, s.get()));
    howling_update_notches(s.get());
    EXPECT_EQ(0, s->notchBins[1][0]);
    EXPECT_FALSE(sectionActive(s->sections[100]));

    s->persistence = 0;
    candidates[0] = 250;
    ASSERT_EQ(0, howling_confirm_candidates(candidates, 100, 1, s.get()));
    EXPECT_EQ(250, s->confirmed[1][0]);
}

// Notch quality: loud bins get narrow notches (e * 90000 / P), weak ones the band's minimum;
// below 300 scaled Hz at 16 kHz the low-frequency rule applies; never above 1200.
TEST(HowlingSuppressor, NotchQualityFollowsPower) {
    Suppressor s = make(8000);
    s->qAbove = 300;
    s->qBelow = 1000;
    s->confirmed[1][0] = 256;  // 2000 scaled Hz: above the split, Q above
    s->power[256] = 90000;     // Q = 300 * 90000 / 90000 = 300
    s->confirmed[0][0] = 64;   // 500 scaled Hz: below, Q below, weak: at least 1000
    s->power[64] = 1000000000;
    ASSERT_EQ(0, howling_update_notches(s.get()));
    BiquadSection expectHigh = {}, expectLow = {};
    notch_design(&expectHigh, 2000.0f, 300.0f, 8000.0f);
    notch_design(&expectLow, 500.0f, 1000.0f, 8000.0f);
    EXPECT_EQ(0, std::memcmp(&expectHigh, &s->sections[100], sizeof(BiquadSection)));
    EXPECT_EQ(0, std::memcmp(&expectLow, &s->sections[0], sizeof(BiquadSection)));
    s->power[256] = 1;  // 300 * 90000 capped at 1200
    howling_update_notches(s.get());
    notch_design(&expectHigh, 2000.0f, 1200.0f, 8000.0f);
    EXPECT_EQ(0, std::memcmp(&expectHigh, &s->sections[100], sizeof(BiquadSection)));
}

// The notch's integer coefficients: a unity-gain second-order notch in Q14 with input gain 1/2.
TEST(HowlingSuppressor, NotchDesignCoefficients) {
    BiquadSection s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(-1, notch_design(&s, -1.0f, 10.0f, 8000.0f));
    ASSERT_EQ(0, notch_design(&s, 1000.0f, 50.0f, 8000.0f));
    const float w = 2.0f * static_cast<float>(M_PI) * 1000.0f / 8000.0f;
    const float t = std::tan(w / 50.0f / 2.0f);
    const float d = (1.0f - t) / (1.0f + t) + 1.0f;
    EXPECT_EQ(static_cast<int32_t>(16384.0f * d), s.b0);
    EXPECT_EQ(s.b0, s.b2);
    EXPECT_EQ(static_cast<int32_t>(-2.0f * std::cos(w) * d * 16384.0f), s.b1);
    EXPECT_EQ(16384, s.a0);
    EXPECT_EQ(s.b1 >> 1, s.a1);
    EXPECT_EQ(static_cast<int32_t>(16384.0f * (d - 1.0f)), s.a2);
    EXPECT_EQ(8192, s.gain);
    EXPECT_EQ(0, s.x1);
    EXPECT_EQ(0, s.y2);
    ASSERT_EQ(0, notch_design(&s, 0.0f, 50.0f, 8000.0f));
    EXPECT_FALSE(sectionActive(s));
}

// Two strong narrow peaks: in ratio 2 : 1 they are harmonic (result 0); at an unrelated ratio
// they are howling (two regions).
TEST(HowlingSuppressor, TwoPeaksHarmonicOrNot) {
    struct Case {
        int first, second, result;
    } cases[] = {{100, 200, 0}, {100, 150, 0}, {100, 173, 2}, {120, 310, 2}};
    for (const Case& c : cases) {
        Suppressor s = make(8000);
        std::vector<int64_t> p(kHowlingBins, 100);
        for (int b : {c.first, c.second}) {
            p[b - 1] = 400000;
            p[b] = 1000000;
            p[b + 1] = 400000;
        }
        EXPECT_EQ(c.result, howling_classify(p.data(), 2000, 1, s.get()))
            << c.first << ":" << c.second;
    }
}

// Three or more strong narrow peaks at equal spacings are harmonic; the same count at uneven
// spacings is howling.
TEST(HowlingSuppressor, EquallySpacedPeaksAreHarmonic) {
    Suppressor s = make(8000);
    std::vector<int64_t> p(kHowlingBins, 100);
    for (int b : {60, 120, 180, 240}) {
        p[b] = 1000000;
    }
    EXPECT_EQ(0, howling_classify(p.data(), 2000, 1, s.get()));
    Suppressor t = make(8000);
    std::vector<int64_t> q(kHowlingBins, 100);
    for (int b : {60, 97, 190, 213}) {
        q[b] = 1000000;
    }
    EXPECT_EQ(4, howling_classify(q.data(), 2000, 1, t.get()));
}

// Candidate picking takes the largest bins (first of equals); pruning drops the weak ones.
TEST(HowlingSuppressor, PickAndPrune) {
    std::vector<int64_t> p(kHowlingBins, 10);
    p[40] = 900;
    p[41] = 5000;
    p[70] = 5000;
    p[300] = 99999;
    int out[4];
    ASSERT_EQ(0, howling_pick_bins(p.data(), 0, 192, out, 4));
    EXPECT_EQ(41, out[0]);
    EXPECT_EQ(70, out[1]);
    EXPECT_EQ(40, out[2]);
    EXPECT_EQ(0, out[3]);
    ASSERT_EQ(0, howling_prune_candidates(p.data(), 192, out, 4));
    EXPECT_EQ(41, out[0]);
    EXPECT_EQ(70, out[1]);
    EXPECT_EQ(-1, out[3]);
}
