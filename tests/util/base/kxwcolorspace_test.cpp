/*
 * Checks the conversions from RGB to grey, YCbCr, YUV, HSV, Lab and Luv, and the inverses of some
 * of them. Fixed tables pin down known colours, which catches swapped channels and wrong
 * coefficients, while seeded random colours go there and back to bound the rounding error. Results
 * come back through output pointers, and the tolerances follow from the output type: 8-bit results
 * are mostly compared exactly, floating-point ones within a small distance.
 */
#include "util/base/kxwcolorspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

TEST(KxwColorSpaceTest, GreyUsesTheBt601Weights) {
    // Grey is 0.299 R + 0.587 G + 0.114 B, rounded, in all three outputs.
    const struct {
        // For red, 0.299 * 255 = 76.245 gives 76; for green, 0.587 * 255 = 149.685 gives 150,
        // which truncation would turn into 149.
        Rgb in;
        uint8_t gray;
    } rows[] = {{{255, 0, 0}, 76},
                {{0, 255, 0}, 150},
                {{0, 0, 255}, 29},
                {{255, 255, 255}, 255},
                {{0, 0, 0}, 0}};
    for (const auto& row : rows) {
        // The starting values differ from every expected grey, so an output that is not written
        // fails.
        uint8_t a = 1, b = 2, c = 3;
        KXWRgbToGray(row.in.r, row.in.g, row.in.b, &a, &b, &c);
        EXPECT_EQ(row.gray, a);
        EXPECT_EQ(row.gray, b);
        EXPECT_EQ(row.gray, c);
    }
}

TEST(KxwColorSpaceTest, LimitedRangeYCbCrOfThePrimaries) {
    // The published limited-range values of white, black and the primaries for BT.601 and
    // BT.709.
    const struct {
        // Luma spans 16 to 235 and chroma is centred on 128. Red under BT.601 gives 16 + 219 *
        // 0.299 = 81.48, so 81; under BT.709 it gives 16 + 219 * 0.2126 = 62.56, so 63.
        Rgb in;
        uint8_t y601, cb601, cr601, y709, cb709, cr709;
    } rows[] = {
        {{255, 255, 255}, 235, 128, 128, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128, 16, 128, 128},
        {{255, 0, 0}, 81, 90, 240, 63, 102, 240},        {{0, 255, 0}, 145, 54, 34, 173, 42, 26},
        {{0, 0, 255}, 41, 240, 110, 32, 240, 118},
    };
    for (const auto& row : rows) {
        uint8_t y, cb, cr;
        KXWRgbToYCbCr601(row.in.r, row.in.g, row.in.b, &y, &cb, &cr);
        EXPECT_EQ(row.y601, y);
        EXPECT_EQ(row.cb601, cb);
        EXPECT_EQ(row.cr601, cr);
        KXWRgbToYCbCr709(row.in.r, row.in.g, row.in.b, &y, &cb, &cr);
        EXPECT_EQ(row.y709, y);
        EXPECT_EQ(row.cb709, cb);
        EXPECT_EQ(row.cr709, cr);
    }
}

TEST(KxwColorSpaceTest, Bt601RoundTripThroughFixedPoint) {
    // Random colours come back from the fixed-point inverse within 2 steps; the range ends map
    // to white and black.
    uint8_t r, g, b;
    KXWYCbCr601ToRgb(235, 128, 128, &r, &g, &b);
    EXPECT_EQ(255, r);
    EXPECT_EQ(255, g);
    EXPECT_EQ(255, b);
    KXWYCbCr601ToRgb(16, 128, 128, &r, &g, &b);
    EXPECT_EQ(0, r);
    EXPECT_EQ(0, g);
    EXPECT_EQ(0, b);
    // Blue comes out near 1.164 * (81 - 16) - 2.017 * (128 - 90) = -1, so the inverse has to
    // clamp; a wrapped byte would read 255.
    KXWYCbCr601ToRgb(81, 90, 240, &r, &g, &b);
    EXPECT_EQ(255, r);
    EXPECT_EQ(0, g);
    EXPECT_EQ(0, b);
    // A fixed seed gives the same colours on every run, so a failure can be repeated.
    std::mt19937 random(601);
    for (int i = 0; i < 500; ++i) {
        const Rgb in{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                     static_cast<uint8_t>(random())};
        uint8_t y, cb, cr;
        KXWRgbToYCbCr601(in.r, in.g, in.b, &y, &cb, &cr);
        KXWYCbCr601ToRgb(y, cb, cr, &r, &g, &b);
        // An exact return is impossible, since limited-range luma has fewer steps than an RGB
        // channel. The bytes are promoted to int before the subtraction, so the difference can be
        // negative.
        EXPECT_LE(std::abs(r - in.r), 2);
        EXPECT_LE(std::abs(g - in.g), 2);
        EXPECT_LE(std::abs(b - in.b), 2);
    }
}

TEST(KxwColorSpaceTest, AnalogueYuvAndFullRangeInverse) {
    // Analogue YUV of grey is (grey, 128, 128) and of blue has U above 128; full-range YCbCr of
    // grey and of a BT.601 full-range red come back as those colours.
    uint8_t y, u, v;
    KXWRgbToYuv601(100, 100, 100, &y, &u, &v);
    EXPECT_EQ(100, y);
    EXPECT_EQ(128, u);
    EXPECT_EQ(128, v);
    KXWRgbToYuv709(0, 0, 255, &y, &u, &v);
    // 0.0722 * 255 = 18.41, the BT.709 weight of blue; BT.601 gives 29 for the same colour below.
    EXPECT_EQ(18, y);
    EXPECT_EQ(128 + 111, u);  // 0.436 * (255 - 18.4) / 0.9278
    EXPECT_LT(v, 128);
    KXWRgbToYuv601(0, 0, 255, &y, &u, &v);
    EXPECT_EQ(29, y);
    EXPECT_EQ(239, u);  // 128 + 0.436 * (255 - 29.07) / 0.886
    uint8_t r, g, b;
    KXWYCbCrFullToRgb(128, 128, 128, &r, &g, &b);
    EXPECT_EQ(128, r);
    EXPECT_EQ(128, g);
    EXPECT_EQ(128, b);
    // Red returns as 254 because its luma of 76.245 was rounded down to 76: 76 + 1.402 * (255 -
    // 128) = 254.05.
    KXWYCbCrFullToRgb(76, 85, 255, &r, &g, &b);
    EXPECT_EQ(254, r);
    EXPECT_EQ(0, g);
    EXPECT_EQ(0, b);
}

