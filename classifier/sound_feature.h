#pragma once

#include <cstddef>
#include <cstdint>

// The six spectral features of an audio frame of 80 samples, and further frame measures that do
// not enter them. Every operation reads only its arguments and the constant window below, so any
// thread may call them at any time.

namespace classifier {

// Samples in one frame of the sound classifier.
constexpr int kFrameLength = 80;
// Features per frame: bins 0 to 4 and the half-rate bin of the frame's spectrum.
constexpr int kFeatureCount = 6;

// The rising sine edge that every frame is multiplied by before its transform: entry k is
// sin(pi * k / 192), rounded to 8 decimal places.
extern const float kAnalysisWindow[kFrameLength];

// The instruction sets that the frame features run on, four bins a register with AVX and two
// with SSE2; both give the same bits, and sound_feature_frame takes the best one the CPU has.
enum class FrameKernel { kSse2 = 0, kAvx = 1 };
bool frameKernelAvailable(FrameKernel kernel);
// sound_feature_frame through the given kernel; -1 also for a kernel the CPU lacks.
int32_t soundFeatureFrameWith(FrameKernel kernel, const float* samples, float* features_out);

}  // namespace classifier

// The six features of the 80 samples at `samples` (left unchanged) into features_out[0..5]:
// |R0| + 1, |X1| + 1 to |X4| + 1 and |R40| + 1 of the windowed frame's spectrum.
// 0, or -1 for a null pointer.
int32_t sound_feature_frame(const float* samples, float* features_out);

// The real discrete Fourier transform of the n values at `data`, stored back in place in the
// packed layout: element 0 holds R0, element 1 holds R(n/2), elements 2k and 2k + 1 hold Rk and
// Ik for 0 < k < n/2, where Ik sums a_j * sin(2 pi j k / n) (the opposite sign of the usual
// forward transform). `magnitudes` receives `count` values: |R0| + 1, then |Xk| + 1 for k = 1 to
// count - 2, then |R(n/2)| + 1. The sums run in double precision; results are stored as floats.
// 0, or -1 (nothing changed) unless n is even, 2 <= count <= n/2 + 1 and both pointers are set.
int32_t sound_feature_spectrum(float* data, size_t n, size_t count, float* magnitudes);

// Spectral centroid of the first ceil(n/2) entries of `spectrum`: sum of i * s(i - 1) over the
// sum of s(i - 1), divided by 100; 0 when either the weighted sum or the energy is 0.01 or less.
float sound_feature_centroid(const float* spectrum, int32_t n);

// Roll-off: the least number c of leading entries of the first ceil(n/2) whose running sum
// reaches 0.7 of their total, as c / (scale / (n / 2)); 0 when the total is 0 or less, and 0 when
// scale or n / 2 is 0 (the ratio would divide by zero).
float sound_feature_rolloff(const float* spectrum, int32_t n, int32_t scale);

// Zero-crossing rate: the number of neighbouring pairs whose product is negative, divided by n.
float sound_feature_zero_crossing_rate(const float* samples, int32_t n);

// The measure of no feature: always 0.
float sound_feature_none();
