#include "util/base/kxwcolorspace.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

uint8_t clampByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

uint8_t clampFixed(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

template <typename T>
void put(T* out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

struct Weights {
    double kr;
    double kb;
};
constexpr Weights kBt601 = {0.299, 0.114};
constexpr Weights kBt709 = {0.2126, 0.0722};

void toLimitedYCbCr(const Weights& w, uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb,
                    uint8_t* cr) {
    const double rn = r / 255.0;
    const double gn = g / 255.0;
    const double bn = b / 255.0;
    const double luma = w.kr * rn + (1 - w.kr - w.kb) * gn + w.kb * bn;
    put(y, clampByte(16 + 219 * luma));
    put(cb, clampByte(128 + 224 * (bn - luma) / (2 * (1 - w.kb))));
    put(cr, clampByte(128 + 224 * (rn - luma) / (2 * (1 - w.kr))));
}

void toAnalogueYuv(const Weights& w, uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u,
                   uint8_t* v) {
    const double luma = w.kr * r + (1 - w.kr - w.kb) * g + w.kb * b;
    put(y, clampByte(luma));
    put(u, clampByte(128 + 0.436 * (b - luma) / (1 - w.kb)));
    put(v, clampByte(128 + 0.615 * (r - luma) / (1 - w.kr)));
}

// D65 white of the sRGB primaries.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;

double srgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// CIE f(t) of the lightness and chroma formulas and its inverse.
double labF(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta * delta * delta ? std::cbrt(t) : t / (3 * delta * delta) + 4.0 / 29.0;
}

double labFInverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}

void linearToXyz(double r, double g, double b, double& x, double& y, double& z) {
    x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
}

void linearToLab(double r, double g, double b, double* l, double* a, double* bStar) {
    double x, y, z;
    linearToXyz(r, g, b, x, y, z);
    const double fx = labF(x / kWhiteX);
    const double fy = labF(y / kWhiteY);
    const double fz = labF(z / kWhiteZ);
    put(l, 116 * fy - 16);
    put(a, 500 * (fx - fy));
    put(bStar, 200 * (fy - fz));
}

void labToLinear(double l, double a, double bStar, double& r, double& g, double& b) {
    const double fy = (l + 16) / 116;
    const double x = kWhiteX * labFInverse(fy + a / 500);
    const double y = kWhiteY * labFInverse(fy);
    const double z = kWhiteZ * labFInverse(fy - bStar / 200);
    r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
}

// L* of relative luminance Y = i / 1024, i = 0..1024; built once, on first use (thread-safe
// static initialisation).
const std::array<float, 1025>& lightnessTable() {
    static const std::array<float, 1025> table = [] {
        std::array<float, 1025> values{};
        for (int i = 0; i <= 1024; ++i) {
            values[i] = static_cast<float>(116 * labF(i / 1024.0) - 16);
        }
        return values;
    }();
    return table;
}

float lightness(double y) {
    const auto& table = lightnessTable();
    const double position = std::clamp(y, 0.0, 1.0) * 1024;
    const int index = std::min(static_cast<int>(position), 1023);
    const double fraction = position - index;
    return static_cast<float>(table[index] + (table[index + 1] - table[index]) * fraction);
}

constexpr double kWhiteU = 0.197833;
constexpr double kWhiteV = 0.468331;

}  // namespace

void KXWRgbToGray(uint8_t r, uint8_t g, uint8_t b, uint8_t* gray0, uint8_t* gray1, uint8_t* gray2) {
    const uint8_t gray = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
    put(gray0, gray);
    put(gray1, gray);
    put(gray2, gray);
}

void KXWRgbToYCbCr601(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    toLimitedYCbCr(kBt601, r, g, b, y, cb, cr);
}

void KXWRgbToYCbCr709(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    toLimitedYCbCr(kBt709, r, g, b, y, cb, cr);
}

void KXWRgbToYuv601(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v) {
    toAnalogueYuv(kBt601, r, g, b, y, u, v);
}

void KXWRgbToYuv709(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v) {
    toAnalogueYuv(kBt709, r, g, b, y, u, v);
}

