/*
 * Converts blocks of samples between rates and formats and runs them through second-order filters.
 * The one-shot resampler and the ring-buffered converter share one interpolation routine; the
 * converter adds the sample that lies past a block's end. Filtering itself works on int16: the Q7
 * entry points narrow their input, run the int16 cascade and widen the result. Filter history
 * lives in the caller's sections or state, so a stream must pass the same ones from block to
 * block, in order. Converter and sections need their init call before processing.
 */
#include "player/audio/kx_audio_samples.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

int16_t saturate16(int64_t v) {
    if (v > 32767) {
        return 32767;
    }
    if (v < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// `available` samples may be read from src (n, or n plus the converter's look-ahead).
int resampleLinear(int16_t* dst, const int16_t* src, int n, int available, int inRate,
                   int outRate) {
    if (dst == nullptr || src == nullptr || n <= 0 || inRate <= 0 || outRate <= 0) {
        return 0;
    }
    // Truncates: 3 samples from 2 Hz to 3 Hz give 4. When m is 0 the loop is skipped, so nothing
    // divides by zero.
    const int m = static_cast<int>(static_cast<int64_t>(n) * outRate / inRate);
    for (int i = 0; i < m; ++i) {
        // Output i sits at input position i * n / m, split into whole index k and remainder f.
        // With n = 2 and m = 4, output 1 has k = 0 and f = 2, halfway between the first two
        // samples.
        const int64_t p = static_cast<int64_t>(i) * n;
        const int k = static_cast<int>(p / m);
        const int f = static_cast<int>(p % m);
        const int32_t next = k + 1 < available ? src[k + 1] : src[available - 1];
        // A weighted mean of two int16 values, so the cast cannot overflow; the sums need 64 bits.
        const int64_t v =
            (static_cast<int64_t>(src[k]) * (m - f) + static_cast<int64_t>(next) * f + m / 2) / m;
        dst[i] = static_cast<int16_t>(v);
    }
    return m;
}

// History words do not count. A section with coefficients but gain 0 passes here and is then
// refused by biquad_section_process.
bool isActive(const BiquadSection& s) {
    return s.a0 != 0 || s.a1 != 0 || s.a2 != 0 || s.b0 != 0 || s.b1 != 0 || s.b2 != 0 ||
           s.gain != 0;
}

// Q7 values, 128 being 1.0, so they belong with mode 0. The first section subtracts the previous
// input and so blocks a constant signal; the second adds it and cancels one that alternates in
// sign every sample.
constexpr int32_t kBandA[2][3] = {{128, -56, 0}, {128, 56, 0}};
constexpr int32_t kBandB[2][3] = {{128, -128, 0}, {128, 128, 0}};
constexpr int32_t kBandGain[2] = {170, 170};

}  // namespace

int audio_resample_linear(int16_t* dst, const int16_t* src, int n, int inRate, int outRate) {
    return resampleLinear(dst, src, n, n, inRate, outRate);
}

int audio_rate_converter_init(int32_t inRate, int32_t outRate, AudioRateConverter* state) {
    if (state == nullptr) {
        return -1;
    }
    std::memset(state, 0, sizeof(*state));
    state->inRate = inRate;
    state->outRate = outRate;
    // Only upsampling reaches past the block: 160 samples to 320 put output 319 at position 159.5,
    // which needs sample 160. At equal or lower output rates no sample beyond the block carries
    // weight.
    state->lookAhead = inRate < outRate ? 1 : 0;
    state->initialised = 1;
    return 0;
}

int audio_rate_converter_reset(AudioRateConverter* state) {
    if (state == nullptr) {
        return -1;
    }
    // Clears the rates too, so processing yields 0 until init is called again.
    std::memset(state, 0, sizeof(*state));
    return 0;
}

int audio_rate_converter_process(int16_t* dst, const int16_t* src, int n,
                                 AudioRateConverter* state) {
    if (dst == nullptr || src == nullptr || state == nullptr || n <= 0) {
        return 0;
    }
    // Slides the unread samples to the front to make room; the ranges may overlap, hence memmove.
    if (state->writePos + n >= kAudioRateConverterRing) {
        const int32_t unread = state->writePos - state->readPos;
        std::memmove(state->ring, state->ring + state->readPos,
                     static_cast<size_t>(unread) * sizeof(int16_t));
        state->readPos = 0;
        state->writePos = unread;
    }
    // A block that does not fit even after the move would run past the ring.
    if (state->writePos + n > kAudioRateConverterRing) {
        return 0;
    }
    std::memcpy(state->ring + state->writePos, src, static_cast<size_t>(n) * sizeof(int16_t));
    state->writePos += n;
    const int32_t buffered = state->writePos - state->readPos;
    // When upsampling, the first block only fills the ring. With equal blocks, each later call
    // converts the block before it, a delay of one block.
    if (buffered < n + state->lookAhead) {
        return 0;
    }
    const int m = resampleLinear(dst, state->ring + state->readPos, n, buffered, state->inRate,
                                 state->outRate);
    // Only n samples are consumed; the look-ahead sample stays as the first of the next block.
    state->readPos += n;
    return m;
}

int audio_s16_to_float(const int16_t* src, float* dst, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
    }
    return 0;
}

