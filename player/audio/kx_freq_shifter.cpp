/*
 * Shifts blocks of 16-bit audio up by a few hertz, and also holds a peak-driven attenuator, an
 * in-place real float FFT and small float-array helpers. freq_shifter_process sends a block
 * through a prefilter and an input gain, splits it into four bands, turns each band into a
 * quadrature pair mixed with its own oscillator, and adds the weighted bands. Oscillator phase and
 * all-pass history stay in the object between calls, so one object serves one stream with its
 * blocks in order. The FFT leaves its bins bit-reversed: the inverse takes them that way, while
 * other readers go through the unpack or reorder step. FFT tables are shared through a locked,
 * counted cache.
 */
#include "player/audio/kx_freq_shifter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Band edges in Hz (0 = no edge on that side) per rate, and the shift of each band in Hz.
struct BandEdges {
    int32_t low;
    int32_t high;
};
// Neighbouring bands share an edge, so the high-pass of one starts where the low-pass of the one
// below ends.
constexpr BandEdges kBands8000[kFreqShifterBands] = {
    {0, 500}, {500, 1000}, {1000, 2000}, {2000, 0}};
constexpr BandEdges kBands16000[kFreqShifterBands] = {
    {0, 1000}, {1000, 2000}, {2000, 4000}, {4000, 0}};
// These become oscillator steps directly. The tables span one second (length equals rate), so at
// 8000 Hz a step of 4 completes a turn every 2000 samples, which is 4 Hz.
constexpr int32_t kShiftHz[kFreqShifterBands] = {4, 6, 8, 10};
// The 90-degree all-pass pair (coefficients a of (a^2 - z^-2) / (1 - a^2 z^-2)).
constexpr double kAllPassA[4] = {0.6923878, 0.9360654322959, 0.9882295226860, 0.9987488452737};
constexpr double kAllPassB[4] = {0.4021921162426, 0.8561710882420, 0.9722909545651,
                                 0.9952884791278};

int32_t q(double v, double scale) {
    return static_cast<int32_t>(std::lround(v * scale));
}

// A Butterworth second-order section (RBJ) in Q7: high-pass or low-pass at f.
void butterworth(BiquadSection* s, bool highPass, double f, double rate) {
    const double w = 2.0 * M_PI * f / rate;
    const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
    std::memset(s, 0, sizeof(*s));
    s->a0 = 128;
    s->a1 = q(-2.0 * c / a0, 128);
    s->a2 = q((1.0 - alpha) / a0, 128);
    s->b0 = q(b0 / a0, 128);
    s->b1 = q(b1 / a0, 128);
    s->b2 = s->b0;
    s->gain = 128;
}

// Q14 form of the section, 16384 being 1.0. Numerator and denominator hold the same values
// mirrored, which keeps the magnitude flat and changes phase alone: a = 0.4021921 gives 2650 and
// -16384 above, 16384 and -2650 below.
void allPass(BiquadCoefficients* c, double a) {
    const double a2 = a * a;
    *c = {16384, 0, q(-a2, 16384), q(a2, 16384), 0, -16384, 16384};
}

// Guards the slots of g_cache and the use counts of the sets in them. The tables themselves are
// not written after creation, so transforms run without the lock.
std::mutex g_cacheLock;
RealFftFloat* g_cache[10] = {};

// Bits leave v from the bottom and enter r from the bottom, so the order flips: with 3 bits, 1
// becomes 4 and 6 becomes 3. Applying it twice gives v back.
int32_t reverseBits(int32_t v, int bits) {
    int32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | ((v >> i) & 1);
    }
    return r;
}

// Also takes a half-built set, because calloc leaves the table pointers null until they are
// allocated.
void freeSet(RealFftFloat* set) {
    if (set != nullptr) {
        std::free(set->bitReversed);
        std::free(set->sinTable);
        std::free(set);
    }
}

// Laid over interleaved float arrays by reinterpret_cast, so it must stay exactly two floats, re
// first.
struct Complex {
    float re, im;
};

}  // namespace

// ---- level control
// -------------------------------------------------------------------------------

