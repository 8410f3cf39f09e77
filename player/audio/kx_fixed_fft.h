#pragma once

#include <cstdint>

// A 16-bit fixed-point FFT toolkit for real audio, built on the complex butterflies, bit
// reversal and Q15 sine table of the WebRTC signal-processing library: a forward real FFT with
// block normalisation and its power spectrum (the howling suppressor's analysis), the inverse,
// a full-size complex FFT of real input, a Q14 window and scaling helpers.
// A real FFT of N = 2^m samples gives N/2 + 1 (re, im) pairs, N + 2 int16 values.

// The 1024-entry Q15 sine table: sin at index i, cos at index i + 256, angle 2*pi*i/1024.
const int16_t* fixed_sin_table_1024();

// Forward real FFT of n samples (zero-padded to the next power of two, at most 2048): the
// normalisation shift (the spectrum is scaled by 2^shift / N), or -1.
int fixed_rfft_forward(int n, const int16_t* src, int16_t* dst);
int fixed_rfft_forward_core(int m, const int16_t* src, int16_t* dst);

// The kernels of the forward core: the plain one follows the arithmetic step by step, the others
// do the same integer steps for 4 (SSE2) or 8 (AVX2) butterflies at once, and AVX2 also splits
// 8 bins at once, so every kernel gives the same bits. The forward core runs the best one the
// CPU has.
enum class FixedFftKernel { kPlain = 0, kSse2 = 1, kAvx2 = 2 };
bool fixedFftKernelAvailable(FixedFftKernel kernel);
FixedFftKernel fixedFftBestKernel();
// fixed_rfft_forward_core through the given kernel; -1 also for a kernel the CPU lacks.
int fixedRfftForwardCore(FixedFftKernel kernel, int m, const int16_t* src, int16_t* dst);
int fixed_rfft_power(int n, const int16_t* spectrum, int64_t* power);
int fixed_rfft_inverse(int n, int forwardShift, const int16_t* spectrum, int16_t* dst);
// The total down-scaling shift of the inverse, or -1.
int fixed_rfft_inverse_core(int m, const int16_t* spectrum, int16_t* dst);
// Complex FFT (mode 1) of N = 2^m real samples, N at most 1024; the library's result.
int fixed_cfft_real(int m, const int16_t* src, int16_t* dst);
int fixed_cifft_real(int m, const int16_t* spectrum, int16_t* dst);
int fixed_window_q14(int16_t* dst, const int16_t* src, int n);
int fixed_shift_left(const int16_t* src, int16_t* dst, int s, int n);
void fixed_scale_pow2(int16_t* data, int n, int a, int b);
int fixed_bits_needed(int32_t v);
