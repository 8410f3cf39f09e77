#pragma once

#include <cstdint>

#include "player/audio/kx_audio_samples.h"

// A second feedback-control toolkit kept beside the audio chain (nothing in the client calls
// it): a four-band single-sideband frequency shifter for 16-bit PCM at 8000 or 16000 Hz, a
// peak-tracking level control, and a float real FFT with a cache of table sets.
//
// Choices of this build (the tables are data in kx_freq_shifter.cpp):
// - bands: 8000 Hz: 0-500, 500-1000, 1000-2000, 2000-4000 Hz; 16000 Hz: 0-1000, 1000-2000,
//   2000-4000, 4000-8000 Hz. Each band-pass cascade is a Butterworth high-pass and low-pass pair
//   of second-order sections (Q7; the band from 0 Hz has only the low-pass, the top band only the
//   high-pass); the prefilter is a DC-blocking section. Unused sections of the 8 are inactive.
// - shift frequencies: 4, 6, 8 and 10 Hz upwards for bands 0-3 (howling builds up over many
//   loop trips; a few hertz per trip break it without audible pitch change).
// - the Hilbert pair: two paths of 6 all-pass sections (Q14), 4 active and 2 inactive each,
//   with the 90-degree all-pass pair of Niemitalo; the second path is one sample late.
// - the three float parameters are the gains of bands 0-2 (band 3 has 1.0); the int parameter
//   is the input gain in Q8 (256 = unity).

constexpr int kFreqShifterBands = 4;
constexpr int kFreqShifterSections = 8;
constexpr int kFreqShifterAllPass = 12;

struct FreqShifterOscillator {
    int16_t* cosTable;  // Q14, one full cycle of `length` entries
    int16_t* sinTable;
    int32_t length;  // the sample rate
    int32_t step;    // table entries per sample (the shift frequency in Hz)
    int32_t phase;
    int32_t phase90;  // a quarter cycle ahead
    BiquadCoefficients allPass[kFreqShifterAllPass];
    BiquadState allPassState[kFreqShifterAllPass];
};

struct RealFftFloat;

struct FreqShifter {
    int32_t blockLength;
    int32_t blockLength2;
    float params[4];  // three given + 1.0
    int32_t intParam;
    int32_t rate;
    float* work;    // blockLength
    float* window;  // Hann, blockLength
    RealFftFloat* fft;
    BiquadSection prefilter[kFreqShifterSections];
    BiquadSection bands[kFreqShifterBands][kFreqShifterSections];
    int32_t inputGain;                    // Q8
    int32_t* bandOut[kFreqShifterBands];  // blockLength each
    FreqShifterOscillator oscillators[kFreqShifterBands];
};

int freq_shifter_create(FreqShifter** out, int n, int rate, float p0, float p1, float p2,
                        int intParam);
int freq_shifter_process(const int16_t* src, int16_t* dst, FreqShifter* object);
int freq_shifter_block(const int16_t* src, int16_t* dst, FreqShifter* object);
int freq_shifter_band_process(const int32_t* band, int32_t* out, int n,
                              FreqShifterOscillator* oscillator);
void freq_shifter_free(FreqShifter* object);

// Multiplies p (Q7) by the oscillator's cosine and q by its sine (Q14), advancing the phases.
void quadrature_mix(int32_t* p, int32_t* q, int n, FreqShifterOscillator* oscillator);
// out[i] := 2 * (a[i] + b[i]).
void sum_doubled(const int32_t* a, const int32_t* b, int32_t* out, int n);

struct PeakLevelState {
    int32_t level;
    int32_t peak;
    int32_t target;
    int32_t gain;
    int64_t total;
};
// Tracks the running peak and scales the samples down towards the target; boost multiplies the
// gain by 4. Silence (a zero level) keeps the gain it had.
void peak_level_scale(int16_t* samples, int n, int boost, PeakLevelState* state);

// Float real FFT table set for n = 2h points: bit-reversal table of h entries and a sine table of
// n floats (-sin, -cos of 2 pi k / n at the bit-reversed position of every k < h).
struct RealFftFloat {
    int32_t points;
    int32_t half;
    int32_t* bitReversed;
    float* sinTable;
    int32_t uses;
    int32_t cached;
};

RealFftFloat* real_fft_float_get(int n);
// Null when memory runs out (the message goes to standard error).
RealFftFloat* real_fft_float_create(int n);
void real_fft_float_release(RealFftFloat* set);
void real_fft_float_cache_clear();
// In-place transform of 2h floats in packed order: value 0 = bin 0, value 1 = bin h (both real),
// then (re, im) of bins 1..h-1 in the set's bit-reversed order.
void real_fft_float_forward(float* data, const RealFftFloat* set);
// The inverse of the forward transform (without the 1/h scaling).
void real_fft_float_inverse(float* data, const RealFftFloat* set);
// Splits a packed spectrum into real and imaginary arrays of h + 1 bins in natural order.
void real_fft_float_unpack(const float* data, float* re, float* im, const RealFftFloat* set);
// Reorders a packed spectrum into natural order (same packing of the two real bins).
void real_fft_float_reorder(const float* data, float* out, const RealFftFloat* set);
int index_of_float(const float* values, float x, int n);
void quick_sort_float(float* values, int lo, int hi);