void peak_level_scale(int16_t* samples, int n, int boost, PeakLevelState* state) {
    if (samples == nullptr || state == nullptr || n <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Widening before abs matters for -32768, whose magnitude 32768 does not fit in int16.
        state->peak = std::max(state->peak, std::abs(static_cast<int32_t>(samples[i])));
    }
    state->total += n;
    // The level and gain stay untouched until 16000 samples have been counted; before that the
    // gain already in the state applies.
    if (state->total > 15999) {
        if (state->peak > state->level) {
            state->level = state->peak;
        } else {
            // The level rises at once but falls by at most about a tenth per call: from 10000, a
            // peak of 4000 gives max(9000, 7000) = 9000, and a peak of 9000 gives 9500.
            state->level = std::max(static_cast<int32_t>(0.9 * state->level),
                                    (state->level + state->peak) / 2);
        }
        // Silence leaves no level to divide by: the gain stays what it was.
        if (state->level > 0) {
            state->gain =
                static_cast<int32_t>(static_cast<int64_t>(state->target) * 256 / state->level);
        }
        // The held peak is halved when the count lands exactly on a multiple of 16000, with blocks
        // of 160 every 100th call. Without this an old loud sample would hold the level up for
        // good.
        if (state->total % 16000 == 0) {
            state->peak /= 2;
        }
    }
    int32_t gain = state->gain;
    // Boost multiplies the gain by four, so attenuation starts later: target 8000 at level 16000
    // gives 128, which halves the samples, but 512 with boost, which leaves them alone.
    if (boost) {
        gain *= 4;
    }
    if (gain < 256) {
        for (int i = 0; i < n; ++i) {
            samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * gain / 256);
        }
    }
}

// ---- float real FFT
// ------------------------------------------------------------------------------

RealFftFloat* real_fft_float_create(int n) {
    if (n < 4 || (n & (n - 1)) != 0) {
        return nullptr;
    }
    auto* set = static_cast<RealFftFloat*>(std::calloc(1, sizeof(RealFftFloat)));
    if (set == nullptr) {
        std::fputs("Error allocating memory for FFT\n", stderr);
        return nullptr;
    }
    set->points = n;
    set->half = n / 2;
    set->sinTable = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (set->sinTable == nullptr) {
        std::fputs("Error allocating memory for Sine table.\n", stderr);
        freeSet(set);
        return nullptr;
    }
    set->bitReversed =
        static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(set->half)));
    if (set->bitReversed == nullptr) {
        std::fputs("Error allocating memory for BitReversed.\n", stderr);
        freeSet(set);
        return nullptr;
    }
    int bits = 0;
    // Counts the bits of an index below half: n = 8 gives half = 4, bits = 2 and the order 0, 2,
    // 1, 3.
    while ((1 << bits) < set->half) {
        ++bits;
    }
    for (int32_t k = 0; k < set->half; ++k) {
        set->bitReversed[k] = reverseBits(k, bits);
        const double angle = 2.0 * M_PI * k / n;
        // Twiddles are stored at bit-reversed positions so that one index, bitReversed[k], finds
        // both a bin and its twiddle. Both parts are negated: readers flip the cosine back and use
        // -sin as it is. The reversal is a permutation, so all n floats get filled.
        set->sinTable[2 * set->bitReversed[k]] = static_cast<float>(-std::sin(angle));
        set->sinTable[2 * set->bitReversed[k] + 1] = static_cast<float>(-std::cos(angle));
    }
    return set;
}

// Returns a shared set for n, creating it on first use. The lock is held through creation, so two
// threads asking for the same new size cannot both insert it. Pair each call with one
// real_fft_float_release.
RealFftFloat* real_fft_float_get(int n) {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (RealFftFloat* set : g_cache) {
        if (set != nullptr && set->points == n) {
            ++set->uses;
            return set;
        }
    }
    RealFftFloat* set = real_fft_float_create(n);
    if (set == nullptr) {
        return nullptr;
    }
    set->uses = 1;
    // With all ten slots taken the set keeps cached at 0 and belongs to this caller alone; its
    // release then frees it.
    for (RealFftFloat*& slot : g_cache) {
        if (slot == nullptr) {
            slot = set;
            set->cached = 1;
            break;
        }
    }
    return set;
}

