#include "classifier/sound_feature.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace classifier {

const float kAnalysisWindow[kFrameLength] = {
    0.00000000f, 0.01636173f, 0.03271908f, 0.04906767f, 0.06540313f, 0.08172107f, 0.09801714f,
    0.11428696f, 0.13052619f, 0.14673047f, 0.16289547f, 0.17901686f, 0.19509032f, 0.21111155f,
    0.22707626f, 0.24298018f, 0.25881905f, 0.27458862f, 0.29028468f, 0.30590302f, 0.32143947f,
    0.33688985f, 0.35225005f, 0.36751594f, 0.38268343f, 0.39774847f, 0.41270703f, 0.42755509f,
    0.44228869f, 0.45690388f, 0.47139674f, 0.48576339f, 0.50000000f, 0.51410274f, 0.52806785f,
    0.54189158f, 0.55557023f, 0.56910015f, 0.58247770f, 0.59569930f, 0.60876143f, 0.62166057f,
    0.63439328f, 0.64695615f, 0.65934582f, 0.67155895f, 0.68359230f, 0.69544264f, 0.70710678f,
    0.71858162f, 0.72986407f, 0.74095113f, 0.75183981f, 0.76252720f, 0.77301045f, 0.78328675f,
    0.79335334f, 0.80320753f, 0.81284668f, 0.82226822f, 0.83146961f, 0.84044840f, 0.84920218f,
    0.85772861f, 0.86602540f, 0.87409034f, 0.88192126f, 0.88951608f, 0.89687274f, 0.90398929f,
    0.91086382f, 0.91749450f, 0.92387953f, 0.93001722f, 0.93590593f, 0.94154407f, 0.94693013f,
    0.95206268f, 0.95694034f, 0.96156180f,
};

}  // namespace classifier

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// The cosines and sines of the transform as a table: row k (0 to n/2), column j (1 to n/2 - 1)
// holds cos and sin of 2 pi j k / n. Sample j and sample n - j share a cosine and have opposite
// sines, so the transform sums pairs and needs only these columns; j * k is reduced modulo n
// before an angle is taken, so no large argument ever reaches cos or sin.
struct Basis {
    size_t n = 0;
    size_t columns = 0;  // n/2 - 1, at least 0
    const double* cosines = nullptr;
    const double* sines = nullptr;
};

size_t basisSize(size_t n) {
    return (n / 2 + 1) * (n / 2 - 1);
}

void fillBasis(size_t n, double* cosines, double* sines) {
    const size_t half = n / 2;
    for (size_t k = 0; k <= half; ++k) {
        for (size_t j = 1; j < half; ++j) {
            const double angle = kTwoPi * static_cast<double>(j * k % n) / static_cast<double>(n);
            cosines[k * (half - 1) + j - 1] = std::cos(angle);
            sines[k * (half - 1) + j - 1] = std::sin(angle);
        }
    }
}

// The table of the frame length, built once: every frame goes through it.
const Basis& frameBasis() {
    constexpr size_t kSize =
        (classifier::kFrameLength / 2 + 1) * (classifier::kFrameLength / 2 - 1);
    static double cosines[kSize];
    static double sines[kSize];
    static const Basis basis = [] {
        fillBasis(classifier::kFrameLength, cosines, sines);
        Basis b;
        b.n = classifier::kFrameLength;
        b.columns = classifier::kFrameLength / 2 - 1;
        b.cosines = cosines;
        b.sines = sines;
        return b;
    }();
    return basis;
}

