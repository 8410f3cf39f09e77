#pragma once

#include <cstdint>

// Fixed-point building blocks of the audio chain: a linear resampler and a buffered rate
// converter, conversions between int16, Q7 int32 and float samples, and a cascade of biquad
// sections with the chain's two-section band filter. Plain functions over caller-owned arrays;
// none keeps global state.

// One second-order section. A section whose first seven words are all zero is inactive.
struct BiquadSection {
    int32_t a0, a1, a2;
    int32_t b0, b1, b2;
    int32_t gain;
    int32_t x1, x2, y1, y2;
};

// The coefficient half of a section (a0..a2, b0..b2, gain) and its state half (x1, x2, y1, y2),
// for callers that keep them apart.
struct BiquadCoefficients {
    int32_t a0, a1, a2;
    int32_t b0, b1, b2;
    int32_t gain;
};
struct BiquadState {
    int32_t x1, x2, y1, y2;
};

constexpr int32_t kAudioRateConverterRing = 2048;

struct AudioRateConverter {
    int32_t inRate;
    int32_t outRate;
    int32_t lookAhead;  // 1 when upsampling: the next input sample must be there
    int16_t ring[kAudioRateConverterRing];
    int32_t readPos;
    int32_t writePos;
    uint32_t initialised;
};

struct BandFilter {
    BiquadSection* sections;  // 2
    int32_t enable;
    int32_t rate;
};

// dst gets n * outRate / inRate samples (integer division), linearly interpolated; the count.
// Never reads past src[n - 1]: where the next sample would be needed the last one is repeated.
int audio_resample_linear(int16_t* dst, const int16_t* src, int n, int inRate, int outRate);

int audio_rate_converter_init(int32_t inRate, int32_t outRate, AudioRateConverter* state);
int audio_rate_converter_reset(AudioRateConverter* state);
// Appends n samples and converts n buffered ones when enough are there: the count written to
// dst, or 0 while waiting (or when n cannot be buffered at all).
int audio_rate_converter_process(int16_t* dst, const int16_t* src, int n,
                                 AudioRateConverter* state);

int audio_s16_to_float(const int16_t* src, float* dst, int n);
int audio_s16_to_float_asym(const int16_t* src, float* dst, int n);
int audio_float_to_s16(const float* src, int16_t* dst, int n);
int audio_float_to_s16_clip(const float* src, int16_t* dst, int n);
int audio_s16_to_q7(const int16_t* src, int32_t* dst, int n);
int audio_shift_right(const int16_t* src, int16_t* dst, int n, int s);
int audio_q7_to_s16(const int32_t* src, int16_t* dst, int n);
int audio_q7_to_float(const int32_t* src, float* dst, int n);

// Mode 0: Q7 (rounding 64, shift 7); mode 1: Q14 (rounding 8192, shift 14).
int biquad_cascade_init(BiquadSection* sections, int n, const int32_t (*a)[3],
                        const int32_t (*b)[3], const int32_t* gains);
int biquad_section_process(const int16_t* src, int16_t* dst, BiquadSection* section, int n,
                           int mode);
int biquad_cascade_process(const int16_t* src, int16_t* dst, int n, int count,
                           BiquadSection* sections, int mode);
int biquad_cascade_process_q7(int32_t* p, int32_t* q, int n, int count, BiquadSection* sections,
                              int mode);
int biquad_cascade_process_pair(int32_t* p, int32_t* q, const BiquadCoefficients* coefficients,
                                BiquadState* state, int n, int mode);

BandFilter* band_filter_create();
int band_filter_set(int32_t rate, int32_t enable, BandFilter* filter);
int32_t band_filter_rate(const BandFilter* filter);
int band_filter_process(const int16_t* src, int16_t* dst, int n, BandFilter* filter);
int band_filter_free(BandFilter* filter);