void real_fft_float_release(RealFftFloat* set) {
    if (set == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_cacheLock);
    // A cached set stays allocated even at zero uses, ready for the next request;
    // real_fft_float_cache_clear is what frees it.
    if (set->cached) {
        --set->uses;
        return;
    }
    freeSet(set);
}

void real_fft_float_cache_clear() {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (RealFftFloat*& slot : g_cache) {
        if (slot != nullptr && slot->uses < 1) {
            freeSet(slot);
            slot = nullptr;
        }
    }
}

// Transforms set->points floats in place, unscaled. data[0] receives the DC bin and data[1] the
// Nyquist bin, both purely real; bin k sits at complex index bitReversed[k]. For example {1, 2, 3,
// 4} becomes {10, -2, -2, 2}, where the last pair is bin 1, -2 + 2i.
void real_fft_float_forward(float* data, const RealFftFloat* set) {
    if (data == nullptr || set == nullptr) {
        return;
    }
    const int32_t h = set->half;
    auto* c = reinterpret_cast<Complex*>(data);
    // Decimation in frequency: natural order in, bit-reversed order out.
    for (int32_t len = h; len >= 2; len >>= 1) {
        const int32_t half = len / 2;
        for (int32_t j = 0; j < half; ++j) {
            const double angle = -2.0 * M_PI * j / len;
            const float wr = static_cast<float>(std::cos(angle));
            const float wi = static_cast<float>(std::sin(angle));
            for (int32_t start = 0; start < h; start += len) {
                Complex& a = c[start + j];
                Complex& b = c[start + j + half];
                const Complex d{a.re - b.re, a.im - b.im};
                a = {a.re + b.re, a.im + b.im};
                b = {d.re * wr - d.im * wi, d.re * wi + d.im * wr};
            }
        }
    }
    // Split into the real signal's spectrum.
    const Complex z0 = c[0];
    const int32_t* br = set->bitReversed;
    // Even samples went in as real parts and odd ones as imaginary parts. Here e and o are the
    // spectra of those two halves, and bin k is e + w * o. Bin h - k is the conjugate of e - w *
    // o, so both are read before either is written.
    for (int32_t k = 1; k <= h / 2; ++k) {
        const Complex zk = c[br[k]];
        const Complex zm = c[br[h - k]];
        const Complex e{(zk.re + zm.re) / 2, (zk.im - zm.im) / 2};
        const Complex o{(zk.im + zm.im) / 2, -(zk.re - zm.re) / 2};
        const float wr = -set->sinTable[2 * br[k] + 1];
        const float wi = set->sinTable[2 * br[k]];
        const Complex wo{wr * o.re - wi * o.im, wr * o.im + wi * o.re};
        c[br[k]] = {e.re + wo.re, e.im + wo.im};
        // At k = h/2 the two bins are the same element, and a second write would overwrite the
        // result just stored.
        if (k != h - k) {
            c[br[h - k]] = {e.re - wo.re, -(e.im - wo.im)};
        }
    }
    data[0] = z0.re + z0.im;
    data[1] = z0.re - z0.im;
}

// Takes the layout real_fft_float_forward leaves, undoes the split and runs the half-size
// transform. There is no final division, so a round trip multiplies by points / 2: {10, -2, -2, 2}
// comes back as {2, 4, 6, 8}, twice the original {1, 2, 3, 4}.
void real_fft_float_inverse(float* data, const RealFftFloat* set) {
    if (data == nullptr || set == nullptr) {
        return;
    }
    const int32_t h = set->half;
    auto* c = reinterpret_cast<Complex*>(data);
    const int32_t* br = set->bitReversed;
    // Slots 0 and 1 hold two separate real bins, not one complex value, so they are kept aside and
    // merged into c[0] after the loop.
    const float x0 = data[0];
    const float xh = data[1];
    for (int32_t k = 1; k <= h / 2; ++k) {
        const Complex xk = c[br[k]];
        const Complex xm = c[br[h - k]];
        const Complex e{(xk.re + xm.re) / 2, (xk.im - xm.im) / 2};
        const Complex d{(xk.re - xm.re) / 2, (xk.im + xm.im) / 2};
        const float wr = -set->sinTable[2 * br[k] + 1];
        const float wi = set->sinTable[2 * br[k]];
        const Complex o{d.re * wr + d.im * wi, d.im * wr - d.re * wi};  // d / w
        c[br[k]] = {e.re - o.im, e.im + o.re};
        if (k != h - k) {
            c[br[h - k]] = {e.re + o.im, -e.im + o.re};
        }
    }
    c[0] = {(x0 + xh) / 2, (x0 - xh) / 2};
    // Decimation in time: bit-reversed order in, natural order out.
    for (int32_t len = 2; len <= h; len <<= 1) {
        const int32_t half = len / 2;
        for (int32_t j = 0; j < half; ++j) {
            const double angle = 2.0 * M_PI * j / len;
            const float wr = static_cast<float>(std::cos(angle));
            const float wi = static_cast<float>(std::sin(angle));
            for (int32_t start = 0; start < h; start += len) {
                Complex& a = c[start + j];
                Complex& b = c[start + j + half];
                const Complex t{b.re * wr - b.im * wi, b.re * wi + b.im * wr};
                b = {a.re - t.re, a.im - t.im};
                a = {a.re + t.re, a.im + t.im};
            }
        }
    }
}