// The transform proper; `sums` and `differences` (n/2 - 1 entries each) receive the pair sums
// a_j + a_(n-j) and differences a_j - a_(n-j), `data` receives the packed result in place.
void transform(float* data, const Basis& basis, double* sums, double* differences) {
    const size_t n = basis.n;
    const size_t half = n / 2;
    const double first = data[0];
    const double middle = data[half];
    for (size_t j = 1; j < half; ++j) {
        sums[j - 1] = static_cast<double>(data[j]) + static_cast<double>(data[n - j]);
        differences[j - 1] = static_cast<double>(data[j]) - static_cast<double>(data[n - j]);
    }
    for (size_t k = 0; k <= half; ++k) {
        const double* cosines = basis.cosines + k * basis.columns;
        const double* sines = basis.sines + k * basis.columns;
        double re = first + (k % 2 == 0 ? middle : -middle);
        double im = 0.0;
        for (size_t c = 0; c < basis.columns; ++c) {
            re += sums[c] * cosines[c];
            im += differences[c] * sines[c];
        }
        if (k == 0) {
            data[0] = static_cast<float>(re);
        } else if (k == half) {
            data[1] = static_cast<float>(re);
        } else {
            data[2 * k] = static_cast<float>(re);
            data[2 * k + 1] = static_cast<float>(im);
        }
    }
}

// The frame features need only bins 0 to 4 and 40 of the 80-point transform, so a frame sums
// for those six alone, all six in one pass over the pair sums and differences. Each bin still
// adds its products in the transform's order, from the same table entries, so the features are
// bit for bit those of the full transform.
constexpr size_t kFrameHalf = classifier::kFrameLength / 2;
constexpr size_t kFrameColumns = kFrameHalf - 1;
constexpr size_t kFrameBins[classifier::kFeatureCount] = {0, 1, 2, 3, 4, kFrameHalf};
// Bins 1 to 4, the ones with an imaginary part among the features.
constexpr size_t kFrameSineBins = classifier::kFeatureCount - 2;

// Column c of the frame basis for the six bins side by side, laid out for the vector sums: the
// cosines of bins 0-3, those of bins 4 and 40, and the sines of bins 1-4. Each lane keeps its own
// bin's sum, so going four or two bins at a time changes no sum's order.
struct FrameColumns {
    alignas(32) double cosinesLow[kFrameColumns][4];
    alignas(16) double cosinesHigh[kFrameColumns][2];
    alignas(32) double sines[kFrameColumns][kFrameSineBins];
};

const FrameColumns& frameColumns() {
    static const FrameColumns columns = [] {
        const Basis& basis = frameBasis();
        FrameColumns f{};
        for (size_t c = 0; c < kFrameColumns; ++c) {
            for (size_t b = 0; b < 4; ++b) {
                f.cosinesLow[c][b] = basis.cosines[kFrameBins[b] * basis.columns + c];
            }
            for (size_t b = 0; b < 2; ++b) {
                f.cosinesHigh[c][b] = basis.cosines[kFrameBins[b + 4] * basis.columns + c];
            }
            for (size_t b = 0; b < kFrameSineBins; ++b) {
                f.sines[c][b] = basis.sines[kFrameBins[b + 1] * basis.columns + c];
            }
        }
        return f;
    }();
    return columns;
}

// GCC's vector types: plain element-wise arithmetic, so every lane rounds as the scalar steps
// would. Without AVX a four-lane double value is worked as two SSE2 halves.
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

