#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The training signals of the built-in sound models, one per sample rate, and the training run
// that turns one into model text. The signal is made with integer arithmetic only (its own
// random generator, noise and sine), so a seed gives the same samples on every machine; the
// features and libsvm's training then run in floating point.
namespace soundmodels {

// Samples in a training signal: 8651 frames of 80, of which the frame form trains on 8650,
// the first 4325 of them class +1 and the other 4325 class -1.
constexpr int32_t kSignalLength = 692080;
// Samples that carry class +1 (tones); every later sample belongs to class -1 (noise).
constexpr int32_t kToneSamples = 4325 * 80;

// The seeds the shipped models were trained from.
constexpr uint64_t kSeed8k = 0x5eed0008000ULL;
constexpr uint64_t kSeed16k = 0x5eed0016000ULL;

// Class +1: harmonic tones with fundamentals of 100 to 300 Hz under slow amplitude envelopes.
// Class -1: broadband noise bursts over a quieter noise floor. Samples are on the 16-bit scale
// and no frame is silent.
std::vector<float> trainingSignal8k(uint64_t seed);
std::vector<float> trainingSignal16k(uint64_t seed);
// The signal of a rate (8000 or 16000); empty for any other rate.
std::vector<float> trainingSignal(int32_t rate, uint64_t seed);

// Runs the signal through the frame features, the frame form of the training record and
// libsvm's training, and leaves the model text in `outputPath`. The training writes its text in
// the current folder first, so the caller runs it in a folder of its own. 0, or -1.
int32_t trainSoundModel(const std::vector<float>& signal, const std::string& outputPath);

}  // namespace soundmodels