int audio_s16_to_float_asym(const int16_t* src, float* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(src[i]);
        // Positive samples are stretched so that 32767 reaches 1.0, while -32768 still gives -1.0.
        dst[i] = src[i] <= 0 ? x * (1.0f / 32768.0f) : x * 32769.0f * (1.0f / 1073741824.0f);
    }
    return 0;
}

int audio_float_to_s16(const float* src, int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        // Truncates toward zero without clamping: input must stay in [-1, 1), since 1.0 would
        // become 32768, which int16 cannot hold.
        dst[i] = static_cast<int16_t>(static_cast<int32_t>(src[i] * 32768.0f));
    }
    return 0;
}

// Rounds halves away from zero, scaling positives by 32767 and negatives by 32768. A NaN fails
// every comparison and ends as -32768.
int audio_float_to_s16_clip(const float* src, int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = src[i];
        if (x >= 1.0f) {
            dst[i] = 32767;
        } else if (x > 0.0f) {
            dst[i] = static_cast<int16_t>(static_cast<int32_t>(x * 32767.0f + 0.5f));
        } else if (x > -1.0f) {
            dst[i] = static_cast<int16_t>(static_cast<int32_t>(x * 32768.0f - 0.5f));
        } else {
            dst[i] = -32768;
        }
    }
    return 0;
}

int audio_s16_to_q7(const int16_t* src, int32_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<int32_t>(src[i]) * 128;
    }
    return 0;
}

int audio_shift_right(const int16_t* src, int16_t* dst, int n, int s) {
    // Brings any s into 0 to 31, so -1 shifts by 31 and leaves just the sign, 0 or -1.
    const int shift = ((s % 32) + 32) % 32;
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<int16_t>(static_cast<int32_t>(src[i]) >> shift);
    }
    return 0;
}

int audio_q7_to_s16(const int32_t* src, int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const int32_t v = src[i];
        // 0x400000 is 32768 * 128. The lower limit itself is not clamped, as it shifts to exactly
        // -32768.
        if (v >= 0x400000) {
            dst[i] = 32767;
        } else if (v < -0x400000) {
            dst[i] = -32768;
        } else {
            dst[i] = static_cast<int16_t>(v >> 7);
        }
    }
    return 0;
}

int audio_q7_to_float(const int32_t* src, float* dst, int n) {
    if (src == nullptr || dst == nullptr || n < 0) {
        return -1;
    }
    std::unique_ptr<int16_t[]> tmp(new (std::nothrow) int16_t[n > 0 ? n : 1]);
    if (!tmp) {
        return -1;
    }
    // Going through int16 drops the seven fraction bits and clamps, so the result stays in [-1,
    // 1).
    audio_q7_to_s16(src, tmp.get(), n);
    return audio_s16_to_float(tmp.get(), dst, n);
}

int biquad_cascade_init(BiquadSection* sections, int n, const int32_t (*a)[3],
                        const int32_t (*b)[3], const int32_t* gains) {
    if (sections == nullptr) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        BiquadSection& s = sections[i];
        // Also clears the history. A null array leaves its words at 0, and without gains every
        // section refuses to process.
        std::memset(&s, 0, sizeof(s));
        if (a != nullptr) {
            s.a0 = a[i][0];
            s.a1 = a[i][1];
            s.a2 = a[i][2];
        }
        if (b != nullptr) {
            s.b0 = b[i][0];
            s.b1 = b[i][1];
            s.b2 = b[i][2];
        }
        if (gains != nullptr) {
            s.gain = gains[i];
        }
    }
    return 0;
}