// The six features of the 80 samples at `samples`, as the window, the full transform and the
// magnitudes of sound_feature_spectrum with count 6 give them; inlined into one body per
// instruction set below, four bins a register with AVX (kWide), two with SSE2.
template <bool kWide>
__attribute__((always_inline)) inline void frameFeatures(const float* samples, float* features) {
    float frame[classifier::kFrameLength];
    for (int j = 0; j < classifier::kFrameLength; ++j) {
        frame[j] = classifier::kAnalysisWindow[j] * samples[j];
    }
    const FrameColumns& columns = frameColumns();
    const double first = frame[0];
    const double middle = frame[kFrameHalf];
    double sums[kFrameColumns];
    double differences[kFrameColumns];
    for (size_t j = 1; j < kFrameHalf; ++j) {
        sums[j - 1] = static_cast<double>(frame[j]) +
                      static_cast<double>(frame[classifier::kFrameLength - j]);
        differences[j - 1] = static_cast<double>(frame[j]) -
                             static_cast<double>(frame[classifier::kFrameLength - j]);
    }
    // Even bins (0, 2, 4 and 40) start from first + middle, odd ones from first - middle; the
    // sine sums from 0.
    Double4 low = {first + middle, first - middle, first + middle, first - middle};
    Double2 high = {first + middle, first + middle};
    Double4 sine = {0.0, 0.0, 0.0, 0.0};
    if (kWide) {
        for (size_t c = 0; c < kFrameColumns; ++c) {
            Double4 cosinesLow;
            Double2 cosinesHigh;
            Double4 sines;
            std::memcpy(&cosinesLow, columns.cosinesLow[c], sizeof(cosinesLow));
            std::memcpy(&cosinesHigh, columns.cosinesHigh[c], sizeof(cosinesHigh));
            std::memcpy(&sines, columns.sines[c], sizeof(sines));
            low += sums[c] * cosinesLow;
            high += sums[c] * cosinesHigh;
            sine += differences[c] * sines;
        }
    } else {
        // Two lanes a register: the same sums, pair by pair.
        Double2 low0 = {low[0], low[1]};
        Double2 low1 = {low[2], low[3]};
        Double2 sine0 = {0.0, 0.0};
        Double2 sine1 = {0.0, 0.0};
        for (size_t c = 0; c < kFrameColumns; ++c) {
            Double2 part[5];
            std::memcpy(&part[0], columns.cosinesLow[c], sizeof(part[0]));
            std::memcpy(&part[1], columns.cosinesLow[c] + 2, sizeof(part[1]));
            std::memcpy(&part[2], columns.cosinesHigh[c], sizeof(part[2]));
            std::memcpy(&part[3], columns.sines[c], sizeof(part[3]));
            std::memcpy(&part[4], columns.sines[c] + 2, sizeof(part[4]));
            low0 += sums[c] * part[0];
            low1 += sums[c] * part[1];
            high += sums[c] * part[2];
            sine0 += differences[c] * part[3];
            sine1 += differences[c] * part[4];
        }
        low = Double4{low0[0], low0[1], low1[0], low1[1]};
        sine = Double4{sine0[0], sine0[1], sine1[0], sine1[1]};
    }
    // Bins 1 to 4 in single precision, squares, sum, square root, then 1, four at a time; the
    // square root is correctly rounded in either form.
    const Double4 real = {low[1], low[2], low[3], high[0]};
    const Float4 r = __builtin_convertvector(real, Float4);
    const Float4 i = __builtin_convertvector(sine, Float4);
    const Float4 magnitudes = static_cast<Float4>(_mm_sqrt_ps(r * r + i * i)) + 1.0f;
    features[0] = std::fabs(static_cast<float>(low[0])) + 1.0f;
    std::memcpy(features + 1, &magnitudes, sizeof(magnitudes));
    features[classifier::kFeatureCount - 1] = std::fabs(static_cast<float>(high[1])) + 1.0f;
}

__attribute__((target("avx"))) void frameFeaturesAvx(const float* samples, float* features) {
    frameFeatures<true>(samples, features);
}

void frameFeaturesSse2(const float* samples, float* features) {
    frameFeatures<false>(samples, features);
}

}  // namespace