// Writes bins in natural order. re and im each need half + 1 entries, since the Nyquist bin moves
// from data[1] to index half.
void real_fft_float_unpack(const float* data, float* re, float* im, const RealFftFloat* set) {
    if (data == nullptr || re == nullptr || im == nullptr || set == nullptr) {
        return;
    }
    const int32_t h = set->half;
    re[0] = data[0];
    im[0] = 0;
    re[h] = data[1];
    im[h] = 0;
    for (int32_t k = 1; k < h; ++k) {
        re[k] = data[2 * set->bitReversed[k]];
        im[k] = data[2 * set->bitReversed[k] + 1];
    }
}

// Keeps the packed layout, with Nyquist in out[1], but puts the other bins in natural order. out
// must be a separate buffer: writing in place would overwrite bins not yet read.
void real_fft_float_reorder(const float* data, float* out, const RealFftFloat* set) {
    if (data == nullptr || out == nullptr || set == nullptr) {
        return;
    }
    out[0] = data[0];
    out[1] = data[1];
    for (int32_t k = 1; k < set->half; ++k) {
        out[2 * k] = data[2 * set->bitReversed[k]];
        out[2 * k + 1] = data[2 * set->bitReversed[k] + 1];
    }
}

// Matches by exact equality and returns the first hit, or -1 when there is none or the array is
// null.
int index_of_float(const float* values, float x, int n) {
    for (int i = 0; values != nullptr && i < n; ++i) {
        if (values[i] == x) {
            return i;
        }
    }
    return -1;
}

// Sorts ascending; lo and hi are both inclusive. The pivot is lifted out of values[lo], and the
// gap moves between i and j until they meet, where the pivot goes in: {3, 1, 2} becomes {2, 1, 3}
// after the first pass.
void quick_sort_float(float* values, int lo, int hi) {
    while (values != nullptr && lo < hi) {
        const float pivot = values[lo];
        int i = lo;
        int j = hi;
        while (i < j) {
            while (i < j && values[j] >= pivot) {
                --j;
            }
            values[i] = values[j];
            while (i < j && values[i] <= pivot) {
                ++i;
            }
            values[j] = values[i];
        }
        values[i] = pivot;
        // Recurse into the smaller side, loop on the larger: the stack stays logarithmic.
        if (i - lo < hi - i) {
            quick_sort_float(values, lo, i - 1);
            lo = i + 1;
        } else {
            quick_sort_float(values, i + 1, hi);
            hi = i - 1;
        }
    }
}

// ---- frequency shifter
// ---------------------------------------------------------------------------

void quadrature_mix(int32_t* p, int32_t* qv, int n, FreqShifterOscillator* oscillator) {
    for (int i = 0; i < n; ++i) {
        p[i] = static_cast<int32_t>(
            (static_cast<int64_t>(p[i]) * oscillator->cosTable[oscillator->phase]) >> 15);
        qv[i] = static_cast<int32_t>(
            (static_cast<int64_t>(qv[i]) * oscillator->sinTable[oscillator->phase]) >> 15);
        oscillator->phase += oscillator->step;
        // One subtraction is enough to wrap as long as step does not exceed length.
        if (oscillator->phase >= oscillator->length) {
            oscillator->phase -= oscillator->length;
        }
        oscillator->phase90 = (oscillator->phase + oscillator->length / 4) % oscillator->length;
    }
}