void KXWYCbCr601ToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
    const int c = y - 16;
    const int d = cb - 128;
    const int e = cr - 128;
    // Arithmetic shifts of negative sums floor, which the clamp then takes to 0.
    put(r, clampFixed((298 * c + 409 * e + 128) >> 8));
    put(g, clampFixed((298 * c - 100 * d - 208 * e + 128) >> 8));
    put(b, clampFixed((298 * c + 517 * d + 128) >> 8));
}

void KXWYCbCrFullToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
    put(r, clampByte(y + 1.402 * (cr - 128)));
    put(g, clampByte(y - 0.344 * (cb - 128) - 0.714 * (cr - 128)));
    put(b, clampByte(y + 1.772 * (cb - 128)));
}

void KXWRgbToHsv(uint8_t r, uint8_t g, uint8_t b, int* hue, int* saturation, int* value) {
    const int maximum = std::max({r, g, b});
    const int minimum = std::min({r, g, b});
    const int range = maximum - minimum;
    put(value, maximum);
    put(saturation, maximum == 0 ? 0 : static_cast<int>(std::lround(255.0 * range / maximum)));
    double degrees = 0;
    if (range != 0) {
        if (maximum == r) {
            degrees = 60.0 * (g - b) / range;
        } else if (maximum == g) {
            degrees = 60.0 * (b - r) / range + 120;
        } else {
            degrees = 60.0 * (r - g) / range + 240;
        }
    }
    int h = static_cast<int>(std::lround(degrees));
    h = ((h % 360) + 360) % 360;
    put(hue, h);
}

void KXWYCbCrToHsv(uint8_t y, uint8_t cb, uint8_t cr, int* hue, int* saturation, int* value) {
    uint8_t r, g, b;
    KXWYCbCr601ToRgb(y, cb, cr, &r, &g, &b);
    KXWRgbToHsv(r, g, b, hue, saturation, value);
}

void KXWRgbToLab(uint8_t r, uint8_t g, uint8_t b, double* l, double* a, double* bStar) {
    linearToLab(srgbToLinear(r / 255.0), srgbToLinear(g / 255.0), srgbToLinear(b / 255.0), l, a,
                bStar);
}

void KXWLinearRgbToLab(uint8_t r, uint8_t g, uint8_t b, double* l, double* a, double* bStar) {
    linearToLab(r / 255.0, g / 255.0, b / 255.0, l, a, bStar);
}

void KXWLabToRgb(double l, double a, double bStar, uint8_t* r, uint8_t* g, uint8_t* b) {
    double lr, lg, lb;
    labToLinear(l, a, bStar, lr, lg, lb);
    put(r, clampByte(255 * linearToSrgb(std::clamp(lr, 0.0, 1.0))));
    put(g, clampByte(255 * linearToSrgb(std::clamp(lg, 0.0, 1.0))));
    put(b, clampByte(255 * linearToSrgb(std::clamp(lb, 0.0, 1.0))));
}

void KXWLabToLinearRgb(double l, double a, double bStar, uint8_t* r, uint8_t* g, uint8_t* b) {
    double lr, lg, lb;
    labToLinear(l, a, bStar, lr, lg, lb);
    put(r, clampByte(255 * lr));
    put(g, clampByte(255 * lg));
    put(b, clampByte(255 * lb));
}

void KXWRgbPlanesToLuv(const uint8_t* r, const uint8_t* g, const uint8_t* b, int count, float* l,
                       float* u, float* v) {
    if (r == nullptr || g == nullptr || b == nullptr || count <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        double x, y, z;
        linearToXyz(srgbToLinear(r[i] / 255.0), srgbToLinear(g[i] / 255.0),
                    srgbToLinear(b[i] / 255.0), x, y, z);
        const float lightnessValue = lightness(y);
        const double denominator = x + 15 * y + 3 * z;
        double uStar = 0;
        double vStar = 0;
        if (denominator > 0) {
            uStar = 13 * lightnessValue * (4 * x / denominator - kWhiteU);
            vStar = 13 * lightnessValue * (9 * y / denominator - kWhiteV);
        }
        if (l != nullptr) {
            l[i] = lightnessValue;
        }
        if (u != nullptr) {
            u[i] = static_cast<float>(uStar);
        }
        if (v != nullptr) {
            v[i] = static_cast<float>(vStar);
        }
    }
}