TEST(KxwColorSpaceTest, HsvOfKnownColours) {
    // Hue in degrees, saturation and value 0-255; greys have hue and saturation 0.
    const struct {
        Rgb in;
        int h, s, v;
    } rows[] = {
        {{255, 0, 0}, 0, 255, 255},     {{0, 255, 0}, 120, 255, 255},  {{0, 0, 255}, 240, 255, 255},
        {{255, 0, 255}, 300, 255, 255}, {{255, 128, 0}, 30, 255, 255}, {{128, 128, 128}, 0, 0, 128},
        {{0, 0, 0}, 0, 0, 0},           {{255, 0, 1}, 0, 255, 255},
    };
    // In the last row the hue is 360 - 60 * 1 / 255 = 359.76, which rounds to 360 and must wrap to
    // 0. For {255, 128, 0} it is 60 * 128 / 255 = 30.1, so 30.
    for (const auto& row : rows) {
        int h = -1, s = -1, v = -1;
        KXWRgbToHsv(row.in.r, row.in.g, row.in.b, &h, &s, &v);
        EXPECT_EQ(row.h % 360, h);
        EXPECT_EQ(row.s, s);
        EXPECT_EQ(row.v, v);
    }
    int h, s, v;
    // The limited-range BT.601 code of red, so the result must equal that of the first HSV row.
    KXWYCbCrToHsv(81, 90, 240, &h, &s, &v);
    EXPECT_EQ(0, h);
    EXPECT_EQ(255, s);
    EXPECT_EQ(255, v);
}

TEST(KxwColorSpaceTest, LabOfWhiteAndRedAndRoundTrips) {
    // sRGB white is L* 100 with no chroma, sRGB red (53.24, 80.09, 67.20); both variants take
    // random colours there and back within one step.
    double l, a, bs;
    KXWRgbToLab(255, 255, 255, &l, &a, &bs);
    EXPECT_NEAR(100.0, l, 0.01);
    EXPECT_NEAR(0.0, a, 0.01);
    EXPECT_NEAR(0.0, bs, 0.01);
    KXWRgbToLab(255, 0, 0, &l, &a, &bs);
    EXPECT_NEAR(53.24, l, 0.05);
    EXPECT_NEAR(80.09, a, 0.05);
    EXPECT_NEAR(67.20, bs, 0.05);
    // The linear variant applies no sRGB curve: 116 * cbrt(128 / 255) - 16 = 76.19, whereas the
    // sRGB variant would give about 53.6.
    KXWLinearRgbToLab(128, 128, 128, &l, &a, &bs);
    EXPECT_NEAR(76.19, l, 0.05);
    std::mt19937 random(65);
    for (int i = 0; i < 300; ++i) {
        const Rgb in{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                     static_cast<uint8_t>(random())};
        uint8_t r, g, b;
        KXWRgbToLab(in.r, in.g, in.b, &l, &a, &bs);
        KXWLabToRgb(l, a, bs, &r, &g, &b);
        // The three differences are added up, so at most one channel may be off, and by one step
        // only.
        EXPECT_LE(std::abs(r - in.r) + std::abs(g - in.g) + std::abs(b - in.b), 1);
        KXWLinearRgbToLab(in.r, in.g, in.b, &l, &a, &bs);
        KXWLabToLinearRgb(l, a, bs, &r, &g, &b);
        EXPECT_LE(std::abs(r - in.r) + std::abs(g - in.g) + std::abs(b - in.b), 1);
    }
}

TEST(KxwColorSpaceTest, LuvPlanes) {
    // White, black and sRGB red (53.24, 175.01, 37.76) through the lightness table.
    const uint8_t r[] = {255, 0, 255};
    const uint8_t g[] = {255, 0, 0};
    const uint8_t b[] = {255, 0, 0};
    // Index 0 is white, 1 is black and 2 is red, each colour read down the three input planes.
    float l[3], u[3], v[3];
    KXWRgbPlanesToLuv(r, g, b, 3, l, u, v);
    EXPECT_NEAR(100.0, l[0], 0.05);
    EXPECT_NEAR(0.0, u[0], 0.1);
    EXPECT_NEAR(0.0, v[0], 0.1);
    // Chromaticity divides by a sum that is zero for black, so this case must give an exact 0 and
    // not NaN.
    EXPECT_EQ(0.0f, l[1]);
    EXPECT_EQ(0.0f, u[1]);
    EXPECT_NEAR(53.24, l[2], 0.1);
    EXPECT_NEAR(175.01, u[2], 0.3);
    EXPECT_NEAR(37.76, v[2], 0.3);
    // Lightness is never negative, so -1 survives only if a null plane and a count of 0 both
    // return without writing.
    l[0] = -1;
    KXWRgbPlanesToLuv(r, g, nullptr, 3, l, u, v);
    KXWRgbPlanesToLuv(r, g, b, 0, l, u, v);
    EXPECT_EQ(-1.0f, l[0]);
}

}  // namespace