// The doubling makes up for oscillator tables that peak at 16383, about half of the 32768 that
// quadrature_mix shifts out: 1000 at cosine peak becomes 499, then 998.
void sum_doubled(const int32_t* a, const int32_t* b, int32_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = 2 * (a[i] + b[i]);
    }
}

int freq_shifter_band_process(const int32_t* band, int32_t* out, int n,
                              FreqShifterOscillator* oscillator) {
    if (band == nullptr || out == nullptr || oscillator == nullptr || n <= 0) {
        return -1;
    }
    // Both paths work on copies, so out may be the same buffer as band, as it is in
    // freq_shifter_block.
    std::vector<int32_t> a(band, band + n);
    std::vector<int32_t> b(band, band + n);
    std::vector<int32_t> scratch(static_cast<size_t>(n));
    // The two all-pass paths of the Hilbert pair (sections 0-5 and 6-11).
    for (int s = 0; s < kFreqShifterAllPass; ++s) {
        const BiquadCoefficients& c = oscillator->allPass[s];
        // All-zero slots are unused places in a path; running one would replace the signal with
        // silence, so they are passed over.
        if (c.a0 == 0 && c.b0 == 0 && c.b1 == 0 && c.gain == 0) {
            continue;
        }
        std::vector<int32_t>& path = s < kFreqShifterAllPass / 2 ? a : b;
        biquad_cascade_process_pair(path.data(), scratch.data(), &c, &oscillator->allPassState[s],
                                    n, 1);
        // The section's output becomes the path's input for the next section, and the old buffer
        // becomes scratch, with no copying.
        path.swap(scratch);
    }
    // With the second path 90 degrees behind the first, cos * a + sin * b keeps the upper
    // sideband: the band moves up by the oscillator's frequency.
    quadrature_mix(a.data(), b.data(), n, oscillator);
    sum_doubled(a.data(), b.data(), out, n);
    return 0;
}

// Accepts a partly built object, which is how freq_shifter_create cleans up after a failure. The
// FFT set goes back through its release because other objects may share it.
void freq_shifter_free(FreqShifter* object) {
    if (object == nullptr) {
        return;
    }
    std::free(object->work);
    std::free(object->window);
    real_fft_float_release(object->fft);
    for (int b = 0; b < kFreqShifterBands; ++b) {
        std::free(object->bandOut[b]);
        std::free(object->oscillators[b].cosTable);
        std::free(object->oscillators[b].sinTable);
    }
    std::free(object);
}