int32_t sound_feature_spectrum(float* data, size_t n, size_t count, float* magnitudes) {
    if (data == nullptr || magnitudes == nullptr || n < 2 || n % 2 != 0 || count < 2 ||
        count > n / 2 + 1) {
        return -1;
    }
    // The frame length, the only size the classifier itself uses, runs without allocating.
    Basis basis = frameBasis();
    double frameScratch[classifier::kFrameLength];
    double* scratch = frameScratch;
    std::unique_ptr<double[]> heap;
    if (n != static_cast<size_t>(classifier::kFrameLength)) {
        const size_t table = basisSize(n);
        if (table > (SIZE_MAX / sizeof(double) - n) / 2) {
            return -1;
        }
        heap.reset(new (std::nothrow) double[2 * table + n]);
        if (!heap) {
            return -1;
        }
        fillBasis(n, heap.get(), heap.get() + table);
        basis.n = n;
        basis.columns = n / 2 - 1;
        basis.cosines = heap.get();
        basis.sines = heap.get() + table;
        scratch = heap.get() + 2 * table;
    }
    transform(data, basis, scratch, scratch + n / 2);

    magnitudes[0] = std::fabs(data[0]) + 1.0f;
    for (size_t k = 1; k + 1 < count; ++k) {
        const float re = data[2 * k];
        const float im = data[2 * k + 1];
        magnitudes[k] = std::sqrt(re * re + im * im) + 1.0f;
    }
    magnitudes[count - 1] = std::fabs(data[1]) + 1.0f;
    return 0;
}

int32_t sound_feature_frame(const float* samples, float* features_out) {
    static const classifier::FrameKernel best =
        classifier::frameKernelAvailable(classifier::FrameKernel::kAvx)
            ? classifier::FrameKernel::kAvx
            : classifier::FrameKernel::kSse2;
    return classifier::soundFeatureFrameWith(best, samples, features_out);
}

namespace classifier {

bool frameKernelAvailable(FrameKernel kernel) {
    switch (kernel) {
        case FrameKernel::kSse2:
            return true;
        case FrameKernel::kAvx:
            return __builtin_cpu_supports("avx");
    }
    return false;
}

int32_t soundFeatureFrameWith(FrameKernel kernel, const float* samples, float* features_out) {
    if (samples == nullptr || features_out == nullptr || !frameKernelAvailable(kernel)) {
        return -1;
    }
    if (kernel == FrameKernel::kAvx) {
        frameFeaturesAvx(samples, features_out);
    } else {
        frameFeaturesSse2(samples, features_out);
    }
    return 0;
}

}  // namespace classifier

float sound_feature_centroid(const float* spectrum, int32_t n) {
    if (spectrum == nullptr || n <= 0) {
        return 0.0f;
    }
    const int32_t half = n / 2 + n % 2;
    float weighted = 0.0f;
    float sum = 0.0f;
    float energy = 0.0f;
    for (int32_t i = 1; i <= half; ++i) {
        const float s = spectrum[i - 1];
        weighted += static_cast<float>(i) * s;
        sum += s;
        energy += s * s;
    }
    if (static_cast<double>(weighted) <= 0.01 || static_cast<double>(energy) <= 0.01) {
        return 0.0f;
    }
    return weighted / sum / 100.0f;
}

float sound_feature_rolloff(const float* spectrum, int32_t n, int32_t scale) {
    if (spectrum == nullptr || n <= 0) {
        return 0.0f;
    }
    const int32_t half = n / 2 + n % 2;
    float total = 0.0f;
    for (int32_t i = 0; i < half; ++i) {
        total += spectrum[i];
    }
    const float threshold = total * 0.7f;
    int32_t reached = 0;
    if (threshold > 0.0f) {
        float running = 0.0f;
        for (int32_t i = 0; i < half; ++i) {
            running += spectrum[i];
            if (running >= threshold) {
                reached = i + 1;
                break;
            }
        }
    }
    const int32_t bins = n / 2;
    if (scale == 0 || bins == 0) {
        return 0.0f;
    }
    const double binsPerScale = static_cast<double>(scale) / static_cast<double>(bins);
    return static_cast<float>(static_cast<double>(reached) / binsPerScale);
}

float sound_feature_zero_crossing_rate(const float* samples, int32_t n) {
    if (samples == nullptr || n <= 1) {
        return 0.0f;
    }
    int32_t crossings = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (samples[i - 1] * samples[i] < 0.0f) {
            ++crossings;
        }
    }
    if (crossings == 0) {
        return 0.0f;
    }
    return static_cast<float>(crossings) / static_cast<float>(n);
}

float sound_feature_none() {
    return 0.0f;
}