int biquad_section_process(const int16_t* src, int16_t* dst, BiquadSection* section, int n,
                           int mode) {
    if (src == nullptr || dst == nullptr || section == nullptr || section->gain == 0) {
        return -1;
    }
    const int shift = mode == 1 ? 14 : 7;
    const int64_t round = mode == 1 ? 8192 : 64;
    BiquadSection& s = *section;
    for (int i = 0; i < n; ++i) {
        // The gain applies to the input, so x1 and x2 hold scaled samples. In mode 0 with the
        // first band section, two inputs of 1000 each scale to 1328; the outputs are 1328, then
        // 581.
        const int64_t x0 = (static_cast<int64_t>(s.gain) * src[i] + round) >> shift;
        const int64_t acc = static_cast<int64_t>(s.b0) * x0 + static_cast<int64_t>(s.b1) * s.x1 +
                            static_cast<int64_t>(s.b2) * s.x2 - static_cast<int64_t>(s.a1) * s.y1 -
                            static_cast<int64_t>(s.a2) * s.y2 + round;
        const int64_t y = acc >> shift;
        s.x2 = s.x1;
        s.x1 = static_cast<int32_t>(x0);
        s.y2 = s.y1;
        // The recursion keeps the value before saturation, so clipping the output does not alter
        // the feedback.
        s.y1 = static_cast<int32_t>(y);
        // src[i] was read before this write, which lets the cascade filter in place.
        dst[i] = saturate16(y);
    }
    return 0;
}

int biquad_cascade_process(const int16_t* src, int16_t* dst, int n, int count,
                           BiquadSection* sections, int mode) {
    if (src == nullptr || dst == nullptr || sections == nullptr || n < 0) {
        return -1;
    }
    if (src != dst) {
        std::memmove(dst, src, static_cast<size_t>(n) * sizeof(int16_t));
    }
    // Sections run in series, each on the saturated int16 output of the one before; a count of 0
    // leaves a plain copy.
    for (int i = 0; i < count; ++i) {
        if (isActive(sections[i])) {
            // A refused (gain 0) section leaves the signal as it is.
            biquad_section_process(dst, dst, &sections[i], n, mode);
        }
    }
    return 0;
}

int biquad_cascade_process_q7(int32_t* p, int32_t* q, int n, int count, BiquadSection* sections,
                              int mode) {
    if (p == nullptr || q == nullptr || sections == nullptr || n < 0) {
        return -1;
    }
    std::unique_ptr<int16_t[]> in(new (std::nothrow) int16_t[n > 0 ? n : 1]);
    std::unique_ptr<int16_t[]> out(new (std::nothrow) int16_t[n > 0 ? n : 1]);
    if (!in || !out) {
        return -1;
    }
    audio_q7_to_s16(p, in.get(), n);
    biquad_cascade_process(in.get(), out.get(), n, count, sections, mode);
    // The input array is rewritten too, as the filter saw it: 200 becomes 128. q is written last,
    // so if both are the same array the filtered signal remains.
    audio_s16_to_q7(in.get(), p, n);
    audio_s16_to_q7(out.get(), q, n);
    return 0;
}

int biquad_cascade_process_pair(int32_t* p, int32_t* q, const BiquadCoefficients* coefficients,
                                BiquadState* state, int n, int mode) {
    if (p == nullptr || q == nullptr || coefficients == nullptr || state == nullptr) {
        return -1;
    }
    // The initialisers follow the field order of BiquadSection; reordering that struct would
    // silently mix up coefficients and history.
    BiquadSection section{coefficients->a0, coefficients->a1, coefficients->a2,   coefficients->b0,
                          coefficients->b1, coefficients->b2, coefficients->gain, state->x1,
                          state->x2,        state->y1,        state->y2};
    const int result = biquad_cascade_process_q7(p, q, n, 1, &section, mode);
    // Carries the history to the next block; on failure the values are unchanged.
    state->x1 = section.x1;
    state->x2 = section.x2;
    state->y1 = section.y1;
    state->y2 = section.y2;
    return result;
}

// Returns null if either allocation fails, keeping nothing allocated. The caller releases the
// filter with band_filter_free.
BandFilter* band_filter_create() {
    auto* filter = static_cast<BandFilter*>(std::calloc(1, sizeof(BandFilter)));
    if (filter == nullptr) {
        return nullptr;
    }
    filter->sections = static_cast<BiquadSection*>(std::calloc(2, sizeof(BiquadSection)));
    if (filter->sections == nullptr) {
        std::free(filter);
        return nullptr;
    }
    biquad_cascade_init(filter->sections, 2, kBandA, kBandB, kBandGain);
    return filter;
}

int band_filter_set(int32_t rate, int32_t enable, BandFilter* filter) {
    if (filter == nullptr) {
        return -1;
    }
    filter->enable = enable;
    filter->rate = rate;
    return 0;
}

int32_t band_filter_rate(const BandFilter* filter) {
    return filter != nullptr ? filter->rate : 0;
}

int band_filter_process(const int16_t* src, int16_t* dst, int n, BandFilter* filter) {
    if (filter == nullptr) {
        return -1;
    }
    return biquad_cascade_process(src, dst, n, 2, filter->sections, 0);
}

int band_filter_free(BandFilter* filter) {
    if (filter != nullptr) {
        // The sections go first, since their pointer is stored in the filter.
        std::free(filter->sections);
        std::free(filter);
    }
    return 0;
}