// Builds a shifter for blocks of n samples. On failure it returns -1 and *out is null whenever out
// itself is valid; on success the caller owns the object and ends it with freq_shifter_free.
int freq_shifter_create(FreqShifter** out, int n, int rate, float p0, float p1, float p2,
                        int intParam) {
    if (out == nullptr || n <= 0 || rate <= 0) {
        return -1;
    }
    *out = nullptr;
    auto* object = static_cast<FreqShifter*>(std::calloc(1, sizeof(FreqShifter)));
    if (object == nullptr) {
        return -1;
    }
    object->blockLength = n;
    object->blockLength2 = n;
    object->params[0] = p0;
    object->params[1] = p1;
    object->params[2] = p2;
    // params are the output weights of the four bands: the caller sets the lower three and the top
    // one is fixed at 1.
    object->params[3] = 1.0f;
    object->intParam = intParam;
    // Read as Q8 in freq_shifter_block, so an intParam of 256 leaves the level unchanged.
    object->inputGain = intParam;
    object->rate = rate;
    object->work = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    object->window = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    bool ok = object->work != nullptr && object->window != nullptr;
    for (int i = 0; ok && i < n; ++i) {
        object->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
    }
    // Other lengths are refused by real_fft_float_get, so they leave fft null instead of making
    // creation fail.
    if (ok && n >= 4 && (n & (n - 1)) == 0) {
        object->fft = real_fft_float_get(n);
        ok = object->fft != nullptr;
    }
    const BandEdges* edges = rate == 16000 ? kBands16000 : (rate == 8000 ? kBands8000 : nullptr);
    if (edges != nullptr) {
        // The prefilter takes out DC and the lowest rumble.
        butterworth(&object->prefilter[0], true, 60.0, rate);
        for (int b = 0; b < kFreqShifterBands; ++b) {
            int s = 0;
            // The lowest band has just a low-pass and the highest just a high-pass; s packs the
            // sections from slot 0 on.
            if (edges[b].low > 0) {
                butterworth(&object->bands[b][s++], true, edges[b].low, rate);
            }
            if (edges[b].high > 0) {
                butterworth(&object->bands[b][s++], false, edges[b].high, rate);
            }
        }
    }
    for (int b = 0; ok && b < kFreqShifterBands; ++b) {
        object->bandOut[b] =
            static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
        FreqShifterOscillator& osc = object->oscillators[b];
        osc.length = rate;
        osc.cosTable =
            static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(rate)));
        osc.sinTable =
            static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(rate)));
        ok = object->bandOut[b] != nullptr && osc.cosTable != nullptr && osc.sinTable != nullptr;
        // ok is tested again here because an allocation just above may have failed; the outer loop
        // then ends and everything is freed below.
        for (int i = 0; ok && i < rate; ++i) {
            const double angle = 2.0 * M_PI * i / rate;
            osc.cosTable[i] = static_cast<int16_t>(std::lround(16383.0 * std::cos(angle)));
            osc.sinTable[i] = static_cast<int16_t>(std::lround(16383.0 * std::sin(angle)));
        }
        osc.step = kShiftHz[b];
        osc.phase = 0;
        osc.phase90 = rate / 4;
        // Four sections go to each path. Slot 4 of the first path becomes the delay below, and the
        // slots left over stay zero from calloc, which freq_shifter_band_process skips.
        for (int s = 0; s < 4; ++s) {
            allPass(&osc.allPass[s], kAllPassA[s]);
            allPass(&osc.allPass[6 + s], kAllPassB[s]);
        }
        // The first path is one sample late.
        osc.allPass[4] = {16384, 0, 0, 0, 16384, 0, 16384};
    }
    if (!ok) {
        freq_shifter_free(object);
        return -1;
    }
    *out = object;
    return 0;
}

// Handles one block of blockLength samples and checks no pointers; freq_shifter_process does that
// first.
int freq_shifter_block(const int16_t* src, int16_t* dst, FreqShifter* object) {
    const int n = object->blockLength;
    std::vector<int32_t> input(static_cast<size_t>(n));
    std::vector<int32_t> filtered(static_cast<size_t>(n));
    std::vector<int32_t> sum(static_cast<size_t>(n), 0);
    audio_s16_to_q7(src, input.data(), n);
    biquad_cascade_process_q7(input.data(), filtered.data(), n, kFreqShifterSections,
                              object->prefilter, 0);
    for (int32_t& v : filtered) {
        // The product is taken in 64 bits because a value near 2^22 times a gain above 512 would
        // pass the int32 range.
        v = static_cast<int32_t>(static_cast<int64_t>(v) * object->inputGain / 256);
    }
    for (int b = 0; b < kFreqShifterBands; ++b) {
        // Each band starts from its own copy, so nothing the cascade does to its input can reach
        // the next band.
        std::vector<int32_t> copy(filtered);
        biquad_cascade_process_q7(copy.data(), object->bandOut[b], n, kFreqShifterSections,
                                  object->bands[b], 0);
        freq_shifter_band_process(object->bandOut[b], object->bandOut[b], n,
                                  &object->oscillators[b]);
        for (int i = 0; i < n; ++i) {
            sum[static_cast<size_t>(i)] +=
                static_cast<int32_t>(object->bandOut[b][i] * object->params[b]);
        }
    }
    audio_q7_to_s16(sum.data(), dst, n);
    return 0;
}

int freq_shifter_process(const int16_t* src, int16_t* dst, FreqShifter* object) {
    if (src == nullptr || dst == nullptr || object == nullptr) {
        return -1;
    }
    // An object without band buffers passes the audio through unchanged and still reports success.
    if (object->bandOut[0] == nullptr) {
        std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(object->blockLength));
        return 0;
    }
    return freq_shifter_block(src, dst, object);
}
